// libFuzzer target of the RDU-2170 dialect's readers: a selector byte, then input cut
// at 400 bytes. Even selectors: a result text through the code reader into items and
// the items rendered as a message's content; odd ones: a command-variable text through
// the box reader. Checked: no crash, never more than 256 items, never more than 1,023
// bytes of content, the content in the language (strict reader, transmit-buffer form),
// a box either fully defined with its numbers in range or all zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/display/rdu2170.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/clock1.h"
#include "support/child_process.h"
#include "support/rdu_lang_decode.h"
#include "support/unit_root.h"

namespace {

constexpr size_t rdu2170_fuzz_max = 400;

void rdu2170_fuzz_check_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  abort();
}
#define RDU2170_FUZZ_CHECK(ok) rdu2170_fuzz_check_at((ok), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qmxtest::TempDir root;
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root.path())) abort();
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  clock_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const size_t n = size - 1 < rdu2170_fuzz_max ? size - 1 : rdu2170_fuzz_max;
  const std::string text(reinterpret_cast<const char*>(data + 1), n);
  const char* s = text.c_str();  // cut at the first NUL, as a result text is
  if ((selector & 1) == 0) {
    rdu2170::RDU2170_ITEMS items;
    rdu2170::rdu2170_parse(s, &items);
    RDU2170_FUZZ_CHECK(items.length <= 256);
    char out[2048];
    const WORD written = rdu2170::rdu2170_render(items, out, sizeof out);
    RDU2170_FUZZ_CHECK(written <= 1023);
    if (written > 0) {
      const std::string msg(out, written);
      RDU2170_FUZZ_CHECK(msg.compare(0, 3, "%1S") == 0);
      // Raw SP bytes may be anything, and a DEL of the text goes out as it is; other
      // texts stay in the language.
      if (std::strstr(s, "SP(") == nullptr && std::strchr(s, 0x7F) == nullptr) {
        const rdulang::Decoded d = rdulang::decode(msg, true);
        RDU2170_FUZZ_CHECK(d.ok());
      }
    }
  } else {
    rdu2170::RDU2170_BOX box;
    rdu2170::rdu2170_box_read(s, &box);
    if (box.w[rdu2170::BOX_DEFINED]) {
      RDU2170_FUZZ_CHECK(box.w[rdu2170::BOX_TOP] == 0 || box.w[rdu2170::BOX_TOP] == 8);
      RDU2170_FUZZ_CHECK(box.w[rdu2170::BOX_BOTTOM] == 7 || box.w[rdu2170::BOX_BOTTOM] == 15);
    } else {
      for (WORD w : box.w) RDU2170_FUZZ_CHECK(w == 0);
    }
  }
  return 0;
}
