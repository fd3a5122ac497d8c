// Test support of the serial display drivers: the program's start as far as the
// drivers need it (core, executive, object stores, driver table, port locks, status
// devices, variables), made once per test program; a fixture whose 13 serial devices
// are ptys under a fresh root folder, with the template's waits shortened, recording
// tally services and the status devices' driver rows pointing at the TSL driver; and
// TSL displays made as the SD record makes them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm_models.h"
#include "comm/serial/serial_test_util.h"
#include "drivers/umd/rdu_msg.h"
#include "drivers/umd/rdu_thma_msg.h"
#include "drivers/umd/rdutdca_msg.h"
#include "drivers/umd/tsl31_msg.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_internal.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/unit_root.h"
#include "system/option_globals.h"
#include "tally/variable.h"
#include "support/driver_table_fake.h"

namespace umdtest {

using serialtest::wait_until;

class DriverEnvironment : public ::testing::Environment {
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

inline ::testing::Environment* const driver_environment =
    ::testing::AddGlobalTestEnvironment(new DriverEnvironment);

// What the recording tally services saw.
struct ServiceLog {
  std::mutex m;
  std::vector<SDVIDX> evaluated;    // tally_single
  std::vector<SDVIDX> sdr_updates;  // tally_sdr_update_request
  std::vector<std::chrono::steady_clock::time_point> sdr_times;  // ... when (on the port task)
  std::vector<std::pair<WORD, SDVIDX>> usl_events;
  std::vector<int> usl_pass;        // the pass of each event (SDRwait_release count then)
  std::atomic<int> releases{0};     // SDRwait_release: one per port-task pass
  std::vector<std::string> next_text;  // texts tally_single gives, in turn
};
inline ServiceLog g_log;

inline DWORD recording_single(SDVIDX index) {
  std::string text;
  {
    std::lock_guard<std::mutex> hold(g_log.m);
    g_log.evaluated.push_back(index);
    if (g_log.next_text.empty()) return 0;
    text = g_log.next_text.front();
    g_log.next_text.erase(g_log.next_text.begin());
  }
  return statdev_device_text_compare(index, text.c_str()) ? 0x04 : 0;
}
inline void recording_sdr(SDVIDX index) {
  std::lock_guard<std::mutex> hold(g_log.m);
  g_log.sdr_updates.push_back(index);
  g_log.sdr_times.push_back(std::chrono::steady_clock::now());
}
inline void counting_release() { ++g_log.releases; }
inline void no_setup_wait() {}
inline void recording_usl(WORD event, SDVIDX index) {
  std::lock_guard<std::mutex> hold(g_log.m);
  g_log.usl_events.emplace_back(event, index);
  g_log.usl_pass.push_back(g_log.releases.load());
}

// Short waits: a start-up wait of 200 ms in 20 ms steps, 20 ms idle passes.
inline RDU_MSG_TIMES test_times() {
  RDU_MSG_TIMES t = rdu_msg_times_default;
  t.startup = 200;
  t.startup_step = 20;
  t.startup_extension = 160;
  t.startup_ending = 80;
  t.tx_timeout = 300;
  t.idle_pend = 20;
  t.new_pace = 5;
  t.frame_pause = 30;
  return t;
}

class TslTest : public ::testing::Test {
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
    {
      std::lock_guard<std::mutex> hold(g_log.m);
      g_log.evaluated.clear();
      g_log.sdr_updates.clear();
      g_log.sdr_times.clear();
      g_log.usl_events.clear();
      g_log.usl_pass.clear();
      g_log.next_text.clear();
      g_log.releases = 0;
    }
    rdu_msg_times = test_times();
    rdu_msg_services = rdu_msg_services_default;
    rdu_msg_services.tally_single = recording_single;
    rdu_msg_services.tally_sdr_update_request = recording_sdr;
    rdu_msg_services.SDRwait_release = counting_release;
    rdu_msg_services.setup_wait = no_setup_wait;
    rdu_msg_services.debug_usl_event = recording_usl;
    statdev_hooks = statdev_hooks_default;
    test_drivers().set(SD_RDU_TSL, &tsl_msg_driver, false);
    test_drivers().set(SD_RDU_THMA, &rdu_thma_umd_driver, false);
    test_drivers().set(SD_RDU_TDCA, &rdutdca_umd_driver, false);
    tsl_init();
    rdu_thma_init();
    rdutdca_init();
  }
  void TearDown() override {
    tsl_shutdown();
    rdu_thma_shutdown();
    rdutdca_shutdown();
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
    rdu_msg_services = rdu_msg_services_default;
    rdu_msg_times = rdu_msg_times_default;
    comm_async_uninit();
    serial_tx_delay = 0;
    serial_device_ops = serial_device_ops_system;
    serial_enable = FALSE;
    error_fatal = saved_fatal_;
    ptys_.reset();
    qmx_root_set(saved_root_.c_str());
  }

