// Helpers of the PERC2000 driver tests.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "iprouter_test_util.h"

namespace iprtest {

// Moves the executive's clock while a test runs: 10 ms a real millisecond, so the
// drivers' receive time-outs and pauses pass quickly without any change to them.
class AutoClock {
 public:
  AutoClock()
      : thread_([this] {
          while (!stop_) {
            advance(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~AutoClock() {
    stop_ = true;
    thread_.join();
  }
  AutoClock(const AutoClock&) = delete;
  AutoClock& operator=(const AutoClock&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace iprtest
