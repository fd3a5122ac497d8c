// libFuzzer target of the Snell & Wilcox switcher driver. The first byte selects:
//   0: the bytes, one at a time, through the receiver; whenever it holds a complete
//      message, the message is taken and processed as the receive task does;
//   1: the bytes as one table of 53 (zero-padded), its checksum made right unless the
//      second byte's bit 0 says otherwise, processed with the length the third byte
//      gives (1-53).
// Checked: the receiver's state and count inside their ranges; a complete message
// starting with 0xF0, ending with 0xFF and summing to 0 with its checksum; a processed
// table's decoded copy holding block 0 as received and nothing past position 48.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/serial/comasync.h"
#include "drivers/router/snellwilcox.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 2048;
constexpr LPORT kPort = 3;
MEMIDX router = 0xFFFF;

void check(bool ok) {
  if (!ok) abort();
}

WORD index() { return snellwilcox_port_index[kPort]; }

void check_decoded(BOOL processed) {
  const BYTE* t = _new_table[index()];
  if (!processed) return;
  check(memcmp(t, _snellwilcox_new_table[index()], 11) == 0);
  for (WORD i = 49; i < SNW_MESSAGE_SIZE; ++i) check(t[i] == 0);
}

void take_if_complete() {
  WKSPC_ASYNC& w = async_workspace[kPort];
  check(w._rx_state <= SNW_RX_COMPLETE);
  check(w._rx_put <= SNW_MESSAGE_SIZE);
  if (w._rx_state != SNW_RX_COMPLETE) return;
  const BYTE* m = snellwilcox_rxbuffer[index()];
  const SNW_CHECKSUM c = _snellwilcox_table_checksum[index()];
  check(c.length >= 2 && c.length <= SNW_MESSAGE_SIZE && m[0] == 0xF0 && m[c.length - 1] == 0xFF);
  unsigned sum = c.checksum;
  for (WORD i = 0; i < c.length; ++i) sum += m[i];
  check((sum & 0xFF) == 0);
  memcpy(_snellwilcox_new_table[index()], m, SNW_MESSAGE_SIZE);
  w._rx_state = SNW_RX_IDLE;
  check_decoded(snellwilcox_table_process(kPort, router, c.checksum, c.length));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  serial_enable = FALSE;
  router_init();
  signal_init();
  get_router_index("SW", &router);
  snellwilcox_init();
  if (!snellwilcox_router_setup(router) || !snellwilcox_port_attach(kPort, router)) abort();
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > kMaxInput) return 0;
  const uint8_t selector = data[0] % 2;
  const uint8_t* bytes = data + 3;
  const size_t left = size - 3;
  if (selector == 0) {
    for (size_t i = 0; i < left; ++i) {
      snellwilcox_receive(kPort, bytes[i]);
      take_if_complete();
    }
    return 0;
  }
  BYTE* m = _snellwilcox_new_table[index()];
  memset(m, 0, SNW_MESSAGE_SIZE);
  memcpy(m, bytes, left < SNW_MESSAGE_SIZE ? left : SNW_MESSAGE_SIZE);
  const WORD length = static_cast<WORD>(1 + data[2] % SNW_MESSAGE_SIZE);
  unsigned sum = 0;
  for (WORD i = 0; i < length; ++i) sum += m[i];
  BYTE checksum = static_cast<BYTE>(0x100 - (sum & 0xFF));
  if (data[1] & 1) checksum = static_cast<BYTE>(checksum + 1 + (data[1] >> 1) % 255);
  const BOOL processed = snellwilcox_table_process(kPort, router, checksum, length);
  if (data[1] & 1) check(!processed);
  check_decoded(processed);
  return 0;
}
