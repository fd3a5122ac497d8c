// The executive's clock held still for one case: from where it stood when made, it moves
// only as the case moves it, and the real clock is back when it goes. Waits the code
// counts on the executive's clock then last as long as the case says, however long the
// machine takes between two steps.
#pragma once

#include <atomic>

#include "exec/exec.h"
#include "platform/timebase.h"

namespace qmxtest {

class HeldExecClock {
 public:
  HeldExecClock() {
    now_ = exec_timer_tick();
    exec_timer_tick = tick;
  }
  ~HeldExecClock() { release(); }
  HeldExecClock(const HeldExecClock&) = delete;
  HeldExecClock& operator=(const HeldExecClock&) = delete;

  void advance(DWORD ms) { now_ += ms; }
  // The real clock again, before the case ends.
  void release() { exec_timer_tick = read_timer_tick; }

 private:
  static DWORD tick() { return now_.load(); }
  static inline std::atomic<DWORD> now_{0};
};

}  // namespace qmxtest
