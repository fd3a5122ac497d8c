// Two units on the unit network: the real program (unit 1 at 10.0.0.5) and the test
// playing a peer unit (unit 2 at 10.0.0.7) in a namespace of its own joined by a veth
// pair. The user gives the unit the peer's address record and a one-second transmit
// rate over the console; the unit, the lower address and so the client of the pair,
// opens both connections to the peer's port 10000 with their handshakes, then keeps
// the link alive with its status messages, answers the peer's hello, applies a
// configuration record the peer sends, and ends the link when the peer says it is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/netconn_peer.h"
#include "e2e/netnode_messages.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::PeerLink;
using e2e::PeerNamespace;
using e2e::PeerServer;
using e2e::Unit;

constexpr unsigned kPeer = 0x0A000007;  // 10.0.0.7

bool is_status(const std::string& m) { return m == "ZCONSOL0" || m == "ZCONSOL1" || m == "ZCONSOL2" || m == "ZRUNNING"; }

TEST(NetConn, TwoUnitsConnectKeepAliveAndExchange) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    [] {
      PeerNamespace ns;
      if (!ns.make("10.0.0.5/24", "10.0.0.7/24")) {
        printf("\nnetwork namespaces not made\n");
        fflush(stdout);
        _exit(90);
      }
      PeerServer peer(ns, "10.0.0.7");
      ASSERT_TRUE(peer.bound());
      Unit unit;
      ASSERT_TRUE(unit.start());
      Console console;
      ASSERT_TRUE(console.connect()) << unit.log_tail();
      ASSERT_TRUE(unit.loaded()) << unit.log_tail();
      ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_VIDIRU_TXRATE", "1000")));
      ASSERT_TRUE(console.send_message(e2e::di_record('2', kPeer, 0)));

      // The unit's transmit connection, announced with its id 1, then the peer's.
      PeerLink tx, rx;
      const std::string links = e2e::accept_unit_links(peer, "1", &tx, &rx);
      ASSERT_TRUE(links.empty()) << links << unit.log_tail();
      std::string m;

      // The peer keeps its side alive as a unit does, with its own status messages.
      e2e::PeerKeepAlive keep(rx, "ZCONSOL0", "ZRUNNING", 1000);

      // Idle link: one status message a second, console state and run state in turn.
      std::vector<std::string> status;
      std::string seen;
      const auto start = e2e::Clock::now();
      while (status.size() < 4 && e2e::ms_since(start) < 15000 && tx.next_message(&m, 15000 - e2e::ms_since(start))) {
        seen += m + " ";
        if (is_status(m)) status.push_back(m);
      }
      ASSERT_EQ(status.size(), 4u) << seen << " running=" << unit.running() << unit.log_tail(20000);
      for (size_t i = 1; i < status.size(); ++i) {
        const bool run = status[i] == "ZRUNNING";
        EXPECT_NE(run, status[i - 1] == "ZRUNNING") << "not alternating at " << i << ": " << status[i - 1] << " "
                                                    << status[i];
        if (!run) {
          EXPECT_EQ(status[i], "ZCONSOL0");
        }
      }

      // A hello on the peer's transmit connection is answered on the unit's.
      ASSERT_TRUE(rx.send_message("ZHELLO?"));
      bool answered = false;
      const auto hello = e2e::Clock::now();
      while (!answered && tx.next_message(&m, 5000 - e2e::ms_since(hello))) answered = m == "ZHELLO!";
      EXPECT_TRUE(answered) << unit.log_tail();

      // A configuration record from the peer is applied and stored as the user's own.
      ASSERT_TRUE(rx.send_message(e2e::sd_network(7, "W", "00", 4100, "PEERSENT")));
      EXPECT_TRUE(unit.file_holds("SD", "PEERSENT", 20000)) << unit.log_tail();

      // The peer says it is gone: the unit ends its side of the link.
      keep.stop();
      ASSERT_TRUE(rx.send_message("ZGONE"));
      EXPECT_TRUE(tx.closed_by_peer(15000)) << unit.log_tail();
      EXPECT_TRUE(unit.running()) << unit.log_tail();
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
