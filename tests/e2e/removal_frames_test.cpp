// The frame that clears a removed display, through the real program, for the
// drivers whose port goes down with its last display: RDU-2170 sections (their
// zero ID), Avenue channels (a blank text) and Zandar PIPs (a blank label).
// Each driver's port 3 (ttyXR8) is played by a line the case reads; the other
// devices are silent lines. Two displays on the port are shown first; then
// either the last one is removed after the other (its port goes down with it),
// or both are removed in one console write. Every clearing frame must arrive
// whole and the line must end on a whole frame: the port stops only once the
// frames queued for the removals have left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "e2e/displays_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "support/fake_avenue.h"
#include "support/fake_peer.h"
#include "support/fake_serial_line.h"
#include "support/rdu_lang_decode.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeAvenue;
using qmxtest::FakePeer;
using qmxtest::FakeSerialLines;

const char *const kRemovalOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5",
                                            "ttyXR6", "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kRemovalDevice[] = "ttyXR8";

// How the two displays go.
enum class Removal {
  LastAfterTheOther,  // one, its frame seen, then the last of the port
  BothInOneWrite,     // both deletions in one write on the console link
};

// Sends the deletions: one message at a time (waiting for `first_seen` after
// the first) or both in one write. `busy` runs just before the last deletion
// goes: it leaves the port task in the middle of an exchange (a request the
// device does not answer) where the driver has one, as the port task of a busy
// line is.
void removal_send(Console &console, Removal how, const std::string &first, const std::string &last,
                  const std::function<bool()> &first_seen, const std::function<void()> &busy = {}) {
  if (how == Removal::BothInOneWrite) {
    if (busy) busy();
    ASSERT_TRUE(console.send_raw(first + '\x03' + last + '\x03'));
    return;
  }
  ASSERT_TRUE(console.send_message(first));
  ASSERT_TRUE(FakePeer::wait_until(first_seen, 15000)) << "the first removal's frame never came";
  if (busy) busy();
  ASSERT_TRUE(console.send_message(last));
}

// Sets up the unit with the other devices silent and `device_path` as ttyXR8.
bool removal_start(Unit &unit, e2e::OtherSerialLines &others, const std::string &device_path) {
  if (!others.link(unit)) return false;
  if (!unit.link_device(kRemovalDevice, device_path)) return false;
  return unit.start();
}

// ---- RDU-2170 ----

// A section of the unit on port 3: its address ("ABA2": unit AB, section 2) and
// name.
std::string rdu2170_section(const std::string &address, const std::string &name) {
  return e2e::sd_serial('3', address, "I", "00", name);
}
std::string rdu2170_section_delete(const std::string &address, const std::string &name) {
  return std::string("SD") + "1" + '3' + address + '\0' + "I" + "00" + "00" + name + '\0' + "00";
}

void rdu2170_removal_case(Removal how) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([how] {
    e2e::OtherSerialLines others(kRemovalOtherDevices);
    FakeSerialLines lines(1);
    ASSERT_TRUE(others.ok() && lines.ok());
    Unit unit("serial_enable=on\n");
    ASSERT_TRUE(removal_start(unit, others, lines.slave_path(0))) << unit.log_tail();
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    const auto wire = [&lines] {
      const std::vector<uint8_t> b = lines.bytes(0);
      return std::string(b.begin(), b.end());
    };

    ASSERT_TRUE(console.send_message(rdu2170_section("ABA2", "R2AB")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "ABA2", "'CAM 1'")));
    ASSERT_TRUE(console.send_message(rdu2170_section("CDA1", "R2CD")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "CDA1", "'VTR'")));
    // Both contents on the line (after the 10 s start-up wait and the IDs).
    ASSERT_TRUE(FakePeer::wait_until(
        [&] {
          const std::string s = wire();
          return s.find("CAM 1%Z") != std::string::npos && s.find("VTR%Z") != std::string::npos;
        },
        40000))
        << rdulang::show(wire()) << unit.log_tail();
    const size_t mark = wire().size();

    const std::string ab_zero = "%2UAB%0N%-0N%112W%-112W";
    const std::string cd_zero = "%2UCD%0N%-0N%111W%-111W";
    removal_send(console, how, rdu2170_section_delete("ABA2", "R2AB"), rdu2170_section_delete("CDA1", "R2CD"),
                 [&] { return wire().find(ab_zero, mark) != std::string::npos; });
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(FakePeer::wait_until(
        [&] {
          const std::string s = wire();
          return s.find(ab_zero, mark) != std::string::npos && s.find(cd_zero, mark) != std::string::npos;
        },
        15000))
        << rdulang::show(wire().substr(mark)) << unit.log_tail();
    // The port is down: nothing more comes, and the line ends on a whole
    // message.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string s = wire();
    const rdulang::Decoded d = rdulang::decode(s, false);
    EXPECT_TRUE(d.ok()) << d.error << " at " << d.error_at << ": " << rdulang::show(s.substr(mark));
    EXPECT_EQ(s.find(ab_zero, s.find(ab_zero, mark) + 1), std::string::npos) << rdulang::show(s.substr(mark));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(wire().size(), s.size()) << "the port still sends after its last display went";
    others.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(RemovalFrames, Rdu2170LastSectionOfAPortGetsItsWholeZeroId) { rdu2170_removal_case(Removal::LastAfterTheOther); }

