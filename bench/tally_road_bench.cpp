// Crosspoint change to change post, through the running tally task: a 256 x 256 router
// and 1,000 displays of a type the tally task evaluates itself (display i reads output
// i % 256), their change posts recorded. Single: one crosspoint change, timed until
// every dependent display (3 or 4) has posted its new text; p50 and p99 of those times
// as counters. Burst: 1,000 crosspoint changes back to back (every output about four
// times), timed until the last dependent display shows its final text; `lost` counts
// the displays left without it (changes the change list dropped). Goal: single p99
// under 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_wait.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "tally/tally_stub.h"
#include "tally/tally_fanout_road_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// The engine with its task running and the road built, once.
tallyroad::Road* road() {
  static tallyroad::Road r;
  static bool ready = false;
  static std::once_flag once;
  std::call_once(once, [] {
    debug_init();
    error_fatal = FALSE;
    tallystub::engine_ready();
    exec_init1();
    exec_init2();
    router_init();
    sdvalloc_init();
    statdev_init();
    for (int i = 0; i < 2; ++i) cfg_setup_wait_ctrl[i] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait");
    comm_wait_init();
    tally_init();
    std::string why;
    ready = r.build("BENCHROAD", &why);
    // The router's names go back at exit (the displays stay with the running task).
    std::atexit([] {
      if (r.router != WORD_NONE) router_destroy(r.router);
    });
    if (!ready) return;
    tally_setup();
    exec_task_thread_execute();
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!tally_task_running && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ready = tally_task_running != FALSE;
    // The task's start-up pass evaluates every display once more; let it finish.
    DWORD seen = tallyroad::post_count.load();
    for (int quiet = 0; quiet < 50 && Clock::now() < end; seen = tallyroad::post_count.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      quiet = tallyroad::post_count.load() == seen && exec_message_queue_empty(tally_task_no) ? quiet + 1 : 0;
    }
  });
  return ready ? &r : nullptr;
}

// Gives every display reading output o a new expression (generation g) and registers it
// again, as its last evaluation would have.
int prepare_output(const tallyroad::Road& r, int o, unsigned g) {
  int n = 0;
  for (int i = o; i < tallyroad::kDisplays; i += tallyroad::kSize, ++n) {
    tallyroad::write_expression(r.displays[i], "D" + std::to_string(i) + "g" + std::to_string(g));
    r.depend(i);
  }
  return n;
}

bool wait_posts(DWORD target, long ms = 5000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (tallyroad::post_count.load(std::memory_order_acquire) < target) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The input output o selects next: never the one it selects now (kept over the runs).
int next_input(int o) {
  static std::vector<int> selected(tallyroad::kSize, 0);
  selected[o] = (selected[o] + 1) % tallyroad::kSize;
  return selected[o];
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_SingleChange(benchmark::State& state) {
  tallyroad::Road* r = road();
  if (r == nullptr) {
    state.SkipWithError("no road");
    return;
  }
  std::vector<double> us;
  static unsigned generation = 1;
  for (auto _ : state) {
    const int o = static_cast<int>(generation % tallyroad::kSize);
    const int n = prepare_output(*r, o, generation++);
    const int input = next_input(o);
    const DWORD target = tallyroad::post_count.load() + static_cast<DWORD>(n);
    const auto t0 = Clock::now();
    r->route(o, input);
    if (!wait_posts(target)) {
      state.SkipWithError("posts missing");
      return;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(elapsed);
    us.push_back(elapsed * 1e6);
  }
  tallyroad::take_posts();
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
}

void BM_BurstOf1000(benchmark::State& state) {
  tallyroad::Road* r = road();
  if (r == nullptr) {
    state.SkipWithError("no road");
    return;
  }
  std::vector<double> ms;
  static unsigned generation = 1000000;
  double lost = 0;
  for (auto _ : state) {
    // 1,000 changes: output k % 256 to a new input each time; the displays' final texts
    // are those of the last change of their output.
    std::vector<unsigned> last(tallyroad::kSize, 0);
    for (int k = 0; k < 1000; ++k) last[k % tallyroad::kSize] = generation + static_cast<unsigned>(k);
    for (int o = 0; o < tallyroad::kSize; ++o) prepare_output(*r, o, last[o]);
    generation += 1000;
    const auto t0 = Clock::now();
    for (int k = 0; k < 1000; ++k) r->route(k % tallyroad::kSize, next_input(k % tallyroad::kSize));
    // Done when every display shows its final text (or 5 s passed).
    const auto end = t0 + std::chrono::seconds(5);
    int missing = 0;
    do {
      missing = 0;
      for (int i = 0; i < tallyroad::kDisplays; ++i) {
        const unsigned g = last[i % tallyroad::kSize];
        if (tallyroad::result_text(r->displays[i]) != "D" + std::to_string(i) + "g" + std::to_string(g)) ++missing;
      }
      if (missing != 0) std::this_thread::yield();
    } while (missing != 0 && Clock::now() < end);
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1e3);
    lost += missing;
  }
  tallyroad::take_posts();
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["lost"] = lost;
}

BENCHMARK(BM_SingleChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_BurstOf1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
