// The GVG 4000 production switcher in the real program, configured over its console
// as a user configures it: the switcher on serial port 3 (ttyXR8, a pty played by a
// strict fake switcher that only talks), a program signal on its PGMOUTV output and
// TSL 5.0 displays on loopback reading its PGMV bus, its AUX2CTL code and the on-air
// state of input 7 traced through the AUX2V re-entry. The switcher sends its status
// table after each pause; each display follows on its wire, a message with a bad
// checksum changes nothing, and nothing is ever sent to the switcher.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_gvg4000.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Expect;
using e2e::show;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeGvg4000;
using qmxtest::FakeUdpDisplay;
using qmxtest::GvgTable;

// The unit's serial devices but the switcher's, resolved under its root folder.
const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kSwitcherDevice[] = "ttyXR8";
constexpr char kSwitcherPort = '3';
constexpr unsigned kModelGvg4000 = 0x04;

TEST(Gvg4000Switcher, DisplaysFollowTheStatusTableAndABadChecksumChangesNothing) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeGvg4000 sw;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && sw.ok() && display.bound());
    Tsl5Watch watch(display);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kSwitcherDevice, sw.slave_path()}}));

    // The switcher's format is fixed: the record's 9600 is not used.
    const std::vector<std::string> messages = {
        e2e::dr_serial("GV", kModelGvg4000, kSwitcherPort, 16, 16, "9600/8/n/1"),
        e2e::ds_signal("AIR", '1', "GV", "PGMOUTV", {}),
        e2e::sd_tsl5(1, display.port(), "GV::D1"),
        e2e::sc(1, "XPT('GV::PGMV')"),
        e2e::sd_tsl5(2, display.port(), "GV::D2"),
        e2e::sc(2, "XPT('GV::AUX2CTL')"),
        e2e::sd_tsl5(3, display.port(), "GV::D3"),
        e2e::sc(3, "TSS('GV::7','1',AC(2),AC(3),AC(1))"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));

    const uint16_t plain = e2e::tsl5_control(0, 0, 0);
    // TSS: AC(2) on air, AC(1) not.
    const uint16_t on_air = e2e::tsl5_control(2, 0, 0);
    const uint16_t off_air = e2e::tsl5_control(1, 0, 0);

    // PGMV on input 5; the first table waits for the displays' start-up.
    GvgTable table{};
    table[1] = 5;
    sw.set_table(table);
    EXPECT_TRUE(show(watch, {{1, "GV::5", plain}, {3, "7", off_air}}, 60000)) << unit.log_tail();
    ASSERT_TRUE(unit.running()) << unit.log_tail();

    // Aux 2 on its own sources 7 and 8 with its high tally: code 3, and input 7 on air
    // through the AUX2V re-entry mixed on PGMOUTV.
    table[100] = 0x10;
    table[37] = 7;
    table[38] = 8;
    table[105] = 0x02;
    sw.set_table(table);
    EXPECT_TRUE(show(watch, {{1, "GV::5", plain}, {2, "GV::3", plain}, {3, "7", on_air}}, 10000))
        << unit.log_tail();

    // PGMV to 9 with a wrong checksum, sent again and again: nothing changes.
    GvgTable moved = table;
    moved[1] = 9;
    sw.set_message(qmxtest::gvg_message(moved, 110, 1));
    ASSERT_TRUE(e2e::wait_for([&] { return sw.sent_current() >= 5; }, 10000));
    EXPECT_TRUE(show(watch, {{1, "GV::5", plain}, {2, "GV::3", plain}, {3, "7", on_air}}, 1000));
    // The next good one is applied.
    sw.set_table(moved);
    EXPECT_TRUE(show(watch, {{1, "GV::9", plain}, {2, "GV::3", plain}, {3, "7", on_air}}, 10000))
        << unit.log_tail();

    termios t{};
    ASSERT_TRUE(sw.slave_settings(&t));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_TRUE(sw.received().empty()) << sw.received().size() << " bytes sent to the switcher";
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
