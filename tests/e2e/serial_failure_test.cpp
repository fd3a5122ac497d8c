// A serial device that goes away while the unit runs: the unit with its serial ports on,
// each tty device of its table a pty the test plays, a TSL 3.1 display on port 5 as the
// step-by-step example of the running guide sets it up; then every pty's device side is
// closed (the program's open ends hung up for good), and later new ptys are linked in
// their place.
//
// Regression: each port task retried every byte at once, for ever, and printed every
// failure (hundreds of thousands of lines a minute). A failed device is reported once when
// it fails and once when it is back, its link goes offline meanwhile, the unit stays
// responsive, and the display resumes on the new device.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_unit.h"
#include "support/closable_serial_lines.h"
#include "support/unit_serial_devices.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

constexpr const auto& kDevices = qmxtest::kUnitSerialDevices;
constexpr size_t kDeviceCount = qmxtest::kUnitSerialDeviceCount;

// How long the devices stay away: long enough for many retries of every port.
constexpr long kGoneMs = 20000;
constexpr int kChanges = 10;

// Points the unit's device `name` at `target`, replacing the link in one step.
bool relink(const Unit& unit, const std::string& name, const std::string& target) {
  const std::string link = unit.root() + "/dev/" + name;
  const std::string fresh = link + ".new";
  unlink(fresh.c_str());
  return symlink(target.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), link.c_str()) == 0;
}

// Lines of `text` that hold `needle` (and `also`, when given).
size_t lines_with(const std::string& text, const std::string& needle, const std::string& also = "") {
  size_t n = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (line.find(needle) != std::string_view::npos && (also.empty() || line.find(also) != std::string_view::npos))
      ++n;
    start = end + 1;
  }
  return n;
}

// Line `line` has carried `text` since it was last renewed.
bool line_shows(qmxtest::ClosableSerialLines& lines, size_t line, const std::string& text) {
  const std::vector<uint8_t> got = lines.bytes(line);
  return std::string(got.begin(), got.end()).find(text) != std::string::npos;
}

// The processor time process `pid` has used so far, in clock ticks (user and system).
long cpu_ticks(pid_t pid) {
  const std::string stat = e2e::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end_of_name + 2));
  std::string field;
  long user = 0, system = 0;
  // Fields 3 to 13 come before the user time (14) and the system time (15).
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user + system;
}

// The lines a failing serial device makes: the per-byte error prints of old and the
// failure and recovery reports.
size_t serial_failure_lines(const std::string& text) {
  return lines_with(text, "Single char send error") + lines_with(text, "Read single char error") +
         lines_with(text, "AsyncSnedSingleChar Error") + lines_with(text, "Serial port ", " failed (") +
         lines_with(text, "Serial port ", " back after ");
}

// The removal of a router that does not exist, named `name`: the unit prints
// "Router create <content>" as its configuration task takes it.
std::string dr_nothing(const std::string& name) {
  return std::string("DR") + "10" + "00000000" + "00000000" + "00" + "000" + "000" + name + '\0' + '\0';
}
std::string dr_nothing_taken(const std::string& name) {
  return std::string("Router create ") + "10" + "00000000" + "00000000" + "00" + "000" + "000" + name;
}

