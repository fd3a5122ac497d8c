// The ZIZU status-device driver: set-up, removal, posts and the names receiver's
// entry points (see rdu_zizu.h). The port task is in rdu_zizu_task.cpp.
#include "drivers/names/rdu_zizu.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_change.h"
#include "comm/comm_model.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/names/rdu_zizu_internal.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_dispatch.h"
#include "system/option_globals.h"
#include "tally/variable.h"

namespace {
void rdu_zizu_real_setup_wait() { _cfg_setup_wait(__FILE__, __LINE__); }
void rdu_zizu_real_comm_wait() { comm_wait(-1); }
}  // namespace

const RDU_ZIZU_SERVICES rdu_zizu_services_default = {
    .setup_wait = rdu_zizu_real_setup_wait,
    .comm_wait = rdu_zizu_real_comm_wait,
};
// The table in use is a writable copy, so either wait can be replaced and later restored from the
// constant default.
RDU_ZIZU_SERVICES rdu_zizu_services = rdu_zizu_services_default;

namespace rdu_zizu {

// One bit per logical port, set by a change post and cleared once the port has no posts left. It
// is atomic because rdu_zizu_busy reads it without any port's lock.
std::atomic<DWORD> changed_rdu_port{0};
std::mutex free_list_lock;
// A stack of free entry numbers whose top index counts the free ones. With four entries the first
// take reads element 3 and gets entry 0, the next gets entry 1. Both the array and the index
// change under free_list_lock.
WORD rduacosportfreelist[ZIZU_ENTRIES] = {3, 2, 1, 0};
WORD rduacosporttop = ZIZU_ENTRIES;

// The message is cut to fit the 200-byte buffer, terminator included, so a long port format cannot
// overrun it.
void report(WORD level, const char* cfile, int line, const char* format, ...) {
  char comment[200];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(comment, sizeof comment, format, ap);
  va_end(ap);
  _report_error(level, comment, cfile, line, FALSE, FALSE);
}

// Port 3 maps to mask 0x8. The shift needs a port number below 32, which callers ensure by
// checking against the null port first. The atomic or/and leaves the bits of other ports intact
// when several tasks post at once.
void busy_bit(WORD lport, bool set) {
  const DWORD bit = 1u << lport;
  if (set)
    changed_rdu_port.fetch_or(bit);
  else
    changed_rdu_port.fetch_and(~bit);
}

// Takes the head off until the start reads empty, as unqueueSDV moves the start on each time. The
// queue user must be allocated, so callers test users_allocated first.
void list_clear(WORD user, QUEUE_START& list) {
  while (list.start != ZIZU_NO_NODE) unqueueSDV(user, nullptr, list.start, &list.start, &list.end);
}

// Takes a device out of a status-device queue wherever it stands.
void list_remove(WORD user, QUEUE_START& list, SDVIDX device) {
  for (WORD node = list.start; node != ZIZU_NO_NODE;) {
    SDVIDX index = SDVIDX_NULL;
    // The successor is fetched along with the device, before the node can be unqueued. The walk
    // stops at the first match.
    const WORD next = queueSDV_forward(user, &index, node);
    if (index == device) {
      unqueueSDV(user, nullptr, node, &list.start, &list.end);
      return;
    }
    // A step that stays on the same node also ends the walk; without this test the loop would spin
    // for ever on a device that is not queued.
    if (next == node) return;
    node = next;
  }
}

// Puts only the record back to its initial values: queue users are overwritten, not freed, so
// entry_free must release them first. The event handles are not assigned here, which lets
// rdu_zizu_entry_take reuse those an entry already has.
void entry_reset(RDU_ZIZU_PORT& p) {
  p.logical_port = ZIZU_NULL_PORT;
  p.port_format[0] = '\0';
  p._rdu_startup_time = 0;
  p.evaluation_request = FALSE;
  p.port_remove = FALSE;
  p.swr_setup = FALSE;
  p._comled_handle = 0xFFFF;
  p._task_state = TSK_IDLE;
  p._rx_timer1 = p._rx_timer2 = 0;
  p._rx_gtick = 0;
  p._tx_cycle = 0;
  p._task_no = TASK_NONE;
  p._test_task_no = TASK_NONE;
  p._rdu_changed_rdu = {ZIZU_NO_NODE, ZIZU_NO_NODE};
  p._rdu_new_input.clear();
  p._rdu_device_list = {ZIZU_NO_NODE, ZIZU_NO_NODE};
  p._name_out = SDVIDX_NULL;
  p._next_input = 0;
  p._longname = FALSE;
  p._level_no = p._output_no = 0xFFFF;
  p._next_output = 0;
  std::fill(std::begin(p.sdv_queue_user), std::end(p.sdv_queue_user), QUEUESDV_NO_USER);
  p.users_allocated = FALSE;
  p.sim_answers.clear();
  rdu_zizu_link_reset(p);
}

// The entry of a port back on the free list in its initial state (comm-port lock held).
void entry_free(LPORT lport) {
  const WORD e = rdu_zizu_port_lookup[lport];
  if (e >= ZIZU_ENTRIES) return;
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
  if (p.users_allocated)
    for (WORD user : p.sdv_queue_user) queueSDV_user_free(user);
  entry_reset(p);
  // The port stops pointing at the entry before its number goes back on the stack; otherwise
  // another port could take an entry this one still reaches.
  rdu_zizu_port_lookup[lport] = ZIZU_NO_ENTRY;
  std::lock_guard<std::mutex> hold(free_list_lock);
  rduacosportfreelist[rduacosporttop++] = e;
}

// The port format, settled the same way for devices and the names receiver.
void format_settle(RDU_ZIZU_PORT& p, LPORT lport, const char* wanted, bool zizu_device) {
  // The format configured for the logical port wins over everything. Without one, a ZIZU device
  // gets the driver's fixed format whatever it asked for, and other users get the wanted one. The
  // first settled format stays with the entry until the port is removed; a later different one
  // only raises the warning.
  char settled[ZIZU_FORMAT_SIZE] = {};
  if (logical_port_format[lport][0] != '\0') {
    std::snprintf(settled, sizeof settled, "%s", logical_port_format[lport]);
    char name[40];
    // The configured format is also published as a variable: port 2 sets _READVAR_COMM2_FORMAT.
    std::snprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
    set_variable(static_cast<HASH_HDL>(-1), 2, name, settled);
  } else {
    std::snprintf(settled, sizeof settled, "%s", zizu_device ? RDU_ZIZU_FORMAT : wanted);
  }
  if (p.port_format[0] == '\0')
    std::snprintf(p.port_format, sizeof p.port_format, "%s", settled);
  else if (std::strcmp(p.port_format, settled) != 0)
    ZIZU_REPORT(RPT_WARNING, "%s: port format conflict: (%s,%s) on port %d ", "RDUACOS", p.port_format, settled,
                lport);
}

// Every set-up may call this, since a port that already has a task returns at once. When no task
// can be assigned or created the number stays TASK_NONE, so the next set-up of the port tries
// again.
void port_task_start(RDU_ZIZU_PORT& p, LPORT lport) {
  if (p._task_no != TASK_NONE) return;
  comm_change_register(RM_RDU_ZIZU, lport);
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  // The number is stored before the task is created so that the task can find it in the entry from
  // its first step; a failed creation takes it back.
  p._task_no = task;
  // The stack grows with the permitted expression complexity but never falls below 64 KB: a
  // product of 50000 still gives 65536, one of 80000 is used as it is.
  const DWORD stack = std::max<DWORD>(65536, static_cast<DWORD>(expression_complexity) * expression_handler_stack);
  // The port number itself travels in the pointer, so no storage has to outlive this call.
  void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(lport));
  if (exec_task_create_ex(task, rdu_zizu_task, stack, 1, 0, 0, arg, lport, TRUE, __FILE__, __LINE__) != RET_OK) {
    p._task_no = TASK_NONE;
    exec_task_unassign(task);
  }
}

