// Helpers shared by the memory-area tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "exec/rws.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "support/child_process.h"

namespace memtest {

// Points the root folder at a temporary folder (debug output stays off the host),
// sets up the debug output and the semaphore module once for the test program.
class MemoryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = new qmxtest::TempDir();
    std::string cmd = "mkdir -p '" + dir_->path() + "/home/QMXLOG'";
    if (system(cmd.c_str()) != 0) {
    }
    qmx_root_set(dir_->path().c_str());
    debug_init();
    scr_init(0);
    rws_module_init();
  }
  void TearDown() override {
    delete dir_;
    dir_ = nullptr;
  }

 private:
  qmxtest::TempDir* dir_ = nullptr;
};

// Registered once for the whole test program.
inline ::testing::Environment* const memory_environment = ::testing::AddGlobalTestEnvironment(new MemoryEnvironment);

inline size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

// Runs body in a child with the fatal switch off; its output is returned with the
// carriage returns of the console screen dropped (the screen sends "\r\n").
inline qmxtest::ChildResult fatal_off(const std::function<void()>& body) {
  auto r = qmxtest::run_in_child([&] {
    error_fatal = FALSE;
    body();
    fflush(stdout);
  });
  std::erase(r.output, '\r');
  return r;
}

// Prints a marker the parent can find in the child's output.
#define MEMTEST_MARK(...) \
  do {                    \
    printf(__VA_ARGS__);  \
    fflush(stdout);       \
  } while (0)

}  // namespace memtest
