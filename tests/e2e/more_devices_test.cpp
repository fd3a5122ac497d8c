// The serial configuration console in the real program, as an engineer with a PC on the
// unit's serial port 1 (ttyXR10) uses it: the console greets, and configuration messages
// sent as console frames ("$", length, payload, CRC, ";" CR LF) are acknowledged with
// their CRC and applied. A TSL 5.0 display is set up over it and shows its text, the
// network console gets the display's status report, and a new expression sent over the
// serial console changes what the display shows.
// A 5311 GPI box of the second kind (DIO5311V) on serial port 2 (ttyXR9) answers each
// poll with a frame in the request's own format; its input switches an output group.
// A virtual GPI device (VGPIDEV) at 10.53.0.2, in a second network namespace, speaks the
// 5312 messages with its own function code: its input status switches an output group
// of the device (VGPIOUT), whose change goes back to it with that code.
// An MVS-8000X production switcher on serial port 3 (ttyXR8) is swept in the X's bus
// form (AUX1 asked as 30 40, answered 30 C0 with a two-byte source number), its source
// reaches a display, and a button's name goes out in the X's name frame (20 F0 50, a
// two-byte button number).
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "comm/tcpip/netns_util.h"
#include "e2e/displays_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/gpi_messages.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/sony_bus_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_5311_box.h"
#include "support/fake_5312.h"
#include "support/fake_mvs8000.h"
#include "support/fake_udp_display.h"
#include "support/pty_end.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::show;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::Fake5311Box;
using qmxtest::FakeUdpDisplay;

const char* const kOtherDevices[] = {"ttyXR14", "ttyXR9", "ttyXR8", "ttyXR7", "ttyXR6", "ttyXR5",
                                     "ttyXR4",  "ttyXR3", "ttyXR2", "ttyXR1", "ttyXR0", "ttyXR15"};

std::string hex4(unsigned v) {
  char text[8];
  snprintf(text, sizeof text, "%04x", v & 0xFFFF);
  return text;
}

// A frame of the serial configuration console: "$", the length of the escaped payload in
// three hex digits, the payload ("$", ";", "/" and bytes from 0x80 written "/" and two
// hex digits), the CRC-16/ARC of length and payload, ";" CR LF.
struct ConsoleFrame {
  std::string bytes;
  uint16_t crc;
};
ConsoleFrame console_frame(const std::string& payload) {
  std::string escaped;
  for (unsigned char c : payload) {
    if (c >= 0x80 || c == '$' || c == ';' || c == '/') {
      char h[4];
      snprintf(h, sizeof h, "/%02X", c);
      escaped += h;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  char length[8];
  snprintf(length, sizeof length, "%03x", static_cast<unsigned>(escaped.size()));
  const std::string body = length + escaped;
  const uint16_t crc = e2e::crc16_arc(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  return {"$" + body + hex4(crc) + ";\r\n", crc};
}

// Reads the console port's master until `needle` has arrived or `ms` passed.
bool read_until(int fd, const std::string& needle, std::string& got, long ms) {
  const auto start = e2e::Clock::now();
  while (got.find(needle) == std::string::npos) {
    const long left = ms - e2e::ms_since(start);
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left < 100 ? left : 100)) > 0 && (p.revents & POLLIN)) {
      char b[512];
      const ssize_t n = read(fd, b, sizeof b);
      if (n > 0) got.append(b, static_cast<size_t>(n));
    }
  }
  return true;
}

// The box's unit: its serial lines other than port 2 (ttyXR9).
const char* const kBoxOtherDevices[] = {"ttyXR14", "ttyXR10", "ttyXR8", "ttyXR7", "ttyXR6", "ttyXR5",
                                        "ttyXR4",  "ttyXR3",  "ttyXR2", "ttyXR1", "ttyXR0", "ttyXR15"};

// The switcher's unit: its serial lines other than port 3 (ttyXR8).
const char* const kSwitcherOtherDevices[] = {"ttyXR14", "ttyXR10", "ttyXR9", "ttyXR7", "ttyXR6", "ttyXR5",
                                             "ttyXR4",  "ttyXR3",  "ttyXR2", "ttyXR1", "ttyXR0", "ttyXR15"};

// Sends one configuration message as a console frame and waits for its acknowledgement.
::testing::AssertionResult sent_and_acknowledged(int fd, const std::string& message, std::string& got) {
  const ConsoleFrame frame = console_frame(message);
  if (write(fd, frame.bytes.data(), frame.bytes.size()) != static_cast<ssize_t>(frame.bytes.size()))
    return ::testing::AssertionFailure() << "write failed";
  if (!read_until(fd, "005@" + hex4(frame.crc), got, 10000))
    return ::testing::AssertionFailure() << "no acknowledgement: " << e2e::printable(got);
  return ::testing::AssertionSuccess();
}

