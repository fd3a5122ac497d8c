// The unit network's update queues and refreshes (see vidiru_update.h).
#include "net/vidiru_update.h"

#include <cstring>

#include "comm/tcpip/comtcpip.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "net/rdevice.h"
#include "net/vidiru.h"
#include "net/vidiru_conn.h"
#include "net/vidiru_var.h"
#include "panel/panel_standin.h"
#include "platform/report.h"
#include "queue/queuedw.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "router/routerio.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "system/option_globals.h"
#include "tally/signals.h"

namespace {

constexpr WORD kVidiruUpdateEmpty = 0xFFFF;
constexpr WORD kReportBytes = 256;
constexpr WORD kStatusReportBytes = 321;

bool vidiru_update_valid(WORD node) { return node < VIDIRU_NODES; }

struct VidiruUpdateTableLock {
  VidiruUpdateTableLock() { _rws_lockw(&rws_remote_update, __FILE__, __LINE__); }
  ~VidiruUpdateTableLock() { _rws_unlockw(&rws_remote_update, __FILE__, __LINE__); }
  VidiruUpdateTableLock(const VidiruUpdateTableLock&) = delete;
  VidiruUpdateTableLock& operator=(const VidiruUpdateTableLock&) = delete;
};

// The crosspoint queues' locks, in the one order every crosspoint operation uses: the
// router gate (router and output arrays), the reference gate, then the table lock.
// (Two orders, one in the request and another in the execute, let a driver task and a
// transmit task each hold what the other waits for.)
struct XptLocks {
  XptLocks() {
    _array_lockw(atp_router, __FILE__, __LINE__);
    _array_lockw(atp_reference, __FILE__, __LINE__);
    _rws_lockw(&rws_remote_update, __FILE__, __LINE__);
  }
  ~XptLocks() {
    _rws_unlockw(&rws_remote_update, __FILE__, __LINE__);
    _array_unlockw(atp_reference, __FILE__, __LINE__);
    _array_unlockw(atp_router, __FILE__, __LINE__);
  }
  XptLocks(const XptLocks&) = delete;
  XptLocks& operator=(const XptLocks&) = delete;
};

bool mark_set(const BYTE* marks, WORD node) { return (marks[node / 8] & (1u << (node % 8))) != 0; }
void mark(BYTE* marks, WORD node, bool on) {
  const BYTE bit = static_cast<BYTE>(1u << (node % 8));
  marks[node / 8] = static_cast<BYTE>(on ? marks[node / 8] | bit : marks[node / 8] & ~bit);
}

void count_down(WORD* count) {
  if (*count == 0) {
    REPORT_ERROR(RPT_SOFTWARE, "Bad queue count");
    return;
  }
  --*count;
}

bool vidiru_update_active() { return xover_local_active(vidiru_get_local_node()) != FALSE; }

bool any_mark(const BYTE* marks) {
  for (int i = 0; i < 7; ++i)
    if (marks[i]) return true;
  return false;
}

// A node address that is set and is not this unit's (`local`, read once per walk).
bool eligible_address(DWORD a, DWORD local) {
  return a != 0 && a != VIDIRU_CLEARED_IP && local != 0 && local != VIDIRU_CLEARED_IP && a != local;
}

// The output's record under the router gate the caller holds; null when none.
ROUTER_OUTPUT* output_record(MEMIDX output_index) {
  if (output_index >= array_info[atp_router_output].num_element || array_item_used(atp_router_output, output_index) == 0)
    return nullptr;
  return reinterpret_cast<ROUTER_OUTPUT*>(static_cast<BYTE*>(array_info[atp_router_output].memory) +
                                           static_cast<size_t>(output_index) * array_info[atp_router_output].element_size);
}

// Takes a network buffer holding the message; kVidiruUpdateEmpty when 8,000 are in use or the pool
// yields none. Caller holds the table lock.
WORD buffer_take(const char* message, WORD length) {
  if (array_used(atp_tcpip_buffer) >= VIDIRU_BUFFER_LIMIT) return kVidiruUpdateEmpty;
  const MEMIDX b = array_element_assign(atp_tcpip_buffer);
  if (b == kVidiruUpdateEmpty) return kVidiruUpdateEmpty;
  auto* buf = static_cast<TCPIP_BUFFER*>(array_lock_element(atp_tcpip_buffer, b, __FILE__, __LINE__));
  if (!buf) {
    array_element_delete(atp_tcpip_buffer, b, __FILE__, __LINE__);
    return kVidiruUpdateEmpty;
  }
  const WORD n = length < VIDIRU_TCPIP_BUFFER_BYTES ? length : VIDIRU_TCPIP_BUFFER_BYTES;
  memcpy(buf->buffer, message, n);
  buf->length = n;
  array_unlock_element(atp_tcpip_buffer, __FILE__, __LINE__);
  return b;
}

// Appends a buffer to one of the node's message queues and applies the queue limit.
void buffer_queue(WORD node, QUEUE_START* q, WORD* count, WORD b, const char* label) {
  if (!_queue_after(b, q->end, &q->start, &q->end, __FILE__, __LINE__)) {
    array_element_delete(atp_tcpip_buffer, b, __FILE__, __LINE__);
    return;
  }
  ++*count;
  vidiru_queue_check(label, node, &q->start, &q->end, count);
}

void message_queue(WORD node, bool general, const char* message, WORD length, const char* label) {
  if (!TCPIP_installed || !vidiru_update_valid(node) || !message) return;
  {
    VidiruUpdateTableLock lock;
    VIDIRU_NODE& n = vidiru_node[node];
    const WORD b = buffer_take(message, length);
    if (b != kVidiruUpdateEmpty)
      buffer_queue(node, general ? &n.msg_queue : &n.dimsg_queue,
                   general ? &n.msg_queue_count : &n.dimsg_queue_count, b, label);
  }
  vidiru_post_tx_task(node);
}

// Takes the head buffer of a message queue into the caller's buffer; bytes copied.
WORD message_execute(WORD node, bool general, char* buffer, WORD size) {
  if (!TCPIP_installed || !vidiru_update_valid(node) || !buffer) return 0;
  VidiruUpdateTableLock lock;
  VIDIRU_NODE& n = vidiru_node[node];
  QUEUE_START* q = general ? &n.msg_queue : &n.dimsg_queue;
  WORD* count = general ? &n.msg_queue_count : &n.dimsg_queue_count;
  if (q->start == kVidiruUpdateEmpty) return 0;
  WORD b = kVidiruUpdateEmpty;
  if (!_unqueue(&b, q->start, &q->start, &q->end, __FILE__, __LINE__)) return 0;
  count_down(count);
  WORD copied = 0;
  if (auto* buf = static_cast<TCPIP_BUFFER*>(array_lock_element(atp_tcpip_buffer, b, __FILE__, __LINE__))) {
    copied = buf->length < size ? buf->length : size;
    memcpy(buffer, buf->buffer, copied);
    array_unlock_element(atp_tcpip_buffer, __FILE__, __LINE__);
  }
  array_element_delete(atp_tcpip_buffer, b, __FILE__, __LINE__);
  return copied;
}

template <class Each>
void each_eligible(bool include_partners, Each each) {
  for (WORD node = 0; node < VIDIRU_NODES; ++node) {
    if (!vidiru_eligible(node)) continue;
    if (!include_partners && vidiru_partner(node)) continue;
    each(node);
  }
}

// A report built in `size` bytes, NUL-terminated within size - 1, into the node's
// transmit buffer; 0 when nothing was built.
COMERR write_report(WORD node, char* report, WORD length, WORD size) {
  if (length == 0) return 0;
  if (length >= size) length = static_cast<WORD>(size - 1);
  report[length] = '\0';
  return vidiru_write_txbuffer(vidiru_node[node].txhdlr.socket, node, report, length, VIDIRU_SEND_TIMEOUT, nullptr);
}

}  // namespace

