// Panel data events: zez_data_event called from 8 threads (a driver's report with four
// values and a name) while a consumer drains the queue as the port task does; once with
// the consumer draining all the time and once with it stalled for 100 ms in each
// 200 ms. Reported: p50 and p99 of one call in us (goal: p99 under 5 us; the stalled
// consumer raises it at most 2x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "comm/serial/comasync.h"
#include "memory/memmap.h"
#include "panel/panel_options.h"
#include "panel/zez_event.h"
#include "panel/zez_port.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

using Clock = std::chrono::steady_clock;

bool ready() {
  static const bool ok = [] {
    static qmxtest::TempDir root;
    if (!qmxtest::start_core_on_root(root.path()) || !pgm_memory_init()) return false;
    standard_output_enable = FALSE;
    debug_output_enable = FALSE;
    serial_enable = TRUE;  // events are refused with serial ports off; nothing is opened here
    zez_init();
    return true;
  }();
  return ok;
}

void run(benchmark::State& state, bool stall) {
  if (!ready()) {
    state.SkipWithError("set-up failed");
    return;
  }
  constexpr int kThreads = 8;
  constexpr int kCalls = 20000;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread consumer([&] {
      WORD code;
      ZEZ_DATA_EVENT_INFO info;
      WORD length;
      auto phase = Clock::now();
      while (!done.load()) {
        if (stall && Clock::now() - phase > std::chrono::milliseconds(100)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          phase = Clock::now();
        }
        if (!zez_data_event_unqueue(0, &code, &info, &length)) std::this_thread::yield();
      }
      while (zez_data_event_unqueue(0, &code, &info, &length)) {
      }
    });
    std::vector<std::vector<double>> lat(kThreads);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        lat[t].reserve(kCalls);
        for (int i = 0; i < kCalls; ++i) {
          const auto a = Clock::now();
          zez_data_event(0, UIPDEVT_IPTX, 1, "RTR-A", nullptr, 4, t, i, 0x0A000001, 5000);
          lat[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
        }
      });
    for (auto& w : writers) w.join();
    done = true;
    consumer.join();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    state.counters["p50_us"] = all[all.size() / 2];
    state.counters["p99_us"] = all[all.size() * 99 / 100];
  }
}

void BM_ZezDataEvent_Draining(benchmark::State& state) { run(state, false); }
void BM_ZezDataEvent_StalledConsumer(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_ZezDataEvent_Draining)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZezDataEvent_StalledConsumer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
