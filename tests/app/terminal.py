#!/usr/bin/python3
"""A terminal window for the run command's cases (readme_commands.sh run-serial): runs a
command, usually an interactive shell, on a new pseudo-terminal of its own and plays the
person at the keyboard and the screen.

    terminal.py <keyboard fifo> <screen file> <command> [<argument> ...]

Everything the command and its jobs write to the terminal is added to <screen file> as it
comes (escape sequences included); whatever is written to <keyboard fifo> is typed into the
terminal as it comes, so "\\x03" is Ctrl+C as the terminal's line discipline sees it: SIGINT
to the terminal's foreground process group. The command is the terminal's session leader,
as a shell in a terminal window is. The terminal is 80 columns by 24 lines. Ends when the
command ends, with its exit status.
"""
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    keyboard_path, screen_path, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    pid, master = pty.fork()
    if pid == 0:
        # A terminal window starts its shell with every signal at its default, whatever
        # this driver was started with (a background job of a script ignores SIGINT).
        for signo in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU,
                      signal.SIGPIPE, signal.SIGHUP, signal.SIGTERM):
            signal.signal(signo, signal.SIG_DFL)
        os.execvp(command[0], command)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    # Opened for writing too, so the fifo never reads as ended between two writers.
    keyboard = os.open(keyboard_path, os.O_RDWR | os.O_NONBLOCK)
    with open(screen_path, "ab", buffering=0) as screen:
        while True:
            ready, _, _ = select.select([master, keyboard], [], [])
            if keyboard in ready:
                typed = os.read(keyboard, 4096)
                if typed:
                    os.write(master, typed)
            if master in ready:
                try:
                    shown = os.read(master, 65536)
                except OSError:  # EIO: every process holding the terminal has closed it
                    break
                if not shown:
                    break
                screen.write(shown)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)


if __name__ == "__main__":
    main()
