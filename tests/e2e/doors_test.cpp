// The doors without a login, through the real program: the remote terminal's guarded
// maintenance sequences from a stranger and from a trusted host, every door with
// trusted_hosts set (a stranger gets nothing, a trusted host is served as before), and
// the TM port's bound of unregistered connections from one address.
//
// The unit's NET1 (eth1) is at 10.0.0.5/24 on a LAN played by a peer namespace that
// holds two addresses: 10.0.0.7, the engineering machine the station trusts, and 10.0.0.8,
// a stranger. The harness's configuration console connects over loopback (127.0.0.1).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/tcpip/netns_util.h"
#include "e2e/door_peers.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/tcp_text_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using e2e::address_of;
using e2e::pc_datagram;
using e2e::read_from;

const std::string ETX(1, '\x03');
const char* const kUnit = "10.0.0.5";
const char* const kTrusted = "10.0.0.7";
const char* const kStranger = "10.0.0.8";
const std::string kRefusedKeys = "Maintenance keys refused from a remote terminal whose host is not in trusted_hosts";

// Every record file of the configuration folder, by name.
std::map<std::string, std::string> record_files(const Unit& unit) {
  std::map<std::string, std::string> files;
  DIR* d = opendir(unit.config_dir().c_str());
  if (!d) return files;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".CFG") == 0)
      files[name] = e2e::read_file(unit.config_dir() + "/" + name);
  }
  closedir(d);
  return files;
}

// Routers defined over the configuration console, stored in their record file: the
// unit has record files to lose.
::testing::AssertionResult configure(Unit& unit, Console& console) {
  for (const char* name : {"RTA", "RTB"})
    if (!console.send_message(e2e::dr_videohub(name, 8, 8, 9990))) return ::testing::AssertionFailure() << "send";
  if (!unit.file_holds("DR", "RTB", 30000)) return ::testing::AssertionFailure() << "no DR.CFG\n" << unit.log_tail();
  // The files are written a few seconds after the stream pauses, and once more when the
  // configuration's activity times out: wait until they have held still for 16 s.
  std::map<std::string, std::string> before = record_files(unit);
  for (int quiet = 0; quiet < 8;) {
    sleep(2);
    const std::map<std::string, std::string> now = record_files(unit);
    quiet = now == before ? quiet + 1 : 0;
    before = now;
  }
  return ::testing::AssertionSuccess();
}

// ---- The remote terminal's guarded sequences ----

