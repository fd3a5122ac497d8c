// Kaleido multiviewers over serial: the port task, the change post and its cancel,
// the removal requests, the layout check and switch, the sync check, the link-state
// callback, the busy test and the start-up extension (see kldo.h).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "drivers/common/drv_link.h"
#include "drivers/multiviewer/kldo.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/mv_router.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "system/option_globals.h"
#include "tally/tally_sdr.h"

namespace kldo {

namespace {

// Index into a controller's sdv_queue_user. The code that queues a changed window and the code
// that takes it off must both use this one, as the queue lock and the list links go by that user.
constexpr WORD kldo_tsk_user_changed = 1;
constexpr WORD kldo_tsk_address_size = 29;

using KldoLock = std::lock_guard<std::recursive_mutex>;

// Nominal time goes through kldo_link_window, which scales it and never lets it fall below
// KLDO_LINK_FLOOR_MS. A port whose handle is out of range has no link window and is left alone.
void kldo_tsk_link_arm(LPORT lport, LONG ms) {
  const WORD led = kldo_port[lport].comled_handle;
  if (led < COMLED_HANDLES) _comled_update2(led, kldo_link_window(ms), __FILE__, __LINE__);
}

// Finds the port from the device record, copying what is needed and unlocking before the port
// lookup. Either out pointer may be null. A record that can't be locked gives 0xFFFF, which
// callers catch with their check against KLDO_LPORTS; the out values are then left as the caller
// set them.
LPORT kldo_tsk_lport_of(SDVIDX statdev_index, WORD* layout_index, WORD* id) {
  STATUS_DEVICE* sd = _sdvalloc_lock(statdev_index, TRUE, __FILE__, __LINE__);
  if (sd == nullptr) return 0xFFFF;
  const WORD pport = sd->physical_port;
  if (layout_index) *layout_index = sd->layout_index;
  if (id) *id = sd->id;
  _sdvalloc_unlock(statdev_index, __FILE__, __LINE__);
  return _get_logical_port(RM_KLDOHDLR, pport, FALSE);
}

// Takes the first window of the port's changed list; false when the list is empty.
bool kldo_tsk_changed_take(LPORT lport, tag_kldo_ctrl& c, SDVIDX* statdev_index) {
  // The caller holds cs_changed_dspy. The port's busy bit is cleared after the queue lock is
  // released, and only that mutex keeps kldo_change_post from queueing a window in between and
  // having its bit wiped. For port 2 the mask is 1 << 2 = 4.
  tag_kldo_port& pt = kldo_port[lport];
  const WORD user = c.sdv_queue_user[kldo_tsk_user_changed];
  queueSDV_lockw(user);
  const bool taken = pt.changed_dspy.start != 0xFFFF &&
                     unqueueSDV(user, statdev_index, pt.changed_dspy.start, &pt.changed_dspy.start, &pt.changed_dspy.end);
  queueSDV_unlockw(user);
  if (pt.changed_dspy.start == 0xFFFF) changed_dspy_port &= ~(1u << lport);
  return taken;
}

void kldo_tsk_read_frames(LPORT lport, tag_kldo_ctrl& c) {
  tag_kldo_link& k = kldo_link[lport];
  // _rx_get names the slot read last, so it is advanced before reading: from 15 it goes to (15 +
  // 1) % 16 = 0. The limit is _rx_put2, the last frame with a good checksum, and not _rx_put,
  // which may name a slot still being filled. The receiver refuses to enter the slot equal to
  // _rx_get, so the one being printed stays intact.
  while (k._rx_get != k._rx_put2) {
    const WORD at = static_cast<WORD>((k._rx_get + 1) % KLDO_RX_SLOTS);
    k._rx_get = at;
    // Frames are only traced here; on other ports the loop just frees their slots for the
    // receiver.
    if (lport != debug_channel) continue;
    dbg_printf("\nKLDO(%d) RX: ", lport);
    for (WORD i = 0; i < KLDO_BUFFER_SIZE; ++i) {
      const BYTE b = c.rxbuffer[at][i];
      if (b >= 0x20 && b < 0x7F)
        dbg_printf("%c", b);
      else
        dbg_printf("{%02x}", b);
      if (b == KLDO_EOT) break;
    }
  }
}

// Sends the port's changed windows while the link is online; true when one was sent.
bool kldo_tsk_send_changes(LPORT lport, tag_kldo_ctrl& c) {
  tag_kldo_port& pt = kldo_port[lport];
  bool sent = false;
  // Lock order is logical port, then cs_direct_text, then cs_changed_dspy. All are held across the
  // serial output and its answer waits, so a kldo_change_post from another thread waits until this
  // batch is done. The mutexes are recursive.
  lock_logical_port(RM_KLDOHDLR, lport);
  {
    KldoLock text(pt.cs_direct_text);
    KldoLock hold(pt.cs_changed_dspy);
    if (pt.changed_dspy.start != 0xFFFF && lport == debug_channel) dbg_printf("\nfound changed KLDO ");
    SDVIDX window = SDVIDX_NULL;
    // The state is tested before a window is taken, so a link that drops in mid-batch leaves the
    // remaining windows queued. KLDO_OLS_WENT_ONLINE does not pass either:
    // kaleido_layout_switch_check must first turn it into KLDO_OLS_ONLINE.
    while (c.online_state == KLDO_OLS_ONLINE && kldo_tsk_changed_take(lport, c, &window)) {
      if (lport == debug_channel) dbg_printf("\nsending KLDO change");
      // The failed window is already off the list and is not put back; those behind it wait for
      // the next pass.
      if (!dspy_message_output(lport, window, KLDO_CHANGE_TRIES, FALSE)) break;
      sent = true;
    }
    if (pt.changed_dspy.start == 0xFFFF) changed_dspy_port &= ~(1u << lport);
  }
  unlock_logical_port(RM_KLDOHDLR, lport);
  return sent;
}

// One window of a layout (a sync for an empty one); false when it was not dealt with.
bool kldo_tsk_refresh_layout(LPORT lport, tag_kldo_ctrl& c, WORD layout) {
  // A layout that does not exist counts as dealt with, so a missing current layout does not keep
  // the default one from its turn.
  if (!mv_layout_exists(c.lt, layout)) return true;
  SDVIDX window = SDVIDX_NULL;
  if (!mv_layout_rotate(c.lt, layout, &window)) return kldo_sync_write(lport) == 0;
  // One try is enough here, as the idle refresh comes round again. The TRUE adds the background
  // and tally commands, which change output leaves out.
  return dspy_message_output(lport, window, 1, TRUE) != FALSE;
}

void kldo_tsk_idle_refresh(LPORT lport, tag_kldo_ctrl& c) {
  lock_logical_port(RM_KLDOHDLR, lport);
  // Each posted change restarts the hold-off, so refreshing resumes only once it has run down to
  // exactly zero.
  if (kldo_port[lport].holdoff_time.load() == 0) {
    const bool current_ok = kldo_tsk_refresh_layout(lport, c, c.lt.current_layout);
    // The default layout gets its turn only after the current one succeeded, which spares a silent
    // multiviewer a second answer wait. When both are the same layout, one window per pass is
    // sent, not two.
    if (current_ok && c.lt.default_layout != c.lt.current_layout) kldo_tsk_refresh_layout(lport, c, c.lt.default_layout);
  }
  unlock_logical_port(RM_KLDOHDLR, lport);
}

// The first refresh: up to 5 windows of the current layout per cycle, each once.
void kldo_tsk_first_refresh(LPORT lport, tag_kldo_ctrl& c, TASKHDL task) {
  for (;;) {
    exec_task_return(task);
    // Nothing is refreshed until the multiviewer acknowledges a sync. Until then queued changes
    // are dropped on each round, since the refresh reads every window's text afresh when it sends
    // it.
    if (kldo_sync_write(lport) != 0) {
      kldo_change_cancel(lport);
      continue;
    }
    kaleido_current_layout_check(lport);
    kaleido_layout_switch_check(lport);
    kaleido_sync_check(lport);
    bool sent = false;
    bool dealt = true;
    lock_logical_port(RM_KLDOHDLR, lport);
    const WORD layout = c.lt.current_layout;
    for (WORD i = 0; i < KLDO_REFRESH_BATCH && layout < MV_NO_LAYOUT; ++i) {
      SDVIDX window = SDVIDX_NULL;
      // A head window whose init flag is already set ends the batch. A cycle that sends nothing
      // for this reason is what ends the first refresh.
      if (!mv_layout_head(c.lt, layout, &window) || statdev_id_init_flag(window)) break;
      dealt = dspy_message_output(lport, window, 1, FALSE) != FALSE;
      sent = true;
      // Moving the head to the back makes the next window the head. This is done after a failed
      // send too, so the same window does not stand first again.
      mv_layout_rotate(c.lt, layout, &window);
      if (!dealt) break;
    }
    unlock_logical_port(RM_KLDOHDLR, lport);
    multiviewer_pause(KLDO_REFRESH_PAUSE_MS);
    // A failed window also ends the first refresh; the windows left over are reached by the idle
    // refresh, one per pass.
    if (!sent || !dealt) return;
  }
}

void kldo_tsk_holdoff(LPORT lport, LONG* stamp) {
  tag_kldo_port& pt = kldo_port[lport];
  // The same two locks as in kldo_change_post, so that a hold-off just restarted there is not
  // overwritten with the remainder of the older one.
  KldoLock text(pt.cs_direct_text);
  KldoLock hold(pt.cs_changed_dspy);
  if (pt.holdoff_time.load() > 0) {
    const LONG left = pt.holdoff_time.load() - exec_elapsed_time(stamp);
    // With 300 left and 450 elapsed the remainder is -150 and is stored as 0. A negative value
    // would fail the idle refresh's test for zero and would no longer be counted down here.
    pt.holdoff_time = left > 0 ? left : 0;
  }
}

// Numbers windows as kldo_window_commands does: id 3 gives W4, id 17 gives I2, because 17 & 15 is
// 1. The empty string padded to KLDO_BLANK_WIDTH puts that many spaces between the quotes.
void kldo_tsk_blank_command(char* slot, WORD window_id) {
  const char letter = window_id >= 16 ? 'I' : 'W';
  std::snprintf(slot, MV_REMOVE_SLOT_SIZE, "SX%c%d %c%*s%c ", letter, (window_id & 15) + 1, '"', KLDO_BLANK_WIDTH, "",
                '"');
}

// A link the monitor found up before the port could be told (its pass fell before the
// callback or the port's controller was in place, drv_link.h): the port takes it as
// online, else it would hold its changes for good while its frames are answered.
void kldo_tsk_link_catch_up(LPORT lport, tag_kldo_ctrl& c) {
  // Only the idle state is caught up. A link that was lost and came back must pass through
  // KLDO_OLS_WENT_ONLINE, or the layout would not be announced and sent again.
  if (c.online_state != KLDO_OLS_IDLE) return;
  tag_kldo_port& pt = kldo_port[lport];
  if (!drv_link_catch_up(pt.comled_handle, pt.cs_online_state, c.online_state, KLDO_OLS_IDLE, KLDO_OLS_ONLINE)) return;
  if (lport == debug_channel) dbg_printf("\nlink already online: IDLE -> ONLINE");
}

}  // namespace

// ---- Port task ----

DWORD kldo_task(void* ptr) {
  // The port number itself travels in the pointer argument; the pointer is never dereferenced.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  tag_kldo_ctrl* cp = kldo_ctrl_of(lport);
  if (cp == nullptr) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  tag_kldo_ctrl& c = *cp;
  tag_kldo_port& pt = kldo_port[lport];
  const TASKHDL task = kldo_task_no[lport].load();
  kldo_tsk_link_arm(lport, KLDO_LINK_START_MS);
  for (;;) {
    exec_mailbox_pend(nullptr, &pt.kldo_startup, multiviewer_ms(KLDO_STARTUP_STEP_MS));
    // Renewed on every step, since during start-up no frame goes out whose answer would renew the
    // link window.
    kldo_tsk_link_arm(lport, KLDO_LINK_MS);
    bool done = false;
    {
      // kldo_new_device may raise startup_time meanwhile, so the countdown is read and written
      // under the lock. Every wake-up takes off one full step, whether the wait timed out or was
      // posted to.
      KldoLock hold(pt.cs_startup);
      if (pt.startup_time > 0) {
        pt.startup_time = static_cast<short>(pt.startup_time - KLDO_STARTUP_STEP_MS);
        done = pt.startup_time <= 0;
      } else {
        done = true;
      }
    }
    exec_task_return(task);
    if (done) break;
  }
  dbg_printf("\nsending kldo first refresh ");
  kldo_tsk_first_refresh(lport, c, task);
  dbg_printf("\nkldo first refresh done ");

  LONG stamp = 0;
  exec_elapsed_time(&stamp);
  // Each pass does the most urgent work first: changes, then removals, then layout selection and
  // the idle refresh. A pass that sent changes or a removal starts over, so the refresh only gets
  // passes with nothing else to send.
  for (;;) {
    exec_task_return(task);
    exec_mailbox_pend(nullptr, &pt.kldo_rdy, multiviewer_ms(KLDO_PEND_MS));
    kldo_tsk_link_catch_up(lport, c);
    // While the link is down only syncs go out. An answer to one renews the link window, and
    // pending changes are dropped because the return of the link sends the layouts again. Removal
    // requests stay in their pool.
    if (c.online_state == KLDO_OLS_WENT_OFFLINE) {
      kldo_change_cancel(lport);
      kldo_sync_write(lport);
      continue;
    }
    kldo_tsk_holdoff(lport, &stamp);
    kldo_tsk_read_frames(lport, c);
    if (kldo_tsk_send_changes(lport, c)) continue;
    if (dspy_remove_execute(lport)) continue;
    kaleido_current_layout_check(lport);
    kaleido_layout_switch_check(lport);
    // One valid layout is enough to go on; the pass ends early only when both are missing.
    if (c.lt.default_layout >= MV_NO_LAYOUT && c.lt.current_layout >= MV_NO_LAYOUT) {
      if (lport == debug_channel) dbg_printf("\nKLDO(%d): No default or current layout", lport);
      continue;
    }
    kldo_tsk_idle_refresh(lport, c);
    SDRwait_release();
  }
  return 0;
}

// ---- Changes ----

void kldo_change_post(SDVIDX statdev_index) {
  WORD layout = 0xFFFF;
  WORD id = 0;
  const LPORT lport = kldo_tsk_lport_of(statdev_index, &layout, &id);
  // Also reached when the device record could not be locked, as the lookup then returns 0xFFFF.
  if (lport >= KLDO_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  tag_kldo_ctrl* c = kldo_ctrl_of(lport);
  if (c == nullptr) return;
  if (lport == debug_channel) dbg_printf("\nkldo_chg_post ");
  // A window in a layout that is not on display needs no queueing: its text is read and sent when
  // that layout is switched to. A layout index of 0xFFFF is let through.
  if (layout != 0xFFFF && layout != c->lt.current_layout && layout != c->lt.default_layout) return;
  tag_kldo_port& pt = kldo_port[lport];
  {
    KldoLock text(pt.cs_direct_text);
    KldoLock hold(pt.cs_changed_dspy);
    const WORD user = c->sdv_queue_user[kldo_tsk_user_changed];
    queueSDV_lockw(user);
    // Appended at the end while the task takes from the start, so changes go out in the order they
    // were posted.
    queueSDV_after(user, statdev_index, pt.changed_dspy.end, &pt.changed_dspy.start, &pt.changed_dspy.end);
    queueSDV_unlockw(user);
    // Set under the same lock as the queueing, so the busy bit and the list agree for whoever
    // takes the lock next.
    changed_dspy_port |= 1u << lport;
    pt.holdoff_time = multiviewer_ms(KLDO_HOLDOFF_MS);
  }
  if (lport == debug_channel) dbg_printf("\nposting changed KLDO %u id %d", static_cast<unsigned>(statdev_index), id + 1);
  // Posted after the locks are released, so the woken port task can take them at once. The post
  // cuts its wait on kldo_rdy short.
  exec_mailbox_post(MAILBOX_DATA{}, &pt.kldo_rdy);
}

void kldo_new_post(SDVIDX statdev_index) { kldo_change_post(statdev_index); }

// Takes every queued window off the list and drops it unsent, then clears the port's busy bit. It
// may be called by a thread that already holds the two mutexes, as they are recursive.
void kldo_change_cancel(LPORT lport) {
  tag_kldo_ctrl* c = kldo_ctrl_of(lport);
  if (c == nullptr) return;
  tag_kldo_port& pt = kldo_port[lport];
  KldoLock text(pt.cs_direct_text);
  KldoLock hold(pt.cs_changed_dspy);
  SDVIDX window = SDVIDX_NULL;
  while (kldo_tsk_changed_take(lport, *c, &window)) {
  }
  changed_dspy_port &= ~(1u << lport);
}

// One bit per port, so any non-zero value means that some port still has queued changes. It tells
// of windows on the lists, not of a frame whose answer is awaited.
BOOL kldo_busy() { return changed_dspy_port.load() != 0 ? TRUE : FALSE; }

void kldo_new_device() {
  for (LPORT lport = 0; lport < KLDO_LPORTS; ++lport) {
    tag_kldo_port& pt = kldo_port[lport];
    KldoLock hold(pt.cs_startup);
    // Only lengthens a countdown that is still running: a larger remainder is kept, and a port
    // whose start-up time has run out is not put back into start-up.
    if (pt.startup_time > 0 && pt.startup_time < KLDO_STARTUP_LATE_MS) pt.startup_time = KLDO_STARTUP_LATE_MS;
  }
}

// ---- Removal requests ----

void dspy_remove_init() { mv_remove_init(kldo_remove_pool); }

// Turns the removal of a window into a ready-made blanking command, which the port task sends
// later. The text is built now from the device record, so sending it needs no record any more.
// FALSE means nothing was queued.
BOOL dspy_remove_request(SDVIDX statdev_index) {
  char address[kldo_tsk_address_size] = "";
  if (statdev_get_address(address, sizeof address, statdev_index) == 0) {
    REPORT_ERROR(RPT_WARNING, "KLDO port invalid ");
    return FALSE;
  }
  BOOL result = FALSE;
  KldoLock pool(kldo_remove_pool.cs);
  // The second character of the address is the physical port as one hexadecimal digit: 'A' gives
  // 10.
  char digit[2] = {address[1], '\0'};
  const WORD pport = static_cast<WORD>(std::strtoul(digit, nullptr, 16));
  const LPORT lport = _get_logical_port(RM_KLDOHDLR, pport, FALSE);
  tag_kldo_ctrl* c = kldo_ctrl_of(lport);
  if (lport >= KLDO_LPORTS || c == nullptr ||
      (c->lt.current_layout >= MV_NO_LAYOUT && c->lt.default_layout >= MV_NO_LAYOUT)) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  // From here on the slot belongs to this call. It is either queued for the port or given back at
  // the end; an exit in between that does neither would lose it from the pool.
  const WORD slot = mv_remove_take(kldo_remove_pool);
  if (slot == MV_REMOVE_NONE) {
    REPORT_ERROR(RPT_WARNING, "Too many KLDOs removed");
    return FALSE;
  }
  STATUS_DEVICE* sd = _sdvalloc_lock(statdev_index, TRUE, __FILE__, __LINE__);
  if (sd != nullptr) {
    if (sd->size > KLDO_REMOVE_TEXT_MAX) {
      REPORT_ERROR(RPT_WARNING, "");
    } else if (sd->layout_index == c->lt.current_layout || sd->layout_index == c->lt.default_layout) {
      kldo_tsk_blank_command(kldo_remove_pool.slot[slot], sd->id);
      mv_remove_queue(kldo_remove_pool, lport, slot);
      exec_mailbox_post(MAILBOX_DATA{}, &kldo_port[lport].kldo_rdy);
      result = TRUE;
    }
    _sdvalloc_unlock(statdev_index, __FILE__, __LINE__);
  }
  if (!result) mv_remove_give(kldo_remove_pool, slot);
  exec_mailbox_post(MAILBOX_DATA{}, &kldo_port[lport].kldo_rdy);
  return result;
}

BOOL dspy_remove_execute(LPORT lport) {
  if (lport >= KLDO_LPORTS || kldo_cpl_hdl == 0xFFFF) return FALSE;
  // Locks are taken in the order port list, logical port, pool and released in reverse.
  lock_comm_port_list(kldo_cpl_hdl);
  lock_logical_port(RM_KLDOHDLR, lport);
  BOOL sent = FALSE;
  {
    KldoLock pool(kldo_remove_pool.cs);
    char text[MV_REMOVE_SLOT_SIZE] = "";
    // At most one request per call. TRUE says that a request was taken, whatever answer its frame
    // got, and makes the port task start its pass again.
    if (mv_remove_next(kldo_remove_pool, lport, text, sizeof text)) {
      kldo_buffer_write(lport, text, static_cast<WORD>(std::strlen(text)));
      sent = TRUE;
    }
  }
  unlock_logical_port(RM_KLDOHDLR, lport);
  unlock_comm_port_list(kldo_cpl_hdl);
  return sent;
}

// Sends the port's queued blanks one after another until none is left. An unanswered frame does
// not stop it, so the result counts the requests taken, not the frames acknowledged.
WORD dspy_remove_flush(LPORT lport) {
  WORD sent = 0;
  char text[MV_REMOVE_SLOT_SIZE] = "";
  while (mv_remove_next(kldo_remove_pool, lport, text, sizeof text)) {
    kldo_buffer_write(lport, text, static_cast<WORD>(std::strlen(text)));
    ++sent;
  }
  return sent;
}

// ---- Layout selection ----

BOOL kaleido_current_layout_check(WORD lport) {
  lockw_logical_port(RM_KLDOHDLR, lport);
  tag_kldo_ctrl* c = kldo_ctrl_of(lport);
  if (c == nullptr) {
    REPORT_ERROR(RPT_WARNING, "KLDO port invalid ");
  } else if (kldo_router_index != 0xFFFF && c->router_output != 0xFFFF) {
    char name[MV_LAYOUT_NAME_MAX + 1] = "";
    if (mv_router_routed_name(kldo_router_index, c->router_output, name, sizeof name) > 0) {
      WORD index = MV_NO_LAYOUT;
      if (mv_layout_find(c->lt, name, &index)) {
        c->lt.current_layout = index;
      } else if (mv_layout_name_insert(c->lt, name, &index)) {
        if (lport == debug_channel) dbg_printf("\nKLDO(%d): new layout %s ", lport, name);
        c->lt.current_layout = index;
      }
    }
  }
  unlockw_logical_port(RM_KLDOHDLR, lport);
  return TRUE;
}

namespace {

// Sends the windows of a layout from its first; false when one was not dealt with.
bool kldo_tsk_send_layout(LPORT lport, tag_kldo_ctrl& c, WORD layout) {
  if (!mv_layout_exists(c.lt, layout)) return true;
  // The queue lock is held only for reading a link, never across the output below, which may wait
  // for answers.
  queueSDV_lockw(QUEUESDV_NO_USER);
  WORD at = c.lt.layout[layout].queue.start;
  queueSDV_unlockw(QUEUESDV_NO_USER);
  while (at != 0xFFFF) {
    SDVIDX window = SDVIDX_NULL;
    queueSDV_lockw(QUEUESDV_NO_USER);
    const WORD next = queueSDV_forward(QUEUESDV_NO_USER, &window, at);
    queueSDV_unlockw(QUEUESDV_NO_USER);
    // A link that leads to itself would keep this loop sending the same window for ever.
    if (next == at) {
      REPORT_ERROR(RPT_FATAL, "");
      return false;
    }
    if (!dspy_message_output(lport, window, 1, FALSE)) return false;
    at = next;
  }
  return true;
}

bool kldo_tsk_announce(LPORT lport, tag_kldo_ctrl& c) {
  for (WORD attempt = 0; attempt < KLDO_SWITCH_TRIES; ++attempt) {
    if (lport == debug_channel)
      dbg_printf("\nKLDO(%d): layout change %d->%d", lport, c.lt.previous_layout, c.lt.current_layout);
    char name[MV_LAYOUT_NAME_MAX + 1] = "";
    // Without a name there is no command to send; the attempt is used up all the same.
    if (mv_layout_name_get(c.lt, c.lt.current_layout, name, sizeof name) == 0) continue;
    char command[KLDO_BUFFER_SIZE] = "";
    int length = 0;
    // A name of digits only is sent as a number, any other as a quoted text: "12" gives LY12 and a
    // space, 5 bytes. The quoted form has a zero byte before its closing quote, so News makes 10
    // bytes. The length must come from snprintf, as strlen would stop at that zero byte.
    if (std::strspn(name, "0123456789") == std::strlen(name))
      length = std::snprintf(command, sizeof command, "LY%s ", name);
    else
      length = std::snprintf(command, sizeof command, "LN%c%s%c%c ", '"', name, '\0', '"');
    if (lport == debug_channel) dbg_printf("(sent) ");
    if (kldo_buffer_write(lport, command, static_cast<WORD>(length)) == 0) return true;
  }
  return false;
}

}  // namespace

void kaleido_layout_switch_check(WORD lport) {
  lockw_logical_port(RM_KLDOHDLR, lport);
  tag_kldo_ctrl* c = kldo_ctrl_of(lport);
  if (c == nullptr) {
    REPORT_ERROR(RPT_WARNING, "KLDO port invalid ");
    unlockw_logical_port(RM_KLDOHDLR, lport);
    return;
  }
  bool came_back = false;
  {
    // Test and change are one step under the lock, so a link loss reported by the callback at the
    // same moment is not overwritten with KLDO_OLS_ONLINE. This happens even without a current
    // layout, else changes would stay held back.
    KldoLock hold(kldo_port[lport].cs_online_state);
    if (c->online_state == KLDO_OLS_WENT_ONLINE) {
      came_back = true;
      c->online_state = KLDO_OLS_ONLINE;
    }
  }
  if (c->lt.current_layout < MV_NO_LAYOUT) {
    // A link that came back counts like a layout change, even when the layout is the same, so the
    // multiviewer gets the layout and its windows again.
    if ((c->lt.current_layout != c->lt.previous_layout || came_back) && kldo_tsk_announce(lport, *c)) {
      if (kldo_tsk_send_layout(lport, *c, c->lt.current_layout) && c->lt.default_layout != c->lt.current_layout)
        kldo_tsk_send_layout(lport, *c, c->lt.default_layout);
      kldo_change_cancel(lport);
    }
    c->lt.previous_layout = c->lt.current_layout;
  }
  unlockw_logical_port(RM_KLDOHDLR, lport);
}

// Sends a sync only when neither layout has a window, since then no window frame would bring the
// answers that renew the link window. A result of 0 means either an acknowledged sync or that none
// was needed.
DWORD kaleido_sync_check(WORD lport) {
  lockw_logical_port(RM_KLDOHDLR, lport);
  DWORD result = 0;
  tag_kldo_ctrl* c = kldo_ctrl_of(lport);
  if (c == nullptr) {
    REPORT_ERROR(RPT_WARNING, "KLDO port not set up ");
  } else {
    const auto has_windows = [&](WORD layout) {
      return mv_layout_exists(c->lt, layout) && c->lt.layout[layout].queue.start != 0xFFFF;
    };
    if (!has_windows(c->lt.current_layout) && !has_windows(c->lt.default_layout)) result = kldo_sync_write(lport);
  }
  unlockw_logical_port(RM_KLDOHDLR, lport);
  return result;
}

void kaleido_comled_callback(LPORT lport, WORD status) {
  if (lport == debug_channel) dbg_printf("\ncomled_callback %d:%d ", lport, status);
  tag_kldo_ctrl* c = kldo_ctrl_of(lport);
  if (c == nullptr) {
    REPORT_ERROR(RPT_WARNING, "KLDO port invalid ");
    return;
  }
  KldoLock hold(kldo_port[lport].cs_online_state);
  // Status 0 takes the link up and 3 takes it down; other values change nothing. A typical course
  // is IDLE, ONLINE, WENT_OFFLINE, WENT_ONLINE, and then ONLINE again through
  // kaleido_layout_switch_check. The first rise skips WENT_ONLINE, and a loss reported while idle
  // is ignored.
  if (status == 0)
    c->online_state = c->online_state == KLDO_OLS_IDLE ? KLDO_OLS_ONLINE : KLDO_OLS_WENT_ONLINE;
  else if (status == 3 && c->online_state != KLDO_OLS_IDLE)
    c->online_state = KLDO_OLS_WENT_OFFLINE;
}

}  // namespace kldo

namespace kldo {

// The table through which this driver's functions are reached. One busy test serves both busy
// entries. Designated initializers must follow the order in which DRIVER_DESC declares its
// members, and any member not named here is value-initialized or takes its default.
const DRIVER_DESC kldo_driver = {
    .name = "KLDO",
    .eval_form = SD_EVAL_TALLY,
    .change_post = kldo_change_post,
    .ctrl_lockw = kldo_ctrl_lockw,
    .ctrl_unlockw = kldo_ctrl_unlockw,
    .layout_name_insert = kldo_layout_name_insert,
    .layout_queue = kldo_layout_queue,
    .layout_unqueue = kldo_layout_unqueue,
    .layout_name_delete = kldo_layout_name_delete,
    .default_display_insert = kldo_default_display_insert,
    .default_display_delete = kldo_default_display_delete,
    .report_busy = kldo_busy,
    .release_busy = kldo_busy,
    .central_model = RM_KLDOHDLR,
    .central_group = 3,
    .port_lock = kldo_port_lock,
    .port_unlock = kldo_port_unlock,
    .new_device = kldo_new_device,
};

}  // namespace kldo
