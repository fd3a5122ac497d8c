// Test support for programs that print through the debug output: the program calls
// debug_init from main before any output, and the console route ends in the screen
// model, which is off until scr_init.
#pragma once

#include <gtest/gtest.h>

#include "platform/dbgout.h"
#include "platform/screen.h"

namespace qmxtest {

class DebugInitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { debug_init(); }
};

// Registers the environment once per test program, whichever file includes this first.
inline ::testing::Environment* const debug_init_environment =
    ::testing::AddGlobalTestEnvironment(new DebugInitEnvironment);

// Screen on for the scope, as it was afterwards.
class ScreenOn {
 public:
  ScreenOn() : ready_(screen_ready) { scr_init(0); }
  ~ScreenOn() { screen_ready = ready_; }
  ScreenOn(const ScreenOn&) = delete;
  ScreenOn& operator=(const ScreenOn&) = delete;

 private:
  BOOL ready_;
};

}  // namespace qmxtest