TEST(MoreDevices, SerialConsoleFramesSetUpAndChangeADisplay) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kOtherDevices);
    qmxtest::PtyEnd console_port;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && console_port.open() && display.bound());
    Tsl5Watch watch(display);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{"ttyXR10", console_port.slave_path}}));

    // The console is up on the port at 38,400 baud: its greeting.
    std::string serial;
    ASSERT_TRUE(read_until(console_port.master, "Ready for file transfer.\r\n", serial, 30000))
        << serial << unit.log_tail();
    termios t{};
    ASSERT_EQ(tcgetattr(console_port.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));

    // The display and its expression; a text with the frame's escaped characters ("/"
    // and ";") arrives whole.
    EXPECT_TRUE(sent_and_acknowledged(console_port.master, e2e::sd_tsl5(1, display.port(), "D1"), serial));
    EXPECT_TRUE(sent_and_acknowledged(console_port.master, e2e::sc(1, "'CAM 1/2;A'"), serial));
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "CAM 1/2;A"), 30000)) << console.received() << unit.log_tail();
    EXPECT_TRUE(show(watch, {{1, "CAM 1/2;A", e2e::tsl5_control(0, 0, 0)}}, 30000)) << unit.log_tail();

    // A new expression over the serial console: the display follows.
    EXPECT_TRUE(sent_and_acknowledged(console_port.master, e2e::sc(1, "'VTR 3'"), serial));
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "VTR 3"), 30000)) << console.received() << unit.log_tail();
    EXPECT_TRUE(show(watch, {{1, "VTR 3", e2e::tsl5_control(0, 0, 0)}}, 30000)) << unit.log_tail();

    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// Port 2: a 5311 box of the second kind (DT device code 0001) based at input 1024; an
// output group on it (address: its base, three hex digits and nothing more; outputs
// 0-15) lit while input 1027 (the box's input 3) is on. The box is asked for the output
// group only, and its framed answers are read.
TEST(MoreDevices, Box5311vAnswersInFramesAndItsInputSwitchesAnOutputGroup) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kBoxOtherDevices);
    Fake5311Box box(true);
    ASSERT_TRUE(lines.ok() && box.ok());
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{"ttyXR9", box.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::dt({"20001"})));
    ASSERT_TRUE(console.send_message(e2e::dg({"20400"})));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('2', "000", "/", "29", "GPO1")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('2', "000", "IV(1027)")));

    // The set-up decision runs once configuration traffic has been quiet.
    ASSERT_TRUE(e2e::wait_for([&] { return box.last_outputs(0) == 0; }, 60000))
        << box.protocol_errors() << " bad requests\n" << unit.log_tail();
    box.set_input(3, true);
    EXPECT_TRUE(e2e::wait_for([&] { return box.last_outputs(0) == 1; }, 20000)) << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_serial('2', "000", "GPO1", "1"), 20000)) << unit.log_tail();
    box.set_input(3, false);
    EXPECT_TRUE(e2e::wait_for([&] { return box.last_outputs(0) == 0; }, 20000)) << unit.log_tail();

    termios t{};
    ASSERT_TRUE(box.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(box.protocol_errors(), 0);
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// A 5312 status device on the network GPI port (D): its address (a key character, then
// the base in 4 hex digits), the extended type code, size (2 hex digits) and name.
std::string sd_gpi_network(const std::string& address, const std::string& code, const std::string& size,
                           const std::string& name) {
  return std::string("SD") + "1" + "D" + address + '\0' + "/" + "00" + size + name + '\0' + code;
}

// A message to the virtual device (function 8) of class 1, format 3, carrying `item`.
bool virtual_output_change_with(const qmxtest::Fake5312::Packet& p, uint16_t item) {
  if (!(p.cmd & 0x01) || p.data.size() < 14 || p.data[0] != 8 || p.data[1] != 1 || p.data[9] != 3) return false;
  const size_t count = qmxtest::Fake5312::get16(&p.data[10]);
  for (size_t i = 0; i < count && 12 + 2 * i + 1 < p.data.size(); i++)
    if (qmxtest::Fake5312::get16(&p.data[12 + 2 * i]) == item) return true;
  return false;
}

// The network port is a GPI port of virtual devices (DT code 0003) based at input 1024;
// the device at 10.53.0.2 has base 64; the output group is output 64 (the device's
// address 0), on while input 1091 (the device's address 3) is on.
TEST(MoreDevices, VirtualGpiDeviceInputSwitchesItsOutputGroupWithItsOwnFunctionCode) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    nstest::PeerNamespace peer;
    ASSERT_TRUE(peer.join("eth53", "10.53.0.1/24", "10.53.0.2/24"));
    qmxtest::Fake5312 device(peer.socket_in_peer(SOCK_DGRAM), "10.53.0.2", 1);
    ASSERT_TRUE(device.bound());
    device.set_unit(0x0A350001);

    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    ASSERT_TRUE(console.send_message(e2e::dt({"D0003"})));
    ASSERT_TRUE(console.send_message(e2e::dg({"D0400"})));
    ASSERT_TRUE(console.send_message(sd_gpi_network("00040", "27", "40", "0A350002VIO1")));
    ASSERT_TRUE(console.send_message(sd_gpi_network("10040", "28", "01", "GPO1")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('D', "10040", "IV(1091)")));

    // The device is bound: the unit's first data packet arrives.
    ASSERT_TRUE(device.wait_for([](const std::vector<qmxtest::Fake5312::Packet>& p) {
      for (const auto& x : p)
        if (x.cmd & 0x01) return true;
      return false;
    }, 60000)) << unit.log_tail();

    // Its address 3 on (function 8, class 5, format 4: item 0x4003): the output group
    // goes on, and the change reaches the device as function 8, class 1 (item 0x4000).
    device.clear();
    ASSERT_TRUE(device.send_data({0x08, 0x05, 0x01, 0x05, 0x00, 0x04, 0x01, 0x00, 0x03, 0x40}));
    EXPECT_TRUE(device.wait_for([](const std::vector<qmxtest::Fake5312::Packet>& p) {
      for (const auto& x : p)
        if (virtual_output_change_with(x, 0x4000)) return true;
      return false;
    }, 20000)) << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_serial('D', "10040", "GPO1", "1"), 20000)) << unit.log_tail();
    // No output change of a 5312 box (function 2) goes to it.
    for (const auto& x : device.packets())
      EXPECT_FALSE((x.cmd & 0x01) && !x.data.empty() && x.data[0] == 2);
    {
      std::string errors;
      for (const std::string& e : device.protocol_errors()) errors += e + "; ";
      EXPECT_TRUE(errors.empty()) << errors;
    }
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The MVS-8000X's requested buses: its 221 buses but the 6 main buses.
constexpr size_t kMvs8000xRequestedBuses = 215;

