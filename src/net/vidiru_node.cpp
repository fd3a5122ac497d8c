// The unit network's node table (see vidiru.h).
#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "comm/comm_addr.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "config/cfg_maint.h"
#include "exec/etslink.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "net/vidiru.h"
#include "net/vidiru_update.h"
#include "net/vidiru_conn.h"
#include "net/vidiru_time.h"
#include "net/vidiru_var.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "queue/queuedw.h"
#include "router/router.h"
#include "router/routerio.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"

// Keeps the fixed table of units on the network, the list that finds them by address, and this
// unit's own place in it. Slots come off a free stack, are linked in creation order and searched
// by current address; deleting a node releases what its queues hold before the slot goes back.
// Changes to the list run under rws_remote_update, and paths that empty queues take the router
// arrays' locks first. vidiru_init must come before other use; vidiru_local_node_setup then finds
// or creates the local node and starts connecting. The dump and list methods at the end turn the
// same table into text or records.
VIDIRU_NODE vidiru_node[VIDIRU_NODES];
// A stack of free slots: the entries below vidiru_nodetop are free, and the one just under it is
// handed out next, so a deleted slot is the first to be reused.
WORD vidiru_nodefreelist[VIDIRU_NODES];
WORD vidiru_nodetop = VIDIRU_NODES;
VIDIRU_LIST vidiru_ip_list = {VIDIRU_NO_NODE, VIDIRU_NO_NODE};
// Indexed by node number, so a node remembers at most one earlier address. VIDIRU_CLEARED_IP marks
// an entry not in use.
VIDIRU_NODE_OLD_IP_ADDRESS vidiru_node_old_ip_address[VIDIRU_NODES];
// Counts the entries in use, so that a lookup can skip the search when there are none. Code that
// fills or clears an entry must keep it in step.
WORD number_vidiru_node_old_ip_address = 0;
WORD vidiru_local_node = VIDIRU_NO_NODE;
RW_SEMAPHORE rws_remote_update;

namespace {

// End mark of the five update queues, whose links are queue entries. It is separate from
// VIDIRU_NO_NODE, which ends the node list.
constexpr WORD kVidiruNodeEmpty = 0xFFFF;
bool table_lock_ready = false;
std::recursive_mutex port_lock_mx;

// The table lock; set up on first use so that every caller, including one that runs
// before vidiru_init, takes a lock that exists.
class VidiruNodeTableLock {
 public:
  VidiruNodeTableLock() {
    if (!table_lock_ready) {
      rws_init(&rws_remote_update, "rws_remote_update", 113);
      table_lock_ready = true;
    }
    // Methods holding this lock call others that take it again (vidiru_node_id_find calls
    // vidiru_node_find), so the code relies on a task being able to re-enter its own write lock.
    _rws_lockw(&rws_remote_update, __FILE__, __LINE__);
  }
  ~VidiruNodeTableLock() { _rws_unlockw(&rws_remote_update, __FILE__, __LINE__); }
  VidiruNodeTableLock(const VidiruNodeTableLock&) = delete;
  VidiruNodeTableLock& operator=(const VidiruNodeTableLock&) = delete;
};

// The owners' locks that emptying a node's crosspoint queue needs, taken before the
// table lock (the router's arrays come first in the lock order), then the table lock.
class QueueOwnersLock {
 public:
  QueueOwnersLock() {
    _array_lockw(atp_router_output, __FILE__, __LINE__);
    _array_lockw(atp_reference, __FILE__, __LINE__);
    // Built here and not as a plain member, because members are constructed before the
    // constructor's body and the table lock would then come ahead of the router locks.
    table_.emplace();
  }
  ~QueueOwnersLock() {
    // Released explicitly: left to the member's own destruction, the table lock would outlive the
    // router locks, which are let go in this body.
    table_.reset();
    _array_unlockw(atp_reference, __FILE__, __LINE__);
    _array_unlockw(atp_router_output, __FILE__, __LINE__);
  }
  QueueOwnersLock(const QueueOwnersLock&) = delete;
  QueueOwnersLock& operator=(const QueueOwnersLock&) = delete;

