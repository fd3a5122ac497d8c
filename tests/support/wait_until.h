// Test support: waiting in real time for a condition that other threads bring about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qmxtest {

// Polls `pred` every 2 ms for at most `ms` real milliseconds; whether it came true.
inline bool wait_until(const std::function<bool()>& pred, long ms = 5000) {
  const auto start = std::chrono::steady_clock::now();
  while (!pred()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qmxtest
