// Test support: a table-protocol production switcher played on a pty. The switcher
// only talks: every 200 ms it sends the bytes of its current cycle; anything the
// program sends is kept and counted as a protocol error. The test links the slave's
// path where the program looks for its serial device. No program header here.
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeTableSwitcher {
 public:
  FakeTableSwitcher() {
    if (!pty_.open()) {
      ok_ = false;
      return;
    }
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeTableSwitcher() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeTableSwitcher(const FakeTableSwitcher&) = delete;
  FakeTableSwitcher& operator=(const FakeTableSwitcher&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  bool slave_settings(termios* t) const { return tcgetattr(pty_.slave, t) == 0; }

  // The bytes sent every 200 ms from now on.
  void set_bytes(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    current_ = bytes;
  }
  // Sends `once` a single time, then `next` every 200 ms.
  bool send_once_then(const std::vector<uint8_t>& once, const std::vector<uint8_t>& next) {
    std::lock_guard<std::mutex> g(lock_);
    current_ = next;
    return write_all(once);
  }
  int cycles_sent() const { return sent_; }
  // What the program sent: the switcher expects nothing.
  std::vector<uint8_t> received() {
    std::lock_guard<std::mutex> g(lock_);
    return got_;
  }

 private:
  bool write_all(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(pty_.master, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    ++sent_;
    return true;
  }
  void run() {
    auto next = std::chrono::steady_clock::now();
    while (running_) {
      if (std::chrono::steady_clock::now() >= next) {
        next += std::chrono::milliseconds(200);
        std::lock_guard<std::mutex> g(lock_);
        if (!current_.empty()) write_all(current_);
      }
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      uint8_t buffer[256];
      const ssize_t n = read(pty_.master, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> g(lock_);
      got_.insert(got_.end(), buffer, buffer + n);
    }
  }

  PtyEnd pty_;
  bool ok_ = true;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<uint8_t> got_;
  std::vector<uint8_t> current_;
  std::atomic<int> sent_{0};
};

}  // namespace qmxtest
