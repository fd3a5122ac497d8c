// Test support of the port tasks and the boards' messages: the task's outside calls
// recorded (network layer, unit network, changeover, reboot, shell, sleeps, boot-loader
// runs) as lines, a test clock behind the executive's tick, and a fixture that starts
// the port task's steps on the front panel's line with the simulated board on its
// master, driving the task one pass at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cstdio>
#include <cstring>

#include "comm/comm_addr.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "exec/handle.h"
#include "net/vidiru.h"
#include "panel/panel_models.h"
#include "panel/panel_standin.h"
#include "panel/zez_rx.h"
#include "panel/zez_task.h"

namespace paneltest {

// Everything the fakes saw, one line per call.
struct TaskCalls {
  std::mutex m;
  std::vector<std::string> lines;
  std::vector<ZEZ_IDIP> units;  // what vidiru_node_getlist answers
  BOOL btl_result = TRUE;
  bool real_btl = false;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> hold(m);
    lines.push_back(s);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(m);
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  size_t count(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(m);
    size_t n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};
inline TaskCalls& task_calls() {
  static TaskCalls c;
  return c;
}
inline std::atomic<DWORD>& test_clock() {
  static std::atomic<DWORD> now{1000000};
  return now;
}

// The recording table: nothing reaches the host; the boot loader is real on request.
inline ZEZ_TASK_OPS recording_task_ops() {
  ZEZ_TASK_OPS ops = zez_task_ops_default;
  ops.vidiru_node_getlist = [](ZEZ_IDIP* list, BOOL) -> WORD {
    TaskCalls& c = task_calls();
    WORD n = 0;
    for (const ZEZ_IDIP& u : c.units) list[n++] = u;
    return n;
  };
  ops._vidiru_port_lock = [](int) { task_calls().add("lock"); };
  ops._vidiru_port_unlock = [](int) { task_calls().add("unlock"); };
  ops.vidiru_node_write_queue = [](WORD id, DWORD ip, BOOL del) -> BOOL {
    char s[64];
    std::snprintf(s, sizeof s, "%s %u %08x", del ? "delete" : "add", id, ip);
    task_calls().add(s);
    return TRUE;
  };
  ops.vidiru_node_write_execute = [] { task_calls().add("execute"); };
  ops.comm_tcpip_set_netaddress = [](WORD row) {
    task_calls().add("set_netaddress " + std::to_string(row));
    return 0;
  };
  ops.comtcpip_get_system_gateway_local = [](const DWORD (*table)[5], DWORD gateway) -> WORD {
    for (WORD r = 0; r < 4; ++r)
      if (table[r][1] != 0 && (table[r][0] & table[r][1]) == (gateway & table[r][1])) return r;
    return 4;
  };
  ops.comtcpip_local_network_info_save2_queue = [] { task_calls().add("save"); };
  ops.watchdog_reboot = [] { task_calls().add("reboot"); };
  ops.shell = [](const char* command) {
    task_calls().add(std::string("shell ") + command);
    return 0;
  };
  ops.delay = [](DWORD ms) { task_calls().add("delay " + std::to_string(ms)); };
  ops.btl_main = [](WORD port_no, LPORT lport, WORD* version, WORD* crc, WORD* platform) -> BOOL {
    task_calls().add("btl " + std::to_string(port_no));
    if (task_calls().real_btl) return zez_btl_main(port_no, lport, version, crc, platform);
    return task_calls().btl_result;
  };
  ops.xover_update = [](BOOL fault, BOOL manual, BOOL active, BOOL local_b, BOOL local_ready, BOOL remote_ready,
                        int) {
    char s[64];
    std::snprintf(s, sizeof s, "xover_update %d %d %d %d %d %d", fault ? 1 : 0, manual ? 1 : 0, active ? 1 : 0,
                  local_b ? 1 : 0, local_ready ? 1 : 0, remote_ready ? 1 : 0);
    task_calls().add(s);
  };
  return ops;
}

// The panel area with the task's calls recorded and the test clock in place; the
// network table starts with one device 192.168.1.10/24, gateway 192.168.1.1.
class PanelTaskTest : public PanelModelsTest {
 protected:
  void SetUp() override {
    PanelModelsTest::SetUp();
    panel_standin_reset();
    exec_timer_tick = [] { return test_clock().load(); };
    task_calls().take();
    task_calls().units.clear();
    task_calls().btl_result = TRUE;
    task_calls().real_btl = false;
    zez_task_ops = recording_task_ops();
    zez_init();
    for (short& e : zez_port_lookup) e = 2;
    saved_devices_ = comtcpip_number_network_devices;
    std::memcpy(saved_net_, comtcpip_local_network_info, sizeof saved_net_);
    std::memset(comtcpip_local_network_info, 0, sizeof saved_net_);
    comtcpip_number_network_devices = 1;
    comtcpip_local_network_info[0][0] = 0xC0A8010A;
    comtcpip_local_network_info[0][1] = 0xFFFFFF00;
    comtcpip_local_network_info[0][2] = 0xC0A80101;
    saved_id_ = my_interface_no;
    debug_flag[64] = TRUE;
  }
  void TearDown() override {
    vur_.reset();
    zez_task_ops = zez_task_ops_default;
    std::memcpy(comtcpip_local_network_info, saved_net_, sizeof saved_net_);
    comtcpip_number_network_devices = saved_devices_;
    my_interface_no = saved_id_;
    zez_screen_capture = FALSE;
    vur_version_override = FALSE;
    qmx_ports_closing = 0;
    panel_standin_reset();
    PanelModelsTest::TearDown();
  }

