// xover_local_active, which every driver asks before each transmission: 8 threads
// querying while a writer changes the port data every 250 us, against a bare relaxed
// load of one atomic word from the same threads. Reported: ns per call of each and
// their ratio (goal: within 3 times the bare load).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "panel/xover.h"

namespace {

using Clock = std::chrono::steady_clock;
std::atomic<WORD> bare_word{0};
BOOL partner(WORD) { return TRUE; }

template <class F>
double per_call_ns(F f) {
  constexpr int kThreads = 8, kCalls = 2000000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    bool active = false;
    while (!done.load()) {
      xover_update(FALSE, FALSE, active ? TRUE : FALSE, FALSE, TRUE, TRUE, __LINE__);
      active = !active;
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
  });
  std::atomic<long> sink{0};
  const auto start = Clock::now();
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t)
    readers.emplace_back([&] {
      long n = 0;
      for (int i = 0; i < kCalls; ++i) n += f();
      sink += n;
    });
  for (auto& r : readers) r.join();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
  done = true;
  writer.join();
  benchmark::DoNotOptimize(sink.load());
  return ns;
}

void BM_XoverLocalActive(benchmark::State& state) {
  xover_mode = XOM_FAIL_OFF;
  xover_ops.vidiru_partner = partner;
  xover_partner_refresh();  // as the set-up check does
  for (auto _ : state) {
    const double bare = per_call_ns([] { return static_cast<long>(bare_word.load(std::memory_order_relaxed) & 1); });
    const double query = per_call_ns([] { return static_cast<long>(xover_local_active(56)); });
    state.counters["bare_ns"] = bare;
    state.counters["query_ns"] = query;
    state.counters["ratio"] = query / bare;
  }
  xover_ops = xover_ops_default;
}

BENCHMARK(BM_XoverLocalActive)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
