// Test support: a VD6464 router played on a pty, strictly by the router's binary
// protocol (single bytes, levels, outputs and inputs zero-based):
//   it accepts level requests 0xC0 + level, 0x00 and takes 0x90/0xA0 + level, output,
//   input (output and input below 0x80); any other byte is a protocol error;
//   it answers a level request with the status of every routed output of that level
//   (audio 0x90 + level, video 0xA0 + level, output, input) and a take with the new
//   status, so it reports a change by itself as the router does.
// The test links the slave's path where the program looks for its serial device. No
// program header here.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeVd6464Router {
 public:
  struct Take {
    bool audio;
    uint8_t level, output, input;  // as on the wire
  };

  FakeVd6464Router() {
    if (!pty_.open()) {
      ok_ = false;
      return;
    }
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeVd6464Router() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeVd6464Router(const FakeVd6464Router&) = delete;
  FakeVd6464Router& operator=(const FakeVd6464Router&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  // The slave's terminal settings as the program left them.
  bool slave_settings(termios* t) const { return tcgetattr(pty_.slave, t) == 0; }

  // Routes an output (wire numbers); reported at the next request of its level.
  void route(bool audio, uint8_t level, uint8_t output, uint8_t input) {
    std::lock_guard<std::mutex> g(lock_);
    xpt_[{audio, level, output}] = input;
  }
  // Sends raw bytes to the program.
  bool send(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    return write(pty_.master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  std::vector<uint8_t> received() {
    std::lock_guard<std::mutex> g(lock_);
    return got_;
  }
  std::vector<uint8_t> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(lock_);
    return takes_;
  }
  int protocol_errors() const { return errors_; }
  // Waits until pred() holds, polling.
  template <typename Pred>
  static bool wait_until(Pred pred, long ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  // One byte of the program's stream (lock_ held).
  void take_byte(uint8_t c) {
    got_.push_back(c);
    pending_.push_back(c);
    const uint8_t first = pending_[0];
    if ((first & 0xF0) == 0xC0) {
      if (pending_.size() < 2) return;
      if (pending_[1] != 0x00) {
        ++errors_;
      } else {
        requests_.push_back(static_cast<uint8_t>(first & 0x0F));
        answer_level(static_cast<uint8_t>(first & 0x0F));
      }
      pending_.clear();
      return;
    }
    if ((first & 0xF0) == 0x90 || (first & 0xF0) == 0xA0) {
      if (pending_.size() == 2 && (pending_[1] & 0x80)) {
        ++errors_;
        pending_.clear();
        return;
      }
      if (pending_.size() < 3) return;
      if (pending_[2] & 0x80) {
        ++errors_;
      } else {
        const bool audio = (first & 0xF0) == 0x90;
        const uint8_t level = static_cast<uint8_t>(first & 0x0F);
        takes_.push_back({audio, level, pending_[1], pending_[2]});
        xpt_[{audio, level, pending_[1]}] = pending_[2];
        const uint8_t status[3] = {first, pending_[1], pending_[2]};
        if (write(pty_.master, status, 3) != 3) ++errors_;
      }
      pending_.clear();
      return;
    }
    ++errors_;
    pending_.clear();
  }
  void answer_level(uint8_t level) {
    std::vector<uint8_t> out;
    for (const auto& [key, input] : xpt_) {
      if (std::get<1>(key) != level) continue;
      out.push_back(static_cast<uint8_t>((std::get<0>(key) ? 0x90 : 0xA0) + level));
      out.push_back(std::get<2>(key));
      out.push_back(input);
    }
    if (!out.empty() && write(pty_.master, out.data(), out.size()) != static_cast<ssize_t>(out.size())) ++errors_;
  }
  void run() {
    while (running_) {
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      uint8_t buffer[256];
      const ssize_t n = read(pty_.master, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> g(lock_);
      for (ssize_t i = 0; i < n; ++i) take_byte(buffer[i]);
    }
  }

  PtyEnd pty_;
  bool ok_ = true;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<uint8_t> got_, pending_, requests_;
  std::vector<Take> takes_;
  std::map<std::tuple<bool, uint8_t, uint8_t>, uint8_t> xpt_;
  std::atomic<int> errors_{0};
};

}  // namespace qmxtest
