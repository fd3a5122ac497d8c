// The RDU-2170 driver's ports (see rdu2170.h): start, set-up and removal of displays,
// the posts of the status-device core, direct text, remove requests and the port
// iterator of the tally engine's general pass.
#include "drivers/display/rdu2170.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "drivers/display/rdu_msge.h"
#include "drivers/umd/umd_time.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/tcr.h"

namespace rdu2170 {

// One block of state for each logical port, indexed by the LPORT. users_allocated tells whether
// the port is in use: rdu2170_setup sets it, rdu2170_users_release clears it, and the posts give
// up when they find it FALSE.
RDU2170_PORT rdu2170_port[RDU2170_PORTS];
// Address texts of removed displays that still wait for their zero ID. A slot number is either on
// the free stack below or in one port's removed_rdu; cs_removed_rdu guards both sides.
char rdu_remove_request_list[RDU2170_REMOVE_SLOTS][RDU2170_ADDRESS_SIZE] = {};
// Stack of free slot numbers: the entries below rduremtop are free. A request pops with
// --rduremtop, a finished request pushes with rduremtop++.
WORD rduremfreelist[RDU2170_REMOVE_SLOTS] = {};
WORD rduremtop = 0;
std::recursive_mutex cs_removed_rdu;
// The installed ports in the order they came up. A node is traced back to its port through
// comm_port_lookup, and the order is also kept in comm_port_next, so both must change together
// with this list.
QUEUE_START comm_port_list = {RDU2170_NO_NODE, RDU2170_NO_NODE};
// 0xFFFF until rdu2170_init has a handle. Until then the list lock helpers do nothing and
// rdu2170_port_lock refuses the walk.
WORD rdu_cpl_hdl = 0xFFFF;
BYTE rdu2170_event[RDU2170_EVENT_COUNTERS] = {};
RDU2170_SEAMS rdu2170_seams = {nullptr};

// The port task and the timer task (rdu2170_task.cpp).
DWORD rdu2170_timer_task(void* ptr);
extern std::atomic<TASKHDL> rdu2170_timer_task_no;
extern std::atomic<bool> rdu2170_timer_stop;
extern std::atomic<HANDLE> rdu2170_timer_event;
extern HANDLE rdu2170_tcr_event;

namespace {

// Indexes into sdv_queue_user: the new, changed and device lists each work with a queue user of
// their own, and a node must be unqueued with the user of its list.
constexpr WORD rdu2170_user_new = 0;
constexpr WORD rdu2170_user_changed = 1;
constexpr WORD rdu2170_user_devices = 3;
// Info words kept with the status device. The node and port words count only while the marker word
// holds RDU2170_INFO_MARKER.
constexpr WORD rdu2170_info_marker = 0;
constexpr WORD rdu2170_info_node = 1;
constexpr WORD rdu2170_info_port = 2;
constexpr short rdu2170_startup_ms = 10000;
constexpr DWORD rdu2170_port_stack = 8000;
const char rdu2170_default_format[] = "38400/7/e/2";

using rdu2170_guard = std::lock_guard<std::recursive_mutex>;

// Mailboxes are set up on the first rdu2170_init only; a later one keeps them and takes out
// leftover messages instead.
bool rdu2170_mailboxes_made = false;

// The message carries no data: the mailboxes serve as wake-ups and tokens.
void rdu2170_post(MAILBOX* mbx) {
  MAILBOX_DATA value = {};
  exec_mailbox_post(value, mbx);
}

// Posting first gives the pend a message to take, so that it need not wait out its time limit on
// an empty mailbox.
void rdu2170_drain(MAILBOX* mbx) {
  rdu2170_post(mbx);
  exec_mailbox_pend(nullptr, mbx, umd_ms(20));
}

void rdu2170_list_lock() {
  if (rdu_cpl_hdl != 0xFFFF) lockw_comm_port_list(rdu_cpl_hdl);
}
void rdu2170_list_unlock() {
  if (rdu_cpl_hdl != 0xFFFF) unlockw_comm_port_list(rdu_cpl_hdl);
}

// The comm-port-list lock and then the port lock, released in reverse.
struct Rdu2170Locks {
  // The order of the members sets the order of the locks: list is declared before port, so it is
  // taken first and released last, whatever the initializer says.
  explicit Rdu2170Locks(LPORT lport) : port(RDU2170_MODEL, lport) {}
  CommPortLock<rdu2170_list_lock, rdu2170_list_unlock> list;
  LogicalPortLock port;
};

LPORT rdu2170_port_of(SDVIDX index) {
  // The result is either a valid index into rdu2170_port or 0xFFFF, so callers need just the one
  // test against RDU2170_PORTS.
  const WORD lport = _get_logical_port(RDU2170_MODEL, statdev_get_pport(index), FALSE);
  return lport < RDU2170_PORTS ? lport : 0xFFFF;
}

void rdu2170_list_clear(WORD user, QUEUE_START& list) {
  while (list.start != RDU2170_NO_NODE) unqueueSDV(user, nullptr, list.start, &list.start, &list.end);
}

// Takes every entry of index off a display list.
void rdu2170_list_drop(WORD user, QUEUE_START& list, SDVIDX index) {
  for (WORD node = list.start; node != RDU2170_NO_NODE;) {
    SDVIDX at = SDVIDX_NULL;
    // The successor is read before the entry is unqueued, because the node can no longer be
    // followed afterwards. The walk goes on after a hit, so a display that is listed twice is
    // taken off twice.
    const WORD next = queueSDV_forward(user, &at, node);
    if (at == index) unqueueSDV(user, nullptr, node, &list.start, &list.end);
    // A node that names itself as successor ends the walk; without this test the loop would not
    // end.
    if (next == node) break;
    node = next;
  }
}

// The listed port whose node in comm_port_list is `node` (list lock held); 0xFFFF none.
WORD rdu2170_listed_port(WORD node) {
  // Unlisted ports hold RDU2170_NO_NODE in comm_port_lookup, so a search for that value would
  // wrongly return the first of them.
  if (node == RDU2170_NO_NODE) return 0xFFFF;
  for (WORD port = 0; port < RDU2170_PORTS; ++port)
    if (rdu2170_port[port].comm_port_lookup == node) return port;
  return 0xFFFF;
}

// The caller holds the lock of the list. The walk is linear and ends at the first hit.
bool rdu2170_list_has(WORD user, const QUEUE_START& list, SDVIDX index) {
  for (WORD node = list.start; node != RDU2170_NO_NODE;) {
    SDVIDX at = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &at, node);
    if (at == index) return true;
    if (next == node) break;
    node = next;
  }
  return false;
}

// Takes the display off the device list of the port its registration names.
void rdu2170_unlist(SDVIDX index) {
  // The zero stands if the device gives no marker, and the display then counts as not registered.
  WORD marker = 0;
  statdev_info_get(index, rdu2170_info_marker, &marker);
  if (marker != RDU2170_INFO_MARKER) return;
  WORD node = RDU2170_NO_NODE;
  WORD lport = 0xFFFF;
  statdev_info_get(index, rdu2170_info_node, &node);
  statdev_info_get(index, rdu2170_info_port, &lport);
  // With the marker cleared a second call returns early, so the same node is not unqueued twice.
  statdev_info_set(index, rdu2170_info_marker, 0);
  if (lport >= RDU2170_PORTS) return;
  // The port comes from the registration and not from the caller, so a display that moves to
  // another port leaves the list it is really on. The caller may not hold that port's lock, which
  // is why cs_device_list is taken here.
  RDU2170_PORT& p = rdu2170_port[lport];
  rdu2170_guard hold(p.cs_device_list);
  unqueueSDV(p.sdv_queue_user[rdu2170_user_devices], nullptr, node, &p.device_list.start, &p.device_list.end);
}

// Puts the transmitter's fields back to idle, empty and closed in one step under cs_tx. Init, the
// first set-up of a port and its removal share this state.
void rdu2170_tx_fields_zero(RDU2170_PORT& p) {
  std::lock_guard<std::mutex> hold(p.cs_tx);
  p.tx_get = 0;
  p.tx_put = 0;
  p.tx_bytecount = 0;
  p.tx_count = 0;
  p.tx_state = RDU2170_TX_IDLE;
  p.tx_closed = true;
}

// On false txbuf_index is left as it was, and the caller has to give the port up.
bool rdu2170_txbuffer_take(RDU2170_PORT& p) {
  const WORD taken = rdu2170_tx_pool.take();
  if (taken == RDU2170_TXBUFFER_NONE) return false;
  p.txbuf_index = taken;
  return true;
}

void rdu2170_txbuffer_give(RDU2170_PORT& p) {
  rdu2170_tx_pool.give(p.txbuf_index);
  // The index is forgotten at once, since the pool may hand the buffer to another port.
  p.txbuf_index = RDU2170_TXBUFFER_NONE;
}

// May be called repeatedly: the handle is reset, so a second call does not unregister it again.
void rdu2170_led_release(RDU2170_PORT& p) {
  if (p.comled_handle != COMLED_NO_HANDLE) comled_unregister(p.comled_handle);
  p.comled_handle = COMLED_NO_HANDLE;
}

void rdu2170_users_release(RDU2170_PORT& p) {
  if (!p.users_allocated) return;
  // The device list is emptied while its queue user still exists. The changed and new lists are
  // not touched here; rdu2170_port_down clears them beforehand.
  rdu2170_list_clear(p.sdv_queue_user[rdu2170_user_devices], p.device_list);
  for (WORD& user : p.sdv_queue_user) {
    queueSDV_user_free(user);
    user = QUEUESDV_NO_USER;
  }
  p.users_allocated = FALSE;
}

// Runs `step` with both locks of the port (comm-port list, then port) let go; they
// are held again afterwards.
template <typename Step>
void rdu2170_unlocked(LPORT lport, Step step) {
  // Let go in the order port, list and taken again in the order list, port, the same order as
  // Rdu2170Locks. Other threads may change the port in the gap, so values read before the call may
  // be out of date after it.
  unlockw_logical_port(RDU2170_MODEL, lport);
  rdu2170_list_unlock();
  step();
  rdu2170_list_lock();
  lockw_logical_port(RDU2170_MODEL, lport);
}

// Stops a task of the port with both locks let go, so that it can finish its pass.
void rdu2170_task_end(LPORT lport, std::atomic<TASKHDL>& task_no, bool transmit) {
  const TASKHDL task = task_no.load();
  if (task == TASK_NONE) return;
  RDU2170_PORT& p = rdu2170_port[lport];
  rdu2170_unlocked(lport, [&] {
    if (transmit) {
      rdu2170_tx_task_stop(lport);
    } else {
      // The flag is set before the post, so that the task finds it when the post wakes it.
      p.stop = true;
      rdu2170_post(&p.rdy);
      exec_task_delete(task);
      exec_task_unassign(task);
      // Reset last: while the old task is still ending, a set-up sees a number here and starts no
      // second task.
      task_no = TASK_NONE;
    }
  });
}

// The zero IDs still queued for the port's removals go out, and leave the line whole,
// before its transmitter stops: a display that misses its zero ID keeps its old ID and
// text. Runs once the port task has ended (no other sender of removals), with the locks
// let go (the sends take them). Bounded: each zero ID waits at most for the transmit
// token, and the drain at most for the line time of what is left.
void rdu2170_removals_flush(LPORT lport) {
  // Without a transmit task nothing could send the frames; rdu2170_port_down then just returns the
  // slots to the free stack.
  if (rdu2170_port[lport].tx_task_no.load() == TASK_NONE) return;
  rdu2170_unlocked(lport, [lport] {
    // One request goes out per call. With two slots queued the first two calls return TRUE and the
    // third FALSE, which ends the loop.
    while (rdu_remove_execute(lport)) {
    }
    rdu2170_tx_drain(lport);
  });
}

// Takes a port down (comm-port-list and port locks held): tasks, the frames queued
// for removals, lists, remove slots of this port, LED, list entry, line, buffer, queue
// users.
void rdu2170_port_down(LPORT lport) {
  RDU2170_PORT& p = rdu2170_port[lport];
  rdu2170_task_end(lport, p.task_no, false);
  rdu2170_removals_flush(lport);
  rdu2170_task_end(lport, p.tx_task_no, true);
  // The queue users are still needed to empty these lists, so they are released at the very end.
  if (p.users_allocated) {
    {
      rdu2170_guard hold(p.cs_changed_rdu);
      rdu2170_list_clear(p.sdv_queue_user[rdu2170_user_changed], p.changed_rdu);
    }
    {
      rdu2170_guard hold(p.cs_new_rdu);
      rdu2170_list_clear(p.sdv_queue_user[rdu2170_user_new], p.new_rdu);
    }
  }
  {
    // Requests that were not flushed, as when the port had no transmit task, end here. Their slots
    // must go back, or the shared stack would shrink with each such removal.
    rdu2170_guard hold(cs_removed_rdu);
    for (WORD slot : p.removed_rdu)
      if (rduremtop < RDU2170_REMOVE_SLOTS) rduremfreelist[rduremtop++] = slot;
    p.removed_rdu.clear();
  }
  rdu2170_led_release(p);
  // A port that was not listed is reported, but the rest is still taken down.
  if (!rdu2170_port_list_remove(lport)) REPORT_ERROR(RPT_SOFTWARE, "");
  // The buffer goes back to the pool only after the transmit task and the line are gone, because
  // another port may take it right away.
  AsyncUninstall(lport);
  rdu2170_txbuffer_give(p);
  rdu2170_tx_fields_zero(p);
  rdu2170_users_release(p);
}

}  // namespace

