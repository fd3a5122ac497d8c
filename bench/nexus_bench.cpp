// The Nexus driver's receive road and take check. "SwitchToCrosspoints": one SWITCH
// message of 15 entries (outputs 001-015), its escaped bytes through the receiver and
// the message check: output list look-ups, input creation and router output control's
// status entry for each, every pass alternating the inputs so each crosspoint changes.
// "BareOutputUpdates": the same 15 status entries made directly. Goal: the road within
// 1.5 times the bare updates. "TakeCheck1000": one take-check pass over 1,000 listed
// outputs (no wishes pending). Goal: under 2 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "drivers/router/nexus.h"
#include "router/routerio.h"
#include "router/routeroc.h"
#include "support/fake_nexus.h"

#include "serial_router_bench.h"

namespace {

constexpr LPORT kPort = 3;
constexpr int kOutputs = 1000;
constexpr int kEntries = 15;
MEMIDX router = 0xFFFF;
MEMIDX outputs[kOutputs + 1];
std::vector<uint8_t> frames[2];

NEXUS_PORT& port() { return nexus_port[0]; }

void start() {
  static bool started = [] {
    bench_serial_routers_start();
    get_router_index("VDX", &router);
    nexus_init();
    NEXUS_PORT& p = port();
    nexus_state.top = NEXUS_RECORDS - 1;
    nexus_state.by_logical_port[kPort] = 0;
    bench_serve_port(p.core, kPort, router);
    p.link.lport = kPort;
    p.routers[0] = {router, NEXUS_ALL_NODES};
    char name[NEXUS_NAME_SIZE];
    for (int n = 1; n <= kOutputs; ++n) {
      get_io_name(static_cast<WORD>(n), name, sizeof name);
      outputs[n] = create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
      NEXUS_OUTPUT& o = p.outputs[p.output_count++];
      snprintf(o.name, sizeof o.name, "%s", name);
      o.router = router;
      o.index = outputs[n];
    }
    for (int n = 1; n <= 2 * kEntries; ++n) {
      get_io_name(static_cast<WORD>(100 + n), name, sizeof name);
      create_router_input(router, name, 1, CM_CREATE_NEW, 0xFFFF);
    }
    bench_routers_destroy_at_exit();
    p.link.online = TRUE;
    p.link.task_status = NEXUS_TASK_QUERY;
    for (int f = 0; f < 2; ++f) {
      qmxtest::FakeNexus::Bytes body;
      for (int e = 1; e <= kEntries; ++e) {
        const int input = 100 + e + f * kEntries;
        body.insert(body.end(), {0, static_cast<uint8_t>(input), 0, static_cast<uint8_t>(e)});
      }
      frames[f] = qmxtest::FakeNexus::frame(NEXUS_CMD_SWITCH, 0x10, 0x05, body);
    }
    return true;
  }();
  (void)started;
}

void BM_SwitchToCrosspoints(benchmark::State& st) {
  start();
  long pass = 0;
  for (auto _ : st) {
    for (uint8_t c : frames[pass++ & 1]) nexus_receive(port().link, c, FALSE);
    port().link.tx_ack = 0;
    nexus_message_check(port().link);
  }
}

void BM_BareOutputUpdates(benchmark::State& st) {
  start();
  long pass = 0;
  char name[NEXUS_NAME_SIZE];
  for (auto _ : st) {
    const int base = 100 + static_cast<int>(pass++ & 1) * kEntries;
    for (int e = 1; e <= kEntries; ++e) {
      get_io_name(static_cast<WORD>(base + e), name, sizeof name);
      router_control_output_update(kPort, router, outputs[e], 1, name, 0, 5000, nexus_take_event);
    }
  }
}

void BM_TakeCheck1000(benchmark::State& st) {
  start();
  for (auto _ : st) nexus_port_pass(port(), 0);
}

BENCHMARK(BM_SwitchToCrosspoints);
BENCHMARK(BM_BareOutputUpdates);
BENCHMARK(BM_TakeCheck1000)->Unit(benchmark::kMicrosecond);

}  // namespace
