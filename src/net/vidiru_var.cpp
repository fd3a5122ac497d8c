// The unit network's settings, node lists, iteration, deferred address-record
// writes, transmit pacing and traffic log (see vidiru_var.h).
#include "net/vidiru_var.h"

#include <strings.h>

#include <cstdlib>
#include <mutex>

#include "comm/comm_addr.h"
#include "exec/exec.h"
#include "net/vidiru.h"
#include "net/vidiru_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "platform/timebase.h"
#include "queue/queueprm.h"
#include "system/option_globals.h"

// Keeps the unit network's settings and several small mechanisms around the node table. The node
// lists are chains of indexes held in each node's ip_list, while the caller owns the start and end
// words. Address-record changes wait in a queue as three-word entries until the execute call turns
// each into text and hands it to vidiru_node_write_apply. Pacing and the log task take their time
// from vidiru_time, so replacing that table replaces the clock for both. The log's slots are
// shared by the counting calls and the once-a-second task under one mutex.
LONG vidiru_txrate = 4000;
BOOL vidiru_bogus_interface_id_allowed = FALSE;
QUEUE_START vidiru_node_write = {0xFFFF, 0xFFFF};
BYTE vidiru_event[16][VIDIRU_NODES];
BYTE vidiru_debug_event[VIDIRU_DEBUG_EVENTS];
char vidiru_msg_rx_dspy[VIDIRU_NODES][8];
char vidiru_msg_tx_dspy[VIDIRU_NODES][8];

namespace {

// Milliseconds: the executive's time stamps count half milliseconds, which would halve
// every wait measured with them.
DWORD default_now() { return read_timer_tick(); }
void default_wait(DWORD ms) { exec_task_delay(0, ms); }  // reports the task alive while it waits
// A wait of 0 is passed on as 1, so the executive's pend is never called with a zero time.
BOOL default_pend(MAILBOX* mbx, DWORD ms) {
  return exec_mailbox_pend(nullptr, mbx, ms == 0 ? 1 : ms) == RET_OK ? TRUE : FALSE;
}

std::mutex cs_traffic_log;
WORD traffic_log[4] = {};
WORD traffic_log_ptr = 0;
// How many slots the mean divides by. It starts at 1 because the current slot already counts, and
// stops growing at 4.
WORD traffic_log_used = 1;
TASKHDL traffic_log_task_no = TASK_NONE;

// A node whose next link is itself would keep a forward walk on the same node for ever, so the
// caller must stop when this returns true.
bool self_link_fatal(VIDIRU_NODE* qptr, WORD member) {
  if (qptr[member].ip_list.next != member) return false;
  REPORT_ERROR(RPT_FATAL, "");
  return true;
}

DWORD traffic_log_task(void*) {
  for (;;) {
    vidiru_time.wait_ms(1000);
    vidiru_traffic_log_tick();
    if (exec_task_return(traffic_log_task_no)) return 0;
  }
}

}  // namespace

const VIDIRU_TIME vidiru_time_default = {.now_ms = default_now, .wait_ms = default_wait, .pend_ms = default_pend};
VIDIRU_TIME vidiru_time = vidiru_time_default;

// ---- Settings ----

