// A strict fake Utah Scientific router on a serial pty. It reads:
//   ESC 'A' ESC 'B'                              attention (followed by 300 ms of
//                                                 silence or the next message's ESC 'A')
//   ESC 'A' ESC 'B' ESC 'L' <bus:3> CR           status request (RCP-1)
//   ESC 'A' ESC 'B' SOH '@' '@' "000" <bus:3> CR status request (SC-1/2)
//   ESC 'A' SOH '@' '@' "000" <bus:3> CR         status request (AVS-1)
//   SOH <l1> <l2> <in:3> <bus:3> CR              take: the level characters '@' plus a
//                                                 mask of levels 1-4 and of levels 5-8
// Anything else is a protocol error. A status request is answered, unless silent, with
// one STX <l1> <l2> <in:3> <bus:3> CR per input routed on the bus (the levels of that
// input in the mask); a take routes and answers the bus's status the same way.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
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

class FakeUtahSerial {
 public:
  using Clock = std::chrono::steady_clock;
  struct Message {
    char kind;  // 'A' attention, 'R' RCP-1 poll, 'S' SC-1/2 poll, 'V' AVS-1 poll, 'T' take
    int bus;
    int input;  // takes
    int mask;   // takes: levels 1-8 as bits 0-7
    Clock::time_point at;
  };

