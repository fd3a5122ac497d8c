// The Pesa and Utah Scientific serial router drivers in the real program, configured
// over its console as a user configures them: a PESA3500 router on serial port 6
// (ttyXR5) and a USRCP1 router on serial port 7 (ttyXR4), both ptys played by strict
// fake routers, the Pesa port's parameter text, outputs of two levels, two TSL 5.0
// displays reading one crosspoint of each router, and output controls wanting another
// input on one output of each. The Pesa start-up requests and polls go out with valid
// checksums, the Utah polls in the RCP-1 form, the routers' status reaches the
// displays' reports, and the takes leave as "H" and as the Utah take message.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_peer.h"
#include "support/fake_pesa_serial.h"
#include "support/fake_serial_line.h"
#include "support/fake_udp_display.h"
#include "support/fake_utah_serial.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakePeer;
using qmxtest::FakePesaSerial;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeUtahSerial;

// The unit's serial devices under its root: logical port 6 is ttyXR5, port 7 ttyXR4.
const char* const kDevices[] = {"ttyXR14", "ttyXR10", "ttyXR9", "ttyXR8", "ttyXR7", "ttyXR6",
                                "ttyXR3",  "ttyXR2",  "ttyXR1", "ttyXR0", "ttyXR15"};
constexpr char kPesaDevice[] = "ttyXR5";
constexpr char kPesaPort = '6';
constexpr char kUtahDevice[] = "ttyXR4";
constexpr char kUtahPort = '7';
constexpr unsigned kPesaModel = 18;
constexpr unsigned kUtahModel = 46;

TEST(PesaUtahSerial, BothRoutersArePolledReportCrosspointsAndTakeOnTheLine) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakePesaSerial pesa(2);
    FakeUtahSerial utah;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && pesa.ok() && utah.ok() && display.bound());
    pesa.route(7, 1, 12, false);  // 007[1] selects 012[1]
    pesa.route(7, 2, 14, false);  // 007[2] selects 014[2]
    utah.route(5, 1, 12);         // bus 5 levels 1 and 2 select input 12
    utah.route(5, 2, 12);

    Unit unit("serial_enable=on\n");
    // Takes allowed as soon as the configuration has settled.
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines,
                                    {{kPesaDevice, pesa.slave_path()}, {kUtahDevice, utah.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_COMM_PARAMETER", "6,PESA:TXTIME=250;UD1TIME=900;")));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("PSA", kPesaModel, kPesaPort, 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("UTA", kUtahModel, kUtahPort, 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("PSA", "P7A", "007[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("PSA", "P7B", "007[2]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("PSA", "P5B", "005[2]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("UTA", "U5A", "005[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("UTA", "U5B", "005[2]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("UTA", "U3B", "003[2]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(1, "IF(EQ(XPT('PSA::007[1]'),'PSA::012[1]'),AC(1)AC(1)'PSA IN12',AC(2)AC(2)'PSA OTHER')")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(2, display.port(), "D2")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(2, "IF(EQ(XPT('UTA::005[1]'),'UTA::012[1]'),AC(1)AC(1)'UTA IN12',AC(2)AC(2)'UTA OTHER')")));

    // Utah: the attention, then the RCP-1 poll of bus 5; its status reaches the report.
    ASSERT_TRUE(FakePeer::wait_until([&] { return utah.count('R', 5) >= 2; }, 30000))
        << utah.received().size() << unit.log_tail();
    EXPECT_EQ(utah.messages().at(0).kind, 'A');
    EXPECT_NE(utah.received().find("\x1b" "A\x1b" "B\x1b" "L005\r"), std::string::npos);
    EXPECT_TRUE(console.receives(e2e::sr_report(2, "D2", "AC(1)AC(1)UTA IN12"), 30000))
        << console.received() << unit.log_tail();

    // Pesa: after its wait for the outputs, "URD", "UD1", "URD", then polls; every
    // command with its checksum (the fake counts any other as an error).
    ASSERT_TRUE(FakePeer::wait_until([&] { return pesa.count_prefix("Y007") >= 1; }, 60000))
        << pesa.received() << unit.log_tail();
    const std::vector<std::string> commands = pesa.commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[0], "URD");
    EXPECT_EQ(commands[1], "UD1");
    EXPECT_EQ(commands[2], "URD");
    EXPECT_NE(pesa.received().find("URD>;\r\n"), std::string::npos);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)PSA IN12"), 30000))
        << console.received() << unit.log_tail();
    // A change on the router reaches the report through the changed-destination answer.
    pesa.route(7, 1, 9);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(2)AC(2)PSA OTHER"), 30000))
        << console.received() << unit.log_tail();
    // And on the Utah router through its next poll.
    utah.route(5, 1, 9);
    EXPECT_TRUE(console.receives(e2e::sr_report(2, "D2", "AC(2)AC(2)UTA OTHER"), 30000))
        << console.received() << unit.log_tail();

    // Output control wants 005[2] on Pesa 007[2] and 003[2] on Utah 005[2].
    ASSERT_TRUE(console.send_message(e2e::oc_control("PSA", "007[2]", "sv(*RE,ROC_TAKE)005[2]")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("UTA", "005[2]", "sv(*RE,ROC_TAKE)003[2]")));
    EXPECT_TRUE(FakePeer::wait_until([&] { return pesa.count_of("H007255005") >= 1; }, 30000))
        << pesa.received() << unit.log_tail();
    EXPECT_EQ(pesa.routed(7, 2), 5);
    EXPECT_TRUE(FakePeer::wait_until([&] { return utah.count('T', 5) >= 1; }, 30000))
        << utah.received().size() << unit.log_tail();
    EXPECT_NE(utah.received().find("\x01" "B@003005\r"), std::string::npos);
    EXPECT_EQ(utah.routed(5, 2), 3);

    EXPECT_EQ(pesa.protocol_errors(), 0) << pesa.received();
    EXPECT_EQ(utah.protocol_errors(), 0) << utah.received().size();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
