// Steps shared by the port tasks of the network display drivers: the task's combined
// wait, taking the head of a status-device list, emptying a mailbox and the start-up
// wait. The drivers keep their own control blocks; these take the pieces they need.
#pragma once

#include <mutex>

#include "exec/exec.h"
#include "queue/queue.h"
#include "qmx_types.h"

// Result of umd_task_pend when the port's `rdy` mailbox woke the task.
constexpr WORD UMD_EVENT_RDY = 22;

// Waits up to `timeout` ms for a task message (its type, its 4-byte body in *index) or
// the `rdy` mailbox (UMD_EVENT_RDY); otherwise the executive's result (3 at time-out).
WORD umd_task_pend(TASKHDL task, MAILBOX* rdy, SDVIDX* index, DWORD timeout);
// Takes the head display of a status-device list (queue user `user`); SDVIDX_NULL when
// the list is empty. The caller holds the list's guard.
SDVIDX umd_list_take(WORD user, QUEUE_START* q);
// Empties a mailbox: post, then take it with a 20 ms wait.
void umd_mailbox_empty(MAILBOX* mbx);
// The start-up wait: rounds of up to 1 s on `startup`, each taking 1 s (scaled) off
// *startup_time under `cs_startup`, until it is below 1. Ends the task when the
// executive asks it to end.
void umd_startup_wait(TASKHDL self, MAILBOX* startup, std::recursive_mutex& cs_startup, LONG* startup_time);
