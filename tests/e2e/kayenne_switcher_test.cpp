// The Kayenne production switcher in the real program, configured over its console as
// a user configures it: the switcher on serial port 3 (ttyXR8, a pty played by a strict
// fake switcher that only talks) at 57600 baud, a program signal on the suite bus
// S1ME3PGMA, and TSL 5.0 displays on loopback showing the on-air state of input 5 and
// its short label. ME2 carries input 5 on its program output; the suite byte puts
// ME2's outputs on suite 1's logical ME3 and takes them off again; a name table labels
// input 5; a set with an illegal keyer source changes nothing; nothing is sent to the
// switcher.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_kayenne_switcher.h"
#include "support/fake_serial_line.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::show;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeKayenneSwitcher;
using qmxtest::FakeUdpDisplay;
using qmxtest::KayenneSet;

// The unit's serial devices but the switcher's, resolved under its root folder.
const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kSwitcherDevice[] = "ttyXR8";
constexpr char kSwitcherPort = '3';
constexpr unsigned kModelKayenne = 0x38;
constexpr size_t kMe2 = 1;     // ME2's table
constexpr size_t kBga = 0;     // its BGA source byte
constexpr size_t kPgma = 6;    // its PGMA backgrounds (0x01: BGA)
constexpr size_t kK1v = 10;    // an ME table's keyer 1 fill source byte
constexpr size_t kSuite = 38;  // its suite assignment

TEST(KayenneSwitcher, TheSuiteBusCarriesTheStageAssignedToItAndNamesShowAsLabels) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeKayenneSwitcher sw;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && sw.ok() && display.bound());
    Tsl5Watch watch(display);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kSwitcherDevice, sw.slave_path()}}));

    const std::vector<std::string> messages = {
        e2e::dr_serial("SW", kModelKayenne, kSwitcherPort, 16, 16, "57600/8/n/1"),
        e2e::ds_signal("AIR", '1', "SW", "S1ME3PGMA", {}),
        e2e::sd_tsl5(1, display.port(), "SW::D1"),
        e2e::sc(1, "TSS('SW::5','1',AC(2),AC(3),AC(1))"),
        e2e::sd_tsl5(2, display.port(), "SW::D2"),
        e2e::sc(2, "S('SW::5',2)"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));

    const uint16_t plain = e2e::tsl5_control(0, 0, 0);
    const uint16_t on_air = e2e::tsl5_control(2, 0, 0);
    const uint16_t off_air = e2e::tsl5_control(1, 0, 0);

    // ME2's BGA on input 5 and on its program output; ME2 not yet in a suite.
    KayenneSet set;
    set.me[kMe2][kBga] = 5;
    set.me[kMe2][kPgma] = 0x01;
    sw.set_tables(set);
    EXPECT_TRUE(show(watch, {{1, "5", off_air}, {2, "5", plain}}, 60000)) << unit.log_tail();

    // Suite 1, logical ME3: ME2's program reaches the signal.
    set.me[kMe2][kSuite] = 0x13;
    sw.set_tables(set);
    EXPECT_TRUE(show(watch, {{1, "5", on_air}}, 10000)) << unit.log_tail();
    set.me[kMe2][kSuite] = 0x00;
    sw.set_tables(set);
    EXPECT_TRUE(show(watch, {{1, "5", off_air}}, 10000)) << unit.log_tail();

    // The switcher names source 5.
    set.name(5, "CAM 5");
    sw.set_tables(set);
    EXPECT_TRUE(show(watch, {{2, "CAM 5", plain}}, 10000)) << unit.log_tail();

    // A set whose ME1 keyer source is 147 would also put ME2 on the suite: the error
    // ends the pass before ME2, so nothing changes; the next sets' change shows.
    KayenneSet bad = set;
    bad.me[0][kK1v] = 147;
    bad.me[kMe2][kSuite] = 0x13;
    const size_t mark = watch.mark();
    ASSERT_TRUE(sw.send_once_then(bad, set));
    const int sent = sw.cycles_sent();
    ASSERT_TRUE(e2e::wait_for([&] { return sw.cycles_sent() > sent + 10; }, 10000));
    EXPECT_EQ(watch.history(mark, 1).find("/" + std::to_string(on_air)), std::string::npos)
        << watch.history(mark, 1);
    set.me[kMe2][kSuite] = 0x13;
    sw.set_tables(set);
    EXPECT_TRUE(show(watch, {{1, "5", on_air}}, 10000)) << unit.log_tail();

    // 57600 is no standard speed of the serial layer: it sets the 38400 code and a
    // custom divisor, so the pty shows 38400 and the port's format names 57600.
    termios t{};
    ASSERT_TRUE(sw.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & (CSTOPB | PARENB));
    EXPECT_NE(unit.log().find("baud 57600 data 8 par n stop 1"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_TRUE(sw.received().empty()) << sw.received().size() << " bytes sent to the switcher";
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
