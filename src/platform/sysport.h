// Win32- and DOS-style time calls over the Linux clock.
//
// The system clock is read and set through one replaceable pair of operations
// (sysport_clock), so that tests never touch the host clock.
#pragma once

#include <sys/time.h>

#include "qmx_types.h"

struct SYSTEMTIME {
  WORD wYear;          // full year
  WORD wMonth;         // 1-12
  WORD wDayOfWeek;     // 0-6, Sunday 0
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// Clock seam: how the unit reads and sets the system clock (gettimeofday/settimeofday).
struct SYSPORT_CLOCK_OPS {
  int (*get)(struct timeval* tv);
  int (*set)(const struct timeval* tv);
};
extern SYSPORT_CLOCK_OPS sysport_clock;
extern const SYSPORT_CLOCK_OPS sysport_clock_system;

// Local time of day and date from the system clock.
void GetLocalTime(SYSTEMTIME* st);
// Sets the system clock to the given local time; FALSE when refused.
BOOL SetLocalTime(const SYSTEMTIME* st);
// The local date as "%04d-%02d-%02d" into a buffer of at least 11 bytes; returns it.
char* _strdate(char* buffer);
// The local time as "%02d:%02d:%02d" into a buffer of at least 9 bytes; returns it.
char* _strtime(char* buffer);
