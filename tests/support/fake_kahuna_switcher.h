// Test support: a Kahuna production switcher played on a pty. The switcher only talks:
// every 200 ms it sends a cycle of its tables, each as the header byte twice and the
// table's data (ME0-ME3: 0x81-0x84 and 27 bytes; EX0-EX1: 0x91-0x92 and 21; SS0: 0xA1
// and 19; OP0-OP3: 0xB1-0xB4 and 10), closed by 0xD2 0xD2; anything the program sends
// is kept and counted as a protocol error. The test links the slave's path where the
// program looks for its serial device. No program header here.
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "support/pty_end.h"

namespace qmxtest {

// The switcher's state as its tables carry it.
struct KahunaCycle {
  std::array<std::array<uint8_t, 27>, 4> me{};
  std::array<std::array<uint8_t, 21>, 2> ex{};
  std::array<uint8_t, 19> ss{};
  std::array<std::array<uint8_t, 10>, 4> op{};

  // Still-store bytes 3-18 (each player's clip key source) name the players 1-16.
  KahunaCycle() {
    for (uint8_t p = 1; p <= 16; ++p) ss[2 + p] = p;
  }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> m;
    const auto table = [&m](uint8_t header, const auto& data) {
      m.push_back(header);
      m.push_back(header);
      m.insert(m.end(), data.begin(), data.end());
    };
    for (size_t i = 0; i < me.size(); ++i) table(static_cast<uint8_t>(0x81 + i), me[i]);
    for (size_t i = 0; i < ex.size(); ++i) table(static_cast<uint8_t>(0x91 + i), ex[i]);
    table(0xA1, ss);
    for (size_t i = 0; i < op.size(); ++i) table(static_cast<uint8_t>(0xB1 + i), op[i]);
    m.push_back(0xD2);
    m.push_back(0xD2);
    return m;
  }
};

class FakeKahunaSwitcher {
 public:
  FakeKahunaSwitcher() {
    if (!pty_.open()) {
      ok_ = false;
      return;
    }
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  ~FakeKahunaSwitcher() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeKahunaSwitcher(const FakeKahunaSwitcher&) = delete;
  FakeKahunaSwitcher& operator=(const FakeKahunaSwitcher&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  bool slave_settings(termios* t) const { return tcgetattr(pty_.slave, t) == 0; }

  // The cycle sent every 200 ms from now on.
  void set_cycle(const KahunaCycle& cycle) {
    std::lock_guard<std::mutex> g(lock_);
    current_ = cycle.bytes();
  }
  // Sends `once` a single time, then `next` every 200 ms.
  bool send_once_then(const KahunaCycle& once, const KahunaCycle& next) {
    std::lock_guard<std::mutex> g(lock_);
    current_ = next.bytes();
    return write_all(once.bytes());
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
      if (poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN)) continue;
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
