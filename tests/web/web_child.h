// Test support of the web area: a case's body run in a child process of its own (a
// fresh executive, store and server each time) on a fresh unit root.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/child_process.h"

namespace webtest {

// Runs body in a child on a fresh root; the case fails when the child reports a
// failure. The child's output (reports included) is handed back when asked for.
inline void in_child(const std::function<void(const std::string& root)>& body, std::string* output = nullptr,
                     const std::string& root = "") {
  qmxtest::TempDir dir;
  const std::string path = root.empty() ? dir.path() : root;
  auto r = qmxtest::run_in_child([&] {
    body(path);
    printf("\n[%s]\n", ::testing::Test::HasFailure() ? "failed" : "ok");
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[ok]"), std::string::npos) << r.output;
  if (output) *output = r.output;
}

}  // namespace webtest
