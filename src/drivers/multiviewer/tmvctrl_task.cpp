// Multiviewer layout control: the port task with its connection states, the port's
// start and removal, and the output of the changed devices.
#include <mutex>

#include "comm/comled.h"
#include "comm/comm_wait.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/multiviewer/multiviewer_hooks.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/tmvctrl_internal.h"
#include "drivers/umd/umd_porttask.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "tally/tally_sdr.h"

namespace {

constexpr WORD kTmvctrlChangeoverNode = 56;
constexpr DWORD kTmvctrlRefreshMs = 1000;

// The task's own values.
struct TmvctrlTaskState {
  BOOL active_state = TRUE;  // the changeover answer last acted on
};

// The removal check (driver lock held throughout, `task_no` cleared inside it).
bool tmvctrl_removal_check(WORD port) {
  return umd_removal_check<TmvctrlDriverLock, TmvctrlPortLock>(tmvctrl_ctrl[port], port, tmvctrl_port_remove,
                                                               tmvctrl_port_free);
}

// The start-up wait: rounds of up to 1 s on `startup`, each taking 1 s off the port's
// start-up time, until it is used up (ten rounds from 10 s).
void tmvctrl_startup_wait(WORD port, TASKHDL self) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  for (;;) {
    exec_mailbox_pend(nullptr, &c.startup, multiviewer_ms(1000));
    bool done = false;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_startup);
      if (c.tmvctrl_startup_time < 1) {
        done = true;
      } else {
        c.tmvctrl_startup_time -= 1000;
        done = c.tmvctrl_startup_time < 1;
      }
    }
    exec_task_return(self);
    if (done) return;
  }
}

// Standby closes every used socket; active again reinstalls every socket. A failing
// install is tried again a second later.
void tmvctrl_inactive_pass(WORD port, BOOL active, TmvctrlTaskState& t) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  bool failed = false;
  {
    TmvctrlPortLock lock(port);
    if (!active) {
      umd_walk_standby(&c.net);
    } else if (umd_walk_reopen(&c.net)) {
      c._task_state = TASK_RESET;
    } else {
      failed = true;
    }
    t.active_state = active;
  }
  if (!active) multiviewer_pause(250);
  if (failed) multiviewer_pause(1000);
}

// The reset. FALSE when the port was removed.
bool tmvctrl_reset_pass(WORD port) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  c.net.comled_timeout = 10000;
  // A reset follows each failed attempt while the multiviewer is away: a trace.
  if (comtcpip_attempt_traced()) std_printf("\ntmvctrl reset TCPIP port %d !", port);
  bool empty = false;
  {
    TmvctrlPortLock lock(port);
    empty = c.device_list.start == 0xFFFF;
  }
  if (empty) {
    // A port whose last device went while it was resetting must still end.
    if (tmvctrl_removal_check(port)) return false;
    multiviewer_pause(1000);
    return true;
  }
  {
    TmvctrlPortLock lock(port);
    if (umd_walk_reset_needs_restart(&c.net)) c._task_state = TASK_RESTART;
  }
  if (c._task_state != TASK_RESET) {
    multiviewer_pause(100);
    return true;
  }
  std_printf("\ntmvctrl init done ");
  c._task_state = TASK_NORMAL;
  // Devices refused while the port was not normal are evaluated and sent now.
  tmvctrl_marked_post(port, true);
  return true;
}

// The restart: every socket marked for it installed again. TRUE when the state moved
// on to the reset.
bool tmvctrl_restart_pass(WORD port) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  c.net.comled_timeout = kTmvctrlRefreshMs + 2000;
  BOOL ok = FALSE;
  {
    TmvctrlPortLock lock(port);
    ok = umd_walk_restart(&c.net);
    // A socket nobody uses is gone with its connection: the port ends once its last
    // device and socket are gone.
    for (size_t i = 0; i < c.net.sockets.size(); ++i) {
      UMD_SOCKET* s = umd_socket_get(&c.net, static_cast<WORD>(i));
      if (s == nullptr || s->usage > 0 || s->change || s->socket != UMD_NO_HANDLE) continue;
      if (s->comled_handle != 0xFFFF && s->comled_handle != COMLED_NO_HANDLE) comled_unregister(s->comled_handle);
      umd_socket_delete(&c.net, static_cast<WORD>(i));
    }
  }
  if (!ok) {
    multiviewer_pause(1000);
    return false;
  }
  c._task_state = TASK_RESET;
  return true;
}

