// The VD6464 and TEN-XL router drivers and the Sigma placeholder in the real program,
// configured over its console as a user configures them: a VD6464 router on serial
// port 3 (ttyXR8, a pty played by a strict fake router) with outputs 005[2] and
// 005[V2], a TEN-XL router on port 5 (ttyXR6, a strict fake) with outputs 007[1] and
// 012[2] and its port parameter text, a Sigma router on port 4 (ttyXR7), a TSL 5.0
// display reading 005[2], the background-request variable and output controls wanting
// other inputs on 005[V2] and 007[1]. The requests leave at the routers' fixed formats,
// the VD6464's status reaches the display's report, the wishes leave as takes (the
// TEN-XL's keeping the level-2 input its reply reported) and the VD6464's answer
// reaches the report again; the Sigma line stays silent.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_serial_line.h"
#include "support/fake_tenxl_router.h"
#include "support/fake_udp_display.h"
#include "support/fake_vd6464_router.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeTenxlRouter;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVd6464Router;

// The unit's serial device table but the router's, resolved under its root folder;
// the Sigma router's port 4 is ttyXR7, line 7 here.
const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr size_t kSigmaLine = 6;
constexpr char kRouterDevice[] = "ttyXR8";
constexpr char kTenxlDevice[] = "ttyXR6";
constexpr char kTenxlPort = '5';
constexpr unsigned kModelTenxl = 0x40;
constexpr char kRouterPort = '3';
constexpr char kSigmaPort = '4';
constexpr unsigned kModelVd6464 = 0x24;
constexpr unsigned kModelSigma = 0x0F;

TEST(Vd6464, Vd6464AndTenxlRoutersAreReadAndSwitchedAndSigmaStaysSilent) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeVd6464Router router;
    FakeTenxlRouter tenxl;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && router.ok() && tenxl.ok() && display.bound());
    // TEN-XL output 7: level-1 input 3, level-2 input 10; output 12: 5 and 5.
    tenxl.route(7, 3, 10);
    tenxl.route(12, 5, 5);
    // Output 5 of video level 2 (wire 04 on level 1) fed by input 7 (wire 06).
    router.route(false, 1, 0x04, 0x06);

    Unit unit("serial_enable=on\n");
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines,
                                    {{kRouterDevice, router.slave_path()}, {kTenxlDevice, tenxl.slave_path()}}));

    // The port's own format says 9600; the router runs at 19200 whatever it says.
    ASSERT_TRUE(console.send_message(e2e::dr_serial("VDX", kModelVd6464, kRouterPort, 16, 16, "9600/8/n/1")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("VDX", "OUT5", "005[2]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("VDX", "OUT5V", "005[V2]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("VDX", "IN9", "009[V2]")));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("SGM", kModelSigma, kSigmaPort, 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("TXL", kModelTenxl, kTenxlPort, 16, 16, "9600/8/n/1")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("TXL", "OUT7", "007[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("TXL", "OUT12", "012[2]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("TXL", "IN5", "005[1]")));
    ASSERT_TRUE(console.send_message(
        e2e::vc_variable("_SYSVAR_COMM_PARAMETER", std::string(1, kTenxlPort) + ",TENXLA:POLLTIME=21;")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_NCP_PARAMETER", "background_request=on")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(1, "IF(EQ(XPT('VDX::005[2]'),'VDX::009[2]'),AC(1)AC(1)'VDX IN9',AC(2)AC(2)'VDX OTHER')")));

    // Level 2 alone is asked for: C1 00, at 19200/8/n/1.
    ASSERT_TRUE(FakeVd6464Router::wait_until([&] { return !router.requests().empty(); }, 30000)) << unit.log_tail();
    const std::vector<uint8_t> requests = router.requests();
    for (uint8_t level : requests) EXPECT_EQ(level, 1) << "request of wire level " << int(level);
    const std::vector<uint8_t> wire = router.received();
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[0], 0xC1);
    EXPECT_EQ(wire[1], 0x00);
    termios t{};
    ASSERT_TRUE(router.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);

    // The answer A1 04 06 set 005[2] to 007[2].
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(2)AC(2)VDX OTHER"), 30000))
        << console.received() << unit.log_tail();

    // The output control wants 009[V2] on 005[V2]: A1 04 08 on the line; the router's
    // status A1 04 08 back sets 005[2] too.
    ASSERT_TRUE(console.send_message(e2e::oc_control("VDX", "005[V2]", "sv(*RE,ROC_TAKE)009[V2]")));
    ASSERT_TRUE(FakeVd6464Router::wait_until([&] { return !router.takes().empty(); }, 30000))
        << unit.log_tail();
    for (const FakeVd6464Router::Take& take : router.takes()) {
      EXPECT_FALSE(take.audio);
      EXPECT_EQ(take.level, 1);
      EXPECT_EQ(take.output, 0x04);
      EXPECT_EQ(take.input, 0x08);
    }
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)VDX IN9"), 30000))
        << console.received() << unit.log_tail();

    // The TEN-XL: both outputs asked for in turn at 38400/8/n/1, STX "07" ENQ first.
    ASSERT_TRUE(FakeVd6464Router::wait_until([&] { return tenxl.requests().size() >= 3; }, 30000))
        << unit.log_tail();
    const std::vector<int> asked = tenxl.requests();
    EXPECT_EQ(tenxl.received().substr(0, 4), std::string("\x02" "07\x05"));
    for (size_t i = 1; i < asked.size(); ++i) EXPECT_NE(asked[i], asked[i - 1]);
    for (int output : asked) EXPECT_TRUE(output == 7 || output == 12) << output;
    ASSERT_TRUE(tenxl.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), B38400);
    // The wish 005[1] on 007[1] leaves with the level-2 input 10 the reply "3a?" set:
    // STX "07" "5a".
    ASSERT_TRUE(console.send_message(e2e::oc_control("TXL", "007[1]", "sv(*RE,ROC_TAKE)005[1]")));
    ASSERT_TRUE(FakeVd6464Router::wait_until([&] { return !tenxl.takes().empty(); }, 30000)) << unit.log_tail();
    for (const FakeTenxlRouter::Take& take : tenxl.takes()) {
      EXPECT_EQ(take.output, 7);
      EXPECT_EQ(take.input1, 5);
      EXPECT_EQ(take.input2, 10);
    }
    EXPECT_NE(tenxl.received().find("\x02" "075a"), std::string::npos);
    EXPECT_EQ(tenxl.protocol_errors(), 0);

    EXPECT_EQ(router.protocol_errors(), 0);
    lines.expect_silent();
    EXPECT_TRUE(lines.bytes(kSigmaLine).empty());
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