// ---- Eligibility ----

BOOL vidiru_eligible(WORD qmxnode) {
  return vidiru_update_valid(qmxnode) && eligible_address(vidiru_node[qmxnode].cur_ip_address, vidiru_local_ipdw());
}

// ---- Crosspoints ----

// An output waiting in any node's crosspoint queue holds one REF_REMOTE_UPDATE
// reference, so that deleting it withdraws it from every queue; the reference goes
// when the last node's mark is cleared. (One reference per node and entry would make
// each queued output walk a reference list as long as the number of peers.)
void vidiru_xpt_mark_clear(MEMIDX output_index, WORD qmxnode) {
  ROUTER_OUTPUT* out = output_record(output_index);
  if (!out || !vidiru_update_valid(qmxnode)) return;
  const bool had = any_mark(out->vidiru_update);
  mark(out->vidiru_update, qmxnode, false);
  if (had && !any_mark(out->vidiru_update)) router_output_reference_cancel(output_index, output_index, REF_REMOTE_UPDATE);
}

void vidiru_xpt_update_request(MEMIDX output_index) {
  if (!TCPIP_installed || !vidiru_update_active()) return;
  if (router_output_on_network(output_index) || router_output_is_static(output_index)) return;
  bool woken[VIDIRU_NODES] = {};
  {
    XptLocks locks;
    ROUTER_OUTPUT* out = output_record(output_index);
    if (!out) return;
    const DWORD local = vidiru_local_ipdw();
    const bool referenced = any_mark(out->vidiru_update);
    for (WORD node = 0; node < VIDIRU_NODES; ++node) {
      VIDIRU_NODE& n = vidiru_node[node];
      if (!eligible_address(n.cur_ip_address, local)) continue;
      if (!vidiru_backup_xpt_update_enable && vidiru_partner(node)) continue;
      woken[node] = true;
      if (mark_set(out->vidiru_update, node) && n.xpt_queue.start != kVidiruUpdateEmpty) continue;
      if (!_queue_after(output_index, n.xpt_queue.end, &n.xpt_queue.start, &n.xpt_queue.end, __FILE__, __LINE__))
        continue;
      mark(out->vidiru_update, node, true);
      ++n.xpt_queue_count;
      vidiru_queue_check("xpt update", node, &n.xpt_queue.start, &n.xpt_queue.end, &n.xpt_queue_count);
    }
    if (!referenced && any_mark(out->vidiru_update))
      router_output_reference_insert(output_index, output_index, REF_REMOTE_UPDATE);
  }
  for (WORD node = 0; node < VIDIRU_NODES; ++node)
    if (woken[node]) vidiru_post_tx_task(node);
}

