// The service node's task: start-up countdown, connection and identity, frame output
// after each evaluation, layout selection, heartbeats and the drain of the node's
// answers, reconnection when the node falls silent or refuses, releases of frames and of
// the node, and the standby unit's stand-aside. Its own waits pass through the
// multiviewer time seam.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_wait.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/multiviewer/kldk2_internal.h"
#include "drivers/multiviewer/multiviewer_hooks.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "tally/tally_sdr.h"

// Runs one service node as a state machine, from start-up countdown through connection and
// identity exchange to normal running. While running, the task waits briefly on its mailbox,
// evaluates and outputs what was requested, and uses quiet moments for heartbeats and for draining
// answers. Silence or a refusal sends it back to start-up, where the connection is closed and made
// again. Answers restart an online timer, and messages sent restart the quiet interval that
// decides when a heartbeat is due. Frame queues are read under the node lock, but evaluation runs
// after its release.
long kldk2_rxtimeout_ack = 5000;
// Short enough to serve as a look at what has already arrived. It is passed on as it stands,
// without the kldk2_ms conversion used for the longer waits.
long kldk2_rxtimeout_immediate = 20;

namespace {

constexpr LONG kKldk2taskWaitMs = 150;
constexpr LONG kKldk2taskFirstPeriodMs = 5000;
constexpr LONG kKldk2taskPeriodMs = 60000;
constexpr LONG kKldk2taskCountdownStepMs = 1000;
constexpr DWORD kKldk2taskPauseMs = 1000;
constexpr DWORD kKldk2taskShortPauseMs = 250;
// Limits how many frames one offline pass evaluates, so that a node with a long queue does not
// hold up its own connection attempts.
constexpr size_t kKldk2taskRefreshFrames = 10;
constexpr int kKldk2taskDrains = 20;
constexpr MEMIDX kKldk2taskNone = 0xFFFF;
constexpr WORD kKldk2taskXoverNode = 56;
constexpr DWORD kKldk2taskLedMs = 30000;
constexpr DWORD kKldk2taskCountdownLedMs = 4000;
constexpr WORD kKldk2taskSendMs = 250;
constexpr WORD kKldk2taskHeartbeatSize = 100;
constexpr WORD kKldk2taskChangeSends = 0x17;
constexpr WORD kKldk2taskLayoutChange = TALLY_CHG_APPEARED | TALLY_CHG_TEXT;
constexpr DWORD kKldk2taskBody = 40;

// The task's own values.
struct Kldk2taskState {
  WORD srvnode;
  TASKHDL self;
  // Milliseconds left until the running task sends itself a receive event; each periodic pass sets
  // it back to the full period.
  LONG periodic = 0;
  LONG periodic_stamp = 0;
  LONG quiet_stamp = 0;
  // Milliseconds gathered since the last output. On reaching kldk2_txtime a heartbeat is due.
  LONG quiet_sum = 0;
  // While TRUE, the next full evaluation outputs frames even if the tally engine reports no
  // change.
  BOOL startup = TRUE;
  // One receive buffer serves all of the task's waits, so its messages must be read before the
  // next receive.
  std::unique_ptr<KLDRXBUFCTL> rx = std::make_unique<KLDRXBUFCTL>();
};

void kldk2task_led(KLDSERVICENODE& node, DWORD ms) {
  if (node.comled_handle != 0xFFFF && node.comled_handle != COMLED_NO_HANDLE)
    _comled_update(node.comled_handle, ms, __FILE__, __LINE__);
}

void kldk2task_led_release(KLDSERVICENODE& node) {
  if (node.comled_handle != 0xFFFF && node.comled_handle != COMLED_NO_HANDLE) comled_unregister(node.comled_handle);
  // 0xFFFF stands for no handle, so a second release, or an update afterwards, does nothing.
  node.comled_handle = 0xFFFF;
}

void kldk2task_refresh_restart(WORD srvnode) {
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
  // With no saved position, the next offline refresh starts at the head of the queue.
  node.frmctl.offline_loc = kKldk2taskNone;
}

// The node answered: the online window starts again.
void kldk2task_answered(KLDSERVICENODE& node) {
  node.online_timer = static_cast<LONG>(kldk2_ms(kldk2_rxtimeout));
  node.gtick2 = exec_time_stamp();
  kldk2task_led(node, kKldk2taskLedMs);
}

// Turns an evaluation's result bits into timer changes. Something sent puts the next heartbeat
// off, and something answered renews the online window.
void kldk2task_bits(Kldk2taskState& t, WORD bits) {
  if (bits & KLDK2_EVAL_SENT) {
    t.quiet_stamp = exec_time_stamp();
    t.quiet_sum = 0;
  }
  if (bits & KLDK2_EVAL_ANSWERED) kldk2task_answered(kldk2_servicenode[t.srvnode]);
}

BOOL kldk2task_receive(WORD srvnode, KLDRXBUFCTL* rx, long timeout_ms, int line) {
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  // The timeout is narrowed to a WORD, so it must stay below 65536 ms. The largest value that the
  // options accept, 30000, fits before conversion.
  return _kldk2_receiver(node.alto, srvnode, node.socket, rx, static_cast<WORD>(timeout_ms), line);
}

void kldk2task_socket_close(KLDSERVICENODE& node) {
  // The test and the reset share one hold of the lock, so a socket is uninstalled once and a
  // repeated close does nothing. A simulated connection has no real socket to uninstall.
  std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
  if (node.socket == 0xFFFF) return;
  if (!kldk2_simulated()) TCPIPUninstall(node.socket);
  node.socket = 0xFFFF;
}

void kldk2task_close_id(WORD srvnode) {
  char message[KLDK2_ID_SIZE + 40];
  const WORD n = kldk2_msg_close_id(srvnode, message, sizeof message);
  kldk2_send_message(srvnode, message, n, kKldk2taskSendMs);
}

// The node's status device: its name up to "::".
SDVIDX kldk2task_node_device(WORD srvnode) {
  char name[KLDK2_NAME_SIZE];
  {
    KLDSERVICENODE& node = kldk2_servicenode[srvnode];
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    snprintf(name, sizeof name, "%s", node.name);
  }
  if (char* sep = std::strstr(name, "::")) *sep = '\0';
  SDVIDX index = SDVIDX_NULL;
  if (name[0] == '\0' || !sname_get_index(name, &index)) return SDVIDX_NULL;
  return index;
}

// A cursor position other than 0xFFFF means that the device is being edited. If the query leaves
// the variable alone, the device counts as not edited.
bool kldk2task_edited(SDVIDX index) {
  WORD cursor = 0xFFFF;
  statdev_get_info(index, SDINFO_CURSOR, &cursor);
  return cursor != 0xFFFF;
}

// Sends the layout message; *sent tells whether anything went out.
BOOL kldk2task_layout_output(WORD srvnode, SDVIDX device_index, WORD chgcode, bool* sent) {
  *sent = false;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  kldk2_port_check(node, device_index);
  // Only an appearance or a change of text is worth a layout message; other change codes end here
  // with nothing sent.
  if ((chgcode & kKldk2taskLayoutChange) == 0) return FALSE;
  char layout[KLDK2_NAME_SIZE * 8] = "";
  {
    STATUS_DEVICE* sd = _sdvalloc_lock(device_index, TRUE, __FILE__, __LINE__);
    if (sd == nullptr) return FALSE;
    snprintf(layout, sizeof layout, "%s", sd->text[1]);
    _sdvalloc_unlock(device_index, __FILE__, __LINE__);
  }
  // On a kx node an empty layout counts as handled but sends nothing. The caller learns this from
  // *sent and does not wait for an answer.
  if (node.kx && layout[0] == '\0') return TRUE;
  char message[sizeof layout + 80];
  const WORD n = kldk2_msg_layout(srvnode, message, sizeof message, layout);
  kldk2_send_message(srvnode, message, n, kKldk2taskSendMs);
  *sent = true;
  return TRUE;
}

// Every frame in queue order, then the layout.
void kldk2task_evaluate_all(Kldk2taskState& t) {
  // The indexes are collected first because evaluation must not run under the node lock.
  std::vector<SDVIDX> frames;
  {
    KLDSERVICENODE& node = kldk2_servicenode[t.srvnode];
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    const QUEUE_START& q = node.frmctl.frame_queue;
    for (MEMIDX at = q.start; at != kKldk2taskNone;) {
      DDWORD entry = 0;
      const MEMIDX next = queueDD_forward(&entry, at);
      if (kldk2_frame_held(node.frmctl, entry)) frames.push_back(static_cast<SDVIDX>(entry & 0xFFFFFFFF));
      // The queue's end ends the walk, whatever position follows the last entry.
      if (at == q.end) break;
      at = next;
    }
  }
  for (SDVIDX index : frames) {
    kldk2task_bits(t, kldk2_evaluate(index, t.rx.get(), t.startup, __LINE__));
    // Spreads the first output over time, since at start-up every frame is sent and not just the
    // changed ones.
    if (t.startup) multiviewer_pause(static_cast<DWORD>(kldk2_tx_startup_delay));
  }
  // Cleared only after the whole list, so that each frame of the first round is forced out.
  t.startup = FALSE;
  kldk2task_bits(t, kldk2_layout_evaluate(t.srvnode, t.rx.get()));
}

void kldk2_servicenode_close(WORD srvnode, KLDRXBUFCTL* rx, BOOL graceful, int) {
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  WORD socket = 0xFFFF;
  {
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    socket = node.socket;
  }
  // A graceful close announces itself and waits for the answer. Whether one arrives makes no
  // difference: the socket is closed in either case.
  if (graceful && socket != 0xFFFF) {
    kldk2task_close_id(srvnode);
    kldk2task_receive(srvnode, rx, kldk2_ms(kldk2_rxtimeout_ack), __LINE__);
  }
  kldk2task_socket_close(node);
}

void close_servicenode(WORD srvnode, KLDRXBUFCTL* rx, BOOL graceful, int line) {
  // Without an address there is no connection to take down, and the node's data is left as it is.
  if (kldk2_servicenode[srvnode].ipaddress == 0) return;
  kldk2_servicenode_close(srvnode, rx, graceful, line);
  std::lock_guard<std::recursive_mutex> g(kldk2_servicenode[srvnode].rws_servicenode);
  kldk2_servicenode_clear(srvnode);
}

// Like a graceful close, but it waits only the short receive time, so a node that has fallen
// silent does not delay the new attempt. The node's data is cleared even if there was no socket.
void kldk2_restart(WORD srvnode, KLDRXBUFCTL* rx) {
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  if (node.socket != 0xFFFF) {
    kldk2task_close_id(srvnode);
    kldk2task_receive(srvnode, rx, kldk2_rxtimeout_immediate, __LINE__);
    kldk2task_socket_close(node);
  }
  std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
  kldk2_servicenode_clear(srvnode);
}

// Connects the node to the address kept in its status device. The result is TRUE even if no
// connection was made; the next state finds that out from the socket.
BOOL setup_alto_servicenode(WORD srvnode) {
  const SDVIDX device = kldk2task_node_device(srvnode);
  if (device == SDVIDX_NULL || statdev_info_get(device, 0, nullptr) != KLDK2_MARKER) return TRUE;
  // Info slot 3 holds the upper half and slot 2 the lower, so 0x0102 and 0x0304 combine to
  // 0x01020304.
  const DWORD address = static_cast<DWORD>(statdev_info_get(device, 3, nullptr)) << 16 |
                        statdev_info_get(device, 2, nullptr);
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
  char text[32];
  snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address >> 24 & 0xFF, address >> 16 & 0xFF, address >> 8 & 0xFF,
           address & 0xFF, static_cast<unsigned>(KLDK2_IPPORT));
  bool connect = true;
  if (node.ipaddress != 0 && node.socket != 0xFFFF) {
    // A connection that already goes to the right address is kept. One to another address is
    // closed before the new one is opened.
    if (node.ipaddress == address) {
      connect = false;
    } else {
      if (!kldk2_simulated()) TCPIPUninstall(node.socket);
      node.socket = 0xFFFF;
    }
  }
  bool failed = false;
  if (connect && !kldk2_simulated()) {
    WORD socket = 0xFFFF;
    if (TCPIP_installed && TCPIPInstall(0, text, nullptr, 0, 0, &socket, 0) == 0) {
      node.socket = socket;
    } else {
      node.socket = 0xFFFF;
      failed = true;
    }
  } else if (connect) {
    node.socket = 0;  // the simulated network's connection
  }
  kldk2task_led_release(node);
  node.comled_handle =
      _comled_register2(KLDK2NET_MODEL, 0, srvnode, 1, address, 0, nullptr, device, FALSE, 0xFFFF, __FILE__, __LINE__);
  // The address is stored only after a successful connection, so a failed node keeps no new
  // address and check_servicenode does not find it ready.
  if (!failed && address != 0) {
    node.ipaddress = address;
    kldk2_node_id_set(srvnode);
  }
  return TRUE;
}

