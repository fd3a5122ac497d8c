// Zandar multiviewer driver: the change flow, the removal requests that clear a removed
// PIP's label, the layout check and switch with the refresh of the shown layouts, and
// the port task (see zndr.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "drivers/common/drv_link.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/mv_line_drain.h"
#include "drivers/multiviewer/mv_router.h"
#include "drivers/multiviewer/zndr.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "system/option_globals.h"
#include "tally/tally_sdr.h"
#include "tally/variable.h"

namespace {

constexpr WORD zndr_tsk_user_changed = 1;

// The removal-request pool: 64 command slots shared by the ports, each port's pending
// slots in order. Its lock (cs_removed_dspy) is held around a whole request and a
// whole send, as the pool's own calls take it again.
MV_REMOVE_POOL zndr_tsk_pool;

using ZndrLock = std::lock_guard<std::recursive_mutex>;

#define zndr_tsk_write(lport, text, length, timeout) \
  _zndr_buffer_write((lport), (text), (length), (timeout), __LINE__, __FILE__)

void zndr_tsk_link_arm(LPORT lport, LONG ms) {
  const WORD led = zndr_port[lport].comled_handle;
  if (led < COMLED_HANDLES) _comled_update2(led, static_cast<DWORD>(ms), __FILE__, __LINE__);
}

DWORD zndr_tsk_poll(LPORT lport) {
  static const char poll[] = "ECHO_OFF\r";
  zndr_comm_ctrl[lport]._tx_state = ZNDR_TX_POLL;
  return zndr_tsk_write(lport, poll, static_cast<WORD>(sizeof poll - 1), ZNDR_ANSWER_MS);
}

// The display's logical port and layout, read under its lock; false without a device.
bool zndr_tsk_device(SDVIDX index, LPORT* lport, WORD* layout_index) {
  STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
  if (!sd) return false;
  const WORD pport = sd->physical_port;
  *layout_index = sd->layout_index;
  _sdvalloc_unlock(index, __FILE__, __LINE__);
  *lport = _get_logical_port(RM_ZANDHDLR, pport, FALSE);
  return true;
}

// The layout is one the multiviewer shows: a real layout, current or default.
bool zndr_tsk_shown(const tag_zndr_ctrl& c, WORD layout_index) {
  return layout_index < ZNDR_LAYOUTS && (layout_index == c.current_layout || layout_index == c.lt.default_layout);
}

void zndr_tsk_post(SDVIDX index) {
  LPORT lport = 0xFFFF;
  WORD layout_index = 0xFFFF;
  if (!zndr_tsk_device(index, &lport, &layout_index)) return;
  const WORD ctrl = zndr_ctrl_of(lport);
  if (ctrl >= ZNDR_CTRLS || layout_index == 0xFFFF) return;
  tag_zndr_ctrl& c = zndr_ctrl[ctrl];
  // A display without a layout (64) is on no PIP that is shown, even while the
  // controller's layouts are unset.
  if (!zndr_tsk_shown(c, layout_index)) return;
  tag_zndr_port& zp = zndr_port[lport];
  {
    ZndrLock direct(zp.cs_direct_text);
    ZndrLock changed(zp.cs_changed_dspy);
    const WORD user = c.sdv_queue_user[zndr_tsk_user_changed];
    if (user == QUEUESDV_NO_USER) return;
    queueSDV_lockw(user);
    // The user's membership bit keeps the display on the list once.
    queueSDV_after(user, index, zp.changed_dspy.end, &zp.changed_dspy.start, &zp.changed_dspy.end);
    queueSDV_unlockw(user);
    zndr_changed_dspy_port |= 1u << lport;
    zp.holdoff_time = static_cast<LONG>(multiviewer_ms(ZNDR_HOLDOFF_MS));
  }
  exec_mailbox_post(MAILBOX_DATA{}, &zp.rdy);
}

// Takes the first display off the port's changed list (SDVIDX_NULL when empty).
SDVIDX zndr_tsk_take_changed(LPORT lport, tag_zndr_ctrl& c) {
  tag_zndr_port& zp = zndr_port[lport];
  const WORD user = c.sdv_queue_user[zndr_tsk_user_changed];
  SDVIDX index = SDVIDX_NULL;
  if (user == QUEUESDV_NO_USER) return index;
  queueSDV_lockw(user);
  if (zp.changed_dspy.start != 0xFFFF)
    unqueueSDV(user, &index, zp.changed_dspy.start, &zp.changed_dspy.start, &zp.changed_dspy.end);
  if (zp.changed_dspy.start == 0xFFFF) zndr_changed_dspy_port &= ~(1u << lport);
  queueSDV_unlockw(user);
  return index;
}

// Sends the port's changes while the link is online; TRUE when one went out.
bool zndr_tsk_send_changes(LPORT lport, tag_zndr_ctrl& c) {
  tag_zndr_port& zp = zndr_port[lport];
  bool sent = false;
  lock_logical_port(RM_ZANDHDLR, lport);
  {
    ZndrLock direct(zp.cs_direct_text);
    ZndrLock changed(zp.cs_changed_dspy);
    while (c.online_state == ZNDR_OLS_ONLINE) {
      const SDVIDX index = zndr_tsk_take_changed(lport, c);
      if (index == SDVIDX_NULL) break;
      if (!zndr::dspy_message_output(lport, index, 3, FALSE)) break;
      sent = true;
    }
    if (zp.changed_dspy.start == 0xFFFF) zndr_changed_dspy_port &= ~(1u << lport);
  }
  unlock_logical_port(RM_ZANDHDLR, lport);
  return sent;
}

// One display of the default layout, then to the end of its queue.
void zndr_tsk_rotate_default(LPORT lport, tag_zndr_ctrl& c) {
  const WORD def = c.lt.default_layout;
  if (def >= ZNDR_LAYOUTS) return;
  QUEUE_START& q = c.lt.layout[def].queue;
  SDVIDX index = SDVIDX_NULL;
  WORD node = 0xFFFF;
  queueSDV_lockw(QUEUESDV_NO_USER);
  if (q.start != 0xFFFF) {
    node = q.start;
    queueSDV_forward(QUEUESDV_NO_USER, &index, node);
  }
  queueSDV_unlockw(QUEUESDV_NO_USER);
  if (node == 0xFFFF) return;
  zndr::dspy_message_output(lport, index, 1, TRUE);
  queueSDV_lockw(QUEUESDV_NO_USER);
  // The node is moved only while it still heads the same queue.
  if (c.lt.default_layout == def && q.start == node && q.start != q.end) {
    SDVIDX held = SDVIDX_NULL;
    if (queueSDV_unlink(QUEUESDV_NO_USER, &held, node, &q.start, &q.end))
      queueSDV_link_after(QUEUESDV_NO_USER, node, q.end, &q.start, &q.end);
  }
  queueSDV_unlockw(QUEUESDV_NO_USER);
}

// The port's write lock and its controller; without a controller the lock is given
// back (WARNING) and ZNDR_NO_CTRL returned.
WORD zndr_tsk_lock_ctrl(LPORT lport) {
  if (lport >= ZNDR_LPORTS) return ZNDR_NO_CTRL;
  lockw_logical_port(RM_ZANDHDLR, lport);
  const WORD ctrl = zndr_ctrl_of(lport);
  if (ctrl < ZNDR_CTRLS) return ctrl;
  unlockw_logical_port(RM_ZANDHDLR, lport);
  REPORT_ERROR(RPT_WARNING, "ZNDR port invalid ");
  return ZNDR_NO_CTRL;
}

// A link the monitor found up before the driver's link callback was in place (its
// first pass can fall between the link's registration and the callback's) gives no
// second online event while it stays up: left idle, the port would hold its changes
// for good while its polls are answered (drv_link.h).
void zndr_tsk_link_catch_up(LPORT lport, tag_zndr_ctrl& c) {
  if (c.online_state != ZNDR_OLS_IDLE) return;
  tag_zndr_port& zp = zndr_port[lport];
  if (!drv_link_catch_up(zp.comled_handle, zp.cs_online_state, c.online_state, ZNDR_OLS_IDLE, ZNDR_OLS_ONLINE)) return;
  if (lport == debug_channel) dbg_printf("\nlink already online: IDLE -> ONLINE");
}

bool zndr_tsk_poll_suppressed() {
  char value[40] = {};
  if (get_variable(0, 2, ZNDR_MSGFLAG, value, sizeof value) == 0) return false;
  return std::strstr(value, "EO") != nullptr;
}

}  // namespace

