// The Grass Valley M-2100 master control and its panel in the real program, configured
// over the console as a user configures them: the master control "MC" on serial port 3
// (ttyXR8) and the panel "PN" on port 4 (ttyXR7), each a pty played by a strict fake,
// and TSL 5.0 displays on loopback showing the program mixer, aux bus 1 and the frame
// the panel drives. The master control only talks (its status every 200 ms); the unit
// follows it, clears an empty aux bus, ignores a message with a bad checksum, never
// answers; it asks the silent panel every 2 s and follows the frame it reports.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_m2100.h"
#include "support/fake_m21_panel.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::show;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeM2100;
using qmxtest::FakeM21Panel;
using qmxtest::FakeUdpDisplay;

const char* const kM21Devices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5",
                                   "ttyXR6", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kM21SwitcherDevice[] = "ttyXR8";  // port 3
constexpr char kM21PanelDevice[] = "ttyXR7";     // port 4
constexpr unsigned kModelM2100 = 0x0D;
constexpr unsigned kModelM21Panel = 0x0E;
constexpr size_t kPgmSource = 4;  // program mixer's first source byte
constexpr size_t kAux1 = 12;      // aux bus 1's source byte

TEST(M2100Switcher, MasterControlAndPanelReachTheDisplays) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kM21Devices);
    FakeM2100 mc;
    FakeM21Panel panel;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && mc.ok() && panel.ok() && display.bound());
    Tsl5Watch watch(display);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines,
                                    {{kM21SwitcherDevice, mc.slave_path()}, {kM21PanelDevice, panel.slave_path()}}));

    mc.set(kPgmSource, 3);
    mc.set(kAux1, 5);
    const std::vector<std::string> messages = {
        e2e::dr_serial("MC", kModelM2100, '3', 16, 16),
        e2e::dr_serial("PN", kModelM21Panel, '4', 16, 16),
        e2e::sd_tsl5(1, display.port(), "MC::D1"),
        e2e::sc(1, "XPT('MC::PGMV')"),
        e2e::sd_tsl5(2, display.port(), "MC::D2"),
        e2e::sc(2, "XPT('MC::AUX1V')"),
        e2e::sd_tsl5(3, display.port(), "PN::D3"),
        e2e::sc(3, "XPT('PN::SWR')"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));
    const uint16_t plain = e2e::tsl5_control(0, 0, 0);

    // Program source 3 and aux 1 on 5; the silent panel drives no switcher.
    EXPECT_TRUE(show(watch, {{1, "MC::3", plain}, {2, "MC::5", plain}, {3, "PN::~NO_SWR~", plain}}, 60000))
        << unit.log_tail();

    // The silent panel is asked about every 2 s.
    const size_t asked = panel.request_count();
    ASSERT_TRUE(e2e::wait_for([&] { return panel.request_count() >= asked + 3; }, 20000)) << unit.log_tail();
    const auto times = panel.requests();
    for (size_t i = asked + 1; i < times.size(); ++i) {
      const long gap =
          std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count();
      EXPECT_GE(gap, 1500) << i;
      EXPECT_LE(gap, 4000) << i;
    }

    // Aux 1 on value 0: the bus is cleared (not camera 1).
    mc.set(kAux1, 0);
    EXPECT_TRUE(show(watch, {{1, "MC::3", plain}, {2, "", plain}}, 10000)) << unit.log_tail();

    // A message with a bad checksum changes nothing; the next good one is applied.
    const size_t mark = watch.mark();
    mc.corrupt_next(kPgmSource, 9);
    ASSERT_TRUE(e2e::wait_for([&] { return !mc.corrupt_pending(); }, 10000));
    mc.set(kPgmSource, 7);
    EXPECT_TRUE(show(watch, {{1, "MC::7", plain}}, 10000)) << unit.log_tail();
    EXPECT_EQ(watch.history(mark, 1).find("MC::9"), std::string::npos) << watch.history(mark, 1);

    // The panel reports frame STUDIO_A active.
    panel.assign("STUDIO_A", 1);
    EXPECT_TRUE(show(watch, {{3, "PN::STUDIO_A", plain}}, 10000)) << unit.log_tail();

    termios t{};
    ASSERT_TRUE(mc.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    ASSERT_TRUE(panel.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(mc.heard(), 0u) << "bytes sent to the master control";
    EXPECT_EQ(panel.errors(), 0);
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
