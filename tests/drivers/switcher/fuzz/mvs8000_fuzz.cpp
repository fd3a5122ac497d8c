// libFuzzer target of the MVS-8000 and MVS-8000X readers: the first byte picks the build
// and what the rest is. Selector bit 0: the X build. Bits 1-2: 0 or 1 the receive
// machine (pairs of a gap byte, in ms on the seam clock, and a line byte; a gap byte
// with bit 7 set marks the line byte as received in error), each completed message then
// decoded as the task would; 2 the rest is one status message straight to the decoder;
// 3 the rest is a parameter string. Records bound to routers "SW" and "SX" without
// port or task. Checked after every byte: ring indices and counts in range.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/serial/comasync.h"
#include "drivers/switcher/mvs8000.h"
#include "drivers/switcher/switcher_time.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

constexpr size_t mvs8000_fuzz_max_input = 4096;
constexpr LPORT mvs8000_fuzz_port = 5;
WORD mvs8000_fuzz_record[2] = {MVS_PORTS, MVS_PORTS};
DWORD mvs8000_fuzz_now = 1000;

void mvs8000_fuzz_check(bool ok) {
  if (!ok) abort();
}

void mvs8000_fuzz_check_rings(const MVS_PORT& p) {
  mvs8000_fuzz_check(p.rx_put1 >= 0 && p.rx_put1 < MVS_RX_SLOTS);
  mvs8000_fuzz_check(p.rx_put2 >= 0 && p.rx_put2 < MVS_RX_SLOTS);
  mvs8000_fuzz_check(p.rx_get >= 0 && p.rx_get < MVS_RX_SLOTS);
  mvs8000_fuzz_check(p.rx_upcount >= 0 && p.rx_upcount <= MVS_RX_SIZE);
  mvs8000_fuzz_check(p.tx_put >= 0 && p.tx_put < MVS_TX_SLOTS && p.tx_get >= 0 && p.tx_get < MVS_TX_SLOTS);
  for (const MVS_RXBUFFER& slot : p.rx_buffer) mvs8000_fuzz_check(slot.bytecount <= MVS_RX_SIZE);
}

// What the task does with completed messages.
void mvs8000_fuzz_drain(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  while (p.rx_get != p.rx_put2) {
    const int g = (p.rx_get + 1) % MVS_RX_SLOTS;
    p.rx_get = g;
    const WORD bus = mvs_status_process(b, record, p.rx_buffer[g].buffer, p.rx_buffer[g].bytecount);
    mvs8000_fuzz_check(bus <= b.buses);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  serial_enable = FALSE;
  router_init();
  signal_init();
  MEMIDX routers[2] = {0xFFFF, 0xFFFF};
  get_router_index("SW", &routers[0]);
  get_router_index("SX", &routers[1]);
  exec_timer_tick = [] { return mvs8000_fuzz_now; };
  switcher_time.now_ms = [] { return mvs8000_fuzz_now; };
  mvs8000_init();
  mvs8000x_init();
  mvs8000_fuzz_record[0] = switcher_frame_attach(mvs8000_frame, mvs8000_fuzz_port, routers[0]);
  mvs8000_fuzz_record[1] = switcher_frame_attach(mvs8000x_frame, mvs8000_fuzz_port, routers[1]);
  if (mvs8000_fuzz_record[0] >= MVS_PORTS || mvs8000_fuzz_record[1] >= MVS_PORTS) abort();
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > mvs8000_fuzz_max_input) return 0;
  const bool x = data[0] & 1;
  const MVS_BUILD& b = x ? mvs8000x_build : mvs8000_build;
  const WORD record = mvs8000_fuzz_record[x ? 1 : 0];
  MVS_PORT& p = b.ports[record];
  const uint8_t mode = static_cast<uint8_t>((data[0] >> 1) & 3);
  if (mode == 3) {
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    mvs_paramset(b, mvs8000_fuzz_port, text.c_str());
    return 0;
  }
  if (mode == 2) {
    const WORD length = static_cast<WORD>(size - 1 > MVS_RX_SIZE ? MVS_RX_SIZE : size - 1);
    BYTE message[MVS_RX_SIZE] = {};
    for (WORD i = 0; i < length; ++i) message[i] = data[1 + i];
    mvs8000_fuzz_check(mvs_status_process(b, record, message, length) <= b.buses);
    return 0;
  }
  for (size_t at = 1; at + 2 <= size; at += 2) {
    mvs8000_fuzz_now += data[at] & 0x07;
    mvs_rx_byte(b, record, data[at + 1], (data[at] & 0x80) != 0);
    mvs8000_fuzz_check_rings(p);
    if (data[at] & 0x40) mvs8000_fuzz_drain(b, record);
  }
  mvs8000_fuzz_drain(b, record);
  mvs8000_fuzz_check_rings(p);
  return 0;
}
