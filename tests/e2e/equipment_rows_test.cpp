// Every row of the equipment page (docs/equipment.md) against the real program, read
// from the page itself: the row's example message, exactly as the page prints it, is
// sent over the configuration console (TCP port 10015, the message and its ETX) and must
// be stored in its record file; then the device must come up at the page's settings:
// a TCP client row's device is connected to at the page's address and port, a server
// row's port is listened on, a UDP row's port is sent to, and a serial row's line is
// opened at the page's speed, data bits, parity and stop bits (the unit's first bytes
// reaching the line where the page says the unit speaks first). Each row gets a start of
// the program of its own; one child, with its played lines and network, serves a group
// of rows, and the groups are separate cases so that CTest spreads them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "comm/tcpip/netns_util.h"
#include "e2e/device_site.h"
#include "e2e/displays_messages.h"
#include "e2e/e2e_unit.h"
#include "support/equipment_page.h"
#include "support/fake_serial_line.h"
#include "support/unit_serial_devices.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using namespace qmxtest::page;
using qmxtest::kUnitSerialDeviceCount;
using qmxtest::unit_serial_line_of;

constexpr const auto& kDevices = qmxtest::kUnitSerialDevices;
constexpr size_t kDeviceCount = kUnitSerialDeviceCount;

std::vector<PageRow> page_rows() { return qmxtest::page::page_rows(std::string(QMX_E2E_SOURCE_DIR) + "/../../docs/equipment.md"); }

// A socket of the device's namespace bound at its address and port (listening, for TCP).
int bound_socket(const nstest::PeerNamespace& site, int type, const std::string& address, int port) {
  const int fd = site.socket_in_peer(type);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 8) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// TRUE when the unit connects to (or sends to) `fd` within `ms`.
bool unit_reaches(int fd, int type, long ms) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(ms)) != 1) return false;
  if (type == SOCK_STREAM) {
    const int c = accept(fd, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
  }
  return true;
}

// TRUE when the unit accepts a connection on `port` within `ms`.
bool unit_listens(int port, long ms) {
  return e2e::wait_for([port] {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }, ms);
}

// TRUE when the line's settings read back at the page's speed and stop bits within
// `ms`. A pty keeps neither parity nor a data size other than 8 bits: those are read
// from the line the program reports it opened.
bool line_is_set(qmxtest::FakeSerialLines& lines, size_t line, const Transport& t, long ms, std::string* seen) {
  return e2e::wait_for([&] {
    termios now{};
    if (!lines.slave_settings(line, &now)) return false;
    *seen = "speed code " + std::to_string(cfgetospeed(&now)) + ", " + ((now.c_cflag & CSTOPB) ? "2" : "1") +
            " stop bits";
    const bool custom = termios_speed(t.baud) == B38400 && t.baud != 38400;
    return (custom || cfgetospeed(&now) == termios_speed(t.baud)) && ((now.c_cflag & CSTOPB) != 0) == (t.stop == 2);
  }, ms);
}

// The program's report of a serial line it opened on the page's device (logical port 1
// is ttyXR10 down to 11, ttyXR0), as the page's settings give it.
std::string install_report(const Transport& t) {
  const int device = std::atoi(t.device.c_str() + 5);
  return "lport " + std::to_string(11 - device) + " baud " + std::to_string(t.baud) + " data " + std::to_string(t.bits) + " par " + t.parity + " stop " +
         std::to_string(t.stop);
}

// ---- One group of rows on one start of the program ----

struct Group {
  const char* name;
  int first;
  int last;
  bool serial;  // the serial rows of the range; else its network rows
};

bool in_group(const Group& g, const PageRow& r) {
  if (r.row < g.first || r.row > g.last) return false;
  const Kind k = transport_of(r.transport).kind;
  const bool serial_group = k == Kind::kSerial || k == Kind::kOther || k == Kind::kRefused;
  return g.serial == serial_group;
}

class EquipmentRows : public ::testing::TestWithParam<Group> {};

// Sends `m` and waits until its record file holds it.
void expect_stored(Unit& unit, Console& console, const PageRow& r, const std::string& m) {
  ASSERT_TRUE(console.send_message(m));
  // Generous: a removal before it may keep the console's messages waiting while the
  // removed driver's task winds down.
  EXPECT_TRUE(unit.file_holds(m.substr(0, 2), stored_key(m), 60000))
      << "row " << r.row << " (" << r.model << "): " << e2e::printable(m) << " not stored; the file holds "
      << e2e::printable(e2e::read_file(unit.record_file(m.substr(0, 2)))) << "\n" << unit.log_tail(3000);
}

