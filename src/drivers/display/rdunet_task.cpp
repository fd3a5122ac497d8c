// Networked RDU port task: start-up wait, the connection states (inactive, restart,
// reset, normal), the null probes, changed / new / background sends, the HV heartbeat,
// offline connections and their reconnection, and the removal of an empty port.
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_wait.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/common/rdu2110e_null_refresh.h"
#include "drivers/display/rdunet_internal.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_porttask.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "tally/tally_sdr.h"

namespace rdunet {

namespace {

constexpr WORD rdunet_task_node = 56;
// Silence allowed after a received heartbeat. The first wait after a send uses rdu_rx_timeout
// instead.
constexpr LONG rdunet_heartbeat_ms = 10000;
constexpr WORD rdunet_receive_size = 256;

// What one port task carries from pass to pass. It lives on that task's stack, so it needs no
// lock.
struct RdunetTaskState {
  WORD port = 0;
  TASKHDL self = TASK_NONE;
  // Longest wait for a message in the normal state: 250 ms when idle, 20 ms after a new display
  // was sent.
  DWORD task_time = 1000;
  // Ends a normal pass early, so that evaluations and urgent sends finish before background work.
  bool busy = false;
  COMERR tx_code = COMERR_OK;
  // Tick and sum of the background interval; a reset and a running direct text both start it
  // again.
  DWORD gtick1 = 0;
  LONG elapsed1 = 0;
  LONG heartbeat_tx_timer = 0;
  DWORD heartbeat_tx_gtick = 0;
  // Set about once a second on an HV port and cleared when a background text has carried the beat.
  bool heartbeat_tx_request = false;
};

bool rdunet_active() { return umd_hooks.xover_local_active2(rdunet_task_node, FALSE) != FALSE; }

bool rdunet_hv(const RDUNET_CTRL& c) { return c.screen_device_model == RDUNET_MODEL_HVNET; }

// Returns the time since *tick and moves *tick to now, so repeated calls add up without gaps. The
// unsigned subtraction also holds across a wrap of the counter: from 0xFFFFFFF0 to 0x10 gives 32.
DWORD rdunet_since(DWORD* tick) {
  const DWORD now = exec_timer_tick();
  const DWORD elapsed = now - *tick;
  *tick = now;
  return elapsed;
}

COMERR rdunet_null_send(WORD port, WORD timeout) {
  rdu2110e_null_message(port);
  return _rdu2110e_msg_send(port, timeout, __LINE__);
}

void rdunet_send_heartbeat(WORD port) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  // Other models get no heartbeat, and neither does a port outside the normal state.
  if (!rdunet_hv(c) || c.task_state != TASK_NORMAL) return;
  rdu2110e_msg_buffer_write(port, "%D%Z", 4);
  _rdu2110e_msg_send(port, 1000, __LINE__);
}

// Evaluates ten displays, rotating the device list.
void rdunet_evaluate_ten(WORD port) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  RdunetPortLock lock(port);
  const WORD user = c.sdv_queue_user[RDUNET_USER_DEVICES];
  for (int i = 0; i < 10; ++i) {
    const WORD node = c.device_list.start;
    if (node == RDUNET_NO_NODE) return;
    SDVIDX device = SDVIDX_NULL;
    // The head is unlinked and linked again at the end, so the next call goes on with the
    // following devices: 25 displays are covered in three calls. A short list simply comes round
    // more than once.
    queueSDV_unlink(user, &device, node, &c.device_list.start, &c.device_list.end);
    queueSDV_link_after(user, node, c.device_list.end, &c.device_list.start, &c.device_list.end);
    __tally_single(device, &rdu2110e_unit, __FILE__, __LINE__);
  }
}