// One normal pass. FALSE when the port was removed.
bool tmvctrl_normal_pass(WORD port, TASKHDL self) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  {
    TmvctrlPortLock lock(port);
    c.net.comled_timeout = kTmvctrlRefreshMs * umd_socket_count(&c.net) * 3;
  }
  if (tmvctrl_xmlupdate(&c.monitors, tmvctrl_xml_buffer(), TMVCTRL_XML_BUFFER_SIZE))
    tmvctrl_marked_post(port, false);
  exec_task_return(self);
  {
    TmvctrlPortLock lock(port);
    // The flag stays for the restart: it is the restart that reinstalls the socket or,
    // unused, drops its connection.
    for (size_t i = 0; i < c.net.sockets.size(); ++i) {
      const UMD_SOCKET* s = umd_socket_get(&c.net, static_cast<WORD>(i));
      if (s != nullptr && s->change && c._task_state == TASK_NORMAL) c._task_state = TASK_RESTART;
    }
  }
  if (c._task_state != TASK_NORMAL) return true;

  SDVIDX message = SDVIDX_NULL;
  if (umd_task_pend(self, &c.rdy, &message, multiviewer_ms(250)) == EXECMSG_DEVICE_UPDATE)
    tmvctrl_single_evaluate(port, message);
  tmvctrl_evaluate(port);

  bool handled = false;
  {
    TmvctrlPortLock lock(port);
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    for (SDVIDX index;
         (index = umd_list_take(c.sdv_queue_user[TMVCTRL_USER_CHANGED], &c.changed_rdu)) != SDVIDX_NULL;) {
      if (tmvctrl_traced()) dbg_printf("\nfound changed TMVCTRL (index=%d) ", static_cast<int>(index));
      if (tmvctrl_message_output(port, index) != COMERR_OK) break;
      handled = true;
    }
  }
  SDRwait_release();
  if (handled) return true;

  bool more = false;
  {
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    more = c.changed_rdu.start != 0xFFFF;
  }
  if (more) exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  return !tmvctrl_removal_check(port);
}

}  // namespace

void tmvctrl_port_setup(WORD port) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  TmvctrlPortLock lock(port);
  umd_walk_install(&c.net);
  if (c.watchdog_handle == TMVCTRL_WATCHDOG_NONE)
    c.watchdog_handle = multiviewer_hooks.xover_watchdog_register(tmvctrl_texts.watchdog_name);
}

BOOL tmvctrl_port_remove(WORD port) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  TmvctrlPortLock lock(port);
  umd_list_clear(c.sdv_queue_user[TMVCTRL_USER_CHANGED], &c.changed_rdu, c.cs_changed_rdu);
  umd_walk_close_all(&c.net);
  if (c.watchdog_handle != TMVCTRL_WATCHDOG_NONE) {
    multiviewer_hooks.xover_watchdog_unregister(static_cast<WORD>(c.watchdog_handle));
    c.watchdog_handle = TMVCTRL_WATCHDOG_NONE;
  }
  // The port's queue users go with it: 300 ports made and removed must not use up
  // the users.
  for (WORD& user : c.sdv_queue_user) {
    if (user != QUEUESDV_NO_USER) queueSDV_user_free(user);
    user = QUEUESDV_NO_USER;
  }
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_marked);
    c.marked.clear();
  }
  return TRUE;
}

DWORD tmvctrl_task(void* ptr) {
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (port >= TMVCTRL_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  const TASKHDL self = c.task_no;
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  tmvctrl_port_setup(port);
  c._task_state = TASK_RESET;
  tmvctrl_startup_wait(port, self);
  std_printf("\ntmvctrl startup done ! ");

  TmvctrlTaskState t;
  for (;;) {
    const BOOL active = multiviewer_hooks.xover_local_active2(kTmvctrlChangeoverNode, TRUE) ? TRUE : FALSE;
    if (active != t.active_state) c._task_state = TASK_INACTIVE;
    switch (c._task_state.load()) {
      case TASK_INACTIVE:
        tmvctrl_inactive_pass(port, active, t);
        break;
      case TASK_RESTART:
        if (tmvctrl_restart_pass(port) && !tmvctrl_reset_pass(port)) umd_task_end(self);
        break;
      case TASK_RESET:
        if (!tmvctrl_reset_pass(port)) umd_task_end(self);
        break;
      case TASK_NORMAL:
        if (!tmvctrl_normal_pass(port, self)) umd_task_end(self);
        break;
    }
    exec_task_return(self);
  }
}
