// The MPK poll-bus switchers in the real program, configured over its console as a user
// configures them: a BTS master-control switcher "BT" on serial port 2 (ttyXR9) whose
// device has the long poll number 0x00001234, and a DD35 production switcher "DD" on
// port 3 (ttyXR8) with the bus output "12" (devices 0x12-0x14). Each line is played by
// a strict fake bus master. TSL 5.0 displays on loopback show "PGM" and "PST" of BT and
// the bus of DD. The unit joins each bus as its devices: it acknowledges, answers polls
// (a main-is-back first), refuses a bad checksum, reads the tally sent to its devices,
// and falls silent when the master does, until the master names its devices again.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_mpk_master.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::show;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeMpkMaster;
using qmxtest::FakeUdpDisplay;
using Bytes = FakeMpkMaster::Bytes;

const char* const kMpkOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2",  "ttyXR3",  "ttyXR4",  "ttyXR5",
                                        "ttyXR6", "ttyXR7", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kBtsDevice[] = "ttyXR9";
constexpr char kBtsPort = '2';
constexpr char kDd35Device[] = "ttyXR8";
constexpr char kDd35Port = '3';
constexpr unsigned kModelBtsMpk = 16;
constexpr unsigned kModelDd35 = 22;
constexpr uint32_t kBtsLongPoll = 0x00001234;
constexpr uint8_t kBtsPoll = 0x21;
constexpr uint8_t kDd35Polls[3] = {0x31, 0x32, 0x33};  // devices 0x12, 0x13, 0x14
// A poll that may go unanswered (the device has no bus yet) waits this long: an answer
// after the wait would be read as the next exchange's (see FakeMpkMaster::kAnswerMs).
constexpr long kUnreadyPollMs = 2000;

// The main-is-back a device sends under short poll number s.
Bytes mpk_main_is_back(uint8_t s) { return {0x02, s, 0x02, 0x05, static_cast<uint8_t>(0x100 - ((s + 7) & 0xFF))}; }

// Polls s until it is answered (the unit takes an MDP on its task, after the frame);
// the first answer.
Bytes mpk_first_answer(FakeMpkMaster& master, uint8_t s) {
  Bytes answer;
  FakeMpkMaster::wait_until([&] {
    answer = master.poll(s, kUnreadyPollMs);
    return !answer.empty();
  }, 30000);
  return answer;
}