 private:
  std::optional<VidiruNodeTableLock> table_;
};

// Also serves as the test for a failed lookup: callers pass it the result of find_locked or
// _vidiru_node_create directly, so the "none" value has to lie outside the table.
bool vidiru_node_valid(WORD node) { return node < VIDIRU_NODES; }

// One bit per node, eight to a byte: node 10 is byte 1, bit value 0x04. It is a plain read and
// write back, so the caller's lock must keep other writers out.
void set_mark(BYTE* marks, WORD node, bool on) {
  const auto bit = static_cast<BYTE>(1u << (node % 8));
  if (on)
    marks[node / 8] = static_cast<BYTE>(marks[node / 8] | bit);
  else
    marks[node / 8] = static_cast<BYTE>(marks[node / 8] & ~bit);
}

// A walker that meets a node linked to itself stops: the list is broken.
bool self_linked(WORD node) {
  if (vidiru_node[node].ip_list.next != node) return false;
  REPORT_ERROR(RPT_FATAL, "");
  return true;
}

// Takes the oldest entry off one of a node's queues and releases what it held, as the
// transmit pass would after sending it: a network buffer goes back to its pool; a
// crosspoint or status-device entry also loses the node's pending mark on the output
// or device and its REF_REMOTE_UPDATE reference (a mark left behind would keep the
// device from ever being queued for this node again, so its later changes would never
// reach the peer). FALSE when the queue was empty.
bool drop_oldest(VIDIRU_NODE& n, WORD node, QUEUE_START* q) {
  if (q->start == kVidiruNodeEmpty) return false;
  const WORD entry = q->start;
  // Status-device entries carry an SDVIDX and need the double-word unqueue; the other queues carry
  // a WORD.
  if (q == &n.sdr_queue) {
    SDVIDX sdv = 0;
    if (!_unqueueDW(&sdv, entry, &q->start, &q->end, __FILE__, __LINE__)) return false;
    // Every writer of the marks holds the table lock, so the mark needs no device lock
    // here (taking one under the table lock would invert the request's lock order).
    STATUS_DEVICE* sd = _sdvalloc_nolock(sdv, __FILE__, __LINE__);
    if (sd) set_mark(sd->vidiru_update, node, false);
    return true;
  }
  WORD object = 0;
  if (!_unqueue(&object, entry, &q->start, &q->end, __FILE__, __LINE__)) return false;
  // For these two queues the value is the buffer itself, so this is where it is given back. An
  // output request entry matches neither branch because it holds nothing to release.
  if (q == &n.dimsg_queue || q == &n.msg_queue) {
    array_element_delete(atp_tcpip_buffer, object, __FILE__, __LINE__);
  } else if (q == &n.xpt_queue) {
    // The pending mark is changed only under the output's element lock. If that cannot be had, the
    // entry is still gone from the queue and the result is still true.
    if (array_lock_element(atp_router_output, object, __FILE__, __LINE__)) {
      vidiru_xpt_mark_clear(object, node);
      array_unlock_element(atp_router_output, __FILE__, __LINE__);
    }
  }
  return true;
}

// Empties the queues of a node.
void empty_queues(VIDIRU_NODE& n, WORD node) {
  // Needs the locks of QueueOwnersLock, because the crosspoint queue touches atp_router_output.
  for (QUEUE_START* q : {&n.sdr_queue, &n.dimsg_queue, &n.msg_queue, &n.xpt_queue, &n.orq_queue})
    while (drop_oldest(n, node, q)) {
    }
  // drop_oldest does not touch the counts, so they are set to zero here once the queues have been
  // worked off.
  n.msg_queue_count = n.xpt_queue_count = n.sdr_queue_count = n.orq_queue_count = n.dimsg_queue_count = 0;
}

// The first node on the list holding the address; 56 none. Caller holds the lock.
WORD find_locked(DWORD ip_address) {
  for (WORD node = vidiru_ip_list.start; node != VIDIRU_NO_NODE; node = vidiru_node[node].ip_list.next) {
    // If two nodes held the same address the one created earlier would win, since new nodes are
    // linked at the end.
    if (vidiru_node[node].cur_ip_address == ip_address) return node;
    if (self_linked(node)) break;
  }
  return VIDIRU_NO_NODE;
}

}  // namespace

// ---- Start-up ----

namespace {
// Lets vidiru_init and the first VIDIRU_NODE_LOCK compete for creating the locks: whichever comes
// first makes all of them, and they are never initialised a second time.
std::once_flag node_locks_made;
void make_node_locks() {
  for (VIDIRU_NODE& n : vidiru_node) InitializeCriticalSection(&n.cs, 114);
}
}  // namespace

// Taken after rws_remote_update when both are needed (levels 113, then 114). Scope ends the lock,
// so early returns release it too.
VIDIRU_NODE_LOCK::VIDIRU_NODE_LOCK(VIDIRU_NODE& node) : node_(node) {
  std::call_once(node_locks_made, make_node_locks);
  EnterCriticalSection(&node_.cs);
}
VIDIRU_NODE_LOCK::~VIDIRU_NODE_LOCK() { LeaveCriticalSection(&node_.cs); }

// Rebuilds the whole table without holding the table lock, so it belongs before the tasks that use
// the nodes are running.
BOOL vidiru_init() {
  std::call_once(node_locks_made, make_node_locks);
  if (!table_lock_ready) {
    rws_init(&rws_remote_update, "rws_remote_update", 113);
    table_lock_ready = true;
  }
  for (WORD node = 0; node < VIDIRU_NODES; ++node) {
    VIDIRU_NODE& n = vidiru_node[node];
    // Queue heads are simply set to empty; entries from an earlier run would not be released by
    // this.
    n.msg_queue = n.xpt_queue = n.sdr_queue = n.orq_queue = n.dimsg_queue = {kVidiruNodeEmpty, kVidiruNodeEmpty};
    n.request_flag.clear(false);
    n.txmsg_put = 0;
    n.comled_handle = 0xFFFF;
    vidiru_node_clear(node);
    {
      VIDIRU_NODE_LOCK guard(n);
      n.new_socket = VIDIRU_NO_SOCKET;
      n.reply_request = 0;
      n.new_node = FALSE;
      n.console_detected = 0;
      n.console_online = n.console_configuring = FALSE;
      n.offline_timer = n.offline_timer_gtick = 0;
      n.ck_elapsed = n.ck_gtick = 0;
      n.client = FALSE;
      vidiru_msg_rx_dspy[node][0] = vidiru_msg_tx_dspy[node][0] = '\0';
    }
    // Created only when there is no handle yet, so a repeated init keeps the mailboxes that tasks
    // may be waiting on.
    if (!n.update_wait.handle) exec_mailbox_setup2(&n.update_wait, 3);
    if (!n.kick_reply_wait.handle) exec_mailbox_setup2(&n.kick_reply_wait, 3);
    // Filled in descending order because the stack is popped from its end: the last entry holds 0,
    // so the first node created is node 0, the next node 1.
    vidiru_nodefreelist[node] = static_cast<WORD>(VIDIRU_NODES - 1 - node);
    vidiru_node_old_ip_address[node] = {node, VIDIRU_CLEARED_IP, 0, 0};
  }
  vidiru_nodetop = VIDIRU_NODES;
  vidiru_ip_list = {VIDIRU_NO_NODE, VIDIRU_NO_NODE};
  number_vidiru_node_old_ip_address = 0;
  vidiru_local_node = VIDIRU_NO_NODE;
  vidiru_node_write_init();
  vidiru_traffic_log_init();
  vidiru_conn_init();
  return TRUE;
}

