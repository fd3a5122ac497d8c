// Test support: a Grass Valley M-2100 master control played on a pty, from the wire
// format alone. It only talks: every 200 ms it sends its classic status message (the
// 4-byte header 01 01 00 02 and 43 state bytes) framed as STX, a two-byte count, the
// message and the checksum that makes the sum of count, message and checksum zero.
// A test sets state bytes by their message position, can have the next message sent
// with a wrong checksum, and reads how many bytes reached the switcher (none should).
// No program header here.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <array>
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

class FakeM2100 {
 public:
  static constexpr size_t kMessageSize = 47;
  static constexpr std::chrono::milliseconds kPeriod{200};

  FakeM2100() {
    state_ = {0x01, 0x01, 0x00, 0x02};
    if (!pty_.open()) {
      ok_ = false;
      return;
    }
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeM2100() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeM2100(const FakeM2100&) = delete;
  FakeM2100& operator=(const FakeM2100&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  bool slave_settings(termios* t) const { return tcgetattr(pty_.slave, t) == 0; }

  // Message byte `at` (4-46) from the next status message on.
  void set(size_t at, uint8_t value) {
    std::lock_guard<std::mutex> hold(mx_);
    if (at >= 4 && at < kMessageSize) state_[at] = value;
  }
  // The next status message goes out with a wrong checksum and carries `at` = `value`
  // for that message only.
  void corrupt_next(size_t at, uint8_t value) {
    std::lock_guard<std::mutex> hold(mx_);
    corrupt_at_ = at;
    corrupt_value_ = value;
    corrupt_ = true;
  }
  bool corrupt_pending() const { return corrupt_; }
  // Status messages sent so far.
  size_t sent() const { return sent_; }
  // Bytes the program sent to the switcher.
  size_t heard() const { return heard_; }

  static std::vector<uint8_t> frame(const std::array<uint8_t, kMessageSize>& msg, bool good) {
    std::vector<uint8_t> f = {0x02, 0x00, static_cast<uint8_t>(msg.size())};
    uint8_t sum = static_cast<uint8_t>(msg.size());
    for (uint8_t b : msg) {
      f.push_back(b);
      sum = static_cast<uint8_t>(sum + b);
    }
    f.push_back(static_cast<uint8_t>(-sum + (good ? 0 : 1)));
    return f;
  }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    while (running_) {
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
        uint8_t buf[256];
        const ssize_t n = read(pty_.master, buf, sizeof buf);
        if (n > 0) heard_ += static_cast<size_t>(n);
      }
      if (std::chrono::steady_clock::now() < next) continue;
      next += kPeriod;
      std::vector<uint8_t> f;
      {
        std::lock_guard<std::mutex> hold(mx_);
        std::array<uint8_t, kMessageSize> msg = state_;
        if (corrupt_ && corrupt_at_ < kMessageSize) msg[corrupt_at_] = corrupt_value_;
        f = frame(msg, !corrupt_);
      }
      size_t done = 0;
      while (done < f.size() && running_) {
        const ssize_t w = write(pty_.master, f.data() + done, f.size() - done);
        if (w > 0) done += static_cast<size_t>(w);
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      corrupt_ = false;
      ++sent_;
    }
  }

  PtyEnd pty_;
  bool ok_ = true;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex mx_;
  std::array<uint8_t, kMessageSize> state_{};
  std::atomic<bool> corrupt_{false};
  size_t corrupt_at_ = 0;
  uint8_t corrupt_value_ = 0;
  std::atomic<size_t> sent_{0};
  std::atomic<size_t> heard_{0};
};

}  // namespace qmxtest