// Ready means that the node has an address, at least one queued frame and an accepted identity. A
// missing frame table is only reported here.
BOOL check_servicenode(WORD srvnode) {
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
  if (node.frmctl.frame == nullptr) kldk2_report(RPT_SOFTWARE, "", __LINE__);
  const bool ready = node.ipaddress != 0 && node.frmctl.frame_queue.start != kKldk2taskNone && node.id_valid;
  if (!ready)
    dbg_printf("\ncheck_servicenode (offline): srvnode=%02d ipa=%08lx frmqstart=%d idvalid=%d valid=%d ", srvnode,
               static_cast<unsigned long>(node.ipaddress), node.frmctl.frame_queue.start,
               static_cast<int>(node.id_valid), ready ? 1 : 0);
  return ready ? TRUE : FALSE;
}

// Each call sends one frame again, going round the queue, so the node is refreshed gradually and
// its answers show that it is alive. With no frame queued it sends a query instead.
void kldk2_background_refresh(WORD srvnode) {
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  SDVIDX index = SDVIDX_NULL;
  {
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    KLDK2FRMCTL& fc = node.frmctl;
    if (fc.frame == nullptr) {
      kldk2_report(RPT_SOFTWARE, "", __LINE__);
      return;
    }
    if (fc.frame_queue.start != kKldk2taskNone) {
      const MEMIDX at = fc.next_frame_loc != kKldk2taskNone ? fc.next_frame_loc : fc.frame_queue.start;
      DDWORD entry = 0;
      const MEMIDX next = queueDD_forward(&entry, at);
      // The position moves on before the frame is examined, so a frame being released costs one
      // turn and cannot stall the round. After the last entry the next call begins at the head.
      fc.next_frame_loc = at == fc.frame_queue.end ? kKldk2taskNone : next;
      // A frame on its way out is passed over: its device may be gone.
      if (!kldk2_frame_held(fc, entry)) return;
      index = static_cast<SDVIDX>(entry & 0xFFFFFFFF);
      kldk2_port_check(node, index);
    }
  }
  char message[kKldk2taskHeartbeatSize];
  if (index == SDVIDX_NULL) {
    const WORD n = node.alto ? kldk2_msg_parameter_info(srvnode, message, sizeof message)
                             : kldk2_msg_layout_list(srvnode, message, sizeof message);
    kldk2_send_message(srvnode, message, n, kKldk2taskSendMs);
    return;
  }
  WORD bits = 0;
  // The bits are not passed on. An answer taken during the output has already renewed the online
  // window inside the transfer buffer's flush.
  if (node.ipaddress != 0) frame_message_output(srvnode, index, TRUE, &bits);
}

