// The ZIZU names receiver in the real program, configured over its console as a user
// configures it: a Kayak switcher router "SW" of model SWR-ZIZU on serial port 2
// (ttyXR9, its MPK tally port, played by a strict fake bus master that polls nothing)
// whose first address names ZIZU port 3 (ttyXR8, played by the strict fake switcher).
// Input "5" is asked for its long and short names, which become its labels; the bus
// output ME2PGM has its crosspoint asked on every fourth idle poll, and the answers
// route it to input 5 and then to input 7, which the answer creates. A TSL 5.0 display
// showing XPT('SW::ME2PGM') follows. Every frame checks out and is acknowledged; the
// MPK line is set up and carries nothing unpolled; the other lines stay silent.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_mpk_master.h"
#include "support/fake_udp_display.h"
#include "support/fake_zizu_switcher.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::show;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeMpkMaster;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeZizuSwitcher;
using qmxtest::ZizuBytes;

const char* const kZizuReceiverOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2",  "ttyXR3",  "ttyXR4",  "ttyXR5",
                                                 "ttyXR6", "ttyXR7", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kZizuReceiverDevice[] = "ttyXR8";
constexpr char kZizuReceiverMpkDevice[] = "ttyXR9";
constexpr char kZizuReceiverPort = '2';
constexpr uint32_t kZizuReceiverZizuPort = 3;
constexpr unsigned kModelSwrZizu = 0x39;

const ZizuBytes kZizuReceiverNop{0x00, 0x00};
const ZizuBytes kZizuReceiverRequest{0x01, 0x03, 0x02, 0x00, 0x01};  // level 2, output 0

TEST(ZizuReceiver, SwitcherNamesAndBusCrosspointsReachTheRouterThroughTheRealProgram) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kZizuReceiverOtherDevices);
    FakeZizuSwitcher sw;
    FakeMpkMaster mpk;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && sw.ok() && mpk.ok() && display.bound());
    Tsl5Watch watch(display);
    sw.set_crosspoint_input(5);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines,
                                    {{kZizuReceiverDevice, sw.slave_path()},
                                     {kZizuReceiverMpkDevice, mpk.slave_path()}}));

    const std::vector<std::string> messages = {
        e2e::dr_serial("SW", kModelSwrZizu, kZizuReceiverPort, 16, 4, "", kZizuReceiverZizuPort),
        e2e::ri_input("SW", "5", "5"),
        e2e::ro_output("SW", "ME2PGM", "ME2PGM"),
        e2e::sd_tsl5(1, display.port(), "SW::D1"),
        e2e::sc(1, "XPT('SW::ME2PGM')"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));

    // The two name requests for input 5, long first; the switcher answers "CAMERA 5"
    // and "CAM5".
    sw.set_input_name(5, "CAMERA 5");
    const ZizuBytes long5{0x02, 0x01, 0x05, 0x01, 0x01};
    const ZizuBytes short5{0x02, 0x01, 0x05, 0x01, 0x00};
    EXPECT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of(long5) >= 1 && sw.count_of(short5) >= 1; }, 60000))
        << unit.log_tail();
    {
      const std::vector<ZizuBytes> frames = sw.frames();
      const auto l = std::find(frames.begin(), frames.end(), long5);
      const auto s = std::find(frames.begin(), frames.end(), short5);
      EXPECT_LT(l - frames.begin(), s - frames.begin());
    }

    // The crosspoint of ME2PGM on every fourth idle poll: input 5 on air.
    std::vector<ZizuBytes> polls;
    EXPECT_TRUE(FakeZizuSwitcher::wait_for([&] {
      polls.clear();
      for (const ZizuBytes& f : sw.frames())
        if (f == kZizuReceiverNop || f == kZizuReceiverRequest) polls.push_back(f);
      return polls.size() >= 9;
    }, 30000)) << unit.log_tail();
    size_t first = polls.size();
    for (size_t i = 0; i < polls.size(); ++i)
      if (polls[i] == kZizuReceiverRequest) {
        first = i;
        break;
      }
    ASSERT_LT(first, 4u);
    for (size_t i = first; i < polls.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(polls[i] == kZizuReceiverRequest, (i - first) % 4 == 0);
    }
    EXPECT_TRUE(show(watch, {{1, "SW::5", e2e::tsl5_control(0, 0, 0)}}, 30000)) << unit.log_tail();

    // The switcher now has input 7 on the bus: the answer creates it and the display
    // follows.
    sw.set_crosspoint_input(7);
    EXPECT_TRUE(show(watch, {{1, "SW::7", e2e::tsl5_control(0, 0, 0)}}, 30000)) << unit.log_tail();
    // The created input is asked for its names in turn.
    EXPECT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of({0x02, 0x01, 0x07, 0x01, 0x01}) >= 1; }, 20000))
        << unit.log_tail();

    // Every frame checked out and was acknowledged; nothing but ACKs strayed.
    EXPECT_EQ(sw.errors(), 0);
    EXPECT_EQ(sw.naks_received(), 0);
    termios t{};
    ASSERT_TRUE(sw.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    // The MPK side: its line set up (38400, two stop bits; a pty keeps no parity) and
    // silent while nobody polls it.
    EXPECT_TRUE(mpk.wait_break_mode(30000)) << unit.log_tail();
    ASSERT_TRUE(mpk.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    mpk.check_stray();
    EXPECT_TRUE(mpk.errors().empty()) << mpk.errors().front();
    EXPECT_TRUE(mpk.replies().empty());
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
