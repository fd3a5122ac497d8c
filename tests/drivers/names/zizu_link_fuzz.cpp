// libFuzzer target of the ZIZU link layer: the input is a script of events on one
// port: received bytes through rdu_zizu_intpt (the serial device seam plays them),
// transmit-ready events, queued messages, steps of the executive's tick past the 2 ms
// byte gap and the 20 ms window, and the port task's taking of received messages
// (rdu_zizu_message_process). After every event the ring positions and the published
// slots stay within their buffers. The first byte is a selector: odd, the port has a
// names receiver whose router (inputs and bus outputs, built once per process) takes
// the received names and crosspoints; even, no receiver.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "comm/serial/comasync.h"
#include "drivers/names/rdu_zizu.h"
#include "drivers/names/swr_zizu.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "tally/variable.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "support/child_process.h"
#include "support/serial_script.h"

namespace {

constexpr WORD kZizuFuzzPort = 4;
constexpr WORD kZizuFuzzRouterPort = 5;
MEMIDX zizu_fuzz_router = 0xFFFF;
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
  router_fuzz_start();
  qmxtest::serial_script::open_line(kZizuFuzzPort);
  exec_timer_tick = zizu_fuzz_tick;
  rdu_zizu_init();
  variable_init();
  router_init();
  get_router_index("SW", &zizu_fuzz_router);
  if (zizu_fuzz_router == 0xFFFF) abort();
  char name[16];
  for (unsigned i = 0; i < 24; ++i) {
    std::snprintf(name, sizeof name, "%u", i);
    create_router_input(zizu_fuzz_router, name, 1, CM_CREATE_NEW, 0xFFFF);
  }
  for (const char* o : {"PPPGM", "ME2PGM", "ME4K4K", "AUX1", "AUX48", "000[2]", "009[4]", "001[16]"})
    create_router_output(zizu_fuzz_router, o, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4000) return 0;
  const bool receiver = data[0] % 2 == 1;
  ++data;
  --size;
  rdu_zizu_init();
  swr_zizu_init();
  if (receiver) {
    SWR_ZIZU_CTRL& c = swr_zizu_ctrl[0];
    c.mpk_logical_port = kZizuFuzzRouterPort;
    c.zizu_logical_port = kZizuFuzzPort;
    c.router_index = zizu_fuzz_router;
    swr_mpk_port_lookup[kZizuFuzzRouterPort] = 0;
    swr_zizu_port_lookup[kZizuFuzzPort] = 0;
  }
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
