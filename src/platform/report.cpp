// Error reporter. Every report carries a level, a comment and the reporting source
// position; FATAL reports stop the process while the fatal switch is on.
#include "platform/report.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "exec/exec.h"
#include "exec/thread.h"
#include "include/qmx_exit.h"
#include "platform/crash.h"
#include "platform/dbgout.h"
#include "platform/sysport.h"
#include "platform/strutil.h"
#include "platform/screen.h"
#include "platform/timebase.h"
#include "platform/version.h"

WORD error_report_level = RPT_DEBUG;
BOOL error_fatal = TRUE;
std::atomic<BOOL> fatal_in_progress{FALSE};
BOOL error_report_timestamp = FALSE;
const char* const str_undefined_function = "Undefined function executed";

const char* const report_level_names[6] = {"INFO", "DEBUG", "WARNING", "SYSTEM", "SOFTWARE", "FATAL"};

namespace {

constexpr const char* kUnknownThread = "(THREAD NAME UNKNOWN)";

// The last WARNING-or-above comment of this thread (report_last_text).
thread_local char last_text[128] = "";

const char* level_name(WORD level) { return level < 6 ? report_level_names[level] : "?"; }

// Holds the debug-file lock and then the remote-terminal lock for a normal report.
class ReportLocks {
 public:
  explicit ReportLocks(bool take) : take_(take) {
    if (take_) {
      debug_file_lock();
      exec_hooks.remterm_lock();
    }
  }
  ~ReportLocks() {
    if (take_) {
      exec_hooks.remterm_unlock();
      debug_file_unlock();
    }
  }
  ReportLocks(const ReportLocks&) = delete;
  ReportLocks& operator=(const ReportLocks&) = delete;

 private:
  bool take_;
};

void show_report(WORD level, const char* comment, const char* file, int line, BOOL logfile, BOOL raw, DWORD tid,
                 const char* tname) {
  const char* lname = level_name(level);
  BOOL saved_screen = screen_enable;
  if (debug_output_enable || page_type != 0) screen_enable = TRUE;
  {
    ReportLocks locks(!raw);
    if (page_type != 0) {
      char now[16];
      _strtime(now);
      if (raw)
        dbg_printf_raw("%c%s: %s: %s-%d %-20s", '\n', now, lname, file, line, comment);
      else
        scr_printf_at(25, 1, "%c%s: %s: %s-%d %-20s", ' ', now, lname, file, line, comment);
      if (level == RPT_FATAL) {
        if (raw) {
          printf("\n%s: %s: %s-%d %-20s", now, lname, file, line, comment);
          fflush(stdout);
        } else {
          dbf_printf("\n%s: %s: %s-%d %-20s", now, lname, file, line, comment);
        }
      } else if (raw) {
        printf("\n%s: %s: %s-%d %-20s", now, lname, file, line, comment);
        fflush(stdout);
      } else if (logfile) {
        dbf_printf("\n%s: %s: %s-%d %-20s", now, lname, file, line, comment);
      }
    } else if (level == RPT_FATAL) {
      if (raw)
        dbg_printf_raw("\n%s: %s-%d %s thread-%d-%s", lname, file, line, comment, static_cast<int>(tid), tname);
      else
        scr_printf("\n%s: %s-%d %s thread-%d-%s", lname, file, line, comment, static_cast<int>(tid), tname);
      char date[16];
      _strdate(date);
      if (raw)
        dbfile_printf_raw("\n%s: %s %s-%d %s thread-%d-%s", lname, date, file, line, comment, static_cast<int>(tid),
                          tname);
      else
        dbf_printf("\n%s: %s %s-%d %s thread-%d-%s", lname, date, file, line, comment, static_cast<int>(tid), tname);
    } else {
      if (error_report_timestamp) {
        long tick = static_cast<long>(read_timer_tick());
        if (raw)
          dbg_printf_raw("\n%ld %03d %s: %s-%d %s", tick, static_cast<int>(tid), lname, file, line, comment);
        else
          scr_printf("\n%ld %03d %s: %s-%d %s", tick, static_cast<int>(tid), lname, file, line, comment);
      } else {
        if (raw)
          dbg_printf_raw("\n%03d %s: %s-%d %s", static_cast<int>(tid), lname, file, line, comment);
        else
          scr_printf("\n%03d %s: %s-%d %s", static_cast<int>(tid), lname, file, line, comment);
      }
      if (raw) {
        printf("\n%s: %s-%d %s", lname, file, line, comment);
        fflush(stdout);
      } else if (logfile) {
        dbf_printf("\n%s: %s-%d %s", lname, file, line, comment);
      }
    }
  }
  screen_enable = saved_screen;
}

}  // namespace

void _report_error(WORD level, const char* comment, const char* cfile, int line, BOOL logfile, BOOL raw) {
  if (!comment) comment = "";
  if (!cfile) cfile = "";
  // Reports are dropped only while a FATAL stop is actually running, so that a
  // FATAL report with the fatal switch off does not silence the rest of the run.
  const bool stopping = level == RPT_FATAL && error_fatal;
  if (stopping) {
    BOOL expected = FALSE;
    if (!fatal_in_progress.compare_exchange_strong(expected, TRUE)) return;
  } else if (fatal_in_progress.load()) {
    return;
  }

  if (level >= RPT_WARNING) snprintf(last_text, sizeof last_text, "%s", comment);

  const char* file = extract_filename(cfile);
  DWORD tid = FindCurrentThreadId();
  char tname[81];
  if (tid > 2047) {
    snprintf(tname, sizeof tname, "%s", kUnknownThread);
  } else {
    EtsGetDebugName_ex(GetCurrentThread(), tname, sizeof tname);
  }

  if (level >= error_report_level) show_report(level, comment, file, line, logfile, raw, tid, tname);

  if (!stopping) return;

  if (!raw) {
    char date[16];
    _strdate(date);
    dbfile_printf_raw("\n%s: %s %s %s-%d %s thread-%d-%s", level_name(level), QMX_short_version, date, file, line,
                      comment, static_cast<int>(tid), tname);
    usleep(100 * 1000);
  }
  system_coredump(1);
  breakpoint(255);
  printf("\n\nFATAL ERROR !!!!! STOPPING QMX-4000 PROGRAM\n");
  fflush(stdout);
  exec_hooks.watchdog_reboot_status(QMX_EXIT_FATAL);
  throw_a_fatal(cfile, line);
}

void report_last_clear() { last_text[0] = '\0'; }

const char* report_last_text() { return last_text; }

void log_error(WORD level, const char* comment, const char* cfile, int line) {
  _report_error(level, comment, cfile, line, TRUE, FALSE);
}

void report_error_raw(WORD level, const char* comment, const char* cfile, int line) {
  _report_error(level, comment, cfile, line, FALSE, TRUE);
}

void throw_a_fatal(const char* cfile, int line) {
  const char* file = cfile ? cfile : "";
  if (const char* slash = strrchr(file, '/')) file = slash + 1;
  printf("\n\nFATAL ERROR !!!!! STOPPING VIZ1000 PROGRAM \n%s-%d\n\n", file, line);
  fflush(stdout);
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  _exit(QMX_EXIT_CRASH);
}
