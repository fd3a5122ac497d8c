// Steps shared by the port tasks of the network display drivers: the task's combined
// wait, taking the head of a status-device list, emptying a mailbox and the start-up
// wait. The drivers keep their own control blocks; these take the pieces they need.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "drivers/umd/umd_netport.h"
#include "drivers/umd/umd_task_state.h"
#include "drivers/umd/umd_time.h"
#include "exec/exec.h"
#include "statdev/statdev.h"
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

// Ends the calling port task: closes its message queue and gives its number back.
[[noreturn]] void umd_task_end(TASKHDL self);

// Calls f(index) for each display of a status-device list, in order (FATAL report and
// stop on a list that loops). The caller holds the list's guard.
void umd_devices_walk(WORD user, const QUEUE_START& list, const std::function<void(SDVIDX)>& f);
// Empties a list under its guard.
void umd_list_clear(WORD user, QUEUE_START* q, std::recursive_mutex& guard);
// Takes every entry of one display off a list under its guard: a removed display's
// posts still waiting for the port task go with it, so that none is taken later for an
// index another device may hold by then, and the list's user can queue the index again.
void umd_list_drop(WORD user, QUEUE_START* q, SDVIDX index, std::recursive_mutex& guard);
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

// A single evaluation asked of a port's task (control block with `_task_state`,
// `task_no`, `rdy` and `evaluation_refused`): a task message with the device's index
// and a wake-up, TRUE (also without a task). Outside the normal state nothing is sent:
// the refusal is remembered for the port's next reset, and the result is FALSE.
template <typename CTRL>
BOOL umd_evaluation_request(CTRL& c, SDVIDX index) {
  if (c._task_state != TASK_NORMAL) {
    c.evaluation_refused = true;
    return FALSE;
  }
  const TASKHDL task = c.task_no;
  if (task == TASK_NONE) return TRUE;
  exec_message_send(task, EXECMSG_DEVICE_UPDATE, &index, sizeof index);
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  return TRUE;
}

// The steps below work on a control block with `_task_state` and `net`, taking the
// driver's port lock as `PortLock(port)` around each socket walk.

// The inactive state: on a standby unit every used socket loses its connection (then a
// 250 ms pause); on an active one every socket is reopened, and the state becomes
// TASK_RESET when all were (a 1 s pause otherwise). *acted_active takes `active`.
template <typename PortLock, typename CTRL>
void umd_inactive_step(CTRL& c, WORD port, BOOL active, BOOL* acted_active) {
  BOOL reopened = FALSE;
  {
    PortLock lock(port);
    if (!active) {
      umd_walk_standby(&c.net);
    } else if (umd_walk_reopen(&c.net)) {
      reopened = TRUE;
      c._task_state = TASK_RESET;
    }
    *acted_active = active;
  }
  // Failing installs on an active unit are paced as the restart paces them.
  if (!active)
    umd_pause(250);
  else if (!reopened)
    umd_pause(1000);
}

// The restart state: the LED time-out of a refresh period + 2 s, then every socket
// marked for it is installed again. TRUE (state TASK_RESET) when all were; FALSE after
// a 1 s pause otherwise.
template <typename PortLock, typename CTRL>
bool umd_restart_step(CTRL& c, WORD port, DWORD refresh_period_ms) {
  c.net.comled_timeout = refresh_period_ms + 2000;
  BOOL ok = FALSE;
  {
    PortLock lock(port);
    ok = umd_walk_restart(&c.net);
  }
  if (!ok) {
    umd_pause(1000);
    return false;
  }
  c._task_state = TASK_RESET;
  return true;
}

// The normal state's socket checks: the LED time-out (3 refresh periods per socket),
// a socket to install again (TASK_RESTART), then the offline count-down (TASK_RESET
// when it ends with no good socket). TRUE while the state stays TASK_NORMAL. Ends the
// task when the executive asks it to.
template <typename PortLock, typename CTRL>
bool umd_normal_checks(CTRL& c, WORD port, TASKHDL self, DWORD refresh_period_ms) {
  {
    PortLock lock(port);
    c.net.comled_timeout = refresh_period_ms * umd_socket_count(&c.net) * 3;
  }
  exec_task_return(self);
  {
    PortLock lock(port);
    if (umd_walk_change_pending(&c.net)) c._task_state = TASK_RESTART;
  }
  if (c._task_state != TASK_NORMAL) return false;
  {
    PortLock lock(port);
    if (!umd_walk_offline(&c.net)) c._task_state = TASK_RESET;
  }
  return c._task_state == TASK_NORMAL;
}

// The removal check: under the status-device pre-lock, the driver lock and the port
// lock, a port without displays and sockets is removed (`remove`, then `release`) and
// its task number cleared before the driver lock goes, so a set-up racing the check
// either finds the port with its task or makes a new port and task. TRUE when removed.
template <typename DriverLock, typename PortLock, typename CTRL>
bool umd_removal_check(CTRL& c, WORD port, BOOL (*remove)(WORD), void (*release)(WORD)) {
  statdev_port_prelock(TRUE);
  bool removed = false;
  {
    DriverLock driver;
    PortLock lock(port);
    if (c.device_list.start == 0xFFFF && umd_socket_count(&c.net) == 0) {
      remove(port);
      release(port);
      c.task_no = TASK_NONE;
      removed = true;
    }
  }
  statdev_port_prelock(FALSE);
  return removed;
}