void alto_heartbeat_message_output(WORD srvnode) {
  char message[kKldk2taskHeartbeatSize];
  switch (kldk2_tx_background) {
    case KXTXB_K2STYLE: kldk2_background_refresh(srvnode); break;
    case TXKXB_LAYOUT:
      kldk2_send_message(srvnode, message, kldk2_msg_layout_list(srvnode, message, sizeof message), kKldk2taskSendMs);
      break;
    case TXKXB_KSTSMSG:
      kldk2_send_message(srvnode, message, kldk2_msg_parameter_info(srvnode, message, sizeof message),
                         kKldk2taskSendMs);
      break;
    default: break;
  }
}

// Outside TSKS_RUNNING the waiting messages are taken without waiting: a node or frame
// release is carried out, anything else dropped (the next start sends every frame).
void kldk2task_take_waiting(Kldk2taskState& t) {
  KLDSERVICENODE& node = kldk2_servicenode[t.srvnode];
  for (;;) {
    WORD type = 0;
    BYTE body[kKldk2taskBody] = {};
    RETURN_CODE r = EXEC_RET_MAILBOX_EMPTY;
    {
      // Released again before the message is acted on, so a removal does not run with this lock
      // held.
      std::lock_guard<std::recursive_mutex> l1(node.cs_task[1]);
      r = exec_message_pend(t.self, &type, body, sizeof body, -1, nullptr);
    }
    if (r != EXEC_RET_MAILBOX_FULL) return;
    DWORD index = 0;
    std::memcpy(&index, body, sizeof index);
    if (type == EXECMSG_PORT_REMOVE) {
      kldk2net_remove_execute(t.srvnode);
      exec_task_terminate(t.self);
    }
    if (type == EXECMSG_DEVICE_DELETE) kldk2frm_remove_execute(t.srvnode, static_cast<WORD>(index));
  }
}

