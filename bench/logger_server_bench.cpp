// Tally logger server over loopback: 1,000 logger-server devices, 8 logging hosts
// connected to the server; every line goes to every host.
//   BM_LoggerServerOneChange: one device's change post until its line is at the last
//   of the 8 hosts (goal: p99 within 1.5x BM_ServerOneChange's p99 of rdutsls_bench,
//   run beside it, and under 2 ms; the p99 is reported as a counter; 5,000 rounds, as
//   there).
//   BM_LoggerServerAllChanged: every device posted at once; time until the last line is
//   at all 8 hosts (goal: within 7.5x BM_ServerAllChanged of rdutsls_bench and under
//   300 ms).
// Fixed waits of the driver run at a tenth of their length so the set-up is quick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/names/logger_line.h"
#include "drivers/names/names_time.h"
#include "drivers/names/rdu_logger_s.h"
#include "support/fake_tcp_display.h"
#include "support/loopback.h"
#include "umd_bench_env.h"

namespace {

constexpr int kLsvBenchDevices = 1000;
constexpr int kLsvBenchHosts = 8;

struct LsvBench {
  std::vector<std::unique_ptr<qmxtest::FakeTcpDisplayClient>> hosts;
  std::vector<SDVIDX> devices;
};

// TRUE when the host has received `m` after its first `from` bytes.
bool lsv_bench_holds(qmxtest::FakeTcpDisplayClient& host, size_t from, const std::string& m) {
  return host.holds_after(from, m);
}

LsvBench& lsv_bench() {
  static LsvBench made = [] {
    LsvBench b;
    umdbench::environment_start(10);
    comm_hooks.statdev_name_extract = statdev_name_extract;
    names_time.duration = [](DWORD ms) { return ms / 10; };
    rdu_logger_s_init();
    const WORD tcp_port = qmxtest::free_port();
    const SDVIDX port = sdvalloc_port_create("LSVBENCH", 1, RM_RDU_LOGSRV, 0, kLsvBenchDevices + 3);
    for (int i = 0; i < kLsvBenchDevices; ++i) {
      const SDVIDX index = sdvalloc_device_create(port);
      statdev_clear(index);
      const std::string name = "LSV" + std::to_string(i);
      const std::string key = "KLS" + std::to_string(i);
      if (!sname_insert(name.c_str(), index) || !saddr_insert(key.c_str(), index) ||
          !statdev_setup(index, 1, 0, 0x7F000001, tcp_port, 1, 0, 16, SD_RDU_LOGSRV))
        std::abort();
      umdbench::result_set(index, "START");
      if (!rdu_logger_s_setup(0, 0x7F000001, 0, "", RM_RDU_LOGSRV, index, TRUE)) std::abort();
      b.devices.push_back(index);
    }
    if (!tslctest::wait_until([] { return rdu_logger_s_server_handle() != 0xFFFF; }, 60000)) std::abort();
    for (int h = 0; h < kLsvBenchHosts; ++h) {
      b.hosts.push_back(std::make_unique<qmxtest::FakeTcpDisplayClient>());
      if (!b.hosts.back()->connect_to("127.0.0.1", tcp_port, 30000)) std::abort();
    }
    if (!tslctest::wait_until([] { return rdu_logger_s_client_count() == kLsvBenchHosts; }, 60000)) std::abort();
    // The refresh after the admissions has gone out to every host.
    const std::string refreshed = "\tSTART\r\n";
    if (!tslctest::wait_until([&] {
          for (auto& host : b.hosts)
            if (!lsv_bench_holds(*host, 0, refreshed)) return false;
          return true;
        }, 60000))
      std::abort();
    tslctest::wait_until([] { return false; }, 1000);
    return b;
  }();
  return made;
}

// Posts `list` with new texts and waits until the last one's line is at every host.
double lsv_bench_burst(LsvBench& b, const std::vector<SDVIDX>& list, const std::string& tag) {
  std::vector<size_t> from;
  for (auto& host : b.hosts) from.push_back(host->size());
  const std::string last = "\t" + tag + " " + std::to_string(list.size() - 1) + "\r\n";
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < list.size(); ++i) {
    umdbench::result_set(list[i], tag + " " + std::to_string(i));
    rdu_logger_s_change_post(list[i]);
  }
  for (size_t h = 0; h < b.hosts.size(); ++h)
    while (!lsv_bench_holds(*b.hosts[h], from[h], last)) std::this_thread::yield();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoggerServerOneChange(benchmark::State& state) {
  LsvBench& b = lsv_bench();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    const SDVIDX index = b.devices[static_cast<size_t>(round) % b.devices.size()];
    const double seconds = lsv_bench_burst(b, {index}, "ONE" + std::to_string(++round));
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  umdbench::latency_counters(state, latencies);
}
BENCHMARK(BM_LoggerServerOneChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

void BM_LoggerServerAllChanged(benchmark::State& state) {
  LsvBench& b = lsv_bench();
  int round = 0;
  for (auto _ : state) state.SetIterationTime(lsv_bench_burst(b, b.devices, "ALL" + std::to_string(++round)));
}
BENCHMARK(BM_LoggerServerAllChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