// Sends the row's messages in the page's order; its example must be stored.
void send_row(Unit& unit, Console& console, const PageRow& r) {
  for (const std::string& m : r.messages) {
    if (m == r.example)
      expect_stored(unit, console, r, m);
    else
      ASSERT_TRUE(console.send_message(m));
  }
}

void bring_up_network_row(Unit& unit, Console& console, const nstest::PeerNamespace& site,
                          const std::vector<PageRow>& rows, const PageRow& r) {
  Transport t = transport_of(r.transport);
  const PageRow* screen = nullptr;
  if (t.kind == Kind::kWindow) {
    screen = find_row(rows, t.screen);
    ASSERT_NE(screen, nullptr) << "row " << r.row << ": no screen row " << t.screen;
    t = transport_of(screen->transport);
  }
  if (r.example.empty()) {
    // The page gives no example to send and names the case that shows the row.
    EXPECT_NE(r.setup.find("see `tests/e2e/"), std::string::npos) << "row " << r.row << ": no example";
    return;
  }
  const std::string& device = screen ? screen->example : r.example;
  const std::string address = address_of(device);
  int fd = -1;
  if (t.kind == Kind::kTcpClient || t.kind == Kind::kUdp) {
    fd = bound_socket(site, t.kind == Kind::kUdp ? SOCK_DGRAM : SOCK_STREAM, address, t.port);
    ASSERT_GE(fd, 0) << "row " << r.row << ": cannot listen at " << address << ":" << t.port;
  }
  if (screen) send_row(unit, console, *screen);
  send_row(unit, console, r);
  const std::string where = address + ":" + std::to_string(t.port);
  if (t.kind == Kind::kTcpClient && t.countdown)
    printf("row %d (%s): dialled only after its start-up countdown: the connection is left to its own case\n", r.row,
           r.model.c_str());
  else if (t.kind == Kind::kTcpClient)
    EXPECT_TRUE(unit_reaches(fd, SOCK_STREAM, 30000)) << "row " << r.row << " (" << r.model << "): no connection to " << where;
  else if (t.kind == Kind::kUdp)
    EXPECT_TRUE(unit_reaches(fd, SOCK_DGRAM, 30000)) << "row " << r.row << " (" << r.model << "): nothing sent to " << where;
  else if (t.kind == Kind::kTcpServer)
    EXPECT_TRUE(unit_listens(t.port, 30000)) << "row " << r.row << " (" << r.model << "): no listener on " << t.port;
  else
    ADD_FAILURE() << "row " << r.row << ": transport not understood: " << r.transport;
  if (fd >= 0) close(fd);
}

// `at_start`: each line's byte count before this row's unit started.
void bring_up_serial_row(Unit& unit, Console& console, qmxtest::FakeSerialLines& lines,
                         const std::vector<PageRow>& rows, const PageRow& r, const std::vector<size_t>& at_start) {
  const Transport t = transport_of(r.transport);
  if (r.setup.find("not kept in the record file") != std::string::npos) {
    // Set up at once and not stored: the unit takes it, and its record file stays without it.
    const size_t log_before = unit.log().size();
    ASSERT_TRUE(console.send_message(r.example));
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("Router create " + stored_key(r.example), log_before) != std::string::npos; }, 30000))
        << "row " << r.row << " not taken\n" << unit.log_tail(3000);
    EXPECT_FALSE(unit.file_holds(r.example.substr(0, 2), stored_key(r.example), 3000)) << "row " << r.row << " stored";
    return;
  }
  if (const PageRow* box = first_row(rows, r)) send_row(unit, console, *box);
  if (t.kind == Kind::kRefused) {
    // A row the program does not serve: its example is refused, stores nothing and opens
    // no line.
    const size_t log_before = unit.log().size();
    ASSERT_TRUE(console.send_message(r.example));
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("Router create", log_before) != std::string::npos; }, 20000));
    EXPECT_FALSE(unit.file_holds(r.example.substr(0, 2), stored_key(r.example), 3000)) << "row " << r.row << " stored";
    EXPECT_EQ(unit.log().find("lport 5 baud", log_before), std::string::npos) << "row " << r.row << " opened its line";
    return;
  }
  if (t.kind != Kind::kSerial) {
    // A line the unit does not open as a serial port (the S-Bus line): stored only.
    ASSERT_FALSE(r.example.empty()) << "row " << r.row << ": no example";
    send_row(unit, console, r);
    return;
  }
  const bool console_row = r.example.empty();
  const size_t line = unit_serial_line_of(t.device);
  ASSERT_LT(line, kDeviceCount) << "row " << r.row << ": no such device " << t.device;
  const size_t before = console_row ? at_start[line] : lines.bytes(line).size();
  const size_t log_before = console_row ? 0 : unit.log().size();
  if (!console_row) send_row(unit, console, r);
  EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find(install_report(t), log_before) != std::string::npos; }, 20000))
      << "row " << r.row << " (" << r.model << "): no line opened with " << install_report(t) << "\n"
      << unit.log().substr(log_before, 3000);
  std::string seen;
  EXPECT_TRUE(line_is_set(lines, line, t, 20000, &seen))
      << "row " << r.row << " (" << r.model << "): " << kDevices[line] << " is at " << seen << ", the page says "
      << r.transport;
  const bool spoke = e2e::wait_for([&] { return lines.bytes(line).size() > before; }, t.unit_first ? 20000 : 3000);
  if (t.unit_first)
    EXPECT_TRUE(spoke) << "row " << r.row << " (" << r.model << "): nothing reached " << kDevices[line];
  else if (spoke)
    printf("row %d (%s): the unit spoke first on %s\n", r.row, r.model.c_str(), kDevices[line]);
}