// The common first steps of both set-ups (comm-port lock held): the entry, or null.
RDU_ZIZU_PORT* setup_entry(LPORT lport) {
  WORD e = rdu_zizu_port_lookup[lport];
  // A port that already has an entry keeps it, so devices and the names receiver on one port share
  // the same record and task.
  if (e >= ZIZU_ENTRIES) e = rdu_zizu_entry_take(lport);
  if (e >= ZIZU_ENTRIES) return nullptr;
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
  p.logical_port = lport;
  busy_bit(lport, false);
  {
    ZizuCs hold(p._cs_zizu);
    // A set-up after a removal asked for the teardown keeps the port.
    p.port_remove = FALSE;
  }
  return &p;
}

// The logical port of a set-up: false with the set-up's result for one of 13 or more
// (the null port is ignored with a warning, one above it refused).
bool setup_port_ok(LPORT lport, BOOL* result) {
  if (lport > ZIZU_NULL_PORT) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    *result = FALSE;
    return false;
  }
  if (lport == ZIZU_NULL_PORT) {
    REPORT_ERROR(RPT_WARNING, "Null comm port ignored");
    *result = TRUE;
    return false;
  }
  return true;
}

// Only marks the port and wakes its task; nothing is released here. Both callers hold the port's
// critical section, so a set-up that follows can still withdraw the mark in setup_entry.
void remove_request(RDU_ZIZU_PORT& p, LPORT lport) {
  if (debug_on(lport, 2)) dbg_printf("\nRDU_ZIZU[%d] %04d: event_tx_req", lport, __LINE__);
  p.port_remove = TRUE;
  SetEvent(p._event_tx_req);
}

}  // namespace rdu_zizu

