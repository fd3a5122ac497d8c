#!/usr/bin/env bash
# The README's run commands as a user types them, on the optimised build they make
# (build/run: no sanitizer, lazy symbol binding).
#
#   readme_commands.sh example   the road example, its input typed when the displays show:
#                                display 1 follows "1 2" with red tallies and the
#                                controller is still running when the input ends
#   readme_commands.sh example-<name>
#                                the example <name> (switcher-tsl5, switcher-kahuna,
#                                multiviewer-ulm16, umd-tsl31, gpi-5311) in the same way,
#                                each change typed and what its peers show checked
#   readme_commands.sh run       bash scripts/run on a copy of examples/root, on a machine
#                                (a network namespace the test makes) whose only
#                                interface is called ens5: up for 20 s, its web console's
#                                login page answering on 127.0.0.1:80 of that machine,
#                                the machine's interfaces unchanged, ending only when
#                                stopped (Ctrl+C); every report of the start explained on
#                                docs/running.md; a websocket handshake sent to
#                                127.0.0.1:3000 of that machine answered by the unit; a
#                                message sent with scripts/send to 127.0.0.1:10015 of that
#                                machine reaching the unit
#   readme_commands.sh run-site  QMX_SITE_IF=ens5: the unit on the machine's network, where
#                                a peer (a namespace on ens5's other end) fetches its
#                                login page and is dialled by a router sent to its console
#   readme_commands.sh run-web-port
#                                QMX_WEB_PORT=8080: the login in Chromium on that port;
#                                QMX_WS_PORT=3001: the websocket's relay there, named to
#                                the page by the installed qmxweb/site.js
#   readme_commands.sh first-display
#                                docs/running.md's "A first display, step by step", its
#                                commands taken from the page, the display a pty: the
#                                page's frame arrives once and, nothing changing, not again
#   readme_commands.sh run-serial
#                                serial_enable=on, the run command in a terminal
#                                (tests/app/terminal.py): each start's serial stand-ins its
#                                own, gone however the unit ends (Ctrl+C with the run command
#                                the terminal's session leader, a kill, a reboot, a FATAL
#                                stop), never a pty of another program that took a freed
#                                number; the user's own link used as it is; the terminal
#                                given back; the addresses printed again after the unit's
#                                screen clear; the printed send command carrying
#                                QMX_CONSOLE_PORT
#
# Everything it writes is in a temporary folder; nothing on the host changes.
set -uo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ends those of the given background processes of this shell that are still running
# (SIGTERM): one that has ended was reaped at once, and its number may by now be another
# program's (process numbers wrap at 32,768, within minutes on a busy machine).
end_running() {
  local running p
  running=" $(jobs -rp | tr '\n' ' ') "
  for p; do [[ -n $p && $running == *" $p "* ]] && kill "$p" 2>/dev/null; done
  return 0
}

fail() {
  echo "FAILED (at ${SECONDS} s): $*"
  # A run still going is stopped as Ctrl+C would (its stand-ins and relays go with it).
  [ -n "${runner:-}" ] && kill -INT -- -"$runner" 2>/dev/null
  [ -d "$work/root/dev" ] && ls -la "$work/root/dev"
  for f in "$work"/out.txt "$work"/root/program.log "$work"/screen.*; do
    [ -f "$f" ] && { echo "---- $f (tail)"; tail -c 4000 "$f"; }
  done
  exit 1
}

# TRUE when the last occurrence of the fixed text $2 in the file $1 begins a line.
starts_line() {
  python3 -c 'import sys
data = open(sys.argv[1], "rb").read()
at = data.rfind(sys.argv[2].encode())
sys.exit(0 if at > 0 and data[at - 1:at] == b"\n" else 1)' "$1" "$2"
}

# docs/running.md's section "What a healthy start prints".
healthy_start() {
  awk '/^## What a healthy start prints$/ {on = 1; next} /^## / {on = 0} on' docs/running.md
}