WORD vidiru_xpt_update_execute(WORD qmxnode, char* message_buffer, WORD message_buffer_length) {
  if (!TCPIP_installed || !vidiru_update_valid(qmxnode) || !message_buffer) return 0;
  XptLocks locks;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  if (n.xpt_queue.start == kVidiruUpdateEmpty) return 0;
  const WORD entry = n.xpt_queue.start;
  WORD output_index = kVidiruUpdateEmpty;
  if (!_unqueue(&output_index, entry, &n.xpt_queue.start, &n.xpt_queue.end, __FILE__, __LINE__)) return 0;
  count_down(&n.xpt_queue_count);
  ++vidiru_event[VEV_DO_TX][qmxnode];
  const WORD length = routput_remote_update(output_index, message_buffer, message_buffer_length);
  vidiru_xpt_mark_clear(output_index, qmxnode);
  return length;
}

void vidiru_xpt_update_cancel(MEMIDX output_index) {
  if (!TCPIP_installed) return;
  XptLocks locks;
  ROUTER_OUTPUT* out = output_record(output_index);
  for (WORD node = 0; node < VIDIRU_NODES; ++node) {
    VIDIRU_NODE& n = vidiru_node[node];
    WORD at = n.xpt_queue.start;
    DWORD steps = 0;
    while (at != kVidiruUpdateEmpty) {
      WORD held = kVidiruUpdateEmpty;
      const WORD next = queue_forward(&held, at);
      if (next == at || ++steps > 0xFFFF) {
        REPORT_ERROR(RPT_FATAL, "");
        break;
      }
      if (held == output_index) {
        if (out) {
          if (!mark_set(out->vidiru_update, node)) REPORT_ERROR(RPT_SOFTWARE, "");
          mark(out->vidiru_update, node, false);
        }
        _unqueue(nullptr, at, &n.xpt_queue.start, &n.xpt_queue.end, __FILE__, __LINE__);
        count_down(&n.xpt_queue_count);
      }
      at = next;
    }
  }
}

