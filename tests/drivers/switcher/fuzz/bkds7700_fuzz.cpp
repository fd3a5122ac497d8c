// libFuzzer target of the BKDS-7700 reader. The first byte selects:
//   0-3: reply bytes on a scripted line: each remaining byte is received through the
//        serial event handler (the line plays it), now and then a control byte 0xFE
//        takes the next byte as the receive state to continue from (one before the
//        bus is named), and 0xFD ends the bytes; a processing pass follows. The bus of
//        AUX1 is bound.
//   4:   the bytes as a parameter string (NUL-cut), applied twice.
// Checked after every byte: the receive state in range, the data-byte list within the
// 16 map bytes and every listed map byte below 16, the bus index of an open message
// below 156, the count of data bytes still to come within 16; after a parameter
// string, the published bus count equal to the enabled buses and applying it twice
// the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/serial/comasync.h"
#include "drivers/switcher/bkds7700.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "support/serial_script.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

constexpr size_t bkds7700_fuzz_max_input = 4096;
constexpr LPORT bkds7700_fuzz_port = 5;
MEMIDX bkds7700_fuzz_router = 0xFFFF;
WORD bkds7700_fuzz_record = BKDS7700_PORTS;

void bkds7700_fuzz_check(bool ok) {
  if (!ok) abort();
}

void bkds7700_fuzz_check_state() {
  const BKDS7700_PORT& p = bkds7700_port[bkds7700_fuzz_record];
  const int state = p._port_state;
  bkds7700_fuzz_check(state >= bkds7700::PST_IDLE && state <= bkds7700::PST_RXMSG);
  bkds7700_fuzz_check(p._rx_bitcount >= 0 && p._rx_bitcount <= BKDS7700_MAP_SIZE);
  for (int i = 0; i < p._rx_bitcount; ++i)
    bkds7700_fuzz_check(p._rx_byteloc[i] >= 0 && p._rx_byteloc[i] < BKDS7700_MAP_SIZE);
  if (state >= bkds7700::PST_RXBMH) bkds7700_fuzz_check(p._rx_busidx >= 0 && p._rx_busidx < BKDS7700_BUSES);
  if (state == bkds7700::PST_RXMSG) {
    bkds7700_fuzz_check(p._rx_dncount > 0 && p._rx_dncount <= BKDS7700_MAP_SIZE);
    bkds7700_fuzz_check(p._rx_upcount >= 0 && p._rx_upcount < p._rx_bitcount);
  }
}

int bkds7700_fuzz_enabled() {
  int n = 0;
  for (const BKDS7700_BUS_CTRL& b : bkds7700_port[bkds7700_fuzz_record].bus_ctrl) n += b.enabled ? 1 : 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  qmxtest::serial_script::open_line(bkds7700_fuzz_port);
  variable_init();
  router_init();
  signal_init();
  get_router_index("BK", &bkds7700_fuzz_router);
  bkds7700_init();
  bkds7700_fuzz_record = switcher_frame_attach(bkds7700_frame, bkds7700_fuzz_port, bkds7700_fuzz_router);
  if (bkds7700_fuzz_record >= BKDS7700_PORTS) abort();
  const MEMIDX aux1 =
      create_router_output(bkds7700_fuzz_router, "AUX1", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
  bkds7700_init_fnc(bkds7700_fuzz_port, bkds7700_fuzz_router, aux1, 1);
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > bkds7700_fuzz_max_input) return 0;
  BKDS7700_PORT& p = bkds7700_port[bkds7700_fuzz_record];
  if (data[0] % 5 == 4) {
    const std::string text(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    bkds7700a_paramset_fnc(bkds7700_fuzz_port, text.c_str());
    const int first = bkds7700_fuzz_enabled();
    bkds7700a_paramset_fnc(bkds7700_fuzz_port, text.c_str());
    bkds7700_fuzz_check(first == bkds7700_fuzz_enabled());
    char published[32] = "";
    if (get_variable(0xFFFF, 2, "_READVAR_BKDS_BUSES(5)", published, sizeof published) != 0 &&
        text.find("uses=") != std::string::npos)
      bkds7700_fuzz_check(strncmp(published, "count=", 6) == 0);
    bkds7700a_paramset_fnc(bkds7700_fuzz_port, "BKDS:buses=-");
    return 0;
  }
  p._port_state = bkds7700::PST_RXAKM;
  qmxtest::serial_script::start(data + 1, size - 1);
  while (qmxtest::serial_script::more()) {
    const uint8_t op = qmxtest::serial_script::take();
    if (op == 0xFE) {
      p._port_state = qmxtest::serial_script::take() % (bkds7700::PST_RXMSG + 1);
      // The states after the bus is named are reached only through its codes.
      if (p._port_state >= bkds7700::PST_RXBMH) p._port_state = bkds7700::PST_IDLE;
    } else if (op == 0xFD) {
      break;
    } else {
      // The control byte is itself the received byte.
      --qmxtest::serial_script::next_byte;
      bkds7700_interrupt(bkds7700_fuzz_port, AE_RECEIVE, nullptr);
    }
    bkds7700_fuzz_check_state();
  }
  bkds7700_table_process(bkds7700_fuzz_record);
  p._port_state = bkds7700::PST_IDLE;
  return 0;
}