// ---- Change flow ----

void zndr_change_post(SDVIDX statdev_index) { zndr_tsk_post(statdev_index); }
void zndr_new_post(SDVIDX statdev_index) { zndr_tsk_post(statdev_index); }

void zndr_change_cancel(LPORT lport) {
  const WORD ctrl = zndr_ctrl_of(lport);
  if (ctrl >= ZNDR_CTRLS) return;
  tag_zndr_port& zp = zndr_port[lport];
  ZndrLock direct(zp.cs_direct_text);
  ZndrLock changed(zp.cs_changed_dspy);
  while (zndr_tsk_take_changed(lport, zndr_ctrl[ctrl]) != SDVIDX_NULL) {
  }
  zndr_changed_dspy_port &= ~(1u << lport);
}

BOOL zndr_busy() { return zndr_changed_dspy_port.load() != 0 ? TRUE : FALSE; }

void zndr_new_device() {
  for (LPORT lport = 0; lport < ZNDR_LPORTS; ++lport) {
    tag_zndr_port& zp = zndr_port[lport];
    ZndrLock hold(zp.cs_startup);
    if (zp.startup_time > 0 && zp.startup_time < ZNDR_STARTUP_FLOOR_MS) zp.startup_time = ZNDR_STARTUP_FLOOR_MS;
  }
}