// Removals that wait in the task's queue while it is out of normal running (a port
// whose connections all refuse must still be able to lose them).
void rdunet_removals_take(WORD port, TASKHDL self) {
  // The limit keeps a steady flow of messages from holding up the probes.
  for (int n = 0; n < 64; ++n) {
    char message[RDUNET_NAME_SIZE] = {};
    WORD type = 0;
    // Despite its name, this code means that a message was received; anything else ends the loop.
    if (exec_message_pend(self, &type, message, sizeof message, -1, nullptr) != EXEC_RET_MAILBOX_FULL)
      return;
    if (type == EXECMSG_DEVICE1_DELETE) {
      message[sizeof message - 1] = '\0';
      rdu2110net_remove_execute(port, message);
    } else if (type == EXECMSG_DEVICE2_DELETE) {
      WORD node = RDUNET_NO_NODE;
      // The body holds a binary node number here, not a name.
      std::memcpy(&node, message, sizeof node);
      rdu2110frm_remove_execute(port, node);
    } else if (type == EXECMSG_DEVICE_UPDATE) {
      SDVIDX device = SDVIDX_NULL;
      if (rdu2110e_evaluation_queue_extract(port, &device)) rdu2110e_msg_single_evaluate(port, device);
    }
  }
}

// The removal check: a port without frames, connections and count sends one null
// message and is removed; its task number is cleared under the locks, before the
// number goes back, so a set-up waiting on the driver lock makes a new port and task.
bool rdunet_removal_check(WORD port) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  // Locks are taken in the order pre-lock, driver, port, and released in reverse on return.
  RdunetPreLock pre;
  RdunetDriverLock driver;
  RdunetPortLock lock(port);
  // All three must be empty; a single remaining frame or connection keeps the port.
  if (c.device_list.start != RDUNET_NO_NODE || c.rdu_count != 0 || !c.connections.empty()) return false;
  rdunet_null_send(port, 1000);
  rdu2110e_port_remove(port);
  c.task_no = TASK_NONE;
  if (rdunet_seams.exit_decided != nullptr) rdunet_seams.exit_decided(port);
  rdunet_port_free(port);
  // After TRUE the number may already belong to a new port, so the caller must end the task
  // without touching the port again.
  return true;
}

[[noreturn]] void rdunet_task_exit(TASKHDL self) { umd_task_end(self); }

void rdunet_inactive_step(WORD port) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  {
    RdunetPortLock lock(port);
    // While the other side is active, this side closes its connections and drops their LEDs, then
    // waits here.
    if (!rdunet_active()) {
      for (RDUNET_CONNECTION& k : c.connections) {
        if (k.s.socket == RDUNET_NO_HANDLE) continue;
        if (k.s.comled_handle != 0xFFFF) comled_unregister(k.s.comled_handle);
        k.s.comled_handle = 0xFFFF;
        _rdu2110e_uninstall(port, &k.s, __LINE__);
        umd_pause(500);
      }
    } else {
      // Active again: every connection is reopened. If one fails, the state stays inactive and the
      // next pass tries them all again.
      bool success = true;
      for (RDUNET_CONNECTION& k : c.connections) {
        if (k.s.socket != RDUNET_NO_HANDLE) {
          _rdu2110e_uninstall(port, &k.s, __LINE__);
          umd_pause(500);
        }
        if (_rdu2110e_install(port, &k.s, __LINE__)) {
          rdunet_led_register(c, k.s);
        } else {
          k.s.socket = RDUNET_NO_HANDLE;
          success = false;
        }
      }
      if (success) c.task_state = TASK_RESET;
    }
    // An inactive port sends nothing, so it must not stay marked as having changes.
    rdu2110e_changed_bit(port, false);
  }
  // The pause comes after the port lock is released, which gives other users of the port their
  // turn.
  umd_pause(250);
}

