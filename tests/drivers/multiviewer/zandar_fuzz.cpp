// libFuzzer target of the Zandar multiviewer driver. The first byte picks the part:
// the receiver (zndr_intpt fed the rest as the multiviewer's answers, with a command
// waiting in the transmit state the second byte chooses), the result-text parse of
// the display output, or the console rendering with a buffer length taken from the
// input. Inputs are at most 2 KiB. After each step the receiver's state and positions
// stay within bounds; the sanitizers watch every buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/serial/comasync.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/zndr.h"
#include "router/fuzz/router_fuzz_start.h"
#include "support/serial_script.h"

namespace {

constexpr WORD kZandarFuzzPort = 4;
constexpr size_t kZandarFuzzMaxInput = 2048;

void zandar_fuzz_check(const tag_zndr_comm_ctrl& k) {
  if (k._rx_put >= ZNDR_RX_LINES || k._rx_bytecount >= ZNDR_BUFFER_SIZE) abort();
  const WORD rx = k._rx_state;
  if (rx != 0 && rx != 1 && rx != 3 && rx != 4) abort();
  if (k._tx_state > ZNDR_TX_NAKD) abort();
}

void zandar_fuzz_receiver(const uint8_t* data, size_t size) {
  tag_zndr_comm_ctrl& k = zndr_comm_ctrl[kZandarFuzzPort];
  k._rx_state = 0;
  k._tx_state = size > 0 ? static_cast<WORD>(data[0] % 6) : ZNDR_TX_POLL;
  if (size > 0) {
    ++data;
    --size;
  }
  qmxtest::serial_script::start(data, size);
  while (qmxtest::serial_script::more()) {
    zndr_intpt(kZandarFuzzPort, AE_RECEIVE, nullptr);
    zandar_fuzz_check(k);
    // A transmitter-ready event now and then, as the serial layer raises it.
    zndr_intpt(kZandarFuzzPort, AE_TX_READY, nullptr);
  }
  // Drain the answers posted.
  while (exec_mailbox_pend(nullptr, &zndr_port[kZandarFuzzPort].tx_ack, 1) != EXEC_RET_TIMEOUT) {
  }
}

void zandar_fuzz_parse(const uint8_t* data, size_t size) {
  std::vector<char> src(data, data + size);
  src.push_back('\0');
  char out[ZNDR_TEXT_SIZE];
  BYTE fg = ZNDR_FG_DEFAULT;
  bool failed = false;
  const WORD n = zndr_text_parse(src.data(), out, ZNDR_TEXT_SIZE, &fg, &failed);
  if (n >= ZNDR_TEXT_SIZE) abort();
}

void zandar_fuzz_copy(const uint8_t* data, size_t size) {
  const WORD length = size > 0 ? static_cast<WORD>(data[0] % 64) : 1;
  std::vector<char> src(data + (size > 0 ? 1 : 0), data + size);
  src.push_back('\0');
  // A buffer of exactly `length` bytes, so a write past it is seen.
  std::vector<char> dst(length == 0 ? 1 : length);
  const WORD n = zandar_text_copy(0, dst.data(), src.data(), length, SDVIDX_NULL);
  if (n > length) abort();
  if (length > 0 && std::memchr(dst.data(), '\0', length) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  qmxtest::serial_script::open_line(kZandarFuzzPort);
  multiviewer_time.duration = [](DWORD) -> DWORD { return 1; };
  zndr_init();
  zndrporttop = ZNDR_CTRLS - 1;
  zndr_port_index[kZandarFuzzPort] = 0;
  zandar_colour_lookup_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kZandarFuzzMaxInput) return 0;
  switch (data[0] % 3) {
    case 0: zandar_fuzz_receiver(data + 1, size - 1); break;
    case 1: zandar_fuzz_parse(data + 1, size - 1); break;
    default: zandar_fuzz_copy(data + 1, size - 1); break;
  }
  return 0;
}