using namespace rdu_zizu;

DWORD rdu_zizu_changed_ports() { return changed_rdu_port.load(); }

WORD rdu_zizu_entry_take(LPORT lport) {
  WORD e = ZIZU_NO_ENTRY;
  {
    // The lock covers just the pop; the entry then belongs to this caller alone.
    std::lock_guard<std::mutex> hold(free_list_lock);
    if (rduacosporttop > 0) e = rduacosportfreelist[--rduacosporttop];
  }
  if (e == ZIZU_NO_ENTRY) {
    ZIZU_REPORT(RPT_WARNING, "No free ZIZU port for port %d", lport);
    return ZIZU_NO_ENTRY;
  }
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
  // The events first: a post may raise them before the port task has started.
  HANDLE* events[4] = {&p._event_tx_req, &p._event_tx_ack, &p._event_tx_nak, &p._event_rx_msg};
  // The four events are created once per entry and kept when it is freed, so only missing ones are
  // made. The name comes from the port that first took the entry: port 2 gives RDU_ZIZU3Event1 to
  // RDU_ZIZU3Event4.
  for (int i = 0; i < 4; ++i) {
    if (*events[i] != nullptr) continue;
    char name[32];
    std::snprintf(name, sizeof name, "RDU_ZIZU%dEvent%d", lport + 1, i + 1);
    *events[i] = CreateEvent(nullptr, FALSE, FALSE, name);
    if (*events[i] == nullptr) REPORT_ERROR(RPT_SOFTWARE, "");
  }
  // Published after the events, because any post that finds the entry through this table signals
  // one of them.
  rdu_zizu_port_lookup[lport] = e;
  p.logical_port = lport;
  return e;
}

BOOL rdu_zizu_init() {
  {
    std::lock_guard<std::mutex> hold(free_list_lock);
    // Filled in descending order so that entries are handed out from 0 upwards.
    for (WORD i = 0; i < ZIZU_ENTRIES; ++i) rduacosportfreelist[i] = static_cast<WORD>(ZIZU_ENTRIES - 1 - i);
    rduacosporttop = ZIZU_ENTRIES;
  }
  std::fill(std::begin(rdu_zizu_port_lookup), std::end(rdu_zizu_port_lookup), ZIZU_NO_ENTRY);
  changed_rdu_port.store(0);
  // This drops queue user numbers without freeing them, so on a running driver the ports must
  // first go through entry_free, as rdu_zizu_shutdown does.
  for (RDU_ZIZU_PORT& p : rdu_zizu_ctrl) entry_reset(p);
  std::memset(rdu_zizu_port_event, 0, sizeof rdu_zizu_port_event);
  return TRUE;
}

