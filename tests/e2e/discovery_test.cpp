// The discovery responder of the real program: the unit's NET1 (eth1) is at 10.0.0.5/24
// with the default route via 10.0.0.1, and a PC program in a second network namespace
// (10.0.0.7, joined by a veth pair) queries it from UDP port 10020 as the PC set-up
// tool does. Checked byte for byte: the unit query's reply (serial number, address,
// mask, gateway and the unit id set over the console), silence for datagrams that are
// not queries, and the folder query's bare header.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "comm/tcpip/netns_util.h"
#include "e2e/e2e_unit.h"

namespace {

using e2e::Console;
using e2e::Unit;

// A datagram of the PC program: "KMUDP001", cmd, mseq/aseq/didx/sidx 0, length
// (5 + data), function, class, flags, data length, data. Little-endian words.
std::string pc_datagram(uint8_t cmd, uint8_t fc, uint8_t mc, uint8_t flags, const std::string& data = "") {
  std::string d = "KMUDP001";
  d += static_cast<char>(cmd);
  d.append(8, '\0');
  const size_t length = data.size() + 5;
  d += static_cast<char>(length & 255);
  d += static_cast<char>(length >> 8);
  d += static_cast<char>(fc);
  d += static_cast<char>(mc);
  d += static_cast<char>(flags);
  d += static_cast<char>(data.size() & 255);
  d += static_cast<char>(data.size() >> 8);
  return d + data;
}

// The PC program's socket on port 10020 in its namespace (10.0.0.7). It is bound to
// every address: the unit's answers are broadcasts (the packet-id UDP layer sends a
// datagram that may be broadcast to 255.255.255.255 from the handle's transmit socket).
class PcProgram {
 public:
  explicit PcProgram(int fd) : fd_(fd) {
    if (fd_ < 0) return;
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(10020);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~PcProgram() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  bool send_to(const std::string& d, const char* address, uint16_t port) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(address);
    return sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(d.size());
  }
  // The unit's datagrams that arrive within ms.
  std::vector<std::string> receive(int ms) const {
    std::vector<std::string> got;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return got;
      char b[2048];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 0) return got;
      // From the unit (the program's own broadcast queries come back too).
      if (from.sin_addr.s_addr == inet_addr("10.0.0.5")) got.emplace_back(b, static_cast<size_t>(n));
      ms = 300;  // a second answer would follow at once
    }
  }

 private:
  int fd_;
  bool bound_ = false;
};

// The reply's header as the unit must send it: packet id, cmd 0x80, zero transport
// words, length n + 5 (0 for the bare header), function 0x10, class 5, flags 1, n.
std::string reply_header(size_t n) {
  std::string h = "KMUDP001";
  h += '\x80';
  h.append(8, '\0');
  const size_t length = n ? n + 5 : 0;
  h += static_cast<char>(length & 255);
  h += static_cast<char>(length >> 8);
  h += '\x10';
  h += '\x05';
  h += '\x01';
  h += static_cast<char>(n & 255);
  h += static_cast<char>(n >> 8);
  return h;
}

std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char t[8];
      snprintf(t, sizeof t, "<%02x>", c);
      out += t;
    }
  }
  return out;
}

TEST(Discovery, ThePcProgramFindsTheUnitOverUdp) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    // The unit's NET1 faces the LAN of the PC program and carries the default route.
    ASSERT_TRUE(e2e::sh("ip link del eth1"));
    nstest::PeerNamespace lan;
    ASSERT_TRUE(lan.join("eth1", "10.0.0.5/24", "10.0.0.7/24"));
    ASSERT_TRUE(e2e::sh("ip route add default via 10.0.0.1 dev eth1"));
    PcProgram pc(lan.socket_in_peer(SOCK_DGRAM));
    ASSERT_TRUE(pc.bound());

    Unit unit;
    std::ofstream(unit.root() + "/SERIAL.ID") << "310742\n";
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    // The unit id, set as a user sets it at the console: the AI message with the id's
    // digit (the unit then restarts after its delay, long after these checks).
    ASSERT_TRUE(console.send_message(std::string("AI3")));

    const std::string want_data = std::string("05:310742") + '\0' + "07:10.0.0.5" + '\0' + "08:255.255.255.0" +
                                  '\0' + "09:10.0.0.1" + '\0' + "0E:3" + '\0';
    const std::string want = reply_header(want_data.size()) + want_data;
    // The unit query, to the unit's address and as a broadcast on the LAN.
    std::vector<std::string> got;
    EXPECT_TRUE(e2e::wait_for([&] {
      if (!pc.send_to(pc_datagram(0x80, 0x10, 4, 1), "10.0.0.5", 10020)) return false;
      got = pc.receive(500);
      return got.size() == 1 && got[0] == want;
    }, 20000)) << (got.empty() ? std::string("nothing") : shown(got[0])) << "\nwanted " << shown(want)
               << unit.log_tail();
    ASSERT_TRUE(pc.send_to(pc_datagram(0x80, 0x10, 4, 1), "10.0.0.255", 10020));
    got = pc.receive(2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(shown(got[0]), shown(want));

    // Not queries: no answer.
    for (const std::string& d : {pc_datagram(0x80, 0x10, 4, 0), pc_datagram(0x80, 0x10, 5, 1),
                                 pc_datagram(0x80, 0x10, 4, 1).substr(0, 23),
                                 pc_datagram(0x80, 0x10, 4, 1, "abc").substr(0, 26)}) {
      ASSERT_TRUE(pc.send_to(d, "10.0.0.5", 10020));
      got = pc.receive(700);
      EXPECT_TRUE(got.empty()) << shown(d) << " answered with " << (got.empty() ? "" : shown(got[0]));
    }

    // The folder query: the bare 24-byte header.
    ASSERT_TRUE(pc.send_to(pc_datagram(0x80, 0x12, 1, 1), "10.0.0.5", 10020));
    got = pc.receive(2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(shown(got[0]), shown(reply_header(0)));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
