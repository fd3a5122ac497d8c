// The NVISION serial router driver in the real program, configured over its console as
// a user configures it: a router "NV3512-B" of model NVISION on serial port 3 (ttyXR8, a
// pty played by a strict fake NVISION router), outputs 5[1] and 7[1], a TSL 5.0 display
// reading output 5[1]'s crosspoint and an output control wanting 12[1] on 5[1]. The
// destination scan and the change poll leave with their exact bytes, the router's
// destination status and change replies reach the display's report, and the output
// control's wish leaves as a take frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_nvision_serial.h"
#include "support/fake_serial_line.h"
#include "support/fake_udp_display.h"
#include "support/wait_until.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeNvisionSerial;
using qmxtest::FakeUdpDisplay;

const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kRouterDevice[] = "ttyXR8";
constexpr char kRouterPort = '3';
constexpr unsigned kModelNvision = 0x1A;

// The last frames the router received, for a failure's message.
std::string tail(const std::vector<std::string>& frames) {
  std::string out;
  for (size_t i = frames.size() > 24 ? frames.size() - 24 : 0; i < frames.size(); ++i) out += "\n" + frames[i];
  return out;
}

TEST(NvisionSerial, RouterIsScannedPolledReportsCrosspointsAndTakesOnTheLine) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeNvisionSerial router({12});
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && router.ok() && display.bound());
    router.route(12, 1, 5, 3);
    router.route(12, 1, 7, 4);

    Unit unit("serial_enable=on\n");
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kRouterDevice, router.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::dr_serial("NV3512-B", kModelNvision, kRouterPort, 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("NV3512-B", "OUT5", "5[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("NV3512-B", "OUT7", "7[1]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("NV3512-B", "12[1]", "12[1]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(
        1, "IF(EQ(XPT('NV3512-B::5[1]'),'NV3512-B::3[1]'),AC(1)AC(1)'NV IN3',"
           "IF(EQ(XPT('NV3512-B::5[1]'),'NV3512-B::12[1]'),AC(2)AC(2)'NV IN12',AC(3)AC(3)'NV OTHER'))")));

    // The destination scan, then the change poll of level 1, byte for byte.
    const std::string scan5 = "FF 0C 01 F0 01 03 51 00 05 57";
    const std::string poll1 = "FF 0C 01 F0 01 01 5A 59";
    ASSERT_TRUE(qmxtest::wait_until([&] { return router.find(poll1) >= 0; }, 60000))
        << ::testing::PrintToString(router.frames()) << unit.log_tail();
    const long first_scan = router.find(scan5);
    ASSERT_GE(first_scan, 0);
    EXPECT_GT(router.find(poll1), first_scan);
    EXPECT_GT(router.find("FF 0C 01 F0 01 03 51 00 07 59"), first_scan);

    // The destination status (3 on 5) reaches the display's report; a change reply
    // (9 on 5) does too.
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)NV IN3"), 60000))
        << console.received() << unit.log_tail();
    router.route(12, 1, 5, 9, true);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(3)AC(3)NV OTHER"), 30000))
        << console.received() << unit.log_tail();

    // The output control's wish leaves as a take; the router's change reply then
    // shows it on the display.
    const std::string take = "FF 0C 01 F0 01 05 50 00 0C 00 05 64";
    ASSERT_TRUE(console.send_message(e2e::oc_control("NV3512-B", "5[1]", "sv(*RE,ROC_TAKE)12[1]")));
    EXPECT_TRUE(qmxtest::wait_until([&] { return router.find(take) >= 0; }, 30000))
        << ::testing::PrintToString(router.frames()) << unit.log_tail();
    EXPECT_EQ(router.routed(12, 1, 5), 12);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(2)AC(2)NV IN12"), 30000))
        << console.received() << tail(router.frames());

    EXPECT_EQ(router.protocol_errors(), 0);
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