  FakeUtahSerial() {
    if (!pty_.open()) return;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeUtahSerial() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FakeUtahSerial(const FakeUtahSerial&) = delete;
  FakeUtahSerial& operator=(const FakeUtahSerial&) = delete;

  bool ok() const { return pty_.master >= 0; }
  const std::string& slave_path() const { return pty_.slave_path; }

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
  bool send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mx_);
    return write_all(bytes);
  }
  std::vector<Message> messages() {
    std::lock_guard<std::mutex> lock(mx_);
    return messages_;
  }
  size_t count(char kind, int bus = -1) {
    size_t n = 0;
    for (const Message& m : messages())
      if (m.kind == kind && (bus < 0 || m.bus == bus)) ++n;
    return n;
  }
  std::string received() {
    std::lock_guard<std::mutex> lock(mx_);
    return all_;
  }
  // Bytes received since `from`, when the pty carried them (for pause checks).
  size_t bytes() {
    std::lock_guard<std::mutex> lock(mx_);
    return all_.size();
  }
  int protocol_errors() { return errors_; }
  // After the unit's port went away: a message it cut short there is dropped rather
  // than taken for the start of the next one. Waits until every byte sent is read.
  void drop_cut_message() {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> lock(mx_);
        int unread = 0;
        if (ioctl(pty_.master, FIONREAD, &unread) == 0 && unread == 0) {
          pending_.clear();
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // What was pending at each protocol error, in hex.
  std::string error_texts() {
    std::lock_guard<std::mutex> lock(mx_);
    return error_texts_;
  }

 private:
  static constexpr char ESC = 0x1B;
  static constexpr char SOH = 0x01;
  static constexpr char STX = 0x02;

  bool write_all(const std::string& bytes) {
    return write(pty_.master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  static bool digits(const std::string& s, size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  }
  static bool level_char(char c) { return c >= '@' && c <= 'O'; }

  // The bus's status messages (mx_ held).
  std::string status(int bus) {
    std::map<int, int> masks;  // input -> levels
    for (const auto& [level, input] : routes_[bus]) masks[input] |= 1 << (level - 1);
    std::string out;
    for (const auto& [input, mask] : masks) {
      char m[48];
      snprintf(m, sizeof m, "%c%c%c%03d%03d\r", STX, '@' + (mask & 0xF), '@' + ((mask >> 4) & 0xF), input, bus);
      out += m;
    }
    return out;
  }

  void record(char kind, int bus, int input = 0, int mask = 0) {
    messages_.push_back({kind, bus, input, mask, Clock::now()});
  }

  // Parses complete messages off the front of pending_ (mx_ held); `idle`: no byte came
  // for a while, so a lone attention is complete.
  void parse(bool idle) {
    for (;;) {
      const std::string& s = pending_;
      if (s.empty()) return;
      if (s[0] == SOH) {
        if (s.size() < 10) return;
        if (!level_char(s[1]) || !level_char(s[2]) || !digits(s, 3, 6) || s[9] != '\r' || (s[1] == '@' && s[2] == '@')) {
          fail();
          continue;
        }
        const int mask = (s[1] - '@') | (s[2] - '@') << 4;
        const int input = std::stoi(s.substr(3, 3));
        const int bus = std::stoi(s.substr(6, 3));
        for (int level = 1; level <= 8; ++level)
          if (mask & (1 << (level - 1))) routes_[bus][level] = input;
        record('T', bus, input, mask);
        pending_.erase(0, 10);
        if (!silent_) write_all(status(bus));
        continue;
      }
      if (s[0] != ESC) {
        fail();
        continue;
      }
      if (s.size() < 2) return;
      if (s[1] != 'A') {
        fail();
        continue;
      }
      if (s.size() < 3) return;
      if (s[2] == SOH) {  // AVS-1 poll
        if (s.size() < 12) return;
        if (s.compare(3, 5, "@@000") != 0 || !digits(s, 8, 3) || s[11] != '\r') {
          fail();
          continue;
        }
        answer_poll('V', std::stoi(s.substr(8, 3)), 12);
        continue;
      }
      if (s[2] != ESC) {
        fail();
        continue;
      }
      if (s.size() < 4) return;
      if (s[3] != 'B') {
        fail();
        continue;
      }
      if (s.size() < 5) {
        if (idle) {
          record('A', -1);
          pending_.erase(0, 4);
        }
        return;
      }
      if (s[4] == ESC) {
        if (s.size() < 6) return;
        if (s[5] == 'A') {  // an attention, then the next message
          record('A', -1);
          pending_.erase(0, 4);
          continue;
        }
        if (s[5] != 'L') {
          fail();
          continue;
        }
        if (s.size() < 10) return;
        if (!digits(s, 6, 3) || s[9] != '\r') {
          fail();
          continue;
        }
        answer_poll('R', std::stoi(s.substr(6, 3)), 10);
        continue;
      }
      if (s[4] == SOH) {
        if (s.size() < 6) return;
        if (s[5] != '@') {  // an attention, then a take
          record('A', -1);
          pending_.erase(0, 4);
          continue;
        }
        if (s.size() < 14) return;
        if (s.compare(5, 5, "@@000") != 0 || !digits(s, 10, 3) || s[13] != '\r') {
          fail();
          continue;
        }
        answer_poll('S', std::stoi(s.substr(10, 3)), 14);
        continue;
      }
      fail();
    }
  }
  void answer_poll(char kind, int bus, size_t length) {
    record(kind, bus);
    pending_.erase(0, length);
    if (!silent_) write_all(status(bus));
  }
  void fail() {
    ++errors_;
    std::string shown;
    for (size_t i = 0; i < pending_.size() && i < 16; ++i) {
      char h[4];
      snprintf(h, sizeof h, "%02x ", static_cast<unsigned char>(pending_[i]));
      shown += h;
    }
    error_texts_ += shown + "\n";
    pending_.erase(0, 1);
  }

  // A lone attention counts as complete only after this much silence: a busy machine
  // can hold the unit's bytes of one message apart for tens of milliseconds.
  static constexpr std::chrono::milliseconds kIdle{300};

  void run() {
    Clock::time_point last = Clock::now();
    while (!stop_) {
      pollfd p = {pty_.master, POLLIN, 0};
      const int r = poll(&p, 1, 30);
      std::lock_guard<std::mutex> lock(mx_);
      if (r <= 0 || !(p.revents & POLLIN)) {
        parse(Clock::now() - last >= kIdle);
        continue;
      }
      last = Clock::now();
      char buf[256];
      const ssize_t n = read(pty_.master, buf, sizeof buf);
      if (n <= 0) continue;
      all_.append(buf, static_cast<size_t>(n));
      pending_.append(buf, static_cast<size_t>(n));
      parse(false);
    }
  }

  PtyEnd pty_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int> errors_{0};
  std::string error_texts_;
  std::mutex mx_;
  std::map<int, std::map<int, int>> routes_;
  std::vector<Message> messages_;
  std::string pending_;
  std::string all_;
};

}  // namespace qmxtest
