// Test support: a strict Sony S-Bus master on a pty, for a unit that is an S-Bus slave
// on its synchronous line. The test links the pty's slave path where the unit looks for
// its line device and plays the master on the pty's master side.
//
// Line framing (written here from the line's description, not from the program): each
// frame is 0x7E, the frame's bytes and its HDLC FCS-16 (reflected polynomial 0x8408,
// preset 0xFFFF, complemented, low byte first), 0x7E; 0x7E and 0x7D inside are sent as
// 0x7D and the byte XOR 0x20.
//
// S-Bus: a frame is destination, command, source, data. The master polls the slave
// (slave, 0x80, master) every `poll_ms`; the slave answers a poll with its one waiting
// frame or with nothing. Data frames (command AND 0x8F of 0x84, 0x89 or 0x8C) sent to
// the slave are acknowledged 01 0D slave; the master sends the next only after the
// acknowledgement, and repeats a frame that is not acknowledged.
//
// Strict: every frame from the unit must carry a good check sequence, at least 3 and at
// most 1,024 bytes, the slave's address as source and the master's as destination;
// an acknowledgement must be exactly 01 0D slave, and there are never more of them than
// data frames sent (a repeated frame is sent twice, and a slave that heard both copies
// acknowledges both: the late one comes when no frame waits, or is taken for the next
// frame's); no more answers than polls; no bytes outside flags. Each fault is kept in
// protocol_errors(). No program header here.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

// HDLC FCS-16 of `bytes`, before the complement.
inline uint16_t sbus_line_fcs(const uint8_t* bytes, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408u) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// One frame in line form; `corrupt_fcs` flips the check sequence (a receive error).
inline std::vector<uint8_t> sbus_line_frame(const std::vector<uint8_t>& frame, bool corrupt_fcs = false) {
  std::vector<uint8_t> body = frame;
  uint16_t fcs = static_cast<uint16_t>(~sbus_line_fcs(frame.data(), frame.size()));
  if (corrupt_fcs) fcs ^= 0x0101;
  body.push_back(static_cast<uint8_t>(fcs & 0xFF));
  body.push_back(static_cast<uint8_t>(fcs >> 8));
  std::vector<uint8_t> out{0x7E};
  for (uint8_t b : body) {
    if (b == 0x7E || b == 0x7D) {
      out.push_back(0x7D);
      out.push_back(static_cast<uint8_t>(b ^ 0x20));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0x7E);
  return out;
}

// Splits line bytes into frames; each frame is checked and handed over with or without
// a fault text.
class SbusLineReader {
 public:
  using Sink = std::function<void(const std::vector<uint8_t>& frame, const std::string& fault)>;
  void feed(const uint8_t* bytes, size_t n, const Sink& sink) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = bytes[i];
      if (b == 0x7E) {
        if (in_frame_ && !body_.empty()) close(sink);
        in_frame_ = true;
        body_.clear();
        escape_ = false;
        continue;
      }
      if (!in_frame_) {
        sink({}, "byte outside a frame");
        continue;
      }
      if (escape_) {
        if (b != (0x7E ^ 0x20) && b != (0x7D ^ 0x20)) sink({}, "needless escape");
        body_.push_back(static_cast<uint8_t>(b ^ 0x20));
        escape_ = false;
      } else if (b == 0x7D) {
        escape_ = true;
      } else {
        body_.push_back(b);
      }
    }
  }

 private:
  void close(const Sink& sink) {
    if (escape_) return sink({}, "frame ended in an escape");
    if (body_.size() < 5) return sink(body_, "frame shorter than 3 bytes and its check");
    if (sbus_line_fcs(body_.data(), body_.size()) != 0xF0B8) return sink(body_, "bad check sequence");
    body_.resize(body_.size() - 2);
    sink(body_, "");
  }
  std::vector<uint8_t> body_;
  bool in_frame_ = false;
  bool escape_ = false;
};

class FakeSbusMaster {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint8_t kPoll = 0x80;
  static constexpr uint8_t kAck = 0x0D;

