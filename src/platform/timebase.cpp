// Time base over CLOCK_MONOTONIC_RAW and the local time of the system clock.
#include "platform/timebase.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/report.h"
#include "exec/etslink.h"
#include "exec/exec.h"
#include "platform/sysport.h"

// Measures elapsed milliseconds on a raw monotonic clock and moves the wall clock's local time in
// and out of the callers' records. Elapsed time counts from timer_start_time, so
// read_timer_tick_init has to run before the first tick read; wall time goes through GetLocalTime
// and SetLocalTime. Beside these sit a periodic callback that advances watchdog counters, a pool
// of four tick numbers, two hook slots mirrored in pcTimerVector, and a 1 ms timer descriptor.
struct timespec timer_start_time = {0, 0};
DDWORD timer_long_tick_accumulate = 0;
DWORD pcTimerVector = 0;
DWORD old_timer_period = 0;
int fast_clk_installed = 0;
WDTSTATE watchdog_enabled = WDTINIT;
std::atomic<int> watchdog_active[16] = {};
BOOL watchdog_flag = FALSE;

namespace {

WORD timer_tick[4] = {0, 0, 0, 0};
WORD timerfreelist[4] = {3, 2, 1, 0};
WORD timertop = 4;
TIMER_HOOK timer_tick_vector1 = nullptr;
TIMER_HOOK timer_tick_vector2 = nullptr;

constexpr long long kNsPerSec = 1000000000LL;
constexpr DDWORD kMsPerDay = 86400000ULL;

}  // namespace

void read_timer_tick_init() { clock_gettime(CLOCK_MONOTONIC_RAW, &timer_start_time); }

// The full count is kept in timer_long_tick_accumulate; the returned DWORD wraps at 2^32 ms, after
// about 49.7 days.
DWORD read_timer_tick() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  struct timespec d;
  diff_timespec(&now, &timer_start_time, &d);
  DDWORD ms = static_cast<DDWORD>(d.tv_sec) * 1000ULL + static_cast<DDWORD>(d.tv_nsec / 1000000);
  timer_long_tick_accumulate = ms;
  return static_cast<DWORD>(ms);
}

// Hands out the count stored by the last read_timer_tick, without reading the clock itself.
void read_timer_long_tick(DDWORD* tick) {
  if (tick) {
    *tick = timer_long_tick_accumulate;
    return;
  }
  // A null pointer moves the stored count instead: 100000000 drops to the day boundary 86400000
  // and becomes 259185000. The next read_timer_tick overwrites it.
  timer_long_tick_accumulate = (timer_long_tick_accumulate / kMsPerDay) * kMsPerDay + 172785000ULL;
}

long long diff_n(const struct timespec* t1, const struct timespec* t2) {
  return (static_cast<long long>(t1->tv_sec) - t2->tv_sec) * kNsPerSec + (t1->tv_nsec - t2->tv_nsec);
}

// Division truncates toward zero, so when t1 is earlier neither field is positive: -1.5 s gives -1
// and -500000000.
void diff_timespec(const struct timespec* t1, const struct timespec* t2, struct timespec* dst) {
  long long n = diff_n(t1, t2);
  dst->tv_sec = static_cast<time_t>(n / kNsPerSec);
  dst->tv_nsec = static_cast<long>(n % kNsPerSec);
}

void get_time(dostime_t* pt) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  pt->hour = static_cast<BYTE>(st.wHour);
  pt->minute = static_cast<BYTE>(st.wMinute);
  pt->second = static_cast<BYTE>(st.wSecond);
  pt->hsecond = static_cast<BYTE>(st.wMilliseconds / 10);
}

void get_date(dosdate_t* pd) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  pd->year = st.wYear;
  pd->month = static_cast<BYTE>(st.wMonth);
  pd->day = static_cast<BYTE>(st.wDay);
  pd->dayofweek = static_cast<BYTE>(st.wDayOfWeek);
}

// The first differing field decides, so only the sign of the result means anything: 10:00 against
// 9:59 gives 1.
int cmp_time(const dostime_t* pt1, const dostime_t* pt2) {
  if (int d = pt1->hour - pt2->hour) return d;
  if (int d = pt1->minute - pt2->minute) return d;
  if (int d = pt1->second - pt2->second) return d;
  return pt1->hsecond - pt2->hsecond;
}

