// Router crosspoints in the web console on the real program: a video hub router and
// four TSL 5.0 displays reading its first four outputs are configured over the console
// as a user configures them, web user "op1" logs in and opens the websocket. "RX" lists
// the hub's outputs with the inputs they select by the hub's names, byte for byte (the
// inputs made in another order than the hub numbers them); each crosspoint change
// on the hub is pushed to the client as "RX" with the empty user name, and reaches it
// about when the display's datagram of the same change reaches the display (the lag
// behind the datagram is measured over 100 changes); the router's removal is pushed
// with no outputs, and the list no longer names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"
#include "support/tsl5_decode.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;
using qmxtest::WsClient;
using Clock = std::chrono::steady_clock;

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string RX_HEAD = "WE" + NUL + "00" + NUL + "RX";

// Every text payload the client receives, with its arrival time, read on a thread of
// its own so that arrival times are not held up by the case's own steps.
class Received {
 public:
  struct Payload {
    Clock::time_point at;
    std::string text;
  };
  explicit Received(WsClient& ws) : ws_(ws), thread_([this] { run(); }) {}
  ~Received() {
    stop_ = true;
    thread_.join();
  }
  Received(const Received&) = delete;
  Received& operator=(const Received&) = delete;

  // The first payload from index `from` on that `match` accepts, within ms; its index,
  // or -1.
  template <class Match>
  long first(size_t from, Match match, long ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock_);
        for (size_t i = from; i < all_.size(); ++i)
          if (match(all_[i].text)) return static_cast<long>(i);
      }
      if (Clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Payload at(long i) {
    std::lock_guard<std::mutex> g(lock_);
    return all_[static_cast<size_t>(i)];
  }
  size_t count() {
    std::lock_guard<std::mutex> g(lock_);
    return all_.size();
  }

 private:
  void run() {
    while (!stop_) {
      const std::string f = ws_.frame(20);
      if (f.empty()) continue;
      const Clock::time_point at = Clock::now();
      std::lock_guard<std::mutex> g(lock_);
      all_.push_back({at, e2e::ws_payload(f)});
    }
  }
  WsClient& ws_;
  std::mutex lock_;
  std::vector<Payload> all_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The messages of one "RX" list for `user`, up to and including its end marker; empty
// when the end marker does not come within ms.
std::vector<std::string> ask_list(WsClient& ws, Received& in, const std::string& user, long ms) {
  const std::string head = RX_HEAD + user + NUL;
  const std::string end = head + "ffff" + NUL + "0000" + "0000" + "0000" + ETX;
  const size_t from = in.count();
  if (!ws.send(qmxtest::ws_text("WE" + NUL + "00" + NUL + "RX" + user + NUL + ETX))) return {};
  const long last = in.first(from, [&](const std::string& p) { return p == end; }, ms);
  if (last < 0) return {};
  std::vector<std::string> list;
  for (long i = static_cast<long>(from); i <= last; ++i) {
    const std::string p = in.at(i).text;
    if (p.compare(0, head.size(), head) == 0) list.push_back(p);
  }
  return list;
}

// The list's message for router `name`, empty when it names none.
std::string router_message(const std::vector<std::string>& list, const std::string& user, const std::string& name) {
  const size_t at = RX_HEAD.size() + user.size() + 1 + 4;
  for (const std::string& m : list)
    if (m.size() > at + name.size() && m.compare(at, name.size() + 1, name + NUL) == 0) return m;
  return "";
}

long micros(Clock::time_point from, Clock::time_point to) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

// The arrival of the first datagram at or after `from` in which display `index` shows
// `text`; none when it does not come within ms.
bool datagram_at(FakeUdpDisplay& display, Clock::time_point from, uint16_t index, const std::string& text, long ms,
                 Clock::time_point* at) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  size_t seen = 0;
  for (;;) {
    const auto all = display.datagrams();
    for (; seen < all.size(); ++seen) {
      if (all[seen].at < from) continue;
      for (const auto& m : qmxtest::tsl5_decode(all[seen].bytes).messages)
        if (m.index == index && m.text == text) {
          *at = all[seen].at;
          return true;
        }
    }
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

constexpr int kOutputs = 4;  // hub outputs the displays read (1-based 1..4)
constexpr int kChanges = 100;

}  // namespace

TEST(WebRouters, ListPushesAndRemovalOverTheWebsocket) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeVideoHub hub("127.0.0.1", 16, 16);
    // Output k selects input 5 - k (1-based): the unit makes the hub's inputs as the hub
    // reports them, in output order, so its first input is the hub's input 4; the list
    // names each as the hub does.
    for (int k = 0; k < kOutputs; ++k) hub.preset(k, kOutputs - 1 - k);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(hub.bound() && display.bound());
    Unit unit("webserver=on\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    ASSERT_TRUE(e2e::define_web_user(unit, "op1", "pw1")) << unit.log_tail();
    EXPECT_TRUE(e2e::first_web_page()) << unit.log_tail();
    WsClient ws;
    ASSERT_TRUE(e2e::open_web_console(ws, "op1", "pw1")) << unit.log_tail();
    Received in(ws);

    e2e::Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("VH", 16, 16, hub.port())));
    for (int d = 1; d <= kOutputs; ++d) {
      char xpt[32];
      snprintf(xpt, sizeof xpt, "XPT('VH::%03d[1]')", d);
      ASSERT_TRUE(console.send_message(e2e::sd_tsl5(d, display.port(), "D" + std::to_string(d))));
      ASSERT_TRUE(console.send_message(e2e::sc(d, xpt)));
    }
    ASSERT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit.log_tail();

    // The list: the hub's router with its four outputs by name, each on its input by
    // name, then the end marker. Asked again until the unit has heard every output's
    // crosspoint from the hub.
    const std::string tail = NUL + "0004" + "0004" + "0004" + "001[1]" + NUL + "004[1]" + NUL + "002[1]" + NUL +
                             "003[1]" + NUL + "003[1]" + NUL + "002[1]" + NUL + "004[1]" + NUL + "001[1]" + NUL + ETX;
    std::vector<std::string> list;
    std::string vh;
    ASSERT_TRUE(e2e::wait_for(
        [&] {
          list = ask_list(ws, in, "op1", 10000);
          vh = router_message(list, "op1", "VH");
          return vh.size() >= tail.size() && vh.compare(vh.size() - tail.size(), tail.size(), tail) == 0;
        },
        60000))
        << "last list message of VH: " << vh << unit.log_tail();
    const size_t index_at = RX_HEAD.size() + 4;  // after "op1" and its NUL
    const std::string index = vh.substr(index_at, 4);
    EXPECT_EQ(vh, RX_HEAD + "op1" + NUL + index + "VH" + tail);
    EXPECT_EQ(index.find_first_not_of("0123456789abcdef"), std::string::npos) << index;
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), RX_HEAD + "op1" + NUL + "ffff" + NUL + "0000" + "0000" + "0000" + ETX);

    // The displays show their inputs once their port has waited out its start-up.
    Clock::time_point shown;
    ASSERT_TRUE(datagram_at(display, Clock::time_point{}, 2, "VH::003[1]", 60000, &shown)) << unit.log_tail();

    // Changes of output 2 between inputs 4 and 3: each pushed with its one entry, the
    // names, and the push's lag behind the display's datagram of the same change
    // measured.
    std::vector<long> lag_us;
    int pushed = 0;
    for (int change = 0; change < kChanges && unit.running(); ++change) {
      const int input = change % 2 == 0 ? 4 : 3;  // 1-based
      char input_name[16];
      snprintf(input_name, sizeof input_name, "%03d[1]", input);
      const std::string push =
          RX_HEAD + NUL + index + "VH" + NUL + "0004" + "0004" + "0001" + "002[1]" + NUL + input_name + NUL + ETX;
      const Clock::time_point from = Clock::now();
      const size_t seen = in.count();
      ASSERT_TRUE(hub.route(1, input - 1)) << "change " << change << unit.log_tail();
      const long got = in.first(seen, [&](const std::string& p) { return p == push; }, 10000);
      EXPECT_GE(got, 0) << "change " << change << " was not pushed; hub connections " << hub.connections();
      Clock::time_point tsl;
      char text[16];
      snprintf(text, sizeof text, "VH::%03d[1]", input);
      const bool sent = datagram_at(display, from, 2, text, 10000, &tsl);
      EXPECT_TRUE(sent) << "change " << change << " did not reach the display";
      if (got >= 0) ++pushed;
      if (got >= 0 && sent) lag_us.push_back(micros(tsl, in.at(got).at));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(pushed, kChanges);
    ASSERT_FALSE(lag_us.empty());
    std::sort(lag_us.begin(), lag_us.end());
    const long p50 = lag_us[lag_us.size() / 2];
    const long p99 = lag_us[(lag_us.size() * 99 + 99) / 100 - 1];
    printf("\nRX push behind the TSL datagram of the same change (us): p50 %ld p99 %ld max %ld of %zu\n", p50, p99,
           lag_us.back(), lag_us.size());
    ::testing::Test::RecordProperty("rx_push_lag_p99_us", static_cast<int>(p99));
    // The push must reach the browser within 20 ms of the datagram. Found only at the
    // websocket task's next poll (no wake-up) it lagged about 49 ms at p99 here; woken
    // by the push it comes with the datagram or before it.
    EXPECT_LT(p99, 20000) << "p50 " << p50;

    // The router's removal: pushed with no outputs, and the list forgets it.
    const size_t seen = in.count();
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("VH", 0, 0, hub.port())));
    const std::string removed = RX_HEAD + NUL + index + "VH" + NUL + "0000" + "0000" + "0000" + ETX;
    EXPECT_GE(in.first(seen, [&](const std::string& p) { return p == removed; }, 30000), 0) << unit.log_tail();
    list = ask_list(ws, in, "op1", 10000);
    ASSERT_FALSE(list.empty()) << unit.log_tail();
    EXPECT_EQ(router_message(list, "op1", "VH"), "");
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  // The measured lag, shown in the case's own output also when it passes.
  const size_t lag = r.output.find("\nRX push behind");
  if (lag != std::string::npos) printf("%s", r.output.substr(lag, r.output.find('\n', lag + 1) - lag + 1).c_str());
}

}  // namespace QMX_UNITY_ID