void rdu_zizu_shutdown() {
  for (LPORT lport = 0; lport < ZIZU_NULL_PORT; ++lport) {
    const WORD e = rdu_zizu_port_lookup[lport];
    if (e >= ZIZU_ENTRIES) continue;
    RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
    // The tasks end first, so that neither is still using the serial port or the queues while they
    // are taken down below.
    for (TASKHDL task : {p._task_no, p._test_task_no}) {
      if (task == TASK_NONE) continue;
      exec_task_delete(task);
      exec_task_unassign(task);
    }
    p._task_no = p._test_task_no = TASK_NONE;
    AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
    AsyncUninstall(lport);
    comm_paramset_unregister(lport);
    comm_change_unregister(RM_RDU_ZIZU, lport);
    if (p._comled_handle != 0xFFFF) comled_unregister(p._comled_handle);
    p._comled_handle = 0xFFFF;
    // The nodes go back while their queue users still exist; entry_free releases the users next.
    // An entry used by the names receiver alone has none.
    if (p.users_allocated) {
      list_clear(p.sdv_queue_user[ZIZU_USER_CHANGED], p._rdu_changed_rdu);
      list_clear(p.sdv_queue_user[ZIZU_USER_DEVICES], p._rdu_device_list);
    }
    statdev_port_unregister(get_physical_port(RM_RDU_ZIZU, lport), 0);
    entry_free(lport);
  }
  rdu_zizu_init();
}

// Registers a device in a fixed order: entry, queue users, release from its former port, device
// list, format, task, first post. A repeated set-up goes the same way and moves the device. When
// no entry is free the result is still TRUE, but nothing is registered.
BOOL rdu_zizu_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX status_device_index, BOOL) {
  const SDVIDX device = status_device_index;
  const char* wanted = format && *format ? format : RDU_ZIZU_FORMAT;
  BOOL refused = TRUE;
  if (!setup_port_ok(lport, &refused)) return refused;
  // A port another model's device holds (a display, a router) stays that device's.
  if (comm_device_conflict(COMM_HW_SERIAL, RM_RDU_ZIZU, lport)) {
    REPORT_ERROR(RPT_WARNING, "Port conflict");
    return FALSE;
  }
  LogicalPortLock port(RM_RDU_ZIZU, lport);
  RDU_ZIZU_PORT* entry = setup_entry(lport);
  if (!entry) return TRUE;
  RDU_ZIZU_PORT& p = *entry;
  // Queue users once per entry: a port kept for the names receiver may already have them.
  if (!p.users_allocated) {
    for (WORD& user : p.sdv_queue_user) user = queueSDV_user_alloc();
    p.users_allocated = TRUE;
  }
  // The marker tells a device that is already registered. If it moves from port 1 to port 3, its
  // node and any waiting post are taken out of port 1's queues first; otherwise port 1 would go on
  // sending for it, and overwriting the node word would lose track of the old node.
  WORD marker = 0;
  if (statdev_info_get(device, ZIZU_INFO_MARKER, &marker) == RDU_ZIZU_MARKER) {
    WORD node = ZIZU_NO_NODE;
    WORD old_port = ZIZU_NULL_PORT;
    statdev_info_get(device, ZIZU_INFO_NODE, &node);
    statdev_info_get(device, ZIZU_INFO_PORT, &old_port);
    statdev_info_set(device, ZIZU_INFO_MARKER, 0);
    if (old_port < ZIZU_NULL_PORT && rdu_zizu_port_lookup[old_port] < ZIZU_ENTRIES) {
      RDU_ZIZU_PORT& o = rdu_zizu_ctrl[rdu_zizu_port_lookup[old_port]];
      LogicalPortLock old(RM_RDU_ZIZU, old_port);
      unqueueSDV(o.sdv_queue_user[ZIZU_USER_DEVICES], nullptr, node, &o._rdu_device_list.start,
                 &o._rdu_device_list.end);
      ZizuCs hold(o._cs_zizu);
      list_remove(o.sdv_queue_user[ZIZU_USER_CHANGED], o._rdu_changed_rdu, device);
    }
  }
  if (queueSDV_after(p.sdv_queue_user[ZIZU_USER_DEVICES], device, p._rdu_device_list.end, &p._rdu_device_list.start,
                     &p._rdu_device_list.end)) {
    // The driver words are written only when the device was queued. It was appended, so the list's
    // end is its own node, which a later removal uses to unqueue it directly.
    statdev_info_set(device, ZIZU_INFO_MARKER, RDU_ZIZU_MARKER);
    statdev_info_set(device, ZIZU_INFO_NODE, p._rdu_device_list.end);
    statdev_info_set(device, ZIZU_INFO_PORT, lport);
  }
  format_settle(p, lport, wanted, statdev_get_type(device) == SD_RDU_ZIZU);
  {
    ZizuCs hold(p._cs_zizu);
    // Each set-up starts this time afresh, under the critical section shared with the port task.
    p._rdu_startup_time = 10000;
  }
  port_task_start(p, lport);
  // Queues the device once without waiting for a change, so its current state is handled too. This
  // relies on the marker and port words written above.
  rdu_zizu_change_post(device);
  return TRUE;
}