# Waits up to $2 seconds for the file $1 to hold the fixed text $3.
wait_for_text() {
  local file=$1 seconds=$2 text=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Waits up to $2 seconds for the file $1 to hold the fixed text $3 after its first $4 lines.
wait_for_text_after() {
  local file=$1 seconds=$2 text=$3 from=$4 i
  for ((i = 0; i < seconds * 10; i++)); do
    tail -n +"$((from + 1))" "$file" 2>/dev/null | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  return 1
}

# One example as a user runs it, its input typed when the peers show what they should:
# $1 the example, $2 what the peers show first, then pairs of a typed line and what the
# peers show after it. The controller must still be running when the input ends.
run_example() {
  local name=$1 first=$2
  shift 2
  mkfifo "$work/in"
  if [ "$name" = road ]; then
    QMX_ROAD_ROOT="$work/root" bash scripts/example <"$work/in" >"$work/out.txt" 2>&1 &
  else
    QMX_EXAMPLE_ROOT="$work/root" bash scripts/example "$name" <"$work/in" >"$work/out.txt" 2>&1 &
  fi
  script=$!
  exec 3>"$work/in"  # the example's input, held open until the end
  wait_for_text "$work/out.txt" 180 "$first" || fail "$name: the peers never showed: $first"
  while [ $# -ge 2 ]; do
    local typed=$1 shown=$2 lines
    shift 2
    lines=$(wc -l <"$work/out.txt")
    echo "$typed" >&3
    wait_for_text_after "$work/out.txt" 60 "$shown" "$lines" || fail "$name: after \"$typed\" the peers never showed: $shown"
  done
  exec 3>&-  # the end of the input stops the example
  for ((i = 0; i < 300 && $(kill -0 "$script" 2>/dev/null && echo 1 || echo 0) == 1; i++)); do sleep 0.1; done
  kill -0 "$script" 2>/dev/null && { kill "$script"; fail "$name: the example did not stop at the end of its input"; }
  grep -qF "controller stopped (its output: $work/root/program.log)" "$work/out.txt" ||
    fail "$name: the controller was not running when the input ended"
  grep -q "Segmentation fault" "$work/out.txt" "$work/root/program.log" && fail "$name: a segmentation fault"
  grep -q "FATAL" "$work/root/program.log" && fail "$name: a FATAL report"
  echo "$name: the peers showed every change; the controller ran until stopped"
}


# The machine: a namespace held by a sleeper, whose only interface besides loopback is
# ens5 (a veth whose peer, peer0, lives in a second sleeper's namespace: the site's
# network), with an address as a real machine's has. Its interfaces are kept in
# machine.before, to compare once the run has ended.
make_machine() {
  unshare --net sleep 600 </dev/null >/dev/null 2>&1 &
  machine=$!
  unshare --net sleep 600 </dev/null >/dev/null 2>&1 &
  peer=$!
  trap 'end_running "$machine" "$peer"; rm -rf "$work"' EXIT
  for ((i = 0; i < 50; i++)); do
    [ "$(readlink /proc/$machine/ns/net)" != "$(readlink /proc/self/ns/net)" ] &&
      [ "$(readlink /proc/$peer/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.1
  done
  on_machine ip link set lo up
  on_machine ip link add ens5 type veth peer name peer0 netns "$peer"
  on_machine ip addr add 10.0.2.15/24 dev ens5
  on_machine ip link set ens5 up
  machine_interfaces >"$work/machine.before"
  [ "$(awk '{print $1}' "$work/machine.before" | sort -u | tr '\n' ' ')" = "ens5 lo " ] ||
    fail "the machine's interfaces are not lo and ens5 alone: $(cat "$work/machine.before")"
}
on_machine() { nsenter --net=/proc/"$machine"/ns/net "$@"; }
# The machine's interfaces and their IPv4 addresses (the IPv6 link-local address a
# link gets once its peer is up comes by itself, whenever).
machine_interfaces() {
  on_machine ip -o link show | awk -F': ' '{sub(/@.*/, "", $2); print $2}'
  on_machine ip -o -4 addr show | awk '{print $2, $4}'
}
on_peer() { nsenter --net=/proc/"$peer"/ns/net "$@"; }

# bash scripts/run on the machine, as a user starts it, with the environment given
# (NAME=value ...); the root folder is $work/root. $runner is the run command, leading a
# process group of its own as a command a terminal runs does, with the terminal's
# default for Ctrl+C (a background job of a script starts with SIGINT ignored): SIGINT
# to that group in stop_run is the user's Ctrl+C. nsenter and scripts/run exec the next.
start_run() {
  env QMX_RUN_ROOT="$work/root" "$@" python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' nsenter --net=/proc/"$machine"/ns/net bash scripts/run \
    </dev/null >>"$work/out.txt" 2>&1 &
  runner=$!
  wait_for_text_after "$work/out.txt" 300 "root folder: $work/root" "$(wc -l <"$work/out.txt")" ||
    fail "scripts/run did not start the program"
}

# The unit: the run command's child in a network namespace of its own (which scripts/run
# makes once it has built the program); empty when there is none within 60 s. A child
# that has already ended (the run command's own short-lived ones) has no namespace to
# read, and is not it.
unit_pid() {
  local pid ns
  for ((i = 0; i < 600; i++)); do
    for pid in $(pgrep -P "$runner"); do
      ns=$(readlink /proc/"$pid"/ns/net 2>/dev/null) || continue
      [ -n "$ns" ] && [ "$ns" != "$(readlink /proc/"$machine"/ns/net)" ] && { echo "$pid"; return 0; }
    done
    sleep 0.1
  done
}

# Waits until the unit takes connections on $1:$2 inside its own namespace.
wait_unit_port() {
  local unit
  unit=$(unit_pid)
  [ -n "$unit" ] || fail "the run command started no unit"
  nsenter --net=/proc/"$unit"/ns/net python3 -c '
import socket, sys, time
for attempt in range(300):
    try:
        socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=2).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.2)
sys.exit(1)' "$1" "$2" || fail "the unit never took connections on $1:$2"
}

# Ctrl+C stops the unit and the run command; its relays end with it (ports 80, 3000 and
# 10015 of the machine free again, and the ports given as arguments) and the machine's
# interfaces are as they were.
stop_run() {
  kill -0 "$runner" 2>/dev/null || fail "the controller ended by itself"
  kill -INT -- -"$runner"
  for ((i = 0; i < 100 && $(kill -0 "$runner" 2>/dev/null && echo 1 || echo 0) == 1; i++)); do sleep 0.1; done
  kill -0 "$runner" 2>/dev/null && { kill -KILL -- -"$runner"; fail "Ctrl+C did not stop the controller"; }
  local port
  for port in 80 3000 10015 "$@"; do
    for ((i = 0; i < 50; i++)); do
      on_machine python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)' \
        "$port" 2>/dev/null || break
      sleep 0.1
    done
    ((i < 50)) || fail "the relay of port $port still listened after the controller stopped"
  done
  machine_interfaces >"$work/machine.after"
  cmp -s "$work/machine.before" "$work/machine.after" ||
    fail "the machine's interfaces changed: $(diff "$work/machine.before" "$work/machine.after")"
}

# The page at http://$2:$3$4 ($4 "/" unless given) fetched by a client in the namespace
# the command $1 enters (on_machine or on_peer), its answer on stdout.
fetch_page() {
  "$1" python3 -c '
import socket, sys, time
for attempt in range(100):
    try:
        s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5)
        break
    except OSError:
        time.sleep(0.2)
else:
    sys.exit("no answer on %s:%s" % (sys.argv[1], sys.argv[2]))
# A loaded unit may take a while to answer.
s.settimeout(60)
s.sendall(b"GET " + sys.argv[3].encode() + b" HTTP/1.0\r\n\r\n")
data = b""
while True:
    b = s.recv(65536)
    if not b: break
    data += b
sys.stdout.write(data.decode("latin-1"))
' "$2" "$3" "${4:-/}"
}

