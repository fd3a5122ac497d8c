// Test support: reading back what the program wrote to its debug file, and counting
// texts in captured output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dbgfile.h"
#include "platform/fileuser.h"

namespace qmxtest {

// Path of the debug file under the test root.
inline std::string debug_file_path() {
  char path[512];
  fileuser_log_file_path(path, sizeof path, "debug.txt");
  return path;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs body with the debug file open for writing (fresh) and returns what it wrote.
template <class Body>
std::string capture_debug_file(const Body& body) {
  debug_file_open("w");
  body();
  if (debug_file_writeable() != nullptr) debug_file_close();
  return read_text(debug_file_path());
}

// Everything written to standard output while body runs (reports and debug lines go
// there), as written.
template <class Body>
std::string captured_stdout(const Body& body) {
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  body();
  fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// Inside captured_stdout's body: what was written to standard output since the capture
// began. The capture has put its file on descriptor 1; it is read through a descriptor
// of its own, so the capture's position is left as it is. Debug lines are flushed as
// they are written.
inline std::string stdout_so_far() {
  fflush(stdout);
  return read_text("/proc/self/fd/1");
}

// Occurrences of `what` in `text` (overlapping ones too).
inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace qmxtest
