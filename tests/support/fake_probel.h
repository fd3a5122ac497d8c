// Test support: a Pro-Bel router played on a pty, strictly, from the published protocol
// (no program header). The program opens the slave path as its serial device; this
// side reads the master.
//
// DLE framing (standard port): frames DLE STX, command and data, count, checksum, DLE
// ETX, where every 10 among command, data, count and checksum is doubled. A frame whose
// count is the number of command and data bytes and whose checksum makes the sum of
// command, data, count and checksum 0 modulo 256 is recorded and answered with ACK
// (10 06); any other frame, a lone DLE before another byte, or bytes outside a frame
// count as protocol errors and are answered with NAK (10 15) where a frame ended.
// ACK and NAK from the program are counted.
//
// RS-485 framing: FF, a command 1-4, its data (2, 3, 3, 3 bytes), and a checksum that
// makes (command + data + checksum) AND 7F zero, bit 7 clear. Anything else is a
// protocol error. Nothing is answered.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeProbelRouter {
 public:
  using Bytes = std::vector<uint8_t>;
  enum class Framing { dle, rs485 };

  explicit FakeProbelRouter(Framing framing) : framing_(framing) {
    if (!pty_.open()) return;
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeProbelRouter() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeProbelRouter(const FakeProbelRouter&) = delete;
  FakeProbelRouter& operator=(const FakeProbelRouter&) = delete;

  bool ok() const { return pty_.master >= 0 && pty_.slave >= 0; }
  const std::string& slave_path() const { return pty_.slave_path; }

  // Frames received and accepted: command and data bytes.
  std::vector<Bytes> frames() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
  }
  // Every byte the program sent, as sent.
  Bytes raw() {
    std::lock_guard<std::mutex> g(lock_);
    return raw_;
  }
  int protocol_errors() const { return errors_; }
  int acks_received() const { return acks_; }
  // Answering can be switched off (the program then resends).
  void answering(bool on) { answering_ = on; }

  // Sends a message (command and data) framed for the line.
  void send_message(const Bytes& message) { send_raw(frame(framing_, message)); }
  void send_raw(const Bytes& bytes) {
    std::lock_guard<std::mutex> g(write_lock_);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(pty_.master, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += static_cast<size_t>(n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The framed bytes of a message; `count_adjust` spoils the DLE framing's count and a
  // `checksum` of 0-255 replaces the right one (tests of a receiver's checks).
  static Bytes frame(Framing framing, const Bytes& message, int count_adjust = 0, int checksum = -1) {
    Bytes out;
    uint8_t sum = 0;
    if (framing == Framing::rs485) {
      out.push_back(0xFF);
      for (uint8_t b : message) {
        out.push_back(b);
        sum = static_cast<uint8_t>(sum + b);
      }
      out.push_back(checksum >= 0 ? static_cast<uint8_t>(checksum) : static_cast<uint8_t>((0x100 - sum) & 0x7F));
      return out;
    }
    out = {0x10, 0x02};
    auto put = [&](uint8_t b) {
      out.push_back(b);
      if (b == 0x10) out.push_back(b);
    };
    for (uint8_t b : message) {
      put(b);
      sum = static_cast<uint8_t>(sum + b);
    }
    const uint8_t count = static_cast<uint8_t>(message.size() + static_cast<size_t>(count_adjust));
    sum = static_cast<uint8_t>(sum + count);
    put(count);
    put(checksum >= 0 ? static_cast<uint8_t>(checksum) : static_cast<uint8_t>(0x100 - sum));
    out.push_back(0x10);
    out.push_back(0x03);
    return out;
  }

 private:
  void error() { ++errors_; }

  void answer(uint8_t code) {
    if (answering_) send_raw({0x10, code});
  }

  // ---- DLE framing ----
  void dle_byte(uint8_t b) {
    if (dle_pending_) {
      dle_pending_ = false;
      switch (b) {
        case 0x02:
          if (in_frame_) error();  // a frame inside a frame
          in_frame_ = true;
          body_.clear();
          return;
        case 0x03:
          if (!in_frame_) {
            error();
            return;
          }
          in_frame_ = false;
          dle_frame_end();
          return;
        case 0x10:
          if (in_frame_)
            body_.push_back(0x10);
          else
            error();
          return;
        case 0x06:
          if (in_frame_) error();
          ++acks_;
          return;
        case 0x15:
          if (in_frame_) error();
          ++naks_;
          return;
        default:
          error();
          return;
      }
    }
    if (b == 0x10) {
      dle_pending_ = true;
      return;
    }
    if (in_frame_)
      body_.push_back(b);
    else
      error();
  }
  void dle_frame_end() {
    // body: command, data, count, checksum.
    if (body_.size() < 3) {
      error();
      answer(0x15);
      return;
    }
    uint8_t sum = 0;
    for (uint8_t b : body_) sum = static_cast<uint8_t>(sum + b);
    const size_t count = body_[body_.size() - 2];
    if (sum != 0 || count != body_.size() - 2) {
      error();
      answer(0x15);
      return;
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      frames_.emplace_back(body_.begin(), body_.end() - 2);
    }
    answer(0x06);
  }

  // ---- RS-485 framing ----
  void rs485_byte(uint8_t b) {
    static const int lengths[5] = {0, 2, 3, 3, 3};
    if (body_.empty()) {
      if (b == 0xFF)
        body_.push_back(b);
      else
        error();
      return;
    }
    if (body_.size() == 1 && (b < 1 || b > 4)) {
      error();
      body_.clear();
      return;
    }
    body_.push_back(b);
    const size_t want = 1 + 1 + static_cast<size_t>(lengths[body_[1]]) + 1;
    if (body_.size() < want) return;
    uint8_t sum = 0;
    for (size_t i = 1; i < body_.size(); ++i) sum = static_cast<uint8_t>(sum + body_[i]);
    if ((sum & 0x7F) != 0 || (body_.back() & 0x80) != 0) {
      error();
    } else {
      std::lock_guard<std::mutex> g(lock_);
      frames_.emplace_back(body_.begin() + 1, body_.end() - 1);
    }
    body_.clear();
  }

  void run() {
    while (running_) {
      pollfd p = {pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buffer[512];
      const ssize_t n = read(pty_.master, buffer, sizeof buffer);
      if (n <= 0) continue;
      {
        std::lock_guard<std::mutex> g(lock_);
        raw_.insert(raw_.end(), buffer, buffer + n);
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (framing_ == Framing::dle)
          dle_byte(buffer[i]);
        else
          rs485_byte(buffer[i]);
      }
    }
  }

  Framing framing_;
  PtyEnd pty_;
  std::atomic<bool> running_{false};
  std::atomic<bool> answering_{true};
  std::atomic<int> errors_{0};
  std::atomic<int> acks_{0};
  std::atomic<int> naks_{0};
  bool dle_pending_ = false;
  bool in_frame_ = false;
  Bytes body_;
  std::vector<Bytes> frames_;
  Bytes raw_;
  std::mutex lock_;
  std::mutex write_lock_;
  std::thread thread_;
};

}  // namespace qmxtest
