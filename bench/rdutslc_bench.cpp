// TSL TCP client over loopback: 200 displays of one driver port at two addresses
// (100 each), listeners on 127.0.0.2 and 127.0.0.3.
//   BM_AllChanged: every display changed at once; time until the last message is at
//   both listeners (goal: within 20 ms).
//   BM_OneChange: one display changed; time until its message is at its listener
//   (goal: p99 under 1 ms; the p99 is reported as a counter).
// Fixed waits of the driver run at a tenth of their length so the set-up is quick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/umd/rdutslc.h"
#include "drivers/umd/tsl4_message.h"
#include "umd_bench_env.h"

namespace {

constexpr int kPerAddress = 100;

struct Bench {
  tslctest::FakeDisplay* a = nullptr;
  tslctest::FakeDisplay* b = nullptr;
  std::vector<SDVIDX> displays;  // first kPerAddress at a, then at b
};

std::vector<BYTE> message(WORD id, const std::string& result) {
  char text[TSL4_RESULT_TEXT_SIZE];
  BYTE ca = 0;
  BYTE cb = 0;
  TSL4_SHARED shared;
  tsl4_halves_read(tsl4_halves(result.c_str(), 1, nullptr, 0), text, &ca, &cb, &shared);
  const WORD n = rdutslc::tsl_form_cmd3(id, text, shared.tally_bits, ca, cb, shared.justify, 4);
  return std::vector<BYTE>(text, text + n);
}

using umdbench::holds;
using umdbench::result_set;

Bench& bench() {
  static Bench made = [] {
    Bench b;
    umdbench::environment_start(10);
    rdutslc_init();

    b.a = new tslctest::FakeDisplay("127.0.0.2");
    b.b = new tslctest::FakeDisplay("127.0.0.3", b.a->port());
    const SDVIDX port = sdvalloc_port_create("BENCH::d", 1, 121, 0, 2 * kPerAddress + 3);
    for (int i = 0; i < 2 * kPerAddress; ++i) {
      const SDVIDX index = sdvalloc_device_create(port);
      statdev_clear(index);
      const std::string name = "BENCH::d" + std::to_string(i);
      const std::string key = "KB" + std::to_string(i);
      const DWORD address = i < kPerAddress ? b.a->address() : b.b->address();
      if (!sname_insert(name.c_str(), index) || !saddr_insert(key.c_str(), index) ||
          !statdev_setup(index, 1, 0, address, b.a->port(), 1, 0, 16, SD_RDU_TSLC))
        std::abort();
      {
        STATDEV_WRITE(w, index);
        w.sd->id = static_cast<WORD>(1 + i % kPerAddress);
        w.sd->section = 1;
      }
      result_set(index, "START");
      if (!rdutslc_setup(0, address, 0, "", 121, index, TRUE)) std::abort();
      b.displays.push_back(index);
    }
    // Every display has gone out once and the port is in its normal state.
    const WORD p = rdutslc_port_of("BENCH");
    if (!tslctest::wait_until([&] { return rdutslc_task_state(p) == TASK_NORMAL; }, 60000)) std::abort();
    if (!tslctest::wait_until([&] { return holds(*b.b, message(kPerAddress, "START")); }, 60000)) std::abort();
    tslctest::wait_until([] { return false; }, 2000);
    return b;
  }();
  return made;
}

void BM_AllChanged(benchmark::State& state) {
  Bench& b = bench();
  int round = 0;
  for (auto _ : state) {
    const std::string text = "ALL " + std::to_string(++round);
    b.a->clear();
    b.b->clear();
    const auto last_a = message(kPerAddress, text);
    const auto last_b = message(kPerAddress, text);
    const auto start = std::chrono::steady_clock::now();
    for (SDVIDX index : b.displays) {
      result_set(index, text);
      rdutslc_change_post(index);
    }
    while (!holds(*b.a, last_a) || !holds(*b.b, last_b)) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_AllChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OneChange(benchmark::State& state) {
  Bench& b = bench();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    const SDVIDX index = b.displays[static_cast<size_t>(round) % b.displays.size()];
    const bool at_a = static_cast<size_t>(round) % b.displays.size() < kPerAddress;
    tslctest::FakeDisplay& listener = at_a ? *b.a : *b.b;
    const std::string text = "ONE " + std::to_string(++round);
    const WORD id = static_cast<WORD>(1 + (round - 1) % kPerAddress);
    const auto expected = message(id, text);
    listener.clear();
    const auto start = std::chrono::steady_clock::now();
    result_set(index, text);
    rdutslc_change_post(index);
    while (!holds(listener, expected)) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  umdbench::latency_counters(state, latencies);
}
BENCHMARK(BM_OneChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