// ---- Removal requests ----

namespace zndr {

void dspy_remove_init() { mv_remove_init(zndr_tsk_pool); }

BOOL dspy_remove_request(SDVIDX index) {
  char key[32] = {};
  if (statdev_get_address(key, 30, index) == 0 || key[0] == '\0') {
    REPORT_ERROR(RPT_WARNING, "ZNDR port invalid ");
    return FALSE;
  }
  MV_REMOVE_POOL& pool = zndr_tsk_pool;
  ZndrLock hold(pool.cs);
  const int digit = key[1];
  const WORD pport = static_cast<WORD>(digit >= '0' && digit <= '9'   ? digit - '0'
                                       : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                                       : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                                                                      : 0xFF);
  const LPORT lport = pport == 0xFF ? 0xFFFF : _get_logical_port(RM_ZANDHDLR, pport, FALSE);
  const WORD ctrl = zndr_ctrl_of(lport);
  if (lport >= ZNDR_LPORTS || ctrl >= ZNDR_CTRLS) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  const tag_zndr_ctrl& c = zndr_ctrl[ctrl];
  if (c.current_layout == ZNDR_NO_LAYOUT && c.lt.default_layout == ZNDR_NO_LAYOUT) return FALSE;
  const WORD slot = mv_remove_take(pool);
  if (slot == MV_REMOVE_NONE) {
    REPORT_ERROR(RPT_WARNING, "Too many ZNDRs removed");
    return FALSE;
  }
  BOOL result = FALSE;
  STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
  if (sd) {
    if (sd->size > 112) {
      REPORT_ERROR(RPT_WARNING, "");
    } else if (zndr_tsk_shown(c, sd->layout_index)) {
      snprintf(pool.slot[slot], ZNDR_REMOVE_SIZE, "PL_NAME %d %*s\r", (sd->id & 15) + 1, 15, "");
      mv_remove_queue(pool, lport, slot);
      exec_mailbox_post(MAILBOX_DATA{}, &zndr_port[lport].rdy);
      result = TRUE;
    }
    _sdvalloc_unlock(index, __FILE__, __LINE__);
  }
  if (!result) mv_remove_give(pool, slot);
  exec_mailbox_post(MAILBOX_DATA{}, &zndr_port[lport].rdy);
  return result;
}

}  // namespace zndr

namespace {

// Sends the port's next pending removal request and waits for its prompt, as long as
// the port task waits, or while the port closes, about as long as the request takes
// on the line plus the slack (longer only where a per-byte pause of the serial layer
// makes the line slower): a multiviewer that has stopped answering must not hold the
// removal, and the end of the wait stops the transmitter, which must never come before
// the request's last byte. FALSE when none was pending.
BOOL zndr_tsk_remove_send(LPORT lport, bool closing) {
  MV_REMOVE_POOL& pool = zndr_tsk_pool;
  if (zndr_cpl_hdl != 0xFFFF) lock_comm_port_list(zndr_cpl_hdl);
  lock_logical_port(RM_ZANDHDLR, lport);
  BOOL result = FALSE;
  {
    ZndrLock hold(pool.cs);
    char request[ZNDR_REMOVE_SIZE] = {};
    if (mv_remove_next(pool, lport, request, sizeof request)) {
      const WORD length = static_cast<WORD>(std::strlen(request));
      const DWORD answer_ms =
          closing ? std::max(ZNDR_CLOSE_ANSWER_MS, comasync_line_time(lport, length) + COMASYNC_DRAIN_SLACK_MS)
                  : ZNDR_ANSWER_MS;
      zndr_comm_ctrl[lport]._tx_state = ZNDR_TX_TEXT;
      zndr_tsk_write(lport, request, length, answer_ms);
      result = TRUE;
    }
  }
  unlock_logical_port(RM_ZANDHDLR, lport);
  if (zndr_cpl_hdl != 0xFFFF) unlock_comm_port_list(zndr_cpl_hdl);
  return result;
}

}  // namespace

