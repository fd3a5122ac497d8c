// Test support: a Sony BKDS-7700 production switcher played on a pty, strict on the
// wire. The unit's line recovery reaches it as the byte 0x30 (a pty carries no break),
// which it acknowledges with 0x84. A request is 03 24 cc1 cc2; it answers 0x84 and one
// message for the bus those codes name: a count (5 + data bytes), 0x24, cc1 and cc2 as
// asked, two bitmap bytes naming which of the bus's 16 map bytes follow (bit 7 of the
// first is byte 0), then those bytes (the ones that are not zero). Every other byte is
// counted as an error, but a 0x30 inside a request where it cannot belong to it: that
// ends a break sequence, which drops the request. It can fall silent, and send one given message in
// place of the next answer for a bus. No program header here.
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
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

class FakeBkds7700 {
 public:
  using Clock = std::chrono::steady_clock;
  using Map = std::array<uint8_t, 16>;

  FakeBkds7700() {
    if (!pty_.open()) {
      ok_ = false;
      return;
    }
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeBkds7700() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeBkds7700(const FakeBkds7700&) = delete;
  FakeBkds7700& operator=(const FakeBkds7700&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  bool slave_settings(termios* t) const { return tcgetattr(pty_.slave, t) == 0; }

  // The bus a request's codes name, as the switcher keys its maps: the program and
  // preview halves of a stage are different buses; the on-air bit of an extension box
  // (cc1 bit 0 with cc2 0x30 or 0x40-0x4F) and of an auxiliary bus (cc2 bit 7) are not.
  static uint16_t bus_key(uint8_t cc1, uint8_t cc2) {
    cc1 &= 0x7F;
    cc2 &= 0x7F;
    if (cc1 == 0x20) return static_cast<uint16_t>(0x2000 | cc2);
    if (cc2 == 0x30 || (cc2 >= 0x40 && cc2 <= 0x4F)) return static_cast<uint16_t>(0x1000 | cc2);
    return static_cast<uint16_t>(cc1 << 8 | cc2);
  }
  // A map with the given sources set (source s: byte 15 - s / 8, bit s % 8).
  static Map map_of(std::initializer_list<int> sources) {
    Map m{};
    for (int s : sources) m[15 - s / 8] = static_cast<uint8_t>(m[15 - s / 8] | (1 << (s % 8)));
    return m;
  }

  void set_map(uint8_t cc1, uint8_t cc2, const Map& map) {
    std::lock_guard<std::mutex> g(lock_);
    maps_[bus_key(cc1, cc2)] = map;
  }
  // The next answer to a request for this bus is 0x84 and `raw` instead of its message.
  void answer_once(uint8_t cc1, uint8_t cc2, const std::vector<uint8_t>& raw) {
    std::lock_guard<std::mutex> g(lock_);
    once_[bus_key(cc1, cc2)] = raw;
  }
  bool once_pending() {
    std::lock_guard<std::mutex> g(lock_);
    return !once_.empty();
  }
  // Silent: nothing is answered any more (requests and 0x30 are still recorded).
  void fall_silent() { silent_ = true; }

  // Every request so far, as its four bytes.
  std::vector<std::array<uint8_t, 4>> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  size_t request_count() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_.size();
  }
  // When each 0x30 arrived, and how many requests had come before it.
  std::vector<std::pair<Clock::time_point, size_t>> breaks() {
    std::lock_guard<std::mutex> g(lock_);
    return breaks_;
  }
  int errors() const { return errors_; }
  // Requests given up part-way by a break sequence.
  int cut() const { return cut_; }
  // The bytes counted as errors, with the number of requests before each.
  std::string error_log() {
    std::lock_guard<std::mutex> g(lock_);
    return error_log_;
  }

 private:
  void write_all(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size() && running_) {
      const ssize_t n = write(pty_.master, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  std::vector<uint8_t> answer(const std::array<uint8_t, 4>& r) {
    const uint16_t key = bus_key(r[2], r[3]);
    std::vector<uint8_t> out = {0x84};
    const auto once = once_.find(key);
    if (once != once_.end()) {
      out.insert(out.end(), once->second.begin(), once->second.end());
      once_.erase(once);
      return out;
    }
    const Map map = maps_.count(key) ? maps_[key] : Map{};
    uint8_t bmh = 0, bml = 0;
    std::vector<uint8_t> data;
    for (int i = 0; i < 16; ++i) {
      if (!map[i]) continue;
      if (i < 8) bmh = static_cast<uint8_t>(bmh | (0x80 >> i));
      else bml = static_cast<uint8_t>(bml | (0x80 >> (i - 8)));
      data.push_back(map[i]);
    }
    out.insert(out.end(), {static_cast<uint8_t>(5 + data.size()), 0x24, r[2], r[3], bmh, bml});
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
  void error(uint8_t b) {
    ++errors_;
    char t[32];
    snprintf(t, sizeof t, "%02x@%zu ", b, requests_.size());
    error_log_ += t;
  }
  void byte_in(uint8_t b) {
    std::vector<uint8_t> out;
    {
      std::lock_guard<std::mutex> g(lock_);
      const Clock::time_point now = Clock::now();
      // A 0x30 inside a request where no request byte can be 0x30 (its second or third
      // byte), or after a pause (a request's bytes come back to back), ends a break
      // sequence: the unit gave the request up, and it is dropped.
      if (have_ > 0 && b == 0x30 && (have_ < 3 || now - last_ > std::chrono::milliseconds(5))) {
        have_ = 0;
        ++cut_;
      }
      last_ = now;
      if (have_ == 0) {
        if (b == 0x30) {
          breaks_.emplace_back(Clock::now(), requests_.size());
          if (!silent_) out = {0x84};
        } else if (b == 0x03) {
          request_[have_++] = b;
        } else {
          error(b);
        }
      } else {
        request_[have_++] = b;
        if (have_ == 2 && b != 0x24) {
          error(request_[0]);
          error(b);
          have_ = 0;
        } else if (have_ == 4) {
          have_ = 0;
          requests_.push_back(request_);
          if (!silent_) out = answer(request_);
        }
      }
    }
    if (!out.empty()) write_all(out);
  }
  void run() {
    while (running_) {
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      uint8_t buffer[256];
      const ssize_t n = read(pty_.master, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) byte_in(buffer[i]);
    }
  }

  PtyEnd pty_;
  bool ok_ = true;
  std::atomic<bool> running_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int> errors_{0};
  std::atomic<int> cut_{0};
  Clock::time_point last_{};
  std::thread thread_;
  std::mutex lock_;
  std::map<uint16_t, Map> maps_;
  std::map<uint16_t, std::vector<uint8_t>> once_;
  std::vector<std::array<uint8_t, 4>> requests_;
  std::vector<std::pair<Clock::time_point, size_t>> breaks_;
  std::array<uint8_t, 4> request_{};
  size_t have_ = 0;
  std::string error_log_;
};

}  // namespace qmxtest
