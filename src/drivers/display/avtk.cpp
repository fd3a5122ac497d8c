// The Avitek driver's ports: set-up and removal, the port task, evaluations, direct
// text and parameters (see avtk.h).
#include "drivers/display/avtk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/comm_wait.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/common/drv_task.h"
#include "drivers/display/display_port.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"
#include "statdev/statdev_update.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/tally_sdr.h"
#include "tally/variable.h"

namespace avtk {

// Holds one bit per logical port: avtk_msg_change_post sets it when it queues a display, and
// avtk_port_changed_drain clears it once the list is empty, both under cs_changed_rdu, so the bit
// and the list agree.
std::atomic<DWORD> changed_rdu_port{0};
// A slot is owned either by the free stack below or by one port's removed_rdu, never by both. It
// moves between them under cs_removed_rdu.
AVTK_REMOVE_REQUEST rdu_remove_request_list[AVTK_REMOVE_SLOTS] = {};
WORD rduremfreelist[AVTK_REMOVE_SLOTS] = {};
// Number of free slots, and so also the stack's top: the next slot handed out is
// rduremfreelist[rduremtop - 1], and 0 means none is left.
WORD rduremtop = 0;
std::recursive_mutex cs_removed_rdu;
BYTE avtk_msg_event[AVTK_EVENT_COUNTERS] = {};
AVTK_SEAMS avtk_seams = {nullptr};

namespace {

// Must fit in a short, as rdu_startup_time does. With the step below it makes 40 passes of the
// start-up wait.
constexpr short avtk_port_startup_ms = 10000;
constexpr short avtk_port_startup_step = 250;
constexpr LONG avtk_port_pend_idle = 250;
constexpr LONG avtk_port_pend_fast = 20;
// Compared with ">", so a background output needs at least 1000 ticks on the timer.
constexpr LONG avtk_port_background_ms = 999;
const char avtk_port_default_format[] = "57600/8/n/1";
const char avtk_port_name[] = "AVTK";

using avtk_port_guard = std::lock_guard<std::recursive_mutex>;

// Keeps a second avtk_msg_init from setting up mailboxes that already exist. It is never set back,
// not even by avtk_msg_shutdown.
bool avtk_port_mailboxes_made = false;

void avtk_port_count(LPORT lport, WORD counter) {
  // Counts only while this port, or 255 for all ports, is being debugged. The counters are bytes,
  // so one that stands at 255 goes on to 0.
  if ((debug_channel == lport || debug_channel == 255) && counter < AVTK_EVENT_COUNTERS) ++avtk_msg_event[counter];
}

// Holds the status-device port-list lock for a scope. Declare it before any LogicalPortLock: the
// list lock comes first in the lock order, and C++ then destroys the two in reverse, giving the
// port lock back first.
class AvtkPreLock {
 public:
  AvtkPreLock() { statdev_port_prelock(TRUE); }
  ~AvtkPreLock() { statdev_port_prelock(FALSE); }
  AvtkPreLock(const AvtkPreLock&) = delete;
  AvtkPreLock& operator=(const AvtkPreLock&) = delete;
};

void avtk_port_changed_bit(LPORT lport, bool set) { dport_changed_bit(changed_rdu_port, lport, set); }

// The logical port of a listed window (its info words); 0xFFFF none.
LPORT avtk_port_of_display(SDVIDX index) {
  WORD marker = 0;
  WORD lport = 0xFFFF;
  statdev_info_get(index, DPORT_INFO_MARKER, &marker);
  // The marker decides whether the other info words count. avtk_port_unlist clears only the marker
  // and leaves the old port and node numbers in place, so they must not be used without this test.
  if (marker != AVTK_INFO_MARKER) return 0xFFFF;
  statdev_info_get(index, DPORT_INFO_PORT, &lport);
  return lport < AVTK_PORTS ? lport : 0xFFFF;
}

void avtk_port_fields_reset(LPORT lport) {
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  dport_fields_reset(c, avtk_port_startup_ms);
  c.comled_handle = COMLED_NO_HANDLE;
  c.last_handled = SDVIDX_NULL;
  // "Done" with no last window makes the next background step start with the head of the device
  // list.
  c.last_background_done = TRUE;
  avtk_port_changed_bit(lport, false);
}

void avtk_port_led(AVTK_MSG_CTRL& c, DWORD ms) {
  if (c.comled_handle != COMLED_NO_HANDLE) comled_update(c.comled_handle, ms);
}

bool avtk_port_direct_mode(const DIRECT_TEXT_CTL& dt) {
  // Besides SDVIDX_NULL, an index whose low 12 bits are all ones counts as no device: 0x1FFF gives
  // false, 0x1001 gives true.
  return dt.device != SDVIDX_NULL && (dt.device & 0xFFF) != 0xFFF;
}

// The task ends at a stop request (driver end and tests).
bool avtk_port_stopping(LPORT lport, TASKHDL task) { return dport_stopping(rdu_msg_ctrl[lport], task); }

void avtk_msg_new_post(LPORT lport, SDVIDX index) {
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  // The window is queued before the mailbox is posted, so the port task finds it when it wakes.
  dport_new_queue(c, index);
  if (lport == debug_channel)
    dbg_printf("\n%s: posting new RDU index=%lu serial #=%ld", avtk_port_name, static_cast<unsigned long>(index),
               static_cast<long>(statdev_get_ipaddress(index)));
  dport_post(&c.rdy);
}

// Takes a window off a port's lists through its info words, and drops its record.
// Under no port lock.
void avtk_port_unlist(SDVIDX index) {
  // Done ahead of the marker test, so the record goes even when the window is on no port's list.
  avtk_window_forget(index);
  WORD marker = 0;
  statdev_info_get(index, DPORT_INFO_MARKER, &marker);
  // Makes a second call for the same window harmless to the lists: the first one cleared the
  // marker, and a stale node is not unqueued again.
  if (marker != AVTK_INFO_MARKER) return;
  WORD node = AVTK_NO_NODE;
  WORD lport = 0xFFFF;
  statdev_info_get(index, DPORT_INFO_NODE, &node);
  statdev_info_get(index, DPORT_INFO_PORT, &lport);
  if (lport >= AVTK_PORTS) return;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  LogicalPortLock port(AVTK_MODEL, lport);
  statdev_info_set(index, DPORT_INFO_MARKER, 0);
  unqueueSDV(c.sdv_queue_user[DPORT_USER_DEVICES], nullptr, node, &c.device_list.start, &c.device_list.end);
  // The background refresh must not come back to a removed window.
  if (c.last_handled == index) {
    c.last_handled = SDVIDX_NULL;
    c.last_background_done = TRUE;
  }
}

bool avtk_port_startup_wait(LPORT lport, TASKHDL task) {
  // Counts rdu_startup_time down by one step per pass. avtk_msg_setup puts it back to the full
  // 10000 for every window, so the wait ends about ten seconds after the last window was set up,
  // not the first. Returns false when the task is asked to stop.
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  for (;;) {
    exec_mailbox_pend(nullptr, &c.startup, umd_ms(avtk_port_startup_step));
    avtk_port_led(c, 4000);
    bool done = false;
    {
      // avtk_msg_setup may restart the count from another task, so the subtraction and the test
      // are made under one hold of the lock.
      avtk_port_guard hold(c.cs_startup);
      c.rdu_startup_time = static_cast<short>(c.rdu_startup_time - avtk_port_startup_step);
      done = c.rdu_startup_time <= 0;
    }
    // Tested before done, so a stop that arrives in the last step still ends the task.
    if (avtk_port_stopping(lport, task)) return false;
    if (done) return true;
  }
}

// Marks every window's ID-init flag, five per pass; nothing is sent.
void avtk_port_init_all(LPORT lport) {
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  // Goes round the list until a whole pass meets no window that was still unmarked. With seven
  // windows, pass one marks 1-5, pass two marks 6 and 7 and meets 1-3 again, and pass three finds
  // only marked ones and ends the loop.
  for (bool cleared = true; cleared;) {
    cleared = false;
    // Taken afresh for each pass, so set-ups and removals can get in between groups of five.
    LogicalPortLock port(AVTK_MODEL, lport);
    for (int i = 0; i < 5 && c.device_list.start != AVTK_NO_NODE; ++i) {
      const SDVIDX index = dport_head(c);
      if (!statdev_id_init_flag(index)) cleared = true;
      // Moves the head to the tail. Without it each turn would look at the same window.
      dport_rotate(c);
    }
  }
}

// Sends the changed displays (comm-port lock, cs_direct_text and cs_changed_rdu held).
bool avtk_port_changed_drain(LPORT lport) {
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  const WORD user = c.sdv_queue_user[DPORT_USER_CHANGED];
  bool busy = false;
  while (c.changed_rdu.start != AVTK_NO_NODE) {
    SDVIDX index = SDVIDX_NULL;
    unqueueSDV(user, &index, c.changed_rdu.start, &c.changed_rdu.start, &c.changed_rdu.end);
    // The set entry must go with the queue entry. Left behind, it would make avtk_msg_change_post
    // take the window for one still queued and drop its later changes.
    c.changed_set.erase(index);
    if (lport == debug_channel) dbg_printf("\n%s: found changed RDU %lu ", avtk_port_name, static_cast<unsigned long>(index));
    avtk_message_output(lport, index, FALSE, FALSE);
    // Only a window still listed on this port may become the last one handled, since the
    // background step can go back to that window without looking at the list.
    if (avtk_port_of_display(index) == lport) c.last_handled = index;
    busy = true;
  }
  // Cleared while cs_changed_rdu is still held, so a change posted by another task cannot fall
  // between the empty list and the cleared bit.
  avtk_port_changed_bit(lport, false);
  return busy;
}

// One background output (comm-port lock held).
void avtk_port_background(LPORT lport) {
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  SDVIDX index = SDVIDX_NULL;
  // A window whose last background output left it unfinished is continued; otherwise the next one
  // is taken from the head and moved to the tail. With A and B listed, A is output step by step
  // until its output returns non-zero, and then B's turn comes.
  if (c.last_background_done || c.last_handled == SDVIDX_NULL) {
    index = dport_head(c);
    if (index == SDVIDX_NULL) return;
    dport_rotate(c);
  } else {
    index = c.last_handled;
  }
  if (avtk_seams.background_output) avtk_seams.background_output(lport, index);
  const DWORD done = avtk_message_output(lport, index, TRUE, TRUE);
  // Asked again after the output: a window no longer on this port is forgotten, and the next step
  // starts from the list.
  if (avtk_port_of_display(index) == lport) {
    c.last_handled = index;
    c.last_background_done = done != 0 ? TRUE : FALSE;
  } else {
    c.last_handled = SDVIDX_NULL;
    c.last_background_done = TRUE;
  }
  avtk_port_count(lport, 2);
}

DWORD avtk_msg_task(void* arg) {
  // The argument is the port number itself carried in the pointer, not an address.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(arg));
  if (lport >= AVTK_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  // Kept in a local because c.task_no is set to TASK_NONE before the task ends itself, and the
  // last call still needs the number.
  const TASKHDL task = c.task_no.load();
  avtk_port_setup(lport);
  avtk_port_led(c, 10000);
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  // Returning on a stop request, here or in the main loop, leaves the port open. avtk_msg_shutdown
  // closes it after the task has ended.
  if (!avtk_port_startup_wait(lport, task)) return 0;
  dbg_printf("\n%s: startup done, init all rdus... ", avtk_port_name);
  avtk_port_init_all(lport);
  dbg_printf("\n%s: init all rdus done", avtk_port_name);
  LONG pend = avtk_port_pend_idle;
  LONG background_timer = 0;
  DWORD last_tick = exec_timer_tick();
  for (;;) {
    c.inmainloop = true;
    if (avtk_port_stopping(lport, task)) return 0;
    const RETURN_CODE rc = exec_mailbox_pend(nullptr, &c.rdy, umd_ms(static_cast<DWORD>(pend)));
    // A timeout is the normal way through the loop when nothing is posted; any other failure is
    // reported.
    if (rc != RET_OK && rc != EXEC_RET_TIMEOUT) REPORT_ERROR(RPT_FATAL, "");
    avtk_port_led(c, 4000);
    {
      avtk_port_guard dt(c.cs_direct_text);
      avtk_port_guard changed(c.cs_changed_rdu);
      // Takes off the whole pend time, even when a post ended the wait early, and stops at 0. A
      // hold-off of 1000 is used up in four idle passes of 250.
      c.rdu_holdoff_time = static_cast<short>(std::max<LONG>(0, c.rdu_holdoff_time - pend));
    }
    // Comes before the drain, so displays that the evaluation finds changed are sent in this same
    // pass.
    avtk_msg_evaluate(lport);
    bool busy = false;
    {
      LogicalPortLock port(AVTK_MODEL, lport);
      avtk_port_guard dt(c.cs_direct_text);
      avtk_port_guard changed(c.cs_changed_rdu);
      const DWORD now_tick = exec_timer_tick();
      // While a direct text is shown or starting, the time is thrown away, so the background
      // refresh resumes a full period after the text ends.
      if (avtk_port_direct_mode(c.rdu_direct_text) || c.rdu_direct_text.start) background_timer = 0;
      // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
      // gives 32.
      background_timer += static_cast<LONG>(now_tick - last_tick);
      last_tick = now_tick;
      busy = avtk_port_changed_drain(lport);
    }
    SDRwait_release();
    // Changes go first: new windows, removals, parameters and background wait for a pass that had
    // no changed display to send.
    if (busy) continue;
    SDVIDX fresh = SDVIDX_NULL;
    {
      LogicalPortLock port(AVTK_MODEL, lport);
      avtk_port_guard hold(c.cs_new_rdu);
      // Takes one new window per pass. It is unqueued under the lock but output after the lock is
      // released, as avtk_new_output requires.
      if (c.new_rdu.start != AVTK_NO_NODE) {
        unqueueSDV(c.sdv_queue_user[DPORT_USER_NEW], &fresh, c.new_rdu.start, &c.new_rdu.start, &c.new_rdu.end);
        if (lport == debug_channel)
          dbg_printf("\n%s: found new RDU(index=%lu)", avtk_port_name, static_cast<unsigned long>(fresh));
      }
    }
    if (fresh != SDVIDX_NULL) {
      avtk_new_output(lport, fresh);
      {
        LogicalPortLock port(AVTK_MODEL, lport);
        // The lock was free during the output, so the window may have been removed or moved
        // meanwhile; its port is checked again.
        if (avtk_port_of_display(fresh) == lport) c.last_handled = fresh;
      }
      // Shortens the next wait to 20 ms, so that a row of new windows is not spaced out by the
      // idle time. The idle value comes back further down, in a pass without such work.
      pend = avtk_port_pend_fast;
      continue;
    }
    // One removal per pass. It stands before the direct-text test, so clears are still worked off
    // while a direct text is on.
    if (avtk_remove_execute(lport)) continue;
    {
      avtk_port_guard dt(c.cs_direct_text);
      // During a direct text the pass ends here: parameter requests, background output and the
      // test for an empty port all wait until it is over.
      if (avtk_port_direct_mode(c.rdu_direct_text) || c.rdu_direct_text.start) continue;
    }
    char copy[COMM_PARAM_INFO_SIZE];
    if (comm_paramset_request3(lport, copy, sizeof copy) != nullptr) avtk_msg_paramset_fnc(lport, copy);
    pend = avtk_port_pend_idle;
    {
      LogicalPortLock port(AVTK_MODEL, lport);
      short holdoff = 0;
      {
        avtk_port_guard changed(c.cs_changed_rdu);
        holdoff = c.rdu_holdoff_time;
      }
      // Three conditions: the refresh is switched on, the hold-off after the last change has run
      // out, and the period has passed. The timer is set back only after an output, so a refresh
      // delayed by the hold-off follows as soon as that ends.
      if (c.background && holdoff == 0 && background_timer > avtk_port_background_ms) {
        avtk_port_background(lport);
        background_timer = 0;
      }
    }
    {
      avtk_port_guard changed(c.cs_changed_rdu);
      // Changes queued since the drain get a wake here, so the next pend returns at once and does
      // not run to its timeout.
      if (c.changed_rdu.start != AVTK_NO_NODE) dport_post(&c.rdy);
    }
    {
      // A port about to stop lets its last command (a window's clear) leave first:
      // stopping the port stops the transmitter, and a window that misses its clear
      // keeps its label and lamps. The wait is bounded and holds no lock.
      bool last = false;
      {
        LogicalPortLock port(AVTK_MODEL, lport);
        avtk_port_guard hold(cs_removed_rdu);
        last = c.device_list.start == AVTK_NO_NODE && c.removed_rdu.empty();
      }
      if (last) avtk_tx_drain(lport);
    }
    bool stopped = false;
    {
      // The list and the removals are looked at again under both locks, because the port lock was
      // given up during the drain and a set-up may have listed a window since.
      AvtkPreLock pre;
      LogicalPortLock port(AVTK_MODEL, lport);
      bool removals = false;
      {
        avtk_port_guard hold(cs_removed_rdu);
        removals = !c.removed_rdu.empty();
      }
      if (c.device_list.start == AVTK_NO_NODE && !removals) {
        avtk_port_remove(lport);
        // Cleared under the port lock that avtk_msg_setup also takes: a set-up that comes next
        // finds no task and starts a new one, and does not rely on one that is ending.
        c.task_no = TASK_NONE;
        stopped = true;
      }
    }
    // Called outside the block above, so the guards have released their locks before the task ends
    // itself.
    if (stopped) exec_task_terminate(task);
  }
}

void avtk_port_publish(const char* format, LPORT lport, int value) {
  // The format must hold exactly one integer conversion, for the port: "_READVAR_AVTKBGND-%02d"
  // with port 3 gives "_READVAR_AVTKBGND-03". The value is the second argument's own text.
  char name[40];
  std::snprintf(name, sizeof name, format, lport);
  glbvar_printf(name, "%d", value);
}

void avtk_port_windows_clear() {
  std::lock_guard<std::mutex> hold(avtk_window_lock);
  avtk_windows.clear();
}

}  // namespace

// ---- Driver start and end ----

BOOL avtk_msg_init() {
  avtk_tx_init();
  avtk_port_windows_clear();
  {
    avtk_port_guard hold(cs_removed_rdu);
    // Filled in falling order, so that taking from the top hands out slot 0 first and slot 511
    // last.
    for (WORD i = 0; i < AVTK_REMOVE_SLOTS; ++i) rduremfreelist[i] = static_cast<WORD>(AVTK_REMOVE_SLOTS - 1 - i);
    rduremtop = AVTK_REMOVE_SLOTS;
  }
  for (LPORT lport = 0; lport < AVTK_PORTS; ++lport) {
    AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
    if (!avtk_port_mailboxes_made) {
      exec_mailbox_setup(&c.rdy);
      exec_mailbox_setup(&c.startup);
    }
    avtk_port_fields_reset(lport);
  }
  avtk_port_mailboxes_made = true;
  return TRUE;
}

void avtk_msg_shutdown() {
  for (LPORT lport = 0; lport < AVTK_PORTS; ++lport) {
    AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
    // The port is closed here because a task that ends on a stop request does not close it itself.
    // Ports with no task to stop skip this and only give back their queue users.
    if (drv_task_stop(c.task_no, c.stop, &c.rdy)) {
      LogicalPortLock port(AVTK_MODEL, lport);
      avtk_port_remove(lport);
    }
    dport_users_free(c);
  }
  avtk_port_windows_clear();
}

// ---- Driver-table operations ----

BOOL avtk_msg_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX status_device_index, BOOL first_device) {
  (void)device_address1;
  (void)device_address2;
  (void)format;
  (void)device_model;
  (void)first_device;
  if (logical_port >= AVTK_PORTS) {
    REPORT_ERROR(RPT_WARNING, "Null comm port ignored");
    // A port number out of range counts as success: the window is not listed and nothing will be
    // sent to it, but the caller's set-up goes on.
    return TRUE;
  }
  if (comm_device_conflict(COMM_HW_SERIAL, AVTK_MODEL, logical_port)) {
    REPORT_ERROR(RPT_WARNING, "Port conflict");
    return FALSE;
  }
  const SDVIDX index = static_cast<SDVIDX>(status_device_index);
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  LogicalPortLock port(AVTK_MODEL, logical_port);
  // Tells whether this is the port's first window. avtk_port_unlist is handed over so that a
  // window still on a list can be taken off it.
  const bool first = dport_list_device(c, changed_rdu_port, logical_port, index, AVTK_INFO_MARKER, avtk_port_unlist);
  char chosen[AVTK_PORT_FORMAT_SIZE] = {};
  // The installer's format for the port wins and the built-in one is the fallback; the caller's
  // format argument is not used.
  if (!dport_installer_format(logical_port, chosen, sizeof chosen))
    std::snprintf(chosen, sizeof chosen, "%s", avtk_port_default_format);
  dport_format_keep(c.port_format, sizeof c.port_format, chosen, "AVTK: port", logical_port, __FILE__, __LINE__);
  {
    avtk_port_guard hold(c.cs_startup);
    // Restarts the start-up countdown with every window, so a long run of set-ups is complete
    // before the task starts output. Once the task is past that wait, the value has no effect.
    c.rdu_startup_time = avtk_port_startup_ms;
  }
  // Mailbox tokens are put in order before the task starts, and only for the first window: later
  // on the running tasks are using them.
  if (first) dport_tokens_reset(&c.rdy, &c.startup, &c.tx_task_rdy, &c.tx_delay, &c.tx_open);
  drv_task_start(c.task_no, c.stop, avtk_msg_task, dport_task_stack(), 1, logical_port, __FILE__, __LINE__);
  avtk_msg_new_post(logical_port, index);
  return TRUE;
}

BOOL avtk_msg_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device) {
  (void)logical_port;
  (void)last_device;
  // The port argument is not needed, since the request works out the port from the window's own
  // address. The result is dropped, so the caller gets TRUE even when no clear could be queued.
  avtk_remove_request(static_cast<SDVIDX>(status_device_index));
  return TRUE;
}