// Setting the state is enough to reconnect: the next TSKS_STARTUP pass closes the old connection
// and clears the node. A zero timer also keeps evaluations from being output.
void kldk2task_offline(Kldk2taskState& t, KLDSERVICENODE& node) {
  node.online_timer = 0;
  node.gtick2 = exec_time_stamp();
  kldk2task_refresh_restart(t.srvnode);
  node.task_state = TSKS_STARTUP;
}

void kldk2task_running_start(Kldk2taskState& t, KLDSERVICENODE& node) {
  {
    // The evaluation request tests the state under this lock, so a request posted from another
    // thread sees the task either before or after this change.
    std::lock_guard<std::recursive_mutex> l0(node.cs_task[0]);
    node.task_state = TSKS_RUNNING;
  }
  node.online_timer = static_cast<LONG>(kldk2_ms(kldk2_rxtimeout));
  node.gtick2 = exec_time_stamp();
  t.periodic = static_cast<LONG>(kldk2_ms(kKldk2taskFirstPeriodMs));
  t.periodic_stamp = exec_time_stamp();
  t.quiet_sum = 0;
  t.quiet_stamp = exec_time_stamp();
  // With the queue logic on no general evaluation ever runs: the start-up one runs here.
  if (tally_queue_logic_enable) kldk2task_evaluate_all(t);
}

