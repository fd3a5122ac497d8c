// Test support: the listening end of a router that a TCP router driver dials. One
// connection at a time (a new one replaces the old, as a router restart would); every
// byte received is kept; a protocol class derived from it parses the pending bytes and
// answers. No program header here: the drivers are checked from outside.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "support/fake_socket.h"

namespace qmxtest {

class FakeTcpRouter {
 public:
  FakeTcpRouter(const FakeTcpRouter&) = delete;
  FakeTcpRouter& operator=(const FakeTcpRouter&) = delete;
  virtual ~FakeTcpRouter() { stop(); }

  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  bool connected() const { return client_fd_ >= 0; }
  int connections() const { return connections_; }
  int protocol_errors() const { return errors_; }
  std::string received() {
    std::lock_guard<std::mutex> g(lock_);
    return all_;
  }
  // Sends bytes unasked on the current connection; FALSE without one.
  bool send_text(const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    return client_fd_ >= 0 && send_locked(text);
  }
  // Closes the driver's connection.
  void drop() {
    std::lock_guard<std::mutex> g(lock_);
    if (client_fd_ >= 0) close(client_fd_);
    client_fd_ = -1;
  }

 protected:
  FakeTcpRouter(const char* address, uint16_t port) {
    listen_fd_ = bind_socket(SOCK_STREAM, address, port, &port_);
    bound_ = listen_fd_ >= 0;
  }
  // The derived class starts the thread once it is whole, and stops it in its destructor.
  void start() { thread_ = std::thread([this] { run(); }); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (client_fd_ >= 0) close(client_fd_);
    client_fd_ = -1;
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
  }
  // A new connection (lock held): greet it.
  virtual void connected_locked() {}
  // Bytes arrived (lock held): take the complete requests off `pending_` and answer.
  virtual void parse_locked() = 0;

  bool send_locked(const std::string& text) {
    return ::send(client_fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  void protocol_error() { ++errors_; }

  std::mutex lock_;
  std::string pending_;

 private:
  void run() {
    while (!stop_) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {client_fd_, POLLIN, 0}};
      if (poll(p, client_fd_ >= 0 ? 2 : 1, 20) <= 0) continue;
      std::lock_guard<std::mutex> g(lock_);
      if (p[0].revents & POLLIN) {
        const int fd = accept(listen_fd_, nullptr, nullptr);
        if (client_fd_ >= 0) close(client_fd_);
        client_fd_ = fd;
        ++connections_;
        pending_.clear();
        connected_locked();
        continue;
      }
      if (client_fd_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        const ssize_t n = recv(client_fd_, buf, sizeof buf, 0);
        if (n <= 0) {
          close(client_fd_);
          client_fd_ = -1;
          continue;
        }
        all_.append(buf, static_cast<size_t>(n));
        pending_.append(buf, static_cast<size_t>(n));
        parse_locked();
      }
    }
  }

  int listen_fd_ = -1;
  std::atomic<int> client_fd_{-1};
  uint16_t port_ = 0;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> errors_{0};
  std::string all_;
  std::thread thread_;
};

}  // namespace qmxtest
