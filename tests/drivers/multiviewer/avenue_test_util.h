// Test support of the Avenue frame driver: the program environment, a unit root whose
// thirteen serial devices are ptys (port 5 played by a strict fake Avenue frame), the
// driver's fixed waits but the answer waits at a tenth through the area's time seam,
// Avenue devices made as the SD record makes them, ports bound with their task or,
// for the receiver's cases, bound without one, and a fixture that removes every
// device it set up.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "drivers/multiviewer/avenue.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "mv_program_start.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_layout.h"
#include "statdev/statdev_registry_util.h"
#include "support/fake_avenue.h"
#include "support/pty_end.h"
#include "support/unit_root.h"
#include "system/option_globals.h"

namespace avtest {

using qmxtest::FakeAvenue;
using Bytes = FakeAvenue::Bytes;
using mvtest::wait_until;

constexpr LPORT AVENUE_TEST_PORT = 5;
constexpr const char* AVENUE_TEST_FORMAT = "38400/8/n/1";

inline std::atomic<DWORD> time_divisor{10};
// The fixed waits at 1/time_divisor, but the answer waits: they only elapse when the
// frame stays silent, and a loaded machine must not cut a late answer short.
inline DWORD scaled(DWORD ms) {
  return ms == AVENUE_ANSWER_MS || ms == AVENUE_CHASSIS_ANSWER_MS ? ms : ms / time_divisor;
}
inline std::atomic<DWORD> test_now{1000};
inline DWORD test_tick() { return test_now.load(); }

class AvenueEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] { mvtest::program_start_once(); });
  }
};
inline ::testing::Environment* const avenue_environment = ::testing::AddGlobalTestEnvironment(new AvenueEnvironment);

// The free queue users and task numbers, for the leak checks.
inline int free_queue_users() {
  int n = 0;
  for (const SDVCTRL_CTRL& u : queueSDV_ctrl)
    if (u.bitmap == nullptr) ++n;
  return n;
}

class AvenueTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    saved_root_ = qmx_root_get();
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    qmx_root_set(dir_.path().c_str());
    mkdir((dir_.path() + "/dev").c_str(), 0755);
    fake_ = std::make_unique<FakeAvenue>();
    ASSERT_TRUE(fake_->ok());
    for (WORD port = 0; port < ASYNC_PORT_COUNT; ++port) {
      std::string slave;
      if (port == AVENUE_TEST_PORT) {
        slave = fake_->slave_path();
      } else {
        lines_[port] = std::make_unique<qmxtest::PtyEnd>();
        ASSERT_TRUE(lines_[port]->open());
        slave = lines_[port]->slave_path;
      }
      ASSERT_EQ(0, symlink(slave.c_str(), (dir_.path() + port_name[port]).c_str()));
    }
    saved_enable_ = serial_enable;
    serial_enable = TRUE;
    comm_async_init();
    time_divisor = 10;
    multiviewer_time.duration = scaled;
    avenue_seams = avenue_seams_default;
    saved_tick_ = exec_timer_tick;
    saved_channel_ = debug_channel;
    ASSERT_TRUE(avenue_init());
    for (LPORT lport = 0; lport < AVENUE_LPORTS; ++lport) {
      tag_avenue_comm_ctrl& k = avenue_comm_ctrl[lport];
      k._rx_get = k._rx_put = k._rx_put2 = 0;
      k._rx_state = 0;
      k._tx_state = AVENUE_TX_IDLE;
      while (exec_mailbox_pend(nullptr, &avenue_tx_rdy[lport], 1) != EXEC_RET_TIMEOUT) {
      }
    }
    memset(avenue_event, 0, sizeof avenue_event);
    memset(avenue_device_status, 0, sizeof avenue_device_status);
  }
  void TearDown() override {
    avenue_seams = avenue_seams_default;
    for (auto& [lport, devices] : bound_) {
      while (!devices.empty()) {
        const SDVIDX d = devices.back();
        devices.pop_back();
        avenue_remove(lport, d, devices.empty());
      }
    }
    for (auto& [lport, devices] : receivers_) unbind_receiver(lport, devices);
    exec_timer_tick = saved_tick_;
    debug_channel = saved_channel_;
    multiviewer_time = multiviewer_time_default;
    comm_async_uninit();
    serial_enable = saved_enable_;
    qmx_root_set(saved_root_.c_str());
    sdvtest::RegistryTest::TearDown();
    fake_.reset();
  }

  FakeAvenue& fake() { return *fake_; }

  // A device of type 7 named `name` on the physical port of `lport`.
  SDVIDX device(const char* name, LPORT lport = AVENUE_TEST_PORT) {
    char key[32];
    snprintf(key, sizeof key, "A%u", ++keys_);
    const WORD pport = get_physical_port(RM_AVNUHDLR, lport);
    sdvtest::DeviceSpec spec{.name = name, .key = key, .type = SD_RDU_AVENUE, .port_no = pport, .section = 1,
                             .size = 60};
    const SDVIDX index = sdvtest::make_device(spec);
    EXPECT_NE(index, SDVIDX_NULL) << name;
    return index;
  }
  // Set-up as the communication area calls it (first device of the port or not); the
  // fixture removes the device at the end.
  BOOL bind(SDVIDX d, LPORT lport = AVENUE_TEST_PORT) {
    const bool first = bound_[lport].empty();
    const BOOL r = avenue_setup(lport, 0, 0, "", RM_AVNUHDLR, d, first ? TRUE : FALSE);
    bound_[lport].push_back(d);
    return r;
  }
  // Removal as the communication area calls it; `last` when no device stays bound.
  BOOL unbind(SDVIDX d, LPORT lport = AVENUE_TEST_PORT) {
    auto& list = bound_[lport];
    std::erase(list, d);
    return avenue_remove(lport, d, list.empty() ? TRUE : FALSE);
  }

  // A port record bound to the port with its serial port open and no task: the case
  // sends and reads itself. Devices given are bound to their channels and registered.
  WORD bind_receiver(const std::vector<SDVIDX>& devices = {}, LPORT lport = AVENUE_TEST_PORT) {
    const WORD idx = avenueportfreelist[--avenueporttop];
    avenue_port_index[lport] = idx;
    tag_avenue_ctrl& p = avenue_ctrl[idx];
    p.logical_port = lport;
    EXPECT_TRUE(AsyncInstall(lport, PS_STD, AVENUE_TEST_FORMAT, avenue_intpt, nullptr));
    AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, ASYNC_RX_ENABLE);
    for (SDVIDX d : devices) {
      EXPECT_TRUE(statdev_avenue_device_setup(d, AVENUE_SLOTS, AVENUE_CHANNELS));
      avenue_channel_setup(idx, d);
      avenue_device_register(idx, d);
    }
    receivers_[lport] = devices;
    return idx;
  }
  static void unbind_receiver(LPORT lport, const std::vector<SDVIDX>& devices) {
    const WORD idx = avenue_port_index[lport];
    AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
    AsyncUninstall(lport);
    if (idx >= AVENUE_PORTS) return;
    tag_avenue_ctrl& p = avenue_ctrl[idx];
    for (SDVIDX d : devices) {
      avenue_device_unregister(idx, d);
      avenue_channel_remove(idx, d);
    }
    avenue_free_chassis_memory(p);
    p.logical_port = 0xFFFF;
    avenueportfreelist[avenueporttop++] = idx;
    avenue_port_index[lport] = AVENUE_NO_PORT;
  }

  // The chassis record of a port index.
  static AVENUE_CHASSIS_REC* chassis(WORD idx, WORD address) { return get_chassis(idx, address); }

  qmxtest::TempDir dir_;
  std::unique_ptr<FakeAvenue> fake_;
  std::unique_ptr<qmxtest::PtyEnd> lines_[ASYNC_PORT_COUNT];
  std::map<LPORT, std::vector<SDVIDX>> bound_;
  std::map<LPORT, std::vector<SDVIDX>> receivers_;
  std::string saved_root_;
  BOOL saved_enable_ = TRUE;
  DWORD (*saved_tick_)() = nullptr;
  WORD saved_channel_ = 0;
  unsigned keys_ = 0;
};

}  // namespace avtest