// Forgets queue entries and list links without releasing or unlinking anything. It is therefore
// meant for a slot that is off the list with empty queues, as vidiru_node_delete leaves it.
void vidiru_node_clear(WORD qmxnode) {
  if (!vidiru_node_valid(qmxnode)) return;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  VIDIRU_NODE_LOCK guard(n);
  n.txhdlr = n.rxhdlr = {VIDIRU_NO_SOCKET, VIDIRU_NO_TASK};
  n.msg_queue = n.xpt_queue = n.sdr_queue = n.orq_queue = n.dimsg_queue = {kVidiruNodeEmpty, kVidiruNodeEmpty};
  n.msg_queue_count = n.xpt_queue_count = n.sdr_queue_count = n.orq_queue_count = n.dimsg_queue_count = 0;
  n.id = VIDIRU_NO_ID;
  n.cur_ip_address = VIDIRU_CLEARED_IP;
  n.ip_list = {VIDIRU_NO_NODE, VIDIRU_NO_NODE};
  n.qmxcona_txbuf = 0xFFFF;
  n.new_node = n.cfg_transfer_done = n.cfg_transfer_permitted = FALSE;
  n.request_flag.clear(true);
  n.state = NDS_IDLE;
  n.cfg_refresh_state = CFGRQ_IDLE;
}

// ---- Lookup ----

WORD vidiru_node_find(DWORD ip_address) {
  // An empty list is answered without taking the lock.
  if (vidiru_ip_list.start == VIDIRU_NO_NODE) return VIDIRU_NO_NODE;
  VidiruNodeTableLock lock;
  return find_locked(ip_address);
}

// The text is hexadecimal, as dump format 1 writes an address, not dotted decimal. NULL finds
// nothing.
WORD vidiru_node_find_str(const char* ipaddress) {
  if (!ipaddress) return VIDIRU_NO_NODE;
  return vidiru_node_find(static_cast<DWORD>(ascii_hex_to_long(ipaddress, 8)));
}

WORD vidiru_node_id_find(DWORD ip_address) {
  // Held over both steps so that the node cannot be deleted or reassigned between finding it and
  // reading its id.
  VidiruNodeTableLock lock;
  const WORD node = vidiru_node_find(ip_address);
  return vidiru_node_valid(node) ? vidiru_node[node].id : VIDIRU_NO_ID;
}

WORD vidiru_node_find_with_old_ip_address(DWORD ip_address) {
  // VIDIRU_CLEARED_IP has to be refused here, since it would match the first unused entry and name
  // an unrelated node.
  if (number_vidiru_node_old_ip_address == 0 || ip_address == 0 || ip_address == VIDIRU_CLEARED_IP)
    return VIDIRU_NO_NODE;
  for (WORD i = 0; i < VIDIRU_NODES; ++i)
    if (vidiru_node_old_ip_address[i].ip_address == ip_address) return i;
  return VIDIRU_NO_NODE;
}

void vidiru_old_ip_address_age() {
  VidiruNodeTableLock lock;
  const DWORD now = vidiru_time.now_ms();
  for (VIDIRU_NODE_OLD_IP_ADDRESS& e : vidiru_node_old_ip_address) {
    if (e.ip_address == VIDIRU_CLEARED_IP) continue;
    // The unsigned subtraction stays right when the tick counter wraps: stored 0xFFFFFF00 and now
    // 0x00000100 give 0x200, or 512 ms.
    const auto elapsed = static_cast<LONG>(now - static_cast<DWORD>(e.opia_gtick));
    if (elapsed < VIDIRU_OLD_IP_AGE_MS) continue;
    e.ip_address = VIDIRU_CLEARED_IP;
    if (number_vidiru_node_old_ip_address > 0) --number_vidiru_node_old_ip_address;
  }
}

// Until the local node is known the answer is NODEUNKNOWN, not NODENOTMINE. vidiru_node_remove
// depends on the difference so as not to delete this unit's own node by mistake.
MYNODECODE is_my_node(WORD qmxnode) {
  if (vidiru_local_node == VIDIRU_NO_NODE) return NODEUNKNOWN;
  return qmxnode == vidiru_local_node ? NODEMINE : NODENOTMINE;
}

MYIPCODE is_my_ip_address(DWORD ip_address) {
  const DWORD local = vidiru_local_ipdw();
  if (local == 0 || local == VIDIRU_CLEARED_IP) return IPUNKNOWN;
  return ip_address == local ? IPMINE : IPNOTMINE;
}

