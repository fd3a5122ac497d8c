// The consoles' execution of a configuration message waits for the stored configuration
// to be loaded (the configuration-loaded event), then runs the message.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/cfg_setup.h"
#include "config/console/qmxcona.h"
#include "exec/handle.h"

namespace QMX_UNITY_ID {

namespace {

TEST(ConsoleExecute, WaitsForTheStoredConfigurationToBeLoaded) {
  const HANDLE saved = cfg_setup_wait_ctrl[1];
  cfg_setup_wait_ctrl[1] = _CreateEvent(nullptr, TRUE, FALSE, "test_cfg_loaded", __FILE__, __LINE__);
  ASSERT_NE(cfg_setup_wait_ctrl[1], nullptr);
  std::atomic<bool> done{false};
  std::thread console([&] {
    qmxcona_ops_system.execute("ZZ10", 4, QMXCONA_SOURCE, 128);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "a message ran while the configuration was loading";
  SetEvent(cfg_setup_wait_ctrl[1]);
  console.join();
  EXPECT_TRUE(done);
  CloseHandle(cfg_setup_wait_ctrl[1]);
  cfg_setup_wait_ctrl[1] = saved;
}

}  // namespace

}  // namespace QMX_UNITY_ID
