// libFuzzer target of the 5311 box's answers: the first byte picks the parser (5311A
// pairs or 5311V frames) and the groups requested, the rest is the answer, handed over
// on a heap copy of exactly its length so that ASan catches any read past it. The
// group records of the port stay whole: nothing is written outside them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gpi/dio5311.h"
#include "gpi/dio5311_internal.h"
#include "gpi/gpi_hooks.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qmxtest::TempDir root;
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root.path())) abort();
  rws_module_init();
  dio5311_init();
  // Port index 0 as a mapped port at input 1024, without tasks or a serial line.
  dio5311_port_ctrl[0].logical_port = 2;
  dio5311_port_ctrl[0].input_start_group = 128;
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 400) return 0;
  const bool virtual_port = data[0] & 1;
  // Bit 1 of the selector: every group requested, else only the even ones.
  const DDWORD groups = (data[0] & 2) ? ~DDWORD{0} : 0x5555555555555555ull;
  const size_t length = size - 1;
  auto answer = std::make_unique<BYTE[]>(length == 0 ? 1 : length);
  if (length != 0) std::memcpy(answer.get(), data + 1, length);
  DIO5311_POST post{};
  const DIO5311PORT& p = dio5311_port_ctrl[0];
  if (virtual_port) {
    const WORD frames = dio5311_virtual_apply(0, answer.get(), static_cast<WORD>(length), groups, &post);
    if (frames > length / 2) abort();  // each frame takes at least two bytes of the search
  } else {
    dio5311_reply_apply(0, answer.get(), static_cast<WORD>(length), groups, &post);
  }
  if (post.change_count > 1) abort();  // the post step never leaves more than one held change
  if (p.logical_port != 2 || p.input_start_group != 128) abort();
  return 0;
}
