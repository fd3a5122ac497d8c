// The Nexus router driver in the real program, configured over its console as a user
// configures it: a "NEXUS" router on serial port 3 (ttyXR8, a pty played by a strict
// fake Nexus) with its format and node mask 0, outputs 012 and 007, input 034, a TSL 5.0
// display reading 012 and an output control wanting 034 on 012. The Nexus announces
// itself with NODES (nodes 1 and 2 available) and is queried node by node; node 1's
// SWITCH reply sets 012 (display report) and 007 ← 1000; the wish leaves as the take
// 00 28 … FF, NAKed once and sent again, and the Nexus's SWITCH back reaches the report.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_nexus.h"
#include "support/fake_serial_line.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeNexus;
using qmxtest::FakeUdpDisplay;

const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5",
                                "ttyXR6", "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kRouterDevice[] = "ttyXR8";
constexpr char kRouterPort = '3';
constexpr unsigned kModelNexus = 0x26;
constexpr uint8_t kNexusAddress = 0x10;
constexpr uint8_t kUnitAddress = 0x05;

TEST(Nexus, NexusIsQueriedReportsCrosspointsAndTakesAWish) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeNexus nexus(0x00000007u, kNexusAddress, kUnitAddress);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && nexus.ok() && display.bound());
    nexus.route(1, 12, 20);
    nexus.route(1, 7, 1000);

    Unit unit("serial_enable=on\n");
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kRouterDevice, nexus.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::dr_serial("NXS", kModelNexus, kRouterPort, 16, 16, "38400/8/n/1")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("NXS", "OUT12", "012")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("NXS", "OUT7", "007")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("NXS", "IN34", "034")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(1, "IF(EQ(XPT('NXS::012'),'NXS::IN34'),AC(1)AC(1)'NXS IN34',AC(2)AC(2)'NXS OTHER')")));

    // Queries of nodes 1 and 2 (node 0 is in no mask), from the address NODES gave.
    ASSERT_TRUE(FakeNexus::wait_until(
        [&] {
          int queries = 0;
          for (const FakeNexus::Command& c : nexus.commands()) queries += c.command == 50;
          return queries >= 2;
        },
        30000))
        << unit.log_tail();
    std::vector<int> nodes;
    for (const FakeNexus::Command& c : nexus.commands()) {
      EXPECT_EQ(c.source, kUnitAddress);
      if (c.command == 50) nodes.push_back(c.dest);
    }
    ASSERT_GE(nodes.size(), 2u);
    EXPECT_EQ(nodes[0], 1);
    EXPECT_EQ(nodes[1], 2);
    EXPECT_GT(nexus.acks_received(), 0);  // its NODES and SWITCH frames acknowledged

    // Node 1's SWITCH: 012 ← 020.
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(2)AC(2)NXS OTHER"), 30000))
        << console.received() << unit.log_tail();

    // The wish 034 on 012: the take NAKed once is sent again, then acknowledged; the
    // Nexus's SWITCH back sets the report.
    nexus.nak_next(1);
    ASSERT_TRUE(console.send_message(e2e::oc_control("NXS", "012", "sv(*RE,ROC_TAKE)034")));
    auto takes = [&] {
      std::vector<FakeNexus::Command> out;
      for (const FakeNexus::Command& c : nexus.commands())
        if (c.command == 40) out.push_back(c);
      return out;
    };
    ASSERT_TRUE(FakeNexus::wait_until([&] { return takes().size() >= 2; }, 30000)) << unit.log_tail();
    for (const FakeNexus::Command& c : takes()) {
      EXPECT_EQ(c.dest, 0);
      EXPECT_EQ(c.body, (FakeNexus::Bytes{0x00, 0x22, 0x00, 0x0C}));
    }
    auto sequence = [&] {
      std::string text;
      for (const FakeNexus::Command& c : nexus.commands()) text += " " + std::to_string(c.command) + "/" + std::to_string(c.dest);
      return text;
    };
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)NXS IN34"), 30000))
        << console.received() << sequence() << unit.log_tail();
    EXPECT_EQ(nexus.protocol_errors(), 0);
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