// ---- Start and end ----

BOOL rdu2170_init() {
  // The code below resets the ports and releases nothing. Ports from an earlier run must have gone
  // through rdu2170_shutdown first, or their queue users, LED handles and line would be left
  // behind.
  rdu2170_tx_pool_init();
  {
    rdu2170_guard hold(cs_removed_rdu);
    // Filled in descending order so that the lowest slots are used first: the top entry, at
    // RDU2170_REMOVE_SLOTS - 1, holds 0, and the first request pops slot 0.
    for (WORD i = 0; i < RDU2170_REMOVE_SLOTS; ++i) rduremfreelist[i] = static_cast<WORD>(RDU2170_REMOVE_SLOTS - 1 - i);
    rduremtop = RDU2170_REMOVE_SLOTS;
  }
  if (rdu_cpl_hdl == 0xFFFF) {
    const WORD handle = comm_port_list_register();
    // An unusable handle is not stored, so rdu_cpl_hdl stays 0xFFFF and a later init tries again.
    if (handle < COMM_PORT_LIST_COUNT) rdu_cpl_hdl = handle;
  }
  for (RDU2170_PORT& p : rdu2170_port) {
    if (!rdu2170_mailboxes_made) {
      exec_mailbox_setup(&p.rdy);
      exec_mailbox_setup(&p.startup);
      exec_mailbox_setup(&p.tx_task_rdy);
      exec_mailbox_setup(&p.tx_open);
      exec_mailbox_setup(&p.tx_delay);
    } else {
      exec_mailbox_pend(nullptr, &p.rdy, 1);
      exec_mailbox_pend(nullptr, &p.tx_task_rdy, 1);
      exec_mailbox_pend(nullptr, &p.tx_open, 1);
    }
    // The token that lets the first message be sent. It is posted for new mailboxes and for
    // emptied ones alike.
    rdu2170_post(&p.tx_open);
    p.task_no = TASK_NONE;
    p.tx_task_no = TASK_NONE;
    p.stop = false;
    p.tx_stop = false;
    p.changed_rdu = {RDU2170_NO_NODE, RDU2170_NO_NODE};
    p.new_rdu = {RDU2170_NO_NODE, RDU2170_NO_NODE};
    p.device_list = {RDU2170_NO_NODE, RDU2170_NO_NODE};
    p.removed_rdu.clear();
    std::fill(std::begin(p.sdv_queue_user), std::end(p.sdv_queue_user), QUEUESDV_NO_USER);
    p.users_allocated = FALSE;
    p.port_intensity = 255;
    p.rdu_direct_text = DIRECT_TEXT_CTL{};
    p.rdu_direct_text.device = SDVIDX_NULL;
    p.rdu_holdoff_time = 0;
    p.rdu_startup_time = rdu2170_startup_ms;
    p.comled_handle = COMLED_NO_HANDLE;
    p.comm_port_lookup = RDU2170_NO_NODE;
    p.comm_port_next = RDU2170_NO_NODE;
    p.clock_refresh_count = 0;
    p.clock_refresh_update = false;
    p.txbuf_index = RDU2170_TXBUFFER_NONE;
    rdu2170_tx_fields_zero(p);
  }
  rdu2170_mailboxes_made = true;
  comm_port_list = {RDU2170_NO_NODE, RDU2170_NO_NODE};
  // rdu2170_shutdown leaves this flag set, so it must be cleared before the new timer task starts.
  rdu2170_timer_stop = false;
  // An auto-reset event, made once and kept through a shutdown, so a later init finds it and does
  // not create another.
  if (rdu2170_timer_event.load() == nullptr) rdu2170_timer_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (rdu2170_timer_task_no.load() == TASK_NONE) {
    const TASKHDL timer = exec_task_assign();
    if (timer != TASK_NONE) {
      // Stored before the task is created, and taken back if the creation fails, so that a later
      // init can try again.
      rdu2170_timer_task_no = timer;
      if (exec_task_create_ex(timer, rdu2170_timer_task, 4000, 0, 0, 0, nullptr, 0, TRUE, __FILE__, __LINE__) !=
          RET_OK) {
        rdu2170_timer_task_no = TASK_NONE;
        exec_task_unassign(timer);
      }
    }
  }
  if (rdu2170_tcr_event == nullptr) {
    // A manual-reset event, unlike the timer's. It is handed to the time code reader only when it
    // has just been created, hence once.
    rdu2170_tcr_event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (rdu2170_tcr_event == nullptr)
      REPORT_ERROR(RPT_FATAL, "");
    else
      tcrSetFrameReportHandle(12, rdu2170_tcr_event);
  }
  return TRUE;
}

