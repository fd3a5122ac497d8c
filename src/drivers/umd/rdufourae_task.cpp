// For-A port task: start-up wait, the connection states (inactive, restart, reset,
// normal), the reset frames, changed / new displays, the background refresh with its
// null frames, and the removal check that ends the port when its last display and
// socket are gone.
#include <cstring>
#include <vector>

#include "comm/comm_wait.h"
#include "config/cfg_setup.h"
#include "drivers/common/rdu2110e_null_refresh.h"
#include "drivers/umd/rdufourae_internal.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_porttask.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "tally/tally_sdr.h"

namespace {

constexpr WORD kRdufouraeTaskChangeoverNode = 56;
constexpr DWORD kRdufouraeTaskRefreshPeriodMs = 1000;
constexpr WORD kResetId = 127;

// The task's own values.
struct TaskState {
  BOOL active_state = TRUE;           // the changeover answer last acted on
  DWORD rdu_task_time = 0;            // wait of the next normal pass (scaled ms)
  DWORD stamp = 0;                    // tick of the last background reading
  DWORD elapsed1 = 0;                 // ms since the last background refresh
  DWORD tx_cycle = 0;                 // even: display refresh, odd: null frame
  SDVIDX statdev_index = SDVIDX_NULL; // the display handled last
};

void trace(const char* text, WORD port) {
  if (rdufourae_debug_lines()) dbg_printf(text, port);
}

COMERR rdufourae_task_output(WORD port, SDVIDX index, TaskState& t) {
  t.statdev_index = index;
  return rdufourae_message_output(port, index, FALSE, FALSE);
}

// The reset frame twice (the second waited for longer) to every socket with a handle,
// each send made with the port lock given up: a host that connects slowly or not at all
// (the send waits for its connection) held the lock, and with it the removal or set-up
// of any display of the port, for the 1.5 s of both sends.
void reset_frames_send(WORD port) {
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  char text[RDUFOURAE_FRAME_SIZE + 1] = "";
  const WORD length = rdufourae_form_cmd3(kResetId, text, 0, 0, 0);
  for (const DWORD timeout : {DWORD{500}, DWORD{1000}}) {
    std::vector<UMD_HANDED_SOCKET> hosts;
    {
      FouraePortLock lock(port);
      if (c._task_state != TASK_RESET) return;
      hosts = umd_sockets_hand_out(&c.net);
    }
    for (const UMD_HANDED_SOCKET& host : hosts) {
      const COMERR sent = umd_send_handed(&c.net, host, reinterpret_cast<const BYTE*>(text), length, timeout);
      FouraePortLock lock(port);
      umd_socket_hand_back(&c.net, host, sent);
    }
  }
}

// The removal check (driver lock held throughout, `task_no` cleared inside it).
bool removal_check(WORD port) {
  return umd_removal_check<FouraeDriverLock, FouraePortLock>(rdufourae_ctrl[port], port, rdufourae_port_remove,
                                                             rdufourae_port_free);
}

// One background step (port lock held): the next display of the rotation, or the
// null frame of the display handled last to the next socket in turn.
void rdufourae_task_background_step(WORD port, TaskState& t) {
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  if (rdu2110e_null_refresh) t.tx_cycle = 1;
  const DWORD cycle = t.tx_cycle++;
  if (cycle % 2 == 0) {
    const WORD node = c.device_list.start;
    if (node == 0xFFFF) return;
    SDVIDX index = SDVIDX_NULL;
    const WORD user = c.sdv_queue_user[FOURAE_USER_DEVICES];
    queueSDV_unlink(user, &index, node, &c.device_list.start, &c.device_list.end);
    queueSDV_link_after(user, node, c.device_list.end, &c.device_list.start, &c.device_list.end);
    rdufourae_task_output(port, index, t);
    return;
  }
  const WORD socket = umd_socket_next(&c.net, c.net.next_null_socket);
  c.net.next_null_socket = static_cast<WORD>(socket == UMD_NO_SOCKET ? 0 : socket + 1);
  if (t.statdev_index != SDVIDX_NULL) {
    char text[RDUFOURAE_FRAME_SIZE + 1] = "";
    const WORD length = rdufourae_form_cmd2(t.statdev_index, text, 0, 0, 0);
    rdufourae_buffer_write(port, reinterpret_cast<const BYTE*>(text), length);
  }
  umd_send4(&c.net, socket, t.statdev_index, 100);
}

// The normal state's pass after its socket checks. FALSE when the port was removed.
bool rdufourae_task_normal_pass(WORD port, TASKHDL self, TaskState& t) {
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  const DWORD period = umd_ms(kRdufouraeTaskRefreshPeriodMs);
  SDVIDX message = SDVIDX_NULL;
  if (umd_task_pend(self, &c.rdy, &message, t.rdu_task_time) == EXECMSG_DEVICE_UPDATE) {
    t.statdev_index = message;
    rdufourae_single_evaluate(port, message);
  }
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    const LONG left = c.fourae_holdoff_time - static_cast<LONG>(t.rdu_task_time);
    c.fourae_holdoff_time = left > 0 ? left : 0;
  }
  rdufourae_evaluate(port);

