// TSL 5.0 UDP port task: socket set-up, start-up wait, first pass, the main passes
// (changeover, changed displays in one-second windows, new displays, removals,
// background refresh) and the port's removal when its last display has gone.
#include <algorithm>

#include "comm/comled.h"
#include "comm/comm_change.h"
#include "comm/comm_hooks.h"
#include "comm/comm_wait.h"
#include "comm/udp/comudp2.h"
#include "config/cfg_setup.h"
#include "drivers/umd/rdutsl5u_internal.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_time.h"
#include "platform/crash.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev.h"
#include "tally/tally_sdr.h"

namespace {

constexpr WORD kRdutsl5uTaskChangeoverNode = 56;
constexpr DWORD kIdleWaitMs = 1200;
constexpr DWORD kNewWaitMs = 20;
constexpr DWORD kWindowMs = 999;
constexpr LONG kLedStartMs = 10000;
constexpr LONG kLedRunMs = 4000;
constexpr LONG kLedRegisterMs = 30000;
constexpr int kFirstPassRounds = 5;
constexpr int kFlagChangeEvents = 16;

bool change_lines() { return debug_flag[kFlagChangeEvents] != FALSE; }

void rdutsl5u_task_led_refresh(TSL5U_CTRL& c, LONG ms) {
  if (c.comled_handle != 0xFFFF) _comled_update(c.comled_handle, static_cast<DWORD>(ms), __FILE__, __LINE__);
}

// Outputs the head of the device list and moves it to the tail (port lock held).
void rotate_output(WORD port) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  const WORD node = c.device_list.start;
  if (node == 0xFFFF) return;
  SDVIDX index = SDVIDX_NULL;
  const WORD user = c.sdv_queue_user[TSL5U_USER_DEVICES];
  queueSDV_unlink(user, &index, node, &c.device_list.start, &c.device_list.end);
  queueSDV_link_after(user, node, c.device_list.end, &c.device_list.start, &c.device_list.end);
  rdutsl5u_message_output(port, index, FALSE);
}

// The lists, removal entries, change callback, LED and socket go (port lock held).
void rdutsl5u_task_port_close(WORD port) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
    while (rdutsl5u_list_take(c.sdv_queue_user[TSL5U_USER_EVALUATE], &c.evaluation_list) != SDVIDX_NULL) {
    }
  }
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_changed_rdu);
    while (rdutsl5u_list_take(c.sdv_queue_user[TSL5U_USER_CHANGED], &c.changed_rdu) != SDVIDX_NULL) {
    }
  }
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    while (rdutsl5u_list_take(c.sdv_queue_user[TSL5U_USER_NEW], &c.new_rdu) != SDVIDX_NULL) {
    }
  }
  rdutsl5u_remove_entries_discard(port);
  if (c.change_registered) {
    comm_change_unregister2(RDUTSL5U_MODEL, port, rdutsl5u_change_fnc);
    c.change_registered = false;
  }
  // A port whose socket never opened has no LED: nothing to unregister.
  if (c.comled_handle != 0xFFFF) {
    comled_unregister(c.comled_handle);
    c.comled_handle = 0xFFFF;
  }
  if (c.udp_handle != TSL5U_NO_HANDLE && UDP3Uninstall(c.udp_handle) == COMERR_OK) {
    rdutsl5u_socket_event(port, UIPDEVT_DEL_SOCKET, c.udp_handle);
    c.udp_handle = TSL5U_NO_HANDLE;
  }
}

// Port removal (`give_up`: the number, name and users go too) and standby. The
// status-device port was never registered by this driver: nothing to unregister.
BOOL port_close_checked(WORD port, bool give_up) {
  if (port >= RDUTSL5U_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  Tsl5uPortLock lock(port);
  rdutsl5u_task_port_close(port);
  if (give_up) rdutsl5u_port_free(port);
  return TRUE;
}

// Removes the port when its device list is empty; the task number goes under the same
// locks, so a set-up either finds the port with its task or makes a new one.
bool rdutsl5u_task_exit_check(WORD port) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  Tsl5uDriverLock driver;
  Tsl5uPortLock lock(port);
  if (c.device_list.start != 0xFFFF) return false;
  rdutsl5u_port_remove(port);
  c.task_no = TASK_NONE;
  return true;
}

