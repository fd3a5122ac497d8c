// The ZIZU name exchange in the real program, configured over its console as a user
// configures it: two ZIZU status devices for switcher input 5 on serial port 3 (ttyXR8,
// a pty played by the strict fake switcher), section 1 for its short name and section 2
// for its long one, both showing the global variable CAMNAME. After the driver's 10 s
// start-up wait the switcher reads both names, each acknowledged and answered (again
// only where the answer reached the unit late); a new value of the variable sends both
// anew through the tally task's evaluation; the console's status reports carry the
// texts; the other lines stay silent.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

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

// The unit sends a name again when the switcher's answer has not reached its port task
// within its one-second wait (or once the link comes back after four seconds without an
// answer). The fake answers every frame the moment it reads it, so on a loaded machine
// a copy after the first is a repeat after an answer the unit took late: it may come, a
// wait after the copy before it, never sooner. Half the wait leaves room for the fake's
// own late reads.
constexpr long kRepeatAfterMs = 500;
const qmxtest::ZizuBytes kNop = {0x00, 0x00};

// The copies of `name` among the frames from `from` on: at least one, and each after the
// first a repeat that came a wait after the one before it.
::testing::AssertionResult sent_repeating_only_after_its_wait(FakeZizuSwitcher& sw, const qmxtest::ZizuBytes& name,
                                                              size_t from, const char* what) {
  const std::vector<qmxtest::ZizuBytes> frames = sw.frames();
  const auto arrivals = sw.arrivals();
  std::vector<size_t> copies;
  for (size_t i = from; i < frames.size() && i < arrivals.size(); ++i)
    if (frames[i] == name) copies.push_back(i);
  if (copies.empty()) return ::testing::AssertionFailure() << what << " was never sent";
  for (size_t c = 1; c < copies.size(); ++c) {
    const long gap = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[copies[c]] - arrivals[copies[c - 1]]).count());
    if (gap < kRepeatAfterMs)
      return ::testing::AssertionFailure() << what << ": copy " << c + 1 << " of " << copies.size() << " came " << gap
                                           << " ms after the one before, its answer given at once";
  }
  if (copies.size() > 1)
    printf("%s sent %zu times: %zu repeated after an answer the unit took late\n", what, copies.size(),
           copies.size() - 1);
  return ::testing::AssertionSuccess();
}

// TRUE once the link is idle again: two NOPs have followed the last frame from `from` on
// that is not a NOP, and that frame was a name (the names have gone and been answered;
// a name still waiting for its answer is sent again instead of a NOP).
bool idle_after_names(FakeZizuSwitcher& sw, size_t from) {
  const std::vector<qmxtest::ZizuBytes> frames = sw.frames();
  size_t nops = 0;
  for (size_t i = frames.size(); i-- > from;) {
    if (frames[i] != kNop) return nops >= 2 && frames[i].size() >= 2 && frames[i][0] == 0x02 && frames[i][1] == 0x04;
    ++nops;
  }
  return false;
}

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
    // Once both are answered only the idle link's NOPs follow; a name goes again only
    // where its answer came late to the unit.
    ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return idle_after_names(sw, 0); }, 60000)) << unit.log_tail();
    EXPECT_TRUE(sent_repeating_only_after_its_wait(sw, short1, 0, "the short name"));
    EXPECT_TRUE(sent_repeating_only_after_its_wait(sw, long1, 0, "the long name"));
    const qmxtest::ZizuBytes wire = sw.wire();
    EXPECT_TRUE(std::search(wire.begin(), wire.end(), short_wire.begin(), short_wire.end()) != wire.end());
    EXPECT_TRUE(console.receives(e2e::sr_serial('3', "0051", "CAM5S", "CAMERA 1"), 30000)) << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_serial('3', "0052", "CAM5L", "CAMERA 1"), 30000)) << unit.log_tail();

    // A new value: both devices change, so both names go again (the short one's four
    // characters read as before).
    const size_t changed = sw.frame_count();
    ASSERT_TRUE(console.send_message(e2e::vc_variable("CAMNAME", "CAMERA 2")));
    const auto copies_since = [&](const qmxtest::ZizuBytes& name) {
      const std::vector<qmxtest::ZizuBytes> frames = sw.frames();
      return static_cast<size_t>(std::count(frames.begin() + static_cast<long>(changed), frames.end(), name));
    };
    EXPECT_TRUE(FakeZizuSwitcher::wait_for([&] { return copies_since(short1) >= 1 && copies_since(long2) >= 1; }, 60000))
        << unit.log_tail();
    ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return idle_after_names(sw, changed); }, 60000)) << unit.log_tail();
    EXPECT_TRUE(sent_repeating_only_after_its_wait(sw, short1, changed, "the short name changed"));
    EXPECT_TRUE(sent_repeating_only_after_its_wait(sw, long2, changed, "the long name changed"));
    // Once the new text is out, the old one never goes again.
    {
      const std::vector<qmxtest::ZizuBytes> frames = sw.frames();
      const auto first_new = std::find(frames.begin() + static_cast<long>(changed), frames.end(), long2);
      EXPECT_EQ(std::count(first_new, frames.end(), long1), 0) << "the long name's old text went after the new one";
    }
    EXPECT_TRUE(console.receives(e2e::sr_serial('3', "0052", "CAM5L", "CAMERA 2"), 30000)) << unit.log_tail();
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
