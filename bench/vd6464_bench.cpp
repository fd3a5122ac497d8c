// The VD6464 driver's receive road: the three bytes of one video status (level 2,
// output 5), each through the receive handler's framing and ring as the port's events
// deliver them, then the port task's decode: both namings' device names, output
// look-ups and router output control's status entry for 005[2] and 005[V2], which
// write both crosspoints in the Router. Every pass alternates the reported input, so
// each one changes both crosspoints. "BareOutputUpdates" is router output control's
// status entry alone for the same two crosspoint changes. Goal: the whole road within
// 1.5 times the bare updates.
#include <benchmark/benchmark.h>

#include "drivers/router/vd6464.h"
#include "router/routerio.h"
#include "router/routeroc.h"

#include "serial_router_bench.h"

namespace {

constexpr LPORT kPort = 3;
MEMIDX router = 0xFFFF;
MEMIDX plain = 0xFFFF;
MEMIDX named = 0xFFFF;

NCP_PORT& port() { return ncp_port[0]; }

void start() {
  static bool started = [] {
    bench_serial_routers_start();
    get_router_index("VDX", &router);
    plain = create_router_output(router, "005[2]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    named = create_router_output(router, "005[V2]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    for (const char* input : {"009[2]", "010[2]", "009[V2]", "010[V2]"})
      create_router_input(router, input, 1, CM_CREATE_NEW, 0xFFFF);
    bench_routers_destroy_at_exit();
    // Record 0 serves the router on port 3 as a set-up leaves it (no device, no task).
    ncp_init();
    SRCORE_PORT& p = port().core;
    ncp_state.top = NCP_RECORDS - 1;
    ncp_state.by_logical_port[kPort] = 0;
    bench_serve_port(p, kPort, router);
    return true;
  }();
  (void)started;
}

void BM_StatusToCrosspoints(benchmark::State& st) {
  start();
  static const BYTE statuses[2][3] = {{0xA1, 0x04, 0x08}, {0xA1, 0x04, 0x09}};
  long pass = 0;
  for (auto _ : st) {
    const BYTE* status = statuses[pass++ & 1];
    for (int i = 0; i < 3; ++i) ncp_receive(port(), status[i]);
    ncp_rx_message_process(port());
  }
}

void BM_BareOutputUpdates(benchmark::State& st) {
  start();
  static const char* const inputs[2][2] = {{"009[2]", "009[V2]"}, {"010[2]", "010[V2]"}};
  long pass = 0;
  for (auto _ : st) {
    const char* const* in = inputs[pass++ & 1];
    router_control_output_update(kPort, router, plain, 1, in[0], 0, 1000, ncp_take_event);
    router_control_output_update(kPort, router, named, 1, in[1], 0, 1000, ncp_take_event);
  }
}

BENCHMARK(BM_StatusToCrosspoints);
BENCHMARK(BM_BareOutputUpdates);

}  // namespace
