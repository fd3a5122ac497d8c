// A strict fake Pesa router on a serial pty. Every command must be
//   <text> <hi> <lo> CR LF
// with <hi>/<lo> = 0x30 + the high/low nibble of the text's 8-bit byte sum; anything
// else is a protocol error and gets no answer. Commands:
//   "URD"          -> a status line of every routed output
//   "UD1"          -> "*D*" and one "(out,x,in,AB,in,AB...)" group per output changed
//                     since the last "UD1" (or no group), the checksum of everything
//                     from "*", CR LF
//   "Y<out>"       -> the status line of the output: <out> one '0' per two levels, the
//                     inputs of every level (000 unrouted), checksum, CR LF
//   "H<out><in>..."-> one field per level, "255" leaves a level alone; routes and
//                     answers "G" CR LF (or the answer set by take_answer)
// Numbers: three digits, or a letter "A"-"J" for 10-19 hundreds and two digits.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakePesaSerial {
 public:
  explicit FakePesaSerial(int levels) : levels_(levels) {
    if (!pty_.open()) return;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakePesaSerial() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FakePesaSerial(const FakePesaSerial&) = delete;
  FakePesaSerial& operator=(const FakePesaSerial&) = delete;

  bool ok() const { return pty_.master >= 0; }
  const std::string& slave_path() const { return pty_.slave_path; }

  // The 8-bit sum of a text as its two checksum characters.
  static std::string checksum(const std::string& text) {
    unsigned sum = 0;
    for (unsigned char c : text) sum = (sum + c) & 0xFF;
    return std::string{static_cast<char>(0x30 + (sum >> 4)), static_cast<char>(0x30 + (sum & 0x0F))};
  }
  // A number in its three wire characters.
  static std::string number(int n) {
    char text[32];
    if (n < 1000)
      snprintf(text, sizeof text, "%03d", n);
    else
      snprintf(text, sizeof text, "%c%02d", 'A' + n / 100 - 10, n % 100);
    return text;
  }

  // Routes input to output on level (1-based); `changed` queues it for the next "UD1".
  void route(int output, int level, int input, bool changed = true) {
    std::lock_guard<std::mutex> lock(mx_);
    routes_[output][level] = input;
    if (changed) changed_.insert(output);
  }
  int routed(int output, int level) {
    std::lock_guard<std::mutex> lock(mx_);
    auto o = routes_.find(output);
    if (o == routes_.end()) return -1;
    auto l = o->second.find(level);
    return l == o->second.end() ? -1 : l->second;
  }
  void take_answer(const std::string& answer) {
    std::lock_guard<std::mutex> lock(mx_);
    take_answer_ = answer;
  }
  void silent(bool on) { silent_ = on; }
  bool send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mx_);
    return write(pty_.master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // The commands' texts (without checksum and CR LF), in order.
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> lock(mx_);
    return commands_;
  }
  size_t count_of(const std::string& text) {
    size_t n = 0;
    for (const std::string& c : commands())
      if (c == text) ++n;
    return n;
  }
  size_t count_prefix(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& c : commands())
      if (c.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  std::string received() {
    std::lock_guard<std::mutex> lock(mx_);
    return all_;
  }
  int protocol_errors() { return errors_; }

  // The status line of an output (mx_ held).
  std::string status_line(int output) {
    std::string line = number(output) + std::string(static_cast<size_t>((levels_ + 1) / 2), '0');
    for (int level = 1; level <= levels_; ++level) {
      auto o = routes_.find(output);
      int input = 0;
      if (o != routes_.end() && o->second.count(level)) input = o->second[level];
      line += number(input);
    }
    return line + checksum(line) + "\r\n";
  }

 private:
  static int parse_number(const std::string& s) {
    if (s.size() != 3) return -1;
    int hundreds = 0;
    if (s[0] >= '0' && s[0] <= '9')
      hundreds = s[0] - '0';
    else if (s[0] >= 'A' && s[0] <= 'J')
      hundreds = s[0] - 'A' + 10;
    else
      return -1;
    if (s[1] < '0' || s[1] > '9' || s[2] < '0' || s[2] > '9') return -1;
    return hundreds * 100 + (s[1] - '0') * 10 + (s[2] - '0');
  }

  bool write_all(const std::string& bytes) {
    return write(pty_.master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  std::string ud1_answer() {
    std::string body = "*D*";
    for (int output : changed_) {
      body += "(" + std::to_string(output) + ",x";
      for (int level = 1; level <= levels_; ++level) {
        const auto& levels = routes_[output];
        auto it = levels.find(level);
        body += "," + std::to_string(it == levels.end() ? 0 : it->second) + ",AB";
      }
      body += ")";
    }
    changed_.clear();
    return body + checksum(body) + "\r\n";
  }

  // The answer to one well-formed command text (mx_ held); "" none.
  std::string answer(const std::string& text) {
    if (text == "URD") {
      std::string all;
      for (const auto& [output, levels] : routes_) all += status_line(output);
      return all;
    }
    if (text == "UD1") return ud1_answer();
    if (text.size() == 4 && text[0] == 'Y') {
      const int output = parse_number(text.substr(1));
      if (output < 0) {
        ++errors_;
        return "";
      }
      return status_line(output);
    }
    if (text.size() == 4 + 3 * static_cast<size_t>(levels_) && text[0] == 'H') {
      const int output = parse_number(text.substr(1, 3));
      if (output < 0) {
        ++errors_;
        return "";
      }
      for (int level = 1; level <= levels_; ++level) {
        const std::string field = text.substr(1 + 3 * static_cast<size_t>(level), 3);
        if (field == "255") continue;
        const int input = parse_number(field);
        if (input < 0) {
          ++errors_;
          return "";
        }
        routes_[output][level] = input;
        changed_.insert(output);
      }
      return take_answer_;
    }
    ++errors_;
    return "";
  }

  void run() {
    std::string line;
    while (!stop_) {
      pollfd p = {pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      char buf[512];
      const ssize_t n = read(pty_.master, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mx_);
      all_.append(buf, static_cast<size_t>(n));
      for (ssize_t i = 0; i < n; ++i) {
        line += buf[i];
        if (buf[i] != '\n') continue;
        // <text> <hi> <lo> CR LF, the checksum of the text.
        if (line.size() < 5 || line[line.size() - 2] != '\r' ||
            checksum(line.substr(0, line.size() - 4)) != line.substr(line.size() - 4, 2)) {
          ++errors_;
          line.clear();
          continue;
        }
        const std::string text = line.substr(0, line.size() - 4);
        line.clear();
        commands_.push_back(text);
        const std::string reply = answer(text);
        if (!silent_ && !reply.empty()) write_all(reply);
      }
    }
  }

  PtyEnd pty_;
  const int levels_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int> errors_{0};
  std::mutex mx_;
  std::map<int, std::map<int, int>> routes_;
  std::set<int> changed_;
  std::string take_answer_ = "G\r\n";
  std::vector<std::string> commands_;
  std::string all_;
};

}  // namespace qmxtest
