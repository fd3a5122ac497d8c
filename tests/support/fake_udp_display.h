// Test support: a display listening for datagrams on a loopback address (large receive
// buffer), keeping each datagram with the time it was read. No test framework and no
// program header here: the UDP display drivers' tests, the benchmarks and the
// black-box suite use it alike.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cstdint>

#include "support/fake_socket.h"

namespace qmxtest {

class FakeUdpDisplay {
 public:
  using Clock = std::chrono::steady_clock;
  struct Datagram {
    std::vector<uint8_t> bytes;
    Clock::time_point at;
    uint32_t from = 0;  // the sender's address (host order)
  };

  // Listens on `address`, port `port` (0: any; read it back with port()).
  explicit FakeUdpDisplay(const char* address, uint16_t port = 0) : address_(address) {
    fd_ = bind_socket(SOCK_DGRAM, address, port, &port_);
    bound_ = fd_ >= 0;
    const int size = 8 << 20;
    if (bound_ && setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  ~FakeUdpDisplay() {
    running_ = false;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  FakeUdpDisplay(const FakeUdpDisplay&) = delete;
  FakeUdpDisplay& operator=(const FakeUdpDisplay&) = delete;

  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  uint32_t address() const { return ntohl(inet_addr(address_.c_str())); }
  size_t count() {
    std::lock_guard<std::mutex> g(lock_);
    return datagrams_.size();
  }
  std::vector<Datagram> datagrams() {
    std::lock_guard<std::mutex> g(lock_);
    return datagrams_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    datagrams_.clear();
  }

 private:
  void run() {
    while (running_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buffer[2048];
      sockaddr_in from = {};
      socklen_t from_length = sizeof from;
      const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n < 0) continue;
      const Clock::time_point now = Clock::now();
      std::lock_guard<std::mutex> g(lock_);
      datagrams_.push_back({std::vector<uint8_t>(buffer, buffer + n), now, ntohl(from.sin_addr.s_addr)});
    }
  }

  std::string address_;
  uint16_t port_ = 0;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<Datagram> datagrams_;
};

}  // namespace qmxtest

namespace umdtest {
using qmxtest::FakeUdpDisplay;
}  // namespace umdtest
