#!/usr/bin/env python3
"""Writes an example's record files the way a user makes them: starts the controller
(build/run/app/qmx) on a copy of the example's root folder without its records, in a
network namespace of its own (loopback, and eth1 at 127.0.0.2 as the unit's NET1), sends
the configuration messages of examples/<name>/messages.txt on its console (TCP port
10015) and copies the record files it writes into examples/<name>/home/UNIT1.

messages.txt holds one message a line, as the console carries it but for its closing
ETX: "\\0" is a NUL, "\\\\" a backslash; blank lines and lines starting with "#" are
skipped. When the example's option file has serial_enable=on, every serial device of
the unit's table is a pty held open here while the controller runs.

    python3 examples/write_records.py <name>
"""
import os
import pty
import shutil
import socket
import subprocess
import sys
import tempfile
import time

# The unit's serial devices, resolved under its root folder.
SERIAL_DEVICES = ["ttyXR%d" % n for n in list(range(11)) + [14, 15]]
LOAD_DONE = "Configuration file load done"


def messages_of(path):
    out = []
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            text, i = [], 0
            while i < len(line):
                if line[i] == "\\" and i + 1 < len(line):
                    text.append({"0": "\0", "\\": "\\"}[line[i + 1]])
                    i += 2
                else:
                    text.append(line[i])
                    i += 1
            out.append("".join(text).encode("latin-1"))
    return out


def wait_for(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def in_namespace(repo, name):
    example = os.path.join(repo, "examples", name)
    messages = messages_of(os.path.join(example, "messages.txt"))
    for command in ("ip link set lo up", "ip link add eth1 type veth peer name eth0",
                    "ip addr add 127.0.0.2/32 dev eth1", "ip link set eth1 up", "ip link set eth0 up"):
        subprocess.run(command.split(), check=True)
    work = tempfile.mkdtemp(prefix="qmx-records-")
    root = os.path.join(work, "root")
    shutil.copytree(example, root, ignore=shutil.ignore_patterns("messages.txt", "*.CFG"))
    held = []
    if "serial_enable=on" in open(os.path.join(root, "root/QMXSYS/QMXARG.TXT")).read():
        os.makedirs(os.path.join(root, "dev"), exist_ok=True)
        for device in SERIAL_DEVICES:
            master, slave = pty.openpty()
            held += [master, slave]
            os.symlink(os.ttyname(slave), os.path.join(root, "dev", device))
    log = open(os.path.join(work, "program.log"), "w+")
    program = subprocess.Popen([os.path.join(repo, "build/run/app/qmx")], cwd=work, stdin=subprocess.DEVNULL,
                               stdout=log, stderr=subprocess.STDOUT, env=dict(os.environ, QMX_ROOT=root))
    try:
        printed = lambda: open(log.name, errors="replace").read()
        console = None

        def connect():
            nonlocal console
            try:
                console = socket.create_connection(("127.0.0.1", 10015), timeout=2)
                return True
            except OSError:
                return False
        if not wait_for(connect, 60) or not wait_for(lambda: LOAD_DONE in printed(), 60):
            sys.exit("the controller did not start:\n" + printed()[-3000:])
        for m in [b"ZCONSOL1"] + messages:
            console.sendall(m + b"\x03")
            time.sleep(0.2)
        # The store writes once the message stream has paused: wait until the file of
        # every mnemonic sent holds as many records as were sent for it, and then a while
        # longer while anything changes.
        unit1 = os.path.join(root, "home/UNIT1")
        wanted = {}
        for m in messages:
            wanted[m[:2].decode()] = wanted.get(m[:2].decode(), 0) + 1

        def used(mnemonic):
            try:
                with open(os.path.join(unit1, mnemonic + ".CFG"), "rb") as f:
                    header = f.read(16)
                return header[10] | header[11] << 8 if len(header) == 16 else 0
            except OSError:
                return 0
        if not wait_for(lambda: all(used(k) >= 1 for k in wanted), 120):
            sys.exit("records not stored: %s\n%s" % ({k: used(k) for k in wanted}, printed()[-3000:]))
        state = lambda: {k: open(os.path.join(unit1, k + ".CFG"), "rb").read() for k in wanted}
        last, stable_since = None, time.time()
        while time.time() - stable_since < 5:
            now = state()
            if now != last:
                last, stable_since = now, time.time()
            time.sleep(0.5)
        target = os.path.join(example, "home/UNIT1")
        for k in sorted(wanted):
            shutil.copy(os.path.join(unit1, k + ".CFG"), os.path.join(target, k + ".CFG"))
            print("wrote examples/%s/home/UNIT1/%s.CFG (%d records)" % (name, k, used(k)))
    finally:
        program.kill()
        program.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--in-namespace":
        in_namespace(os.getcwd(), sys.argv[2])
        return
    if len(sys.argv) != 2 or not os.path.isfile(os.path.join("examples", sys.argv[1], "messages.txt")):
        sys.exit("usage: python3 examples/write_records.py <name> (an example folder with a messages.txt)")
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.chdir(repo)
    os.execvp("unshare", ["unshare", "--net", sys.executable, os.path.abspath(__file__), "--in-namespace", sys.argv[1]])


if __name__ == "__main__":
    main()
