// A display's change to its frame at a web client, through the real program: the `qmx`
// binary of this build on a temporary root in a network namespace of its own (the
// black-box suite's harness) with its web server on, a video hub router on TCP
// loopback and a TSL 5.0 display whose expression reads output 1. A web user logs in,
// opens the websocket and asks for the display's status report, which makes the client
// live. Each change is a hub write, timed until the client reads the pushed report
// ("CM" with the display's new text). The websocket task sends what waits every
// 100 ms, so that period bounds the figure from below.
// Counters (milliseconds): p50, p99, max; `lost` counts changes whose push did not
// come within 2 s. BM_DatagramToWebFrame: for the same changes, the time from the
// display's own TSL datagram with the new text to the web client's frame (what the
// unit adds after it has told the display). Goal: p99 within 110 ms. Spacing between changes:
// QMX_WEB_SPACING_MS (default 150, longer than the task's period, so that no two
// changes share one send).
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>  // the harness's child runner names GoogleTest's failure state

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "latency_counters.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"
#include "support/http_client.h"
#include "support/ws_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;
using qmxtest::WsClient;

constexpr int kChanges = 200;
const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string WE = "WE" + NUL + "00" + NUL;

long spacing_ms() {
  const char* s = getenv("QMX_WEB_SPACING_MS");
  const long v = s ? atol(s) : 0;
  return v > 0 ? v : 150;
}

// The first payload holding `text` within ms; the time it was read in `at`.
bool pushed(WsClient& ws, const std::string& text, long ms, Clock::time_point* at) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    const std::string f = ws.frame(static_cast<int>(left) + 1);
    if (f.empty()) return false;
    const std::string p = e2e::ws_payload(f);
    if (p.compare(0, WE.size() + 2, WE + "CM") == 0 && p.find(text) != std::string::npos) {
      *at = Clock::now();
      return true;
    }
  }
}

struct Web {
  std::unique_ptr<FakeVideoHub> hub;
  std::unique_ptr<FakeUdpDisplay> display;
  std::unique_ptr<e2e::Unit> unit;
  std::unique_ptr<e2e::Console> console;
  WsClient ws;
  std::string why;
};

std::unique_ptr<Web> start() {
  auto w = std::make_unique<Web>();
  if (!e2e::enter_unit_namespace()) {
    w->why = "network namespace not made (needs root)";
    return w;
  }
  w->hub = std::make_unique<FakeVideoHub>("127.0.0.1", 16, 16);
  w->display = std::make_unique<FakeUdpDisplay>("127.0.0.1");
  if (!w->hub->bound() || !w->display->bound()) {
    w->why = "fake peers not bound";
    return w;
  }
  w->unit = std::make_unique<e2e::Unit>("webserver=on\n");
  if (!w->unit->start() || !w->unit->loaded() || !e2e::define_web_user(*w->unit, "op1", "pw1") ||
      !e2e::first_web_page() || !e2e::open_web_console(w->ws, "op1", "pw1")) {
    w->why = "unit or web console not started: " + w->unit->log_tail(2000);
    return w;
  }
  w->console = std::make_unique<e2e::Console>();
  const bool sent = w->console->connect() &&
                    w->console->send_message(e2e::dr_videohub("VH", 16, 16, w->hub->port())) &&
                    w->console->send_message(e2e::sd_tsl5(1, w->display->port(), "D1")) &&
                    w->console->send_message(e2e::sc(1, "IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),'IN2','IN1')"));
  if (!sent || !e2e::wait_for([&] { return w->hub->connected(); }, 30000)) {
    w->why = "configuration not taken: " + w->unit->log_tail(2000);
    return w;
  }
  // The display's report makes the client live; the first change shows the pushes run.
  Clock::time_point at;
  const std::string query = WE + "QR" + "op1" + NUL + "SR10" + "00011" + NUL + "x" + NUL + ETX;
  if (!e2e::wait_for([&] { return w->display->count() > 0; }, 60000) || !w->ws.send(qmxtest::ws_text(query)) ||
      !pushed(w->ws, "IN1", 10000, &at) || !w->hub->route(0, 1) || !pushed(w->ws, "IN2", 10000, &at))
    w->why = "no live report: " + w->unit->log_tail(2000);
  return w;
}

void BM_ChangeToWebFrame(benchmark::State& state) {
  auto w = start();
  if (!w->why.empty()) {
    state.SkipWithError(w->why.c_str());
    return;
  }
  std::vector<double> ms;
  double lost = 0;
  bool second = true;
  const long spacing = spacing_ms();
  for (auto _ : state) {
    second = !second;
    const auto t0 = Clock::now();
    w->hub->route(0, second ? 1 : 0);
    Clock::time_point at;
    double took = 0;
    if (pushed(w->ws, second ? "IN2" : "IN1", 2000, &at)) {
      took = std::chrono::duration<double, std::milli>(at - t0).count();
      ms.push_back(took);
    } else {
      ++lost;
    }
    state.SetIterationTime(took * 1e-3);
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(spacing));
  }
  latency_counters(state, std::move(ms), "ms", lost);
  if (!w->unit->running()) state.SkipWithError("the program ended");
}
BENCHMARK(BM_ChangeToWebFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kChanges);

// The time of the display's first datagram after `from` carrying `text`.
bool datagram_at(FakeUdpDisplay& display, const std::string& text, Clock::time_point from, Clock::time_point* at) {
  for (const auto& d : display.datagrams()) {
    if (d.at < from) continue;
    const std::string bytes(d.bytes.begin(), d.bytes.end());
    if (bytes.find(text) != std::string::npos) {
      *at = d.at;
      return true;
    }
  }
  return false;
}

void BM_DatagramToWebFrame(benchmark::State& state) {
  auto w = start();
  if (!w->why.empty()) {
    state.SkipWithError(w->why.c_str());
    return;
  }
  std::vector<double> ms;
  double lost = 0;
  bool second = true;
  const long spacing = spacing_ms();
  for (auto _ : state) {
    second = !second;
    w->display->clear();
    const auto t0 = Clock::now();
    w->hub->route(0, second ? 1 : 0);
    Clock::time_point frame;
    Clock::time_point datagram;
    double took = 0;
    const std::string text = second ? "IN2" : "IN1";
    if (pushed(w->ws, text, 2000, &frame) &&
        e2e::wait_for([&] { return datagram_at(*w->display, text, t0, &datagram); }, 2000)) {
      took = std::chrono::duration<double, std::milli>(frame - datagram).count();
      ms.push_back(took);
    } else {
      ++lost;
    }
    state.SetIterationTime(took > 0 ? took * 1e-3 : 1e-9);
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(spacing));
  }
  latency_counters(state, std::move(ms), "ms", lost);
  if (!w->unit->running()) state.SkipWithError("the program ended");
}
BENCHMARK(BM_DatagramToWebFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kChanges);

}  // namespace