TEST(RemovalFrames, Rdu2170TwoSectionsRemovedInOneWriteGetBothWholeZeroIds) {
  rdu2170_removal_case(Removal::BothInOneWrite);
}

// ---- Avenue ----

// An Avenue channel (type "9") on port 3 at `address`, or its deletion.
std::string avenue_channel(const std::string &address, const std::string &name, bool remove = false) {
  return std::string("SD") + "1" + '3' + address + '\0' + "9" + "00" + (remove ? "00" : "10") + name + '\0';
}
FakeAvenue::Bytes avenue_text_of(uint8_t channel, const std::string &text) {
  FakeAvenue::Bytes data = {1, channel};
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  return FakeAvenue::frame(2, 1, 40, data);
}

// Runs `body` on a unit whose port 3 is the frame (`prepare` sets its behaviour
// first), the console connected and the configuration loaded; then the frame
// saw no cut frame, the other lines stayed silent and the unit runs.
void avenue_frame_case(const std::function<void(FakeAvenue &)> &prepare,
                       const std::function<void(Unit &, Console &, FakeAvenue &)> &body) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] {
    e2e::OtherSerialLines others(kRemovalOtherDevices);
    FakeAvenue frame;
    ASSERT_TRUE(others.ok() && frame.ok());
    prepare(frame);
    Unit unit("serial_enable=on\n");
    ASSERT_TRUE(removal_start(unit, others, frame.slave_path())) << unit.log_tail();
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    body(unit, console, frame);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(frame.protocol_errors(), 0) << frame.wire();
    others.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The next message, a router of no port named `name`, is taken once the
// removals are done.
void expect_next_message_taken(Unit &unit, Console &console, const std::string &name) {
  const std::string probe = std::string("DR10000000000000000000000000") + name + std::string("\0\0", 2);
  ASSERT_TRUE(console.send_message(probe));
  ASSERT_TRUE(e2e::wait_for([&] { return unit.log().find(name) != std::string::npos; }, 15000)) << unit.log_tail();
}

void avenue_removal_case(Removal how) {
  avenue_frame_case(
      [](FakeAvenue &frame) { frame.answer_chassis(true); },
      [how](Unit &unit, Console &console, FakeAvenue &frame) {
        ASSERT_TRUE(console.send_message(avenue_channel("0011", "1.1.1")));
        ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0011", "'News'")));
        ASSERT_TRUE(console.send_message(avenue_channel("0021", "1.1.2")));
        ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0021", "'Sport'")));
        ASSERT_TRUE(FakeAvenue::wait_until(
            [&] { return frame.channel(1, 1, 1).text == "News" && frame.channel(1, 1, 2).text == "Sport"; }, 30000))
            << frame.wire() << unit.log_tail();
        // A moment of the port's ordinary traffic (its poll, one request every
        // 300 ms).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        const FakeAvenue::Bytes blank1 = avenue_text_of(1, "");
        const FakeAvenue::Bytes blank2 = avenue_text_of(2, "");
        // The port task waits for the answer to its next request (the poll's,
        // at most 500 ms) while the deletions arrive.
        const auto busy = [&frame] {
          const size_t before = frame.frame_count();
          frame.script({});
          EXPECT_TRUE(FakeAvenue::wait_until([&] { return frame.frame_count() > before; }, 5000)) << frame.wire();
        };
        removal_send(
            console, how, avenue_channel("0011", "1.1.1", true), avenue_channel("0021", "1.1.2", true),
            [&] { return frame.count_of(blank1) >= 1; }, busy);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_TRUE(frame.wait_for(blank1, 15000)) << frame.wire() << unit.log_tail();
        EXPECT_TRUE(frame.wait_for(blank2, 15000)) << frame.wire() << unit.log_tail();
        EXPECT_EQ(frame.channel(1, 1, 1).text, "");
        EXPECT_EQ(frame.channel(1, 1, 2).text, "");
        // The port is down: no frame follows, and none was cut (a frame cut
        // short counts as a protocol error once the line has been quiet for
        // half a second).
        const size_t count = frame.frame_count();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(frame.frame_count(), count) << frame.wire();
      });
}

TEST(RemovalFrames, AvenueLastChannelOfAPortIsBlanked) { avenue_removal_case(Removal::LastAfterTheOther); }

TEST(RemovalFrames, AvenueTwoChannelsRemovedInOneWriteAreBothBlanked) { avenue_removal_case(Removal::BothInOneWrite); }

// A frame that stops answering, its four channels deleted in one write: the
// removal of the last gives the blanks left to the line, and once one goes
// unanswered the frame is not waited for again (each wait held the
// configuration half a second): one blank from the removal (and one the port
// task may have sent first), the next message taken, the line whole.
TEST(RemovalFrames, AvenueChannelsOfAFrameThatStoppedAnsweringAreNotWaitedForEach) {
  avenue_frame_case(
      [](FakeAvenue &frame) { frame.answer_chassis(true); },
      [](Unit &unit, Console &console, FakeAvenue &frame) {
        const char *names[] = {"1.1.1", "1.1.2", "1.1.3", "1.1.4"};
        std::string deletions;
        for (int i = 0; i < 4; ++i) {
          const std::string address = "00" + std::to_string(i + 1) + "1";
          ASSERT_TRUE(console.send_message(avenue_channel(address, names[i])));
          ASSERT_TRUE(console.send_message(e2e::sc_serial('3', address, "'C" + std::to_string(i + 1) + "'")));
          deletions += avenue_channel(address, names[i], true) + '\x03';
        }
        ASSERT_TRUE(FakeAvenue::wait_until([&] { return frame.channel(1, 1, 4).text == "C4"; }, 30000))
            << frame.wire() << unit.log_tail();
        frame.set_silent(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t from = frame.frame_count();
        size_t blanks_before = 0;
        for (uint8_t c = 1; c <= 4; ++c) blanks_before += frame.count_of(avenue_text_of(c, ""));
        ASSERT_TRUE(console.send_raw(deletions));
        // The next message: a router of no port, taken once the removals are
        // done.
        expect_next_message_taken(unit, console, "AVNUNEXT");
        if (::testing::Test::HasFatalFailure()) return;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        size_t blanks = 0;
        for (uint8_t c = 1; c <= 4; ++c) blanks += frame.count_of(avenue_text_of(c, ""));
        // The port task may have sent the first channel's blank itself before
        // the last deletion ended it; the flush sends one more at most.
        EXPECT_GE(blanks - blanks_before, 1u) << frame.wire();
        EXPECT_LE(blanks - blanks_before, 2u) << frame.wire();
        EXPECT_GE(frame.frame_count(), from + 1);
      });
}

// A frame that never answers, taken for absent: the removal of its port's last
// channels sends it no blank (an absent frame gets no channel output) and waits
// for none.
TEST(RemovalFrames, AvenueChannelsOfAnAbsentFrameGoWithoutBlanks) {
  avenue_frame_case([](FakeAvenue &frame) { frame.set_silent(true); },
                    [](Unit &unit, Console &console, FakeAvenue &frame) {
                      const char *names[] = {"1.1.1", "1.1.2", "1.1.3"};
                      std::string deletions;
                      for (int i = 0; i < 3; ++i) {
                        const std::string address = "00" + std::to_string(i + 1) + "1";
                        ASSERT_TRUE(console.send_message(avenue_channel(address, names[i])));
                        deletions += avenue_channel(address, names[i], true) + '\x03';
                      }
                      // Its requests go unanswered until it is taken for absent (four, half a
                      // second each).
                      ASSERT_TRUE(FakeAvenue::wait_until([&] { return frame.frame_count() >= 6; }, 20000))
                          << frame.wire();
                      ASSERT_TRUE(console.send_raw(deletions));
                      expect_next_message_taken(unit, console, "AVNUGONE");
                      if (::testing::Test::HasFatalFailure()) return;
                      std::this_thread::sleep_for(std::chrono::seconds(1));
                      for (uint8_t c = 1; c <= 3; ++c)
                        EXPECT_EQ(frame.count_of(avenue_text_of(c, "")), 0u) << frame.wire();
                    });
}

// Frames that never answer, each with one channel, deleted in one write while
// the port task's start sweep asks them in turn (a quarter of a second each):
// the task being ended sends no further request, so the removal waits for the
// one on the line alone, and the channels of frames never found get no blank;
// the next message is taken.
TEST(RemovalFrames, AvenuePortEndedInItsSweepOfSilentFramesAsksNoFurtherFrame) {
  avenue_frame_case([](FakeAvenue &frame) { frame.set_silent(true); },
                    [](Unit &unit, Console &console, FakeAvenue &frame) {
                      constexpr int kFrames = 8;
                      std::string setups, deletions;
                      for (int i = 1; i <= kFrames; ++i) {
                        const std::string address = "00" + std::to_string(i) + "1";
                        const std::string name = std::to_string(i) + ".1.1";
                        setups += avenue_channel(address, name) + '\x03';
                        deletions += avenue_channel(address, name, true) + '\x03';
                      }
                      // In one write, so that the sweep starts with every frame
                      // queued.
                      ASSERT_TRUE(console.send_raw(setups));
                      ASSERT_TRUE(FakeAvenue::wait_until([&] { return frame.frame_count() >= 1; }, 20000))
                          << frame.wire();
                      const auto removal = FakeAvenue::Clock::now();
                      ASSERT_TRUE(console.send_raw(deletions));
                      expect_next_message_taken(unit, console, "AVNUSWEEP");
                      if (::testing::Test::HasFatalFailure()) return;
                      std::this_thread::sleep_for(std::chrono::seconds(1));
                      std::string later;
                      size_t count = 0;
                      for (const FakeAvenue::Frame &f : frame.frames()) {
                        if (f.at < removal) continue;
                        ++count;
                        later += FakeAvenue::hex(f.bytes) + "\n";
                      }
                      // The deletions before the last leave the task running: a
                      // request or two may go while the write is read; with
                      // each of the eight frames asked again that would be
                      // seven.
                      EXPECT_LE(count, 2u) << later;
                    });
}

// A router made on the frame's line is bound but not served (the line is the
// frame port's), so the binding's last device of the port is then that router:
// the removal of the port's last channel still takes the port down, and the
// line hears nothing more of it; the router's removal and the next message are
// taken.
TEST(RemovalFrames, AvenuePortGoesDownWithItsLastChannelThoughARouterStaysBoundOnItsLine) {
  avenue_frame_case([](FakeAvenue &frame) { frame.answer_chassis(true); },
                    [](Unit &unit, Console &console, FakeAvenue &frame) {
                      ASSERT_TRUE(console.send_message(avenue_channel("0011", "1.1.1")));
                      ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0011", "'C1'")));
                      ASSERT_TRUE(FakeAvenue::wait_until([&] { return frame.channel(1, 1, 1).text == "C1"; }, 30000))
                          << frame.wire() << unit.log_tail();
                      // A Utah AVS-1 router on the same line.
                      const std::string router = std::string("DR13") + "0000000000000000" + "2D";
                      ASSERT_TRUE(console.send_message(router + "010010U3" + std::string("\0\0", 2)));
                      ASSERT_TRUE(console.send_message(avenue_channel("0011", "1.1.1", true)));
                      ASSERT_TRUE(frame.wait_for(avenue_text_of(1, ""), 15000)) << frame.wire() << unit.log_tail();
                      std::this_thread::sleep_for(std::chrono::seconds(1));
                      // The port's link checks come every 2 s while it is up.
                      const size_t from = frame.frame_count();
                      std::this_thread::sleep_for(std::chrono::seconds(5));
                      EXPECT_EQ(frame.frame_count(), from) << frame.wire();
                      ASSERT_TRUE(console.send_message(router + "000000U3" + std::string("\0\0", 2)));
                      expect_next_message_taken(unit, console, "AVNUDOWN");
                      if (::testing::Test::HasFatalFailure()) return;
                    });
}

// ---- Zandar ----

// A Zandar PIP (type "6") on port 3 named by its window number alone (the
// default layout), or its deletion (size "00").
std::string zandar_pip(const std::string &address, const std::string &name, bool remove = false) {
  return std::string("SD") + "1" + "3" + address + '\0' + "6" + "00" + (remove ? "00" : "10") + name + '\0';
}
std::string zandar_blank(int window) { return "PL_NAME " + std::to_string(window) + " " + std::string(15, ' ') + "\r"; }

void zandar_removal_case(Removal how) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([how] {
    e2e::OtherSerialLines others(kRemovalOtherDevices);
    // Before the peer: its thread uses them until it ends.
    std::atomic<bool> drop_next{false};
    std::atomic<size_t> dropped{0};
    std::unique_ptr<FakePeer> mv = FakePeer::pty();
    ASSERT_TRUE(others.ok() && mv->ok());
    // Every command is answered with the prompt, but for one left unanswered on
    // request.
    mv->script("\r", [&drop_next, &dropped](const std::string &) {
      if (drop_next.exchange(false)) {
        ++dropped;
        return std::string();
      }
      return std::string("\r\n>");
    });
    Unit unit("serial_enable=on\n");
    ASSERT_TRUE(removal_start(unit, others, mv->slave_path())) << unit.log_tail();
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    ASSERT_TRUE(console.send_message(zandar_pip("0011", "1")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0011", "'CAM 1'")));
    ASSERT_TRUE(console.send_message(zandar_pip("0021", "2")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0021", "'CAM 2'")));
    // Past the 20 s start-up: the link is polled and both PIPs carry their
    // labels.
    ASSERT_TRUE(mv->wait_for("ECHO_OFF\r", 45000)) << mv->received() << unit.log_tail();
    ASSERT_TRUE(mv->wait_for("PIP_TXT_SET 2 'CAM 2'", 20000)) << mv->received() << unit.log_tail();
    ASSERT_TRUE(mv->wait_for("PIP_TXT_SET 1 'CAM 1'", 20000)) << mv->received() << unit.log_tail();
    const size_t mark = mv->received().size();
    const auto after_mark = [&mv, mark](const std::string &s) {
      return mv->received().find(s, mark) != std::string::npos;
    };

    // The port task waits for the prompt of its next command (the link poll's,
    // at most 1 s) while the deletions arrive.
    const auto busy = [&drop_next, &dropped, &mv] {
      const size_t before = dropped.load();
      drop_next = true;
      EXPECT_TRUE(FakePeer::wait_until([&] { return dropped.load() > before; }, 10000)) << mv->received();
    };
    removal_send(
        console, how, zandar_pip("0011", "1", true), zandar_pip("0021", "2", true),
        [&] { return after_mark(zandar_blank(1)); }, busy);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(FakePeer::wait_until([&] { return after_mark(zandar_blank(1)) && after_mark(zandar_blank(2)); }, 15000))
        << mv->received().substr(mark) << unit.log_tail();
    // The port is down: nothing follows, and the line ends on a whole command.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string s = mv->received();
    EXPECT_EQ(s.back(), '\r') << s.substr(mark);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(mv->received().size(), s.size()) << mv->received().substr(mark);
    others.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(RemovalFrames, ZandarLastPipOfAPortIsCleared) { zandar_removal_case(Removal::LastAfterTheOther); }

TEST(RemovalFrames, ZandarTwoPipsRemovedInOneWriteAreBothCleared) { zandar_removal_case(Removal::BothInOneWrite); }

}  // namespace

}  // namespace QMX_UNITY_ID
