// The networked RDU driver in the real program, configured over its console: an MVP
// port CR3 of two connections (two listeners on TCP port 9800, each on its own
// loopback address in the test's own namespace) and a frame "CR3::A", and an HV port
// HV1 of one connection to a peer that answers every heartbeat and a frame "HV1::B".
// Nothing reaches the frames during the driver's 10 s start-up; then the listeners get
// the probe and each frame its message with its ID, the replaced expression's message
// and its status report, the HV peer its heartbeats on one connection, and the
// TxTime parameter's read-back shows on a frame. Deleting the connections closes them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "e2e/displays_frames.h"
#include "e2e/displays_messages.h"
#include "e2e/displays_scenario.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_peer.h"
#include "support/fake_tcp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakePeer;
using qmxtest::FakeTcpDisplayServer;

constexpr uint16_t kFramePort = 9800;
const std::string kProbe = "%0D%7S %24S %Z";

// A frame display (type character, or "/" and an extended code): its name field is the
// name alone, "port::frame". Size 0x10.
std::string sd_frame(int id, const std::string& type, const std::string& extended, const std::string& name) {
  return std::string("SD") + "10" + e2e::display_address(id) + '\0' + type + "00" + "10" + name + '\0' + extended;
}

// The message of frame `id` with `text`, as e2e::rdu_lines shows it (the global
// intensity is 0 until configured).
std::string rdunet_line(int id, const std::string& text) {
  return "%" + std::to_string(id) + "D%0I%1S" + text + "%0S%Z";
}

TEST(DisplaysRdunet, FramesOnMvpAndHvPortsShowTheirTextsAfterTheStartupWait) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeTcpDisplayServer mvp1("127.0.0.1", kFramePort);
    FakeTcpDisplayServer mvp2("127.0.0.2", kFramePort);
    auto hv = FakePeer::tcp_listener("127.0.0.1");
    ASSERT_TRUE(mvp1.bound() && mvp2.bound() && hv->ok());
    hv->script("%D%Z", [](const std::string&) { return std::string("%D%Z"); });
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_RDUNET_PARAMETER", "TxTime=500;")));
    // Port CR3: two connections (type N) and a frame (type O); port HV1 (extended
    // types 2E and 2F).
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "N", "00", kFramePort, "CR3-1")));
    ASSERT_TRUE(console.send_message(e2e::sd_network(2, "N", "00", kFramePort, "CR3-2", "10", "7F000002")));
    ASSERT_TRUE(console.send_message(e2e::sd_network(3, "/", "2E", hv->port(), "HV1-1")));
    // A frame's key takes the interface of its port's connections: the frames follow
    // once the connections are set up.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(console.send_message(sd_frame(10, "O", "00", "CR3::A")));
    ASSERT_TRUE(console.send_message(e2e::sc(10, "AC(1)'CR3 A'")));
    // Port HV1: its frame (extended type 2F; its connection is type 2E, above).
    ASSERT_TRUE(console.send_message(sd_frame(20, "/", "2F", "HV1::B")));
    ASSERT_TRUE(console.send_message(e2e::sc(20, "'HV B'")));
    const auto configured = std::chrono::steady_clock::now();

    // The start-up wait: nothing for the frames (the probes and frames come after it).
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_TRUE(mvp1.bytes().empty()) << "sent during the start-up wait";
    EXPECT_TRUE(mvp2.bytes().empty()) << "sent during the start-up wait";
    EXPECT_EQ(hv->received(), "") << "sent during the start-up wait";

    const auto mvp_filler = [](const std::string& line) { return line == kProbe; };
    const auto hv_filler = [](const std::string& line) { return line == kProbe || line == "%D%Z"; };
    std::vector<e2e::DisplayCase> cases;
    for (FakeTcpDisplayServer* l : {&mvp1, &mvp2})
      cases.push_back({l == &mvp1 ? "MVP frame at listener 1" : "MVP frame at listener 2",
                       [l] { return e2e::rdu_lines(l->bytes()); }, mvp_filler, rdunet_line(10, " "),
                       rdunet_line(10, "%1CCR3 A"), l == &mvp1 ? e2e::sc(10, "AC(2)'CR3 A2'") : "",
                       rdunet_line(10, "%2CCR3 A2"), e2e::sr_report(10, "CR3::A", "AJ(0)AC(2)AJ(1)AC(1)CR3 AAJ(2)"),
                       e2e::sr_report(10, "CR3::A", "AJ(0)AC(2)AJ(1)AC(2)CR3 A2AJ(2)")});
    cases.push_back({"HV frame", [&hv] {
                       const std::string s = hv->received();
                       return e2e::rdu_lines(std::vector<uint8_t>(s.begin(), s.end()));
                     },
                     hv_filler, rdunet_line(20, " "), rdunet_line(20, "HV B"),
                     e2e::sc(20, "'B='V('_READVAR_RDUNET_BKGDTIME')"), rdunet_line(20, "B=500"),
                     e2e::sr_report(20, "HV1::B", "HV B"), e2e::sr_report(20, "HV1::B", "B=500")});
    e2e::run_display_cases(unit, console, cases);
    const double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - configured).count();
    printf("frames served %.1f s after configuration\n", first);

    // Every listener heard the probe first.
    for (FakeTcpDisplayServer* l : {&mvp1, &mvp2}) {
      const e2e::Frames f = e2e::rdu_lines(l->bytes());
      ASSERT_FALSE(f.lines.empty());
      EXPECT_EQ(f.lines.front(), kProbe);
    }
    // The HV peer gets heartbeats and keeps one connection: its echo keeps it online.
    EXPECT_TRUE(hv->wait_for("%D%Z", 10000, 3));
    const size_t probes = hv->count_of(kProbe);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(hv->connected());
    EXPECT_EQ(hv->count_of(kProbe), probes) << "no reconnection and new probing";
    EXPECT_EQ(mvp1.connections(), 1u);
    EXPECT_EQ(mvp2.connections(), 1u);

    // The connections deleted: each listener sees its connection closed.
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "N", "00", kFramePort, "CR3-1", "00")));
    ASSERT_TRUE(console.send_message(e2e::sd_network(2, "N", "00", kFramePort, "CR3-2", "00", "7F000002")));
    EXPECT_TRUE(e2e::wait_for([&] { return mvp1.open_connections() == 0 && mvp2.open_connections() == 0; }, 15000))
        << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  if (r.status == 0) printf("%s", r.output.c_str());
}

}  // namespace

}  // namespace QMX_UNITY_ID