void avtk_msg_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc) {
  (void)physical_port;
  (void)device_index;
  (void)reg;
  (void)init_fnc;
}

void avtk_msg_prelock(BOOL lock) { (void)lock; }

void avtk_msg_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index) {
  (void)index;
  if (logical_port >= AVTK_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // Only EXP_NULL asks for an evaluation; changes of other types are ignored here.
  if (type != EXP_NULL) return;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  {
    avtk_port_guard hold(c.cs_evaluate);
    // A flag, not a count: several requests made before the task gets to them lead to one
    // evaluation.
    c.evaluation_request = TRUE;
  }
  dport_post(&c.rdy);
}

// ---- Removal ----

BOOL avtk_remove_request(SDVIDX statdev_index) {
  char address[AVTK_ADDRESS_SIZE] = {};
  // A window without an address has no port to send a clear to, so it is only taken off its list.
  if (statdev_get_address(address, sizeof address, statdev_index) == 0) {
    avtk_port_unlist(statdev_index);
    return FALSE;
  }
  // Read before the window is unlisted and copied into the slot below, so the clear does not
  // depend on the device still having its address when the task sends it.
  const DWORD serial_no = statdev_get_ipaddress(statdev_index);
  const WORD lport = dport_address_port(AVTK_MODEL, address);
  if (lport >= AVTK_PORTS) {
    avtk_port_unlist(statdev_index);
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  // The window leaves its list under the same port lock as its clearing is queued: the
  // task's exit check, under that lock, never sees the list empty without it.
  LogicalPortLock port(AVTK_MODEL, lport);
  // avtk_port_unlist takes the port lock itself, so the lock must allow being taken again by its
  // holder.
  avtk_port_unlist(statdev_index);
  avtk_port_guard hold(cs_removed_rdu);
  // With all 512 slots in use the window is still off its list, but no clear command is queued and
  // FALSE is returned.
  if (rduremtop == 0) {
    REPORT_ERROR(RPT_WARNING, "Too many RDUs removed");
    return FALSE;
  }
  const WORD slot = rduremfreelist[--rduremtop];
  std::snprintf(rdu_remove_request_list[slot].address, AVTK_ADDRESS_SIZE, "%s", address);
  rdu_remove_request_list[slot].serial_no = serial_no;
  rdu_msg_ctrl[lport].removed_rdu.push_back(slot);
  dport_post(&rdu_msg_ctrl[lport].rdy);
  return TRUE;
}

BOOL avtk_remove_execute(LPORT logical_port) {
  if (logical_port >= AVTK_PORTS) return FALSE;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  LogicalPortLock port(AVTK_MODEL, logical_port);
  AVTK_REMOVE_REQUEST request{};
  {
    avtk_port_guard hold(cs_removed_rdu);
    if (c.removed_rdu.empty()) return FALSE;
    const WORD slot = c.removed_rdu.front();
    c.removed_rdu.pop_front();
    request = rdu_remove_request_list[slot];
    // The request has been copied out, so the slot goes back at once and cs_removed_rdu is not
    // held while the clear is sent.
    rduremfreelist[rduremtop++] = slot;
  }
  avtk_clear_output(request.address, request.serial_no);
  // TRUE means that a request was taken off the queue, whether or not the clear went out; FALSE
  // means that none was waiting.
  return TRUE;
}

// ---- Port start and stop ----

BOOL avtk_port_setup(LPORT logical_port) {
  if (logical_port >= AVTK_PORTS) return FALSE;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  AvtkPreLock pre;
  LogicalPortLock port(AVTK_MODEL, logical_port);
  // A handle left from an earlier set-up is kept, so the port is not registered twice.
  if (c.comled_handle == COMLED_NO_HANDLE) {
    const WORD led = _comled_register3(AVTK_MODEL, logical_port, 30000, 0, 0, avtk_port_name, __FILE__, __LINE__);
    c.comled_handle = led < COMLED_NO_HANDLE ? led : COMLED_NO_HANDLE;
  }
  comm_paramset_register(logical_port, avtk_msg_paramset_fnc);
  statdev_port_register(get_physical_port(AVTK_MODEL, logical_port), 0);
  // Without a buffer the port sends nothing: every write is dropped.
  if (!avtk_txbuffer_take(logical_port)) return TRUE;
  if (!AsyncInstall(logical_port, PS_STD, c.port_format, avtk_msg_intpt, nullptr)) {
    REPORT_ERROR(RPT_WARNING, "");
    // Gives the buffer back to the pool, so a port that failed to open does not keep it from
    // another one.
    avtk_txbuffer_release(logical_port);
    return FALSE;
  }
  avtk_tx_task_start(logical_port);
  return TRUE;
}

BOOL avtk_port_remove(LPORT logical_port) {
  if (logical_port >= AVTK_PORTS) return FALSE;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  LogicalPortLock port(AVTK_MODEL, logical_port);
  if (c.comled_handle == COMLED_NO_HANDLE) REPORT_ERROR(RPT_FATAL, "");
  // The transmit task must end before the serial port is uninstalled and the buffer released,
  // since it works with both. The lock is given up around the stop and taken again, so that the
  // guard has a hold to release at the end.
  if (c.tx_task_no.load() != TASK_NONE) {
    unlockw_logical_port(AVTK_MODEL, logical_port);
    avtk_tx_task_stop(logical_port);
    lockw_logical_port(AVTK_MODEL, logical_port);
  }
  dport_lists_clear(c);
  avtk_port_changed_bit(logical_port, false);
  // Only this port's slots go back: other ports' removals still wait in theirs.
  dport_slots_return(c.removed_rdu, cs_removed_rdu, rduremfreelist, rduremtop);
  c.last_handled = SDVIDX_NULL;
  c.last_background_done = TRUE;
  statdev_port_unregister2(get_physical_port(AVTK_MODEL, logical_port), 0);
  comm_paramset_unregister(logical_port);
  if (c.comled_handle != COMLED_NO_HANDLE) comled_unregister(c.comled_handle);
  // Without a handle avtk_port_led does nothing, and the next avtk_port_setup registers a new one.
  c.comled_handle = COMLED_NO_HANDLE;
  AsyncUninstall(logical_port);
  avtk_txbuffer_release(logical_port);
  c.port_format[0] = '\0';
  return TRUE;
}

// ---- Posts ----

void avtk_msg_change_post(SDVIDX statdev_index) {
  const LPORT lport = avtk_port_of_display(statdev_index);
  if (lport >= AVTK_PORTS) return;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  // Without allocated queue users there is no valid queue to put the display on.
  if (!c.users_allocated) return;
  {
    avtk_port_guard dt(c.cs_direct_text);
    avtk_port_guard changed(c.cs_changed_rdu);
    // A display already waiting is not queued twice. A repeated change then only posts the wake,
    // and the hold-off is not started again.
    if (c.changed_set.insert(statdev_index).second) {
      queueSDV_after(c.sdv_queue_user[DPORT_USER_CHANGED], statdev_index, c.changed_rdu.end, &c.changed_rdu.start,
                     &c.changed_rdu.end);
      avtk_port_changed_bit(lport, true);
      c.rdu_holdoff_time = 1000;
      if (lport == debug_channel)
        dbg_printf("\n%s: posting changed RDU index=%lu serial #=%ld", avtk_port_name,
                   static_cast<unsigned long>(statdev_index), static_cast<long>(statdev_get_ipaddress(statdev_index)));
    }
  }
  dport_post(&c.rdy);
}

BOOL avtk_msg_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index) {
  // Requests that do not concern this driver, by display type, model or port, also return TRUE;
  // the result does not tell whether anything was queued.
  if (display_type != EXP_STATDEV) return TRUE;
  if (statdev_model(sd_type) != AVTK_MODEL) return TRUE;
  const WORD lport = _get_logical_port(AVTK_MODEL, pport, TRUE);
  if (lport >= AVTK_PORTS) return TRUE;
  dport_evaluation_queue(rdu_msg_ctrl[lport], statdev_index);
  return TRUE;
}

void avtk_msg_evaluate(LPORT logical_port) {
  if (logical_port >= AVTK_PORTS) return;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  {
    avtk_port_guard hold(c.cs_evaluate);
    if (!c.evaluation_request) return;
    // Cleared before the evaluation starts, so a request that arrives while it runs is kept for
    // the next pass.
    c.evaluation_request = FALSE;
  }
  LogicalPortLock port(AVTK_MODEL, logical_port);
  dport_evaluate_queued(c, avtk_msg_change_post, __FILE__, __LINE__);
  // With queue logic on, the displays queued by name are enough; otherwise every window of the
  // port is evaluated as well.
  if (tally_queue_logic_enable) return;
  dport_evaluate_all(c, avtk_msg_change_post, __FILE__, __LINE__);
}

BOOL avtk_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text) {
  const char* t = text ? text : "";
  // These two texts are switches, not text to show: the seventh character, t[6], turns the
  // direct-text flag on or off for all devices. They are taken before the port is checked, so they
  // work with any port number.
  if (std::strcmp(t, "***SSN1") == 0 || std::strcmp(t, "***SSN0") == 0) {
    statdev_flag_global_update(SDFLAG_DIRECT_TEXT, t[6] == '1' ? TRUE : FALSE);
    statdev_text_global_refresh_request();
  } else if (logical_port < AVTK_PORTS) {
    AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
    avtk_port_guard hold(c.cs_direct_text);
    DIRECT_TEXT_CTL& dt = c.rdu_direct_text;
    if (*t == '\0') {
      // An empty text asks for the end of a direct text, and does nothing when none is showing.
      if (avtk_port_direct_mode(dt)) dt.stop = TRUE;
    } else {
      // Another window begins a new direct text. Further text for the same window is appended
      // without a new start, up to AVTK_DIRECT_TEXT_MAX characters.
      if (dt.device != statdev_index) {
        dt.start = TRUE;
        dt.device = statdev_index;
      }
      dport_direct_text_append(dt, t, AVTK_DIRECT_TEXT_MAX);
    }
  }
  statdev_change_post(statdev_index, TRUE);
  return TRUE;
}

