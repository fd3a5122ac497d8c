// Two units on the unit network: the real program (unit 1 at 10.0.0.5) and the test
// playing a peer unit (unit 2 at 10.0.0.7) in a namespace of its own joined by a veth
// pair. The user gives the unit the peer's address record and a one-second transmit
// rate over the console; the unit, the lower address and so the client of the pair,
// opens both connections to the peer's port 10000 with their handshakes, then keeps
// the link alive with its status messages, answers the peer's hello, applies a
// configuration record the peer sends, and ends the link when the peer says it is gone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
      e2e::enter_peer_namespaces(ns);
      PeerServer peer(ns, "10.0.0.7");
      ASSERT_TRUE(peer.bound());
      Unit unit;
      Console console;
      ASSERT_TRUE(e2e::start_and_connect(unit, console));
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


// The played peer (the lower address, so the client of the pair) connects to the unit
// before the unit has a record of it; the user then gives the unit the peer's address
// record. The unit tells the peer where it is with its own number: the peer files the
// number against the unit's address, and its own number there would make the peer take
// the unit for its changeover partner (both units of a pair then go standby).
PeerLink connect_to_unit(const PeerNamespace& ns, const char* unit_address, long ms) {
  const auto start = e2e::Clock::now();
  while (e2e::ms_since(start) < ms) {
    const int fd = ns.tcp_socket();
    if (fd < 0) return PeerLink();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(10000);
    inet_pton(AF_INET, unit_address, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return PeerLink(fd);
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return PeerLink();
}

TEST(NetConn, APeerKnownBeforeItsRecordIsToldThisUnitsOwnNumber) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    [] {
      PeerNamespace ns;
      e2e::enter_peer_namespaces(ns, "10.0.0.7/24", "10.0.0.5/24");
      Unit unit;  // unit 1 at 10.0.0.7
      Console console;
      ASSERT_TRUE(e2e::start_and_connect(unit, console));
      ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_VIDIRU_TXRATE", "1000")));

      // The peer, unit 2 at 10.0.0.5, opens its transmit connection, then the unit's.
      std::string m;
      PeerLink rx = connect_to_unit(ns, "10.0.0.7", 30000);
      ASSERT_TRUE(rx.open()) << unit.log_tail();
      ASSERT_TRUE(rx.send_message("ZSOCK?CLIENTTX2"));
      ASSERT_TRUE(rx.next_message(&m, 10000)) << unit.log_tail();
      ASSERT_EQ(m, "ZSOCK!CLIENTTX");
      PeerLink tx = connect_to_unit(ns, "10.0.0.7", 10000);
      ASSERT_TRUE(tx.open()) << unit.log_tail();
      ASSERT_TRUE(tx.send_message("ZSOCK?SERVERTX2"));
      ASSERT_TRUE(tx.next_message(&m, 10000)) << unit.log_tail();
      ASSERT_EQ(m, "ZSOCK!SERVERTX");
      e2e::PeerKeepAlive keep(rx, "ZCONSOL0", "ZRUNNING", 1000);

      // Now the user gives the unit the peer's record.
      ASSERT_TRUE(console.send_message(e2e::di_record('2', 0x0A000005, 0)));
      std::string seen;
      bool told = false;
      const auto start = e2e::Clock::now();
      while (!told && e2e::ms_since(start) < 30000 && tx.next_message(&m, 30000 - e2e::ms_since(start))) {
        if (m.rfind("DI", 0) != 0) continue;
        seen += m + " ";
        told = m.size() >= 11 && m.compare(3, 8, "0a000007") == 0;
      }
      ASSERT_TRUE(told) << "address records seen: " << seen << unit.log_tail();
      EXPECT_EQ(m, e2e::di_record('1', 0x0A000007, 0)) << seen;
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
