// The real program's road timed from outside: the `qmx` binary of this build started on
// a temporary root in a network namespace of its own (the black-box suite's harness), a
// video hub router on TCP loopback, TSL 5.0 displays over UDP whose expressions read the
// hub's crosspoints. Each change is a hub write; it is timed until the display's datagram
// is read. Beside it, in the same run and on the same kind of sockets, a do-nothing relay
// built here (one thread: select on its hub connection, sendto of a fixed datagram) gives
// the floor: the same fake hub class writes to it, the same display socket reads it.
// The two are interleaved (a program change, half the spacing, a relay change, half the
// spacing) so both see the same machine.
//   BM_OneDisplay: a 16 x 16 hub and one display; 1,000 changes of its output.
//   BM_OneOf1000: a 256 x 256 hub and 1,000 displays (display 0 alone reads output 1,
//     the others outputs 2..256 in turn); 1,000 changes of output 1.
//   BM_Burst100: the same unit; 100 changes of outputs 2..101 written back to back,
//     timed to the last dependent display's datagram (about 400 displays); `lost` counts
//     the displays left without it after 5 s. The floor relays the same 100 writes, one
//     datagram per routing block, timed to its 100th datagram.
// Counters (microseconds): p50/p99/max of the program and of the floor, share_p50_us
// (program p50 - floor p50), p50_ratio and p99_ratio (program / floor); BM_OneOf1000
// also share_vs_one (its share / the one-display share of this run).
// Goals: share_p50_us under 100 for one display, share_vs_one within 1.5, p99_ratio
// within 2, lost 0. Spacing between program changes: QMX_ROAD_SPACING_MS (default 20).
// The program's own waits are not shortened: each unit start spends its displays'
// start-up wait (~11 s) and the 1,000 displays' set-up (one per 20 ms pass).
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>  // the harness's child runner names GoogleTest's failure state

#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"
#include "support/tsl5_decode.h"

