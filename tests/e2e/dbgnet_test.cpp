// The debug console's network, GPI and tool pages of a running unit, from the remote
// terminal on port 10001: the unit network's counters, nodes and events, the 5311 and
// 5312 overviews, the comm port listing a configured router's port, the ping page
// counting replies from the unit's own loopback, the panel's IP tables and the
// executive's thread list with a task's liveness check switched off and on; and, with
// a peer unit played on the unit network, the last texts received from and sent to it
// and its permission and state bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbgcon_screen.h"
#include "e2e_messages.h"
#include "e2e_unit.h"
#include "netconn_peer.h"
#include "netnode_messages.h"
#include "support/tcp_text_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::image_shows;
using e2e::image_text;
using e2e::kVt100Start;
using e2e::Unit;
using qmxtest::TcpTextClient;

constexpr int kCtrlPgDn = 1118;
constexpr int kF2 = 1060;

// Sends keys and waits until the screen shows `want` in `row`; *from: where the
// images after the keys start.
bool send_and_show(TcpTextClient& term, size_t* from, const std::string& keys, int row, const std::string& want) {
  *from = term.text().size();
  return term.send_text(keys) && image_shows(term, *from, row, want, 15000);
}

// TRUE once the ping line (row 2, 0-based) of the last image after `from` shows `address`
// with at least `replies` successes and no more successes than pings. The counts go on
// rising once a second, so the wait is for a least count, not for one exact value that a
// slow reader may never see.
bool ping_counts(TcpTextClient& term, size_t from, const std::string& address, int replies, long ms) {
  return e2e::wait_for(
      [&] {
        term.read_until("\x01never", 100, term.text().size());
        const std::vector<std::string> rows = e2e::last_image(term.text(), from);
        if (rows.size() < 3) return false;
        const size_t at = rows[2].find(address + " ping:");
        if (at == std::string::npos) return false;
        int pings = -1, successes = -1;
        if (sscanf(rows[2].c_str() + at + address.size(), " ping:%d success:%d", &pings, &successes) != 2) return false;
        return successes >= replies && successes <= pings;
      },
      ms);
}

std::string steps(int n) {
  std::string keys;
  for (int i = 0; i < n; ++i) keys += e2e::terminal_key(kCtrlPgDn);
  return keys;
}

TEST(DebugConsole, NetworkGpiPortPingAndThreadPagesFromTheRemoteTerminal) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    e2e::Console console;
    ASSERT_TRUE(console.connect());
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("HUB", 4, 4, 9990)));
    ASSERT_TRUE(unit.file_holds("DR", "HUB", 20000)) << unit.log_tail();

    TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    ASSERT_NE(term.read_until(kVt100Start, 10000).find(kVt100Start), std::string::npos);

    // Type 6: the unit network's counter labels and traffic line.
    size_t from = 0;
    ASSERT_TRUE(send_and_show(term, &from, steps(6), 0, "VIDiru events ")) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 3, "NullMsgRX  00 00 00 ", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 22, "TRAF 00000 00000 00000 00000 (00000) ", 5000)) << image_text(term, from);
    // Page 2: the unit id and address line and the debug node; page 3: the debug events.
    ASSERT_TRUE(send_and_show(term, &from, "p2\r", 0, "page 2   of 3 ")) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 4, "debugNode 0x", 5000)) << image_text(term, from);
    ASSERT_TRUE(send_and_show(term, &from, "p3\r", 0, "page 3   of 3 ")) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "00:    00  00  00  00 ", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 21, "130:   00 ", 5000)) << image_text(term, from);

    // Type 7: the 5311 overview, every port and the output test's keys.
    ASSERT_TRUE(send_and_show(term, &from, steps(1), 0, "5311 data ")) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "inpasn   port 0 lport ", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 13, "port 11 lport ", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 15, "GPI output test on following port pages: ", 5000)) << image_text(term, from);

    // Type 8: the 5312 box's port line and its key help.
    ASSERT_TRUE(send_and_show(term, &from, steps(1), 0, "5312 data ")) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "inpasn   port 0 base=", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 11, "GPI output test on following port pages: ", 5000)) << image_text(term, from);

    // Type 10: the router's network port, with no serial format.
    ASSERT_TRUE(send_and_show(term, &from, steps(2), 0, "Comm port assignments (name,type,devcnt,port,fmt)"))
        << image_text(term, from);
    // Serial ports come first (the console's and the debug port's), then the hub's.
    EXPECT_TRUE(image_shows(term, from, 3, "DEBUG~     DBGPORT  1    13   ", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 4, "HUB        BMVHE    1" + std::string(59, ' '), 5000))
        << image_text(term, from);

    // Type 35 (past 12-19, 33 and 34): F2 "127.0.0.1" Enter, then replies are counted.
    ASSERT_TRUE(send_and_show(term, &from, steps(11), 0, "Ping F2:IPA F3:Device F4:Interval F5:Timeout"))
        << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "intvl:1000 tmo:2000 0.0.0.0 ping:000 success:000", 5000))
        << image_text(term, from);
    from = term.text().size();
    ASSERT_TRUE(term.send_text(e2e::terminal_key(kF2) + "127.0.0.1\r"));
    EXPECT_TRUE(ping_counts(term, from, "127.0.0.1", 2, 20000)) << image_text(term, from);

    // Type 36: the panel's IP ports; type 38: the thread list, 16 tasks a page.
    ASSERT_TRUE(send_and_show(term, &from, steps(1), 0, "ZEZ Info - IP Ports")) << image_text(term, from);
    ASSERT_TRUE(send_and_show(term, &from, steps(1), 0, "Thread activity (type line# to toggle enable)"))
        << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "00: ", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 17, "15: ", 5000)) << image_text(term, from);
    // "1" Enter switches task 1's liveness check off, and again on.
    ASSERT_TRUE(image_shows(term, from, 3, " enb=1 ", 5000)) << image_text(term, from);
    EXPECT_TRUE(send_and_show(term, &from, "1\r", 3, " enb=0 ")) << image_text(term, from);
    EXPECT_TRUE(send_and_show(term, &from, "1\r", 3, " enb=1 ")) << image_text(term, from);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

