// The serial RDU port driver (see rdu_msge_port.h).
#include "drivers/display/rdu_msge_port.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/common/drv_task.h"
#include "drivers/display/display_port.h"
#include "drivers/display/rdu_msge_internal.h"
#include "drivers/umd/umd_time.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/timebase.h"
#include "comm/comm_wait.h"
#include "statdev/clock1.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_update.h"
#include "statdev/tcr.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/tally_sdr.h"
#include "tally/variable.h"

namespace rdu_msge {

// Runs one task per serial port: it waits out the start-up time, sends IDs and clocks, then loops
// over clocks, background refreshes, evaluations, changes, new displays and removals. Callers on
// other threads put work on lists in the port's record and post its mailbox; the task takes it
// off. Where locks nest, the order is prelock, port lock, cs_direct_text, cs_changed_rdu;
// cs_removed_rdu comes inside the port lock. The task closes its port once no display is listed
// and no removal waits, and a later set-up starts it again. A separate timer task tells the ports
// when clocks need sending.
RDU_PORT_CTRL rdu_port_ctrl[RDU_MSG_PORTS];
// Set once the port records hold their empty lists: before that no port is in use.
std::atomic<bool> rdu_port_records_ready{false};
// Marks the ports whose changed list has entries waiting; any non-zero value makes rdu_msg_busy
// answer TRUE.
std::atomic<DWORD> changed_rdu_port{0};
const BOOL rdu_msg_self_tally = TRUE;
// Debug counters, advanced by rdu_port_count: index 1 counts ID passes, index 2 counts rounds in
// which a background refresh was due.
BYTE rdu_msg_event[RDU_EVENT_COUNTERS] = {};
// Holds a copy of each removed display's address, because the zero ID is sent later by the port
// task, when the display's own record may be gone.
char rdu_remove_request_list[RDU_REMOVE_SLOTS][RDU_MSG_ADDRESS_SIZE] = {};
// Free slots of rdu_remove_request_list, kept as a stack shared by all ports; the entries below
// rduremtop are the valid ones.
WORD rduremfreelist[RDU_REMOVE_SLOTS] = {};
// Number of free slots left. It is 0 until rdu_msg_init fills the stack, and at 0 a removal gets
// no zero ID.
WORD rduremtop = 0;
// One mutex for all ports, since they draw on the same slots; it also guards each port's
// removed_rdu list.
std::recursive_mutex cs_removed_rdu;
// Optional hooks called at fixed points of the port task. They are null by default, so every call
// tests its pointer first.
RDU_PORT_SEAMS rdu_port_seams = {nullptr, nullptr, nullptr};
// Manual-reset event that the port tasks poll without waiting to notice a time-code frame; made
// once and kept over later starts.
HANDLE rdu_msg_tcr_event = nullptr;

namespace {

// Model value of a record that no set-up has filled in; a port task that starts with it reports a
// fatal error.
constexpr WORD rdu_port_model_none = 141;
constexpr WORD rdu_port_model_rdu2170 = 107;
// Start-up wait before the first ID goes out; each further set-up on the port puts it back to this
// value.
constexpr short rdu_port_startup_ms = 10000;
constexpr short rdu_port_startup_step = 250;
// A device that arrives while less than rdu_port_startup_ending is left lifts the remaining wait
// to this value.
constexpr short rdu_port_startup_extension = 4000;
constexpr short rdu_port_startup_ending = 2000;
// Longest mailbox wait of the main loop in ms; the fast value is used while new displays or a
// forced clock update are being worked off.
constexpr LONG rdu_port_pend_idle = 250;
constexpr LONG rdu_port_pend_fast = 20;
// Shortest time between two background refreshes; the busy value applies while changed displays
// are waiting.
constexpr LONG rdu_port_background_ms = 1000;
constexpr LONG rdu_port_background_busy_ms = 5000;
constexpr LONG rdu_port_sync_period = 60000;
constexpr DWORD rdu_port_clock_buffer = 512;
// Used when neither the installer, the display type nor the driver table gives a format, and again
// when the last three-line SD_RDU_2110 leaves a port without its own format.
const char rdu_port_default_format[] = "38400/7/e/2";

using rdu_port_guard = std::lock_guard<std::recursive_mutex>;

// The state of the driver's own threads.
std::atomic<TASKHDL> rdu_timer_task_no{TASK_NONE};
// Set before the timer event is signalled, so that the woken task can tell a stop from a time-code
// report.
std::atomic<bool> rdu_timer_stop{false};
std::atomic<HANDLE> rdu_timer_event{nullptr};  // the timer task's time-code status event
// Global intensity at the last look, so that rdu_msg_intensity_update acts on a real change and
// not on every call.
WORD rdu_intensity_seen = 0;
// Keeps a second rdu_msg_init from setting up mailboxes that already exist.
bool rdu_port_mailboxes_made = false;
// The node the background step of each port holds out of its device list, and
// whether a removal claimed it meanwhile (both under the port's comm-port lock).
WORD rdu_port_held_node[RDU_MSG_PORTS];
bool rdu_port_held_removed[RDU_MSG_PORTS];

// Counts for the one port picked by debug_channel, or for every port when that is 255; a counter
// number past the array is ignored.
void rdu_port_count(LPORT lport, WORD counter) {
  if ((debug_channel == lport || debug_channel == 255) && counter < RDU_EVENT_COUNTERS) ++rdu_msg_event[counter];
}

// Holds the status-device prelock for a scope. Declare it before the LogicalPortLock, so that it
// is taken first and released last; copying is barred because a copy would release it twice.
class RduPreLock {
 public:
  RduPreLock() { statdev_port_prelock(TRUE); }
  ~RduPreLock() { statdev_port_prelock(FALSE); }
  RduPreLock(const RduPreLock&) = delete;
  RduPreLock& operator=(const RduPreLock&) = delete;
};

void rdu_port_changed_bit(LPORT lport, bool set) { dport_changed_bit(changed_rdu_port, lport, set); }

// FALSE also for an index without a record. Set-up and removal both use this test, so
// rdu_2110_count goes up and down by the same rule.
bool rdu_port_three_line_2110(SDVIDX index) {
  STATDEV_READ(r, index);
  return r.sd != nullptr && r.sd->type == SD_RDU_2110 && !rdu_five_line(r.sd->type, r.sd->flags);
}

bool rdu_port_five_line_2110(SDVIDX index) {
  STATDEV_READ(r, index);
  return r.sd != nullptr && rdu_five_line(r.sd->type, r.sd->flags);
}

// Turns every port number outside the table into 0xFFFF, so callers need a single range check
// before they index the port records.
LPORT rdu_port_of_display(SDVIDX index) {
  const WORD lport = _get_logical_port(RDU_MODEL_RDUHDLR, statdev_get_pport(index), TRUE);
  return lport < RDU_MSG_PORTS ? lport : 0xFFFF;
}

// Puts one port's record back to its idle state. It runs from rdu_msg_init before the records are
// marked ready, so no reader relies on it yet.
void rdu_port_fields_reset(LPORT lport) {
  RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
  dport_fields_reset(p, rdu_port_startup_ms);
  p.comm_port_lookup = 0xFFFF;
  p.clock_refresh_count = 0;
  p.clock_refresh_update = false;
  p.comled_handle = 0xFFFF;
  p.model = rdu_port_model_none;
  rdu_port_held_node[lport] = DPORT_NO_NODE;
  rdu_port_held_removed[lport] = false;
  rdu_port_changed_bit(lport, false);
}

// Does nothing for a port that got no LED handle, which lets the task call it on every pass
// without a test of its own.
void rdu_port_led(RDU_PORT_CTRL& p, DWORD ms) {
  if (p.comled_handle != 0xFFFF) comled_update(p.comled_handle, ms);
}

// The task ends at a stop request (driver end and tests).
bool rdu_port_stopping(LPORT lport, TASKHDL task) { return dport_stopping(rdu_port_ctrl[lport], task); }

// The display is queued before the post, so the task finds it there when the post wakes it.
void rdu_msg_new_post(LPORT lport, SDVIDX index) {
  RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
  dport_new_queue(p, index);
  dport_post(&p.rdy);
}

// Takes a display off the port's device list through its info words; a display the
// background step holds out is left to that step. Under the port's comm-port lock.
void rdu_port_unlist(SDVIDX index) {
  WORD marker = 0;
  statdev_info_get(index, DPORT_INFO_MARKER, &marker);
  // The marker says that the info words belong to this driver's list. It is cleared below, so a
  // second call for the same display stops here and cannot unlink the node twice.
  if (marker != RDU_INFO_MARKER) return;
  WORD node = DPORT_NO_NODE;
  WORD lport = 0xFFFF;
  statdev_info_get(index, DPORT_INFO_NODE, &node);
  statdev_info_get(index, DPORT_INFO_PORT, &lport);
  if (lport >= RDU_MSG_PORTS) return;
  RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
  // Taken here as well because the early exits of _rdu_remove_request call without it; its main
  // path already holds the lock, so the lock has to nest.
  LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
  statdev_info_set(index, DPORT_INFO_MARKER, 0);
  // The held node is on no list at this moment, so unlinking it would damage the chain. The flag
  // tells rdu_port_background to free it instead of listing it again.
  if (node == rdu_port_held_node[lport]) {
    rdu_port_held_removed[lport] = true;
    return;
  }
  // The display is on the list in the normal way: its node is taken out and freed under the lock.
  unqueueSDV(p.sdv_queue_user[DPORT_USER_DEVICES], nullptr, node, &p.device_list.start, &p.device_list.end);
}

// ---- Clocks ----

void rdu_port_clock_write(LPORT lport, WORD* count, RTIME snapshot, bool direct) {
  char buffer[rdu_port_clock_buffer];
  const DWORD thread = 0;
  _rdu_msg_buffer_open(lport, __LINE__, thread);
  // The count goes in and out: clock_refresh works on the caller's variable, and the callers read
  // from it how many clocks are still to do.
  const WORD length = clock_refresh(lport, buffer, sizeof buffer, count, snapshot);
  // With nothing to send the write is skipped, but the close below still runs, so each open has
  // its close.
  if (length > 0) {
    // The main loop uses the direct writer, the first clock output after the ID phase the ordinary
    // one.
    if (direct)
      _rdu_msg_buffer_write_direct(lport, buffer, length, thread);
    else
      _rdu_msg_buffer_write(lport, buffer, length, __LINE__, static_cast<WORD>(thread));
  }
  _rdu_msg_buffer_close(lport, static_cast<WORD>(thread));
}

// Sends the display's clock parameters. The ID phase calls it just before the display's content,
// the background step just after a repeated ID; with no parameters the buffer is not even opened.
void rdu_port_clock_map(LPORT lport, SDVIDX index) {
  char buffer[rdu_port_clock_buffer];
  const WORD length = clock_system_parameter_refresh(index, buffer, sizeof buffer, TRUE);
  if (length == 0) return;
  _rdu_msg_buffer_open(lport, __LINE__, 0);
  _rdu_msg_buffer_write(lport, buffer, length, __LINE__, 0);
  _rdu_msg_buffer_close(lport, 0);
}

RTIME rdu_port_now() {
  RTIME t{};
  get_current_time(&t, 1000);
  return t;
}

// ---- The port task ----

// Start-up wait: until rdu_startup_time has run out. FALSE when the task was stopped.
bool rdu_port_startup_wait(LPORT lport, TASKHDL task) {
  RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
  for (;;) {
    // Waits in steps, not in one piece, so that the LED stays lit and a stop request is noticed
    // within about 250 ms.
    exec_mailbox_pend(nullptr, &p.startup, umd_ms(rdu_port_startup_step));
    rdu_port_led(p, 4000);
    bool done = false;
    {
      // Set-ups and rdu_msg_new_device change the remaining time from other threads, so the test
      // and the subtraction must be one step.
      rdu_port_guard hold(p.cs_startup);
      if (p.rdu_startup_time < 1) {
        done = true;
      } else {
        // Starting from 10000, forty steps of 250 bring the time to 0, and the fortieth step
        // already reports done.
        p.rdu_startup_time = static_cast<short>(p.rdu_startup_time - rdu_port_startup_step);
        done = p.rdu_startup_time < 1;
      }
    }
    // Tested before done: a stop in the last step must not lead into the ID phase.
    if (rdu_port_stopping(lport, task)) return false;
    if (done) return true;
  }
}

// ID phase: passes of five displays while the previous pass wrote an ID. Each message
// waits for the line (the one before it to leave the buffer) before the port's lock is
// taken, and the lock is held for one message only: a set-up or removal (the duplicate
// name check of any display's set-up takes every display port's lock) comes in between
// two, never after a pass of five displays' IDs and contents on a line that takes
// nothing, each waiting out its 500 ms.
bool rdu_port_id_phase(LPORT lport, TASKHDL task) {
  RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
  RDU_MSG_CTRL& c = rdu_msg_ctrl[lport];
  bool reset_sent = false;
  // Repeats until a whole pass has written neither a reset nor an ID, so displays set up during
  // the phase are still picked up.
  for (bool wrote = true; wrote;) {
    wrote = false;
    rdu_port_led(p, 4000);
    if (!reset_sent) {
      _rdu_msg_buffer_wait_free(lport, __LINE__);
      LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
      // An empty list leaves reset_sent clear, so the reset is tried again in the next pass, if
      // there is one.
      if (p.device_list.start != DPORT_NO_NODE) {
        reset_sent = true;
        // The ID reset goes out at most once per phase, and not at all when the port has an
        // SD_RDU_VEZIZOD or a three-line SD_RDU_2110. A reset that was written asks for one more
        // pass.
        if (c.vezizod_count == 0 && c.rdu_2110_count == 0 && rdu_msg_id_reset_output(lport, 0) > 0) wrote = true;
      }
    }
    for (int i = 0; i < 5; ++i) {
      _rdu_msg_buffer_wait_free(lport, __LINE__);
      SDVIDX index = SDVIDX_NULL;
      {
        LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
        // Leaves this pass, not the phase: whether another pass follows still depends on wrote.
        if (p.device_list.start == DPORT_NO_NODE) break;
        index = dport_head(p);
        // A display already marked as having its ID gets its clock parameters and content only. It
        // does not set wrote, which is what lets the phase come to an end.
        if (statdev_id_init_flag(index)) {
          rdu_port_clock_map(lport, index);
          _rdu_message_output(lport, index, FALSE, FALSE, 0);
          dport_rotate(p);
          continue;
        }
        if (_rdu_id_output(lport, index, FALSE, 0)) wrote = true;
        // Advances the refresh count that the background step later uses to decide when the ID is
        // due again.
        statdev_id_refresh_count(index);
      }
      // Its content once its ID has left. A display removed meanwhile is not followed by
      // the next one's content: that one is looked at afresh, its ID first.
      _rdu_msg_buffer_wait_free(lport, __LINE__);
      LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
      if (p.device_list.start == DPORT_NO_NODE) break;
      if (dport_head(p) != index) continue;
      rdu_port_clock_map(lport, index);
      _rdu_message_output(lport, index, FALSE, FALSE, 0);
      dport_rotate(p);
    }
    rdu_port_count(lport, 1);
    if (rdu_port_stopping(lport, task)) return false;
  }
  return true;
}

// Background refresh of the display at the head of the device list; TRUE when busy.
bool rdu_port_background(LPORT lport, LONG sync_timer, bool& sync_sent) {
  RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
  const WORD user = p.sdv_queue_user[DPORT_USER_DEVICES];
  WORD node = DPORT_NO_NODE;
  SDVIDX index = SDVIDX_NULL;
  {
    LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
    if (p.device_list.start == DPORT_NO_NODE) return false;
    node = p.device_list.start;
    // Takes the node out without freeing it, so the slow output below can run without the port
    // lock. The two held variables let a removal in that time find out where the node is.
    queueSDV_unlink(user, &index, node, &p.device_list.start, &p.device_list.end);
    rdu_port_held_node[lport] = node;
    rdu_port_held_removed[lport] = false;
  }
  if (rdu_port_seams.background_held) rdu_port_seams.background_held(lport);
  bool busy = false;
  // The sync output replaces the normal refresh for this round. sync_sent is shared with
  // rdu_port_changed_drain, so one of the two sends it per period.
  if (sync_timer == 0 && !sync_sent) {
    _rdu_message_output(lport, index, TRUE, TRUE, 0);
    sync_sent = true;
    busy = true;
  } else if (_rdu_message_output(lport, index, TRUE, FALSE, 0) > 0) {
    // Repeats the ID with every eighth refresh that wrote something, for example at counts 8, 16
    // and 24, so that a display that lost its ID gets it back.
    if (statdev_id_refresh_count(index) % 8 == 0) {
      _rdu_id_output(lport, index, get_clock_assignment_count(lport) > 0 ? TRUE : FALSE, 0);
      rdu_port_clock_map(lport, index);
      busy = true;
    }
  }
  LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
  rdu_port_held_node[lport] = DPORT_NO_NODE;
  if (rdu_port_held_removed[lport]) {
    // Removed while held: free the node instead of listing it again.
    rdu_port_held_removed[lport] = false;
    WORD start = DPORT_NO_NODE;
    WORD end = DPORT_NO_NODE;
    // unqueueSDV frees a node by taking it off a list, so the loose node is first put on a private
    // list of its own.
    queueSDV_link_after(user, node, end, &start, &end);
    unqueueSDV(user, nullptr, node, &start, &end);
  } else {
    // Goes back in at the tail, so the next round takes another display and all of them get their
    // turn.
    queueSDV_link_after(user, node, p.device_list.end, &p.device_list.start, &p.device_list.end);
  }
  return busy;
}

// Sends the changed displays (comm-port lock, cs_direct_text and cs_changed_rdu held).
bool rdu_port_changed_drain(LPORT lport, LONG sync_timer, bool& sync_sent) {
  RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
  const WORD user = p.sdv_queue_user[DPORT_USER_CHANGED];
  bool busy = false;
  while (p.changed_rdu.start != DPORT_NO_NODE) {
    SDVIDX index = SDVIDX_NULL;
    unqueueSDV(user, &index, p.changed_rdu.start, &p.changed_rdu.start, &p.changed_rdu.end);
    // True for the first display of a new sync period. If its sync output writes nothing,
    // sync_sent stays clear and the next display in the list tries.
    const bool sync = sync_timer == 0 && !sync_sent;
    const WORD written = _rdu_message_output(lport, index, FALSE, sync ? TRUE : FALSE, 0);
    if (written > 0 && sync) {
      // The sync output is followed by the display's normal output, so the change itself is sent
      // as well.
      _rdu_message_output(lport, index, FALSE, FALSE, 0);
      sync_sent = true;
    }
    busy = true;
  }
  // Cleared while cs_changed_rdu is still held. rdu_msg_change_post sets the mark under the same
  // mutex, so a change queued right after this keeps its mark.
  rdu_port_changed_bit(lport, false);
  return busy;
}

// Thread routine of one port; the argument is the port number itself, not a pointer to data. A
// stop request makes it return and leaves the port's clean-up to rdu_msg_shutdown, while an exit
// for lack of displays cleans up here.
DWORD rdu_msg_task(void* arg) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(arg));
  if (lport >= RDU_MSG_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
  RDU_MSG_CTRL& c = rdu_msg_ctrl[lport];
  // Read once and kept: at exit p.task_no is set to none before exec_task_terminate needs the
  // number.
  const TASKHDL task = p.task_no.load();
  RTIME snapshot = rdu_port_now();
  if (p.model == rdu_port_model_none) REPORT_ERROR(RPT_FATAL, "");
  rdu_port_setup(lport);
  rdu_port_led(p, 10000);
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  if (!rdu_port_startup_wait(lport, task)) return 0;
  dbg_printf("\nrdu_msg startup done, sending IDs... ");
  if (!rdu_port_id_phase(lport, task)) return 0;
  dbg_printf("\nrdu_msg IDs done ");
  // Sends the clocks until none is left. A round that does not lower the count ends the loop,
  // which would otherwise run forever.
  for (WORD count = get_clock_assignment_count(lport); count != 0;) {
    const WORD before = count;
    rdu_port_clock_write(lport, &count, snapshot, false);
    if (count == before) break;
  }
  LONG pend = rdu_port_pend_idle;
  LONG background_interval = rdu_port_background_ms;
  LONG foreground = 0;
  LONG clock_counter = 0;
  LONG sync_timer = 0;
  bool sync_sent = false;
  bool frame_seen = false;
  DWORD last_tick = exec_timer_tick();
  for (;;) {
    p.inmainloop = true;
    // Checked at the top of each pass, which every continue below leads back to.
    if (rdu_port_stopping(lport, task)) return 0;
    const bool clocks = get_clock_assignment_count(lport) > 0;
    bool time_sync = false;
    // A post ends the wait early; otherwise it runs out after pend ms and the pass counts as a
    // clock tick.
    const RETURN_CODE rc = exec_mailbox_pend(nullptr, &p.rdy, umd_ms(static_cast<DWORD>(pend)));
    const DWORD now_tick = exec_timer_tick();
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    const LONG elapsed = static_cast<LONG>(now_tick - last_tick);
    last_tick = now_tick;
    bool frame = false;
    if (clocks && rdu_msg_tcr_event != nullptr) {
      const bool signalled = _WaitForSingleObject(rdu_msg_tcr_event, 0, __FILE__, __LINE__) == WAIT_OBJECT_0;
      // The event can stay signalled over several passes; only the change from clear to signalled
      // counts as a new frame, or the clocks would be sent on every pass.
      frame = signalled && !frame_seen;
      frame_seen = signalled;
    }
    if (frame) {
      time_sync = true;
      snapshot = rdu_port_now();
    } else if (rc == EXEC_RET_TIMEOUT) {
      // Without a time-code reference the snapshot follows the system time about once a second:
      // four timeouts of 250 ms add up to 1000, which passes 999. While the clock is on hold the
      // old snapshot stays.
      if (!clock_on_hold() && !clock_reference_present()) {
        clock_counter += elapsed;
        if (clock_counter > 999) {
          snapshot = rdu_port_now();
          clock_counter = 0;
        }
      }
      // Any timeout lets waiting clocks go out, even when the snapshot was not renewed. A wake-up
      // by a post leaves time_sync clear.
      time_sync = true;
    } else if (rc != RET_OK) {
      REPORT_ERROR(RPT_FATAL, "");
    }
    rdu_port_led(p, 4000);
    {
      rdu_port_guard dt(c.cs_direct_text);
      rdu_port_guard changed(p.cs_changed_rdu);
      // Counted in requested waits, not in measured time, and held at 0 so that it cannot go
      // negative.
      p.rdu_holdoff_time = static_cast<short>(std::max<LONG>(0, p.rdu_holdoff_time - pend));
    }
    sync_timer += pend;
    // sync_timer is exactly 0 only in the pass that rolls over, since every later pass adds pend
    // first. With waits of 250 ms that is after 240 passes, at 60000, and the sync output has just
    // that pass in which to go out.
    if (sync_timer > rdu_port_sync_period - 1) {
      sync_timer = 0;
      sync_sent = false;
    }
    foreground += elapsed;
    bool busy = false;
    bool direct = false;
    {
      rdu_port_guard dt(c.cs_direct_text);
      // A direct text that is active or about to start suspends parameter strings, clocks and
      // background refreshes, which keeps the line for the text.
      direct = c.rdu_direct_text.start || c.rdu_direct_text.device != SDVIDX_NULL;
    }
    if (!direct) {
      char copy[COMM_PARAM_INFO_SIZE];
      // Parameter strings are applied here by the port's own task, between two messages, from a
      // private copy.
      if (comm_paramset_request3(lport, copy, sizeof copy) != nullptr) rdu_msg_paramset_fnc(lport, copy);
      pend = rdu_port_pend_idle;
      // Clocks go out on a frame or timeout when any are due, or at once when the timer task has
      // asked for an update.
      if ((p.clock_refresh_count.load() != 0 && time_sync) || p.clock_refresh_update.load()) {
        WORD count = p.clock_refresh_count.load();
        rdu_port_clock_write(lport, &count, snapshot, true);
        // Stores what clock_refresh left, so clocks that did not fit are continued in the next
        // pass.
        p.clock_refresh_count = count;
        if (p.clock_refresh_update.load()) pend = rdu_port_pend_fast;
      } else if (foreground >= background_interval) {
        foreground = 0;
        {
          rdu_port_guard changed(p.cs_changed_rdu);
          // Chosen for the next round: with changes waiting the background steps back to every 5
          // s, otherwise it runs every second.
          background_interval =
              p.changed_rdu.start != DPORT_NO_NODE ? rdu_port_background_busy_ms : rdu_port_background_ms;
        }
        if (rdu_port_background(lport, sync_timer, sync_sent)) busy = true;
        rdu_port_count(lport, 2);
      }
      // The forced update is over once no clock is left; until then the fast wait applies.
      if (p.clock_refresh_count.load() == 0) p.clock_refresh_update = false;
      {
        rdu_port_guard changed(p.cs_changed_rdu);
        // The post that announced these changes may already be used up, and the continue below
        // skips the drain. A new post makes the next wait return at once.
        if (p.changed_rdu.start != DPORT_NO_NODE) dport_post(&p.rdy);
      }
      if (busy) continue;
    }
    // Comes before the drain, so displays whose result changes here are sent in the same pass.
    _rdu_msg_evaluate(lport);
    {
      LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
      rdu_port_guard dt(c.cs_direct_text);
      rdu_port_guard changed(p.cs_changed_rdu);
      // Restarts the background interval, so that no refresh is overdue at the moment the direct
      // text ends.
      if (c.rdu_direct_text.start || c.rdu_direct_text.device != SDVIDX_NULL) foreground = 0;
      if (rdu_port_changed_drain(lport, sync_timer, sync_sent)) busy = true;
    }
    SDRwait_release();
    if (busy) continue;
    SDVIDX fresh = SDVIDX_NULL;
    {
      LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
      rdu_port_guard hold(p.cs_new_rdu);
      if (p.new_rdu.start != DPORT_NO_NODE) {
        // One new display per pass. It gets its ID here, and the tally update request takes care
        // of its state.
        unqueueSDV(p.sdv_queue_user[DPORT_USER_NEW], &fresh, p.new_rdu.start, &p.new_rdu.start, &p.new_rdu.end);
        _rdu_id_output(lport, fresh, FALSE, 0);
        tally_sdr_update_request(fresh);
      }
    }
    if (fresh != SDVIDX_NULL) {
      // The short wait and the continue bring the next new display within about 20 ms, ahead of
      // removals and the exit check.
      pend = rdu_port_pend_fast;
      continue;
    }
    // Handles one removal per pass and starts over, so the exit check below is reached only after
    // a pass that found none.
    if (_rdu_remove_execute(lport)) continue;
    {
      rdu_port_guard changed(p.cs_changed_rdu);
      if (p.changed_rdu.start != DPORT_NO_NODE) dport_post(&p.rdy);
    }
    {
      // A port about to stop lets its last frame (a zero ID) leave first: stopping the
      // port stops the transmitter, and a display that misses its zero ID keeps its old
      // ID and text. The wait is bounded and holds no lock.
      bool last = false;
      {
        LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
        rdu_port_guard hold(cs_removed_rdu);
        last = p.device_list.start == DPORT_NO_NODE && p.removed_rdu.empty();
      }
      if (last) rdu_msg_tx_drain(lport);
    }
    bool stopped = false;
    {
      // The prelock comes before the port lock, in the same order as in rdu_port_setup.
      RduPreLock pre;
      LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
      bool removals = false;
      {
        rdu_port_guard hold(cs_removed_rdu);
        removals = !p.removed_rdu.empty();
      }
      // Tested again although last was worked out above: no lock was held during the drain, and a
      // set-up may have listed a display since.
      if (p.device_list.start == DPORT_NO_NODE && !removals) {
        if (rdu_port_seams.exit_decided) rdu_port_seams.exit_decided(lport);
        rdu_port_remove(lport);
        // Under the port lock: a set-up after this sees no task and starts one.
        p.task_no = TASK_NONE;
        stopped = true;
      }
    }
    if (stopped) {
      if (rdu_port_seams.exit_unlocked) rdu_port_seams.exit_unlocked(lport);
      // The guards of the block above are gone by now, so the task does not end while it holds a
      // lock.
      exec_task_terminate(task);
    }
  }
}

// Waits for time-code status reports and asks every port for a clock update on each. It also
// renews the clock counts of all ports after every report or after 10 s without one.
DWORD rdu_msg_timer_task(void*) {
  const HANDLE event = rdu_timer_event.load();
  tcrSetReportHandle(TCR_RPT_TCSTATUS, event);
  for (;;) {
    if (exec_task_return(rdu_timer_task_no.load())) break;
    if (rdu_timer_stop.load()) {
      // The stop asks the executive to end this task right after it set the flag:
      // the next checkpoint ends the thread.
      umd_pause(1);
      continue;
    }
    const DWORD rc = event ? _WaitForSingleObject(event, umd_ms(10000), __FILE__, __LINE__) : WAIT_TIMEOUT;
    // A stop signals the same event. Without this test it would be taken for a time-code report
    // and start a clock update on every port.
    if (rdu_timer_stop.load()) continue;
    if (rc == WAIT_OBJECT_0) {
      // With a reference present the update is held back for two seconds after the report.
      if (clock_reference_present()) umd_pause(2000);
      for (RDU_PORT_CTRL& p : rdu_port_ctrl) p.clock_refresh_update = true;
    } else if (rc != WAIT_TIMEOUT) {
      REPORT_ERROR(RPT_FATAL, "");
    }
    for (LPORT lport = 0; lport < RDU_MSG_PORTS; ++lport)
      rdu_port_ctrl[lport].clock_refresh_count = get_clock_assignment_count(lport);
  }
  // The report handle is withdrawn before the task ends, so no further reports are directed at its
  // event.
  tcrSetReportHandle(TCR_RPT_TCSTATUS, nullptr);
  return 0;
}

// ---- Parameters ----

// A display whose result changed in an evaluation: sent, and its tally reported.
void rdu_port_evaluated(SDVIDX index) {
  // Callback for both evaluation routines. It only queues the display, and the drain that follows
  // _rdu_msg_evaluate in the task sends it.
  rdu_msg_change_post(index);
  tally_sdr_update_request(index);
}

// Publishes a parameter as a variable with the port number in its name: "_READVAR_INTNS-%02d" with
// port 3 gives "_READVAR_INTNS-03".
void rdu_port_publish(const char* format, LPORT lport, WORD value) {
  char name[40];
  char text[12];
  std::snprintf(name, sizeof name, format, lport);
  std::snprintf(text, sizeof text, "%u", value);
  set_variable(static_cast<HASH_HDL>(-1), 2, name, text);
}

}  // namespace

