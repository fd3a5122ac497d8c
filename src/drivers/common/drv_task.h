// Starting and ending a driver's own tasks (a port task, a transmit task): one task
// handle and one stop flag per task, kept by the driver.
#pragma once

#include <atomic>

#include "exec/exec.h"
#include "qmx_types.h"

// Starts `entry` as the task of logical port `lport` (its argument and its info word)
// when `task_no` holds none. Clears `stop` before the task runs. TRUE when the task
// runs (it already ran, or it was started); FALSE when no task could be had, with
// `task_no` back at none. `cfile`/`line`: the caller's, recorded with the task.
BOOL drv_task_start(std::atomic<TASKHDL>& task_no, std::atomic<bool>& stop, EXEC_TASK_ENTRY entry, DWORD stack_size,
                    int priority, LPORT lport, const char* cfile, int line);

// Ends the task in `task_no` and waits for its end: sets `stop` and posts `wake`, which
// end the task's wait at once, then deletes and unassigns it; `task_no` holds none
// afterwards. FALSE when no task ran (nothing done).
BOOL drv_task_stop(std::atomic<TASKHDL>& task_no, std::atomic<bool>& stop, MAILBOX* wake);

// Takes the token of `token` (a transmit buffer's: the message on the line has left it),
// waiting up to `wait_ms`; TRUE when taken. A task being ended still waits the whole
// time: its timed waits end early, so it looks again, and the message on the line (its
// removal's last one included) finishes before the buffer is used again.
BOOL drv_token_take(MAILBOX* token, DWORD wait_ms);