// Sets the port up for the names receiver without a device. No queue users are allocated here,
// which is why other methods test users_allocated before touching a queue. The swr_setup flag
// keeps the port alive after its last device has gone.
BOOL rdu_zizu_swr_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, MEMIDX, BOOL) {
  const char* wanted = format && *format ? format : RDU_ZIZU_FORMAT;
  BOOL refused = TRUE;
  if (!setup_port_ok(lport, &refused)) return refused;
  LogicalPortLock port(RM_RDU_ZIZU, lport);
  RDU_ZIZU_PORT* entry = setup_entry(lport);
  if (!entry) return TRUE;
  RDU_ZIZU_PORT& p = *entry;
  format_settle(p, lport, wanted, false);
  {
    ZizuCs hold(p._cs_zizu);
    p.swr_setup = TRUE;
    p._rdu_startup_time = 10000;
  }
  port_task_start(p, lport);
  return TRUE;
}

BOOL rdu_zizu_remove(LPORT lport, DEVIDX status_device_index, BOOL) {
  const SDVIDX device = status_device_index;
  if (lport >= ZIZU_NULL_PORT) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return TRUE;
  }
  LogicalPortLock port(RM_RDU_ZIZU, lport);
  const WORD e = rdu_zizu_port_lookup[lport];
  if (e >= ZIZU_ENTRIES) return TRUE;
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
  WORD marker = 0;
  // An unregistered device skips the unqueueing, since its node word means nothing; the check for
  // an empty port below still runs.
  if (p.users_allocated && statdev_info_get(device, ZIZU_INFO_MARKER, &marker) == RDU_ZIZU_MARKER) {
    WORD node = ZIZU_NO_NODE;
    statdev_info_get(device, ZIZU_INFO_NODE, &node);
    unqueueSDV(p.sdv_queue_user[ZIZU_USER_DEVICES], nullptr, node, &p._rdu_device_list.start,
               &p._rdu_device_list.end);
    {
      ZizuCs hold(p._cs_zizu);
      list_remove(p.sdv_queue_user[ZIZU_USER_CHANGED], p._rdu_changed_rdu, device);
      // The port counts as busy while another device's post is still waiting, so the bit goes only
      // with the last one.
      if (p._rdu_changed_rdu.start == ZIZU_NO_NODE) busy_bit(lport, false);
    }
    statdev_info_set(device, ZIZU_INFO_MARKER, 0);
  }
  // Other devices still need the port and its task.
  if (p._rdu_device_list.start != ZIZU_NO_NODE) return TRUE;
  ZizuCs hold(p._cs_zizu);
  // The names receiver still polls through this port: it stays.
  if (!p.swr_setup) remove_request(p, lport);
  return TRUE;
}

// The counterpart of rdu_zizu_remove: waiting name requests are dropped, and the teardown is asked
// for only if no device is listed. Whichever of the two users leaves last thus releases the port.
BOOL rdu_zizu_swr_remove(LPORT lport, MEMIDX, BOOL) {
  if (lport >= ZIZU_NULL_PORT) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return TRUE;
  }
  LogicalPortLock port(RM_RDU_ZIZU, lport);
  const WORD e = rdu_zizu_port_lookup[lport];
  if (e >= ZIZU_ENTRIES) return TRUE;
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
  ZizuCs hold(p._cs_zizu);
  p.swr_setup = FALSE;
  p._rdu_new_input.clear();
  if (p._rdu_device_list.start == ZIZU_NO_NODE) remove_request(p, lport);
  return TRUE;
}

