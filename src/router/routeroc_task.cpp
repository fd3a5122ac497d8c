// Router output control: initialisation, the start-up task that ends the start-up
// hold, the timer task that carries out version-1 requests and status checks and runs
// the retry countdowns, their changeover shutdown and restart, and the locks.
#include <cstdint>
#include <mutex>

#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/routeroc.h"
#include "router/routeroc_internal.h"
#include "router/routerio_tally.h"

std::atomic<LONG> router_control_takes_startup{ROC_STARTUP_DELAY};
std::atomic<TASKHDL> router_control_startup_task_no{TASK_NONE};
std::atomic<TASKHDL> router_control_timer_task_no{TASK_NONE};
void (*router_control_sleep)(DWORD ms) = Sleep;

namespace roc_detail {
RW_SEMAPHORE router_control_rws;
RW_SEMAPHORE router_control_task_rws;
}  // namespace roc_detail

namespace {

constexpr DWORD kTaskStack = 12000;
constexpr int kTaskPriority = 1;
constexpr DWORD kStartupPause = 1000;
// Slices of the timer task's start-up sleep, and how often a timer task that has been
// asked to stop looks for its end.
constexpr DWORD kHoldSlice = 100;
constexpr LONG kStopPoll = 10;

std::once_flag locks_made;
MAILBOX roc_timer_rdy;
// The timer task was removed by a changeover and is made again on the next restart.
BOOL router_control_task_required = FALSE;

// A task's own number, handed to it as its user pointer.
void* task_arg(TASKHDL task) { return reinterpret_cast<void*>(static_cast<uintptr_t>(task)); }
TASKHDL task_of(void* arg) { return static_cast<TASKHDL>(reinterpret_cast<uintptr_t>(arg)); }

// A timer task that is no longer the module's timer task has been asked to stop.
bool timer_task_stopping(TASKHDL self) { return router_control_timer_task_no.load() != self; }

// Waits for the stored configuration and the changeover state.
void setup_wait() { _cfg_setup_wait(__FILE__, __LINE__); }

DWORD router_control_startup_task(void* arg) {
  const TASKHDL self = task_of(arg);
  setup_wait();
  router_control_sleep(static_cast<DWORD>(router_control_startup_delay.load()));
  router_control_takes_startup = 0;
  router_control_sleep(kStartupPause);
  if (router_control_startup_task_no.load() == self) router_control_startup_task_no = TASK_NONE;
  router_control_sleep(kStartupPause);
  REPORT_ERROR(RPT_WARNING, "Non-virtual takes allowed ");
  router_control_sleep(kStartupPause);
  exec_task_terminate(self);
  return 0;
}

DWORD router_control_timer_task(void* arg) {
  const TASKHDL self = task_of(arg);
  setup_wait();
  // The start-up delay is slept in slices, so that a changeover that removes the task
  // meanwhile does not wait for the whole delay.
  for (DWORD left = static_cast<DWORD>(router_control_startup_delay.load()); !timer_task_stopping(self);) {
    const DWORD slice = left < kHoldSlice ? left : kHoldSlice;
    router_control_sleep(slice);
    left -= slice;
    if (left == 0) {
      router_control_takes_startup = 0;
      REPORT_ERROR(RPT_WARNING, "Non-virtual takes allowed ");
      break;
    }
  }
  WORD body[EXEC_MESSAGE_BODY_MAX / 2 + 1] = {};
  while (!exec_task_return(self)) {
    const bool stopping = timer_task_stopping(self);
    const LONG wait = stopping ? kStopPoll : roc_timer.load();
    WORD type = 0;
    LONG elapsed = 0;
    const RETURN_CODE rc = exec_message_pend(self, &type, body, sizeof body,
                                             wait == ROC_TIMER_NONE ? EXEC_PEND_FOREVER : wait, &elapsed);
    if (stopping || !router_control_takes_enabled.load()) continue;
    if (rc == EXEC_RET_MAILBOX_FULL) router_control_timer_dispatch(type, body);
    router_control_queue_walk(static_cast<DWORD>(elapsed > 0 ? elapsed : 0));
  }
  return 0;
}

}  // namespace

