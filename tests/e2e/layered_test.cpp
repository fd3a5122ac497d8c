// SMS-7000 routers in the real program, configured over its console as a user configures
// them: one over TCP at 127.0.0.1 (port 12345, as the protocol fixes) and one on serial
// port 2, whose device is a pty (every other tty device of the unit's table a pty too),
// each with outputs, an input and an output control record that wants the input on an
// output, and a display whose expression reads an output of each. Strict fake routers
// play the peers: the unit's link reset and start-up requests arrive framed with their
// checksums (on the serial line at 9600/8/n/1, each acknowledged both ways), the
// routers' status replies set the crosspoints the display shows, a change reaches the
// display on a later poll, and the output controls' wishes leave as framed takes.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "support/fake_sms7000.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeSms7000;

// An SMS-7000 router over TCP (model 02) of this unit (interface 1, port 0) at
// 127.0.0.1 without a backup: 16 inputs and outputs, its name, no format.
std::string dr_sms7000e(const std::string& name) {
  return std::string("DR") + "10" + "7F000001" + "00000000" + "02" + "010" + "010" + name + '\0' + '\0';
}
// An SMS-7000 router on a serial port of this unit (model 01, port digit `port`), no
// addresses, no format.
std::string dr_sms7000a(char port, const std::string& name) {
  return std::string("DR") + "1" + port + "00000000" + "00000000" + "01" + "010" + "010" + name + '\0' + '\0';
}
// The unit's serial devices other than port 2's (ttyXR9).
const char* const kOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4", "ttyXR5",
                                     "ttyXR6", "ttyXR7", "ttyXR8", "ttyXR10", "ttyXR14", "ttyXR15"};

// A router output (input) defined with its device name; outputs switch, predefined.
std::string ro_output(const std::string& router, const std::string& device) {
  return std::string("RO") + router + '\0' + device + '\0' + device + '\0' + "10";
}
std::string ri_input(const std::string& router, const std::string& device) {
  return std::string("RI") + router + '\0' + device + '\0' + device + '\0';
}

TEST(Layered, Sms7000OverTcpAndSerialPollReportAndTake) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeSms7000 router("127.0.0.1", 12345);
    FakeSms7000 serial(FakeSms7000::Serial{});
    e2e::OtherSerialLines others(kOtherDevices);
    qmxtest::FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(router.bound() && serial.bound() && others.ok() && display.bound());
    router.route("MON1", "CAM3", 0x1);
    serial.route("MON5", "CAM8", 0x1);
    Unit unit("serial_enable=on\n");
    // Takes on physical routers are allowed from the start.
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, others, {{"ttyXR9", serial.slave_path()}}));

    ASSERT_TRUE(console.send_message(dr_sms7000e("SM")));
    ASSERT_TRUE(console.send_message(ro_output("SM", "MON1[1]")));
    ASSERT_TRUE(console.send_message(ro_output("SM", "MON2[1]")));
    ASSERT_TRUE(console.send_message(ri_input("SM", "CAM4[1]")));
    ASSERT_TRUE(console.send_message(dr_sms7000a('2', "SA")));
    ASSERT_TRUE(console.send_message(ro_output("SA", "MON5[1]")));
    ASSERT_TRUE(console.send_message(ro_output("SA", "MON6[1]")));
    ASSERT_TRUE(console.send_message(ri_input("SA", "CAM9[1]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(
        1, "IF(EQ(XPT('SM::MON1[1]'),'SM::CAM3[1]'),'C3','OT')IF(EQ(XPT('SA::MON5[1]'),'SA::CAM8[1]'),'S8','SX')")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("SM", "MON2[1]", "sv(*RE,ROC_TAKE)CAM4[1]")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("SA", "MON6[1]", "sv(*RE,ROC_TAKE)CAM9[1]")));

    // The link reset's request, then the start-up sequence of the TCP build, each frame
    // on the wire with its checksum.
    ASSERT_TRUE(e2e::wait_for([&] { return router.messages().size() >= 5; }, 30000)) << unit.log_tail();
    const std::vector<std::string> m = router.messages();
    EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + 5),
              (std::vector<std::string>{"BK\tE\tON\t", "BK\tE\tON\t", "BK\tI\t15\t", "BK\tD\t", "QD\t"}));
    const std::string wire = router.raw();
    EXPECT_EQ(wire.find(FakeSms7000::frame("BK\tE\tON\t")), 0u);
    EXPECT_NE(wire.find(std::string{0x01, 0x4E, 0x30, 0x51, 0x44, 0x09, 0x45, 0x34, 0x04}), std::string::npos);

    // The serial router: its line at 9600/8/n/1 whatever the row's format, the
    // start-up sequence of the serial build, every frame acknowledged both ways.
    ASSERT_TRUE(e2e::wait_for([&] { return serial.messages().size() >= 4; }, 30000)) << unit.log_tail();
    const std::vector<std::string> sm = serial.messages();
    EXPECT_EQ(std::vector<std::string>(sm.begin(), sm.begin() + 4),
              (std::vector<std::string>{"BK\tE\tON\t", "BK\tI\t0\t", "BK\tD\t", "QD\t"}));
    EXPECT_EQ(serial.raw().find(FakeSms7000::frame("BK\tE\tON\t")), 0u);
    termios line{};
    ASSERT_TRUE(serial.slave_settings(&line));
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));

    // The status replies set the crosspoints the display reads.
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "C3S8"), 60000)) << console.received() << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([&] { return serial.acks_received() >= 2; }, 10000));
    EXPECT_TRUE(serial.naks_received().empty());
    // The output control's wish leaves as a framed take, and the router carries it out.
    const std::string take = "TA\tMON2\t1\tCAM4\t00000001";
    EXPECT_TRUE(e2e::wait_for([&] { return router.count(take) >= 1; }, 30000)) << router.raw() << unit.log_tail();
    EXPECT_NE(router.raw().find(FakeSms7000::frame(take)), std::string::npos);
    EXPECT_EQ(router.routed("MON2").source, "CAM4");
    const std::string serial_take = "TA\tMON6\t1\tCAM9\t00000001";
    EXPECT_TRUE(e2e::wait_for([&] { return serial.count(serial_take) >= 1; }, 30000)) << serial.raw();
    EXPECT_NE(serial.raw().find(FakeSms7000::frame(serial_take)), std::string::npos);
    // A change at a router reaches the display on a later poll.
    router.route("MON1", "CAM5", 0x1);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "OTS8"), 30000)) << console.received() << unit.log_tail();
    serial.route("MON5", "CAM2", 0x1);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "OTSX"), 30000)) << console.received() << unit.log_tail();
    // The poll cycle goes on: per-destination requests and the keep-alive.
    EXPECT_TRUE(e2e::wait_for([&] { return router.count("QD\tMON1\t") >= 1 && router.count("BK\tE\tON\t") >= 3; },
                              30000))
        << router.raw();

    EXPECT_EQ(router.protocol_errors(), 0) << router.last_error();
    EXPECT_EQ(serial.protocol_errors(), 0) << serial.last_error();
    EXPECT_TRUE(serial.naks_received().empty());
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
