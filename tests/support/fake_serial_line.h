// Test support: serial lines played on ptys. Each line is an openpty() pair; the test
// links the slave's path where the program looks for its serial device and plays the
// device on the master (raw), keeping every byte the program writes with the time it
// was read. The test also holds the slave open, so the master never sees a hang-up
// while the program opens and closes its side. No program header here.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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

namespace qmxtest {

class FakeSerialLines {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FakeSerialLines(size_t count) : lines_(count) {
    for (Line& l : lines_) {
      char name[256] = {};
      if (openpty(&l.master, &l.slave, name, nullptr, nullptr) != 0) {
        ok_ = false;
        continue;
      }
      l.slave_path = name;
      termios t{};
      if (tcgetattr(l.master, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(l.master, TCSANOW, &t);
      }
      fcntl(l.master, F_SETFL, fcntl(l.master, F_GETFL) | O_NONBLOCK);
    }
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeSerialLines() {
    running_ = false;
    thread_.join();
    for (Line& l : lines_) {
      if (l.master >= 0) close(l.master);
      if (l.slave >= 0) close(l.slave);
    }
  }
  FakeSerialLines(const FakeSerialLines&) = delete;
  FakeSerialLines& operator=(const FakeSerialLines&) = delete;

  bool ok() const { return ok_; }
  size_t count() const { return lines_.size(); }
  // The path the program opens for line `i` (its pty slave).
  const std::string& slave_path(size_t i) const { return lines_[i].slave_path; }
  // The slave's terminal settings as the program left them.
  bool slave_settings(size_t i, termios* t) const { return tcgetattr(lines_[i].slave, t) == 0; }
  // Every byte line `i` has carried so far.
  std::vector<uint8_t> bytes(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    return lines_[i].got;
  }
  // Plays the device's side: writes `n` bytes on line `i` towards the program. The
  // master does not block: bytes the line cannot take now are dropped, as a device
  // talking into a port nobody reads loses them. The count written.
  size_t send(size_t i, const void* data, size_t n) {
    const ssize_t put = write(lines_[i].master, data, n);
    return put > 0 ? static_cast<size_t>(put) : 0;
  }
  // When the byte at `index` of line `i` was read.
  Clock::time_point arrival(size_t i, size_t index) {
    std::lock_guard<std::mutex> g(lock_);
    return lines_[i].at[index];
  }

 private:
  struct Line {
    int master = -1;
    int slave = -1;
    std::string slave_path;
    std::vector<uint8_t> got;
    std::vector<Clock::time_point> at;
  };

  void run() {
    std::vector<pollfd> polls;
    for (const Line& l : lines_) polls.push_back({l.master, POLLIN, 0});
    while (running_) {
      for (pollfd& p : polls) p.revents = 0;
      if (poll(polls.data(), polls.size(), 20) <= 0) continue;
      for (size_t i = 0; i < polls.size(); ++i) {
        if (!(polls[i].revents & POLLIN)) continue;
        uint8_t buffer[1024];
        const ssize_t n = read(polls[i].fd, buffer, sizeof buffer);
        if (n <= 0) continue;
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> g(lock_);
        lines_[i].got.insert(lines_[i].got.end(), buffer, buffer + n);
        lines_[i].at.insert(lines_[i].at.end(), static_cast<size_t>(n), now);
      }
    }
  }

  std::vector<Line> lines_;
  bool ok_ = true;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
};

}  // namespace qmxtest
