// The Datatek and Horizon serial router drivers in the real program, configured over
// its console as a user configures them: a DATATEKA router on serial port 4 (ttyXR7)
// and a HORIZONA router on serial port 5 (ttyXR6), both ptys played by strict fake
// routers, the Datatek port's parameter text, outputs, inputs, two TSL 5.0 displays
// reading one crosspoint of each router, and output controls wanting another input on
// one output of each. The Datatek commands leave one character per echo, the replies of
// both routers reach the displays' reports, the Datatek take leaves on the line, and the
// Horizon take is refused by output control (no take task without a KMW6 router).
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_datatek_router.h"
#include "support/fake_horizon_router.h"
#include "support/fake_peer.h"
#include "support/fake_serial_line.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeDatatekRouter;
using qmxtest::FakeHorizonRouter;
using qmxtest::FakePeer;
using qmxtest::FakeUdpDisplay;

// The unit's serial devices under its root: logical port 4 is ttyXR7, port 5 ttyXR6.
const char* const kDevices[] = {"ttyXR14", "ttyXR10", "ttyXR9", "ttyXR8", "ttyXR5", "ttyXR4",
                                "ttyXR3",  "ttyXR2",  "ttyXR1", "ttyXR0", "ttyXR15"};
constexpr char kDatatekDevice[] = "ttyXR7";
constexpr char kDatatekPort = '4';
constexpr char kHorizonDevice[] = "ttyXR6";
constexpr char kHorizonPort = '5';
constexpr unsigned kDatatekModel = 66;
constexpr unsigned kHorizonModel = 3;

TEST(DatatekHorizon, BothRoutersArePolledReportCrosspointsAndTakesAreSentOrRefused) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeDatatekRouter datatek;
    auto horizon_line = FakePeer::pty();
    FakeHorizonRouter horizon(*horizon_line);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && datatek.ok() && horizon_line->ok() && display.bound());
    datatek.route(5, 0, 2);    // 005[1] selects 002[1]
    datatek.route(12, 1, 7);   // 012[2] selects 007[2]
    horizon.route("VTR12", "VIDEO", "CAM3");

    Unit unit("serial_enable=on\n");
    // Takes allowed as soon as the configuration has settled.
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines,
                                    {{kDatatekDevice, datatek.slave_path()}, {kHorizonDevice, horizon.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_COMM_PARAMETER", "4,DTK:TXTIME=40;NCTIME=2000;")));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("DTK", kDatatekModel, kDatatekPort, 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("HRZ", kHorizonModel, kHorizonPort, 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("DTK", "OUT5", "005[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("DTK", "OUT12", "012[2]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("DTK", "IN3", "003[2]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("HRZ", "VTR12", "VTR12[VIDEO]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("HRZ", "CAM4", "CAM4[VIDEO]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(1, "IF(EQ(XPT('DTK::005[1]'),'DTK::002[1]'),AC(1)AC(1)'DTK IN2',AC(2)AC(2)'DTK OTHER')")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(2, display.port(), "D2")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(2, "IF(EQ(XPT('HRZ::VTR12[VIDEO]'),'HRZ::CAM3[VIDEO]'),AC(1)AC(1)'HRZ CAM3',AC(2)AC(2)'HRZ OTHER')")));

    // Horizon: the source request, echoed and answered; the reply reaches the report.
    ASSERT_TRUE(horizon.peer().wait_for("DIN VTR12,,VIDEO\r", 30000)) << horizon.peer().received() << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_report(2, "D2", "AC(1)AC(1)HRZ CAM3"), 60000))
        << console.received() << unit.log_tail();

    // Datatek: after its wait for outputs the scan starts with 005[1], one character per
    // echo; the reply reaches the report.
    ASSERT_TRUE(FakePeer::wait_until([&] { return datatek.count_of("T0050\r") >= 1; }, 60000))
        << datatek.received() << unit.log_tail();
    EXPECT_EQ(datatek.commands().at(0), "T0050\r") << datatek.received();
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)DTK IN2"), 60000))
        << console.received() << unit.log_tail();
    // A change reported by the router on a change request reaches the report.
    datatek.change(5, {{0, 9}});
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(2)AC(2)DTK OTHER"), 60000))
        << console.received() << unit.log_tail();

    // Output control wants 003[2] on 012[2]: the take leaves as a Q command.
    ASSERT_TRUE(console.send_message(e2e::oc_control("DTK", "012[2]", "sv(*RE,ROC_TAKE)003[2]")));
    EXPECT_TRUE(FakePeer::wait_until([&] { return datatek.count_of("Q0121003\r") >= 1; }, 30000))
        << datatek.received() << unit.log_tail();
    EXPECT_EQ(datatek.routed(12, 1), 3);

    // Output control wants CAM4 on VTR12: without a take task the take is refused and
    // nothing but source requests and "SOS 0" goes out.
    ASSERT_TRUE(console.send_message(e2e::oc_control("HRZ", "VTR12[VIDEO]", "sv(*RE,ROC_TAKE)CAM4[VIDEO]")));
    EXPECT_TRUE(FakePeer::wait_until([&] { return unit.log().find("ROC take dropped, no take task") != std::string::npos; },
                                     30000))
        << unit.log_tail();
    const size_t polled = horizon.requests().size();
    ASSERT_TRUE(FakePeer::wait_until([&] { return horizon.requests().size() >= polled + 3; }, 30000));
    for (const std::string& q : horizon.requests()) EXPECT_TRUE(q == "DIN VTR12,,VIDEO\r" || q == "SOS 0\r") << q;
    EXPECT_EQ(horizon.takes(), 0);

    EXPECT_EQ(datatek.bursts(), 0) << datatek.received();
    EXPECT_EQ(datatek.protocol_errors(), 0) << datatek.received();
    EXPECT_EQ(horizon.protocol_errors(), 0) << horizon.peer().received();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
