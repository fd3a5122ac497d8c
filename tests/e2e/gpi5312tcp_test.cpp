// A 5312 GPI box on TCP in the real program, configured over its console as a user
// configures it: DT makes the network port (D) a TCP 5312 port, DG bases it at input
// 1024, an SD record defines a DVT5312 box at 10.53.0.2 with device base 64 and 64
// points, and an SD record a DIO5312T output group at output 64 (the box's address 0)
// whose expression reads input 1091 (port base 1024 + device base 64 + the box's
// address 3). The box is a strict fake listening on 10.53.0.2:10023 in a second network
// namespace joined by a veth pair. Checked on the wire, both ways, every frame's CRCs
// and lengths: nothing before the box has spoken; its first status brings every output;
// its input switches the group; the 4 s input query; and after the box drops the
// connection and accepts the next, every output arrives once more.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>
#include <thread>
#include <chrono>

#include "comm/tcpip/netns_util.h"
#include "e2e/e2e_unit.h"
#include "e2e/gpi5312tcp_scenario.h"
#include "support/fake_5312tcp.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::Fake5312Tcp;
using Message = qmxtest::Fake5312Tcp::Message;

// The set-up decision runs once configuration traffic has been quiet.
constexpr long kSetupMs = 60000;

// An output change (function 2, class 1, format 3) carrying `item`.
bool opc_with(const Message& m, uint16_t item) { return e2e::opc_item_count(m, item) > 0; }
bool is_query(const Message& m) { return m.data == std::vector<uint8_t>{1, 4, 1, 3, 0, 2, 0, 0}; }

// Input status of the box's address 3 (format 4, one item).
std::vector<uint8_t> status_of_3(bool on) {
  return {0x01, 0x05, 0x01, 0x05, 0x00, 0x04, 0x01, 0x00, 0x03, static_cast<uint8_t>(on ? 0x40 : 0x00)};
}

std::string describe(const std::vector<Message>& messages) {
  std::string s;
  for (const Message& m : messages) {
    s += "[c" + std::to_string(m.connection) + ":";
    for (uint8_t b : m.frame) {
      char t[4];
      snprintf(t, sizeof t, " %02X", b);
      s += t;
    }
    s += "] ";
  }
  return s;
}

int count_opc(const std::vector<Message>& messages, uint16_t item, int connection) {
  int n = 0;
  for (const Message& m : messages) n += m.connection == connection && opc_with(m, item);
  return n;
}

TEST(Gpi5312Tcp, TheBoxConnectsItsInputSwitchesAnOutputGroupAndAReconnectionSendsEveryOutput) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    nstest::PeerNamespace peer;
    ASSERT_TRUE(peer.join("eth53", "10.53.0.1/24", "10.53.0.2/24"));
    Fake5312Tcp box(peer.socket_in_peer(SOCK_STREAM), "10.53.0.2");
    ASSERT_TRUE(box.bound());

    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    ASSERT_TRUE(e2e::configure_5312tcp_box_and_group(console));

    // The box is bound: the unit connects to it, and sends nothing before it has spoken.
    ASSERT_TRUE(box.wait_connected(kSetupMs)) << unit.log_tail();
    EXPECT_FALSE(box.wait_for([](const std::vector<Message>& m) { return !m.empty(); }, 1500))
        << describe(box.messages());

    // Its first status (address 3 off): every output is sent (output 64 off, item 0).
    ASSERT_TRUE(box.send_message(status_of_3(false)));
    EXPECT_TRUE(box.wait_for([](const std::vector<Message>& m) { return count_opc(m, 0x0000, 1) >= 1; }, 10000))
        << describe(box.messages()) << unit.log_tail();

    // Address 3 on: the group goes on (item 0x4000).
    ASSERT_TRUE(box.send_message(status_of_3(true)));
    EXPECT_TRUE(box.wait_for([](const std::vector<Message>& m) { return count_opc(m, 0x4000, 1) >= 1; }, 10000))
        << describe(box.messages()) << unit.log_tail();
    // The input query comes while the box is connected.
    EXPECT_TRUE(box.wait_for([](const std::vector<Message>& m) {
      for (const Message& x : m)
        if (is_query(x)) return true;
      return false;
    }, 10000)) << describe(box.messages());

    // The box drops the connection; the unit connects again, and at the box's next
    // status every output arrives once more (output 64 on).
    box.drop();
    ASSERT_TRUE(box.wait_connected(20000)) << unit.log_tail();
    EXPECT_EQ(box.connections(), 2);
    ASSERT_TRUE(box.send_message(status_of_3(true)));
    EXPECT_TRUE(box.wait_for([](const std::vector<Message>& m) { return count_opc(m, 0x4000, 2) >= 1; }, 10000))
        << describe(box.messages()) << unit.log_tail();
    // Once, not a storm.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(count_opc(box.messages(), 0x4000, 2), 1) << describe(box.messages());

    EXPECT_TRUE(box.protocol_errors().empty()) << box.protocol_errors().front();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
