// Kaleido-K2 / Alto devices in the real program, configured over its console as a user
// configures them. Frame text on the wire of a scripted service node: identity, the
// frame's messages, heartbeats, the layout, reconnection after silence, a refusing node
// deleted. Also: the driver's system variables and their read-backs on a TSL display
// over TCP; service nodes stored; a K2 frame whose node has no interface number
// refused; nine gateways, the ninth refused; the program running. Frames under their
// service nodes: stored under the node's interface, reporting their expressions, and a
// node's deletion leaving another node's frame in place.
#include <gtest/gtest.h>

#include <atomic>

#include "e2e/displays_frames.h"
#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "support/fake_peer.h"
#include "support/fake_tcp_display.h"

namespace QMX_UNITY_ID {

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
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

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
// A plain text as a frame reports it: drawn as the multiviewer tile, centred in colour 2.
std::string tile(const std::string& text) { return "AJ(0)AC(2)AJ(1)" + text + "AJ(2)"; }

// The unit is interface 11, CAM2's interface in the K2 list, so the K2 frames of CAM2
// are its own.
TEST(Kaleido, FramesUnderNodesReportAndOutliveAnotherNodesDeletion) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    e2e::write_identity(unit, 'B');
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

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

    // Each frame reports its expression, drawn as the tile shows it, once its node's
    // task evaluates it: after the node's start-up countdown (60 s), while the node
    // cannot be reached.
    ASSERT_TRUE(console.send_message(kaleido_sc("B051", "'K2'")));
    EXPECT_TRUE(console.receives(kaleido_sr("B051", "CAM2::5", tile("K2")), 120000))
        << e2e::printable(console.received()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(kaleido_sc("B0121", "'AL'")));
    EXPECT_TRUE(console.receives(kaleido_sr("B0121", "NODE1::12", tile("AL")), 120000))
        << e2e::printable(console.received()) << unit.log_tail();

    // NODE2 deleted: its record goes, NODE1's frame stays and still reports.
    ASSERT_TRUE(console.send_message(of_unit_b(kaleido_sd(13, "J", "7F000004", "NODE2", "00"))));
    EXPECT_TRUE(unit.file_lacks("SD", std::string("7F000004:32C8NODE2") + '\0', 20000)) << unit.log_tail();
    ASSERT_TRUE(console.send_message(kaleido_sc("B0121", "'A2'")));
    EXPECT_TRUE(console.receives(kaleido_sr("B0121", "NODE1::12", tile("A2")), 20000))
        << e2e::printable(console.received()) << unit.log_tail();
    EXPECT_TRUE(unit.file_holds("SD", "NODE1::12", 1000)) << unit.log_tail();
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// Two scripted service nodes: NODE1 at 127.0.0.3 answers "<ack/>" while `answering`,
// NODE2 at 127.0.0.4 refuses every identity. The node's own start-up countdown (60 s)
// comes first; the receive window, openID wait and heartbeat time are shortened by the
// option.
TEST(Kaleido, FrameTextReachesTheServiceNodeOverTcpAndComesBackAfterSilence) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    using qmxtest::FakePeer;
    std::atomic<bool> answering{true};
    auto node1 = FakePeer::tcp_listener("127.0.0.3", kKaleidoPort);
    auto node2 = FakePeer::tcp_listener("127.0.0.4", kKaleidoPort);
    ASSERT_TRUE(node1->ok());
    ASSERT_TRUE(node2->ok());
    node1->script("\r", [&](const std::string&) { return answering ? std::string("<ack/>\r") : std::string(); });
    node2->script("\r", [](const std::string& request) {
      return request.find("<openID>") != std::string::npos ? std::string("<nack/>\r") : std::string("<ack/>\r");
    });
    Unit unit("kldk2_params=3000,15000,1000");
    e2e::write_identity(unit, 'B');
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_KALEIDO_PARAMETER", "TxBackground=KstsRequest")));
    ASSERT_TRUE(console.send_message(of_unit_b(kaleido_sd(12, "J", "7F000003", "NODE1"))));
    ASSERT_TRUE(console.send_message(of_unit_b(e2e::sd_serial('0', "121", "K", "", "NODE1::12"))));
    ASSERT_TRUE(console.send_message(of_unit_b(kaleido_sd(13, "J", "7F000004", "NODE2"))));
    ASSERT_TRUE(console.send_message(of_unit_b(e2e::sd_serial('0', "31", "K", "", "NODE2::3"))));
    EXPECT_TRUE(unit.file_holds("SD", "NODE2::3", 20000)) << unit.log_tail();
    ASSERT_TRUE(console.send_message(kaleido_sc("B0121", "AC(1)'Camera 1'")));

