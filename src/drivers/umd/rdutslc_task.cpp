// TSL TCP client port task: start-up wait, the connection states (inactive, restart,
// reset, normal), the probe, changed / new displays, the background refresh and the
// exit check that removes the port when its last display and socket are gone.
#include <cstring>
#include <vector>

#include "comm/comm_wait.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/common/rdu2110e_null_refresh.h"
#include "drivers/umd/rdutslc_internal.h"
#include "drivers/umd/tsl4_message.h"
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

constexpr WORD kRdutslcTaskChangeoverNode = 56;
constexpr DWORD kRdutslcTaskRefreshPeriodMs = 1000;

WORD list_head(const QUEUE_START& q) { return q.start; }

// The probe (address 127, sixteen spaces, no tally, the port's version) to every host
// with a handle, each send made with the port lock given up:
// the send waits for a host's connection, and a host away held the lock, and with it
// every set-up and removal of a display of the port, for each probe. COMERR_OK when a
// host took it.
COMERR probe_send(WORD port, DWORD timeout) {
  TSLC_CTRL& c = rdutslc_ctrl[port];
  char text[TSL4_RESULT_TEXT_SIZE] = "";
  WORD length = 0;
  std::vector<UMD_HANDED_SOCKET> hosts;
  {
    TslcPortLock lock(port);
    length = rdutslc::tsl_form_cmd3(127, text, 0, 0, 0, 0, c.version);
    hosts = umd_sockets_hand_out(&c.net);
  }
  COMERR result = UMD_SEND_NONE;
  for (const UMD_HANDED_SOCKET& host : hosts) {
    const COMERR sent = umd_send_handed(&c.net, host, reinterpret_cast<const BYTE*>(text), length, timeout);
    TslcPortLock lock(port);
    umd_socket_hand_back(&c.net, host, sent);
    if (sent == COMERR_OK) result = COMERR_OK;
  }
  return result;
}

bool rdutslc_task_exit_check(WORD port) {
  return umd_removal_check<TslcDriverLock, TslcPortLock>(rdutslc_ctrl[port], port, rdutslc_port_remove,
                                                         rdutslc_port_free);
}

// Per-task state of the normal state's pacing.
struct Pacing {
  DWORD background = 0;       // background timer (ms)
  DWORD background_tick = 0;  // its last reading
  DWORD refresh_time = 0;     // wait of the next pass
  DWORD step = 0;             // background refresh step (pairing on)
  SDVIDX last_output = SDVIDX_NULL;
};

COMERR rdutslc_task_output(WORD port, SDVIDX index, Pacing& p) {
  p.last_output = index;
  return rdutslc_message_output(port, index, FALSE, FALSE);
}

// One background refresh step (under the port lock).
COMERR rdutslc_task_background_step(WORD port, Pacing& p) {
  TSLC_CTRL& c = rdutslc_ctrl[port];
  if (rdu2110e_null_refresh) p.step = 1;
  const DWORD step = p.step++;
  if (!c.buddy_logic_enable || step % 2 == 0) {
    const WORD node = list_head(c.device_list);
    if (node == 0xFFFF) return COMERR_OK;
    SDVIDX index = SDVIDX_NULL;
    const WORD user = c.sdv_queue_user[TSLC_USER_DEVICES];
    queueSDV_unlink(user, &index, node, &c.device_list.start, &c.device_list.end);
    queueSDV_link_after(user, node, c.device_list.end, &c.device_list.start, &c.device_list.end);
    return rdutslc_task_output(port, index, p);
  }
  // The null message of the display output last, to the next socket in turn.
  if (p.last_output != SDVIDX_NULL) {
    char text[TSL4_RESULT_TEXT_SIZE] = "";
    const WORD length = rdutslc::tsl_form_cmd2(p.last_output, text, 0, 0, 0, 0, c.version);
    umd_buffer_write(&c.net, reinterpret_cast<const BYTE*>(text), length);
  }
  const WORD socket = umd_socket_next(&c.net, c.net.next_null_socket);
  c.net.next_null_socket = static_cast<WORD>(socket == UMD_NO_SOCKET ? 0 : socket + 1);
  return umd_send4(&c.net, socket, p.last_output, 100);
}

