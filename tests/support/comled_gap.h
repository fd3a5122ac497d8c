// Test support of the link monitor's order of events at a driver's set-up: a monitor
// pass that falls between a link's registration and its callback's (the start-up's
// configuration and the monitor's first passes go on at once), and monitor passes
// run until a link is up or down. The monitor's own task is not run by these tests:
// they call its cycle with chosen times.
#pragma once

#include <chrono>
#include <thread>

#include "comm/comled.h"

namespace qmxtest {

// One monitor pass with the link's callback taken away around it, as if the pass had
// come before the driver put the callback in place: the pass finds the link newly
// online and tells nobody, and no later pass tells it again while the link stays up.
// True when the link had a callback and the pass left it online.
inline bool comled_pass_before_callback(WORD handle) {
  if (handle >= COMLED_HANDLES) return false;
  const COMLED_CALLBACK callback = comled_ctrl[handle].fnc;
  if (callback == nullptr || comled_get_runmode(handle) != 0) return false;
  comled_callback_register(handle, nullptr);
  comled_cycle(1);
  comled_callback_register(handle, callback);
  return comled_get_runmode(handle) == 1;
}

// Monitor passes of `elapsed` ms each until the link's state is `runmode` (1 online,
// 0 offline), for at most `ms` of real time; a late answer still in flight may reload
// the link's timer once more, so a single pass is not enough to take it down.
inline bool comled_cycle_until(WORD handle, WORD runmode, LONG elapsed, long ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    comled_cycle(elapsed);
    if (comled_get_runmode(handle) == runmode) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qmxtest
