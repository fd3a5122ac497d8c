// Test support: serial lines played on ptys whose device side can go away and come
// back. Each line is a pty pair (PtyEnd): the test links the slave's path where the
// program looks for its serial device and keeps every byte the program writes. Closing
// a line closes its master (and the slave the test held), as a device that is unplugged
// or a pty holder that ended: the program's open slave is hung up for good. Renewing a
// line gives it a new pair with a new slave path, which the test links in place of the
// old one. One thread reads every open master. No program header here.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class ClosableSerialLines {
 public:
  explicit ClosableSerialLines(size_t count) : lines_(count) {
    for (Line& l : lines_) ok_ = renew_line(l) && ok_;
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~ClosableSerialLines() {
    running_ = false;
    thread_.join();
  }
  ClosableSerialLines(const ClosableSerialLines&) = delete;
  ClosableSerialLines& operator=(const ClosableSerialLines&) = delete;

  bool ok() const { return ok_; }
  size_t count() const { return lines_.size(); }
  // The path the program opens for line `i` (its current pty slave; empty while closed).
  std::string slave_path(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    return lines_[i].pty ? lines_[i].pty->slave_path : std::string();
  }
  // Every byte line `i` has carried since it was last renewed.
  std::vector<uint8_t> bytes(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    return lines_[i].got;
  }
  // The device side of line `i` goes away: its master and the held slave are closed.
  void close_line(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    lines_[i].pty.reset();
  }
  // Line `i` gets a new pty pair (new slave path, nothing carried yet); false when no
  // pair could be had.
  bool renew(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    return renew_line(lines_[i]);
  }

 private:
  struct Line {
    std::unique_ptr<PtyEnd> pty;
    std::vector<uint8_t> got;
  };

  static bool renew_line(Line& l) {
    auto fresh = std::make_unique<PtyEnd>();
    if (!fresh->open()) return false;
    // The program started after this must not inherit the ends: a master it held would
    // keep the line up after the test closed it.
    fcntl(fresh->master, F_SETFD, FD_CLOEXEC);
    fcntl(fresh->slave, F_SETFD, FD_CLOEXEC);
    l.pty = std::move(fresh);
    l.got.clear();
    return true;
  }

  // Polls and reads under the lock, with a short time-out, so that a line is closed or
  // renewed only between two polls (a master's number is never polled after its close).
  void run() {
    while (running_) {
      {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t i = 0; i < lines_.size(); ++i) {
          if (!lines_[i].pty) continue;
          polls.push_back({lines_[i].pty->master, POLLIN, 0});
          which.push_back(i);
        }
        if (!polls.empty() && poll(polls.data(), polls.size(), 5) > 0) {
          for (size_t k = 0; k < polls.size(); ++k) {
            if (!(polls[k].revents & POLLIN)) continue;
            uint8_t buffer[1024];
            const ssize_t n = read(polls[k].fd, buffer, sizeof buffer);
            if (n > 0) lines_[which[k]].got.insert(lines_[which[k]].got.end(), buffer, buffer + n);
          }
        }
      }
      // The lock is let go between passes, so closes and renewals get their turn.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::vector<Line> lines_;
  bool ok_ = true;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
};

}  // namespace qmxtest
