// UDP tables on loopback, each against the bare calls in the same run:
//  - UDP3SendBuffer of an 18-byte display frame, against one sendto of the same frame
//    (a thread drains the far end);
//  - _UDPReceiveBuffer of a datagram already waiting, against select + recvfrom.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "comm/tcpip/comtcpip.h"
#include "comm/udp/comudp.h"
#include "comm/udp/comudp2.h"
#include "platform/dbgout.h"

namespace {

constexpr DWORD LOOPBACK = 0x7F000001;

void setup_once() {
  static const bool done = [] {
    debug_init();
    comtcpip_sock_init();
    UDPInit();
    UDP3Init();
    return true;
  }();
  (void)done;
}

int bound_socket(WORD* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  *port = ntohs(a.sin_port);
  return fd;
}

// A far end that reads and drops everything until stopped.
struct Drain {
  WORD port = 0;
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread reader;
  Drain() {
    fd = bound_socket(&port);
    timeval tv = {0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    reader = std::thread([this] {
      char buf[64];
      while (!stop) recv(fd, buf, sizeof buf, 0);
    });
  }
  ~Drain() {
    stop = true;
    reader.join();
    close(fd);
  }
};

void BM_UDP3SendBuffer(benchmark::State& state) {
  setup_once();
  Drain far;
  WORD h = 64;
  UDP3Install(0, 0xFFFFFFFF, 0, TRUE, &h);
  BYTE frame[18] = {0x80, 0, 'C', 'A', 'M', ' ', '1'};
  for (auto _ : state) benchmark::DoNotOptimize(UDP3SendBuffer(h, LOOPBACK, far.port, frame, sizeof frame, 0));
  UDP3Uninstall(h);
}
BENCHMARK(BM_UDP3SendBuffer);

void BM_BareSendto(benchmark::State& state) {
  Drain far;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(LOOPBACK);
  to.sin_port = htons(far.port);
  BYTE frame[18] = {0x80, 0, 'C', 'A', 'M', ' ', '1'};
  for (auto _ : state)
    benchmark::DoNotOptimize(sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
  close(fd);
}
BENCHMARK(BM_BareSendto);

void BM_UDPReceiveBuffer(benchmark::State& state) {
  setup_once();
  WORD h = 64;
  _UDPInstall(0, 0, TRUE, &h, "KMUDP001");
  sockaddr_in a = {};
  socklen_t l = sizeof a;
  getsockname(comudp_ctrl[h].hsock[0], reinterpret_cast<sockaddr*>(&a), &l);
  WORD sender_port = 0;
  const int sender = bound_socket(&sender_port);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(LOOPBACK);
  to.sin_port = a.sin_port;
  const char datagram[] = "KMUDP001................";
  BYTE buffer[275];
  for (auto _ : state) {
    state.PauseTiming();
    sendto(sender, datagram, 24, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    state.ResumeTiming();
    unsigned length = sizeof buffer;
    benchmark::DoNotOptimize(_UDPReceiveBuffer(h, nullptr, nullptr, buffer, &length, 1000));
  }
  close(sender);
  UDPUninstall(h);
}
BENCHMARK(BM_UDPReceiveBuffer);

void BM_BareSelectRecvfrom(benchmark::State& state) {
  WORD port = 0;
  const int fd = bound_socket(&port);
  WORD sender_port = 0;
  const int sender = bound_socket(&sender_port);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(LOOPBACK);
  to.sin_port = htons(port);
  const char datagram[] = "KMUDP001................";
  BYTE buffer[275];
  for (auto _ : state) {
    state.PauseTiming();
    sendto(sender, datagram, 24, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    state.ResumeTiming();
    fd_set read_set;
    FD_ZERO(&read_set);
    FD_SET(fd, &read_set);
    timeval tv = {1, 0};
    select(fd + 1, &read_set, nullptr, nullptr, &tv);
    sockaddr_in from = {};
    socklen_t from_length = sizeof from;
    benchmark::DoNotOptimize(
        recvfrom(fd, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &from_length));
  }
  close(sender);
  close(fd);
}
BENCHMARK(BM_BareSelectRecvfrom);

}  // namespace