TEST(MpkSwitcher, BtsAndDd35BusesAnsweredAndTheirTallyShownThroughTheRealProgram) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kMpkOtherDevices);
    FakeMpkMaster bts;
    FakeMpkMaster dd35;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && bts.ok() && dd35.ok() && display.bound());
    Tsl5Watch watch(display);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines,
                                    {{kBtsDevice, bts.slave_path()}, {kDd35Device, dd35.slave_path()}}));

    const std::vector<std::string> messages = {
        e2e::dr_serial("BT", kModelBtsMpk, kBtsPort, 8, 4, "", kBtsLongPoll),
        e2e::dr_serial("DD", kModelDd35, kDd35Port, 16, 4),
        e2e::ro_output("DD", "12", "12", '2'),
        e2e::sd_tsl5(1, display.port(), "BT::D1"),
        e2e::sc(1, "XPT('BT::PGM')"),
        e2e::sd_tsl5(2, display.port(), "BT::D2"),
        e2e::sc(2, "XPT('BT::PST')"),
        e2e::sd_tsl5(3, display.port(), "DD::D1"),
        e2e::sc(3, "XPT('DD::12')"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));
    ASSERT_TRUE(bts.wait_break_mode(30000)) << unit.log_tail();
    ASSERT_TRUE(dd35.wait_break_mode(30000)) << unit.log_tail();

    // BTS: the MDP for its long poll number is acknowledged by the unit's task (the
    // line is installed with the device, so the first MDP finds it); the first poll
    // brings exactly the main-is-back, the next a plain acknowledge.
    ASSERT_EQ(bts.mdp(kBtsLongPoll, kBtsPoll, 10000), Bytes{0x04}) << unit.log_tail();
    EXPECT_EQ(bts.poll(kBtsPoll), mpk_main_is_back(kBtsPoll));
    EXPECT_EQ(bts.poll(kBtsPoll), Bytes{0x04});
    bts.keep_alive(kBtsPoll, true);

    // Status byte 0 = 0x01 (A on air), then quiet: "PGM" holds A, "PST" B.
    EXPECT_EQ(bts.send(kBtsPoll, {FakeMpkMaster::kPot, 0x00, 0x01}), Bytes{0x04});
    EXPECT_TRUE(show(watch, {{1, "BT::A", e2e::tsl5_control(0, 0, 0)}, {2, "BT::B", e2e::tsl5_control(0, 0, 0)}},
                     30000))
        << unit.log_tail();
    // The same kind of frame with a bad checksum (B on air) is refused and dropped.
    EXPECT_EQ(bts.send(kBtsPoll, {FakeMpkMaster::kPot, 0x00, 0x02}, FakeMpkMaster::kAnswerMs, true), Bytes{0x05});

    // DD35: the MDPs for the bus's devices are not answered; once the output has made
    // its bus, the first answered poll of each is its main-is-back.
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      Bytes first;
      ASSERT_TRUE(FakeMpkMaster::wait_until([&] {
        EXPECT_TRUE(dd35.mdp(0x12u + static_cast<unsigned>(k), kDd35Polls[k], 200).empty());
        first = dd35.poll(kDd35Polls[k], kUnreadyPollMs);
        return !first.empty();
      }, 40000)) << unit.log_tail();
      EXPECT_EQ(first, mpk_main_is_back(kDd35Polls[k]));
      EXPECT_EQ(dd35.poll(kDd35Polls[k]), Bytes{0x04});
      dd35.keep_alive(kDd35Polls[k], true);
    }
    // Status byte 0 = 0x05 to device 0x12: inputs 1 and 3 on the bus.
    EXPECT_EQ(dd35.send(kDd35Polls[0], {FakeMpkMaster::kPot, 0x00, 0x05}), Bytes{0x04});
    EXPECT_TRUE(show(watch, {{3, "DD::1 DD::3", e2e::tsl5_control(0, 0, 0)}}, 30000)) << unit.log_tail();
    // Long after it would have applied, the refused BTS frame changed nothing.
    EXPECT_TRUE(show(watch, {{1, "BT::A", e2e::tsl5_control(0, 0, 0)}, {2, "BT::B", e2e::tsl5_control(0, 0, 0)}},
                     1000));

    // The master falls silent for more than 3 s: every device of both lines loses its
    // short poll number; polls go unanswered until the master names them again, and the
    // first reply after that is a main-is-back.
    bts.keep_alive(kBtsPoll, false);
    for (uint8_t s : kDd35Polls) dd35.keep_alive(s, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    EXPECT_TRUE(bts.poll(kBtsPoll, 300).empty());
    EXPECT_TRUE(dd35.poll(kDd35Polls[0], 300).empty());
    EXPECT_EQ(bts.mdp(kBtsLongPoll, kBtsPoll, 5000), Bytes{0x04}) << unit.log_tail();
    EXPECT_EQ(bts.poll(kBtsPoll), mpk_main_is_back(kBtsPoll));
    EXPECT_TRUE(dd35.mdp(0x12, kDd35Polls[0], 200).empty());
    EXPECT_EQ(mpk_first_answer(dd35, kDd35Polls[0]), mpk_main_is_back(kDd35Polls[0])) << unit.log_tail();

    // The keep-alive polls were answered plainly; nothing strayed onto the buses.
    bts.check_stray();
    dd35.check_stray();
    EXPECT_TRUE(bts.replies().empty()) << bts.replies().size() << " replies";
    EXPECT_TRUE(dd35.replies().empty()) << dd35.replies().size() << " replies";
    EXPECT_TRUE(bts.errors().empty()) << bts.errors().front();
    EXPECT_TRUE(dd35.errors().empty()) << dd35.errors().front();
    termios t{};
    ASSERT_TRUE(bts.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_TRUE(t.c_cflag & CSTOPB);  // a pty keeps no parity, but the two stop bits
    ASSERT_TRUE(dd35.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
