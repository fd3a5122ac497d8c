// ULM-16 chassis task: heartbeats, the online window, the frame and chassis messages
// and their send and receive paths, the start-up sends and the removals; the idle
// task and event callback of a serial chassis.
#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/comled.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/multiviewer/kmmv_internal.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_cmdvar.h"
#include "statdev/statdev_dispatch.h"
#include "tally/tally_sdr.h"

namespace kmmv {

// The traffic trace: "\n<label> (<socket>): " then each byte, printable ones and ETX
// as characters, the others as "<%02x>".
void print_message(WORD socket, const char* str, const char* message, WORD message_length) {
  if (!kmmv_traced()) return;
  dbg_printf("\n%s (%d): ", str, socket);
  for (WORD i = 0; i < message_length; ++i) {
    // The unsigned conversion keeps a byte of 0x80 or above from being sign-extended, so 0xFF is
    // traced as "<ff>".
    const unsigned char b = static_cast<unsigned char>(message[i]);
    if ((b >= 32 && b < 127) || b == KMMV_ETX)
      dbg_printf_raw("%c", b);
    else
      dbg_printf_raw("<%02x>", b);
  }
}

}  // namespace kmmv

namespace {

// Passed to the sends as it stands, like the LED and receive waits below; the loop, heartbeat and
// online times go through multiviewer_ms first.
constexpr WORD kKmmvTimeoutMs = 250;
constexpr DWORD kKmmvLoopMs = 250;
constexpr LONG kKmmvHeartbeatMs = 2000;
// Longer than two heartbeat periods (2 x 2000 ms), and reloaded at every poll that hears a
// complete message.
constexpr LONG kKmmvOnlineMs = 5000;
constexpr DWORD kKmmvLedMs = 4000;
constexpr DWORD kKmmvReceiveWaitMs = 20;
constexpr size_t kKmmvReceiveSize = 4000;
constexpr size_t kKmmvGatherSize = 128;
constexpr size_t kKmmvCmdvarFrame = 1000;   // 999 characters
constexpr size_t kKmmvCmdvarChassis = 120;  // 119 characters
constexpr COMERR kKmmvNothingSent = 0x20000;
// A frame evaluation that reports none of these four changes sends nothing.
constexpr WORD kKmmvChangeSends = TALLY_CHG_APPEARED | TALLY_CHG_EMPTIED | TALLY_CHG_TEXT | TALLY_CHG_CMDVAR;

// Wait states of the task.
enum KmmvWait : WORD {
  // NONE, TIMEOUT and IDLE share one path in kmmv_main_task: each leads to a poll for heartbeat
  // and reception.
  KMMV_WAIT_NONE = 0,
  KMMV_WAIT_TIMEOUT = 1,
  KMMV_WAIT_EVALUATE_ALL = 2,
  KMMV_WAIT_IDLE = 3,
  KMMV_WAIT_REMOVE_FRAME = 4,
  KMMV_WAIT_REMOVE_CHASSIS = 5,
  KMMV_WAIT_EVALUATE = 6,
};

// The task's own state.
struct KmmvTaskState {
  // gtick1 is the time mark and elapsed1 the time summed since the last heartbeat or counted send.
  LONG gtick1 = 0;
  LONG elapsed1 = 0;
  LONG gtick2 = 0;
  // Time left online; above 0 means online. Requests that arrive at 0 are kept for later instead
  // of being evaluated.
  LONG online_timer = 0;
  // Set by the first full evaluation pass. With the queue logic off, start-up sends wait for it.
  BOOL evaluated = FALSE;
  // TRUE until a full pass has evaluated the chassis device; that first result is not passed to
  // chassis_message_output.
  BOOL startup2 = TRUE;
  bool chassis_pending = false;  // a chassis evaluation asked for while offline
};

// A result of 0 does not prove that bytes went out: a null socket, simulation and a missing TCP
// layer return it too.
COMERR kmmvnet_send_message(WORD socket, const char* message, WORD message_length, WORD timeout) {
  if (socket == 0xFFFF) {
    kmmv_report(RPT_SOFTWARE, "tx with null socket", __LINE__);
    return 0;
  }
  // Traced before the simulation test, so simulated traffic shows in the trace as well.
  kmmv::print_message(socket, "KMMV TX", message, message_length);
  if (kmmv_simulated() || !TCPIP_installed) return 0;
  WORD size = message_length;
  COMERR r = _TCPIPSendBuffer(socket, reinterpret_cast<const BYTE*>(message), &size, timeout, FALSE, __FILE__,
                              __LINE__);
  // A successful call may leave size short of the message. The call is then repeated with a null
  // buffer and the same size variable until the full length is reported or an error ends the loop.
  while (r == 0 && size < message_length)
    r = _TCPIPSendBuffer(socket, nullptr, &size, timeout, FALSE, __FILE__, __LINE__);
  if (r != 0 && kmmv_traced()) dbg_printf("\nKMMV: txerr %x ", static_cast<unsigned>(r));
  return r;
}

// A serial chassis transmits nothing.
COMERR kmmvcom_send_message(LPORT, const char*, WORD, WORD) { return 0; }

COMERR kmmv_send_message(WORD chassis_no, const char* message, size_t message_length, WORD timeout) {
  const KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  if (message_length == 0) return kKmmvNothingSent;
  const WORD length = static_cast<WORD>(message_length);
  // The address decides first; the serial port counts only for a chassis whose address is 0.
  if (c.ipaddress != 0) return kmmvnet_send_message(c.socket, message, length, timeout);
  if (c.port != 0xFFFF) return kmmvcom_send_message(c.port, message, length, timeout);
  if (kmmv_traced()) dbg_printf("\nKMMV: chassis %d has no address, nothing sent ", chassis_no);
  return kKmmvNothingSent;
}

void heartbeat_message_output(WORD chassis_no) {
  char message[KMMV_HEARTBEAT_SIZE];
  // The build runs while the arguments are evaluated, so the buffer is filled before
  // kmmv_send_message reads it, and the build's result is the length sent.
  kmmv_send_message(chassis_no, message, kmmv_heartbeat_build(message, sizeof message), kKmmvTimeoutMs);
}

// Keeps the parameter names in step with the chassis's command variable, then sends its text if
// that appeared or changed. TRUE means a message was handed to the send, whatever the send
// returned; callers use it to put off the heartbeat.
BOOL chassis_message_output(WORD chassis_no, SDVIDX index, BOOL, WORD chgcode) {
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  if ((statdev_cmdvar_status(index) & CMV_WRITE) != 0) {
    // cmdvar_present makes a variable get parsed the first time it is seen, even when this
    // evaluation reports no change of it.
    if ((chgcode & TALLY_CHG_CMDVAR) != 0 || !c.cmdvar_present) {
      char cmdvar[kKmmvCmdvarChassis];
      statdev_cmdvar_copy(index, cmdvar, sizeof cmdvar);
      kmmv_param_names_parse(cmdvar, c.parameter_info);
      // Frame messages are built with these names, so new names require a full send of every
      // frame.
      kmmv_frame_refresh(chassis_no);
    }
    c.cmdvar_present = TRUE;
  } else {
    // An empty first character blanks a name. Dropping cmdvar_present as well means that a later
    // variable is parsed afresh.
    for (auto& n : c.parameter_info) n[0] = '\0';
    c.cmdvar_present = FALSE;
  }
  // A change of the command variable alone ends here: the names are updated but no chassis message
  // goes out.
  if ((chgcode & (TALLY_CHG_APPEARED | TALLY_CHG_TEXT)) == 0) return FALSE;
  char message[KMMV_MSG03_SIZE];
  size_t length = 0;
  {
    // The lock covers just the reading of the device's text; it is released before the send, which
    // can wait on the network.
    STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
    if (sd == nullptr) return FALSE;
    length = kmmv_chassis_build(message, sizeof message, c.name, sd->text[1]);
    _sdvalloc_unlock(index, __FILE__, __LINE__);
  }
  kmmv_send_message(chassis_no, message, length, kKmmvTimeoutMs);
  return TRUE;
}

// Sends a frame's parameter messages first, then its converted text. The result speaks for the
// text alone: parameter messages sent with an empty text still give FALSE, so the heartbeat is not
// put off.
BOOL frame_message_output(WORD chassis_no, SDVIDX index, BOOL) {
  if (index == SDVIDX_NULL) {
    kmmv_report(RPT_SOFTWARE, "Invalid statdev index", __LINE__);
    return FALSE;
  }
  char name[28];
  if (statdev_get_name(name, sizeof name, index) == 0) {
    // The removal takes a frame off the chassis before its device goes, so a device the
    // pass took just before its removal is no longer a frame here: nothing to send, and
    // nothing wrong. A frame still on its device has lost the device's name.
    if (kmmv_frame_holds(chassis_no, index)) kmmv_report(RPT_SOFTWARE, "No status device name", __LINE__);
    return FALSE;
  }
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  const WORD frame_no = statdev_info_get(index, 1, nullptr);
  char key[KMMV_KEY_SIZE];
  {
    // The key is copied under the lock, so the messages below use a consistent key even if the
    // frame is released meanwhile.
    std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
    // Only a frame of this chassis that is this device's sends.
    if (frame_no >= KMMV_FRAMES || c.frame[frame_no].device_index != index) return FALSE;
    std::memcpy(key, c.frame[frame_no].frame_id, sizeof key);
  }
  STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
  if (sd == nullptr) return FALSE;
  if ((statdev_cmdvar_status(index) & CMV_WRITE) != 0) {
    char cmdvar[kKmmvCmdvarFrame];
    statdev_cmdvar_copy(index, cmdvar, sizeof cmdvar);
    const bool trace = kmmv_traced();
    if (trace) dbg_printf("\nparm'd text ");
    const std::vector<std::string> messages = kmmv_frame_params_build(frame_no, key, cmdvar);
    for (size_t i = 0; i < messages.size(); ++i) {
      // The last message is marked tx2 and those before it tx1: three messages trace as "tx1 tx1
      // tx2".
      if (trace) dbg_printf(i + 1 < messages.size() ? "tx1 " : "tx2 ");
      kmmv_send_message(chassis_no, messages[i].data(), messages[i].size(), kKmmvTimeoutMs);
    }
    kmmv_startup_unqueue(chassis_no, frame_no);
  }
  KMMV_SCAN scan;
  kmmv_scan(sd->text[1], KMMV_TEXT_SIZE - 1, &scan);
  // A scan that fills the buffer or fails to parse skips the cut to the window's size below.
  if (scan.length >= KMMV_TEXT_SIZE - 1 || scan.parse_error) {
    // What was converted so far goes out uncut.
    kmmv_report(RPT_WARNING, "Parse error", __LINE__);
  } else if (sd->size < scan.length) {
    // With a size of 8 and 12 converted characters, length becomes 8 and text[8] the terminator.
    scan.length = sd->size;
    scan.text[scan.length] = '\0';
  }
  BOOL sent = FALSE;
  if (scan.length != 0) {
    char message[KMMV_MSG02_SIZE];
    // parameter_info is filled by chassis_message_output, which runs on this same task, so names
    // and texts do not interleave.
    const size_t length = kmmv_frame_text_build(message, sizeof message, frame_no, key, scan, c.parameter_info);
    kmmv_send_message(chassis_no, message, length, kKmmvTimeoutMs);
    sent = TRUE;
  }
  // Also reached with an empty text, so a frame with nothing to show does not stay on the start-up
  // queue.
  kmmv_startup_unqueue(chassis_no, frame_no);
  _sdvalloc_unlock(index, __FILE__, __LINE__);
  return sent;
}

// Reads until a receive fails or times out and tells whether any ETX arrived. The content is
// traced but not interpreted: a complete message of any kind counts as a sign of life.
BOOL kmmvnet_receiver(WORD chassis_no) {
  const KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  if (c.socket == 0xFFFF) return FALSE;
  std::vector<char> buffer(kKmmvReceiveSize);
  char gather[kKmmvGatherSize];
  BOOL complete = FALSE;
  for (;;) {
    // Reset for each read, because the call overwrites it with the count received.
    WORD size = static_cast<WORD>(buffer.size());
    if (_TCPIPReceiveBuffer(c.socket, reinterpret_cast<BYTE*>(buffer.data()), &size, kKmmvReceiveWaitMs, FALSE,
                            __FILE__, __LINE__) != 0)
      break;
    // Each read gathers its own messages.
    size_t m = 0;
    // If a message is split over two reads, its first part is dropped from the gathering, but the
    // ETX in the second part still sets complete.
    for (WORD i = 0; i < size && i < buffer.size(); ++i) {
      gather[m++] = buffer[i];
      if (buffer[i] == KMMV_ETX) {
        kmmv::print_message(c.socket, "KMMV RX", gather, static_cast<WORD>(m));
        complete = TRUE;
        m = 0;
      } else if (m == kKmmvGatherSize) {
        // After 128 bytes without an ETX the rest of this read is abandoned. The break leaves just
        // the byte loop, so further reads follow. An ETX as the 128th byte is still accepted,
        // being tested first.
        if (kmmv_traced()) kmmv_report(RPT_SOFTWARE, "tcpip buffer overrun", __LINE__);
        break;
      }
    }
  }
  return complete;
}

void kmmv_heartbeat_reset(KmmvTaskState& t) {
  // Called to restart the mark; the returned time is dropped. A message just sent thus puts the
  // next heartbeat off by a full period.
  exec_elapsed_time(&t.gtick1);
  t.elapsed1 = 0;
}

bool kmmv_being_edited(SDVIDX index) {
  // Preset to the "no cursor" value, so a call that stores nothing reads as not being edited.
  WORD cursor = 0xFFFF;
  statdev_get_info(index, SDINFO_CURSOR, &cursor);
  return cursor != 0xFFFF;
}

void kmmv_frame_evaluate(WORD chassis_no, SDVIDX index, KmmvTaskState& t) {
  if (kmmv_being_edited(index)) return;
  const WORD chg = __tally_single(index, nullptr, __FILE__, __LINE__);
  if ((chg & kKmmvChangeSends) != 0 && frame_message_output(chassis_no, index, FALSE)) kmmv_heartbeat_reset(t);
}

// The chassis device evaluated on its own request: message 03 and its names at each
// change.
void kmmv_chassis_evaluate(WORD chassis_no, SDVIDX index, KmmvTaskState& t) {
  if (kmmv_being_edited(index)) return;
  const WORD chg = __tally_single(index, nullptr, __FILE__, __LINE__);
  // Any change is passed on, since chassis_message_output must also see command variable changes
  // that send no message.
  if (chg != 0 && chassis_message_output(chassis_no, index, FALSE, chg)) kmmv_heartbeat_reset(t);
}

// A single evaluation request: the chassis's own device, or one of its frames.
void kmmv_request(WORD chassis_no, SDVIDX index, KmmvTaskState& t) {
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  // While offline, a chassis request becomes a flag and a frame request a place on the start-up
  // queue, so repeated requests collapse into one send once the chassis is online.
  const bool online = t.online_timer > 0;
  if (index == c.device_index) {
    if (online) kmmv_chassis_evaluate(chassis_no, index, t);
    else t.chassis_pending = true;
    return;
  }
  const WORD f = statdev_info_get(index, 1, nullptr);
  if (f >= KMMV_FRAMES) return;
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
    // The frame may have changed device since the request was posted; a stale request is dropped.
    if (c.frame[f].device_index != index) return;
  }
  if (online) kmmv_frame_evaluate(chassis_no, index, t);
  else kmmv_startup_queue(chassis_no, f);
}

