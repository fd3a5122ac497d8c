// The Pro-Bel driver's road from the wire to the Router: a tally frame (DLE framing,
// System 3 offsets) fed byte by byte through the serial callback's handler, then read
// from the receive ring (probel_rx_service), which hands the crosspoint to the Router
// twice (level name and plain name). "Direct" makes the same two _router_write_names calls
// (input created when new, then the update) without the driver. Every iteration
// changes the crosspoint (two inputs in turn), so each update records a change.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "comm/serial/comasync.h"
#include "drivers/router/probel.h"
#include "memory/array.h"
#include "memory/object.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/variable.h"

namespace {

MEMIDX router = 0xFFFF;

PROBEL_PORT& port() {
  static PROBEL_PORT* p = [] {
    router_fuzz_start();
    object_init();
    variable_init();
    serial_enable = FALSE;  // the ACKs go nowhere
    router_init();
    get_router_index("P3", &router);
    for (const char* name : {"001[17]", "001"})
      create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    std::atexit([] {
      for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
    });
    probelGRP_init();
    return probel_attach(probelGRP, 2, RM_PROBSYS3, router);
  }();
  return *p;
}

// Tally of output byte 0 (001) to input byte `input` on matrix 1 level 0 (level 17).
std::vector<BYTE> tally(BYTE input) {
  const BYTE sum = static_cast<BYTE>(0x03 + 0x10 + 0x00 + 0x00 + input + 0x05);
  return {0x10, 0x02, 0x03, 0x10, 0x10, 0x00, 0x00, input, 0x05, static_cast<BYTE>(0x100 - sum), 0x10, 0x03};
}

void BM_TallyFrameToRouter(benchmark::State& st) {
  PROBEL_PORT& p = port();
  const std::vector<BYTE> frames[2] = {tally(1), tally(2)};
  long n = 0;
  for (auto _ : st) {
    for (BYTE b : frames[n++ & 1]) probel_rx_byte(p, b, FALSE);
    p.tx_ack.store(0);
    probel_rx_service(p, 0);
  }
}

void BM_RouterUpdatesDirect(benchmark::State& st) {
  port();
  const MEMIDX outputs[2] = {get_router_output_index(router, "001[17]", 1), get_router_output_index(router, "001", 1)};
  const char* inputs[2][2] = {{"002[17]", "002"}, {"003[17]", "003"}};
  long n = 0;
  for (auto _ : st) {
    const auto& names = inputs[n++ & 1];
    for (int k = 0; k < 2; ++k) {
      create_router_input(router, names[k], 1, CM_CREATE_NEW, 0xFFFF);
      benchmark::DoNotOptimize(
          _router_write_names(router, outputs[k], 1, TRUE, FALSE, 1, names[k], __FILE__, __LINE__));
    }
  }
}

BENCHMARK(BM_TallyFrameToRouter);
BENCHMARK(BM_RouterUpdatesDirect);

}  // namespace
