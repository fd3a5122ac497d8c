// Router models whose wire differs from their siblings', in the real program, configured
// over its console as a user configures them. One unit carries:
//   - a Utah SC-1/SC-2 router (USSC12) on serial port 2 and a Utah AVS-1 router (USAVS1)
//     on port 3: each is polled in its own status-request form, and its outputs carry the
//     model's name prefix ("#" and "$");
//   - a Harris router on serial port 4, polled with the Harris status request "@ X^";
//   - a BCS Mars router on serial port 5, whose link goes from its "ZA" straight to the
//     queries, with no "ZZ";
//   - a Harris router of the second TCP protocol (HARRIS2E) on port 23, logged in and
//     queried with "@ X?".
// Every router's status reaches a TSL 5.0 display's report, a change on the router reaches
// it again, and an output control's wish leaves as the router's take.
// A second unit carries the Pro-Bel System 2 and KX rows, whose matrix and level numbers
// on the wire follow their own offsets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/iprouter_messages.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_bcs_serial.h"
#include "support/fake_harris.h"
#include "support/fake_leitch_router.h"
#include "support/fake_peer.h"
#include "support/fake_probel.h"
#include "support/fake_udp_display.h"
#include "support/fake_utah_serial.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeBcsSerial;
using qmxtest::FakeHarris;
using qmxtest::FakeLeitchRouter;
using qmxtest::FakePeer;
using qmxtest::FakeProbelRouter;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeUtahSerial;

// Serial port digit → the unit's device: 2 ttyXR9, 3 ttyXR8, 4 ttyXR7, 5 ttyXR6.
const char* const kOtherDevices[] = {"ttyXR14", "ttyXR10", "ttyXR5", "ttyXR4", "ttyXR3",
                                     "ttyXR2",  "ttyXR1",  "ttyXR0", "ttyXR15"};
constexpr unsigned kUtahSc12Model = 44;
constexpr unsigned kUtahAvs1Model = 45;
constexpr unsigned kHarrisSerialModel = 47;
constexpr unsigned kMarsModel = 21;
constexpr int kHarris2eModel = 63;
// The Pro-Bel units' serial lines other than ports 2 (ttyXR9) and 3 (ttyXR8).
const char* const kProbelOtherDevices[] = {"ttyXR14", "ttyXR10", "ttyXR7", "ttyXR6", "ttyXR5", "ttyXR4",
                                           "ttyXR3",  "ttyXR2",  "ttyXR1", "ttyXR0", "ttyXR15"};
constexpr unsigned kProbelSystem2Model = 49;
constexpr unsigned kProbelKxModel = 52;

// The display text of an expression that tells one crosspoint from any other.
std::string xpt_is(const std::string& output, const std::string& input, const std::string& yes,
                   const std::string& no) {
  return "IF(EQ(XPT('" + output + "'),'" + input + "'),AC(1)AC(1)'" + yes + "',AC(2)AC(2)'" + no + "')";
}

// The Mars link's texts since its latest start ("ZA" after anything else).
std::vector<std::string> since_last_start(FakeBcsSerial& bcs) {
  const std::vector<std::string> t = bcs.texts();
  size_t start = 0;
  for (size_t i = 1; i < t.size(); ++i)
    if (t[i] == "ZA" && t[i - 1] != "ZA") start = i;
  return {t.begin() + static_cast<long>(start), t.end()};
}

