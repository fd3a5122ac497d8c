// Ping: the echo request, the checksum and the reply check, and real echoes in a
// network namespace of the test's own (its loopback up, its echo setting its own).
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <cstring>
#include <fstream>
#include <string>

#include "comm/tcpip/ping.h"
#include "tcpip_test_util.h"

namespace QMX_UNITY_ID {

using namespace tcptest;

namespace {

TEST(PingChecksum, KnownValues) {
  // RFC 1071's example words 0x0001 0xf203 0xf4f5 0xf6f7 sum to 0xddf2 (one's complement 0x220d).
  const BYTE data[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  const WORD sum = cal_chksum(reinterpret_cast<const WORD*>(data), sizeof data);
  EXPECT_EQ(0x220d, ntohs(sum));
  // An odd last byte counts as a word with a zero second byte.
  const BYTE odd[] = {0x12, 0x34, 0x56};
  const BYTE even[] = {0x12, 0x34, 0x56, 0x00};
  EXPECT_EQ(cal_chksum(reinterpret_cast<const WORD*>(even), 4), cal_chksum(reinterpret_cast<const WORD*>(odd), 3));
}

TEST(PingPacket, EchoRequestLayoutAndReplyCheck) {
  ping_set_identifier(0x1234);
  ASSERT_EQ(64, pack(1));
  const BYTE* p = ping_request();
  EXPECT_EQ(8, p[0]);
  EXPECT_EQ(0, p[1]);
  WORD id;
  WORD seq;
  memcpy(&id, p + 4, 2);
  memcpy(&seq, p + 6, 2);
  EXPECT_EQ(0x1234, id);
  EXPECT_EQ(1, seq);
  for (int i = 24; i < 64; i++) EXPECT_EQ(0, p[i]) << i;
  EXPECT_EQ(0, cal_chksum(reinterpret_cast<const WORD*>(p), 64)) << "the checksum covers all 64 bytes";
  // Replies: a 20-byte IP header, then the ICMP header.
  char reply[28] = {0x45};
  memcpy(reply + 20 + 4, &id, 2);
  EXPECT_EQ(1, unpack(reply, 28));
  reply[20] = 8;
  EXPECT_EQ(-1, unpack(reply, 28)) << "not an echo reply";
  reply[20] = 0;
  const WORD other = 0x4321;
  memcpy(reply + 24, &other, 2);
  EXPECT_EQ(-1, unpack(reply, 28)) << "another identifier";
  EXPECT_EQ(-1, unpack(reply, 27)) << "fewer than 8 bytes after the header";
}

// Brings the namespace's loopback up.
bool loopback_up() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr = {};
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return ok;
}

TEST(PingNamespace, RepliesUnresolvableNameAndSilentHost) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    if (unshare(CLONE_NEWNET) != 0 || !loopback_up()) {
      printf("\nSKIP no network namespace");
      fflush(stdout);
      _exit(0);
    }
    printf("\nreplies=%d", Ping("127.0.0.1", 3, FALSE, 2000));
    printf("\nunresolvable=%d", Ping("no-such-host.invalid", 1, FALSE, 500));
    {
      // The namespace's own setting: the host's is untouched.
      std::ofstream ignore("/proc/sys/net/ipv4/icmp_echo_ignore_all");
      ignore << "1\n";
    }
    const auto start = Clock::now();
    const int silent = Ping("127.0.0.1", 1, FALSE, 300);
    printf("\nsilent=%d after=%ld", silent, ms_since(start));
    fflush(stdout);
    _exit(0);
  });
  ASSERT_TRUE(r.exited) << r.output;
  if (r.output.find("SKIP") != std::string::npos) GTEST_SKIP() << "no network namespace here";
  EXPECT_NE(std::string::npos, r.output.find("\nreplies=3")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nunresolvable=0")) << r.output;
  const size_t at = r.output.find("\nsilent=");
  ASSERT_NE(std::string::npos, at) << r.output;
  int silent = -1;
  long after = -1;
  ASSERT_EQ(2, sscanf(r.output.c_str() + at, "\nsilent=%d after=%ld", &silent, &after)) << r.output;
  EXPECT_EQ(0, silent);
  EXPECT_GE(after, 300);
  EXPECT_LT(after, 2000);
}

}  // namespace

}  // namespace QMX_UNITY_ID