void rdu2170_shutdown() {
  for (LPORT lport = 0; lport < RDU2170_PORTS; ++lport) {
    RDU2170_PORT& p = rdu2170_port[lport];
    // Without queue users the port was not set up or is already down, so it holds nothing to
    // release.
    if (!p.users_allocated) continue;
    Rdu2170Locks locks(lport);
    {
      rdu2170_guard hold(p.cs_device_list);
      for (WORD node = p.device_list.start; node != RDU2170_NO_NODE;) {
        SDVIDX at = SDVIDX_NULL;
        const WORD next = queueSDV_forward(p.sdv_queue_user[rdu2170_user_devices], &at, node);
        // The device list is about to be emptied. With the marker cleared, a later set-up or
        // removal of the display does not try to unqueue a node that is gone.
        statdev_info_set(at, rdu2170_info_marker, 0);
        if (next == node) break;
        node = next;
      }
    }
    // A port that is listed or has a task needs the full teardown with its order of steps;
    // otherwise just the LED and the queue users are held.
    if (p.comm_port_lookup != RDU2170_NO_NODE || p.task_no.load() != TASK_NONE) {
      rdu2170_port_down(lport);
    } else {
      rdu2170_led_release(p);
      rdu2170_users_release(p);
    }
  }
  const TASKHDL timer = rdu2170_timer_task_no.load();
  if (timer != TASK_NONE) {
    // Set before the event is signalled, so that the timer task sees it when it wakes.
    rdu2170_timer_stop = true;
    const HANDLE event = rdu2170_timer_event.load();
    if (event != nullptr) SetEvent(event);
    exec_task_delete(timer);
    exec_task_unassign(timer);
    rdu2170_timer_task_no = TASK_NONE;
  }
}