  bool sent_changed = false;
  {
    FouraePortLock lock(port);
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    const DWORD now = exec_timer_tick();
    t.elapsed1 += now - t.stamp;
    t.stamp = now;
    if (t.elapsed1 < period) {
      for (SDVIDX index;
           (index = umd_list_take(c.sdv_queue_user[FOURAE_USER_CHANGED], &c.changed_rdu)) != SDVIDX_NULL;) {
        if (rdufourae_debug_lines() && (debug_output_verbosity & 4))
          dbg_printf("\nfound changed RDUFOURAE (index=%d) ", static_cast<int>(index));
        sent_changed = true;
        rdufourae_task_output(port, index, t);
      }
    }
  }
  SDRwait_release();
  if (sent_changed) return true;

  {
    FouraePortLock lock(port);
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    const SDVIDX index = umd_list_take(c.sdv_queue_user[FOURAE_USER_NEW], &c.new_rdu);
    if (index != SDVIDX_NULL) {
      if (rdufourae_debug_lines() && (debug_output_verbosity & 4)) dbg_printf("\nfound new RDUFOURAE ");
      tally_sdr_update_request(index);
      rdufourae_task_output(port, index, t);
      t.rdu_task_time = umd_ms(20);
      return true;
    }
  }
  t.rdu_task_time = umd_ms(250);

  {
    FouraePortLock lock(port);
    if (c.fourae_holdoff_time == 0 && t.elapsed1 >= period) {
      t.stamp = exec_timer_tick();
      t.elapsed1 = 0;
      rdufourae_task_background_step(port, t);
    }
  }
  bool more_changes = false;
  {
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    more_changes = c.changed_rdu.start != 0xFFFF;
  }
  if (more_changes) exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  return !removal_check(port);
}

// The reset: the reset frames twice, then every display. FALSE when the port was
// removed.
bool rdufourae_task_reset_pass(WORD port, TaskState& t) {
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  c.net.comled_timeout = 10000;
  trace("\nrdufourae reset TCPIP port %d !", port);
  bool empty = false;
  {
    FouraePortLock lock(port);
    empty = c.device_list.start == 0xFFFF;
  }
  if (empty) {
    // A port whose last display went while it was resetting must still end.
    if (removal_check(port)) return false;
    umd_pause(1000);
    return true;
  }
  {
    FouraePortLock lock(port);
    if (umd_walk_reset_needs_restart(&c.net)) c._task_state = TASK_RESTART;
    if (c._task_state == TASK_RESET) umd_walk_reset_connections(&c.net);
  }
  if (c._task_state == TASK_RESET) reset_frames_send(port);
  bool any = false;
  {
    // The displays are walked and sent under the port lock: a removal on the
    // configuration thread closes and deletes the sockets under the same lock.
    FouraePortLock lock(port);
    if (c._task_state == TASK_RESET) {
      // A display whose evaluation was refused meanwhile is sent with its current result.
      const bool evaluate = c.evaluation_refused.exchange(false);
      rdufourae_devices_walk(c, [&](SDVIDX index) {
        if (evaluate) rdufourae_single_evaluate(port, index);
        rdufourae_task_output(port, index, t);
        any = true;
      });
    }
  }
  if (c._task_state != TASK_RESET || !any) {
    umd_pause(100);
    return true;
  }
  trace("\nrdufourae init done ", port);
  t.stamp = exec_timer_tick();
  t.elapsed1 = 0;
  t.rdu_task_time = umd_ms(250);
  c._task_state = TASK_NORMAL;
  return true;
}

