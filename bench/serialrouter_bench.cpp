// The Leitch driver's receive road: the bytes of one status reply ("S:01A,3" and CR),
// each through the receive handler's framing and ring as the port's events deliver
// them, then the port task's message check: parser, device names, output look-up and
// router output control's status entry, which writes the crosspoint in the Router.
// Every pass alternates the reported input, so each one changes the crosspoint.
// "BareOutputUpdate" is router output control's status entry alone for the same
// crosspoint change. Goal: the whole road within 1.5 times the bare update.
#include <benchmark/benchmark.h>

#include <cstring>

#include "drivers/serialrouter/leitcha.h"
#include "router/routerio.h"
#include "router/routeroc.h"

#include "serial_router_bench.h"

namespace {

constexpr LPORT kPort = 3;
MEMIDX router = 0xFFFF;
MEMIDX output = 0xFFFF;

SRCORE_PORT& port() { return leitch_port_ctrl[0].core; }

void start() {
  static bool started = [] {
    bench_serial_routers_start();
    get_router_index("LTC", &router);
    output = create_router_output(router, "026[1]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    create_router_input(router, "003[1]", 1, CM_CREATE_NEW, 0xFFFF);
    create_router_input(router, "004[1]", 1, CM_CREATE_NEW, 0xFFFF);
    bench_routers_destroy_at_exit();
    // Record 0 serves the router on port 3 as a set-up leaves it (no device, no task).
    _leitcha_init(RM_LEITCH32A);
    SRCORE_PORT& p = port();
    leitch_state.top = LEITCH_RECORDS - 1;
    leitch_state.by_logical_port[kPort] = 0;
    bench_serve_port(p, kPort, router);
    return true;
  }();
  (void)started;
}

void BM_ReplyToCrosspoint(benchmark::State& st) {
  start();
  static const char* const replies[2] = {"S:01A,3\r", "S:01A,4\r"};
  long pass = 0;
  for (auto _ : st) {
    const char* reply = replies[pass++ & 1];
    for (const char* c = reply; *c; ++c) srcore_receive(leitch_state, port(), static_cast<BYTE>(*c));
    leitcha_message_check(kPort, &leitch_port_ctrl[0]);
  }
}

void BM_BareOutputUpdate(benchmark::State& st) {
  start();
  static const char* const inputs[2] = {"003[1]", "004[1]"};
  long pass = 0;
  for (auto _ : st)
    router_control_output_update(kPort, router, output, 1, inputs[pass++ & 1], 0, 500, leitcha_take_event);
}

BENCHMARK(BM_ReplyToCrosspoint);
BENCHMARK(BM_BareOutputUpdate);

}  // namespace
