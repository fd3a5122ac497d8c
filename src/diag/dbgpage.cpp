// Paged debug console: page-type tables, console state, page task and navigation.
#include "diag/dbgpage.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdarg>
#include <ctime>
#include <mutex>

#include "diag/dbgdisplay.h"
#include "diag/dbgdriver.h"
#include "diag/dbggpi.h"
#include "diag/dbgnet.h"
#include "diag/dbgrouter.h"
#include "diag/dbgsignal.h"
#include "diag/dbgstatdev.h"
#include "diag/dbgtallyq.h"
#include "diag/dbgtable.h"
#include "diag/dbgtools.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "exec/thread.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "platform/timebase.h"
#include "system/kbdcon.h"

// ---- Tables ----

const char* const page_type_name[DBG_PAGE_TYPE_COUNT] = {
    "",
    "Help",
    "Debug flags ",
    "Comm debug",
    "Console debug ",
    "Console message types (read,stored,rx'd,blocked)",
    "VIDiru events ",
    "5311 data ",
    "5312 data ",
    "5312 Devices ",
    "Comm port assignments (name,type,devcnt,port,fmt)",
    "Memory dump ",
    "Status devices (sp,<>,hm,+,-)",
    "Routers ",
    "Router outputs",
    "Router inputs ",
    "Signals ",
    "Tally Areas ",
    "COMLED info",
    "Global variables",
    "MPK3040 devices ",
    "MPKDD35 devices ",
    "Kalypso devices ",
    "Kaleido devices ",
    "Clocks and assigned status devices",
    "Clocks for each RDU port",
    "Kmalm devices ",
    "KMR12 presets ",
    "Sony Names",
    "RPP info",
    "ZOVIR info",
    "GBLNET info",
    "GBLNET info",
    "Test CPU Slack",
    "UMD Speed",
    "Ping F2:IPA F3:Device F4:Interval F5:Timeout",
    "ZEZ Info",
    "Generic tally status",
    "Thread activity (type line# to toggle enable)",
    "Tally Queues",
};

const WORD max_pages[DBG_PAGE_TYPE_COUNT] = {
    0, 2,  10, 96, 1,  1,  3,  9,  9,  16,   // 0-9
    16, 100, 200, 10, 400, 800, 1000, 48, 16, 40,  // 10-19
    1, 10, 1,  8,  10, 1,  100, 30, 30, 32,  // 20-29
    200, 4, 14, 1, 200, 1, 16, 16, 64, 2000,  // 30-39
};

const BOOL enable_page_type_initial[DBG_PAGE_TYPE_COUNT] = {
    TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,   // 0-9
    TRUE,  FALSE, TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,   // 10-19
    FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE,  // 20-29
    FALSE, FALSE, FALSE, TRUE,  TRUE,  TRUE,  TRUE,  FALSE, TRUE,  FALSE,  // 30-39
};
BOOL enable_page_type[DBG_PAGE_TYPE_COUNT] = {
    TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,   // 0-9
    TRUE,  FALSE, TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,  TRUE,   // 10-19
    FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE,  // 20-29
    FALSE, FALSE, FALSE, TRUE,  TRUE,  TRUE,  TRUE,  FALSE, TRUE,  FALSE,  // 30-39
};

const char* const page_mode_name[DBG_PAGE_TYPE_COUNT][8] = {
    {},  // 0
    {},  // 1
    {},  // 2
    {},  // 3
    {},  // 4
    {},  // 5
    {},  // 6
    {},  // 7
    {},  // 8
    {},  // 9
    {},  // 10
    {},  // 11
    {},  // 12
    {},  // 13
    {"Status", "OverRides", "Vrouter1", "Vrouter2", "Info", "GblNet1", "GblNet2", "GCFInfo"},  // 14
    {"Overrides", "InputStatus", "Info", "GCFInfo", "Tly1", "Tly2", "Tly3", "Tly4"},  // 15
    {},  // 16
    {"Dests", "Input Tally Flags"},  // 17
    {},  // 18
    {},  // 19
    {},  // 20
    {},  // 21
    {},  // 22
    {},  // 23
    {},  // 24
    {},  // 25
    {},  // 26
    {},  // 27
    {"I/O Names", "InputQueue", "OutputQueue", "SonyInputs", "SonyOutputs"},  // 28
    {"Input State", "Trncnt 0->1", "Trncnt 1->0", "ChgFlg 0->1", "ChgFlg 1->0"},  // 29
    {"ZOVIR Inputs", "ZOVIR Output (space,+/-)", "ZOVIR Devices (space,+/-)"},  // 30
    {},  // 31
    {},  // 32
    {},  // 33
    {},  // 34
    {},  // 35
    {"IP Ports", "Sockets", "Cell Setups", "Cell Writes"},  // 36
    {},  // 37
    {},  // 38
    {"RTR-IN  ", "RTR-OUT ", "GPI-IN  ", "VARIABLE"},  // 39
};

