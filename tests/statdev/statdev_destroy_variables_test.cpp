// Destroying a device releases its variables: their records go back to the pool and a
// running "*T" countdown stops, so that it cannot ask later for the evaluation of an
// index that a new device may hold. The executive's tick comes from a test clock and
// the timer task's passes are run here.
#include <gtest/gtest.h>

#include <atomic>

#include "exec/exec.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "statdev/statdev_clock.h"
#include "statdev/statdev_cmdvar.h"
#include "statdev/statdev_update.h"
#include "statdev_registry_util.h"
#include "tally/tvar.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sdvtest;

std::atomic<DWORD> fake_now{0};

class DestroyVariables : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    saved_tick_ = exec_timer_tick;
    fake_now = 500000;
    exec_timer_tick = [] { return fake_now.load(); };
  }
  void TearDown() override {
    RegistryTest::TearDown();
    exec_timer_tick = saved_tick_;
  }
  LONG advance(DWORD ms) {
    fake_now += ms;
    return tvar_timer_pass();
  }
  SDVIDX display(const char* name) {
    const SDVIDX index = make_device({.name = name, .key = "12ABC1", .type = SD_RDU_3COLOUR});
    EXPECT_NE(index, SDVIDX_NULL);
    return index;
  }
  static size_t requests_for(SDVIDX index) {
    size_t n = 0;
    for (const DISPATCH_CALL& c : dispatch_calls()) n += c.index == index;
    return n;
  }

 private:
  DWORD (*saved_tick_)() = nullptr;
};

TEST_F(DestroyVariables, RunningTimerOfADestroyedDeviceNeverFires) {
  const WORD pool_before = array_used(atp_var);
  const WORD timers_before = tvar_running_count();
  const SDVIDX d = display("CAM1");
  tvar_write(statdev_get_variable_handle(d), "300", EXP_STATDEV, SD_RDU_3COLOUR, 2, 0xFFFF, d);
  set_variable(statdev_get_variable_handle(d), 0, "mode", "live");
  statdev_command_variable(d, STATDEV_CMDVAR_TALLY);  // the command variable too
  ASSERT_EQ(tvar_running_count(), timers_before + 1);
  ASSERT_GT(array_used(atp_var), pool_before);
  advance(100);
  dispatch_calls_clear();

  ASSERT_TRUE(statdev_destroy(d));
  EXPECT_EQ(tvar_running_count(), timers_before);
  EXPECT_EQ(array_used(atp_var), pool_before);
  advance(400);
  EXPECT_EQ(requests_for(d), 0u);

  // A new device in the same slot is not evaluated by the old countdown.
  const SDVIDX again = display("CAM2");
  ASSERT_EQ(again, d);
  advance(1000);
  EXPECT_EQ(requests_for(again), 0u);
}

TEST_F(DestroyVariables, TimerOfALiveDeviceStillFires) {
  const SDVIDX d = display("CAM1");
  tvar_write(statdev_get_variable_handle(d), "300", EXP_STATDEV, SD_RDU_3COLOUR, 2, 0xFFFF, d);
  dispatch_calls_clear();
  advance(400);
  EXPECT_EQ(requests_for(d), 1u);
}

}  // namespace

}  // namespace QMX_UNITY_ID
