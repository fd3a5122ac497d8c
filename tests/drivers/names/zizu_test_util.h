// Test support of the ZIZU driver: the program's start as far as the driver needs it
// (core, executive, object stores, driver table, port locks, status devices,
// variables), made once per test program; a clock the tests step (the executive's
// tick, behind every gap and window of the link); a fixture whose 13 serial devices
// are ptys under a fresh root folder, with the driver's waits scaled down through its
// time seam; ZIZU status devices made as the SD record makes them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm/serial/serial_test_util.h"
#include "comm_models.h"
#include "drivers/names/names_time.h"
#include "drivers/names/rdu_zizu.h"
#include "exec/exec.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_internal.h"
#include "support/fake_zizu_switcher.h"
#include "support/unit_root.h"
#include "system/option_globals.h"
#include "tally/tally_hooks.h"
#include "tally/variable.h"
#include "support/driver_table_fake.h"

namespace zizutest {

using qmxtest::FakeZizuSwitcher;
using qmxtest::ZizuBytes;
using serialtest::wait_until;
using namespace rdu_zizu;

class ZizuEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = new qmxtest::TempDir();
    ASSERT_TRUE(qmxtest::start_core_on_root(dir_->path()));
    exec_init2();
    exec_task_thread_execute();
    ASSERT_TRUE(pgm_memory_init());
    sdvalloc_init();
    comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
    serial_enable = FALSE;
    comm_setup();
    ASSERT_TRUE(statdev_init());
    ASSERT_TRUE(variable_init());
    comled_reset();
    lock_level_error_detect = TRUE;
  }
  void TearDown() override {
    delete dir_;
    dir_ = nullptr;
  }

 private:
  qmxtest::TempDir* dir_ = nullptr;
};

inline ::testing::Environment* const zizu_environment = ::testing::AddGlobalTestEnvironment(new ZizuEnvironment);

// The executive's tick while a test holds it: real time plus what the test stepped,
// or only what it stepped while frozen.
struct TestClock {
  std::atomic<DWORD> base{0};
  std::atomic<DWORD> stepped{0};
  std::atomic<bool> frozen{false};
  DWORD (*saved)() = nullptr;
};
inline TestClock g_clock;
inline DWORD test_clock_tick() {
  return (g_clock.frozen ? g_clock.base.load() : g_clock.saved()) + g_clock.stepped.load();
}
inline void clock_take(bool frozen) {
  g_clock.saved = exec_timer_tick;
  g_clock.base = exec_timer_tick();
  g_clock.stepped = 0;
  g_clock.frozen = frozen;
  exec_timer_tick = test_clock_tick;
}
inline void clock_give_back() {
  if (g_clock.saved) exec_timer_tick = g_clock.saved;
  g_clock.saved = nullptr;
}
inline void clock_step(DWORD ms) { g_clock.stepped += ms; }

// The driver's nominal waits at a twentieth: the 1 s event wait is 50 ms, the 10 s
// start-up wait half a second.
inline DWORD scaled_duration(DWORD nominal_ms) { return nominal_ms / 20; }

inline void no_wait() {}

// The messages of the good frames in a byte stream (ACK / NAK bytes skipped).
inline std::vector<ZizuBytes> frames_of(const ZizuBytes& wire) {
  std::vector<ZizuBytes> out;
  for (size_t i = 0; i < wire.size();) {
    if (wire[i] != 0x02 || i + 1 >= wire.size()) {
      ++i;
      continue;
    }
    const size_t n = wire[i + 1];
    if (i + 2 + n >= wire.size()) break;
    ZizuBytes data(wire.begin() + static_cast<long>(i + 2), wire.begin() + static_cast<long>(i + 2 + n));
    BYTE sum = wire[i + 2 + n];
    for (BYTE b : data) sum = static_cast<BYTE>(sum + b);
    if (sum == 0) out.push_back(data);
    i += 3 + n;
  }
  return out;
}

