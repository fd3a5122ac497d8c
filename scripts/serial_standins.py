#!/usr/bin/python3
"""Stand-ins for the serial devices of a unit started by scripts/run, held while it runs.

    serial_standins.py <root>/dev <unit's process id> <list file>

Every device of the unit's serial table (ttyXR0..10, 14, 15) missing from the folder is
made a link to the slave of a fresh pty whose master this program holds, reads and drops,
so a port nobody listens on never blocks the unit. The links made are listed, a line
"<name> <pty>" each, in <folder>/.standins (which scripts/run reads to tell its own links
from the user's) and then in <list file>, whose appearance says they are ready.

Only links listed in .standins are the run command's: the ones an earlier run left (killed
before it could remove them, their pty numbers perhaps given since to other programs) are
replaced, while a device or link the user made (a real adapter, a pty of their own) is used
as it is. The links made go when the unit ends, however it ends (the unit's process is
watched through a pidfd, so a reused process id cannot hold them), or when this program is
told to stop (SIGTERM, SIGINT, SIGHUP); a link is removed only while it still points to
this run's pty. scripts/run starts this in a session of its own, so a signal from the
unit's terminal (Ctrl+C, the terminal closing) never ends it first.
"""
import os
import select
import signal
import sys

DEVICES = ["ttyXR%d" % n for n in (*range(11), 14, 15)]
MARKER = ".standins"


class Stop(Exception):
    """A signal told this program to end."""


def read_list(path):
    """The (name, pty) pairs of a list file; none when there is no file."""
    try:
        with open(path) as f:
            return [tuple(line.split()) for line in f if len(line.split()) == 2]
    except FileNotFoundError:
        return []


def write_list(path, pairs, keep_empty=False):
    """Writes the list file whole (through a new file renamed over it); with no pairs it
    is removed, or left empty when keep_empty."""
    if not pairs and not keep_empty:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        return
    temporary = "%s.%d" % (path, os.getpid())
    with open(temporary, "w") as f:
        f.writelines("%s %s\n" % pair for pair in pairs)
    os.rename(temporary, path)


def remove_links(folder, pairs):
    """Removes each link of pairs that still points to its pty."""
    for name, pty in pairs:
        path = os.path.join(folder, name)
        try:
            if os.readlink(path) == pty:
                os.unlink(path)
        except OSError:
            pass  # gone, or no longer a link: not this run's


def stop(signo, frame):
    raise Stop()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    folder, list_file = sys.argv[1], sys.argv[3]
    try:
        unit = os.pidfd_open(int(sys.argv[2]))
    except (OSError, ValueError) as e:
        sys.exit("serial_standins: no unit process %s to watch (%s)" % (sys.argv[2], e))
    for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signo, stop)
    marker = os.path.join(folder, MARKER)
    made = []
    held = []  # (master, slave) of each stand-in
    try:
        remove_links(folder, read_list(marker))
        for name in DEVICES:
            path = os.path.join(folder, name)
            if os.path.lexists(path):
                continue  # the user's
            master, slave = os.openpty()
            # The slave stays open here too, so the master never reads as hung up while
            # the unit has the port closed (between its opens) and select waits in peace.
            held.append((master, slave))
            pty = os.ttyname(slave)
            os.symlink(pty, path)
            made.append((name, pty))
        write_list(marker, made)
        write_list(list_file, made, keep_empty=True)
        masters = [m for m, _ in held]
        while True:
            ready, _, _ = select.select([unit] + masters, [], [])
            if unit in ready:
                break
            for m in ready:
                try:
                    os.read(m, 4096)
                except OSError:
                    pass
    except Stop:
        pass
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        remove_links(folder, made)
        # Another run may have replaced these links meanwhile: its own lines stay listed.
        write_list(marker, [pair for pair in read_list(marker) if pair not in made])
        for master, slave in held:
            os.close(master)
            os.close(slave)


if __name__ == "__main__":
    main()
