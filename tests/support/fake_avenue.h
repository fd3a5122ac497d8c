// Test support: a strict fake Avenue frame on a pty master. It reads the unit's frames
// (two length bytes, the type, the rest; all bytes summing to 0 modulo 256), keeps
// every frame with the time it was read, counts protocol errors (a wrong checksum, a
// length outside 5-128, an unknown type or command, a frame cut by a pause of more than
// half a second) and answers each frame: a scripted answer when one is queued, else
// the link check with its answer, a chassis request with "present" for its chassis (1
// on the wire, once chassis answers are on; "not there" for any other chassis), a
// module request with "present" for a module it holds and "not there" otherwise. It
// can be made silent and can send raw bytes.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_end.h"

namespace qmxtest {

class FakeAvenue {
 public:
  using Clock = std::chrono::steady_clock;
  using Bytes = std::vector<uint8_t>;

  struct Frame {
    Bytes bytes;
    Clock::time_point at;
  };

  FakeAvenue() {
    ok_ = pty_.open();
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  ~FakeAvenue() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FakeAvenue(const FakeAvenue&) = delete;
  FakeAvenue& operator=(const FakeAvenue&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }

  // A frame with its length and checksum: type 1 takes `command` only; type 2 the
  // chassis number, the 16-bit command and the data.
  static Bytes frame(uint8_t type, uint16_t chassis, uint16_t command, const Bytes& data = {}) {
    Bytes f = {0, 0, type};
    if (type == 2) {
      f.push_back(static_cast<uint8_t>(chassis >> 8));
      f.push_back(static_cast<uint8_t>(chassis));
      f.push_back(static_cast<uint8_t>(command >> 8));
    }
    f.push_back(static_cast<uint8_t>(command));
    f.insert(f.end(), data.begin(), data.end());
    const size_t total = f.size() + 1;
    f[0] = static_cast<uint8_t>(total >> 8);
    f[1] = static_cast<uint8_t>(total);
    uint8_t sum = 0;
    for (uint8_t b : f) sum = static_cast<uint8_t>(sum + b);
    f.push_back(static_cast<uint8_t>(0x100 - sum));
    return f;
  }
  static Bytes link_answer() { return frame(1, 0, 2); }
  static std::string hex(const Bytes& bytes) {
    std::string s;
    char b[4];
    for (uint8_t x : bytes) {
      std::snprintf(b, sizeof b, "%02X ", x);
      s += b;
    }
    return s;
  }

  void set_silent(bool silent) { silent_ = silent; }
  // Chassis requests are answered (else they go unanswered).
  void answer_chassis(bool on) { answer_chassis_ = on; }
  void set_chassis(uint16_t wire_chassis) {
    std::lock_guard<std::mutex> lock(mx_);
    chassis_ = wire_chassis;
  }
  void set_modules(const std::set<uint8_t>& wire_slots) {
    std::lock_guard<std::mutex> lock(mx_);
    modules_ = wire_slots;
  }
  // The next frame is answered with these bytes as they stand (empty: no answer).
  void script(const Bytes& answer) {
    std::lock_guard<std::mutex> lock(mx_);
    scripted_.push_back(answer);
  }
  bool send_raw(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mx_);
    return write_all(bytes);
  }

  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> lock(mx_);
    return frames_;
  }
  size_t frame_count() {
    std::lock_guard<std::mutex> lock(mx_);
    return frames_.size();
  }
  size_t count_of(const Bytes& f) {
    std::lock_guard<std::mutex> lock(mx_);
    size_t n = 0;
    for (const Frame& x : frames_)
      if (x.bytes == f) ++n;
    return n;
  }
  int protocol_errors() {
    std::lock_guard<std::mutex> lock(mx_);
    return errors_;
  }
  // Every frame in order, in hex, for failure messages.
  std::string wire() {
    std::lock_guard<std::mutex> lock(mx_);
    std::string s;
    for (const Frame& f : frames_) s += "[" + hex(f.bytes) + "]";
    return s;
  }
  static bool wait_until(const std::function<bool()>& pred, long ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  }
  bool wait_for(const Bytes& f, long ms = 10000, size_t times = 1) {
    return wait_until([&] { return count_of(f) >= times; }, ms);
  }

 private:
  bool write_all(const Bytes& bytes) {
    size_t at = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (at < bytes.size() && Clock::now() < end) {
      const ssize_t n = ::write(pty_.master, bytes.data() + at, bytes.size() - at);
      if (n > 0)
        at += static_cast<size_t>(n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return at == bytes.size();
  }

  // The answer to a well-formed frame (mutex held); empty for none.
  Bytes answer_for(const Bytes& f) {
    const uint8_t type = f[2];
    if (type == 1) {
      if (f.size() == 5 && f[3] == 1) return link_answer();
      ++errors_;
      return {};
    }
    if (f.size() < 8) {
      ++errors_;
      return {};
    }
    const uint16_t chassis = static_cast<uint16_t>(f[3] << 8 | f[4]);
    const uint16_t command = static_cast<uint16_t>(f[5] << 8 | f[6]);
    if (command == 1 && f.size() == 8) {
      if (!answer_chassis_) return {};
      return frame(2, chassis, chassis == chassis_ ? 2 : 3);
    }
    if (command == 4 && f.size() == 9) {
      const uint8_t slot = f[7];
      return frame(2, chassis, chassis == chassis_ && modules_.count(slot) ? 5 : 6, {slot});
    }
    ++errors_;
    return {};
  }

  void take(const Bytes& f) {
    frames_.push_back({f, Clock::now()});
    uint8_t sum = 0;
    for (uint8_t b : f) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0 || (f[2] != 1 && f[2] != 2)) {
      ++errors_;
      return;
    }
    if (silent_) return;
    if (!scripted_.empty()) {
      const Bytes a = scripted_.front();
      scripted_.pop_front();
      write_all(a);
      return;
    }
    const Bytes a = answer_for(f);
    if (!a.empty()) write_all(a);
  }

  void run() {
    Bytes pending;
    auto last = Clock::now();
    while (!stop_) {
      pollfd pfd{pty_.master, POLLIN, 0};
      if (::poll(&pfd, 1, 10) <= 0) {
        std::lock_guard<std::mutex> lock(mx_);
        if (!pending.empty() && Clock::now() - last > std::chrono::milliseconds(500)) {
          ++errors_;
          pending.clear();
        }
        continue;
      }
      uint8_t buf[256];
      const ssize_t n = ::read(pty_.master, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mx_);
      last = Clock::now();
      for (ssize_t i = 0; i < n; ++i) {
        pending.push_back(buf[i]);
        if (pending.size() < 3) continue;
        const size_t length = static_cast<size_t>(pending[0] << 8 | pending[1]);
        if (length < 5 || length > 128) {
          ++errors_;
          pending.clear();
          continue;
        }
        if (pending.size() == length) {
          take(pending);
          pending.clear();
        }
      }
    }
  }

  PtyEnd pty_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> answer_chassis_{false};
  std::mutex mx_;
  uint16_t chassis_ = 1;
  std::set<uint8_t> modules_ = {1};
  std::deque<Bytes> scripted_;
  std::vector<Frame> frames_;
  int errors_ = 0;
  std::thread thread_;
};

}  // namespace qmxtest