  FakeSbusMaster(uint8_t slave, uint8_t master = 1, int poll_ms = 5)
      : slave_(slave), master_(master), poll_ms_(poll_ms) {
    if (!pty_.open()) return;
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeSbusMaster() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeSbusMaster(const FakeSbusMaster&) = delete;
  FakeSbusMaster& operator=(const FakeSbusMaster&) = delete;

  bool ok() const { return pty_.master >= 0; }
  const std::string& slave_path() const { return pty_.slave_path; }

  // Polls only while on (off at the start).
  void polling(bool on) { polling_ = on; }
  // Queues a data frame for the slave (destination, command, source and data as given);
  // sent in turn, each after the previous one's acknowledgement.
  void send_data(const std::vector<uint8_t>& frame) {
    std::lock_guard<std::mutex> g(lock_);
    pending_.push_back(frame);
  }
  // Writes raw line bytes at once (e.g. a frame with a bad check sequence).
  void send_raw(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(write_lock_);
    write_all(bytes);
  }
  // Data frames sent and acknowledged so far.
  size_t acknowledged() {
    std::lock_guard<std::mutex> g(lock_);
    return acknowledged_;
  }
  // True once every queued data frame has been acknowledged.
  bool idle() {
    std::lock_guard<std::mutex> g(lock_);
    return pending_.empty() && !awaiting_;
  }
  size_t polls() {
    std::lock_guard<std::mutex> g(lock_);
    return polls_;
  }
  // The frames the slave sent in answer to polls, in order.
  std::vector<std::vector<uint8_t>> answers() {
    std::lock_guard<std::mutex> g(lock_);
    return answers_;
  }
  size_t answer_count() {
    std::lock_guard<std::mutex> g(lock_);
    return answers_.size();
  }
  std::vector<std::string> protocol_errors() {
    std::lock_guard<std::mutex> g(lock_);
    return errors_;
  }
  std::string protocol_error_text() {
    std::string all;
    for (const std::string& e : protocol_errors()) all += e + "\n";
    return all;
  }

 private:
  void write_all(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::write(pty_.master, bytes.data() + at, bytes.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
        continue;
      }
      pollfd p{pty_.master, POLLOUT, 0};
      if (poll(&p, 1, 200) <= 0) return;
    }
  }
  void send_frame(const std::vector<uint8_t>& frame) {
    std::lock_guard<std::mutex> g(write_lock_);
    write_all(sbus_line_frame(frame));
  }
  static std::string hex(const std::vector<uint8_t>& f) {
    std::string s;
    char b[4];
    for (uint8_t c : f) {
      snprintf(b, sizeof b, "%02X ", c);
      s += b;
    }
    return s;
  }
  // Called with lock_ held.
  void take(const std::vector<uint8_t>& f, const std::string& fault) {
    if (!fault.empty()) {
      errors_.push_back(fault + ": " + hex(f));
      return;
    }
    if (f.size() > 1024) errors_.push_back("frame longer than 1,024 bytes");
    if (f[2] != slave_) errors_.push_back("source is not the slave: " + hex(f));
    if (f[1] == kAck) {
      if (f.size() != 3 || f[0] != master_) errors_.push_back("malformed acknowledgement: " + hex(f));
      if (++acks_ > sent_) errors_.push_back("acknowledgement beyond the data frames sent: " + hex(f));
      if (!awaiting_) return;
      awaiting_ = false;
      pending_.pop_front();
      ++acknowledged_;
      return;
    }
    if (f[0] != master_) errors_.push_back("answer not addressed to the master: " + hex(f));
    answers_.push_back(f);
    if (answers_.size() > polls_) errors_.push_back("answer without a poll: " + hex(f));
  }
  void run() {
    SbusLineReader reader;
    Clock::time_point last_poll{}, sent_at{};
    while (running_) {
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 1) > 0 && (p.revents & POLLIN)) {
        uint8_t buffer[2048];
        const ssize_t n = ::read(pty_.master, buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard<std::mutex> g(lock_);
          reader.feed(buffer, static_cast<size_t>(n),
                      [this](const std::vector<uint8_t>& f, const std::string& fault) { take(f, fault); });
        }
      }
      const Clock::time_point now = Clock::now();
      std::vector<uint8_t> data;
      bool poll_now = false;
      {
        std::lock_guard<std::mutex> g(lock_);
        // A broadcast gets no acknowledgement: it is done once sent.
        if (!awaiting_ && !pending_.empty()) {
          data = pending_.front();
          if (data[0] == 0xFF) {
            pending_.pop_front();
          } else {
            awaiting_ = true;
            sent_at = now;
            ++sent_;
          }
        } else if (awaiting_ && now - sent_at > std::chrono::milliseconds(500)) {
          data = pending_.front();  // not acknowledged: the master repeats it
          sent_at = now;
          ++sent_;
        } else if (!awaiting_ && polling_ && now - last_poll >= std::chrono::milliseconds(poll_ms_)) {
          poll_now = true;
          last_poll = now;
          ++polls_;
        }
      }
      if (!data.empty()) send_frame(data);
      if (poll_now) send_frame({slave_, kPoll, master_});
    }
  }

  uint8_t slave_, master_;
  int poll_ms_;
  PtyEnd pty_;
  std::atomic<bool> running_{false};
  std::atomic<bool> polling_{false};
  std::thread thread_;
  std::mutex lock_, write_lock_;
  std::deque<std::vector<uint8_t>> pending_;
  bool awaiting_ = false;
  size_t acknowledged_ = 0, polls_ = 0;
  size_t sent_ = 0, acks_ = 0;  // data frames sent (repeats included) and acknowledgements heard
  std::vector<std::vector<uint8_t>> answers_;
  std::vector<std::string> errors_;
};

}  // namespace qmxtest