// The start-up wait: steps of 1,200 ms until the start-up time has run out. FALSE
// never: the executive ends the task itself when asked.
void rdutsl5u_task_startup_wait(WORD port, TASKHDL self) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  for (;;) {
    exec_mailbox_pend(nullptr, &c.startup, umd_ms(kIdleWaitMs));
    rdutsl5u_task_led_refresh(c, kLedRunMs);
    bool done = false;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_startup);
      if (c.startup_time < 1) {
        done = true;
      } else {
        c.startup_time -= static_cast<LONG>(kIdleWaitMs);
        done = c.startup_time < 1;
      }
    }
    exec_task_return(self);
    if (done) return;
  }
}

// State of the passes.
struct Passes {
  DWORD wait_ms = kIdleWaitMs;  // nominal
  DWORD stamp = 0;              // tick of the change window's last reading
  DWORD elapsed1 = 0;           // ms of the change window
  BOOL acted_active = TRUE;
};

// Sends every changed display while the window is open. TRUE when one was sent.
bool changed_section(WORD port, Passes& p) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  bool sent = false;
  {
    Tsl5uPortLock lock(port);
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    const DWORD now = exec_timer_tick();
    p.elapsed1 += now - p.stamp;
    p.stamp = now;
    if (p.elapsed1 <= umd_ms(kWindowMs)) {
      for (SDVIDX index; (index = rdutsl5u_list_take(c.sdv_queue_user[TSL5U_USER_CHANGED], &c.changed_rdu)) !=
                         SDVIDX_NULL;) {
        // A display removed or moved since its post is not this port's any more.
        if (!rdutsl5u_bound_here(index, port)) continue;
        if (change_lines()) dbg_printf("\nfound changed RDU %d ", static_cast<int>(index));
        debug_evaluation_log(3, index, 0);
        rdutsl5u_message_output(port, index, FALSE);
        sent = true;
      }
    }
  }
  SDRwait_release();
  return sent;
}

// Evaluates the head of the new list. TRUE when there was one.
bool new_section(WORD port, Passes& p) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  Tsl5uPortLock lock(port);
  std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
  const SDVIDX index = rdutsl5u_list_take(c.sdv_queue_user[TSL5U_USER_NEW], &c.new_rdu);
  if (index == SDVIDX_NULL) return false;
  if (change_lines()) dbg_printf("\nfound new RDU ");
  if (rdutsl5u_bound_here(index, port)) {
    if (change_lines()) dbg_printf("\nsetting new RDU id");
    rdutsl5u_single_evaluate(index);
    tally_sdr_update_request(index);
  }
  p.wait_ms = kNewWaitMs;
  // A pass that sets up a new display never reaches the idle step that renews the
  // change window, so with many new displays queued (a thousand take some 20 s) every
  // tally change would wait for the last of them. The window is renewed here too, so
  // changed displays keep going out while new ones are set up.
  if (p.elapsed1 > umd_ms(kWindowMs)) {
    p.stamp = exec_timer_tick();
    p.elapsed1 = 0;
  }
  return true;
}

// The changeover check of a pass. FALSE while the unit is standby.
bool changeover(WORD port, Passes& p) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  const BOOL active = umd_hooks.xover_local_active2(kRdutsl5uTaskChangeoverNode, TRUE) ? TRUE : FALSE;
  if (active != p.acted_active) {
    p.acted_active = active;
    if (!active) {
      rdutsl5u_remove_udp_port(port);
    } else {
      if (!rdutsl5u_port_setup(port)) REPORT_ERROR(RPT_WARNING, "");
      {
        std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
        c.evaluation_request = TRUE;
      }
      exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
    }
  }
  return active != FALSE;
}

