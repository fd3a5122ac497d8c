// TSL 5.0 UDP display driver over loopback: from a status-device change (result text
// stored, then rdutsl5u_change_post, as the core does) to the datagram read by a
// receiver thread on a loopback socket with a large receive buffer.
//   BM_OneDisplay: a port with one display; p50 and p99 (goal: p99 under 250 us).
//   BM_OneOf1000: a port with 1,000 displays, one of them changing; p50 and p99 (goal:
//     p99 within 1.5 times the one-display figure).
//   BM_AllChanged1000: the 1,000 displays changed at once; time to the last datagram
//     (goal: 30 ms) and datagrams lost (goal: none).
// Each display starts with the expression "START" and an empty result, so the driver's
// own evaluation of a new display gives a change and sends it; the measurements start
// once every display's first datagram has arrived (the driver takes new displays one a
// pass, and changes wait in a closed window until they are all in). The expressions set
// later are plain texts: their evaluation gives the text itself, so the driver's own
// evaluations leave the stored result as it is.
// The start-up wait runs at a tenth of its length; the measurements at nominal time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_hooks.h"
#include "drivers/umd/rdutsl5u.h"
#include "support/fake_udp_display.h"
#include "drivers/umd/umd_program_start.h"
#include "drivers/umd/umd_time.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMany = 1000;
std::atomic<DWORD> divisor{10};

struct Bench {
  umdtest::FakeUdpDisplay* one_rx = nullptr;
  umdtest::FakeUdpDisplay* many_rx = nullptr;
  SDVIDX one = 0;
  std::vector<SDVIDX> many;
};

std::vector<BYTE> packet(WORD id, const std::string& result) {
  char text[TSL5_MESSAGE_SIZE];
  BYTE tally = 0;
  tsl5_result_read(result.c_str(), text, &tally);
  const WORD n = tsl5_form(id, text, 0, tally, 0);
  return std::vector<BYTE>(text, text + n);
}

template <typename F>
bool wait_for(F pred, long ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The time the receiver read `expected`; false when it has not.
bool arrival(umdtest::FakeUdpDisplay& rx, const std::vector<BYTE>& expected, Clock::time_point* at) {
  for (const auto& d : rx.datagrams())
    if (d.bytes == expected) {
      *at = d.at;
      return true;
    }
  return false;
}

// Expression (line 0) and result (line 1). A plain text evaluates to itself: storing it
// as both is what the evaluation would store.
void texts_set(SDVIDX index, const std::string& expression, const std::string& result) {
  STATDEV_WRITE(w, index);
  snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", expression.c_str());
  snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", result.c_str());
}
void result_set(SDVIDX index, const std::string& text) { texts_set(index, text, text); }

// TRUE when `rx` has read the datagram of every ID in [first, first + n) for `result`.
bool all_arrived(umdtest::FakeUdpDisplay& rx, WORD first, int n, const std::string& result) {
  std::vector<bool> seen(static_cast<size_t>(n), false);
  int left = n;
  const auto got = rx.datagrams();
  for (int i = 0; i < n && left > 0; ++i) {
    const auto expected = packet(static_cast<WORD>(first + i), result);
    for (const auto& d : got)
      if (d.bytes == expected) {
        --left;
        break;
      }
  }
  return left == 0;
}

SDVIDX display(SDVIDX port, const std::string& name, WORD id, umdtest::FakeUdpDisplay& rx) {
  const SDVIDX index = sdvalloc_device_create(port);
  statdev_clear(index);
  if (!sname_insert(name.c_str(), index) || !saddr_insert(("K" + name).c_str(), index) ||
      !statdev_setup(index, 1, 0, rx.address(), rx.port(), 1, 0, 16, SD_RDU_TSL5U))
    std::abort();
  {
    STATDEV_WRITE(w, index);
    w.sd->id = id;
    w.sd->section = 1;
    w.sd->ipaddress = rx.address();
    w.sd->ipport = rx.port();
  }
  texts_set(index, "START", "");
  if (!rdutsl5u_setup(0, rx.address(), 0, "", RDUTSL5U_MODEL, index, TRUE)) std::abort();
  return index;
}

Bench& bench() {
  static Bench made = [] {
    Bench b;
    umdtest::bench_program_start();
    comm_hooks.statdev_get_netinfo = statdev_get_netinfo;
    comm_hooks.statdev_name_extract = statdev_name_extract;
    umd_time.duration = [](DWORD ms) { return ms / divisor; };
    rdutsl5u_init();

    b.one_rx = new umdtest::FakeUdpDisplay("127.0.0.2");
    b.many_rx = new umdtest::FakeUdpDisplay("127.0.0.3");
    b.one = display(sdvalloc_port_create("ONE::d", 1, RDUTSL5U_MODEL, 0, 2), "ONE::d", 1, *b.one_rx);
    const SDVIDX port = sdvalloc_port_create("MANY::d", 1, RDUTSL5U_MODEL, 0, kMany + 1);
    for (int i = 0; i < kMany; ++i)
      b.many.push_back(display(port, "MANY::d" + std::to_string(i), static_cast<WORD>(1 + i), *b.many_rx));
    // Every display's evaluation at its start-up has given its first datagram.
    if (!wait_for([&] { return all_arrived(*b.one_rx, 1, 1, "START") && all_arrived(*b.many_rx, 1, kMany, "START"); },
                  120000))
      std::abort();
    divisor = 1;
    return b;
  }();
  return made;
}

void latencies_report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
}