void vidiru_variable_hdlr(SYSVAR_TYPE type, const char* info) {
  // A null text becomes an empty one, which matches none of the words below and reads as the
  // number 0.
  const char* text = info ? info : "";
  switch (type) {
    case SV_VIDIRU_TRANSFER:
      if (!strcasecmp(text, "enable") || !strcasecmp(text, "on"))
        cfg_transfer_enable = CFGT_ALL;
      else if (!strcasecmp(text, "disable") || !strcasecmp(text, "off"))
        cfg_transfer_enable = CFGT_NONE;
      else if (!strcasecmp(text, "redundant"))
        cfg_transfer_enable = CFGT_BKP;
      else if (!strcasecmp(text, "expansion"))
        cfg_transfer_enable = CFGT_EXP;
      // This also runs after an unknown word, which leaves the setting alone, so the value
      // published is always the one in force.
      exec_hooks.glbvar_printf("_READVAR_VIDIRU_TXFR", "%d", static_cast<int>(cfg_transfer_enable));
      dbg_printf("\ncfg transfer enable state %d ", static_cast<int>(cfg_transfer_enable));
      break;
    case SV_VIDIRU_PARAMETER:
      if (!strcasecmp(text, "no_bogus_id") || !strcasecmp(text, "NoBogusID")) {
        vidiru_bogus_interface_id_allowed = FALSE;
        exec_hooks.glbvar_printf("_READVAR_VIDIRU_BOGUSID", "%s", "Disallowed");
      } else if (!strcasecmp(text, "allow_bogus_id") || !strcasecmp(text, "AllowBogusID")) {
        vidiru_bogus_interface_id_allowed = TRUE;
        exec_hooks.glbvar_printf("_READVAR_VIDIRU_BOGUSID", "%s", "Allowed");
      }
      break;
    case SV_VIDIRU_TXRATE: {
      const long rate = std::strtol(text, nullptr, 10);
      // Text without a number gives 0 from strtol and is refused here together with rates that are
      // too small.
      if (rate < 1000) {
        REPORT_ERROR(RPT_WARNING, "Bad VIDIRU txrate (ignored)");
        break;
      }
      // Where long is wider than LONG, a larger number is held at the LONG maximum: 3000000000
      // becomes 2147483647 instead of turning negative.
      vidiru_txrate = static_cast<LONG>(rate > 0x7FFFFFFF ? 0x7FFFFFFF : rate);
      exec_hooks.glbvar_printf("_READVAR_VIDIRU_TXRATE", "%d", static_cast<int>(vidiru_txrate));
      break;
    }
    default: break;  // the receive and transmit time-outs change nothing
  }
}

// ---- Node lists ----

void vidiru_nodelist_queue_before(VIDIRU_NODE* qptr, WORD new_member, WORD queue_member, WORD* start, WORD* end) {
  // An out-of-range queue_member means "at the head". With the list 3, 5, putting 7 before 5 links
  // 3 to 7 and 7 to 5, and neither *start nor *end moves.
  if (!qptr || !start || !end || new_member >= VIDIRU_NODES) return;
  VIDIRU_LINK& n = qptr[new_member].ip_list;
  if (*start == VIDIRU_NO_NODE && *end == VIDIRU_NO_NODE) {
    n = {VIDIRU_NO_NODE, VIDIRU_NO_NODE};
    *start = *end = new_member;
  } else if (queue_member == *start || queue_member >= VIDIRU_NODES) {
    n = {*start, VIDIRU_NO_NODE};
    // *start must still name the old head here, so it is overwritten only after this back link is
    // set.
    qptr[*start].ip_list.prev = new_member;
    *start = new_member;
  } else {
    VIDIRU_LINK& m = qptr[queue_member].ip_list;
    // The old predecessor is copied before m.prev is replaced; in the other order the new node
    // would point back to itself.
    n.prev = m.prev;
    if (m.prev < VIDIRU_NODES) qptr[m.prev].ip_list.next = new_member;
    m.prev = new_member;
    n.next = queue_member;
  }
}

void vidiru_nodelist_queue_after(VIDIRU_NODE* qptr, WORD new_member, WORD queue_member, WORD* start, WORD* end) {
  // The mirror of vidiru_nodelist_queue_before: an out-of-range queue_member appends at the tail,
  // and only that case or an empty list moves *end.
  if (!qptr || !start || !end || new_member >= VIDIRU_NODES) return;
  VIDIRU_LINK& n = qptr[new_member].ip_list;
  if (*start == VIDIRU_NO_NODE && *end == VIDIRU_NO_NODE) {
    n = {VIDIRU_NO_NODE, VIDIRU_NO_NODE};
    *start = *end = new_member;
  } else if (queue_member == *end || queue_member >= VIDIRU_NODES) {
    n = {VIDIRU_NO_NODE, *end};
    qptr[*end].ip_list.next = new_member;
    *end = new_member;
  } else {
    VIDIRU_LINK& m = qptr[queue_member].ip_list;
    n.next = m.next;
    if (m.next < VIDIRU_NODES) qptr[m.next].ip_list.prev = new_member;
    m.next = new_member;
    n.prev = queue_member;
  }
}

void vidiru_nodelist_unqueue(VIDIRU_NODE* qptr, WORD queue_member, WORD* start, WORD* end) {
  // The member must already be in this list. Membership is not checked, and the neighbours are
  // relinked from whatever its own links hold. The removed node keeps its old links until it is
  // queued again.
  if (!qptr || !start || !end || queue_member >= VIDIRU_NODES) return;
  if (*start == VIDIRU_NO_NODE || *end == VIDIRU_NO_NODE) return;
  const VIDIRU_LINK m = qptr[queue_member].ip_list;
  if (*start == queue_member) *start = m.next;
  if (*end == queue_member) *end = m.prev;
  if (m.prev < VIDIRU_NODES) qptr[m.prev].ip_list.next = m.next;
  if (m.next < VIDIRU_NODES) qptr[m.next].ip_list.prev = m.prev;
}