namespace {

using Clock = std::chrono::steady_clock;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;

constexpr int kChanges = 1000;
constexpr int kManyDisplays = 1000;
constexpr int kBurst = 100;
constexpr int kBursts = 10;

long spacing_ms() {
  const char* s = getenv("QMX_ROAD_SPACING_MS");
  const long v = s ? atol(s) : 0;
  return v > 0 ? v : 20;
}

double us_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

struct Spread {
  double p50 = 0, p99 = 0, max = 0;
};
Spread spread(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.p50 = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  s.max = v.back();
  return s;
}

// The floor: one thread, select on its connection to a hub, one fixed datagram per
// routing block read (a block ends with an empty line).
class Relay {
 public:
  Relay(uint16_t hub_port, uint16_t display_port) {
    tcp_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in hub = {};
    hub.sin_family = AF_INET;
    hub.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    hub.sin_port = htons(hub_port);
    connected_ = ::connect(tcp_, reinterpret_cast<sockaddr*>(&hub), sizeof hub) == 0;
    udp_ = socket(AF_INET, SOCK_DGRAM, 0);
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to_.sin_port = htons(display_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    close(tcp_);
    close(udp_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  bool connected() const { return connected_; }
  // The fixed datagram (a well-formed TSL 5.0 packet for index 0xFFFE, "FLOOR").
  static std::vector<uint8_t> datagram() {
    return {0x0f, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xc0, 0x00, 0x05, 0x00, 'F', 'L', 'O', 'O', 'R'};
  }

 private:
  void run() {
    const std::vector<uint8_t> d = datagram();
    char prev = 0;
    while (!stop_) {
      fd_set r;
      FD_ZERO(&r);
      FD_SET(tcp_, &r);
      timeval tv = {0, 5000};
      if (select(tcp_ + 1, &r, nullptr, nullptr, &tv) <= 0) continue;
      char buf[8192];
      const ssize_t n = recv(tcp_, buf, sizeof buf, 0);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        const bool end = buf[i] == '\n' && prev == '\n';
        prev = end ? 0 : buf[i];
        if (end) sendto(udp_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
      }
    }
  }

  int tcp_ = -1;
  int udp_ = -1;
  sockaddr_in to_ = {};
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string text_of(int id, bool second) { return "D" + std::to_string(id) + (second ? " B" : " A"); }

// Display i's expression: its text and tally follow the input output `output` (1-based)
// selects: input 2 gives "D<i> B", anything else "D<i> A".
std::string expression(int id, int output) {
  char out[8];
  snprintf(out, sizeof out, "%03d", output);
  const std::string d = "D" + std::to_string(id);
  return "IF(EQ(XPT('VH::" + std::string(out) + "[1]'),'VH::002[1]'),AC(1)AC(1)'" + d + " B',AC(2)AC(2)'" + d +
         " A')";
}

// A unit with a hub of `size` x `size`, displays 1..`displays` (display id reading output
// `output_of(id)`), one display port; the relay's own hub and the relay on the same
// display socket.
struct Road {
  std::unique_ptr<FakeVideoHub> hub, relay_hub;
  std::unique_ptr<FakeUdpDisplay> display;
  std::unique_ptr<e2e::Unit> unit;
  std::unique_ptr<e2e::Console> console;
  std::unique_ptr<Relay> relay;
  std::vector<int> output_of;  // by display id (1-based output)
  std::vector<bool> second;    // hub output (0-based) selects input 2 now
  std::string why;
};

bool namespace_entered() {
  static const bool entered = e2e::enter_unit_namespace();
  return entered;
}

// Every display has shown `text_of(id, false)` (its state at the start).
bool all_shown(FakeUdpDisplay& display, const Road& r, long ms) {
  std::vector<bool> seen(r.output_of.size(), false);
  size_t left = r.output_of.size() - 1;
  size_t from = 0;
  return e2e::wait_for([&] {
    const auto got = display.datagrams();
    for (; from < got.size(); ++from) {
      const qmxtest::Tsl5Packet p = qmxtest::tsl5_decode(got[from].bytes);
      for (const auto& m : p.messages)
        if (m.index < seen.size() && m.index > 0 && !seen[m.index] && m.text == text_of(m.index, false)) {
          seen[m.index] = true;
          --left;
        }
    }
    return left == 0;
  }, ms);
}

std::unique_ptr<Road> road_start(int size, int displays) {
  auto r = std::make_unique<Road>();
  if (!namespace_entered()) {
    r->why = "network namespace not made (needs root)";
    return r;
  }
  r->hub = std::make_unique<FakeVideoHub>("127.0.0.1", size, size);
  r->relay_hub = std::make_unique<FakeVideoHub>("127.0.0.1", size, size);
  r->display = std::make_unique<FakeUdpDisplay>("127.0.0.1");
  r->second.assign(static_cast<size_t>(size), false);
  r->output_of.assign(static_cast<size_t>(displays) + 1, 0);
  for (int id = 1; id <= displays; ++id) r->output_of[id] = id == 1 ? 1 : 2 + (id - 2) % (size - 1);
  if (!r->hub->bound() || !r->relay_hub->bound() || !r->display->bound()) {
    r->why = "fake peers not bound";
    return r;
  }
  r->unit = std::make_unique<e2e::Unit>();
  r->console = std::make_unique<e2e::Console>();
  if (!r->unit->start() || !r->console->connect()) {
    r->why = "unit not started: " + r->unit->log_tail(2000);
    return r;
  }
  bool sent = r->console->send_message(e2e::dr_videohub("VH", size, size, r->hub->port()));
  for (int id = 1; id <= displays && sent; ++id)
    sent = r->console->send_message(e2e::sd_tsl5(id, r->display->port(), "UMD::D" + std::to_string(id))) &&
           r->console->send_message(e2e::sc(id, expression(id, r->output_of[id])));
  if (!sent || !e2e::wait_for([&] { return r->hub->connected(); }, 30000)) {
    r->why = "configuration not taken: " + r->unit->log_tail(2000);
    return r;
  }
  if (!all_shown(*r->display, *r, 90000)) {
    r->why = "displays not all shown: " + r->unit->log_tail(2000);
    return r;
  }
  r->relay = std::make_unique<Relay>(r->relay_hub->port(), r->display->port());
  if (!r->relay->connected() || !e2e::wait_for([&] { return r->relay_hub->connected(); }, 5000)) {
    r->why = "relay not connected";
    return r;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the greeting's datagrams pass
  return r;
}

// The time `display` read the datagram `match` accepts first; false after `ms`.
template <typename Match>
bool arrival(FakeUdpDisplay& display, Match match, Clock::time_point* at, long ms = 2000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  size_t from = 0;
  for (;;) {
    if (display.count() > from) {
      const auto got = display.datagrams();
      for (; from < got.size(); ++from)
        if (match(got[from].bytes)) {
          *at = got[from].at;
          return true;
        }
    }
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

bool is_message(const std::vector<uint8_t>& bytes, int id, const std::string& text) {
  const qmxtest::Tsl5Packet p = qmxtest::tsl5_decode(bytes);
  for (const auto& m : p.messages)
    if (m.index == id && m.text == text) return true;
  return false;
}

// One change of output `output` (1-based) through the program, then one through the
// relay, each timed; the display of `id` is the one that must show it.
struct Pair {
  double program_us = -1, floor_us = -1;
};
Pair change(Road& r, int output, int id, Clock::time_point slot, long spacing) {
  Pair p;
  const size_t o = static_cast<size_t>(output - 1);
  r.second[o] = !r.second[o];
  const std::string text = text_of(id, r.second[o]);
  r.display->clear();
  Clock::time_point at;
  const auto t0 = Clock::now();
  r.hub->route(output - 1, r.second[o] ? 1 : 0);
  if (arrival(*r.display, [&](const std::vector<uint8_t>& b) { return is_message(b, id, text); }, &at))
    p.program_us = us_between(t0, at);
  std::this_thread::sleep_until(slot + std::chrono::milliseconds(spacing / 2));
  const std::vector<uint8_t> floor = Relay::datagram();
  r.display->clear();
  const auto t1 = Clock::now();
  r.relay_hub->route(output - 1, r.second[o] ? 1 : 0);
  if (arrival(*r.display, [&](const std::vector<uint8_t>& b) { return b == floor; }, &at))
    p.floor_us = us_between(t1, at);
  std::this_thread::sleep_until(slot + std::chrono::milliseconds(spacing));
  return p;
}

double one_display_share = 0;

void report(benchmark::State& state, const std::vector<double>& program, const std::vector<double>& floor,
            double lost) {
  const Spread a = spread(program), f = spread(floor);
  state.counters["p50_us"] = a.p50;
  state.counters["p99_us"] = a.p99;
  state.counters["max_us"] = a.max;
  state.counters["floor_p50_us"] = f.p50;
  state.counters["floor_p99_us"] = f.p99;
  state.counters["floor_max_us"] = f.max;
  state.counters["share_p50_us"] = a.p50 - f.p50;
  state.counters["p50_ratio"] = f.p50 > 0 ? a.p50 / f.p50 : 0;
  state.counters["p99_ratio"] = f.p99 > 0 ? a.p99 / f.p99 : 0;
  state.counters["lost"] = lost;
}

// Single changes of output 1, read by display 1 alone.
void single_changes(benchmark::State& state, Road& r, double* share) {
  std::vector<double> program, floor;
  double lost = 0;
  const long spacing = spacing_ms();
  auto slot = Clock::now();
  for (auto _ : state) {
    const Pair p = change(r, 1, 1, slot, spacing);
    slot += std::chrono::milliseconds(spacing);
    if (p.program_us < 0) ++lost; else program.push_back(p.program_us);
    if (p.floor_us >= 0) floor.push_back(p.floor_us);
    state.SetIterationTime(std::max(p.program_us, 0.0) * 1e-6);
    if (Clock::now() > slot) slot = Clock::now();
  }
  report(state, program, floor, lost);
  *share = spread(program).p50 - spread(floor).p50;
}

void BM_OneDisplay(benchmark::State& state) {
  auto r = road_start(16, 1);
  if (!r->why.empty()) {
    state.SkipWithError(r->why.c_str());
    return;
  }
  single_changes(state, *r, &one_display_share);
  if (!r->unit->running()) state.SkipWithError("the program ended");
}
BENCHMARK(BM_OneDisplay)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kChanges);

std::unique_ptr<Road>& many() {
  static std::unique_ptr<Road> r;
  return r;
}

void BM_OneOf1000(benchmark::State& state) {
  many() = road_start(256, kManyDisplays);
  Road& r = *many();
  if (!r.why.empty()) {
    state.SkipWithError(r.why.c_str());
    return;
  }
  double share = 0;
  single_changes(state, r, &share);
  state.counters["share_vs_one"] = one_display_share > 0 ? share / one_display_share : 0;
  if (!r.unit->running()) state.SkipWithError("the program ended");
}
BENCHMARK(BM_OneOf1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kChanges);

void BM_Burst100(benchmark::State& state) {
  if (!many() || !many()->why.empty()) {
    state.SkipWithError("no unit of 1,000 displays");
    return;
  }
  Road& r = *many();
  std::vector<double> program, floor;
  double lost = 0;
  const std::vector<uint8_t> floor_datagram = Relay::datagram();
  for (auto _ : state) {
    // Outputs 2..101 each to its other input; every display reading one of them must
    // show its new text.
    std::vector<std::string> want(r.output_of.size());
    size_t waiting = 0;
    for (int k = 0; k < kBurst; ++k) r.second[static_cast<size_t>(k + 1)] = !r.second[static_cast<size_t>(k + 1)];
    for (size_t id = 2; id < r.output_of.size(); ++id) {
      const int o = r.output_of[id];
      if (o >= 2 && o < 2 + kBurst) {
        want[id] = text_of(static_cast<int>(id), r.second[static_cast<size_t>(o - 1)]);
        ++waiting;
      }
    }
    r.display->clear();
    const auto t0 = Clock::now();
    for (int k = 0; k < kBurst; ++k) r.hub->route(k + 1, r.second[static_cast<size_t>(k + 1)] ? 1 : 0);
    Clock::time_point last = t0;
    size_t from = 0;
    const auto end = t0 + std::chrono::seconds(5);
    while (waiting > 0 && Clock::now() < end) {
      const auto got = r.display->datagrams();
      for (; from < got.size(); ++from) {
        const qmxtest::Tsl5Packet p = qmxtest::tsl5_decode(got[from].bytes);
        for (const auto& m : p.messages)
          if (m.index < want.size() && !want[m.index].empty() && m.text == want[m.index]) {
            want[m.index].clear();
            --waiting;
            last = got[from].at;
          }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    lost += static_cast<double>(waiting);
    program.push_back(us_between(t0, last));
    state.SetIterationTime(us_between(t0, last) * 1e-6);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The floor: the same 100 writes to the relay, to its 100th datagram.
    r.display->clear();
    const auto t1 = Clock::now();
    for (int k = 0; k < kBurst; ++k) r.relay_hub->route(k + 1, r.second[static_cast<size_t>(k + 1)] ? 1 : 0);
    int relayed = 0;
    Clock::time_point at = t1;
    from = 0;
    while (relayed < kBurst && Clock::now() < t1 + std::chrono::seconds(5)) {
      const auto got = r.display->datagrams();
      for (; from < got.size(); ++from)
        if (got[from].bytes == floor_datagram) {
          ++relayed;
          at = got[from].at;
        }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    if (relayed == kBurst) floor.push_back(us_between(t1, at));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  report(state, program, floor, lost);
  if (!r.unit->running()) state.SkipWithError("the program ended");
  many().reset();
}
BENCHMARK(BM_Burst100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kBursts);

}  // namespace
