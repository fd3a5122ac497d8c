// CPU crash test, tracing window task and the empty profiling interface.
#include "system/testtasks.h"

#include <cstdint>

#include "system/system_hooks.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"

CRASH_CTRL crash_ctrl[CRASH_CPU_COUNT] = {};
TASKHDL crash_test_task_no[CRASH_CPU_COUNT] = {TASK_NONE, TASK_NONE, TASK_NONE, TASK_NONE};
TASKHDL lttng_profile_task_no = TASK_NONE;
std::atomic<BOOL> lttng_profile_trigger{FALSE};
LONG lttng_crash_gtick = 0;

DWORD profile_timeout = 50;
DWORD profile_task_timeout = 50;
TASKHDL profile_task_no = TASK_NONE;
MAILBOX profile_rdy = {};

namespace {

RETURN_CODE default_create(TASKHDL task, EXEC_TASK_ENTRY entry, DWORD stack, int core, int priority, void* arg) {
  // Not enrolled in the liveness check: a crashing task reports nothing on purpose.
  return exec_task_create_use_core(task, entry, stack, core, 0, priority, 0, 0, arg, 0xFFFF, FALSE, __FILE__,
                                   __LINE__);
}

void default_locks_take() {
  _array_lockw(atp_router, __FILE__, __LINE__);
  system_hooks.sdvalloc_lock_all();
}

void default_locks_release() {
  system_hooks.sdvalloc_unlock_all();
  _array_unlockw(atp_router, __FILE__, __LINE__);
}

// Assigns a number into *task_no (TASK_NONE when none) and starts entry on it. The
// number is stored first: the task starts at once and reads it at its checkpoint.
void start_task(TASKHDL* task_no, EXEC_TASK_ENTRY entry, int core, int priority, void* arg) {
  const TASKHDL task = testtask_ops.task_assign();
  *task_no = task;
  if (task == TASK_NONE) return;
  testtask_ops.task_create(task, entry, CRASH_TASK_STACK, core, priority, arg);
}

}  // namespace

const TESTTASK_OPS testtask_ops_default = {exec_task_assign, default_create, exec_task_priority_set,
                                           default_locks_take, default_locks_release};
TESTTASK_OPS testtask_ops = testtask_ops_default;

// ---- Crash test ----

void cpu_crash_test_init() {
  for (TASKHDL& t : crash_test_task_no) t = TASK_NONE;
}

int crash_test_priority(int level) {
  // Level 3 is the lowest: the platform's -15, never its highest priority 3.
  static constexpr int kPriority[CRASH_CPU_COUNT] = {2, 0, -1, -15};
  if (level < 0 || level >= CRASH_CPU_COUNT) level = CRASH_CPU_COUNT - 1;
  return kPriority[level];
}

void cpu_crash_event(int cpuno, int priority, BOOL crash) {
  if (cpuno < 0 || cpuno >= CRASH_CPU_COUNT) return;
  if (lttng_profile_task_no == TASK_NONE)
    start_task(&lttng_profile_task_no, lttng_profile_task, cpuno, priority, nullptr);
  TASKHDL& task = crash_test_task_no[cpuno];
  if (task == TASK_NONE)
    start_task(&task, crash_test_task, cpuno, priority, reinterpret_cast<void*>(static_cast<intptr_t>(cpuno)));
  if (crash && task != TASK_NONE) testtask_ops.priority_set(task, crash_test_priority(priority));
  crash_ctrl[cpuno].crash.store(crash);
}

BOOL crash_test_turn(int cpuno, BOOL* crashing) {
  CRASH_CTRL& c = crash_ctrl[cpuno];
  const BOOL on = c.crash.load();
  if (on && !*crashing) {
    dbg_printf("\ncrash started on cpu %d ", cpuno);
    testtask_ops.locks_take();
    c.crash_test_elapsed = exec_elapsed_time(&c.crash_test_gtick);
    *crashing = TRUE;
  } else if (!on && *crashing) {
    dbg_printf("\ncrash ended on cpu %d ", cpuno);
    testtask_ops.locks_release();
    *crashing = FALSE;
  }
  return on ? FALSE : TRUE;
}

DWORD crash_test_task(void* ptr) {
  const int cpuno = static_cast<int>(reinterpret_cast<intptr_t>(ptr));
  if (cpuno < 0 || cpuno >= CRASH_CPU_COUNT) return 0;
  dbg_printf("\ncrash thread started on cpu ");
  BOOL crashing = FALSE;
  for (;;) {
    if (!crash_test_turn(cpuno, &crashing)) continue;
    exec_task_delay(0, CRASH_IDLE_MS);
    // Only an idle task (no lock held) passes the checkpoint.
    exec_task_return(crash_test_task_no[cpuno]);
  }
}

// ---- Tracing window ----

void lttng_profile_turn() {
  if (lttng_profile_trigger.load()) {
    dbg_printf("\nlttng profile event triggered ");
    lttng_crash_gtick = exec_time_stamp();
    lttng_profile_trigger.store(FALSE);
  }
  // A stamp is twice the tick in 32 bits and turns negative after about 12 days:
  // "open" is any stamp but 0, or a window opened then would never close.
  if (lttng_crash_gtick != 0 && exec_elapsed_check(lttng_crash_gtick) > LTTNG_WINDOW_MS) {
    lttng_crash_gtick = 0;
    dbg_printf("\nlttng profile event done ");
  }
}

DWORD lttng_profile_task(void*) {
  dbg_printf("\nlttng profile thread started ");
  for (;;) {
    lttng_profile_turn();
    exec_task_delay(0, CRASH_IDLE_MS);
    exec_task_return(lttng_profile_task_no);
  }
}

void lttng_profile_event() { lttng_profile_trigger.store(TRUE); }

// ---- Profiling interface ----

void ProcessOneThreadTime(DWORD, const char*, DWORD*) {}
void profile_arm(BOOL) {}
void profile_arm2(BOOL) {}
void profile_start(DWORD) {}
void _profile_end(BOOL) {}
void profile_print_old() {}
void profile_print() {}
void xx_profile_event() {}
void profile_event(WORD) {}
void profile_setup() {}
void profile_setup2() {}
DWORD profile_task(void*) { return 0; }
DWORD profile_task2(void*) { return 0; }