namespace zndr {

BOOL dspy_remove_execute(LPORT lport) {
  if (lport >= ZNDR_LPORTS) return FALSE;
  return zndr_tsk_remove_send(lport, false);
}

void dspy_remove_flush(LPORT lport) {
  if (lport >= ZNDR_LPORTS) return;
  while (zndr_tsk_remove_send(lport, true)) {
  }
  const tag_zndr_comm_ctrl& k = zndr_comm_ctrl[lport];
  mv_line_drain(lport, k._tx_get, k._tx_put);
}

void dspy_remove_drop(LPORT lport) {
  if (lport < ZNDR_LPORTS) mv_remove_drop(zndr_tsk_pool, lport);
}

WORD dspy_remove_free() { return mv_remove_free(zndr_tsk_pool); }

WORD dspy_remove_pending(LPORT lport) { return lport < ZNDR_LPORTS ? mv_remove_waiting(zndr_tsk_pool, lport) : 0; }

}  // namespace zndr

// ---- Layouts ----

BOOL zandar_current_layout_check(LPORT lport) {
  const WORD ctrl = zndr_tsk_lock_ctrl(lport);
  if (ctrl >= ZNDR_CTRLS) return FALSE;
  tag_zndr_ctrl& c = zndr_ctrl[ctrl];
  tag_zndr_port& zp = zndr_port[lport];
  bool came_back = false;
  {
    ZndrLock hold(zp.cs_online_state);
    if (c.online_state == ZNDR_OLS_WENT_ONLINE) {
      c.online_state = ZNDR_OLS_ONLINE;
      if (lport == debug_channel) dbg_printf("\nWENT_ONLINE -> ONLINE");
      came_back = true;
    }
  }
  BOOL result = FALSE;
  if (zndr_router_index != 0xFFFF && c.router_output != 0xFFFF) {
    char name[ZNDR_LAYOUT_NAME + 2] = {};
    if (mv_router_routed_name(zndr_router_index, c.router_output, name, sizeof name) > 0 &&
        (std::strncmp(name, c.layout_status, sizeof c.layout_status) != 0 || came_back)) {
      WORD index = 0xFFFF;
      if (mv_layout_find(c.lt, name, &index)) {
        c.switched_layout = index;
        // The link came back on the shown layout: it is told again.
        if (came_back && index == c.current_layout) c.current_layout = ZNDR_NO_LAYOUT;
        exec_mailbox_post(MAILBOX_DATA{}, &zp.rdy);
        result = TRUE;
      }
      std::snprintf(c.layout_status, sizeof c.layout_status, "%s", name);
    }
  }
  unlockw_logical_port(RM_ZANDHDLR, lport);
  return result;
}

BOOL zandar_layout_switch_check(LPORT lport) {
  const WORD ctrl = zndr_tsk_lock_ctrl(lport);
  if (ctrl >= ZNDR_CTRLS) return FALSE;
  tag_zndr_ctrl& c = zndr_ctrl[ctrl];
  const WORD wanted = c.switched_layout;
  if (wanted >= ZNDR_LAYOUTS || wanted == c.current_layout) {
    unlockw_logical_port(RM_ZANDHDLR, lport);
    return FALSE;
  }
  bool acked = false;
  for (int attempt = 0; attempt < 3 && !acked; ++attempt) {
    char name[ZNDR_LAYOUT_NAME + 1] = {};
    if (mv_layout_name_get(c.lt, wanted, name, sizeof name) == 0) continue;
    char command[ZNDR_BUFFER_SIZE];
    const int n = std::snprintf(command, sizeof command, "DISPLAY %s\r", name);
    zndr_comm_ctrl[lport]._tx_state = ZNDR_TX_LAYOUT;
    acked = zndr_tsk_write(lport, command, static_cast<WORD>(n), ZNDR_DISPLAY_ANSWER_MS) == 0;
  }
  c.current_layout = wanted;
  if (acked) zandar_display_refresh(lport);
  unlockw_logical_port(RM_ZANDHDLR, lport);
  return TRUE;
}

