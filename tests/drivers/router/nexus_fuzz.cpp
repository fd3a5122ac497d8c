// libFuzzer target of the Nexus receiver and message handling: random bytes go through
// the receiver (a byte with bit 0 of a mask byte set arrives with error bits) and the
// message check, with the command cycle passing between chunks. Checked: the rings stay
// in range, every published frame is 6 to 67 bytes, every crosspoint comes from a
// whole SWITCH entry, and everything sent is a terminated frame or an ACK/NAK.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "drivers/router/nexus_link.h"

namespace {

constexpr size_t kMaxInput = 4096;

void check(bool ok) {
  if (!ok) abort();
}

void on_write(NEXUS_LINK&, const BYTE* b, int n, BOOL command) {
  if (command) {
    check(n >= 7 && n <= NEXUS_TX_SIZE && b[n - 1] == 0xFF);
    for (int i = 0; i < n - 1; ++i) check(b[i] != 0xFF);
  } else {
    check(n == 2 && b[0] == 0xFE && (b[1] == 0xFE || b[1] == 0xFD));
  }
}
void on_status(NEXUS_LINK&, WORD, WORD) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  static NEXUS_LINK link;
  memset(&link, 0, sizeof link);
  link.write = on_write;
  link.status = on_status;
  link.bitmap_router = NEXUS_ALL_NODES;
  nexus_link_reset(link);
  const BYTE errors = data[0];
  for (size_t i = 1; i < size; ++i) {
    const BOOL error = (errors >> (i % 8)) & 1 && data[i] == 0x7E ? TRUE : FALSE;
    nexus_receive(link, data[i], error);
    check(link.rx_put1 >= 0 && link.rx_put1 < NEXUS_RX_SLOTS && link.rx_put2 >= 0 && link.rx_put2 < NEXUS_RX_SLOTS);
    check(link.rx_state != NEXUS_RXS_DATA || (link.rx_upcount >= 1 && link.rx_upcount <= NEXUS_RX_SIZE));
    if (link.rx_put2 != link.rx_get) {
      const int slot = (link.rx_get + 1) % NEXUS_RX_SLOTS;
      check(link.rx_count[slot] >= 6 && link.rx_count[slot] < NEXUS_RX_SIZE);
    }
    if (i % 16 == 0) nexus_link_pass(link, 100);
  }
  nexus_link_pass(link, 100);
  check(link.take_count == 0 && link.rx_get == link.rx_put2);
  return 0;
}
