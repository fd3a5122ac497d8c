// Test support: a TEN-XL router played on a pty, strictly by the router's protocol:
//   it accepts status requests STX, two decimal digits, ENQ and takes STX, two decimal
//   digits, two lower-case hexadecimal digits; any other byte is a protocol error;
//   it answers a request with the output's level-1 and level-2 inputs as one
//   hexadecimal digit each and a third byte '?', and applies takes to its table.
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeTenxlRouter {
 public:
  struct Take {
    int output, input1, input2;
  };

  FakeTenxlRouter() {
    if (!pty_.open()) {
      ok_ = false;
      return;
    }
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeTenxlRouter() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeTenxlRouter(const FakeTenxlRouter&) = delete;
  FakeTenxlRouter& operator=(const FakeTenxlRouter&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  bool slave_settings(termios* t) const { return tcgetattr(pty_.slave, t) == 0; }
  // Sets an output's two inputs (0-15).
  void route(int output, int input1, int input2) {
    std::lock_guard<std::mutex> g(lock_);
    in1_[output] = input1;
    in2_[output] = input2;
  }
  std::vector<int> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(lock_);
    return takes_;
  }
  std::string received() {
    std::lock_guard<std::mutex> g(lock_);
    return got_;
  }
  int protocol_errors() const { return errors_; }

 private:
  static int decimal(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }
  static int lower_hex(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; }
  static char hex_char(int v) { return "0123456789abcdef"[v & 15]; }

  // One byte of the program's stream (lock_ held).
  void take_byte(char c) {
    got_.push_back(c);
    pending_.push_back(c);
    if (pending_[0] != '\x02') {
      ++errors_;
      pending_.clear();
      return;
    }
    if (pending_.size() < 4) {
      if (pending_.size() >= 2 && decimal(pending_.back()) < 0) {
        ++errors_;
        pending_.clear();
      }
      return;
    }
    const int output = decimal(pending_[1]) * 10 + decimal(pending_[2]);
    if (pending_.size() == 4 && pending_[3] == '\x05') {
      requests_.push_back(output);
      const std::string reply = {hex_char(in1_[output]), hex_char(in2_[output]), '?'};
      if (write(pty_.master, reply.data(), reply.size()) != 3) ++errors_;
      pending_.clear();
      return;
    }
    if (lower_hex(pending_[3]) < 0) {
      ++errors_;
      pending_.clear();
      return;
    }
    if (pending_.size() < 5) return;
    if (lower_hex(pending_[4]) < 0) {
      ++errors_;
    } else {
      const int v = lower_hex(pending_[3]) * 16 + lower_hex(pending_[4]);
      takes_.push_back({output, v >> 4, v & 15});
      in1_[output] = v >> 4;
      in2_[output] = v & 15;
    }
    pending_.clear();
  }
  void run() {
    while (running_) {
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      char buffer[256];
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
  std::string got_, pending_;
  std::vector<int> requests_;
  std::vector<Take> takes_;
  int in1_[100] = {};
  int in2_[100] = {};
  std::atomic<int> errors_{0};
};

}  // namespace qmxtest