class ZizuTest : public ::testing::Test {
 public:
  void SetUp() override {
    saved_root_ = qmx_root_get();
    qmx_root_set(dir_.path().c_str());
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    ptys_ = std::make_unique<serialtest::PtySet>(dir_.path());
    ASSERT_TRUE(ptys_->ok());
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    serial_enable = TRUE;
    serial_blocking_enable = TRUE;
    serial_tx_delay = 0;
    serial_device_ops = serial_device_ops_system;
    comm_async_init();
    for (auto& f : logical_port_format) f[0] = '\0';
    names_time.duration = scaled_duration;
    rdu_zizu_services.setup_wait = no_wait;
    rdu_zizu_services.comm_wait = no_wait;
    statdev_hooks = statdev_hooks_default;
    test_drivers().set(SD_RDU_ZIZU, &rdu_zizu_driver, false);
    debug_flag[RDU_ZIZU_SIM_FLAG] = FALSE;
    rdu_zizu_init();
  }
  void TearDown() override {
    rdu_zizu_shutdown();
    debug_flag[RDU_ZIZU_SIM_FLAG] = FALSE;
    clock_give_back();
    for (SDVIDX index : made_) statdev_destroy(index);
    SDVIDX port = 0;
    OBJIDX objidx = 0;
    std::vector<OBTHDL> ports;
    for (BOOL more = sdvalloc_port_scan(&port, &objidx, TRUE); more; more = sdvalloc_port_scan(&port, &objidx, FALSE))
      ports.push_back(sdvalloc_port_handle(port));
    for (OBTHDL handle : ports) sdvalloc_port_remove(handle);
    statdev_port_register_init();
    statdev_hooks = statdev_hooks_default;
    test_drivers().clear();
    names_time = names_time_default;
    rdu_zizu_services = rdu_zizu_services_default;
    debug_channel = 255;
    debug_output_verbosity = 0;
    comm_async_uninit();
    serial_device_ops = serial_device_ops_system;
    serial_enable = FALSE;
    error_fatal = saved_fatal_;
    ptys_.reset();
    qmx_root_set(saved_root_.c_str());
  }

  // A ZIZU device for switcher input `id` on serial port pport, the section giving the
  // name's length (1 short, else long), its result text set; not yet set up.
  SDVIDX make_zizu(WORD pport, WORD id, WORD section, const std::string& result) {
    char name[32];
    char key[16];
    std::snprintf(name, sizeof name, "Z%u_%u_%zu", pport, id, made_.size());
    std::snprintf(key, sizeof key, "1%X%03u%u", pport, id, section);
    const SDVIDX port = sdvalloc_port_create(name, 1, RM_RDU_ZIZU, pport, 300);
    if (port == SDVIDX_NULL) return SDVIDX_NULL;
    const SDVIDX index = sdvalloc_device_create(port);
    if (index == SDVIDX_NULL) return SDVIDX_NULL;
    statdev_clear(index);
    if (!sname_insert(name, index) || !saddr_insert(key, index)) return SDVIDX_NULL;
    if (!statdev_setup(index, 1, pport, 0, 0, section, 0, 16, SD_RDU_ZIZU)) return SDVIDX_NULL;
    {
      STATDEV_WRITE(w, index);
      w.sd->id = id;
      w.sd->section = section;
    }
    statdev_device_text_compare(index, result.c_str());
    made_.push_back(index);
    return index;
  }
  // Made and set up on logical port lport (serial ports map one to one).
  SDVIDX add_zizu(WORD lport, WORD id, WORD section, const std::string& result, const char* format = "") {
    const SDVIDX d = make_zizu(lport, id, section, result);
    EXPECT_NE(d, SDVIDX_NULL);
    EXPECT_TRUE(rdu_zizu_setup(lport, 0, 0, format, RM_RDU_ZIZU, d, TRUE));
    return d;
  }
  void set_text(SDVIDX index, const std::string& result) { statdev_device_text_compare(index, result.c_str()); }

  RDU_ZIZU_PORT* entry(WORD lport) {
    const WORD e = rdu_zizu_port_lookup[lport];
    return e < ZIZU_ENTRIES ? &rdu_zizu_ctrl[e] : nullptr;
  }
  int master(WORD lport) const { return ptys_->master(lport); }
  const serialtest::PtySet& pty() const { return *ptys_; }

  qmxtest::TempDir dir_;
  std::unique_ptr<serialtest::PtySet> ptys_;
  std::vector<SDVIDX> made_;
  std::string saved_root_;
  BOOL saved_fatal_ = TRUE;
};

}  // namespace zizutest
