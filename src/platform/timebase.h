// Time base: the millisecond tick from which every stamp, time-out and elapsed time
// is derived; time of day and date as DOS records and as frame-counted application
// records; legacy tick counters and timer hooks of ported drivers.
#pragma once

#include <atomic>
#include <ctime>

#include "qmx_types.h"

struct dostime_t {
  BYTE hour;
  BYTE minute;
  BYTE second;
  BYTE hsecond;  // hundredths
};

struct dosdate_t {
  BYTE day;
  BYTE month;
  DWORD year;
  BYTE dayofweek;
};

// wFraction counts frames at the rate given with each call (1000 = milliseconds).
struct RTIME {
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wFraction;
};

struct RDATE {
  WORD wYear;
  WORD wMonth;
  WORD wDay;
  WORD wDayOfWeek;
};

extern struct timespec timer_start_time;
extern DDWORD timer_long_tick_accumulate;
extern DWORD pcTimerVector;
extern DWORD old_timer_period;
extern int fast_clk_installed;

// Millisecond tick -----------------------------------------------------------
// Stores the raw monotonic clock as the tick origin; the first initialiser of main.
void read_timer_tick_init();
// Milliseconds since read_timer_tick_init, wrapping at 2^32 (about 49.7 days).
DWORD read_timer_tick();
// With a pointer: the full 64-bit count of the latest read. With null: moves the
// accumulated count to 15 s before the end of the following day.
void read_timer_long_tick(DDWORD* tick);
// (t1 - t2) in nanoseconds.
long long diff_n(const struct timespec* t1, const struct timespec* t2);
// (t1 - t2) as whole seconds and the remaining nanoseconds (remainder takes the sign).
void diff_timespec(const struct timespec* t1, const struct timespec* t2, struct timespec* dst);

// Time of day and date -------------------------------------------------------
void get_time(dostime_t* pt);
void get_date(dosdate_t* pd);
// First non-zero difference of hour, minute, second, hundredths (pt1 - pt2), or 0.
int cmp_time(const dostime_t* pt1, const dostime_t* pt2);
// Adds with carries; each amount must be below its field's range. 1 when midnight passed.
int add_time(dostime_t* pt, BYTE hrs, BYTE min, BYTE sec, BYTE hsec);
void get_current_date(RDATE* appdate);
// wFraction = milliseconds * fps / 1000, rounded down.
void get_current_time(RTIME* apptime, WORD fps);
// Sets the time of day (milliseconds = wFraction * 1000 / fps); the date stays. fps 1..255.
void set_current_time(const RTIME* apptime, WORD fps);
// Sets the date; the time of day stays.
void set_current_date(const RDATE* appdate);

// Board watchdog feed ----------------------------------------------------------
// The watchdog module (system/watchdog.h) arms and disarms; the fast clock counts and
// feeds. These are the core variables both read.

// Watchdog state.
enum WDTSTATE : WORD {
  WDTINIT = 0,  // never armed or disarmed
  WDTREQ = 1,   // arming requested; the watchdog task waits for the start time
  WDTOFF = 2,   // disarmed
  WDTON = 3,    // armed
};
constexpr UINT WDTSTATE_COUNT = 4;
extern WDTSTATE watchdog_enabled;  // WDTINIT; written by the watchdog module
// Liveness counters fed by the fast clock: entry 13 counts liveness ticks, 14 ticks
// while armed, 15 board-watchdog feeds (those only while watchdog_flag is set).
extern std::atomic<int> watchdog_active[16];
extern BOOL watchdog_flag;  // the fast clock feeds the board watchdog (FALSE)
// Board watchdog port and its write sequences.
constexpr WORD WATCHDOG_PORT = 0x30A;
constexpr BYTE WATCHDOG_UNLOCK = 0x50;
constexpr BYTE WATCHDOG_ARM = 0xB0;
constexpr BYTE WATCHDOG_DISARM = 0xA0;

// Fast clock -------------------------------------------------------------------
// Refills the tick-counter free list and, unless already installed, asks for a 10 ms
// period and makes fast_clk the SIGUSR1 handler (a refusal is a FATAL report).
// Called by the executive's second stage.
void install_clk();
// Undoes install_clk when it installed the callback (never, in this system).
void remove_clk();
// The SIGUSR1 handler: counts liveness ticks for the watchdog (one call per 10 ms
// assumed); only increments counters and writes the board-watchdog port. Returns 1.
int fast_clk(void* record, int dmy);

// Tick counters and timer hooks ------------------------------------------------
// A free counter number 0..3, or 4 when none is free.
WORD timer_tick_open();
void timer_tick_close(WORD tick_no);
// Returns the counter and resets it to 0.
WORD timer_tick_read(WORD tick_no);
// Refills the counter free list (counter 0 handed out first).
void timer_tick_reset();
typedef void (*TIMER_HOOK)();
// Installs a hook in the first free slot; a repeated hook is a SOFTWARE report, a third a FATAL report.
void timer_hook(TIMER_HOOK hook);
void timer_unhook(TIMER_HOOK hook);
void timer_handler_select(DWORD bits, DWORD value);

// 1 ms periodic timer descriptor on the monotonic clock (non-blocking); -1 on failure.
void global_timer_init();
int global_timer_tick_init();
void global_timer_tick_close(int fd);
