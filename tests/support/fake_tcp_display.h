// Test support: displays reached over TCP, which only listen to what the unit sends.
// FakeTcpDisplayServer listens on a loopback address and keeps the bytes of every
// connection the unit opens to it, each connection apart and all of them in arrival
// order (a display the unit connects to); stop() closes the listener and every
// connection (so a connect is refused), start() listens again on the same port. FakeTcpDisplayClient connects to a unit's listening port (retrying while the
// port is not yet open) and keeps what it receives (a display that connects to the
// unit). Neither sends anything. No program header here.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_socket.h"

namespace qmxtest {

class FakeTcpDisplayServer {
 public:
  // Listens on `address`, port `port` (0: any; read it back with port()).
  explicit FakeTcpDisplayServer(const char* address, uint16_t port = 0) : address_(address), port_(port) {
    start();
  }
  ~FakeTcpDisplayServer() { stop(); }
  FakeTcpDisplayServer(const FakeTcpDisplayServer&) = delete;
  FakeTcpDisplayServer& operator=(const FakeTcpDisplayServer&) = delete;

  // Listens (again, after stop(): on the same port). FALSE when the port cannot be had.
  bool start() {
    if (running_) return bound_;
    listen_fd_ = bind_socket(SOCK_STREAM, address_.c_str(), port_, &port_);
    bound_ = listen_fd_ >= 0;
    if (!bound_) return false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  // Closes the listener and every connection: a connect is refused until start().
  void stop() {
    if (!running_) return;
    running_ = false;
    thread_.join();
    std::lock_guard<std::mutex> g(lock_);
    for (Connection& c : connections_) {
      if (c.fd >= 0) close(c.fd);
      c.fd = -1;
    }
    close(listen_fd_);
    listen_fd_ = -1;
  }

  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  // The number of connections accepted so far.
  size_t connections() {
    std::lock_guard<std::mutex> g(lock_);
    return connections_.size();
  }
  // The number of connections open now.
  int open_connections() {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (const Connection& c : connections_) n += c.fd >= 0 ? 1 : 0;
    return n;
  }
  // The bytes received on connection `i` (in accept order).
  std::vector<uint8_t> bytes(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    return i < connections_.size() ? connections_[i].got : std::vector<uint8_t>();
  }
  // The bytes of every connection, in the order they arrived.
  std::vector<uint8_t> bytes() {
    std::lock_guard<std::mutex> g(lock_);
    return all_;
  }
  // Forgets the bytes received so far.
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    all_.clear();
    for (Connection& c : connections_) c.got.clear();
  }
  // TRUE while connection `i` is open.
  bool open(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    return i < connections_.size() && connections_[i].fd >= 0;
  }

 private:
  struct Connection {
    int fd = -1;
    std::vector<uint8_t> got;
  };

  void run() {
    while (running_) {
      std::vector<pollfd> polls{{listen_fd_, POLLIN, 0}};
      {
        std::lock_guard<std::mutex> g(lock_);
        for (const Connection& c : connections_) polls.push_back({c.fd, static_cast<short>(c.fd >= 0 ? POLLIN : 0), 0});
      }
      if (poll(polls.data(), polls.size(), 20) <= 0) continue;
      if (polls[0].revents & POLLIN) {
        const int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd >= 0) {
          std::lock_guard<std::mutex> g(lock_);
          connections_.push_back({fd, {}});
        }
      }
      for (size_t i = 1; i < polls.size(); ++i) {
        if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        uint8_t buffer[4096];
        const ssize_t n = recv(polls[i].fd, buffer, sizeof buffer, 0);
        std::lock_guard<std::mutex> g(lock_);
        Connection& c = connections_[i - 1];
        if (n <= 0) {
          close(c.fd);
          c.fd = -1;
          continue;
        }
        c.got.insert(c.got.end(), buffer, buffer + n);
        all_.insert(all_.end(), buffer, buffer + n);
      }
    }
  }

  std::string address_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  bool bound_ = false;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<Connection> connections_;
  std::vector<uint8_t> all_;
};

class FakeTcpDisplayClient {
 public:
  FakeTcpDisplayClient() = default;
  ~FakeTcpDisplayClient() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  FakeTcpDisplayClient(const FakeTcpDisplayClient&) = delete;
  FakeTcpDisplayClient& operator=(const FakeTcpDisplayClient&) = delete;

  // Connects to `address`:`port`, retrying every 100 ms for up to `ms`; then reads in
  // the background.
  bool connect_to(const char* address, uint16_t port, long ms) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      inet_pton(AF_INET, address, &a.sin_addr);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd_ = fd;
        open_ = true;
        running_ = true;
        thread_ = std::thread([this] { run(); });
        return true;
      }
      close(fd);
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::vector<uint8_t> bytes() {
    std::lock_guard<std::mutex> g(lock_);
    return got_;
  }
  size_t size() {
    std::lock_guard<std::mutex> g(lock_);
    return got_.size();
  }
  // TRUE when `m` has come after the first `from` bytes; searched in place, without a copy.
  bool holds_after(size_t from, const std::string& m) {
    std::lock_guard<std::mutex> g(lock_);
    if (got_.size() < from) return false;
    return std::search(got_.begin() + static_cast<long>(from), got_.end(), m.begin(), m.end()) != got_.end();
  }
  // FALSE once the unit has closed the connection.
  bool open() const { return open_; }

 private:
  void run() {
    while (running_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        open_ = false;
        return;
      }
      std::lock_guard<std::mutex> g(lock_);
      got_.insert(got_.end(), buffer, buffer + n);
    }
  }

  int fd_ = -1;
  std::atomic<bool> open_{false};
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<uint8_t> got_;
};

}  // namespace qmxtest