// Announces the node's identity and enters the running state once it is accepted. On failure the
// connection is closed and some frames are evaluated offline; with the socket gone, the next pass
// returns to TSKS_STARTUP and connects afresh.
void kldk2task_getservicenodes(Kldk2taskState& t, KLDSERVICENODE& node) {
  bool simulated_ready = false;
  if (node.socket == 0xFFFF) {
    node.task_state = TSKS_STARTUP;
  } else if (node.ipaddress == 0 || node.frmctl.frame_queue.start == kKldk2taskNone) {
    multiviewer_pause(kKldk2taskShortPauseMs);
  } else {
    char message[KLDK2_ID_SIZE + 40];
    const WORD n = kldk2_msg_open_id(t.srvnode, message, sizeof message);
    // A result of 0 means that the message was sent; otherwise there is no point in waiting for an
    // answer.
    if (kldk2_send_message(t.srvnode, message, n, kKldk2taskSendMs) == 0) {
      KLDRXBUFCTL* rx = t.rx.get();
      if (kldk2task_receive(t.srvnode, rx, kldk2_ms(kldk2_open_id_wait), __LINE__)) {
        // The simulated network needs no acknowledgement in the reply: receiving anything is
        // enough, and the readiness check is skipped.
        if (kldk2_simulated()) {
          node.id_valid = TRUE;
          simulated_ready = true;
        }
        for (WORD i = 0; i < rx->put; ++i)
          if (kldk2_rx_is(rx, i, "<ack/>")) node.id_valid = TRUE;
      } else {
        dbg_printf("\nKLDK2(%x) timeout on <openID> request", t.srvnode);
      }
    }
  }
  if (simulated_ready || check_servicenode(t.srvnode)) {
    kldk2task_running_start(t, node);
    return;
  }
  close_servicenode(t.srvnode, t.rx.get(), TRUE, __LINE__);
  kldk2_offline_refresh(t.srvnode);
}