namespace {
const DATA_DISPLAY kEndOnly[] = {DATA_DISPLAY_END};
}  // namespace

const DATA_DISPLAY* page_types[DBG_PAGE_TYPE_COUNT] = {
    kEndOnly, kEndOnly, debug_flags_page_table, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly,
    kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly,
    kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly,
    kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly, kEndOnly,
};

// The flags page and the object pages are drawn here; the table pages of app/ are
// handed over at start-up (dbg_page_table_set).
DBG_PAGE_FUNCTION debug_tasks[DBG_PAGE_TYPE_COUNT] = {
    nullptr, nullptr, display_page_data, nullptr, nullptr, nullptr, dump_vidiru_info, dump_5311c_info, dump_5312c_info, nullptr,
    dump_comm_ports, nullptr, dump_status_devices, dump_routers, dump_router_outp, dump_router_inp, dump_signal_array,
    dump_tally_areas, dump_comled, dump_global_variable,
    dump_mpk3040_devices, dump_mpkDD35_devices, dump_kalypso_devices, dump_kldk2_devices, dump_clocks, dump_clock_list, dump_kmalm_devices, dump_kmr12, dump_sonynames, dump_rpp_info,
    dump_zovir, dump_gblnet, nullptr, test_cpu_slack, dump_umd_speed, ping_network, dump_zez_pport, dump_tally_status, dump_thread_activity, dump_tally_queues,
};

static_assert(sizeof page_type_name / sizeof page_type_name[0] == DBG_PAGE_TYPE_COUNT);
static_assert(sizeof max_pages / sizeof max_pages[0] == DBG_PAGE_TYPE_COUNT);
static_assert(sizeof enable_page_type / sizeof enable_page_type[0] == DBG_PAGE_TYPE_COUNT);
static_assert(sizeof page_mode_name / sizeof page_mode_name[0] == DBG_PAGE_TYPE_COUNT);
static_assert(sizeof page_types / sizeof page_types[0] == DBG_PAGE_TYPE_COUNT);
static_assert(sizeof debug_tasks / sizeof debug_tasks[0] == DBG_PAGE_TYPE_COUNT);

// ---- Console state ----

WORD old_page_type = 0;
WORD page_no = 0;
BOOL page_init = TRUE;
WORD page_no_edit = 0xFFFF;
WORD display_mode = 0;
WORD display_submode = 0;
WORD display_offset = 0;
WORD display_sub_index = 0;
WORD display_sub_index1 = 0;
WORD display_sub_index2 = 0;
WORD display_line_offset = 0;
WORD status_device_text_display = 0;
WORD status_device_text_offset = 0;
DWORD high_priority_debug = 0;
DWORD high_priority_delay_count = 0;
BOOL wlock_debug_page = TRUE;
WORD dbg_data_task_no = TASK_NONE;
DWORD dbg_page_passes = 0;

DWORD (*dbgpage_clock)() = read_timer_tick;
DWORD dbgpage_lock_wait_ms = 1000;

