// Kaleido-K2 / Alto requests into the node tasks: the change operations and posts, the
// single evaluation request, the task's wait, the start-up hold-off, the stop, the frame
// refresh, the debug pages and the message traces.
#include <cstdio>
#include <cstring>

#include "drivers/multiviewer/kldk2_internal.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"

// Carries outside events into the node tasks and turns what a task finds in its mailbox into a
// result code. Change operations post a general evaluation request, while a change to one device
// is first checked against its node, port and task state and then posted as a single request. The
// task's wait decodes both kinds, along with removals and restarts. The remaining functions extend
// start-up countdowns, raise the stop flag, queue frames for output and print node data or
// messages. Driver tables at the end connect the four device kinds to these entry points.
BOOL kldk2_stop_flag = FALSE;

namespace {

constexpr int kKldk2reqFlagTrace = 19;
constexpr DWORD kKldk2reqPortHandle = 0x07FF0000;  // port handle bits 16-26
constexpr LONG kKldk2reqHoldMs = 4000;
constexpr LONG kKldk2reqHoldBelowMs = 2000;
constexpr WORD kKldk2reqBody = 40;
constexpr int kKldk2reqPageNodes = 16;

// The label must contain two integer conversions, the source line first and the node second.
void kldk2req_change(LPORT logical_port, const char* label, int line) {
  const WORD srvnode = logical_port;
  dbg_printf(label, line, static_cast<int>(srvnode));
  kldk2_task_message_send(srvnode, EXECMSG_GENERAL_EVALUATION_REQUEST, 0, TRUE);
}

// Works by length and not by terminator, so embedded zero bytes are printed too. Bytes outside
// 0x20 to 0x7E appear in hex, a carriage return as <0d>.
void kldk2req_print(const char* str, WORD srvnode, WORD socket, const char* message, WORD message_length) {
  dbg_printf("\nKLDK2(%x) %s(%d): len=%03d ", srvnode, str, socket, message_length);
  for (WORD i = 0; i < message_length; ++i) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    if (c >= 0x20 && c < 0x7F)
      dbg_printf("%c", c);
    else
      dbg_printf("<%02x>", c);
  }
}

}  // namespace

// ---- Change operations and posts ----

void kldk2net_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) {
  dbg_printf("\nKLDK2(%x) net changefnc %d srvnode=%02d ", static_cast<unsigned>(logical_port), __LINE__,
             static_cast<int>(logical_port));
  // The unit type and memory index are not passed on: whatever changed, the task is asked to
  // evaluate the whole node.
  kldk2_task_message_send(logical_port, EXECMSG_GENERAL_EVALUATION_REQUEST, 0, TRUE);
}
void kldk2frm_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) {
  dbg_printf("\nKLDK2(%x) frm changefnc %d srvnode=%02d ", static_cast<unsigned>(logical_port), __LINE__,
             static_cast<int>(logical_port));
  kldk2_task_message_send(logical_port, EXECMSG_GENERAL_EVALUATION_REQUEST, 0, TRUE);
}
void kldAltoNet_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) {
  kldk2req_change(logical_port, "\nkldAltoNet changefnc %d srvnode=%02d ", __LINE__);
}
void kldAltoFrm_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) {
  kldk2req_change(logical_port, "\nkldAltoFrm changefnc %d srvnode=%02d ", __LINE__);
}

void kldk2net_change_post(SDVIDX statdev_index, WORD port_idx) {
  kldk2_evaluation_request(EXP_STATDEV, port_idx, statdev_index);
}
void kldk2frm_change_post(SDVIDX statdev_index, WORD port_idx) {
  kldk2_evaluation_request(EXP_STATDEV, port_idx, statdev_index);
}
void kldAltoNet_change_post(SDVIDX statdev_index, WORD port_idx) {
  kldk2_evaluation_request(EXP_STATDEV, port_idx, statdev_index);
}
void kldAltoFrm_change_post(SDVIDX statdev_index, WORD port_idx) {
  kldk2_evaluation_request(EXP_STATDEV, port_idx, statdev_index);
}

