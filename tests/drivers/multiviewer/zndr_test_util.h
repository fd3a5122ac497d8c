// Test support of the Zandar multiviewer driver: the program environment, a unit root
// whose thirteen serial devices are ptys (every logical port played by its own fake
// Zandar that answers each command by a script the case sets), the driver's fixed waits
// at a tenth through the area's time seam (the answer waits whole: they only elapse
// when the fake is silent), the layout rows of the status-device core pointed at the
// driver, Zandar PIPs made as the SD record makes them, and a fixture that removes
// every PIP it set up.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/zndr.h"
#include "exec/exec_standins.h"
#include "mv_program_start.h"
#include "platform/report.h"
#include "router/router.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_cmdvar.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_registry_util.h"
#include "support/fake_peer.h"
#include "support/unit_root.h"
#include "system/option_globals.h"
#include "tally/variable.h"

namespace zndrtest {

using qmxtest::FakePeer;
using mvtest::wait_until;

constexpr LPORT ZNDR_TEST_PORT = 5;

inline std::atomic<DWORD> time_divisor{10};
inline std::atomic<bool> scale_answers{false};  // the answer waits scaled too
inline std::mutex waits_mx;
inline std::vector<DWORD> waits_seen;
// The fixed waits at 1/time_divisor, the answer waits whole; every nominal wait asked
// for is kept.
inline DWORD scaled(DWORD ms) {
  {
    std::lock_guard<std::mutex> hold(waits_mx);
    if (waits_seen.size() < 100000) waits_seen.push_back(ms);
  }
  const bool answer = ms == ZNDR_ANSWER_MS || ms == ZNDR_DISPLAY_ANSWER_MS || ms == ZNDR_CLOSE_ANSWER_MS;
  return answer && !scale_answers ? ms : ms / time_divisor;
}
inline size_t waits_of(DWORD ms) {
  std::lock_guard<std::mutex> hold(waits_mx);
  size_t n = 0;
  for (DWORD w : waits_seen) n += w == ms;
  return n;
}

class ZndrEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { mvtest::program_start_once(); }
};
inline ::testing::Environment* const zndr_environment = ::testing::AddGlobalTestEnvironment(new ZndrEnvironment);

inline int free_queue_users() {
  int n = 0;
  for (const SDVCTRL_CTRL& u : queueSDV_ctrl)
    if (u.bitmap == nullptr) ++n;
  return n;
}

// The answer every fake gives: the prompt after a line end, unless a case says
// otherwise ("" is silence).
inline std::mutex answer_mx;
inline std::string answer_text = "\r\n>";
inline std::string answer() {
  std::lock_guard<std::mutex> hold(answer_mx);
  return answer_text;
}
inline void set_answer(const std::string& text) {
  std::lock_guard<std::mutex> hold(answer_mx);
  answer_text = text;
}

class ZndrTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    // The router tables, once: the driver's internal router lives in them.
    static const bool routers = router_init() != FALSE;
    ASSERT_TRUE(routers);
    saved_root_ = qmx_root_get();
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    qmx_root_set(dir_.path().c_str());
    mkdir((dir_.path() + "/dev").c_str(), 0755);
    set_answer("\r\n>");
    for (WORD port = 0; port < ASYNC_PORT_COUNT; ++port) {
      peers_[port] = FakePeer::pty();
      ASSERT_TRUE(peers_[port]->ok());
      peers_[port]->script("\r", [](const std::string&) { return answer(); });
      ASSERT_EQ(0, symlink(peers_[port]->slave_path().c_str(), (dir_.path() + port_name[port]).c_str()));
    }
    saved_enable_ = serial_enable;
    serial_enable = TRUE;
    comm_async_init();
    time_divisor = 10;
    scale_answers = false;
    {
      std::lock_guard<std::mutex> hold(waits_mx);
      waits_seen.clear();
    }
    multiviewer_time.duration = scaled;
    saved_hooks_ = statdev_hooks;
    dispatch_fake_set(SD_RDU_ZANDAR, &zndr_driver);
    static const DRIVER_DESC pip_6630 = [] {
      DRIVER_DESC d = dispatch_fake::zndr_6630;
      d.change_post = zndr_change_post;
      return d;
    }();
    dispatch_fake_set(SD_RDU_6630, &pip_6630);
    saved_channel_ = debug_channel;
    // Unit 1, as the program runs: the internal router is "ZANDAR2".
    saved_interface_ = my_interface_no;
    my_interface_no = 1;
    ASSERT_TRUE(zndr_init());
    for (tag_zndr_comm_ctrl& k : zndr_comm_ctrl) {
      k._tx_state = ZNDR_TX_IDLE;
      k._rx_state = 0;
    }
    memset(zandar_event, 0, sizeof zandar_event);
    saved_fatal_ = error_fatal;
  }
  void TearDown() override {
    for (auto& [lport, devices] : bound_) {
      while (!devices.empty()) {
        const SDVIDX d = devices.back();
        devices.pop_back();
        zndr_remove(lport, d, devices.empty());
      }
    }
    // The internal router lives as long as the program; each case makes its own.
    if (zndr_router_index != 0xFFFF) {
      router_destroy(zndr_router_index);
      zndr_router_index = 0xFFFF;
    }
    error_fatal = saved_fatal_;
    debug_channel = saved_channel_;
    my_interface_no = saved_interface_;
    statdev_hooks = saved_hooks_;
    multiviewer_time = multiviewer_time_default;
    comm_async_uninit();
    serial_enable = saved_enable_;
    qmx_root_set(saved_root_.c_str());
    sdvtest::RegistryTest::TearDown();
    for (auto& p : peers_) p.reset();
  }

  FakePeer& fake(LPORT lport = ZNDR_TEST_PORT) { return *peers_[lport]; }

  // A PIP of `type` named `name` on the physical port of `lport`; its address key
  // carries the physical port as its second character, as the SD record makes it.
  SDVIDX device(const char* name, LPORT lport = ZNDR_TEST_PORT, SDTYPE type = SD_RDU_6630, WORD size = 60) {
    const WORD pport = get_physical_port(RM_ZANDHDLR, lport);
    char key[32];
    snprintf(key, sizeof key, "1%X%04u", pport & 0xF, ++keys_);
    sdvtest::DeviceSpec spec{.name = name, .key = key, .type = type, .port_no = pport, .section = 1, .size = size};
    const SDVIDX index = sdvtest::make_device(spec);
    EXPECT_NE(index, SDVIDX_NULL) << name;
    return index;
  }
  // Set-up as the communication area calls it; the fixture removes the PIP at the end.
  BOOL bind(SDVIDX d, LPORT lport = ZNDR_TEST_PORT, const char* format = "") {
    const bool first = bound_[lport].empty();
    const BOOL r = zndr_setup(lport, 0, 0, format, RM_ZANDHDLR, d, first ? TRUE : FALSE);
    bound_[lport].push_back(d);
    return r;
  }
  BOOL unbind(SDVIDX d, LPORT lport = ZNDR_TEST_PORT) {
    auto& list = bound_[lport];
    std::erase(list, d);
    return zndr_remove(lport, d, list.empty() ? TRUE : FALSE);
  }
  static void set_result(SDVIDX d, const char* text) {
    STATUS_DEVICE* sd = _sdvalloc_lock(d, TRUE, __FILE__, __LINE__);
    ASSERT_NE(sd, nullptr);
    snprintf(sd->text[1], sizeof sd->text[1], "%s", text);
    _sdvalloc_unlock(d, __FILE__, __LINE__);
  }
  // The PIP's command variable written with `text`.
  static void set_cmdvar(SDVIDX d, const char* text) {
    HASH_HDL table = 0xFFFF;
    {
      STATUS_DEVICE* sd = _sdvalloc_lock(d, TRUE, __FILE__, __LINE__);
      ASSERT_NE(sd, nullptr);
      table = sd->variable_handle;
      _sdvalloc_unlock(d, __FILE__, __LINE__);
    }
    set_variable(table, 0, "DE", text);
    statdev_cmdvar_event(d, 2);
  }
  static WORD field(SDVIDX d, WORD STATUS_DEVICE::*member) {
    STATUS_DEVICE* sd = _sdvalloc_lock(d, TRUE, __FILE__, __LINE__);
    if (!sd) return 0xEEEE;
    const WORD v = sd->*member;
    _sdvalloc_unlock(d, __FILE__, __LINE__);
    return v;
  }
  // The port task's start-up phase ends at its next round.
  static void end_startup(LPORT lport = ZNDR_TEST_PORT) {
    std::lock_guard<std::recursive_mutex> hold(zndr_port[lport].cs_startup);
    zndr_port[lport].startup_time = 0;
  }
  static tag_zndr_ctrl& ctrl(LPORT lport = ZNDR_TEST_PORT) { return zndr_ctrl[zndr_ctrl_of(lport)]; }
  // Stops the port's task, so the case alone sends.
  static void stop_task(LPORT lport = ZNDR_TEST_PORT) {
    tag_zndr_port& zp = zndr_port[lport];
    const TASKHDL task = zp.task_no.load();
    if (task == TASK_NONE) return;
    exec_task_delete(task);
    exec_message_setup_ex(task, FALSE, TRUE);
    exec_task_unassign(task);
    zp.task_no.store(TASK_NONE);
  }

  qmxtest::TempDir dir_;
  std::unique_ptr<FakePeer> peers_[ASYNC_PORT_COUNT];
  std::map<LPORT, std::vector<SDVIDX>> bound_;
  std::string saved_root_;
  BOOL saved_enable_ = TRUE;
  BOOL saved_fatal_ = TRUE;
  WORD saved_channel_ = 0;
  WORD saved_interface_ = 0;
  STATDEV_HOOKS saved_hooks_{};
  unsigned keys_ = 0;
};

}  // namespace zndrtest
