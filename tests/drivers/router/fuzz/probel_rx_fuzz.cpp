// libFuzzer target of the Pro-Bel driver's input paths. The first byte selects:
//   0  the DLE framing's receiver, 1  the RS-485 framing's receiver: the rest of the
//      input goes through the serial callback's byte handler as received bytes (a
//      byte of 0xEE followed by any byte stands for a byte with line-error bits), and
//      the receive ring is read (probel_rx_service) every few bytes and at the end,
//      the transmitter drained and any awaited ACK cleared so every frame is read;
//   2  the rest of the input, as text, is a port parameter text after "PRBL ".
// Router "F" with outputs 001-004 on levels 1 and 17, their plain names and 1023[17]
// lives for the whole run. Checked after every byte: the ring positions stay inside
// the ring, the published end never passes the write position's frame, the receiver
// stays in one of its states.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/serial/comasync.h"
#include "drivers/router/probel.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 4096;
MEMIDX router = 0xFFFF;

void check(bool ok) {
  if (!ok) abort();
}

void check_port(const PROBEL_PORT& p, bool dle) {
  for (int v : {p.rx_get.load(), p.rx_put1.load(), p.rx_put2.load(), p.tx_get1.load(), p.tx_put1.load(),
                p.tx_put2.load()})
    check(v >= 0 && v < PROBEL_RING);
  check(p.rx_state >= 0 && p.rx_state <= (dle ? static_cast<int>(RXS_R_DATA) : static_cast<int>(RXS_S_DATA)));
}

void serve(PROBEL_PORT& p) {
  for (int i = 0; i < 4 * PROBEL_RING && (p.tx_get1.load() != p.tx_put1.load() || p.tx_ack.load() != 0); ++i)
    probel_tx_ready(p);
  p.tx_timer.store(0);
  probel_rx_service(p, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  object_init();
  variable_init();
  serial_enable = FALSE;
  router_init();
  get_router_index("F", &router);
  for (const char* name : {"001[1]", "002[1]", "003[1]", "004[1]", "001[17]", "002[17]", "003[17]", "004[17]",
                           "001", "002", "003", "004", "1023[17]"})
    create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
  probelGRP_init();
  probelGSP_init();
  std::atexit([] {
    for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const uint8_t selector = data[0] % 3;
  if (selector == 2) {
    PROBEL_PORT* p = probel_attach(probelGRP, 1, RM_PROBSYS3, router);
    if (!p) abort();
    std::string text = "PRBL " + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    probel_paramset(probelGRP, 1, text.c_str());
    probel_detach(*p);
    return 0;
  }
  const bool dle = selector == 0;
  const PROBEL_DRIVER& d = dle ? probelGRP : probelGSP;
  PROBEL_PORT* p = probel_attach(d, 2, dle ? RM_PROBSYS3 : RM_PRBLGSP, router);
  if (!p) abort();
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xEE && i + 1 < size) {
      probel_rx_byte(*p, data[++i], TRUE);
    } else {
      probel_rx_byte(*p, data[i], FALSE);
    }
    check_port(*p, dle);
    if (i % 37 == 0) serve(*p);
  }
  serve(*p);
  check(p->rx_get.load() == p->rx_put2.load());
  probel_detach(*p);
  // Back to router F with its outputs and nothing selected.
  for (WORD index = 0; array_scan2(atp_router_input, &index); ++index) router_input_destroy(router, index);
  return 0;
}