void rdunet_restart_step(WORD port) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  rdu2110e_changed_bit(port, false);
  bool success = true;
  {
    RdunetPortLock lock(port);
    for (RDUNET_CONNECTION& k : c.connections) {
      // Only connections marked as changed are reopened; the others keep running.
      if (!k.s.change) continue;
      if (k.s.socket != RDUNET_NO_HANDLE) {
        _rdu2110e_uninstall(port, &k.s, __LINE__);
        umd_pause(500);
      }
      if (_rdu2110e_install(port, &k.s, __LINE__)) {
        // Cleared only after a successful install, so a retry covers just the connections that
        // failed.
        k.s.change = FALSE;
      } else {
        k.s.socket = RDUNET_NO_HANDLE;
        success = false;
      }
    }
  }
  // The state stays at restart, and the main loop calls again after the pause.
  if (!success) {
    umd_pause(1000);
    return;
  }
  c.task_state = TASK_RESET;
}

// The reset: probes until a connection takes one, then the start-up refresh. FALSE
// when the port was removed.
bool rdunet_reset_step(RdunetTaskState& t) {
  const WORD port = t.port;
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  // A reset follows each failed attempt while a display is away: a trace.
  if (comtcpip_attempt_traced()) dbg_printf("\nRdu2110e reset TCPIP port !");
  for (DWORD i = 0;;) {
    rdunet_evaluate_ten(port);
    if (!rdunet_active()) c.task_state = TASK_INACTIVE;
    rdu2110e_changed_bit(port, false);
    // Sends work on the copied socket list, so it is rebuilt before each probe to pick up
    // connections added or reopened meanwhile.
    rdu2110e_set_socket_list(port);
    {
      RdunetPortLock lock(port);
      for (RDUNET_CONNECTION& k : c.connections) {
        if (k.s.change) {
          c.task_state = TASK_RESTART;
          break;
        }
        // A connection with a usable address but no open socket is marked for the restart step to
        // install. Addresses 0 and 0xFFFFFFFF count as not set.
        if (k.s.socket == RDUNET_NO_HANDLE && k.s.ip_address != 0 && k.s.ip_address != 0xFFFFFFFF) {
          c.task_state = TASK_RESTART;
          k.s.change = TRUE;
        }
      }
    }
    // The state was changed above; the main loop goes on with the new one.
    if (c.task_state != TASK_RESET) {
      umd_pause(100);
      return true;
    }
    // The tenth probe, and each tenth one after it, is preceded by a reset of the open TCP
    // connections.
    if (i % 10 == 9 && !rdunet_simulated()) {
      RdunetPortLock lock(port);
      for (RDUNET_CONNECTION& k : c.connections)
        if (k.s.socket != RDUNET_NO_HANDLE) rdunet_seams.tcp_reset(k.s.socket);
    }
    ++i;
    if (rdunet_null_send(port, 500) == COMERR_OK) break;
    // i was already raised, so this pause follows the 15th, 30th and later failed probes.
    if (i % 15 == 0) umd_pause(500);
    rdunet_removals_take(port, t.self);
    if (rdunet_removal_check(port)) return false;
    exec_task_return(t.self);
  }
  // A second probe with the longer timeout has to succeed before any display is sent. On failure
  // the state is still reset, so the main loop starts this step again.
  if (rdunet_null_send(port, 1000) != COMERR_OK) return true;
  bool failed = false;
  if (rdu_startup_refresh) {
    // Held for the whole walk, pauses included, because next must still be a valid node after each
    // send.
    RdunetPortLock lock(port);
    const LONG delay = rdu_startup_refresh_delay;
    const bool pause = rdu_startup_refresh_delay_enable && delay != 0;
    const WORD user = c.sdv_queue_user[RDUNET_USER_DEVICES];
    for (WORD node = c.device_list.start; node != RDUNET_NO_NODE && !failed;) {
      SDVIDX device = SDVIDX_NULL;
      const WORD next = queueSDV_forward(user, &device, node);
      // A node that leads back to itself would make the walk endless.
      if (next == node) {
        REPORT_ERROR(RPT_FATAL, "");
        break;
      }
      if (rdu2110e_message_output(port, device, FALSE, FALSE) != COMERR_OK) failed = true;
      if (pause) umd_pause(static_cast<DWORD>(delay));
      node = next;
    }
  }
  // One failed display leaves the state at reset, and the whole refresh is repeated.
  if (failed) return true;
  dbg_printf("\nRdu2110e init done ");
  t.gtick1 = exec_timer_tick();
  t.elapsed1 = 0;
  {
    rdunet_guard g(c.cs_evaluate);
    c.rdu_evaluation_gtick = exec_timer_tick();
    c.rdu_evaluation_time = 0;
  }
  t.task_time = umd_ms(250);
  if (!rdunet_active()) {
    c.task_state = TASK_INACTIVE;
    return true;
  }
  {
    RdunetPortLock lock(port);
    // A connection that failed during the reset gets a new try. Outside the normal state no
    // offline timer is started, so an old mark would leave it offline with nothing to bring it
    // back; a failure from now on starts the timer.
    for (WORD i = 0; i < c.socket_count; ++i) c.socket_list[i].offline = FALSE;
  }
  t.heartbeat_tx_request = false;
  t.heartbeat_tx_timer = 0;
  t.heartbeat_tx_gtick = exec_timer_tick();
  // Must come before the heartbeat, which is sent only in the normal state.
  c.task_state = TASK_NORMAL;
  rdunet_send_heartbeat(port);
  return true;
}

