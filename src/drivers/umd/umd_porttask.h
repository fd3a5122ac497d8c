// Steps shared by the port tasks of the network display drivers: the task's combined
// wait, taking the head of a status-device list, emptying a mailbox and the start-up
// wait. The drivers keep their own control blocks; these take the pieces they need.
#pragma once

#include <atomic>
#include <functional>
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

// Calls f(index) for each display of a status-device list, in order (FATAL report and
// stop on a list that loops). The caller holds the list's guard.
void umd_devices_walk(WORD user, const QUEUE_START& list, const std::function<void(SDVIDX)>& f);
// Empties a list under its guard.
void umd_list_clear(WORD user, QUEUE_START* q, std::recursive_mutex& guard);
// Takes a task number, sets up its message queue, stores the number in *task_no and
// starts `body` with the port number as its argument (stack: the expression
// handler's). FALSE when no number is free.
bool umd_task_create(std::atomic<TASKHDL>* task_no, DWORD (*body)(void*), WORD port);

// The driver-table change operation of a driver whose control blocks have
// `task_no`, `cs_evaluate`, `evaluation_request` and `rdy`: every port with a task
// gets a general evaluation request and a wake-up.
template <typename CTRL>
void umd_change_all(CTRL* ctrl, WORD ports) {
  for (WORD p = 0; p < ports; ++p) {
    CTRL& c = ctrl[p];
    if (c.task_no == TASK_NONE) continue;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
      c.evaluation_request = TRUE;
    }
    exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  }
}

// Takes and clears a port's general evaluation request.
template <typename CTRL>
bool umd_evaluation_take(CTRL& c) {
  std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
  const bool requested = c.evaluation_request != FALSE;
  c.evaluation_request = FALSE;
  return requested;
}
