// Stand-in of the named clocks' assignment calls.
#include "statdev/clock_standin.h"

#include <mutex>

namespace {
// Records setup and check calls in one shared list under one mutex, so entries stand in the order
// the callers took the lock.
std::mutex calls_lock;
std::vector<CLOCK_STANDIN_CALL> calls;
}  // namespace

void clock_assignment_setup(SDVIDX statdev_index) {
  std::lock_guard<std::mutex> guard(calls_lock);
  calls.push_back({false, statdev_index});
}

void clock_assignment_check(SDVIDX statdev_index) {
  std::lock_guard<std::mutex> guard(calls_lock);
  calls.push_back({true, statdev_index});
}

std::vector<CLOCK_STANDIN_CALL> clock_standin_calls() {
  std::lock_guard<std::mutex> guard(calls_lock);
  // The copy is made before the guard is released, so callers read it without the lock.
  return calls;
}

void clock_standin_calls_clear() {
  std::lock_guard<std::mutex> guard(calls_lock);
  calls.clear();
}