// Prefers the recorded node and otherwise searches by the local address, without recording what it
// found; vidiru_local_node_setup does that.
WORD vidiru_get_local_node() {
  if (vidiru_local_node != VIDIRU_NO_NODE) return vidiru_local_node;
  if (!TCPIP_installed) return VIDIRU_NO_NODE;
  const DWORD local = vidiru_local_ipdw();
  if (local == 0 || local == VIDIRU_CLEARED_IP) return VIDIRU_NO_NODE;
  return vidiru_node_find(local);
}

BOOL vidiru_node_address(WORD qmxnode, WORD* qmx_id, DWORD* ip_address) {
  if (!vidiru_node_valid(qmxnode)) return FALSE;
  if (qmx_id) *qmx_id = vidiru_node[qmxnode].id;
  if (ip_address) *ip_address = vidiru_node[qmxnode].cur_ip_address;
  return TRUE;
}

// A partner is a node with the same id as this unit. Given a node it compares just that one, so
// this unit's own node also answers TRUE; given VIDIRU_NO_NODE it asks whether another node shares
// the id.
BOOL vidiru_partner(WORD qmxnode) {
  if (!TCPIP_installed) return FALSE;
  const DWORD local = vidiru_local_ipdw();
  if (local == 0 || local == VIDIRU_CLEARED_IP) {
    dbg_printf("\n%-20s: no IP address defined ", "vidiru_partner");
    return FALSE;
  }
  const WORD me = vidiru_get_local_node();
  if (!vidiru_node_valid(me)) {
    REPORT_ERROR(RPT_SOFTWARE, "local qmxnet node unfound");
    return FALSE;
  }
  const WORD my_id = vidiru_node[me].id;
  if (qmxnode != VIDIRU_NO_NODE) return vidiru_node_valid(qmxnode) && vidiru_node[qmxnode].id == my_id;
  if (vidiru_ip_list.start == VIDIRU_NO_NODE) return FALSE;
  VidiruNodeTableLock lock;
  for (WORD node = vidiru_ip_list.start; node != VIDIRU_NO_NODE; node = vidiru_node[node].ip_list.next) {
    // Skips the local node, which would otherwise match itself every time.
    if (node != me && vidiru_node[node].id == my_id) return TRUE;
    if (self_linked(node)) break;
  }
  return FALSE;
}

// An address on another of this unit's network devices is local but not on the unit network, so
// the two results can differ. Either pointer may be NULL.
void vidiru_ip_address_properties(DWORD ip_address, BOOL* local, BOOL* qmxnet) {
  BOOL is_local = FALSE, is_net = FALSE;
  if (ip_address == vidiru_local_ipdw()) {
    is_local = is_net = TRUE;
  } else {
    for (DWORD a = vidiru_get_all_local_IPDW(TRUE); a != 0 && a != VIDIRU_CLEARED_IP;
         a = vidiru_get_all_local_IPDW(FALSE)) {
      if (a == ip_address) {
        is_local = TRUE;
        is_net = a == vidiru_local_ipdw() ? TRUE : FALSE;
        break;
      }
    }
  }
  if (local) *local = is_local;
  if (qmxnet) *qmxnet = is_net;
}

// Hands back the old value, so a caller can read and clear the flag in one call.
BOOL vidiru_new_node(WORD qmxnode, BOOL value) {
  if (!vidiru_node_valid(qmxnode)) return FALSE;
  const BOOL previous = vidiru_node[qmxnode].new_node;
  vidiru_node[qmxnode].new_node = value;
  return previous;
}

WORD vidiru_IP_report_status(WORD qmxnode) { return vidiru_node_valid(qmxnode) ? vidiru_node[qmxnode].qmxcona_txbuf : 0xFFFF; }

void vidiru_IP_report_start(WORD qmxnode, WORD txbuf) {
  if (vidiru_node_valid(qmxnode)) vidiru_node[qmxnode].qmxcona_txbuf = txbuf;
}

WORD vidiru_dump_node_id(WORD qmxnode) { return vidiru_node_valid(qmxnode) ? vidiru_node[qmxnode].id : VIDIRU_NO_ID; }

// ---- Change ----

WORD _vidiru_node_id_set(WORD qmxnode, WORD new_qmx_id, const char* cfile, int line) {
  if (!vidiru_node_valid(qmxnode)) return VIDIRU_NO_ID;
  const WORD previous = vidiru_node[qmxnode].id;
  if (vidiru_bogus_interface_id_allowed || new_qmx_id < VIDIRU_NO_ID) {
    vidiru_node[qmxnode].id = new_qmx_id;
  } else {
    dbg_printf("\nQMX id out of range %s-%d ", cfile ? cfile : "", line);
  }
  return previous;
}

WORD _vidiru_node_id_reset(WORD qmxnode, const char*, int) {
  if (!vidiru_node_valid(qmxnode)) return VIDIRU_NO_ID;
  const WORD previous = vidiru_node[qmxnode].id;
  // Written directly, because _vidiru_node_id_set normally refuses VIDIRU_NO_ID.
  vidiru_node[qmxnode].id = VIDIRU_NO_ID;
  return previous;
}

