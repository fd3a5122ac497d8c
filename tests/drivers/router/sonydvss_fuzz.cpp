// libFuzzer target of the Sony DVS router driver. The first byte picks the kind:
//   even: a run of S-Bus frames through the receive task's frame processing (memory
//         reports of both pages, crosspoint messages, physical crosspoint reports; the
//         second byte of each piece picks the command, the sender is the router unless
//         the piece says otherwise). Each piece is a length byte, a kind byte and that
//         many data bytes. Checked: page states 0-3, the table mode 1 or 2 (or the
//         override), every crosspoint a source 0-1,023 or none, every mark 0-2, every
//         physical number 0-1,023 or none, every physical level 0-7 or none.
//   odd:  a transmit preference text for the router, applied as the "_SYSVAR_PREFS_"
//         text is (the driver re-reads it at the Router's event). Checked: MaxPacket
//         1-160, and the record fields built from the options stay in range.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/comm_port.h"
#include "drivers/router/sonydvss.h"
#include "drivers/router/sonyname.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/rinfo.h"

namespace {

constexpr size_t kMaxInput = 4096;
constexpr BYTE kSlave = 0x23;

void check(bool ok) {
  if (!ok) abort();
}

MEMIDX sony = 0xFFFF;

// Every entry of the crosspoint and physical tables in range. The scan's comparisons are
// the check's, not the driver's: left out of the coverage feedback, which keeps an input
// cheap.
__attribute__((no_sanitize("coverage"))) bool tables_in_range() {
  unsigned bad = 0;
  for (const auto& level : XptStatus)
    for (WORD v : level) bad |= static_cast<unsigned>(v >= SONY_IO_MAX) & static_cast<unsigned>(v != SONY_XPT_NONE);
  for (const auto& level : XptChange)
    for (BYTE v : level) bad |= static_cast<unsigned>(v > 2);
  for (const auto& row : XptPhysical)
    for (WORD v : row) bad |= static_cast<unsigned>(v >= SONY_IO_MAX) & static_cast<unsigned>(v != SONY_XPT_NONE);
  for (const auto& row : LevelPhysical)
    for (BYTE v : row) bad |= static_cast<unsigned>(v >= SONY_LEVELS) & static_cast<unsigned>(v != SONY_LEVEL_NONE);
  return bad == 0;
}

void frames(const uint8_t* data, size_t size) {
  sonydvss_state_reset(FALSE);
  sonydvss_expansion_override = size > 0 ? (data[0] >> 6) % 3 : 0;
  size_t at = 0;
  while (at + 2 <= size) {
    const BYTE length = data[at];
    const BYTE kind = data[at + 1];
    at += 2;
    const size_t n = length < size - at ? length : size - at;
    static const BYTE kCommand[] = {0x84, 0x89, 0x8C, 0x8C, 0x8C, 0x84, 0x89, 0x80};
    std::vector<BYTE> frame = {kSlave, kCommand[kind % 8], static_cast<BYTE>(kind & 0x80 ? kind >> 3 & 3 : 1)};
    if (frame[1] == 0x8C && n > 0) frame.push_back(kind & 0x08 ? 0x17 : 0x04);
    frame.insert(frame.end(), data + at, data + at + n);
    at += n;
    sonydvss_frame_process(frame.data(), static_cast<WORD>(frame.size()));
  }
  check(TableState[0] <= 3 && TableState[1] <= 3);
  const BYTE mode = sonydvss_expansion_override ? static_cast<BYTE>(sonydvss_expansion_override) : 0;
  check(expansion_table == 1 || expansion_table == 2 || expansion_table == mode);
  check(tables_in_range());
}

void prefs(const uint8_t* data, size_t size) {
  sonydvss_tx_reset();
  const std::string text(reinterpret_cast<const char*>(data), size);
  router_prefs_save(SYSVAR_TYPE{}, "SONY", text.c_str());
  check(MaxPacket >= 1 && MaxPacket <= 160);
  for (int i = 0; i < 400; ++i) {
    const BYTE packet = TxGetPacketNumber();
    check(packet >= 1 && packet <= MaxPacket);
    const BYTE flag = TxGetContinueFlag();
    check(flag == 0 || flag == 0x40);
  }
  check(TxGetState(SNYTXS_OUTPUT, TRUE) == SNYTXS_INPUT);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  comm_port_list_init();
  sonydvss_init();
  if (get_router_index("SONY", &sony) == RETVAL_FAIL) abort();
  router_port_set(sony, 1, sonydvss_init_fnc);
  sonyname_setup(1, sony, TRUE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  if (data[0] % 2 == 0)
    frames(data + 1, size - 1);
  else
    prefs(data + 1, size - 1);
  return 0;
}