namespace {

constexpr DWORD kDbgPageTaskStack = 8000;
constexpr int kDbgPageTaskPriority = 2;  // executive priority 2: the lowest thread priority
constexpr int kLowPriority = -2;
constexpr int kNormalPriority = 0;
constexpr DWORD kWakeTimeoutMs = 30000;
constexpr DWORD kPacingEvery = 100;
constexpr DWORD kPacingSleepMs = 10;

// The page lock.
std::mutex cs_page_change;

// The page task's wake-up (one pending post, as a one-slot mailbox).
std::mutex rdy_mx;
std::condition_variable rdy_cv;
bool rdy_posted = false;

// Snapshot memory: the last printed page and type, the switch as last seen.
bool print_seen = false;
WORD print_page = 0xFFFF;
WORD print_type = 0xFFFF;
BOOL print_switch_seen = FALSE;

// The previous type of check_page_type.
WORD checked_type = 0;

bool wait_posted(DWORD ms) {
  std::unique_lock<std::mutex> lk(rdy_mx);
  const bool got = rdy_cv.wait_for(lk, std::chrono::milliseconds(ms), [] { return rdy_posted; });
  rdy_posted = false;
  return got;
}

void outputs_on() {
  debug_output_enable = TRUE;
  screen_enable = TRUE;
}

void set_priority(int priority) {
  if (dbg_data_task_no < EXEC_TASK_COUNT) exec_task_priority_set(dbg_data_task_no, priority);
}

// Ends the high-priority mode.
void high_priority_off() {
  high_priority_debug = 0;
  set_priority(kLowPriority);
}

}  // namespace

void dbg_page_post() {
  {
    std::lock_guard<std::mutex> lk(rdy_mx);
    rdy_posted = true;
  }
  rdy_cv.notify_one();
}

void dbg_page_lock() { cs_page_change.lock(); }
void dbg_page_unlock() { cs_page_change.unlock(); }

BOOL display_page_init() {
  {
    std::lock_guard<std::mutex> g(cs_page_change);
    dbg_data_task_no = TASK_NONE;
    page_init = TRUE;
    old_page_type = page_type;
    checked_type = page_type;
  }
  const TASKHDL task = exec_task_assign();
  if (task != TASK_NONE) {
    dbg_data_task_no = task;
    if (exec_task_create(task, dbg_data_task, kDbgPageTaskStack, kDbgPageTaskPriority, 0, 0, __FILE__, __LINE__) == RET_OK) {
      exec_task_remove(task, FALSE);
    }
  }
  dbg_page_post();
  return TRUE;
}

void change_page_type(int next) {
  {
    std::lock_guard<std::mutex> g(cs_page_change);
    outputs_on();
    WORD t = page_type < DBG_PAGE_TYPE_COUNT ? page_type : 0;
    for (WORD step = 0; step < DBG_PAGE_TYPE_COUNT; ++step) {
      if (next) {
        t = static_cast<WORD>(t + 1 == DBG_PAGE_TYPE_COUNT ? 0 : t + 1);
      } else {
        t = static_cast<WORD>(t == 0 ? DBG_PAGE_TYPE_COUNT - 1 : t - 1);
      }
      if (enable_page_type[t]) break;
    }
    page_type = t;
    page_no = 0;
    page_init = TRUE;
  }
  dbg_page_post();
}

void home_page_type() {
  {
    std::lock_guard<std::mutex> g(cs_page_change);
    outputs_on();
    page_init = TRUE;
    page_type = 0;
    page_no = 0;
  }
  dbg_page_post();
}

void change_page(int next) {
  {
    std::lock_guard<std::mutex> g(cs_page_change);
    const WORD pages = page_type < DBG_PAGE_TYPE_COUNT ? max_pages[page_type] : 0;
    if (pages != 0) {
      if (next) {
        page_no = static_cast<WORD>(page_no + 1 >= pages ? 0 : page_no + 1);
      } else {
        page_no = static_cast<WORD>(page_no == 0 || page_no > pages ? pages - 1 : page_no - 1);
      }
    }
    page_init = TRUE;
  }
  dbg_page_post();
}

WORD get_page_no() { return page_no; }