// The new node is on the list but has no id and no address yet; the caller fills them in while
// still holding the table lock, so no search meets it half made.
WORD _vidiru_node_create(WORD, int) {
  VidiruNodeTableLock lock;
  if (vidiru_nodetop == 0 || vidiru_nodetop > VIDIRU_NODES) return VIDIRU_NO_NODE;
  const WORD node = vidiru_nodefreelist[--vidiru_nodetop];
  // Must come before the linking below, since it wipes the node's list links.
  vidiru_node_clear(node);
  vidiru_nodelist_queue_after(vidiru_node, node, vidiru_ip_list.end, &vidiru_ip_list.start, &vidiru_ip_list.end);
  return node;
}

// Returns the id the node had before, not the node. With no old address, assigning id 5 to an
// unknown address creates a node and returns VIDIRU_NO_ID; assigning 7 to it next returns 5.
// VIDIRU_NO_ID is also the result of a failure.
WORD _vidiru_node_assign(WORD new_qmx_id, DWORD new_ip_address, DWORD old_ip_address, const char* cfile, int line) {
  if (!TCPIP_installed) return VIDIRU_NO_ID;
  VidiruNodeTableLock lock;
  WORD node = VIDIRU_NO_NODE;
  // A given old address alone decides the search: if no node holds it, a new node is made even
  // when another already has the new address.
  if (old_ip_address != 0)
    node = find_locked(old_ip_address);
  else if (new_ip_address != 0)
    node = find_locked(new_ip_address);
  if (!vidiru_node_valid(node)) {
    node = _vidiru_node_create(new_qmx_id, line);
    if (!vidiru_node_valid(node)) {
      REPORT_ERROR(RPT_SOFTWARE, "Out of nodes");
      return VIDIRU_NO_ID;
    }
  }
  const WORD previous = _vidiru_node_id_set(node, new_qmx_id, cfile, line);
  vidiru_node[node].cur_ip_address = new_ip_address;
  return previous;
}

WORD vidiru_local_node_assign(WORD new_qmx_id, DWORD new_ip_address) {
  if (!TCPIP_installed) return VIDIRU_NO_ID;
  const DWORD local = vidiru_local_ipdw();
  if (local == 0 || local == VIDIRU_CLEARED_IP) return VIDIRU_NO_ID;
  VidiruNodeTableLock lock;
  WORD node = vidiru_local_node;
  // The recorded node comes first, so a change of address updates the same slot instead of making
  // a second local node.
  if (!vidiru_node_valid(node)) node = find_locked(local);
  if (!vidiru_node_valid(node)) {
    node = _vidiru_node_create(new_qmx_id, __LINE__);
    if (!vidiru_node_valid(node)) {
      REPORT_ERROR(RPT_SOFTWARE, "Out of nodes");
      return VIDIRU_NO_ID;
    }
  }
  my_interface_no = new_qmx_id;
  const WORD previous = _vidiru_node_id_set(node, new_qmx_id, __FILE__, __LINE__);
  vidiru_node[node].cur_ip_address = new_ip_address;
  return previous;
}

WORD vidiru_node_id_assign(WORD new_qmx_id, DWORD ip_address) {
  if (!TCPIP_installed) return VIDIRU_NO_ID;
  VidiruNodeTableLock lock;
  WORD node = find_locked(ip_address);
  if (!vidiru_node_valid(node)) node = _vidiru_node_create(new_qmx_id, __LINE__);
  if (!vidiru_node_valid(node)) return VIDIRU_NO_ID;
  const WORD previous = _vidiru_node_id_set(node, new_qmx_id, __FILE__, __LINE__);
  vidiru_node[node].cur_ip_address = ip_address;
  return previous;
}

// Three cases: the new address is already held, and only that node's id changes; it is free, and
// the node moves to it with its id unchanged; or it is 0, and the node loses its address but stays
// listed.
void vidiru_node_rename(WORD id, DWORD new_ip_address, DWORD old_ip_address) {
  if (!TCPIP_installed) return;
  VidiruNodeTableLock lock;
  if (new_ip_address != 0) {
    const WORD held = find_locked(new_ip_address);
    if (vidiru_node_valid(held)) {
      _vidiru_node_id_set(held, id, __FILE__, __LINE__);
      return;
    }
    const WORD node = find_locked(old_ip_address);
    if (!vidiru_node_valid(node)) return;
    VIDIRU_NODE& n = vidiru_node[node];
    VIDIRU_NODE_OLD_IP_ADDRESS& old = vidiru_node_old_ip_address[node];
    // Counted only when the entry was unused. Two moves in a row, A to B and B to C, leave the
    // count at 1 and B as the remembered address.
    if (old.ip_address == VIDIRU_CLEARED_IP) ++number_vidiru_node_old_ip_address;
    old.node = node;
    // Has to be saved before cur_ip_address is overwritten below.
    old.ip_address = n.cur_ip_address;
    old.opia_elapsed = 0;
    old.opia_gtick = static_cast<LONG>(vidiru_time.now_ms());
    n.cur_ip_address = new_ip_address;
    // Raised after the new address is stored, so that a task acting on a request finds the address
    // it should use.
    n.request_flag.rxr = true;
    n.request_flag.txr = true;
  } else if (old_ip_address != 0) {
    const WORD node = find_locked(old_ip_address);
    if (vidiru_node_valid(node)) vidiru_node[node].cur_ip_address = 0;
  }
}

