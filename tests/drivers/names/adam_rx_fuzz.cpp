// libFuzzer target of the ADAM label writer's receive side. The input is a script of
// events on one port: received bytes through adam_interrupt (the serial device seam
// plays them), now and then a selector byte that steps the executive's tick past the
// receiver's 20 ms gap, or lets the task's receive check take the published lines
// (classification, label reports against a router of a few named inputs made once per
// process, the size parser). Sent frames are dropped by the seam and their reply wait
// is cut to a millisecond. After every event the ring positions and the lines stay
// within their buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/serial/comasync.h"
#include "drivers/names/adam.h"
#include "drivers/names/names_time.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/rname.h"
#include "router/routerio.h"
#include "support/serial_script.h"

namespace {

constexpr WORD kAdamFuzzPort = 4;
constexpr size_t kAdamFuzzMaxInput = 2000;
DWORD adam_fuzz_now = 0;
MEMIDX adam_fuzz_router = 0xFFFF;
DWORD adam_fuzz_tick() { return adam_fuzz_now; }

using qmxtest::serial_script::take;

void adam_fuzz_check(const ADAM_PORT& p) {
  if (p._rx_get < 0 || p._rx_get >= ADAM_RX_LINES) abort();
  if (p._rx_put1 < 0 || p._rx_put1 >= ADAM_RX_LINES) abort();
  if (p._rx_put2 < 0 || p._rx_put2 >= ADAM_RX_LINES) abort();
  if (p._rx_state != adam::RXS_IDLE && p._rx_state != adam::RXS_DATA) abort();
  for (const ADAM_RXBUFFER& b : p.rxbuffer)
    if (b.bytecount > ADAM_BUFFER_SIZE) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  qmxtest::serial_script::open_line(kAdamFuzzPort);
  debug_flag[1] = TRUE;
  router_init();
  exec_timer_tick = adam_fuzz_tick;
  names_time.duration = [](DWORD) -> DWORD { return 1; };
  MEMIDX router = 0xFFFF;
  if (get_router_index("ADM", &router) != RETVAL_CREATED) abort();
  adam_fuzz_router = router;
  // The router goes at the end, with its inputs' name tables.
  std::atexit([] { router_destroy(adam_fuzz_router); });
  const char* const devices[][2] = {{"KP12", "CAM1"}, {"SLF2", "CAMERA"}, {"IFP3", "AB"}, {"KP", "X"}};
  for (const auto& d : devices) {
    const MEMIDX input = create_router_input(router, d[0], 1, CM_CREATE_NEW, 0xFFFF);
    if (input == 0xFFFF) abort();
    set_router_input_name(input, d[1], "");
  }
  adam_init();
  ADAM_PORT& p = adam_port[0];
  adamporttop = ADAM_PORTS - 1;
  adam_port_lookup[kAdamFuzzPort] = 0;
  p.logical_port = kAdamFuzzPort;
  p.router_index = router;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kAdamFuzzMaxInput) return 0;
  ADAM_PORT& p = adam_port[0];
  p._rx_get = p._rx_put1 = p._rx_put2 = 0;
  p._rx_state = adam::RXS_IDLE;
  p._rx_dropping = false;
  qmxtest::serial_script::start(data, size);
  while (qmxtest::serial_script::more()) {
    const uint8_t op = take();
    if (op == 0xFE) {
      adam_fuzz_now += 1u + take() % 40u;
    } else if (op == 0xFD) {
      adam_rx_message_check(&p);
    } else {
      // The selector byte is itself the first received byte.
      --qmxtest::serial_script::next_byte;
      adam_interrupt(kAdamFuzzPort, AE_RECEIVE, nullptr);
    }
    adam_fuzz_check(p);
  }
  adam_rx_message_check(&p);
  adam_fuzz_check(p);
  return 0;
}
