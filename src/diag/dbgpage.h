// Paged debug console: the 40 page types, the console state the keys change, the
// page task that redraws the page on show, navigation, the screen header, page
// snapshots into the debug file and the high-priority mode.
//
// Page type 0 is the plain scrolling output; every other type with a page function
// is redrawn over and over by one low-priority task (dbg_data_task) until the type
// changes. Each page function follows the loop protocol: dbg_page_pass_begin at the
// start of a pass (new_screen when it says so), dbg_page_gate before each lock on
// shared data, dbg_page_pacing at each pacing point, and dbg_page_pass_end, which
// returns TRUE when the type changed and the function must return.
//
// Locks: the page lock (held only for a few assignments) guards page_type, page_no,
// page_init, display_mode and display_sub_index where the keyboard task and the page
// task meet; other state words are written by one task and read without locks.
#pragma once

#include <cstddef>

#include "qmx_types.h"

// ---- Page types ----

constexpr WORD DBG_PAGE_TYPE_COUNT = 40;
enum PAGETYPE : WORD {
  DBG_SCREEN_NULL = 0,
  DBG_SCREEN_DISPLAY_HELP = 1,
  DBG_SCREEN_DISPLAY_DEBUG_FLAGS = 2,
  DBG_SCREEN_DISPLAY_SYSTEM_EVENT = 3,
  DBG_SCREEN_DISPLAY_CONSOLE_EVENT = 4,
  DBG_SCREEN_DISPLAY_MESSAGE_TYPES = 5,
  DBG_SCREEN_DUMP_VIDIRU_INFO = 6,
  DBG_SCREEN_DUMP_5311C_INFO = 7,
  DBG_SCREEN_DUMP_5312C_INFO = 8,
  DBG_SCREEN_DUMP_5312_DEVICE = 9,
  DBG_SCREEN_DUMP_COMM_PORTS = 10,
  DBG_SCREEN_DUMP_MEMORY = 11,
  DBG_SCREEN_DUMP_STATUS_DEVICES = 12,
  DBG_SCREEN_DUMP_ROUTERS = 13,
  DBG_SCREEN_DUMP_ROUTER_OUTP = 14,
  DBG_SCREEN_DUMP_ROUTER_INP = 15,
  DBG_SCREEN_DUMP_SIGNAL_ARRAY = 16,
  DBG_SCREEN_DUMP_TALLY_AREAS = 17,
  DBG_SCREEN_DUMP_COMLED = 18,
  DBG_SCREEN_DUMP_GLOBAL_VARIABLE = 19,
  DBG_SCREEN_DUMP_MPK3040_DEVICES = 20,
  DBG_SCREEN_DUMP_MPKDD35_DEVICES = 21,
  DBG_SCREEN_DUMP_KALYPSO_DEVICES = 22,
  DBG_SCREEN_DUMP_KLDK2_DEVICES = 23,
  DBG_SCREEN_DUMP_CLOCKS = 24,
  DBG_SCREEN_DUMP_CLOCK_LIST = 25,
  DBG_SCREEN_DUMP_KMALM_DEVICES = 26,
  DBG_SCREEN_DUMP_KMR12 = 27,
  DBG_SCREEN_DUMP_SONYNAMES = 28,
  DBG_SCREEN_DUMP_RPP_INFO = 29,
  DBG_SCREEN_DUMP_ZOVIR = 30,
  DBG_SCREEN_DUMP_GBLNET = 31,
  DBG_SCREEN_DISPLAY_GBLNET_DATA = 32,
  DBG_SCREEN_TEST_CPU_SLACK = 33,
  DBG_SCREEN_DUMP_UMD_SPEED = 34,
  DBG_SCREEN_PING_NETWORK = 35,
  DBG_SCREEN_DUMP_ZEZ_PPORT = 36,
  DBG_DUMP_TALLY_STATUS = 37,
  DBG_SCREEN_DUMP_THREAD_ACTIVITY = 38,
  DBG_SCREEN_DUMP_TALLY_QUEUES = 39,
};

struct DATA_DISPLAY;  // a row of a table-driven page (dbgtable.h)
typedef DWORD (*DBG_PAGE_FUNCTION)(void* ptr);

// The parallel page-type tables, each of exactly 40 entries.
extern const char* const page_type_name[DBG_PAGE_TYPE_COUNT];  // header title; prefix of dbg_page_type_enable
extern DBG_PAGE_FUNCTION debug_tasks[DBG_PAGE_TYPE_COUNT];     // page function, or none
extern const WORD max_pages[DBG_PAGE_TYPE_COUNT];              // pages of the type; 0 no header, no paging
extern BOOL enable_page_type[DBG_PAGE_TYPE_COUNT];             // reachable with the page-type keys
extern const char* const page_mode_name[DBG_PAGE_TYPE_COUNT][8];  // display-mode names ("" none)
extern const DATA_DISPLAY* page_types[DBG_PAGE_TYPE_COUNT];   // table of the table page (end row only when none)
// The initial enable_page_type (types 11, 20-32, 37 and 39 off).
extern const BOOL enable_page_type_initial[DBG_PAGE_TYPE_COUNT];

