// Helpers shared by the object-store tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "exec/handle.h"
#include "memory/object.h"
#include "memory/object_internal.h"
#include "memory/sdvalloc.h"
#include "memory_test_util.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/debug_capture.h"

namespace objtest {

// Starts the general, name-table and spare stores and makes the status-device
// store's critical section, once for the test program (start-up does this once).
inline void stores_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    object_init();
    hobject_init();
    vr_object_init();
    InitializeCriticalSection(&cs_sdv_object, 0);
  });
}

// The record of a type, for looking at what the calls do not show (allocated ...).
inline const MEM_OBJECT* record_of(OBJECT_STORE* s, OBTHDL h) { return ostore_lookup(s, h); }

// Everything written to standard output while `body` runs (reports included).
template <typename F>
std::string captured(F&& body) {
  return qmxtest::captured_stdout(body);
}

inline size_t count_of(const std::string& text, const std::string& needle) { return memtest::count_of(text, needle); }

// Fatal switch off for the test (FATAL reports are printed and the call returns), and
// the types made through make() deleted afterwards.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stores_ready();
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
  }
  void TearDown() override {
    for (const auto& [store, h] : made_)
      if (ostore_lookup(store, h)) ostore_type_delete(store, h);
    error_fatal = saved_fatal_;
  }
  // A general-store type deleted at the end of the test.
  OBTHDL make(WORD block_size, WORD object_size, WORD max_object, WORD name_size, OBJ_OPTION option) {
    return keep(&obj_store_general,
                object_type_create_ext2(block_size, object_size, max_object, name_size, option));
  }
  OBTHDL keep(OBJECT_STORE* s, OBTHDL h) {
    if (h != 0xFFFF) made_.emplace_back(s, h);
    return h;
  }

 private:
  BOOL saved_fatal_ = TRUE;
  std::vector<std::pair<OBJECT_STORE*, OBTHDL>> made_;
};

// Root folder pointed at a fresh temporary folder holding the system directory, and
// set back to what it was at the end of the scope.
class RootScope {
 public:
  RootScope() : saved_(qmx_root_get()) {
    const std::string cmd = "mkdir -p '" + dir_.path() + "/root/QMXSYS' '" + dir_.path() + "/home/QMXLOG'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "mkdir failed";
    qmx_root_set(dir_.path().c_str());
  }
  ~RootScope() { qmx_root_set(saved_.c_str()); }
  RootScope(const RootScope&) = delete;
  RootScope& operator=(const RootScope&) = delete;
  // Where a bare file name of the system lands.
  std::string system_file(const std::string& name) const { return dir_.path() + "/root/QMXSYS/" + name; }
  std::string log_file(const std::string& name) const { return dir_.path() + "/home/QMXLOG/" + name; }

 private:
  std::string saved_;
  qmxtest::TempDir dir_;
};

}  // namespace objtest
