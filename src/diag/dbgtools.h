// Tool pages of the debug console: the CPU slack meter (page type 33), the ping page
// (35) and the executive's thread list (38).
#pragma once

#include <cstddef>

#include "qmx_types.h"

DWORD test_cpu_slack(void* ptr);
DWORD ping_network(void* ptr);
DWORD dump_thread_activity(void* ptr);

// ---- CPU slack ----

constexpr WORD DBG_CPU_SLACK_RING = 20;
struct DBG_CPU_SLACK {
  DWORD passes;      // passes since the last measurement
  DWORD last_ticks;  // time of the last measurement, half-millisecond ticks
  DWORD ring[DBG_CPU_SLACK_RING];
  WORD put;
};
// One pass at `now_ticks`: TRUE with the line 3 text when it is to be drawn (a number
// being typed, or a measurement taken after more than `setting` passes).
BOOL dbg_cpu_slack_step(DBG_CPU_SLACK* s, DWORD entry, DWORD setting, DWORD now_ticks, char* line, size_t size);

// ---- Ping ----

constexpr WORD DBG_PING_HOSTS = 32;
constexpr WORD DBG_PING_NAME = 16;
struct DBG_PING {
  char hostname[DBG_PING_HOSTS][DBG_PING_NAME];  // host names of the TCP connections found on entry
  WORD hosts;
  char target[DBG_PING_NAME];                    // debug_hostname
  DWORD pings;
  DWORD successes;
  DWORD last_ping;  // ms tick of the interval timer
  int last_entry;   // entry mode of the previous pass
};
extern DBG_PING dbg_ping_state;
// The echo sender (Ping; tests put their own here).
extern int (*dbg_ping_send)(const char* host, int count, BOOL quiet, DWORD timeout_ms);
// On entry: target "0.0.0.0", counters 0, the host names collected.
void dbg_ping_enter(DBG_PING* s);
// Steps 1-3 of a pass: line 3, the host list, the target. Step 4 (the ping) is
// dbg_ping_tick.
void dbg_ping_draw_and_target(DBG_PING* s);
// Step 4 at `now` (ms): TRUE when a ping went out.
BOOL dbg_ping_tick(DBG_PING* s, DWORD now);

// ---- Thread activity ----

constexpr size_t DBG_THREAD_LINE = 160;
// The line of task `task_no` in `mode` (0-3); 1 past the executive's table.
int dbg_thread_activity_line(WORD mode, WORD task_no, char* line, int size);
