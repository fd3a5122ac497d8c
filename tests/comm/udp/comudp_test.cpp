// The three UDP handle tables on loopback (ports found free by the test), and the
// broadcasts through the adapters inside a network namespace the test made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "comm/comm_hooks.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "comm/tcpip/netns_util.h"
#include "comm/hostlist.h"
#include "comm/udp/comudp.h"
#include "comm/udp/comudp2.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "support/child_process.h"
#include "platform/paths.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

// Exercises the three UDP handle tables with real datagrams exchanged with plain Peer sockets,
// checking return codes, out-parameters, event flags and the bytes on the wire. The tables belong
// to the whole process, so the ComUdpTest fixture initialises them before and after each of its
// cases. Ports are chosen by the kernel and read back with getsockname, which lets the cases run
// beside other programs. The broadcast cases depend on the machine's adapters, so they run in a
// forked child with a network namespace of its own and hand their result back as its exit status.
constexpr DWORD LOOPBACK = 0x7F000001;

// A plain UDP socket of the test on loopback (port 0: a free one), with SO_BROADCAST
// and the destination address of each datagram reported.
struct Peer {
  int fd = -1;
  WORD port = 0;
  // Binds at once, so the port is known before anything is sent: getsockname reads back the number
  // the kernel chose. Addresses are passed in host byte order.
  explicit Peer(DWORD address = LOOPBACK, WORD bind_port = 0) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Makes recvmsg deliver the destination address in a control message. Without it Datagram::to
    // would stay 0, and a broadcast could not be told from a datagram sent to one address.
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(bind_port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
  // Cases that only wanted a port number have closed fd already and set it to -1; close(-1) then
  // just fails and touches no other descriptor.
  ~Peer() { close(fd); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  void send_to(WORD to_port, const std::string& data, DWORD to = LOOPBACK) const {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(to);
    a.sin_port = htons(to_port);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Addresses and ports are in host byte order, so they compare directly with constants such as
  // LOOPBACK.
  struct Datagram {
    std::string data;
    DWORD from = 0;
    WORD from_port = 0;
    DWORD to = 0;
  };
  // Every datagram that arrives within ms.
  std::vector<Datagram> receive_all(int ms) const {
    std::vector<Datagram> got;
    pollfd p = {fd, POLLIN, 0};
    // The first datagram may take the whole of ms, but after each one the wait drops to 100 ms.
    // With receive_all(2000), one datagram that arrives at once costs about 100 ms, and silence
    // costs the full 2,000.
    while (poll(&p, 1, ms) > 0) {
      // A datagram longer than 2,048 bytes would be cut here; the ones in these tests are far
      // shorter.
      char buf[2048];
      char control[256];
      sockaddr_in from = {};
      iovec iov = {buf, sizeof buf};
      msghdr m = {};
      m.msg_name = &from;
      m.msg_namelen = sizeof from;
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(fd, &m, 0);
      if (n < 0) break;
      Datagram d;
      d.data.assign(buf, static_cast<size_t>(n));
      d.from = ntohl(from.sin_addr.s_addr);
      d.from_port = ntohs(from.sin_port);
      // The destination comes as one of possibly several control messages, so the list is searched
      // for the IP_PKTINFO entry.
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
          d.to = ntohl(reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr.s_addr);
      got.push_back(d);
      ms = 100;
    }
    return got;
  }
};

// Gives the port a socket is really bound to. It is needed for handles installed with port 0,
// since their ip_port field goes on holding 0.
WORD local_port(SOCKET s) {
  sockaddr_in a = {};
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

// Builds a datagram of the id and `extra` fill bytes: with "KMUDP001" and 16 that is 8 + 16 = 24
// bytes. The fill letter lets a case tell which datagram it received.
std::string id_and(const std::string& id, size_t extra, char fill = 'x') { return id + std::string(extra, fill); }

class ComUdpTest : public ::testing::Test {
 protected:
  // Fresh tables for each case matter because PacketIdReceive and the hand-out test expect the
  // first handle to be 0.
  void SetUp() override {
    comtcpip_sock_init();  // the traffic bits are read only after the network start-up
    comtcpip_netcfg_reset();
    UDPInit2();
    UDPInit();
    UDP2Init();
    UDP3Init();
  }
  void TearDown() override {
    UDPInit();
    UDP2Init();
    UDP3Init();
    UDPInit2();
  }
};

TEST_F(ComUdpTest, PacketIdReceive) {
  Peer peer;
  Peer probe;  // only to find a free port
  const WORD port = probe.port;
  // Closing the probe frees its port for the handle to bind. The -1 keeps the probe's destructor
  // from closing the same descriptor number after it has gone to another socket.
  close(probe.fd);
  probe.fd = -1;
  // 99 is no valid handle, so finding 0 afterwards proves that the install wrote it.
  WORD h = 99;
  ASSERT_EQ(_UDPInstall(0, port, TRUE, &h, "KMUDP001"), COMERR_OK);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(local_port(comudp_ctrl[h].hsock[0]), port);
  BYTE buffer[275];
  DWORD from = 1;
  WORD from_port = 1;
  unsigned length = sizeof buffer;
  peer.send_to(port, id_and("KMUDP001", 16));
  EXPECT_EQ(_UDPReceiveBuffer(h, &from, &from_port, buffer, &length, 2000), COMERR_OK);
  EXPECT_EQ(from, LOOPBACK);
  EXPECT_EQ(from_port, peer.port);
  EXPECT_EQ(length, 24u);
  // Reading the flag also clears it, so the second call gives 0.
  EXPECT_EQ(comudp_event_flag(h), COMUDP_EVT_RX);
  EXPECT_EQ(comudp_event_flag(h), 0u);
  // Another id: refused, out-parameters untouched, the handle goes on receiving.
  struct Refused {
    std::string datagram;
  };
  // A different id of the right length, a datagram shorter than the id, and an empty one. Each
  // ends the receive with COMERR_IDNOTFOUND.
  const Refused refused[] = {{id_and("KMUDP002", 16)}, {"KMUDP"}, {""}};
  for (const Refused& r : refused) {
    peer.send_to(port, r.datagram);
    from = 1;
    from_port = 1;
    length = sizeof buffer;
    EXPECT_EQ(_UDPReceiveBuffer(h, &from, &from_port, buffer, &length, 2000), COMERR_IDNOTFOUND) << r.datagram;
    EXPECT_EQ(from, 1u);
    EXPECT_EQ(from_port, 1);
    EXPECT_EQ(length, sizeof buffer);
  }
  // Refused datagrams raise no receive event.
  EXPECT_EQ(comudp_event_flag(h), 0u);
  peer.send_to(port, id_and("KMUDP001", 292));  // 300 bytes into 275
  length = sizeof buffer;
  EXPECT_EQ(_UDPReceiveBuffer(h, &from, &from_port, buffer, &length, 2000), COMERR_OK);
  // A datagram that is too long is cut, not refused, and the limit is one byte below the size
  // offered: 275 gives 274.
  EXPECT_EQ(length, 274u);
  // Nothing waiting with time-out 0: at once.
  length = sizeof buffer;
  EXPECT_EQ(_UDPReceiveBuffer(h, &from, &from_port, buffer, &length, 0), COMERR_RCVTIMEOUT);
  EXPECT_EQ(UDPReceiveWait(h, 0), COMERR_RCVTIMEOUT);
  // UDPReceivePacket takes no time-out, and with nothing queued it answers COMUDP_ERR_WAIT where
  // the waiting calls answer COMERR_RCVTIMEOUT.
  EXPECT_EQ(UDPReceivePacket(h, &from, &from_port, buffer, &length), COMUDP_ERR_WAIT);
  EXPECT_EQ(UDPUninstall(h), COMERR_OK);
}

// With trusted_hosts set, a datagram from an unlisted peer is dropped unread (the receive
// sees nothing), a listed peer's is taken, and a device the unit has sent to itself is
// answered as before.
TEST_F(ComUdpTest, TrustedHostsDropAStrangersDatagramsUnread) {
  // Addresses no other case sends to (the unit's sends are remembered for the process).
  constexpr DWORD kStranger = 0x7F000007;
  Peer stranger(kStranger);
  Peer trusted(0x7F000009);
  Peer probe;
  const WORD port = probe.port;
  close(probe.fd);
  probe.fd = -1;
  hostlist_clear();
  ASSERT_TRUE(hostlist_set("127.0.0.9"));
  WORD h = 99;
  ASSERT_EQ(_UDPInstall(0, port, TRUE, &h, "KMUDP001"), COMERR_OK);
  BYTE buffer[275];
  DWORD from = 1;
  WORD from_port = 1;
  unsigned length = sizeof buffer;
  const std::string out = qmxtest::captured_stdout([&] {
    // The datagram carries the right id, so only its source address can be the reason it is
    // dropped. The caller sees a plain time-out, not COMERR_IDNOTFOUND.
    stranger.send_to(port, id_and("KMUDP001", 16));
    EXPECT_EQ(_UDPReceiveBuffer(h, &from, &from_port, buffer, &length, 2000), COMERR_RCVTIMEOUT);
    EXPECT_EQ(from, 1u);
    EXPECT_EQ(comudp_event_flag(h), 0u);
    trusted.send_to(port, id_and("KMUDP001", 16, 't'));
    length = sizeof buffer;
    EXPECT_EQ(_UDPReceiveBuffer(h, &from, &from_port, buffer, &length, 2000), COMERR_OK);
    EXPECT_EQ(from, 0x7F000009u);
    // Byte 8 is the first one after the id, so the fill letter shows whose datagram was taken.
    EXPECT_EQ(buffer[8], 't');
    // A flood of refused datagrams: each receive gives up after a bounded number, and
    // the trusted peer's datagram behind them is still taken.
    for (int i = 0; i < 150; ++i) stranger.send_to(port, id_and("KMUDP001", 16));
    trusted.send_to(port, id_and("KMUDP001", 16, 'u'));
    bool taken = false;
    // One receive may give up before it has passed all 150 refused datagrams, so up to five are
    // allowed to reach the one behind them.
    for (int i = 0; i < 5 && !taken; ++i) {
      length = sizeof buffer;
      taken = _UDPReceiveBuffer(h, &from, &from_port, buffer, &length, 2000) == COMERR_OK;
    }
    EXPECT_TRUE(taken);
    EXPECT_EQ(buffer[8], 'u');
    // Once the unit has sent to the stranger's address through this handle, its
    // datagrams are answers there, and there alone: another handle's port refuses it.
    WORD other = 99;
    // A second handle with the same id, on a port picked by the kernel. It never sends to the
    // stranger, which shows that the learned address belongs to one handle and not to the process.
    ASSERT_EQ(_UDPInstall(0, 0, TRUE, &other, "KMUDP001"), COMERR_OK);
    const WORD other_port = local_port(comudp_ctrl[other].hsock[0]);
    BYTE hello[24] = {};
    // This send is what makes the stranger known to h: 'v' is then taken on h, while 'w' is
    // refused on the other handle.
    ASSERT_EQ(_UDPSendBuffer(h, kStranger, stranger.port, hello, sizeof hello, 1000, FALSE), COMERR_OK);
    stranger.send_to(port, id_and("KMUDP001", 16, 'v'));
    length = sizeof buffer;
    EXPECT_EQ(_UDPReceiveBuffer(h, &from, &from_port, buffer, &length, 2000), COMERR_OK);
    EXPECT_EQ(from, kStranger);
    stranger.send_to(other_port, id_and("KMUDP001", 16, 'w'));
    length = sizeof buffer;
    EXPECT_EQ(_UDPReceiveBuffer(other, &from, &from_port, buffer, &length, 1000), COMERR_RCVTIMEOUT);
    // The device gone from the handle: a stranger again.
    UDPForgetPeer(h, kStranger);
    stranger.send_to(port, id_and("KMUDP001", 16, 'x'));
    length = sizeof buffer;
    EXPECT_EQ(_UDPReceiveBuffer(h, &from, &from_port, buffer, &length, 1000), COMERR_RCVTIMEOUT);
    // Learned again, then the handle closed and its port opened anew: nothing is kept.
    ASSERT_EQ(_UDPSendBuffer(h, kStranger, stranger.port, hello, sizeof hello, 1000, FALSE), COMERR_OK);
    EXPECT_EQ(UDPUninstall(h), COMERR_OK);
    ASSERT_EQ(_UDPInstall(0, port, TRUE, &h, "KMUDP001"), COMERR_OK);
    stranger.send_to(port, id_and("KMUDP001", 16, 'y'));
    length = sizeof buffer;
    EXPECT_EQ(_UDPReceiveBuffer(h, &from, &from_port, buffer, &length, 1000), COMERR_RCVTIMEOUT);
    EXPECT_EQ(UDPUninstall(other), COMERR_OK);
  });
  // The stranger was refused on this port again and again, yet the console names it once: the
  // report is not repeated for each datagram.
  EXPECT_EQ(qmxtest::count_of(out, "trusted_hosts: refused UDP port " + std::to_string(port) + " to 127.0.0.7"), 1u)
      << out;
  EXPECT_NE(out.find("trusted_hosts: refused UDP port "), std::string::npos) << out;
  EXPECT_EQ(UDPUninstall(h), COMERR_OK);
  // The fixture does not reset the host list, so it is emptied here; otherwise later cases would
  // run with it set.
  hostlist_clear();
}

// The unit's own broadcasts come back to its doors (a discovery query to 10020): with
// trusted_hosts set they are taken as the unit's own, not refused as a stranger's.
TEST_F(ComUdpTest, TrustedHostsTakeTheUnitsOwnBroadcastBack) {
  Peer probe;
  const WORD port = probe.port;
  close(probe.fd);
  probe.fd = -1;
  hostlist_clear();
  // No datagram in this case comes from this address, so the list itself cannot be what lets the
  // query in.
  ASSERT_TRUE(hostlist_set("192.0.2.1"));
  WORD h = 99;
  ASSERT_EQ(_UDPInstall(0, port, TRUE, &h, "KMUDP001"), COMERR_OK);
  // The query is all zeros, and the receive on this handle wants the id in front, so the COMERR_OK
  // below also depends on the send having stamped it.
  BYTE query[24] = {};
  DWORD from = 0;
  WORD from_port = 0;
  BYTE buffer[64];
  unsigned length = sizeof buffer;
  const std::string out = qmxtest::captured_stdout([&] {
    // To all ones on loopback: Linux hands a broadcast on lo back to the sender's host.
    ASSERT_EQ(UDPSendBufferRX(h, 0, port, query, sizeof query, 1000), COMERR_OK);
    EXPECT_EQ(_UDPReceiveBuffer(h, &from, &from_port, buffer, &length, 2000), COMERR_OK);
  });
  EXPECT_EQ(out.find("trusted_hosts: refused"), std::string::npos) << out;
  EXPECT_EQ(UDPUninstall(h), COMERR_OK);
  hostlist_clear();
}

TEST_F(ComUdpTest, EmptyIdAcceptsEverythingAndStampsNothing) {
  Peer peer;
  WORD h = 99;
  // A null id turns the check off: "hi" is shorter than an id and is still taken. The receive
  // below also passes null for the source address and port.
  ASSERT_EQ(_UDPInstall(0, 0, TRUE, &h, nullptr), COMERR_OK);
  const WORD port = local_port(comudp_ctrl[h].hsock[0]);
  peer.send_to(port, "hi");
  BYTE buffer[64];
  unsigned length = sizeof buffer;
  EXPECT_EQ(_UDPReceiveBuffer(h, nullptr, nullptr, buffer, &length, 2000), COMERR_OK);
  EXPECT_EQ(length, 2u);
  BYTE out[] = "plain";
  // Length 5 leaves out the literal's closing zero. The peer must get these bytes as they are,
  // with no id written over them.
  EXPECT_EQ(_UDPSendBuffer(h, LOOPBACK, peer.port, out, 5, 1000, FALSE), COMERR_OK);
  const auto got = peer.receive_all(2000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "plain");
}

TEST_F(ComUdpTest, SendStampsIdFromTransmitSocket) {
  Peer peer;
  WORD h = 99;
  ASSERT_EQ(_UDPInstall(0, 0, TRUE, &h, "KMUDP001"), COMERR_OK);
  // ip_port keeps the port that was asked for, here 0, and not the one the kernel chose.
  const WORD handle_port = comudp_ctrl[h].ip_port;
  EXPECT_EQ(handle_port, 0);
  BYTE buffer[24];
  memset(buffer, '.', sizeof buffer);
  EXPECT_EQ(_UDPSendBuffer(h, LOOPBACK, peer.port, buffer, sizeof buffer, 1000, FALSE), COMERR_OK);
  // The id is written over the first 8 bytes of the caller's own buffer. A caller must therefore
  // pass writable memory and keep its data behind those bytes; here 16 of the 24 dots survive.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "KMUDP001");  // the caller's buffer
  EXPECT_EQ(comudp_event_flag(h), COMUDP_EVT_TX);
  const auto got = peer.receive_all(2000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "KMUDP001" + std::string(16, '.'));
  // The handle has two sockets: hsock[0] receives and hsock[1] transmits. A peer that answers to
  // the source port of this datagram would not reach the receive socket.
  EXPECT_EQ(got[0].from_port, local_port(comudp_ctrl[h].hsock[1]));
  EXPECT_NE(got[0].from_port, local_port(comudp_ctrl[h].hsock[0]));
  // A short buffer takes only as much of the id as fits.
  BYTE two[2] = {0, 0};
  EXPECT_EQ(_UDPSendBuffer(h, LOOPBACK, peer.port, two, 2, 1000, FALSE), COMERR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(two), 2), "KM");
  // Wait, then take one datagram.
  const WORD port = local_port(comudp_ctrl[h].hsock[0]);
  peer.send_to(port, id_and("KMUDP001", 4));
  peer.send_to(port, id_and("KMUDP001", 5));
  // Waiting takes nothing from the queue. The lengths 8 + 4 = 12 and 8 + 5 = 13 show that each
  // UDPReceivePacket then takes one datagram, in the order of sending.
  EXPECT_EQ(UDPReceiveWait(h, 2000), COMERR_OK);
  BYTE in[64];
  unsigned length = sizeof in;
  DWORD from = 0;
  WORD from_port = 0;
  EXPECT_EQ(UDPReceivePacket(h, &from, &from_port, in, &length), COMERR_OK);
  EXPECT_EQ(length, 12u);
  length = sizeof in;
  EXPECT_EQ(UDPReceivePacket(h, &from, &from_port, in, &length), COMERR_OK);
  EXPECT_EQ(length, 13u);
}

TEST_F(ComUdpTest, ReceiveBuffer3ChecksSourcePort) {
  Peer peer;
  Peer probe;
  const WORD port = probe.port;
  close(probe.fd);
  probe.fd = -1;
  WORD h = 99;
  ASSERT_EQ(_UDPInstall(0, port, TRUE, &h, "KMUDP001"), COMERR_OK);
  peer.send_to(port, "no id at all");
  BYTE buffer[64];
  unsigned length = sizeof buffer;
  DWORD from = 1;
  // The text carries no id, yet the answer is COMUDP_ERR_PORT and not COMERR_IDNOTFOUND: this call
  // judges the source port. The address stays at 1, untouched.
  EXPECT_EQ(UDPReceiveBuffer3(h, &from, nullptr, buffer, &length, 2000), COMUDP_ERR_PORT);
  EXPECT_EQ(from, 1u);
}

// 64 handles in each table; a 65th refused; a freed handle is the next one out; a
// handle freed twice, or never installed, is refused and never handed out twice.
TEST_F(ComUdpTest, HandleTablesHandOutEachHandleOnce) {
  // One row per table lets the same steps run on all three. The lambdas fix the install arguments;
  // they capture nothing, so they convert to plain function pointers.
  struct Table {
    const char* name;
    COMERR (*install)(WORD* handle);
    COMERR (*uninstall)(WORD handle);
  };
  const Table tables[] = {
      {"comudp", [](WORD* h) { return _UDPInstall(0, 0, TRUE, h, "KMUDP001"); }, UDPUninstall},
      {"comudp2", [](WORD* h) { return UDP2Install2(0, 0xFFFFFFFF, 5194, 0, TRUE, h); }, UDP2Uninstall},
      {"comudp3", [](WORD* h) { return UDP3Install(0, 0xFFFFFFFF, 0, TRUE, h); }, UDP3Uninstall},
  };
  for (const Table& t : tables) {
    for (WORD i = 0; i < COMUDP_HANDLES; i++) {
      WORD h = 999;
      ASSERT_EQ(t.install(&h), COMERR_OK) << t.name;
      // A fresh table hands its handles out in rising order, 0 to 63.
      EXPECT_EQ(h, i) << t.name;
    }
    WORD h = 777;
    EXPECT_EQ(t.install(&h), COMERR_NOHANDLE) << t.name;
    // A refused install leaves the caller's variable as it was.
    EXPECT_EQ(h, 777) << t.name;
    EXPECT_EQ(t.uninstall(17), COMERR_OK);
    const std::string out = qmxtest::captured_stdout([&] {
      // The refusal does not show in the return code, which is still COMERR_OK; only the "not
      // installed" line on the console tells.
      EXPECT_EQ(t.uninstall(17), COMERR_OK);  // twice: refused
      EXPECT_EQ(t.uninstall(64), COMERR_OK);  // no such handle: refused
    });
    EXPECT_NE(out.find("not installed"), std::string::npos) << t.name << out;
    EXPECT_EQ(t.install(&h), COMERR_OK);
    EXPECT_EQ(h, 17) << t.name;
    h = 777;
    // Handle 17 was the only free one and is out again, so the table must be full. Had the second
    // release put 17 back twice, this install would succeed.
    EXPECT_EQ(t.install(&h), COMERR_NOHANDLE) << t.name;
    std::set<WORD> distinct;
    for (WORD i = 0; i < COMUDP_HANDLES; i++) {
      EXPECT_EQ(t.uninstall(i), COMERR_OK);
    }
    // After all 64 are freed and taken again, the set holds 64 different numbers only if none was
    // given out twice.
    for (WORD i = 0; i < COMUDP_HANDLES; i++) {
      WORD again = 999;
      ASSERT_EQ(t.install(&again), COMERR_OK) << t.name;
      distinct.insert(again);
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(COMUDP_HANDLES)) << t.name;
    for (WORD i = 0; i < COMUDP_HANDLES; i++) t.uninstall(i);
  }
}

TEST_F(ComUdpTest, PeerPortTable) {
  Peer router;  // the peer port P
  Peer stranger;
  WORD h = 99;
  // In this table a handle is tied to the port its peer sends from, here the router's. Its own
  // port comes from the kernel and is read back below.
  ASSERT_EQ(UDP2Install2(0, 0xFFFFFFFF, router.port, 0, TRUE, &h), COMERR_OK);
  const WORD port = local_port(comudp2_ctrl[h].hsock[0]);
  BYTE buffer[64];
  unsigned length = sizeof buffer;
  DWORD from = 1;
  WORD from_port = 1;
  std::string out = qmxtest::captured_stdout([&] {
    router.send_to(port, "first");
    EXPECT_EQ(UDP2ReceiveBuffer(h, &from, &from_port, buffer, &length, 2000), COMERR_OK);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(from_port, router.port);
    stranger.send_to(port, "other");
    from = 1;
    from_port = 1;
    length = sizeof buffer;
    // The source port is wrong, so the datagram is refused and the address, port and length keep
    // the values set just before.
    EXPECT_EQ(UDP2ReceiveBuffer(h, &from, &from_port, buffer, &length, 2000), COMUDP_ERR_PORT);
    EXPECT_EQ(from, 1u);
    EXPECT_EQ(from_port, 1);
    EXPECT_EQ(length, sizeof buffer);
    router.send_to(port, "again");
    // No need to set length again, because the refusal left it at the buffer size.
    EXPECT_EQ(UDP2ReceiveBuffer(h, &from, &from_port, buffer, &length, 2000), COMERR_OK);
  });
  char line[64];
  snprintf(line, sizeof line, "comudp2:Recvd From : 127.0.0.1 %u", static_cast<unsigned>(router.port));
  // Two lines for the router's two datagrams.
  EXPECT_EQ(qmxtest::count_of(out, line), 2u) << out;
  // Reading the flag here clears the receive event, so the check after the send sees COMUDP_EVT_TX
  // alone.
  EXPECT_EQ(comudp2_event_flag(h), COMUDP_EVT_RX);
  // Port 0: to the peer port.
  const BYTE message[] = "\x01\x02\x03\x04";
  EXPECT_EQ(UDP2SendBuffer(h, LOOPBACK, 0, message, 4, 1000, FALSE), COMERR_OK);
  const auto got = router.receive_all(2000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, std::string("\x01\x02\x03\x04", 4));
  // Unlike the first table, this one sends from its receive socket, so an answer to the source
  // port comes back to the handle.
  EXPECT_EQ(got[0].from_port, port);
  EXPECT_EQ(comudp2_event_flag(h), COMUDP_EVT_TX);
}

TEST_F(ComUdpTest, DisplayTableSendsToPortGivenUnstamped) {
  Peer display;
  WORD h = 99;
  ASSERT_EQ(UDP3Install(0, 0xFFFFFFFF, 0, TRUE, &h), COMERR_OK);
  BYTE frame[18];
  // The bytes run from 0x80 to 0x91, all different, so an id stamped into the frame would show
  // both in the caller's buffer and at the display.
  for (int i = 0; i < 18; i++) frame[i] = static_cast<BYTE>(0x80 + i);
  const std::string before(reinterpret_cast<char*>(frame), sizeof frame);
  EXPECT_EQ(UDP3SendBuffer(h, LOOPBACK, display.port, frame, sizeof frame, 1000), COMERR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame), sizeof frame), before);
  const auto got = display.receive_all(2000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, before);
  EXPECT_EQ(comudp3_event_flag(h), COMUDP_EVT_TX);
  // Receiving accepts any source port.
  display.send_to(local_port(comudp3_ctrl[h].hsock), "back");
  BYTE buffer[16];
  unsigned length = sizeof buffer;
  WORD from_port = 0;
  EXPECT_EQ(UDP3ReceiveBuffer(h, nullptr, &from_port, buffer, &length, 2000), COMERR_OK);
  EXPECT_EQ(from_port, display.port);
}

// A clock the test sets by hand. It stands in for exec_timer_tick, so a second passes without
// waiting.
DWORD fake_now = 0;
DWORD fake_tick() { return fake_now; }
std::vector<std::vector<DWORD>> panel_events;
// Flattens each event into one row, with port, event and line first and the values after them, so
// that a whole report can be compared at once.
BOOL record_event(WORD port, WORD event, int line, const char*, const char*, WORD count, const DWORD* values) {
  std::vector<DWORD> v = {port, event, static_cast<DWORD>(line)};
  v.insert(v.end(), values, values + count);
  panel_events.push_back(v);
  return TRUE;
}

TEST_F(ComUdpTest, PanelReportAtMostOncePerSecond) {
  WORD h = 99;
  ASSERT_EQ(UDP3Install(0, 0xFFFFFFFF, 0, TRUE, &h), COMERR_OK);
  // The tick source and the hooks are global; both are saved here and put back at the end, so
  // later cases do not run on the fake clock.
  const auto saved_tick = exec_timer_tick;
  const COMM_HOOKS saved = comm_hooks;
  exec_timer_tick = fake_tick;
  comm_hooks.zez_data_event = record_event;
  panel_events.clear();
  fake_now = 50000;
  // The reports fall at 50000, 50100 and so on up to 50900. The first one passes and the nine
  // after it are within its second.
  for (int i = 0; i < 10; i++) {
    comudp3_zez_report(h, UIPDEVT_UDPTX, 0, 0xC0000205, 8900, __LINE__);
    fake_now += 100;  // ten reports within 1,000 ms
  }
  ASSERT_EQ(panel_events.size(), 1u);
  EXPECT_EQ(panel_events[0], (std::vector<DWORD>{0, UIPDEVT_UDPTX, 384, 3, h, 0xC0000205, 8900, 0}));
  // 1,001 ms after the report that passed, the next one goes through. The nine held back did not
  // restart the interval.
  fake_now = 50000 + 1001;
  comudp3_zez_report(h, UIPDEVT_UDPTX, 0, 0xC0000205, 8900, __LINE__);
  EXPECT_EQ(panel_events.size(), 2u);
  // The receive direction has its own stamp; a bad handle is ignored.
  comudp3_zez_report(h, UIPDEVT_UDPRX, 0, 0, 0, __LINE__);
  comudp3_zez_report(64, UIPDEVT_UDPRX, 0, 0, 0, __LINE__);
  EXPECT_EQ(panel_events.size(), 3u);
  exec_timer_tick = saved_tick;
  comm_hooks = saved;
}

// ---- Broadcasts through the adapters, inside a namespace ----

TEST(ComUdpNamespace, BroadcastThroughEveryAdapter) {
  // The body runs in a forked child, where a failed EXPECT would not reach the parent's test
  // result. NS_CHECK counts the failures instead, and the count becomes the exit status.
  const qmxtest::ChildResult r = nstest::in_namespace([](nstest::ChildChecks& c) {
    comtcpip_netcfg_reset();
    comm_tcpip_init();
    NS_CHECK(c, comm_tcpip_setup() == TRUE);
    UDPInit();
    Peer listener(0, 0);  // any address: sees the broadcasts
    WORD h = 99;
    NS_CHECK(c, _UDPInstall(0, 0, TRUE, &h, "KMUDP001") == COMERR_OK);
    NS_CHECK(c, comudp_set_tx_network_adapter(0) == TRUE);
    BYTE buffer[24] = {};
    NS_CHECK(c, _UDPSendBuffer(h, 0x0A090063, listener.port, buffer, sizeof buffer, 1000, TRUE) == COMERR_OK);
    // A set, because what matters is which addresses sent, not how many copies the listener heard.
    std::set<DWORD> sources;
    for (const auto& d : listener.receive_all(2000)) {
      NS_CHECK(c, d.to == 0xFFFFFFFF);
      NS_CHECK(c, d.data.compare(0, 8, "KMUDP001") == 0);
      sources.insert(d.from);
    }
    NS_CHECK(c, sources == (std::set<DWORD>{0x0A090105, 0x0A090005}));
    // An adapter without socket is skipped.
    close(comudp_tx_adapter[1].hsock);
    comudp_tx_adapter[1].hsock = -1;
    NS_CHECK(c, _UDPSendBuffer(h, 0, listener.port, buffer, sizeof buffer, 1000, TRUE) == COMERR_OK);
    sources.clear();
    for (const auto& d : listener.receive_all(2000)) sources.insert(d.from);
    NS_CHECK(c, sources == (std::set<DWORD>{0x0A090105}));
    close(comudp_tx_adapter[0].hsock);
    comudp_tx_adapter[0].hsock = -1;
    // With both adapters without a socket nothing can go out, and only then does the send report a
    // failure.
    NS_CHECK(c, _UDPSendBuffer(h, 0, listener.port, buffer, sizeof buffer, 1000, TRUE) == COMUDP_ERR_SEND);
    // A broadcast from the receive socket, whatever the address: the handle's port.
    NS_CHECK(c, UDPSendBufferRX(h, 0x01020304, listener.port, buffer, sizeof buffer, 1000) == COMERR_OK);
    const auto rx = listener.receive_all(2000);
    NS_CHECK(c, !rx.empty());
    for (const auto& d : rx) {
      NS_CHECK(c, d.to == 0xFFFFFFFF);
      NS_CHECK(c, d.from_port == local_port(comudp_ctrl[h].hsock[0]));
    }
  });
  EXPECT_TRUE(r.exited) << r.output;
  // 0 means that no check failed; 90 means that the namespace could not be made.
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ComUdpNamespace, OneDeviceBroadcastsFromTransmitSocket) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    nstest::ChildChecks c;
    // The namespace is built by hand because just one device may have an address: vpeer is brought
    // up without one, so the network set-up must count 1.
    if (unshare(CLONE_NEWNET) != 0 || !nstest::sh("ip link set lo up") ||
        !nstest::sh("ip link add eth0 type veth peer name vpeer") || !nstest::sh("ip addr add 10.9.0.5/24 dev eth0") ||
        !nstest::sh("ip link set eth0 up") || !nstest::sh("ip link set vpeer up") ||
        !nstest::sh("ip route add default dev eth0"))
      _exit(90);
    comtcpip_netcfg_reset();
    comm_tcpip_init();
    NS_CHECK(c, comm_tcpip_setup() == TRUE);
    NS_CHECK(c, comtcpip_number_network_devices == 1);
    UDPInit();
    Peer listener(0, 0);
    WORD h = 99;
    NS_CHECK(c, _UDPInstall(0, 0, TRUE, &h, "KMUDP001") == COMERR_OK);
    NS_CHECK(c, comudp_set_tx_network_adapter(0) == TRUE);
    BYTE buffer[24] = {};
    NS_CHECK(c, _UDPSendBuffer(h, 0x0A000063, listener.port, buffer, sizeof buffer, 1000, TRUE) == COMERR_OK);
    const auto got = listener.receive_all(2000);
    // Exactly one datagram, unlike the case above: with a single device the broadcast leaves once,
    // from the handle's own transmit socket hsock[1].
    NS_CHECK(c, got.size() == 1);
    for (const auto& d : got) {
      NS_CHECK(c, d.to == 0xFFFFFFFF);
      NS_CHECK(c, d.from_port == local_port(comudp_ctrl[h].hsock[1]));
    }
    // _exit does not flush stdio, so text still buffered would be missing from the output the
    // parent shows on failure.
    fflush(stdout);
    _exit(c.failures);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