struct SequenceCase {
  const char* name;
  const char* keys;        // what the terminal sends
  const char* options;     // extra option lines
  bool taken;              // the unit carries the sequence out
  const char* action_text; // what the unit prints when it does
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

const SequenceCase kSequenceCases[] = {
    {"ExitFromAStranger", "\x01\x05", "", false, "Exiting "},
    {"FactoryClearFromAStranger", "\x01\x04", "", false, "Clearing "},
    {"ExitFromATrustedHost", "\x01\x05", "trusted_hosts=127.0.0.1\n", true, "Exiting "},
    {"FactoryClearFromATrustedHost", "\x01\x04", "trusted_hosts=127.0.0.1\n", true, "Clearing "},
};

class RemoteTerminalSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(RemoteTerminalSequences, TakenOnlyFromATrustedHost) {
  const SequenceCase c = GetParam();
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] {
    Unit unit(c.options);
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    ASSERT_TRUE(configure(unit, console));
    const std::map<std::string, std::string> before = record_files(unit);
    ASSERT_GT(before.size(), 1u);

    qmxtest::TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    ASSERT_NE(term.read_until("\x1b" "c", 10000).find("\x1b" "c"), std::string::npos);
    const size_t from = term.text().size();
    ASSERT_TRUE(term.send_text(c.keys));
    if (c.taken) {
      EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find(c.action_text) != std::string::npos; }, 20000))
          << unit.log_tail();
      EXPECT_TRUE(e2e::wait_for([&] { return !unit.running(); }, 30000)) << unit.log_tail();
      return;
    }
    // The one line, on the terminal and in the output; then well past the sequence's
    // 2 s of quiet nothing has run.
    EXPECT_NE(term.read_until(kRefusedKeys, 10000, from).find(kRefusedKeys, from), std::string::npos)
        << term.text().substr(from);
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find(kRefusedKeys) != std::string::npos; }, 10000));
    sleep(6);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    EXPECT_EQ(unit.log().find(c.action_text), std::string::npos) << unit.log_tail();
    EXPECT_EQ(e2e::count_of(unit.log(), kRefusedKeys), 1u) << unit.log_tail();
    const std::map<std::string, std::string> after = record_files(unit);
    for (const auto& [name, bytes] : before) {
      const auto found = after.find(name);
      EXPECT_TRUE(found != after.end() && found->second == bytes) << name << " changed or went";
    }
    EXPECT_EQ(after.size(), before.size());
    // The terminal still serves: the console's text keeps reaching it.
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("RTC", 8, 8, 9990)));
    EXPECT_TRUE(unit.file_holds("DR", "RTC", 30000)) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteTerminalSequences, ::testing::ValuesIn(kSequenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Every door with trusted_hosts set ----

// The unit's NET1 faces the LAN of the trusted machine and the stranger.
bool join_lan(nstest::PeerNamespace& lan) {
  // The default route carries the unit's broadcast answers (to 255.255.255.255).
  return e2e::sh("ip link del eth1") && lan.join("eth1", "10.0.0.5/24", "10.0.0.7/24") &&
         e2e::sh("ip route add default via 10.0.0.1 dev eth1") && lan.sh_in_peer("ip addr add 10.0.0.8/24 dev peer0");
}

// A socket of the peer namespace bound to `source` (port `source_port`, 0 any).
int peer_socket(const nstest::PeerNamespace& lan, int type, const char* source, uint16_t source_port = 0) {
  const int fd = lan.socket_in_peer(type);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  const sockaddr_in a = address_of(source, source_port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A TCP connection from `source` to the unit's `port`: -1 when it was not made.
int connect_from(const nstest::PeerNamespace& lan, const char* source, uint16_t port) {
  const int fd = peer_socket(lan, SOCK_STREAM, source);
  if (fd < 0) return -1;
  const sockaddr_in a = address_of(kUnit, port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Datagrams arriving at `fd` within `ms` from the unit.
std::vector<std::string> datagrams(int fd, long ms) {
  std::vector<std::string> got;
  const auto start = e2e::Clock::now();
  while (e2e::ms_since(start) < ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char b[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n > 0 && from.sin_addr.s_addr == inet_addr(kUnit)) got.emplace_back(b, static_cast<size_t>(n));
  }
  return got;
}

const std::string kUnitQuery = pc_datagram(0x80, 0x10, 4, 1);
const std::string kWhoIsOnline = pc_datagram(0x41, 0x10, 4, 1);

enum class Proto { Tcp, Udp };

// One door: where, the request that shows service, and what a trusted host gets back
// (for TCP on its connection; for UDP at the PC program's socket on `reply_port`, which
// sends the request and gets the unit's answer or broadcast). An empty `reply` on TCP:
// the trusted connection is held open.
struct DoorCase {
  const char* name;
  Proto proto;
  uint16_t port;
  std::string request;
  std::string reply;
  uint16_t reply_port;
  std::string repeat = "";  // sent every half second after the request until the reply comes
};

const DoorCase kDoorCases[] = {
    {"RemoteTerminal", Proto::Tcp, 10001, "", "\x1b" "c\x1b[2J", 0},
    {"RemoteLog", Proto::Tcp, 10022, "", "RMTLOG started at", 0},
    {"ExternalInterfacePort", Proto::Tcp, 10003, "ZPING1" + ETX, "ZPING" + ETX, 0},
    {"ExternalInterfacePlain", Proto::Tcp, 10002, "ZPING1" + ETX, "ZPING" + ETX, 0},
    // The registration takes the connection's first message alone.
    {"TmPort", Proto::Tcp, 10013, "ZZREG15" + ETX, "ZPING" + ETX, 0, "ZPING1" + ETX},
    {"ConfigurationConsole", Proto::Tcp, 10015, "ZCONSOL1" + ETX, "", 0},
    {"UnitToUnit", Proto::Tcp, 10000, "", "", 0},
    // Answered on the connection (the packet id is the datagrams' alone).
    {"SetupTcp", Proto::Tcp, 10023, kWhoIsOnline, "QMX-4000", 0},
    {"Discovery", Proto::Udp, 10020, kUnitQuery, "KMUDP001", 10020},
    {"SetupUdp", Proto::Udp, 10021, kWhoIsOnline, "KMUDP001", 10020},
};

// A stranger's try at one door: nothing comes back, a TCP connection is closed at once.
void stranger_gets_nothing(const nstest::PeerNamespace& lan, const DoorCase& c, int reply_fd) {
  if (c.proto == Proto::Tcp) {
    const int fd = connect_from(lan, kStranger, c.port);
    ASSERT_GE(fd, 0) << c.name;
    send_all(fd, c.request);  // may fail once the unit has closed it
    bool closed = false;
    const std::string got = read_from(fd, 10000, "", &closed);
    close(fd);
    EXPECT_TRUE(closed) << c.name << ": the stranger's connection was left open";
    EXPECT_EQ(got, "") << c.name;
  } else {
    // From the stranger's own port: an answer would come back there (or as a broadcast
    // to the PC program's port).
    const int fd = peer_socket(lan, SOCK_DGRAM, kStranger);
    ASSERT_GE(fd, 0);
    const sockaddr_in to = address_of(kUnit, c.port);
    ASSERT_EQ(sendto(fd, c.request.data(), c.request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(c.request.size()));
    EXPECT_TRUE(datagrams(fd, 3000).empty()) << c.name << ": the stranger got a reply";
    close(fd);
  }
  if (reply_fd >= 0) EXPECT_TRUE(datagrams(reply_fd, 1000).empty()) << c.name << ": the stranger got a reply";
}

// The trusted host's try: served as the door always served.
void trusted_is_served(const nstest::PeerNamespace& lan, const DoorCase& c, int reply_fd) {
  if (c.proto == Proto::Tcp) {
    const int fd = connect_from(lan, kTrusted, c.port);
    ASSERT_GE(fd, 0) << c.name;
    ASSERT_TRUE(send_all(fd, c.request)) << c.name;
    bool closed = false;
    std::string got;
    if (c.repeat.empty()) {
      got = read_from(fd, c.reply.empty() ? 3000 : 20000, c.reply, &closed);
    } else {
      e2e::wait_for([&] {
        send_all(fd, c.repeat);
        got += read_from(fd, 500, c.reply, &closed);
        return closed || got.find(c.reply) != std::string::npos;
      }, 20000);
    }
    close(fd);
    if (c.reply.empty()) {
      EXPECT_FALSE(closed) << c.name << ": the trusted connection was closed";
    } else if (reply_fd < 0) {
      EXPECT_NE(got.find(c.reply), std::string::npos) << c.name << " got " << got.size() << " bytes";
    }
    if (reply_fd >= 0) EXPECT_FALSE(datagrams(reply_fd, 5000).empty()) << c.name << ": no reply";
    return;
  }
  // The PC program's socket sends from the trusted address (the peer's first).
  std::vector<std::string> got;
  const sockaddr_in to = address_of(kUnit, c.port);
  EXPECT_TRUE(e2e::wait_for([&] {
    sendto(reply_fd, c.request.data(), c.request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    got = datagrams(reply_fd, 700);
    return !got.empty();
  }, 20000)) << c.name << ": no reply";
  if (!got.empty()) EXPECT_EQ(got[0].compare(0, c.reply.size(), c.reply), 0) << c.name;
}

// A TM client's registration and its ping answered (within 20 s).
bool tm_registers_and_pings(int fd) {
  if (!send_all(fd, "ZZREG15" + ETX)) return false;
  std::string got;
  bool closed = false;
  return e2e::wait_for([&] {
    send_all(fd, "ZPING1" + ETX);
    got += read_from(fd, 500, "ZPING" + ETX, &closed);
    return closed || got.find("ZPING" + ETX) != std::string::npos;
  }, 20000) && !closed;
}

TEST(Doors, WithTrustedHostsAStrangerGetsNoServiceAtAnyDoorAndTheTrustedHostIsServed) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    nstest::PeerNamespace lan;
    ASSERT_TRUE(join_lan(lan));
    Unit unit("remote_logger=on\nwebserver=on\ntrusted_hosts=127.0.0.1,10.0.0.7\n");
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    EXPECT_NE(unit.log().find("trusted_hosts: the doors without a login serve only 127.0.0.1,10.0.0.7"),
              std::string::npos)
        << unit.log_tail();
    // The PC program's reply ports on the trusted address (the unit answers there or by
    // broadcast).
    std::map<uint16_t, int> reply_fds;
    for (const DoorCase& c : kDoorCases) {
      if (c.reply_port == 0 || reply_fds.count(c.reply_port)) continue;
      reply_fds[c.reply_port] = peer_socket(lan, SOCK_DGRAM, "0.0.0.0", c.reply_port);
      ASSERT_GE(reply_fds[c.reply_port], 0) << c.reply_port;
    }
    const auto reply_fd = [&](const DoorCase& c) { return c.reply_port ? reply_fds[c.reply_port] : -1; };
    // Listening before the first try.
    for (const DoorCase& c : kDoorCases) {
      if (c.proto != Proto::Tcp) continue;
      EXPECT_TRUE(e2e::wait_for([&] {
        const int fd = connect_from(lan, kTrusted, c.port);
        if (fd >= 0) close(fd);
        return fd >= 0;
      }, 30000)) << c.name << " does not listen";
    }
    for (const DoorCase& c : kDoorCases) stranger_gets_nothing(lan, c, reply_fd(c));
    // Another try of the stranger within the minute: refused again, no second line.
    stranger_gets_nothing(lan, kDoorCases[0], -1);
    for (const DoorCase& c : kDoorCases) {
      const std::string line = std::string("trusted_hosts: refused ") + (c.proto == Proto::Tcp ? "TCP" : "UDP") +
                               " port " + std::to_string(c.port) + " to " + kStranger;
      EXPECT_EQ(e2e::count_of(unit.log(), line), 1u) << line << "\n" << unit.log_tail();
    }
    for (const DoorCase& c : kDoorCases) trusted_is_served(lan, c, reply_fd(c));
    // The trusted machine's console connections took the console's place from the
    // harness's link, as a new console always does: connect it again.
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    // A configuration message from the stranger on the console port changes nothing.
    const int fd = connect_from(lan, kStranger, 10015);
    ASSERT_GE(fd, 0);
    send_all(fd, "ZCONSOL1" + ETX + e2e::dr_videohub("STRANGE", 8, 8, 9990) + ETX);
    bool closed = false;
    read_from(fd, 5000, "", &closed);
    close(fd);
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("OWN", 8, 8, 9990))) << unit.log_tail();
    EXPECT_TRUE(unit.file_holds("DR", "OWN", 30000)) << unit.log_tail();
    EXPECT_EQ(e2e::read_file(unit.record_file("DR")).find("STRANGE"), std::string::npos);
    // The web console's ports keep their own logins and serve the stranger as before:
    // the page on port 80 (which starts the websocket), and a connection to 3000 held.
    const int page = connect_from(lan, kStranger, 80);
    ASSERT_GE(page, 0);
    send_all(page, "GET / HTTP/1.0\r\nHost: 10.0.0.5\r\n\r\n");
    EXPECT_EQ(read_from(page, 20000, "HTTP/1.", &closed).rfind("HTTP/1.", 0), 0u);
    close(page);
    // The websocket answers a handshake without a session from the stranger as from the
    // trusted host: by its own rules, not the list's.
    const std::string handshake =
        "GET / HTTP/1.1\r\nHost: 10.0.0.5:3000\r\nOrigin: http://10.0.0.5\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string answer[2];
    bool ended[2] = {false, false};
    const char* const from[2] = {kTrusted, kStranger};
    for (int i = 0; i < 2; ++i) {
      int ws = -1;
      EXPECT_TRUE(e2e::wait_for([&] { return (ws = connect_from(lan, from[i], 3000)) >= 0; }, 20000)) << from[i];
      send_all(ws, handshake);
      answer[i] = read_from(ws, 5000, "\r\n\r\n", &ended[i]).substr(0, 12);
      close(ws);
    }
    EXPECT_EQ(answer[1], answer[0]);
    EXPECT_EQ(ended[1], ended[0]);
    EXPECT_EQ(unit.log().find("refused TCP port 3000"), std::string::npos) << unit.log_tail();
    // The unit's own broadcasts come back to its doors: they are its own, never refused
    // as a stranger's (regression: "refused UDP port 10020 to 10.0.0.5" every minute).
    EXPECT_EQ(unit.log().find(std::string(" to ") + kUnit + " ("), std::string::npos) << unit.log_tail();
    for (const auto& [port, rfd] : reply_fds) close(rfd);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

// The unit answers discovery by broadcast, and hears that broadcast at its own 10020:
// its own datagram, taken as such, never a stranger's refusal naming the unit's address
// (regression: "refused UDP port 10020 to 10.0.0.5" every minute).
TEST(Doors, WithTrustedHostsTheUnitsOwnBroadcastIsNotRefused) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    nstest::PeerNamespace lan;
    ASSERT_TRUE(join_lan(lan));
    Unit unit("trusted_hosts=127.0.0.1,10.0.0.7\n");
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    const DoorCase& discovery = kDoorCases[8];
    ASSERT_EQ(discovery.port, 10020);
    const int pc = peer_socket(lan, SOCK_DGRAM, "0.0.0.0", 10020);
    ASSERT_GE(pc, 0);
    trusted_is_served(lan, discovery, pc);
    sleep(2);
    EXPECT_EQ(unit.log().find("trusted_hosts: refused UDP port 10020"), std::string::npos) << unit.log_tail();
    close(pc);
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

TEST(Doors, UnsetEveryDoorServesEveryHostAndTheOutputSaysSo) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    nstest::PeerNamespace lan;
    ASSERT_TRUE(join_lan(lan));
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    EXPECT_EQ(e2e::count_of(unit.log(), "trusted_hosts not set: every door without a login serves every host"), 1u)
        << unit.log_tail();
    const DoorCase& tm = kDoorCases[4];
    ASSERT_EQ(tm.port, 10013);
    const int fd = connect_from(lan, kStranger, tm.port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(tm_registers_and_pings(fd)) << unit.log_tail();
    close(fd);
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

// ---- The TM port's bound of unregistered connections per address ----

TEST(Doors, TmPortOneAddressHoldingManyConnectionsKeepsNoClientOut) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    nstest::PeerNamespace lan;
    ASSERT_TRUE(join_lan(lan));
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    // 130 silent connections from one address: four wait for their registration, every
    // further one is closed at once.
    std::vector<int> held;
    for (int i = 0; i < 130; ++i) {
      const int fd = connect_from(lan, kStranger, 10013);
      ASSERT_GE(fd, 0) << i;
      held.push_back(fd);
    }
    int closed_count = 0;
    for (size_t i = 0; i < held.size(); ++i) {
      bool closed = false;
      read_from(held[i], i < 4 ? 300 : 10000, "", &closed);
      if (closed) ++closed_count;
      if (i < 4) EXPECT_FALSE(closed) << "connection " << i << " closed before its registration time ran out";
    }
    EXPECT_EQ(closed_count, 126);
    // A client from another address registers and is answered while they are held.
    const int fd = connect_from(lan, kTrusted, 10013);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(tm_registers_and_pings(fd)) << unit.log_tail();
    close(fd);
    for (int h : held) close(h);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
