// Test support: a Grass Valley 4000 production switcher played on a pty. The switcher
// only talks: it sends its status table as one message
//   count byte N, N-1 data bytes (table bytes 0 to N-2), checksum = low 7 bits of N
//   plus the data bytes,
// each after a pause in the line; it sends its current message 100 ms after it is set
// and again every 200 ms, so a listener that opens its port late still reads it. It
// never expects a byte back: anything the program sends is kept and counted as a
// protocol error. The test links the slave's path where the program looks for its
// serial device. No program header here.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

using GvgTable = std::array<uint8_t, 256>;

// The message of table bytes 0 to `count`-1; `checksum_error` is added to the checksum.
inline std::vector<uint8_t> gvg_message(const GvgTable& table, size_t count = 110, int checksum_error = 0) {
  const uint8_t n = static_cast<uint8_t>(count + 1);
  std::vector<uint8_t> m = {n};
  unsigned sum = n;
  for (size_t i = 0; i < count; ++i) {
    m.push_back(table[i]);
    sum += table[i];
  }
  m.push_back(static_cast<uint8_t>((sum + static_cast<unsigned>(checksum_error)) & 0x7F));
  return m;
}

class FakeGvg4000 {
 public:
  FakeGvg4000() {
    if (!pty_.open()) {
      ok_ = false;
      return;
    }
    // A line nobody reads yet drops what the switcher sends instead of blocking it.
    fcntl(pty_.master, F_SETFL, fcntl(pty_.master, F_GETFL) | O_NONBLOCK);
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeGvg4000() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeGvg4000(const FakeGvg4000&) = delete;
  FakeGvg4000& operator=(const FakeGvg4000&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  bool slave_settings(termios* t) const { return tcgetattr(pty_.slave, t) == 0; }

  // The message sent from now on: first after a pause of 100 ms, then every 200 ms.
  void set_message(const std::vector<uint8_t>& message) {
    std::lock_guard<std::mutex> g(lock_);
    current_ = message;
    next_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    sent_current_ = 0;
  }
  void set_table(const GvgTable& table) { set_message(gvg_message(table)); }
  // How often the current message went out.
  int sent_current() {
    std::lock_guard<std::mutex> g(lock_);
    return sent_current_;
  }
  // What the program sent: the switcher expects nothing.
  std::vector<uint8_t> received() {
    std::lock_guard<std::mutex> g(lock_);
    return got_;
  }

 private:
  void run() {
    while (running_) {
      {
        std::lock_guard<std::mutex> g(lock_);
        if (!current_.empty() && std::chrono::steady_clock::now() >= next_) {
          next_ += std::chrono::milliseconds(200);
          if (write_all(current_)) ++sent_current_;
        }
      }
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      uint8_t buffer[256];
      const ssize_t n = read(pty_.master, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> g(lock_);
      got_.insert(got_.end(), buffer, buffer + n);
    }
  }
  // One write per message: its bytes follow each other without a pause.
  bool write_all(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(pty_.master, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  PtyEnd pty_;
  bool ok_ = true;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<uint8_t> got_;
  std::vector<uint8_t> current_;
  std::chrono::steady_clock::time_point next_{};
  int sent_current_ = 0;
};

}  // namespace qmxtest