size_t count_names(qmxtest::FakeMvs8000& sw, const std::string& name) {
  const auto names = sw.names();
  return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// The switcher "MX" (model 65), a source-name button N12 labelled with AUX1's source, and
// a TSL 5.0 display showing AUX1. A display's driver holds its first output back while
// routers report their first crosspoints, so the display is checked once the start-up
// sweep of every bus is through.
TEST(MoreDevices, Mvs8000xIsSweptInItsOwnFormAndItsAuxBusReachesADisplay) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kSwitcherOtherDevices);
    qmxtest::FakeMvs8000 sw(true);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && sw.ok() && display.bound());
    Tsl5Watch watch(display);
    sw.set_state({0x30, 0x40}, {0x00, 0x05});  // AUX1 on source 5

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{"ttyXR8", sw.slave_path()}}));
    const std::vector<std::string> messages = {
        e2e::dr_serial("MX", 65, '3', 16, 16),
        e2e::ri_input("MX", "N12", "N12"),
        e2e::io_labels("SN", "MX", "N12", "XPT('MX::AUX1')", ""),
        e2e::sd_tsl5(1, display.port(), "MX::D1"),
        e2e::sc(1, "XPT('MX::AUX1')"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m)) << unit.log_tail();

    // The sweep: AUX1 in the X's form, never in the MVS-8000's (30 00).
    ASSERT_TRUE(qmxtest::FakeMvs8000::wait_until([&] { return sw.requests().size() >= kMvs8000xRequestedBuses; }, 180000))
        << sw.requests().size() << " requests\n" << unit.log_tail();
    const auto requests = sw.requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), std::vector<uint8_t>{0x30, 0x40}), requests.end());
    EXPECT_EQ(std::find(requests.begin(), requests.end(), std::vector<uint8_t>{0x30, 0x00}), requests.end());

    // AUX1's source 5 (input "5") on the display and on the button, in the X's frame.
    EXPECT_TRUE(show(watch, {{1, "MX::5", e2e::tsl5_control(0, 0, 0)}}, 60000)) << unit.log_tail();
    EXPECT_TRUE(qmxtest::FakeMvs8000::wait_until([&] { return count_names(sw, "12:5") > 0; }, 30000)) << unit.log_tail();
    bool framed = false;
    for (const auto& f : sw.frames()) framed = framed || f == std::vector<uint8_t>{0x06, 0x20, 0xF0, 0x50, 0x00, 0x0C, '5'};
    EXPECT_TRUE(framed);
    // A pushed change of AUX1 to source 7 follows.
    sw.set_state({0x30, 0x40}, {0x00, 0x07});
    ASSERT_TRUE(sw.push({0x30, 0xC0, 0x00, 0x07}));
    EXPECT_TRUE(show(watch, {{1, "MX::7", e2e::tsl5_control(0, 0, 0)}}, 30000)) << unit.log_tail();
    EXPECT_TRUE(qmxtest::FakeMvs8000::wait_until([&] { return count_names(sw, "12:7") > 0; }, 30000)) << unit.log_tail();

    EXPECT_TRUE(sw.errors().empty()) << sw.errors().front();
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
