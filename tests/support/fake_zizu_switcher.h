// Test support: a Kayak switcher's side of the ZIZU name protocol, played on a pty
// master. Strict: every frame's checksum is checked (a wrong one is answered with NAK
// and counted as an error), every good frame is acknowledged (unless told not to) and
// kept; a byte outside a frame other than ACK / NAK is an error. It answers as a
// switcher does: a name message and a name request with a name response, a
// crosspoint status update request with a crosspoint status response; its own frames
// count the ACKs and NAKs they get. Either owns its pty (slave_path() for the program)
// or plays an existing master (the module tests' pty set).
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

using ZizuBytes = std::vector<uint8_t>;

// A whole frame around a message: STX, count, data, checksum.
inline ZizuBytes zizu_frame(const ZizuBytes& data) {
  ZizuBytes f{0x02, static_cast<uint8_t>(data.size())};
  uint8_t sum = 0;
  for (uint8_t b : data) {
    f.push_back(b);
    sum = static_cast<uint8_t>(sum + b);
  }
  f.push_back(static_cast<uint8_t>(0x100 - sum));
  return f;
}

// A name field as the protocol fills it: printable characters, then spaces.
inline ZizuBytes zizu_name(const std::string& text, size_t len) {
  ZizuBytes n;
  for (size_t i = 0; i < len; ++i) {
    const bool take = i < text.size() && text[i] >= 0x20 && text[i] < 0x7F;
    if (!take) {
      n.resize(len, ' ');
      break;
    }
    n.push_back(static_cast<uint8_t>(text[i]));
  }
  return n;
}

// The name message the unit sends for one input.
inline ZizuBytes zizu_name_message(bool longname, uint8_t input, const std::string& text) {
  ZizuBytes m{0x02, 0x04, static_cast<uint8_t>(longname ? 1 : 0), 0x01, input};
  const ZizuBytes n = zizu_name(text, longname ? 8 : 4);
  m.insert(m.end(), n.begin(), n.end());
  return m;
}

// A name response with one entry.
inline ZizuBytes zizu_name_response(bool longname, uint8_t input, const std::string& text) {
  ZizuBytes m{0x02, 0x02, static_cast<uint8_t>(longname ? 1 : 0), 0x01, input};
  const ZizuBytes n = zizu_name(text, longname ? 8 : 4);
  m.insert(m.end(), n.begin(), n.end());
  return m;
}