void rdu_zizu_change_fnc(LPORT lport, UNIT_TYPE type, MEMIDX) {
  if (type != EXP_NULL || lport >= ZIZU_NULL_PORT - 1) return;
  const WORD e = rdu_zizu_port_lookup[lport];
  if (e >= ZIZU_ENTRIES) return;
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
  {
    ZizuCs hold(p._cs_zizu);
    // A flag rather than a count: several evaluations before the task wakes are answered by one
    // pass.
    p.evaluation_request = TRUE;
  }
  if (debug_on(lport, 2)) dbg_printf("\nRDU_ZIZU[%d] %04d: event_tx_req", lport, __LINE__);
  SetEvent(p._event_tx_req);
}

void rdu_zizu_change_post(SDVIDX statdev_index) {
  WORD marker = 0;
  WORD lport = ZIZU_NULL_PORT;
  // The marker is checked before the port word is used, because that word is valid only while the
  // device is registered. Any other device is reported and not queued.
  if (statdev_info_get(statdev_index, ZIZU_INFO_MARKER, &marker) != RDU_ZIZU_MARKER) {
    REPORT_ERROR(RPT_SOFTWARE, "Status device unknown port");
    return;
  }
  statdev_info_get(statdev_index, ZIZU_INFO_PORT, &lport);
  if (lport >= ZIZU_NULL_PORT || rdu_zizu_port_lookup[lport] >= ZIZU_ENTRIES) {
    REPORT_ERROR(RPT_SOFTWARE, "Status device unknown port");
    return;
  }
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[rdu_zizu_port_lookup[lport]];
  if (debug_on(lport, 4)) dbg_printf("\nRDU_ZIZU[%d] %04d: change post ", lport, __LINE__);
  {
    ZizuCs hold(p._cs_zizu);
    if (!p.users_allocated) return;
    queueSDV_after(p.sdv_queue_user[ZIZU_USER_CHANGED], statdev_index, p._rdu_changed_rdu.end,
                   &p._rdu_changed_rdu.start, &p._rdu_changed_rdu.end);
    // Set under the same lock as the queueing. Otherwise a removal that had just seen an empty
    // queue could clear the bit after this post and leave a waiting device not shown as busy.
    busy_bit(lport, true);
  }
  // Signalled after the critical section is given up, so the woken task does not at once block on
  // it.
  SetEvent(p._event_tx_req);
}

BOOL rdu_zizu_busy() { return changed_rdu_port.load() != 0 ? TRUE : FALSE; }

// Copies at most dst_length characters and then adds the terminator, so the destination needs
// dst_length + 1 bytes: with 8, a ten-character name fills dst[0] to dst[7] and the zero goes to
// dst[8]. A null source gives an empty string and 0.
WORD rdu_zizu_text_copy(PPORT, char* dst, const char* src, WORD dst_length) {
  if (!dst) return 0;
  WORD n = 0;
  for (; src && src[n] != '\0' && n < dst_length; ++n) dst[n] = src[n];
  dst[n] = '\0';
  return n;
}

void rdu_zizu_input_name_request_queue(LPORT lport, BOOL longname, WORD input) {
  if (lport >= ZIZU_NULL_PORT - 1) return;
  const WORD e = rdu_zizu_port_lookup[lport];
  if (e >= ZIZU_ENTRIES) return;
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
  {
    ZizuCs hold(p._cs_zizu);
    // The top bit carries the kind of name and the low 15 bits the input: input 5 is queued as
    // 0x8005 for the long name and 0x0005 for the short one. Requests keep their order, and
    // repeats are not merged.
    p._rdu_new_input.push_back(static_cast<WORD>((input & 0x7FFF) | (longname ? 0x8000 : 0)));
  }
  if (debug_on(lport, 8)) dbg_printf("\nRDU_ZIZU[%d] %04d: event_tx_req ", lport, __LINE__);
  SetEvent(p._event_tx_req);
}

