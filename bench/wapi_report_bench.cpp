// Status pushes to web clients on the tally task's path: wapi_statdev_report_request
// for a display whose result changes, with eight live clients of which one has stopped
// reading. The push only fills transmit ring 2 (one record for all live clients), so
// a stalled client cannot hold it up; the ring is drained outside the timed calls, as
// the websocket task drains it every 100 ms. Goal: p99 under 5 µs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "umd_bench_env.h"
#include "console_wiring.h"
#include "net/rdevice.h"
#include "web/wapi_report.h"
#include "web/wapi_ringbuffer.h"
#include "web/websocket.h"

namespace {

void drop(char*, int, int*, int, BOOL) {}

SDVIDX display() {
  static SDVIDX made = [] {
    umdbench::environment_start(10);
    wapi_ringbuffer_init();
    console_wiring_fill();  // the status report reads the device through the consoles' rows
    const SDVIDX port = sdvalloc_port_create("WEB::d", 1, 121, 0, 3);
    const SDVIDX index = sdvalloc_device_create(port);
    statdev_clear(index);
    if (!sname_insert("WEB::d0", index) || !saddr_insert("KW0", index) ||
        !statdev_setup(index, 1, 0, 0x7F000001, 9800, 1, 0, 16, SD_RDU_TSLC))
      std::abort();
    {
      STATDEV_WRITE(w, index);
      w.sd->id = 1;
      w.sd->section = 1;
    }
    umdbench::result_set(index, "START");
    websocket_taskno = 1;
    WebsocketClientCount = 8;
    WebsocketLiveClientCount = 8;
    return index;
  }();
  return made;
}

void BM_StatusPushEightLiveClients(benchmark::State& state) {
  const SDVIDX index = display();
  std::vector<double> latencies;
  latencies.reserve(1 << 20);
  int n = 0;
  for (auto _ : state) {
    umdbench::result_set(index, (n & 1) ? "CAM 1" : "CAM 2");
    const auto t0 = std::chrono::steady_clock::now();
    wapi_statdev_report_request(index);
    const auto t1 = std::chrono::steady_clock::now();
    if (wapi_ringbuffer_ctrl[2].count == 0) std::abort();  // the push was made
    latencies.push_back(std::chrono::duration<double>(t1 - t0).count());
    if (++n % 512 == 0) {
      state.PauseTiming();
      while (wapi_ringbuffer_data_get(2, drop, FALSE)) {
      }
      state.ResumeTiming();
    }
  }
  umdbench::latency_counters(state, latencies);
}
BENCHMARK(BM_StatusPushEightLiveClients);

}  // namespace

namespace {

// The status report alone, as the push builds it.
void BM_StatusReportBuild(benchmark::State& state) {
  const SDVIDX index = display();
  char buffer[1024];
  int n = 0;
  for (auto _ : state) {
    umdbench::result_set(index, (n++ & 1) ? "CAM 1" : "CAM 2");
    if (rstatdev_remote_update(index, buffer, sizeof buffer) == 0) std::abort();
  }
}
BENCHMARK(BM_StatusReportBuild);

}  // namespace
