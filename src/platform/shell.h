// Shell commands the unit runs (stty, loadkeys, lttng, the boot commands).
#pragma once

// Runs `command` with /bin/sh -c and waits for it; returns its wait status as system()
// does (0 for a command that exited 0), -1 when no shell could be started. Unlike
// system(), the unit's own signal dispositions stay as they are while the command runs:
// system() ignores SIGINT and SIGQUIT in the whole process meanwhile, so a Ctrl+C that
// came during a start-up "stty" was lost and the unit ran on.
int platform_shell(const char* command);