void kldk2task_periodic_pass(Kldk2taskState& t, KLDSERVICENODE& node) {
  // This runs on nearly every quiet wait of 150 ms, so the full period passes only if requests
  // keep the mailbox busy throughout.
  t.periodic = static_cast<LONG>(kldk2_ms(kKldk2taskPeriodMs));
  t.quiet_sum += exec_elapsed_time(&t.quiet_stamp);
  if (t.quiet_sum >= static_cast<LONG>(kldk2_ms(kldk2_txtime))) {
    kdlk2_msg_term_check(t.srvnode);
    if (node.ipaddress != 0) {
      alto_heartbeat_message_output(t.srvnode);
      // A simulated node counts as answering each heartbeat, which keeps it online without a
      // receive.
      if (kldk2_simulated()) {
        kldk2task_answered(node);
      } else if (kldk2task_receive(t.srvnode, t.rx.get(), kldk2_rxtimeout_immediate, __LINE__)) {
        kldk2task_answered(node);
      }
    }
    // Reset even if the node has no address, so the next attempt comes after another full
    // interval.
    t.quiet_sum = 0;
  }
  if (kldk2_simulated() || node.ipaddress == 0) return;
  int drains = 0;
  for (; drains < kKldk2taskDrains; ++drains) {
    KLDRXBUFCTL* rx = t.rx.get();
    // The first empty receive ends the drain. Together with the limit of 20 rounds, this keeps a
    // talkative node from holding the task here.
    if (!kldk2task_receive(t.srvnode, rx, kldk2_rxtimeout_immediate, __LINE__)) break;
    // Any message proves that the node is alive, even one that is about to be discarded.
    kldk2task_answered(node);
    bool nack = false;
    for (WORD i = 0; i < rx->put; ++i) {
      dbg_printf("\nKLDK2(%x) message %s len=%d routinely discarded ", t.srvnode, kldk2_rx_message(rx, i),
                 rx->select[i].length);
      if (kldk2_rx_is(rx, i, "<nack/>")) nack = true;
    }
    // A refusal counts as losing the connection. It is acted on after the whole batch has been
    // logged, and later batches are not read.
    if (nack) {
      kldk2task_offline(t, node);
      return;
    }
  }
  if (drains == kKldk2taskDrains) dbg_printf("\nKLDK2(%x): discarded more than %d messages ", t.srvnode, drains);
}

// One pass: look at the stop flag, wait for a message, act on it, then advance the two timers. A
// pass that leaves TSKS_RUNNING returns before the timers are touched.
void kldk2task_running(Kldk2taskState& t, KLDSERVICENODE& node) {
  if (kldk2_stop_flag) {
    dbg_printf("\nKLDK2(%x) stopped", t.srvnode);
    close_servicenode(t.srvnode, t.rx.get(), TRUE, __LINE__);
    node.task_state = TSKS_STOP;
    return;
  }
  SDVIDX index = SDVIDX_NULL;
  const WORD result = kldk2_task_pend(t.srvnode, kldk2_ms(kKldk2taskWaitMs), &index);
  switch (result) {
    case KLDK2_PEND_EVALUATE_ONE:
      kldk2_port_check(node, index);
      // After the online window has run out, the request is taken from the mailbox but nothing is
      // sent.
      if (node.online_timer > 0) {
        // The node's own device selects its layout; a frame is output.
        if (statdev_get_type(index) == SD_RDU_KLDALTONET)
          kldk2task_bits(t, kldk2_layout_evaluate(t.srvnode, t.rx.get()));
        else
          kldk2task_bits(t, kldk2_evaluate(index, t.rx.get(), FALSE, __LINE__));
      }
      break;
    case KLDK2_PEND_EVALUATE_ALL:
      // With the queue logic on, general requests are ignored here; the full evaluation was done
      // on entering the running state.
      if (!tally_queue_logic_enable && node.online_timer > 0) kldk2task_evaluate_all(t);
      break;
    case KLDK2_PEND_FRAME_REMOVE: kldk2frm_remove_execute(t.srvnode, static_cast<WORD>(index)); break;
    case KLDK2_PEND_NODE_REMOVE:
      kldk2net_remove_execute(t.srvnode);
      exec_task_terminate(t.self);
    case KLDK2_PEND_RESTART:
      kldk2task_offline(t, node);
      return;
    default: kldk2task_periodic_pass(t, node); break;
  }
  if (node.task_state != TSKS_RUNNING) return;
  if (node.online_timer > 0) {
    // Only the time since the last pass is taken off. With the default 15000 ms window, a node
    // that gives no answer for about 15 seconds goes back to start-up.
    node.online_timer -= exec_elapsed_time(&node.gtick2);
    if (node.online_timer <= 0) {
      dbg_printf("\nKLDK2(%x) (%d) servicenode %d offline elapsed %ld rxtmo=%d txtmo=%d ", t.srvnode, __LINE__,
                 t.srvnode, static_cast<long>(node.online_timer), static_cast<int>(kldk2_rxtimeout),
                 static_cast<int>(kldk2_txtime));
      kldk2task_offline(t, node);
      return;
    }
  }
  if (t.periodic > 0) {
    t.periodic -= exec_elapsed_time(&t.periodic_stamp);
    // Reached when steady requests have kept periodic passes from running. The receive event sent
    // below brings one about, and the online window is renewed so that the node is not dropped
    // merely because its answers were not read.
    if (t.periodic <= 0) {
      t.periodic = static_cast<LONG>(kldk2_ms(kKldk2taskPeriodMs));
      t.quiet_stamp = exec_time_stamp();
      t.quiet_sum = 0;
      node.online_timer = static_cast<LONG>(kldk2_ms(kldk2_rxtimeout));
      node.gtick2 = exec_time_stamp();
      kldk2_task_message_send(t.srvnode, EXECMSG_RXEVENT, 0, FALSE);
    }
  }
}

}  // namespace

