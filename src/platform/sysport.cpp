// Win32- and DOS-style time calls over the Linux clock. Conversions use per-call
// buffers (localtime_r, gmtime_r): they are made from many threads at once.
#include "platform/sysport.h"

#include <cstdio>
#include <ctime>

#include "platform/timebase.h"

const SYSPORT_CLOCK_OPS sysport_clock_system = {
    .get = [](struct timeval* tv) { return gettimeofday(tv, nullptr); },
    .set = [](const struct timeval* tv) { return settimeofday(tv, nullptr); },
};
SYSPORT_CLOCK_OPS sysport_clock = sysport_clock_system;

namespace {

constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ULL;
constexpr uint64_t kFileTimeUnitsPerMs = 10000ULL;

void fill_record(SYSTEMTIME* st, const struct tm& tmv, long usec) {
  st->wYear = static_cast<WORD>(tmv.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tmv.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tmv.tm_wday);
  st->wDay = static_cast<WORD>(tmv.tm_mday);
  st->wHour = static_cast<WORD>(tmv.tm_hour);
  st->wMinute = static_cast<WORD>(tmv.tm_min);
  st->wSecond = static_cast<WORD>(tmv.tm_sec);
  st->wMilliseconds = static_cast<WORD>(usec / 1000);
}

struct tm broken_down(const SYSTEMTIME* st) {
  struct tm tmv {};
  tmv.tm_year = st->wYear - 1900;
  tmv.tm_mon = st->wMonth - 1;
  tmv.tm_mday = st->wDay;
  tmv.tm_hour = st->wHour;
  tmv.tm_min = st->wMinute;
  tmv.tm_sec = st->wSecond;
  tmv.tm_isdst = -1;
  return tmv;
}

// Sets the clock to secs plus the record's milliseconds; a millisecond count of 1000
// or more carries into the seconds so settimeofday never sees tv_usec out of range.
BOOL set_clock(time_t secs, WORD milliseconds) {
  struct timeval tv {};
  tv.tv_sec = secs + milliseconds / 1000;
  tv.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  return sysport_clock.set(&tv) == 0 ? TRUE : FALSE;
}

}  // namespace

void GetLocalTime(SYSTEMTIME* st) {
  struct timeval tv {};
  sysport_clock.get(&tv);
  time_t secs = tv.tv_sec;
  struct tm tmv {};
  localtime_r(&secs, &tmv);
  fill_record(st, tmv, tv.tv_usec);
}

void GetSystemTime(SYSTEMTIME* st) {
  struct timeval tv {};
  sysport_clock.get(&tv);
  time_t secs = tv.tv_sec;
  struct tm tmv {};
  gmtime_r(&secs, &tmv);
  fill_record(st, tmv, tv.tv_usec);
}

BOOL SetLocalTime(const SYSTEMTIME* st) {
  tzset();
  struct tm tmv = broken_down(st);
  time_t secs = mktime(&tmv);
  if (secs == static_cast<time_t>(-1)) return FALSE;
  return set_clock(secs, st->wMilliseconds);
}

// GetSystemTime gives UTC, so its setter reads the record as UTC: a record read with
// GetSystemTime and written back leaves the clock where it was in every time zone.
BOOL SetSystemTime(const SYSTEMTIME* st) {
  struct tm tmv = broken_down(st);
  tmv.tm_isdst = 0;
  time_t secs = timegm(&tmv);
  if (secs == static_cast<time_t>(-1)) return FALSE;
  return set_clock(secs, st->wMilliseconds);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  struct tm tmv = broken_down(st);
  time_t secs = mktime(&tmv);
  // Before the epoch (or not representable) has no FILETIME of this count.
  if (secs < 0) return FALSE;
  uint64_t units = static_cast<uint64_t>(secs) * kFileTimeUnitsPerSecond +
                   static_cast<uint64_t>(st->wMilliseconds) * kFileTimeUnitsPerMs;
  ft->dwLowDateTime = static_cast<DWORD>(units);
  ft->dwHighDateTime = static_cast<DWORD>(units >> 32);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  uint64_t units = (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  time_t secs = static_cast<time_t>(units / kFileTimeUnitsPerSecond);
  long usec = static_cast<long>((units % kFileTimeUnitsPerSecond) / 10);
  struct tm tmv {};
  if (!gmtime_r(&secs, &tmv)) return FALSE;
  if (tmv.tm_year + 1900 > 0xFFFF) return FALSE;
  fill_record(st, tmv, usec);
  return TRUE;
}

BOOL DosDateTimeToFileTime(WORD, WORD, FILETIME*) { return FALSE; }

DWORD GetTickCount() { return read_timer_tick() * 2u; }

char* _strdate(char* buffer) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  snprintf(buffer, 11, "%04d-%02d-%02d", st.wYear % 10000, st.wMonth % 100, st.wDay % 100);
  return buffer;
}

char* _strtime(char* buffer) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  snprintf(buffer, 9, "%02d:%02d:%02d", st.wHour % 100, st.wMinute % 100, st.wSecond % 100);
  return buffer;
}
