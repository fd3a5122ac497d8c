// Debug output and the screen model on for the whole test program, as start-up has
// them before any report can happen: several tests read a report's console copy.
#include <gtest/gtest.h>

#include "platform/dbgout.h"
#include "platform/screen.h"

namespace QMX_UNITY_ID {

namespace {

class OutputEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!debug_init_done) debug_init();
    if (!screen_ready) scr_init(0);
  }
};

::testing::Environment* const kOutputEnvironment = ::testing::AddGlobalTestEnvironment(new OutputEnvironment);

}  // namespace

}  // namespace QMX_UNITY_ID
