// The console-over-TCP status-device request on the tally path: with no console
// client active (goal under 200 ns) and for a device already queued (goal under 1 µs).
#include <benchmark/benchmark.h>

#include "comm/comm_addr.h"
#include "comm/tcpip/comtcpip.h"
#include "config/console/console_hooks.h"
#include "config/console/qmvnet.h"
#include "config/console/qmvumd.h"
#include "config/console/qmxcona_status.h"
#include "exec/exec.h"

namespace {

constexpr SDVIDX kDevice = 0x90010001;

WORD own_interface(SDVIDX) { return my_interface_no; }

void BM_SdrRequestNoClientActive(benchmark::State& state) {
  TCPIP_installed = TRUE;
  qmvnet_init();
  for (WORD user = 0; user < 2; ++user) exec_downcount_set(&qmvnet_client_active_stamp[user], &qmvnet_client_active[user], 0);
  for (auto _ : state) qmvnet_sdr_update_request(kDevice);
}
BENCHMARK(BM_SdrRequestNoClientActive);

void BM_SdrRequestAlreadyQueued(benchmark::State& state) {
  TCPIP_installed = TRUE;
  qmvnet_init();
  console_hooks.statdev_interface_no = own_interface;
  exec_downcount_set(&qmvnet_client_active_stamp[1], &qmvnet_client_active[1], 0x7FFFFFFF);
  qmvnet_sdr_update_request(kDevice);
  for (auto _ : state) qmvnet_sdr_update_request(kDevice);
  console_hooks = console_hooks_default;
}
BENCHMARK(BM_SdrRequestAlreadyQueued);

}  // namespace