// ---- Parameters ----

void avtk_msg_paramset_fnc(LPORT logical_port, const char* text) {
  if (logical_port >= AVTK_PORTS || text == nullptr) return;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  if (c.task_no.load() == TASK_NONE) return;
  if (strncasecmp(text, "AVTK:", 5) != 0) return;
  const char* s = text + 5;
  // Takes one "name=value;" pair per turn. In "AVTK:txdelay=20;background=0;" the first turn reads
  // txdelay and 20 with used at 11, and the next starts at "background".
  for (;;) {
    char name[40] = {};
    int value_read = 0;
    int used = 0;
    // The loop needs my_sscanf to take the width of %*s from the arguments and to count %n as a
    // third item. The standard sscanf does neither, so it cannot stand in here.
    const UINT n = my_sscanf(s, "%*s=%d;%n", static_cast<int>(sizeof name), name, &value_read, &used);
    if (n < 2) return;
    // A negative number turns into a very large one, so for txdelay -1 falls outside 1 to 160 and
    // is ignored.
    const unsigned value = static_cast<unsigned>(value_read);
    if (strcasecmp(name, "txdelay") == 0) {
      if (value >= 1 && value <= 160) {
        c.txmaxchar_time = static_cast<WORD>(value);
        rdu_msg_pace = TRUE;
        dbg_printf("\n%s: txchar_delay=%d for port %d", avtk_port_name, c.txmaxchar_time, logical_port);
      } else {
        dbg_printf("\n%s: txchar_delay=%d for port %d (new value %d ignored) ", avtk_port_name, c.txmaxchar_time,
                   logical_port, static_cast<int>(value));
      }
      // Published after a refused value too, so the variable shows the delay in force and not the
      // one asked for.
      avtk_port_publish("_READVAR_AVTKTXDELAY-%02d", logical_port, c.txmaxchar_time);
    } else if (strcasecmp(name, "txcount") == 0) {
      if (value != 0) {
        c.txmaxchar_count = static_cast<WORD>(value);
        rdu_msg_pace = TRUE;
        dbg_printf("\n%s: txchar_count=%d for port %d ", avtk_port_name, c.txmaxchar_count, logical_port);
      } else {
        dbg_printf("\n%s: txchar_count=%d for port %d (new value %d ignored) ", avtk_port_name, c.txmaxchar_count,
                   logical_port, static_cast<int>(value));
      }
      avtk_port_publish("_READVAR_AVTKTXCOUNT-%02d", logical_port, c.txmaxchar_count);
    } else if (strcasecmp(name, "transmit_delay") == 0) {
      c.transmit_delay = static_cast<WORD>(value);
      dbg_printf("\n%s: transmit_delay=%d for port %d ", avtk_port_name, c.transmit_delay, logical_port);
      avtk_port_publish("_READVAR_AVTKTRNDLY-%02d", logical_port, c.transmit_delay);
    } else if (strcasecmp(name, "transparency") == 0) {
      // Only the low byte is kept: 300 becomes 44.
      c.trans = static_cast<BYTE>(value & 0xFF);
      dbg_printf("\n%s: transparency=%d for port %d ", avtk_port_name, c.trans, logical_port);
      avtk_port_publish("_READVAR_AVTKTRANSP-%02d", logical_port, c.trans);
    } else if (strcasecmp(name, "background") == 0) {
      c.background = value != 0 ? TRUE : FALSE;
      dbg_printf("\n%s: background=%s for port %d ", avtk_port_name, c.background ? "on" : "off", logical_port);
      avtk_port_publish("_READVAR_AVTKBGND-%02d", logical_port, c.background ? 1 : 0);
    } else {
      // An unknown name is reported and skipped; the pairs after it are still read.
      dbg_printf("\n%s: paramset name %s unrecognized ", avtk_port_name, name);
    }
    // A last pair without its semicolon has been applied by now, but leaves no position to go on
    // from, so the loop ends.
    if (n < 3 || used <= 0) return;
    s += used;
  }
}

}  // namespace avtk

namespace avtk {

const DRIVER_DESC avtk_driver = {
    .name = "AVTK",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = avtk_msg_evaluation_request,
    .change_post = avtk_msg_change_post,
    .takes_direct_text = TRUE,
    .direct_text_setup = avtk_direct_text_setup,
};

}  // namespace avtk