void vidiru_node_delete(WORD qmxnode) {
  if (!vidiru_node_valid(qmxnode)) return;
  QueueOwnersLock lock;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  // Its own links stay, so a walk that deletes the node it stands on can step on.
  const VIDIRU_LINK links = n.ip_list;
  vidiru_nodelist_unqueue(vidiru_node, qmxnode, &vidiru_ip_list.start, &vidiru_ip_list.end);
  n.ip_list = links;
  // Runs before the slot returns to the free stack: the next owner's vidiru_node_clear would only
  // forget the entries, leaving buffers unreturned and pending marks set.
  empty_queues(n, qmxnode);
  n.id = VIDIRU_NO_ID;
  n.cur_ip_address = VIDIRU_CLEARED_IP;
  // The bound keeps the stack inside its array. Socket handles and state remain as they were until
  // the slot is created again.
  if (vidiru_nodetop < VIDIRU_NODES) vidiru_nodefreelist[vidiru_nodetop++] = qmxnode;
}

void vidiru_node_remove(DWORD ip_address) {
  // VIDIRU_CLEARED_IP is the request to remove every node except this unit's own.
  if (ip_address != VIDIRU_CLEARED_IP) {
    QueueOwnersLock lock;
    const WORD node = find_locked(ip_address);
    if (vidiru_node_valid(node))
      vidiru_node_delete(node);
    else
      REPORT_ERROR(RPT_SOFTWARE, "ip address not found for removal");
    return;
  }
  QueueOwnersLock lock;
  WORD node = vidiru_ip_list.start;
  while (node != VIDIRU_NO_NODE) {
    if (self_linked(node)) break;
    // Read before the deletion, so the walk does not depend on the links of a node that has just
    // been taken off.
    const WORD next = vidiru_node[node].ip_list.next;
    // Nothing is deleted while the local node is still unknown, because is_my_node then answers
    // NODEUNKNOWN.
    if (is_my_node(node) == NODENOTMINE) vidiru_node_delete(node);
    node = next;
  }
}

// The caller must hold the locks that QueueOwnersLock takes and must lower the queue's count
// itself, as only the entry is removed here.
bool vidiru_queue_drop_oldest(WORD qmxnode, QUEUE_START* queue) {
  if (!vidiru_node_valid(qmxnode) || !queue) return false;
  return drop_oldest(vidiru_node[qmxnode], qmxnode, queue);
}

void vidiru_node_restart(WORD qmxnode) {
  if (!vidiru_node_valid(qmxnode)) return;
  QueueOwnersLock lock;
  empty_queues(vidiru_node[qmxnode], qmxnode);
}

void vidiru_node_reset() {
  QueueOwnersLock lock;
  for (WORD node = 0; node < VIDIRU_NODES; ++node) {
    VIDIRU_NODE& n = vidiru_node[node];
    empty_queues(n, node);
    n.id = VIDIRU_NO_ID;
    n.cur_ip_address = VIDIRU_CLEARED_IP;
    {
      // The node lock is taken inside the table lock, in the order the levels require.
      VIDIRU_NODE_LOCK guard(n);
      n.txhdlr = n.rxhdlr = {VIDIRU_NO_SOCKET, VIDIRU_NO_TASK};
    }
    n.new_node = FALSE;
    n.ip_list = {VIDIRU_NO_NODE, VIDIRU_NO_NODE};
    vidiru_nodefreelist[node] = static_cast<WORD>(VIDIRU_NODES - 1 - node);
  }
  vidiru_ip_list = {VIDIRU_NO_NODE, VIDIRU_NO_NODE};
  vidiru_nodetop = VIDIRU_NODES;
}

// Runs under the port lock from start to finish. That lock is released by hand, so each way out
// needs its own unlock.
void vidiru_local_node_setup() {
  _vidiru_port_lock(__LINE__);
  const DWORD local = vidiru_local_ipdw();
  auto read_id = [] {
    char record[32] = "";
    cfg_read_local_id(record, sizeof record);
    // The id is the single character at offset 2, so a shorter record leaves my_interface_no
    // unchanged.
    if (strnlen(record, sizeof record) >= 3) my_interface_no = ascii_faux_hex_to_int(record + 2, 1);
  };
  // Without an address there is nothing to key a node on: the id is still loaded, but no node is
  // made and no connection started.
  if (local == 0 || local == VIDIRU_CLEARED_IP) {
    read_id();
    _vidiru_port_unlock(__LINE__);
    return;
  }
  WORD node = vidiru_node_valid(vidiru_local_node) ? vidiru_local_node : vidiru_node_find(local);
  // Valid ids run from 0 to 55; a higher value means none has been loaded yet.
  if (my_interface_no > 55) read_id();
  if (!vidiru_node_valid(node)) _vidiru_node_assign(my_interface_no, local, 0, __FILE__, __LINE__);
  // Looked up again because _vidiru_node_assign returns an id, not a node number.
  node = vidiru_node_find(local);
  if (node != vidiru_local_node) {
    // Going from none to a node is the normal first run; only a change from one known node to
    // another is reported.
    if (vidiru_local_node != VIDIRU_NO_NODE) REPORT_ERROR(RPT_SOFTWARE, "Unexpected local node change");
    vidiru_local_node = node;
  }
  // Comes last, when the local node is recorded.
  _vidiru_connect(__FILE__, __LINE__);
  _vidiru_port_unlock(__LINE__);
}

