// The serial display drivers in the real program, configured over its console as a user
// configures them: one unit with its serial ports on, each tty device of its table a pty
// the test plays, and on four of the ports one display each (TSL 3.1, TSL 4.0, Thomson
// and TDC). Each display gets its first text once its driver's start-up wait is over,
// then the new text and tally of a replaced expression, byte for byte in its own format;
// the ports without a display stay silent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "e2e/displays_frames.h"
#include "e2e/displays_messages.h"
#include "e2e/displays_scenario.h"
#include "e2e/e2e_unit.h"
#include "support/fake_serial_line.h"
#include "support/unit_serial_devices.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeSerialLines;

// The unit's serial device table, resolved under its root folder.
constexpr const auto& kDevices = qmxtest::kUnitSerialDevices;
constexpr size_t kDeviceCount = qmxtest::kUnitSerialDeviceCount;
using qmxtest::unit_serial_line_of;

TEST(DisplaysSerial, EachSerialDisplayShowsItsTextAndTallyAndTheirChange) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeSerialLines lines(kDeviceCount);
    ASSERT_TRUE(lines.ok());
    Unit unit("serial_enable=on\n");
    for (size_t i = 0; i < kDeviceCount; ++i)
      ASSERT_TRUE(unit.link_device(kDevices[i], lines.slave_path(i)));
    // Configured once the unit has loaded its stored configuration: a record that comes
    // in before that load begins can be lost to it.
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    // Port 1 is the unit's serial console. Port 2 is ttyXR9, port 3 ttyXR8, port 4 ttyXR7
    // and port 5 ttyXR6.
    const size_t tsl31 = unit_serial_line_of("ttyXR6"), tsl40 = unit_serial_line_of("ttyXR9"), thomson = unit_serial_line_of("ttyXR8"),
                 tdc = unit_serial_line_of("ttyXR7");
    const auto bytes = [&lines](size_t line) { return [&lines, line] { return lines.bytes(line); }; };

    std::vector<e2e::DisplayCase> cases;
    // TSL 3.1 (type L), ID 5 (address "0051"): address 0x85, tallies in the control byte.
    ASSERT_TRUE(console.send_message(e2e::sd_serial('5', "0051", "L", "00", "T31")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('5', "0051", "AC(1)'CAM 5'")));
    cases.push_back({"TSL 3.1 serial", [get = bytes(tsl31)] { return e2e::tsl_stream_lines(get(), 3); }, nullptr, "",
                     e2e::tsl31_line(5, 0x31, "CAM 5"), e2e::sc_serial('5', "0051", "AC(3)'CAM 5 LIVE'"),
                     e2e::tsl31_line(5, 0x33, "CAM 5 LIVE"), e2e::sr_serial('5', "0051", "T31", "AC(1)CAM 5"),
                     e2e::sr_serial('5', "0051", "T31", "AC(2)CAM 5 LIVE")});
    // TSL 4.0 (extended type 25), ID 6 (address "00061"), section 1: colour tallies of
    // display L (text red, left green and right red; then text red, left amber, right
    // amber and tally bits 5 in the control byte).
    ASSERT_TRUE(console.send_message(e2e::sd_serial('2', "00061", "/", "25", "T40")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('2', "00061", "AC(1)AC(2)AC(1)'CAM 6'")));
    cases.push_back({"TSL 4.0 serial", [get = bytes(tsl40)] { return e2e::tsl_stream_lines(get(), 4); }, nullptr, "",
                     e2e::tsl40_line(6, 0x30, "CAM 6", 0x25, 0x00),
                     e2e::sc_serial('2', "00061", "AC(1)AC(2)AC(3)AC(5)'CAM 6 PGM'"),
                     e2e::tsl40_line(6, 0x35, "CAM 6 PGM", 0x27, 0x00),
                     e2e::sr_serial('2', "00061", "T40", "AC(1)AC(2)AC(1)CAM 6"),
                     e2e::sr_serial('2', "00061", "T40", "AC(1)AC(2)AC(3)AC(5)CAM 6 PGM")});
    // Thomson (extended type 2B), ID 26 (address "0261"), one section: the text centred
    // in 8 characters, tally 1 then tally 2.
    ASSERT_TRUE(console.send_message(e2e::sd_serial('3', "0261", "/", "2B", "THM")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0261", "AC(1)'CAM'")));
    cases.push_back({"Thomson serial", [get = bytes(thomson)] { return e2e::thomson_lines(get()); }, nullptr, "",
                     e2e::thomson_line(26, 1, "  CAM   ", 0, 1), e2e::sc_serial('3', "0261", "AC(2)'STUDIO 1'"),
                     e2e::thomson_line(26, 1, "STUDIO 1", 1, 0), e2e::sr_serial('3', "0261", "THM", "AC(1)CAM"),
                     e2e::sr_serial('3', "0261", "THM", "AC(3)STUDIO 1")});
    // TDC (extended type 26), ID 27 (address "0271"): colour R, then Y.
    ASSERT_TRUE(console.send_message(e2e::sd_serial('4', "0271", "/", "26", "TDC")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('4', "0271", "AC(1)'CAM 1'")));
    cases.push_back({"TDC serial", [get = bytes(tdc)] { return e2e::tdc_lines(get()); }, nullptr, "",
                     e2e::tdc_line(27, 'R', "CAM 1"), e2e::sc_serial('4', "0271", "AC(3)'TDC LIVE'"),
                     e2e::tdc_line(27, 'Y', "TDC LIVE"), e2e::sr_serial('4', "0271", "TDC", "AC(1)CAM 1"),
                     e2e::sr_serial('4', "0271", "TDC", "AC(3)TDC LIVE")});

    e2e::run_display_cases(unit, console, cases);

    // The ports with a display run raw at their display's speed and size: TSL and
    // Thomson 38400 baud, TDC 9600 baud, 8 data bits, 1 stop bit (a pty keeps no parity
    // setting, so the parity is not looked at). The lines without a display carried nothing.
    struct Format {
      size_t line;
      speed_t speed;
    };
    const Format formats[] = {{tsl31, B38400}, {tsl40, B38400}, {thomson, B38400}, {tdc, B9600}};
    for (const Format& f : formats) {
      termios t{};
      ASSERT_TRUE(lines.slave_settings(f.line, &t));
      EXPECT_EQ(t.c_oflag & OPOST, 0u) << kDevices[f.line] << ": output processing left on";
      EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << kDevices[f.line];
      EXPECT_EQ(cfgetospeed(&t), f.speed) << kDevices[f.line];
      EXPECT_EQ(t.c_cflag & CSTOPB, 0u) << kDevices[f.line] << ": two stop bits";
    }
    for (size_t i = 0; i < kDeviceCount; ++i) {
      if (i == tsl31 || i == tsl40 || i == thomson || i == tdc) continue;
      // ttyXR10 is the serial console's port, ttyXR14 and ttyXR15 the controller boards':
      // the greeting and the boards' pages are no stray traffic.
      const std::string device = kDevices[i];
      EXPECT_TRUE(device == "ttyXR10" || device == "ttyXR14" || device == "ttyXR15" || lines.bytes(i).empty())
          << kDevices[i] << " carried " << lines.bytes(i).size() << " bytes";
    }
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  if (r.status == 0) printf("%s", r.output.c_str());  // the arrival times
}

}  // namespace

}  // namespace QMX_UNITY_ID
