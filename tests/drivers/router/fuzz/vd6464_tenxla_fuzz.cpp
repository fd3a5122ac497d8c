// libFuzzer target of the VD6464 and TEN-XL drivers. The first byte selects:
//   0: the bytes, cut into random chunks (sizes drawn from the next two bytes), go
//      through the receive handler's three-byte framing one byte at a time; after each
//      chunk the completed messages are decoded (sometimes not, so the ring fills);
//   1: the bytes as a level name, an output and an input for the take message;
//   2: the bytes as the text of the background-request variable;
//   3: the bytes, in random chunks, through the TEN-XL framing, a request going out
//      between some chunks, each completed reply mapped onto the output asked for;
//   4: the bytes after "TENXLA:" as the TEN-XL port's parameter text.
// Checked: ring positions inside the ring and agreeing with each other, every completed
// message starting with a byte whose bit 7 is set and with 0x90 or 0xA0 in it, every
// reported level among the 16 levels, every take message well formed; the TEN-XL ring
// inside its bounds and the parameters inside their ranges.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/router/tenxla.h"
#include "drivers/router/vd6464.h"
#include "router/fuzz/router_fuzz_start.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 4096;
constexpr LPORT kPort = 3;

void check(bool ok) {
  if (!ok) abort();
}

NCP_PORT& port() { return ncp_port[0]; }
TENXLA_PORT& txl() { return tenxla_port[0]; }

void check_txl() {
  const TENXLA_PORT& p = txl();
  check(p.rx_put1 >= 0 && p.rx_put1 < TENXLA_RX_SLOTS && p.rx_put2.load() >= 0 &&
        p.rx_put2.load() < TENXLA_RX_SLOTS);
  check(p.rx_upcount >= 0 && p.rx_upcount <= 3);
  if (p.rx_state == TENXLA_RXS_IDLE) check(p.rx_put1 == p.rx_put2.load());
}

void check_ring() {
  const NCP_PORT& p = port();
  check(p.rx_put1 >= 0 && p.rx_put1 < NCP_RX_SLOTS && p.rx_put2.load() >= 0 && p.rx_put2.load() < NCP_RX_SLOTS);
  check(p.rx_get.load() >= 0 && p.rx_get.load() < NCP_RX_SLOTS);
  check(p.rx_upcount >= 0 && p.rx_upcount <= 3);
  check(p.rx_state == NCP_RXS_IDLE || p.rx_state == NCP_RXS_GETMSG);
  if (p.rx_state == NCP_RXS_IDLE) check(p.rx_put1 == p.rx_put2.load());
  // Every message waiting in the ring began with a byte that may start one.
  for (int i = p.rx_get.load(); i != p.rx_put2.load();) {
    i = (i + 1) & (NCP_RX_SLOTS - 1);
    const BYTE first = p.rx_buf[i].buffer[0];
    check((first & 0x90) == 0x90 || (first & 0xA0) == 0xA0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  ncp_init();
  // Record 0 serves logical port 3 as a set-up leaves it, without a device or a task.
  SRCORE_PORT& p = port().core;
  ncp_state.top = NCP_RECORDS - 1;
  ncp_state.by_logical_port[kPort] = 0;
  p.logical_port = kPort;
  exec_mailbox_setup(&p.rx_rdy);
  p.ready = TRUE;
  tenxla_init();
  SRCORE_PORT& t = txl().core;
  tenxla_state.top = TENXLA_RECORDS - 1;
  tenxla_state.by_logical_port[kPort + 1] = 0;
  t.logical_port = kPort + 1;
  exec_mailbox_setup(&t.rx_rdy);
  t.ready = TRUE;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > kMaxInput) return 0;
  const uint8_t selector = data[0] % 5;
  const uint8_t* bytes = data + 3;
  size_t left = size - 3;
  if (selector == 1) {
    const WORD output = static_cast<WORD>(data[1] | (left > 0 ? bytes[0] << 8 : 0)) % 300;
    const WORD input = static_cast<WORD>(data[2]);
    std::string level(reinterpret_cast<const char*>(bytes), left);
    level = level.substr(0, strnlen(level.c_str(), 5));
    BYTE m[3] = {};
    const WORD n = ncp_take_message(level.c_str(), output, input, m);
    check(n == 0 || n == 3);
    if (n == 3) {
      check((m[0] & 0xF0) == 0x90 || (m[0] & 0xF0) == 0xA0);
      check(m[1] < 0x80 && m[2] < 0x80);
      check(m[1] == output - 1 && m[2] == input - 1);
    }
    return 0;
  }
  if (selector == 2) {
    const std::string text(reinterpret_cast<const char*>(bytes), left);
    const BOOL before = ncp_background_request;
    ncp_variable_hdlr(SV_NCP_PARM, text.c_str());
    char published[16] = "";
    get_variable(0xFFFF, 2, "_READVAR_NCP_BACKGROUND", published, sizeof published);
    if (ncp_background_request != before) check(strcmp(published, ncp_background_request ? "on" : "off") == 0);
    return 0;
  }
  if (selector == 4) {
    std::string text = "TENXLA:";
    text.append(reinterpret_cast<const char*>(bytes), left);
    TENXLA_PORT& p = txl();
    tenxla_param_apply(p, text.c_str());
    check(tenxla_poll_time.load() > 20 && tenxla_request_time.load() > 20);
    check(p.num_bus >= 1 && p.num_bus <= 100 && p.num_input >= 1 && p.num_input <= 16);
    check(p.inpname_format == QIPFMT_3D || p.inpname_format == QIPFMT_1D);
    return 0;
  }
  uint32_t seed = data[1] | (data[2] << 8);
  if (selector == 3) {
    TENXLA_PORT& p = txl();
    while (left > 0) {
      seed = seed * 1103515245u + 12345u;
      const size_t chunk = std::min<size_t>(left, 1 + (seed >> 16) % 40);
      for (size_t i = 0; i < chunk; ++i) tenxla_receive(p, bytes[i]);
      check_txl();
      if ((seed >> 8) & 1) p.rx_resync = true;  // a request went out
      p.bus_request = static_cast<WORD>((seed >> 4) % 120);
      p.level_request = static_cast<WORD>((seed >> 12) % 4);
      if ((seed >> 9) & 3) tenxla_rx_message_process(p);
      bytes += chunk;
      left -= chunk;
    }
    tenxla_rx_message_process(p);
    check(p.rx_get.load() == p.rx_put2.load());
    return 0;
  }
  while (left > 0) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min<size_t>(left, 1 + (seed >> 16) % 600);
    for (size_t i = 0; i < chunk; ++i) ncp_receive(port(), bytes[i]);
    check_ring();
    if ((seed >> 8) & 3) {
      ncp_rx_message_process(port());
      check(port().rx_get.load() == port().rx_put2.load());
      check((port().level_report & ~0xFFFF) == 0);
    }
    bytes += chunk;
    left -= chunk;
  }
  ncp_rx_message_process(port());
  return 0;
}
