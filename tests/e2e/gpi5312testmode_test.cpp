// The 5312 output test mode of the real program, driven from the paged debug console on
// the remote terminal (port 10001) as an engineer drives it: a TCP 5312 box at
// 10.53.0.2 with device base 64 and an output group at output 64, configured over the
// unit's console; on the "5312 data " page 2, "6", "4", "b" sets the test window at
// output 64, "t" switches it on and the Up arrow moves it to 65: the box receives the
// output changes in valid frames (the strict fake checks lengths and CRCs).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "comm/tcpip/netns_util.h"
#include "e2e/dbgcon_screen.h"
#include "e2e/e2e_unit.h"
#include "e2e/gpi5312tcp_scenario.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_5312tcp.h"
#include "support/tcp_text_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::Fake5312Tcp;
using qmxtest::TcpTextClient;
using Message = qmxtest::Fake5312Tcp::Message;

constexpr long kSetupMs = 60000;
constexpr int kCtrlPgDn = 1118, kUp = 1072;

// Output changes (function 2, class 1, format 3) carrying `item`.
int count_item(const std::vector<Message>& messages, uint16_t item) {
  int n = 0;
  for (const Message& m : messages) n += e2e::opc_item_count(m, item);
  return n;
}

TEST(Gpi5312TestMode, DebugConsoleKeysSwitchAndStepTheTestWindowAtTheBox) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    nstest::PeerNamespace peer;
    ASSERT_TRUE(peer.join("eth53", "10.53.0.1/24", "10.53.0.2/24"));
    Fake5312Tcp box(peer.socket_in_peer(SOCK_STREAM), "10.53.0.2");
    ASSERT_TRUE(box.bound());

    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("DBG", 92, '1', 0, 0)));

    TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    ASSERT_NE(term.read_until(e2e::kVt100Start, 20000).find(e2e::kVt100Start), std::string::npos);
    // Eight page-type steps reach "5312 data ", whose pages 2-9 take the test keys:
    // "p", "2", Enter. (The page's own drawing is the debug pages' work; the keys act
    // on the port whether or not it is drawn, and the box shows what they did.)
    std::string steps;
    for (int i = 0; i < 8; ++i) steps += e2e::terminal_key(kCtrlPgDn);
    ASSERT_TRUE(term.send_text(steps + "p2\r"));

    ASSERT_TRUE(e2e::configure_5312tcp_box_and_group(console));

    // The box connects and speaks: every output goes (output 64 off).
    ASSERT_TRUE(box.wait_connected(kSetupMs)) << unit.log_tail();
    ASSERT_TRUE(box.send_message({0x01, 0x05, 0x01, 0x05, 0x00, 0x04, 0x01, 0x00, 0x03, 0x00}));
    ASSERT_TRUE(box.wait_for([](const std::vector<Message>& m) { return count_item(m, 0x0000) >= 1; }, 10000))
        << unit.log_tail();
    EXPECT_EQ(count_item(box.messages(), 0x4000), 0);

    // "6", "4", "b", "t": the window (output 64, the box's address 0) goes on.
    ASSERT_TRUE(term.send_text("64bt"));
    EXPECT_TRUE(box.wait_for([](const std::vector<Message>& m) { return count_item(m, 0x4000) >= 1; }, 10000))
        << unit.log_tail();
    // Up: 64 off, then 65 (address 1) on.
    ASSERT_TRUE(term.send_text(e2e::terminal_key(kUp)));
    EXPECT_TRUE(box.wait_for([](const std::vector<Message>& m) { return count_item(m, 0x4001) >= 1; }, 10000))
        << unit.log_tail();
    EXPECT_GE(count_item(box.messages(), 0x0000), 2);

    EXPECT_TRUE(box.protocol_errors().empty()) << box.protocol_errors().front();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
