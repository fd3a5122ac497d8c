// Error reporter: the one routine through which every module reports errors and
// notable conditions, with the FATAL stop.
//
// Output formats (console / remote terminal):
//   "\n%03d %s: %s-%d %s"          thread, level, file, line, comment
//   "\n%ld %03d %s: %s-%d %s"      same with the millisecond tick first (time stamps on)
// Debug-file copy (logfile flag): "\n%s: %s-%d %s".
// FATAL: "\n%s: %s-%d %s thread-%d-%s" on the console and, with the date, in the debug file.
#pragma once

#include <atomic>

#include "qmx_types.h"

enum REPORT_LEVEL : WORD {
  RPT_INFO = 0,      // never shown: below the report level
  RPT_DEBUG = 1,     // debugging notes
  RPT_WARNING = 2,   // a condition worth attention
  RPT_SYSTEM = 3,    // a system or configuration problem
  RPT_SOFTWARE = 4,  // an unexpected state the code survives
  RPT_FATAL = 5,     // broken invariant; stops the process while error_fatal is on
};

// Reports below this level are not shown (nothing in the system changes it).
extern WORD error_report_level;
// The fatal switch (start-up option fatal_error).
extern BOOL error_fatal;
// Set while a FATAL stop is running; reports arriving meanwhile are dropped.
extern std::atomic<BOOL> fatal_in_progress;
// Print the leading millisecond tick on console reports.
extern BOOL error_report_timestamp;
// Comment used by the inert functions of the earlier embedded-OS interface.
extern const char* const str_undefined_function;

// Level names as printed, indexed by REPORT_LEVEL.
extern const char* const report_level_names[6];

// The report. `logfile` copies it to the debug file; `raw` takes the raw output
// routes and skips the debug-file and remote-terminal locks.
void _report_error(WORD level, const char* comment, const char* cfile, int line, BOOL logfile, BOOL raw);
// _report_error with the logfile flag set.
void log_error(WORD level, const char* comment, const char* cfile, int line);
// _report_error with the raw flag set.
void report_error_raw(WORD level, const char* comment, const char* cfile, int line);
// The comment of the last report at WARNING level or above raised on the calling
// thread since report_last_clear() (shown or not); empty when there was none. A caller
// that runs someone else's routine and wants to name why it refused clears it before
// the call and reads it after.
void report_last_clear();
const char* report_last_text();
// Last-resort stop for code that must not rely on the report path; never returns.
[[noreturn]] void throw_a_fatal(const char* cfile, int line);

#define REPORT_ERROR(level, comment) _report_error((level), (comment), __FILE__, __LINE__, FALSE, FALSE)
#define LOG_ERROR(level, comment) log_error((level), (comment), __FILE__, __LINE__)
#define REPORT_ERROR_RAW(level, comment) report_error_raw((level), (comment), __FILE__, __LINE__)
#define THROW_A_FATAL() throw_a_fatal(__FILE__, __LINE__)
