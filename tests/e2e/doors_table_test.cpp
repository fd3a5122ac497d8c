// The doors table of docs/security.md against the running unit: started with every
// option and file that opens a door, the unit's listening TCP sockets and bound UDP
// sockets (its /proc/<pid>/net/tcp and udp) are exactly the ports the table lists, so a
// new door cannot go unlisted and a listed one cannot be gone. The unit's own client
// sockets use the kernel's ephemeral ports and are no doors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "e2e/e2e_unit.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

struct Doors {
  std::set<unsigned> tcp;
  std::set<unsigned> udp;
};

std::string shown(const std::set<unsigned>& ports) {
  std::string out;
  for (unsigned p : ports) out += (out.empty() ? "" : " ") + std::to_string(p);
  return out;
}

// "TCP 10002, 10003, 10006-10011" into its ports; false when a piece is not a port or range.
bool add_ports(const std::string& text, std::set<unsigned>* ports) {
  std::stringstream in(text);
  std::string piece;
  while (std::getline(in, piece, ',')) {
    const size_t first = piece.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    piece = piece.substr(first, piece.find_last_not_of(' ') - first + 1);
    const size_t dash = piece.find('-');
    char* end = nullptr;
    const unsigned long low = strtoul(piece.c_str(), &end, 10);
    unsigned long high = low;
    if (dash != std::string::npos) high = strtoul(piece.c_str() + dash + 1, &end, 10);
    if (*end != '\0' || low == 0 || high < low || high > 65535) return false;
    for (unsigned long p = low; p <= high; ++p) ports->insert(static_cast<unsigned>(p));
  }
  return true;
}

// The rows of the table under "## The doors" whose first cell names a protocol and ports.
::testing::AssertionResult doc_doors(Doors* doors) {
  const std::string doc = e2e::read_file(QMX_E2E_REPO_DIR "/docs/security.md");
  const size_t from = doc.find("\n## The doors\n");
  if (from == std::string::npos) return ::testing::AssertionFailure() << "no doors section";
  const size_t to = doc.find("\n## ", from + 1);
  std::stringstream in(doc.substr(from, to - from));
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    for (const char* proto : {"TCP ", "UDP "}) {
      const std::string head = std::string("| ") + proto;
      if (line.rfind(head, 0) != 0) continue;
      const std::string cell = line.substr(head.size(), line.find(" |", 2) - head.size());
      if (!add_ports(cell, proto[0] == 'T' ? &doors->tcp : &doors->udp))
        return ::testing::AssertionFailure() << "a row's ports do not read: " << line;
      ++rows;
    }
  }
  if (rows == 0) return ::testing::AssertionFailure() << "no rows";
  return ::testing::AssertionSuccess();
}

// The unit's listening TCP ports and bound UDP ports, less the ephemeral range.
Doors listening(pid_t pid) {
  unsigned low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  Doors d;
  for (const char* table : {"tcp", "udp"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::stringstream row(line);
      std::string slot, local, remote, state;
      row >> slot >> local >> remote >> state;
      const size_t colon = local.find(':');
      if (colon == std::string::npos) continue;
      const unsigned port = static_cast<unsigned>(strtoul(local.c_str() + colon + 1, nullptr, 16));
      if (port >= low && port <= high) continue;
      if (table[0] == 't') {
        if (state == "0A") d.tcp.insert(port);  // listening
      } else {
        d.udp.insert(port);
      }
    }
  }
  return d;
}

// One page request: the web console starts its websocket with the first.
bool page_request() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(80);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const std::string request = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ok = ok && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  char b[512];
  ok = ok && recv(fd, b, sizeof b, 0) > 0;
  close(fd);
  return ok;
}

TEST(DoorsTable, EveryListeningSocketOfTheUnitIsARowOfTheSecurityPage) {
  Doors doc;
  ASSERT_TRUE(doc_doors(&doc));
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] {
    // The example's options and every one that opens a door more; a network definition
    // file naming a router-sharing unit and a console-client unit.
    Unit unit("webserver=on\nconsole2_enable=on\nextport_enable=on\nremote_logger=on\n");
    std::ofstream(unit.root() + "/root/QMXSYS/GNDF.TXT") << "Units of the studio\n--\n--\n10.0.0.7,G\n10.0.0.8,T\n";
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    ASSERT_TRUE(e2e::wait_for(page_request, 30000)) << unit.log_tail();
    // Every door has opened (some only once their task runs), then no other is open.
    Doors now;
    const bool all = e2e::wait_for([&] {
      now = listening(unit.pid());
      for (unsigned p : doc.tcp)
        if (!now.tcp.count(p)) return false;
      for (unsigned p : doc.udp)
        if (!now.udp.count(p)) return false;
      return true;
    }, 60000);
    EXPECT_TRUE(all) << "listening TCP " << shown(now.tcp) << " UDP " << shown(now.udp) << "\nthe page: TCP "
                     << shown(doc.tcp) << " UDP " << shown(doc.udp);
    now = listening(unit.pid());
    EXPECT_EQ(shown(now.tcp), shown(doc.tcp)) << "TCP ports that listen and the page's";
    EXPECT_EQ(shown(now.udp), shown(doc.udp)) << "UDP ports bound and the page's";
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