// ---- Driver-table operations ----

BOOL rdu2170_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device) {
  (void)device_address1;
  (void)device_address2;
  (void)device_model;
  (void)first_device;
  if (logical_port >= RDU2170_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  // The serial RDU driver's message settings follow every set-up of this driver.
  rdu_msge::rdu_msg_maxchar = 40;
  rdu_msge::rdu_msg_delay = 60;
  // Tested before the port is registered or locked, so a conflict leaves the port's state
  // untouched.
  if (comm_device_conflict(0, RDU2170_MODEL, logical_port)) {
    REPORT_ERROR(RPT_WARNING, "Port conflict");
    return FALSE;
  }
  statdev_port_register(get_physical_port(RDU2170_MODEL, logical_port), 0);
  const SDVIDX index = static_cast<SDVIDX>(status_device_index);
  RDU2170_PORT& p = rdu2170_port[logical_port];
  BOOL result = TRUE;
  bool came_up = false;
  bool refused = false;
  {
    Rdu2170Locks locks(logical_port);
    // True for the first display of a port. Line, LED, transmit buffer and list entry belong to
    // the port, so further displays skip those steps and are just added to the device list.
    const bool first = !p.users_allocated;
    if (first) {
      for (WORD& user : p.sdv_queue_user) user = queueSDV_user_alloc();
      p.users_allocated = TRUE;
    }
    // An earlier registration goes first, so a display that is set up again has one entry and not
    // two, even if it was on another port before.
    rdu2170_unlist(index);
    {
      rdu2170_guard hold(p.cs_device_list);
      if (queueSDV_after(p.sdv_queue_user[rdu2170_user_devices], index, p.device_list.end, &p.device_list.start,
                         &p.device_list.end)) {
        statdev_info_set(index, rdu2170_info_marker, RDU2170_INFO_MARKER);
        // The display was queued after the old end, so the new end is its own node. rdu2170_unlist
        // needs this node later to take it off.
        statdev_info_set(index, rdu2170_info_node, p.device_list.end);
        statdev_info_set(index, rdu2170_info_port, logical_port);
      }
    }
    // A null or empty format selects the default line format.
    const char* line_format = format != nullptr && *format != '\0' ? format : rdu2170_default_format;
    {
      rdu2170_guard hold(p.cs_startup);
      p.rdu_startup_time = rdu2170_startup_ms;
    }
    if (first) {
      // A failed install makes the set-up return FALSE and start no tasks. The port still goes on
      // to its LED, buffer and list entry, which removal or shutdown releases.
      if (!AsyncInstall(logical_port, PS_STD, line_format, rdu2170_intpt, nullptr)) {
        REPORT_ERROR(RPT_WARNING, "");
        result = FALSE;
      }
      if (p.comled_handle == COMLED_NO_HANDLE) {
        const WORD led = _comled_register3(RDU2170_MODEL, logical_port, 4000, 0, 0, "RDU2170", __FILE__, __LINE__);
        p.comled_handle = led < COMLED_HANDLES ? led : COMLED_NO_HANDLE;
      }
      if (!rdu2170_txbuffer_take(p)) {
        // A configuration fault: the unit goes on without this port.
        REPORT_ERROR(RPT_WARNING, "Too many different RDU ports assigned");
        // The steps above are undone here, so the port looks unused again. The display is unlisted
        // before the queue users are released, because unqueueing needs its user.
        refused = true;
        result = FALSE;
        AsyncUninstall(logical_port);
        rdu2170_led_release(p);
        rdu2170_unlist(index);
        rdu2170_users_release(p);
      } else {
        rdu2170_port_list_append(logical_port);
        rdu2170_tx_fields_zero(p);
        came_up = result != FALSE;
      }
    }
    if (came_up) {
      // Only a port that comes up starts with one token: later set-ups never touch a
      // message in flight.
      rdu2170_drain(&p.rdy);
      rdu2170_drain(&p.startup);
      rdu2170_drain(&p.tx_task_rdy);
      rdu2170_drain(&p.tx_delay);
      rdu2170_drain(&p.tx_open);
      rdu2170_post(&p.tx_open);
    }
    if (result) {
      // Tested at each set-up, not just the first, so a task that could not be created earlier
      // gets another try with the next display.
      if (p.task_no.load() == TASK_NONE) {
        const TASKHDL task = exec_task_assign();
        if (task != TASK_NONE) {
          p.task_no = task;
          p.stop = false;
          // The port number travels in the pointer value itself, so no storage has to outlive this
          // call.
          void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(logical_port));
          if (exec_task_create_ex(task, rdu2170_task, rdu2170_port_stack, 1, 0, 0, arg, logical_port, TRUE, __FILE__,
                                  __LINE__) != RET_OK) {
            p.task_no = TASK_NONE;
            exec_task_unassign(task);
          }
        }
      }
      rdu2170_tx_task_start(logical_port);
    }
  }
  // Done after the locks are released. A refused port has no queue users, so there would be no
  // list to put the display on.
  if (!refused) rdu2170_new_post(index);
  return result;
}