// TRUE means that the request was posted, not that the device was evaluated. The device must carry
// the driver's marker in info slot 0 and its node number in slot 1; a detached frame is refused
// without a report.
BOOL kldk2_evaluation_request(UNIT_TYPE display_type, WORD port_idx, SDVIDX statdev_index) {
  const WORD marker = statdev_info_get(statdev_index, 0, nullptr);
  // A frame its node's release let go has nothing to show on.
  if (marker == KLDK2_DETACHED) return FALSE;
  if (marker != KLDK2_MARKER) {
    kldk2_report(RPT_SOFTWARE, "invalid statdev user info", __LINE__);
    return FALSE;
  }
  const WORD srvnode = statdev_info_get(statdev_index, 1, nullptr);
  if (srvnode >= KLDK2_NODES) {
    dbg_printf("\nkldk2: bad service node index ");
    return FALSE;
  }
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  dbg_printf("\nkldk2(%d,%02d) eval req %d ", srvnode, node.socket, __LINE__);
  // A device that is not one of the node's own (a gateway's, which has no port index)
  // is refused.
  if (port_idx != srvnode || node.sdvalloc_port == KLDK2_NO_PORT ||
      (statdev_index & kKldk2reqPortHandle) != (node.sdvalloc_port & kKldk2reqPortHandle)) {
    dbg_printf("\nkldk2(%d,%02d) eval req ignored %d ", srvnode, node.socket, __LINE__);
    return FALSE;
  }
  // The task enters TSKS_RUNNING under this same lock. A request that arrives in another state is
  // dropped and not kept for later.
  std::lock_guard<std::recursive_mutex> l0(node.cs_task[0]);
  if (node.task_no == KLDK2_NO_TASK || node.task_state != TSKS_RUNNING) {
    dbg_printf("\nkldk2(%d,%02d) eval req ignored %d ", srvnode, node.socket, __LINE__);
    return FALSE;
  }
  // The device index travels as the second word, where kldk2_task_pend looks for it; a device
  // deletion carries its index in the first.
  const DWORD body[2] = {static_cast<DWORD>(display_type), statdev_index};
  kldk2_seams.post(node.task_no, EXECMSG_SINGLE_EVALUATION_REQUEST, body, sizeof body);
  return TRUE;
}

// ---- The task's wait ----

