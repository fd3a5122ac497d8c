// An operator's web page under misbehaving clients, through the real program: the
// `qmx` binary of this build on a temporary root in a network namespace of its own,
// its web server on, a video hub router on TCP loopback and a TSL 5.0 display whose
// expression reads output 1. A web user logs in, opens the websocket and asks for the
// display's status report, which makes the client live. Each change is a hub write,
// timed until the client reads the pushed report ("CM" with the display's new text),
// as web_push_latency_bench does.
// BM_ChangeToWebFrameUnderMisbehavingClients: quiet (/0), and (/1) with 8 connections
// trickling a websocket handshake one byte every 0.4 s (each back at once whenever the
// unit closes it) and 8 HTTP connections that send a request head without its end and
// then nothing, held open (each back when closed), started once the operator's page is
// live. Counters (milliseconds): p50, p99, max; `lost` counts changes whose push did not
// come within 2 s; with the misbehaving clients also `trickle_closes` and
// `idle_http_closes`, how often the unit closed one. Goal: /1 within the figures of /0
// (p99 within 110 ms).
// BM_PageAndLoginUnderAStranger: each change as above, then a login of another
// operator's workstation (a POST of the login form with its workstation cookie, timed
// to the whole answer), with one stranger at a time: /0 quiet, /1 one address flooding
// port 3000 with silent connections (each closed after 1 s), /2 failed logins as that
// operator's account from rotating addresses (one every 0.5 s), /3 60 connections of one
// address trickling request heads, /4 one account holding every websocket it can.
// Counters: the change's p50/p99/max and `lost` as above, the login's `p50_login_ms`,
// `p99_login_ms`, `max_login_ms` and `lost_logins` (a login not taken). Goal: every
// stranger within the quiet figures, nothing lost.
// Spacing between changes: QMX_WEB_SPACING_MS (default 150).
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>  // the harness's child runner names GoogleTest's failure state

#include <algorithm>
#include <atomic>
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
#include "e2e/web_crowd.h"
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
constexpr int kTricklers = 8;
constexpr int kIdleHttp = 8;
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

// The misbehaving clients: trickling websocket handshakes and idle HTTP request heads,
// each connection made again whenever the unit closes it. One thread plays them all,
// a step each 0.4 s.
class Misbehaving {
 public:
  Misbehaving() : ws_(kTricklers), http_(kIdleHttp) { thread_ = std::thread([this] { run(); }); }
  ~Misbehaving() {
    stop_ = true;
    thread_.join();
  }
  Misbehaving(const Misbehaving&) = delete;
  Misbehaving& operator=(const Misbehaving&) = delete;
  int trickle_closes() const { return trickle_closes_; }
  int http_closes() const { return http_closes_; }

 private:
  struct One {
    WsClient c;
    size_t sent = 0;
    bool open = false;
  };
  // One step of a connection: back when it was closed, then its next bytes.
  static void step(One& o, uint16_t port, const std::string& bytes, size_t per_step, std::atomic<int>& closes) {
    if (o.open && !o.c.pump(0)) {
      ++closes;
      o.open = false;
    }
    if (!o.open) {
      o.open = o.c.connect(port, "127.0.0.1", 0);
      o.sent = 0;
    }
    if (o.open && o.sent < bytes.size()) {
      const size_t n = std::min(per_step, bytes.size() - o.sent);
      o.c.send(bytes.substr(o.sent, n));
      o.sent += n;
    }
  }
  void run() {
    const std::string handshake = qmxtest::ws_request("km.qmx.op1.0123456789abcdef");
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.2\r\n";
    while (!stop_) {
      for (One& o : ws_) step(o, 3000, handshake, 1, trickle_closes_);
      for (One& o : http_) step(o, 80, head, head.size(), http_closes_);
      for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::vector<One> ws_;
  std::vector<One> http_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> trickle_closes_{0};
  std::atomic<int> http_closes_{0};
};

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
  Clock::time_point at;
  const std::string query = WE + "QR" + "op1" + NUL + "SR10" + "00011" + NUL + "x" + NUL + ETX;
  if (!e2e::wait_for([&] { return w->display->count() > 0; }, 60000) || !w->ws.send(qmxtest::ws_text(query)) ||
      !pushed(w->ws, "IN1", 10000, &at) || !w->hub->route(0, 1) || !pushed(w->ws, "IN2", 10000, &at))
    w->why = "no live report: " + w->unit->log_tail(2000);
  return w;
}

// One change of the hub's output 1 (to input 2 when `second`), timed until the page
// reads its push: the milliseconds into *ms, or one more in *lost (0 returned then).
double change_once(Web& w, bool second, std::vector<double>* ms, double* lost) {
  const auto t0 = Clock::now();
  w.hub->route(0, second ? 1 : 0);
  Clock::time_point at;
  if (!pushed(w.ws, second ? "IN2" : "IN1", 2000, &at)) {
    ++*lost;
    return 0;
  }
  const double took = std::chrono::duration<double, std::milli>(at - t0).count();
  ms->push_back(took);
  return took;
}

void BM_ChangeToWebFrameUnderMisbehavingClients(benchmark::State& state) {
  auto w = start();
  if (!w->why.empty()) {
    state.SkipWithError(w->why.c_str());
    return;
  }
  std::unique_ptr<Misbehaving> bad;
  if (state.range(0) != 0) {
    bad = std::make_unique<Misbehaving>();
    // Long enough for the trickle to fill what it can and the first deadlines to pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  }
  std::vector<double> ms;
  double lost = 0;
  bool second = true;
  const long spacing = spacing_ms();
  for (auto _ : state) {
    second = !second;
    const auto t0 = Clock::now();
    state.SetIterationTime(change_once(*w, second, &ms, &lost) * 1e-3);
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(spacing));
  }
  latency_counters(state, std::move(ms), "ms", lost);
  if (bad) {
    state.counters["trickle_closes"] = bad->trickle_closes();
    state.counters["idle_http_closes"] = bad->http_closes();
  }
  if (!w->unit->running()) state.SkipWithError("the program ended");
}
BENCHMARK(BM_ChangeToWebFrameUnderMisbehavingClients)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kChanges);