  // The port task's start on its line, with the simulated board on the master.
  void start_port(WORD port_no) {
    const LPORT lport = port_no == 0 ? zez_com1_port : zez_com2_port;
    zez_port_lookup[lport] = static_cast<short>(port_no);
    zez_task_start(port_no);
    if (port_no == 0)
      board_ = std::make_unique<boardsim::Board>(pty().master(lport));
    else
      vur_ = std::make_unique<boardsim::Board>(pty().master(lport));
  }
  boardsim::Board& vur() { return *vur_; }

  static void advance(DWORD ms) { test_clock() += ms; }

  // One pass of the port task: its own work, then the next event (at most 300 ms);
  // without one, the timer task's 250 ms on the test clock. The event handled.
  WORD pass(WORD port_no = 0) {
    zez_task_prepass(port_no);
    // A wait may end early without an event (the emulation layer's contract).
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    WORD ev = 0;
    while (ev == 0 && std::chrono::steady_clock::now() < end) ev = zez_task_pend_once(&zez_control[port_no], 100);
    if (ev == 0) {
      advance(250);
      ev = EXECMSG_TIMEOUT;
    }
    zez_task_handle(port_no, ev);
    return ev;
  }
  // Passes until pred() holds (at most `passes`).
  template <class Pred>
  bool run_until(Pred pred, int passes = 200, WORD port_no = 0) {
    for (int i = 0; i < passes; ++i) {
      if (pred()) return true;
      pass(port_no);
    }
    return pred();
  }
  // A message from a board, handled by the port task.
  void board_says(WORD port_no, const std::string& message) {
    boardsim::Board& b = port_no == 0 ? board() : vur();
    b.send_frame(message);
    EXPECT_TRUE(serialtest::wait_until([&] { return zez_control[port_no]._rx_put2 != zez_control[port_no]._rx_get1; }));
    zez_task_handle(port_no, EXECMSG_EVENT4);
  }

  std::unique_ptr<boardsim::Board> vur_;

 private:
  WORD saved_devices_ = 0;
  DWORD saved_net_[4][5] = {};
  WORD saved_id_ = 0;
};

}  // namespace paneltest
