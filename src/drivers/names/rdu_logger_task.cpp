// Tally logger client port task: start-up wait, the connection states (inactive,
// restart, reset, normal), the banner, the changed devices' lines and the exit check
// that removes the port when its last device and host are gone.
#include <cstdint>
#include <vector>

#include "comm/comm_wait.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/names/logger_line.h"
#include "drivers/names/names_hooks.h"
#include "drivers/names/rdu_logger_internal.h"
#include "drivers/umd/umd_porttask.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev.h"
#include "tally/tally_sdr.h"

namespace {

constexpr WORD kRduLoggerChangeoverNode = 56;
constexpr DWORD kRduLoggerRefreshMs = 1000;  // rdu_logger_background_refresh
constexpr WORD kRduLoggerBannerTimeoutMs = 1000;

bool rdu_logger_exit_check(WORD port) {
  return umd_removal_check<RduLoggerLock, RduLoggerPortLock>(rdu_logger_ctrl[port], port, rdu_logger_port_remove,
                                                             rdu_logger_port_free);
}

// The banner to every host with a handle, one after another, each offered it for its
// time-out as a failed one too (the count-down alone closes and reopens it). The sends
// are made with the port's lock given up: a host that is away (its connect wait, then
// the connect delay after the failed attempt) held every set-up and removal of a
// logged device, which take the lock, for seconds per host. Each host's socket is held
// for its send: a removal of its last device meanwhile frees it when it is given back.
void rdu_logger_banner(WORD port) {
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  std::vector<UMD_HANDED_SOCKET> hosts;
  {
    RduLoggerPortLock lock(port);
    hosts = umd_sockets_hand_out(&c.net);
  }
  for (const UMD_HANDED_SOCKET& host : hosts) {
    const COMERR sent = umd_send_handed(&c.net, host, reinterpret_cast<const BYTE*>(logger_client_banner),
                                        sizeof logger_client_banner, kRduLoggerBannerTimeoutMs);
    RduLoggerPortLock lock(port);
    umd_socket_hand_back(&c.net, host, sent);
  }
}

// The reset: with devices and every used host connected, the banner to every host and
// the normal state (a refused evaluation request first evaluates every device).
void rdu_logger_reset_pass(WORD port) {
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  c.net.comled_timeout = 10000;
  // A reset follows each failed attempt while a logging host is away: a trace.
  if (comtcpip_attempt_traced()) std_printf("\nrdu_logger reset TCPIP port %d !", port);
  bool empty = false;
  {
    RduLoggerPortLock lock(port);
    empty = c.device_list.start == 0xFFFF;
  }
  if (empty) {
    umd_pause(1000);
    return;
  }
  {
    RduLoggerPortLock lock(port);
    if (umd_walk_reset_needs_restart(&c.net)) c._task_state = TASK_RESTART;
  }
  if (c._task_state != TASK_RESET) {
    umd_pause(100);
    return;
  }
  rdu_logger_banner(port);
  if (!c.init_reported || comtcpip_attempt_traced()) std_printf("\nrdu_logger init done ");
  c.init_reported = true;
  c._task_state = TASK_NORMAL;
  if (c.evaluation_refused.exchange(false)) {
    // Requests refused while the port was not normal evaluated nothing: every device
    // is evaluated once now, and a changed one posts its line.
    RduLoggerPortLock lock(port);
    umd_devices_walk(c.sdv_queue_user[RDU_LOGGER_USER_DEVICES], c.device_list,
                     [&](SDVIDX index) { rdu_logger_single_evaluate(port, index); });
  }
}

// One pass of the normal state after its host checks. FALSE when the port was removed.
bool rdu_logger_normal_pass(WORD port, TASKHDL self, DWORD* pend_time) {
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  SDVIDX message = SDVIDX_NULL;
  // After a pass that sent lines the next one starts at once.
  if (*pend_time != 0 && umd_task_pend(self, &c.rdy, &message, *pend_time) == EXECMSG_DEVICE_UPDATE)
    rdu_logger_single_evaluate(port, message);
  rdu_logger_evaluate(port);

  bool sent = false;
  {
    RduLoggerPortLock lock(port);
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    const WORD user = c.sdv_queue_user[RDU_LOGGER_USER_CHANGED];
    for (SDVIDX index; (index = umd_list_take(user, &c.changed_rdu)) != SDVIDX_NULL;) {
      if (rdu_logger::debug_lines() && (debug_output_verbosity & 4))
        dbg_printf("\nfound changed RDU_LOGGER (index=%d) ", static_cast<int>(index));
      // A device removed since its post is skipped, never read.
      if (!rdu_logger_registered(index)) continue;
      rdu_logger_message_output(port, index, FALSE, FALSE);
      sent = true;
    }
  }
  SDRwait_release();
  *pend_time = sent ? 0 : umd_ms(250);
  if (sent) return true;
  bool more = false;
  {
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    more = c.changed_rdu.start != 0xFFFF;
  }
  if (more) exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  return !rdu_logger_exit_check(port);
}

}  // namespace