void kmmv_evaluate_all(WORD chassis_no, KmmvTaskState& t) {
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  // The loop runs over a copy of the queue, so frames may come and go during the sends; each
  // device is therefore read again under the lock.
  for (WORD f : kmmv_frame_queue(chassis_no)) {
    SDVIDX index = SDVIDX_NULL;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
      index = c.frame[f].device_index;
    }
    if (index != SDVIDX_NULL) kmmv_frame_evaluate(chassis_no, index, t);
  }
  const SDVIDX chassis = c.device_index;
  if (chassis != SDVIDX_NULL && !kmmv_being_edited(chassis)) {
    const WORD chg = __tally_single(chassis, nullptr, __FILE__, __LINE__);
    if (chg != 0 && !t.startup2 && chassis_message_output(chassis_no, chassis, FALSE, chg)) kmmv_heartbeat_reset(t);
    // Not reached while the chassis device is being edited, so the first-pass rule then carries
    // over to the next pass.
    t.startup2 = FALSE;
  }
  t.evaluated = TRUE;
}

// Every frame waiting for a full send, in queue order. With the queue logic on, each
// is evaluated first and its current text sent whatever the evaluation reported.
void kmmv_startup_sends(WORD chassis_no, KmmvTaskState& t) {
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  const bool evaluate = tally_queue_logic_enable != FALSE;
  for (WORD f : kmmv_startup_queue(chassis_no)) {
    SDVIDX index = SDVIDX_NULL;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
      // The copy may be out of date: a frame taken off the queue since then is passed over.
      if (!c.frame[f].startup_queued) continue;
      index = c.frame[f].device_index;
    }
    if (index == SDVIDX_NULL) continue;
    if (evaluate) {
      // An edited frame keeps its place on the queue and is tried again on a later loop.
      if (kmmv_being_edited(index)) continue;
      __tally_single(index, nullptr, __FILE__, __LINE__);
    }
    if (frame_message_output(chassis_no, index, FALSE)) kmmv_heartbeat_reset(t);
    // Done even when nothing was sent, for instance for a device without a name, so that such a
    // frame is not retried on every loop.
    kmmv_startup_unqueue(chassis_no, f);
  }
}