BOOL set_page_no(int chr) {
  if (chr >= '0' && chr <= '9') {
    const WORD base = page_no_edit == 0xFFFF ? 0 : page_no_edit;
    page_no_edit = static_cast<WORD>(base * 10 + (chr - '0'));
    return FALSE;
  }
  if (chr != 13) return FALSE;
  {
    std::lock_guard<std::mutex> g(cs_page_change);
    const WORD pages = page_type < DBG_PAGE_TYPE_COUNT ? max_pages[page_type] : 0;
    if (page_no_edit != 0xFFFF && page_no_edit != 0 && page_no_edit - 1 < pages) {
      page_no = static_cast<WORD>(page_no_edit - 1);
    }
    page_no_edit = 0xFFFF;
    page_init = TRUE;
  }
  dbg_page_post();
  return TRUE;
}

BOOL check_page_type() {
  WORD now;
  {
    std::lock_guard<std::mutex> g(cs_page_change);
    old_page_type = page_type;
    now = page_type;
  }
  if (dbg_data_task_no < EXEC_TASK_COUNT) exec_task_event(dbg_data_task_no);
  debug_page_print();
  ++dbg_page_passes;
  const BOOL changed = now != checked_type;
  checked_type = now;
  return changed;
}

void screen_header(WORD lcl_page_type) {
  if (lcl_page_type >= DBG_PAGE_TYPE_COUNT || max_pages[lcl_page_type] == 0) return;
  char line[256];
  int n = snprintf(line, sizeof line, "%s%s%s", exec_hooks.xover_qmx_a_or_b_text(), exec_hooks.xover_qmx_active_text(),
                   page_type_name[lcl_page_type]);
  if (n > 0 && display_mode < 8) {
    const char* mode = page_mode_name[lcl_page_type][display_mode];
    if (mode && mode[0]) snprintf(line + n, sizeof line - static_cast<size_t>(n), " - %s", mode);
  }
  scr_puts(1, 1, line);
  scr_printf_at(1, 59, "page %-3d of %-3d %5s", page_no + 1, max_pages[lcl_page_type],
                debug_page_print_active ? "(P)" : "");
}

void new_screen(WORD lcl_page_type) {
  scr_clear_screen();
  screen_header(lcl_page_type);
}

void dbg_page_type_enable(const char* name) {
  if (!name) return;
  const size_t n = strlen(name);
  for (WORD t = 0; t < DBG_PAGE_TYPE_COUNT; ++t) {
    if (strncmp(page_type_name[t], name, n) == 0) enable_page_type[t] = TRUE;
  }
}

BOOL debug_page_type_thread_activity() {
  const WORD t = page_type;
  if (t >= DBG_PAGE_TYPE_COUNT) {
    // An impossible type: reported, and the page counts as not shown.
    REPORT_ERROR(RPT_FATAL, "debug page type");
    return FALSE;
  }
  return t == DBG_SCREEN_DUMP_THREAD_ACTIVITY ? TRUE : FALSE;
}

void dbg_data_priority_debug() {
  if (high_priority_debug != 0) high_priority_debug = 2 * (dbgpage_clock() + DBG_HIGH_PRIORITY_MS);
}

void dbg_high_priority_toggle() {
  if (high_priority_debug == 0) {
    high_priority_debug = 2 * (dbgpage_clock() + DBG_HIGH_PRIORITY_MS);
    high_priority_delay_count = 0;
    set_priority(kNormalPriority);
    dbg_printf("\n%s priority debug ", "High");
  } else {
    high_priority_off();
    dbg_printf("\n%s priority debug ", "Low");
  }
}

// ---- Snapshots ----

namespace {
void print_screen() {
  debug_file_lock();
  if (debug_file_writeable()) {
    char row[SCREEN_COLS + 1];
    const WORD cols = video_max_col() < SCREEN_COLS ? video_max_col() : SCREEN_COLS;
    // The console screen is 24 lines; the model's last row is not part of a page.
    const WORD rows = video_max_row() < 24 ? video_max_row() : 24;
    for (WORD r = 0; r < rows; ++r) {
      video_read(row, nullptr, r, 0, cols);
      row[cols] = '\0';
      dbf_printf2("\n%*.*s", cols, cols, row);
    }
    dbf_printf2("\n");
  }
  debug_file_unlock();
}
}  // namespace

