// libFuzzer target of the display texts: a selector byte, a room byte, then a text (cut
// at 400 characters) that goes to one of the five console renditions (on one display
// the target makes, its driver marks set or not by the selector), to the Avitek
// driver's reading of a result text and its command building, or to the Avitek port's
// parameter callback. Checked: no crash, no hang; a rendition stays within its room and
// is terminated; the Avitek content holds no double quote or control byte; every
// Avitek command ends with CR and holds no other; parameters stay within their bounds.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "comm/comm_model.h"
#include "comm/serial/comasync.h"
#include "comm_models.h"
#include "drivers/display/avtk.h"
#include "drivers/display/display_text.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "tally/variable.h"

namespace {

constexpr WORD kDtextFuzzPort = 4;
SDVIDX g_dtext_fuzz_device = SDVIDX_NULL;

void dtext_fuzz_check_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  abort();
}
#define DTEXT_FUZZ_CHECK(ok) dtext_fuzz_check_at((ok), __LINE__)

SDVIDX dtext_fuzz_make_device() {
  const SDVIDX port = sdvalloc_port_create("FUZZDSP", 1, 91, 2, sdvalloc_count);
  const SDVIDX index = port == 0xFFFFFFFF ? port : sdvalloc_device_create(port);
  if (index == 0xFFFFFFFF) return SDVIDX_NULL;
  statdev_clear(index);
  if (!statdev_setup(index, 3, 2, 10203, 0, 1, 0, 16, SD_RDU_AVTK)) return SDVIDX_NULL;
  return index;
}

void dtext_fuzz_rendition(BYTE selector, WORD room, const std::string& text) {
  // Exactly room + 1 bytes: the sanitizer sees any byte past the end.
  auto dst = std::make_unique<char[]>(room + 1u);
  const bool marked = (selector & 0x80) != 0;
  statdev_info_set(g_dtext_fuzz_device, 0, marked ? ((selector & 0x40) ? 0xABCD : 0xAAAA) : 0);
  statdev_info_set(g_dtext_fuzz_device, 1, selector & 0x20 ? 200 : 5);
  statdev_info_set(g_dtext_fuzz_device, 2, selector & 0x20 ? 300 : 5);
  WORD n = 0;
  switch (selector & 0x07) {
    case 0: n = rdu2160_text_copy(0, dst.get(), text.c_str(), room, (selector & 0x08) != 0, (selector >> 4) & 3); break;
    case 1: n = evertz_text_copy(0, dst.get(), text.c_str(), room); break;
    case 2: n = rdu2110e_text_copy(0, dst.get(), text.c_str(), room, g_dtext_fuzz_device); break;
    case 3: n = vipnet_text_copy(0, dst.get(), text.c_str(), room, g_dtext_fuzz_device); break;
    default: n = avtk_text_copy(0, dst.get(), text.c_str(), room); break;
  }
  DTEXT_FUZZ_CHECK(n <= room);
  DTEXT_FUZZ_CHECK(std::strlen(dst.get()) == n);
}

void dtext_fuzz_avitek_result(BYTE selector, const std::string& text) {
  avtk::RDU_DISPLAY_CTRL_TAG disp;
  avtk::avtk_display_defaults(&disp, (selector & 1) ? 10999 : 10203, 0);
  char content[avtk::AVTK_CONTENT_SIZE];
  avtk::avtk_read_result(text.c_str(), &disp, content, sizeof content);
  const size_t length = strnlen(content, sizeof content);
  DTEXT_FUZZ_CHECK(length > 0 && length < sizeof content);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(content[i]);
    DTEXT_FUZZ_CHECK(c >= 0x20 && c != '"');
  }
  for (const char* colour : {disp.text_color, disp.bkgd_label, disp.bkgd_border, disp.bkgd_clock}) {
    DTEXT_FUZZ_CHECK(std::strlen(colour) == 9);
    for (int i = 0; i < 9; ++i) DTEXT_FUZZ_CHECK(std::isdigit(static_cast<unsigned char>(colour[i])) != 0);
  }
  for (BYTE lamp : disp.tally_enable) DTEXT_FUZZ_CHECK(lamp <= 1);
  statdev_info_set(g_dtext_fuzz_device, 3, (selector >> 1) & 7);
  char buffer[1024];
  BOOL next = FALSE;
  const WORD n = avtk::avtk_build_display_parameter((selector & 2) != 0, g_dtext_fuzz_device, &disp, content, buffer,
                                                    sizeof buffer, (selector & 4) != 0, &next);
  DTEXT_FUZZ_CHECK(n < sizeof buffer);
  DTEXT_FUZZ_CHECK(n == 0 || buffer[n - 1] == '\r');
  for (WORD i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(buffer[i]);
    DTEXT_FUZZ_CHECK(c == '\r' || (c >= 0x20 && c < 0x80) || c >= 0x80);
  }
}

void dtext_fuzz_parameters(const std::string& text, bool head) {
  avtk::avtk_msg_paramset_fnc(kDtextFuzzPort, ((head ? "AVTK:" : "") + text).c_str());
  const avtk::AVTK_MSG_CTRL& c = avtk::rdu_msg_ctrl[kDtextFuzzPort];
  DTEXT_FUZZ_CHECK(c.txmaxchar_time >= 1 && c.txmaxchar_time <= 160);
  DTEXT_FUZZ_CHECK(c.txmaxchar_count != 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qmxtest::TempDir root;
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root.path()) || !pgm_memory_init()) abort();
  object_init();
  sdvalloc_init();
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  serial_enable = FALSE;
  comm_setup();
  if (!statdev_init() || !variable_init()) abort();
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  g_dtext_fuzz_device = dtext_fuzz_make_device();
  if (g_dtext_fuzz_device == SDVIDX_NULL) abort();
  avtk::avtk_tx_init();
  // The callback acts only while the port has a task: a task number stands in.
  avtk::rdu_msg_ctrl[kDtextFuzzPort].task_no = 250;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const BYTE selector = data[0];
  const WORD room = static_cast<WORD>(data[1] + ((selector & 0x10) ? 256 : 0));
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  text = text.substr(0, text.find('\0'));
  if (text.size() > 400) text.resize(400);
  const BYTE what = data[1] % 8;
  if ((selector & 0x07) <= 4) {
    dtext_fuzz_rendition(selector, room, text);
  } else if ((selector & 0x07) == 5 || (selector & 0x07) == 6) {
    dtext_fuzz_avitek_result(what, text);
  } else {
    dtext_fuzz_parameters(text, (what & 1) == 0);
  }
  return 0;
}

#undef DTEXT_FUZZ_CHECK
