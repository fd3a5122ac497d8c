// Network displays and their ports, configured over the console as a user configures
// them, all on one running unit:
//   - two TSL displays over UDP, two of the TSL server and two of the TSL client, none
//     with a port name ("NAME::" before the device name): each type's two displays share
//     its default port and both are shown (the client's two at two addresses, each over
//     its own connection);
//   - 600 TSL 5.0 displays with plain names, which share their default port, and 600
//     more with a port name each: the driver serves 64 port names (the default one and
//     63 more) and refuses the rest with a warning; the refused ones must not use up the unit's status-device ports.
// The unit keeps running, and the first, the last plain and a named TSL 5.0 display
// show their texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/displays_frames.h"
#include "e2e/displays_messages.h"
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

// The TCP port the TSL server port listens on (its first display's port).
constexpr uint16_t kServerPort = 9803;
constexpr int kPlainTsl5 = 600;  // IDs 1001-1600, names T5A1001 ...
constexpr int kNamedTsl5 = 600;  // IDs 2001-2600, names P0::N2001, P1::N2002 ...
constexpr int kTsl5Ports = 64;   // the TSL 5.0 driver's port names: the plain
                                 // displays' default one, then P0 to P62
constexpr int kShownPort = 31;   // a named port checked besides P0 (the UDP sockets
                                 // are shared with the TSL UDP port: not all 64 open)

struct Expected {
  std::string what;
  std::function<Frames()> read;
  std::string line;
};