void rdu_zizu_output_request_queue(LPORT lport, WORD level, WORD output) {
  if (lport >= ZIZU_NULL_PORT - 1) return;
  const WORD e = rdu_zizu_port_lookup[lport];
  if (e >= ZIZU_ENTRIES) return;
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
  {
    ZizuCs hold(p._cs_zizu);
    // There is one slot, not a queue: a second request before the task has read the first replaces
    // it. Level and output are written under one lock so that they are read as a pair.
    p._level_no = level;
    p._output_no = output;
  }
  if (debug_on(lport, 8))
    dbg_printf("\nRDU_ZIZU[%d] %04d: crosspoint status request queued, output %d level %d", lport, __LINE__, output,
               level);
  SetEvent(p._event_tx_req);
}

namespace {
// The port takes nothing from a parameter set; the empty body just gives the registration a
// function to call.
void rdu_zizu_paramset_fnc(LPORT, const char*) {}
}  // namespace

BOOL rdu_zizu_port_setup(LPORT lport) {
  if (lport >= ZIZU_NULL_PORT - 1) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  const WORD e = rdu_zizu_port_lookup[lport];
  if (e >= ZIZU_ENTRIES) return FALSE;
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
  // The pre-lock comes before the port's lock and is released after it, as the two objects are
  // destroyed in reverse order.
  ZizuPreLock pre;
  LogicalPortLock port(RM_RDU_ZIZU, lport);
  std_printf(p.swr_setup ? "\nInstalling ZIZU port to transmit and receive Kayak switcher input names "
                         : "\nInstalling ZIZU port to transmit Kayak switcher input names ");
  // The serial port is installed first, so a failure returns before the LED, the parameter
  // callback and the port registration exist and leaves none of them to undo.
  if (!AsyncInstall(lport, PS_STD, p.port_format, rdu_zizu_intpt, nullptr)) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  if (p._comled_handle == 0xFFFF) {
    const WORD led = _comled_register3(RM_RDU_ZIZU, lport, 30000, 0, 0, "RDUACOS", __FILE__, __LINE__);
    // Any result outside the handle range becomes 0xFFFF, the one value that the removal and the
    // shutdown test for as no LED.
    p._comled_handle = led < COMLED_HANDLES ? led : 0xFFFF;
  }
  comm_paramset_register(lport, rdu_zizu_paramset_fnc);
  statdev_port_register(get_physical_port(RM_RDU_ZIZU, lport), 0);
  // The mask names both directions but only the receive bit is set, so transmit interrupts start
  // switched off.
  AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, ASYNC_RX_ENABLE);
  return TRUE;
}

// Releases what rdu_zizu_port_setup and the set-ups acquired, and then the entry. It takes no
// comm-port lock itself, so the caller must hold it, as entry_free requires. No task is ended
// here, yet the entry forgets its task number.
void rdu_zizu_port_remove(LPORT lport) {
  if (lport >= ZIZU_NULL_PORT) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  const WORD e = rdu_zizu_port_lookup[lport];
  if (e >= ZIZU_ENTRIES) return;
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
  {
    // Posts and name requests enter under this lock, so emptying both queues and clearing the busy
    // bit is one step to them.
    ZizuCs hold(p._cs_zizu);
    if (p.users_allocated) list_clear(p.sdv_queue_user[ZIZU_USER_CHANGED], p._rdu_changed_rdu);
    busy_bit(lport, false);
    p._rdu_new_input.clear();
  }
  comm_paramset_unregister(lport);
  if (p._comled_handle != 0xFFFF) comled_unregister(p._comled_handle);
  p._comled_handle = 0xFFFF;
  AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
  AsyncUninstall(lport);
  p.port_format[0] = '\0';
  if (p.users_allocated) list_clear(p.sdv_queue_user[ZIZU_USER_DEVICES], p._rdu_device_list);
  comm_change_unregister(RM_RDU_ZIZU, lport);
  statdev_port_unregister(get_physical_port(RM_RDU_ZIZU, lport), 0);
  // Last, because the steps above still need the entry's queue users and LED handle; after this
  // the port has no entry and later posts to it are refused.
  entry_free(lport);
}

const DRIVER_DESC rdu_zizu_driver = {
    .name = "ZIZU",
    .eval_form = SD_EVAL_TALLY,
    .change_post = rdu_zizu_change_post,
    .report_busy = rdu_zizu_busy,
};