// ---- Driver start and end ----

BOOL rdu_msg_init() {
  rdu_msg_tx_init();
  {
    rdu_port_guard hold(cs_removed_rdu);
    // Filled downwards so that slot 0 lies on top of the stack and is the first one handed out.
    for (WORD i = 0; i < RDU_REMOVE_SLOTS; ++i) rduremfreelist[i] = static_cast<WORD>(RDU_REMOVE_SLOTS - 1 - i);
    rduremtop = RDU_REMOVE_SLOTS;
  }
  rdu_msg_maxchar = 46;
  rdu_msg_delay = 1;
  for (LPORT lport = 0; lport < RDU_MSG_PORTS; ++lport) {
    RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
    if (!rdu_port_mailboxes_made) {
      exec_mailbox_setup(&p.rdu_tx_rdy);
      exec_mailbox_setup(&p.rdy);
      exec_mailbox_setup(&p.startup);
    }
    rdu_port_fields_reset(lport);
  }
  rdu_port_mailboxes_made = true;
  rdu_msg_pace = FALSE;
  // Taken over as already seen, so the first intensity check does not send anything unless the
  // value has changed since.
  rdu_intensity_seen = rdu_global_intensity;
  rdu_timer_stop = false;
  // Made here, before the task runs, so that a stop can always wake its wait.
  if (rdu_timer_event.load() == nullptr) rdu_timer_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (rdu_timer_event.load() == nullptr) REPORT_ERROR(RPT_FATAL, "");
  const TASKHDL timer = exec_task_assign();
  if (timer != TASK_NONE) {
    rdu_timer_task_no = timer;
    if (exec_task_create_ex(timer, rdu_msg_timer_task, 4000, 1, 0, 0, nullptr, 0, TRUE, __FILE__, __LINE__) !=
        RET_OK) {
      // If the task cannot be created its number is given back, and rdu_msg_shutdown then finds no
      // timer to stop.
      rdu_timer_task_no = TASK_NONE;
      exec_task_unassign(timer);
    }
  }
  // The frame event is made and registered once: the reader keeps a few frame users
  // only, and a later start keeps the registration it has.
  if (rdu_msg_tcr_event == nullptr) {
    rdu_msg_tcr_event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (rdu_msg_tcr_event == nullptr)
      REPORT_ERROR(RPT_FATAL, "");
    else
      tcrSetFrameReportHandle(12, rdu_msg_tcr_event);
  }
  for (RDU_PORT_CTRL& p : rdu_port_ctrl) p.clock_refresh_update = false;
  // Set last: rdu_msg_port_used answers FALSE until every record has been reset, because zeroed
  // memory is not the same as an empty list.
  rdu_port_records_ready = true;
  return TRUE;
}