// ---- Console state ----

extern WORD old_page_type;       // type seen by the last check_page_type
extern WORD page_no;             // current page, 0-based
extern BOOL page_init;           // clear and fully redraw on the next pass
extern WORD page_no_edit;        // page number being typed; 0xFFFF none
extern WORD display_mode;        // display mode of the type (Space)
extern WORD display_submode;     // sub-mode (End)
extern WORD display_offset;      // horizontal text offset (arrows), 0-255
extern WORD display_sub_index;
extern WORD display_sub_index1;
extern WORD display_sub_index2;
extern WORD display_line_offset;
extern WORD status_device_text_display;  // status-device page view 0-7
extern WORD status_device_text_offset;   // its text offset 0-279
extern DWORD high_priority_debug;        // end of high-priority mode, twice the ms tick; 0 off
extern DWORD high_priority_delay_count;  // pacing points passed in high-priority mode
extern BOOL wlock_debug_page;            // pages wait at the pacing gate (TRUE)
extern WORD dbg_data_task_no;            // page task's number; 256 none
extern DWORD dbg_page_passes;            // passes completed by the page functions (wraps)

// ---- Settings tests change ----

// Millisecond tick of the high-priority deadline (read_timer_tick).
extern DWORD (*dbgpage_clock)();
// Longest wait of the pacing gate for dbgpage_rwlock (1,000 ms).
extern DWORD dbgpage_lock_wait_ms;
// Length of the high-priority mode after the last key (150,000 ms).
constexpr DWORD DBG_HIGH_PRIORITY_MS = 150000;

// ---- Start-up, navigation and the header ----

// Starts the console: state reset for a fresh page, the page task (stack 8,000,
// lowest priority, out of the liveness check) when a task number is free. TRUE.
BOOL display_page_init();
// Next (non-zero) or previous enabled page type, at most 40 steps; page 0, redraw.
void change_page_type(int next);
// Page type 0, page 0.
void home_page_type();
// Next (non-zero) or previous page within the type, wrapping; always a redraw.
void change_page(int next);
WORD get_page_no();
// Page-number entry: digits append to page_no_edit; Enter jumps to the typed page
// (1-based) when it is within the type, ends the entry and returns TRUE.
BOOL set_page_no(int chr);
// Start of each check: copies page_type to old_page_type, reports the task alive,
// prints the page snapshot; TRUE when the type differs from the previous call's.
BOOL check_page_type();
void screen_header(WORD lcl_page_type);
void new_screen(WORD lcl_page_type);
// Makes every type whose title begins with `name` selectable.
void dbg_page_type_enable(const char* name);
// TRUE while the thread-activity page (type 38) is on show.
BOOL debug_page_type_thread_activity();
// Extends the high-priority mode to 150 s after now while it is on.
void dbg_data_priority_debug();
// Switches the high-priority mode (Ctrl+F6 on page type 0).
void dbg_high_priority_toggle();
// Wakes the page task.
void dbg_page_post();
// The page lock, for the few assignments the keys make under it.
void dbg_page_lock();
void dbg_page_unlock();

// ---- Page snapshots ----

void debug_page_print();
void debug_page_print_page0();

// ---- Loop protocol of the page functions ----

struct DBG_PASS {
  WORD page_no;
  BOOL init;
  WORD type;
};
// Step 1: copies page number, redraw request and type under the page lock and
// clears the request; draws the header (new_screen) when a redraw was asked.
DBG_PASS dbg_page_pass_begin();
// Step 3: the pacing gate before a lock on shared data.
void dbg_page_gate();
// Step 4: the high-priority pacing point.
void dbg_page_pacing();
// Step 5: TRUE when the page type changed (the page function returns).
BOOL dbg_page_pass_end();

// ---- Helpers of the object pages ----

// Appends formatted text to a line of `size` bytes without running past its end.
void dbg_line_add(char* line, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Draws `text` at column 1 of `line`, the rest of the 79 columns cleared.
void dbg_page_line(WORD line, const char* text);

// The page task: waits for a wake-up (30 s at most) and runs the current type's
// page function until the type changes.
DWORD dbg_data_task(void* ptr);
// One turn of the page task after a wake-up (the task's body; tests call it).
void dbg_data_task_turn();

// Sets the console state, the tables' enable switches and the modes back to their
// start values (tests).
void dbgpage_reset();
