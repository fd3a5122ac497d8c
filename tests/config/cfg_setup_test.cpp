// The set-up waits: both events set lets a waiter through at once, either one reset
// holds it until cfg_setup_wait_end.
#include "config/cfg_setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "config/cfg_file.h"
#include "config_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using cfgtest::captured;
using namespace std::chrono_literals;

// Generous bound for a waiter that should come through; a waiter that should stay
// blocked is looked at after a short while only (the outcome, not the time, is tested).
constexpr auto kComesThrough = 10s;
constexpr auto kStaysBlocked = 100ms;

class SetupWait : public ::testing::Test {
 protected:
  void TearDown() override {
    cfg_setup_wait_end(0);
    cfg_setup_wait_end(1);
  }
};

TEST_F(SetupWait, ReturnsAtOnceWithBothEventsSet) {
  std::string out = captured([] {
    auto waiter = std::async(std::launch::async, [] { _cfg_setup_wait("/src/x/driver.cpp", 42); });
    EXPECT_EQ(waiter.wait_for(kComesThrough), std::future_status::ready);
  });
  EXPECT_NE(out.find("Waiting for xover/config done: driver.cpp-42 ..."), std::string::npos) << out;
  EXPECT_NE(out.find("Switchover/config done "), std::string::npos) << out;
}

class HeldByEvent : public SetupWait, public ::testing::WithParamInterface<WORD> {};

TEST_P(HeldByEvent, BlocksUntilTheEventIsSetAgain) {
  const WORD user = GetParam();
  cfg_setup_wait_start(user);
  auto waiter = std::async(std::launch::async, [] { _cfg_setup_wait(QMX_HERE); });
  EXPECT_EQ(waiter.wait_for(kStaysBlocked), std::future_status::timeout);
  cfg_setup_wait_end(user);
  EXPECT_EQ(waiter.wait_for(kComesThrough), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(Events, HeldByEvent, ::testing::Values(0, 1));

TEST_F(SetupWait, SingleEventWaitLooksAtItsOwnEventOnly) {
  cfg_setup_wait_start(0);
  auto through = std::async(std::launch::async, [] { _cfg_setup_wait_ex(QMX_HERE, 1); });
  EXPECT_EQ(through.wait_for(kComesThrough), std::future_status::ready);
  cfg_setup_wait_start(1);
  auto held = std::async(std::launch::async, [] { _cfg_setup_wait_ex(QMX_HERE, 1); });
  EXPECT_EQ(held.wait_for(kStaysBlocked), std::future_status::timeout);
  cfg_setup_wait_end(1);
  EXPECT_EQ(held.wait_for(kComesThrough), std::future_status::ready);
}

TEST_F(SetupWait, UnknownUserIsAnInternalFaultAndChangesNothing) {
  const std::string out = captured([] { cfg_setup_wait_start(2); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  auto waiter = std::async(std::launch::async, [] { _cfg_setup_wait(QMX_HERE); });
  EXPECT_EQ(waiter.wait_for(kComesThrough), std::future_status::ready);
}

TEST(StoreStart, ClearsTheHandledVersions) {
  cfg_file_ctrl[3].version = 3;
  ASSERT_TRUE(cfg_init());
  EXPECT_EQ(cfg_file_ctrl[3].version, 0);
  auto waiter = std::async(std::launch::async, [] { _cfg_setup_wait(QMX_HERE); });
  EXPECT_EQ(waiter.wait_for(kComesThrough), std::future_status::ready);
}

}  // namespace

}  // namespace QMX_UNITY_ID
