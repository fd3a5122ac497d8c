// libFuzzer target of the ZIZU link layer: the input is a script of events on one
// port: received bytes through rdu_zizu_intpt (the serial device seam plays them),
// transmit-ready events, queued messages, steps of the executive's tick past the 2 ms
// byte gap and the 20 ms window, and the port task's taking of received messages
// (rdu_zizu_message_process). After every event the ring positions and the published
// slots stay within their buffers.
#include <cstdint>
#include <cstdlib>

#include "comm/serial/comasync.h"
#include "drivers/names/rdu_zizu.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "support/child_process.h"
#include "support/serial_script.h"

namespace {

constexpr WORD kZizuFuzzPort = 4;
DWORD zizu_fuzz_now = 0;
DWORD zizu_fuzz_tick() { return zizu_fuzz_now; }

using qmxtest::serial_script::take;

void zizu_fuzz_check(const RDU_ZIZU_PORT& p) {
  if (p._rx_get1 >= ZIZU_RX_SLOTS || p._rx_put1 >= ZIZU_RX_SLOTS || p._rx_put2 >= ZIZU_RX_SLOTS) abort();
  if (p._rx_put3 > ZIZU_RX_SLOTS || p._rx_upcount > ZIZU_SLOT_SIZE) abort();
  if (p._tx_get1 >= ZIZU_TX_SLOTS || p._tx_put1 >= ZIZU_TX_SLOTS) abort();
  if (p._tx_dncount > 255 || p._tx_upcount > ZIZU_SLOT_SIZE) abort();
  for (const ZIZU_SLOT& s : p._rx_buffer)
    if (s.bytecount > ZIZU_SLOT_SIZE) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmxtest::serial_script::open_line(kZizuFuzzPort);
  exec_timer_tick = zizu_fuzz_tick;
  rdu_zizu_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4000) return 0;
  rdu_zizu_init();
  if (rdu_zizu_entry_take(kZizuFuzzPort) == ZIZU_NO_ENTRY) abort();
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[rdu_zizu_port_lookup[kZizuFuzzPort]];
  for (HANDLE* h : {&p._event_tx_req, &p._event_tx_ack, &p._event_tx_nak, &p._event_rx_msg})
    if (*h == nullptr) *h = CreateEvent(nullptr, FALSE, FALSE, "zizu fuzz");
  rdu_zizu_link_reset(p);
  qmxtest::serial_script::start(data, size);
  while (qmxtest::serial_script::more()) {
    const uint8_t op = take();
    switch (op % 16) {
      case 12:
        rdu_zizu_intpt(kZizuFuzzPort, AE_TX_READY, nullptr);
        break;
      case 13: {
        BYTE msg[24];
        const WORD n = static_cast<WORD>(take() % sizeof msg);
        for (WORD i = 0; i < n; ++i) msg[i] = take();
        rdu_zizu_tx_write(kZizuFuzzPort, n, msg, op & 0x80 ? TRUE : FALSE);
        break;
      }
      case 14:
        zizu_fuzz_now += 1u + take() % 40u;
        break;
      case 15:
        rdu_zizu_message_process(kZizuFuzzPort);
        break;
      default:
        rdu_zizu_intpt(kZizuFuzzPort, AE_RECEIVE, nullptr);
        break;
    }
    zizu_fuzz_check(p);
  }
  rdu_zizu_port_lookup[kZizuFuzzPort] = ZIZU_NO_ENTRY;
  return 0;
}
