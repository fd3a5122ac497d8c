// Test support: the master of an MPK poll bus (38400/8/e/2, half duplex) played on a
// pty, from the wire format alone. Every frame the master sends starts with a break:
// short poll number, count (0xFF: a poll), message, checksum (poll number + count +
// message + checksum = 0 modulo 256). A device answers a poll with 0x04 or with one
// reply frame (0x02, short poll number, count, code, data, checksum over all but the
// 0x02), and a frame sent to it with 0x04 (0x05 when the checksum failed).
//
// A pty carries no break. The unit reads its line in break mode (a break arrives as
// FF 00 00, a data 0xFF as FF FF, which the tty's PARMRK would double once more): once
// the unit has set that mode, the master clears PARMRK on its own slave handle and
// writes a break as FF 00 00 and a data 0xFF as FF FF.
//
// Strict: one exchange at a time owns the line (the test's and the keep-alive polls
// alike); any byte that comes outside an exchange, a reply that is not one whole frame
// of the polled number with a good checksum, or anything after an answer is kept as a
// protocol error. The test links the slave's path where the program looks for its
// serial device. No program header here.
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeMpkMaster {
 public:
  using Bytes = std::vector<uint8_t>;
  static constexpr uint8_t kAll = 0xFF;
  static constexpr uint8_t kMdp = 0x00;
  static constexpr uint8_t kPot = 0x43;
  // How long the master waits for an answer it expects. A real master gives a device a
  // few milliseconds; the unit on a loaded test machine (its tasks among several units'
  // on two busy cores) has taken more than a second, and an answer that comes after the
  // master stopped waiting is read as the next exchange's.
  static constexpr long kAnswerMs = 5000;

  FakeMpkMaster() {
    if (!pty_.open()) return;
    ok_ = true;
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { keep_alive_loop(); });
  }
  ~FakeMpkMaster() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeMpkMaster(const FakeMpkMaster&) = delete;
  FakeMpkMaster& operator=(const FakeMpkMaster&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  bool slave_settings(termios* t) const { return tcgetattr(pty_.slave, t) == 0; }

  // Waits until the unit has put its line into break mode.
  bool wait_break_mode(long ms) {
    return wait_until([&] {
      std::lock_guard<std::mutex> g(line_);
      return take_break_mode();
    }, ms);
  }

  // The checksum byte that makes the frame's bytes sum to 0.
  static uint8_t checksum(const Bytes& bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
  }
  // A frame to short poll number s: s, count, message, checksum (`bad`: off by one).
  static Bytes frame(uint8_t s, const Bytes& message, bool bad = false) {
    Bytes f = {s, static_cast<uint8_t>(message.size() + 1)};
    f.insert(f.end(), message.begin(), message.end());
    f.push_back(static_cast<uint8_t>(checksum(f) + (bad ? 1 : 0)));
    return f;
  }
  static Bytes mdp_message(uint32_t long_poll, uint8_t s) {
    return {kMdp, static_cast<uint8_t>(long_poll >> 24), static_cast<uint8_t>(long_poll >> 16),
            static_cast<uint8_t>(long_poll >> 8), static_cast<uint8_t>(long_poll), s};
  }

  // A poll of s; the reply (0x04, one whole reply frame, or nothing within `ms`).
  Bytes poll(uint8_t s, long ms = kAnswerMs) {
    std::lock_guard<std::mutex> g(line_);
    return exchange({s, 0xFF}, true, ms);
  }
  // A frame to s; the answer, its first byte once it came (or nothing within `ms`).
  Bytes send(uint8_t s, const Bytes& message, long ms = kAnswerMs, bool bad = false) {
    std::lock_guard<std::mutex> g(line_);
    return exchange(frame(s, message, bad), false, ms);
  }
  // An MDP giving s to long poll number L (to every device: 0xFF).
  Bytes mdp(uint32_t long_poll, uint8_t s, long ms = kAnswerMs) { return send(kAll, mdp_message(long_poll, s), ms); }

  // Polls s every `period_ms` from now on (false: no longer); a reply other than 0x04 is
  // kept (replies()).
  void keep_alive(uint8_t s, bool on) {
    std::lock_guard<std::mutex> g(state_);
    if (on)
      kept_.insert(s);
    else
      kept_.erase(s);
  }
  void keep_alive_period(long ms) { period_ms_ = ms; }
  std::vector<Bytes> replies() {
    std::lock_guard<std::mutex> g(state_);
    return replies_;
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> g(state_);
    return errors_;
  }
  // Bytes that came outside any exchange so far, kept as errors.
  void check_stray() {
    std::lock_guard<std::mutex> g(line_);
    drain_stray();
  }

  static bool wait_until(const std::function<bool()>& pred, long ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void error(const std::string& text) {
    std::lock_guard<std::mutex> g(state_);
    errors_.push_back(text);
  }
  // The line is held. Clears PARMRK on the slave once the unit has set it.
  bool take_break_mode() {
    termios t{};
    if (tcgetattr(pty_.slave, &t) != 0) return false;
    if (t.c_iflag & PARMRK) {
      t.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
      if (tcsetattr(pty_.slave, TCSANOW, &t) != 0) return false;
      break_mode_ = true;
    }
    return break_mode_;
  }
  bool write_all(const Bytes& bytes) {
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
    return true;
  }
  // One byte from the unit within `ms`; -1 when none came.
  int read_byte(long ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      uint8_t b = 0;
      const ssize_t n = read(pty_.master, &b, 1);
      if (n == 1) return b;
      const long left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return -1;
      pollfd p{pty_.master, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left < 5 ? left : 5));
    }
  }
  void drain_stray() {
    for (int b = read_byte(0); b >= 0; b = read_byte(0)) error("stray byte " + std::to_string(b));
  }
  // The line is held: break, the frame's bytes (0xFF doubled), then the answer.
  Bytes exchange(const Bytes& f, bool is_poll, long ms) {
    drain_stray();
    if (!take_break_mode()) {
      error("frame before the unit's break mode");
      return {};
    }
    Bytes wire = {0xFF, 0x00, 0x00};
    for (uint8_t b : f) {
      wire.push_back(b);
      if (b == 0xFF) wire.push_back(0xFF);
    }
    if (!write_all(wire)) {
      error("write failed");
      return {};
    }
    Bytes answer;
    const int first = read_byte(ms);
    if (first < 0) return answer;
    answer.push_back(static_cast<uint8_t>(first));
    if (is_poll && first == 0x02) {
      // 0x02, poll number, count, then count bytes (the checksum last).
      for (size_t want = 3; answer.size() < want;) {
        const int b = read_byte(500);
        if (b < 0) {
          error("reply cut off after " + std::to_string(answer.size()) + " bytes");
          return answer;
        }
        answer.push_back(static_cast<uint8_t>(b));
        if (answer.size() == 3) want = 3 + answer[2];
      }
      unsigned sum = 0;
      for (size_t i = 1; i < answer.size(); ++i) sum += answer[i];
      if (answer[1] != f[0]) error("reply under poll number " + std::to_string(answer[1]));
      if (answer[2] < 2) error("reply count " + std::to_string(answer[2]));
      if ((sum & 0xFF) != 0) error("reply checksum");
    } else if (first != 0x04 && first != 0x05) {
      error("answer byte " + std::to_string(first));
    }
    // Nothing follows an answer on a half-duplex bus until the master speaks again.
    for (int b = read_byte(is_poll ? 20 : 5); b >= 0; b = read_byte(5)) {
      error("byte after the answer " + std::to_string(b));
      answer.push_back(static_cast<uint8_t>(b));
    }
    return answer;
  }
  void keep_alive_loop() {
    while (running_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(period_ms_.load()));
      std::set<uint8_t> kept;
      {
        std::lock_guard<std::mutex> g(state_);
        kept = kept_;
      }
      for (uint8_t s : kept) {
        Bytes reply;
        {
          std::lock_guard<std::mutex> g(line_);
          reply = exchange({s, 0xFF}, true, kAnswerMs);
        }
        if (reply != Bytes{0x04}) {
          std::lock_guard<std::mutex> g(state_);
          replies_.push_back(reply);
        }
      }
    }
  }

  PtyEnd pty_;
  bool ok_ = false;
  bool break_mode_ = false;
  std::atomic<bool> running_{false};
  std::atomic<long> period_ms_{100};
  std::thread thread_;
  std::mutex line_;   // one exchange at a time owns the line
  std::mutex state_;  // keep-alive set, replies, errors
  std::set<uint8_t> kept_;
  std::vector<Bytes> replies_;
  std::vector<std::string> errors_;
};

}  // namespace qmxtest
