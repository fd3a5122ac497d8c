// The Kahuna production switcher in the real program, configured over its console as a
// user configures it: the switcher on serial port 3 (ttyXR8, a pty played by a strict
// fake switcher that only talks) at "57600/8/n/1", TSL 5.0 displays on loopback
// reading the OUT stage's BGA bus and the on-air state of input 5, traced from a
// program signal on OUTPGMA through the re-entry OUTBGA. After learning its table set
// (15 s) the reader follows the switcher's cycles; a cycle with an illegal source is
// refused once and leaves the displays as they were; nothing is sent to the switcher.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_kahuna_switcher.h"
#include "support/fake_serial_line.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

size_t kahuna_e2e_count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using e2e::Console;
using e2e::Expect;
using e2e::show;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeKahunaSwitcher;
using qmxtest::FakeUdpDisplay;
using qmxtest::KahunaCycle;

// The unit's serial devices but the switcher's, resolved under its root folder.
const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kSwitcherDevice[] = "ttyXR8";
constexpr char kSwitcherPort = '3';
constexpr unsigned kModelKahuna = 0x27;
constexpr size_t kOut = 3;    // the OUT stage's ME table
constexpr size_t kBga = 16;   // its BGA source byte
constexpr size_t kPgma = 3;   // its PGMA mix bits (bit 0: BGA)
constexpr size_t kK1v = 0;    // its keyer 1 video source byte

TEST(KahunaSwitcher, DisplaysFollowTheTableCyclesThroughTheReentriesAfterLearning) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeKahunaSwitcher sw;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && sw.ok() && display.bound());
    Tsl5Watch watch(display);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kSwitcherDevice, sw.slave_path()}}));

    const std::vector<std::string> messages = {
        e2e::dr_serial("SW", kModelKahuna, kSwitcherPort, 16, 16, "57600/8/n/1"),
        e2e::ds_signal("AIR", '1', "SW", "OUTPGMA", {}),
        e2e::sd_tsl5(1, display.port(), "SW::D1"),
        e2e::sc(1, "XPT('SW::OUTBGA')"),
        e2e::sd_tsl5(2, display.port(), "SW::D2"),
        e2e::sc(2, "TSS('SW::5','1',AC(2),AC(3),AC(1))"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));

    const uint16_t plain = e2e::tsl5_control(0, 0, 0);
    const uint16_t on_air = e2e::tsl5_control(2, 0, 0);
    const uint16_t off_air = e2e::tsl5_control(1, 0, 0);

    // Learning takes 15 s from the first end-of-cycle marker, beside the displays' start.
    KahunaCycle cycle;
    cycle.me[kOut][kBga] = 5;
    cycle.me[kOut][kPgma] = 0x01;
    sw.set_cycle(cycle);
    EXPECT_TRUE(show(watch, {{1, "SW::5", plain}, {2, "5", on_air}}, 60000)) << unit.log_tail();

    cycle.me[kOut][kBga] = 7;
    sw.set_cycle(cycle);
    EXPECT_TRUE(show(watch, {{1, "SW::7", plain}, {2, "5", off_air}}, 10000)) << unit.log_tail();

    // A keyer source of 129 stops the table before BGA: nothing changes, once reported.
    KahunaCycle bad = cycle;
    bad.me[kOut][kK1v] = 129;
    bad.me[kOut][kBga] = 5;
    KahunaCycle good = cycle;
    good.me[kOut][kBga] = 5;
    const int before = sw.cycles_sent();
    ASSERT_TRUE(sw.send_once_then(bad, good));
    // The good cycles that follow the refused one show.
    EXPECT_TRUE(show(watch, {{1, "SW::5", plain}, {2, "5", on_air}}, 10000)) << unit.log_tail();
    EXPECT_GT(sw.cycles_sent(), before + 1);
    EXPECT_EQ(kahuna_e2e_count(unit.log(), "Illegal inp in Kahuna table"), 1u) << unit.log_tail();
    EXPECT_TRUE(watch.last(1) == (e2e::Shown{"SW::5", plain}));

    EXPECT_NE(unit.log().find("baud 57600 data 8 par n stop 1"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_TRUE(sw.received().empty()) << sw.received().size() << " bytes sent to the switcher: "
                                        << e2e::line_dump(sw.received());
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
