// For-A display driver over loopback: 200 displays on two driver ports, each with
// four display addresses (eight sockets, 25 displays each), servers on 127.0.0.2 to
// 127.0.0.9.
//   BM_AllChanged: every display changed at once; time until the last frame is at
//   every server (goal: within 50 ms).
//   BM_OneChange: one display changed; time until its frame is at its server (goal:
//   p99 under 1 ms; the p99 is reported as a counter).
// Fixed waits of the driver run at a tenth of their length so the set-up is quick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "drivers/umd/rdufourae.h"
#include "umd_bench_env.h"

namespace {

constexpr int kServers = 8;
constexpr int kPerServer = 25;
constexpr int kDisplays = kServers * kPerServer;

struct Display {
  SDVIDX index;
  WORD id;
  int server;
};

struct Bench {
  std::vector<std::unique_ptr<tslctest::FakeDisplay>> servers;
  std::vector<Display> displays;
};

std::vector<BYTE> frame(WORD id, const std::string& result) {
  BYTE f[RDUFOURAE_FRAME_SIZE];
  if (!rdufourae_render(id, result.c_str(), 1, nullptr, 1, f)) std::abort();
  return std::vector<BYTE>(f, f + sizeof f);
}

using umdbench::holds;
using umdbench::result_set;

Bench& bench() {
  static Bench made = [] {
    Bench b;
    umdbench::environment_start(10);
    rdufourae_init();

    b.servers.push_back(std::make_unique<tslctest::FakeDisplay>("127.0.0.2"));
    const WORD tcp_port = b.servers[0]->port();
    for (int s = 1; s < kServers; ++s) {
      const std::string address = "127.0.0." + std::to_string(2 + s);
      b.servers.push_back(std::make_unique<tslctest::FakeDisplay>(address.c_str(), tcp_port));
    }
    const SDVIDX port = sdvalloc_port_create("BENCH::d", 1, 124, 0, kDisplays + 3);
    for (int i = 0; i < kDisplays; ++i) {
      const int server = i % kServers;
      // Two driver ports (the first four servers, the last four); one ID per display
      // within its port, so no two are paired.
      const std::string port_name = server < kServers / 2 ? "BENCHA" : "BENCHB";
      const WORD id = static_cast<WORD>(1 + (i / kServers) * (kServers / 2) + server % (kServers / 2));
      const SDVIDX index = sdvalloc_device_create(port);
      statdev_clear(index);
      const std::string name = port_name + "::d" + std::to_string(i);
      const std::string key = "KF" + std::to_string(i);
      const DWORD address = b.servers[static_cast<size_t>(server)]->address();
      if (!sname_insert(name.c_str(), index) || !saddr_insert(key.c_str(), index) ||
          !statdev_setup(index, 1, 0, address, tcp_port, 1, 0, 16, SD_RDU_FOURAE))
        std::abort();
      {
        STATDEV_WRITE(w, index);
        w.sd->id = id;
        w.sd->section = 1;
      }
      result_set(index, "START");
      if (!rdufourae_setup(0, address, 0, "", 124, index, TRUE)) std::abort();
      b.displays.push_back({index, id, server});
    }
    // Every display has gone out once and both ports are in their normal state.
    for (const char* name : {"BENCHA", "BENCHB"}) {
      const WORD p = rdufourae_port_of(name);
      if (!tslctest::wait_until([&] { return rdufourae_task_state(p) == TASK_NORMAL; }, 60000)) std::abort();
    }
    for (const Display& d : b.displays)
      if (!tslctest::wait_until([&] { return holds(*b.servers[static_cast<size_t>(d.server)], frame(d.id, "START")); },
                                60000))
        std::abort();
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
    for (auto& s : b.servers) s->clear();
    // The last display posted at each server: its frame is the last one sent there.
    std::vector<std::vector<BYTE>> last(kServers);
    for (const Display& d : b.displays) last[static_cast<size_t>(d.server)] = frame(d.id, text);
    const auto start = std::chrono::steady_clock::now();
    for (const Display& d : b.displays) {
      result_set(d.index, text);
      rdufourae_change_post(d.index);
    }
    for (int s = 0; s < kServers; ++s)
      while (!holds(*b.servers[static_cast<size_t>(s)], last[static_cast<size_t>(s)])) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_AllChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OneChange(benchmark::State& state) {
  Bench& b = bench();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    const Display& d = b.displays[static_cast<size_t>(round) % b.displays.size()];
    tslctest::FakeDisplay& server = *b.servers[static_cast<size_t>(d.server)];
    const std::string text = "ONE " + std::to_string(++round);
    const auto expected = frame(d.id, text);
    server.clear();
    const auto start = std::chrono::steady_clock::now();
    result_set(d.index, text);
    rdufourae_change_post(d.index);
    while (!holds(server, expected)) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  umdbench::latency_counters(state, latencies);
}
BENCHMARK(BM_OneChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