// Negative times become 0 before the conversion to unsigned; otherwise they would turn into very
// long waits.
DWORD kldk2_ms(long nominal_ms) { return multiviewer_ms(nominal_ms > 0 ? static_cast<DWORD>(nominal_ms) : 0); }

// Evaluates a node's frames without sending, in portions. With 25 held frames, successive calls
// take 10, 10 and 5, and the next one starts again at the head.
void kldk2_offline_refresh(WORD srvnode) {
  if (srvnode >= KLDK2_NODES) return;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  std::vector<SDVIDX> due;
  {
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    KLDK2FRMCTL& fc = node.frmctl;
    MEMIDX at = fc.offline_loc != kKldk2taskNone ? fc.offline_loc : fc.frame_queue.start;
    while (at != kKldk2taskNone && due.size() < kKldk2taskRefreshFrames) {
      DDWORD entry = 0;
      const MEMIDX next = queueDD_forward(&entry, at);
      const SDVIDX index = static_cast<SDVIDX>(entry & 0xFFFFFFFF);
      // A frame on its way out is passed over: its device may be gone.
      if (kldk2_frame_held(fc, entry)) {
        kldk2_port_check(node, index);
        due.push_back(index);
      }
      // After the last frame the next pass starts from the head again.
      at = at == fc.frame_queue.end ? kKldk2taskNone : next;
      // Saved at every step, so the position is right whether the loop ends at the limit or at the
      // end of the queue.
      fc.offline_loc = at;
    }
  }
  // The tally engine takes the devices' own locks: never under the node lock.
  for (SDVIDX index : due) kldk2_seams.evaluate(index);
}

// Evaluates one frame and outputs it if a relevant change bit is set or if startup forces it. The
// result is 0 when nothing was sent; otherwise it has the sent bit and, if the node replied, the
// answered bit.
WORD kldk2_evaluate(SDVIDX index, KLDRXBUFCTL*, BOOL startup, int) {
  if (kldk2task_edited(index)) return 0;
  const WORD chg = kldk2_seams.evaluate(index);
  if ((chg & kKldk2taskChangeSends) == 0 && !startup) return 0;
  if (statdev_info_get(index, 0, nullptr) != KLDK2_MARKER) {
    kldk2_report(RPT_SOFTWARE, "invalid statdev user info", __LINE__);
    return 0;
  }
  const WORD srvnode = statdev_info_get(index, 1, nullptr);
  if (srvnode >= KLDK2_NODES) return 0;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  kldk2_port_check(node, index);
  WORD bits = 0;
  // The answered bit may already have been set through the pointer, so the sent bit is added to it
  // and does not replace it.
  if (node.ipaddress != 0 && frame_message_output(srvnode, index, FALSE, &bits)) bits |= KLDK2_EVAL_SENT;
  return bits;
}

// Unlike a frame's evaluation, needs an open socket before the device is evaluated at all, so a
// layout change made while disconnected is not used up here.
WORD kldk2_layout_evaluate(WORD srvnode, KLDRXBUFCTL* rx) {
  if (srvnode >= KLDK2_NODES) return 0;
  const SDVIDX device = kldk2task_node_device(srvnode);
  if (device == SDVIDX_NULL) return 0;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  DWORD address = 0;
  {
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    if (node.socket == 0xFFFF) return 0;
    address = node.ipaddress;
  }
  if (kldk2task_edited(device)) return 0;
  kldk2_port_check(node, device);
  const WORD chg = kldk2_seams.evaluate(device);
  if (chg == 0 || address == 0) return 0;
  bool sent = false;
  WORD bits = 0;
  if (kldk2task_layout_output(srvnode, device, chg, &sent)) bits |= KLDK2_EVAL_SENT;
  // An answer is awaited only when a layout message went out.
  if (sent && kldk2task_receive(srvnode, rx, kldk2_ms(kldk2_rxtimeout_ack), __LINE__)) bits |= KLDK2_EVAL_ANSWERED;
  return bits;
}

