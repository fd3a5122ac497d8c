// Debug output. Until the debug file and the screen model exist these routines
// write to standard output (console routes) and append to the debug file in the
// log directory (file routes).
#include "platform/dbgout.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/paths.h"

BOOL debug_output_enable = TRUE;
BOOL standard_output_enable = TRUE;
WORD page_type = 0;

namespace {

std::mutex g_file_mutex;

void vconsole(const char* format, va_list ap) {
  char buf[512];
  int n = vsnprintf(buf, sizeof buf, format, ap);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
  fwrite(buf, 1, len, stdout);
  fflush(stdout);
}

void vdebugfile(const char* format, va_list ap) {
  char path[512];
  if (fileuser_log_file_path(path, sizeof path, "debug.txt") == 0) return;
  std::lock_guard<std::mutex> lock(g_file_mutex);
  FILE* fp = fopen(path, "a");
  if (!fp) return;
  vfprintf(fp, format, ap);
  fclose(fp);
}

}  // namespace

int dbg_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  va_copy(ap2, ap);
  vdebugfile(format, ap2);
  va_end(ap2);
  if (page_type == 0 && debug_output_enable) vconsole(format, ap);
  va_end(ap);
  return TRUE;
}

int std_printf(const char* format, ...) {
  if (!standard_output_enable) return TRUE;
  va_list ap;
  va_start(ap, format);
  if (page_type == 0 && debug_output_enable) vconsole(format, ap);
  va_end(ap);
  return TRUE;
}

int dbg_printf_raw(const char* format, ...) {
  if (page_type != 0 || !debug_output_enable) return TRUE;
  va_list ap;
  va_start(ap, format);
  vconsole(format, ap);
  va_end(ap);
  return TRUE;
}

int dbf_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vdebugfile(format, ap);
  va_end(ap);
  return TRUE;
}

int dbfile_printf_raw(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vdebugfile(format, ap);
  va_end(ap);
  return TRUE;
}
