// Test support: a strict fake Kaleido multiviewer on a pty master. It reads the unit's
// bytes: a frame is STX, a payload, two upper-case hexadecimal checksum digits (the
// two's complement of the payload's 8-bit sum) and EOT; SYN is the one-byte sync; ACK
// and NAK answer frames of its own. Every frame is kept whole with the time it was
// read, a frame with a wrong checksum or framing counts as a protocol error. Each
// frame and sync is answered by the next scripted answer when one is queued, else with
// ACK (NAK for a bad frame); it can be made silent and can send raw bytes.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeKaleido {
 public:
  using Clock = std::chrono::steady_clock;
  // AckNak and NakAck: a device answering twice, both bytes in one write.
  enum class Answer { Ack, Nak, Silent, AckNak, NakAck };
  static constexpr char STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, SYN = 0x16;

  FakeKaleido() {
    ok_ = pty_.open();
    if (ok_) thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeKaleido() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FakeKaleido(const FakeKaleido&) = delete;
  FakeKaleido& operator=(const FakeKaleido&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  int master() const { return pty_.master; }

  // The frame of a payload, as the unit builds it.
  static std::string frame(const std::string& payload) {
    unsigned sum = 0;
    for (unsigned char c : payload) sum += c;
    char check[3];
    std::snprintf(check, sizeof check, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return std::string(1, STX) + payload + check + std::string(1, EOT);
  }
  // Bytes as "02 61 62" for messages.
  static std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
      std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
      out += b;
    }
    return out;
  }

  // Everything the unit sent; the frames (whole) and syncs ("\x16") in order.
  std::string received() {
    std::lock_guard<std::mutex> hold(mx_);
    return raw_;
  }
  std::vector<std::string> items() {
    std::lock_guard<std::mutex> hold(mx_);
    return items_;
  }
  // Payloads of the good frames in order.
  std::vector<std::string> payloads() {
    std::lock_guard<std::mutex> hold(mx_);
    std::vector<std::string> out;
    for (const std::string& f : items_)
      if (f.size() >= 4 && f[0] == STX) out.push_back(f.substr(1, f.size() - 4));
    return out;
  }
  size_t syncs() {
    std::lock_guard<std::mutex> hold(mx_);
    size_t n = 0;
    for (const std::string& f : items_) n += f == std::string(1, SYN);
    return n;
  }
  size_t errors() const { return errors_; }
  // ACK and NAK bytes the unit sent outside its frames (answers to ours).
  std::string answers() {
    std::lock_guard<std::mutex> hold(mx_);
    return answers_;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mx_);
    raw_.clear();
    items_.clear();
    answers_.clear();
  }
  // The next frames or syncs get these answers, in order.
  void queue(std::initializer_list<Answer> answers) {
    std::lock_guard<std::mutex> hold(mx_);
    for (Answer a : answers) script_.push_back(a);
  }
  void silent(bool on) { silent_ = on; }
  bool send(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(mx_);
    return write_all(bytes);
  }

  // Waits (real time, at most ms) until the payload was seen `times` times.
  bool wait_payload(const std::string& payload, long ms = 10000, size_t times = 1) {
    return wait([&] {
      size_t n = 0;
      for (const std::string& p : payloads()) n += p == payload;
      return n >= times;
    }, ms);
  }
  bool wait_items(size_t n, long ms = 10000) {
    return wait([&] { return items().size() >= n; }, ms);
  }
  template <typename F>
  static bool wait(F pred, long ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  bool write_all(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(pty_.master, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{pty_.master, POLLOUT, 0};
        if (poll(&p, 1, 100) < 0) return false;
      }
    }
    return true;
  }

  // Answers an item (mx_ held).
  void answer(bool good) {
    Answer a = good ? Answer::Ack : Answer::Nak;
    if (!script_.empty()) {
      a = script_.front();
      script_.pop_front();
    }
    if (silent_ || a == Answer::Silent) return;
    if (a == Answer::AckNak || a == Answer::NakAck) {
      const char first = a == Answer::AckNak ? ACK : NAK;
      write_all(std::string{first, first == ACK ? NAK : ACK});
      return;
    }
    write_all(std::string(1, a == Answer::Ack ? ACK : NAK));
  }

  static int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void take(char c) {
    raw_ += c;
    // ACK and NAK are never frame data: they may come between two bytes of a frame.
    if (c == ACK || c == NAK) {
      answers_ += c;
      return;
    }
    if (!in_frame_) {
      if (c == STX) {
        in_frame_ = true;
        frame_.assign(1, c);
      } else if (c == SYN) {
        items_.emplace_back(1, SYN);
        answer(true);
      } else {
        ++errors_;
      }
      return;
    }
    frame_ += c;
    if (c != EOT) {
      if (frame_.size() > 128) {
        ++errors_;
        in_frame_ = false;
      }
      return;
    }
    in_frame_ = false;
    bool good = frame_.size() >= 5;
    if (good) {
      const int h = digit(frame_[frame_.size() - 3]);
      const int l = digit(frame_[frame_.size() - 2]);
      unsigned sum = 0;
      for (size_t i = 1; i + 3 < frame_.size(); ++i) sum += static_cast<unsigned char>(frame_[i]);
      good = h >= 0 && l >= 0 && ((sum + static_cast<unsigned>(h * 16 + l)) & 0xFF) == 0;
    }
    if (!good) ++errors_;
    items_.push_back(frame_);
    answer(good);
  }

  void run() {
    char buf[256];
    while (!stop_) {
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(pty_.master, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> hold(mx_);
      for (ssize_t i = 0; i < n; ++i) take(buf[i]);
    }
  }

  PtyEnd pty_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<size_t> errors_{0};
  std::thread thread_;
  std::mutex mx_;
  std::string raw_;
  std::string frame_;
  bool in_frame_ = false;
  std::vector<std::string> items_;
  std::string answers_;
  std::deque<Answer> script_;
};

}  // namespace qmxtest
