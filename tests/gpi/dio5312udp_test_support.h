// Support of the 5312 UDP transport's tests: each case runs in a child in a network
// namespace of its own (the unit binds UDP 10016 on every address there), with the
// simulated devices in a second namespace joined by a veth pair, one address each:
// 10.53.0.2 and 10.53.0.3; the unit is 10.53.0.1. Time is the executive's fake tick.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/netns_util.h"
#include "comm/udp/comudp.h"
#include "gpi/dio5312_internal.h"
#include "gpi/dio5312udp.h"
#include "gpi/gpi_test_support.h"
#include "support/child_process.h"
#include "support/fake_5312.h"

namespace dio5312udptest {

constexpr DWORD kUnit = 0x0A350001;  // 10.53.0.1
constexpr DWORD kDevA = 0x0A350002;  // 10.53.0.2
constexpr DWORD kDevB = 0x0A350003;  // 10.53.0.3

struct Event {
  WORD device_no;
  WORD event;
  DWORD at;
};
struct Sent {
  std::vector<BYTE> bytes;
  DWORD at;
};
struct Recorder {
  std::mutex lock;
  std::vector<Event> events;
  std::vector<Sent> printed;  // every packet handed to the printer (sent and received)
  void clear() {
    std::lock_guard<std::mutex> g(lock);
    events.clear();
    printed.clear();
  }
  int count(WORD event) {
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (const Event& e : events) n += e.event == event;
    return n;
  }
};
inline Recorder& rec5312() {
  static Recorder r;
  return r;
}
inline void record_notify(WORD, WORD device_no, WORD event, int) {
  std::lock_guard<std::mutex> g(rec5312().lock);
  rec5312().events.push_back({device_no, event, gpitest::fake_now});
}
inline void record_print(WORD, const BYTE* message, WORD length) {
  std::lock_guard<std::mutex> g(rec5312().lock);
  rec5312().printed.push_back({std::vector<BYTE>(message, message + length), gpitest::fake_now});
}

// The two namespaces and a simulated device at each address.
class Net {
 public:
  bool make() {
    if (!peer_.join("eth53", "10.53.0.1/24", "10.53.0.2/24")) return false;
    if (!peer_.sh_in_peer("ip addr add 10.53.0.3/24 dev peer0")) return false;
    a = std::make_unique<qmxtest::Fake5312>(peer_.socket_in_peer(SOCK_DGRAM), "10.53.0.2", 1);
    b = std::make_unique<qmxtest::Fake5312>(peer_.socket_in_peer(SOCK_DGRAM), "10.53.0.3", 1);
    a->set_unit(kUnit);
    b->set_unit(kUnit);
    return a->bound() && b->bound();
  }
  // A socket in the peer namespace bound to address:port (a sender from another port).
  int socket_from(const char* address, uint16_t port) {
    const int fd = peer_.socket_in_peer(SOCK_DGRAM);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = inet_addr(address);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return -1;
    return fd;
  }
  std::unique_ptr<qmxtest::Fake5312> a, b;

 private:
  nstest::PeerNamespace peer_;
};

// Stores every datagram that reaches the unit: waits up to `ms` of real time for the
// first, then until the socket has been quiet for 60 ms; the number stored.
inline int receive_all(int ms = 2000) {
  int stored = 0;
  for (int waited = 0, quiet = 0; waited < ms && (stored == 0 || quiet < 60); waited += 20) {
    if (dio5312udp_receive(0, 20) == COMERR_OK) {
      stored++;
      quiet = 0;
    } else {
      quiet += 20;
    }
  }
  return stored;
}

struct Handed {
  WORD device_no;
  std::vector<BYTE> message;
};
// Opens, hands up and closes every stored packet; the messages handed up.
inline std::vector<Handed> process_all() {
  std::vector<Handed> out;
  for (int guard = 0; guard < 64; guard++) {
    dio5312udp_rx_buffer_lock(0);
    const bool waiting = dio5312udp_port_ctrl[0].rx_get != dio5312udp_port_ctrl[0].rx_put;
    if (!waiting) {
      dio5312udp_rx_buffer_unlock(0);
      break;
    }
    WORD device_no = 16;
    BYTE* data = nullptr;
    WORD length = 0;
    if (dio5312udp_receive_open(0, &device_no, &data, &length)) {
      out.push_back({device_no, std::vector<BYTE>(data, data + length)});
      dio5312udp_receive_close(0, device_no);
    }
    dio5312udp_rx_buffer_unlock(0);
  }
  return out;
}

// Queues one message for the device; the send-open result.
inline COMERR queue(WORD device_no, const std::vector<BYTE>& message) {
  BYTE* data = nullptr;
  WORD room = 0;
  const COMERR rc = dio5312udp_send_open(0, device_no, &data, &room);
  if (rc != COMERR_OK) return rc;
  memcpy(data, message.data(), message.size());
  dio5312udp_send_close(0, device_no, static_cast<WORD>(message.size()), 1000);
  return rc;
}

// The unit's 8-byte input query.
inline std::vector<BYTE> input_query() { return {0x01, 0x04, 0x01, 0x03, 0x00, 0x02, 0x00, 0x00}; }

inline std::string hex(const std::vector<uint8_t>& b) {
  std::string s;
  char t[4];
  for (uint8_t c : b) {
    snprintf(t, sizeof t, "%02X ", c);
    s += t;
  }
  return s;
}

// Runs body in a child in a network namespace of its own with the transport set up;
// the child's failures come back as this test's.
template <class Body>
void in_net(Body body) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    if (unshare(CLONE_NEWNET) != 0 || !nstest::sh("ip link set lo up")) {
      printf("\nnetwork namespace not made\n");
      fflush(stdout);
      _exit(90);
    }
    Net net;
    if (!net.make()) {
      printf("\npeer namespace not made\n");
      fflush(stdout);
      _exit(91);
    }
    TCPIP_installed = TRUE;
    comled_reset();
    rec5312().clear();
    dio5312udp_init();
    for (WORD& v : dio5312_port_ctrl[0].virtual_devices) v = DIO5312_DEVICE_NONE;
    dio5312udp_port_setup(0, record_notify, record_print);
    if (dio5312udp_port_ctrl[0].socket >= DIO5312UDP_SOCKET_NONE) {
      printf("\nport 10016 not opened\n");
      fflush(stdout);
      _exit(92);
    }
    body(net);
    dio5312udp_port_remove(0);
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace dio5312udptest