void rdunet_offline_step(WORD port) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  // 0 means no connection is waiting for reconnection.
  if (c.offline_timer <= 0) return;
  c.offline_timer -= static_cast<LONG>(rdunet_since(&c.offline_gtick));
  if (c.offline_timer > 0) return;
  c.offline_timer = 0;
  {
    RdunetPortLock lock(port);
    const LONG timeout = static_cast<LONG>(umd_ms(static_cast<DWORD>(rdu_offline_timeout.load())));
    for (WORD i = 0; i < c.socket_count; ++i) {
      RDUNET_SOCKET_COPY& e = c.socket_list[i];
      if (e.objidx >= c.connections.size()) {
        REPORT_ERROR(RPT_SOFTWARE, "");
        continue;
      }
      if (!e.offline) continue;
      RDUNET_SOCKET& s = c.connections[e.objidx].s;
      // Reconnection takes two rounds: the first closes the socket, the second installs it again.
      // With the default of 15000 ms a display that fails at 0 s is closed at about 15 s and
      // reopened at about 30 s. A failed install waits one more period.
      if (s.socket != RDUNET_NO_HANDLE) {
        _rdu2110e_uninstall(port, &s, __LINE__);
        c.offline_timer = timeout;
      } else if (_rdu2110e_install(port, &s, __LINE__)) {
        e.offline = FALSE;
        // Asks the normal pass to send a heartbeat soon after the reconnection.
        if (rdunet_hv(c)) c.heartbeat_request = TRUE;
      } else {
        c.offline_timer = timeout;
      }
    }
  }
  c.offline_gtick = exec_timer_tick();
  // The rebuild keeps the entries' offline marks: only the reinstall clears them.
  bool offline[RDUNET_SOCKETS];
  WORD objidx[RDUNET_SOCKETS];
  const WORD count = c.socket_count;
  // Marks are kept by connection index, because an entry may stand at another position after the
  // rebuild.
  for (WORD i = 0; i < count; ++i) {
    offline[i] = c.socket_list[i].offline != FALSE;
    objidx[i] = c.socket_list[i].objidx;
  }
  rdu2110e_set_socket_list(port);
  for (WORD i = 0; i < c.socket_count; ++i)
    for (WORD k = 0; k < count; ++k)
      if (objidx[k] == c.socket_list[i].objidx && offline[k]) c.socket_list[i].offline = TRUE;
}