// Waits for the next message; the wait state, with the message's device or frame.
WORD kmmv_task_pend(WORD chassis_no, TASKHDL self, DWORD task_time, SDVIDX* index) {
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  if (c.main_task_no == TASK_NONE) return KMMV_WAIT_NONE;
  DWORD body[10] = {};
  WORD type = 0;
  RETURN_CODE r = RET_OK;
  {
    // Held for the wait alone. Whoever takes this lock keeps the task from starting a new wait,
    // but may first have to sit out the current one, up to task_time.
    std::lock_guard<std::recursive_mutex> l1(c.cs_main_task[1]);
    r = exec_message_pend(self, &type, body, sizeof body, static_cast<LONG>(task_time), nullptr);
  }
  if (r == EXEC_RET_TIMEOUT) return KMMV_WAIT_TIMEOUT;
  if (r == EXEC_RET_MAILBOX_FLAGGED) return KMMV_WAIT_NONE;
  // EXEC_RET_MAILBOX_FULL is the result that means a message was received; any other result left
  // at this point is reported.
  if (r != EXEC_RET_MAILBOX_FULL) {
    kmmv_report(RPT_SOFTWARE, "", __LINE__);
    return KMMV_WAIT_NONE;
  }
  switch (type) {
    case KMMV_MSG_EVALUATE_ALL: return KMMV_WAIT_EVALUATE_ALL;
    case KMMV_MSG_EVALUATE:
      *index = body[1];
      return KMMV_WAIT_EVALUATE;
    case KMMV_MSG_REMOVE_CHASSIS: return KMMV_WAIT_REMOVE_CHASSIS;
    // Here index carries a frame number, not a device; kmmv_main_task casts it back to WORD.
    case KMMV_MSG_REMOVE_FRAME:
      *index = body[0];
      return KMMV_WAIT_REMOVE_FRAME;
    default: return KMMV_WAIT_IDLE;
  }
}

}  // namespace