BOOL rdu2170_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device) {
  (void)last_device;
  if (logical_port >= RDU2170_PORTS) return TRUE;
  const SDVIDX index = static_cast<SDVIDX>(status_device_index);
  RDU2170_PORT& p = rdu2170_port[logical_port];
  bool last = false;
  {
    Rdu2170Locks locks(logical_port);
    WORD listed_port = 0xFFFF;
    statdev_info_get(index, rdu2170_info_port, &listed_port);
    rdu2170_unlist(index);
    // A removed display is never composed later: off the changed and new lists.
    const LPORT own = listed_port < RDU2170_PORTS ? listed_port : logical_port;
    RDU2170_PORT& q = rdu2170_port[own];
    if (q.users_allocated) {
      {
        // The same order as in rdu2170_change_post, direct text before changed list; the reverse
        // order could deadlock with a post.
        rdu2170_guard hold(q.cs_direct_text);
        rdu2170_guard changed(q.cs_changed_rdu);
        rdu2170_list_drop(q.sdv_queue_user[rdu2170_user_changed], q.changed_rdu, index);
      }
      rdu2170_guard fresh(q.cs_new_rdu);
      rdu2170_list_drop(q.sdv_queue_user[rdu2170_user_new], q.new_rdu, index);
    }
    if (!p.users_allocated) return TRUE;  // the port never came up
    bool empty;
    {
      rdu2170_guard hold(p.cs_device_list);
      // Looked up after the display is unlisted, so the list itself decides whether this was the
      // last one, and last_device is not needed.
      empty = p.device_list.start == RDU2170_NO_NODE;
    }
    // Every removed display gets its zero ID, the port's last one too: the port goes
    // down only once the zero IDs queued for it have left.
    rdu_remove_request(index);
    if (empty) {
      last = true;
      rdu2170_port_down(logical_port);
    }
  }
  // Left until the locks are released at the end of the block above.
  if (last) statdev_port_unregister(get_physical_port(RDU2170_MODEL, logical_port), 0);
  return TRUE;
}