// Changed displays (step 10 of the normal pass).
void rdunet_changed_step(RdunetTaskState& t) {
  const WORD port = t.port;
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  RdunetPortLock lock(port);
  rdunet_guard dt(c.cs_direct_text);
  rdunet_guard ch(c.cs_changed_rdu);
  const DIRECT_TEXT_CTL& d = c.rdu_direct_text;
  // While a direct text runs, the background interval keeps starting over, so changes are still
  // sent and no background text comes in between.
  if (d.start || d.device != SDVIDX_NULL) {
    t.gtick1 = exec_timer_tick();
    t.elapsed1 = 0;
  }
  c.rdu_holdoff_time = c.rdu_holdoff_time > static_cast<LONG>(t.task_time) ? c.rdu_holdoff_time - static_cast<LONG>(t.task_time) : 0;
  t.elapsed1 += static_cast<LONG>(rdunet_since(&t.gtick1));
  const LONG period = static_cast<LONG>(umd_ms(rdu_background_refresh.load()));
  // Once the background interval is up, queued changes stay for a later pass. Otherwise a steady
  // flow of changes could keep the background send from ever getting its turn.
  if (t.elapsed1 < period) {
    const LONG delay = rdu_startup_refresh_delay;
    const bool pause = rdu_startup_refresh_delay_enable && delay != 0;
    for (SDVIDX device; (device = umd_list_take(c.sdv_queue_user[RDUNET_USER_CHANGED], &c.changed_rdu)) != SDVIDX_NULL;) {
      if (c.changed_rdu_count > 0) --c.changed_rdu_count;
      if (c.changed_rdu.start == RDUNET_NO_NODE) rdu2110e_changed_bit(port, false);
      // Takes the direct-text lock a second time, which works because the mutex is recursive.
      t.tx_code = rdu2110e_message_output(port, device, FALSE, FALSE);
      // With the defaults, 50 or more changes still counted give a pause of 20 ms after each
      // display.
      if (c.changed_rdu_count >= rdu_startup_refresh_delay_threshold && pause) umd_pause(static_cast<DWORD>(delay));
      // The failed display has already left the queue; the refresh after the reset sends it again
      // if that refresh is enabled.
      if (t.tx_code != COMERR_OK) break;
      t.busy = true;
    }
  }
  // Posts can raise the count above the number of queued devices, so an empty list sets it right.
  if (c.changed_rdu.start == RDUNET_NO_NODE) c.changed_rdu_count = 0;
  if (c.changed_rdu.start == RDUNET_NO_NODE || t.elapsed1 >= period) rdu2110e_changed_bit(port, false);
}

