// The terminal stand-ins' send buffers: whatever the amount of output, the remote and the
// web terminal keep exactly the newest 8,192 characters, in order.
#include <gtest/gtest.h>

#include <string>

#include "exec/exec_standins.h"
#include "platform/dbgout.h"

namespace QMX_UNITY_ID {

namespace {

constexpr size_t kKept = 8192;

// Printable characters whose sequence does not repeat within the kept length, so a
// tail taken from the wrong place cannot match.
std::string output_of_length(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(' ' + (i * 31 + i / 95) % 95));
  return text;
}

TEST(TerminalBuffers, KeepTheNewestCharactersWhateverTheAmountOfOutput) {
  ASSERT_EQ(page_type, STDOUT_PAGE);
  for (const size_t n : {size_t{0}, size_t{1}, kKept - 1, kKept, kKept + 1, 2 * kKept - 1, 2 * kKept,
                         2 * kKept + 1, 5 * kKept + 17}) {
    SCOPED_TRACE(n);
    remterm_standin_reset();
    webterm_standin_reset();
    const std::string text = output_of_length(n);
    for (const char c : text) {
      exec_standin::remterm_putc(c);
      exec_standin::wapi_debug_buffer_put(c, STDOUT_PAGE);
    }
    const std::string newest = text.substr(n > kKept ? n - kKept : 0);
    EXPECT_EQ(remterm_standin_sent(), newest);
    EXPECT_EQ(wapi_standin_buffer(), newest);
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
