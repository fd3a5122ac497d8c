// What a unit shares with a peer unit, through the real program: the unit (unit 1 at
// 10.0.0.5) and the test playing a peer unit (unit 2 at 10.0.0.7, its console
// connected) on the unit network. The user configures the unit over its console: the
// peer's address record, a one-second transmit rate, configuration transfer to
// expansion units, then a video hub router, a TSL 5.0 display and its expression. The
// peer receives each applied configuration record as it was given, a crosspoint report
// "DO" for each change the hub reports, and the display's status reports "SR".
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/netconn_peer.h"
#include "e2e/netnode_messages.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::PeerLink;
using e2e::PeerNamespace;
using e2e::PeerServer;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;

constexpr unsigned kPeer = 0x0A000007;  // 10.0.0.7
const std::string NUL(1, '\0');

// Reads the unit's transmit connection until a message matches; every message read
// is kept in `seen` (printable, "|" between messages).
bool await(PeerLink& link, const std::function<bool(const std::string&)>& match, long ms, std::string* seen) {
  const auto start = e2e::Clock::now();
  std::string m;
  while (e2e::ms_since(start) < ms && link.next_message(&m, ms - e2e::ms_since(start))) {
    std::string shown = m;
    for (char& c : shown)
      if (c == '\0') c = '~';
    *seen += shown + "|";
    if (match(m)) return true;
  }
  return false;
}

// A crosspoint report: count, router, output, the selected inputs.
std::string do_report(const std::string& router, const std::string& output, const std::vector<std::string>& inputs) {
  char count[4];
  snprintf(count, sizeof count, "%03zx", inputs.size());
  std::string m = "DO" + std::string(count) + router + NUL + output + NUL;
  for (const std::string& in : inputs) m += in + NUL;
  return m;
}

TEST(NetShare, ConfigurationCrosspointsAndStatusReachThePeer) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    [] {
      PeerNamespace ns;
      e2e::enter_peer_namespaces(ns);
      PeerServer peer(ns, "10.0.0.7");
      ASSERT_TRUE(peer.bound());
      FakeVideoHub hub("127.0.0.1", 16, 16);
      FakeUdpDisplay display("127.0.0.1");
      ASSERT_TRUE(hub.bound() && display.bound());
      Unit unit;
      Console console;
      ASSERT_TRUE(e2e::start_and_connect(unit, console));
      ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_VIDIRU_TXRATE", "1000")));
      ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_VIDIRU_TRANSFER", "expansion")));
      ASSERT_TRUE(console.send_message(e2e::di_record('2', kPeer, 0)));

      PeerLink tx, rx;
      const std::string links = e2e::accept_unit_links(peer, "1", &tx, &rx);
      ASSERT_TRUE(links.empty()) << links << unit.log_tail();
      // The peer runs and its console is connected: it is sent configuration and status.
      e2e::PeerKeepAlive keep(rx, "ZCONSOL1", "ZRUNNING", 500);
      std::string seen;
      // The run state has reached the unit once its status messages flow both ways.
      ASSERT_TRUE(await(tx, [](const std::string& s) { return s == "ZRUNNING"; }, 10000, &seen)) << seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));

      // Configuration records applied on the unit go to the peer as they were given.
      const std::string router = e2e::dr_videohub("VH", 16, 16, hub.port());
      const std::string sd = e2e::sd_tsl5(1, display.port(), "D1");
      const std::string sc =
          e2e::sc(1, "IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),AC(1)AC(1)'D1 IN2',AC(2)AC(2)'D1 IN1')");
      ASSERT_TRUE(console.send_message(router));
      EXPECT_TRUE(await(tx, [&](const std::string& s) { return s == router; }, 15000, &seen)) << seen;
      ASSERT_TRUE(console.send_message(sd));
      EXPECT_TRUE(await(tx, [&](const std::string& s) { return s == sd; }, 15000, &seen)) << seen;
      ASSERT_TRUE(console.send_message(sc));
      EXPECT_TRUE(await(tx, [&](const std::string& s) { return s == sc; }, 15000, &seen)) << seen;
      ASSERT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit.log_tail();

      // Each crosspoint change the hub reports reaches the peer as a "DO" of the output
      // with its selected input.
      for (int input : {1, 0, 1}) {
        ASSERT_TRUE(hub.route(0, input));
        const std::string report = do_report("VH", "001[1]", {input ? "002[1]" : "001[1]"});
        EXPECT_TRUE(await(tx, [&](const std::string& s) { return s == report; }, 15000, &seen))
            << "input " << input << ": " << seen << unit.log_tail();
      }
      // The display's result reaches the peer's console as a status report.
      const std::string sr_head = "SR10" + e2e::display_address(1) + NUL;
      EXPECT_TRUE(await(tx, [&](const std::string& s) {
        return s.rfind(sr_head, 0) == 0 && s.find("D1 IN2") != std::string::npos;
      }, 20000, &seen)) << seen << unit.log_tail();
      // An address record for a third unit given on the console reaches the peer.
      ASSERT_TRUE(console.send_message(e2e::di_record('3', 0x0A000009, 0)));
      const std::string di = e2e::di_record('3', 0x0A000009, 0);
      EXPECT_TRUE(await(tx, [&](const std::string& s) { return s == di; }, 15000, &seen)) << seen;
      EXPECT_EQ(hub.protocol_errors(), 0) << hub.received();
      EXPECT_TRUE(unit.running()) << unit.log_tail();
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
