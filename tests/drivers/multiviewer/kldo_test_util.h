// Test support of the Kaleido serial driver: the program environment, a unit root whose
// thirteen serial devices are ptys (port 5 played by a strict fake multiviewer), the
// driver's waits scaled through the area's time seam (the 20 s start-up, the answer
// waits and the 4 s link window), windows made as the SD record makes them with the
// driver's layout operations in the status-device hooks, and a fixture that removes
// every window it set up.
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
#include "drivers/multiviewer/kldo.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "mv_program_start.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_layout.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_registry_util.h"
#include "support/fake_kaleido.h"
#include "support/pty_end.h"
#include "support/unit_root.h"
#include "system/option_globals.h"

namespace kldotest {

using namespace kldo;
using qmxtest::FakeKaleido;
using mvtest::wait_until;

constexpr LPORT KLDO_TEST_PORT = 5;

inline std::atomic<DWORD> time_divisor{20};
// The fixed waits at 1/time_divisor, but the answer wait: it only elapses when the
// multiviewer stays silent, and a loaded machine must not cut a late answer short.
inline DWORD scaled(DWORD ms) { return ms == KLDO_ANSWER_MS ? ms : ms / time_divisor; }

class KaleidoEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] { mvtest::program_start_once(); });
  }
};
inline ::testing::Environment* const kaleido_environment = ::testing::AddGlobalTestEnvironment(new KaleidoEnvironment);

// The driver's descriptor in the Kaleido slot: its layout operations and change post.
inline void kaleido_hooks_install() { dispatch_fake_set(SD_RDU_KALEIDO, &kldo::kldo_driver); }

class KaleidoTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    kaleido_hooks_install();
    saved_root_ = qmx_root_get();
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    qmx_root_set(dir_.path().c_str());
    mkdir((dir_.path() + "/dev").c_str(), 0755);
    fake_ = std::make_unique<FakeKaleido>();
    ASSERT_TRUE(fake_->ok());
    for (WORD port = 0; port < ASYNC_PORT_COUNT; ++port) {
      std::string slave;
      if (port == KLDO_TEST_PORT) {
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
    time_divisor = 20;
    multiviewer_time.duration = scaled;
    saved_channel_ = debug_channel;
    ASSERT_TRUE(kldo_init());
    for (LPORT lport = 0; lport < KLDO_LPORTS; ++lport) {
      tag_kldo_link& k = kldo_link[lport];
      k._rx_get = k._rx_put = k._rx_put2 = 0;
      k._rx_state = 0;
      kldo_link_reset(lport);
      while (exec_mailbox_pend(nullptr, &kldo_port[lport].kldo_tx_ack, 1) != EXEC_RET_TIMEOUT) {
      }
    }
    memset(kldo_event, 0, sizeof kldo_event);
  }
  void TearDown() override {
    for (auto& [lport, devices] : bound_) {
      while (!devices.empty()) {
        const SDVIDX d = devices.back();
        devices.pop_back();
        kldo_remove(lport, d, devices.empty());
      }
    }
    for (LPORT lport : receivers_) unbind_receiver(lport);
    debug_channel = saved_channel_;
    multiviewer_time = multiviewer_time_default;
    comm_async_uninit();
    serial_enable = saved_enable_;
    qmx_root_set(saved_root_.c_str());
    sdvtest::RegistryTest::TearDown();
    fake_.reset();
  }

  FakeKaleido& fake() { return *fake_; }

  // A window of type 6 named `name` on the physical port of `lport`, its result text
  // `text`, its size `size`.
  SDVIDX window(const char* name, const char* text = "", LPORT lport = KLDO_TEST_PORT, WORD size = 60) {
    const WORD pport = get_physical_port(RM_KLDOHDLR, lport);
    char key[32];
    snprintf(key, sizeof key, "1%X%03u1", pport & 15, ++keys_);
    sdvtest::DeviceSpec spec{.name = name, .key = key, .type = SD_RDU_KALEIDO, .port_no = pport, .section = 1,
                             .size = size};
    const SDVIDX index = sdvtest::make_device(spec);
    EXPECT_NE(index, SDVIDX_NULL) << name;
    set_text(index, text);
    return index;
  }
  static void set_text(SDVIDX index, const char* text) {
    STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
    if (sd == nullptr) return;
    strncpy(sd->text[1], text, sizeof sd->text[1] - 1);
    _sdvalloc_unlock(index, __FILE__, __LINE__);
  }
  static void set_id(SDVIDX index, WORD id) {
    STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
    if (sd == nullptr) return;
    sd->id = id;
    _sdvalloc_unlock(index, __FILE__, __LINE__);
  }
  static WORD layout_of(SDVIDX index) {
    STATDEV_READ(r, index);
    return r.sd ? r.sd->layout_index : 0xFFFF;
  }
  // Set-up as the communication area calls it; the fixture removes the window.
  BOOL bind(SDVIDX d, LPORT lport = KLDO_TEST_PORT) {
    const bool first = bound_[lport].empty();
    const BOOL r = kldo_setup(lport, 0, 0, "", RM_KLDOHDLR, d, first ? TRUE : FALSE);
    bound_[lport].push_back(d);
    return r;
  }
  BOOL unbind(SDVIDX d, LPORT lport = KLDO_TEST_PORT) {
    auto& list = bound_[lport];
    std::erase(list, d);
    return kldo_remove(lport, d, list.empty() ? TRUE : FALSE);
  }

  // A controller on the port with its serial port open and no task: the case sends
  // and reads itself. The link monitor is left out.
  WORD bind_receiver(LPORT lport = KLDO_TEST_PORT) {
    const WORD ctrl = kldoportfreelist[--kldoporttop];
    kldo_port_index[lport] = ctrl;
    EXPECT_TRUE(AsyncInstall(lport, PS_STD, KLDO_DEFAULT_FORMAT, kldo_intpt, nullptr));
    AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, ASYNC_RX_ENABLE);
    mv_layout_table_setup(kldo_ctrl[ctrl].lt);
    receivers_.push_back(lport);
    return ctrl;
  }
  static void unbind_receiver(LPORT lport) {
    AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
    AsyncUninstall(lport);
    const WORD ctrl = kldo_port_index[lport];
    if (ctrl >= KLDO_PORTS) return;
    mv_layout_table_remove(kldo_ctrl[ctrl].lt);
    kldoportfreelist[kldoporttop++] = ctrl;
    kldo_port_index[lport] = KLDO_NO_PORT;
  }

  qmxtest::TempDir dir_;
  std::unique_ptr<FakeKaleido> fake_;
  std::unique_ptr<qmxtest::PtyEnd> lines_[ASYNC_PORT_COUNT];
  std::map<LPORT, std::vector<SDVIDX>> bound_;
  std::vector<LPORT> receivers_;
  std::string saved_root_;
  BOOL saved_enable_ = TRUE;
  WORD saved_channel_ = 0;
  unsigned keys_ = 0;
};

// Bytes as "02 61 62".
inline std::string hex(const std::string& bytes) { return FakeKaleido::hex(bytes); }

}  // namespace kldotest