void rdu_msg_shutdown() {
  for (LPORT lport = 0; lport < RDU_MSG_PORTS; ++lport) {
    RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
    // A task stopped from outside returns without closing its port, so that is done here after it
    // has ended.
    if (drv_task_stop(p.task_no, p.stop, &p.rdy)) {
      LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
      rdu_port_remove(lport);
    }
    // Runs for every port, with or without a task, and only after the task that used the lists has
    // stopped.
    dport_users_free(p);
  }
  const TASKHDL timer = rdu_timer_task_no.load();
  if (timer != TASK_NONE) {
    // The flag first, then the event: the task must see the stop as soon as it wakes.
    rdu_timer_stop = true;
    const HANDLE event = rdu_timer_event.load();
    if (event != nullptr) SetEvent(event);
    exec_task_delete(timer);
    exec_task_unassign(timer);
    rdu_timer_task_no = TASK_NONE;
  }
}

// ---- Driver-table operations ----

BOOL rdu_msg_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device) {
  (void)device_address1;
  (void)device_address2;
  (void)first_device;
  if (logical_port >= RDU_MSG_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  // Refuses the port before anything is changed if another kind of device already uses it.
  if (comm_device_conflict(COMM_HW_SERIAL, device_model, logical_port)) {
    REPORT_ERROR(RPT_WARNING, "Port conflict");
    return FALSE;
  }
  const SDVIDX index = static_cast<SDVIDX>(status_device_index);
  RDU_PORT_CTRL& p = rdu_port_ctrl[logical_port];
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  // Must be in place before the task starts, since the task and its LED registration read it.
  p.model = device_model;
  {
    LogicalPortLock port(RDU_MODEL_RDUHDLR, logical_port);
    const bool first = dport_list_device(p, changed_rdu_port, logical_port, index, RDU_INFO_MARKER, rdu_port_unlist);
    char chosen[RDU_PORT_FORMAT_SIZE] = {};
    // The first source that applies wins: the installer's format, the five-line rate, 9600 for a
    // three-line SD_RDU_2110, the format passed in, then the default.
    if (!dport_installer_format(logical_port, chosen, sizeof chosen)) {
      if (rdu_port_five_line_2110(index)) {
        const DWORD baud = get_logical_port_high_baud_rate(RDU_MODEL_RDUHDLR, logical_port);
        // Both 0 and 0xFFFF count as no rate set. A rate of 57600 gives "57600/7/e/2"; without one
        // it is 115200.
        if (baud != 0 && baud != 0xFFFF)
          std::snprintf(chosen, sizeof chosen, "%lu/7/e/2", static_cast<unsigned long>(baud));
        else
          std::snprintf(chosen, sizeof chosen, "115200/7/e/2");
      } else if (rdu_port_three_line_2110(index)) {
        std::snprintf(chosen, sizeof chosen, "9600/7/e/2");
      } else if (format != nullptr && *format != '\0') {
        std::snprintf(chosen, sizeof chosen, "%s", format);
      } else {
        std::snprintf(chosen, sizeof chosen, "%s", rdu_port_default_format);
      }
    }
    dport_format_keep(p.port_format, sizeof p.port_format, chosen, "RDU port", logical_port, __FILE__, __LINE__);
    // These counts decide in the ID phase whether the ID reset may be sent; _rdu_remove_request
    // lowers them again.
    if (statdev_get_type(index) == SD_RDU_VEZIZOD)
      ++c.vezizod_count;
    else if (rdu_port_three_line_2110(index))
      ++c.rdu_2110_count;
    {
      rdu_port_guard hold(p.cs_startup);
      // The wait starts over with each display, so a group set up in quick succession gets its IDs
      // together after the last one.
      p.rdu_startup_time = rdu_port_startup_ms;
    }
    // On the port's first display, posts left over from an earlier run are dropped, and this must
    // happen before the new task starts to wait on them.
    if (first) dport_tokens_reset(&p.rdy, &p.startup, &c.tx_task_rdy, &c.tx_delay, &c.tx_open);
    drv_task_start(p.task_no, p.stop, rdu_msg_task, dport_task_stack(), 1, logical_port, __FILE__, __LINE__);
  }
  // Done after the port lock is released, so the woken task does not run straight into it.
  rdu_msg_new_post(logical_port, index);
  return TRUE;
}

// Ignores the port passed in: _rdu_remove_request works it out from the display's own address.
BOOL rdu_msg_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device) {
  (void)logical_port;
  (void)last_device;
  _rdu_remove_request(static_cast<SDVIDX>(status_device_index));
  return TRUE;
}