// Standby closes every used socket; active again reopens every socket and resets.
void inactive_pass(WORD port, BOOL active, TaskState& t) {
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  bool reopened = false;
  {
    FouraePortLock lock(port);
    if (!active) {
      umd_walk_standby(&c.net);
    } else if (umd_walk_reopen(&c.net)) {
      reopened = true;
      c._task_state = TASK_RESET;
    }
    t.active_state = active;
  }
  // A failing connection on an active unit is retried at the standby's pace, not in
  // a busy loop.
  if (!reopened) umd_pause(250);
}

}  // namespace

BOOL rdufourae_port_setup(WORD port) {
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  FouraePortLock lock(port);
  umd_walk_install(&c.net);
  if (c.watchdog_handle == 0xFFFF) c.watchdog_handle = umd_hooks.xover_watchdog_register(rdufourae_texts.watchdog_name);
  return TRUE;
}

BOOL rdufourae_port_remove(WORD port) {
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  FouraePortLock lock(port);
  umd_list_clear(c.sdv_queue_user[FOURAE_USER_CHANGED], &c.changed_rdu, c.cs_changed_rdu);
  umd_list_clear(c.sdv_queue_user[FOURAE_USER_NEW], &c.new_rdu, c.cs_new_rdu);
  umd_walk_close_all(&c.net);
  if (c.watchdog_handle != 0xFFFF) {
    umd_hooks.xover_watchdog_unregister(static_cast<WORD>(c.watchdog_handle));
    c.watchdog_handle = 0xFFFF;
  }
  return TRUE;
}

DWORD rdufourae_task(void* ptr) {
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (port >= RDUFOURAE_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  const TASKHDL self = c.task_no;
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  rdufourae_port_setup(port);
  c._task_state = TASK_RESET;
  umd_startup_wait(self, &c.startup, c.cs_startup, &c.fourae_startup_time);
  trace("\nrdufourae startup done ! ", port);

  TaskState t;
  t.rdu_task_time = umd_ms(250);
  t.stamp = exec_timer_tick();
  for (;;) {
    const BOOL active = umd_hooks.xover_local_active2(kRdufouraeTaskChangeoverNode, TRUE) ? TRUE : FALSE;
    if (active != t.active_state) c._task_state = TASK_INACTIVE;
    switch (c._task_state.load()) {
      case TASK_INACTIVE:
        inactive_pass(port, active, t);
        break;
      case TASK_RESTART:
        if (umd_restart_step<FouraePortLock>(c, port, kRdufouraeTaskRefreshPeriodMs) && !rdufourae_task_reset_pass(port, t))
          umd_task_end(self);
        break;
      case TASK_RESET:
        if (!rdufourae_task_reset_pass(port, t)) umd_task_end(self);
        break;
      case TASK_NORMAL: {
        if (!umd_normal_checks<FouraePortLock>(c, port, self, kRdufouraeTaskRefreshPeriodMs)) break;
        if (!rdufourae_task_normal_pass(port, self, t)) umd_task_end(self);
        break;
      }
    }
    exec_task_return(self);
  }
}
