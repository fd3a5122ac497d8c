// The unit network's crosspoint road timed from outside: the `qmx` binary of this build
// started on a temporary root in a network namespace of its own (the black-box suite's
// harness), a video hub router on TCP loopback, a display whose expression reads output
// 1 (so the unit follows it), and a peer unit played on the other end of a veth pair
// (unit 2 at 10.0.0.7, its console online) with its links answered as a unit answers
// them. Each change is a hub write, timed until the peer has read the "DO" of output 1
// with the new input on the unit's transmit connection.
// Counters (microseconds): p50, p99, max; `lost` counts changes whose "DO" did not come
// within 2 s. Goal: p99 under 2 ms. Spacing between changes: QMX_DO_SPACING_MS (default 20).
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>  // the harness's child runner names GoogleTest's failure state

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "latency_counters.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/netconn_peer.h"
#include "e2e/netnode_messages.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"

namespace {

using Clock = std::chrono::steady_clock;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;

constexpr int kChanges = 1000;
constexpr unsigned kPeer = 0x0A000007;  // 10.0.0.7

long spacing_ms() {
  const char* s = getenv("QMX_DO_SPACING_MS");
  const long v = s ? atol(s) : 0;
  return v > 0 ? v : 20;
}

// The crosspoint report of VH output 001[1] selecting `input`.
std::string do_report(const std::string& input) {
  const std::string nul(1, '\0');
  return "DO001VH" + nul + "001[1]" + nul + input + nul;
}

struct Net {
  e2e::PeerNamespace ns;
  std::unique_ptr<e2e::PeerServer> peer;
  std::unique_ptr<FakeVideoHub> hub;
  std::unique_ptr<FakeUdpDisplay> display;
  std::unique_ptr<e2e::Unit> unit;
  std::unique_ptr<e2e::Console> console;
  e2e::PeerLink tx, rx;
  std::unique_ptr<e2e::PeerKeepAlive> keep;
  std::string why;
};

// The next message on the unit's transmit connection that equals `want`, read within
// `ms`; the time it was read in `at`.
bool read_until(e2e::PeerLink& tx, const std::string& want, long ms, Clock::time_point* at) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  std::string m;
  for (;;) {
    const long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || !tx.next_message(&m, left)) return false;
    if (m == want) {
      *at = Clock::now();
      return true;
    }
  }
}

std::unique_ptr<Net> start() {
  auto n = std::make_unique<Net>();
  if (!n->ns.make("10.0.0.5/24", "10.0.0.7/24")) {
    n->why = "network namespaces not made (needs root)";
    return n;
  }
  n->peer = std::make_unique<e2e::PeerServer>(n->ns, "10.0.0.7");
  n->hub = std::make_unique<FakeVideoHub>("127.0.0.1", 16, 16);
  n->display = std::make_unique<FakeUdpDisplay>("127.0.0.1");
  if (!n->peer->bound() || !n->hub->bound() || !n->display->bound()) {
    n->why = "fake peers not bound";
    return n;
  }
  n->unit = std::make_unique<e2e::Unit>();
  n->console = std::make_unique<e2e::Console>();
  if (!n->unit->start() || !n->console->connect() || !n->unit->loaded()) {
    n->why = "unit not started: " + n->unit->log_tail(2000);
    return n;
  }
  bool sent = n->console->send_message(e2e::vc_variable("_SYSVAR_VIDIRU_TXRATE", "1000")) &&
              n->console->send_message(e2e::di_record('2', kPeer, 0));
  const std::string links = sent ? e2e::accept_unit_links(*n->peer, "1", &n->tx, &n->rx) : "not sent";
  if (!links.empty()) {
    n->why = links + n->unit->log_tail(2000);
    return n;
  }
  n->keep = std::make_unique<e2e::PeerKeepAlive>(n->rx, "ZCONSOL1", "ZRUNNING", 500);
  Clock::time_point at;
  if (!read_until(n->tx, "ZRUNNING", 15000, &at)) {
    n->why = "the unit does not run its link";
    return n;
  }
  sent = n->console->send_message(e2e::dr_videohub("VH", 16, 16, n->hub->port())) &&
         n->console->send_message(e2e::sd_tsl5(1, n->display->port(), "D1")) &&
         n->console->send_message(e2e::sc(1, "IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),'IN2','IN1')"));
  if (!sent || !e2e::wait_for([&] { return n->hub->connected(); }, 30000)) {
    n->why = "configuration not taken: " + n->unit->log_tail(2000);
    return n;
  }
  // The first change's report shows the unit follows the output and its link runs.
  n->hub->route(0, 1);
  if (!read_until(n->tx, do_report("002[1]"), 60000, &at)) n->why = "no first report: " + n->unit->log_tail(2000);
  return n;
}

void BM_ChangeToPeersDO(benchmark::State& state) {
  auto n = start();
  if (!n->why.empty()) {
    state.SkipWithError(n->why.c_str());
    return;
  }
  std::vector<double> us;
  double lost = 0;
  bool second = true;
  const long spacing = spacing_ms();
  for (auto _ : state) {
    second = !second;
    const auto t0 = Clock::now();
    n->hub->route(0, second ? 1 : 0);
    Clock::time_point at;
    double took = 0;
    if (read_until(n->tx, do_report(second ? "002[1]" : "001[1]"), 2000, &at)) {
      took = std::chrono::duration<double, std::micro>(at - t0).count();
      us.push_back(took);
    } else {
      ++lost;
    }
    state.SetIterationTime(took * 1e-6);
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(spacing));
  }
  latency_counters(state, std::move(us), "us", lost);
  if (!n->unit->running()) state.SkipWithError("the program ended");
}
BENCHMARK(BM_ChangeToPeersDO)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kChanges);

}  // namespace
