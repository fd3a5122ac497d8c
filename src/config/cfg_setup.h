// Start of the configuration store and the set-up waits through which the tasks that
// depend on the stored configuration wait for it (and for the changeover logic) to
// settle.
//
// cfg_setup_wait_ctrl holds two manual-reset events, both created signalled:
//   0 "cfg_setup_wait1"  changeover settled (reset while the unit is the standby)
//   1 "cfg_setup_wait2"  configuration loaded (reset by the configuration-change
//                        buffer's start, set once its load is done)
// Setting an event releases every waiter; waiting on a set event returns at once.
#pragma once

#include "qmx_types.h"

extern HANDLE cfg_setup_wait_ctrl[2];

// Once, before any other operation of the store: checks that the message table has
// its 50 rows (FATAL report and FALSE otherwise), creates cfg_rws, cfg_hash_rws and
// the two events (signalled), clears every type's handled version and initialises the
// state file module. TRUE.
BOOL cfg_init();
// Prints "\nWaiting for xover/config done: %s-%d ..." (caller's file without
// directories, line) to standard output, waits without limit for event 0, then for
// event 1, then prints "\nSwitchover/config done ". A task whose delete is waiting gives
// the waits up (exec_task_wait_endable), so that it reaches its checkpoint.
void _cfg_setup_wait(const char* filename, int line);
// The same two lines, waiting for event `user` (0 or 1) only.
void _cfg_setup_wait_ex(const char* filename, int line, WORD user);
// Resets / sets event `user`; a user above 1 is a FATAL report and changes nothing.
void cfg_setup_wait_start(WORD user);
void cfg_setup_wait_end(WORD user);

#define cfg_setup_wait() _cfg_setup_wait(__FILE__, __LINE__)
#define cfg_setup_wait_ex(user) _cfg_setup_wait_ex(__FILE__, __LINE__, (user))