BOOL rdu_logger_port_setup(WORD port) {
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  RduLoggerPortLock lock(port);
  umd_walk_install(&c.net);
  if (c.watchdog_handle == 0xFFFF) c.watchdog_handle = names_hooks.xover_watchdog_register(rdu_logger_texts.watchdog_name);
  return TRUE;
}

BOOL rdu_logger_port_remove(WORD port) {
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  RduLoggerPortLock lock(port);
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    umd_list_clear(c.sdv_queue_user[RDU_LOGGER_USER_CHANGED], &c.changed_rdu, c.cs_changed_rdu);
  }
  umd_walk_close_all(&c.net);
  if (c.watchdog_handle != 0xFFFF) {
    names_hooks.xover_watchdog_unregister(static_cast<WORD>(c.watchdog_handle));
    c.watchdog_handle = 0xFFFF;
  }
  return TRUE;
}

DWORD rdu_logger_task(void* ptr) {
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (port != 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  const TASKHDL self = c.task_no;
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  rdu_logger_port_setup(port);
  c._task_state = TASK_RESET;
  umd_startup_wait(self, &c.startup, c.cs_startup, &c.rdu_logger_startup_time);
  std_printf("\nrdu_logger startup done ! ");

  DWORD pend_time = umd_ms(250);
  BOOL acted_active = TRUE;
  for (;;) {
    const BOOL active = names_hooks.xover_local_active2(kRduLoggerChangeoverNode, TRUE) ? TRUE : FALSE;
    if (active != acted_active) c._task_state = TASK_INACTIVE;
    switch (c._task_state.load()) {
      case TASK_INACTIVE:
        umd_inactive_step<RduLoggerPortLock>(c, port, active, &acted_active);
        break;
      case TASK_RESTART:
        if (umd_restart_step<RduLoggerPortLock>(c, port, kRduLoggerRefreshMs)) rdu_logger_reset_pass(port);
        break;
      case TASK_RESET:
        rdu_logger_reset_pass(port);
        break;
      case TASK_NORMAL:
        if (!umd_normal_checks<RduLoggerPortLock>(c, port, self, kRduLoggerRefreshMs)) break;
        if (!rdu_logger_normal_pass(port, self, &pend_time)) umd_task_end(self);
        break;
    }
    exec_task_return(self);
  }
}

void rdu_logger_shutdown() {
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[0];
  const TASKHDL task = c.task_no;
  if (task != TASK_NONE) {
    exec_task_delete(task);
    exec_message_setup(task, FALSE);
    exec_task_unassign(task);
  }
  statdev_port_prelock(TRUE);
  {
    RduLoggerLock module;
    if (c.in_use) {
      rdu_logger_port_remove(0);
      rdu_logger_port_free(0);
    }
    c.task_no = TASK_NONE;
    c._task_state = TASK_RESET;
    c.evaluation_refused = false;
  }
  statdev_port_prelock(FALSE);
}