    // After the countdown: the identity, then the frame's messages in one transfer, then
    // heartbeats.
    const std::string open1 = "<openID>127.0.0.3_0_4_0_0</openID>\r";
    const std::string camera1 =
        "<setKDynamicText>set address=\"12\" text=\"Camera 1\"</setKDynamicText>\r"
        "<setKStatusMessage>set id=\"12\" status=\"ERROR\" message=\"\"</setKStatusMessage>\r";
    const std::string heartbeat = "<getParameterInfo key=\"kStatusMessage\"/>\r";
    ASSERT_TRUE(node1->wait_for(open1, 120000)) << node1->received() << unit.log_tail();
    ASSERT_TRUE(node1->wait_for(camera1, 20000)) << node1->received() << unit.log_tail();
    ASSERT_TRUE(node1->wait_for(heartbeat, 20000)) << node1->received();
    // The node's task evaluated the frame: its report, drawn as the tile shows it.
    EXPECT_TRUE(console.receives(kaleido_sr("B0121", "NODE1::12", "AJ(0)AC(2)AJ(1)AC(1)Camera 1AJ(2)"), 20000))
        << e2e::printable(console.received()) << unit.log_tail();
    {
      const std::string all = node1->received();
      EXPECT_LT(all.find(open1), all.find(camera1));
      EXPECT_LT(all.find(camera1), all.find(heartbeat));
    }

    // A new text goes out as its own transfer.
    ASSERT_TRUE(console.send_message(kaleido_sc("B0121", "AC(2)'Camera 2'")));
    const std::string camera2 =
        "<setKDynamicText>set address=\"12\" text=\"Camera 2\"</setKDynamicText>\r"
        "<setKStatusMessage>set id=\"12\" status=\"OK\" message=\"\"</setKStatusMessage>\r";
    EXPECT_TRUE(node1->wait_for(camera2, 20000)) << node1->received() << unit.log_tail();
    // The node's own expression selects its layout.
    ASSERT_TRUE(console.send_message(kaleido_sc("B000121", "'Quad'")));
    EXPECT_TRUE(node1->wait_for("<setKCurrentLayout>set Quad</setKCurrentLayout>\r", 20000))
        << node1->received() << unit.log_tail();

    // A cut answer is reported; the node's next answers still count.
    // (An answer the node is waiting for at that moment completes its receive and the
    // cut piece is dropped unreported, so the piece goes again until it is reported.)
    const auto lost = [&] { return unit.log().find("Lost message segment") != std::string::npos; };
    for (int attempt = 0; attempt < 10 && !lost(); ++attempt) {
      ASSERT_TRUE(node1->send("<a"));
      e2e::wait_for(lost, 1500);
    }
    EXPECT_TRUE(lost()) << unit.log_tail();
    const size_t beats = node1->count_of(heartbeat);
    EXPECT_TRUE(node1->wait_for(heartbeat, 20000, beats + 4)) << node1->received();
    EXPECT_EQ(node1->count_of("<closeID>"), 0u) << node1->received();

    // NODE2 refuses its identity and keeps reconnecting until it is deleted; then no
    // connection comes any more, and NODE1 goes on.
    const std::string open2 = "<openID>127.0.0.4_0_4_0_0</openID>\r";
    EXPECT_TRUE(node2->wait_for(open2, 20000, 2)) << node2->received() << unit.log_tail();
    EXPECT_TRUE(node2->wait_for("<closeID>127.0.0.4_0_4_0_0</closeID>\r", 20000)) << node2->received();
    EXPECT_EQ(node2->count_of("setKDynamicText"), 0u);
    ASSERT_TRUE(console.send_message(of_unit_b(kaleido_sd(13, "J", "7F000004", "NODE2", "00"))));
    EXPECT_TRUE(unit.file_lacks("SD", std::string("7F000004:32C8NODE2") + '\0', 20000)) << unit.log_tail();
    EXPECT_TRUE(FakePeer::wait_until([&] { return !node2->connected(); }, 20000));
    const size_t opens = node2->count_of(open2);
    EXPECT_FALSE(FakePeer::wait_until([&] { return node2->count_of(open2) > opens || node2->connected(); }, 6000))
        << node2->received();
    const size_t beats2 = node1->count_of(heartbeat);
    EXPECT_TRUE(node1->wait_for(heartbeat, 20000, beats2 + 2)) << node1->received();

    // Silence: after the receive window NODE1 is closed, connected anew, and gets its
    // identity and every frame again.
    answering = false;
    const std::string close1 = "<closeID>127.0.0.3_0_4_0_0</closeID>\r";
    ASSERT_TRUE(node1->wait_for(close1, 20000)) << node1->received() << unit.log_tail();
    answering = true;
    EXPECT_TRUE(node1->wait_for(open1, 30000, 2)) << node1->received() << unit.log_tail();
    EXPECT_TRUE(node1->wait_for(camera2, 30000, 2)) << node1->received() << unit.log_tail();
    {
      const std::string all = node1->received();
      const size_t closed = all.find(close1);
      EXPECT_NE(all.find(open1, closed), std::string::npos);
      EXPECT_LT(all.find(open1, closed), all.find(camera2, closed));
    }
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
