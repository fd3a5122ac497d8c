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

#include "comm/comled.h"
#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "comm/comm_wait.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip.h"
#include "comm_models.h"
#include "config/cfg_setup.h"
#include "drivers/umd/rdufourae.h"
#include "drivers/umd/umd_fake_display.h"
#include "drivers/umd/umd_time.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "memory/sdvalloc.h"
#include "platform/dbgout.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"
#include "support/unit_root.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/variable.h"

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

bool holds(tslctest::FakeDisplay& d, const std::vector<BYTE>& m) {
  const std::vector<BYTE> all = d.bytes();
  return std::search(all.begin(), all.end(), m.begin(), m.end()) != all.end();
}

void result_set(SDVIDX index, const std::string& text) {
  STATDEV_WRITE(w, index);
  snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text.c_str());
}

Bench& bench() {
  static Bench made = [] {
    Bench b;
    char dir[] = "/tmp/qmxbXXXXXX";
    if (!mkdtemp(dir) || !qmxtest::start_debug_on_root(dir)) std::abort();
    debug_output_enable = FALSE;
    pgm_memory_init();
    object_init();
    hobject_init();
    sdvalloc_init();
    serial_enable = FALSE;
    comm_setup();
    statdev_init();
    variable_init();
    ExpInit();
    exec_init1();
    exec_init2();
    exec_task_thread_execute();
    comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
    comm_wait_init();
    comtcpip_sock_init();
    comled_wait_init();
    comled_reset();
    cfg_setup_wait_ctrl[0] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait1");
    cfg_setup_wait_ctrl[1] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait2");
    comm_hooks.statdev_get_netinfo = statdev_get_netinfo;
    umd_time.duration = [](DWORD ms) { return ms / 10; };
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
  std::sort(latencies.begin(), latencies.end());
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] * 1e6;
  state.counters["max_us"] = latencies.back() * 1e6;
}
BENCHMARK(BM_OneChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