void zandar_display_refresh(LPORT lport) {
  if (lport >= ZNDR_LPORTS) return;
  lockw_logical_port(RM_ZANDHDLR, lport);
  const WORD ctrl = zndr_ctrl_of(lport);
  if (ctrl < ZNDR_CTRLS) {
    tag_zndr_ctrl& c = zndr_ctrl[ctrl];
    // The walk sends every shown PIP's text as it stands, so the changes pending now
    // are dropped first; a change posted while the walk waits on the multiviewer stays
    // pending and goes out after it (dropped after the walk, a PIP changed behind the
    // walk kept its old text).
    zndr_change_cancel(lport);
    bool stop = false;
    for (WORD layout : {static_cast<WORD>(c.current_layout), c.lt.default_layout}) {
      if (stop || layout >= ZNDR_LAYOUTS) continue;
      for (SDVIDX index : zndr_queue_values(c.lt.layout[layout].queue)) {
        if (!zndr::dspy_message_output(lport, index, 1, FALSE)) {
          stop = true;
          break;
        }
      }
    }
  }
  unlockw_logical_port(RM_ZANDHDLR, lport);
}

// ---- Port task ----

DWORD zndr_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  const WORD ctrl = zndr_ctrl_of(lport);
  if (lport >= ZNDR_LPORTS || ctrl >= ZNDR_CTRLS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  tag_zndr_ctrl& c = zndr_ctrl[ctrl];
  tag_zndr_port& zp = zndr_port[lport];
  const TASKHDL task = zp.task_no.load();

  zndr_tsk_link_arm(lport, ZNDR_LINK_START_MS);
  for (;;) {
    exec_mailbox_pend(nullptr, &zp.startup, multiviewer_ms(ZNDR_ROUND_MS));
    zndr_tsk_link_arm(lport, ZNDR_LINK_MS);
    bool done = false;
    {
      ZndrLock hold(zp.cs_startup);
      if (zp.startup_time <= 0) {
        done = true;
      } else {
        zp.startup_time = static_cast<short>(zp.startup_time - ZNDR_ROUND_MS);
        done = zp.startup_time <= 0;
      }
    }
    exec_task_return(task);
    if (done) break;
  }
  LONG holdoff_stamp = 0;
  exec_elapsed_time(&holdoff_stamp);
  WORD tx_task_counter = 0;

  for (;;) {
    exec_task_return(task);
    exec_mailbox_pend(nullptr, &zp.rdy, multiviewer_ms(ZNDR_ROUND_MS));
    zndr_tsk_link_catch_up(lport, c);
    if (c.online_state == ZNDR_OLS_WENT_OFFLINE) {
      if (lport == debug_channel) dbg_printf("\nWENT_OFFLINE: cancel changes ");
      zndr_change_cancel(lport);
      zndr_tsk_poll(lport);
      continue;
    }
    {
      ZndrLock direct(zp.cs_direct_text);
      ZndrLock changed(zp.cs_changed_dspy);
      if (zp.holdoff_time > 0) {
        LONG left = zp.holdoff_time - exec_elapsed_time(&holdoff_stamp);
        if (left < 0) left = 0;
        zp.holdoff_time = left;
      }
    }
    zandar_current_layout_check(lport);
    if (zandar_layout_switch_check(lport)) continue;
    if (zndr_tsk_send_changes(lport, c)) continue;
    if (zndr::dspy_remove_execute(lport)) continue;
    if (zp.holdoff_time > 0) continue;
    const bool suppressed = zndr_tsk_poll_suppressed();
    const WORD turn = tx_task_counter++;
    if ((turn & 3) == 3) {
      zndr_tsk_rotate_default(lport, c);
    } else if (!suppressed) {
      zndr_tsk_poll(lport);
    }
    SDRwait_release();
  }
  return 0;
}

#undef zndr_tsk_write

const DRIVER_DESC zndr_driver = {
    .name = "ZNDR",
    .eval_form = SD_EVAL_TALLY,
    .change_post = zndr_change_post,
    .ctrl_lockw = zndr_ctrl_lockw,
    .ctrl_unlockw = zndr_ctrl_unlockw,
    .layout_name_insert = zndr_layout_name_insert,
    .layout_queue = zndr_layout_queue,
    .layout_unqueue = zndr_layout_unqueue,
    .layout_name_delete = zndr_layout_name_delete,
    .default_display_insert = zndr_default_display_insert,
    .default_display_delete = zndr_default_display_delete,
    .report_busy = zndr_busy,
    .release_busy = zndr_busy,
    .central_model = RM_ZANDHDLR,
    .central_group = 4,
    .port_lock = zndr_port_lock,
    .port_unlock = zndr_port_unlock,
    .new_device = zndr_new_device,
};
