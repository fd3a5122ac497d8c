// The NVISION serial driver's receive road.
// "NvisionChangeFrame": a change reply with two entries on level 1 through the receive
// handler's framing and the task's reply processing, which reports both crosspoints to
// router output control; "NvisionBareUpdates": router output control's status entry
// alone for the same two changes. Every pass alternates the reported sources, so each
// update changes a crosspoint. Goal: the frame within 1.5 times the bare updates.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "drivers/layered/nvser.h"
#include "router/routerio.h"
#include "router/routeroc.h"

#include "serial_router_bench.h"

namespace {

constexpr LPORT kPort = 3;
MEMIDX router = 0xFFFF;
MEMIDX outputs[2];
std::vector<BYTE> frames[2];  // sources 12/13 and 14/15 onto 5 and 7
NVISION_PORT port;

std::vector<BYTE> change_frame(int src5, int src7) {
  const BYTE data[11] = {0xDA, 1, 2, 0, BYTE(src5), 0, 5, 0, BYTE(src7), 0, 7};
  std::vector<BYTE> f(sizeof data + 7);
  nvision_frame(f.data(), 0xF0, 0x01, 12, 1, sizeof data, data);
  return f;
}

void start() {
  static bool started = [] {
    bench_serial_routers_start();
    get_router_index("NV3512-B", &router);
    outputs[0] = create_router_output(router, "5[1]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    outputs[1] = create_router_output(router, "7[1]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    for (const char* in : {"12[1]", "13[1]", "14[1]", "15[1]"}) create_router_input(router, in, 1, CM_CREATE_NEW, 0xFFFF);
    frames[0] = change_frame(12, 13);
    frames[1] = change_frame(14, 15);
    bench_routers_destroy_at_exit();
    // The port record as a set-up leaves it for one router of device id 12 (no task).
    port.logical_port = kPort;
    exec_mailbox_setup(&port.rx_rdy);
    for (WORD& e : port.router_lookup) e = NVSER_ROUTERS;
    for (NVISION_ROUTER& r : port.router) r.router_index = 0xFFFF;
    port.router_lookup[12] = 0;
    port.router[0].router_index = router;
    port.router[0].ddid = 12;
    return true;
  }();
  (void)started;
}

void BM_NvisionChangeFrame(benchmark::State& st) {
  start();
  long pass = 0;
  for (auto _ : st) {
    for (BYTE c : frames[pass++ & 1]) nvision_receive(port, c, FALSE);
    benchmark::DoNotOptimize(nvision_message_check(port));
  }
}

void BM_NvisionBareUpdates(benchmark::State& st) {
  start();
  static const char* const inputs[2][2] = {{"12[1]", "13[1]"}, {"14[1]", "15[1]"}};
  long pass = 0;
  for (auto _ : st) {
    const char* const* in = inputs[pass++ & 1];
    for (int i = 0; i < 2; ++i) router_control_output_update(kPort, router, outputs[i], 1, in[i], 8, 1000, nullptr);
  }
}

BENCHMARK(BM_NvisionChangeFrame);
BENCHMARK(BM_NvisionBareUpdates);

}  // namespace
