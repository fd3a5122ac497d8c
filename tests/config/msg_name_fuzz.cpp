// Fuzz target: every record-key extractor on arbitrary record content.
//
// Input: byte 0 chooses the key buffer (below 32: that many bytes, otherwise the 323
// bytes every caller hands), the rest is the content, at most 320 bytes, placed in a
// cleared 420-byte buffer as every caller places it. Both buffers are heap blocks of
// exactly their size, so a read or write past either is caught by the sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/cfg_msgtab.h"
#include "config/msg_name.h"
#include "platform/report.h"

namespace {

constexpr size_t kContentMax = 320;
constexpr size_t kContentBuffer = 420;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Over-long keys are reported; the reports are not what is tested here.
  error_report_level = RPT_FATAL + 1;
  const WORD key_size = data[0] < 32 ? data[0] : CFG_KEY_BUFFER_SIZE;
  std::vector<char> content(kContentBuffer, 0);
  const size_t n = size - 1 < kContentMax ? size - 1 : kContentMax;
  memcpy(content.data(), data + 1, n);
  for (WORD row = 0; row < CFG_MTYPE_COUNT; row++) {
    for (MSG_NAME_FN fn : message_type[row].msg_name) {
      if (!fn) continue;
      std::vector<char> key(key_size ? key_size : 1);
      const WORD length = fn(key.data(), key_size, content.data(), 0);
      if (length > key_size) __builtin_trap();
      // A key that fits ends with its terminator.
      if (length > 0 && length < key_size && key[length - 1] != CFG_KEY_END) __builtin_trap();
    }
  }
  return 0;
}