// The normal state; returns when it is left. FALSE when the port was removed.
bool rdunet_normal(RdunetTaskState& t) {
  const WORD port = t.port;
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  t.tx_code = COMERR_OK;
  // One pass handles one message, then sends by urgency: changed displays, one new display, a
  // requested heartbeat, the background text. Each stage that did work starts a new pass, so lower
  // stages wait until the higher ones are idle. A send error ends the loop.
  while (t.tx_code == COMERR_OK) {
    exec_task_return(t.self);
    {
      RdunetPortLock lock(port);
      // A changed connection has to be reopened, which the restart state does.
      for (const RDUNET_CONNECTION& k : c.connections)
        if (k.s.change) c.task_state = TASK_RESTART;
    }
    if (c.task_state != TASK_NORMAL) return true;
    rdunet_offline_step(port);
    if (!rdunet_active()) {
      c.task_state = TASK_INACTIVE;
      return true;
    }
    char message[RDUNET_NAME_SIZE] = {};
    WORD type = 0;
    {
      HANDLE events[2] = {c.rdy.handle, HANDLE{}};
      // Waits for a message or for the rdy event that the posts raise. The event and the timeout
      // are turned into message types for the switch below.
      const RETURN_CODE rc = exec_message_pend2(t.self, &type, message, sizeof message, static_cast<LONG>(t.task_time),
                                                nullptr, 1, events);
      if (rc == EXEC_RET_EVENT_0)
        type = EXECMSG_DEVICE_CHANGE;
      else if (rc == EXEC_RET_TIMEOUT)
        type = EXECMSG_TIMEOUT;
      else if (rc != EXEC_RET_MAILBOX_FULL)
        type = static_cast<WORD>(rc);
    }
    switch (type) {
      case EXECMSG_TIMEOUT:
        rdunet_count(port, 28);
        // Incoming heartbeats are read when nothing else arrived within the wait.
        rdu2110e_receive_heartbeat(port);
        break;
      case EXECMSG_TIME_EVENT:
        rdunet_count(port, 27);
        break;
      case EXECMSG_DEVICE_UPDATE: {
        SDVIDX device = SDVIDX_NULL;
        if (rdu2110e_evaluation_queue_extract(port, &device)) rdu2110e_msg_single_evaluate(port, device);
        break;
      }
      case EXECMSG_DEVICE1_DELETE:
        // The body is used as a string, so its end is forced.
        message[sizeof message - 1] = '\0';
        rdu2110net_remove_execute(port, message);
        break;
      case EXECMSG_DEVICE2_DELETE: {
        WORD node = RDUNET_NO_NODE;
        std::memcpy(&node, message, sizeof node);
        rdu2110frm_remove_execute(port, node);
        break;
      }
      default:
        break;
    }
    {
      rdunet_guard dt(c.cs_direct_text);
      rdunet_guard ch(c.cs_changed_rdu);
      c.rdu_holdoff_time = c.rdu_holdoff_time > static_cast<LONG>(t.task_time) ? c.rdu_holdoff_time - static_cast<LONG>(t.task_time) : 0;
    }
    {
      rdunet_guard g(c.cs_evaluate);
      // While evaluations are queued and their settle time still runs, the pass ends at the busy
      // test below. This also clears a busy mark left by the previous pass.
      if (c.eval_queueSDV.start == RDUNET_NO_NODE || c.rdu_evaluation_time <= 0) {
        c.rdu_evaluation_gtick = exec_timer_tick();
        c.rdu_evaluation_time = 0;
        t.busy = false;
      } else {
        c.rdu_evaluation_time -= static_cast<LONG>(rdunet_since(&c.rdu_evaluation_gtick));
        if (c.rdu_evaluation_time < 0) {
          c.rdu_evaluation_time = 0;
          t.busy = false;
        } else {
          t.busy = true;
        }
      }
    }
    if (rdunet_hv(c)) {
      t.heartbeat_tx_timer += static_cast<LONG>(rdunet_since(&t.heartbeat_tx_gtick));
      // Requests a beat about once a second; the next background text takes it along.
      if (t.heartbeat_tx_timer > static_cast<LONG>(umd_ms(999))) {
        t.heartbeat_tx_timer = 0;
        t.heartbeat_tx_request = true;
      }
    } else {
      t.heartbeat_tx_timer = 0;
      t.heartbeat_tx_gtick = exec_timer_tick();
    }
    if (t.busy) continue;
    // Evaluation comes before the changed step, so the changes it posts can go out in the same
    // pass.
    rdu2110e_msg_evaluate(port);
    rdunet_changed_step(t);
    SDRwait_release();
    if (t.tx_code != COMERR_OK) break;
    if (t.busy) continue;
    {
      RdunetPortLock lock(port);
      rdunet_guard g(c.cs_new_rdu);
      // One new display per pass; the short wait set below brings the next one quickly.
      const SDVIDX device = umd_list_take(c.sdv_queue_user[RDUNET_USER_NEW], &c.new_rdu);
      if (device != SDVIDX_NULL) {
        tally_sdr_update_request(device);
        t.tx_code = rdu2110e_message_output(port, device, FALSE, FALSE);
        const LONG delay = rdu_startup_refresh_delay;
        if (rdu_startup_refresh_delay_enable && delay != 0) umd_pause(static_cast<DWORD>(delay));
        if (t.tx_code != COMERR_OK) break;
        t.task_time = umd_ms(20);
        t.busy = true;
      }
    }
    if (t.busy) continue;
    {
      rdunet_guard dt(c.cs_direct_text);
      // A running direct text keeps requested heartbeats and the background send off the port.
      if (c.rdu_direct_text.start || c.rdu_direct_text.device != SDVIDX_NULL) continue;
    }
    if (c.heartbeat_request) {
      rdunet_send_heartbeat(port);
      c.heartbeat_request = FALSE;
      continue;
    }
    t.task_time = umd_ms(250);
    t.tx_code = COMERR_OK;
    {
      RdunetPortLock lock(port);
      LONG holdoff = 0;
      {
        rdunet_guard ch(c.cs_changed_rdu);
        holdoff = c.rdu_holdoff_time;
      }
      const LONG period = static_cast<LONG>(umd_ms(rdu_background_refresh.load()));
      t.elapsed1 += static_cast<LONG>(rdunet_since(&t.gtick1));
      // Needs both a full interval and an expired holdoff, so the background send stays back
      // shortly after a change.
      if (holdoff == 0 && t.elapsed1 >= period) {
        t.gtick1 = exec_timer_tick();
        t.elapsed1 = 0;
        // With null refresh on, the interval carries a probe instead of a display's text.
        if (rdu2110e_null_refresh) {
          t.tx_code = rdunet_null_send(port, 1000);
        } else if (c.device_list.start != RDUNET_NO_NODE) {
          const WORD user = c.sdv_queue_user[RDUNET_USER_DEVICES];
          const WORD node = c.device_list.start;
          SDVIDX device = SDVIDX_NULL;
          // Takes the head, sends it and links it at the end, whether or not the send worked. One
          // display per interval means that 30 displays at 1000 ms take about 30 s for a full
          // round.
          queueSDV_unlink(user, &device, node, &c.device_list.start, &c.device_list.end);
          const bool beat = t.heartbeat_tx_request && rdunet_hv(c);
          t.tx_code = rdu2110e_message_output(port, device, FALSE, beat ? TRUE : FALSE);
          queueSDV_link_after(user, node, c.device_list.end, &c.device_list.start, &c.device_list.end);
          // The request is dropped only after a good send; after an error it stays for a later
          // text.
          if (t.tx_code == COMERR_OK && beat) {
            t.heartbeat_tx_request = false;
            t.heartbeat_tx_timer = 0;
            t.heartbeat_tx_gtick = exec_timer_tick();
          }
        }
      }
    }
    if (t.tx_code != COMERR_OK) break;
    {
      rdunet_guard ch(c.cs_changed_rdu);
      // Changes left over raise the event again, so the next wait returns at once instead of
      // lasting its full time.
      if (c.changed_rdu.start != RDUNET_NO_NODE) exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
    }
    if (rdunet_removal_check(port)) return false;
  }
  // A send fails here only when no connection took the message, so the port goes back to probing.
  // An inactive state is kept.
  if (c.task_state != TASK_INACTIVE && t.tx_code != COMERR_OK) c.task_state = TASK_RESET;
  return true;
}

}  // namespace