// One account ("hog") opening as many pages as the unit lets it; the sockets it got.
std::vector<std::unique_ptr<WsClient>> hog_pages() {
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < 8; ++i) {
    const std::string session = e2e::web_login("hog", "pw4");
    auto ws = std::make_unique<WsClient>();
    if (session.empty() || !ws->connect(3000, "127.0.0.1", 5000)) continue;
    ws->send(qmxtest::ws_request("km.qmx.hog." + session));
    if (ws->answer(5000) == qmxtest::ws_answer_101("hog." + session)) pages.push_back(std::move(ws));
  }
  return pages;
}

// Defines the User "hog" (index 4) over the console; TRUE once stored.
bool define_hog(const e2e::Unit& unit) {
  e2e::Console console;
  if (!console.connect() || !console.send_message(e2e::web_user_record("hog", "0000", "pw4"))) return false;
  const std::string stored = std::string("hog") + '\0' + "0004" + "pw4" + '\0' + "User" + '\0';
  return e2e::wait_for(
      [&] { return e2e::read_file(unit.root() + "/root/QMXSYS/PI.CFG").find(stored) != std::string::npos; }, 30000);
}

void BM_PageAndLoginUnderAStranger(benchmark::State& state) {
  auto w = start();
  if (!w->why.empty()) {
    state.SkipWithError(w->why.c_str());
    return;
  }
  if (!e2e::define_second_web_user(*w->unit, "desk", "pw2", "User") || !define_hog(*w->unit)) {
    state.SkipWithError("web users desk and hog not stored");
    return;
  }
  // The other operator's workstation has logged in once: its cookie.
  const std::string cookie = e2e::cookie_of(e2e::login_from("127.0.0.1", "desk", "pw2"));
  if (cookie.empty()) {
    state.SkipWithError("no workstation cookie");
    return;
  }
  std::unique_ptr<e2e::AcceptFlood> flood;
  std::unique_ptr<e2e::RotatingGuesser> guesser;
  std::unique_ptr<e2e::HeadTricklers> tricklers;
  std::vector<std::unique_ptr<WsClient>> hog;
  switch (state.range(0)) {
    case 1: flood = std::make_unique<e2e::AcceptFlood>("127.0.0.66"); break;
    case 2: guesser = std::make_unique<e2e::RotatingGuesser>("desk"); break;
    case 3: tricklers = std::make_unique<e2e::HeadTricklers>("127.0.0.66", 60); break;
    case 4: hog = hog_pages(); break;
    default: break;
  }
  // Long enough for the stranger to take what it can (and a guesser to close the account).
  if (state.range(0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  std::vector<double> ms, login_ms;
  double lost = 0, lost_logins = 0;
  bool second = true;
  const long spacing = spacing_ms();
  for (auto _ : state) {
    second = !second;
    const auto t0 = Clock::now();
    state.SetIterationTime(change_once(*w, second, &ms, &lost) * 1e-3);
    const auto l0 = Clock::now();
    const std::string answer = e2e::login_from("127.0.0.1", "desk", "pw2", "Cookie: " + cookie + "\r\n");
    if (e2e::start_call_session(answer).empty()) ++lost_logins;
    else login_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - l0).count());
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(spacing));
  }
  latency_counters(state, std::move(ms), "ms", lost);
  std::sort(login_ms.begin(), login_ms.end());
  if (!login_ms.empty()) {
    state.counters["p50_login_ms"] = login_ms[login_ms.size() / 2];
    state.counters["p99_login_ms"] = login_ms[std::min(login_ms.size() - 1, login_ms.size() * 99 / 100)];
    state.counters["max_login_ms"] = login_ms.back();
  }
  state.counters["lost_logins"] = lost_logins;
  if (flood) state.counters["flood_connections"] = flood->made();
  if (guesser) {
    state.counters["guesses_tried"] = guesser->tried();
    state.counters["guesses_held"] = guesser->held();
  }
  if (tricklers) state.counters["trickle_closes"] = tricklers->closes();
  if (state.range(0) == 4) state.counters["hog_sockets"] = static_cast<double>(hog.size());
  if (!w->unit->running()) state.SkipWithError("the program ended");
}
BENCHMARK(BM_PageAndLoginUnderAStranger)
    ->DenseRange(0, 4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

}  // namespace