// Returns 1 when the time passes midnight: 23:59:59.99 plus one hundredth carries through every
// field to 00:00:00.00. A field carries just one into the next, so each added amount must stay
// below its unit's size.
int add_time(dostime_t* pt, BYTE hrs, BYTE min, BYTE sec, BYTE hsec) {
  int wrapped = 0;
  pt->hsecond = static_cast<BYTE>(pt->hsecond + hsec);
  if (pt->hsecond >= 100) {
    pt->hsecond = static_cast<BYTE>(pt->hsecond % 100);
    wrapped |= add_time(pt, 0, 0, 1, 0);
  }
  pt->second = static_cast<BYTE>(pt->second + sec);
  if (pt->second >= 60) {
    pt->second = static_cast<BYTE>(pt->second % 60);
    wrapped |= add_time(pt, 0, 1, 0, 0);
  }
  pt->minute = static_cast<BYTE>(pt->minute + min);
  if (pt->minute >= 60) {
    pt->minute = static_cast<BYTE>(pt->minute % 60);
    wrapped |= add_time(pt, 1, 0, 0, 0);
  }
  pt->hour = static_cast<BYTE>(pt->hour + hrs);
  if (pt->hour >= 24) {
    pt->hour = static_cast<BYTE>(pt->hour % 24);
    wrapped = 1;
  }
  return wrapped;
}

void get_current_date(RDATE* appdate) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  appdate->wYear = st.wYear;
  appdate->wMonth = st.wMonth;
  appdate->wDay = st.wDay;
  appdate->wDayOfWeek = st.wDayOfWeek;
}

void get_current_time(RTIME* apptime, WORD fps) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  apptime->wHour = st.wHour;
  apptime->wMinute = st.wMinute;
  apptime->wSecond = st.wSecond;
  // Milliseconds become a frame number below fps: 500 ms at 30 gives 15.
  apptime->wFraction = static_cast<WORD>(static_cast<DWORD>(st.wMilliseconds) * fps / 1000);
}

void set_current_time(const RTIME* apptime, WORD fps) {
  if (fps == 0) {
    REPORT_ERROR(RPT_SOFTWARE, "set_current_time: frame rate 0");
    return;
  }
  SYSTEMTIME st;
  // Starting from the current record keeps today's date while the time fields are replaced.
  GetLocalTime(&st);
  st.wHour = apptime->wHour;
  st.wMinute = apptime->wMinute;
  st.wSecond = apptime->wSecond;
  // A fraction of fps or more carries into the seconds in SetLocalTime: 45 at 30 gives 1500 ms.
  st.wMilliseconds = static_cast<WORD>(static_cast<DWORD>(apptime->wFraction) * 1000 / fps);
  SetLocalTime(&st);
}

void set_current_date(const RDATE* appdate) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  st.wYear = appdate->wYear;
  st.wMonth = appdate->wMonth;
  st.wDay = appdate->wDay;
  // Has no effect on the clock, as SetLocalTime works from year, month and day.
  st.wDayOfWeek = appdate->wDayOfWeek;
  SetLocalTime(&st);
}

namespace {
constexpr WORD kFastClockCallbackType = 32769;
constexpr ULONG kFastClockPeriodUs = 10000;
void fast_clk_signal(int) { fast_clk(nullptr, 0); }
}  // namespace

void install_clk() {
  // Runs before the installed check, so every call frees all four tick numbers.
  timer_tick_reset();
  if (fast_clk_installed) return;
  // Must be read before the new period is set, because remove_clk puts this value back.
  old_timer_period = EtsGetTimerPeriodEx();
  EtsSetTimerPeriodEx(kFastClockPeriodUs);
  if (!EtsRegisterCallback(kFastClockCallbackType, fast_clk_signal, 0, TRUE)) REPORT_ERROR(RPT_FATAL, "");
}

void remove_clk() {
  if (!fast_clk_installed) return;
  if (!EtsRegisterCallback(kFastClockCallbackType, fast_clk_signal, 0, FALSE)) REPORT_ERROR(RPT_FATAL, "");
  EtsSetTimerPeriodEx(old_timer_period);
}