void rdu2110e_set_socket_offline(WORD port, WORD index, int line) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  if (index >= RDUNET_SOCKETS) return;
  c.socket_list[index].offline = TRUE;
  if (rdunet_traced(port) && comtcpip_attempt_traced())
    dbg_printf("\nRDUNET[%02d]: socket %d offline (%d) ", port, index, line);
  // A running timer is not restarted, so a second failure does not put off the reconnection of the
  // first. Outside the normal state only the mark is set.
  if (c.offline_timer == 0 && c.task_state == TASK_NORMAL) {
    c.offline_timer = static_cast<LONG>(umd_ms(static_cast<DWORD>(rdu_offline_timeout.load())));
    c.offline_gtick = exec_timer_tick();
  }
}

void rdu2110e_receive_heartbeat(WORD port) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  if (!rdunet_hv(c)) return;
  for (WORD i = 0; i < c.socket_count; ++i) {
    RDUNET_SOCKET_COPY& e = c.socket_list[i];
    if (e.objidx == 0xFFFF) continue;
    if (e.socket == RDUNET_NO_HANDLE) {
      e.heartbeat_timer = 0;
      e.heartbeat_gtick = exec_timer_tick();
      continue;
    }
    BYTE block[rdunet_receive_size];
    WORD size = sizeof block;
    const COMERR rc = TCPIPReadBuffer(e.socket, block, &size, 0, TRUE);
    if (rc != COMERR_OK || size == 0) {
      // Nothing was read, so the silence is counted. A timer at 0 means that no answer is awaited,
      // and the connection is left alone.
      if (e.heartbeat_timer > 0) {
        e.heartbeat_timer -= static_cast<LONG>(rdunet_since(&e.heartbeat_gtick));
        if (e.heartbeat_timer <= 0) {
          e.heartbeat_timer = 0;
          e.heartbeat_gtick = exec_timer_tick();
          rdu2110e_set_socket_offline(port, i, __LINE__);
        }
      }
      continue;
    }
    // Only the first block read is examined; other data leaves the timer as it was.
    if (rdu2110e_is_heartbeat(block, size)) {
      e.heartbeat_timer = static_cast<LONG>(umd_ms(rdunet_heartbeat_ms));
      e.heartbeat_gtick = exec_timer_tick();
    }
    // Reads and discards what else has arrived, so that old data does not pile up. The limit of 64
    // blocks keeps a display that sends without pause from holding the task.
    for (int guard = 0; guard < 64; ++guard) {
      size = sizeof block;
      if (TCPIPReadBuffer(e.socket, block, &size, 0, TRUE) != COMERR_OK || size == 0) break;
    }
  }
}

