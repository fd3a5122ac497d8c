// Test support: a Grass Valley M-2100 control panel played on a pty, from the wire
// format alone. It records every request it reads (FC 20) with the time it arrived,
// counts any other byte as an error, and once a test gives it a frame name answers
// each request with its 12-byte message: FE, the name in nine bytes (NUL-padded), the
// active flag, DC. No program header here.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeM21Panel {
 public:
  using Clock = std::chrono::steady_clock;

  FakeM21Panel() {
    if (!pty_.open()) {
      ok_ = false;
      return;
    }
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeM21Panel() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeM21Panel(const FakeM21Panel&) = delete;
  FakeM21Panel& operator=(const FakeM21Panel&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  bool slave_settings(termios* t) const { return tcgetattr(pty_.slave, t) == 0; }

  // From the next request on the panel answers with this frame.
  void assign(const std::string& name, uint8_t active) {
    std::lock_guard<std::mutex> hold(mx_);
    name_ = name;
    active_ = active;
    assigned_ = true;
  }
  // When each request arrived.
  std::vector<Clock::time_point> requests() {
    std::lock_guard<std::mutex> hold(mx_);
    return requests_;
  }
  size_t request_count() {
    std::lock_guard<std::mutex> hold(mx_);
    return requests_.size();
  }
  size_t answers() const { return answers_; }
  int errors() const { return errors_; }

  static std::vector<uint8_t> message(const std::string& name, uint8_t active) {
    std::vector<uint8_t> m = {0xFE};
    for (size_t i = 0; i < 9; ++i) m.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    m.push_back(active);
    m.push_back(0xDC);
    return m;
  }

 private:
  void run() {
    bool have_fc = false;
    while (running_) {
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
      uint8_t buf[64];
      const ssize_t n = read(pty_.master, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        const uint8_t b = buf[i];
        if (!have_fc) {
          if (b == 0xFC) have_fc = true;
          else ++errors_;
          continue;
        }
        have_fc = false;
        if (b != 0x20) {
          ++errors_;
          continue;
        }
        answer();
      }
    }
  }
  void answer() {
    std::vector<uint8_t> m;
    {
      std::lock_guard<std::mutex> hold(mx_);
      requests_.push_back(Clock::now());
      if (!assigned_) return;
      m = message(name_, active_);
    }
    size_t done = 0;
    while (done < m.size() && running_) {
      const ssize_t w = write(pty_.master, m.data() + done, m.size() - done);
      if (w > 0) done += static_cast<size_t>(w);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ++answers_;
  }

  PtyEnd pty_;
  bool ok_ = true;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex mx_;
  std::vector<Clock::time_point> requests_;
  std::string name_;
  uint8_t active_ = 0;
  bool assigned_ = false;
  std::atomic<size_t> answers_{0};
  std::atomic<int> errors_{0};
};

}  // namespace qmxtest
