// A serial 5311 GPI box in the real program, configured over its console as a user
// configures it: serial ports on, every tty device of the unit a pty, the box on GPI
// port 2 (ttyXR9) played by a strict fake box. DT makes port 2 a 5311 port, DG bases it
// at input 1024, and an SD record defines a DIO5311A output group on the port (output
// 0-15) whose expression reads input 1035 (input 11 of the box). The box is polled with
// valid requests for the groups in use; when it reports input 11 on, the output group
// goes on in a following request and the console gets the device's new result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/gpi_messages.h"
#include "support/fake_5311_box.h"
#include "support/fake_serial_line.h"
#include "support/unit_serial_devices.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::Fake5311Box;
using qmxtest::FakeSerialLines;

constexpr const auto& kDevices = qmxtest::kUnitSerialDevices;
constexpr size_t kDeviceCount = qmxtest::kUnitSerialDeviceCount;
// GPI port 2 is the unit's ttyXR9.
const std::string kBoxDevice = "ttyXR9";
// The set-up decision runs once configuration traffic has been quiet.
constexpr long kSetupMs = 60000;

bool requests_hold(Fake5311Box& box, const std::vector<int>& groups) {
  const std::vector<Fake5311Box::Request> all = box.requests();
  if (all.empty()) return false;
  std::vector<int> got;
  for (const auto& entry : all.back()) got.push_back(entry.first);
  return got == groups;
}

// The distinct group lists of the requests, in order (for failure messages).
std::string group_sets(Fake5311Box& box) {
  std::string out, last;
  for (const Fake5311Box::Request& r : box.requests()) {
    std::string s;
    for (const auto& [group, outputs] : r) s += std::to_string(group) + ":" + std::to_string(outputs) + " ";
    if (s != last) out += "[" + s + "] ";
    last = s;
  }
  return out;
}

TEST(Gpi5311, TheBoxIsPolledAndItsInputSwitchesAnOutputGroup) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Fake5311Box box;
    ASSERT_TRUE(box.ok());
    FakeSerialLines lines(kDeviceCount);
    ASSERT_TRUE(lines.ok());
    Unit unit("serial_enable=on\n");
    for (size_t i = 0; i < kDeviceCount; ++i) {
      const std::string target = kDevices[i] == kBoxDevice ? box.slave_path() : lines.slave_path(i);
      ASSERT_TRUE(unit.link_device(kDevices[i], target));
    }
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    // Port 2: a 5311 box (DT type 0) based at input 1024 (DG 0x400); on it a DIO5311A
    // output group (type A) from output 0, lit while input 1035 is on.
    ASSERT_TRUE(console.send_message(e2e::dt({"20000"})));
    ASSERT_TRUE(console.send_message(e2e::dg({"20400"})));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('2', "0001", "A", "00", "GPO1")));
    // The first three hex digits of the address are the base (0); the size "10" of
    // sd_serial makes the group outputs 0-15 of the box.
    ASSERT_TRUE(console.send_message(e2e::sc_serial('2', "0001", "IV(1035)")));

    // The box is polled for group 0 (the outputs) and group 1 (input 1035 was read),
    // with every output off while input 11 is off.
    EXPECT_TRUE(e2e::wait_for([&] { return requests_hold(box, {0, 1}); }, kSetupMs)) << unit.log_tail();
    EXPECT_EQ(box.last_outputs(0), 0);
    // Input 11 goes on: the output group's result becomes 1, so output 0 is lit in a
    // following request.
    box.set_input(11, true);
    EXPECT_TRUE(e2e::wait_for([&] { return box.last_outputs(0) == 1; }, 20000)) << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_serial('2', "0001", "GPO1", "1"), 20000)) << unit.log_tail();
    // And off again.
    box.set_input(11, false);
    EXPECT_TRUE(e2e::wait_for([&] { return box.last_outputs(0) == 0; }, 20000)) << unit.log_tail();
    EXPECT_EQ(box.protocol_errors(), 0);

    // A request of the unit, byte for byte: F0 02, the two groups, the checksum, F1.
    const std::vector<std::vector<uint8_t>> raw = box.raw_requests();
    ASSERT_FALSE(raw.empty());
    const std::vector<uint8_t> expected = {0xF0, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0xF1};
    EXPECT_EQ(raw.back(), expected) << group_sets(box);

    // The box's port runs at 38,400 baud, 8 data bits.
    termios t{};
    ASSERT_TRUE(box.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