void router_control_timer_dispatch(WORD type, const WORD* body) {
  if (!body) return;
  if (type == EXECMSG_ROC_REQUEST) {
    const MEMIDX output = body[0];
    const WORD count = body[1] <= ROC_TAKE_LIST_MAX ? body[1] : ROC_TAKE_LIST_MAX;
    router_control_request_execute(router_output_host(output), output, count, &body[2]);
  } else if (type == EXECMSG_ROC_STATUS) {
    router_control_status_execute(body[0], body[1], body[2] ? TRUE : FALSE);
  }
}

namespace {

// Makes the start-up task (nothing when no number is free). Under the task lock.
void startup_task_create() {
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  REPORT_ERROR(RPT_WARNING, "router_control_startup_task created.");
  router_control_startup_task_no = task;
  if (exec_task_create_ex(task, router_control_startup_task, kTaskStack, kTaskPriority, 0, 0, task_arg(task), 0xFFFF,
                          TRUE, __FILE__, __LINE__) != RET_OK) {
    router_control_startup_task_no = TASK_NONE;
    exec_task_unassign(task);
    return;
  }
  _exec_task_report_except2(task, __FILE__, __LINE__);
}

// Makes the timer task unless it exists. Under the task lock.
void timer_task_create() {
  if (router_control_timer_task_no.load() != TASK_NONE) return;
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  exec_message_setup(task, TRUE);
  router_control_timer_task_no = task;
  if (exec_task_create_ex(task, router_control_timer_task, kTaskStack, kTaskPriority, 0, 0, task_arg(task), 0xFFFF,
                          TRUE, __FILE__, __LINE__) != RET_OK) {
    router_control_timer_task_no = TASK_NONE;
    exec_message_setup(task, FALSE);
    exec_task_unassign(task);
  }
}

}  // namespace

void router_control_init() {
  std::call_once(locks_made, [] {
    rws_init(&roc_detail::router_control_rws, "RouterOC", 4);
    rws_init(&roc_detail::router_control_task_rws, "RouterOCtask", 152);
    exec_mailbox_setup(&roc_timer_rdy);
  });
  roc_forced_update_set(0);
  router_control_takes_enabled = TRUE;
  router_control_takes_startup = router_control_startup_delay.load();
  {
    auto pool = ROC_POOL_LOCK();
    roc_detail::roc_queue = QUEUE_START{roc_detail::NONE, roc_detail::NONE};
  }
  roc_timer = ROC_TIMER_NONE;
  roc_detail::RocWriteLock hold(&roc_detail::router_control_task_rws);
  // A start-up task already waiting (the module set up again) serves this start too.
  if (router_control_startup_task_no.load() == TASK_NONE) startup_task_create();
}

void router_control_task_setup() {
  roc_detail::RocWriteLock hold(&roc_detail::router_control_task_rws);
  timer_task_create();
}

void router_control_task_shutdown() {
  TASKHDL task = TASK_NONE;
  {
    roc_detail::RocWriteLock hold(&roc_detail::router_control_task_rws);
    task = router_control_timer_task_no.load();
    if (task == TASK_NONE) return;
    router_control_task_required = TRUE;
    // From here nothing is sent to the task, and it knows it is to end.
    router_control_timer_task_no = TASK_NONE;
    exec_message_send(task, EXECMSG_DEVICE_SHUTDOWN, nullptr, 0);
  }
  // The task is waited for without the task lock: a task that holds the record pool's
  // lock may be waiting for it to send a request, while the timer task waits for that
  // pool lock.
  exec_task_delete(task);
  exec_message_setup(task, FALSE);
  exec_task_unassign(task);
}

void router_control_task_restart() {
  roc_detail::RocWriteLock hold(&roc_detail::router_control_task_rws);
  if (!router_control_task_required) return;
  router_control_takes_startup = router_control_startup_delay.load();
  router_control_task_required = FALSE;
  startup_task_create();
  timer_task_create();
}

void router_control_lock() {}
void router_control_unlock() {}
void router_control_lock2() { rws_lockw(&roc_detail::router_control_rws); }
void router_control_unlock2() { rws_unlockw(&roc_detail::router_control_rws); }
void router_control_queue_lock() { _array_lockw(atp_vrouter_info, __FILE__, __LINE__); }
void router_control_queue_unlock() { _array_unlockw(atp_vrouter_info, __FILE__, __LINE__); }
