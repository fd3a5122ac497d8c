// Helpers shared by the emulation-layer tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "support/child_process.h"

namespace exectest {

// Environment variable that marks a run in a fresh process of its own.
constexpr const char* kFreshEnv = "QMX_EXEC_FRESH";

inline bool in_fresh_process() { return getenv(kFreshEnv) != nullptr; }

// Runs one test of this program in a freshly started copy of it, so that it sees
// the handle layer exactly as it is after program load. Returns the child's output
// and whether every selected test passed.
struct FreshResult {
  bool passed = false;
  std::string output;
};

inline FreshResult run_fresh(const std::string& test_name) {
  FreshResult result;
  auto r = qmxtest::run_in_child([&] {
    setenv(kFreshEnv, "1", 1);
    // The one case runs whole, whichever shard this process was.
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    std::string filter = "--gtest_filter=" + test_name;
    execl("/proc/self/exe", "exec_tests", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  });
  result.output = r.output;
  result.passed = r.exited && r.status == 0 && r.output.find("[  PASSED  ] 1 test") != std::string::npos;
  return result;
}

// Milliseconds elapsed since `start` on the monotonic clock.
inline long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Points the unit's root folder at a temporary folder for the whole test program,
// so debug output never reaches the host's log folder, and sets up the debug
// output and the screen as main does before any output (the console copy of debug
// text and reports reaches standard output through the screen, CR LF per newline).
class RootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = new qmxtest::TempDir();
    std::string log = dir_->path() + "/home/QMXLOG";
    std::string cmd = "mkdir -p '" + log + "'";
    if (system(cmd.c_str()) != 0) {
    }
    qmx_root_set(dir_->path().c_str());
    if (!debug_init_done) debug_init();
    if (!screen_ready) scr_init(0);
  }
  void TearDown() override {
    delete dir_;
    dir_ = nullptr;
  }

 private:
  qmxtest::TempDir* dir_ = nullptr;
};

}  // namespace exectest