WORD vidiru_xpt_update_refresh(WORD qmxnode, MEMIDX* output_index) {
  if (!vidiru_update_valid(qmxnode) || !output_index) return VIDIRU_REFRESH_DONE;
  if (!array_scan2(atp_router_output, output_index)) return VIDIRU_REFRESH_DONE;
  const MEMIDX at = *output_index;
  ++*output_index;
  char report[kReportBytes];
  const MEMIDX router = router_of_output(at);
  if (router == kVidiruUpdateEmpty || !router_is_local(router)) return 0;
  return static_cast<WORD>(write_report(qmxnode, report, routput_remote_update(at, report, sizeof report), sizeof report));
}

// Every output of the local routers, one per call. An output whose report is empty (a
// static router's) is passed over: ending the cycle there would send the cursor back
// to the start, and the outputs after it would never be refreshed.
WORD vidiru_xpt_background_refresh(WORD qmxnode, MEMIDX* output_index) {
  if (!vidiru_update_valid(qmxnode) || !output_index || !vidiru_update_active()) return VIDIRU_REFRESH_DONE;
  while (array_scan2(atp_router_output, output_index)) {
    const MEMIDX at = *output_index;
    ++*output_index;
    const MEMIDX router = router_of_output(at);
    if (router == kVidiruUpdateEmpty || !router_is_local(router)) continue;
    char report[kReportBytes];
    WORD length = routput_remote_update(at, report, sizeof report);
    if (length == 0) continue;
    if (length >= sizeof report) length = sizeof report - 1;
    report[length] = '\0';
    vidiru_send_message(vidiru_node[qmxnode].txhdlr.socket, qmxnode, report, length, VIDIRU_SEND_TIMEOUT);
    return 0;
  }
  return VIDIRU_REFRESH_DONE;
}

// ---- Status devices ----

void vidiru_sdr_update_request(SDVIDX statdev_index) {
  if (!TCPIP_installed || !vidiru_update_active()) return;
  STATUS_DEVICE* sd = _sdvalloc_lock(statdev_index, TRUE, __FILE__, __LINE__);
  if (!sd) return;
  bool woken[VIDIRU_NODES] = {};
  {
    VidiruUpdateTableLock lock;
    for (WORD node = 0; node < VIDIRU_NODES; ++node) {
      VIDIRU_NODE& n = vidiru_node[node];
      if (!vidiru_eligible(node) || vidiru_partner(node) || !n.console_online) continue;
      woken[node] = true;
      if (mark_set(sd->vidiru_update, node)) continue;
      if (!_queueDW_after(statdev_index, n.sdr_queue.end, &n.sdr_queue.start, &n.sdr_queue.end, __FILE__, __LINE__))
        continue;
      mark(sd->vidiru_update, node, true);
      ++n.sdr_queue_count;
      statdev_reference_insert(statdev_index, n.sdr_queue.end, REF_REMOTE_UPDATE);
      vidiru_queue_check("sdr update", node, &n.sdr_queue.start, &n.sdr_queue.end, &n.sdr_queue_count);
    }
  }
  _sdvalloc_unlock(statdev_index, __FILE__, __LINE__);
  for (WORD node = 0; node < VIDIRU_NODES; ++node)
    if (woken[node]) vidiru_post_tx_task(node);
}

