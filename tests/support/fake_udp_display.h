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

namespace qmxtest {

class FakeUdpDisplay {
 public:
  using Clock = std::chrono::steady_clock;
  struct Datagram {
    std::vector<uint8_t> bytes;
    Clock::time_point at;
  };

  // Listens on `address`, port `port` (0: any; read it back with port()).
  explicit FakeUdpDisplay(const char* address, uint16_t port = 0) : address_(address) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int size = 8 << 20;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  ~FakeUdpDisplay() {
    running_ = false;
    thread_.join();
    close(fd_);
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
      if (poll(&p, 1, 5) <= 0) continue;
      uint8_t buffer[2048];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) continue;
      const Clock::time_point now = Clock::now();
      std::lock_guard<std::mutex> g(lock_);
      datagrams_.push_back({std::vector<uint8_t>(buffer, buffer + n), now});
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
