// Avenue frames in the real program, configured over its console as a user configures
// them: one unit with its serial ports on, port 3 (ttyXR8) played by a strict fake
// Avenue frame (a chassis 1 with a module in slot 1), the other devices silent lines.
// Three Avenue channels on port 3: "1.1.1" is asked for on the wire, "101.1.1" is
// accepted but never asked for, "1.11.1" is refused by name. On the wire: the chassis
// request, once the chassis answers present the module request, then the link check
// every 2 s; an answer with a bad checksum is refused and the link checks go on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "support/fake_avenue.h"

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

TEST(Avenue, ChannelsAreAskedForOnTheWireAndTheLinkIsCheckedEvery2s) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kAvenueOtherDevices);
    FakeAvenue frame;
    ASSERT_TRUE(lines.ok() && frame.ok());
    // The chassis answers present: 00 08 02 00 01 00 02 F3.
    frame.answer_chassis(true);
    ASSERT_EQ(FakeAvenue::frame(2, 1, 2), (FakeAvenue::Bytes{0x00, 0x08, 0x02, 0x00, 0x01, 0x00, 0x02, 0xF3}));
    Unit unit("serial_enable=on\n");
    ASSERT_TRUE(lines.link(unit));
    ASSERT_EQ(symlink(frame.slave_path().c_str(), (unit.root() + "/dev/" + kAvenueDevice).c_str()), 0);
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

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
    EXPECT_EQ(sweep[2].bytes, kAvenueLinkCheck) << frame.wire();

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
    EXPECT_EQ(frame.protocol_errors(), 0) << frame.wire();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
