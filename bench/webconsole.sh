#!/usr/bin/env bash
# The web console benchmark (bench/webconsole_bench.mjs): builds the program as users
# build it (build/run), lays out a fresh unit root in a temporary folder with the web
# console installed, and runs the unit and the benchmark in a network namespace of their
# own (loopback, and eth1 at 127.0.0.2 as the unit's NET1): nothing of this machine's
# network is touched and no traffic leaves loopback. Run it as root:
#
#   bash bench/webconsole.sh
#
# The logins are timed twice: straight to the unit, and through the road the README gives
# a new installer (bash scripts/run's socat relays: for each connection a socat that joins
# the unit's namespace and connects to its port 80 or 3000), here at 127.0.0.3:8080 and
# 127.0.0.3:3001 of the same namespace, the install telling a page loaded from 127.0.0.3
# that websocket relay.
#
# QMX_BENCH_DISPLAYS, QMX_BENCH_CHANGES and QMX_BENCH_SPACING_MS change the load
# (1000 displays, 200 changes, 20 ms apart unless set); QMX_BENCH_LOGINS the logins timed
# (20). QMX_BENCH_PROFILE=1 prints the page's CPU profile (self time) of a login, of the
# changes and of the quiet backup; QMX_BENCH_GAPS=1 every wait of more than 5 ms between
# the backup's requests and answers. The unit's output is kept in
# <root>/program.log while it runs; the root is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/run qmx webconsole_files >/dev/null
root=$(mktemp -d /tmp/qmx-webbench.XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/home/QMXLOG "$root"/home/UNIT1 "$root"/root/QMXSYS "$root"/cfg "$root"/dev "$root"/tmp
echo UNIT1 >"$root/home/QMXROOT.TXT"
cp examples/road/root/QMXSYS/QMX.ID "$root/root/QMXSYS/QMX.ID"
printf 'autoreboot=off\nfatal_error=on\nstdmsg=on\nwebserver=on\nbootctrl_time=disable\nserial_enable=off\nconsole2_enable=on\n' \
  >"$root/root/QMXSYS/QMXARG.TXT"
bash scripts/install-webconsole --websocket-relay 127.0.0.3:3001 "$root/root/QMXSYS" build/run
export QMX_ROOT="$root" QMX_BIN="$PWD/build/run/app/qmx"
unshare --net bash -c '
  set -euo pipefail
  ip link set lo up
  ip link add eth1 type veth peer name eth0
  ip addr add 127.0.0.2/32 dev eth1
  ip link set eth1 up
  ip link set eth0 up
  "$QMX_BIN" </dev/null >"$QMX_ROOT/program.log" 2>&1 &
  unit=$!
  # The relays as bash scripts/run starts them (socat reads the colons of a SYSTEM command
  # as its own separators: the inner address comes through the environment).
  export QMX_UNIT_WEB=TCP:127.0.0.2:80 QMX_UNIT_WS=TCP:127.0.0.2:3000
  socat TCP-LISTEN:8080,bind=127.0.0.3,reuseaddr,fork \
    SYSTEM:"exec nsenter --net=/proc/$unit/ns/net socat STDIO \$QMX_UNIT_WEB" &
  web_relay=$!
  socat TCP-LISTEN:3001,bind=127.0.0.3,reuseaddr,fork \
    SYSTEM:"exec nsenter --net=/proc/$unit/ns/net socat STDIO \$QMX_UNIT_WS" &
  ws_relay=$!
  status=0
  HOME="$QMX_ROOT/tmp" TMPDIR="$QMX_ROOT/tmp" QMX_URL=http://127.0.0.1/ QMX_CONSOLE=127.0.0.1:10015 \
    QMX_RELAY_URL=http://127.0.0.3:8080/ node bench/webconsole_bench.mjs || status=$?
  kill "$web_relay" "$ws_relay" 2>/dev/null || true
  kill -KILL "$unit" 2>/dev/null || true
  wait "$unit" 2>/dev/null || true
  if [ "$status" != 0 ]; then echo "--- the unit'"'"'s log ends:"; tail -40 "$QMX_ROOT/program.log"; fi
  exit "$status"
'