// Sends without waiting for the answer, and does not tell the caller whether a message really went
// out.
BOOL kldk2_layout_message_output(WORD srvnode, SDVIDX device_index, BOOL, WORD chgcode) {
  if (srvnode >= KLDK2_NODES) return FALSE;
  bool sent = false;
  return kldk2task_layout_output(srvnode, device_index, chgcode, &sent);
}

DWORD kldk2_main_task(void* ptr) {
  // The pointer is not an address: it carries the node number itself.
  const WORD n = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (n >= KLDK2_NODES) {
    kldk2_report(RPT_SOFTWARE, "", __LINE__);
    return 0;
  }
  KLDSERVICENODE& node = kldk2_servicenode[n];
  Kldk2taskState t{n, TASK_NONE};
  {
    std::lock_guard<std::recursive_mutex> l0(node.cs_task[0]);
    // Read under the task lock into a local copy, which the task then uses for its own mailbox and
    // scheduling calls.
    t.self = node.task_no;
    node.task_state = TSKS_STARTUP;
  }
  if (t.self == KLDK2_NO_TASK) return 0;
  t.quiet_stamp = exec_time_stamp();
  node.gtick2 = exec_time_stamp();
  node.online_timer = static_cast<LONG>(kldk2_ms(kldk2_rxtimeout));
  t.periodic = static_cast<LONG>(kldk2_ms(kKldk2taskFirstPeriodMs));
  kldk2task_refresh_restart(n);
  comm_wait(-1);
  for (;;) {
    LONG left = 0;
    {
      // Locked only for the read and for the subtraction, not during the pause, so
      // kldk2_new_device can lengthen the countdown in between. From 4000 ms it takes four rounds.
      std::lock_guard<std::mutex> g(node.cs_startup);
      left = node.startup_time;
    }
    if (left <= 0) break;
    multiviewer_pause(kKldk2taskPauseMs);
    {
      std::lock_guard<std::mutex> g(node.cs_startup);
      node.startup_time -= kKldk2taskCountdownStepMs;
    }
    kldk2task_led(node, kKldk2taskCountdownLedMs);
    // Releases are carried out during the countdown too, so a node can be removed before it has
    // ever connected.
    kldk2task_take_waiting(t);
    exec_task_return(t.self);
  }
  for (;;) {
    // Tested on each round and in every state, so an Alto node gives up its connection soon after
    // this unit stops being the active one.
    if (node.alto && !multiviewer_hooks.xover_local_active(kKldk2taskXoverNode)) node.task_state = TSKS_INACTIVE;
    switch (node.task_state) {
      case TSKS_INACTIVE:
        if (multiviewer_hooks.xover_local_active(kKldk2taskXoverNode)) {
          node.task_state = TSKS_STARTUP;
        } else {
          kldk2task_led_release(node);
          // Only the first inactive round finds a socket to close; later rounds just pause.
          kldk2_servicenode_close(n, t.rx.get(), TRUE, __LINE__);
          multiviewer_pause(kKldk2taskPauseMs);
        }
        kldk2task_refresh_restart(n);
        break;
      case TSKS_STARTUP:
        kldk2_restart(n, t.rx.get());
        setup_alto_servicenode(n);
        node.task_state = TSKS_GETSERVICENODES;
        multiviewer_pause(kKldk2taskPauseMs);
        // A new connection knows nothing of earlier output, so the first full evaluation must send
        // every frame.
        t.startup = TRUE;
        break;
      case TSKS_GETSERVICENODES: kldk2task_getservicenodes(t, node); break;
      case TSKS_RUNNING: kldk2task_running(t, node); break;
      // TSKS_STOP has no case of its own and ends up here: the task stays alive, pausing, and
      // still takes its messages below.
      default: multiviewer_pause(kKldk2taskPauseMs); break;
    }
    // In TSKS_RUNNING the mailbox is read by kldk2_task_pend; in the other states waiting messages
    // would pile up without this call.
    if (node.task_state != TSKS_RUNNING) kldk2task_take_waiting(t);
    exec_task_return(t.self);
  }
}
