// Test support: a strict fake Avenue frame on a pty master. It reads the unit's frames
// (two length bytes, the type, the rest; all bytes summing to 0 modulo 256), keeps
// every frame with the time it was read, counts protocol errors (a wrong checksum, a
// length outside 5-128, an unknown type or command, a frame cut by a pause of more than
// half a second) and answers each frame: a scripted answer when one is queued, else
// the link check with its answer, a chassis request with "present" for its chassis (1
// on the wire, once chassis answers are on; "not there" for any other chassis), a
// module request with "present" for a module it holds and "not there" otherwise.
// The channels of a module it holds keep their state (text, text colour, tallies A and
// B and their colours, all 0 and empty at first) and the channel selected on each
// module: a set control value selects a channel (parameter 0) or sets the selected
// channel's value and is answered with the value; a request for a control value is
// answered from the selected channel; a set text is answered with its slot and channel,
// a request for a text with the channel's text. A request for a module it does not
// hold is answered "module not there". It can be made silent and can send raw bytes.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <deque>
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
    if (ok_) thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeAvenue() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FakeAvenue(const FakeAvenue&) = delete;
  FakeAvenue& operator=(const FakeAvenue&) = delete;

  // One channel's state, as the frame shows it.
  struct Channel {
    std::string text;
    int text_colour = 0;
    int tallyA = 0;
    int tallyB = 0;
    int tallyA_colour = 0;
    int tallyB_colour = 0;
    bool operator==(const Channel&) const = default;
  };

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

  // The state of a channel (wire numbers: chassis, slot and channel from 1).
  Channel channel(uint16_t wire_chassis, uint8_t wire_slot, uint8_t wire_channel) {
    std::lock_guard<std::mutex> lock(mx_);
    return channels_[key(wire_chassis, wire_slot, wire_channel)];
  }
  void set_channel(uint16_t wire_chassis, uint8_t wire_slot, uint8_t wire_channel, const Channel& c) {
    std::lock_guard<std::mutex> lock(mx_);
    channels_[key(wire_chassis, wire_slot, wire_channel)] = c;
  }
  // The writes (set control value other than a channel selection, set text) among the
  // frames from `from` on.
  size_t writes_since(size_t from) {
    std::lock_guard<std::mutex> lock(mx_);
    size_t n = 0;
    for (size_t i = from; i < frames_.size(); ++i) {
      const Bytes& f = frames_[i].bytes;
      if (f.size() >= 9 && f[2] == 2 && ((f[6] == 22 && f[8] != 0) || f[6] == 40)) ++n;
    }
    return n;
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
  // Every frame in order, in hex, each with the milliseconds since the first, then each
  // protocol error (what it dropped, and when), for failure messages.
  std::string wire() {
    std::lock_guard<std::mutex> lock(mx_);
    std::string s;
    for (const Frame& f : frames_) s += "[" + since_first(f.at) + " " + hex(f.bytes) + "]";
    for (const std::string& e : error_notes_) s += "\n  protocol error: " + e;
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
      error("a frame it does not know", f);
      return {};
    }
    if (f.size() < 8) {
      error("a frame it does not know", f);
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
    const uint8_t slot = f[7];
    const bool held = chassis == chassis_ && modules_.count(slot) != 0;
    if (command == 22 && f.size() == 13 && f[11] == 0) {
      if (!held) return frame(2, chassis, 6, {slot});
      const uint8_t parameter = f[8];
      const int value = f[9] << 8 | f[10];
      if (parameter == 0) {
        if (value != 256 && (value < 1 || value > 5)) {
          error("a frame it does not know", f);
          return {};
        }
        selected_[key(chassis, slot, 0)] = value == 256 ? 0 : value;
      } else {
        int* field = value_of(chassis, slot, parameter);
        if (!field) {
          error("a frame it does not know", f);
          return {};
        }
        *field = value;
      }
      return frame(2, chassis, 21, {slot, parameter, f[9], f[10]});
    }
    if (command == 20 && f.size() == 10) {
      if (!held) return frame(2, chassis, 6, {slot});
      const uint8_t parameter = f[8];
      int value = 0;
      if (parameter == 0) {
        value = selected_[key(chassis, slot, 0)];
      } else if (int* field = value_of(chassis, slot, parameter)) {
        value = *field;
      } else {
        error("a frame it does not know", f);
        return {};
      }
      return frame(2, chassis, 21, {slot, parameter, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
    }
    if (command == 40 && f.size() >= 11 && f.size() <= 106 && f[f.size() - 2] == 0) {
      const uint8_t ch = f[8];
      if (ch < 1 || ch > 5) {
        error("a frame it does not know", f);
        return {};
      }
      if (!held) return frame(2, chassis, 6, {slot});
      channels_[key(chassis, slot, ch)].text.assign(f.begin() + 9, f.end() - 2);
      return frame(2, chassis, 41, {slot, ch});
    }
    if (command == 38 && f.size() == 10) {
      const uint8_t ch = f[8];
      if (ch < 1 || ch > 5) {
        error("a frame it does not know", f);
        return {};
      }
      if (!held) return frame(2, chassis, 6, {slot});
      Bytes data = {slot, ch};
      const std::string& text = channels_[key(chassis, slot, ch)].text;
      data.insert(data.end(), text.begin(), text.end());
      data.push_back(0);
      return frame(2, chassis, 39, data);
    }
    error("a frame it does not know", f);
    return {};
  }

  static uint32_t key(uint16_t chassis, uint8_t slot, uint8_t channel) {
    return static_cast<uint32_t>(chassis) << 16 | static_cast<uint32_t>(slot) << 8 | channel;
  }
  // The selected channel's field for a control parameter; null for an unknown one or
  // without a selected channel.
  int* value_of(uint16_t chassis, uint8_t slot, uint8_t parameter) {
    const int selected = selected_[key(chassis, slot, 0)];
    if (selected < 1) return nullptr;
    Channel& c = channels_[key(chassis, slot, static_cast<uint8_t>(selected))];
    switch (parameter) {
      case 7: return &c.tallyA_colour;
      case 10: return &c.tallyA;
      case 12: return &c.tallyB_colour;
      case 13: return &c.tallyB;
      case 17: return &c.text_colour;
      default: return nullptr;
    }
  }

  // "+<ms>": the time since the first frame (lock held).
  std::string since_first(Clock::time_point at) const {
    if (frames_.empty()) return "+0";
    return "+" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at - frames_.front().at).count());
  }
  // Counts a protocol error and keeps what it was (lock held).
  void error(const char* what, const Bytes& bytes) {
    ++errors_;
    error_notes_.push_back(std::string(what) + " at " + since_first(Clock::now()) + " ms: " + hex(bytes));
  }

  void take(const Bytes& f) {
    frames_.push_back({f, Clock::now()});
    uint8_t sum = 0;
    for (uint8_t b : f) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0 || (f[2] != 1 && f[2] != 2)) {
      error("bad checksum or type", f);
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
        // A pause is the line's only when the pty still holds nothing after it: this
        // thread may itself have been kept from running, with the bytes waiting.
        pollfd again{pty_.master, POLLIN, 0};
        if (!pending.empty() && Clock::now() - last > std::chrono::milliseconds(500) && ::poll(&again, 1, 0) == 0) {
          error("frame cut by a pause over 500 ms", pending);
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
          error("length outside 5-128", pending);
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
  std::map<uint32_t, Channel> channels_;
  std::map<uint32_t, int> selected_;  // per module (channel field 0): 1-5, 0 none
  std::vector<Frame> frames_;
  int errors_ = 0;
  std::vector<std::string> error_notes_;
  std::thread thread_;
};

}  // namespace qmxtest
