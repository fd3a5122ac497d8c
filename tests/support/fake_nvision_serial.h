// A strict fake NVISION router (or several on one line) on a serial pty. Every frame is
//   FF DDID DDAD SSID SSAD COUNT data... checksum
// with the checksum the 8-bit sum of DDID to the last data byte. A frame from the unit
// must come with SSID F0 and SSAD 01, a known command and its exact data length;
// anything else (a byte outside a frame, a bad checksum, a wrong length) counts as a
// protocol error and gets no answer. The routers (device ids given at construction)
// answer from a crosspoint table per level:
//   51 dst(2)        -> D0 src(2) dst(2)     (destination status)
//   5A               -> DA seq n, n x (src(2) dst(2)): the changes queued for the level
//   50 src(2) dst(2) -> routes it (no answer), queued as a change of its level
// Replies go to DDID F0 DDAD 01 from SSID = the router's id, SSAD = the level.
// Scripted answers: `script(cmd, frames)` answers the next command `cmd` with the given
// raw frames instead (an empty list: no answer at all); `silent(true)` answers nothing.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeNvisionSerial {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit FakeNvisionSerial(std::set<int> ids = {12}) : ids_(std::move(ids)) {
    if (!pty_.open()) return;
    thread_ = std::thread([this] { run(); });
  }
  ~FakeNvisionSerial() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FakeNvisionSerial(const FakeNvisionSerial&) = delete;
  FakeNvisionSerial& operator=(const FakeNvisionSerial&) = delete;
  // Runs the router's thread as a device with a processor of its own (peer_thread.h).
  void real_time() {
    if (thread_.joinable()) peer_thread_priority(thread_.native_handle());
  }

  bool ok() const { return pty_.master >= 0; }
  const std::string& slave_path() const { return pty_.slave_path; }

  // A whole frame with its start byte and checksum.
  static Bytes frame(int ddid, int ddad, int ssid, int ssad, const Bytes& data) {
    Bytes f = {0xFF, uint8_t(ddid), uint8_t(ddad), uint8_t(ssid), uint8_t(ssad), uint8_t(data.size())};
    unsigned sum = 0;
    for (size_t i = 1; i < f.size(); ++i) sum += f[i];
    for (uint8_t b : data) {
      f.push_back(b);
      sum += b;
    }
    f.push_back(uint8_t(sum & 0xFF));
    return f;
  }
  // A reply of router `id` on `level`.
  static Bytes reply(int id, int level, const Bytes& data) { return frame(0xF0, 0x01, id, level, data); }
  static Bytes dest_status(int id, int level, int src, int dst) {
    return reply(id, level, {0xD0, hi(src), lo(src), hi(dst), lo(dst)});
  }
  static Bytes change(int id, int level, int seq, const std::vector<std::pair<int, int>>& src_dst) {
    Bytes d = {0xDA, uint8_t(seq), uint8_t(src_dst.size())};
    for (auto [s, t] : src_dst) d.insert(d.end(), {hi(s), lo(s), hi(t), lo(t)});
    return reply(id, level, d);
  }
  static Bytes error(int id, int level, int code) { return reply(id, level, {0x80, uint8_t(code)}); }
  static std::string hex(const Bytes& b) {
    std::string s;
    char t[4];
    for (uint8_t c : b) {
      snprintf(t, sizeof t, "%02X ", c);
      s += t;
    }
    if (!s.empty()) s.pop_back();
    return s;
  }

  void route(int id, int level, int dst, int src, bool changed = false) {
    std::lock_guard<std::mutex> lock(mx_);
    table_[{id, level, dst}] = src;
    if (changed) changes_[{id, level}].push_back({src, dst});
  }
  int routed(int id, int level, int dst) {
    std::lock_guard<std::mutex> lock(mx_);
    auto it = table_.find({id, level, dst});
    return it == table_.end() ? -1 : it->second;
  }
  // The next command `cmd` (to any router) is answered by these frames instead.
  void script(uint8_t cmd, std::vector<Bytes> frames) {
    std::lock_guard<std::mutex> lock(mx_);
    scripts_[cmd].push_back(std::move(frames));
  }
  void silent(bool on) { silent_ = on; }
  bool send(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mx_);
    return write(pty_.master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Every well-formed frame of the unit, in order, as hex text ("FF 0C 01 ...").
  std::vector<std::string> frames() {
    std::lock_guard<std::mutex> lock(mx_);
    return frames_;
  }
  size_t frame_count() {
    std::lock_guard<std::mutex> lock(mx_);
    return frames_.size();
  }
  // Index of the first frame at or after `from` equal to `text`; -1 none.
  long find(const std::string& text, size_t from = 0) {
    std::lock_guard<std::mutex> lock(mx_);
    for (size_t i = from; i < frames_.size(); ++i)
      if (frames_[i] == text) return long(i);
    return -1;
  }
  int protocol_errors() { return errors_; }

 private:
  static uint8_t hi(int v) { return uint8_t((v >> 8) & 0xFF); }
  static uint8_t lo(int v) { return uint8_t(v & 0xFF); }

  // The answer to one well-formed frame (mx_ held).
  void answer(const Bytes& f) {
    const int id = f[1];
    const int level = f[2];
    const uint8_t cmd = f[6];
    const size_t n = f[5];
    static const std::map<uint8_t, size_t> lengths = {{0x51, 3}, {0x5A, 1}, {0x50, 5}, {0x10, 1}};
    auto len = lengths.find(cmd);
    if (f[3] != 0xF0 || f[4] != 0x01 || len == lengths.end() || len->second != n || !ids_.count(id)) {
      ++errors_;
      return;
    }
    if (cmd == 0x50) {
      const int src = (f[7] << 8) | f[8];
      const int dst = (f[9] << 8) | f[10];
      table_[{id, level, dst}] = src;
      changes_[{id, level}].push_back({src, dst});
    }
    auto s = scripts_.find(cmd);
    if (s != scripts_.end() && !s->second.empty()) {
      for (const Bytes& b : s->second.front()) write_all(b);
      s->second.pop_front();
      return;
    }
    if (silent_) return;
    if (cmd == 0x51) {
      const int dst = (f[7] << 8) | f[8];
      auto it = table_.find({id, level, dst});
      write_all(dest_status(id, level, it == table_.end() ? 0 : it->second, dst));
    } else if (cmd == 0x5A) {
      auto& q = changes_[{id, level}];
      write_all(change(id, level, q.empty() ? 0 : ++seq_, q));
      q.clear();
    }
  }

  void write_all(const Bytes& b) {
    if (write(pty_.master, b.data(), b.size()) != static_cast<ssize_t>(b.size())) ++errors_;
  }

  void run() {
    Bytes cur;
    while (!stop_) {
      pollfd p = {pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      uint8_t buf[512];
      const ssize_t n = read(pty_.master, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mx_);
      for (ssize_t i = 0; i < n; ++i) {
        const uint8_t c = buf[i];
        if (cur.empty()) {
          if (c != 0xFF) {
            ++errors_;
            continue;
          }
          cur.push_back(c);
          continue;
        }
        cur.push_back(c);
        if (cur.size() < 7 || cur.size() < size_t(cur[5]) + 7) continue;
        unsigned sum = 0;
        for (size_t k = 1; k + 1 < cur.size(); ++k) sum += cur[k];
        if (uint8_t(sum) != cur.back() || cur[5] == 0) {
          ++errors_;
        } else {
          frames_.push_back(hex(cur));
          answer(cur);
        }
        cur.clear();
      }
    }
  }

  PtyEnd pty_;
  std::set<int> ids_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int> errors_{0};
  std::mutex mx_;
  std::map<std::tuple<int, int, int>, int> table_;
  std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> changes_;
  std::map<uint8_t, std::deque<std::vector<Bytes>>> scripts_;
  std::vector<std::string> frames_;
  int seq_ = 0;
};

}  // namespace qmxtest
