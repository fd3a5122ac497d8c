// trusted_hosts against the devices a station configures, through the real program on
// loopback: a device server whose record names a web console's port (3000, the websocket's,
// or 80) is a door like any other, with the web server off and on; and a display the unit
// sends datagrams to is answered on its own link alone: its address is a stranger at the
// set-up and discovery doors (UDP 10021, 10020) while the display is defined and after
// it is removed.
//
// The harness's console and the trusted tools come from 127.0.0.1 (listed); the
// stranger's sockets are bound to 127.0.0.9 (not listed).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "e2e/door_peers.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using e2e::address_of;
using e2e::pc_datagram;
using e2e::read_from;

const char* const kStranger = "127.0.0.9";
const std::string kBanner = "Tally logger";

int bound_socket(int type, const char* source, uint16_t port = 0) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in a = address_of(source, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A TCP connection from `source` to the unit's `port` on 127.0.0.1 (-1: not made).
int connect_from(const char* source, uint16_t port) {
  const int fd = bound_socket(SOCK_STREAM, source);
  if (fd < 0) return -1;
  const sockaddr_in a = address_of("127.0.0.1", port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// ---- A device server at a web console's port ----

struct PortCase {
  const char* name;
  const char* options;
  uint16_t port;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

const PortCase kPortCases[] = {
    {"Port3000WebServerOff", "trusted_hosts=127.0.0.1\nwebserver=off\n", 3000},
    {"Port3000WebServerOn", "trusted_hosts=127.0.0.1\nwebserver=on\n", 3000},
    {"Port80WebServerOff", "trusted_hosts=127.0.0.1\nwebserver=off\n", 80},
};

class DeviceServerAtAWebPort : public ::testing::TestWithParam<PortCase> {};

// Regression: port 3000 was exempt by its number, so a tally logger server (or any
// device server) whose record named it served everyone, with the web server off, and
// with it on when the server held the port first.
TEST_P(DeviceServerAtAWebPort, IsADoorLikeAnyOther) {
  const PortCase c = GetParam();
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] {
    Unit unit(c.options);
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "/", "32", c.port, "LSV1")));
    const bool web = std::string(c.options).find("webserver=on") != std::string::npos;
    if (web) {
      // Started again on the stored record, the logger server takes the port before
      // the web server starts (which then has no websocket there).
      ASSERT_TRUE(unit.file_holds("SD", "LSV1", 30000)) << unit.log_tail();
      unit.kill_hard();
      ASSERT_TRUE(e2e::start_and_connect(unit, console));
    }
    // The listed host is served by the logger server: the door is open to it.
    std::string got;
    EXPECT_TRUE(e2e::wait_for([&] {
      const int fd = connect_from("127.0.0.1", c.port);
      if (fd < 0) return false;
      bool closed = false;
      got = read_from(fd, 1000, kBanner, &closed);
      close(fd);
      return got.find(kBanner) != std::string::npos;
    }, 30000)) << got << unit.log_tail();
    // The stranger is refused with no byte, and the door says so once.
    for (int i = 0; i < 2; ++i) {
      const int fd = connect_from(kStranger, c.port);
      ASSERT_GE(fd, 0);
      bool closed = false;
      const std::string stranger_got = read_from(fd, 3000, kBanner, &closed);
      close(fd);
      EXPECT_TRUE(closed) << "the stranger's connection was held";
      EXPECT_EQ(stranger_got, "");
    }
    EXPECT_EQ(e2e::count_of(unit.log(), "trusted_hosts: refused TCP port " + std::to_string(c.port) + " to 127.0.0.9"), 1u)
        << unit.log_tail();
    if (web) {
      // The web console's own port is unaffected: its page is served to the stranger.
      const int page = connect_from(kStranger, 80);
      ASSERT_GE(page, 0);
      const std::string request = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
      ASSERT_EQ(send(page, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
      bool closed = false;
      EXPECT_EQ(read_from(page, 20000, "HTTP/1.", &closed).rfind("HTTP/1.", 0), 0u);
      close(page);
    }
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    // The unit takes the next message at once: the server removed and defined again.
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "/", "32", c.port, "LSV1", "00")));
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "/", "32", c.port, "LSV2")));
    EXPECT_TRUE(unit.file_holds("SD", "LSV2", 30000)) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceServerAtAWebPort, ::testing::ValuesIn(kPortCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A display's address at the set-up and discovery doors ----

// A device set that names no unit with a folder command: rename `from` to `to`.
std::string folder_rename(const std::string& from, const std::string& to) {
  return pc_datagram(0x41, 0x13, 1, 1, "15:03" + std::string(from.size() < 10 ? "0" : "") + std::to_string(from.size()) +
                                        from + ",04" + (to.size() < 10 ? "0" : "") + std::to_string(to.size()) + to +
                                        '\0');
}

bool send_datagram(int fd, const std::string& d, uint16_t port) {
  const sockaddr_in to = address_of("127.0.0.1", port);
  return sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(d.size());
}

// A datagram reaches `fd` within `ms`.
bool datagram_arrives(int fd, long ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(ms)) <= 0) return false;
  char b[2048];
  return recv(fd, b, sizeof b, 0) > 0;
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Regression: every address the unit had sent a datagram to was trusted at every UDP
// door for good, so a display's address reached the set-up console.
TEST(DoorsDevices, ADisplaysAddressIsAStrangerAtTheSetUpAndDiscoveryDoors) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("trusted_hosts=127.0.0.1\n");
    for (const char* d : {"/home/OLD", "/home/OLD2", "/home/OWN"}) mkdir((unit.root() + d).c_str(), 0755);
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    // The display, played at 127.0.0.9:40100.
    const int display = bound_socket(SOCK_DGRAM, kStranger, 40100);
    ASSERT_GE(display, 0);
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "/", "33", 40100, "CAM3", "10", "7F000009")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "'CAM 3'")));
    ASSERT_TRUE(datagram_arrives(display, 30000)) << "the display got nothing\n" << unit.log_tail();
    // From the display's own address and socket: the rename is refused, and so is a
    // unit query at the discovery door.
    ASSERT_TRUE(send_datagram(display, folder_rename("OLD", "NEW"), 10021));
    ASSERT_TRUE(send_datagram(display, pc_datagram(0x80, 0x10, 4, 1), 10020));
    EXPECT_TRUE(e2e::wait_for([&] {
      const std::string log = unit.log();
      return log.find("trusted_hosts: refused UDP port 10021 to 127.0.0.9") != std::string::npos &&
             log.find("trusted_hosts: refused UDP port 10020 to 127.0.0.9") != std::string::npos;
    }, 10000)) << unit.log_tail();
    // The display removed: its address is no better off.
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "/", "33", 40100, "CAM3", "00", "7F000009")));
    EXPECT_TRUE(unit.file_lacks("SD", "CAM3", 30000)) << unit.log_tail();
    const int later = bound_socket(SOCK_DGRAM, kStranger);
    ASSERT_GE(later, 0);
    ASSERT_TRUE(send_datagram(later, folder_rename("OLD2", "NEW2"), 10021));
    // A listed host's rename behind them is carried out: the door works, and what came
    // before it was refused, not merely slow.
    const int trusted = bound_socket(SOCK_DGRAM, "127.0.0.1");
    ASSERT_GE(trusted, 0);
    ASSERT_TRUE(send_datagram(trusted, folder_rename("OWN", "MINE"), 10021));
    EXPECT_TRUE(e2e::wait_for([&] { return exists(unit.root() + "/home/MINE"); }, 10000)) << unit.log_tail();
    EXPECT_TRUE(exists(unit.root() + "/home/OLD")) << "the display's address renamed a folder";
    EXPECT_TRUE(exists(unit.root() + "/home/OLD2")) << "the removed display's address renamed a folder";
    EXPECT_FALSE(exists(unit.root() + "/home/NEW"));
    EXPECT_FALSE(exists(unit.root() + "/home/NEW2"));
    close(display);
    close(later);
    close(trusted);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