// One change of `index` at `rx`: the time from the store to the datagram's read.
void one_change(benchmark::State& state, SDVIDX index, WORD id, umdtest::FakeUdpDisplay& rx) {
  std::vector<double> us;
  int round = 0;
  for (auto _ : state) {
    const std::string text = "AC(1)ONE " + std::to_string(++round);
    const auto expected = packet(id, text);
    rx.clear();
    const Clock::time_point start = Clock::now();
    result_set(index, text);
    rdutsl5u_change_post(index);
    Clock::time_point at;
    if (!wait_for([&] { return arrival(rx, expected, &at); }, 5000)) {
      state.SkipWithError("datagram lost");
      return;
    }
    const double seconds = std::chrono::duration<double>(at - start).count();
    us.push_back(seconds * 1e6);
    state.SetIterationTime(seconds);
  }
  latencies_report(state, us);
}

void BM_OneDisplay(benchmark::State& state) {
  Bench& b = bench();
  one_change(state, b.one, 1, *b.one_rx);
}
BENCHMARK(BM_OneDisplay)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_OneOf1000(benchmark::State& state) {
  Bench& b = bench();
  const size_t pick = kMany / 2;
  one_change(state, b.many[pick], static_cast<WORD>(1 + pick), *b.many_rx);
}
BENCHMARK(BM_OneOf1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_AllChanged1000(benchmark::State& state) {
  Bench& b = bench();
  int round = 0;
  double lost = 0;
  for (auto _ : state) {
    const std::string text = "ALL " + std::to_string(++round);
    std::vector<std::vector<BYTE>> expected;
    for (int i = 0; i < kMany; ++i) expected.push_back(packet(static_cast<WORD>(1 + i), text));
    b.many_rx->clear();
    const Clock::time_point start = Clock::now();
    for (SDVIDX index : b.many) {
      result_set(index, text);
      rdutsl5u_change_post(index);
    }
    // Wait until the last display's datagram, then count the others.
    Clock::time_point last;
    if (!wait_for([&] { return arrival(*b.many_rx, expected.back(), &last); }, 5000)) {
      state.SkipWithError("last datagram lost");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto got = b.many_rx->datagrams();
    for (const auto& e : expected) {
      const bool found = std::any_of(got.begin(), got.end(), [&](const auto& d) { return d.bytes == e; });
      if (!found) lost += 1;
      else
        last = std::max(last, std::find_if(got.begin(), got.end(), [&](const auto& d) { return d.bytes == e; })->at);
    }
    state.SetIterationTime(std::chrono::duration<double>(last - start).count());
  }
  state.counters["lost"] = lost;
}
BENCHMARK(BM_AllChanged1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