TEST(SerialFailure, GoneDevicesAreReportedOnceLeaveTheUnitFreeAndResumeWhenBack) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::ClosableSerialLines lines(kDeviceCount);
    ASSERT_TRUE(lines.ok());
    Unit unit("serial_enable=on\n");
    for (size_t i = 0; i < kDeviceCount; ++i) ASSERT_TRUE(relink(unit, kDevices[i], lines.slave_path(i)));
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    // Port 5 (ttyXR6): a TSL 3.1 display at address 1 showing "CAM 1" with tally 1.
    const size_t display = qmxtest::unit_serial_line_of("ttyXR6");
    ASSERT_TRUE(console.send_message(e2e::sd_serial('5', "0011", "L", "00", "CAM1")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('5', "0011", "AC(1)'CAM 1'")));
    ASSERT_TRUE(e2e::wait_for([&] { return line_shows(lines, display, "CAM 1"); }, 60000)) << unit.log_tail();
    ASSERT_TRUE(e2e::wait_for([&] { return lines_with(unit.log(), "lp=05", "newly online") == 1; }, 20000))
        << unit.log_tail();

    // Every device goes away. The links point at nothing from now on, so that the unit's
    // reopens never reach a pty another test has been given the number of.
    const size_t before = unit.log().size();
    const long ticks_before = cpu_ticks(unit.pid());
    for (size_t i = 0; i < kDeviceCount; ++i) {
      lines.close_line(i);
      ASSERT_TRUE(relink(unit, kDevices[i], unit.root() + "/gone/" + kDevices[i]));
    }
    // Meanwhile the display's text changes every two seconds: the unit sends each new
    // frame to the device that is gone.
    const auto gone_since = e2e::Clock::now();
    for (int change = 0; e2e::ms_since(gone_since) < kGoneMs; ++change) {
      if (change < kChanges)
        ASSERT_TRUE(console.send_message(e2e::sc_serial('5', "0011", "AC(1)'GONE " + std::to_string(change) + "'")));
      std::this_thread::sleep_for(std::chrono::milliseconds(kGoneMs / kChanges));
    }
    ASSERT_TRUE(unit.running()) << unit.log_tail();
    const std::string gone = unit.log().substr(before);
    const size_t failure_lines = serial_failure_lines(gone);
    const size_t all_lines = lines_with(gone, "");
    const double cpu_seconds = static_cast<double>(cpu_ticks(unit.pid()) - ticks_before) / sysconf(_SC_CLK_TCK);
    printf("\nin %ld ms with the devices gone: %zu serial failure lines, %zu lines in all, %.1f s of processor time\n",
           kGoneMs, failure_lines, all_lines, cpu_seconds);
    // At most one report for each device of the table, and port 5 made its own.
    EXPECT_LE(failure_lines, kDeviceCount) << gone.substr(0, 4000);
    EXPECT_EQ(lines_with(gone, "Serial port 5 ", " failed ("), 1u) << gone.substr(0, 4000);
    EXPECT_EQ(gone.find("FATAL"), std::string::npos) << gone.substr(0, 4000);
    // The output stays small: the unit's other progress lines only.
    EXPECT_LT(all_lines, 400u) << gone.substr(0, 4000);

    // The unit takes the next console message at once.
    const size_t asked = unit.log().size();
    const auto sent = e2e::Clock::now();
    ASSERT_TRUE(console.send_message(dr_nothing("GONE1")));
    EXPECT_TRUE(e2e::wait_for(
        [&] { return unit.log().find(dr_nothing_taken("GONE1"), asked) != std::string::npos; }, 10000))
        << unit.log_tail();
    printf("console message taken in %ld ms\n", e2e::ms_since(sent));

    // The devices come back on new ptys: port 5 reports it once, with its count of
    // failures, its link comes online again and the display shows its text again.
    const size_t back = unit.log().size();
    for (size_t i = 0; i < kDeviceCount; ++i) {
      ASSERT_TRUE(lines.renew(i));
      ASSERT_TRUE(relink(unit, kDevices[i], lines.slave_path(i)));
    }
    EXPECT_TRUE(e2e::wait_for([&] { return lines_with(unit.log().substr(back), "Serial port 5 ", " back after ") == 1; },
                              15000))
        << unit.log_tail();
    // The display takes its next text on the new device.
    ASSERT_TRUE(console.send_message(e2e::sc_serial('5', "0011", "AC(1)'BACK 1'")));
    EXPECT_TRUE(e2e::wait_for([&] { return line_shows(lines, display, "BACK 1"); }, 30000)) << unit.log_tail();
    // Offline while the device was away (a link that stayed online is not "newly" online).
    EXPECT_TRUE(e2e::wait_for([&] { return lines_with(unit.log(), "lp=05", "newly online") == 2; }, 20000))
        << unit.log_tail();
    const std::string after = unit.log().substr(back);
    EXPECT_EQ(lines_with(after, "Serial port 5 ", " back after "), 1u) << after.substr(0, 4000);
    EXPECT_EQ(lines_with(after, "Serial port 5 ", " failed ("), 0u) << after.substr(0, 4000);
    EXPECT_EQ(after.find("FATAL"), std::string::npos) << after.substr(0, 4000);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    // The reports, for the record of the run.
    std::istringstream log(unit.log());
    for (std::string line; std::getline(log, line);)
      if (line.find("Serial port ") != std::string::npos || line.find("newly online") != std::string::npos)
        printf("%s\n", line.c_str());
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  printf("%s", r.output.c_str());
}

}  // namespace

}  // namespace QMX_UNITY_ID