# A websocket handshake sent on the machine to 127.0.0.1:$1, asking for a subprotocol
# the unit refuses ("km.qmx.nobody": no user and session): the unit's own answer, a
# "400 Bad Request" naming that subprotocol, on stdout. The relay takes a connection
# before the unit's websocket server listens (it starts with the first page served) and
# then closes it unanswered: tried again for up to 60 s.
websocket_refusal() {
  on_machine python3 -c '
import socket, sys, time
end = time.monotonic() + 60
answer = b""
while time.monotonic() < end:
    try:
        s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
        s.sendall(b"GET /qmx HTTP/1.1\r\nHost: 127.0.0.1:" + sys.argv[1].encode() + b"\r\n"
                  b"Upgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                  b"Sec-WebSocket-Protocol: km.qmx.nobody\r\n\r\n")
        answer = b""
        while b"\r\n\r\n" not in answer:
            b = s.recv(4096)
            if not b:
                break
            answer += b
        s.close()
    except OSError:
        pass
    if answer:
        break
    time.sleep(0.3)
sys.stdout.write(answer.decode("latin-1"))
' "$1"
}

# The unit refused the handshake websocket_refusal sent through the relay on port $2 (its
# answer $1).
check_websocket_refusal() {
  [[ "${1%%$'\r'*}" == "HTTP/1.1 400 Bad Request" ]] ||
    fail "the websocket handshake on port $2 of the machine got: ${1:0:300}"
  grep -qF "Sec-WebSocket-Protocol: km.qmx.nobody" <<<"$1" ||
    fail "the answer on port $2 is not the unit's refusal of the subprotocol asked: ${1:0:300}"
}

# A login page: status 200 and a form.
check_login_page() {
  local status=${1%%$'\r'*}
  [[ "$status" == *" 200 "* ]] || fail "$2 answered: $status"
  grep -qi "<form" <<<"$1" || fail "$2 is not the login page: ${1:0:400}"
}

# ---- The run command in a terminal (run-serial) ----

# A terminal window on the machine, named $1, running the rest of the arguments (as its
# session leader) with the root folder $work/root: its screen is $work/screen.$1, and
# what keys_$1 is given is typed into it. Sets $terminal (terminal.py) and $session (the
# session's id, the process id of the command it runs).
open_terminal() {
  local name=$1
  shift
  mkfifo "$work/keys.$name"
  : >"$work/screen.$name"
  env QMX_RUN_ROOT="$work/root" TERM=xterm PS1='$ ' python3 tests/app/terminal.py "$work/keys.$name" \
    "$work/screen.$name" nsenter --net=/proc/"$machine"/ns/net "$@" </dev/null >>"$work/terminal.txt" 2>&1 &
  terminal=$!
  terminals+=" $terminal"
  session=
  # The terminal's child that leads a session of its own (python3 may be a launcher that
  # runs other children first).
  for ((i = 0; i < 100; i++)); do
    for pid in $(pgrep -P "$terminal"); do
      [ "$(ps -o sid= -p "$pid" | tr -d ' ')" = "$pid" ] && session=$pid
    done
    [ -n "$session" ] && break
    sleep 0.1
  done
  [ -n "$session" ] || fail "the terminal $name never started its command"
}
type_keys() { printf '%b' "$2" >"$work/keys.$1"; }

# The unit (the qmx process) of session $1 once it has printed $3 on the screen of
# terminal $2; empty when it never did within 180 s.
unit_of_session() {
  local pid
  wait_for_text "$work/screen.$2" 180 "$3" || return 0
  for ((i = 0; i < 100; i++)); do
    for pid in $(pgrep -s "$1"); do
      [ "$(readlink /proc/"$pid"/exe 2>/dev/null)" = "$PWD/build/run/app/qmx" ] && { echo "$pid"; return 0; }
    done
    sleep 0.1
  done
  ps -s "$1" -o pid,sid,comm,args >&2
}

# The links under the root's dev folder other than the user's ($user_links), a line
# "<name> <target>" each.
standin_links() {
  local f
  for f in "$work"/root/dev/ttyXR*; do
    [[ " $user_links " == *" ${f##*/} "* ]] && continue
    [ -L "$f" ] && echo "${f##*/} $(readlink "$f")"
  done
}

# The distinct processes holding the master of the ptys (/dev/pts/<n>) given as
# arguments, one line of process ids; "unheld <pty>" lines for those nobody holds.
pty_master_holders() {
  python3 -c '
import os, sys
wanted = {int(p.rsplit("/", 1)[1]) for p in sys.argv[1:]}
holders = {}
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        fds = os.listdir("/proc/%s/fd" % pid)
    except OSError:
        continue
    for fd in fds:
        try:
            if os.readlink("/proc/%s/fd/%s" % (pid, fd)) not in ("/dev/ptmx", "/dev/pts/ptmx"):
                continue
            info = open("/proc/%s/fdinfo/%s" % (pid, fd)).read().split()
        except OSError:
            continue
        if "tty-index:" in info and int(info[info.index("tty-index:") + 1]) in wanted:
            holders.setdefault(int(info[info.index("tty-index:") + 1]), set()).add(pid)
print(" ".join(sorted(set().union(*holders.values()))))
for n in sorted(wanted - set(holders)):
    print("unheld /dev/pts/%d" % n)
' "$@"
}

# The ptys (/dev/pts/<n>) process $1 has open, one a line.
open_ptys() {
  local f
  for f in /proc/"$1"/fd/*; do readlink "$f"; done 2>/dev/null | grep '^/dev/pts/[0-9]*$' | sort -u
}

# Checks that the unit $1's serial ports are this start's stand-ins (the links $2, "name
# target" lines) and the user's own pty, none of another program's ($other_ptys), and
# that one process outside the terminal's session $3 holds the stand-ins' masters. Sets
# $holder to it.
check_standins() {
  local unit=$1 links=$2 session=$3 targets holders pty
  [ "$(wc -l <<<"$links")" = 12 ] || problem "the start made $(wc -l <<<"$links") stand-ins, not 12: $links"
  targets=$(awk '{print $2}' <<<"$links" | sort -u)
  [ "$(wc -l <<<"$targets")" = 12 ] || problem "stand-ins share ptys: $links"
  holders=$(pty_master_holders $targets)
  holder=$(head -1 <<<"$holders")
  [[ "$holders" != *unheld* && "$holder" =~ ^[0-9]+$ ]] ||
    problem "the stand-ins' masters are not held by one process: $holders"
  [ "$(ps -o sid= -p "$holder" 2>/dev/null | tr -d ' ')" != "$session" ] ||
    problem "the stand-ins' holder $holder is in the terminal's session"
  # The unit's terminal is the session's own pty.
  for pty in $(open_ptys "$unit"); do
    [ "$pty" = "$(readlink /proc/"$session"/fd/0)" ] && continue
    grep -qxF "$pty" <<<"$targets"$'\n'"$user_pty" ||
      problem "the unit opened $pty, neither this start's stand-in nor the user's pty"
    ! grep -qxF "$pty" "$work/other.ptys" 2>/dev/null || problem "the unit opened $pty, another program's pty"
  done
  while read -r name target; do
    ! grep -qxF "$target" "$work/other.ptys" 2>/dev/null ||
      problem "the stand-in $name links to $target, another program's pty"
  done <<<"$links"
}

# Whether process $1 runs (a zombie has ended).
running() { [ -e /proc/"$1" ] && [ "$(awk '{print $3}' /proc/"$1"/stat 2>/dev/null)" != Z ]; }

# Waits up to 30 s for the stand-ins $1 ("name target" lines) to be gone.
standins_gone() {
  local name target left
  for ((i = 0; i < 300; i++)); do
    left=
    while read -r name target; do
      [ -n "$name" ] && [ "$(readlink "$work/root/dev/$name" 2>/dev/null)" = "$target" ] && left+=" $name"
    done <<<"$1"
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  echo "$left"
  return 1
}

# What goes wrong is noted and the case carries on (a stand-in left behind is the very
# thing the next start must cope with); the case fails at its end with every note.
problems=()
problem() {
  echo "PROBLEM (at ${SECONDS} s): $*"
  problems+=("$*")
}

case "${1:-}" in
  example)
    # The road example: display 1 follows "1 2" with red tallies.
    run_example road 'display 1: "VH::001[1]"  tally text=off left=off right=off' \
      "1 2" 'display 1: "VH::002[1]"  tally text=red left=red right=red'
    ;;
  example-switcher-tsl5)
    # The switcher cuts to source 2: display 2 goes red and display 1 off; a new label shows.
    run_example switcher-tsl5 'display 1: "CAM 1"  tally text=red left=red right=red' \
      "2" 'display 2: "CAM 2"  tally text=red left=red right=red' \
      "1 STUDIO A" 'display 1: "STUDIO A"  tally text=off left=off right=off'
    ;;
  example-switcher-kahuna)
    # After learning the tables the BGA bus shows input 1; input 5 on it goes red on air.
    run_example switcher-kahuna 'display 1: "SW::1"  tally text=off left=off right=off' \
      "5" 'display 2: "5"  tally text=red left=red right=red' \
      "7" 'display 1: "SW::7"  tally text=off left=off right=off'
    ;;
  example-multiviewer-ulm16)
    # Window 1's label follows the hub's output 1, with tally 1 while it is input 2.
    run_example multiviewer-ulm16 'window "binding.Tally01": label "VH::001[1]"  no tally' \
      "1 2" 'window "binding.Tally01": label "VH::002[1]"  tally 1 (tallystate0=0 tallystate1=1)' \
      "1 3" 'window "binding.Tally01": label "VH::003[1]"  no tally'
    ;;
  example-umd-tsl31)
    # TSL 3.1 display 1 follows the hub's output 1, its tally 1 on while it is input 2.
    run_example umd-tsl31 'display 1: "VH::001[1]"  tallies 1=off 2=off 3=off 4=off' \
      "1 2" 'display 1: "VH::002[1]"  tallies 1=on 2=off 3=off 4=off' \
      "2 5" 'display 2: "VH::005[1]"  tallies 1=off 2=off 3=off 4=off'
    ;;
  example-gpi-5311)
    # The box's output 0 follows its input 11, on and off.
    run_example gpi-5311 'GPI box: outputs on: none' \
      "11 on" 'GPI box: outputs on: 0' \
      "11 off" 'GPI box: outputs on: none'
    ;;
  run)
    # scripts/run gives the unit a namespace of its own and relays ports 80 and 10015 of
    # the machine's loopback to it. The root's option file lists the relays' address
    # (127.0.0.2, the unit's eth1) in trusted_hosts, as docs/running.md says.
    make_machine
    mkdir -p "$work/root"
    cp -a examples/root/. "$work/root/"
    echo "trusted_hosts=127.0.0.2" >>"$work/root/root/QMXSYS/QMXARG.TXT"
    start_run
    # Up once its configuration is loaded and its console and web server take
    # connections in its own namespace (however long a loaded machine takes to get there),
    # and still running then.
    wait_for_text "$work/out.txt" 120 "Configuration file load done" ||
      fail "the unit did not load its configuration within 120 s"
    wait_unit_port 127.0.0.2 10015
    wait_unit_port 127.0.0.2 80
    kill -0 "$runner" 2>/dev/null || fail "bash scripts/run ended by itself"
    grep -q "Segmentation fault" "$work/out.txt" && fail "a segmentation fault"
    grep -qF "no TCP/IP support" "$work/out.txt" && fail "the unit started without TCP/IP"
    grep -qF "web console: http://127.0.0.1:80/" "$work/out.txt" ||
      fail "scripts/run did not say where the web console is"
    grep -qF "configuration console: 127.0.0.1:10015" "$work/out.txt" ||
      fail "scripts/run did not say where the configuration console is"
    grep -qF "web console websocket: 127.0.0.1:3000 (relayed to port 3000 of the unit's own network)" "$work/out.txt" ||
      fail "scripts/run did not say where the web console's websocket is"
    # The line that reaches the unit's network namespace, run as printed: it finds the
    # unit's configuration console listening there.
    nsline=$(grep -oE "nsenter --net=/proc/[0-9]+/ns/net" "$work/out.txt" | head -1)
    [ -n "$nsline" ] || fail "scripts/run did not say how to reach the unit's network namespace"
    grep -qE "the program is PID [0-9]+;" "$work/out.txt" || fail "scripts/run did not name the unit's PID"
    $nsline ss -H -l -t -n 2>/dev/null | grep -q ':10015 ' ||
      fail "\"$nsline\" does not reach the namespace where the unit's console listens"
    # Each report of the start (WARNING, SOFTWARE ...: "<task> <LEVEL>: <source>-<line>")
    # is one docs/running.md's "What a healthy start prints" explains.
    healthy=$(awk '/^## What a healthy start prints$/ {on = 1; next} /^## / {on = 0} on' docs/running.md)
    [ -n "$healthy" ] || fail "docs/running.md has no section \"What a healthy start prints\""
    reports=$(grep -oE '^[0-9]+ [A-Z]+: [A-Za-z0-9_.]+-[0-9]+' "$work/out.txt" | sed -E 's/^[0-9]+ //' | sort -u)
    [ -n "$reports" ] || fail "the start printed no report at all"
    while read -r report; do
      grep -qF "\"$report " <<<"$healthy" || fail "docs/running.md does not explain the start's report \"$report\""
    done <<<"$reports"
    # The login page, fetched on the machine (outside the unit's namespace).
    page=$(fetch_page on_machine 127.0.0.1 80) || fail "the web console did not answer on port 80 of the machine"
    check_login_page "$page" "the page on port 80"
    # The websocket, through its relay on port 3000 of the machine (the page served
    # above started the unit's websocket server).
    ws_answer=$(websocket_refusal 3000)
    check_websocket_refusal "$ws_answer" 3000
    # From an address trusted_hosts does not list (127.0.0.1 in the unit's namespace) the
    # unit closes the console connection unread: scripts/send says so and fails (and the
    # unit never takes that message, below).
    if nsenter --net=/proc/"$(unit_pid)"/ns/net bash scripts/send 'DR107F0000010000000044008008VR\0:9991\0' \
      >"$work/refused.txt" 2>&1; then
      fail "scripts/send from a host trusted_hosts does not list succeeded: $(cat "$work/refused.txt")"
    fi
    grep -qF "the unit closed the connection at 127.0.0.1:10015 without taking the message: it refused the connection (its trusted_hosts may not list this host" \
      "$work/refused.txt" || fail "scripts/send did not say the unit refused it: $(cat "$work/refused.txt")"
    grep -q "^sent " "$work/refused.txt" && fail "scripts/send said it sent a refused message: $(cat "$work/refused.txt")"
    # A configuration message sent on the machine reaches the unit's console: the unit
    # sets up the router it defines.
    on_machine bash scripts/send 'DR107F0000010000000044008008VH\0:9990\0' >>"$work/send.txt" 2>&1 ||
      fail "scripts/send failed: $(cat "$work/send.txt")"
    grep -qxE "sent [0-9]+ bytes to 127.0.0.1:10015" "$work/send.txt" ||
      fail "scripts/send did not say what it sent: $(cat "$work/send.txt")"
    wait_for_text "$work/out.txt" 60 "Router create 107F0000010000000044008008VH" ||
      fail "the message sent to 127.0.0.1:10015 of the machine did not reach the unit"
    # The list changed at run time to 127.0.0.1 alone: the relay's connection is refused
    # now, and through the relay too scripts/send says so and fails.
    on_machine bash scripts/send 'VC_SYSVAR_QMXARG\0trusted_hosts=127.0.0.1\0' >"$work/list.txt" 2>&1 ||
      fail "scripts/send failed: $(cat "$work/list.txt")"
    wait_for_text "$work/out.txt" 60 "Startup argument: trusted_hosts=127.0.0.1 " ||
      fail "the unit did not take trusted_hosts=127.0.0.1 from _SYSVAR_QMXARG"
    if on_machine bash scripts/send 'DR107F0000010000000044008008VR\0:9991\0' >"$work/refused.txt" 2>&1; then
      fail "scripts/send through the relay, whose address trusted_hosts no longer lists, succeeded: $(cat "$work/refused.txt")"
    fi
    grep -qF "the unit closed the connection at 127.0.0.1:10015 without taking the message: it refused the connection (its trusted_hosts may not list this host" \
      "$work/refused.txt" || fail "scripts/send did not say the unit refused it: $(cat "$work/refused.txt")"
    grep -qF "Router create 107F0000010000000044008008VR" "$work/out.txt" &&
      fail "the unit took the message of a connection it refused"
    stop_run
    echo "run: on a machine with ens5 alone, up and listening, the login page answered on 127.0.0.1:80" \
      "(${page%%$'\r'*}), the unit refused a bad websocket subprotocol on 127.0.0.1:3000" \
      "(${ws_answer%%$'\r'*}), a message sent to 127.0.0.1:10015 set up its router, one from an unlisted" \
      "host and one through the relay once its address was unlisted were refused and scripts/send said so," \
      "the machine's interfaces unchanged, stopped by Ctrl+C"
    ;;
  run-site)
    # QMX_SITE_IF=ens5: the unit at 10.0.2.50 on the machine's network, where a peer at
    # 10.0.2.2 plays the site's equipment: the peer reaches the unit's web console, and
    # a router defined at the peer's address is dialled from the unit's address.
    make_machine
    on_peer ip link set lo up
    on_peer ip addr add 10.0.2.2/24 dev peer0
    on_peer ip link set peer0 up
    on_peer python3 -c '
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("10.0.2.2", 9990))
server.listen(4)
server.settimeout(300)
conn, address = server.accept()
open(sys.argv[1], "w").write(address[0] + "\n")
conn.recv(1)
' "$work/peer.txt" </dev/null >/dev/null 2>&1 &
    listener=$!
    trap 'end_running "$machine" "$peer" "$listener"; rm -rf "$work"' EXIT
    start_run QMX_SITE_IF=ens5 QMX_SITE_ADDR=10.0.2.50/24
    grep -qF "site network: the unit is 10.0.2.50/24 on ens5" "$work/out.txt" ||
      fail "scripts/run did not say where on the site network the unit is"
    page=$(fetch_page on_peer 10.0.2.50 80) || fail "the peer did not reach the unit's web console at 10.0.2.50"
    check_login_page "$page" "the unit's page at 10.0.2.50:80, seen from the peer,"
    wait_unit_port 10.0.2.50 10015
    on_machine bash scripts/send 'DR100A0002020000000044008008VH\0:9990\0' >>"$work/send.txt" 2>&1 ||
      fail "scripts/send failed: $(cat "$work/send.txt")"
    wait_for_text "$work/peer.txt" 60 "10.0.2.50" ||
      fail "the unit never connected to the peer's router at 10.0.2.2:9990 from 10.0.2.50 ($(cat "$work/peer.txt" 2>/dev/null))"
    stop_run
    echo "run-site: on ens5 at 10.0.2.50, the peer at 10.0.2.2 fetched the login page" \
      "and was dialled by the router sent over the relayed console; the machine's interfaces unchanged"
    ;;
  run-web-port)
    # QMX_WEB_PORT=8080 QMX_WS_PORT=3001: a person logs in, in Chromium on the machine, at
    # the address the run command printed; the login form's answer comes from that port
    # too. The websocket's relay is on port 3001, and the installed console says so to a
    # page loaded from 127.0.0.1 (qmxweb/site.js, served by the unit).
    make_machine
    # A checkout without the application's main page body yet is installed from
    # stand-ins beside this tree's list (the install refuses a list with a file missing).
    console_source=()
    if [ ! -f webconsole/windex.html ]; then
      mkdir -p "$work/console/app"
      cp webconsole/install.list "$work/console/"
      echo '<main>stand-in console</main>' >"$work/console/windex.html"
      echo 'export const started = true;' >"$work/console/app/main.js"
      console_source=(QMX_WEBCONSOLE_SOURCE="$work/console")
    fi
    start_run QMX_WEB_PORT=8080 QMX_WS_PORT=3001 "${console_source[@]}"
    grep -qF "web console: http://127.0.0.1:8080/" "$work/out.txt" ||
      fail "scripts/run did not say the web console is on port 8080"
    grep -qF "web console websocket: 127.0.0.1:3001 (relayed to port 3000 of the unit's own network)" "$work/out.txt" ||
      fail "scripts/run did not say the web console's websocket is on port 3001"
    # The relay takes a connection before the unit listens: wait for the unit's own port.
    wait_unit_port 127.0.0.2 80
    page=$(fetch_page on_machine 127.0.0.1 8080) || fail "the web console did not answer on port 8080 of the machine"
    check_login_page "$page" "the page on port 8080"
    ws_answer=$(websocket_refusal 3001)
    check_websocket_refusal "$ws_answer" 3001
    site=$(fetch_page on_machine 127.0.0.1 8080 /root/QMXSYS/qmxweb/site.js)
    [[ "${site%%$'\r'*}" == *" 200 "* ]] && grep -qF "Content-Type: text/javascript" <<<"$site" ||
      fail "the unit did not serve /root/QMXSYS/qmxweb/site.js: ${site:0:300}"
    grep -qF 'export const websocketPorts = { "127.0.0.1": 3001 };' <<<"$site" ||
      fail "the served qmxweb/site.js does not give a page loaded from 127.0.0.1 port 3001: ${site:0:600}"
    # The browser comes once the first start has written its files, as a person's would.
    wait_for_text "$work/out.txt" 120 "VIZ1000.qmv file write done" || fail "the unit's start-up never ended"
    mkdir -p "$work/browser"
    on_machine /usr/bin/python3 tests/app/login_web_port.py "$work/browser" http://127.0.0.1:8080 \
      "$work/root/root/QMXSYS/windex.html" >"$work/browser.txt" 2>&1
    status=$?
    if ((status == 77)); then
      stop_run 3001
      echo "run-web-port: $(cat "$work/browser.txt")"
      exit 77
    fi
    ((status == 0)) || fail "the login on port 8080 in Chromium: $(cat "$work/browser.txt")"
    stop_run 3001
    echo "run-web-port: logged in on 127.0.0.1:8080 in Chromium; $(tail -1 "$work/browser.txt");" \
      "the websocket relayed on 127.0.0.1:3001 (${ws_answer%%$'\r'*}) and the served qmxweb/site.js names it"
    ;;
  first-display)
    # docs/running.md's "A first display, step by step" as written: its commands, taken
    # from the page in order, run on the machine with the root folder in $work and the
    # adapter a pty whose other end plays the display; the page's log line is printed
    # and the page's TSL 3.1 frame reaches the display.
    make_machine
    section=$(awk '/^## A first display, step by step$/ {on = 1; next} /^## / {on = 0} on' docs/running.md)
    [ -n "$section" ] || fail "docs/running.md has no section \"A first display, step by step\""
    mapfile -t commands < <(grep -E '^ {4,}(bash scripts/(run|send)|sed -i|mkdir -p|ln -sfn)( |$)' <<<"$section" |
      sed -E 's/^ +//')
    online=$(grep -E '^ {4,}.*newly online *$' <<<"$section" | sed -E 's/^.*(COMLED)/\1/; s/ +$//')
    [ -n "$online" ] || fail "the section shows no \"newly online\" log line"
    sends=$(printf '%s\n' "${commands[@]}" | grep -c '^bash scripts/send ')
    runs=$(printf '%s\n' "${commands[@]}" | grep -c '^bash scripts/run$')
    ((sends >= 2 && runs >= 1)) || fail "the section's commands are not a run and its messages: ${commands[*]}"
    socat pty,raw,echo=0,link="$work/adapter" pty,raw,echo=0,link="$work/display" </dev/null >/dev/null 2>&1 &
    line_pair=$!
    trap 'end_running "$machine" "$peer" "$line_pair"; rm -rf "$work"' EXIT
    for ((i = 0; i < 50; i++)); do [ -e "$work/display" ] && break; sleep 0.1; done
    python3 -c '
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY)
with open(sys.argv[2], "wb", buffering=0) as out:
    end = time.monotonic() + 280
    while time.monotonic() < end:
        out.write(os.read(fd, 4096))
' "$work/display" "$work/line.bin" </dev/null >/dev/null 2>&1 &
    reader=$!
    trap 'end_running "$machine" "$peer" "$line_pair" "$reader"; rm -rf "$work"' EXIT
    running=0
    console_up=0
    for command in "${commands[@]}"; do
      command=${command//\/tmp\/qmx-example/$work/root}
      command=${command//\/dev\/ttyUSB0/$work/adapter}
      case "$command" in
        "bash scripts/run")
          start_run
          running=1
          console_up=0
          ;;
        "bash scripts/send "*)
          ((console_up)) || wait_unit_port 127.0.0.2 10015
          console_up=1
          on_machine bash -c "$command" >>"$work/send.txt" 2>&1 || fail "\"$command\" failed: $(cat "$work/send.txt")"
          ;;
        *)
          # The files are changed with the unit stopped: a run before them is stopped
          # with Ctrl+C once it is up, as the page says.
          if ((running)); then
            wait_unit_port 127.0.0.2 10015
            stop_run
            running=0
          fi
          on_machine bash -c "$command" || fail "\"$command\" failed"
          ;;
      esac
    done
    ((running)) || fail "the section never starts the unit"
    wait_for_text "$work/out.txt" 60 "Async_install: lport 5 baud 38400 data 8 par e stop 1" ||
      fail "the unit did not set up serial port 5 at 38400 8E1"
    wait_for_text "$work/out.txt" 60 "$online" || fail "the unit never printed the page's line: $online"
    frame_seen() {
      python3 -c 'import sys
sys.exit(0 if b"\x81\x31CAM 1" + b" " * 11 in open(sys.argv[1], "rb").read() else 1)' "$work/line.bin"
    }
    for ((i = 0; i < 600; i++)); do frame_seen && break; sleep 0.1; done
    frame_seen || fail "the display never got the frame 0x81 0x31 \"CAM 1\": $(xxd "$work/line.bin" | tail -5)"
    # The page says the frame is not repeated by itself (sent twice in a row at most, its
    # SC having come during the start-up wait): no more come while nothing changes, for
    # longer than the start-up wait the page gives.
    grep -qF "does not repeat a frame by itself" <<<"$(tr -s ' \n' ' ' <<<"$section")" ||
      fail "the section no longer says when the frame is sent again"
    frame_count() {
      python3 -c 'import sys
print(open(sys.argv[1], "rb").read().count(b"\x81\x31CAM 1" + b" " * 11))' "$work/line.bin"
    }
    sleep 1
    first_burst=$(frame_count)
    ((first_burst <= 2)) || fail "the frame went out $first_burst times at first: $(xxd "$work/line.bin" | tail -5)"
    sleep 12
    frames=$(frame_count)
    [ "$frames" = "$first_burst" ] ||
      fail "the frame went out again with nothing changed ($first_burst, then $frames): $(xxd "$work/line.bin" | tail -5)"
    [ -s "$work/root/home/UNIT1/SD.CFG" ] && [ -s "$work/root/home/UNIT1/SC.CFG" ] ||
      fail "the display's records were not stored"
    grep -q "Segmentation fault" "$work/out.txt" && fail "a segmentation fault"
    grep -q "FATAL" "$work/out.txt" && fail "a FATAL report"
    stop_run
    echo "first-display: the page's ${#commands[@]} commands run as written; \"$online\" printed;" \
      "the display got 0x81 0x31 \"CAM 1\""
    ;;
  run-serial)
    # The serial card on: each missing device a stand-in pty of the run command's, the
    # user's own port (ttyXR6, a pty of "theirs") used as it is.
    make_machine
    mkdir -p "$work/root"
    cp -a examples/root/. "$work/root/"
    sed -i 's/^serial_enable=off$/serial_enable=on/' "$work/root/root/QMXSYS/QMXARG.TXT"
    # What the bundled option file tells the user about the serial card, which this case
    # shows: under scripts/run a missing device is a stand-in, elsewhere a missing one
    # stops the start (the fourth start below).
    option_comments=$(sed -n 's/^; *//p' examples/root/root/QMXSYS/QMXARG.TXT | tr -s ' \n' ' ')
    grep -qF "stops at start-up when one is missing; scripts/run makes each missing one a pty of its own while the unit runs" \
      <<<"$option_comments" || fail "the bundled QMXARG.TXT no longer says what scripts/run does with a missing device"
    mkdir -p "$work/root/dev"
    # Holds the ptys (their slaves too, as a program on a terminal does) and keeps
    # what arrives on their masters: the user's adapter, and later another program.
    pty_keeper='
import os, select, sys, time
# argv: the file listing the ptys kept, the file of the bytes received, how many to keep
# (0: every one of the wanted), the wanted ptys (none: any).
names, received, count, wanted = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
wanted = {int(p.rsplit("/", 1)[1]) for p in wanted}
kept = []
# A pty number comes free a moment after its last holder ended, and a new pty takes the
# lowest free one: each round opens ptys up past the highest wanted number, keeps the
# wanted ones and gives the others back, for at most 15 s.
end = time.monotonic() + 15
while not (count and len(kept) >= count) and time.monotonic() < end:
    missing = wanted - {n for n, _, _ in kept}
    if wanted and not missing:
        break
    spare = []
    for attempt in range(1024):
        master, slave = os.openpty()
        n = int(os.ttyname(slave).rsplit("/", 1)[1])
        (kept if not wanted or n in missing else spare).append((n, master, slave))
        if count or n >= max(missing):
            break
    for _, master, slave in spare:
        os.close(master)
        os.close(slave)
    time.sleep(0.2)
with open(names + ".new", "w") as f:
    f.writelines("/dev/pts/%d\n" % n for n, _, _ in kept)
os.rename(names + ".new", names)
with open(received, "ab", buffering=0) as out:
    while True:
        ready, _, _ = select.select([m for _, m, _ in kept], [], [])
        for m in ready:
            out.write(os.read(m, 4096))
'
    python3 -c "$pty_keeper" "$work/user.pty" "$work/user.bin" 1 </dev/null >/dev/null 2>&1 &
    user_keeper=$!
    trap 'end_running "$machine" "$peer" "$user_keeper" ${other_keeper:-} ${terminals:-}; rm -rf "$work"' EXIT
    for ((i = 0; i < 50; i++)); do [ -s "$work/user.pty" ] && break; sleep 0.1; done
    user_pty=$(cat "$work/user.pty")
    ln -s "$user_pty" "$work/root/dev/ttyXR6"
    user_links="ttyXR6"

    # 1. The run command as the terminal's session leader (as under `script -qc` or
    # `ssh -t host bash scripts/run`), with the console on port 10016; Ctrl+C.
    open_terminal one env QMX_CONSOLE_PORT=10016 bash scripts/run
    unit1=$(unit_of_session "$session" one "Switchover/config done")
    [ -n "$unit1" ] || fail "the first start never came up"
    links1=$(standin_links)
    check_standins "$unit1" "$links1" "$session"
    holder1=$holder
    # The addresses again after the unit's screen clear, the send command naming the port.
    printed="configuration console: 127.0.0.1:10016 (relayed to port 10015 of the unit's own network;"
    printed+=" QMX_CONSOLE_PORT=10016 bash scripts/send '<message>' sends one message)"
    python3 -c 'import sys, time
end = time.monotonic() + 60
while True:
    screen = open(sys.argv[1], "rb").read()
    if sys.argv[2].encode() in screen[screen.rfind(b"\x1b[2J"):]:
        sys.exit(0)
    if time.monotonic() > end:
        sys.exit(1)
    time.sleep(0.2)' "$work/screen.one" "$printed" ||
      problem "the configuration console's address, with QMX_CONSOLE_PORT in its send command, is not on the screen after the unit's clear"
    grep -qF "web console: http://127.0.0.1:80/" "$work/screen.one" || problem "no web console address"
    # The send command as printed, run on the machine, reaches the unit.
    send=$(grep -aoE "[A-Z_=0-9]*( )?bash scripts/send '<message>'" "$work/screen.one" | head -1)
    send=${send/<message>/DR107F0000010000000044008008VH\\0:9990\\0}
    on_machine bash -c "$send" >>"$work/send.txt" 2>&1 || problem "\"$send\" failed: $(cat "$work/send.txt")"
    wait_for_text "$work/screen.one" 60 "Router create 107F0000010000000044008008VH" ||
      problem "the printed send command ($send) did not reach the unit"
    # Another program waits for the first start's pty numbers from before the Ctrl+C, so
    # that it meets them as they come free: on a busy machine other programs open ptys
    # all the time and take a freed number within moments.
    python3 -c "$pty_keeper" "$work/other.ptys" "$work/other.bin" 0 $(awk '{print $2}' <<<"$links1") \
      </dev/null >/dev/null 2>&1 &
    other_keeper=$!
    type_keys one '\x03'
    for ((i = 0; i < 300; i++)); do kill -0 "$terminal" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$terminal" 2>/dev/null && fail "Ctrl+C did not end the run command"
    left=$(standins_gone "$links1") || problem "stand-ins left after Ctrl+C:$left"
    # Its ptys are free once their holder has ended.
    for ((i = 0; i < 100; i++)); do [ -n "$holder1" ] && running "$holder1" || break; sleep 0.1; done
    [ -n "$holder1" ] && running "$holder1" && problem "the first start's stand-in holder still runs after Ctrl+C"

    # 2. Another program takes the freed pty numbers; the run command is started from an
    # interactive shell and its unit killed.
    for ((i = 0; i < 200; i++)); do [ -e "$work/other.ptys" ] && break; sleep 0.1; done
    if [ ! -s "$work/other.ptys" ]; then
      # Every freed number went to other programs of the machine first: the second start
      # must then keep off those programs' ptys (check_standins) just the same.
      holders=$(pty_master_holders $(awk '{print $2}' <<<"$links1") | tr '\n' ' ')
      [ -n "$holders" ] || fail "none of the freed pty numbers was taken again, by this case or another program"
      echo "run-serial: the freed pty numbers went to other programs of the machine first (held by: $holders)"
    fi
    : >"$work/other.bin"
    open_terminal two bash --norc --noprofile -i
    type_keys two "stty -g >$work/tty.before; bash scripts/run; printf '%s ended: %s\\\\n' run \$?; stty -g >$work/tty.after2\n"
    unit2=$(unit_of_session "$session" two "Switchover/config done")
    [ -n "$unit2" ] || fail "the second start never came up"
    links2=$(standin_links)
    check_standins "$unit2" "$links2" "$session"
    holder2=$holder
    [ "$holder2" != "$holder1" ] || problem "the second start's stand-ins are held by the first start's holder"
    # The unit at work on its ports: it has polled the boards on ttyXR14 and ttyXR15.
    wait_for_text "$work/screen.two" 120 "Error opening panel controller firmware file" ||
      problem "the unit never looked for its boards"
    check_standins "$unit2" "$links2" "$session"
    [ -s "$work/other.bin" ] && problem "another program's pty received $(wc -c <"$work/other.bin") bytes"
    kill -TERM "$unit2"
    wait_for_text "$work/screen.two" 60 "run ended: " || fail "the run command did not end with its unit"
    left=$(standins_gone "$links2") || problem "stand-ins left after the unit was killed:$left"
    for ((i = 0; i < 100; i++)); do [ -n "$holder2" ] && running "$holder2" || break; sleep 0.1; done
    [ -n "$holder2" ] && running "$holder2" && problem "the second start's stand-in holder outlived its unit"
    for ((i = 0; i < 50; i++)); do [ -s "$work/tty.after2" ] && break; sleep 0.1; done
    cmp -s "$work/tty.before" "$work/tty.after2" ||
      problem "the terminal was not given back after the kill: $(cat "$work/tty.before") then $(cat "$work/tty.after2")"
    # The shell's next output begins a line of its own, not the end of the unit's last line.
    starts_line "$work/screen.two" "run ended: " || problem "after the kill, the next output is glued to the unit's last line"
    # A later start of the same root, as docs/running.md's healthy start says.
    grep -aqF "Using default local ID (no ID in file)" "$work/screen.two" ||
      problem "the second start did not print \"Using default local ID (no ID in file)\""
    grep -qF '"Using default local ID (no ID in file)"' <<<"$(healthy_start | tr -s ' \n' ' ')" ||
      problem "docs/running.md's healthy start does not name \"Using default local ID (no ID in file)\""
    # Traces printed only under their modules' debug flags: none with the flags off.
    for trace in "Main event dropped from queue" "delete message ignored"; do
      grep -aqF "$trace" "$work/screen.one" "$work/screen.two" && problem "the trace \"$trace\" printed with its debug flag off"
    done

    # 2b. The unit killed outright (kill -9): bash's notice of the killed job, with the
    # run command's inline script, is not printed; the run command's own line says how
    # the unit ended, and the shell's output begins a line of its own.
    : >"$work/tty.after2"
    type_keys two "bash scripts/run; printf '%s ended: %s\\n' 'run 2b' \$?; stty -g >$work/tty.after2\n"
    starts_before=$(grep -ac "Switchover/config done" "$work/screen.two")
    for ((i = 0; i < 1800; i++)); do
      (($(grep -ac "Switchover/config done" "$work/screen.two") > starts_before)) && break
      sleep 0.1
    done
    unit2b=$(unit_of_session "$session" two "Switchover/config done")
    [ -n "$unit2b" ] || fail "the start after the kill never came up"
    screen_from=$(stat -c %s "$work/screen.two")
    kill -KILL "$unit2b"
    wait_for_text "$work/screen.two" 60 "run 2b ended: 137" || fail "the run command did not end with its unit killed outright"
    after_kill=$(tail -c +"$screen_from" "$work/screen.two")
    grep -aqE "unshare --net|Killed|exec env QMX_ROOT" <<<"$after_kill" &&
      problem "the killed unit's job notice was printed: $(head -c 600 <<<"$after_kill")"
    grep -aqF "the unit was ended by signal KILL" <<<"$after_kill" ||
      problem "the run command did not say the unit was killed: $(head -c 600 <<<"$after_kill")"
    starts_line "$work/screen.two" "run 2b ended: " || problem "after kill -9, the next output is glued to a line"
    left=$(standin_links)
    for ((i = 0; i < 100 && ${#left} > 0; i++)); do sleep 0.1; left=$(standin_links); done
    [ -z "$left" ] || problem "stand-ins left after kill -9: $left"

    # 3. The unit ends by itself, as a reboot ends it on this machine (the option
    # reboot_time, given on the run command's line, reboots it 3 s after its start-up);
    # 4. a FATAL stop: ttyXR5 linked to an adapter that is not there.
    for start in 3 4; do
      if ((start == 3)); then
        how="the scheduled reboot" line="bash scripts/run reboot_time=3000"
      else
        how="the FATAL stop" line="bash scripts/run"
        ln -sfn "$work/no-adapter" "$work/root/dev/ttyXR5"
        user_links="ttyXR5 ttyXR6"
      fi
      type_keys two "$line; printf '%s ended: %s\\\\n' 'run $start' \$?; stty -g >$work/tty.after$start\n"
      wait_for_text "$work/screen.two" 180 "run $start ended: " || fail "start $start never ended"
      for ((i = 0; i < 50; i++)); do [ -s "$work/tty.after$start" ] && break; sleep 0.1; done
      cmp -s "$work/tty.before" "$work/tty.after$start" ||
        problem "the terminal was not given back after $how: $(cat "$work/tty.before") then $(cat "$work/tty.after$start")"
      left=$(standin_links)
      for ((i = 0; i < 100 && ${#left} > 0; i++)); do sleep 0.1; left=$(standin_links); done
      [ -z "$left" ] || problem "stand-ins left after $how: $left"
    done
    grep -aq "FATAL: comasync" "$work/screen.two" || problem "the fourth start did not stop FATAL"
    [ "$(readlink "$work/root/dev/ttyXR6")" = "$user_pty" ] || problem "the user's ttyXR6 link changed"
    [ "$(readlink "$work/root/dev/ttyXR5")" = "$work/no-adapter" ] || problem "the user's ttyXR5 link changed"
    [ -s "$work/other.bin" ] && problem "another program's pty received $(wc -c <"$work/other.bin") bytes"
    type_keys two 'exit\n'
    ((${#problems[@]} == 0)) || fail "${#problems[@]} problems: $(printf '\n  %s' "${problems[@]}")"
    echo "run-serial: 4 starts, each with its own stand-ins (never one of the $(wc -l <"$work/other.ptys")" \
      "ptys another program took), gone after Ctrl+C, a kill, a reboot and a FATAL stop; the user's links kept;" \
      "the terminal given back; the addresses after the screen clear; \"$send\" reached the unit"
    ;;
  *)
    echo "usage: $0 example|example-<name>|run|run-site|run-web-port|first-display|run-serial" >&2
    exit 2
    ;;
esac