void rdu_msg_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc) {
  (void)physical_port;
  (void)device_index;
  (void)reg;
  (void)init_fnc;
}

// Takes no lock; it fills both prelock entries of the driver table.
void rdu_msg_prelock(BOOL lock) { (void)lock; }

// A call with EXP_NULL asks for a full evaluation of the port; other types are ignored. The
// request is a flag, so several calls before the task looks lead to one evaluation.
void rdu_msg_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index) {
  (void)index;
  if (type != EXP_NULL || logical_port >= RDU_MSG_PORTS) return;
  RDU_PORT_CTRL& p = rdu_port_ctrl[logical_port];
  {
    rdu_port_guard hold(p.cs_evaluate);
    p.evaluation_request = 1;
  }
  dport_post(&p.rdy);
}

// ---- Removal ----

BOOL _rdu_remove_request(SDVIDX statdev_index) {
  char address[RDU_MSG_ADDRESS_SIZE] = {};
  // Without an address no zero ID can be sent, so the display is just taken off its list and the
  // result is FALSE.
  if (statdev_get_address(address, sizeof address, statdev_index) == 0) {
    rdu_port_unlist(statdev_index);
    return FALSE;
  }
  const WORD lport = dport_address_port(RDU_MODEL_RDUHDLR, address);
  // The address leads to no port of this driver: the display is still unlisted, but nothing is
  // queued.
  if (lport >= RDU_MSG_PORTS) {
    rdu_port_unlist(statdev_index);
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
  RDU_MSG_CTRL& c = rdu_msg_ctrl[lport];
  bool queued = false;
  {
    LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
    // The display leaves its list under the same port lock as its zero ID is queued:
    // the task's exit check, under that lock, never sees the list empty without it.
    rdu_port_unlist(statdev_index);
    // Nor does it wait on the other lists: a display removed during the start-up wait
    // would otherwise be sent its ID once the wait ends, after its record is gone.
    dport_forget(p, statdev_index);
    {
      rdu_port_guard hold(cs_removed_rdu);
      // With no slot free the display is still removed from the lists, but no zero ID is queued
      // and the caller gets FALSE.
      if (rduremtop == 0) {
        REPORT_ERROR(RPT_WARNING, "Too many RDUs removed");
      } else {
        const WORD slot = rduremfreelist[--rduremtop];
        std::snprintf(rdu_remove_request_list[slot], RDU_MSG_ADDRESS_SIZE, "%s", address);
        p.removed_rdu.push_back(slot);
        queued = true;
      }
    }
    // Mirrors the counting in rdu_msg_setup; the tests against 0 keep the unsigned counts from
    // wrapping round.
    if (statdev_get_type(statdev_index) == SD_RDU_VEZIZOD) {
      if (c.vezizod_count > 0) --c.vezizod_count;
    } else if (rdu_port_three_line_2110(statdev_index) && c.rdu_2110_count > 0) {
      --c.rdu_2110_count;
      // A port with its own format keeps it.
      if (c.rdu_2110_count == 0 && logical_port_format[lport][0] == '\0')
        comm_port_format(lport, RDU_MODEL_RDUHDLR, rdu_port_default_format);
    }
  }
  if (queued) dport_post(&p.rdy);
  return queued ? TRUE : FALSE;
}

// Sends the zero ID for the oldest waiting removal and reports whether there was one, so the task
// can call it until it answers FALSE.
BOOL _rdu_remove_execute(LPORT logical_port) {
  if (logical_port >= RDU_MSG_PORTS) return FALSE;
  RDU_PORT_CTRL& p = rdu_port_ctrl[logical_port];
  LogicalPortLock port(RDU_MODEL_RDUHDLR, logical_port);
  rdu_port_guard hold(cs_removed_rdu);
  if (p.removed_rdu.empty()) return FALSE;
  const WORD slot = p.removed_rdu.front();
  p.removed_rdu.pop_front();
  _rdu_zero_id_output(rdu_remove_request_list[slot], 0);
  // The slot is given back after the output, because the output reads the address straight from
  // it.
  rduremfreelist[rduremtop++] = slot;
  return TRUE;
}

// ---- Port start and stop ----

BOOL rdu_port_setup(LPORT logical_port) {
  if (logical_port >= RDU_MSG_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  RDU_PORT_CTRL& p = rdu_port_ctrl[logical_port];
  RduPreLock pre;
  LogicalPortLock port(RDU_MODEL_RDUHDLR, logical_port);
  // When the port cannot be opened, neither LED, parameter callback nor transmit task is set up.
  if (!AsyncInstall(logical_port, PS_STD, p.port_format, rdu_msg_intpt, nullptr)) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  if (p.comled_handle != 0xFFFF || p.model == rdu_port_model_none) {
    REPORT_ERROR(RPT_SOFTWARE, "");
  } else {
    const WORD led = _comled_register3(p.model, logical_port, 30000, 0, 0, "KMUMD", __FILE__, __LINE__);
    // An invalid handle is stored as 0xFFFF, the value for which rdu_port_led and rdu_port_remove
    // leave the LED alone.
    p.comled_handle = led < COMLED_HANDLES ? led : 0xFFFF;
  }
  comm_paramset_register(logical_port, rdu_msg_paramset_fnc);
  statdev_port_register(get_physical_port(RDU_MODEL_RDUHDLR, logical_port), 0);
  // The transmit task is started only once its buffer has been obtained.
  if (rdu_msg_txbuffer_take(logical_port)) rdu_msg_tx_task_start(logical_port);
  return TRUE;
}

BOOL rdu_port_remove(LPORT logical_port) {
  if (logical_port >= RDU_MSG_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  RDU_PORT_CTRL& p = rdu_port_ctrl[logical_port];
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  LogicalPortLock port(RDU_MODEL_RDUHDLR, logical_port);
  // A transmit task shows that the port was really opened. Without one, the port is merely
  // unregistered below.
  if (c.tx_task_no.load() != TASK_NONE) {
    if (p.comled_handle == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
    // The port lock is given up around the stop and must be taken again straight after, since the
    // guard above will release it at the end of the method.
    unlockw_logical_port(RDU_MODEL_RDUHDLR, logical_port);
    rdu_msg_tx_task_stop(logical_port);
    lockw_logical_port(RDU_MODEL_RDUHDLR, logical_port);
    dport_lists_clear(p);
    rdu_port_changed_bit(logical_port, false);
    // Only this port's slots go back: other ports' removals still wait in theirs.
    dport_slots_return(p.removed_rdu, cs_removed_rdu, rduremfreelist, rduremtop);
    comm_paramset_unregister(logical_port);
    if (p.comled_handle != 0xFFFF) comled_unregister(p.comled_handle);
    p.comled_handle = 0xFFFF;
    // The serial port and its interrupt routine go before the transmit buffer is released.
    AsyncUninstall(logical_port);
    rdu_msg_txbuffer_release(logical_port);
    p.port_format[0] = '\0';
  }
  statdev_port_unregister2(get_physical_port(RDU_MODEL_RDUHDLR, logical_port), 0);
  return TRUE;
}

// ---- Posts ----

void rdu_msg_change_post(SDVIDX statdev_index) {
  const LPORT lport = rdu_port_of_display(statdev_index);
  if (lport >= RDU_MSG_PORTS) return;
  RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
  // A port whose queue users are not allocated has no changed list to append to, so the change is
  // dropped.
  if (!p.users_allocated) return;
  {
    // The same mutex order as in the port task; turning it round could deadlock the two.
    rdu_port_guard dt(rdu_msg_ctrl[lport].cs_direct_text);
    rdu_port_guard changed(p.cs_changed_rdu);
    queueSDV_after(p.sdv_queue_user[DPORT_USER_CHANGED], statdev_index, p.changed_rdu.end, &p.changed_rdu.start,
                   &p.changed_rdu.end);
    rdu_port_changed_bit(lport, true);
    p.rdu_holdoff_time = 1000;
  }
  dport_post(&p.rdy);
}

// Called for every driver, so it answers TRUE for displays that are not its own and leaves them
// alone. Its own are queued for _rdu_msg_evaluate.
BOOL rdu_msg_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index) {
  if (display_type != EXP_STATDEV) return TRUE;
  const WORD model = statdev_model(sd_type);
  if (model != RDU_MODEL_RDUHDLR && model != RDU_MODEL_VEZIZOD && model != rdu_port_model_rdu2170) return TRUE;
  const WORD lport = _get_logical_port(RDU_MODEL_RDUHDLR, pport, TRUE);
  if (lport >= RDU_MSG_PORTS) return TRUE;
  dport_evaluation_queue(rdu_port_ctrl[lport], statdev_index);
  return TRUE;
}

void _rdu_msg_evaluate(LPORT logical_port) {
  if (logical_port >= RDU_MSG_PORTS) return;
  RDU_PORT_CTRL& p = rdu_port_ctrl[logical_port];
  BOOL requested = FALSE;
  {
    rdu_port_guard hold(p.cs_evaluate);
    requested = p.evaluation_request;
    // Read and cleared under one lock: a request that comes in during the evaluation stays set for
    // the next call.
    p.evaluation_request = FALSE;
  }
  LogicalPortLock port(RDU_MODEL_RDUHDLR, logical_port);
  dport_evaluate_queued(p, rdu_port_evaluated, __FILE__, __LINE__);
  // The full evaluation is left out when nobody asked for it or when tally_queue_logic_enable is
  // set; the queued displays were handled above in either case.
  if (!requested || tally_queue_logic_enable) return;
  dport_evaluate_all(p, rdu_port_evaluated, __FILE__, __LINE__);
}

BOOL rdu_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text) {
  if (logical_port >= RDU_MSG_PORTS) return TRUE;
  const char* t = text ? text : "";
  bool posted_text = false;
  // Two control texts that are not displayed: the digit at position 6 turns SDFLAG_DIRECT_TEXT on
  // or off globally, and all texts are refreshed.
  if (std::strcmp(t, "***SSN1") == 0 || std::strcmp(t, "***SSN0") == 0) {
    statdev_flag_global_update(SDFLAG_DIRECT_TEXT, t[6] == '1' ? TRUE : FALSE);
    statdev_text_global_refresh_request();
  } else {
    RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
    {
      rdu_port_guard hold(c.cs_direct_text);
      DIRECT_TEXT_CTL& dt = c.rdu_direct_text;
      // An empty text asks the running direct text to stop; with none running it has no effect on
      // it.
      if (*t == '\0') {
        if (dt.device != SDVIDX_NULL) dt.stop = TRUE;
      } else {
        // Only a text for another display, or the first one, asks for a start. More text for the
        // same display is appended to what is there.
        if (dt.device == SDVIDX_NULL || dt.device != statdev_index) {
          dt.start = TRUE;
          dt.device = statdev_index;
        }
        dport_direct_text_append(dt, t, RDU_MSG_DIRECT_TEXT_MAX);
        posted_text = true;
      }
    }
    if (posted_text) {
      // Posted after cs_direct_text is released; the pause that follows holds the caller, without
      // that lock, for 100 ms.
      rdu_msg_change_post(statdev_index);
      dbg_printf("\nrdu_direct_text_setup(%d) wait ", logical_port);
      umd_pause(100);
    }
  }
  statdev_change_post(statdev_index, TRUE);
  return TRUE;
}

// ---- Calls from elsewhere ----

void rdu_msg_new_device() {
  for (RDU_PORT_CTRL& p : rdu_port_ctrl) {
    rdu_port_guard hold(p.cs_startup);
    // Gives late devices time to join: with 1750 ms left the wait goes back up to 4000. At 2000 or
    // more it is left alone, and a finished wait is not reopened.
    if (p.rdu_startup_time >= 1 && p.rdu_startup_time < rdu_port_startup_ending)
      p.rdu_startup_time = rdu_port_startup_extension;
  }
}

// Stores the counts without a post; the port tasks notice them at their next frame or timeout.
void rdu_msg_clock_update_request() {
  for (LPORT lport = 0; lport < RDU_MSG_PORTS; ++lport)
    rdu_port_ctrl[lport].clock_refresh_count = get_clock_assignment_count(lport);
}

void rdu_msg_intensity_update() {
  const WORD now = rdu_global_intensity;
  if (now == rdu_intensity_seen) return;
  rdu_intensity_seen = now;
  for (LPORT lport = 0; lport < RDU_MSG_PORTS; ++lport) {
    RDU_PORT_CTRL& p = rdu_port_ctrl[lport];
    SDVIDX head = SDVIDX_NULL;
    {
      LogicalPortLock port(RDU_MODEL_RDUHDLR, lport);
      head = dport_head(p);
    }
    // One display per port, the head of its list, is enough to start an output; a port without
    // displays is passed over.
    if (head != SDVIDX_NULL) rdu_msg_change_post(head);
  }
}

BOOL rdu_msg_busy() { return changed_rdu_port.load() != 0 ? TRUE : FALSE; }

BOOL rdu_msg_port_used(WORD logical_port) {
  // Before rdu_msg_init has run the lists do not hold their empty value yet and would look used.
  if (logical_port >= RDU_MSG_PORTS || !rdu_port_records_ready.load()) return FALSE;
  return rdu_port_ctrl[logical_port].device_list.start != DPORT_NO_NODE ? TRUE : FALSE;
}

// Not meant to be called: it reports a fatal error and locks nothing.
BOOL rdu_msg_port_lock(LPORT* lport, WORD* current, WORD* next) {
  (void)lport;
  (void)current;
  (void)next;
  REPORT_ERROR(RPT_FATAL, "");
  return TRUE;
}

BOOL rdu_msg_port_unlock(LPORT lport, WORD* current, WORD* next) {
  (void)lport;
  (void)current;
  (void)next;
  return TRUE;
}

void rdu_msg_paramset_fnc(LPORT logical_port, const char* str) {
  if (logical_port >= RDU_MSG_PORTS || str == nullptr) return;
  // Without a running task the string is ignored and not kept for later.
  if (rdu_port_ctrl[logical_port].task_no.load() == TASK_NONE) return;
  if (strncasecmp(str, "RDU:", 4) != 0) return;
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  std::string text;
  // Spaces are dropped first, so "RDU: intensity=5; txdelay=20" is read as
  // "intensity=5;txdelay=20".
  for (const char* s = str + 4; *s; ++s)
    if (*s != ' ') text.push_back(*s);
  size_t at = 0;
  while (at < text.size()) {
    const size_t eq = text.find('=', at);
    // A missing or leading equals sign ends the reading; pairs before it have already taken
    // effect.
    if (eq == std::string::npos || eq == at) return;
    const std::string name = text.substr(at, eq - at);
    size_t end = eq + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // Takes one to nine digits, so strtoul cannot overflow.
    if (end == eq + 1 || end - eq - 1 > 9) return;
    if (end < text.size() && text[end] != ';') return;
    const unsigned long value = std::strtoul(text.c_str() + eq + 1, nullptr, 10);
    if (strcasecmp(name.c_str(), "intensity") == 0) {
      {
        // The intensity shares its mutex with the direct text state, so it does not change while
        // the task holds that mutex to send changes.
        rdu_port_guard hold(c.cs_direct_text);
        c.port_intensity1 = static_cast<WORD>(value);
      }
      rdu_port_publish("_READVAR_INTNS-%02d", logical_port, static_cast<WORD>(value));
    } else if (strcasecmp(name.c_str(), "txdelay") == 0) {
      // A value outside 1 to 160 is logged and the old delay stays.
      if (value >= 1 && value <= 160) {
        c.txmaxchar_time = static_cast<WORD>(value);
        rdu_port_publish("_READVAR_RDUTXDELAY-%02d", logical_port, c.txmaxchar_time);
      } else {
        dbg_printf("\nRDU paramset txdelay %lu out of range ", value);
      }
    } else if (strcasecmp(name.c_str(), "txcount") == 0) {
      if (value != 0) {
        c.txmaxchar_count = static_cast<WORD>(value);
        rdu_port_publish("_READVAR_RDUTXCOUNT-%02d", logical_port, c.txmaxchar_count);
      } else {
        dbg_printf("\nRDU paramset txcount 0 ignored ");
      }
    } else {
      dbg_printf("\nRDU paramset name %s unrecognized ", name.c_str());
    }
    // Steps over the semicolon; after the last pair this lies past the end of the text and the
    // loop stops.
    at = end + 1;
  }
}

void rdu_msg_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  const char* s = str ? str : "";
  if (type == SV_RDUMSG_VERSIONK) {
    // Any other text leaves the pacing as it is and merely has the state reported.
    if (strcasecmp(s, "enable") == 0) rdu_msg_pace = TRUE;
    if (strcasecmp(s, "disable") == 0) rdu_msg_pace = FALSE;
    sysvar_printf(type, "Message pacing %s", rdu_msg_pace.load() ? "ON" : "OFF");
  } else if (type == SV_RDUMSG_VERSION) {
    char v1[21] = {}, f1[21] = {}, v2[21] = {}, f2[21] = {};
    // Reads one or two pairs: "version=1.0k,on,1.1a,off" gives four fields. One or three fields
    // are an incomplete pair and change nothing.
    const int n = std::sscanf(s, "version=%20[^,],%20[^,],%20[^,],%20s", v1, f1, v2, f2);
    if (n == 2 || n == 4) {
      const char* pairs[2][2] = {{v1, f1}, {v2, f2}};
      for (int i = 0; i < n / 2; ++i) {
        const char* version = pairs[i][0];
        const char* flag = pairs[i][1];
        const bool on = strcasecmp(flag, "on") == 0;
        // A flag that is neither on nor off skips its pair, and the other pair still counts.
        if (!on && strcasecmp(flag, "off") != 0) continue;
        if (strcasecmp(version, "1.0k") == 0) rdu_msg_pace = on ? TRUE : FALSE;
        if (strcasecmp(version, "1.1a") == 0 || strcasecmp(version, "1.1b") == 0)
          rdu_msg_testmode_delete = on ? TRUE : FALSE;
      }
    }
  } else {
    return;
  }
  char reply[40];
  std::snprintf(reply, sizeof reply, "%s%s", rdu_msg_pace.load() ? "V1.0K=ON, " : "V1.0K=OFF,",
                rdu_msg_testmode_delete.load() ? "V1.1A/B=ON " : "V1.1A/B=OFF");
  // Published after either variable type, changed or not, so the reply shows the state in force.
  set_variable(static_cast<HASH_HDL>(-1), 2, "_READVAR_RDUMSG_VERSION", reply);
}

}  // namespace rdu_msge

namespace rdu_msge {

// Entry points through which the rest of the program reaches this driver. The change and
// evaluation entries only queue work for the port task, and one method answers both busy
// questions.
const DRIVER_DESC rdu_msg_driver = {
    .name = "RDU",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = rdu_msg_evaluation_request,
    .change_post = rdu_msg_change_post,
    .takes_direct_text = TRUE,
    .direct_text_setup = rdu_direct_text_setup,
    .prelock = rdu_msg_prelock,
    .clock_update_request = rdu_msg_clock_update_request,
    .evaluation_prelock = rdu_msg_prelock,
    .intensity_update = rdu_msg_intensity_update,
    .report_busy = rdu_msg_busy,
    .release_busy = rdu_msg_busy,
    .new_device = rdu_msg_new_device,
};

}  // namespace rdu_msge
