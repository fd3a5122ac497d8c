// The VD6464 driver's receive road: the three bytes of one video status (level 2,
// output 5), each through the receive handler's framing and ring as the port's events
// deliver them, then the port task's decode: both namings' device names, output
// look-ups and router output control's status entry for 005[2] and 005[V2], which
// write both crosspoints in the Router. Every pass alternates the reported input, so
// each one changes both crosspoints. "BareOutputUpdates" is router output control's
// status entry alone for the same two crosspoint changes. Goal: the whole road within
// 1.5 times the bare updates.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm_models.h"
#include "drivers/router/vd6464.h"
#include "exec/rws.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "router/routeroc.h"

namespace {

constexpr LPORT kPort = 3;
MEMIDX router = 0xFFFF;
MEMIDX plain = 0xFFFF;
MEMIDX named = 0xFFFF;

NCP_PORT& port() { return ncp_port[0]; }

void start() {
  static bool started = [] {
    router_fuzz_start();  // the router programs' start: core, stores, router pools
    router_init();
    rws_module_init();
    comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
    serial_enable = FALSE;  // no devices: the road ends in the Router, not on a line
    comm_init();
    comm_setup();
    get_router_index("VDX", &router);
    plain = create_router_output(router, "005[2]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    named = create_router_output(router, "005[V2]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    for (const char* input : {"009[2]", "010[2]", "009[V2]", "010[V2]"})
      create_router_input(router, input, 1, CM_CREATE_NEW, 0xFFFF);
    std::atexit([] {
      for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
    });
    // Record 0 serves the router on port 3 as a set-up leaves it (no device, no task).
    ncp_init();
    SRCORE_PORT& p = port().core;
    ncp_state.top = NCP_RECORDS - 1;
    ncp_state.by_logical_port[kPort] = 0;
    p.logical_port = kPort;
    p.device_index = router;
    exec_mailbox_setup(&p.rx_rdy);
    p.ready = TRUE;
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