void rdu2170_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc) {
  (void)physical_port;
  (void)device_index;
  (void)reg;
  (void)init_fnc;
}

// ---- comm_port_list ----

BOOL rdu2170_port_list_append(LPORT logical_port) {
  if (logical_port >= RDU2170_PORTS) return FALSE;
  RDU2170_PORT& p = rdu2170_port[logical_port];
  if (p.comm_port_lookup != RDU2170_NO_NODE) return TRUE;  // listed already
  // Kept because _queue_after moves the end, and the former last port still has to be linked to
  // the new one.
  const WORD last = comm_port_list.end;
  if (!_queue_after(logical_port, last, &comm_port_list.start, &comm_port_list.end, __FILE__, __LINE__))
    return FALSE;
  p.comm_port_lookup = comm_port_list.end;
  p.comm_port_next = RDU2170_NO_NODE;
  // If port 1 is listed and port 0 is added, port 1's comm_port_next becomes port 0's node. For
  // the first port the old end is RDU2170_NO_NODE, no port is found and there is nothing to link.
  const WORD before = rdu2170_listed_port(last);
  if (before < RDU2170_PORTS) rdu2170_port[before].comm_port_next = p.comm_port_lookup;
  return TRUE;
}

BOOL rdu2170_port_list_remove(LPORT logical_port) {
  if (logical_port >= RDU2170_PORTS) return FALSE;
  RDU2170_PORT& p = rdu2170_port[logical_port];
  const WORD node = p.comm_port_lookup;
  if (node == RDU2170_NO_NODE) return FALSE;
  _unqueue(nullptr, node, &comm_port_list.start, &comm_port_list.end, __FILE__, __LINE__);
  // Bridges the gap for the walk: with ports A, B, C listed, removing B gives A the node of C, and
  // removing C instead gives B RDU2170_NO_NODE. It must run before the port's own successor is
  // cleared.
  for (RDU2170_PORT& q : rdu2170_port)
    if (q.comm_port_next == node) q.comm_port_next = p.comm_port_next;
  p.comm_port_lookup = RDU2170_NO_NODE;
  p.comm_port_next = RDU2170_NO_NODE;
  return TRUE;
}

