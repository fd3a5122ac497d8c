#!/usr/bin/env bash
# The web console's install (scripts/install-webconsole, webconsole/install.list) into a
# temporary system folder, and `cmake --install` of this build into a temporary prefix.
# The console's own files are stood in for by small ones beside a copy of this tree's
# list; the generated file is this build's.
#
#   webconsole_install.sh <build folder>
#
# Everything it writes is in a temporary folder; nothing on the host changes.
set -uo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=()
problem() { problems+=("$*"); }
install_console() { bash scripts/install-webconsole "$@" >"$work/out.txt" 2>"$work/err.txt"; }

# The stand-ins: the main page body, a module at the top of app/ and one two folders down.
src=$work/webconsole
mkdir -p "$src/app/views/rows"
cp webconsole/install.list "$src/"
echo '<main>stand-in console</main>' >"$src/windex.html"
echo 'export const started = true;' >"$src/app/main.js"
echo 'export const storeRows = [];' >"$src/app/store.js"
echo 'export function devicesView() {}' >"$src/app/views/rows/devices.js"
echo 'not a module' >"$src/app/notes.txt"
types=$build/webconsole/statdev_types.js
[ -s "$types" ] || { echo "FAILED: the build wrote no $types"; exit 1; }

# 1. A fresh system folder: every listed file where the list puts it, as it is; nothing
# printed; the user's files beside it untouched.
sys=$work/sys
mkdir -p "$sys"
echo 'webserver=on' >"$sys/QMXARG.TXT"
install_console --source "$src" "$sys" "$build" || problem "the install failed: $(cat "$work/err.txt")"
[ -s "$work/out.txt" ] || [ -s "$work/err.txt" ] && problem "the install printed: $(cat "$work/out.txt" "$work/err.txt")"
for pair in windex.html:windex.html app/main.js:qmxweb/main.js app/store.js:qmxweb/store.js \
  app/views/rows/devices.js:qmxweb/views/rows/devices.js "$types:qmxweb/statdev_types.js"; do
  from=${pair%%:*} to=${pair#*:}
  [[ $from == /* ]] || from=$src/$from
  cmp -s "$from" "$sys/$to" || problem "$to is not $from"
done
[ -e "$sys/qmxweb/notes.txt" ] && problem "a file the list does not name (app/notes.txt) was installed"
[ "$(cat "$sys/QMXARG.TXT")" = webserver=on ] || problem "the system folder's own QMXARG.TXT changed"
grep -qxF 'export const websocketPorts = {};' "$sys/qmxweb/site.js" ||
  problem "qmxweb/site.js without a relay: $(cat "$sys/qmxweb/site.js")"
# Every plain line of this tree's list names a file that is now in the system folder.
while read -r from to _; do
  [[ -z $from || $from == \#* || $from == *'**'* ]] && continue
  [ -f "$sys/$to" ] || problem "the list's $to is not in the system folder"
done <webconsole/install.list
node --check "$sys/qmxweb/site.js" 2>/dev/null || ! command -v node >/dev/null || problem "qmxweb/site.js is not valid JavaScript"

# 2. The install again, after the checkout changed: a module gone (and its folder with
# it), one new; an old copy replaced; a relay named for the page.
rm -r "$src/app/views"
echo 'export const protocol = 1;' >"$src/app/protocol.js"
echo 'export const started = "again";' >"$src/app/main.js"
install_console --source "$src" --websocket-relay 127.0.0.1:3001 "$sys" "$build" ||
  problem "the second install failed: $(cat "$work/err.txt")"
[ -e "$sys/qmxweb/views/rows/devices.js" ] && problem "a module the list no longer yields stayed installed"
[ -d "$sys/qmxweb/views" ] && problem "the emptied folder qmxweb/views stayed"
cmp -s "$src/app/protocol.js" "$sys/qmxweb/protocol.js" || problem "the new module was not installed"
cmp -s "$src/app/main.js" "$sys/qmxweb/main.js" || problem "the changed module was not replaced"
grep -qxF 'export const websocketPorts = { "127.0.0.1": 3001 };' "$sys/qmxweb/site.js" ||
  problem "qmxweb/site.js with the relay 127.0.0.1:3001: $(cat "$sys/qmxweb/site.js")"
[ "$(cat "$sys/QMXARG.TXT")" = webserver=on ] || problem "the second install changed QMXARG.TXT"
ls -a "$sys/qmxweb" | grep -q '\.new$' && problem "a half-copied file stayed: $(ls -a "$sys/qmxweb")"

# 3. What is refused, with the system folder left as it was: a relay that is no
# host:port, a listed file missing from the checkout, the generated file missing.
snapshot() { (cd "$sys" && find . -type f -exec md5sum {} + | sort); }
before=$(snapshot)
install_console --source "$src" --websocket-relay 3001 "$sys" "$build"
(($? == 2)) || problem "--websocket-relay 3001 was not refused as a usage error"
mv "$src/windex.html" "$work/windex.html.away"
install_console --source "$src" "$sys" "$build" && problem "the install succeeded without windex.html"
grep -qF "windex.html is missing" "$work/err.txt" || problem "the missing windex.html was not named: $(cat "$work/err.txt")"
mv "$work/windex.html.away" "$src/windex.html"
mkdir -p "$work/empty-build"
install_console --source "$src" "$sys" "$work/empty-build" && problem "the install succeeded without the generated file"
grep -qF "webconsole/statdev_types.js is missing from the build folder" "$work/err.txt" ||
  problem "the missing generated file was not named: $(cat "$work/err.txt")"
[ "$(snapshot)" = "$before" ] || problem "a refused install changed the system folder"

# 4. cmake --install: the program at <prefix>/bin/qmx, and share/qmx/webconsole laid out
# as the system folder above.
install_console --source "$src" "$work/expected" "$build" || problem "the install into expected/ failed"
QMX_WEBCONSOLE_SOURCE=$src cmake --install "$build" --prefix "$work/prefix" >"$work/cmake.txt" 2>&1 ||
  problem "cmake --install failed: $(cat "$work/cmake.txt")"
cmp -s "$build/app/qmx" "$work/prefix/bin/qmx" && [ -x "$work/prefix/bin/qmx" ] ||
  problem "the program is not at <prefix>/bin/qmx"
diff -r "$work/expected" "$work/prefix/share/qmx/webconsole" >"$work/diff.txt" ||
  problem "share/qmx/webconsole differs from the system folder's install: $(cat "$work/diff.txt")"

if ((${#problems[@]})); then
  printf 'FAILED: %s\n' "${problems[@]}"
  exit 1
fi
echo "webconsole_install: every listed file laid out (patterns at any depth, the generated file), nothing printed;" \
  "a second install replaced, added and removed files and named the relay; refused installs changed nothing;" \
  "cmake --install gave bin/qmx and the same share/qmx/webconsole"