// When the two disagree my_interface_no wins and the table entry is corrected to it.
void vidiru_local_node_check() {
  if (!TCPIP_installed) return;
  const WORD node = vidiru_get_local_node();
  if (!vidiru_node_valid(node) || vidiru_node[node].id == my_interface_no) return;
  REPORT_ERROR(RPT_SOFTWARE, " ");
  dbg_printf("vidiru local node id %d corrected to id %d ", vidiru_node[node].id, my_interface_no);
  vidiru_node[node].id = my_interface_no;
}

void vidiru_local_id_update(WORD new_qmx_id) {
  const DWORD local = vidiru_local_ipdw();
  if (local == 0 || local == VIDIRU_CLEARED_IP) return;
  const WORD node = vidiru_get_local_node();
  if (!vidiru_node_valid(node)) return;
  my_interface_no = new_qmx_id;
  _vidiru_node_id_set(node, new_qmx_id, __FILE__, __LINE__);
}

// With an old address the node is moved first; without one the new address must already belong to
// a node. Connecting is skipped when no node was found.
void vidiru_socket_update(DWORD new_ip_address, DWORD old_ip_address) {
  VidiruNodeTableLock lock;
  WORD node;
  if (old_ip_address != 0) {
    node = find_locked(old_ip_address);
    if (vidiru_node_valid(node)) vidiru_node[node].cur_ip_address = new_ip_address;
  } else {
    node = find_locked(new_ip_address);
  }
  if (vidiru_node_valid(node)) _vidiru_connect(__FILE__, __LINE__);
}

void vidiru_local_IP_address_change() {
  if (TCPIP_installed) REPORT_ERROR(RPT_DEBUG, "Local IP address change (not supported)");
}

// The mutex is recursive, so a task may lock it again in nested calls, but needs one unlock for
// each lock, made by the same task.
void _vidiru_port_lock(int) { port_lock_mx.lock(); }
void _vidiru_port_unlock(int) { port_lock_mx.unlock(); }

// ---- Local addresses ----

DWORD _vidiru_get_local_IPDW(int network_device) {
  // Device numbers are accepted from 0 to 3 and only below the number of devices present.
  if (!TCPIP_installed || network_device < 0 || network_device >= comtcpip_number_network_devices ||
      network_device > 3)
    return VIDIRU_CLEARED_IP;
  DEVHANDLE handle = EtsTCPGetDeviceHandle_ex(comtcpip_ethname1(static_cast<WORD>(network_device)));
  if (!handle) {
    dbg_printf("\nNull TCP handle ");
    return VIDIRU_CLEARED_IP;
  }
  EK_TCPIPCFG_ex* cfg = EtsTCPGetDeviceCfg_ex(handle);
  if (!cfg) {
    dbg_printf("\nNull TCP cfg ");
    return VIDIRU_CLEARED_IP;
  }
  // Addresses are in host byte order throughout the table, so the configuration's network order is
  // converted here.
  return ntohl(cfg->nwIPAddress);
}

// The position is a single static shared by all callers: a walk begins with TRUE, continues with
// FALSE, and is disturbed by another walk started in between. 0 ends it.
DWORD vidiru_get_all_local_IPDW(BOOL firstcall) {
  static int next_device = 0;
  if (!TCPIP_installed) return VIDIRU_CLEARED_IP;
  if (firstcall) next_device = 0;
  if (next_device >= comtcpip_number_network_devices || next_device > 3) return 0;
  return exec_hooks._vidiru_get_local_IPDW(next_device++);
}

DWORD vidiru_local_ipdw() { return exec_hooks._vidiru_get_local_IPDW(comtcpip_network_device[COMTCPIP_EPORT_VIDIRU]); }