// ---- Remove requests ----

BOOL rdu_remove_request(SDVIDX statdev_index) {
  char address[RDU2170_ADDRESS_SIZE] = {};
  if (statdev_get_address(address, sizeof address, statdev_index) == 0) return FALSE;
  // The second character of the address is the physical port as one hex digit: 'A' gives 10, which
  // is then mapped to the logical port. If it is no hex digit, strtoul leaves end at digit and the
  // request is refused with a warning.
  const char digit[2] = {address[1], '\0'};
  char* end = nullptr;
  const unsigned long pport = std::strtoul(digit, &end, 16);
  const WORD lport = end != digit ? _get_logical_port(RDU2170_MODEL, static_cast<WORD>(pport), FALSE) : 0xFFFF;
  if (lport >= RDU2170_PORTS) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  RDU2170_PORT& p = rdu2170_port[lport];
  {
    rdu2170_guard hold(cs_removed_rdu);
    // The slots are shared by the ports. When none is left the request is dropped and reported,
    // and no zero ID is sent for this display.
    if (rduremtop == 0) {
      REPORT_ERROR(RPT_WARNING, "Too many RDUs removed");
      return FALSE;
    }
    const WORD slot = rduremfreelist[--rduremtop];
    p.removed_rdu.push_back(slot);
    // The address is copied because the request is carried out later, when the device may no
    // longer have it.
    std::snprintf(rdu_remove_request_list[slot], RDU2170_ADDRESS_SIZE, "%s", address);
  }
  // Wakes the port task after cs_removed_rdu is released, so the task does not run straight into a
  // held lock.
  rdu2170_post(&p.rdy);
  return TRUE;
}

// Carries out the oldest request of the port. TRUE means one was handled and the caller should
// call again; FALSE means none is waiting.
BOOL rdu_remove_execute(LPORT logical_port) {
  if (logical_port >= RDU2170_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  RDU2170_PORT& p = rdu2170_port[logical_port];
  Rdu2170Locks locks(logical_port);
  // Held until the end, so the slot's text cannot be replaced while rdu_zero_id_output reads it.
  // It comes after the list and port locks, the order rdu2170_port_down also follows.
  rdu2170_guard hold(cs_removed_rdu);
  if (p.removed_rdu.empty()) return FALSE;
  const WORD slot = p.removed_rdu.front();
  p.removed_rdu.pop_front();
  rdu_zero_id_output(rdu_remove_request_list[slot]);
  if (rduremtop < RDU2170_REMOVE_SLOTS) rduremfreelist[rduremtop++] = slot;
  return TRUE;
}

// ---- Posts of the status-device core ----

void rdu2170_change_post(SDVIDX statdev_index) {
  const LPORT lport = rdu2170_port_of(statdev_index);
  if (lport >= RDU2170_PORTS) return;
  RDU2170_PORT& p = rdu2170_port[lport];
  {
    rdu2170_guard dt(p.cs_direct_text);
    rdu2170_guard changed(p.cs_changed_rdu);
    // Tested under the list's lock, because a post does not hold the port lock and the port may be
    // going down meanwhile.
    if (!p.users_allocated) return;
    const WORD user = p.sdv_queue_user[rdu2170_user_changed];
    // A display is listed once however often it changes: five posts before the list is worked off
    // leave one entry.
    if (!rdu2170_list_has(user, p.changed_rdu, statdev_index))
      queueSDV_after(user, statdev_index, p.changed_rdu.end, &p.changed_rdu.start, &p.changed_rdu.end);
    // Set again by each post, even when the display was already listed.
    p.rdu_holdoff_time = 1000;
  }
  rdu2170_post(&p.rdy);
}

void rdu2170_new_post(SDVIDX statdev_index) {
  const LPORT lport = rdu2170_port_of(statdev_index);
  if (lport >= RDU2170_PORTS) return;
  RDU2170_PORT& p = rdu2170_port[lport];
  {
    rdu2170_guard hold(p.cs_new_rdu);
    if (!p.users_allocated) return;
    // Added without a search for an earlier entry, unlike in rdu2170_change_post, so two set-ups
    // can leave two entries; rdu2170_list_drop removes both.
    queueSDV_after(p.sdv_queue_user[rdu2170_user_new], statdev_index, p.new_rdu.end, &p.new_rdu.start,
                   &p.new_rdu.end);
  }
  rdu2170_post(&p.rdy);
}

BOOL rdu2170_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text) {
  // A null text counts as empty, which asks for a running direct text to stop.
  const char* t = text ? text : "";
  if (std::strcmp(t, "***SSN1") == 0 || std::strcmp(t, "***SSN0") == 0) {
    // These two texts are switches and are not shown: the character at index 6, after "***SSN", is
    // the 1 or 0 that sets the global flag.
    statdev_flag_global_update(32, t[6] == '1' ? TRUE : FALSE);
    statdev_text_global_refresh_request();
  } else if (logical_port < RDU2170_PORTS) {
    RDU2170_PORT& p = rdu2170_port[logical_port];
    rdu2170_guard hold(p.cs_direct_text);
    DIRECT_TEXT_CTL& dt = p.rdu_direct_text;
    if (*t == '\0') {
      if (dt.device != SDVIDX_NULL) dt.stop = TRUE;
    } else {
      // Another display than the current one marks a new start. For the same display the text is
      // simply added to what is already there.
      if (dt.device == SDVIDX_NULL || dt.device != statdev_index) {
        dt.start = TRUE;
        dt.device = statdev_index;
      }
      // Text beyond the room is cut off. With put at RDU2170_DIRECT_TEXT_MAX - 3, a text of ten
      // characters adds three, put reaches the maximum and the NUL goes to that index, so the
      // buffer needs one byte more than the maximum.
      const size_t room = RDU2170_DIRECT_TEXT_MAX > dt.put ? RDU2170_DIRECT_TEXT_MAX - dt.put : 0u;
      const size_t n = std::min(room, std::strlen(t));
      std::memcpy(dt.text + dt.put, t, n);
      dt.put = static_cast<WORD>(dt.put + n);
      dt.text[dt.put] = '\0';
    }
  }
  // Posted in every case, also for a switch or a port out of range, and after cs_direct_text has
  // been released.
  statdev_change_post(statdev_index, TRUE);
  return TRUE;
}