// The normal state's pass after its socket checks. FALSE when the port was removed.
bool rdutslc_task_normal_pass(WORD port, TASKHDL self, Pacing& p) {
  TSLC_CTRL& c = rdutslc_ctrl[port];
  const DWORD period = umd_ms(kRdutslcTaskRefreshPeriodMs);
  SDVIDX message = SDVIDX_NULL;
  if (umd_task_pend(self, &c.rdy, &message, p.refresh_time) == EXECMSG_DEVICE_UPDATE)
    rdutslc_single_evaluate(port, message);
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    const LONG left = c.tslc_holdoff_time - static_cast<LONG>(p.refresh_time);
    c.tslc_holdoff_time = left > 0 ? left : 0;
  }
  rdutslc_evaluate(port);

  bool sent_changed = false;
  {
    TslcPortLock lock(port);
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    const DWORD now = exec_timer_tick();
    p.background += now - p.background_tick;
    p.background_tick = now;
    if (p.background < period) {
      for (SDVIDX index; (index = umd_list_take(c.sdv_queue_user[TSLC_USER_CHANGED], &c.changed_rdu)) != SDVIDX_NULL;) {
        if (debug_output_verbosity & 4) dbg_printf("\nfound changed RDUTSLC (index=%d) ", static_cast<int>(index));
        if (c.changed_rdu.start == 0xFFFF) rdutslc_changed_bit(port, false);
        sent_changed = true;
        if (rdutslc_task_output(port, index, p) != COMERR_OK) break;
      }
    }
    if (c.changed_rdu.start == 0xFFFF || p.background > period) rdutslc_changed_bit(port, false);
  }
  SDRwait_release();
  if (sent_changed) return true;

  {
    TslcPortLock lock(port);
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    const SDVIDX index = umd_list_take(c.sdv_queue_user[TSLC_USER_NEW], &c.new_rdu);
    if (index != SDVIDX_NULL) {
      if (debug_output_verbosity & 1) dbg_printf("\nfound new RDUTSLC ");
      tally_sdr_update_request(index);
      rdutslc_task_output(port, index, p);
      p.refresh_time = umd_ms(20);
      return true;
    }
  }
  p.refresh_time = umd_ms(250);

  COMERR refreshed = COMERR_OK;
  {
    TslcPortLock lock(port);
    if (c.tslc_holdoff_time == 0 && p.background >= period) {
      p.background = 0;
      refreshed = rdutslc_task_background_step(port, p);
    }
  }
  if (refreshed != COMERR_OK) return true;
  bool more_changes = false;
  {
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    more_changes = c.changed_rdu.start != 0xFFFF;
  }
  if (more_changes) exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  return !rdutslc_task_exit_check(port);
}

// The reset: probes until one socket takes one, then every display. FALSE when the
// port was removed.
bool rdutslc_task_reset_pass(WORD port, TASKHDL self, Pacing& p, BOOL acted_active) {
  TSLC_CTRL& c = rdutslc_ctrl[port];
  c.net.comled_timeout = 10000;
  // A reset follows each failed attempt while a display is away: a trace.
  if (comtcpip_attempt_traced()) dbg_printf("\nrdutslc reset TCPIP port %d !", port);
  bool empty = false;
  {
    TslcPortLock lock(port);
    empty = c.device_list.start == 0xFFFF;
  }
  if (empty) {
    // A port whose last display went during the reset must still reach its exit check.
    if (rdutslc_task_exit_check(port)) return false;
    umd_pause(1000);
    return true;
  }
  for (DWORD attempt = 0; c._task_state == TASK_RESET;) {
    rdutslc_changed_bit(port, false);
    {
      TslcPortLock lock(port);
      if (umd_walk_reset_needs_restart(&c.net)) c._task_state = TASK_RESTART;
    }
    if (c._task_state != TASK_RESET) {
      umd_pause(100);
      return true;
    }
    // Going to standby ends the attempts: a standby unit sends nothing.
    if (umd_hooks.xover_local_active2(kRdutslcTaskChangeoverNode, TRUE) != acted_active) return true;
    if (attempt % 10 == 0) {
      TslcPortLock lock(port);
      umd_walk_reset_connections(&c.net);
    }
    ++attempt;
    if (probe_send(port, 500) == COMERR_OK) break;
    if (attempt % 15 == 0) umd_pause(500);
    if (rdutslc_task_exit_check(port)) return false;
    exec_task_return(self);
  }
  if (c._task_state != TASK_RESET) return true;
  if (probe_send(port, 1000) != COMERR_OK) return true;
  bool any = false;
  {
    TslcPortLock lock(port);
    // A display whose evaluation was refused meanwhile is sent with its current result.
    const bool evaluate = c.evaluation_refused.exchange(false);
    umd_devices_walk(c.sdv_queue_user[TSLC_USER_DEVICES], c.device_list, [&](SDVIDX index) {
      if (evaluate) rdutslc_single_evaluate(port, index);
      if (rdutslc_task_output(port, index, p) == COMERR_OK) any = true;
    });
  }
  if (!any) {
    umd_pause(100);
    return true;
  }
  dbg_printf("\nrdutslc init done ");
  p.background = 0;
  p.background_tick = exec_timer_tick();
  p.refresh_time = umd_ms(250);
  c._task_state = TASK_NORMAL;
  return true;
}

}  // namespace