TEST_P(EquipmentRows, EachExampleIsStoredAndItsDeviceComesUpAtThePagesSettings) {
  const Group group = GetParam();
  const std::vector<PageRow> rows = page_rows();
  ASSERT_GT(rows.size(), 100u) << "docs/equipment.md not read";
  std::vector<PageRow> mine;
  for (const PageRow& r : rows)
    if (in_group(group, r)) mine.push_back(r);
  ASSERT_FALSE(mine.empty());
  // The unit's remote terminal holds 10001 on every address of its own namespace: the
  // examples' devices live on a network of their own.
  e2e::on_device_site([&](nstest::PeerNamespace& site) {
    qmxtest::FakeSerialLines lines(kDeviceCount);
    ASSERT_TRUE(lines.ok());
    // One start of the program per row, on a fresh root: each row's device meets a unit
    // that has had no other device on its port, as on a user's first set-up. The played
    // lines and the site's network serve the whole group.
    for (const PageRow& r : mine) {
      SCOPED_TRACE("row " + std::to_string(r.row) + " " + r.model);
      const auto start = e2e::Clock::now();
      std::vector<size_t> at_start;
      for (size_t i = 0; i < kDeviceCount; ++i) at_start.push_back(lines.bytes(i).size());
      Unit unit(group.serial ? "serial_enable=on\n" : "");
      if (group.serial)
        for (size_t i = 0; i < kDeviceCount; ++i)
          ASSERT_EQ(symlink(lines.slave_path(i).c_str(), (unit.root() + "/dev/" + kDevices[i]).c_str()), 0);
      ASSERT_TRUE(unit.start());
      Console console;
      ASSERT_TRUE(console.connect()) << unit.log_tail();
      ASSERT_TRUE(unit.loaded()) << unit.log_tail();
      if (group.serial)
        bring_up_serial_row(unit, console, lines, rows, r, at_start);
      else
        bring_up_network_row(unit, console, site, rows, r);
      EXPECT_TRUE(unit.running()) << unit.log_tail();
      EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
      printf("row %d (%s) done in %ld ms\n", r.row, r.model.c_str(), e2e::ms_since(start));
      fflush(stdout);
    }
  });
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, EquipmentRows, ::testing::Values(
    Group{"SerialRouters1", 1, 11, true},
    Group{"SerialRouters2", 12, 24, true},
    Group{"SerialRouters3", 25, 37, true},
    Group{"SerialRouters4", 38, 52, true},
    Group{"SerialRouters5", 53, 90, true},
    Group{"SerialDevices1", 91, 98, true},
    Group{"SerialDevices2", 99, 140, true},
    Group{"NetworkRouters", 1, 90, false},
    Group{"NetworkDevices1", 91, 103, false},
    Group{"NetworkDevices2", 104, 108, false},
    Group{"NetworkDevices3", 109, 115, false},
    Group{"NetworkDevices4", 116, 124, false},
    Group{"NetworkDevices5", 125, 140, false}),
    [](const ::testing::TestParamInfo<Group>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace

}  // namespace QMX_UNITY_ID
