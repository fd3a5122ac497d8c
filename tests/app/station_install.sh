#!/usr/bin/env bash
# A station's install (scripts/install, docs/installing.md) into temporary folders.
#
#   station_install.sh layout <build folder>
#       the first install lays out every file (the program, the web console application in
#       <prefix>/share/qmx/webconsole and in the root's system folder, the root folder from
#       examples/root, the unit file) and nothing else; a second install replaces the
#       program and the application and keeps a changed record file, the option file and
#       the identity file byte for byte, and says so; an empty root folder is laid out as
#       a missing one; --machine-reboot's stop command reboots the machine on exit status
#       0 alone; paths the unit cannot take are refused
#   station_install.sh verify <build folder>
#       systemd-analyze verify accepts the unit file, with and without --machine-reboot
#       (77, skipped, where the tool is missing)
#   station_install.sh execstart <build folder>
#       the unit file's ExecStart, run as the unit file says (its Environment=,
#       WorkingDirectory=, User=, groups, capabilities and limits) in a network namespace
#       of its own, starts the program on the installed root folder: its web console's
#       login page answers on port 80 and its configuration console takes a connection on
#       10015; a router sent there is kept in its record file across the unit's own reboot
#       command and an upgrade, and set up again when ExecStart runs again (as systemd's
#       restart runs it); the reboot and the reset command each end the program with the
#       status the unit file's stop command reboots the machine on (--machine-reboot)
#
# The service user of the installs is "daemon" (an existing user: nothing is made on the
# host); everything is written in a temporary folder and systemd is never asked to start
# anything.
set -uo pipefail
mode=$1
build=$(cd "$2" && pwd)
cd "$(dirname "$0")/../.." || exit 1
work=$(mktemp -d)
unit_pid=
trap '[ -n "$unit_pid" ] && kill -KILL "$unit_pid" 2>/dev/null; rm -rf "$work"' EXIT
problems=()
problem() { problems+=("$*"); }
finish() {
  if ((${#problems[@]})); then
    printf 'FAILED: %s\n' "${problems[@]}"
    [ -f "${journal:-}" ] && { echo "---- the program's output ($journal, tail)"; tail -c 3000 "$journal"; }
    exit 1
  fi
  echo "$1"
  exit 0
}
user=daemon
getent passwd "$user" >/dev/null || { echo "skipped: this machine has no user $user to install the service for"; exit 77; }
group=$(id -gn "$user")
prefix=$work/prefix root=$work/root units=$work/units
install_station() { bash scripts/install --build "$build" --prefix "$prefix" --root "$root" --unit-dir "$units" --user "$user" "$@"; }
# The value of the unit file $1's setting $2 (its last line).
setting() { sed -n "s/^$2=//p" "$1" | tail -n 1; }
# A systemctl that records its arguments in $work/systemctl.log and reports the version $FAKE_SYSTEMD.
make_fake_systemctl() {
  mkdir -p "$work/fake"
  cat >"$work/fake/systemctl" <<EOF
#!/bin/sh
if [ "\$1" = --version ]; then echo "systemd \${FAKE_SYSTEMD:-252} (\${FAKE_SYSTEMD:-252})"; exit 0; fi
echo "\$*" >>"$work/systemctl.log"
EOF
  chmod +x "$work/fake/systemctl"
}
# Runs the unit file $1's ExecStopPost= as systemd does after the program ended with
# $EXIT_CODE ($2) and $EXIT_STATUS ($3): the "+" prefix dropped, "$$" read as "$"; the
# systemctl it calls is the fake one. Prints what it asked of systemctl.
stop_post() {
  local command code=$2 status=$3
  command=$(setting "$1" ExecStopPost)
  command=${command#+}
  command=${command//\$\$/\$}
  rm -f "$work/systemctl.log"
  (eval "set -- $command" && PATH=$work/fake:$PATH EXIT_CODE=$code EXIT_STATUS=$status SERVICE_RESULT=exit-code "$@") >/dev/null 2>&1
  cat "$work/systemctl.log" 2>/dev/null
}

case $mode in
layout)
  # 1. The first install.
  install_station >"$work/out1.txt" 2>&1 || problem "the first install failed: $(cat "$work/out1.txt")"
  grep -qF "root folder: $root, laid out from examples/root" "$work/out1.txt" ||
    problem "the first install did not say it laid the root folder out: $(cat "$work/out1.txt")"
  # What it should have laid out: the program, the application as install-webconsole
  # lays a system folder out, examples/root with the same application in its system folder.
  bash scripts/install-webconsole --source webconsole "$work/expected-app" "$build" ||
    problem "install-webconsole into expected-app failed"
  mkdir -p "$work/expected-root"
  cp -a examples/root/. "$work/expected-root/"
  bash scripts/install-webconsole --source webconsole "$work/expected-root/root/QMXSYS" "$build" ||
    problem "install-webconsole into expected-root failed"
  cmp -s "$build/app/qmx" "$prefix/bin/qmx" && [ -x "$prefix/bin/qmx" ] || problem "the program is not at <prefix>/bin/qmx"
  diff -r "$work/expected-app" "$prefix/share/qmx/webconsole" >"$work/diff.txt" ||
    problem "<prefix>/share/qmx/webconsole is not the application: $(cat "$work/diff.txt")"
  diff -r "$work/expected-root" "$root" >"$work/diff.txt" ||
    problem "the root folder is not examples/root with the application in root/QMXSYS: $(cat "$work/diff.txt")"
  [ -f "$root/root/QMXSYS/windex.html" ] && [ -f "$root/root/QMXSYS/qmxweb/main.js" ] ||
    problem "the web console is not in the root's system folder"
  while IFS= read -r f; do
    [ "$(stat -c %U "$root/$f")" = "$user" ] || problem "$f of the root folder is not $user's: $(stat -c %U "$root/$f")"
  done < <(cd examples/root && find . -type f)
  unit=$units/qmx.service
  [ "$(setting "$unit" ExecStart)" = "$prefix/bin/qmx" ] || problem "ExecStart= is not the installed program: $(setting "$unit" ExecStart)"
  [ "$(setting "$unit" Environment)" = "QMX_ROOT=$root" ] || problem "Environment= does not name the root: $(setting "$unit" Environment)"
  [ "$(setting "$unit" ReadWritePaths)" = "$root" ] || problem "ReadWritePaths= is not the root: $(setting "$unit" ReadWritePaths)"
  [ "$(setting "$unit" User)" = "$user" ] && [ "$(setting "$unit" Group)" = "$group" ] || problem "User=/Group= are not $user/$group"
  [ "$(setting "$unit" Restart)" = always ] || problem "Restart= is not always: $(setting "$unit" Restart)"
  grep -q '^ExecStopPost=' "$unit" && problem "a unit without --machine-reboot has a stop command"
  # Nothing else was written: every file of the work folder is one of these.
  {
    echo prefix/bin/qmx
    (cd "$work/expected-app" && find . -type f | sed 's|^\./|prefix/share/qmx/webconsole/|')
    (cd "$work/expected-root" && find . -type f | sed 's|^\./|root/|')
    echo units/qmx.service
  } | sort >"$work/files.expected"
  (cd "$work" && find prefix root units -type f) | sort >"$work/files.laid"
  cmp -s "$work/files.expected" "$work/files.laid" ||
    problem "the install laid out other files than these: $(diff "$work/files.expected" "$work/files.laid")"

  # 2. The station runs: its records, option file and identity file change; the program
  # and a module of the application are damaged. A second install (an upgrade).
  head -c 700 /dev/urandom >"$root/home/UNIT1/SD.CFG"
  echo 'debug_file=on' >>"$root/root/QMXSYS/QMXARG.TXT"
  printf 'AI\0\0\0\0007\0' >"$root/root/QMXSYS/QMX.ID"
  for f in home/UNIT1/SD.CFG root/QMXSYS/QMXARG.TXT root/QMXSYS/QMX.ID; do cp -p "$root/$f" "$work/kept.${f//\//_}"; done
  echo 'damaged' >>"$prefix/bin/qmx"
  echo 'damaged' >"$root/root/QMXSYS/qmxweb/main.js"
  install_station >"$work/out2.txt" 2>&1 || problem "the second install failed: $(cat "$work/out2.txt")"
  for f in home/UNIT1/SD.CFG root/QMXSYS/QMXARG.TXT root/QMXSYS/QMX.ID; do
    cmp -s "$work/kept.${f//\//_}" "$root/$f" || problem "the upgrade changed $f"
  done
  grep -F "root folder: $root is there and is kept as it is" "$work/out2.txt" >"$work/kept.txt" ||
    problem "the upgrade did not say it kept the root folder: $(cat "$work/out2.txt")"
  for said in "option file root/QMXSYS/QMXARG.TXT" "identity file root/QMXSYS/QMX.ID" "1 record files (home/)"; do
    grep -qF "$said" "$work/kept.txt" || problem "the upgrade's line did not name its $said: $(cat "$work/kept.txt")"
  done
  grep -qF "laid out from examples/root" "$work/out2.txt" && problem "the upgrade laid the root folder out again"
  cmp -s "$build/app/qmx" "$prefix/bin/qmx" || problem "the upgrade did not replace the program"
  cmp -s webconsole/app/main.js "$root/root/QMXSYS/qmxweb/main.js" || problem "the upgrade did not replace the application's main.js"
  cmp -s webconsole/app/main.js "$prefix/share/qmx/webconsole/qmxweb/main.js" || problem "share/qmx/webconsole/qmxweb/main.js changed"

  # 3. --machine-reboot: the stop command reboots the machine after exit status 0 (the
  # unit's own reboot and reset commands) and after nothing else.
  make_fake_systemctl
  install_station --machine-reboot >"$work/out3.txt" 2>&1 || problem "the --machine-reboot install failed: $(cat "$work/out3.txt")"
  [ "$(setting "$unit" RestartPreventExitStatus)" = 0 ] || problem "--machine-reboot: exit status 0 still restarts the service"
  [ "$(stop_post "$unit" exited 0)" = "--no-block reboot" ] ||
    problem "--machine-reboot: after exit status 0 the stop command asked \"$(stop_post "$unit" exited 0)\", not a reboot"
  for end in "exited 1" "exited 2" "exited 3" "killed TERM" "dumped SEGV"; do
    # shellcheck disable=SC2086
    asked=$(stop_post "$unit" $end)
    [ -z "$asked" ] || problem "--machine-reboot: after \"$end\" the stop command asked systemctl \"$asked\""
  done
  for f in home/UNIT1/SD.CFG root/QMXSYS/QMXARG.TXT root/QMXSYS/QMX.ID; do
    cmp -s "$work/kept.${f//\//_}" "$root/$f" || problem "the third install changed $f"
  done

  # 4. systemd 254 or later: the wait grows between restarts in a row.
  PATH=$work/fake:$PATH FAKE_SYSTEMD=256 bash scripts/install --build "$build" --prefix "$prefix" --root "$root" \
    --unit-dir "$work/units256" --user "$user" >/dev/null 2>&1 || problem "the install for systemd 256 failed"
  [ "$(setting "$work/units256/qmx.service" RestartSteps)" = 5 ] && [ "$(setting "$work/units256/qmx.service" RestartMaxDelaySec)" = 60s ] ||
    problem "for systemd 256 the unit file has no growing restart wait"
  grep -q '^RestartSteps=' "$unit" && problem "for systemd 252 the unit file has RestartSteps=, which it does not know"

  # 5. A root folder that is there but empty (made beforehand, a mount point) is a first
  # install's too.
  mkdir "$work/empty-root"
  bash scripts/install --build "$build" --prefix "$prefix" --root "$work/empty-root" --unit-dir "$work/units-empty" \
    --user "$user" >"$work/out5.txt" 2>&1 || problem "the install into an empty root folder failed: $(cat "$work/out5.txt")"
  diff -r "$work/expected-root" "$work/empty-root" >"$work/diff.txt" ||
    problem "an empty root folder was not laid out from examples/root: $(cat "$work/diff.txt")"

  # 6. Refused before anything is written: a root folder longer than the program takes, a
  # relative prefix, a path the unit file would misread, a user the machine lacks.
  for args in "--root /tmp/a-root-folder-name-longer-than-forty-chars" "--prefix relative/prefix" "--root /tmp/with%percent" \
    "--user no-such-user-here"; do
    # shellcheck disable=SC2086
    if bash scripts/install --build "$build" --prefix "$work/refused" --root "$work/refused-root" --unit-dir "$work/refused-units" \
      $args >"$work/out.txt" 2>&1; then
      problem "the install took $args"
    fi
    [ -e "$work/refused" ] || [ -e "$work/refused-root" ] || [ -e "$work/refused-units" ] || [ -e /tmp/with%percent ] &&
      problem "the refused install ($args) wrote something"
    [ -s "$work/out.txt" ] || problem "the refused install ($args) said nothing"
  done
  finish "station_install layout: every file laid out and nothing else; the upgrade replaced the program and the application and kept the record, option and identity files byte for byte, saying so; --machine-reboot reboots on exit status 0 alone; bad paths refused"
  ;;

verify)
  command -v systemd-analyze >/dev/null ||
    { echo "skipped: systemd-analyze is not installed (Debian package systemd): the unit file was not verified"; exit 77; }
  for variant in plain --machine-reboot; do
    extra=()
    [ "$variant" = plain ] || extra=("$variant")
    install_station "${extra[@]}" >"$work/out.txt" 2>&1 || problem "the install ($variant) failed: $(cat "$work/out.txt")"
    systemd-analyze verify "$units/qmx.service" >"$work/verify.txt" 2>&1 ||
      problem "systemd-analyze verify refused the unit file ($variant): $(cat "$work/verify.txt")"
    # A setting it does not know or a value it cannot read is only a warning: none either.
    [ -s "$work/verify.txt" ] && problem "systemd-analyze verify warned about the unit file ($variant): $(cat "$work/verify.txt")"
  done
  finish "station_install verify: $(systemd-analyze --version | head -n 1): the unit file verified without a warning, with and without --machine-reboot"
  ;;

execstart)
  install_station --machine-reboot >"$work/out.txt" 2>&1 || { problem "the install failed: $(cat "$work/out.txt")"; finish; }
  chmod 755 "$work"  # the service user reaches its root folder and program
  unit=$units/qmx.service
  read -r -a exec_start <<<"$(setting "$unit" ExecStart)"
  mapfile -t environment < <(sed -n 's/^Environment=//p' "$unit")
  cwd=$(setting "$unit" WorkingDirectory)
  [ "$(setting "$unit" StandardInput)" = null ] || problem "StandardInput= is not null"
  caps=$(setting "$unit" AmbientCapabilities | tr 'A-Z ' 'a-z,' | sed 's/cap_//g')
  bounding=$(setting "$unit" CapabilityBoundingSet | tr 'A-Z ' 'a-z,' | sed 's/cap_//g')
  rtprio=$(setting "$unit" LimitRTPRIO)
  memlock=$(setting "$unit" LimitMEMLOCK)
  [ "$memlock" = infinity ] && memlock=unlimited
  nnp=()
  [ "$(setting "$unit" NoNewPrivileges)" = yes ] && nnp=(--no-new-privs)
  privileges=(setpriv --reuid="$(setting "$unit" User)" --regid="$(setting "$unit" Group)"
    --groups="$(setting "$unit" SupplementaryGroups | tr ' ' ',')" --inh-caps="-all${caps:+,+$caps}"
    --ambient-caps="-all${caps:+,+$caps}" --bounding-set="-all${bounding:+,+$bounding}" "${nnp[@]}")
  # The unit file's limits, where this machine lets the test raise its hard limits.
  limits=()
  if prlimit --rtprio="$rtprio:$rtprio" --memlock="$memlock:$memlock" true 2>/dev/null; then
    limits=(prlimit --rtprio="$rtprio:$rtprio" --memlock="$memlock:$memlock")
  else
    echo "note: this machine's hard limits (rtprio $(ulimit -Hr), memlock $(ulimit -Hl) KiB) are below LimitRTPRIO=$rtprio" \
      "and LimitMEMLOCK=$memlock and this test may not raise them: the real-time and locked-memory checks are skipped"
  fi

  # Starts the unit file's ExecStart as the unit file says, its output in $journal (the
  # journal's stand-in), on its machine: loopback and the veth pair eth1 (127.0.0.2, its
  # NET1) / eth0. unshare, bash, prlimit, setpriv and env each exec the next: $unit_pid is
  # the program. Then waits for its login page on port 80 (in $page) and its configuration
  # console on 10015; ends the case when it has not started or has ended.
  start_unit() {
    journal=$work/journal$1.txt
    unshare --net bash -c '
      set -e
      ip link set lo up
      ip link add eth1 type veth peer name eth0
      ip addr add 127.0.0.2/32 dev eth1
      ip link set eth1 up
      ip link set eth0 up
      cd "$1"
      shift
      exec "$@"' unit "$cwd" "${limits[@]}" "${privileges[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin "${environment[@]}" \
      "${exec_start[@]}" </dev/null >"$journal" 2>&1 &
    unit_pid=$!
    for ((i = 0; i < 600; i++)); do
      [ "$(readlink /proc/$unit_pid/ns/net 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ] &&
        [ "$(readlink /proc/$unit_pid/exe 2>/dev/null)" = "$prefix/bin/qmx" ] && break
      kill -0 "$unit_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ "$(readlink /proc/$unit_pid/exe 2>/dev/null)" = "$prefix/bin/qmx" ] || { problem "the installed program did not start"; finish; }
    page=$(in_unit python3 -c '
import os, socket, sys, time
for attempt in range(300):
    try:
        s = socket.create_connection(("127.0.0.2", 80), timeout=5)
        break
    except OSError:
        if not os.path.exists("/proc/%s" % sys.argv[1]):
            sys.exit("the program ended")
        time.sleep(0.2)
else:
    sys.exit("port 80 never answered")
s.sendall(b"GET / HTTP/1.0\r\n\r\n")
data = b""
while True:
    b = s.recv(65536)
    if not b: break
    data += b
sys.stdout.write(data.decode("latin-1"))' "$unit_pid") || problem "start $1: the web console never answered on port 80"
    if ! kill -0 "$unit_pid" 2>/dev/null; then
      wait "$unit_pid"
      problem "start $1: the program ended with status $? before it served its consoles"
      unit_pid=
      finish
    fi
    [[ ${page%%$'\r'*} == *" 200 "* ]] && grep -qi "<form" <<<"$page" ||
      problem "start $1: port 80 did not answer with the login page: ${page:0:300}"
    in_unit python3 -c '
import socket, sys, time
for attempt in range(300):
    try:
        socket.create_connection(("127.0.0.2", 10015), timeout=5).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.2)
sys.exit(1)' || problem "start $1: the configuration console never took a connection on 10015"
  }
  in_unit() { nsenter --net=/proc/"$unit_pid"/ns/net "$@"; }
  # Sends the configuration message $1 (printf's escapes) with its ETX to the console.
  send_message() {
    printf "$1\\003" | in_unit python3 -c '
import socket, sys, time
s = socket.create_connection(("127.0.0.2", 10015), timeout=5)
s.sendall(sys.stdin.buffer.read())
time.sleep(1)' || problem "the message $1 could not be sent"
  }
  # Waits up to 60 s for the program to end after the command $1; its status in
  # $exit_status. The unit file's stop command, run as systemd runs it after that end,
  # must ask for the machine's reboot (--machine-reboot) on that status.
  wait_end() {
    for ((i = 0; i < 600; i++)); do
      kill -0 "$unit_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$unit_pid" 2>/dev/null; then
      problem "the $1 command did not end the program within 60 s"
      finish
    fi
    wait "$unit_pid"
    exit_status=$?
    unit_pid=
    [ "$exit_status" = 0 ] || problem "the $1 command ended the program with status $exit_status, not 0"
    [ "$(stop_post "$unit" exited "$exit_status")" = "--no-block reboot" ] ||
      problem "after the $1 command's end the unit file's stop command did not ask for the machine's reboot"
  }
  make_fake_systemctl
  record=$root/home/UNIT1/DR.CFG

  # 1. The first start, from the installed root folder, as the unit file runs it: its
  # user, its one capability, its limits.
  start_unit 1
  status=/proc/$unit_pid/status
  [ "$(awk '/^Uid:/ {print $2}' "$status")" = "$(id -u "$user")" ] || problem "the program does not run as $user"
  [ "$(awk '/^CapEff:/ {print $2}' "$status")" = 0000000000000400 ] ||
    problem "the program's capabilities are not CAP_NET_BIND_SERVICE alone: $(grep ^Cap "$status")"
  realtime="the real-time and locked-memory checks skipped (limits)"
  if ((${#limits[@]})); then
    [ "$(awk '{print $41}' /proc/$unit_pid/stat)" = 2 ] || problem "the program is not at round-robin priority (LimitRTPRIO=$rtprio)"
    [ "$(awk '/^VmLck:/ {print $2}' "$status")" -gt 0 ] || problem "the program locked no memory (LimitMEMLOCK=$memlock)"
    realtime="round-robin priority and locked memory under the unit's limits"
  fi
  # A router configured on its console, kept in its record file (written as the user).
  send_message 'DR107F0000010000000044008008VH\0:9990\0'
  for ((i = 0; i < 600; i++)); do
    grep -aqF ':9990' "$record" 2>/dev/null && [ "$(stat -c %U "$record")" = "$user" ] && break
    sleep 0.1
  done
  ((i < 600)) || problem "the router was not kept in $record, the service user's"
  cp -p "$record" "$work/DR.CFG.kept"

  # 2. The unit's own reboot command ends it.
  send_message 'VC_SYSVAR_VIZ1000_BOOT\0reboot\0'
  wait_end reboot

  # 3. An upgrade meanwhile, then the restart systemd makes: the record kept byte for
  # byte, the router set up again from it.
  install_station --machine-reboot >"$work/out2.txt" 2>&1 || problem "the upgrade failed: $(cat "$work/out2.txt")"
  cmp -s "$work/DR.CFG.kept" "$record" || problem "the upgrade changed the record file DR.CFG"
  start_unit 2
  for ((i = 0; i < 300; i++)); do
    grep -aqF "Router create 107F0000010000000044008008VH" "$journal" && break
    sleep 0.1
  done
  ((i < 300)) || problem "start 2: the router kept in DR.CFG was not set up again"

  # 4. The unit's own reset command (new files: the configuration records deleted) ends
  # it too.
  send_message 'VC_SYSVAR_VIZ1000_NEWFILES\0delete\0'
  wait_end reset
  grep -aqF ':9990' "$record" 2>/dev/null && problem "the reset command left the router's record"
  finish "station_install execstart: the unit file's ExecStart served the login page on 80 and the console on 10015 from the installed root, as $user with CAP_NET_BIND_SERVICE alone; $realtime; a router sent to it kept in DR.CFG across its reboot command and an upgrade and set up again at the next start; the reboot and reset commands ended it with status 0, on which --machine-reboot's stop command reboots the machine"
  ;;
*)
  echo "usage: $0 layout|verify|execstart <build folder>" >&2
  exit 2
  ;;
esac
