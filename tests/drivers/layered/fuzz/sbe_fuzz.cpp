// libFuzzer target of the Sony SBE transport and tables. The first byte selects:
//   0: random bytes in random chunks through the frame receiver (the chunk sizes come
//      from the input too); checked: every SB command handed on lies inside the receive
//      buffer and has the length its frame gave;
//   1: random table packets {page, address high, address low, length, bytes} through
//      SBEd_memory_report; checked: the received-byte count never passes 32,768 and the
//      old copy always equals the mirror;
//   2: random names through SBEd_extract_names; checked: the parts fit their fields.
// Inputs are copied into buffers of exactly their length. Acknowledgements go to a
// port without a connection (reports are kept below the report level).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/layered/sbemem.h"
#include "exec/exec.h"
#include "platform/report.h"

namespace {

constexpr size_t kMaxInput = 4096;

void check(bool ok) {
  if (!ok) abort();
}

bool ready = false;
SBERXBUFCTL rx;

int on_command(WORD, BYTE, BYTE cc1, BYTE cc2, BYTE* ptr, int length, BOOL more) {
  check(length >= 0 && ptr >= rx.buffer && ptr + length <= rx.buffer + sizeof rx.buffer);
  check(cc1 <= 0x0F && (cc1 == 0x0C || cc2 == 0) && more <= 1);
  return 0;
}
void on_turn(WORD, BYTE type) { check(type == SBEM_DP || type == SBEM_AK || type == SBEM_NK); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  if (!ready) {
    error_report_level = 6;
    SBEt_init();
    SBEd_init();
    exec_mailbox_setup(&SBEd_port_ctrl[0].task_rdy);
    ready = true;
  }
  const uint8_t selector = data[0] % 3;
  std::vector<uint8_t> in(data + 1, data + size);
  if (selector == 0) {
    rx = SBERXBUFCTL{};
    size_t at = 0;
    size_t step = 1;
    while (at < in.size()) {
      const size_t n = std::min(in.size() - at, step);
      std::vector<uint8_t> chunk(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
      SBEt_rx_feed(0, &rx, chunk.data(), static_cast<DWORD>(chunk.size()), on_command, on_turn, nullptr);
      at += n;
      step = 1 + (in[at - 1] % 97);
    }
    check(rx.state <= SBER_DATA && rx.put <= SBE_RXBUF_SIZE);
  } else if (selector == 1) {
    SBED_CTRL& c = SBEd_port_ctrl[0];
    size_t at = 0;
    while (at + 4 <= in.size()) {
      const WORD page = static_cast<WORD>(in[at] % 3);
      const DWORD addr = static_cast<DWORD>(in[at + 1] << 8 | in[at + 2]) % 0x4100;
      const size_t n = std::min<size_t>(in[at + 3] * 8u, in.size() - at - 4);
      std::vector<uint8_t> bytes(in.begin() + static_cast<long>(at + 4), in.begin() + static_cast<long>(at + 4 + n));
      SBEd_memory_report(0, page, addr, bytes.data(), static_cast<DWORD>(bytes.size()));
      at += 4 + n;
    }
    check(c._TableDataCount <= SBE_TABLE_COMPLETE);
    check(memcmp(c._TableDataNew, c._TableDataOld, sizeof c._TableDataNew) == 0);
    if (in.size() & 1) SBEd_reset(0);
    SBEd_memory_classify(0);
  } else {
    std::string name(in.begin(), in.end());
    SONY_MNEMONIC m;
    const WORD flags = SBEd_extract_names(name.c_str(), &m, __FILE__, __LINE__);
    check(flags <= 7 && strlen(m.type_name) <= 8 && strlen(m.level_name) <= 8 && m.number <= 999);
  }
  return 0;
}
