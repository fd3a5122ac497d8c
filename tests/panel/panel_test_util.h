// Test support of the panel area: the unit's serial ports on ptys (every device path
// of the serial table under a temporary root), the panel records started as at
// start-up, the front-panel link installed on logical port 0 with a simulated board on
// its master, and the settings the tests change put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "comm/serial/serial_test_util.h"
#include "exec/exec.h"
#include "memory/memmap.h"
#include "panel/board_sim.h"
#include "panel/panel_options.h"
#include "panel/zez_btl.h"
#include "panel/zez_event.h"
#include "panel/zez_link.h"
#include "panel/zez_port.h"
#include "platform/dbgout.h"
#include "support/unit_root.h"

namespace paneltest {

// Bytes from a list of values (a readable way to write wire bytes).
inline std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

class PanelTest : public serialtest::SerialTest {
 protected:
  void SetUp() override {
    serialtest::SerialTest::SetUp();
    ASSERT_TRUE(qmxtest::start_debug_on_root(dir_.path()));
    ASSERT_TRUE(pgm_memory_init());
    saved_tick_ = exec_timer_tick;
    saved_limit_ = event_queue_limit;
    saved_timeout_ = event_queue_timeout;
    saved_wait_ = zez_btl_wait_ms;
    saved_delay_ = serial_tx_delay;
    for (int f : {64, 86, 102}) saved_flags_[f] = debug_flag[f];
    zez_init();
    for (short& e : zez_port_lookup) e = 2;
  }
  void TearDown() override {
    board_.reset();
    for (WORD p = 0; p < ZEZ_PORT_COUNT; ++p) zez_data_event_flush(p);
    serialtest::SerialTest::TearDown();
    for (short& e : zez_port_lookup) e = 2;
    exec_timer_tick = saved_tick_;
    event_queue_limit = saved_limit_;
    event_queue_timeout = saved_timeout_;
    zez_btl_wait_ms = saved_wait_;
    serial_tx_delay = saved_delay_;
    for (int f : {64, 86, 102}) debug_flag[f] = saved_flags_[f];
  }

  // The front-panel link on logical port 0 (receive callbacks on), the board on its
  // master.
  void install_front_panel() {
    zez_port_lookup[0] = 0;
    ASSERT_TRUE(AsyncInstallZEZ(0, PS_STD, "38400/8/n/1", zez_interrupt, nullptr));
    AsyncEnableInterrupt(0, 3, 1);
    board_ = std::make_unique<boardsim::Board>(pty().master(0));
  }

  boardsim::Board& board() { return *board_; }
  ZEZ_PORT& port0() { return zez_control[0]; }

  void write_system_file(const std::string& name, const std::string& content) {
    std::ofstream f(dir_.path() + "/root/QMXSYS/" + name, std::ios::binary);
    f << content;
  }
  void write_root_file(const std::string& unit_path, const std::string& content) {
    std::ofstream f(dir_.path() + unit_path, std::ios::binary);
    f << content;
  }

  std::unique_ptr<boardsim::Board> board_;

 private:
  DWORD (*saved_tick_)() = nullptr;
  DWORD saved_limit_ = 0;
  LONG saved_timeout_ = 0;
  DWORD saved_wait_ = 0;
  DWORD saved_delay_ = 0;
  BOOL saved_flags_[DEBUG_FLAG_COUNT] = {};
};

}  // namespace paneltest
