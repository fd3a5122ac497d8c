// Engineering test tasks beside the debug output: the CPU crash test and the tracing
// window task, both started from the keyboard console (Ctrl+T and a digit), and the
// profiling interface, whose operations are all empty.
//
// Crash test. One crash task per processor core 0..3, created on first use and never
// deleted. While its core's crash switch is on, the task holds the router array's
// write lock and every status-device lock and loops without waiting, so the core is
// busy and every task that needs those locks blocks: that is the purpose of the
// test. With the switch off it releases them and idles in steps of 500 ms. The
// switch is written by the console task and read by the crash task (atomic).
//
// Tracing task. Created with the first crash task; every 500 ms it opens a five-second
// trace window when lttng_profile_trigger is set, and closes it again.
#pragma once

#include <atomic>

#include "exec/exec.h"
#include "qmx_types.h"

// ---- Crash test ----

constexpr int CRASH_CPU_COUNT = 4;       // cores 0..3
constexpr DWORD CRASH_TASK_STACK = 2000;  // bytes, crash and tracing tasks
constexpr DWORD CRASH_IDLE_MS = 500;      // idle step of a crash task with the switch off

// One record per core.
struct CRASH_CTRL {
  LONG crash_test_gtick;     // executive stamp of the start of the current crash
  LONG crash_test_elapsed;   // ms from the previous stamp to that start
  std::atomic<BOOL> crash;   // the core's crash switch
};
extern CRASH_CTRL crash_ctrl[CRASH_CPU_COUNT];
// Crash task of each core; TASK_NONE when none.
extern TASKHDL crash_test_task_no[CRASH_CPU_COUNT];

// Sets every crash task number to TASK_NONE. The executive's second stage calls it
// (exec_hooks.cpu_crash_test_init).
void cpu_crash_test_init();
// Console request for core cpuno (0..3; any other core is ignored) at level
// `priority` (0 high .. 3 very low): creates the tracing task when none exists and
// the core's crash task when it has none (each pinned to the core, stack 2,000, the
// level as creation priority); with crash TRUE sets the crash task's thread priority
// from the level (crash_test_priority); stores crash as the core's switch.
void cpu_crash_event(int cpuno, int priority, BOOL crash);
// Thread priority of a crash level: 0 -> 2, 1 -> 0, 2 -> -1, 3 -> -15 (levels outside
// 0..3 count as 3).
int crash_test_priority(int level);
// Crash task of one core (ptr carries the core number): "\ncrash thread started on
// cpu ", then crash_test_turn for ever, waiting 500 ms after each idle turn.
DWORD crash_test_task(void* ptr);
// One turn of a crash task. Switch on and not crashing: "\ncrash started on cpu %d ",
// takes the locks, stamps the start, crashing. Switch off and crashing: "\ncrash ended
// on cpu %d ", releases the locks (in reverse order), not crashing. TRUE when the
// switch is off (the task then waits), FALSE while it is on (no wait).
BOOL crash_test_turn(int cpuno, BOOL* crashing);

// ---- Tracing window ----

constexpr LONG LTTNG_WINDOW_MS = 5000;
// Tracing task; TASK_NONE when none.
extern TASKHDL lttng_profile_task_no;
// A request to open a trace window.
extern std::atomic<BOOL> lttng_profile_trigger;
// Executive stamp of the open window's start; 0 when no window is open. Tracing task only.
extern LONG lttng_crash_gtick;

// The tracing task: "\nlttng profile thread started ", then lttng_profile_turn every 500 ms.
DWORD lttng_profile_task(void* ptr);
// One turn: a set trigger prints "\nlttng profile event triggered ", opens the window
// and is cleared; an open window older than 5,000 ms is closed with "\nlttng profile
// event done ".
void lttng_profile_turn();
// Sets lttng_profile_trigger (no caller).
void lttng_profile_event();

// ---- Seam ----

// Executive services of the test tasks and the locks the crash holds. Tests replace
// them so no crash task is started and no real lock is held.
struct TESTTASK_OPS {
  TASKHDL (*task_assign)();  // TASK_NONE when none is free
  // Starts entry at once on `core` with stack and creation priority, handing it arg.
  RETURN_CODE (*task_create)(TASKHDL task, EXEC_TASK_ENTRY entry, DWORD stack, int core, int priority, void* arg);
  void (*priority_set)(TASKHDL task, int priority);
  void (*locks_take)();     // router array write lock, then every status-device lock
  void (*locks_release)();  // status-device locks, then the router array lock
};
extern TESTTASK_OPS testtask_ops;
extern const TESTTASK_OPS testtask_ops_default;

// ---- Profiling interface (all empty, no caller) ----

extern DWORD profile_timeout;       // 50
extern DWORD profile_task_timeout;  // 50
extern TASKHDL profile_task_no;     // TASK_NONE
extern MAILBOX profile_rdy;

void ProcessOneThreadTime(DWORD id, const char* pName, DWORD* pTickletCount);
void profile_arm(BOOL single);
void profile_arm2(BOOL single);
void profile_start(DWORD timeout);
void _profile_end(BOOL manual);
void profile_print_old();
void profile_print();
void xx_profile_event();
void profile_event(WORD event);
void profile_setup();
void profile_setup2();
// Task bodies: return 0 at once.
DWORD profile_task(void* ptr);
DWORD profile_task2(void* ptr);
