// Tally logger lines and banners. See logger_line.h.
#include "drivers/names/logger_line.h"

#include <cstring>

#include "platform/bformat.h"
#include "platform/report.h"
#include "statdev/statdev_internal.h"

const char logger_client_banner[35] = "Kelmora Tally Logger V1.0 online\r\n";
const char logger_server_banner[35] = "Kelmora Tally logger V1.0 online\r\n";

BYTE rdu_logger_event[128] = {};

namespace {

constexpr size_t kLoggerLineTextMax = STATDEV_TEXT_SIZE - 1;

// A line of 512 bytes or more cannot be built from a stamp and one text line.
bool logger_line_overflow(size_t length) {
  if (length < LOGGER_LINE_SIZE) return false;
  REPORT_ERROR(RPT_FATAL, "");
  return true;
}

}  // namespace

// Appends stamp, text and line end in turn, with the length checked before each append, so 511
// bytes is the longest line. With format 0x17 and text "AB", the date, TAB, time and TAB take 23
// bytes, and text, CR and LF make 27.
WORD logger_line_build(DWORD format, const LOGGER_STAMP& stamp, const char* text, char* line) {
  size_t length = 0;
  if (format & LOGGER_FORMAT_STAMP) {
    const int n = MySnprintf(line, LOGGER_LINE_SIZE, "%04d-%02d-%02d%c%02d:%02d:%02d.%02d\t", stamp.year, stamp.month,
                             stamp.day, (format & LOGGER_FORMAT_TAB) ? '\t' : ' ', stamp.hour, stamp.minute,
                             stamp.second, stamp.hsecond);
    // A negative result counts as no stamp, and the text then starts at the front of the line.
    length = n > 0 ? static_cast<size_t>(n) : 0;
    if (logger_line_overflow(length)) return 0;
  }
  const size_t n = strnlen(text, kLoggerLineTextMax);
  if (logger_line_overflow(length + n)) return 0;
  // No terminating zero is written, so callers must go by the returned length.
  memcpy(line + length, text, n);
  length += n;
  // The list fixes the order of the line end: 0x0E gives CR LF CR.
  for (const DWORD bit : {LOGGER_FORMAT_CR, LOGGER_FORMAT_LF, LOGGER_FORMAT_CR2}) {
    if (!(format & bit)) continue;
    if (logger_line_overflow(length + 1)) return 0;
    line[length++] = bit == LOGGER_FORMAT_LF ? '\n' : '\r';
  }
  return static_cast<WORD>(length);
}

WORD logger_line_of_device(DWORD format, SDVIDX statdev_index, char* line) {
  if (statdev_index == SDVIDX_NULL) return 0;
  LOGGER_STAMP stamp{};
  char text[STATDEV_TEXT_SIZE] = "";
  {
    // Stamp and text are copied in one read, so they belong together; the line is built from the
    // copies afterwards.
    STATDEV_READ(r, statdev_index);
    if (r.sd == nullptr) return 0;
    stamp = r.sd->device_info.time;
    memcpy(text, r.sd->text[1], kLoggerLineTextMax);
    text[kLoggerLineTextMax] = '\0';
  }
  return logger_line_build(format, stamp, text, line);
}
