// libFuzzer target of the Leitch driver's receive side. The first byte selects:
//   0: the bytes, cut into random chunks (sizes drawn from the next two bytes), go
//      through the receive handler's framing and ring one character at a time, as the
//      port's events deliver them; after each chunk the completed replies are taken
//      from the ring (sometimes not, so the ring fills) and run through the parser;
//   1: the bytes as one reply for the parser;
//   2: the bytes after "LEITCH:" as the port's parameter text.
// Checked: ring positions inside the ring and agreeing with each other, every completed
// reply 1-512 bytes ending in CR with no empty one, every parsed crosspoint at a level
// 1-16, the pacing values inside their bounds and exactly one duty in force.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/serialrouter/leitcha.h"
#include "drivers/serialrouter/srcore.h"
#include "router/fuzz/router_fuzz_start.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 4096;
constexpr LPORT kPort = 3;

void check(bool ok) {
  if (!ok) abort();
}

SRCORE_PORT& port() { return leitch_port_ctrl[0].core; }

void drain() {
  SRCORE_PORT& p = port();
  while (p._rx_get.load() != p._rx_put2.load()) {
    const int slot = (p._rx_get.load() + 1) & 7;
    p._rx_get = slot;
    const SRCORE_BUFFER& b = p._rx_buf[slot];
    check(b.bytecount >= 1 && b.bytecount <= SRCORE_BUFFER_SIZE);
    check(b.buffer[b.bytecount - 1] == '\r');
    check(b.bytecount > 1 || b.buffer[0] != '\r');
    SRCORE_XPT xpt = {};
    if (leitcha_parse_reply(b.buffer, b.bytecount, &xpt)) check(xpt.level >= 1 && xpt.level <= 16);
  }
}

void check_ring() {
  const SRCORE_PORT& p = port();
  check(p._rx_put1 >= 0 && p._rx_put1 < 8 && p._rx_put2.load() >= 0 && p._rx_put2.load() < 8);
  check(p._rx_get.load() >= 0 && p._rx_get.load() < 8);
  check(p._rx_upcount >= 0 && p._rx_upcount <= SRCORE_BUFFER_SIZE);
  check(p._rx_state == RXS_IDLE || p._rx_state == RXS_RECEIVING);
  // Idle, the slot being filled is the last completed one.
  if (p._rx_state == RXS_IDLE) check(p._rx_put1 == p._rx_put2.load());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  _leitcha_init(RM_LEITCH32A);
  // Record 0 serves logical port 3 as a set-up leaves it, without a device or a task.
  SRCORE_PORT& p = port();
  leitch_state.top = LEITCH_RECORDS - 1;
  leitch_state.by_logical_port[kPort] = 0;
  p.logical_port = kPort;
  exec_mailbox_setup(&p.rx_rdy);
  p.ready = TRUE;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > kMaxInput) return 0;
  const uint8_t selector = data[0] % 3;
  const uint8_t* bytes = data + 3;
  size_t left = size - 3;
  if (selector == 1) {
    SRCORE_XPT xpt = {};
    if (leitcha_parse_reply(bytes, static_cast<WORD>(left), &xpt)) check(xpt.level >= 1 && xpt.level <= 16);
    return 0;
  }
  if (selector == 2) {
    std::string text = "LEITCH:";
    text.append(reinterpret_cast<const char*>(bytes), left);
    LEITCH_PORT& p = leitch_port_ctrl[0];
    leitcha_param_apply(p, text.c_str());
    check(p.tx_timeout >= LEITCH_TX_TIMEOUT_MIN && p.tx_timeout <= LEITCH_TX_TIMEOUT_MAX);
    check((p.tx_nul_freq == 0) != (p.tx_req_freq == 0));
    check(p.tx_nul_freq <= LEITCH_DUTY_MAX && p.tx_req_freq <= LEITCH_DUTY_MAX);
    return 0;
  }
  uint32_t seed = data[1] | (data[2] << 8);
  while (left > 0) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min<size_t>(left, 1 + (seed >> 16) % 600);
    for (size_t i = 0; i < chunk; ++i) srcore_receive(leitch_state, port(), bytes[i]);
    check_ring();
    if ((seed >> 8) & 3) drain();
    bytes += chunk;
    left -= chunk;
  }
  drain();
  return 0;
}
