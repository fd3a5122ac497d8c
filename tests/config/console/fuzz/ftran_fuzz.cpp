// Fuzz target: any byte stream through the file-transfer receiver, one byte at a time
// and through the character ring. Replies stay within their buffers and are
// terminated; no file is ever created (the open seam refuses).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/console/ftran.h"
#include "platform/report.h"

namespace {
int refuse(const char*) { return -1; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ft_file_open = refuse;
  // Traces and reports outside a started core are not what is tested here.
  error_fatal = FALSE;
  error_report_level = RPT_FATAL + 1;
  char banner[240];
  FTInitialize(banner, sizeof banner);
  for (size_t i = 0; i < size; ++i) {
    char reply[FT_REPLY_SIZE];
    const int n = FTCharProcess(static_cast<char>(data[i]), reply, sizeof reply);
    if (n < 0 || n >= FT_REPLY_SIZE || (n > 0 && strlen(reply) != static_cast<size_t>(n))) abort();
  }
  FTInitialize(banner, sizeof banner);
  for (size_t i = 0; i < size; ++i) FTCharPost(static_cast<char>(data[i]));
  for (int run = 0; run < 10000; ++run) {
    char out[FT_REPLY_SIZE];
    const int n = FTProcess(out, sizeof out);
    if (n < 0 || n >= FT_REPLY_SIZE || strlen(out) != static_cast<size_t>(n)) abort();
    if (n == 0) break;
  }
  return 0;
}
