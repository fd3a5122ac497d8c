// VIPNET port task and refresh manager: the start-up delay, the connection states
// (inactive, restart, reset, normal), the bring-up of every display after a reset,
// evaluation requests, new displays, the managed background refresh, the offline retry,
// the removal check that tears an empty port down, and the manager that paces the
// refresh of every running port.
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_wait.h"
#include "config/cfg_setup.h"
#include "drivers/common/rdu2110e_null_refresh.h"
#include "drivers/display/rdunet.h"
#include "drivers/display/vipnet_internal.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_porttask.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev.h"
#include "tally/tally_sdr.h"

namespace vipnet {

namespace {

constexpr DWORD vipnet_startup_step_ms = 500;
constexpr WORD vipnet_reset_evaluations = 10;

// The port task's own variables.
struct VipnetTaskVars {
  BOOL acted_active = TRUE;        // the changeover answer the task last acted on
  DWORD wait_ms = 250;             // nominal length of the next wait
  WORD cycle = 0;                  // refresh cycle count
  WORD next_null = UMD_NO_SOCKET;  // socket of the next short null message
};

void vipnet_count_port(int step) {
  VipnetDriverLock driver;
  const int n = static_cast<int>(vipnet_port_running.load()) + step;
  vipnet_port_running = static_cast<WORD>(n < 0 ? 0 : n);
  ::vipnet_background_refresh = static_cast<WORD>(vipnet_port_running * 500);
}

// Moves the head of the device list to its end; the display moved (SDVIDX_NULL when
// the list is empty). Under the port lock.
SDVIDX vipnet_rotate(VIPNET_CTRL& c) {
  const WORD node = c.device_list.start;
  if (node == 0xFFFF) return SDVIDX_NULL;
  SDVIDX index = SDVIDX_NULL;
  const WORD user = c.sdv_queue_user[VIPNET_USER_DEVICES];
  queueSDV_unlink(user, &index, node, &c.device_list.start, &c.device_list.end);
  queueSDV_link_after(user, node, c.device_list.end, &c.device_list.start, &c.device_list.end);
  return index;
}

// The removal check; on tear-down the port's count goes and the task ends.
void vipnet_removal_check(WORD port, TASKHDL self) {
  if (!umd_removal_check<VipnetDriverLock, VipnetPortLock>(vipnet_ctrl[port], port, vipnet_port_remove,
                                                          vipnet_port_release))
    return;
  vipnet_count_port(-1);
  umd_task_end(self);
}

COMERR vipnet_null_send(WORD port, WORD timeout) {
  vipnet_null_write(port);
  return vipnet_send2(port, timeout, FALSE);
}

void vipnet_inactive_step(WORD port, BOOL active, VipnetTaskVars& v) {
  VIPNET_CTRL& c = vipnet_ctrl[port];
  {
    VipnetPortLock lock(port);
    if (!active)
      umd_walk_standby(&c.net);
    else if (umd_walk_reopen(&c.net))
      c._task_state = TASK_RESET;
    v.acted_active = active;
  }
  if (!active) umd_pause(250);
}

// FALSE after a failed installation (1 s pause, state kept).
bool vipnet_restart_step(WORD port) {
  VIPNET_CTRL& c = vipnet_ctrl[port];
  c.net.comled_timeout = 80000;
  BOOL ok = FALSE;
  {
    VipnetPortLock lock(port);
    ok = umd_walk_restart(&c.net);
    // A socket no display uses any more (its displays moved away) leaves the table, so
    // that a port whose displays all went can be torn down.
    for (size_t i = 0; i < c.net.sockets.size(); ++i) {
      UMD_SOCKET* s = umd_socket_get(&c.net, static_cast<WORD>(i));
      if (s == nullptr || s->usage > 0 || s->change) continue;
      if (s->comled_handle != 0xFFFF) comled_unregister(s->comled_handle);
      umd_socket_delete(&c.net, static_cast<WORD>(i));
    }
  }
  if (!ok) {
    umd_pause(1000);
    return false;
  }
  c._task_state = TASK_RESET;
  return true;
}

void vipnet_reset_step(WORD port, TASKHDL self, VipnetTaskVars& v) {
  VIPNET_CTRL& c = vipnet_ctrl[port];
  c.net.comled_timeout = 10000;
  if (vipnet_debug_lines()) dbg_printf("\nvipnet reset TCPIP port %02d !", port);
  bool empty = false;
  {
    VipnetPortLock lock(port);
    empty = c.device_list.start == 0xFFFF;
  }
  if (empty) {
    // A socket left behind by displays that moved away is dropped first; then the
    // empty port must still reach its removal check, or it never goes.
    {
      VipnetPortLock lock(port);
      if (umd_walk_reset_needs_restart(&c.net)) c._task_state = TASK_RESTART;
    }
    if (c._task_state != TASK_RESET) return;
    vipnet_removal_check(port, self);
    umd_pause(1000);
    return;
  }
  for (DWORD round = 0; c._task_state == TASK_RESET;) {
    statdev_port_prelock(TRUE);
    {
      VipnetPortLock lock(port);
      for (WORD k = 0; k < vipnet_reset_evaluations; ++k) {
        const SDVIDX index = vipnet_rotate(c);
        if (index == SDVIDX_NULL) break;
        vipnet_single_evaluate(port, index);
      }
    }
    statdev_port_prelock(FALSE);
    vipnet_console_monitor(port);
    {
      VipnetPortLock lock(port);
      if (umd_walk_reset_needs_restart(&c.net)) c._task_state = TASK_RESTART;
    }
    if (c._task_state != TASK_RESET) {
      umd_pause(100);
      return;
    }
    if (round % 10 == 0) {
      VipnetPortLock lock(port);
      umd_walk_reset_connections(&c.net);
      ++c.connection_resets;
    }
    ++round;
    ++c.reset_rounds;
    if (vipnet_null_send(port, 500) == COMERR_OK) break;
    if (round % 15 == 0) umd_pause(500);
    vipnet_removal_check(port, self);
    exec_task_return(self);
  }
  if (c._task_state != TASK_RESET) return;
  if (vipnet_null_send(port, 1000) != COMERR_OK) return;
  bool any = false;
  {
    VipnetPortLock lock(port);
    umd_devices_walk(c.sdv_queue_user[VIPNET_USER_DEVICES], c.device_list, [&](SDVIDX index) {
      vipnet_single_evaluate(port, index);
      if (vipnet_message_output(port, index) == COMERR_OK) any = true;
      umd_pause(20);
    });
  }
  if (!any) {
    umd_pause(100);
    return;
  }
  if (vipnet_debug_lines()) dbg_printf("\nvipnet init done ");
  v.next_null = UMD_NO_SOCKET;
  v.wait_ms = 250;
  c._task_state = TASK_NORMAL;
}

// One wait of the normal state: a task message or `rdy` ends it; a time-out ends it
// only after a 20 ms wait or on a standby unit.
WORD vipnet_normal_wait(WORD port, TASKHDL self, VipnetTaskVars& v, SDVIDX* index) {
  VIPNET_CTRL& c = vipnet_ctrl[port];
  for (;;) {
    const WORD got = umd_task_pend(self, &c.rdy, index, umd_ms(v.wait_ms));
    if (got != EXEC_RET_TIMEOUT) return got;
    exec_task_return(self);
    if (v.wait_ms != 250 || !umd_hooks.xover_local_active2(VIPNET_CHANGEOVER_NODE, FALSE)) return got;
  }
}

void vipnet_normal_step(WORD port, TASKHDL self, VipnetTaskVars& v) {
  VIPNET_CTRL& c = vipnet_ctrl[port];
  if (!umd_normal_checks<VipnetPortLock>(c, port, self, ::vipnet_background_refresh.load())) return;
  SDVIDX index = SDVIDX_NULL;
  const WORD got = vipnet_normal_wait(port, self, v, &index);
  bool managed = false;
  if (got == EXECMSG_DEVICE_UPDATE) {
    if (vipnet_single_evaluate(port, index)) vipnet_message_output(port, index);
    vipnet_console_monitor(port);
  } else if (got == EXECMSG_DEVICE_REFRESH) {
    managed = true;
    if (vipnet_debug_lines()) dbg_printf("\nvipnet managed refresh: port=%02d ", port);
  }
  {
    VipnetPortLock lock(port);
    rws_lockw(&c.rws_new_rdu);
    const SDVIDX fresh = umd_list_take(c.sdv_queue_user[VIPNET_USER_NEW], &c.new_rdu);
    rws_unlockw(&c.rws_new_rdu);
    if (fresh != SDVIDX_NULL) {
      if (vipnet_debug_lines()) dbg_printf("\nfound new VIPNET ");
      tally_sdr_update_request(fresh);
      vipnet_message_output(port, fresh);
      v.wait_ms = 20;
      return;
    }
  }
  v.wait_ms = 250;
  COMERR refreshed = COMERR_OK;
  if (managed) {
    VipnetPortLock lock(port);
    if (rdu2110e_null_refresh) v.cycle = 1;
    if (v.cycle % 2 == 0) {
      const SDVIDX shown = vipnet_rotate(c);
      if (shown != SDVIDX_NULL) refreshed = vipnet_message_output(port, shown);
    } else {
      const WORD from = v.next_null == UMD_NO_SOCKET ? 0 : static_cast<WORD>(v.next_null + 1);
      v.next_null = umd_socket_next(&c.net, from);
      vipnet_short_null_write(port);
      vipnet_send4(port, v.next_null, 100);
    }
    ++v.cycle;
  }
  if (refreshed != COMERR_OK) return;
  vipnet_removal_check(port, self);
}

}  // namespace

BOOL vipnet_single_evaluate(WORD, SDVIDX index) {
  return __tally_single(index, &vipnet_unit, __FILE__, __LINE__) != 0 ? TRUE : FALSE;
}

void vipnet_console_monitor(WORD) {
  while (umd_hooks.ExtPortTrafficBusy(2)) umd_pause(1000);
}

BOOL vipnet_port_setup(WORD port) {
  VIPNET_CTRL& c = vipnet_ctrl[port];
  VipnetPortLock lock(port);
  for (size_t i = 0; i < c.net.sockets.size(); ++i) {
    UMD_SOCKET* s = umd_socket_get(&c.net, static_cast<WORD>(i));
    if (s == nullptr || umd_install(&c.net, s)) continue;
    s->socket = UMD_NO_HANDLE;
    REPORT_ERROR(RPT_SOFTWARE, "socket install error");
  }
  if (c.watchdog_handle == 0xFFFF) c.watchdog_handle = umd_hooks.xover_watchdog_register(vipnet_texts.watchdog_name);
  return TRUE;
}

BOOL vipnet_port_remove(WORD port) {
  if (port >= VIPNET_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  VIPNET_CTRL& c = vipnet_ctrl[port];
  VipnetPortLock lock(port);
  rws_lockw(&c.rws_new_rdu);
  while (umd_list_take(c.sdv_queue_user[VIPNET_USER_NEW], &c.new_rdu) != SDVIDX_NULL) {
  }
  rws_unlockw(&c.rws_new_rdu);
  umd_walk_close_all(&c.net);
  if (c.watchdog_handle != 0xFFFF) {
    umd_hooks.xover_watchdog_unregister(static_cast<WORD>(c.watchdog_handle));
    c.watchdog_handle = 0xFFFF;
  }
  return TRUE;
}

DWORD vipnet_task(void* ptr) {
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (port >= VIPNET_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  VIPNET_CTRL& c = vipnet_ctrl[port];
  const TASKHDL self = c.task_no;
  vipnet_count_port(+1);
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  vipnet_port_setup(port);
  c._task_state = TASK_RESET;
  for (bool done = false; !done;) {
    exec_mailbox_pend(nullptr, &c.startup, umd_ms(vipnet_startup_step_ms));
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_startup);
      c.vip_startup_time -= static_cast<LONG>(vipnet_startup_step_ms);
      done = c.vip_startup_time <= 0;
    }
    exec_task_return(self);
  }
  if (vipnet_debug_lines()) dbg_printf("\nvipnet startup done ! ");

  VipnetTaskVars v;
  for (;;) {
    const BOOL active = umd_hooks.xover_local_active2(VIPNET_CHANGEOVER_NODE, FALSE) ? TRUE : FALSE;
    if (active != v.acted_active) c._task_state = TASK_INACTIVE;
    vipnet_console_monitor(port);
    switch (c._task_state.load()) {
      case TASK_INACTIVE:
        vipnet_inactive_step(port, active, v);
        break;
      case TASK_RESTART:
        if (vipnet_restart_step(port)) vipnet_reset_step(port, self, v);
        break;
      case TASK_RESET:
        vipnet_reset_step(port, self, v);
        break;
      case TASK_NORMAL:
        vipnet_normal_step(port, self, v);
        break;
    }
    exec_task_return(self);
  }
}

DWORD vipnet_mgr_task(void*) {
  const TASKHDL self = vipnet_mgr_task_id;
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  const DWORD body = 0;
  for (;;) {
    if (!umd_hooks.xover_local_active2(VIPNET_CHANGEOVER_NODE, FALSE)) {
      umd_pause(1000);
      exec_task_return(self);
      continue;
    }
    bool any = false;
    for (WORD p = 0; p < VIPNET_PORTS; ++p) {
      TASKHDL task = TASK_NONE;
      {
        VipnetPortLock lock(p);
        // Only a port in its normal state takes refreshes: one that is resetting (its
        // device away) reads no messages, and refreshes sent to it would only wait in
        // its queue until they expire, each expiry a line on the unit's output.
        if (vipnet_ctrl[p]._task_state == TASK_NORMAL) task = vipnet_ctrl[p].task_no;
        if (task != TASK_NONE) {
          if (vipnet_debug_lines()) dbg_printf("\nvipnet_mgr port=%02d ", p);
          exec_message_send(task, EXECMSG_DEVICE_REFRESH, &body, sizeof body);
        }
      }
      if (task != TASK_NONE) {
        any = true;
        umd_pause(500);
      }
    }
    // No port running: a round of its own length, not a spin over empty ports.
    if (!any) umd_pause(500);
    exec_task_return(self);
  }
}

}  // namespace vipnet