BOOL rdutslc_port_setup(WORD port) {
  TSLC_CTRL& c = rdutslc_ctrl[port];
  TslcPortLock lock(port);
  umd_walk_install(&c.net);
  if (c.watchdog_handle == 0xFFFF) c.watchdog_handle = umd_hooks.xover_watchdog_register(rdutslc_texts.watchdog_name);
  return TRUE;
}

BOOL rdutslc_port_remove(WORD port) {
  TSLC_CTRL& c = rdutslc_ctrl[port];
  TslcPortLock lock(port);
  umd_list_clear(c.sdv_queue_user[TSLC_USER_CHANGED], &c.changed_rdu, c.cs_changed_rdu);
  umd_list_clear(c.sdv_queue_user[TSLC_USER_NEW], &c.new_rdu, c.cs_new_rdu);
  rdutslc_changed_bit(port, false);
  umd_walk_close_all(&c.net);
  if (c.watchdog_handle != 0xFFFF) {
    umd_hooks.xover_watchdog_unregister(static_cast<WORD>(c.watchdog_handle));
    c.watchdog_handle = 0xFFFF;
  }
  return TRUE;
}

DWORD rdutslc_task(void* ptr) {
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (port >= RDUTSLC_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  TSLC_CTRL& c = rdutslc_ctrl[port];
  const TASKHDL self = c.task_no;
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  rdutslc_port_setup(port);
  c._task_state = TASK_RESET;
  umd_startup_wait(self, &c.startup, c.cs_startup, &c.tslc_startup_time);
  dbg_printf("\nrdutslc startup done ! ");

  Pacing pacing;
  pacing.refresh_time = umd_ms(250);
  BOOL acted_active = TRUE;
  for (;;) {
    const BOOL active = umd_hooks.xover_local_active2(kRdutslcTaskChangeoverNode, TRUE) ? TRUE : FALSE;
    if (active != acted_active) c._task_state = TASK_INACTIVE;
    tsl_option_check(&c, c.port_name);
    switch (c._task_state.load()) {
      case TASK_INACTIVE:
        rdutslc_changed_bit(port, false);
        umd_inactive_step<TslcPortLock>(c, port, active, &acted_active);
        break;
      case TASK_RESTART:
        rdutslc_changed_bit(port, false);
        if (umd_restart_step<TslcPortLock>(c, port, kRdutslcTaskRefreshPeriodMs) && !rdutslc_task_reset_pass(port, self, pacing, acted_active))
          umd_task_end(self);
        break;
      case TASK_RESET:
        if (!rdutslc_task_reset_pass(port, self, pacing, acted_active)) umd_task_end(self);
        break;
      case TASK_NORMAL: {
        if (!umd_normal_checks<TslcPortLock>(c, port, self, kRdutslcTaskRefreshPeriodMs)) break;
        if (!rdutslc_task_normal_pass(port, self, pacing)) umd_task_end(self);
        break;
      }
    }
    exec_task_return(self);
  }
}
