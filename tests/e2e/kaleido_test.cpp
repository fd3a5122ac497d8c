// Kaleido-K2 / Alto devices in the real program, configured over its console as a user
// configures them: the driver's system variables and their read-backs on a TSL display
// over TCP; service nodes stored; a K2 frame whose node has no interface number
// refused; nine gateways, the ninth refused; the program running. Frames under their
// service nodes: stored under the node's interface, reporting their expressions, and a
// node's deletion leaving another node's frame in place.
#include <gtest/gtest.h>

#include "e2e/displays_frames.h"
#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "support/fake_tcp_display.h"

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeTcpDisplayServer;

constexpr uint16_t kKaleidoPort = 13000;

// A status device of one of the driver's network rows (E gateway, J service node) at
// `ip` (8 hex digits).
std::string kaleido_sd(int id, const std::string& type, const std::string& ip, const std::string& name,
                       const std::string& size = "10") {
  return e2e::sd_network(id, type, "", kKaleidoPort, name, size, ip);
}

TEST(Kaleido, VariablesNodesAndGatewaysThroughTheConsole) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeTcpDisplayServer tsl("127.0.0.1");
    ASSERT_TRUE(tsl.bound());
    Unit unit;
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_KALEIDO_LIST", "CAM1=3;CAM2=b")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_KALEIDO_PARAMETER", "TxTime=20000;TxCompress=maybe")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_ALTO_VERSION", "2")));
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "W", "00", tsl.port(), "NET")));
    ASSERT_TRUE(console.send_message(e2e::sc(
        1, "V('_READVAR_KALEIDO_LIST')'/'V('_READVAR_K2TXTIME')'/'V('_READVAR_KXCOMPRESS')'/'V('_READVAR_ALTOVER')")));
    const std::string shown = e2e::tsl40_line(1, 0x30, "2-OK/20000/?/2:IDFROMSERIALNO", 0, 0);
    EXPECT_TRUE(e2e::wait_for(
        [&] {
          for (const std::string& line : e2e::tsl_stream_lines(tsl.bytes(0), 4).lines)
            if (line == shown) return true;
          return false;
        },
        40000))
        << unit.log_tail();

    // Service nodes (each at its own address), then a K2 frame whose node CAM9 has no
    // interface number in the K2 list.
    ASSERT_TRUE(console.send_message(kaleido_sd(11, "J", "7F000002", "CAM2")));
    ASSERT_TRUE(console.send_message(kaleido_sd(12, "J", "7F000003", "NODE1")));
    ASSERT_TRUE(console.send_message(kaleido_sd(13, "J", "7F000004", "NODE2")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "61", "F", "", "CAM9::5")));
    // The nodes are stored; the frame without an interface number is not.
    EXPECT_TRUE(unit.file_holds("SD", "NODE2", 20000)) << unit.log_tail();
    EXPECT_TRUE(unit.file_lacks("SD", "CAM9::5", 5000)) << unit.log_tail();

    // Nine gateways: the ninth is refused.
    for (int g = 0; g < 9; ++g)
      ASSERT_TRUE(console.send_message(kaleido_sd(20 + g, "E", "0A0000" + e2e::hex(static_cast<unsigned>(g + 1), 2),
                                                  "GW" + std::to_string(g))));
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("Too many gateways defined") != std::string::npos; },
                              20000))
        << unit.log_tail();
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// A message of the unit on interface 11 ("B"): the interface digit after the mnemonic.
std::string of_unit_b(std::string message) {
  message[2] = 'B';
  return message;
}
// The expression of the device keyed `key` (interface, port and address), and its report.
std::string kaleido_sc(const std::string& key, const std::string& expression) {
  return "SC" + key + '\0' + expression + '\0' + "FFFFFFFF";
}
std::string kaleido_sr(const std::string& key, const std::string& name, const std::string& text) {
  return "SR" + key + '\0' + name + '\0' + text + '\0';
}

// The unit is interface 11, CAM2's interface in the K2 list, so the K2 frames of CAM2
// are its own.
TEST(Kaleido, FramesUnderNodesReportAndOutliveAnotherNodesDeletion) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    e2e::write_identity(unit, 'B');
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_KALEIDO_LIST", "CAM1=3;CAM2=b")));
    ASSERT_TRUE(console.send_message(of_unit_b(kaleido_sd(11, "J", "7F000002", "CAM2"))));
    ASSERT_TRUE(console.send_message(of_unit_b(kaleido_sd(12, "J", "7F000003", "NODE1"))));
    ASSERT_TRUE(console.send_message(of_unit_b(kaleido_sd(13, "J", "7F000004", "NODE2"))));
    EXPECT_TRUE(unit.file_holds("SD", "NODE2", 20000)) << unit.log_tail();

    // A K2 frame (F) under CAM2; Alto frames (K) under NODE1 and NODE2.
    ASSERT_TRUE(console.send_message(of_unit_b(e2e::sd_serial('0', "51", "F", "", "CAM2::5"))));
    ASSERT_TRUE(console.send_message(of_unit_b(e2e::sd_serial('0', "121", "K", "", "NODE1::12"))));
    ASSERT_TRUE(console.send_message(of_unit_b(e2e::sd_serial('0', "31", "K", "", "NODE2::3"))));
    EXPECT_TRUE(unit.file_holds("SD", "NODE2::3", 20000)) << unit.log_tail();
    // The K2 frame's record is keyed by CAM2's interface ("B0" and its address).
    EXPECT_TRUE(unit.file_holds("SD", std::string("B051") + '\0' + "F0010CAM2::5", 5000)) << unit.log_tail();

    // Each frame reports its expression.
    ASSERT_TRUE(console.send_message(kaleido_sc("B051", "'K2'")));
    EXPECT_TRUE(console.receives(kaleido_sr("B051", "CAM2::5", "K2"), 20000))
        << e2e::printable(console.received()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(kaleido_sc("B0121", "'AL'")));
    EXPECT_TRUE(console.receives(kaleido_sr("B0121", "NODE1::12", "AL"), 20000))
        << e2e::printable(console.received()) << unit.log_tail();

    // NODE2 deleted: its record goes, NODE1's frame stays and still reports.
    ASSERT_TRUE(console.send_message(of_unit_b(kaleido_sd(13, "J", "7F000004", "NODE2", "00"))));
    EXPECT_TRUE(unit.file_lacks("SD", std::string("7F000004:32C8NODE2") + '\0', 20000)) << unit.log_tail();
    ASSERT_TRUE(console.send_message(kaleido_sc("B0121", "'A2'")));
    EXPECT_TRUE(console.receives(kaleido_sr("B0121", "NODE1::12", "A2"), 20000))
        << e2e::printable(console.received()) << unit.log_tail();
    EXPECT_TRUE(unit.file_holds("SD", "NODE1::12", 1000)) << unit.log_tail();
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
