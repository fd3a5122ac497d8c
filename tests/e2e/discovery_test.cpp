// The discovery responder of the real program: the unit's NET1 (eth1) is at 10.0.0.5/24
// with the default route via 10.0.0.1, and a PC program in a second network namespace
// (10.0.0.7, joined by a veth pair) queries it from UDP port 10020 as the PC set-up
// tool does. Checked byte for byte: the unit query's reply (serial number, address,
// mask, gateway and the unit id set over the console), silence for datagrams that are
// not queries, and the folder query's bare header.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "comm/tcpip/netns_util.h"
#include "e2e/door_peers.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using e2e::pc_datagram;

// The PC program's socket on port 10020 in its namespace (10.0.0.7). It is bound to
// every address: the unit's answers are broadcasts (the packet-id UDP layer sends a
// datagram that may be broadcast to 255.255.255.255 from the handle's transmit socket).
class PcProgram {
 public:
  explicit PcProgram(int fd, uint16_t port = 10020) : fd_(fd) {
    if (fd_ < 0) return;
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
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
  // The unit's datagrams that arrive within ms (from 10.0.0.5, or from `also`).
  std::vector<std::string> receive(int ms, const char* also = nullptr) const {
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
      if (from.sin_addr.s_addr == inet_addr("10.0.0.5") || (also && from.sin_addr.s_addr == inet_addr(also)))
        got.emplace_back(b, static_cast<size_t>(n));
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

// The unit's NET1 (eth1) at 10.0.0.5/24 on the PC program's LAN (10.0.0.7), with the
// default route via 10.0.0.1.
bool join_lan(nstest::PeerNamespace& lan) {
  return e2e::sh("ip link del eth1") && lan.join("eth1", "10.0.0.5/24", "10.0.0.7/24") &&
         e2e::sh("ip route add default via 10.0.0.1 dev eth1");
}

TEST(Discovery, ThePcProgramFindsTheUnitOverUdp) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    // The unit's NET1 faces the LAN of the PC program and carries the default route.
    nstest::PeerNamespace lan;
    ASSERT_TRUE(join_lan(lan));
    PcProgram pc(lan.socket_in_peer(SOCK_DGRAM));
    ASSERT_TRUE(pc.bound());

    Unit unit;
    std::ofstream(unit.root() + "/SERIAL.ID") << "310742\n";
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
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

// The fields of a setup-console message's data after the version string and bitmaps:
// number -> value. Empty when the data is not "001" NUL "04" and two bitmaps.
std::map<std::string, std::string> setup_fields(const std::string& message, std::string* bitmaps) {
  std::map<std::string, std::string> f;
  if (message.size() < 24 + 14 || message.compare(24, 4, std::string("001\0", 4)) != 0) return f;
  *bitmaps = message.substr(28, 10);
  size_t at = 38;
  while (at < message.size()) {
    const size_t nul = message.find('\0', at);
    if (nul == std::string::npos) return {};
    const std::string field = message.substr(at, nul - at);
    if (field.size() < 3 || field[2] != ':') return {};
    f[field.substr(0, 2)] += (f.count(field.substr(0, 2)) ? "|" : "") + field.substr(3);
    at = nul + 1;
  }
  return f;
}

// The setup header the unit sends: cmd 1, length n + 5, the function and class, flags
// 1, DataLength n; "" when any of that is wrong.
std::string check_setup_header(const std::string& m, uint8_t fc, uint8_t mc) {
  if (m.size() < 24) return "short";
  const size_t n = m.size() - 24;
  const auto word = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(m[at]) | (static_cast<uint8_t>(m[at + 1]) << 8)); };
  if (m.compare(0, 8, "KMUDP001") != 0) return "packet id";
  if (m[8] != 1) return "cmd";
  for (size_t i = 9; i < 17; i++)
    if (m[i]) return "transport words";
  if (word(17) != n + 5 || word(22) != n) return "lengths";
  if (static_cast<uint8_t>(m[19]) != fc || static_cast<uint8_t>(m[20]) != mc || m[21] != 1) return "function";
  return "";
}

// The identity file holding one AI record, as the unit stores it (record file version
// 1: the 16-byte header, then the record's used, next, previous, length, text CRC and
// CRC words and its 3-byte text).
std::string identity_file(const std::string& text) {
  std::string out = "KMAI";
  out.append(4, '\0');
  e2e::put16(&out, 1);
  e2e::put16(&out, 1);
  e2e::put16(&out, 0);
  e2e::put16(&out, e2e::crc16_arc(reinterpret_cast<const uint8_t*>(out.data()), 14));
  std::string rec;
  e2e::put16(&rec, 1);
  e2e::put16(&rec, 0xFFFF);
  e2e::put16(&rec, 0xFFFF);
  e2e::put16(&rec, static_cast<unsigned>(text.size()));
  e2e::put16(&rec, e2e::crc16_arc(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  e2e::put16(&rec, e2e::crc16_arc(reinterpret_cast<const uint8_t*>(rec.data()), 10));
  return out + rec + text;
}

std::string setup_message(uint8_t cmd, uint8_t fc, uint8_t mc, const std::string& data) {
  return pc_datagram(cmd, fc, mc, 1, data);
}

// Who is online, broadcast on the LAN from the PC program's port 10020 until at least
// `want` datagrams of the unit (from 10.0.0.5 or `also`) arrive in one round (20 s at most).
std::vector<std::string> who_is_online(const PcProgram& pc, size_t want, const char* also = nullptr) {
  const std::string who = setup_message(0x41, 0x10, 4, "");
  std::vector<std::string> got;
  e2e::wait_for([&] {
    if (!pc.send_to(who, "10.0.0.255", 10021)) return false;
    got = pc.receive(500, also);
    return got.size() >= want;
  }, 20000);
  return got;
}

// The interface's MAC written as the unit writes it: six decimal bytes joined by "-".
std::string mac_of(const char* interface) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  ifreq rq{};
  snprintf(rq.ifr_name, sizeof rq.ifr_name, "%s", interface);
  const bool ok = ioctl(fd, SIOCGIFHWADDR, &rq) == 0;
  close(fd);
  if (!ok) return "";
  const auto* b = reinterpret_cast<const unsigned char*>(rq.ifr_hwaddr.sa_data);
  char text[32];
  snprintf(text, sizeof text, "%u-%u-%u-%u-%u-%u", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

TEST(SetupConsole, WhoIsOnlineDeviceSetOverTcpAndAFolderRename) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    nstest::PeerNamespace lan;
    ASSERT_TRUE(join_lan(lan));
    PcProgram pc(lan.socket_in_peer(SOCK_DGRAM), 10020);
    PcProgram pc_tcp_replies(lan.socket_in_peer(SOCK_DGRAM), 10023);
    ASSERT_TRUE(pc.bound());
    ASSERT_TRUE(pc_tcp_replies.bound());
    const std::string mac = mac_of("eth1");
    ASSERT_FALSE(mac.empty());

    Unit unit;
    mkdir((unit.root() + "/home/OLD").c_str(), 0755);
    std::ofstream(unit.root() + "/home/OLD/SD.CFG") << "x";
    std::ofstream(unit.root() + "/SERIAL.ID") << "77";
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    // Who is online, broadcast on the LAN: one reply for the unit's one interface.
    std::vector<std::string> got = who_is_online(pc, 1);
    ASSERT_EQ(got.size(), 1u) << unit.log_tail();
    EXPECT_EQ(check_setup_header(got[0], 0x10, 5), "") << shown(got[0]);
    std::string bitmaps;
    std::map<std::string, std::string> f = setup_fields(got[0], &bitmaps);
    EXPECT_EQ(bitmaps, "0400000000") << shown(got[0]);
    EXPECT_EQ(f["01"], "Kelmora");
    EXPECT_EQ(f["02"], "QMX-4000");
    EXPECT_EQ(f["03"].rfind("QMX-4000 ", 0), 0u) << f["03"];
    EXPECT_EQ(f["04"], "1.0");
    EXPECT_EQ(f["05"], "77");
    EXPECT_EQ(f["06"], "10.0.0.5");
    EXPECT_EQ(f["07"], "10.0.0.5");
    EXPECT_EQ(f["08"], "255.255.255.0");
    EXPECT_EQ(f["09"], "10.0.0.1");
    EXPECT_EQ(f["0a"], "FALSE");
    EXPECT_EQ(f["0d"], mac);
    EXPECT_EQ(f["0e"], "02");  // unit id 1 (its identity file), plus one
    EXPECT_EQ(f["0f"], "02");
    EXPECT_EQ(f["11"].size(), 16u) << f["11"];

    // A device set over TCP naming the unit by its MAC (address bitmap: field 0d) and
    // setting the unit id (field bitmap: field 0f) to 7, sent in two writes; then two
    // messages in one write. Each is answered once, by UDP to the console's address and
    // the unit's server port.
    const std::string set_id = setup_message(0x41, 0x13, 1, std::string("001\0" "04" "1000" "4000", 14) + "0d:" + mac +
                                                                '\0' + "0f:08" + '\0');
    const std::string set_nothing = setup_message(0x41, 0x13, 1, std::string("001\0" "04" "1000" "0000", 14) + "0d:" +
                                                                     mac + '\0' + "07:10.0.0.9" + '\0');
    int fd = lan.socket_in_peer(SOCK_STREAM);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(10023);
    a.sin_addr.s_addr = inet_addr("10.0.0.5");
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(write(fd, set_id.data(), 30), 30);
    usleep(300000);
    ASSERT_EQ(write(fd, set_id.data() + 30, set_id.size() - 30), static_cast<ssize_t>(set_id.size() - 30));
    got = pc_tcp_replies.receive(5000);
    ASSERT_EQ(got.size(), 1u) << unit.log_tail();
    EXPECT_EQ(check_setup_header(got[0], 0x13, 6), "") << shown(got[0]);
    f = setup_fields(got[0], &bitmaps);
    EXPECT_EQ(f["02"], "VOD4000");
    EXPECT_EQ(f["06"], "10.0.0.5");
    EXPECT_EQ(f["0d"], mac);
    // The id record "ID7" is stored at once.
    const std::string id_file = unit.root() + "/root/QMXSYS/QMX.ID";
    EXPECT_TRUE(e2e::wait_for([&] { return e2e::read_file(id_file) == identity_file("ID7"); }, 10000))
        << shown(e2e::read_file(id_file)) << "\nwanted " << shown(identity_file("ID7")) << unit.log_tail();

    const std::string two = set_nothing + set_nothing;
    ASSERT_EQ(write(fd, two.data(), two.size()), static_cast<ssize_t>(two.size()));
    got = pc_tcp_replies.receive(3000);
    ASSERT_EQ(got.size(), 2u);
    for (const std::string& m : got) {
      f = setup_fields(m, &bitmaps);
      EXPECT_EQ(f["07"], "10.0.0.5") << shown(m);  // field 07 without its bit: unchanged
    }
    close(fd);

    // The same packet through the External Interface Port (10002), escaped as that
    // port's messages are ("\XX" for control bytes, bytes with the top bit set and the
    // backslash) and ended with ETX: answered by UDP to the client's address and 10002.
    PcProgram pc_eip_replies(lan.socket_in_peer(SOCK_DGRAM), 10002);
    ASSERT_TRUE(pc_eip_replies.bound());
    std::string escaped;
    for (unsigned char c : set_nothing) {
      if (c < 0x20 || c >= 0x80 || c == '\\') {
        char x[4];
        snprintf(x, sizeof x, "\\%02X", c);
        escaped += x;
      } else {
        escaped += static_cast<char>(c);
      }
    }
    escaped += '\x03';
    fd = lan.socket_in_peer(SOCK_STREAM);
    ASSERT_GE(fd, 0);
    a.sin_port = htons(10002);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(write(fd, escaped.data(), escaped.size()), static_cast<ssize_t>(escaped.size()));
    got = pc_eip_replies.receive(5000);
    ASSERT_EQ(got.size(), 1u) << unit.log_tail();
    EXPECT_EQ(check_setup_header(got[0], 0x13, 6), "") << shown(got[0]);
    f = setup_fields(got[0], &bitmaps);
    EXPECT_EQ(f["0d"], mac) << shown(got[0]);
    close(fd);

    // A folder command in a device set that names no unit: rename OLD to NEW.
    ASSERT_TRUE(pc.send_to(setup_message(0x41, 0x13, 1, std::string("15:0301OLD,0401NEW") + '\0'), "10.0.0.255", 10021));
    EXPECT_TRUE(e2e::wait_for([&] { return e2e::read_file(unit.root() + "/home/NEW/SD.CFG") == "x"; }, 5000));
    struct stat st;
    EXPECT_NE(stat((unit.root() + "/home/OLD").c_str(), &st), 0);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// A unit with two interfaces, NET1 (eth1, 10.0.0.5/24, the default route) and NET2
// (eth0, 10.1.0.5/24), both joined to the PC program's namespace: who-is-online is
// answered once per interface, each reply with that interface's own settings and MAC.
// Then a folder select "0201CFG2" sent as the PC program sends it: the root file names
// CFG2 (written whole), the unit restarts, and after the restart the configuration a
// user sends is stored in CFG2.
TEST(SetupConsole, TwoInterfacesAnswerWhoIsOnlineAndAFolderSelectRestartsInIt) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    nstest::PeerNamespace lan;
    ASSERT_TRUE(join_lan(lan));
    ASSERT_TRUE(lan.sh_in_peer("ip link add peer1 type veth peer name eth0 netns " + std::to_string(getpid())));
    ASSERT_TRUE(e2e::sh("ip addr add 10.1.0.5/24 dev eth0") && e2e::sh("ip link set eth0 up"));
    ASSERT_TRUE(lan.sh_in_peer("ip addr add 10.1.0.7/24 dev peer1") && lan.sh_in_peer("ip link set peer1 up"));
    PcProgram pc(lan.socket_in_peer(SOCK_DGRAM), 10020);
    ASSERT_TRUE(pc.bound());
    const std::string mac1 = mac_of("eth1"), mac2 = mac_of("eth0");
    ASSERT_FALSE(mac1.empty() || mac2.empty());

    Unit unit;
    mkdir((unit.root() + "/home/CFG2").c_str(), 0755);
    ASSERT_TRUE(unit.start());
    {
      Console console;
      ASSERT_TRUE(console.connect()) << unit.log_tail();
      ASSERT_TRUE(unit.loaded()) << unit.log_tail();

      const std::vector<std::string> got = who_is_online(pc, 4, "10.1.0.5");
      // The replies are broadcasts and the PC program sits on both LANs, so it hears
      // each reply on each of them: two different replies, each twice.
      std::string all;
      for (const std::string& m : got) all += shown(m) + "\n";
      const std::set<std::string> replies(got.begin(), got.end());
      ASSERT_EQ(replies.size(), 2u) << all;
      for (const std::string& m : replies) EXPECT_EQ(std::count(got.begin(), got.end(), m), 2) << all;
      std::map<std::string, std::map<std::string, std::string>> by_address;
      for (const std::string& m : replies) {
        EXPECT_EQ(check_setup_header(m, 0x10, 5), "") << shown(m);
        std::string bitmaps;
        std::map<std::string, std::string> f = setup_fields(m, &bitmaps);
        by_address[f["07"]] = f;
      }
      ASSERT_EQ(by_address.count("10.0.0.5"), 1u);
      ASSERT_EQ(by_address.count("10.1.0.5"), 1u);
      std::map<std::string, std::string>& net1 = by_address["10.0.0.5"];
      std::map<std::string, std::string>& net2 = by_address["10.1.0.5"];
      EXPECT_EQ(net1["06"], "10.0.0.5");
      EXPECT_EQ(net1["08"], "255.255.255.0");
      EXPECT_EQ(net1["09"], "10.0.0.1");
      EXPECT_EQ(net1["0d"], mac1);
      EXPECT_EQ(net2["06"], "10.1.0.5");
      EXPECT_EQ(net2["08"], "255.255.255.0");
      EXPECT_EQ(net2["09"], "0.0.0.0");  // the default route is NET1's
      EXPECT_EQ(net2["0d"], mac2);
      EXPECT_EQ(net1["11"].size(), 16u);
      EXPECT_EQ(net2["11"].size(), 16u);

      // The folder select: the root file is replaced whole and the unit restarts.
      ASSERT_TRUE(pc.send_to(setup_message(0x41, 0x13, 1, std::string("15:0201CFG2") + '\0'), "10.0.0.255", 10021));
      EXPECT_TRUE(e2e::wait_for([&] { return !unit.running(); }, 10000)) << unit.log_tail();
      EXPECT_EQ(e2e::read_file(unit.root() + "/home/QMXROOT.TXT"), "CFG2");
    }
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    ASSERT_TRUE(console.send_message(std::string("DR") + "10" + "00000000" + "00000000" + "00" + "010" + "010" + "VID" +
                                     '\0' + '\0'));
    EXPECT_TRUE(e2e::wait_for([&] { return e2e::read_file(unit.root() + "/home/CFG2/DR.CFG").find("VID") !=
                                           std::string::npos; }, 20000)) << unit.log_tail();
    EXPECT_EQ(e2e::read_file(unit.record_file("DR")).find("VID"), std::string::npos);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