int fast_clk(void*, int) {
  // Zero means no task check is being counted, and this function leaves it at zero; counting
  // starts once other code makes it non-zero.
  if (TaskCheckCounter == 0) {
    watchdog_active[13]++;
  } else {
    TaskCheckCounter++;
    // A timeout of 10000 gives 1500 calls, or 15 s at the 10000 us period. From that call on slot
    // 13 stops advancing.
    const DWORD limit = (exec_task_check_timeout / 1000) * 100 * 15 / 10;
    if (TaskCheckCounter < limit) watchdog_active[13]++;
  }
  if (watchdog_enabled == WDTON) {
    watchdog_active[14]++;
    if (watchdog_flag) {
      watchdog_active[15]++;
      outp(WATCHDOG_PORT, WATCHDOG_UNLOCK);
      outp(WATCHDOG_PORT, WATCHDOG_ARM);
    }
  }
  return 1;
}

// Takes the number from the top of the free stack, 0 first after a reset. With none left it
// returns 4, which timer_tick_read and timer_tick_close ignore.
WORD timer_tick_open() {
  if (timertop == 0) return 4;
  return timerfreelist[--timertop];
}

void timer_tick_close(WORD tick_no) {
  // The stack is not searched for duplicates, so a number must be closed once per open.
  if (timertop < 4 && tick_no < 4) timerfreelist[timertop++] = tick_no;
}

WORD timer_tick_read(WORD tick_no) {
  if (tick_no >= 4) return 0;
  WORD v = timer_tick[tick_no];
  // Reading clears the count, so each read covers the time since the previous one.
  timer_tick[tick_no] = 0;
  return v;
}

void timer_tick_reset() {
  for (WORD i = 0; i < 4; i++) timerfreelist[i] = static_cast<WORD>(3 - i);
  timertop = 4;
}

// Clears the masked bits, then ORs in value, which should lie within bits since it is not masked.
void timer_handler_select(DWORD bits, DWORD value) { pcTimerVector = (pcTimerVector & ~bits) | value; }

void timer_hook(TIMER_HOOK hook) {
  if (!hook) return;
  if (timer_tick_vector1 == hook || timer_tick_vector2 == hook) {
    REPORT_ERROR(RPT_SOFTWARE, "Timer hook alrady installed");
    return;
  }
  // Bit 0x4 marks the first slot as taken and 0x8 the second; a slot freed by timer_unhook is
  // reused, first slot first.
  if (!timer_tick_vector1) {
    timer_tick_vector1 = hook;
    timer_handler_select(0x4, 0x4);
  } else if (!timer_tick_vector2) {
    timer_tick_vector2 = hook;
    timer_handler_select(0x8, 0x8);
  } else {
    REPORT_ERROR(RPT_FATAL, "Too many timer hooks");
  }
}

void timer_unhook(TIMER_HOOK hook) {
  if (!hook) return;
  if (timer_tick_vector1 == hook) {
    timer_tick_vector1 = nullptr;
    timer_handler_select(0x4, 0);
  } else if (timer_tick_vector2 == hook) {
    timer_tick_vector2 = nullptr;
    timer_handler_select(0x8, 0);
  }
}

void global_timer_init() {}

int global_timer_tick_init() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    printf("\n%s [perror: %s]", "clock_gettime", strerror(errno));
    return -1;
  }
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
  if (fd < 0) {
    printf("\n%s [perror: %s]", "timerfd_create", strerror(errno));
    return -1;
  }
  struct itimerspec its {};
  // An absolute start that has already arrived makes the first expiry immediate. It must come from
  // the same clock as the timerfd.
  its.it_value = now;
  its.it_interval.tv_sec = 0;
  its.it_interval.tv_nsec = 1000000;
  if (timerfd_settime(fd, TFD_TIMER_ABSTIME, &its, nullptr) != 0) {
    printf("\n%s [perror: %s]", "timerfd_settime", strerror(errno));
    close(fd);
    return -1;
  }
  // The caller owns the descriptor and releases it with global_timer_tick_close, which ignores the
  // -1 of a failed start.
  return fd;
}

void global_timer_tick_close(int fd) {
  if (fd >= 0) close(fd);
}
