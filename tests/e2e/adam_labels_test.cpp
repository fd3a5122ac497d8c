// An ADAM intercom in the real program, configured over its console as a user
// configures it: an ADAM router "IC" on serial port 3 (ttyXR8, a pty played by the
// fake intercom in checksum mode) with inputs K12 and K13 of source IDs KP12 and KP13,
// labelled CAM1 and CAMERA by SN records. On the wire: the idle cycle with checksums
// after the intercom's first "OK", the two label writes, the rewrite of a wrong label
// report, four blanks for a deleted label; a line with a bad checksum changes nothing.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_adam_intercom.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeAdamIntercom;

// The unit's other serial devices; port 3 is ttyXR8.
const char* const kAdamDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2",  "ttyXR3",  "ttyXR4",  "ttyXR5",
                                    "ttyXR6", "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kAdamDevice[] = "ttyXR8";

std::string adam_lf(const std::string& text) { return FakeAdamIntercom::line(text, true); }

std::string adam_tail(FakeAdamIntercom& ic) {
  const std::vector<std::string> frames = ic.frames();
  std::string out;
  for (size_t i = frames.size() > 12 ? frames.size() - 12 : 0; i < frames.size(); ++i) out += "[" + frames[i] + "]";
  return out;
}

TEST(AdamLabels, IntercomLabelsFollowTheRoutersInputNames) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kAdamDevices);
    FakeAdamIntercom ic(true);
    ASSERT_TRUE(lines.ok() && ic.ok());
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kAdamDevice, ic.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::dr_serial("IC", 0x1F, '3', 4, 1, "9600/8/n/1")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("IC", "K12", "KP12")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("IC", "K13", "KP13")));
    ASSERT_TRUE(console.send_message(e2e::sn_input("IC", "K12", "CAM1")));
    ASSERT_TRUE(console.send_message(e2e::sn_input("IC", "K13", "CAMERA")));

    // The idle cycle with checksums once the intercom answered "OK" with its checksum.
    ASSERT_TRUE(ic.wait_for("CSM+F2\n", 30000)) << adam_tail(ic) << unit.log_tail();
    EXPECT_TRUE(ic.wait_for("OK66\n", 10000)) << adam_tail(ic);
    EXPECT_TRUE(ic.wait_for("NAKP?1234\n", 10000)) << adam_tail(ic);
    // Both labels, the long name cut to four characters (the SN records' writes may
    // go out before the first reply, without checksum; the intercom's reports of a
    // five-character name bring its rewrite with one).
    EXPECT_TRUE(FakeAdamIntercom::wait_until([&] { return ic.labels()["KP12"] == "CAM1"; }, 10000)) << adam_tail(ic);
    EXPECT_TRUE(ic.wait_for(adam_lf("KP13NACAME"), 10000)) << adam_tail(ic);

    // A query answered with a wrong label is followed by the rewrite.
    const size_t cam1 = ic.count_of("KP12NACAM171\n");
    ic.answer_once("NAKP?12", adam_lf("KP12NAxxxx"));
    EXPECT_TRUE(ic.wait_for("KP12NACAM171\n", 15000, cam1 + 1)) << adam_tail(ic);

    // A line with a bad checksum changes nothing; the next report is handled.
    const size_t before_bad = ic.count_of("KP12NACAM171\n");
    // (The dropped line leaves its frame without a reply: the unit waits 5 s.)
    ic.script_raw("KP12NAyyyy00\n");
    ic.script({"KP12NAzzzz"});
    EXPECT_TRUE(ic.wait_for("KP12NACAM171\n", 15000, before_bad + 1)) << adam_tail(ic);
    EXPECT_EQ(ic.count_of("KP12NACAM171\n"), before_bad + 1) << adam_tail(ic);

    // Deleting KP13's labels writes four blanks.
    ASSERT_TRUE(console.send_message(e2e::sn_input("IC", "K13", "")));
    EXPECT_TRUE(ic.wait_for(adam_lf("KP13NA    "), 15000)) << adam_tail(ic) << unit.log_tail();
    EXPECT_EQ(ic.bad_trailers(), 0);

    // The line runs the configured format.
    termios t{};
    ASSERT_EQ(tcgetattr(ic.slave(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