// The 0-based node index whose unit id the unit-network page's id row shows as `id`;
// -1 when none of nodes 0-15 has it.
int node_showing(const std::vector<std::string>& rows, const std::string& id) {
  for (int node = 0; node < 16 && rows.size() > 2; ++node) {
    const size_t col = static_cast<size_t>(11 + 3 * node);
    if (rows[2].size() >= col + 2 && rows[2].compare(col, 2, id) == 0) return node;
  }
  return -1;
}

// TRUE once the last image after `from` holds one of `wants` at row, column (0-based).
bool image_shows_at(TcpTextClient& term, size_t from, int row, size_t col, const std::vector<std::string>& wants,
                    long ms) {
  return e2e::wait_for(
      [&] {
        term.read_until("\x01never", 100, term.text().size());
        const std::vector<std::string> rows = e2e::last_image(term.text(), from);
        if (static_cast<int>(rows.size()) <= row) return false;
        for (const std::string& w : wants)
          if (rows[static_cast<size_t>(row)].compare(col, w.size(), w) == 0) return true;
        return false;
      },
      ms);
}

TEST(DebugConsole, UnitNetworkPagesShowAPeersLastMessagesPermissionAndState) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    [] {
      e2e::PeerNamespace ns;
      if (!ns.make("10.0.0.5/24", "10.0.0.7/24")) {
        printf("\nnetwork namespaces not made\n");
        fflush(stdout);
        _exit(90);
      }
      e2e::PeerServer peer(ns, "10.0.0.7");
      ASSERT_TRUE(peer.bound());
      Unit unit;
      e2e::Console console;
      ASSERT_TRUE(e2e::start_and_connect(unit, console));
      ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_VIDIRU_TXRATE", "1000")));
      ASSERT_TRUE(console.send_message(e2e::di_record('2', 0x0A000007, 0)));
      e2e::PeerLink tx, rx;
      const std::string links = e2e::accept_unit_links(peer, "1", &tx, &rx);
      ASSERT_TRUE(links.empty()) << links << unit.log_tail();
      // The peer says it runs, once a second.
      e2e::PeerKeepAlive keep(rx, "ZRUNNING", "ZRUNNING", 1000);

      TcpTextClient term(10001);
      ASSERT_TRUE(term.connected());
      ASSERT_NE(term.read_until(kVt100Start, 10000).find(kVt100Start), std::string::npos);
      size_t from = 0;
      ASSERT_TRUE(send_and_show(term, &from, steps(6), 0, "VIDiru events ")) << image_text(term, from);
      int node = -1;
      e2e::wait_for(
          [&] {
            term.read_until("\x01never", 100, term.text().size());
            node = node_showing(e2e::last_image(term.text(), from), "02");
            return node >= 0;
          },
          15000);
      ASSERT_GE(node, 0) << image_text(term, from);
      ASSERT_LT(node, 8) << image_text(term, from);
      // Line 17: the peer's last text "ZRUN"; line 18: the unit's last one to it, a
      // status message of its own.
      const size_t col = static_cast<size_t>(5 + 6 * node);
      EXPECT_TRUE(image_shows_at(term, from, 16, col, {"ZRUN"}, 10000)) << image_text(term, from);
      EXPECT_TRUE(image_shows_at(term, from, 17, col, {"ZRUN", "ZCON"}, 10000)) << image_text(term, from);
      // Page 3: the peer's permission (1, it said it runs) and state (2, running).
      ASSERT_TRUE(send_and_show(term, &from, "p3\r", 0, "page 3   of 3 ")) << image_text(term, from);
      const size_t byte_col = static_cast<size_t>((node + 2) * 4 - 1);
      EXPECT_TRUE(image_shows_at(term, from, 20, byte_col, {"01"}, 10000)) << image_text(term, from);
      EXPECT_TRUE(image_shows_at(term, from, 21, byte_col, {"02"}, 10000)) << image_text(term, from);
      keep.stop();
      EXPECT_TRUE(unit.running()) << unit.log_tail();
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