WORD vidiru_nodelist_queue_forward(VIDIRU_NODE* qptr, WORD queue_member) {
  // The end of the chain and a bad index both give VIDIRU_NO_NODE, so a walk can feed each result
  // back in and needs one test to stop.
  return qptr && queue_member < VIDIRU_NODES ? qptr[queue_member].ip_list.next : VIDIRU_NO_NODE;
}

WORD vidiru_nodelist_queue_reverse(VIDIRU_NODE* qptr, WORD queue_member) {
  return qptr && queue_member < VIDIRU_NODES ? qptr[queue_member].ip_list.prev : VIDIRU_NO_NODE;
}

BOOL vidiru_node_info(WORD* qmx_id, DWORD* ipaddress, WORD qmxnode, WORD* next) {
  // To walk the list, pass VIDIRU_NO_NODE first and then each *next. The caller must stop when
  // *next is VIDIRU_NO_NODE, since passing that in starts again at the head. On an empty list or a
  // bad index the outputs stay untouched.
  if (vidiru_ip_list.start == VIDIRU_NO_NODE) return FALSE;
  const WORD node = qmxnode == VIDIRU_NO_NODE ? vidiru_ip_list.start : qmxnode;
  if (node >= VIDIRU_NODES) return FALSE;
  if (self_link_fatal(vidiru_node, node)) {
    if (next) *next = VIDIRU_NO_NODE;
    return FALSE;
  }
  if (next) *next = vidiru_node[node].ip_list.next;
  if (ipaddress) *ipaddress = vidiru_node[node].cur_ip_address;
  if (qmx_id) *qmx_id = vidiru_node[node].id;
  return TRUE;
}

// ---- Deferred address-record writes ----

VIDIRU_NODE_WRITE_HOOK vidiru_node_write_apply = TCPIP_address_create;

void vidiru_node_write_init() {
  // Waiting entries are taken off one by one without being copied out; resetting the anchor alone
  // would leave them linked to no queue. A failed removal ends the loop, and the anchor is reset
  // all the same.
  while (vidiru_node_write.start != 0xFFFF)
    if (!_unqueuePRMBUF(nullptr, 0, vidiru_node_write.start, &vidiru_node_write.start, &vidiru_node_write.end,
                        __FILE__, __LINE__))
      break;
  vidiru_node_write = {0xFFFF, 0xFFFF};
}

BOOL vidiru_node_write_queue(WORD id, DWORD ip, BOOL del) {
  const DWORD entry[3] = {id, ip, static_cast<DWORD>(del ? 1 : 0)};
  return _queuePRMBUF_after(entry, sizeof entry, vidiru_node_write.end, &vidiru_node_write.start,
                            &vidiru_node_write.end, __FILE__, __LINE__);
}

namespace {
void write_record(WORD id, DWORD new_ip, DWORD old_ip, bool del) {
  char record[24];
  // The text is one unit character and two 8-digit hex numbers, 17 in all, and the terminator is
  // not counted in length. New address 0x12345678 with old 0 gives "1234567800000000" after the
  // unit character.
  const BYTE unit = get_faux_hex_char(id);
  record[0] = static_cast<char>(unit);
  MySnprintf(record + 1, sizeof record - 1, "%08lx%08lx", static_cast<unsigned long>(new_ip),
             static_cast<unsigned long>(old_ip));
  WORD length = 17;
  dbg_printf("\nqmxnet_node_write_execute(%s): call TCPIP_address_create ", del ? "delnode" : "addnode");
  vidiru_node_write_apply(record, &length, 17, 2, 0);
}
}  // namespace

void vidiru_node_write_execute() {
  DWORD entry[3] = {};
  // Entries leave from the front, so an add and a later delete of the same unit are applied in
  // that order. A failed removal ends the loop, which would otherwise try the same entry for ever.
  while (vidiru_node_write.start != 0xFFFF) {
    if (!_unqueuePRMBUF(entry, sizeof entry, vidiru_node_write.start, &vidiru_node_write.start,
                        &vidiru_node_write.end, __FILE__, __LINE__))
      break;
    const auto id = static_cast<WORD>(entry[0]);
    if (entry[2] != 0)
      write_record(id, 0, entry[1], true);
    else
      write_record(id, entry[1], 0, false);
  }
}

