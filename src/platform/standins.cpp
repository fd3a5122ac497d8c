// Stand-ins for services whose modules are not in the tree yet (see standins.h).
#include "platform/standins.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

BOOL screen_enable = TRUE;

namespace {
std::recursive_mutex g_debug_file_cs;
std::recursive_mutex g_remterm_cs;

int vscreen(const char* format, va_list ap) {
  char buf[512];
  int n = vsnprintf(buf, sizeof buf, format, ap);
  if (n < 0) return 0;
  size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
  fwrite(buf, 1, len, stdout);
  fflush(stdout);
  return static_cast<int>(len);
}
}  // namespace

int scr_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vscreen(format, ap);
  va_end(ap);
  return n;
}

int scr_printf_at(WORD, WORD, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vscreen(format, ap);
  va_end(ap);
  return n;
}

void debug_file_lock() { g_debug_file_cs.lock(); }
void debug_file_unlock() { g_debug_file_cs.unlock(); }
void remterm_lock() { g_remterm_cs.lock(); }
void remterm_unlock() { g_remterm_cs.unlock(); }

void system_coredump(int) {}
int breakpoint(int brknum) { return brknum; }

const char* QMX_short_version = "V3.1.4.207.5.2k.1";