  // A TSL display with the ID on serial port pport (address "1<port><ID>"), its
  // result text set; not yet given to the driver.
  SDVIDX make_display(WORD pport, WORD id, const std::string& result = "") {
    char key[16];
    std::snprintf(key, sizeof key, "1%X%03u%zu", pport, id, made_.size());
    return make_typed(SD_RDU_TSL, pport, id, key, result);
  }
  // A display of any serial display type with the address key given (its last
  // character is the section).
  SDVIDX make_typed(SDTYPE type, WORD pport, WORD id, const std::string& key, const std::string& result = "") {
    char name[32];
    std::snprintf(name, sizeof name, "D%u_%u_%zu", pport, id, made_.size());
    const SDVIDX port = sdvalloc_port_create(name, 1, statdev_lookup[type].model, pport, 300);
    if (port == SDVIDX_NULL) return SDVIDX_NULL;
    const SDVIDX index = sdvalloc_device_create(port);
    if (index == SDVIDX_NULL) return SDVIDX_NULL;
    statdev_clear(index);
    if (!sname_insert(name, index) || !saddr_insert(key.c_str(), index)) return SDVIDX_NULL;
    if (!statdev_setup(index, 1, pport, 0, 0, 1, 0, 16, type)) return SDVIDX_NULL;
    {
      STATDEV_WRITE(w, index);
      w.sd->id = id;
    }
    statdev_device_text_compare(index, result.c_str());
    made_.push_back(index);
    return index;
  }
  // Made and set up on logical port lport (TSL maps ports one to one).
  SDVIDX add_display(WORD lport, WORD id, const std::string& result = "") {
    const SDVIDX index = make_display(lport, id, result);
    EXPECT_NE(index, SDVIDX_NULL);
    EXPECT_TRUE(tsl_msg_setup(lport, 0, 0, "", RM_TSLHDLR, index, TRUE));
    return index;
  }
  void set_text(SDVIDX index, const std::string& result) { statdev_device_text_compare(index, result.c_str()); }

  const serialtest::PtySet& pty() const { return *ptys_; }
  // What the unit sent until it ends with `suffix` (or ms passed).
  std::string receive_until(WORD lport, const std::string& suffix, int ms = 5000) const {
    std::string wire;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!wire.ends_with(suffix) && std::chrono::steady_clock::now() < end) wire += ptys_->receive(lport, 1, 100);
    return wire;
  }
  RDU_MSG_CTRL& port(WORD lport) { return tsl_state.ctrl[lport]; }
  // The port's task has passed its start-up wait and ID pass once the first frame is
  // out; this waits for the port to be installed.
  bool installed(WORD lport) {
    return wait_until([&] { return port(lport).port_open || port(lport).comled_handle != 0xFFFF; });
  }

  qmxtest::TempDir dir_;
  std::unique_ptr<serialtest::PtySet> ptys_;
  std::vector<SDVIDX> made_;
  std::string saved_root_;
  BOOL saved_fatal_ = TRUE;
};

// TRUE once the port's transmit buffer holds `frame` (the task has started it).
inline bool tx_buffer_holds(const RDU_MSG_DRIVER& drv, WORD lport, const std::string& frame) {
  RDU_MSG_CTRL& c = drv.state->ctrl[lport];
  std::lock_guard<std::mutex> hold(c.tx_lock);
  if (c.txbuf_index >= RDU_MSG_TXBUFFERS || c._tx_put != static_cast<int>(frame.size())) return false;
  return std::memcmp(drv.state->txbuffer[c.txbuf_index], frame.data(), frame.size()) == 0;
}

// The 18 bytes of a TSL frame.
inline std::string tsl_frame(WORD id, BYTE control, const std::string& text) {
  std::string f;
  f += static_cast<char>(0x80 + id);
  f += static_cast<char>(control);
  f += text.substr(0, 16);
  f.resize(18, ' ');
  return f;
}

// Standard output while body runs, without the console's carriage returns.
template <class Body>
std::string captured(const Body& body) {
  std::string out = qmxtest::captured_stdout(body);
  std::erase(out, '\r');
  return out;
}

inline size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

}  // namespace umdtest