TEST(DisplayPorts, DisplaysWithoutPortNameShareTheDefaultPortAndRefusedOnesLeaveNoPortBehind) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeUdpDisplay udp1("127.0.0.1"), udp2("127.0.0.1"), udp5("127.0.0.1");
    FakeTcpDisplayServer client_at1("127.0.0.1");
    FakeTcpDisplayServer client_at3("127.0.0.3", client_at1.port());
    ASSERT_TRUE(udp1.bound() && udp2.bound() && udp5.bound() && client_at1.bound() && client_at3.bound());
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    // Two of each TSL network type without a port name.
    const std::vector<std::string> messages = {
        e2e::sd_network(11, "Y", "00", udp1.port(), "TU11"), e2e::sc(11, "'UDP 11'"),
        e2e::sd_network(12, "Y", "00", udp2.port(), "TU12"), e2e::sc(12, "AC(1)'UDP 12'"),
        e2e::sd_network(21, "X", "00", kServerPort, "TS21"), e2e::sc(21, "'SERVER 21'"),
        e2e::sd_network(22, "X", "00", kServerPort, "TS22"), e2e::sc(22, "AC(2)'SERVER 22'"),
        e2e::sd_network(31, "W", "00", client_at1.port(), "TC31"), e2e::sc(31, "'CLIENT 31'"),
        e2e::sd_network(32, "W", "00", client_at3.port(), "TC32", "10", "7F000003"), e2e::sc(32, "AC(3)'CLIENT 32'"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m)) << unit.log_tail();
    ASSERT_TRUE(e2e::wait_for([&] { return !unit.running(); }, 2000) == false)
        << "the unit stopped on the displays without a port name\n" << unit.log_tail();

    // TSL 5.0: plain names, then a port name each.
    for (int n = 0; n < kPlainTsl5 && unit.running(); ++n) {
      const int id = 1001 + n;
      ASSERT_TRUE(console.send_message(e2e::sd_tsl5(id, udp5.port(), "T5A" + std::to_string(id))));
      if (n % 100 == 0) console.received();
    }
    for (int n = 0; n < kNamedTsl5 && unit.running(); ++n) {
      const int id = 2001 + n;
      ASSERT_TRUE(console.send_message(e2e::sd_tsl5(id, udp5.port(), "P" + std::to_string(n) + "::N" + std::to_string(id))));
      if (n % 100 == 0) console.received();
    }
    ASSERT_TRUE(console.send_message(e2e::sc(1001, "'FIRST'")));
    ASSERT_TRUE(console.send_message(e2e::sc(1000 + kPlainTsl5, "AC(1)'LAST PLAIN'")));
    ASSERT_TRUE(console.send_message(e2e::sc(2001, "'PORT 0'")));
    ASSERT_TRUE(console.send_message(e2e::sc(2001 + kShownPort, "'PORT 31'")));

    // The server's clients.
    FakeTcpDisplayClient server_client;
    ASSERT_TRUE(server_client.connect_to("127.0.0.1", kServerPort, 30000)) << unit.log_tail();

    const auto tsl5 = [&udp5] { return e2e::tsl5_datagram_lines(e2e::payloads(udp5)); };
    std::vector<Expected> expected = {
        {"TSL UDP 11", [&udp1] { return e2e::tsl_datagram_lines(e2e::payloads(udp1), 4); },
         e2e::tsl40_line(11, 0x30, "UDP 11", 0, 0)},
        {"TSL UDP 12", [&udp2] { return e2e::tsl_datagram_lines(e2e::payloads(udp2), 4); },
         e2e::tsl40_line(12, 0x30, "UDP 12", 0x04, 0)},
        {"TSL server 21", [&server_client] { return e2e::tsl_stream_lines(server_client.bytes(), 4); },
         e2e::tsl40_line(21, 0x30, "SERVER 21", 0, 0)},
        {"TSL server 22", [&server_client] { return e2e::tsl_stream_lines(server_client.bytes(), 4); },
         e2e::tsl40_line(22, 0x30, "SERVER 22", 0x08, 0)},
        {"TSL client 31", [&client_at1] { return e2e::tsl_stream_lines(client_at1.bytes(0), 4); },
         e2e::tsl40_line(31, 0x30, "CLIENT 31", 0, 0)},
        {"TSL client 32", [&client_at3] { return e2e::tsl_stream_lines(client_at3.bytes(0), 4); },
         e2e::tsl40_line(32, 0x30, "CLIENT 32", 0x0C, 0)},
        {"TSL 5.0 first plain", tsl5, e2e::tsl5_line(1001, 0xC0, "FIRST")},
        {"TSL 5.0 last plain", tsl5, e2e::tsl5_line(1000 + kPlainTsl5, 0xC4, "LAST PLAIN")},
        {"TSL 5.0 port 0", tsl5, e2e::tsl5_line(2001, 0xC0, "PORT 0")},
        {"TSL 5.0 port 31", tsl5, e2e::tsl5_line(2001 + kShownPort, 0xC0, "PORT 31")},
    };
    const auto shown = [](const Expected& e) {
      const Frames f = e.read();
      return !f.error.empty() || e2e::find_line(f, 0, e.line) >= 0;
    };
    e2e::wait_for([&] {
      for (const Expected& e : expected)
        if (!shown(e)) return !unit.running();
      return true;
    }, 90000);
    ASSERT_TRUE(unit.running()) << unit.log_tail();
    for (const Expected& e : expected) {
      const Frames f = e.read();
      EXPECT_TRUE(f.error.empty()) << e.what << ": " << f.error;
      EXPECT_GE(e2e::find_line(f, 0, e.line), 0) << e.what << ": never shown; got:" << e2e::lines_from(f, 0);
    }
    // Each client address has its own connection, the server's client stays connected.
    EXPECT_EQ(client_at1.connections(), 1u);
    EXPECT_EQ(client_at3.connections(), 1u);
    EXPECT_TRUE(server_client.open());
    // The console is told of the texts of the reporting types.
    for (const std::string& report :
         {e2e::sr_report(11, "TU11", "UDP 11"), e2e::sr_report(12, "TU12", "AC(1)UDP 12"),
          e2e::sr_report(31, "TC31", "CLIENT 31"), e2e::sr_report(32, "TC32", "AC(3)CLIENT 32"),
          e2e::sr_report(1001, "T5A1001", "FIRST")})
      EXPECT_TRUE(console.receives(report, 15000)) << e2e::printable(report);

    // The port names beyond the driver's 64 were refused, and nothing stopped the unit.
    const std::string log = unit.log();
    EXPECT_EQ(e2e::count_of(log, "Too many RDUTSL5U ports Installed"), static_cast<size_t>(kNamedTsl5 - (kTsl5Ports - 1)))
        << unit.log_tail();
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_EQ(log.find("display of another status-device port"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
