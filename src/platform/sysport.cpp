// Win32- and DOS-style time calls. Conversions use per-call buffers: they are made
// from many threads at once.
#include "platform/sysport.h"

#include <cstdio>
#include <ctime>

const SYSPORT_CLOCK_OPS sysport_clock_system = {
    .get = [](struct timeval* tv) { return gettimeofday(tv, nullptr); },
    .set = [](const struct timeval* tv) { return settimeofday(tv, nullptr); },
};
SYSPORT_CLOCK_OPS sysport_clock = sysport_clock_system;

void GetLocalTime(SYSTEMTIME* st) {
  struct timeval tv {};
  sysport_clock.get(&tv);
  time_t secs = tv.tv_sec;
  struct tm tmv {};
  localtime_r(&secs, &tmv);
  st->wYear = static_cast<WORD>(tmv.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tmv.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tmv.tm_wday);
  st->wDay = static_cast<WORD>(tmv.tm_mday);
  st->wHour = static_cast<WORD>(tmv.tm_hour);
  st->wMinute = static_cast<WORD>(tmv.tm_min);
  st->wSecond = static_cast<WORD>(tmv.tm_sec);
  st->wMilliseconds = static_cast<WORD>(tv.tv_usec / 1000);
}

BOOL SetLocalTime(const SYSTEMTIME* st) {
  struct tm tmv {};
  tmv.tm_year = st->wYear - 1900;
  tmv.tm_mon = st->wMonth - 1;
  tmv.tm_mday = st->wDay;
  tmv.tm_hour = st->wHour;
  tmv.tm_min = st->wMinute;
  tmv.tm_sec = st->wSecond;
  tmv.tm_isdst = -1;
  time_t secs = mktime(&tmv);
  if (secs == static_cast<time_t>(-1)) return FALSE;
  struct timeval tv {};
  tv.tv_sec = secs;
  tv.tv_usec = static_cast<suseconds_t>(st->wMilliseconds % 1000) * 1000;
  return sysport_clock.set(&tv) == 0 ? TRUE : FALSE;
}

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
