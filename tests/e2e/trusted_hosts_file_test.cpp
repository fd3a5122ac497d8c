// trusted_hosts as the option file holds it, through the real program: a list longer
// than 239 characters is put in force whole (never cut into another list, its rest never
// read as another option), and a list of 17 entries is refused whole with a refusal line
// that ends with what the option takes and "- ignored".
//
// The unit's NET1 (eth1) is at 10.0.0.5/24 on a LAN played by a peer namespace that holds
// the addresses of the cases; the harness's configuration console connects over loopback
// (127.0.0.1, listed in every list). The door tried is the remote terminal (TCP 10001): it
// greets a host it serves with a reset ("\x1b" "c") and closes a refused host's
// connection without a byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "comm/tcpip/netns_util.h"
#include "e2e/e2e_unit.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

const char* const kUnit = "10.0.0.5";
constexpr uint16_t kRemoteTerminal = 10001;
const std::string kGreeting = "\x1b" "c";

// Entries "<prefix><first>" .. between commas.
std::string host_list(const std::string& prefix, int first, int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += (i ? "," : "") + prefix + std::to_string(first + i);
  return list;
}

// A 290-character trusted_hosts line of 16 entries (blanks before two of them) whose
// first 239 characters end in 10.0.0.7, the beginning of the listed 10.0.0.77: all that a
// 240-byte line buffer held, a list of its own.
std::string cut_line() {
  const std::string name = "trusted_hosts=";
  std::string list = "127.0.0.1," + host_list("192.168.200.", 101, 11) + ",";
  list += std::string(239 - name.size() - strlen("10.0.0.7") - list.size(), ' ') + "10.0.0.77,";
  list += host_list("192.168.200.", 201, 2) + ",";
  return name + list + std::string(290 - name.size() - list.size() - strlen("10.0.0.9"), ' ') + "10.0.0.9";
}

// The unit's NET1 on the LAN, the peer holding `addresses` (the first given to join).
bool join_lan(nstest::PeerNamespace& lan, std::initializer_list<const char*> addresses) {
  if (!e2e::sh("ip link del eth1")) return false;
  bool first = true;
  for (const char* a : addresses) {
    const std::string cidr = std::string(a) + "/24";
    if (!(first ? lan.join("eth1", "10.0.0.5/24", cidr) : lan.sh_in_peer("ip addr add " + cidr + " dev peer0")))
      return false;
    first = false;
  }
  return true;
}

// A TCP connection from `source` (an address of the peer) to the unit's `port`; -1 none.
int connect_from(const nstest::PeerNamespace& lan, const char* source, uint16_t port) {
  const int fd = lan.socket_in_peer(SOCK_STREAM);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = inet_addr(kUnit);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the remote terminal does with a connection from `source`: "served" (greeted and
// held), "refused" (closed without a byte), or what else it saw.
std::string terminal_answer(const nstest::PeerNamespace& lan, const char* source) {
  const int fd = connect_from(lan, source, kRemoteTerminal);
  if (fd < 0) return "no connection";
  std::string got;
  bool closed = false;
  const auto start = e2e::Clock::now();
  while (!closed && got.find(kGreeting) == std::string::npos && e2e::ms_since(start) < 10000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char b[4096];
    const ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) closed = true;
    else got.append(b, static_cast<size_t>(n));
  }
  close(fd);
  if (got.find(kGreeting) != std::string::npos) return "served";
  if (closed && got.empty()) return "refused";
  return "closed=" + std::to_string(closed) + " after " + std::to_string(got.size()) + " bytes";
}

// The output line (from its line break) that holds `needle`; "" when there is none.
std::string line_with(const std::string& log, const std::string& needle) {
  const size_t at = log.find(needle);
  if (at == std::string::npos) return "";
  const size_t begin = log.rfind('\n', at);
  const size_t end = log.find('\n', at);
  return log.substr(begin == std::string::npos ? 0 : begin + 1,
                    end == std::string::npos ? std::string::npos : end - (begin == std::string::npos ? 0 : begin + 1));
}

TEST(TrustedHostsFile, ALineLongerThan239CharactersIsInForceWholeNeverCutIntoAnotherList) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    nstest::PeerNamespace lan;
    ASSERT_TRUE(join_lan(lan, {"10.0.0.7", "10.0.0.77", "10.0.0.9"}));
    const std::string line = cut_line();
    ASSERT_EQ(line.size(), 290u);
    Unit unit(line + "\n");
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    EXPECT_TRUE(e2e::wait_for([&] {
      const int fd = connect_from(lan, "10.0.0.9", kRemoteTerminal);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }, 30000)) << "the remote terminal does not listen";
    // The list's last entry and the one the cut fell in are served; the address the cut
    // would have made of it is a stranger.
    EXPECT_EQ(terminal_answer(lan, "10.0.0.9"), "served") << unit.log_tail();
    EXPECT_EQ(terminal_answer(lan, "10.0.0.77"), "served") << unit.log_tail();
    EXPECT_EQ(terminal_answer(lan, "10.0.0.7"), "refused") << unit.log_tail();
    const std::string log = unit.log();
    EXPECT_NE(log.find("trusted_hosts: the doors without a login serve only 127.0.0.1,192.168.200.101,"),
              std::string::npos)
        << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([&] {
      return unit.log().find("trusted_hosts: refused TCP port 10001 to 10.0.0.7") != std::string::npos;
    }, 10000)) << unit.log_tail();
    EXPECT_EQ(log.find("unrecognized argument"), std::string::npos) << unit.log_tail();
    EXPECT_EQ(log.find("bad value trusted_hosts"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

TEST(TrustedHostsFile, ASeventeenEntryLineIsRefusedWholeWithItsReason) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    nstest::PeerNamespace lan;
    ASSERT_TRUE(join_lan(lan, {"10.0.0.7", "10.0.0.8"}));
    Unit unit("trusted_hosts=127.0.0.1,10.0.0.7," + host_list("10.0.1.", 1, 15) + "\n");
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    // Nothing of the list is in force: the unlisted 10.0.0.8 is served as by a unit
    // without the option.
    EXPECT_TRUE(e2e::wait_for([&] { return terminal_answer(lan, "10.0.0.8") == "served"; }, 30000))
        << terminal_answer(lan, "10.0.0.8") << "\n" << unit.log_tail();
    const std::string log = unit.log();
    const std::string refusal = line_with(log, "QMXARG: bad value trusted_hosts=127.0.0.1,10.0.0.7,10.0.1.1,");
    EXPECT_NE(refusal.find(" (takes IPv4 addresses"), std::string::npos) << refusal << "\n" << unit.log_tail();
    EXPECT_NE(refusal.find("(at most 16)) - ignored "), std::string::npos) << refusal << "\n" << unit.log_tail();
    EXPECT_EQ(log.find("the doors without a login serve only"), std::string::npos) << unit.log_tail();
    EXPECT_EQ(log.find("trusted_hosts: refused"), std::string::npos) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