class FakeZizuSwitcher {
 public:
  // Owns a pty of its own.
  FakeZizuSwitcher() {
    if (!own_.open()) return;
    master_ = own_.master;
    start();
  }
  // Plays the master end of a pty someone else holds.
  explicit FakeZizuSwitcher(int master) : master_(master) { start(); }
  ~FakeZizuSwitcher() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeZizuSwitcher(const FakeZizuSwitcher&) = delete;
  FakeZizuSwitcher& operator=(const FakeZizuSwitcher&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& slave_path() const { return own_.slave_path; }
  bool slave_settings(termios* t) const { return own_.slave >= 0 && tcgetattr(own_.slave, t) == 0; }

  // ---- Behaviour ----
  void set_acknowledge(bool on) { acknowledge_ = on; }  // ACK good frames
  void set_answer(bool on) { answer_ = on; }            // answer names and requests
  // The names the switcher holds for its inputs (name requests); others are "SRC<n>".
  void set_input_name(uint8_t input, const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    names_[input] = name;
  }
  void set_crosspoint_input(uint8_t input) { crosspoint_input_ = input; }

  // Sends a frame of its own around `data`, or raw bytes.
  bool send_frame(const ZizuBytes& data) { return write_all(zizu_frame(data)); }
  bool send_raw(const ZizuBytes& bytes) { return write_all(bytes); }

  // ---- What it saw ----
  std::vector<ZizuBytes> frames() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
  }
  size_t frame_count() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_.size();
  }
  // When each frame of frames() arrived (read off the line), in the same order.
  std::vector<std::chrono::steady_clock::time_point> arrivals() {
    std::lock_guard<std::mutex> g(lock_);
    return arrivals_;
  }
  size_t count_of(const ZizuBytes& data) {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const ZizuBytes& f : frames_) n += f == data ? 1 : 0;
    return n;
  }
  // Every byte the program sent, in order.
  ZizuBytes wire() {
    std::lock_guard<std::mutex> g(lock_);
    return wire_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    frames_.clear();
    arrivals_.clear();
    wire_.clear();
    errors_ = 0;
    acks_ = naks_ = 0;
  }
  int errors() const { return errors_; }
  int acks_received() const { return acks_; }
  int naks_received() const { return naks_; }

  // Waits until `done` holds or ms pass (polling the fake's record).
  template <class Pred>
  static bool wait_for(Pred done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  void start() {
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  bool write_all(const ZizuBytes& bytes) {
    std::lock_guard<std::mutex> g(write_lock_);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  std::string input_name(uint8_t input) {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = names_.find(input);
    if (it != names_.end()) return it->second;
    char text[16];
    std::snprintf(text, sizeof text, "SRC%u", input);
    return text;
  }
  // The switcher's answers to one good frame.
  void answer(const ZizuBytes& m) {
    if (!answer_ || m.size() < 2) return;
    if (m[0] == 0x02 && m[1] == 0x04 && m.size() >= 5) {
      const bool longname = m[2] == 1;
      const size_t size = longname ? 9 : 5;
      if (m.size() < 4 + size) return;
      ZizuBytes r{0x02, 0x02, m[2], 0x01};
      r.insert(r.end(), m.begin() + 4, m.begin() + 4 + static_cast<long>(size));
      send_frame(r);
    } else if (m[0] == 0x02 && m[1] == 0x01 && m.size() >= 5) {
      send_frame(zizu_name_response(m[4] == 1, m[2], input_name(m[2])));
    } else if (m[0] == 0x01 && m[1] == 0x03 && m.size() >= 4) {
      send_frame({0x01, 0x02, m[2], m[3], crosspoint_input_.load()});
    }
  }
  void byte(uint8_t b) {
    switch (state_) {
      case 0:
        if (b == 0x02) {
          state_ = 1;
        } else if (b == 0x06) {
          ++acks_;
        } else if (b == 0x15) {
          ++naks_;
        } else {
          ++errors_;
        }
        return;
      case 1:
        count_ = b;
        data_.clear();
        sum_ = 0;
        state_ = count_ == 0 ? 3 : 2;
        return;
      case 2:
        data_.push_back(b);
        sum_ = static_cast<uint8_t>(sum_ + b);
        if (data_.size() == count_) state_ = 3;
        return;
      default: {
        state_ = 0;
        if (static_cast<uint8_t>(sum_ + b) != 0) {
          ++errors_;
          write_all({0x15});
          return;
        }
        {
          std::lock_guard<std::mutex> g(lock_);
          frames_.push_back(data_);
          arrivals_.push_back(std::chrono::steady_clock::now());
        }
        if (!acknowledge_) return;
        write_all({0x06});
        answer(data_);
        return;
      }
    }
  }
  void run() {
    while (running_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      uint8_t buffer[512];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      {
        std::lock_guard<std::mutex> g(lock_);
        wire_.insert(wire_.end(), buffer, buffer + n);
      }
      for (ssize_t i = 0; i < n; ++i) byte(buffer[i]);
    }
  }

  PtyEnd own_;
  int master_ = -1;
  std::atomic<bool> running_{false};
  std::atomic<bool> acknowledge_{true};
  std::atomic<bool> answer_{true};
  std::atomic<uint8_t> crosspoint_input_{1};
  std::thread thread_;
  std::mutex lock_;
  std::mutex write_lock_;
  std::map<uint8_t, std::string> names_;
  std::vector<ZizuBytes> frames_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  ZizuBytes wire_;
  std::atomic<int> errors_{0};
  std::atomic<int> acks_{0};
  std::atomic<int> naks_{0};
  // Parser (reading thread only).
  int state_ = 0;
  size_t count_ = 0;
  uint8_t sum_ = 0;
  ZizuBytes data_;
};

}  // namespace qmxtest