void debug_page_print() {
  const WORD type = page_type;
  const BOOL on = debug_page_print_active;
  if (type != 0 && on != print_switch_seen) screen_header(type);
  print_switch_seen = on;
  if (!on) {
    print_seen = false;
    print_page = 0xFFFF;
    print_type = 0xFFFF;
    return;
  }
  bool changed;
  {
    std::lock_guard<std::mutex> g(cs_page_change);
    // A page or type key since the last draw: the screen still shows the page
    // before it. The snapshot waits for the pass that draws the new page.
    if (page_init) return;
    changed = !print_seen || print_page != page_no || print_type != page_type;
    print_seen = true;
    print_page = page_no;
    print_type = page_type;
  }
  if (!changed && type != 0) return;
  print_screen();
}

void debug_page_print_page0() {
  if (page_type == 0) print_screen();
}

// ---- Loop protocol ----

DBG_PASS dbg_page_pass_begin() {
  DBG_PASS pass;
  {
    std::lock_guard<std::mutex> g(cs_page_change);
    pass.page_no = page_no;
    pass.init = page_init;
    pass.type = page_type;
    page_init = FALSE;
  }
  if (pass.init) new_screen(pass.type);
  return pass;
}

void dbg_page_gate() {
  if (high_priority_debug != 0) return;
  if (wlock_debug_page) {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += static_cast<time_t>(dbgpage_lock_wait_ms / 1000);
    until.tv_nsec += static_cast<long>(dbgpage_lock_wait_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    if (pthread_rwlock_timedwrlock(&dbgpage_rwlock, &until) == 0) pthread_rwlock_unlock(&dbgpage_rwlock);
  }
  wlock_debug_page = high_priority_debug == 0 ? TRUE : FALSE;
}

void dbg_page_pacing() {
  if (high_priority_debug == 0) return;
  if (2 * dbgpage_clock() < high_priority_debug) {
    if (++high_priority_delay_count % kPacingEvery == 0) Sleep(kPacingSleepMs);
    return;
  }
  high_priority_off();
  REPORT_ERROR(RPT_WARNING, "Low priority debug (normal operation)");
}

BOOL dbg_page_pass_end() {
  scr_out();
  return check_page_type();
}

// ---- The page task ----

void dbg_data_task_turn() {
  const WORD type = page_type;
  if (type >= DBG_PAGE_TYPE_COUNT || !debug_tasks[type]) return;
  old_page_type = type;
  checked_type = type;
  // A page always starts on a new screen: the page before it may have taken the
  // redraw the type change asked for, in the pass it began as the type changed.
  {
    std::lock_guard<std::mutex> g(cs_page_change);
    page_init = TRUE;
  }
  debug_tasks[type](nullptr);
  debug_page_print();
  if (page_type == 0) scr_clear_screen();
}

DWORD dbg_data_task(void*) {
  for (;;) {
    wait_posted(kWakeTimeoutMs);
    dbg_data_task_turn();
    if (dbg_data_task_no < EXEC_TASK_COUNT && exec_task_return(dbg_data_task_no)) break;
  }
  return 0;
}

void dbgpage_reset() {
  std::lock_guard<std::mutex> g(cs_page_change);
  page_type = 0;
  old_page_type = 0;
  checked_type = 0;
  page_no = 0;
  page_init = TRUE;
  page_no_edit = 0xFFFF;
  display_mode = display_submode = display_offset = 0;
  display_sub_index = display_sub_index1 = display_sub_index2 = display_line_offset = 0;
  status_device_text_display = status_device_text_offset = 0;
  high_priority_debug = 0;
  high_priority_delay_count = 0;
  wlock_debug_page = TRUE;
  print_seen = false;
  print_page = print_type = 0xFFFF;
  print_switch_seen = FALSE;
  memcpy(enable_page_type, enable_page_type_initial, sizeof enable_page_type);
  {
    std::lock_guard<std::mutex> lk(rdy_mx);
    rdy_posted = false;
  }
}

void dbg_line_add(char* line, size_t size, const char* format, ...) {
  const size_t used = strnlen(line, size);
  if (used + 1 >= size) return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(line + used, size - used, format, ap);
  va_end(ap);
}

void dbg_page_line(WORD line, const char* text) {
  char padded[256];
  snprintf(padded, sizeof padded, "%-79.79s", text);
  scr_puts(line, 1, padded);
}