WORD kldk2_task_pend(WORD srvnode, DWORD task_time, SDVIDX* statdev_index) {
  if (srvnode >= KLDK2_NODES) return KLDK2_PEND_WOKEN;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  // Held for the whole wait, so other code that needs this lock can be kept waiting for as long as
  // task_time allows.
  std::lock_guard<std::recursive_mutex> l1(node.cs_task[1]);
  if (node.task_no == KLDK2_NO_TASK) return KLDK2_PEND_WOKEN;
  BYTE body[kKldk2reqBody] = {};
  WORD type = 0;
  const LONG wait = task_time == 0 ? 0 : static_cast<LONG>(task_time);
  const RETURN_CODE r = exec_message_pend(node.task_no, &type, body, sizeof body, wait, nullptr);
  if (r == EXEC_RET_MAILBOX_FLAGGED) return KLDK2_PEND_WOKEN;
  // A quiet mailbox is a normal result: the running task uses it as the moment for its periodic
  // pass.
  if (r == EXEC_RET_TIMEOUT || r == EXEC_RET_MAILBOX_EMPTY) return KLDK2_PEND_TIMEOUT;
  if (r != EXEC_RET_MAILBOX_FULL) {
    kldk2_report(RPT_SOFTWARE, "", __LINE__);
    return static_cast<WORD>(r);
  }
  if (debug_flag[kKldk2reqFlagTrace]) dbg_printf("\nKLDK2(%x)_task unpend with message %d", srvnode, type);
  DWORD words[2] = {0, 0};
  // The words are copied out because a byte array need not be aligned for DWORD access.
  std::memcpy(words, body, sizeof words);
  switch (type) {
    case EXECMSG_GENERAL_EVALUATION_REQUEST: return KLDK2_PEND_EVALUATE_ALL;
    case EXECMSG_SINGLE_EVALUATION_REQUEST: {
      const SDVIDX index = words[1];
      // The low 12 bits of the index select the device's bit: 13 is bit 5 of byte 1. It is cleared
      // when the request is taken, before the device is evaluated.
      node.evaluation_map[(index & 0xFFF) / 8] &= static_cast<BYTE>(~(1u << (index & 7)));
      if ((index & kKldk2reqPortHandle) != (node.sdvalloc_port & kKldk2reqPortHandle))
        kldk2_report(RPT_FATAL, "", __LINE__);
      *statdev_index = index;
      return KLDK2_PEND_EVALUATE_ONE;
    }
    case EXECMSG_PORT_REMOVE: return KLDK2_PEND_NODE_REMOVE;
    case EXECMSG_DEVICE_INIT: return KLDK2_PEND_RESTART;
    case EXECMSG_DEVICE_DELETE: *statdev_index = words[0]; return KLDK2_PEND_FRAME_REMOVE;
    case EXECMSG_RXEVENT: return KLDK2_PEND_RXEVENT;
    // A type with no case of its own counts as a receive event, which in the running task leads to
    // a periodic pass.
    default: return KLDK2_PEND_RXEVENT;
  }
}

// ---- Hold-off, stop and refresh ----

void kldk2_new_device() {
  for (WORD n = 0; n < KLDK2_NODES; ++n) {
    KLDSERVICENODE& node = kldk2_servicenode[n];
    if (node.task_no == KLDK2_NO_TASK) continue;
    std::lock_guard<std::mutex> g(node.cs_startup);
    // A countdown about to end is lengthened: 1000 ms left becomes 4000, while 3000 is kept. One
    // that has reached 0 is not started again. The task counts down under the same lock.
    if (node.startup_time > 0 && node.startup_time < kKldk2reqHoldBelowMs) node.startup_time = kKldk2reqHoldMs;
  }
}

// Sets the flag and returns at once; a task acts on it at the start of its next pass in
// TSKS_RUNNING, where it closes the connection itself.
void kldk2_stop() { kldk2_stop_flag = TRUE; }

void kldk2_frame_refresh(WORD srvnode) {
  if (srvnode >= KLDK2_NODES) return;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  for (WORD f = 0; f < KLDK2_FRAMES; ++f) {
    // The lock is taken anew for each frame, so the node's task can get in between. The frame
    // table may therefore have changed and is tested again every time.
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    KLDK2FRMCTL& fc = node.frmctl;
    if (fc.frame == nullptr) return;
    KLDK2FRAME& fr = fc.frame[f];
    if (fr.device_index == SDVIDX_NULL || fr.frame_startup_loc != 0xFFFF) continue;
    // The frame number fills the upper 32 bits and the device index the lower: frame 3 with index
    // 0x00120005 gives 0x0000000300120005.
    const DDWORD entry = static_cast<DDWORD>(f) << 32 | fr.device_index;
    if (_queueDD_after(entry, fc.frame_startup_queue.end, &fc.frame_startup_queue.start, &fc.frame_startup_queue.end,
                       __FILE__, __LINE__))
      fr.frame_startup_loc = fc.frame_startup_queue.end;
  }
}

// ---- Debug pages and traces ----

