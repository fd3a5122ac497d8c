// What one runaway display expression costs the real program, timed from outside: the
// `qmx` binary of this build (or QMX_E2E_BINARY) started on a temporary root in a
// network namespace of its own (the black-box suite's harness), a video hub on TCP
// loopback and two TSL 5.0 displays over UDP. Display 1 follows the hub's output 1;
// display 2 carries the expression of the case: none, a function calling itself twice,
// or two functions calling each other. A second after the unit reports the text
// (found_ms: from the text's configuration to the report of its exhausted budget):
//   cpu_ms_per_s  the program's CPU (user + system) per second of a 5 s window;
//   p50_us, p99_us, max_us  the time from a hub write to display 1's datagram, over the
//                 iterations (changes 100 ms apart); `lost` the changes that did not
//                 arrive within 2 s.
// Goal: with a runaway text, the CPU and the latency as with none.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>  // the harness's child runner names GoogleTest's failure state

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "latency_counters.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"
#include "support/tsl5_decode.h"

namespace {

using Clock = std::chrono::steady_clock;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;

const char* const kTexts[] = {
    "",
    "SV(f,'FN(f)FN(f)')XPT('NEWR::7'FN(f)'5')",
    "SV(runa,'FN(runb)FN(runb)x')SV(runb,'FN(runa)FN(runa)y')LEN(FN(runa))",
};

bool namespace_entered() {
  static const bool entered = e2e::enter_unit_namespace();
  return entered;
}

// The process's user + system CPU in ms (from /proc/<pid>/stat); -1 when unreadable.
double cpu_ms(pid_t pid) {
  const std::string stat = e2e::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  unsigned long utime = 0, stime = 0;
  // Fields after the name: state (3) ... utime (14), stime (15).
  if (sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool shows(FakeUdpDisplay& display, size_t from, const std::string& text, Clock::time_point* at, long ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto got = display.datagrams();
    for (size_t i = from; i < got.size(); ++i)
      for (const auto& m : qmxtest::tsl5_decode(got[i].bytes).messages)
        if (m.index == 1 && m.text == text) {
          *at = got[i].at;
          return true;
        }
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

void BM_RunawayUnit(benchmark::State& state) {
  const char* runaway = kTexts[state.range(0)];
  if (!namespace_entered()) {
    state.SkipWithError("network namespace not made (needs root)");
    return;
  }
  FakeVideoHub hub("127.0.0.1", 16, 16);
  FakeUdpDisplay display("127.0.0.1");
  FakeUdpDisplay runaway_display("127.0.0.1");
  e2e::Unit unit;
  e2e::Console console;
  if (!hub.bound() || !display.bound() || !runaway_display.bound() || !unit.start() || !console.connect()) {
    state.SkipWithError("unit or peers not started");
    return;
  }
  console.send_message(e2e::dr_videohub("VH", 16, 16, hub.port()));
  console.send_message(e2e::sd_tsl5(1, display.port(), "D1"));
  console.send_message(e2e::sd_tsl5(2, runaway_display.port(), "D2"));
  console.send_message(e2e::sc(1, "IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),'D1 B','D1 A')"));
  Clock::time_point at;
  if (!e2e::wait_for([&] { return hub.connected(); }, 30000) || !shows(display, 0, "D1 A", &at, 60000)) {
    state.SkipWithError(("configuration not taken: " + unit.log_tail(2000)).c_str());
    return;
  }
  const auto configured = Clock::now();
  console.send_message(e2e::sc(2, runaway));
  // Found out: the budget's report (at most 60 s; none for the text of case 0).
  if (runaway[0] != '\0' &&
      e2e::wait_for([&] { return unit.log().find("budget exhausted") != std::string::npos; }, 60000))
    state.counters["found_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - configured).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu0 = cpu_ms(unit.pid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double cpu1 = cpu_ms(unit.pid());
  state.counters["cpu_ms_per_s"] =
      (cpu1 - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();

  std::vector<double> us;
  double lost = 0;
  bool second = false;
  for (auto _ : state) {
    second = !second;
    const size_t from = display.count();
    const auto w = Clock::now();
    hub.route(0, second ? 1 : 0);
    if (shows(display, from, second ? "D1 B" : "D1 A", &at, 2000)) {
      const double d = std::chrono::duration<double, std::micro>(at - w).count();
      us.push_back(d);
      state.SetIterationTime(d * 1e-6);
    } else {
      ++lost;
      state.SetIterationTime(2.0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  latency_counters(state, std::move(us), "us", lost);
  if (!unit.running()) state.SkipWithError("the program ended");
}
BENCHMARK(BM_RunawayUnit)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
