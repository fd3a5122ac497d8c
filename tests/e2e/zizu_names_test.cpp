// The ZIZU name exchange in the real program, configured over its console as a user
// configures it: two ZIZU status devices for switcher input 5 on serial port 3 (ttyXR8,
// a pty played by the strict fake switcher), section 1 for its short name and section 2
// for its long one, both showing the global variable CAMNAME. After the driver's 10 s
// start-up wait the switcher reads both names once, each acknowledged and answered; a
// new value of the variable sends both anew through the tally task's evaluation; the
// console's status reports carry the texts; the other lines stay silent.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "support/fake_zizu_switcher.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeZizuSwitcher;
using qmxtest::zizu_name_message;

// The unit's serial devices but the switcher's, resolved under its root folder.
const char* const kZizuOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5",
                                         "ttyXR6", "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kZizuDevice[] = "ttyXR8";

TEST(ZizuNames, TheSwitcherReadsShortAndLongNamesAndTheirChange) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kZizuOtherDevices);
    FakeZizuSwitcher sw;
    ASSERT_TRUE(lines.ok() && sw.ok());

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kZizuDevice, sw.slave_path()}}));

    const std::vector<std::string> messages = {
        e2e::vc_variable("CAMNAME", "CAMERA 1"),
        e2e::sd_serial('3', "0051", "V", "00", "CAM5S"),
        e2e::sd_serial('3', "0052", "V", "00", "CAM5L"),
        e2e::sc_serial('3', "0051", "V('CAMNAME')"),
        e2e::sc_serial('3', "0052", "V('CAMNAME')"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));

    const qmxtest::ZizuBytes short1 = zizu_name_message(false, 5, "CAMERA 1");
    const qmxtest::ZizuBytes long1 = zizu_name_message(true, 5, "CAMERA 1");
    const qmxtest::ZizuBytes long2 = zizu_name_message(true, 5, "CAMERA 2");
    // The frame of the short name, byte for byte.
    const qmxtest::ZizuBytes short_wire{0x02, 0x09, 0x02, 0x04, 0x00, 0x01, 0x05, 0x43, 0x41, 0x4D, 0x45, 0xDE};

    EXPECT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of(short1) >= 1 && sw.count_of(long1) >= 1; }, 60000))
        << unit.log_tail();
    // Nothing more than the idle link's NOPs follows: each name once.
    EXPECT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of({0x00, 0x00}) >= 2; }, 10000)) << unit.log_tail();
    EXPECT_EQ(sw.count_of(short1), 1u);
    EXPECT_EQ(sw.count_of(long1), 1u);
    const qmxtest::ZizuBytes wire = sw.wire();
    EXPECT_TRUE(std::search(wire.begin(), wire.end(), short_wire.begin(), short_wire.end()) != wire.end());
    EXPECT_TRUE(console.receives(e2e::sr_serial('3', "0051", "CAM5S", "CAMERA 1"), 10000)) << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_serial('3', "0052", "CAM5L", "CAMERA 1"), 10000)) << unit.log_tail();

    // A new value: both devices change, so both names go again.
    ASSERT_TRUE(console.send_message(e2e::vc_variable("CAMNAME", "CAMERA 2")));
    EXPECT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of(short1) >= 2 && sw.count_of(long2) >= 1; }, 20000))
        << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_serial('3', "0052", "CAM5L", "CAMERA 2"), 10000)) << unit.log_tail();
    EXPECT_EQ(sw.count_of(long2), 1u);
    EXPECT_EQ(sw.errors(), 0);
    EXPECT_EQ(sw.naks_received(), 0);

    termios t{};
    ASSERT_TRUE(sw.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