void kldk2_srvnode_dump1(WORD page, KLDK2_DUMP1_FNC fnc) {
  char fmt[] = "%02d: ipa=%08lx skt=%04x idv=%d alto=%d term=%x %s ";
  for (int line = 0; line < kKldk2reqPageNodes; ++line) {
    // Pages count from 0, so page 2 begins at node 32. The test below ends a last page that is not
    // full.
    const int n = page * kKldk2reqPageNodes + line;
    if (n >= KLDK2_NODES) break;
    const KLDSERVICENODE& node = kldk2_servicenode[n];
    const char* term = kdlk2_msg_term(static_cast<WORD>(n));
    unsigned term_hex = 0;
    {
      std::lock_guard<std::mutex> g(kldk2_servicenode[n].cs_msg_term);
      // The first two terminator bytes form one number, so carriage return and line feed give
      // 0x0d0a. It stays 0 if the node has no terminator stored, and an empty string is not read
      // past its end.
      if (node.msg_term != nullptr)
        term_hex = static_cast<unsigned>(static_cast<unsigned char>(term[0])) << 8 |
                   static_cast<unsigned char>(term[0] != '\0' ? term[1] : 0);
    }
    fnc(line, fmt, n, static_cast<unsigned long>(node.ipaddress), static_cast<unsigned>(node.socket),
        static_cast<int>(node.id_valid), static_cast<int>(node.alto), term_hex, node.name);
  }
}

void kldk2_srvnode_dump2(WORD page, KLDK2_DUMP2_FNC fnc) {
  char fmt[] = "%02d: tsk=%d frmq=%d,%d comled=%d ";
  for (int line = 0; line < kKldk2reqPageNodes; ++line) {
    const int n = page * kKldk2reqPageNodes + line;
    if (n >= KLDK2_NODES) break;
    const KLDSERVICENODE& node = kldk2_servicenode[n];
    fnc(line, fmt, n, node.task_state, node.frmctl.frame_queue.start, node.frmctl.frame_queue.end, node.comled_handle);
  }
}

void print_message(const char* str, WORD srvnode, WORD socket, const char* message, WORD message_length) {
  if (!debug_flag[kKldk2reqFlagTrace]) return;
  kldk2req_print(str, srvnode, socket, message, message_length);
}
// Unlike print_message, prints whatever the trace flag says.
void print_message2(const char* str, WORD srvnode, WORD socket, const char* message, WORD message_length) {
  kldk2req_print(str, srvnode, socket, message, message_length);
}

// The four tables share one evaluation request, and only this one has the new-device entry, so the
// start-up hold-off is reached through it.
const DRIVER_DESC kldk2net_driver = {
    .name = "KLDK2NET",
    .eval_form = SD_EVAL_PORT,
    .port_evaluation_request = kldk2_evaluation_request,
    .port_change_post = kldk2net_change_post,
    .new_device = kldk2_new_device,
};
const DRIVER_DESC kldk2frm_driver = {
    .name = "KLDK2FRM",
    .eval_form = SD_EVAL_PORT,
    .port_evaluation_request = kldk2_evaluation_request,
    .port_change_post = kldk2frm_change_post,
    .frame_interface_no = kldk2_frame_interface_no,
};
const DRIVER_DESC kldAltoNet_driver = {
    .name = "KLDALTONET",
    .eval_form = SD_EVAL_PORT,
    .port_evaluation_request = kldk2_evaluation_request,
    .port_change_post = kldAltoNet_change_post,
};
// The only table that also supplies the Alto mode, the frame and node limits and the address
// conversion.
const DRIVER_DESC kldAltoFrm_driver = {
    .name = "KLDALTOFRM",
    .eval_form = SD_EVAL_PORT,
    .port_evaluation_request = kldk2_evaluation_request,
    .port_change_post = kldAltoFrm_change_post,
    .frame_interface_no = kldAlto_frame_interface_no,
    .alto_mode2 = kldk2_alto_mode2,
    .max_frame = kldk2_max_k2frame,
    .max_servicenode = kldk2_max_servicenode,
    .address_from_name = kdlk2_address_from_name,
};
