// Tally logger client over loopback: 1,000 logger devices (500 naming each host),
// logging hosts on 127.0.0.2 and 127.0.0.3; every line goes to both hosts.
//   BM_LoggerOneChange: one device's change post until its line is at a host (goal: p99
//   under 2 ms and within 2x BM_OneChange's p99 of rdutslc_bench, run beside it; the p99
//   is reported as a counter).
//   BM_LoggerAllChanged: every device posted at once; time until the last line is at
//   both hosts (goal: within 200 ms and within 7.5x BM_AllChanged of rdutslc_bench).
// Fixed waits of the driver run at a tenth of their length so the set-up is quick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/names/logger_line.h"
#include "drivers/names/rdu_logger.h"
#include "umd_bench_env.h"

namespace {

constexpr int kLoggerDevices = 1000;

struct LoggerBench {
  tslctest::FakeDisplay* a = nullptr;
  tslctest::FakeDisplay* b = nullptr;
  std::vector<SDVIDX> devices;
};

// The tail of a device's line: TAB, text, CR LF (the stamp before it varies).
std::vector<BYTE> logger_tail(const std::string& text) {
  const std::string tail = "\t" + text + "\r\n";
  return std::vector<BYTE>(tail.begin(), tail.end());
}

using umdbench::holds;
using umdbench::result_set;

LoggerBench& logger_bench() {
  static LoggerBench made = [] {
    LoggerBench b;
    umdbench::environment_start(10);
    rdu_logger_init();
    b.a = new tslctest::FakeDisplay("127.0.0.2");
    b.b = new tslctest::FakeDisplay("127.0.0.3", b.a->port());
    const SDVIDX port = sdvalloc_port_create("LOGBENCH", 1, RM_RDU_LOGGER, 0, kLoggerDevices + 3);
    for (int i = 0; i < kLoggerDevices; ++i) {
      const SDVIDX index = sdvalloc_device_create(port);
      statdev_clear(index);
      const std::string name = "LOG" + std::to_string(i);
      const std::string key = "KLB" + std::to_string(i);
      const DWORD address = i < kLoggerDevices / 2 ? b.a->address() : b.b->address();
      if (!sname_insert(name.c_str(), index) || !saddr_insert(key.c_str(), index) ||
          !statdev_setup(index, 1, 0, address, b.a->port(), 1, 0, 16, SD_RDU_LOGGER))
        std::abort();
      result_set(index, "START");
      if (!rdu_logger_setup(0, address, 0, "", RM_RDU_LOGGER, index, TRUE)) std::abort();
      b.devices.push_back(index);
    }
    const std::vector<BYTE> banner(logger_client_banner, logger_client_banner + sizeof logger_client_banner);
    if (!tslctest::wait_until([&] { return rdu_logger_task_state() == TASK_NORMAL; }, 60000)) std::abort();
    if (!tslctest::wait_until([&] { return holds(*b.a, banner) && holds(*b.b, banner); }, 60000)) std::abort();
    return b;
  }();
  return made;
}

void BM_LoggerAllChanged(benchmark::State& state) {
  LoggerBench& b = logger_bench();
  int round = 0;
  for (auto _ : state) {
    const std::string text = "ALL " + std::to_string(++round);
    const std::string last_text = text + " " + std::to_string(kLoggerDevices - 1);
    b.a->clear();
    b.b->clear();
    const auto last = logger_tail(last_text);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLoggerDevices; ++i) {
      result_set(b.devices[static_cast<size_t>(i)], text + " " + std::to_string(i));
      rdu_logger_change_post(b.devices[static_cast<size_t>(i)]);
    }
    while (!holds(*b.a, last) || !holds(*b.b, last)) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_LoggerAllChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LoggerOneChange(benchmark::State& state) {
  LoggerBench& b = logger_bench();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    const size_t i = static_cast<size_t>(round) % b.devices.size();
    tslctest::FakeDisplay& host = i % 2 == 0 ? *b.a : *b.b;
    const std::string text = "ONE " + std::to_string(++round);
    const auto expected = logger_tail(text);
    host.clear();
    const auto start = std::chrono::steady_clock::now();
    result_set(b.devices[i], text);
    rdu_logger_change_post(b.devices[i]);
    while (!holds(host, expected)) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  umdbench::latency_counters(state, latencies);
}
BENCHMARK(BM_LoggerOneChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