// ---- The port iterator ----

BOOL rdu2170_port_lock(WORD* lport, WORD* current, WORD* next) {
  if (rdu_cpl_hdl == 0xFFFF) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  // 0xFFFF marks the first step of a walk. The list lock is taken here once and stays held from
  // port to port until the walk ends.
  if (*lport == 0xFFFF) {
    lock_comm_port_list(rdu_cpl_hdl);
    *current = comm_port_list.start;
    // No port is listed: FALSE is returned with nothing locked, so the caller must not call
    // rdu2170_port_unlock.
    if (*current == RDU2170_NO_NODE) {
      unlock_comm_port_list(rdu_cpl_hdl);
      return FALSE;
    }
  }
  // The order comes from the ports' own nodes and successors, kept with the list under
  // its lock, which the walk holds: no step through the queue pool (and its gate).
  const WORD port = rdu2170_listed_port(*current);
  // If no port owns the node, following falls back to *current, so the test below catches this
  // case together with a node that follows itself. Both end the walk with the list unlocked.
  const WORD following = port < RDU2170_PORTS ? rdu2170_port[port].comm_port_next : *current;
  if (following == *current) {
    REPORT_ERROR(RPT_FATAL, "");
    unlock_comm_port_list(rdu_cpl_hdl);
    return FALSE;
  }
  *lport = port;
  *next = following;
  // The port lock comes after the list lock, as in Rdu2170Locks. On TRUE the caller holds both.
  lockw_logical_port(RDU2170_MODEL, port);
  if (rdu2170_seams.walk_locked) rdu2170_seams.walk_locked(port);
  return TRUE;
}

BOOL rdu2170_port_unlock(WORD lport, WORD* current, WORD* next) {
  unlockw_logical_port(RDU2170_MODEL, lport);
  // This was the last port, so the list lock taken at the first step is released as well.
  if (*next == RDU2170_NO_NODE) {
    unlock_comm_port_list(rdu_cpl_hdl);
    return FALSE;
  }
  *current = *next;
  // TRUE leaves the list locked, and the caller has to go on with rdu2170_port_lock. A walk that
  // is broken off here would keep the list locked.
  return TRUE;
}

}  // namespace rdu2170

namespace rdu2170 {

// The table through which the status-device core and the tally pass reach this driver. port_lock
// and port_unlock work as a pair, called in turn until one of them returns FALSE.
const DRIVER_DESC rdu2170_driver = {
    .name = "RDU2170",
    .eval_form = SD_EVAL_TALLY,
    .change_post = rdu2170_change_post,
    .takes_direct_text = TRUE,
    .direct_text_setup = rdu2170_direct_text_setup,
    .central_model = RDU2170_MODEL,
    .central_group = 2,
    .port_lock = rdu2170_port_lock,
    .port_unlock = rdu2170_port_unlock,
};

}  // namespace rdu2170
