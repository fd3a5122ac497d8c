// The Snell & Wilcox production switcher in the real program, configured over its
// console as a user configures it: the switcher on serial port 3 (ttyXR8, a pty played
// by a strict fake switcher that only talks), TSL 5.0 displays on loopback reading its
// PGM bus, its fade-to-black output and the on-air state of input 5 traced through the
// switcher's buses and re-entries to a program signal on CLEANCFTB. The switcher sends
// table messages; each display's text and tally bytes follow on its wire, and nothing
// is ever sent to the switcher.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_serial_line.h"
#include "support/fake_snell_switcher.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Expect;
using e2e::show;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeSnellSwitcher;
using qmxtest::FakeUdpDisplay;
using qmxtest::SnellTable;

// The unit's serial devices but the switcher's, resolved under its root folder.
const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kSwitcherDevice[] = "ttyXR8";
constexpr char kSwitcherPort = '3';
constexpr unsigned kModelSnell = 0x23;

TEST(SnellSwitcher, DisplaysFollowTheSwitcherTablesThroughItsBusesAndReentries) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeSnellSwitcher sw;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && sw.ok() && display.bound());
    Tsl5Watch watch(display);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kSwitcherDevice, sw.slave_path()}}));

    // The switcher's format is fixed: the record's 9600 is not used.
    const std::vector<std::string> messages = {
        e2e::dr_serial("SW", kModelSnell, kSwitcherPort, 16, 16, "9600/8/n/1"),
        e2e::ds_signal("AIR", '1', "SW", "CLEANCFTB", {}),
        e2e::sd_tsl5(1, display.port(), "SW::D1"),
        e2e::sc(1, "XPT('SW::PGM')"),
        e2e::sd_tsl5(2, display.port(), "SW::D2"),
        e2e::sc(2, "IF(EQ(XPT('SW::PGM'),'SW::5'),AC(1)AC(1)'CAM5',AC(2)AC(2)'CAM5')"),
        e2e::sd_tsl5(3, display.port(), "SW::D3"),
        e2e::sc(3, "XPT('SW::PGMOUTCFTB')"),
        e2e::sd_tsl5(4, display.port(), "SW::D4"),
        e2e::sc(4, "TSS('SW::5','1',AC(2),AC(3),AC(1))"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));

    const uint16_t plain = e2e::tsl5_control(0, 0, 0);
    // AC(n)AC(n): text and both tallies n.
    const uint16_t pgm_5 = e2e::tsl5_control(1, 1, 1);
    const uint16_t pgm_other = e2e::tsl5_control(2, 2, 2);
    // TSS: AC(2) on air, AC(1) not.
    const uint16_t on_air = e2e::tsl5_control(2, 0, 0);
    const uint16_t off_air = e2e::tsl5_control(1, 0, 0);
    SnellTable table;
    struct Step {
      const char* what;
      SnellTable table;
      std::vector<Expect> shows;
    };
    std::vector<Step> steps;
    // PGM selects input 5 and is on air on the clean feed (mix byte 7 bit 0).
    table.block0[0] = 5;
    table.block0[6] = 0x01;
    steps.push_back({"PGM on input 5",
                     table,
                     {{1, "SW::5", plain}, {2, "CAM5", pgm_5}, {3, "SW::PGMOUTC", plain}, {4, "5", on_air}}});
    // PGM moves to input 7.
    table.block0[0] = 7;
    steps.push_back({"PGM on input 7", table, {{1, "SW::7", plain}, {2, "CAM5", pgm_other}, {4, "5", off_air}}});
    // Back to 5 while fading to black (byte 9 bit 7): the faded output carries IFTB.
    table.block0[0] = 5;
    table.block0[8] = 0x80;
    steps.push_back({"PGM on input 5, faded to black",
                     table,
                     {{1, "SW::5", plain}, {2, "CAM5", pgm_5}, {3, "SW::IFTB", plain}, {4, "5", off_air}}});
    // The fade ends: input 5 is on air again.
    table.block0[8] = 0x00;
    steps.push_back({"fade to black ended", table, {{3, "SW::PGMOUTC", plain}, {4, "5", on_air}}});
    for (size_t i = 0; i < steps.size(); ++i) {
      Step& step = steps[i];
      SCOPED_TRACE(step.what);
      ASSERT_TRUE(sw.set_table(step.table));
      // The first table waits for the displays' start-up.
      EXPECT_TRUE(show(watch, step.shows, i == 0 ? 60000 : 10000)) << unit.log_tail();
      ASSERT_TRUE(unit.running()) << unit.log_tail();
    }

    termios t{};
    ASSERT_TRUE(sw.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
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
