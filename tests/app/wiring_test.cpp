// Composition root: after wiring_fill every hook row whose function exists points at
// it, and every other row keeps its default.
#include "wiring.h"

#include <gtest/gtest.h>

#include <cstring>

#include "exec/exec.h"
#include "platform/timebase.h"
#include "system/system_hooks.h"
#include "system/testtasks.h"
#include "system/watchdog.h"

namespace {

class WiringTest : public ::testing::Test {
 protected:
  void TearDown() override {
    exec_hooks = exec_hooks_default;
    system_hooks = system_hooks_default;
  }
};

TEST_F(WiringTest, RowsWhoseFunctionExistsPointAtIt) {
  exec_hooks = exec_hooks_default;
  wiring_fill();
  EXPECT_EQ(exec_hooks.install_clk, &install_clk);
  EXPECT_EQ(exec_hooks.remove_clk, &remove_clk);
  EXPECT_EQ(exec_hooks.cpu_crash_test_init, &cpu_crash_test_init);
  EXPECT_EQ(exec_hooks.watchdog_reboot_status, &watchdog_reboot_status);
}

// The rows of areas not built yet stay on their stand-ins (compared as raw bytes so
// every row is covered, whatever its type).
TEST_F(WiringTest, OtherRowsKeepTheirDefaults) {
  wiring_fill();
  EXEC_HOOKS expected = exec_hooks_default;
  expected.install_clk = install_clk;
  expected.remove_clk = remove_clk;
  expected.cpu_crash_test_init = cpu_crash_test_init;
  expected.watchdog_reboot_status = watchdog_reboot_status;
  EXPECT_EQ(0, memcmp(&expected, &exec_hooks, sizeof expected));
  EXPECT_EQ(0, memcmp(&system_hooks_default, &system_hooks, sizeof system_hooks));
}

// Every row of both tables is set: no null pointer is left for a caller to jump to.
TEST_F(WiringTest, NoRowIsEmpty) {
  wiring_fill();
  const auto no_null = [](const void* table, size_t size) {
    const auto* rows = static_cast<void (*const*)()>(table);
    for (size_t i = 0; i < size / sizeof(void (*)()); ++i)
      if (rows[i] == nullptr) return false;
    return true;
  };
  EXPECT_TRUE(no_null(&exec_hooks, sizeof exec_hooks));
  EXPECT_TRUE(no_null(&system_hooks, sizeof system_hooks));
}

}  // namespace
