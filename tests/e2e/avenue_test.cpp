// Avenue frames in the real program, configured over its console as a user configures
// them: one unit with its serial ports on, port 3 (ttyXR8) played by a strict fake
// Avenue frame (a chassis 1 with a module in slot 1), the other devices silent lines.
// Three Avenue channels on port 3: "1.1.1" is asked for on the wire, "101.1.1" is
// accepted but never asked for, "1.11.1" is refused by name. On the wire: the chassis
// request, once the chassis answers present the module request, then the link check
// every 2 s; an answer with a bad checksum is refused and the link checks go on.
// A second case shows a device's text on the frame: its first output, the poll's
// reads, the tallies written on after the read-back, the console's report, a changed
// expression, a device whose command variable stops every frame and the blanking of a
// deleted device's channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "support/fake_avenue.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeAvenue;

const char* const kAvenueOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2",  "ttyXR3",  "ttyXR4",  "ttyXR5",
                                           "ttyXR6", "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kAvenueDevice[] = "ttyXR8";

const FakeAvenue::Bytes kAvenueLinkCheck = {0x00, 0x05, 0x01, 0x01, 0xF9};
const FakeAvenue::Bytes kAvenueChassisRequest = {0x00, 0x08, 0x02, 0x00, 0x01, 0x00, 0x01, 0xF4};
const FakeAvenue::Bytes kAvenueModuleRequest = {0x00, 0x09, 0x02, 0x00, 0x01, 0x00, 0x04, 0x01, 0xEF};
const FakeAvenue::Bytes kAvenueSelect1 = {0x00, 0x0D, 0x02, 0x00, 0x01, 0x00, 0x16, 0x01, 0x00, 0x00, 0x01, 0x00, 0xD8};
const FakeAvenue::Bytes kAvenueTextColour1 = {0x00, 0x0D, 0x02, 0x00, 0x01, 0x00, 0x16,
                                              0x01, 0x11, 0x00, 0x01, 0x00, 0xC7};
const FakeAvenue::Bytes kAvenueTextNews = {0x00, 0x0F, 0x02, 0x00, 0x01, 0x00, 0x28, 0x01,
                                           0x01, 0x4E, 0x65, 0x77, 0x73, 0x00, 0x27};
const FakeAvenue::Bytes kAvenueBlank1 = {0x00, 0x0B, 0x02, 0x00, 0x01, 0x00, 0x28, 0x01, 0x01, 0x00, 0xC8};

// A set control value of channel 1's module (slot 1) for `parameter`.
FakeAvenue::Bytes avenue_set_value(uint8_t parameter, uint16_t value) {
  return FakeAvenue::frame(2, 1, 22, {1, parameter, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value), 0});
}
FakeAvenue::Bytes avenue_set_text(uint8_t channel, const std::string& text) {
  FakeAvenue::Bytes data = {1, channel};
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  return FakeAvenue::frame(2, 1, 40, data);
}
// An Avenue device (type "9") on port 3 at `address`, or its deletion.
std::string avenue_sd(const std::string& address, const std::string& name, bool remove = false) {
  return std::string("SD") + "1" + '3' + address + '\0' + "9" + "00" + (remove ? "00" : "10") + name + '\0';
}