TEST(MoreRouters, UtahScAvsHarrisMarsAndHarris2eReportAndTakeInTheirOwnForms) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kOtherDevices);
    FakeUtahSerial sc12;
    FakeUtahSerial avs1;
    FakeLeitchRouter harris;
    FakeBcsSerial mars(true);
    FakeHarris harris2e("127.0.0.2", '?', 23);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && sc12.ok() && avs1.ok() && harris.ok() && mars.ok() && harris2e.bound() &&
                display.bound());
    sc12.route(5, 1, 12);
    sc12.route(5, 2, 12);
    avs1.route(6, 1, 14);
    avs1.route(6, 2, 14);
    harris.route(0, 0x1A, 3);  // 026[1] selects input 3 (wire level 0)
    mars.route(1, 1, 12);      // 001[1] selects 012[1]
    mars.route(5, 2, 3);
    harris2e.preset(1, 2, 3);  // 002[1] selects input 3
    harris2e.preset(1, 5, 1);

    Unit unit("serial_enable=on\n");
    ASSERT_TRUE(lines.link(unit));
    ASSERT_TRUE(unit.link_device("ttyXR9", sc12.slave_path()));
    ASSERT_TRUE(unit.link_device("ttyXR8", avs1.slave_path()));
    ASSERT_TRUE(unit.link_device("ttyXR7", harris.slave_path()));
    ASSERT_TRUE(unit.link_device("ttyXR6", mars.slave_path()));
    // Takes allowed as soon as the configuration has settled.
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    const std::vector<std::string> messages = {
        e2e::dr_serial("USC", kUtahSc12Model, '2', 16, 16),
        e2e::dr_serial("UAV", kUtahAvs1Model, '3', 16, 16),
        e2e::dr_serial("HRS", kHarrisSerialModel, '4', 16, 16),
        e2e::dr_serial("MRS", kMarsModel, '5', 32, 32),
        e2e::dr_network_router(kHarris2eModel, "H2E", "7F000002", 16, 16),
        // The Utah SC-1/SC-2 port names its outputs with "#", the AVS-1 port with "$".
        e2e::ro_output("USC", "S5A", "#005[1]"),
        e2e::ro_output("USC", "S5B", "#005[2]"),
        e2e::ri_input("USC", "S3B", "003[2]"),
        e2e::ro_output("UAV", "V6A", "$006[1]"),
        e2e::ro_output("UAV", "V6B", "$006[2]"),
        e2e::ri_input("UAV", "V4B", "004[2]"),
        e2e::ro_output("HRS", "H26", "026[1]"),
        e2e::ro_output("HRS", "H10", "010[2]"),
        e2e::ri_input("HRS", "H3", "003[2]"),
        e2e::ro_output("H2E", "X2", "002[1]"),
        e2e::ro_output("H2E", "X5", "005[1]"),
        e2e::ro_output("MRS", "M1A", "001[1]"),
        e2e::ro_output("MRS", "M5B", "005[2]"),
        e2e::ri_input("MRS", "M17B", "017[2]"),
        e2e::sd_tsl5(1, display.port(), "D1"),
        e2e::sc(1, xpt_is("USC::#005[1]", "USC::012[1]", "SC IN12", "SC OTHER")),
        e2e::sd_tsl5(2, display.port(), "D2"),
        e2e::sc(2, xpt_is("UAV::$006[1]", "UAV::014[1]", "AVS IN14", "AVS OTHER")),
        e2e::sd_tsl5(3, display.port(), "D3"),
        e2e::sc(3, xpt_is("HRS::026[1]", "HRS::003[1]", "HRS IN3", "HRS OTHER")),
        e2e::sd_tsl5(4, display.port(), "D4"),
        e2e::sc(4, xpt_is("MRS::001[1]", "MRS::012[1]", "MRS IN12", "MRS OTHER")),
        e2e::sd_tsl5(5, display.port(), "D5"),
        e2e::sc(5, xpt_is("H2E::002[1]", "H2E::003[1]", "H2E IN3", "H2E OTHER")),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m)) << unit.log_tail();

    // Utah: each port polls in its model's form, and no other.
    ASSERT_TRUE(FakePeer::wait_until([&] { return sc12.count('S', 5) >= 2 && avs1.count('V', 6) >= 2; }, 30000))
        << sc12.received().size() << " " << avs1.received().size() << unit.log_tail();
    EXPECT_NE(sc12.received().find("\x1b" "A\x1b" "B\x01" "@@000005\r"), std::string::npos);
    EXPECT_NE(avs1.received().find("\x1b" "A\x01" "@@000006\r"), std::string::npos);
    EXPECT_EQ(sc12.count('R') + sc12.count('V'), 0u);
    EXPECT_EQ(avs1.count('R') + avs1.count('S'), 0u);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)SC IN12"), 30000))
        << console.received() << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_report(2, "D2", "AC(1)AC(1)AVS IN14"), 30000))
        << console.received() << unit.log_tail();

    // Harris on the serial line: the Harris status request, never the Leitch one.
    ASSERT_TRUE(harris.peer().wait_for("@ X^1A\r", 30000)) << harris.received() << unit.log_tail();
    EXPECT_EQ(harris.received().find("@ X?"), std::string::npos) << harris.received();
    EXPECT_TRUE(console.receives(e2e::sr_report(3, "D3", "AC(1)AC(1)HRS IN3"), 30000))
        << console.received() << unit.log_tail();

    // Mars: "ZA" answered, then the queries at once; "ZZ" never goes out (the fake
    // counts one as an error).
    ASSERT_TRUE(FakePeer::wait_until([&] { return mars.count("ZW001") >= 1 && mars.count("ZW005") >= 1; }, 30000))
        << mars.received() << unit.log_tail();
    {
      const std::vector<std::string> sent = mars.texts();
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.front(), "ZA");
      const auto first_query = std::find_if(sent.begin(), sent.end(), [](const std::string& t) { return t != "ZA"; });
      ASSERT_NE(first_query, sent.end());
      EXPECT_EQ(first_query->substr(0, 2), "ZW") << mars.received();
      EXPECT_EQ(mars.count("ZZ"), 0u) << mars.received();
    }
    EXPECT_TRUE(console.receives(e2e::sr_report(4, "D4", "AC(1)AC(1)MRS IN12"), 30000))
        << console.received() << unit.log_tail();

    // HARRIS2E: the login, then its status query "@ X?" (HARRISIP's would be "@ X^").
    ASSERT_TRUE(e2e::wait_for([&] { return harris2e.logged_in(); }, 30000)) << harris2e.received() << unit.log_tail();
    ASSERT_TRUE(e2e::wait_for([&] { return harris2e.received().find("@ X?02\r") != std::string::npos; }, 30000))
        << harris2e.received() << unit.log_tail();
    EXPECT_EQ(harris2e.received().find("@ X^"), std::string::npos) << harris2e.received();
    EXPECT_TRUE(console.receives(e2e::sr_report(5, "D5", "AC(1)AC(1)H2E IN3"), 30000))
        << console.received() << unit.log_tail();

    // Changes on the routers reach the reports.
    sc12.route(5, 1, 9);
    avs1.route(6, 1, 9);
    harris.route(0, 0x1A, 7);
    mars.route(1, 1, 9);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(2)AC(2)SC OTHER"), 30000))
        << console.received() << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_report(2, "D2", "AC(2)AC(2)AVS OTHER"), 30000))
        << console.received() << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_report(3, "D3", "AC(2)AC(2)HRS OTHER"), 30000))
        << console.received() << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_report(4, "D4", "AC(2)AC(2)MRS OTHER"), 30000))
        << console.received() << unit.log_tail();
    ASSERT_TRUE(harris2e.route(1, 2, 9));
    EXPECT_TRUE(console.receives(e2e::sr_report(5, "D5", "AC(2)AC(2)H2E OTHER"), 30000))
        << console.received() << unit.log_tail();

    // A Mars take for a bus not queried since the link's latest start is dropped: wait
    // for bus 005's query after it.
    ASSERT_TRUE(FakePeer::wait_until(
        [&] {
          const std::vector<std::string> t = since_last_start(mars);
          return std::find(t.begin(), t.end(), "ZW005") != t.end();
        },
        30000))
        << mars.received() << unit.log_tail();
    // Output controls' wishes leave as each router's take.
    ASSERT_TRUE(console.send_message(e2e::oc_control("USC", "#005[2]", "sv(*RE,ROC_TAKE)003[2]")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("UAV", "$006[2]", "sv(*RE,ROC_TAKE)004[2]")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("HRS", "010[2]", "sv(*RE,ROC_TAKE)003[2]")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("MRS", "005[2]", "sv(*RE,ROC_TAKE)017[2]")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("H2E", "005[1]", "sv(*RE,ROC_TAKE)XPT('H2E::002[1]')")));
    EXPECT_TRUE(FakePeer::wait_until([&] { return sc12.count('T', 5) >= 1; }, 30000)) << unit.log_tail();
    EXPECT_NE(sc12.received().find("\x01" "B@003005\r"), std::string::npos);
    EXPECT_EQ(sc12.routed(5, 2), 3);
    EXPECT_TRUE(FakePeer::wait_until([&] { return avs1.count('T', 6) >= 1; }, 30000)) << unit.log_tail();
    EXPECT_NE(avs1.received().find("\x01" "B@004006\r"), std::string::npos);
    EXPECT_EQ(avs1.routed(6, 2), 4);
    EXPECT_TRUE(harris.peer().wait_for("@ X:1/A,3\r", 30000)) << harris.received() << unit.log_tail();
    EXPECT_TRUE(FakePeer::wait_until([&] { return mars.count("ZS0050172") >= 1; }, 30000))
        << mars.received() << unit.log_tail();
    EXPECT_EQ(mars.routed(5, 2), 17);
    EXPECT_TRUE(e2e::wait_for([&] { return harris2e.selected(1, 5) == 9; }, 30000))
        << harris2e.received() << unit.log_tail();
    EXPECT_NE(harris2e.received().find("@ X:0/5,9\r"), std::string::npos) << harris2e.received();

    EXPECT_EQ(sc12.protocol_errors(), 0) << sc12.error_texts();
    EXPECT_EQ(avs1.protocol_errors(), 0) << avs1.error_texts();
    EXPECT_EQ(harris.protocol_errors(), 0) << harris.received();
    EXPECT_EQ(mars.protocol_errors(), 0) << mars.received();
    EXPECT_EQ(harris2e.protocol_errors(), 0) << harris2e.received();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