void vidiru_node_write_execute2(WORD action, WORD new_id, DWORD new_ip, DWORD old_ip) {
  // This goes past the queue, so its record is applied ahead of entries still waiting there.
  switch (action) {
    case 0: write_record(new_id, 0, old_ip, true); break;
    case 1: write_record(new_id, new_ip, 0, false); break;
    case 2: write_record(new_id, new_ip, new_ip, false); break;
    case 3: write_record(new_id, new_ip, old_ip, false); break;
    default: break;
  }
}

// ---- Transmit pacing ----

void vidiru_txmsg_pace_init(WORD qmxnode) {
  if (qmxnode >= VIDIRU_NODES) return;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  n.txmsg_period = 250;
  n.txmsg_count = 0;
  n.txmsg_gtick = static_cast<LONG>(vidiru_time.now_ms());
}

void vidiru_txmsg_pace(WORD qmxnode) {
  if (qmxnode >= VIDIRU_NODES) return;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  // The guard lives to the end of the method, so the wait below also runs with this node's lock
  // held.
  VIDIRU_NODE_LOCK guard(n);
  const DWORD now = vidiru_time.now_ms();
  // The unsigned subtraction survives a wrap of the tick counter: 0x10 - 0xFFFFFFF0 is 32.
  const auto elapsed = static_cast<LONG>(now - static_cast<DWORD>(n.txmsg_gtick));
  n.txmsg_gtick = static_cast<LONG>(now);
  // Each send adds 1 and each full 5 ms since the last one takes 1 away. Sends 2 ms apart take
  // nothing away, so the 50th comes at 100 ms with 150 ms of the period left, and that is the
  // wait.
  n.txmsg_count = n.txmsg_count + 1 - elapsed / 5;
  if (n.txmsg_count < 0) n.txmsg_count = 0;
  n.txmsg_period -= elapsed;
  if (n.txmsg_period <= 0) {
    n.txmsg_count = 0;
    n.txmsg_period = 250;
  } else if (n.txmsg_count >= 50) {
    ++vidiru_event[11][qmxnode];
    // Once the rest of the period has been waited out, the next call finds it used up and starts a
    // new count.
    vidiru_time.wait_ms(static_cast<DWORD>(n.txmsg_period));
  }
}

// ---- Traffic log ----

void vidiru_traffic_log_init() {
  {
    std::lock_guard<std::mutex> guard(cs_traffic_log);
    traffic_log_ptr = 0;
    traffic_log_used = 1;
    for (WORD& slot : traffic_log) slot = 0;
  }
  // A later call only clears the slots; the task is created once.
  if (traffic_log_task_no != TASK_NONE) return;
  traffic_log_task_no = exec_task_assign();
  if (traffic_log_task_no == TASK_NONE) return;  // no task: the slots never advance
  exec_task_create(traffic_log_task_no, traffic_log_task, 4000, 0, 0, 0, __FILE__, __LINE__);
}

void vidiru_traffic_log_tick() {
  std::lock_guard<std::mutex> guard(cs_traffic_log);
  // The position moves and the slot is cleared under the same lock, so no message is counted in a
  // slot about to be zeroed.
  traffic_log_ptr = static_cast<WORD>((traffic_log_ptr + 1) % 4);
  traffic_log[traffic_log_ptr] = 0;
  if (traffic_log_used < 4) ++traffic_log_used;
}

void vidiru_traffic_log_update() {}

void vidiru_traffic_log_update2() {
  std::lock_guard<std::mutex> guard(cs_traffic_log);
  ++traffic_log[traffic_log_ptr];
}

void vidiru_traffic_log_read(WORD counts[4]) {
  std::lock_guard<std::mutex> guard(cs_traffic_log);
  // The slots come in array order, not by age.
  for (WORD i = 0; i < 4; ++i) counts[i] = traffic_log[i];
}

WORD vidiru_traffic_log_status() {
  std::lock_guard<std::mutex> guard(cs_traffic_log);
  // The sum is a DWORD because four WORD counts can pass 65535. With counts 10 and 6 in two used
  // slots the mean is 8; the running second counts as a whole one.
  const DWORD sum = DWORD{traffic_log[0]} + traffic_log[1] + traffic_log[2] + traffic_log[3];
  return static_cast<WORD>(sum / (traffic_log_used ? traffic_log_used : 1));
}