int vidiru_get_local_IP(char* dst, WORD buffer_size) {
  if (!dst || buffer_size == 0) return 0;
  if (!TCPIP_installed) return MySnprintf(dst, buffer_size, "No ethernet");
  const int device = comtcpip_network_device[COMTCPIP_EPORT_VIDIRU];
  DEVHANDLE handle = EtsTCPGetDeviceHandle_ex(comtcpip_ethname1(static_cast<WORD>(device > 3 ? 0 : device)));
  if (!handle) {
    dbg_printf("\nNull TCP handle ");
    dst[0] = '\0';
    return 0;
  }
  EK_TCPIPCFG_ex* cfg = EtsTCPGetDeviceCfg_ex(handle);
  if (!cfg) {
    dbg_printf("\nNull TCP cfg ");
    dst[0] = '\0';
    return 0;
  }
  const DWORD a = ntohl(cfg->nwIPAddress), m = ntohl(cfg->nwSubnetMask);
  // Writes address and mask, separated by a space. The shifts take the first octet from the top
  // byte, which is why both values were converted to host order above.
  const int n = MySnprintf(dst, buffer_size, "%u.%u.%u.%u %u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                           a & 255, m >> 24, (m >> 16) & 255, (m >> 8) & 255, m & 255);
  return n < 0 ? 0 : n;
}

// ---- Lists and dumps ----

WORD vidiru_node_getlist(ZEZ_IDIP* list, BOOL check_ip) {
  if (!list) return 0;
  for (WORD i = 0; i < VIDIRU_NODES; ++i) list[i] = {};
  if (vidiru_ip_list.start == VIDIRU_NO_NODE) return 0;
  const DWORD local = check_ip ? vidiru_local_ipdw() : VIDIRU_CLEARED_IP;
  VidiruNodeTableLock lock;
  WORD count = 0;
  for (WORD node = vidiru_ip_list.start; node != VIDIRU_NO_NODE && count < VIDIRU_NODES;
       node = vidiru_node[node].ip_list.next) {
    const VIDIRU_NODE& n = vidiru_node[node];
    if (!(check_ip && n.cur_ip_address == local)) {
      list[count].id = static_cast<BYTE>(n.id & 0xFF);
      list[count].address = n.cur_ip_address;
      // A state past NDS_SHUTDOWN is given as 0, so readers get no value outside the known range.
      list[count].state = n.state > NDS_SHUTDOWN ? 0 : static_cast<WORD>(n.state);
      ++count;
    }
    if (self_linked(node)) break;
  }
  return count;
}

// Writes one item in the chosen format and returns its length without the ending NUL. Each format
// first checks that its full text fits and otherwise writes nothing: format 1 makes 9 characters
// and wants at least 10 bytes.
WORD vidiru_node_dump_output(char* buffer, WORD buffersize, WORD qmxnode, WORD format) {
  if (!buffer || !vidiru_node_valid(qmxnode)) return 0;
  const VIDIRU_NODE& n = vidiru_node[qmxnode];
  const DWORD a = n.cur_ip_address;
  int written = 0;
  switch (format) {
    case 0:
      if (buffersize <= 4) return 0;
      written = MySnprintf(buffer, buffersize, "%02d:", n.id);
      break;
    case 1:
      if (buffersize <= 9) return 0;
      written = MySnprintf(buffer, buffersize, "%08lx ", static_cast<unsigned long>(a));
      break;
    case 2:
      if (buffersize <= 16) return 0;
      written = MySnprintf(buffer, buffersize, "%03u.%03u.%03u.%03u ", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                           a & 255);
      break;
    case 3:
      if (buffersize <= 2) return 0;
      written = MySnprintf(buffer, buffersize, "%02x", n.id);
      break;
    case 4: {
      if (buffersize <= 17) return 0;
      // A bogus id (56 and more) has no faux-hex character: a NUL stands in its place.
      const BYTE unit = get_faux_hex_char(n.id);
      buffer[0] = static_cast<char>(unit);
      written = 1 + MySnprintf(buffer + 1, static_cast<WORD>(buffersize - 1), "%08lx%08lx",
                               static_cast<unsigned long>(a), 0ul);
      break;
    }
    case 5:
      if (buffersize < 1) return 0;
      buffer[0] = '\0';
      return 0;
    default: return 0;
  }
  return written < 0 ? 0 : static_cast<WORD>(written);
}

namespace {
WORD dump_items(char* buffer, WORD buffersize, WORD node, WORD nitems, va_list ap) {
  WORD total = 0;
  for (WORD i = 0; i < nitems; ++i) {
    const int format = va_arg(ap, int);
    if (total >= buffersize) break;
    // Each item starts on the NUL of the one before. With 20 bytes, formats 3 and 1 write 2
    // characters, then 9 into the remaining 18, for a total of 11.
    total = static_cast<WORD>(total + vidiru_node_dump_output(buffer + total, static_cast<WORD>(buffersize - total),
                                                               node, static_cast<WORD>(format)));
  }
  return total;
}
}  // namespace

// *qmxnode is the walk's cursor: VIDIRU_NO_NODE starts at the first node, and each call moves it
// on. After the last node it is VIDIRU_NO_NODE again, so the caller must stop there or the walk
// starts over.
WORD vidiru_node_dump(char* buffer, WORD buffersize, WORD* qmxnode, unsigned nitems, ...) {
  if (!qmxnode || vidiru_ip_list.start == VIDIRU_NO_NODE) return 0;
  if (*qmxnode == VIDIRU_NO_NODE) *qmxnode = vidiru_ip_list.start;
  if (!vidiru_node_valid(*qmxnode)) return 0;
  va_list ap;
  va_start(ap, nitems);
  const WORD total =
      dump_items(buffer, buffersize, *qmxnode, static_cast<WORD>(nitems < 0xFFFFu ? nitems : 0xFFFFu), ap);
  va_end(ap);
  *qmxnode = vidiru_node[*qmxnode].ip_list.next;
  return total;
}

// Leaves *qmxnode on the node that was dumped and gives the following one in *next, so the caller
// can still act on the current node. Every failure sets *next to VIDIRU_NO_NODE, which ends a
// walk.
WORD vidiru_node_dump2(char* buffer, WORD buffersize, WORD* qmxnode, WORD* next, unsigned nitems, ...) {
  if (!qmxnode || vidiru_ip_list.start == VIDIRU_NO_NODE) {
    if (next) *next = VIDIRU_NO_NODE;
    return 0;
  }
  if (*qmxnode == VIDIRU_NO_NODE) *qmxnode = vidiru_ip_list.start;
  if (!vidiru_node_valid(*qmxnode)) {
    if (next) *next = VIDIRU_NO_NODE;
    return 0;
  }
  va_list ap;
  va_start(ap, nitems);
  const WORD total =
      dump_items(buffer, buffersize, *qmxnode, static_cast<WORD>(nitems < 0xFFFFu ? nitems : 0xFFFFu), ap);
  va_end(ap);
  if (next) *next = vidiru_node[*qmxnode].ip_list.next;
  return total;
}

WORD vidiru_node_dump2_record(char* buffer, WORD size, WORD* node, WORD* next) {
  // One item in format 4: the unit character followed by 16 hex digits, so the buffer needs at
  // least 18 bytes.
  return vidiru_node_dump2(buffer, size, node, next, 1, 4);
}