bool has_frame(FakeProbelRouter& router, const FakeProbelRouter::Bytes& message) {
  const std::vector<FakeProbelRouter::Bytes> frames = router.frames();
  return std::find(frames.begin(), frames.end(), message) != frames.end();
}

// Output 006[2] and input 005[2] of a System 2 router (matrix offset 255, level offset
// 0) and of a KX router (both 0): the interrogates name the output as matrix 1 level 2
// (matrix/level byte 12) and as matrix 0 level 2 (02), where a System 3 router would
// send 01; tallies in the same numbering reach the display; the takes of 007[2] go out
// in it too.
TEST(MoreRouters, ProbelSystem2AndKxNumberMatricesAndLevelsByTheirModel) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kProbelOtherDevices);
    FakeProbelRouter sys2(FakeProbelRouter::Framing::dle);
    FakeProbelRouter kx(FakeProbelRouter::Framing::dle);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && sys2.ok() && kx.ok() && display.bound());
    Unit unit("serial_enable=on\n");
    ASSERT_TRUE(lines.link(unit));
    ASSERT_TRUE(unit.link_device("ttyXR9", sys2.slave_path()));
    ASSERT_TRUE(unit.link_device("ttyXR8", kx.slave_path()));
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    const std::vector<std::string> messages = {
        e2e::dr_serial("S2", kProbelSystem2Model, '2', 16, 16),
        e2e::dr_serial("KX", kProbelKxModel, '3', 16, 16),
        e2e::ro_output("S2", "S6B", "006[2]"),
        e2e::ri_input("S2", "S5B", "005[2]"),
        e2e::ri_input("S2", "S7B", "007[2]"),
        e2e::ro_output("KX", "K6B", "006[2]"),
        e2e::ri_input("KX", "K5B", "005[2]"),
        e2e::ri_input("KX", "K7B", "007[2]"),
        e2e::sd_tsl5(1, display.port(), "D1"),
        e2e::sc(1, "IF(EQ(XPT('S2::006[2]'),'S2::S5B'),'A','B')IF(EQ(XPT('KX::006[2]'),'KX::K5B'),'C','D')"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m)) << unit.log_tail();

    EXPECT_TRUE(e2e::wait_for([&] { return has_frame(sys2, {0x01, 0x12, 0x00, 0x05}); }, 30000)) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([&] { return has_frame(kx, {0x01, 0x02, 0x00, 0x05}); }, 30000)) << unit.log_tail();
    EXPECT_FALSE(has_frame(sys2, {0x01, 0x01, 0x00, 0x05}));
    EXPECT_FALSE(has_frame(kx, {0x01, 0x01, 0x00, 0x05}));

    // Tallies: input byte 04 (005) on output byte 05 (006), in each model's numbering.
    sys2.send_message({0x03, 0x12, 0x00, 0x05, 0x04});
    kx.send_message({0x03, 0x02, 0x00, 0x05, 0x04});
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC"), 30000)) << console.received() << unit.log_tail();

    // Output control wants 007[2]: the connects carry input byte 06 in the same numbering.
    ASSERT_TRUE(console.send_message(e2e::oc_control("S2", "006[2]", "sv(*RE,ROC_TAKE)007[2]")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("KX", "006[2]", "sv(*RE,ROC_TAKE)007[2]")));
    EXPECT_TRUE(e2e::wait_for([&] { return has_frame(sys2, {0x02, 0x12, 0x00, 0x05, 0x06}); }, 30000))
        << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([&] { return has_frame(kx, {0x02, 0x02, 0x00, 0x05, 0x06}); }, 30000))
        << unit.log_tail();
    // The routers report the takes done: the display follows.
    sys2.send_message({0x04, 0x12, 0x00, 0x05, 0x06});
    kx.send_message({0x04, 0x02, 0x00, 0x05, 0x06});
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "BD"), 30000)) << console.received() << unit.log_tail();

    EXPECT_EQ(sys2.protocol_errors(), 0);
    EXPECT_EQ(kx.protocol_errors(), 0);
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