// One pass of the main loop. FALSE when the port was removed.
bool pass(WORD port, Passes& p) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  const RETURN_CODE rc = exec_mailbox_pend(nullptr, &c.rdy, umd_ms(p.wait_ms));
  if (rc != 0 && rc != EXEC_RET_TIMEOUT) REPORT_ERROR(RPT_FATAL, "");
  if (!changeover(port, p)) return true;
  rdutsl5u_task_led_refresh(c, kLedRunMs);
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    c.holdoff_time = std::max<LONG>(0, c.holdoff_time - static_cast<LONG>(p.wait_ms));
  }
  rdutsl5u_evaluate(port);
  if (changed_section(port, p)) return true;
  if (new_section(port, p)) return true;
  if (rdutsl5u_remove_execute(port)) return true;
  p.wait_ms = kIdleWaitMs;
  {
    Tsl5uPortLock lock(port);
    LONG holdoff = 0;
    {
      std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
      holdoff = c.holdoff_time;
    }
    if (holdoff == 0 && p.elapsed1 > umd_ms(kWindowMs)) {
      rotate_output(port);
      p.stamp = exec_timer_tick();
      p.elapsed1 = 0;
    }
  }
  bool more = false;
  {
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    more = c.changed_rdu.start != 0xFFFF;
  }
  if (more) exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  return !rdutsl5u_task_exit_check(port);
}

}  // namespace

BOOL rdutsl5u_port_setup(WORD port) {
  if (port >= RDUTSL5U_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  Tsl5uPortLock lock(port);
  if (!c.in_use || c.port_name[0] == '\0') {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  WORD handle = TSL5U_NO_HANDLE;
  if (UDP3Install(0, 0, 0, TRUE, &handle) != COMERR_OK) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  // The LED's registration finds its display by the port's name: a removal that took
  // the port's last display before this task's first step (the task ends at its next
  // exit check) leaves none to find, and the display may be in its destruction. Under
  // the port lock the removal's unlinking takes, only while the port has a display.
  if (c.comled_handle != 0xFFFF)
    REPORT_ERROR(RPT_SOFTWARE, "");
  else if (c.device_list.start != 0xFFFF)
    c.comled_handle = _comled_register3(RDUTSL5U_MODEL, 0, kLedRegisterMs, 0, 0, c.port_name, __FILE__, __LINE__);
  if (!c.change_registered) {
    comm_change_register2(RDUTSL5U_MODEL, port, rdutsl5u_change_fnc);
    c.change_registered = true;
  }
  c.udp_handle = handle;
  rdutsl5u_socket_event(port, UIPDEVT_NEW_SOCKET, handle);
  return TRUE;
}

BOOL rdutsl5u_port_remove(WORD port) { return port_close_checked(port, true); }

BOOL rdutsl5u_remove_udp_port(WORD port) { return port_close_checked(port, false); }

DWORD rdutsl5u_task(void* ptr) {
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (port >= RDUTSL5U_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  const TASKHDL self = c.task_no;
  rdutsl5u_port_setup(port);
  rdutsl5u_task_led_refresh(c, kLedStartMs);
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  rdutsl5u_task_startup_wait(port, self);

  Passes p;
  // The changeover first: a unit that starts as standby sends nothing, not even the
  // first pass over what the active unit shows.
  p.acted_active = TRUE;
  if (changeover(port, p)) {
    dbg_printf("\nrdutsl5u_ startup done, sending IDs... ");
    rdutsl5u_task_led_refresh(c, kLedRunMs);
    {
      Tsl5uPortLock lock(port);
      if (c.device_list.start != 0xFFFF)
        for (int round = 0; round < kFirstPassRounds; ++round) rotate_output(port);
    }
    dbg_printf("\nrdutsl5u refreshes done ");
  }
  p.stamp = exec_timer_tick();
  p.elapsed1 = 0;
  p.wait_ms = kIdleWaitMs;
  for (;;) {
    exec_task_return(self);
    if (!pass(port, p)) break;
  }
  exec_task_terminate(self);
}