// One loop per chassis: wait for a message or the timeout, act on it, poll when due, then update
// the online state and do the start-up sends. Evaluations, sends and removals run on this one
// task, so they follow one another. ptr holds the chassis number itself, not an address.
DWORD kmmv_main_task(void* ptr) {
  const WORD n = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (n >= KMMV_CHASSIS) return 0;
  KMMVCHASSIS& c = kmmv_chassis[n];
  // Kept locally, so the task can still name itself after main_task_no has changed.
  const TASKHDL self = c.main_task_no;
  dbg_printf("\nkmmv_main_task starting for chassis %d ", n);
  KmmvTaskState t;
  exec_elapsed_time(&t.gtick1);
  exec_elapsed_time(&t.gtick2);
  for (;;) {
    SDVIDX index = SDVIDX_NULL;
    const WORD state = kmmv_task_pend(n, self, multiviewer_ms(kKmmvLoopMs), &index);
    bool poll = false;
    switch (state) {
      case KMMV_WAIT_EVALUATE:
        kmmv_request(n, index, t);
        break;
      case KMMV_WAIT_EVALUATE_ALL:
        // With the queue logic on, the full pass is skipped; frames are evaluated by single
        // requests and in kmmv_startup_sends instead.
        if (tally_queue_logic_enable) break;
        if (t.online_timer > 0) kmmv_evaluate_all(n, t);
        poll = true;
        break;
      case KMMV_WAIT_REMOVE_FRAME:
        // Running here, between evaluations, the removal cannot catch this task in the middle of
        // sending that frame.
        kmmvfrm_remove_execute(n, static_cast<WORD>(index));
        break;
      case KMMV_WAIT_REMOVE_CHASSIS:
        kmmvnet_remove_execute(n);
        exec_message_setup(self, FALSE);
        exec_task_terminate(self);
      default:
        poll = true;
        break;
    }
    if (poll) {
      t.elapsed1 += exec_elapsed_time(&t.gtick1);
      // Not tied to the online state: an offline chassis gets heartbeats too. Before scaling,
      // eight idle waits of 250 ms make up the 2000.
      if (t.elapsed1 >= static_cast<LONG>(multiviewer_ms(kKmmvHeartbeatMs))) {
        heartbeat_message_output(n);
        t.elapsed1 = 0;
      }
      const bool simulated = kmmv_simulated();
      // Under simulation the socket is not read and the chassis counts as heard at every poll.
      const BOOL heard = simulated ? FALSE : kmmvnet_receiver(n);
      if (heard || simulated) {
        t.online_timer = static_cast<LONG>(multiviewer_ms(kKmmvOnlineMs));
        if (c.comled_handle != 0xFFFF && c.comled_handle != COMLED_NO_HANDLE)
          _comled_update(c.comled_handle, kKmmvLedMs, __FILE__, __LINE__);
      }
    }
    if (t.online_timer > 0) {
      t.online_timer -= exec_elapsed_time(&t.gtick2);
      if (t.online_timer <= 0) {
        t.online_timer = 0;
        // What the multiviewer shows after a break is unknown, so all frames are queued now and
        // sent in full once it is online again.
        kmmv_frame_refresh(n);
        if (kmmv_traced()) dbg_printf("\nchassis %d offline ", n);
      }
    }
    c.online = t.online_timer > 0;
    if (c.online) {
      if (t.chassis_pending) {
        // One evaluation answers all the chassis requests that came in while offline.
        t.chassis_pending = false;
        if (c.device_index != SDVIDX_NULL) kmmv_chassis_evaluate(n, c.device_index, t);
      }
      // With the queue logic off, kmmv_startup_sends does not evaluate, so it must wait for a full
      // pass to have brought the texts up to date.
      if (t.evaluated || tally_queue_logic_enable) kmmv_startup_sends(n, t);
    }
    exec_task_return(self);
  }
}

// Reads nothing: it sleeps and yields in an endless loop, so it has to be ended from outside. A
// chassis number out of range leaves it just sleeping.
DWORD kmmvcom_receive_task(void* ptr) {
  const WORD n = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  const TASKHDL self = n < KMMV_CHASSIS ? kmmv_chassis[n].receive_task_no.load() : TASK_NONE;
  for (;;) {
    exec_task_delay(0, multiviewer_ms(1000));
    if (self != TASK_NONE) exec_task_return(self);
  }
}

void kmmvcom_intpt(WORD logical_port, WORD interrupt_type, void*) {
  switch (interrupt_type) {
    case 0: AsyncGetPortStatus(logical_port, 4); break;
    case 1: _AsyncEnableInterrupt(logical_port, 2, 0, __LINE__); break;
    case 2: {
      BYTE b = 0;
      // The character is taken from the port and discarded.
      AsyncReceiveChar(logical_port, &b);
      break;
    }
    case 3: AsyncGetPortStatus(logical_port, 8); break;
    default: break;
  }
}
