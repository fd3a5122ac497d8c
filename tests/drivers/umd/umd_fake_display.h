// Test support of the network display drivers: a display controller listening on a
// loopback address that keeps every byte it receives, and a bounded wait. No test
// framework here: the benchmarks use it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qmx_types.h"

namespace tslctest {

template <typename F>
bool wait_until(F pred, long ms = 8000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A display controller listening on a loopback address: it accepts connections and
// keeps every byte received. stop() closes the listener and every connection (so a
// connect is refused); start() listens again on the same port.
class FakeDisplay {
 public:
  explicit FakeDisplay(const char* address, WORD port = 0) : address_(address), port_(port) { start(); }
  ~FakeDisplay() { stop(); }
  FakeDisplay(const FakeDisplay&) = delete;
  FakeDisplay& operator=(const FakeDisplay&) = delete;

  bool start() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0) {
      close(listener_);
      listener_ = -1;
      return false;
    }
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    if (!running_) return;
    running_ = false;
    thread_.join();
  }

  WORD port() const { return port_; }
  DWORD address() const { return ntohl(inet_addr(address_.c_str())); }
  std::vector<BYTE> bytes() {
    std::lock_guard<std::mutex> g(lock_);
    return bytes_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    bytes_.clear();
  }
  int accepted() const { return accepted_; }
  int open_connections() const { return open_; }

  // The bytes cut into messages of `size` bytes.
  std::vector<std::vector<BYTE>> messages(size_t size = 22) {
    const std::vector<BYTE> all = bytes();
    std::vector<std::vector<BYTE>> out;
    for (size_t at = 0; at + size <= all.size(); at += size) out.emplace_back(all.begin() + at, all.begin() + at + size);
    return out;
  }

 private:
  void run() {
    std::vector<int> clients;
    while (running_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int c : clients) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 5) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = accept(listener_, nullptr, nullptr);
        if (c >= 0) {
          clients.push_back(c);
          ++accepted_;
          ++open_;
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        BYTE buffer[2048];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard<std::mutex> g(lock_);
          bytes_.insert(bytes_.end(), buffer, buffer + n);
        } else {
          close(fds[i].fd);
          clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
          --open_;
        }
      }
    }
    for (int c : clients) close(c);
    open_ = 0;
    close(listener_);
    listener_ = -1;
  }

  std::string address_;
  WORD port_;
  int listener_ = -1;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<BYTE> bytes_;
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
};

}  // namespace tslctest