WORD vidiru_sdr_update_execute(WORD qmxnode, char* message_buffer, WORD message_buffer_length) {
  if (!TCPIP_installed || !vidiru_update_valid(qmxnode) || !message_buffer) return 0;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  // The head device is read first so that its port lock can be taken before the table
  // lock; the head is taken only when it is still that device.
  SDVIDX sdv = 0;
  {
    VidiruUpdateTableLock lock;
    if (n.sdr_queue.start == kVidiruUpdateEmpty) return 0;
    queueDW_forward(&sdv, n.sdr_queue.start);
  }
  STATUS_DEVICE* sd = _sdvalloc_lock(sdv, FALSE, __FILE__, __LINE__);
  WORD length = 0;
  {
    VidiruUpdateTableLock lock;
    SDVIDX head = 0;
    const WORD entry = n.sdr_queue.start;
    if (entry != kVidiruUpdateEmpty && (queueDW_forward(&head, entry), head == sdv) &&
        _unqueueDW(&head, entry, &n.sdr_queue.start, &n.sdr_queue.end, __FILE__, __LINE__)) {
      if (sd) mark(sd->vidiru_update, qmxnode, false);
      count_down(&n.sdr_queue_count);
      ++vidiru_event[VEV_SR_TX][qmxnode];
      if (sd) length = rstatdev_remote_update(sdv, message_buffer, message_buffer_length);
      statdev_reference_cancel(sdv, entry, REF_REMOTE_UPDATE);
    }
  }
  if (sd) _sdvalloc_unlock(sdv, __FILE__, __LINE__);
  return length;
}

void vidiru_sdr_update_cancel(SDVIDX statdev_index) {
  if (!TCPIP_installed) return;
  STATUS_DEVICE* sd = _sdvalloc_lock(statdev_index, FALSE, __FILE__, __LINE__);
  {
    VidiruUpdateTableLock lock;
    for (WORD node = 0; node < VIDIRU_NODES; ++node) {
      VIDIRU_NODE& n = vidiru_node[node];
      WORD at = n.sdr_queue.start;
      DWORD steps = 0;
      while (at != kVidiruUpdateEmpty) {
        SDVIDX held = 0;
        const WORD next = queueDW_forward(&held, at);
        if (next == at || ++steps > 0xFFFF) {
          REPORT_ERROR(RPT_FATAL, "");
          break;
        }
        if (held == statdev_index) {
          if (sd) {
            if (!mark_set(sd->vidiru_update, node)) REPORT_ERROR(RPT_SOFTWARE, "");
            mark(sd->vidiru_update, node, false);
          }
          _unqueueDW(nullptr, at, &n.sdr_queue.start, &n.sdr_queue.end, __FILE__, __LINE__);
          count_down(&n.sdr_queue_count);
        }
        at = next;
      }
    }
  }
  if (sd) _sdvalloc_unlock(statdev_index, __FILE__, __LINE__);
}

WORD vidiru_sdr_update_refresh(WORD qmxnode, SDVIDX* statdev_index) {
  if (!vidiru_update_valid(qmxnode) || !statdev_index) return VIDIRU_REFRESH_DONE;
  SDVIDX found = 0;
  if (!sdvalloc_scan2(*statdev_index, &found)) return VIDIRU_REFRESH_DONE;
  char report[kStatusReportBytes];
  const WORD length = rstatdev_remote_update(found, report, sizeof report);
  COMERR result = 0;
  if (length != 0)
    result = vidiru_write_txbuffer(vidiru_node[qmxnode].txhdlr.socket, qmxnode, report, length, VIDIRU_SEND_TIMEOUT,
                                   nullptr);
  // The next device of the same port; the port bits stay.
  *statdev_index = (found & ~static_cast<SDVIDX>(0xFFF)) | ((found + 1) & 0xFFF) | 0x10000000;
  return static_cast<WORD>(result);
}

// ---- Remote signals ----

