// Helpers shared by the queue tests: a test program environment (temporary root
// folder, debug output, the bitmap-guarded queues' critical sections), a fixture
// that gives each test a freshly made program memory map, and readers for the
// debug file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "exec/exec.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "queue/queuebm.h"
#include "queue/queuebmx.h"
#include "queue/queuecfg.h"
#include "queue/queuedb.h"
#include "support/child_process.h"
#include "support/debug_capture.h"

namespace queuetest {

constexpr WORD NONE = 0xFFFF;

// The unit's root folder points at a temporary folder for the whole program, so the
// debug file never reaches the host's log folder; debug output and the queues'
// critical sections are set up once, as start-up does.
class QueueEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = new qmxtest::TempDir();
    const std::string log = dir_->path() + "/home/QMXLOG";
    const std::string cmd = "mkdir -p '" + log + "'";
    if (system(cmd.c_str()) != 0) {
    }
    qmx_root_set(dir_->path().c_str());
    debug_init();
    queueDB_init();
    queueBMX_init();
    queueBM_init();
  }
  void TearDown() override {
    delete dir_;
    dir_ = nullptr;
  }

 private:
  qmxtest::TempDir* dir_ = nullptr;
};

inline ::testing::Environment* const queue_environment = ::testing::AddGlobalTestEnvironment(new QueueEnvironment);

// Every test starts on a fresh memory map (every pool at its initial 128 nodes, all
// free) with the fatal switch on and the queue debug flags off.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pgm_memory_init());
    ASSERT_GE(array_info[atp_queueCFGBUF].element_size, sizeof(QUEUE_CFGBUF));
    saved_fatal_ = error_fatal;
    error_fatal = TRUE;
    saved_verbosity_ = debug_output_verbosity;
    for (int f : {48, 111, 113, 114}) saved_flags_[f] = debug_flag[f];
    saved_tick_ = exec_timer_tick;
  }
  void TearDown() override {
    error_fatal = saved_fatal_;
    debug_output_verbosity = saved_verbosity_;
    for (int f : {48, 111, 113, 114}) debug_flag[f] = saved_flags_[f];
    exec_timer_tick = saved_tick_;
  }

 private:
  BOOL saved_fatal_ = TRUE;
  WORD saved_verbosity_ = 0;
  BOOL saved_flags_[DEBUG_FLAG_COUNT] = {};
  DWORD (*saved_tick_)() = nullptr;
};

// The fatal switch off for the life of the object (FATAL reports return).
class FatalOff {
 public:
  FatalOff() : saved_(error_fatal) { error_fatal = FALSE; }
  ~FatalOff() { error_fatal = saved_; }
  FatalOff(const FatalOff&) = delete;
  FatalOff& operator=(const FatalOff&) = delete;

 private:
  BOOL saved_;
};

// Puts a stand-in for the core-dump helper program that a FATAL stop runs first on
// PATH (call in a child process that is about to stop).
inline void use_stand_in_helpers() {
  const std::string bin = std::string(fileuser_log_path) + "/bin";
  const std::string cmd = "mkdir -p '" + bin + "' && printf '#!/bin/sh\\nexit 0\\n' > '" + bin +
                          "/qmxcoredump' && chmod +x '" + bin + "/qmxcoredump'";
  if (system(cmd.c_str()) != 0) {
  }
  const char* path = getenv("PATH");
  setenv("PATH", (bin + ":" + (path ? path : "")).c_str(), 1);
}

using qmxtest::capture_debug_file;
using qmxtest::count_of;
using qmxtest::debug_file_path;
using qmxtest::read_text;

}  // namespace queuetest