TEST(Avenue, ChannelsAreAskedForOnTheWireAndTheLinkIsCheckedEvery2s) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kAvenueOtherDevices);
    FakeAvenue frame;
    ASSERT_TRUE(lines.ok() && frame.ok());
    // The chassis answers present: 00 08 02 00 01 00 02 F3.
    frame.answer_chassis(true);
    ASSERT_EQ(FakeAvenue::frame(2, 1, 2), (FakeAvenue::Bytes{0x00, 0x08, 0x02, 0x00, 0x01, 0x00, 0x02, 0xF3}));
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kAvenueDevice, frame.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::sd_serial('3', "0011", "9", "", "1.1.1")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('3', "0021", "9", "", "101.1.1")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('3', "0031", "9", "", "1.11.1")));

    EXPECT_TRUE(FakeAvenue::wait_until([&] { return unit.log_tail().find("Invalid Avenue address") != std::string::npos; },
                                       10000))
        << unit.log_tail();
    // The start sweep asks for the chassis, which answers present, then for its
    // module; link checks follow.
    ASSERT_TRUE(frame.wait_for(kAvenueModuleRequest, 15000)) << frame.wire() << unit.log_tail();
    ASSERT_TRUE(frame.wait_for(kAvenueLinkCheck, 10000, 2)) << frame.wire();
    const std::vector<FakeAvenue::Frame> sweep = frame.frames();
    ASSERT_GE(sweep.size(), 3u);
    EXPECT_EQ(sweep[0].bytes, kAvenueChassisRequest) << frame.wire();
    EXPECT_EQ(sweep[1].bytes, kAvenueModuleRequest) << frame.wire();
    // Then the channel's poll and the link checks.
    EXPECT_EQ(std::find_if(sweep.begin(), sweep.begin() + 2,
                           [](const FakeAvenue::Frame& f) { return f.bytes == kAvenueLinkCheck; }),
              sweep.begin() + 2)
        << frame.wire();

    // A link check answered with a bad checksum is refused; the checks go on.
    FakeAvenue::Bytes bad = FakeAvenue::link_answer();
    bad.back() = static_cast<uint8_t>(bad.back() ^ 0x10);
    const size_t checks = frame.count_of(kAvenueLinkCheck);
    frame.script(bad);
    ASSERT_TRUE(frame.wait_for(kAvenueLinkCheck, 10000, checks + 2)) << frame.wire();

    // The checks are 2 s apart.
    std::vector<FakeAvenue::Clock::time_point> at;
    for (const FakeAvenue::Frame& f : frame.frames())
      if (f.bytes == kAvenueLinkCheck) at.push_back(f.at);
    for (size_t i = 1; i < at.size(); ++i) {
      const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count();
      EXPECT_GE(gap, 1500) << i;
      EXPECT_LE(gap, 4000) << i;
    }
    EXPECT_EQ(frame.count_of(FakeAvenue::frame(2, 101, 1)), 0u) << frame.wire();
    EXPECT_EQ(frame.count_of(FakeAvenue::frame(2, 1, 4, {11})), 0u) << frame.wire();
    EXPECT_EQ(frame.protocol_errors(), 0) << frame.wire() << "\n" << unit.log_tail();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Avenue, ADevicesTextAndTalliesReachItsChannelAndFollowItsExpression) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kAvenueOtherDevices);
    FakeAvenue frame;
    ASSERT_TRUE(lines.ok() && frame.ok());
    frame.answer_chassis(true);
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kAvenueDevice, frame.slave_path()}}));

    // Quoted, so the blank before the closing parenthesis stays in the result.
    ASSERT_TRUE(console.send_message(avenue_sd("0011", "1.1.1")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0011", "'AC(37 )News'")));

    // The first output: the channel selected, text colour 1 and the text.
    ASSERT_TRUE(frame.wait_for(kAvenueTextNews, 20000)) << frame.wire() << unit.log_tail();
    std::vector<FakeAvenue::Bytes> wire;
    for (const FakeAvenue::Frame& f : frame.frames()) wire.push_back(f.bytes);
    const auto news = std::find(wire.begin(), wire.end(), kAvenueTextNews);
    ASSERT_GE(news - wire.begin(), 2) << frame.wire();
    EXPECT_EQ(*(news - 2), kAvenueSelect1) << frame.wire();
    EXPECT_EQ(*(news - 1), kAvenueTextColour1) << frame.wire();
    // The poll reads the channel and finds the tallies off: they are written on, with
    // colour 1.
    const FakeAvenue::Channel shown{"News", 1, 3, 3, 1, 1};
    ASSERT_TRUE(FakeAvenue::wait_until([&] { return frame.channel(1, 1, 1) == shown; }, 20000)) << frame.wire();
    EXPECT_GE(frame.count_of(FakeAvenue::frame(2, 1, 38, {1, 1})), 1u) << frame.wire();
    EXPECT_GE(frame.count_of(FakeAvenue::frame(2, 1, 20, {1, 10})), 1u) << frame.wire();
    EXPECT_EQ(frame.count_of(avenue_set_value(10, 3)), 1u) << frame.wire();
    EXPECT_EQ(frame.count_of(avenue_set_value(13, 3)), 1u) << frame.wire();
    EXPECT_EQ(frame.count_of(avenue_set_value(7, 1)), 1u) << frame.wire();
    EXPECT_EQ(frame.count_of(avenue_set_value(12, 1)), 1u) << frame.wire();
    // Two more rounds of reads write nothing.
    const size_t settled = frame.frame_count();
    const size_t reads = frame.count_of(FakeAvenue::frame(2, 1, 38, {1, 1}));
    ASSERT_TRUE(frame.wait_for(FakeAvenue::frame(2, 1, 38, {1, 1}), 15000, reads + 2)) << frame.wire();
    EXPECT_EQ(frame.writes_since(settled), 0u) << frame.wire();
    // The console's report: centred, in the text colour, the colour code mapped.
    EXPECT_TRUE(console.receives(e2e::sr_serial('3', "0011", "1.1.1", "AJ(1)AC(2)AC(3)News"), 20000))
        << e2e::printable(console.received());

    // A new expression reaches the channel through the tally task.
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0011", "AC(2)'Live'")));
    ASSERT_TRUE(frame.wait_for(avenue_set_text(1, "Live"), 20000)) << frame.wire() << unit.log_tail();
    EXPECT_GE(frame.count_of(avenue_set_value(17, 2)), 1u) << frame.wire();
    const FakeAvenue::Channel live{"Live", 2, 3, 3, 1, 1};
    EXPECT_TRUE(FakeAvenue::wait_until([&] { return frame.channel(1, 1, 1) == live; }, 10000)) << frame.wire();

    // A second device whose command variable reads STOP: no frame at all, link checks
    // included, until its expression writes another value.
    ASSERT_TRUE(console.send_message(avenue_sd("0021", "1.1.2")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0021", "SV(*DE,STOP)")));
    size_t stopped_at = 0;
    ASSERT_TRUE(FakeAvenue::wait_until(
        [&] {
          // Stopped once nothing has come for 3 s (the link check is due every 2 s).
          const size_t n = frame.frame_count();
          if (n != stopped_at) {
            stopped_at = n;
            return false;
          }
          const auto last = frame.frames().back().at;
          return FakeAvenue::Clock::now() - last > std::chrono::seconds(3);
        },
        25000))
        << frame.wire();
    const size_t silent = frame.frame_count();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(frame.frame_count(), silent) << frame.wire();
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0021", "SV(*DE,GO)")));
    ASSERT_TRUE(frame.wait_for(kAvenueLinkCheck, 15000, frame.count_of(kAvenueLinkCheck) + 1))
        << frame.wire() << unit.log_tail();

    // Deleting the first device blanks its channel.
    ASSERT_TRUE(console.send_message(avenue_sd("0011", "1.1.1", true)));
    ASSERT_TRUE(frame.wait_for(kAvenueBlank1, 15000)) << frame.wire() << unit.log_tail();
    EXPECT_TRUE(FakeAvenue::wait_until([&] { return frame.channel(1, 1, 1).text.empty(); }, 5000));

    EXPECT_EQ(frame.protocol_errors(), 0) << frame.wire();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
