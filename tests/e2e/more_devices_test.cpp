// Devices whose wire differs from their siblings', in the real program, configured as a
// user configures them. One unit carries:
//   - an MVS-8000X production switcher on serial port 3 (ttyXR8): its bus requests and
//     replies in the X's form (AUX1 asked as 30 40, answered 30 C0 with a two-byte source
//     number), its source-name frames in the X's form (20 F0 50, a two-byte button);
//   - a 5311 GPI box of the second kind (DIO5311V) on serial port 2 (ttyXR9), which
//     answers a poll with a frame in the request's own format;
//   - the serial configuration console on port 1 (ttyXR10), over which the TSL 5.0
//     display reading the switcher's AUX1 is set up with console frames.
// The switcher's AUX1 reaches the display, a pushed change follows, the button gets its
// name, and the box's input switches its output group.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/gpi_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/sony_bus_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_5311_box.h"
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
using qmxtest::FakeMvs8000;
using qmxtest::FakeUdpDisplay;
using Bytes = std::vector<uint8_t>;

const char* const kOtherDevices[] = {"ttyXR14", "ttyXR7", "ttyXR6", "ttyXR5", "ttyXR4",
                                     "ttyXR3",  "ttyXR2", "ttyXR1", "ttyXR0", "ttyXR15"};
constexpr unsigned kMvs8000xModel = 65;
// The GPI device code of a 5311 box of the second kind in a DT entry.
constexpr char kDt5311v[] = "0001";
// The GPI set-up decision runs once configuration traffic has been quiet.
constexpr long kGpiSetupMs = 60000;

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

int last_outputs(Fake5311Box& box, int g) {
  const std::vector<Fake5311Box::Request> all = box.requests();
  if (all.empty()) return -1;
  for (const auto& [group, outputs] : all.back())
    if (group == g) return outputs;
  return -1;
}

size_t count_names(FakeMvs8000& sw, const std::string& name) {
  const auto names = sw.names();
  return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

bool requested(FakeMvs8000& sw, const Bytes& request) {
  const auto all = sw.requests();
  return std::find(all.begin(), all.end(), request) != all.end();
}

TEST(MoreDevices, Mvs8000xBox5311vAndTheSerialConsoleThroughTheRealProgram) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kOtherDevices);
    qmxtest::PtyEnd console_port;
    FakeMvs8000 sw(true);
    Fake5311Box box(true);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && console_port.open() && sw.ok() && box.ok() && display.bound());
    Tsl5Watch watch(display);
    sw.set_state({0x30, 0x40}, {0x00, 0x05});  // AUX1 on source 5

    Unit unit("serial_enable=on\n");
    ASSERT_TRUE(lines.link(unit));
    const auto link = [&](const std::string& slave, const char* device) {
      return symlink(slave.c_str(), (unit.root() + "/dev/" + device).c_str()) == 0;
    };
    ASSERT_TRUE(link(console_port.slave_path, "ttyXR10"));
    ASSERT_TRUE(link(box.slave_path(), "ttyXR9"));
    ASSERT_TRUE(link(sw.slave_path(), "ttyXR8"));
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    const std::vector<std::string> messages = {
        e2e::dr_serial("MX", kMvs8000xModel, '3', 16, 16),
        e2e::ri_input("MX", "N12", "N12"),
        e2e::io_labels("SN", "MX", "N12", "XPT('MX::AUX1')", ""),
        // Port 2: a 5311 box of the second kind based at input 1024; an output group on
        // it (outputs 0-15) lit while input 1035 (the box's input 11) is on.
        e2e::dt({std::string("2") + kDt5311v}),
        e2e::dg({"20400"}),
        e2e::sd_serial('2', "0001", "/", "29", "GPO1"),
        e2e::sc_serial('2', "0001", "IV(1035)"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m)) << unit.log_tail();

    // The display is set up over the serial console: each frame acknowledged with its CRC.
    std::string serial;
    ASSERT_TRUE(read_until(console_port.master, "Ready for file transfer.\r\n", serial, 30000))
        << serial << unit.log_tail();
    for (const std::string& m : {e2e::sd_tsl5(1, display.port(), "MX::D1"), e2e::sc(1, "XPT('MX::AUX1')")}) {
      const ConsoleFrame frame = console_frame(m);
      ASSERT_EQ(write(console_port.master, frame.bytes.data(), frame.bytes.size()),
                static_cast<ssize_t>(frame.bytes.size()));
      EXPECT_TRUE(read_until(console_port.master, "005@" + hex4(frame.crc), serial, 10000))
          << e2e::printable(serial) << unit.log_tail();
    }

    // The X's AUX1 request; the MVS-8000's form of it never goes out.
    ASSERT_TRUE(FakeMvs8000::wait_until([&] { return requested(sw, {0x30, 0x40}); }, 60000))
        << sw.requests().size() << " requests\n" << unit.log_tail();
    EXPECT_FALSE(requested(sw, {0x30, 0x00}));
    // Its reply reaches the display set up over the serial console; the button gets the
    // source's name in the X's frame.
    EXPECT_TRUE(show(watch, {{1, "MX::5", e2e::tsl5_control(0, 0, 0)}}, 30000)) << unit.log_tail();
    EXPECT_TRUE(FakeMvs8000::wait_until([&] { return count_names(sw, "12:5") > 0; }, 30000)) << unit.log_tail();
    bool framed = false;
    for (const Bytes& f : sw.frames()) framed = framed || f == Bytes{0x06, 0x20, 0xF0, 0x50, 0x00, 0x0C, '5'};
    EXPECT_TRUE(framed);
    // A pushed change: source 7.
    sw.set_state({0x30, 0x40}, {0x00, 0x07});
    ASSERT_TRUE(sw.push({0x30, 0xC0, 0x00, 0x07}));
    EXPECT_TRUE(show(watch, {{1, "MX::7", e2e::tsl5_control(0, 0, 0)}}, 30000)) << unit.log_tail();
    EXPECT_TRUE(FakeMvs8000::wait_until([&] { return count_names(sw, "12:7") > 0; }, 30000)) << unit.log_tail();

    // The box: polled for the output group's groups 0 and 1; its framed answer with
    // input 11 on lights output 0, and off again.
    ASSERT_TRUE(e2e::wait_for([&] { return last_outputs(box, 0) == 0 && last_outputs(box, 1) == 0; }, kGpiSetupMs))
        << unit.log_tail();
    box.set_input(11, true);
    EXPECT_TRUE(e2e::wait_for([&] { return last_outputs(box, 0) == 1; }, 20000)) << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_serial('2', "0001", "GPO1", "1"), 20000)) << unit.log_tail();
    box.set_input(11, false);
    EXPECT_TRUE(e2e::wait_for([&] { return last_outputs(box, 0) == 0; }, 20000)) << unit.log_tail();

    termios t{};
    ASSERT_TRUE(box.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(box.protocol_errors(), 0);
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
