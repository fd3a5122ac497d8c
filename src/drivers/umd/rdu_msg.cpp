// The serial display-driver template (see rdu_msg.h).
#include "drivers/umd/rdu_msg.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_dispatch.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/variable.h"

namespace {
void sleep_pause(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

const RDU_MSG_TIMES rdu_msg_times_default = {
    .startup = 10000,
    .startup_step = 250,
    .startup_extension = 4000,
    .startup_ending = 2000,
    .tx_timeout = 1000,
    .idle_pend = 250,
    .new_pace = 20,
    .change_window = 1000,
    .holdoff = 1000,
    .mailbox_drain = 20,
    .frame_pause = 900,
    .pause = sleep_pause,
};
RDU_MSG_TIMES rdu_msg_times = rdu_msg_times_default;

namespace {

DWORD no_single_evaluation(SDVIDX) { return 0; }
void no_sdr_update(SDVIDX) {}
void nothing_to_release() {}
BOOL no_queue_logic() { return FALSE; }
void cfg_setup_wait_real() { _cfg_setup_wait(__FILE__, __LINE__); }
void no_usl_event(WORD, SDVIDX) {}

}  // namespace

const RDU_MSG_SERVICES rdu_msg_services_default = {
    .tally_single = no_single_evaluation,
    .tally_sdr_update_request = no_sdr_update,
    .SDRwait_release = nothing_to_release,
    .tally_queue_logic_enable = no_queue_logic,
    .setup_wait = cfg_setup_wait_real,
    .debug_usl_event = no_usl_event,
};
RDU_MSG_SERVICES rdu_msg_services = rdu_msg_services_default;

namespace {

constexpr WORD kRduMsgNoNode = 0xFFFF;
constexpr WORD kUserNew = 0;
constexpr WORD kUserChanged = 1;
constexpr WORD kUserEvaluation = 2;
constexpr WORD kRduMsgUserDevices = 3;
constexpr SDVIDX kPortHandleBits = 0x07FF0000;       // port number of an index
constexpr SDVIDX kPortCompareBits = 0xE7FF0000;      // port handle, class bits included
constexpr SDVIDX kNoPortHandle = 0x17FF0FFF;         // sdvalloc_port before any display
constexpr WORD kInfoMarker = 0;
constexpr WORD kInfoPosition = 1;
constexpr WORD kInfoPort = 2;

using Lock = std::lock_guard<std::recursive_mutex>;

// A report with a formatted comment, bounded.
void report(WORD level, const char* cfile, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
void report(WORD level, const char* cfile, int line, const char* format, ...) {
  char comment[200];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(comment, sizeof comment, format, ap);
  va_end(ap);
  _report_error(level, comment, cfile, line, FALSE, FALSE);
}
#define RDU_REPORT(level, ...) report((level), __FILE__, __LINE__, __VA_ARGS__)

RDU_MSG_CTRL& port_of(const RDU_MSG_DRIVER& drv, LPORT lport) { return drv.state->ctrl[lport]; }

// A logical port the template serves (0-12); another is a SOFTWARE report at the caller.
bool serial_port_ok(LPORT lport, const char* cfile, int line) {
  if (lport < RDU_MSG_PORTS) return true;
  _report_error(RPT_SOFTWARE, "", cfile, line, FALSE, FALSE);
  return false;
}
#define RDU_PORT_OK(lport) serial_port_ok((lport), __FILE__, __LINE__)

bool rdu_msg_traced(LPORT lport) { return lport == debug_channel; }

// The status-device port pre-lock, then nothing else.
class PreLock {
 public:
  PreLock() { statdev_port_prelock(TRUE); }
  ~PreLock() { statdev_port_prelock(FALSE); }
  PreLock(const PreLock&) = delete;
  PreLock& operator=(const PreLock&) = delete;
};

bool transfer_pending(const DIRECT_TEXT_CTL& dt) { return dt.start || dt.device != SDVIDX_NULL; }
// A transfer has a display to write to (not none, and not a port-only index).
bool transfer_device(const DIRECT_TEXT_CTL& dt) {
  return dt.device != SDVIDX_NULL && sdvalloc_device_number(dt.device) != SDVALLOC_NO_DEVICE;
}

void rdu_msg_changed_bit(const RDU_MSG_DRIVER& drv, LPORT lport, bool set) {
  const DWORD bit = 1u << lport;
  if (set)
    drv.state->changed_rdu_port.fetch_or(bit);
  else
    drv.state->changed_rdu_port.fetch_and(~bit);
}

// Empties a mailbox: one post, then one short pend takes it.
void mailbox_drain(MAILBOX* mbx) {
  MAILBOX_DATA value = {};
  exec_mailbox_post(value, mbx);
  exec_mailbox_pend(nullptr, mbx, rdu_msg_times.mailbox_drain);
}

void wake(RDU_MSG_CTRL& c) {
  MAILBOX_DATA value = {};
  exec_mailbox_post(value, &c.rdy);
}

// Takes every node off a list (its users' marks cleared).
void list_clear(WORD user, QUEUE_START& list) {
  while (list.start != kRduMsgNoNode) unqueueSDV(user, nullptr, list.start, &list.start, &list.end);
}

void control_block_reset(const RDU_MSG_DRIVER& drv, LPORT lport, RDU_MSG_CTRL& c) {
  c.driver = &drv;
  c.lport = lport;
  c.txbuf_index = RDU_MSG_TXBUFFER_NONE;
  c.comm_port_lookup = 0xFFFF;
  c.port_intensity = 48;
  c.rdu_direct_text = DIRECT_TEXT_CTL{};
  c.rdu_direct_text.device = SDVIDX_NULL;
  c.task_no.store(TASK_NONE);
  c.evaluation_list = {kRduMsgNoNode, kRduMsgNoNode};
  c.changed_rdu = {kRduMsgNoNode, kRduMsgNoNode};
  c.new_rdu = {kRduMsgNoNode, kRduMsgNoNode};
  c.device_list = {kRduMsgNoNode, kRduMsgNoNode};
  c.removed_rdu.clear();
  c.comled_handle = 0xFFFF;
  c.port_format[0] = '\0';
  c.rdu_holdoff_time = 0;
  c.rdu_startup_time = static_cast<short>(std::min<LONG>(rdu_msg_times.startup, 32767));
  c._tx_put = c._tx_get = c._tx_state = c._tx_bytecount = c._tx_count = 0;
  c.evaluation_request = FALSE;
  c.sdvalloc_port = kNoPortHandle;
  std::fill(std::begin(c.sdv_queue_user), std::end(c.sdv_queue_user), QUEUESDV_NO_USER);
  c.users_allocated = FALSE;
  c.port_open = FALSE;
}

// ---- Lists ----

void new_post(const RDU_MSG_DRIVER& drv, LPORT lport, SDVIDX statdev_index) {
  RDU_MSG_CTRL& c = port_of(drv, lport);
  {
    Lock hold(c.cs_new_rdu);
    queueSDV_after(c.sdv_queue_user[kUserNew], statdev_index, c.new_rdu.end, &c.new_rdu.start, &c.new_rdu.end);
    if (rdu_msg_traced(lport))
      dbg_printf("\n%s:posting new RDU(index=%x) id=%d", drv.prefix, statdev_index, statdev_get_id(statdev_index));
  }
  wake(c);
}

// The logical port of a display's physical port through the driver's model; above 12
// when the display has none of the driver's ports (reported by the mapping).
LPORT display_port(const RDU_MSG_DRIVER& drv, SDVIDX statdev_index) {
  const WORD lport = _get_logical_port(drv.model, statdev_get_pport(statdev_index), TRUE);
  return lport < RDU_MSG_PORTS ? lport : 0xFFFF;
}

// Evaluates the displays queued for a single evaluation.
void rdu_msg_single_evaluate(const RDU_MSG_DRIVER& drv, LPORT lport) {
  RDU_MSG_CTRL& c = port_of(drv, lport);
  LogicalPortLock port(drv.model, lport);
  for (;;) {
    SDVIDX index = SDVIDX_NULL;
    queueSDV_lockw(c.sdv_queue_user[kUserEvaluation]);
    if (c.evaluation_list.start != kRduMsgNoNode)
      unqueueSDV(c.sdv_queue_user[kUserEvaluation], &index, c.evaluation_list.start, &c.evaluation_list.start,
                 &c.evaluation_list.end);
    queueSDV_unlockw(c.sdv_queue_user[kUserEvaluation]);
    if (index == SDVIDX_NULL) return;
    if (rdu_msg_services.tally_single(index) & 0xFFFF) {
      rdu_msg_change_post(drv, index);
      rdu_msg_services.tally_sdr_update_request(index);
    }
  }
}

// ---- The last frame before the port stops ----

// No frame on its way: the handler has sent the last byte it was given.
BOOL tx_drained(WORD, const void* context) {
  RDU_MSG_CTRL& c = *const_cast<RDU_MSG_CTRL*>(static_cast<const RDU_MSG_CTRL*>(context));
  std::lock_guard<std::mutex> hold(c.tx_lock);
  return c._tx_state != RDU_TX_SENDING ? TRUE : FALSE;
}

// Waits, at most the frame's own time on the line, for the frame still going out: the
// port stop that follows would cut it, and a display that misses its last frame keeps
// its old text and lamps. Without any lock of the port.
void tx_drain(RDU_MSG_CTRL& c, LPORT lport) {
  DWORD bytes = 0;
  {
    std::lock_guard<std::mutex> hold(c.tx_lock);
    if (c._tx_state == RDU_TX_SENDING && c._tx_put > c._tx_get) bytes = static_cast<DWORD>(c._tx_put - c._tx_get);
  }
  comasync_tx_drain(lport, bytes, 0, tx_drained, &c);
}

// ---- Remove requests ----

BOOL remove_execute(const RDU_MSG_DRIVER& drv, LPORT lport) {
  if (!RDU_PORT_OK(lport)) return FALSE;
  RDU_MSG_CTRL& c = port_of(drv, lport);
  RDU_MSG_STATE& st = *drv.state;
  LogicalPortLock port(drv.model, lport);
  BOOL blank = FALSE;
  {
    Lock hold(c.cs_direct_text);
    blank = c.rdu_direct_text.start;
  }
  BYTE frame[RDU_MSG_FRAME_MAX];
  WORD length = 0;
  {
    Lock hold(st.cs_removed_rdu);
    if (c.removed_rdu.empty()) return FALSE;
    const WORD slot = c.removed_rdu.front();
    c.removed_rdu.pop_front();
    length = st.remove_request_list[slot].blank_length;
    std::memcpy(frame, st.remove_request_list[slot].blank, sizeof frame);
    st.remfreelist[st.remtop++] = slot;
  }
  if (blank) rdu_msg_buffer_write(drv, lport, frame, length);
  return TRUE;
}

// ---- Port installation and the port task ----

BOOL rdu_msg_port_setup(const RDU_MSG_DRIVER& drv, LPORT lport) {
  if (!RDU_PORT_OK(lport)) return FALSE;
  RDU_MSG_CTRL& c = port_of(drv, lport);
  RDU_MSG_STATE& st = *drv.state;
  if (drv.tx_done_signal) comasync_tx_signal_enable(lport, TRUE);
  PreLock pre;
  LogicalPortLock port(drv.model, lport);
  if (!AsyncInstall(lport, PS_STD, c.port_format, drv.intpt, nullptr)) {
    // Nothing of the port is taken (no LED, no status-device port, no transmit
    // buffer): its removal has nothing to give back but its lists.
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  // From here the port holds what its removal gives back, a transmit buffer or not.
  c.port_open = TRUE;
  if (c.comled_handle == 0xFFFF) {
    const WORD led = _comled_register3(drv.model, lport, 4000, 0, 0, drv.led_name, __FILE__, __LINE__);
    c.comled_handle = led < COMLED_HANDLES ? led : 0xFFFF;
  }
  statdev_port_register(get_physical_port(drv.model, lport), 0);
  WORD buffer = RDU_MSG_TXBUFFER_NONE;
  {
    std::lock_guard<std::mutex> hold(st.cs_txbuf);
    if (st.tx_buftop > 0) buffer = st.tx_buffreelist[--st.tx_buftop];
  }
  if (buffer == RDU_MSG_TXBUFFER_NONE) {
    RDU_REPORT(RPT_FATAL, "%s:Too many different RDU ports assigned", drv.prefix);
    return TRUE;
  }
  {
    std::lock_guard<std::mutex> hold(c.tx_lock);
    c._tx_put = c._tx_get = c._tx_state = 0;
  }
  // Only a port with a transmit buffer hands frames to its transport (see
  // rdu_msg_buffer_write).
  c.txbuf_index = buffer;
  return TRUE;
}

WORD task_pend(RDU_MSG_CTRL& c, LONG ms) {
  const RETURN_CODE rc = exec_mailbox_pend(nullptr, &c.rdy, static_cast<DWORD>(std::max<LONG>(ms, 1)));
  if (rc == RET_OK) return RDU_MSG_WOKEN;
  if (rc == EXEC_RET_TIMEOUT) return RDU_MSG_TIMEOUT;
  REPORT_ERROR(RPT_FATAL, "");
  return RDU_MSG_TIMEOUT;
}

void rdu_msg_led_refresh(RDU_MSG_CTRL& c, DWORD ms) {
  if (c.comled_handle != 0xFFFF) comled_update(c.comled_handle, ms);
}

// The start-up wait: steps until rdu_startup_time has run out; setups and new devices
// push it out meanwhile.
void rdu_msg_startup_wait(RDU_MSG_CTRL& c, TASKHDL task) {
  for (;;) {
    exec_mailbox_pend(nullptr, &c.startup, static_cast<DWORD>(std::max<LONG>(rdu_msg_times.startup_step, 1)));
    rdu_msg_led_refresh(c, 4000);
    bool done = false;
    {
      Lock hold(c.cs_startup);
      if (c.rdu_startup_time < 1) {
        done = true;
      } else {
        c.rdu_startup_time = static_cast<short>(c.rdu_startup_time - rdu_msg_times.startup_step);
        done = c.rdu_startup_time < 1;
      }
    }
    exec_task_return(task);
    if (done) return;
  }
}

// Moves the head of the device list to its tail (list positions stay valid).
// A listed display leaves its port's device list, under that port's lock (the task
// rotates the list in its ID pass); a removal also unbinds it there.
void device_unlist(const RDU_MSG_DRIVER& drv, SDVIDX statdev_index, bool unbind) {
  WORD info = 0;
  if (statdev_info_get(statdev_index, kInfoMarker, &info) != drv.marker) return;
  WORD position = kRduMsgNoNode;
  WORD list_port = 0xFFFF;
  statdev_info_get(statdev_index, kInfoPosition, &position);
  statdev_info_get(statdev_index, kInfoPort, &list_port);
  if (list_port >= RDU_MSG_PORTS) {
    statdev_info_set(statdev_index, kInfoMarker, 0);
    return;
  }
  RDU_MSG_CTRL& o = port_of(drv, list_port);
  LogicalPortLock listed(drv.model, list_port);
  statdev_info_set(statdev_index, kInfoMarker, 0);
  unqueueSDV(o.sdv_queue_user[kRduMsgUserDevices], nullptr, position, &o.device_list.start, &o.device_list.end);
  if (unbind && drv.unbound) drv.unbound(list_port, statdev_index);
}

void device_list_rotate(RDU_MSG_CTRL& c) {
  const WORD node = c.device_list.start;
  if (node == kRduMsgNoNode || c.device_list.start == c.device_list.end) return;
  const WORD user = c.sdv_queue_user[kRduMsgUserDevices];
  queueSDV_unlink(user, nullptr, node, &c.device_list.start, &c.device_list.end);
  queueSDV_link_after(user, node, c.device_list.end, &c.device_list.start, &c.device_list.end);
}

SDVIDX device_list_head(RDU_MSG_CTRL& c) {
  SDVIDX index = SDVIDX_NULL;
  if (c.device_list.start != kRduMsgNoNode) queueSDV_forward(c.sdv_queue_user[kRduMsgUserDevices], &index, c.device_list.start);
  return index;
}

void frame_pause(const RDU_MSG_DRIVER& drv) {
  if (drv.frame_pause) rdu_msg_times.pause(static_cast<DWORD>(rdu_msg_times.frame_pause));
}

// The ID pass: every display's ID-initialised flag is set, rotating the device list
// until four heads in a row were already marked. A driver that sends in this pass
// sends each display it marks.
void id_pass(const RDU_MSG_DRIVER& drv, RDU_MSG_CTRL& c, TASKHDL task) {
  for (bool again = true; again;) {
    again = false;
    rdu_msg_led_refresh(c, 4000);
    {
      LogicalPortLock port(drv.model, c.lport);
      for (int i = 0; i < 4 && c.device_list.start != kRduMsgNoNode; ++i) {
        const SDVIDX index = device_list_head(c);
        if (!statdev_id_init_flag(index)) {
          again = true;
          if (drv.id_pass_sends) {
            rdu_msg_message_output(drv, c.lport, index);
            frame_pause(drv);
          }
        }
        device_list_rotate(c);
      }
    }
    exec_task_return(task);
  }
}

// Sends the changed displays (lock order: comm-port lock, cs_direct_text,
// cs_changed_rdu, all held by the caller). While a direct-text transfer is pending the
// port's other displays stay listed: they go out in the first pass after it ends.
bool changed_drain(const RDU_MSG_DRIVER& drv, RDU_MSG_CTRL& c) {
  const WORD user = c.sdv_queue_user[kUserChanged];
  bool sent = false;
  bool held_back = false;
  WORD node = c.changed_rdu.start;
  while (node != kRduMsgNoNode) {
    SDVIDX index = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &index, node);
    const DIRECT_TEXT_CTL& dt = c.rdu_direct_text;
    if (transfer_pending(dt) && index != dt.device) {
      held_back = true;
      node = next;
      continue;
    }
    unqueueSDV(user, nullptr, node, &c.changed_rdu.start, &c.changed_rdu.end);
    if (c.changed_rdu.start == kRduMsgNoNode) rdu_msg_changed_bit(drv, c.lport, false);
    if (rdu_msg_traced(c.lport)) dbg_printf("\n%s:found changed RDU(index=%x)", drv.prefix, index);
    rdu_msg_services.debug_usl_event(RDU_USE_START, index);
    rdu_msg_message_output(drv, c.lport, index);
    rdu_msg_services.debug_usl_event(RDU_USE_TXD, index);
    sent = true;
    node = next;
  }
  // The transfer ended during this drain: the displays held back go next.
  if (held_back && !transfer_pending(c.rdu_direct_text)) wake(c);
  return sent;
}

// Takes the next changed display that may go now off the list, under the locks;
// SDVIDX_NULL when none (displays held back by a transfer stay listed).
SDVIDX changed_take(const RDU_MSG_DRIVER& drv, RDU_MSG_CTRL& c) {
  LogicalPortLock port(drv.model, c.lport);
  Lock dt(c.cs_direct_text);
  Lock changed(c.cs_changed_rdu);
  const WORD user = c.sdv_queue_user[kUserChanged];
  for (WORD node = c.changed_rdu.start; node != kRduMsgNoNode;) {
    SDVIDX index = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &index, node);
    if (transfer_pending(c.rdu_direct_text) && index != c.rdu_direct_text.device) {
      node = next;
      continue;
    }
    unqueueSDV(user, nullptr, node, &c.changed_rdu.start, &c.changed_rdu.end);
    if (c.changed_rdu.start == kRduMsgNoNode) rdu_msg_changed_bit(drv, c.lport, false);
    return index;
  }
  return SDVIDX_NULL;
}

// The changed displays of a paced line: one at a time off the list under the locks,
// then sent and followed by the pause with no lock held, so change posts, direct text
// and setups of the port never wait for the pause.
bool changed_drain_paced(const RDU_MSG_DRIVER& drv, RDU_MSG_CTRL& c) {
  bool sent = false;
  for (SDVIDX index = changed_take(drv, c); index != SDVIDX_NULL; index = changed_take(drv, c)) {
    if (rdu_msg_traced(c.lport)) dbg_printf("\n%s:found changed RDU(index=%x)", drv.prefix, index);
    rdu_msg_services.debug_usl_event(RDU_USE_START, index);
    rdu_msg_message_output(drv, c.lport, index);
    rdu_msg_services.debug_usl_event(RDU_USE_TXD, index);
    sent = true;
    frame_pause(drv);
  }
  bool pending = false;
  {
    Lock dt(c.cs_direct_text);
    pending = transfer_pending(c.rdu_direct_text);
  }
  Lock changed(c.cs_changed_rdu);
  if (c.changed_rdu.start == kRduMsgNoNode) rdu_msg_changed_bit(drv, c.lport, false);
  // The transfer ended: the displays it held back go next.
  if (!pending && c.changed_rdu.start != kRduMsgNoNode) wake(c);
  return sent;
}

DWORD port_task(void* user) {
  RDU_MSG_CTRL& c = *static_cast<RDU_MSG_CTRL*>(user);
  const RDU_MSG_DRIVER& drv = *c.driver;
  const LPORT lport = c.lport;
  const TASKHDL task = c.task_no.load();
  if (lport >= RDU_MSG_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  rdu_msg_port_setup(drv, lport);
  if (!drv.receive_events) AsyncEnableInterrupt(lport, 1, 0);
  rdu_msg_led_refresh(c, 10000);
  rdu_msg_services.setup_wait();
  rdu_msg_startup_wait(c, task);
  {
    MAILBOX_DATA value = {};
    exec_mailbox_post(value, &c.rdu_tx_rdy);
  }
  id_pass(drv, c, task);

  LONG elapsed1 = 0;
  DWORD last_tick = exec_timer_tick();
  LONG refresh = rdu_msg_times.idle_pend;
  for (;;) {
    if (drv.pass_start) drv.pass_start(lport);
    exec_task_return(task);
    task_pend(c, refresh);
    rdu_msg_led_refresh(c, 4000);
    {
      Lock dt(c.cs_direct_text);
      Lock changed(c.cs_changed_rdu);
      if (c.rdu_holdoff_time > 0) c.rdu_holdoff_time = static_cast<short>(std::max<LONG>(0, c.rdu_holdoff_time - refresh));
    }
    bool busy = false;
    if (drv.whole_port_evaluation) rdu_msg_evaluate(drv, lport);
    bool window_open = true;
    {
      LogicalPortLock port(drv.model, lport);
      Lock dt(c.cs_direct_text);
      Lock changed(c.cs_changed_rdu);
      rdu_msg_single_evaluate(drv, lport);
      if (drv.change_window) {
        const DWORD now = exec_timer_tick();
        if (transfer_pending(c.rdu_direct_text)) elapsed1 = 0;
        elapsed1 += static_cast<LONG>(now - last_tick);
        last_tick = now;
        window_open = elapsed1 < rdu_msg_times.change_window;
      }
      if (window_open && !drv.frame_pause) busy = changed_drain(drv, c);
      if (c.changed_rdu.start == kRduMsgNoNode || !window_open) rdu_msg_changed_bit(drv, lport, false);
    }
    if (window_open && drv.frame_pause) busy = changed_drain_paced(drv, c);
    rdu_msg_services.SDRwait_release();
    if (busy) continue;
    SDVIDX fresh = SDVIDX_NULL;
    {
      LogicalPortLock port(drv.model, lport);
      Lock hold(c.cs_new_rdu);
      if (c.new_rdu.start != kRduMsgNoNode) {
        unqueueSDV(c.sdv_queue_user[kUserNew], &fresh, c.new_rdu.start, &c.new_rdu.start, &c.new_rdu.end);
        if (rdu_msg_traced(lport)) dbg_printf("\n%s:found new RDU(index=%x)", drv.prefix, fresh);
        rdu_msg_services.tally_sdr_update_request(fresh);
        rdu_msg_message_output(drv, lport, fresh);
        refresh = rdu_msg_times.new_pace;
      }
    }
    if (fresh != SDVIDX_NULL) {
      frame_pause(drv);
      continue;
    }
    if (remove_execute(drv, lport)) continue;
    {
      Lock dt(c.cs_direct_text);
      if (transfer_pending(c.rdu_direct_text)) continue;
    }
    refresh = rdu_msg_times.idle_pend;
    if (!drv.remove_idle_port) {
      if (elapsed1 >= rdu_msg_times.change_window) {
        elapsed1 = 0;
        // The window reopens with changes still waiting: they go in the next pass, not
        // after an idle pend (a lamp would otherwise lag by it once a second under
        // continuous traffic).
        Lock changed(c.cs_changed_rdu);
        if (c.changed_rdu.start != kRduMsgNoNode) wake(c);
      }
      continue;
    }
    {
      LogicalPortLock port(drv.model, lport);
      short holdoff = 0;
      {
        Lock changed(c.cs_changed_rdu);
        holdoff = c.rdu_holdoff_time;
      }
      const bool refresh_due = !drv.change_window || elapsed1 >= rdu_msg_times.change_window;
      if (drv.background_refresh && holdoff == 0 && refresh_due && c.device_list.start != kRduMsgNoNode) {
        // An idle line re-sends its displays in turn (one per window on a windowed line).
        rdu_msg_message_output(drv, lport, device_list_head(c));
        device_list_rotate(c);
        elapsed1 = 0;
      } else if (drv.change_window && holdoff == 0 && elapsed1 >= rdu_msg_times.change_window) {
        elapsed1 = 0;
        device_list_rotate(c);
      }
    }
    {
      Lock changed(c.cs_changed_rdu);
      if (c.changed_rdu.start != kRduMsgNoNode) wake(c);
    }
    bool last = false;
    {
      LogicalPortLock port(drv.model, lport);
      last = c.device_list.start == kRduMsgNoNode;
    }
    if (last && c.port_open) tx_drain(c, lport);
    bool removed = false;
    {
      PreLock pre;
      LogicalPortLock port(drv.model, lport);
      if (c.device_list.start == kRduMsgNoNode) {
        rdu_msg_port_remove(drv, lport);
        // Under the port lock: a setup that comes after this sees no task and starts one.
        c.task_no.store(TASK_NONE);
        removed = true;
      }
    }
    if (removed) exec_task_terminate(task);
  }
}

}  // namespace

// ---- Driver start and end ----

BOOL rdu_msg_init(const RDU_MSG_DRIVER& drv) {
  RDU_MSG_STATE& st = *drv.state;
  for (WORD i = 0; i < RDU_MSG_TXBUFFERS; ++i) st.tx_buffreelist[i] = static_cast<WORD>(RDU_MSG_TXBUFFERS - 1 - i);
  st.tx_buftop = RDU_MSG_TXBUFFERS;
  for (WORD i = 0; i < RDU_MSG_REMOVE_SLOTS; ++i) st.remfreelist[i] = static_cast<WORD>(RDU_MSG_REMOVE_SLOTS - 1 - i);
  st.remtop = RDU_MSG_REMOVE_SLOTS;
  st.changed_rdu_port.store(0);
  for (LPORT lport = 0; lport < RDU_MSG_PORTS; ++lport) {
    RDU_MSG_CTRL& c = st.ctrl[lport];
    if (!st.initialised) {
      exec_mailbox_setup(&c.startup);
      exec_mailbox_setup(&c.rdy);
      exec_mailbox_setup(&c.rdu_tx_rdy);
    }
    control_block_reset(drv, lport, c);
  }
  st.initialised = TRUE;
  return TRUE;
}

void rdu_msg_shutdown(const RDU_MSG_DRIVER& drv) {
  RDU_MSG_STATE& st = *drv.state;
  if (!st.initialised) return;
  for (LPORT lport = 0; lport < RDU_MSG_PORTS; ++lport) {
    RDU_MSG_CTRL& c = st.ctrl[lport];
    const TASKHDL task = c.task_no.load();
    if (task != TASK_NONE) {
      exec_task_delete(task);
      exec_task_unassign(task);
    }
    if (c.port_open) {
      AsyncEnableInterrupt(lport, 2, 0);
      AsyncUninstall(lport);
    }
    if (c.comled_handle != 0xFFFF) comled_unregister(c.comled_handle);
    if (c.users_allocated) {
      list_clear(c.sdv_queue_user[kUserNew], c.new_rdu);
      list_clear(c.sdv_queue_user[kUserChanged], c.changed_rdu);
      list_clear(c.sdv_queue_user[kUserEvaluation], c.evaluation_list);
      list_clear(c.sdv_queue_user[kRduMsgUserDevices], c.device_list);
      for (WORD user : c.sdv_queue_user) queueSDV_user_free(user);
    }
  }
  rdu_msg_init(drv);
}

// ---- Setup ----

BOOL rdu_msg_setup(const RDU_MSG_DRIVER& drv, LPORT lport, const char* format, SDVIDX statdev_index) {
  const char* wanted = format && *format ? format : drv.default_format;
  if (lport > RDU_MSG_NULL_PORT) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  if (lport == RDU_MSG_NULL_PORT) {
    RDU_REPORT(RPT_WARNING, "%s:Null comm port ignored", drv.prefix);
    return TRUE;
  }
  if (comm_device_conflict(COMM_HW_SERIAL, drv.model, lport)) {
    RDU_REPORT(RPT_WARNING, "%s:Port conflict", drv.prefix);
    return FALSE;
  }
  RDU_MSG_CTRL& c = port_of(drv, lport);
  LogicalPortLock port(drv.model, lport);
  const bool first = !c.users_allocated;
  if (first) {
    for (WORD& user : c.sdv_queue_user) user = queueSDV_user_alloc();
    c.users_allocated = TRUE;
  }
  rdu_msg_changed_bit(drv, lport, false);

  // A display set up again while still listed leaves its old place first.
  device_unlist(drv, statdev_index, false);
  if (queueSDV_after(c.sdv_queue_user[kRduMsgUserDevices], statdev_index, c.device_list.end, &c.device_list.start,
                     &c.device_list.end)) {
    statdev_info_set(statdev_index, kInfoMarker, drv.marker);
    statdev_info_set(statdev_index, kInfoPosition, c.device_list.end);
    statdev_info_set(statdev_index, kInfoPort, lport);
    if (drv.bound) drv.bound(lport, statdev_index);
  }

  if (drv.port_handle) {
    if ((c.sdvalloc_port & kPortHandleBits) != kPortHandleBits &&
        (c.sdvalloc_port & kPortCompareBits) != (statdev_index & kPortCompareBits))
      REPORT_ERROR(RPT_FATAL, "");
    c.sdvalloc_port = (statdev_index & kPortCompareBits) | SDVIDX_TAG | SDVALLOC_NO_DEVICE;
    statdev_port_idx_register(statdev_index, lport);
  }

  // The port's serial format: a configured one wins and is published.
  char settled[RDU_MSG_FORMAT_SIZE] = {};
  if (logical_port_format[lport][0] != '\0') {
    std::snprintf(settled, sizeof settled, "%s", logical_port_format[lport]);
    char name[40];
    std::snprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
    set_variable(static_cast<HASH_HDL>(-1), 2, name, settled);
  } else if (drv.fixed_format && statdev_get_type(statdev_index) == drv.sdtype) {
    std::snprintf(settled, sizeof settled, "%s", drv.default_format);
  } else {
    std::snprintf(settled, sizeof settled, "%s", wanted);
  }
  if (c.port_format[0] == '\0') {
    std::snprintf(c.port_format, sizeof c.port_format, "%s", settled);
  } else if (std::strcmp(c.port_format, settled) != 0) {
    RDU_REPORT(RPT_WARNING, "%s:RDU port format conflict: (%s,%s) on port %d ", drv.prefix, c.port_format, settled,
               lport);
  }
  {
    Lock hold(c.cs_startup);
    c.rdu_startup_time = static_cast<short>(std::min<LONG>(rdu_msg_times.startup, 32767));
  }
  if (first) {
    mailbox_drain(&c.startup);
    mailbox_drain(&c.rdy);
    mailbox_drain(&c.rdu_tx_rdy);
  }
  if (c.task_no.load() == TASK_NONE) {
    const TASKHDL task = exec_task_assign();
    if (task != TASK_NONE) {
      c.task_no.store(task);
      const DWORD stack = std::max<DWORD>(65536, static_cast<DWORD>(expression_complexity) * expression_handler_stack);
      if (exec_task_create_ex(task, port_task, stack, 1, 0, 0, &c, lport, TRUE, __FILE__, __LINE__) != RET_OK) {
        c.task_no.store(TASK_NONE);
        exec_task_unassign(task);
      }
    }
  }
  new_post(drv, lport, statdev_index);
  return TRUE;
}

// ---- Posts and requests ----

void rdu_msg_change_post(const RDU_MSG_DRIVER& drv, SDVIDX statdev_index) {
  const LPORT lport = display_port(drv, statdev_index);
  if (lport >= RDU_MSG_PORTS) return;
  RDU_MSG_CTRL& c = port_of(drv, lport);
  if (!c.users_allocated) return;
  {
    Lock dt(c.cs_direct_text);
    Lock changed(c.cs_changed_rdu);
    queueSDV_after(c.sdv_queue_user[kUserChanged], statdev_index, c.changed_rdu.end, &c.changed_rdu.start,
                   &c.changed_rdu.end);
    rdu_msg_changed_bit(drv, lport, true);
    c.rdu_holdoff_time = static_cast<short>(std::min<LONG>(rdu_msg_times.holdoff, 32767));
    if (rdu_msg_traced(lport))
      dbg_printf("\n%s:posting changed RDU(index=%x) id=%d", drv.prefix, statdev_index, statdev_get_id(statdev_index));
  }
  wake(c);
}

BOOL rdu_msg_evaluation_request(const RDU_MSG_DRIVER& drv, UNIT_TYPE display_type, SDTYPE sd_type, WORD pport,
                                SDVIDX statdev_index) {
  if (display_type != EXP_STATDEV || statdev_model(sd_type) != drv.model) return TRUE;
  const WORD lport = _get_logical_port(drv.model, pport, TRUE);
  if (lport >= RDU_MSG_PORTS) return TRUE;
  RDU_MSG_CTRL& c = port_of(drv, lport);
  if (c.task_no.load() == TASK_NONE || !c.users_allocated) return TRUE;
  if (drv.port_handle && (statdev_index & kPortHandleBits) != (c.sdvalloc_port & kPortHandleBits))
    REPORT_ERROR(RPT_FATAL, "");
  const WORD user = c.sdv_queue_user[kUserEvaluation];
  queueSDV_lockw(user);
  queueSDV_after(user, statdev_index, c.evaluation_list.end, &c.evaluation_list.start, &c.evaluation_list.end);
  queueSDV_unlockw(user);
  wake(c);
  return TRUE;
}

void rdu_msg_change_fnc(const RDU_MSG_DRIVER& drv, LPORT lport) {
  if (lport >= RDU_MSG_PORTS) return;
  RDU_MSG_CTRL& c = port_of(drv, lport);
  {
    Lock hold(c.cs_evaluate);
    c.evaluation_request = TRUE;
  }
  wake(c);
}

void rdu_msg_evaluate(const RDU_MSG_DRIVER& drv, LPORT lport) {
  if (!RDU_PORT_OK(lport)) return;
  RDU_MSG_CTRL& c = port_of(drv, lport);
  {
    Lock hold(c.cs_evaluate);
    const BOOL requested = c.evaluation_request;
    c.evaluation_request = FALSE;
    if (!requested) return;
  }
  if (rdu_msg_services.tally_queue_logic_enable()) {
    // The tally queue brings each changed display here through its change post: the
    // port's general evaluation, asked for by any router change, has nothing left to do
    // and is no fault of the unit's (it was reported on every ordinary change).
    if (drv.queue_logic_report && rdu_msg_traced(lport))
      dbg_printf("\n%s: general evaluation left to the tally queue", drv.prefix);
    return;
  }
  LogicalPortLock port(drv.model, lport);
  const WORD user = c.sdv_queue_user[kRduMsgUserDevices];
  for (WORD node = c.device_list.start; node != kRduMsgNoNode;) {
    SDVIDX index = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &index, node);
    if (next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      return;
    }
    if (rdu_msg_services.tally_single(index) & 0xFFFF) {
      rdu_msg_change_post(drv, index);
      rdu_msg_services.tally_sdr_update_request(index);
    }
    node = next;
  }
}

BOOL rdu_msg_port_remove(const RDU_MSG_DRIVER& drv, LPORT lport) {
  if (!RDU_PORT_OK(lport)) return FALSE;
  RDU_MSG_CTRL& c = port_of(drv, lport);
  RDU_MSG_STATE& st = *drv.state;
  LogicalPortLock port(drv.model, lport);
  // A port whose serial port never opened (no serial card, the line not there) took no
  // LED and no status-device port; one that opened took its LED with it.
  if (c.port_open && c.comled_handle == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
  if (c.users_allocated) {
    queueSDV_lockw(c.sdv_queue_user[kUserEvaluation]);
    list_clear(c.sdv_queue_user[kUserEvaluation], c.evaluation_list);
    queueSDV_unlockw(c.sdv_queue_user[kUserEvaluation]);
    {
      Lock hold(c.cs_changed_rdu);
      list_clear(c.sdv_queue_user[kUserChanged], c.changed_rdu);
    }
    {
      Lock hold(c.cs_new_rdu);
      list_clear(c.sdv_queue_user[kUserNew], c.new_rdu);
    }
  }
  rdu_msg_changed_bit(drv, lport, false);
  {
    Lock hold(st.cs_removed_rdu);
    for (WORD slot : c.removed_rdu) st.remfreelist[st.remtop++] = slot;
    c.removed_rdu.clear();
  }
  if (c.port_open) {
    // Another driver's display may have the physical port registered by now: only the
    // registration this port made goes.
    statdev_port_unregister(get_physical_port(drv.model, lport), 0);
    if (c.comled_handle != 0xFFFF) comled_unregister(c.comled_handle);
  }
  c.comled_handle = 0xFFFF;
  if (drv.tx_done_signal) comasync_tx_signal_enable(lport, FALSE);
  if (c.port_open) {
    // The task let the last frame finish before it decided to stop (tx_drain): a cut
    // frame would leave the displays on the line reading the next one wrongly.
    AsyncEnableInterrupt(lport, 2, 0);
    AsyncUninstall(lport);
  }
  if (c.txbuf_index < RDU_MSG_TXBUFFERS) {
    std::lock_guard<std::mutex> hold(st.cs_txbuf);
    st.tx_buffreelist[st.tx_buftop++] = c.txbuf_index;
  }
  c.txbuf_index = RDU_MSG_TXBUFFER_NONE;
  c.port_open = FALSE;
  c.port_format[0] = '\0';
  return TRUE;
}

void rdu_msg_new_device(const RDU_MSG_DRIVER& drv) {
  for (RDU_MSG_CTRL& c : drv.state->ctrl) {
    Lock hold(c.cs_startup);
    if (c.rdu_startup_time >= 1 && c.rdu_startup_time < rdu_msg_times.startup_ending)
      c.rdu_startup_time = static_cast<short>(std::min<LONG>(rdu_msg_times.startup_extension, 32767));
  }
}

BOOL rdu_msg_busy(const RDU_MSG_DRIVER& drv) { return drv.state->changed_rdu_port.load() != 0 ? TRUE : FALSE; }

// Direct text: "***SSN1" / "***SSN0" set / clear status-device flag 32 everywhere and
// refresh every display; any other text is appended to the port's transfer (a new
// display starts a new one); an empty text ends the transfer once it is sent. The
// display's change is posted in every case, which brings it to the changed list.
BOOL rdu_msg_direct_text_setup(const RDU_MSG_DRIVER& drv, SDVIDX statdev_index, LPORT lport, const char* text) {
  if (!RDU_PORT_OK(lport)) return FALSE;
  const char* t = text ? text : "";
  const bool ssn1 = std::strcmp(t, "***SSN1") == 0;
  const bool ssn0 = std::strcmp(t, "***SSN0") == 0;
  if (ssn1 || ssn0) {
    // Outside cs_direct_text: the refresh takes every display port's comm-port lock,
    // which the port tasks take before cs_direct_text.
    statdev_flag_global_update(SDFLAG_DIRECT_TEXT, ssn1 ? TRUE : FALSE);
    statdev_text_global_refresh_request();
  } else {
    RDU_MSG_CTRL& c = port_of(drv, lport);
    Lock hold(c.cs_direct_text);
    DIRECT_TEXT_CTL& dt = c.rdu_direct_text;
    if (*t != '\0') {
      if (dt.device != statdev_index) {
        dt.start = TRUE;
        dt.device = statdev_index;
      }
      const size_t room = RDU_MSG_DIRECT_TEXT_SIZE - 1u - dt.put;
      const size_t n = std::min(room, std::strlen(t));
      std::memcpy(dt.text + dt.put, t, n);
      dt.put = static_cast<WORD>(dt.put + n);
      dt.text[dt.put] = '\0';
    } else if (dt.device != SDVIDX_NULL) {
      dt.stop = TRUE;
    }
  }
  statdev_change_post(statdev_index, TRUE);
  return TRUE;
}

BOOL rdu_msg_remove_request(const RDU_MSG_DRIVER& drv, SDVIDX statdev_index) {
  RDU_MSG_STATE& st = *drv.state;
  // The address names the port whose task handles the removal.
  char address[RDU_MSG_ADDRESS_SIZE] = {};
  const bool addressed = statdev_get_address(address, sizeof address, statdev_index) != 0;
  WORD lport = 0xFFFF;
  if (addressed) {
    const char digit[2] = {address[1], '\0'};
    char* end = nullptr;
    const unsigned long pport = std::strtoul(digit, &end, 16);
    lport = (end != digit) ? _get_logical_port(drv.model, static_cast<WORD>(pport), TRUE) : 0xFFFF;
  }
  const bool port_known = addressed && lport < RDU_MSG_PORTS;
  bool slot_taken = false;
  {
    // The unlinking and the removal's slot go under the one port lock that the task's
    // exit check holds: a task that finds its list empty either sees the slot too and
    // gives it back, or has ended before the display left its list.
    // Made through emplace, the guard is given its position here (it would take one
    // inside <optional>).
    std::optional<LogicalPortLock> port;
    if (port_known) port.emplace(drv.model, lport, __FILE__, __LINE__);
    device_unlist(drv, statdev_index, true);
    if (port_known) {
      RDU_MSG_CTRL& c = port_of(drv, lport);
      Lock hold(st.cs_removed_rdu);
      if (st.remtop > 0) {
        const WORD slot = st.remfreelist[--st.remtop];
        RDU_MSG_REMOVE_SLOT& r = st.remove_request_list[slot];
        std::memcpy(r.address, address, sizeof address);
        r.blank_length = drv.blank_form ? drv.blank_form(statdev_index, address, r.blank) : 0;
        c.removed_rdu.push_back(slot);
        slot_taken = true;
      }
    }
  }
  if (!addressed) return FALSE;
  if (!port_known) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  if (!slot_taken) {
    RDU_REPORT(RPT_WARNING, "%s:Too many RDUs removed", drv.remove_prefix);
    return FALSE;
  }
  wake(port_of(drv, lport));
  return TRUE;
}

// ---- Output ----

WORD rdu_msg_message_output(const RDU_MSG_DRIVER& drv, LPORT lport, SDVIDX statdev_index) {
  if (lport >= RDU_MSG_PORTS) return 0;
  const WORD id = statdev_get_id(statdev_index);
  if (id > drv.max_id) return 0;
  if (rdu_msg_traced(lport)) dbg_printf("\n%s%02d[%x]: ", drv.trace_prefix, lport, statdev_index);
  RDU_MSG_CTRL& c = port_of(drv, lport);
  BYTE frame[RDU_MSG_FRAME_MAX];
  Lock hold(c.cs_direct_text);
  DIRECT_TEXT_CTL& dt = c.rdu_direct_text;
  if (transfer_device(dt)) {
    // While a transfer lasts, no display of the port shows its own text.
    if (dt.device != statdev_index) return 0;
    WORD written = 0;
    if (dt.start) {
      dt.start = FALSE;
      if (dt.put > 0) {
        std::memmove(dt.text, dt.text + 1, dt.put - 1u);
        --dt.put;
        dt.text[dt.put] = '\0';
      }
    }
    if (dt.get < dt.put) {
      const size_t pending = static_cast<size_t>(dt.put - dt.get);
      if (drv.direct_text_raw) {
        written = rdu_msg_buffer_write(drv, lport, reinterpret_cast<const BYTE*>(dt.text + dt.get),
                                       static_cast<WORD>(pending));
      } else {
        const WORD length = drv.frame_form(statdev_index, id, dt.text + dt.get, pending, 0, frame);
        written = rdu_msg_buffer_write(drv, lport, frame, length);
      }
      dt.get = dt.put;
    }
    if (dt.get == dt.put) {
      dt.get = dt.put = 0;
      if (dt.stop) {
        dt.stop = FALSE;
        dt.device = SDVIDX_NULL;
        // A raw transfer may have left the displays in any state: every ID again.
        if (drv.direct_text_raw || drv.direct_text_id_refresh) statdev_id_global_refresh_request();
      }
    }
    return written;
  }
  if (drv.output_form) return rdu_msg_buffer_write(drv, lport, frame, drv.output_form(lport, statdev_index, id, frame));
  char result[STATDEV_TEXT_SIZE];
  char text[STATDEV_TEXT_SIZE];
  statdev_get_text(1, result, sizeof result, statdev_index);
  WORD bits = 0;
  const WORD text_length = drv.text_read(result, text, sizeof text, &bits);
  const WORD length = drv.frame_form(statdev_index, id, text, text_length, bits, frame);
  return rdu_msg_buffer_write(drv, lport, frame, length);
}

WORD rdu_msg_buffer_write(const RDU_MSG_DRIVER& drv, LPORT lport, const BYTE* buffer, WORD length) {
  if (length == 0 || lport >= RDU_MSG_PORTS) return 0;
  RDU_MSG_CTRL& c = port_of(drv, lport);
  // A port without a transmit buffer, or whose serial port did not open, drops its
  // frames: its installation made the one report.
  if (c.txbuf_index >= RDU_MSG_TXBUFFERS || !c.port_open) return 0;
  length = std::min<WORD>(length, RDU_MSG_TXBUFFER_SIZE);
  const bool timed_out = drv.tx_done_signal
                             ? comasync_tx_wait(lport, rdu_msg_times.tx_timeout) != 0
                             : exec_mailbox_pend(nullptr, &c.rdu_tx_rdy, std::max<DWORD>(rdu_msg_times.tx_timeout, 1)) != RET_OK;
  if (timed_out) RDU_REPORT(RPT_SOFTWARE, "%s:RDU transmit timeout on COM%d\n", drv.prefix, lport + 1);
  BYTE* tx = drv.state->txbuffer[c.txbuf_index];
  std::lock_guard<std::mutex> hold(c.tx_lock);
  if (timed_out) {
    // The callback thread may still be sending the last frame: stop it before the
    // buffer and counters change, and take back the transmit-done signal that raises.
    AsyncEnableInterrupt(lport, 2, 0);
    if (drv.tx_done_signal)
      comasync_tx_wait(lport, 0);
    else
      exec_mailbox_pend(nullptr, &c.rdu_tx_rdy, 1);
  }
  c._tx_bytecount = c._tx_get = c._tx_put = 0;
  std::memcpy(tx, buffer, length);
  c._tx_put = length;
  if (rdu_msg_traced(lport)) {
    for (WORD i = 0; i < length; ++i) {
      const BYTE b = buffer[i];
      if (b <= 0x20 || b == 0x7F || i < 2)
        dbg_printf("{%02x}", b);
      else
        dbg_printf("%c", b);
    }
  }
  c._tx_bytecount = length - 1;
  c._tx_state = RDU_TX_SENDING;
  c._tx_count = 1;
  AsyncSendChar(lport, tx[0]);
  c._tx_get = 1;
  AsyncEnableInterrupt(lport, 2, 2);
  return length;
}

void rdu_msg_intpt(const RDU_MSG_DRIVER& drv, WORD lport, WORD interrupt_type) {
  if (lport >= RDU_MSG_PORTS) return;
  RDU_MSG_CTRL& c = port_of(drv, lport);
  switch (interrupt_type) {
    case AE_TX_READY: {
      std::lock_guard<std::mutex> hold(c.tx_lock);
      if (c._tx_bytecount <= 0 || c.txbuf_index >= RDU_MSG_TXBUFFERS || c._tx_get >= RDU_MSG_TXBUFFER_SIZE) {
        const bool ended = c._tx_state == RDU_TX_SENDING;
        c._tx_state = RDU_TX_DONE;
        AsyncEnableInterrupt(lport, 2, 0);
        if (ended && !drv.tx_done_signal) {
          MAILBOX_DATA value = {};
          exec_mailbox_post(value, &c.rdu_tx_rdy);
        }
      } else {
        --c._tx_bytecount;
        AsyncSendChar(lport, drv.state->txbuffer[c.txbuf_index][c._tx_get]);
        ++c._tx_get;
        ++c._tx_count;
      }
      break;
    }
    case AE_RECEIVE: {
      BYTE dropped = 0;
      AsyncReceiveChar(lport, &dropped);
      break;
    }
    case AE_MODEM:
      AsyncGetPortStatus(lport, 4);
      break;
    case AE_LINE:
      AsyncGetPortStatus(lport, 8);
      break;
    default:
      break;
  }
}
