// Test support: two pty masters joined as one line, so that what the program writes
// on one serial device it reads on the other. Both directions are kept for the test.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qmxtest {

class PtyRelay {
 public:
  PtyRelay(int master_a, int master_b) : fd_{master_a, master_b} {
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  ~PtyRelay() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  PtyRelay(const PtyRelay&) = delete;
  PtyRelay& operator=(const PtyRelay&) = delete;

  // What went from a to b (0) and from b to a (1).
  std::vector<uint8_t> carried(int direction) {
    std::lock_guard<std::mutex> g(lock_);
    return carried_[direction & 1];
  }

 private:
  void forward(int from, int to) {
    uint8_t buffer[512];
    const ssize_t n = read(fd_[from], buffer, sizeof buffer);
    if (n <= 0) return;
    {
      std::lock_guard<std::mutex> g(lock_);
      carried_[from].insert(carried_[from].end(), buffer, buffer + n);
    }
    ssize_t done = 0;
    while (done < n && running_) {
      const ssize_t w = write(fd_[to], buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (w <= 0) return;
      done += w;
    }
  }
  void run() {
    while (running_) {
      pollfd p[2] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      if (p[0].revents & POLLIN) forward(0, 1);
      if (p[1].revents & POLLIN) forward(1, 0);
    }
  }

  int fd_[2];
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<uint8_t> carried_[2];
};

}  // namespace qmxtest
