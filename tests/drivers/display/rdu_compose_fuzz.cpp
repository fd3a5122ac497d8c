// libFuzzer target of the display-language composer: a selector byte (display type,
// five-line mark, show-address mode, edit view, glyph-download request, a port
// intensity change, clocks on the port), the display ID, the cursor and anchor
// positions and the edit mode, then a result text (cut at 299 characters) go through
// the composer and its display-code test into a port's transmit buffer with no
// transmitter. Checked: no crash, never more than 1,023 bytes, the message in the
// language (strict reader, transmit-buffer form), the pause byte 0xFD only at the end
// of a three-line display's content on a port with clocks, 0xFE never.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/comm_model.h"
#include "comm_models.h"
#include "drivers/display/rdu_msge.h"
#include "exec/exec.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/clock1.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "comm/serial/comasync.h"
#include "support/child_process.h"
#include "support/rdu_lang_decode.h"
#include "support/unit_root.h"

namespace {

constexpr WORD kPort = 3;
constexpr SDTYPE kTypes[8] = {SD_RDU_3COLOUR, SD_RDU_2COLOUR, SD_RDU_1COLOUR, SD_RDU_STATIC,
                              SD_RDU_2170,    SD_RDU_ULM4,    SD_RDU_2110,    SD_RDU_VEZIZOD};
SDVIDX g_display[8];

void check_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  abort();
}
#define check(ok) check_at((ok), __LINE__)

SDVIDX make_display(int i) {
  char name[16], key[16];
  std::snprintf(name, sizeof name, "FZ%d", i);
  std::snprintf(key, sizeof key, "13FZ%d1", i);
  const SDVIDX port = sdvalloc_port_create(name, 1, statdev_lookup[kTypes[i]].model, kPort, 16);
  check(port != SDVIDX_NULL);
  const SDVIDX index = sdvalloc_device_create(port);
  check(index != SDVIDX_NULL);
  statdev_clear(index);
  check(sname_insert(name, index) && saddr_insert(key, index));
  check(statdev_setup(index, 1, kPort, 0, 0, 1, 0, 16, kTypes[i]));
  return index;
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
  if (!statdev_init() || !clock_init()) abort();
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  rdu_msge::rdu_msg_tx_init();
  check(rdu_msge::rdu_msg_txbuffer_take(kPort));
  for (int i = 0; i < 8; ++i) g_display[i] = make_display(i);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const BYTE selector = data[0];
  const int kind = selector & 0x07;
  const SDVIDX d = g_display[kind];
  const bool five = (selector & 0x08) != 0 && kTypes[kind] == SD_RDU_2110;
  const bool clocks = (selector & 0x80) != 0;
  std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
  text = text.substr(0, text.find('\0'));
  if (text.size() > 299) text.resize(299);
  // DEL passes through the composer as it stands ("below 0x80: the character"), and is
  // not a character of the language.
  for (char& c : text)
    if (c == '\x7F') c = ' ';
  {
    STATDEV_WRITE(w, d);
    w.sd->id = data[1];
    w.sd->flags = static_cast<WORD>((five ? 0x200 : 0) | ((selector & 0x10) ? 0x20 : 0));
    std::memcpy(w.sd->text[1], text.c_str(), text.size() + 1);
    for (WORD i = 0; i < STATDEV_TEXT_SIZE; ++i) w.sd->pos[i] = i;
    const bool edit = (selector & 0x20) != 0;
    w.sd->cursor[0] = edit ? 0 : 0xFFFF;
    w.sd->cursor[1] = data[2];
    w.sd->anchor[0] = static_cast<WORD>((data[3] & 0x03) << 12);
    w.sd->anchor[1] = static_cast<WORD>(data[3] >> 2);
  }
  rdu_msge::RDU_MSG_CTRL& c = rdu_msge::rdu_msg_ctrl[kPort];
  if (selector & 0x40) c.port_intensity1 = static_cast<WORD>(c.port_intensity1 + 1);
  const WORD saved = clock_list[kPort].start;
  if (clocks) clock_list[kPort].start = 0;
  const WORD n = rdu_msge::_rdu_message_output(kPort, d, FALSE, (selector & 0x40) && (selector & 0x01), 0);
  clock_list[kPort].start = saved;
  check(n <= rdu_msge::RDU_MSG_TXBUFFER_USABLE);
  std::string out;
  {
    std::lock_guard<std::mutex> hold(c.cs_tx);
    check(c._tx_put == n && c._tx_state == rdu_msge::RDU_TX_IDLE);
    out.assign(reinterpret_cast<const char*>(rdu_msge::rdu_msg_txbuffer[c.txbuf_index]), n);
  }
  check(rdulang::decode(out, true).ok());
  check(out.find('\xFE') == std::string::npos);
  const size_t pause = out.find('\xFD');
  if (pause != std::string::npos) {
    check(clocks && !five && pause == out.size() - 1);
    check(out.size() >= 6 && out.compare(out.size() - 6, 5, "%0S%Z") == 0);
  }
  return 0;
}

#undef check
