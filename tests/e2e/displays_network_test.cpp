// The network display drivers in the real program, configured over its console as a
// user configures them, all on one unit: a TSL display the unit connects to over TCP, a
// TSL server port with two displays connected to the unit, TSL 3.1 and TSL 4.0 displays
// over UDP (the version chosen per driver port by its "TslVer_" variable), a TSL 5.0
// display over UDP and a For-A display over TCP. Each display gets its first text once
// its driver's start-up wait is over, then the new text and tally of a replaced
// expression, message for message in its own format.
#include <gtest/gtest.h>

#include "e2e/displays_frames.h"
#include "e2e/displays_messages.h"
#include "e2e/displays_scenario.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_tcp_display.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Frames;
using e2e::Unit;
using qmxtest::FakeTcpDisplayClient;
using qmxtest::FakeTcpDisplayServer;
using qmxtest::FakeUdpDisplay;

// The TCP port the unit's TSL server port listens on (0x2649).
constexpr uint16_t kServerPort = 9801;

TEST(DisplaysNetwork, EachNetworkDisplayShowsItsTextAndTallyAndTheirChange) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeTcpDisplayServer tslc("127.0.0.1");
    FakeTcpDisplayServer fora("127.0.0.1");
    FakeUdpDisplay udp31("127.0.0.1"), udp40("127.0.0.1"), udp5("127.0.0.1");
    ASSERT_TRUE(tslc.bound() && fora.bound() && udp31.bound() && udp40.bound() && udp5.bound());
    Unit unit;
    // Configured once the unit has loaded its stored configuration: a record that comes
    // in before that load begins can be lost to it.
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    std::vector<e2e::DisplayCase> cases;
    // TSL TCP client (type W), ID 1: the unit connects and sends 4.0 messages, with
    // probes to address 127 among them.
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "W", "00", tslc.port(), "CLI")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "AC(1)'CLIENT'")));
    const auto probe = [](const std::string& line) { return line == e2e::tsl40_line(127, 0x30, "", 0, 0); };
    cases.push_back({"TSL TCP client", [&tslc] { return e2e::tsl_stream_lines(tslc.bytes(0), 4); }, probe, "",
                     e2e::tsl40_line(1, 0x30, "CLIENT", 0x04, 0x00), e2e::sc(1, "AC(2)AC(3)'CLIENT 2'"),
                     e2e::tsl40_line(1, 0x30, "CLIENT 2", 0x3B, 0x00), e2e::sr_report(1, "CLI", "AC(1)CLIENT"),
                     e2e::sr_report(1, "CLI", "AC(2)AC(3)CLIENT 2")});

    // TSL TCP server (type X), ID 2, listening on its own port: two displays connect.
    ASSERT_TRUE(console.send_message(e2e::sd_network(2, "X", "00", kServerPort, "SRV")));
    ASSERT_TRUE(console.send_message(e2e::sc(2, "AC(3)'SERVER'")));
    FakeTcpDisplayClient client1, client2;
    ASSERT_TRUE(client1.connect_to("127.0.0.1", kServerPort, 30000)) << unit.log_tail();
    ASSERT_TRUE(client2.connect_to("127.0.0.1", kServerPort, 30000)) << unit.log_tail();
    for (FakeTcpDisplayClient* client : {&client1, &client2})
      cases.push_back({client == &client1 ? "TSL TCP server, display 1" : "TSL TCP server, display 2",
                       [client] { return e2e::tsl_stream_lines(client->bytes(), 4); }, nullptr,
                       e2e::tsl40_line(2, 0x30, "", 0x00, 0x00),
                       e2e::tsl40_line(2, 0x30, "SERVER", 0x0C, 0x00),
                       client == &client1 ? e2e::sc(2, "AC(1)'SERVER 2'") : "",
                       e2e::tsl40_line(2, 0x30, "SERVER 2", 0x04, 0x00), e2e::sr_report(2, "SRV", "AC(3)SERVER"),
                       e2e::sr_report(2, "SRV", "AC(1)SERVER 2")});

    // TSL over UDP (type Y): driver port U31 sends 3.1 (18-byte datagrams, the fourth
    // colour code sets tally bits 1-4), driver port U40 sends 4.0 (22 bytes).
    ASSERT_TRUE(console.send_message(e2e::vc_variable("TslVer_U31", "3.1")));
    ASSERT_TRUE(console.send_message(e2e::sd_network(3, "Y", "00", udp31.port(), "U31::CAM3")));
    ASSERT_TRUE(console.send_message(e2e::sc(3, "AC(2)AC(0)AC(0)AC(4)'UDP 31'")));
    cases.push_back({"TSL 3.1 UDP", [&udp31] { return e2e::tsl_datagram_lines(e2e::payloads(udp31), 3); }, nullptr,
                     e2e::tsl31_line(3, 0x30, ""),
                     e2e::tsl31_line(3, 0x34, "UDP 31"), e2e::sc(3, "AC(1)AC(1)AC(1)AC(9)'UDP 31 B'"),
                     e2e::tsl31_line(3, 0x39, "UDP 31 B"), e2e::sr_report(3, "U31::CAM3", "AC(2)AC(0)AC(0)AC(4)UDP 31"),
                     e2e::sr_report(3, "U31::CAM3", "AC(1)AC(1)AC(1)AC(9)UDP 31 B")});
    ASSERT_TRUE(console.send_message(e2e::sd_network(4, "Y", "00", udp40.port(), "U40::CAM4")));
    ASSERT_TRUE(console.send_message(e2e::sc(4, "AC(1)'UDP 40'")));
    cases.push_back({"TSL 4.0 UDP", [&udp40] { return e2e::tsl_datagram_lines(e2e::payloads(udp40), 4); }, nullptr,
                     e2e::tsl40_line(4, 0x30, "", 0x00, 0x00),
                     e2e::tsl40_line(4, 0x30, "UDP 40", 0x04, 0x00), e2e::sc(4, "AC(3)AC(1)'UDP 40 B'"),
                     e2e::tsl40_line(4, 0x30, "UDP 40 B", 0x1D, 0x00), e2e::sr_report(4, "U40::CAM4", "AC(1)UDP 40"),
                     e2e::sr_report(4, "U40::CAM4", "AC(3)AC(1)UDP 40 B")});

    // TSL 5.0 over UDP (extended type 33), index 5: brightness 3 and the three tallies.
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(5, udp5.port(), "CAM5")));
    ASSERT_TRUE(console.send_message(e2e::sc(5, "AC(1)'TSL5'")));
    cases.push_back({"TSL 5.0 UDP", [&udp5] { return e2e::tsl5_datagram_lines(e2e::payloads(udp5)); },
                     nullptr, e2e::tsl5_line(5, 0xC0, ""),
                     e2e::tsl5_line(5, 0xC4, "TSL5"), e2e::sc(5, "AC(2)AC(3)'TSL5 B'"),
                     e2e::tsl5_line(5, 0xFB, "TSL5 B"),
                     e2e::sr_report(5, "CAM5", "AC(1)TSL5"), e2e::sr_report(5, "CAM5", "AC(2)AC(3)TSL5 B")});

    // For-A over TCP (extended type 24), ID 6: 70-byte messages, with reset messages to
    // ID 127 and empty (null) messages to the display among them.
    ASSERT_TRUE(console.send_message(e2e::sd_network(6, "/", "24", fora.port(), "FORA")));
    ASSERT_TRUE(console.send_message(e2e::sc(6, "AC(1)'FORA'")));
    const auto fora_filler = [](const std::string& line) {
      return line == e2e::fora_line(127, 0x30, "", 0, 0) || line == e2e::fora_line(6, 0x30, "", 0, 0);
    };
    cases.push_back({"For-A TCP", [&fora] { return e2e::fora_lines(fora.bytes(0)); }, fora_filler, "",
                     e2e::fora_line(6, 0x30, "FORA", 0x04, 0x00), e2e::sc(6, "AC(2)AC(1)'FORA B'"),
                     e2e::fora_line(6, 0x30, "FORA B", 0x19, 0x00), e2e::sr_report(6, "FORA", "AC(1)FORA"),
                     e2e::sr_report(6, "FORA", "AC(2)AC(1)FORA B")});

    e2e::run_display_cases(unit, console, cases);

    // Each display the unit connects to has one connection; the server's displays
    // stay connected.
    EXPECT_EQ(tslc.connections(), 1u);
    EXPECT_EQ(fora.connections(), 1u);
    EXPECT_TRUE(client1.open() && client2.open());
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  if (r.status == 0) printf("%s", r.output.c_str());  // the arrival times
}

}  // namespace

}  // namespace QMX_UNITY_ID