WORD vidiru_signal_update_refresh(WORD qmxnode, MEMIDX* signal_index) {
  if (!vidiru_update_valid(qmxnode) || !signal_index) return VIDIRU_REFRESH_DONE;
  if (!array_scan2(atp_signal, signal_index)) return VIDIRU_REFRESH_DONE;
  const MEMIDX at = *signal_index;
  ++*signal_index;
  if ((signal_flags(at) & SIGNAL_FLAG_REMOTE) == 0) return 0;
  char report[kReportBytes];
  return static_cast<WORD>(
      write_report(qmxnode, report, rdevice_signal_update_refresh(at, report, sizeof report), sizeof report));
}

// ---- DI-message queue ----

void vidiru_dimsg_update_queue(WORD qmxnode, const char* message, WORD length, int) {
  message_queue(qmxnode, false, message, length, "dimsg update");
}

void vidiru_dimsg_update_request(const char* message, WORD length, BOOL include_partners) {
  if (!TCPIP_installed || !message) return;
  if (length > VIDIRU_MESSAGE_MAX) {
    REPORT_ERROR(RPT_SOFTWARE, "message too long");
    return;
  }
  each_eligible(include_partners != FALSE, [&](WORD node) { vidiru_dimsg_update_queue(node, message, length, __LINE__); });
}

WORD vidiru_dimsg_update_execute(WORD qmxnode, char* buffer, WORD buffer_length) {
  return message_execute(qmxnode, false, buffer, buffer_length);
}

// ---- General queue ----

void _vidiru_msg_update_request(const char* message, WORD length, BOOL include_partners, int) {
  if (!TCPIP_installed || !message) return;
  if (length > VIDIRU_MESSAGE_MAX) {
    REPORT_ERROR(RPT_SOFTWARE, "message too long");
    return;
  }
  each_eligible(include_partners != FALSE, [&](WORD node) { vidiru_msg_update_queue(node, message, length); });
}

void vidiru_msg_update_queue(WORD qmxnode, const char* message, WORD length) {
  message_queue(qmxnode, true, message, length, "msg update");
}

WORD vidiru_msg_update_execute(WORD qmxnode, char* buffer, WORD buffer_length) {
  return message_execute(qmxnode, true, buffer, buffer_length);
}

void vidiru_cfg_update_request_queue(const char* message, WORD length, WORD qmxnode) {
  if (!message || length >= VIDIRU_MESSAGE_MAX) return;
  char copy[VIDIRU_MESSAGE_MAX];
  memcpy(copy, message, length);
  copy[length] = VIDIRU_ETX;
  message_queue(qmxnode, true, copy, static_cast<WORD>(length + 1), "cfg update");
}

// ---- Output requests: nothing produces them ----

void vidiru_output_request(MEMIDX) {}
void vidiru_output_request_transmit() {}
void _vidiru_output_request_process(WORD, const char*, WORD, int) {}
WORD vidiru_output_request_refresh(WORD, MEMIDX*) { return VIDIRU_REFRESH_DONE; }

void vidiru_output_request_reply_process(WORD qmxnode, const char* message_buffer, WORD length) {
  if (!vidiru_update_valid(qmxnode) || !message_buffer) return;
  const MEMIDX output = routput_request_reply_process(message_buffer, length);
  if (output == kVidiruUpdateEmpty) return;
  _array_lockw(atp_router, __FILE__, __LINE__);
  {
    VidiruUpdateTableLock lock;
    ROUTER_OUTPUT* out = output_record(output);
    VIDIRU_NODE& n = vidiru_node[qmxnode];
    if (out && out->vidiru_orq_loc != kVidiruUpdateEmpty) {
      _unqueue(nullptr, out->vidiru_orq_loc, &n.orq_queue.start, &n.orq_queue.end, __FILE__, __LINE__);
      out->vidiru_orq_loc = kVidiruUpdateEmpty;
    }
  }
  _array_unlockw(atp_router, __FILE__, __LINE__);
}

// ---- Router reference deletion brackets ----

void vidiru_prelock() {}
void vidiru_unprelock() {}
