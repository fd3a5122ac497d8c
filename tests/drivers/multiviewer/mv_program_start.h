// The program environment every multiviewer driver's tests run on, started once per
// test program whichever driver's environment asks first, and the tests' outcome wait.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

#include "drivers/umd/umd_program_start.h"

namespace mvtest {

inline void program_start_once() {
  static std::once_flag once;
  std::call_once(once, [] { umdtest::program_start(); });
}

// Waits (real time, at most `ms`) until `pred` holds.
template <typename F>
bool wait_until(F pred, long ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace mvtest
