// Bounded formatting with overrun reports.
#include "platform/bformat.h"

#include <cstdio>
#include <string>

#include "exec/thread.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

// Longest comment of the small-buffer report.
constexpr size_t kSmallBufferCommentMax = 247;
// Buffers this small are suspicious enough to be reported even when the text fits.
constexpr size_t kSmallBufferLimit = 4;

void report_small_buffer(const char* format) {
  char name[81];
  EtsGetDebugName_ex(GetCurrentThread(), name, sizeof name);
  std::string comment = name;
  comment += ":small buffer found:";
  comment += format;
  if (comment.size() > kSmallBufferCommentMax) comment.resize(kSmallBufferCommentMax);
  _report_error(RPT_SOFTWARE, comment.c_str(), __FILE__, __LINE__, FALSE, FALSE);
}

}  // namespace

int MyVsnprintf(char* buffer, size_t length, const char* format, va_list ap) {
  if (length == 0 || !buffer) return 0;
  if (!format) {
    buffer[0] = '\0';
    return 0;
  }
  if (length <= kSmallBufferLimit) report_small_buffer(format);

  int n = vsnprintf(buffer, length, format, ap);
  if (n < 0) {
    // The buffer content is undefined after a failed format; leave it empty so that
    // the result 0 still describes what the buffer holds.
    buffer[0] = '\0';
    _report_error(RPT_FATAL, "sprintf() overrun", __FILE__, __LINE__, FALSE, FALSE);
    _report_error(RPT_SOFTWARE, "sprintf() ret'd invalid length", __FILE__, __LINE__, FALSE, FALSE);
    return 0;
  }
  if (static_cast<size_t>(n) >= length) {
    _report_error(RPT_SOFTWARE, "sprintf() overrun (truncated (2)) ", __FILE__, __LINE__, FALSE, FALSE);
    dbg_printf("%s", format);
    buffer[length - 1] = '\0';
    return static_cast<int>(length - 1);
  }
  return n;
}

int MySnprintf(char* buffer, size_t length, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = MyVsnprintf(buffer, length, format, ap);
  va_end(ap);
  return n;
}

int _sprintf(char* /*buffer*/, const char* /*format*/, ...) {
  _report_error(RPT_FATAL, "use SPRINTF() or _snprintf()", __FILE__, __LINE__, FALSE, FALSE);
  return 0;
}