void rdu2110e_msg_new_device() {
  for (WORD p = 0; p < RDUNET_PORTS; ++p) {
    RDUNET_CTRL& c = rdu_msg_ctrl[p];
    rdunet_guard g(c.cs_startup);
    // Lengthens a start-up wait that is about to end, so devices added in a row are all in before
    // the first send: 1500 ms left becomes 4000, while 3000 stays. A wait at 0 is not started
    // again.
    if (c.rdu_startup_time >= 1 && c.rdu_startup_time < static_cast<LONG>(umd_ms(2000)))
      c.rdu_startup_time = static_cast<LONG>(umd_ms(4000));
  }
}

DWORD rdu2110e_msg_task(void* arg) {
  // The argument is the port number itself carried in the pointer, not an address.
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(arg));
  if (port >= RDUNET_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  RdunetTaskState t;
  t.port = port;
  t.self = c.task_no;
  // The task waits for the configuration and then for the communication layer before it sets up
  // the port.
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  rdu2110e_port_setup(port);
  c.task_state = TASK_RESET;
  {
    RdunetPortLock lock(port);
    // With no socket entries, sends find no connection until the reset step builds the list.
    c.socket_count = 0;
    for (RDUNET_SOCKET_COPY& e : c.socket_list) {
      e = RDUNET_SOCKET_COPY{};
      e.heartbeat_gtick = exec_timer_tick();
    }
  }
  t.task_time = umd_ms(1000);
  umd_startup_wait(t.self, &c.startup, c.cs_startup, &c.rdu_startup_time);
  dbg_printf("\nRdu2110e port %d startup done ! ", port);
  for (;;) {
    // Checked before each step, so a changeover takes effect from whatever state the port is in.
    if (!rdunet_active()) c.task_state = TASK_INACTIVE;
    switch (c.task_state.load()) {
      case TASK_INACTIVE:
        rdunet_inactive_step(port);
        break;
      case TASK_RESTART:
        rdunet_restart_step(port);
        // A successful restart goes straight into the reset instead of waiting for another turn.
        if (c.task_state == TASK_RESET && !rdunet_reset_step(t)) rdunet_task_exit(t.self);
        break;
      case TASK_RESET:
        if (!rdunet_reset_step(t)) rdunet_task_exit(t.self);
        break;
      case TASK_NORMAL:
        if (!rdunet_normal(t)) rdunet_task_exit(t.self);
        break;
    }
    exec_task_return(t.self);
  }
}

}  // namespace rdunet
