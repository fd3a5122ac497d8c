// Helpers shared by the status-device tests: a program environment (temporary root
// folder, debug output, locks, object stores, queue pools, the allocator, the comm
// port locks and the registry made once, as start-up does) and a fixture that
// removes every port a test made.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_model.h"
#include "comm/serial/comasync.h"
#include "exec/rws.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "memory/sdvalloc.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/sdvalloc_internal.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "support/debug_capture.h"
#include "tally/exp.h"
#include "tally/variable.h"
#include "support/driver_table_fake.h"

namespace sdvtest {

class StatdevEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = new qmxtest::TempDir();
    ASSERT_TRUE(qmxtest::start_debug_on_root(dir_->path()));
    ASSERT_TRUE(pgm_memory_init());
    object_init();
    hobject_init();
    // The variable store and the expression engine: device variables, command
    // variables and the re-registration of a device's tally dependencies.
    ASSERT_TRUE(variable_init());
    ExpInit();
    sdvalloc_init();
    // No serial devices here: the serial ports stay off, as on a unit without them.
    serial_enable = FALSE;
    comm_setup();
    ASSERT_TRUE(statdev_init());
    // The whole program runs with the lock-order check on, as the option
    // lock_check_enable sets it.
    lock_level_error_detect = TRUE;
  }
  void TearDown() override {
    delete dir_;
    dir_ = nullptr;
  }

 private:
  qmxtest::TempDir* dir_ = nullptr;
};

inline ::testing::Environment* const statdev_environment =
    ::testing::AddGlobalTestEnvironment(new StatdevEnvironment);

// Everything written to standard output while `body` runs (reports included).
template <typename F>
std::string captured(F&& body) {
  return qmxtest::captured_stdout(body);
}

inline size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

inline std::vector<SDVIDX> all_ports() { return sdvalloc_detail::registry_ports(); }

// Every device that sdvalloc_scan_all yields, in order.
inline std::vector<SDVIDX> scan_all() {
  std::vector<SDVIDX> found;
  SDVIDX index = 0;
  OBJIDX objidx = 0xFFFF;
  while (sdvalloc_scan_all(&index, &objidx)) found.push_back(index);
  return found;
}

// The registry name of the port an index names ("" when it has none).
inline std::string port_name_of(SDVIDX index) {
  SDVIDX port = 0;
  OBJIDX objidx = 0;
  for (BOOL more = sdvalloc_port_scan(&port, &objidx, TRUE); more; more = sdvalloc_port_scan(&port, &objidx, FALSE)) {
    if (sdvalloc_port_handle(port) != sdvalloc_port_handle(index)) continue;
    char name[SDVALLOC_PORT_NAME_SIZE];
    return sdvalloc_port_name(objidx, name, sizeof name);
  }
  return "";
}

// The port's reader/writer lock, as another thread sees it: 0 when a reader (or a
// writer) could take it at once, EBUSY when it is held against it. The probe runs in
// a thread of its own that never enters the emulation layer.
inline int probe(SDVIDX index, int (*attempt)(pthread_rwlock_t*)) {
  int rc = -1;
  std::thread([&] {
    pthread_rwlock_t* l = &sdvalloc_detail::port_tables[sdvalloc_port_number(index)].lock;
    rc = attempt(l);
    if (rc == 0) pthread_rwlock_unlock(l);
  }).join();
  return rc;
}
inline int probe_read(SDVIDX index) { return probe(index, pthread_rwlock_tryrdlock); }
inline int probe_write(SDVIDX index) { return probe(index, pthread_rwlock_trywrlock); }

// Fatal switch off (FATAL reports are printed and the call goes on), hooks at their
// defaults, and every port removed at the end.
class StatdevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    statdev_hooks = statdev_hooks_default;
  }
  void TearDown() override {
    for (SDVIDX port : all_ports()) sdvalloc_port_remove(sdvalloc_port_handle(port));
    statdev_hooks = statdev_hooks_default;
    test_drivers().clear();
    statdev_drivers = nullptr;
    error_fatal = saved_fatal_;
  }

 private:
  BOOL saved_fatal_ = TRUE;
};

// Driver-table rows used by the tests.
constexpr WORD kRouterModel = 1;         // a router row
constexpr WORD kSerialModel = 91;        // serial display driver (hardware class 0)
constexpr WORD kNetworkModel = 119;      // networked display, no screen or GPIO attribute
constexpr WORD kScreenModel = 101;       // networked multiviewer (SCREEN)
constexpr WORD kGpioModel = 117;         // networked GPI box output (GPIO)
constexpr WORD kVipModel = 115;          // VIPNET
constexpr WORD kRduNetModel = 112;       // networked RDU2110 (SCREEN)
constexpr WORD kHvNetModel = 132;        // HV network display (SCREEN)

}  // namespace sdvtest
