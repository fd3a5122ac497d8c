// A strict fake Philips/BTS BCS-3000 or Mars router on a serial pty. It reads lines
// ending in CR:
//   "ZA"                link test     → "ZA\r" (unless silent)
//   "ZZ"                BCS-3000 only → "ZX\r" (unless no_zx)
//   "ZW" BBB            status query  → "ZY\r", then one "ZR" BBB SSS L...L per source
//   "ZS" BBB III [L]    take          → routes, "ZY\r", then the bus's status the same way
// Any other line (or a "ZZ" to a Mars router) is a protocol error. refuse(n) answers the
// next n queries or takes with "ZN\r" instead.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeBcsSerial {
 public:
  using Clock = std::chrono::steady_clock;
  struct Line {
    std::string text;  // without its CR
    Clock::time_point at;
  };

  explicit FakeBcsSerial(bool mars = false) : mars_(mars) {
    if (!pty_.open()) return;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeBcsSerial() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FakeBcsSerial(const FakeBcsSerial&) = delete;
  FakeBcsSerial& operator=(const FakeBcsSerial&) = delete;

  bool ok() const { return pty_.master >= 0; }
  const std::string& slave_path() const { return pty_.slave_path; }

  // Level 0: the any-level crosspoint.
  void route(int bus, int level, int input) {
    std::lock_guard<std::mutex> lock(mx_);
    routes_[bus][level] = input;
  }
  int routed(int bus, int level) {
    std::lock_guard<std::mutex> lock(mx_);
    auto b = routes_.find(bus);
    if (b == routes_.end() || !b->second.count(level)) return -1;
    return b->second[level];
  }
  void silent(bool on) { silent_ = on; }
  void no_zx(bool on) { no_zx_ = on; }
  void refuse(int n) { refuse_ = n; }
  bool send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mx_);
    return write_all(bytes);
  }
  std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(mx_);
    return lines_;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const Line& l : lines()) out.push_back(l.text);
    return out;
  }
  size_t count(const std::string& text) {
    size_t n = 0;
    for (const Line& l : lines())
      if (l.text == text) ++n;
    return n;
  }
  size_t count_prefix(const std::string& prefix) {
    size_t n = 0;
    for (const Line& l : lines())
      if (l.text.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  std::string received() {
    std::lock_guard<std::mutex> lock(mx_);
    return all_;
  }
  size_t bytes() {
    std::lock_guard<std::mutex> lock(mx_);
    return all_.size();
  }
  int protocol_errors() { return errors_; }

 private:
  bool write_all(const std::string& bytes) {
    return write(pty_.master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  static bool digits(const std::string& s, size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  }

  // One "ZR" line per source of the bus (mx_ held).
  std::string status(int bus) {
    std::map<int, std::string> levels;  // input -> level digits
    std::string out;
    for (const auto& [level, input] : routes_[bus]) {
      if (level == 0) {
        char m[32];
        snprintf(m, sizeof m, "ZR%03d%03d\r", bus, input);
        out += m;
      } else {
        levels[input] += static_cast<char>('0' + level);
      }
    }
    for (const auto& [input, digits_text] : levels) {
      char m[48];
      snprintf(m, sizeof m, "ZR%03d%03d%s\r", bus, input, digits_text.c_str());
      out += m;
    }
    return out;
  }

  void answer(int bus) {
    if (silent_) return;
    if (refuse_ > 0) {
      --refuse_;
      write_all("ZN\r");
      return;
    }
    write_all("ZY\r" + status(bus));
  }

  void handle(const std::string& s) {
    lines_.push_back({s, Clock::now()});
    if (s == "ZA") {
      if (!silent_) write_all("ZA\r");
    } else if (s == "ZZ" && !mars_) {
      if (!silent_ && !no_zx_) write_all("ZX\r");
    } else if (s.size() == 5 && s.compare(0, 2, "ZW") == 0 && digits(s, 2, 3)) {
      answer(std::stoi(s.substr(2, 3)));
    } else if ((s.size() == 8 || (s.size() == 9 && s[8] >= '1' && s[8] <= '7')) && s.compare(0, 2, "ZS") == 0 &&
               digits(s, 2, 6)) {
      const int bus = std::stoi(s.substr(2, 3));
      const int level = s.size() == 9 ? s[8] - '0' : 0;
      if (!silent_ && refuse_ == 0) routes_[bus][level] = std::stoi(s.substr(5, 3));
      answer(bus);
    } else {
      ++errors_;
    }
  }

  void run() {
    while (!stop_) {
      pollfd p = {pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      char buf[256];
      const ssize_t n = read(pty_.master, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mx_);
      for (ssize_t i = 0; i < n; ++i) {
        all_ += buf[i];
        if (buf[i] == '\r') {
          handle(pending_);
          pending_.clear();
        } else {
          pending_ += buf[i];
        }
      }
    }
  }

  bool mars_;
  PtyEnd pty_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> no_zx_{false};
  std::atomic<int> refuse_{0};
  std::atomic<int> errors_{0};
  std::mutex mx_;
  std::map<int, std::map<int, int>> routes_;
  std::vector<Line> lines_;
  std::string pending_;
  std::string all_;
};

}  // namespace qmxtest
