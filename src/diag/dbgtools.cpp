// Tool pages of the debug console.
#include "diag/dbgtools.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/ping.h"
#include "diag/dbgkeys.h"
#include "diag/dbgpage.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "platform/screen.h"
#include "platform/timebase.h"
#include "system/option_globals.h"

DBG_PING dbg_ping_state;
int (*dbg_ping_send)(const char* host, int count, BOOL quiet, DWORD timeout_ms) = Ping;

namespace {

constexpr WORD kHostLine = 5;
constexpr const char* kNoTarget = "0.0.0.0";

// Half-millisecond ticks of the monotonic clock.
DWORD half_ms_ticks() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<DWORD>(us.count() / 500);
}

void set_target(DBG_PING* s, const char* text) {
  // A dotted address fits the field; a longer text is cut to it (and will not parse).
  snprintf(s->target, sizeof s->target, "%.*s", static_cast<int>(sizeof s->target - 1), text);
  s->pings = 0;
  s->successes = 0;
}

// A wait given in ms as the page uses it: never negative.
DWORD ms_of(LONG value) { return value > 0 ? static_cast<DWORD>(value) : 0; }

}  // namespace

// ---- CPU slack ----

BOOL dbg_cpu_slack_step(DBG_CPU_SLACK* s, DWORD entry, DWORD setting, DWORD now_ticks, char* line, size_t size) {
  ++s->passes;
  if (entry != 0) {
    snprintf(line, size, "\rinterations: %u                         ", static_cast<unsigned>(entry));
    s->passes = 0;
    return TRUE;
  }
  if (s->passes <= setting) return FALSE;
  const DWORD elapsed = now_ticks - s->last_ticks;
  s->last_ticks = now_ticks;
  s->ring[s->put] = elapsed;
  s->put = static_cast<WORD>((s->put + 1) % DBG_CPU_SLACK_RING);
  DDWORD sum = 0;
  for (DWORD v : s->ring) sum += v;
  snprintf(line, size, "\r%u,%u ticks over %u interations         ", static_cast<unsigned>(elapsed),
           static_cast<unsigned>(sum / DBG_CPU_SLACK_RING), static_cast<unsigned>(setting));
  s->passes = 0;
  return TRUE;
}

DWORD test_cpu_slack(void*) {
  static DBG_CPU_SLACK s;
  s = DBG_CPU_SLACK{};
  s.last_ticks = half_ms_ticks();
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    (void)pass;
    char line[96];
    if (dbg_cpu_slack_step(&s, entry_value, cpu_slack_test_interation, half_ms_ticks(), line, sizeof line)) {
      scr_puts(3, 1, line);
    }
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

// ---- Ping ----

void dbg_ping_enter(DBG_PING* s) {
  memset(s, 0, sizeof *s);
  set_target(s, kNoTarget);
  s->last_entry = DBGE_IDLE;
  s->last_ping = read_timer_tick();
  WORD handle = 0;
  // Host texts are kept to 15 characters, as the list shows them.
  for (BOOL first = TRUE; s->hosts < DBG_PING_HOSTS &&
                          comtcpip_socket_scan(first, &handle, s->hostname[s->hosts], DBG_PING_NAME);
       first = FALSE) {
    ++s->hosts;
  }
}

void dbg_ping_draw_and_target(DBG_PING* s) {
  char line[128];
  const int entry = entry_mode;
  if (entry == DBGE_IDLE && s->last_entry != DBGE_IDLE) scr_printf_at(3, 1, "%-80s", "");
  s->last_entry = entry;
  switch (entry) {
    case DBGE_IDLE:
      snprintf(line, sizeof line, "intvl:%ld tmo:%ld %s ping:%03u success:%03u   ", static_cast<long>(debug_interval),
               static_cast<long>(debug_timeout), s->target, static_cast<unsigned>(s->pings),
               static_cast<unsigned>(s->successes));
      break;
    case DBGE_F2: {
      const DWORD a = debug_ipaddress_edit;
      snprintf(line, sizeof line, "%u.%u.%u.%u %u    ", (a >> 24) & 0xFFu, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu,
               a & 0xFFu, static_cast<unsigned>(debug_ipaddress_octet));
      break;
    }
    case DBGE_F3:
      snprintf(line, sizeof line, "%03d %u   ", debug_device, static_cast<unsigned>(entry_value));
      break;
    case DBGE_F4:
    case DBGE_F5:
      snprintf(line, sizeof line, "%03ld %u   ", static_cast<long>(entry == DBGE_F4 ? debug_interval : debug_timeout),
               static_cast<unsigned>(entry_value));
      break;
    default:
      snprintf(line, sizeof line, "??? ");
      break;
  }
  scr_puts(3, 1, line);
  for (WORD h = 0; h < s->hosts; ++h) {
    snprintf(line, sizeof line, "%02d:%-15s", h, s->hostname[h]);
    scr_puts(static_cast<WORD>(kHostLine + h / 4), static_cast<WORD>(1 + 20 * (h % 4)), line);
  }
  if (debug_device == 0xFFFF) {
    if (debug_ipaddress != 0) {
      const DWORD a = debug_ipaddress;
      snprintf(line, sizeof line, "%u.%u.%u.%u", (a >> 24) & 0xFFu, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu);
      set_target(s, line);
      debug_ipaddress = 0;
    }
  } else {
    set_target(s, debug_device < s->hosts ? s->hostname[debug_device] : kNoTarget);
    debug_device = 0xFFFF;
  }
}

BOOL dbg_ping_tick(DBG_PING* s, DWORD now) {
  if (entry_mode != DBGE_IDLE) {
    s->last_ping = now;
    return FALSE;
  }
  const DWORD interval = ms_of(debug_interval);
  if (now - s->last_ping <= interval) return FALSE;
  s->last_ping = now;
  Sleep(interval);
  if (s->target[0] == '\0' || strcmp(s->target, kNoTarget) == 0) return FALSE;
  // The echo routine bounds a time-out below a second itself; 0 would be no bound.
  const DWORD timeout = ms_of(debug_timeout) ? ms_of(debug_timeout) : 1;
  ++s->pings;
  if (dbg_ping_send(s->target, 1, FALSE, timeout) > 0) ++s->successes;
  return TRUE;
}

DWORD ping_network(void*) {
  dbg_ping_enter(&dbg_ping_state);
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    (void)pass;
    dbg_ping_draw_and_target(&dbg_ping_state);
    dbg_ping_tick(&dbg_ping_state, read_timer_tick());
    Sleep(0);
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

// ---- Thread activity ----

int dbg_thread_activity_line(WORD mode, WORD task_no, char* line, int size) {
  line[0] = '\0';
  switch (mode) {
    case 1:
      return dump_thread_activity2(line, size, task_no);
    case 2:
      return dump_thread_activity3(line, size, task_no);
    case 3:
      return dump_thread_activity4(line, size, task_no);
    case 4:
      return dump_thread_activity5(line, size, task_no);
    default:
      return dump_thread_activity1(line, size, task_no);
  }
}

DWORD dump_thread_activity(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    const WORD mode = display_mode;
    dbg_page_gate();
    for (WORD i = 0; i < 16; ++i) {
      const WORD task = static_cast<WORD>(pass.page_no * 16 + i);
      char line[DBG_THREAD_LINE];
      if (dbg_thread_activity_line(mode, task, line, static_cast<int>(sizeof line)) != 0) break;
      dbg_page_line(static_cast<WORD>(task % 16 + 3), line);
    }
    Sleep(0);
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}
