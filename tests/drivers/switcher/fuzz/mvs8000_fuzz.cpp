// libFuzzer target of the MVS-8000 and MVS-8000X readers: the first byte picks the build
// and what the rest is. Selector bit 0: the X build. Bits 1-2: 0 or 1 a scripted serial
// line through the build's event handler; 2 the rest is one status message straight to
// the decoder; 3 the rest is a parameter string. On the line the target and the line
// share the script: each event byte moves the seam clock by its bits 0-2 (ms), then
// bit 7 gives a line-status event (the handler takes the next byte and drops it), else
// a receive event (the handler takes the next byte); bit 6 lets the task decode the
// completed messages; bit 5 gives a transmitter-ready event; bit 4 queues the request
// of the bus the next byte names (tx_write on the simulated network, no wait); bit 3
// sets the transmit state to the next byte modulo 3 (idle, break, name pending), as the
// task does before a break or a name. Records bound to routers "SW" and "SX" on one
// line without task. Checked after every event: ring indices and counts in range.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/serial/comasync.h"
#include "drivers/switcher/mvs8000.h"
#include "drivers/switcher/switcher_time.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "support/serial_script.h"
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
  mvs8000_fuzz_check(p.tx_dncount >= -1 && p.tx_dncount < MVS_TX_SIZE);
  mvs8000_fuzz_check(p.tx_upcount >= 0 && p.tx_upcount <= MVS_TX_SIZE);
  for (const MVS_TXBUFFER& slot : p.tx_buffer) mvs8000_fuzz_check(slot.bytecount <= MVS_TX_SIZE);
  for (const MVS_RXBUFFER& slot : p.rx_buffer) mvs8000_fuzz_check(slot.bytecount <= MVS_RX_SIZE);
}

// Each input starts from idle rings and an idle transmitter.
void mvs8000_fuzz_idle(MVS_PORT& p) {
  p.rx_put1 = 0;
  p.rx_put2 = 0;
  p.rx_get = 0;
  p.rx_upcount = 0;
  p.rx_dncount = 0;
  p.rx_state = MVS_RXS_IDLE;
  p.tx_put = 0;
  p.tx_get = 0;
  p.tx_upcount = 0;
  p.tx_dncount = -1;
  p.tx_state = MVS_TXS_IDLE;
  p.ring_reset = false;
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
  qmxtest::serial_script::open_line(mvs8000_fuzz_port);
  variable_init();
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
  debug_flag[MVS_FLAG_SIMULATE] = TRUE;  // tx_write waits for no answer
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
  void (*const handler)(WORD, WORD, void*) = x ? mvs8000x_interrupt : mvs8000_interrupt;
  mvs8000_fuzz_idle(p);
  qmxtest::serial_script::start(data + 1, size - 1);
  while (qmxtest::serial_script::more()) {
    const uint8_t op = qmxtest::serial_script::take();
    mvs8000_fuzz_now += op & 0x07;
    if (op & 0x08) p.tx_state = qmxtest::serial_script::take() % 3;
    handler(mvs8000_fuzz_port, (op & 0x80) ? AE_LINE : AE_RECEIVE, nullptr);
    mvs8000_fuzz_check_rings(p);
    if (op & 0x40) mvs8000_fuzz_drain(b, record);
    if (op & 0x20) handler(mvs8000_fuzz_port, AE_TX_READY, nullptr);
    if (op & 0x10) {
      const MVS_BUS& bus = mvs_bus(b, static_cast<WORD>(qmxtest::serial_script::take() % b.buses));
      BYTE frame[4];
      memcpy(frame, bus.tx, sizeof frame);
      if (bus.tx[0] > 0) (x ? mvs8000x::tx_write : mvs8000::tx_write)(mvs8000_fuzz_port, static_cast<WORD>(bus.tx[0] + 1), frame);
    }
    mvs8000_fuzz_check_rings(p);
  }
  mvs8000_fuzz_drain(b, record);
  mvs8000_fuzz_check_rings(p);
  return 0;
}
