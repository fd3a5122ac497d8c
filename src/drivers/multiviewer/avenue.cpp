// Avenue frame driver: records, set-up and removal, registration of channels, the
// presence of chassis, modules and channels, the queues that decide what is asked
// next, the port iterator and the value marks (see avenue.h).
#include "drivers/multiviewer/avenue.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/mv_port_list.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuedw.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_layout.h"
#include "system/option_globals.h"
#include "tally/exp.h"

// Channel state lives in these records, one for each port in use, reached through
// avenue_port_index. What belongs to a serial line as such (transmit indices, task, mailboxes) is
// indexed by logical port instead, so most functions here take a port_idx and read the logical
// port back from the record.
tag_avenue_ctrl avenue_ctrl[AVENUE_PORTS];
tag_avenue_comm_ctrl avenue_comm_ctrl[AVENUE_LPORTS];
// Maps a logical port to its record in avenue_ctrl. A value of AVENUE_PORTS or more means the port
// has no record, so the range must be tested before the value is used as an index.
WORD avenue_port_index[AVENUE_LPORTS] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
std::atomic<TASKHDL> avenue_task_no[AVENUE_LPORTS];
MAILBOX avenue_tx_rdy[AVENUE_LPORTS];
MAILBOX avenue_rx_rdy[AVENUE_LPORTS];
// A stack of unused record indices, with avenueporttop as the number still free. Opening a port
// pops the top entry and removing its last device pushes it back, so the index released last is
// reused first.
WORD avenueportfreelist[AVENUE_PORTS] = {3, 2, 1, 0};
WORD avenueporttop = AVENUE_PORTS;
// One bit per logical port, set while the port has changed devices waiting in its
// changed_dspy_queue. For example, logical port 3 is bit 0x08.
std::atomic<DWORD> changed_dspy_port{0};
// Holds the low 16 bits of the index of the device that stopped the frames, or 0xFFFF when there
// is none.
std::atomic<MEMIDX> avenue_disable{0xFFFF};
WORD avenue_cpl_hdl = 0xFFFF;
BYTE avenue_event[AVENUE_EVENT_SIZE];
BYTE avenue_device_status[AVENUE_DEBUG_CHASSIS][AVENUE_SLOTS * AVENUE_CHANNELS];

namespace {

void avenue_no_hold(WORD) {}

}  // namespace

const AVENUE_SEAMS avenue_seams_default = {.presence_hold = avenue_no_hold};
AVENUE_SEAMS avenue_seams = avenue_seams_default;

namespace {

// This and the next constant are slots in a port's sdv_queue_user array: one queue user guards the
// changed devices, the other the list of devices bound to the port.
constexpr WORD avenue_user_changed = 1;
constexpr WORD avenue_user_devices = 3;
// This and the next constant are field numbers for statdev_info_set and statdev_info_get. The
// second field keeps the node a device occupies in statdev_queue, so that removal can find it
// again.
constexpr WORD avenue_info_failed = 3;
constexpr WORD avenue_info_node = 5;
// An index whose low 12 bits are all ones counts as no device, whatever its upper bits hold.
constexpr SDVIDX avenue_device_field = 0xFFF;

using AvenueLock = std::lock_guard<std::recursive_mutex>;

MV_PORT_LIST avenue_port_list{RM_AVNUHDLR, 0xFFFF, {}};
// Registration marks, per whole status-device index.
std::mutex avenue_mark_mx;
// The marks cover all ports together, so a device registered through one port is refused by
// another until it is unregistered. They have their own mutex, which is taken inside a port lock
// and not the other way round.
std::set<SDVIDX> avenue_marks;
bool avenue_made = false;  // mailboxes set up

// True when this port is the one being debugged and the given verbosity bit is on. Bit 0x40
// selects the presence and request traces, 0x80 the value traces.
bool avenue_reg_traced(LPORT lport, WORD bit) { return lport == debug_channel && (debug_output_verbosity & bit); }

bool avenue_reg_port_ok(WORD port_idx, const char* cfile, int line) {
  if (port_idx < AVENUE_PORTS) return true;
  _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
  return false;
}
#define AVENUE_PORT_OK(idx) avenue_reg_port_ok((idx), __FILE__, __LINE__)

// Posts an empty message and then pends for one, with the wait bounded by AVENUE_DRAIN_MS so that
// set-up cannot hang here.
void avenue_reg_drain(MAILBOX& mbx) {
  exec_mailbox_post(MAILBOX_DATA{}, &mbx);
  exec_mailbox_pend(nullptr, &mbx, AVENUE_DRAIN_MS);
}

// Puts a channel's cache back to "nothing known". The first tally value stored afterwards is not
// reported as a change, because the old value is AVENUE_UNSET. The first text is compared with the
// marker text, so it normally does count as one.
void avenue_reg_reset_cache(AVENUE_CHANNEL& ch) {
  ch.tallyA_status = ch.tallyA_colour = ch.tallyB_status = ch.tallyB_colour = ch.text_colour = AVENUE_UNSET;
  std::memset(ch.text, 0, sizeof ch.text);
  std::memcpy(ch.text, AVENUE_TEXT_NOT_SET, std::strlen(AVENUE_TEXT_NOT_SET));
}

// Must run before a record is first used. The memory arrives zeroed, and zero is a valid queue
// node and a possible device index, so the "none" values have to be written explicitly.
void avenue_reg_new_chassis(AVENUE_CHASSIS_REC& c) {
  for (AVENUE_MODULE& m : c.module) {
    for (AVENUE_CHANNEL& ch : m.channel) {
      ch.statdev_index = SDVIDX_NULL;
      ch.qloc = AVENUE_NO_NODE;
      avenue_reg_reset_cache(ch);
    }
    m.qloc = AVENUE_NO_NODE;
    m.use_bitmap = 0;
  }
  c.qloc = AVENUE_NO_NODE;
  c.module_count = 0;
  c.use_bitmap = 0;
  c.commerr_count = 0;
}

bool avenue_reg_bound(const AVENUE_CHANNEL& ch) {
  return ch.statdev_index != SDVIDX_NULL && (ch.statdev_index & avenue_device_field) != avenue_device_field;
}

// Queue values pack the address into the upper 16 bits, the slot into the next 8 and the channel
// into the lowest 8, with ones filling the parts that do not apply. Chassis 5 is 0x0005FFFF, its
// slot 2 is 0x000502FF, and channel 1 of that slot is 0x00050201.
DWORD avenue_reg_chassis_node(WORD address) { return static_cast<DWORD>(address) << 16 | 0xFFFF; }
DWORD avenue_reg_module_node(WORD address, BYTE slot) {
  return static_cast<DWORD>(address) << 16 | static_cast<DWORD>(slot) << 8 | 0xFF;
}
DWORD avenue_reg_channel_node(WORD address, BYTE slot, BYTE channel) {
  return static_cast<DWORD>(address) << 16 | static_cast<DWORD>(slot) << 8 | channel;
}

// Appends a value; its node, AVENUE_NO_NODE when the pool gave none.
MEMIDX avenue_reg_append(QUEUE_START& q, DWORD value) {
  if (!_queueDW_after(value, q.end, &q.start, &q.end, __FILE__, __LINE__)) return AVENUE_NO_NODE;
  // The value was inserted after the old tail, so the queue's new end is the node just created.
  return q.end;
}

// Does nothing for a node that is not queued, so callers need not test first. The caller's node
// variable is cleared as well, because a stale number could later name another entry's node.
void avenue_reg_unlink(QUEUE_START& q, MEMIDX& node) {
  if (node == AVENUE_NO_NODE) return;
  DWORD value = 0;
  _unqueueDW(&value, node, &q.start, &q.end, __FILE__, __LINE__);
  node = AVENUE_NO_NODE;
}

// Moves the head node to the tail; its value, FALSE for an empty queue.
bool avenue_reg_rotate(WORD port_idx, QUEUE_START& q, DWORD* value) {
  // The same node is unlinked and linked again rather than freed and reallocated, so the qloc kept
  // in the chassis, module or channel record still names it after the move.
  const WORD node = q.start;
  if (node == 0xFFFF) return false;
  if (!queueDW_unlink(value, node, &q.start, &q.end)) return false;
  // At this point the entry is in no position of the queue while its record still says it is
  // queued. The port lock held by the callers keeps other threads from seeing that state.
  avenue_seams.presence_hold(port_idx);
  queueDW_link_after(node, q.end, &q.start, &q.end);
  return true;
}

// The device's address; false when it has none or its chassis is not served.
bool avenue_reg_address(SDVIDX device, WORD* address, BYTE* slot, BYTE* channel) {
  *address = AVENUE_NO_ADDRESS;
  *slot = *channel = 0;
  if (!statdev_avenue_device_address(device, address, slot, channel)) return false;
  return *address != AVENUE_NO_ADDRESS && *slot < AVENUE_SLOTS && *channel < AVENUE_CHANNELS;
}

// Null for a chassis without an initialised record and for a slot or channel out of range. No lock
// is taken here, so the caller holds the port lock for as long as it uses the pointer.
AVENUE_CHANNEL* avenue_reg_channel(WORD port_idx, WORD address, BYTE slot, BYTE channel) {
  AVENUE_CHASSIS_REC* c = get_chassis(port_idx, address);
  if (!c || slot >= AVENUE_SLOTS || channel >= AVENUE_CHANNELS) return nullptr;
  return &c->module[slot].channel[channel];
}

// Allocates the port's chassis table once; later calls return at once. The bitmap is cleared with
// it, so no record counts as initialised until a device is set up on that address.
void avenue_reg_alloc_chassis_memory(tag_avenue_ctrl& p) {
  if (p.chassis_object_type) return;
  p.chassis_object_type.reset(new (std::nothrow) AVENUE_CHASSIS_REC[AVENUE_CHASSIS]());
  if (!p.chassis_object_type) REPORT_ERROR(RPT_FATAL, "");
  p.avenue_chassis_bitmap.reset();
}

// The chassis's address (0xFFFF for 100 and up), marking the record; *newobj tells
// whether it was not marked before.
WORD avenue_reg_create_chassis(tag_avenue_ctrl& p, WORD address, BOOL* newobj) {
  *newobj = FALSE;
  if (get_chassis_index(address) == 0xFFFF) return 0xFFFF;
  if (!p.avenue_chassis_bitmap.test(address)) {
    p.avenue_chassis_bitmap.set(address);
    *newobj = TRUE;
  }
  return address;
}

}  // namespace

// Creates the chassis record on first use and binds the device to its channel. A device without a
// usable address leaves the port's chassis records unmarked and uncounted.
void avenue_channel_setup(WORD port_idx, SDVIDX device) {
  if (!AVENUE_PORT_OK(port_idx)) return;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  avenue_reg_alloc_chassis_memory(p);
  WORD address;
  BYTE slot, channel;
  if (!p.chassis_object_type || !avenue_reg_address(device, &address, &slot, &channel)) return;
  BOOL fresh = FALSE;
  if (avenue_reg_create_chassis(p, address, &fresh) == 0xFFFF) return;
  AVENUE_CHASSIS_REC& c = p.chassis_object_type[address];
  // Initialising comes before the count is raised, because it sets module_count to 0.
  if (fresh) avenue_reg_new_chassis(c);
  // Despite its name this counts channel set-ups, not modules: two devices on one slot add 2. The
  // chassis table can be freed only once the counts of all marked chassis are back at 0.
  ++c.module_count;
  c.module[slot].channel[channel].statdev_index = device;
}

// Undoes avenue_channel_setup. The chassis record stays marked and allocated even at a count of 0;
// avenue_free_chassis_memory releases the whole table later.
void avenue_channel_remove(WORD port_idx, SDVIDX device) {
  if (!AVENUE_PORT_OK(port_idx)) return;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  if (!p.chassis_object_type) {
    REPORT_ERROR(RPT_WARNING, "");
    return;
  }
  WORD address;
  BYTE slot, channel;
  if (!avenue_reg_address(device, &address, &slot, &channel)) return;
  AVENUE_CHASSIS_REC* c = get_chassis(port_idx, address);
  if (!c) return;
  c->module[slot].channel[channel].statdev_index = SDVIDX_NULL;
  if (c->module_count > 0) --c->module_count;
}

// Frees the table only when no marked chassis has a channel left; otherwise it returns with
// everything in place. The three queues are emptied first, which gives their nodes back before the
// records that hold the node numbers disappear.
void avenue_free_chassis_memory(tag_avenue_ctrl& p) {
  if (!p.chassis_object_type) return;
  for (WORD a = 0; a < AVENUE_CHASSIS; ++a)
    if (p.avenue_chassis_bitmap.test(a) && p.chassis_object_type[a].module_count > 0) return;
  for (QUEUE_START* q : {&p.chassis_queue, &p.module_queue, &p.channel_queue}) {
    while (q->start != 0xFFFF) {
      DWORD value = 0;
      // A failed removal ends the loop, since the head would not advance and the loop would never
      // finish.
      if (!_unqueueDW(&value, q->start, &q->start, &q->end, __FILE__, __LINE__)) break;
    }
  }
  p.chassis_object_type.reset();
  p.avenue_chassis_bitmap.reset();
}

namespace {

// Empties a queue under its user's lock. Without a user there is no lock to take, so the queue is
// left as it is.
void avenue_reg_sdv_clear(WORD user, QUEUE_START& q) {
  if (user == QUEUESDV_NO_USER) return;
  queueSDV_lockw(user);
  while (q.start != 0xFFFF)
    if (!unqueueSDV(user, nullptr, q.start, &q.start, &q.end)) break;
  queueSDV_unlockw(user);
}

// Adds the device at the tail and stores the node number with the device, where
// avenue_reg_device_unqueue looks for it.
void avenue_reg_device_queue(tag_avenue_ctrl& p, SDVIDX device) {
  const WORD user = p.sdv_queue_user[avenue_user_devices];
  queueSDV_lockw(user);
  if (queueSDV_after(user, device, p.statdev_queue.end, &p.statdev_queue.start, &p.statdev_queue.end))
    statdev_info_set(device, avenue_info_node, p.statdev_queue.end);
  queueSDV_unlockw(user);
}

// `device` is the one device queued on the port (a device whose set-up bound nothing
// is not queued, and is not the port's last channel).
bool avenue_reg_only_device(tag_avenue_ctrl& p, SDVIDX device) {
  // Walks the queue until it meets a different device. With A queued alone the answer for A is
  // true, with A and B it is false, and an empty queue gives false because the device itself must
  // have been seen.
  const WORD user = p.sdv_queue_user[avenue_user_devices];
  if (user == QUEUESDV_NO_USER) return false;
  int held_here = 0;
  bool others = false;
  queueSDV_lockw(user);
  for (WORD at = p.statdev_queue.start; at != 0xFFFF && !others;) {
    SDVIDX held = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &held, at);
    if (held == device)
      ++held_here;
    else
      others = true;
    // A node that names itself as its successor would keep the walk going for ever, so it ends
    // here.
    if (next == at) break;
    at = next;
  }
  queueSDV_unlockw(user);
  return !others && held_here > 0;
}

// Takes the device out of the port's list using the node number stored with it. The number is
// checked against the queue itself before use, because removing a node that belongs elsewhere
// would damage another list.
void avenue_reg_device_unqueue(tag_avenue_ctrl& p, SDVIDX device) {
  const WORD user = p.sdv_queue_user[avenue_user_devices];
  WORD node = 0xFFFF;
  statdev_info_get(device, avenue_info_node, &node);
  if (node == 0xFFFF || user == QUEUESDV_NO_USER) return;
  queueSDV_lockw(user);
  // Only a node of this port's queue that holds this device is taken.
  bool found = false;
  for (WORD at = p.statdev_queue.start; at != 0xFFFF && !found;) {
    SDVIDX held = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &held, at);
    found = at == node && held == device;
    if (next == at) break;
    at = next;
  }
  if (found) {
    unqueueSDV(user, nullptr, node, &p.statdev_queue.start, &p.statdev_queue.end);
    statdev_info_set(device, avenue_info_node, 0xFFFF);
  }
  queueSDV_unlockw(user);
}

// Starts the port's task unless one is recorded already, so calling this for each further device
// on the port is harmless.
void avenue_reg_task_start(LPORT lport) {
  if (avenue_task_no[lport].load() != TASK_NONE) return;
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  exec_message_setup_ex(task, TRUE, TRUE);
  // Stored before the task is created, so its number can already be looked up when it starts
  // running. A failed creation takes the steps back: the number is cleared, the message set-up
  // undone and the task number released.
  avenue_task_no[lport].store(task);
  // The stack grows with the configured expression depth but is never below 65536 bytes: a product
  // of 40000 still gives 65536, while 100000 is used as it is.
  const DWORD stack = std::max<DWORD>(65536, static_cast<DWORD>(expression_complexity) * expression_handler_stack);
  // The port number itself travels in the pointer argument, so no storage has to outlive this
  // call.
  void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(lport));
  if (exec_task_create_ex(task, avenue_task, stack, 1, 0, 0, arg, lport, TRUE, __FILE__, __LINE__) != RET_OK) {
    avenue_task_no[lport].store(TASK_NONE);
    exec_message_setup_ex(task, FALSE, TRUE);
    exec_task_unassign(task);
  }
}

// The port's first set-up after the serial port installed: its index and records.
void avenue_reg_port_open(LPORT lport) {
  if (avenueporttop == 0) {
    REPORT_ERROR(RPT_FATAL, "Too many different AVNU ports assigned");
    // The serial port serves nobody: it is given back.
    AsyncUninstall(lport);
    return;
  }
  // After avenue_init the top entry is 0, so the first port opened gets record 0, the next one
  // record 1.
  const WORD idx = avenueportfreelist[--avenueporttop];
  avenue_port_index[lport] = idx;
  tag_avenue_ctrl& p = avenue_ctrl[idx];
  // Allocates just the missing users, so a record that still has some keeps them.
  for (WORD& user : p.sdv_queue_user)
    if (user == QUEUESDV_NO_USER) user = queueSDV_user_alloc();
  if (p.comled_handle == 0xFFFF) {
    const WORD led = _comled_register3(RM_AVNUHDLR, lport, AVENUE_LINK_MS, 0, 0, "AVENUE", __FILE__, __LINE__);
    if (led < COMLED_HANDLES) {
      p.comled_handle = led;
      comled_callback_register(led, avenue_comled_callback_post);
    }
  }
  p.logical_port = lport;
  tag_avenue_comm_ctrl& k = avenue_comm_ctrl[lport];
  k._tx_get = 0;
  k._tx_put = 0;
  k._tx_state = AVENUE_TX_IDLE;
  p.online_state = AVNU_OLS_IDLE;
  avenue_reg_drain(p.startup_rdy);
}

// The last device of the port is going (comm-port lock held; released around the
// task's end and the blanks it left unsent, which leave the line whole before the
// port is uninstalled).
void avenue_reg_port_close(LPORT lport, WORD idx) {
  tag_avenue_ctrl& p = avenue_ctrl[idx];
  if (p.comled_handle == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
  // The task goes first, before its change queue, LED handle and serial port are taken apart. With
  // the logical port set to 0xFFFF afterwards, avenue_change_execute returns early instead of
  // queueing more work for this record.
  const TASKHDL task = avenue_task_no[lport].load();
  if (task != TASK_NONE) {
    unlockw_logical_port(RM_AVNUHDLR, lport);
    exec_task_delete(task);
    avenue::dspy_remove_flush(lport, task);
    exec_message_setup_ex(task, FALSE, TRUE);
    exec_task_unassign(task);
    avenue_task_no[lport].store(TASK_NONE);
    lockw_logical_port(RM_AVNUHDLR, lport);
  }
  avenue_reg_sdv_clear(p.sdv_queue_user[avenue_user_changed], p.changed_dspy_queue);
  changed_dspy_port &= ~(1u << lport);
  if (p.comled_handle < COMLED_HANDLES) {
    // The callback is detached before the handle is released, so it is not left registered on a
    // handle that may be given out again.
    comled_callback_register(p.comled_handle, nullptr);
    comled_unregister(p.comled_handle);
  }
  p.comled_handle = 0xFFFF;
  p.logical_port = 0xFFFF;
  AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
  AsyncUninstall(lport);
}

// The port list is locked before a port (the iterator's order), so a port joins and
// leaves it only while its own lock is not held.
void avenue_reg_list_add(LPORT lport) {
  // A handle of 0xFFFF means that no list lock could be registered; the list is then changed
  // without one.
  if (avenue_cpl_hdl != 0xFFFF) lockw_comm_port_list(avenue_cpl_hdl);
  mv_port_list_add(avenue_port_list, lport);
  if (avenue_cpl_hdl != 0xFFFF) unlockw_comm_port_list(avenue_cpl_hdl);
}

void avenue_reg_list_remove(LPORT lport) {
  if (avenue_cpl_hdl != 0xFFFF) lockw_comm_port_list(avenue_cpl_hdl);
  auto& ports = avenue_port_list.ports;
  const auto at = std::find(ports.begin(), ports.end(), lport);
  if (at == ports.end())
    REPORT_ERROR(RPT_SOFTWARE, "");
  else
    ports.erase(at);
  if (avenue_cpl_hdl != 0xFFFF) unlockw_comm_port_list(avenue_cpl_hdl);
}

}  // namespace

// ---- Start-up ----

BOOL avenue_init() {
  // Fills the stack in descending order so that the lowest index is popped first: with four ports
  // it reads 3, 2, 1, 0 and the pop takes the 0 at the end.
  for (WORD i = 0; i < AVENUE_PORTS; ++i) avenueportfreelist[i] = static_cast<WORD>(AVENUE_PORTS - 1 - i);
  avenueporttop = AVENUE_PORTS;
  if (avenue_cpl_hdl == 0xFFFF) {
    const WORD handle = comm_port_list_register();
    // A handle out of range is not stored, which leaves 0xFFFF and so makes a later avenue_init
    // try to register again.
    if (handle < COMM_PORT_LIST_COUNT) avenue_cpl_hdl = handle;
  }
  avenue_port_list.cpl_hdl = avenue_cpl_hdl;
  avenue_port_list.ports.clear();
  for (LPORT lport = 0; lport < AVENUE_LPORTS; ++lport) {
    changed_dspy_port &= ~(1u << lport);
    // Mailboxes are set up on the first call and not again; a repeated call resets the other state
    // around them.
    if (!avenue_made) {
      exec_mailbox_setup(&avenue_tx_rdy[lport]);
      exec_mailbox_setup(&avenue_rx_rdy[lport]);
    }
    avenue_task_no[lport].store(TASK_NONE);
    avenue_port_index[lport] = AVENUE_NO_PORT;
  }
  for (tag_avenue_ctrl& p : avenue_ctrl) {
    AvenueLock hold(p.port_lock);
    p.comled_handle = 0xFFFF;
    p.holdoff_time = 0;
    p.changed_dspy_queue = p.statdev_queue = p.chassis_queue = p.module_queue = p.channel_queue = {0xFFFF, 0xFFFF};
    if (!avenue_made) exec_mailbox_setup(&p.startup_rdy);
    p.startup_time = AVENUE_STARTUP_MS;
    p.select = {0, AVENUE_NO_CHANNEL, AVENUE_NO_CHANNEL};
    p.logical_port = 0xFFFF;
    p.chassis_object_type.reset();
    p.avenue_chassis_bitmap.reset();
    std::fill(std::begin(p.sdv_queue_user), std::end(p.sdv_queue_user), QUEUESDV_NO_USER);
  }
  {
    std::lock_guard<std::mutex> hold(avenue_mark_mx);
    avenue_marks.clear();
  }
  avenue_disable = 0xFFFF;
  avenue_made = true;
  return TRUE;
}

WORD avenue_port_of(LPORT lport) { return lport < AVENUE_LPORTS ? avenue_port_index[lport] : AVENUE_NO_PORT; }

// ---- Set-up and removal ----

BOOL avenue_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX status_device_index,
                  BOOL first_device) {
  const SDVIDX device = status_device_index;
  if (lport >= AVENUE_LPORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  if (comm_device_conflict(COMM_HW_SERIAL, RM_AVNUHDLR, lport)) {
    REPORT_ERROR(RPT_WARNING, "Port conflict");
    return FALSE;
  }
  // A null or empty format falls back to the default.
  const char* wanted = format && *format ? format : AVENUE_DEFAULT_FORMAT;
  if (!statdev_avenue_device_setup(device, AVENUE_SLOTS, AVENUE_CHANNELS)) return TRUE;
  statdev_port_register(get_physical_port(RM_AVNUHDLR, lport), 0);
  lockw_logical_port(RM_AVNUHDLR, lport);
  BOOL result = TRUE;
  bool opened = false;
  // Both conditions are needed: a first device on a port that already has a record must not
  // install the serial port a second time.
  if (first_device && avenue_port_index[lport] >= AVENUE_PORTS) {
    if (AsyncInstall(lport, PS_STD, wanted, avenue_intpt, nullptr)) {
      avenue_reg_port_open(lport);
      opened = true;
    } else {
      REPORT_ERROR(RPT_FATAL, "");
      result = FALSE;
    }
    avenue_reg_drain(avenue_rx_rdy[lport]);
    avenue_reg_drain(avenue_tx_rdy[lport]);
  }
  const WORD idx = avenue_port_index[lport];
  if (idx < AVENUE_PORTS) {
    changed_dspy_port &= ~(1u << lport);
    tag_avenue_ctrl& p = avenue_ctrl[idx];
    if (result) {
      {
        AvenueLock hold(p.cs_startup);
        // Any added device starts the port's start-up period afresh, including on a port that was
        // already running.
        p.startup_time = AVENUE_STARTUP_MS;
      }
      {
        AvenueLock hold(p.port_lock);
        // The order matters: avenue_channel_setup allocates the table and marks the chassis
        // record, and avenue_device_register returns FALSE without both. One hold of the port lock
        // covers all three steps, so other holders of the lock do not see a half-bound device.
        avenue_reg_device_queue(p, device);
        avenue_channel_setup(idx, device);
        avenue_device_register(idx, device);
      }
      avenue_reg_task_start(lport);
      // The mask names both directions but the value enables reception alone.
      AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, ASYNC_RX_ENABLE);
    } else {
      statdev_info_set(device, avenue_info_failed, 0xFFFF);
    }
  }
  unlockw_logical_port(RM_AVNUHDLR, lport);
  // Joins the list after the port lock is released, because the list lock has to be taken before a
  // port lock.
  if (opened) avenue_reg_list_add(lport);
  // Its first output.
  avenue_new_post(device);
  return result;
}

// Releases one device and, when it was the last, the port with its task, queues, record index and
// list entry.
BOOL avenue_remove(LPORT lport, DEVIDX status_device_index, BOOL last_of_port) {
  const SDVIDX device = status_device_index;
  if (lport >= AVENUE_LPORTS) return TRUE;
  lockw_logical_port(RM_AVNUHDLR, lport);
  // The port goes down with its last channel: the binding's last device of the port, or
  // the last of this driver's devices there (a router another driver refused on the
  // line stays bound, and the port would otherwise stay up with nothing to serve).
  const BOOL last_device =
      last_of_port || (avenue_port_index[lport] < AVENUE_PORTS &&
                       avenue_reg_only_device(avenue_ctrl[avenue_port_index[lport]], device))
          ? TRUE
          : FALSE;
  // A device that stopped every port's frames lifts the stop as it goes: nothing
  // else could.
  MEMIDX stopper = static_cast<MEMIDX>(device & 0xFFFF);
  // Succeeds only if this device is the one holding the stop; a stop set by another device stays
  // in force. The exchange writes the current value into its first argument on failure, hence the
  // local copy.
  avenue_disable.compare_exchange_strong(stopper, static_cast<MEMIDX>(0xFFFF));
  avenue::dspy_remove_request(device);
  const WORD idx = avenue_port_index[lport];
  bool closed = false;
  if (idx < AVENUE_PORTS) {
    tag_avenue_ctrl& p = avenue_ctrl[idx];
    if (last_device) {
      // Comes before the records are released below, so the port's task has already been ended
      // when its chassis table goes.
      avenue_reg_port_close(lport, idx);
      closed = true;
    }
    {
      AvenueLock hold(p.port_lock);
      // Unregistering has to precede avenue_channel_remove. It compares the channel's device with
      // this one, and once that entry had been cleared it would return early, leaving the mark,
      // the use bits and the queue nodes behind.
      avenue_device_unregister(idx, device);
      avenue_channel_remove(idx, device);
      avenue_reg_device_unqueue(p, device);
      if (last_device) {
        avenue_free_chassis_memory(p);
        // Every device of the port goes with it: its queue users are given back.
        avenue_reg_sdv_clear(p.sdv_queue_user[avenue_user_devices], p.statdev_queue);
        for (WORD& user : p.sdv_queue_user) {
          // Both queues have been emptied by now, the changed devices while the port was closed
          // and the device list just above, so no entry is left under a user that is given back.
          if (user != QUEUESDV_NO_USER) queueSDV_user_free(user);
          user = QUEUESDV_NO_USER;
        }
      }
    }
    if (last_device) {
      if (lport == debug_channel) dbg_printf("\navenue(%d) last device removed ", lport);
      // The index is returned after the record has been cleared and while the port lock is still
      // held. The bound keeps the stack from growing past its array.
      if (avenueporttop < AVENUE_PORTS) avenueportfreelist[avenueporttop++] = idx;
      avenue_port_index[lport] = AVENUE_NO_PORT;
    }
  }
  unlockw_logical_port(RM_AVNUHDLR, lport);
  if (closed) avenue_reg_list_remove(lport);
  if (last_device) statdev_port_unregister(get_physical_port(RM_AVNUHDLR, lport), 0);
  return TRUE;
}

// ---- Registration ----

WORD get_chassis_index(WORD address) { return address < AVENUE_CHASSIS ? address : 0xFFFF; }

// The common gate to chassis records: null for a bad port or address, before the table exists and
// after it was freed. It takes no lock itself.
AVENUE_CHASSIS_REC* get_chassis(WORD port_idx, WORD address) {
  if (port_idx >= AVENUE_PORTS || get_chassis_index(address) == 0xFFFF) return nullptr;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  // A record never initialised is no chassis: its zeroed nodes would name node 0.
  if (!p.chassis_object_type || !p.avenue_chassis_bitmap.test(address)) return nullptr;
  return &p.chassis_object_type[address];
}

// Locks avenue_mark_mx, which is not recursive, so it must not be called by code that already
// holds that mutex.
bool avenue_device_registered(SDVIDX device) {
  std::lock_guard<std::mutex> hold(avenue_mark_mx);
  return avenue_marks.count(device) != 0;
}

// Marks the device as served and queues its chassis to be asked for. FALSE when the device is
// marked already, has no usable address or its chassis record was not created first by
// avenue_channel_setup.
BOOL avenue_device_register(WORD port_idx, SDVIDX device) {
  if (!AVENUE_PORT_OK(port_idx)) return FALSE;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  WORD address;
  BYTE slot, channel;
  if (!p.chassis_object_type || !avenue_reg_address(device, &address, &slot, &channel)) return FALSE;
  AVENUE_CHASSIS_REC* c = get_chassis(port_idx, address);
  if (!c || avenue_device_registered(device)) return FALSE;
  AVENUE_MODULE& m = c->module[slot];
  m.channel[channel].statdev_index = device;
  c->use_bitmap |= 1u << slot;
  m.use_bitmap |= 1u << channel;
  // A chassis that already answered is queued again too. When it next answers, chassis_online
  // queues its used modules, and module_online then queues the channels still missing, which is
  // how a device added later gets picked up.
  if (c->qloc == AVENUE_NO_NODE) c->qloc = avenue_reg_append(p.chassis_queue, avenue_reg_chassis_node(address));
  // The mutex is taken only now because avenue_device_registered above locks the same one.
  std::lock_guard<std::mutex> marks(avenue_mark_mx);
  avenue_marks.insert(device);
  return TRUE;
}

BOOL avenue_device_unregister(WORD port_idx, SDVIDX device) {
  if (!AVENUE_PORT_OK(port_idx)) return FALSE;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  WORD address;
  BYTE slot, channel;
  if (!p.chassis_object_type || !avenue_reg_address(device, &address, &slot, &channel)) return FALSE;
  AVENUE_CHASSIS_REC* c = get_chassis(port_idx, address);
  if (!c) return FALSE;
  AVENUE_MODULE& m = c->module[slot];
  AVENUE_CHANNEL& ch = m.channel[channel];
  // Another device may hold this channel by now; its binding is left alone.
  if (ch.statdev_index != device) return FALSE;
  ch.statdev_index = SDVIDX_NULL;
  {
    std::lock_guard<std::mutex> marks(avenue_mark_mx);
    avenue_marks.erase(device);
  }
  m.use_bitmap &= ~(1u << channel);
  // Use bits are cleared from the inside out. If channel 1 was the only one in slot 2, the
  // module's bitmap drops from 0x02 to 0, which clears bit 2 of the chassis; if that was its last
  // bit, the chassis leaves its queue as well.
  if (m.use_bitmap == 0) c->use_bitmap &= ~(1u << slot);
  avenue_reg_unlink(p.channel_queue, ch.qloc);
  if (c->use_bitmap == 0) avenue_reg_unlink(p.chassis_queue, c->qloc);
  if (m.use_bitmap == 0) avenue_reg_unlink(p.module_queue, m.qloc);
  return TRUE;
}

// The queues have opposite meanings. A chassis or module is queued while it is still being looked
// for, but a channel is queued once it is present, so a device is online when its channel has a
// node.
BOOL is_device_online(WORD port_idx, SDVIDX device) {
  if (port_idx >= AVENUE_PORTS) return FALSE;
  AvenueLock hold(avenue_ctrl[port_idx].port_lock);
  WORD address;
  BYTE slot, channel;
  if (!avenue_reg_address(device, &address, &slot, &channel)) return FALSE;
  const AVENUE_CHANNEL* ch = avenue_reg_channel(port_idx, address, slot, channel);
  return ch && ch->statdev_index == device && ch->qloc != AVENUE_NO_NODE;
}

// ---- Presence ----

void chassis_comm_ok(WORD port_idx, WORD address) {
  if (!AVENUE_PORT_OK(port_idx)) return;
  AvenueLock hold(avenue_ctrl[port_idx].port_lock);
  if (AVENUE_CHASSIS_REC* c = get_chassis(port_idx, address)) c->commerr_count = 0;
}

// Adds `upcount` failures and takes the chassis down when the total reaches 4: four calls with 1
// do it, as does one call with 4. Any chassis_comm_ok or chassis_online in between starts the
// count again.
void chassis_offline(WORD port_idx, WORD address, WORD upcount) {
  if (!AVENUE_PORT_OK(port_idx)) return;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  AVENUE_CHASSIS_REC* c = get_chassis(port_idx, address);
  if (!c) return;
  const bool traced = avenue_reg_traced(p.logical_port, 0x40);
  c->commerr_count = static_cast<WORD>(c->commerr_count + upcount);
  if (traced) dbg_printf("\nchassis offline %d comerr#%d ", address, c->commerr_count);
  if (c->commerr_count < 4) return;
  c->commerr_count = 0;
  // A chassis in the queue is already being looked for, so its modules and channels need no
  // further handling.
  if (c->qloc != AVENUE_NO_NODE) return;
  c->qloc = avenue_reg_append(p.chassis_queue, avenue_reg_chassis_node(address));
  for (BYTE slot = 0; slot < AVENUE_SLOTS; ++slot) {
    AVENUE_MODULE& m = c->module[slot];
    if (m.qloc != AVENUE_NO_NODE) {
      // Modules stop being asked for while their chassis is silent; chassis_online queues them
      // again.
      avenue_reg_unlink(p.module_queue, m.qloc);
      if (traced) dbg_printf("sl-dq'd: %d ", slot + 1);
    }
    for (AVENUE_CHANNEL& ch : m.channel) {
      if (!avenue_reg_bound(ch) || ch.qloc == AVENUE_NO_NODE) continue;
      avenue_reg_unlink(p.channel_queue, ch.qloc);
      // What the frame shows after a silence is unknown, so the remembered values are dropped
      // along with the channel's place in the queue.
      avenue_reg_reset_cache(ch);
      if (traced) dbg_printf("ch-dq'd: ");
    }
  }
}

// False also for a chassis without a record, so a false result does not prove that the chassis is
// present.
bool chassis_is_offline(WORD port_idx, WORD address) {
  if (!AVENUE_PORT_OK(port_idx)) return false;
  AvenueLock hold(avenue_ctrl[port_idx].port_lock);
  const AVENUE_CHASSIS_REC* c = get_chassis(port_idx, address);
  return c != nullptr && c->qloc != AVENUE_NO_NODE;
}

// Moves an answering chassis one stage on: it leaves the chassis queue and its used modules enter
// theirs. A chassis that was not queued gets its failure count cleared and nothing more.
void chassis_online(WORD port_idx, WORD address) {
  if (!AVENUE_PORT_OK(port_idx)) return;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  AVENUE_CHASSIS_REC* c = get_chassis(port_idx, address);
  if (!c) return;
  avenue_chassis_queue_check(port_idx, address);
  c->commerr_count = 0;
  if (c->qloc == AVENUE_NO_NODE) return;
  if (avenue_reg_traced(p.logical_port, 0x40)) dbg_printf("\nchassis online %d ", address);
  avenue_reg_unlink(p.chassis_queue, c->qloc);
  for (BYTE slot = 0; slot < AVENUE_SLOTS; ++slot) {
    AVENUE_MODULE& m = c->module[slot];
    // Only slots with a registered device are asked for; empty ones would stay in the queue
    // without anything to serve.
    if ((c->use_bitmap & (1u << slot)) && m.qloc == AVENUE_NO_NODE)
      m.qloc = avenue_reg_append(p.module_queue, avenue_reg_module_node(address, slot));
  }
}

// The next stage: the module leaves its queue and its bound channels enter the channel queue,
// which makes their devices online. Channels already queued keep their place, so repeated calls
// add no duplicates.
void module_online(WORD port_idx, WORD address, BYTE slot) {
  if (!AVENUE_PORT_OK(port_idx)) return;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  AVENUE_CHASSIS_REC* c = get_chassis(port_idx, address);
  if (!c || slot >= AVENUE_SLOTS) return;
  avenue_module_queue_check(port_idx, address, slot);
  if (avenue_reg_traced(p.logical_port, 0x40)) dbg_printf("\nmodule\tonline %d/%d ", address, slot);
  AVENUE_MODULE& m = c->module[slot];
  avenue_reg_unlink(p.module_queue, m.qloc);
  for (BYTE n = 0; n < AVENUE_CHANNELS; ++n) {
    AVENUE_CHANNEL& ch = m.channel[n];
    if (avenue_reg_bound(ch) && ch.qloc == AVENUE_NO_NODE)
      ch.qloc = avenue_reg_append(p.channel_queue, avenue_reg_channel_node(address, slot, n));
  }
}

// The reverse of module_online, and immediate: no failures are counted here as they are for a
// chassis. The chassis itself keeps its state.
void module_offline(WORD port_idx, WORD address, BYTE slot) {
  if (!AVENUE_PORT_OK(port_idx)) return;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  AVENUE_CHASSIS_REC* c = get_chassis(port_idx, address);
  if (!c || slot >= AVENUE_SLOTS) return;
  if (avenue_reg_traced(p.logical_port, 0x40)) dbg_printf("\nmodule offline %d/%d ", address, slot);
  AVENUE_MODULE& m = c->module[slot];
  if (m.qloc == AVENUE_NO_NODE) m.qloc = avenue_reg_append(p.module_queue, avenue_reg_module_node(address, slot));
  for (AVENUE_CHANNEL& ch : m.channel) {
    if (!avenue_reg_bound(ch) || ch.qloc == AVENUE_NO_NODE) continue;
    avenue_reg_unlink(p.channel_queue, ch.qloc);
    avenue_reg_reset_cache(ch);
  }
}

// ---- Queue walking ----

BOOL get_next_chassis(WORD port_idx, WORD* address) {
  if (!AVENUE_PORT_OK(port_idx)) return FALSE;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  DWORD value = 0;
  if (!avenue_reg_rotate(port_idx, p.chassis_queue, &value)) return FALSE;
  *address = static_cast<WORD>(value >> 16);
  avenue_chassis_queue_check(port_idx, *address);
  return TRUE;
}

BOOL get_next_module(WORD port_idx, WORD* address, BYTE* slot) {
  if (!AVENUE_PORT_OK(port_idx)) return FALSE;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  DWORD value = 0;
  if (!avenue_reg_rotate(port_idx, p.module_queue, &value)) return FALSE;
  *address = static_cast<WORD>(value >> 16);
  *slot = static_cast<BYTE>(value >> 8);
  avenue_module_queue_check(port_idx, *address, *slot);
  return TRUE;
}

// Serves the online channels in turn, returning the device instead of the packed address. The
// queue has moved on even when the lookup fails, so a bad entry does not block those behind it.
BOOL get_next_channel(WORD port_idx, SDVIDX* device) {
  if (!AVENUE_PORT_OK(port_idx)) return FALSE;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  if (!p.chassis_object_type) return FALSE;
  DWORD value = 0;
  if (!avenue_reg_rotate(port_idx, p.channel_queue, &value)) return FALSE;
  const WORD address = static_cast<WORD>(value >> 16);
  if (get_chassis_index(address) == 0xFFFF) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const AVENUE_CHANNEL* ch =
      avenue_reg_channel(port_idx, address, static_cast<BYTE>(value >> 8), static_cast<BYTE>(value & 0xFF));
  if (!ch) return FALSE;
  *device = ch->statdev_index;
  return TRUE;
}

// Puts an online channel at the head, so the next get_next_channel returns it: A, B, C becomes C,
// A, B after a call for C. The node is relinked rather than replaced, which keeps qloc valid. A
// channel that is not queued stays out.
void requeue_channel(WORD port_idx, WORD address, BYTE slot, BYTE channel) {
  if (!AVENUE_PORT_OK(port_idx)) return;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  AVENUE_CHANNEL* ch = avenue_reg_channel(port_idx, address, slot, channel);
  if (!ch || ch->qloc == AVENUE_NO_NODE) return;
  DWORD value = 0;
  if (!queueDW_unlink(&value, ch->qloc, &p.channel_queue.start, &p.channel_queue.end)) return;
  queueDW_link_before(ch->qloc, p.channel_queue.start, &p.channel_queue.start, &p.channel_queue.end);
}

namespace {

// The queue's values, head first (port lock held); a node that is its own successor
// is a FATAL report and ends the walk.
std::vector<DWORD> avenue_reg_values(const QUEUE_START& q) {
  std::vector<DWORD> values;
  for (WORD node = q.start; node != 0xFFFF;) {
    DWORD value = 0;
    const WORD next = queueDW_forward(&value, node);
    values.push_back(value);
    if (next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      break;
    }
    node = next;
  }
  return values;
}

// One of the port's queues as it stands, read under the port lock.
std::vector<DWORD> avenue_reg_locked_values(WORD port_idx, QUEUE_START tag_avenue_ctrl::*queue) {
  // Returns a copy so that the callers can send their requests without holding the port lock. An
  // entry that leaves the queue meanwhile is still asked for once.
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  return avenue_reg_values(p.*queue);
}

}  // namespace

std::vector<DWORD> avenue_queue_values(const QUEUE_START& q) { return avenue_reg_values(q); }

// Sends one request for each chassis still being looked for, checking for messages after each
// request rather than once at the end.
void get_all_chassis(LPORT lport, WORD port_idx) {
  if (!AVENUE_PORT_OK(port_idx)) return;
  for (DWORD v : avenue_reg_locked_values(port_idx, &tag_avenue_ctrl::chassis_queue)) {
    const WORD address = static_cast<WORD>(v >> 16);
    if (avenue_reg_traced(lport, 0x40)) dbg_printf("\nrequest chassis %d ", address);
    avenue_write_chassis_request(lport, address);
    avenue_message_check(lport);
  }
}

void get_all_modules(LPORT lport, WORD port_idx) {
  if (!AVENUE_PORT_OK(port_idx)) return;
  for (DWORD v : avenue_reg_locked_values(port_idx, &tag_avenue_ctrl::module_queue)) {
    const WORD address = static_cast<WORD>(v >> 16);
    const BYTE slot = static_cast<BYTE>(v >> 8);
    if (avenue_reg_traced(lport, 0x40)) dbg_printf("\nrequest module %d/%d ", address, slot);
    avenue_write_module_request(lport, address, slot);
    avenue_message_check(lport);
  }
}

// ---- Queue checks ----

namespace {

// Compares a record's idea of being queued with the queue itself. An entry believed absent is
// searched for and reported for each match; one believed present is only required to have a
// non-empty queue. Nothing is repaired, and the caller holds the port lock.
BOOL avenue_reg_queue_check(WORD port_idx, const QUEUE_START& q, bool queued, DWORD mask, DWORD key) {
  if (!queued) {
    BOOL ok = TRUE;
    for (WORD node = q.start; node != 0xFFFF;) {
      DWORD value = 0;
      const WORD next = queueDW_forward(&value, node);
      if ((value & mask) == key) {
        REPORT_ERROR(RPT_SOFTWARE, "");
        ok = FALSE;
      }
      if (next == node) {
        REPORT_ERROR(RPT_FATAL, "");
        break;
      }
      node = next;
    }
    return ok;
  }
  (void)port_idx;
  if (q.start == 0xFFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL avenue_chassis_queue_check(WORD port_idx, WORD address) {
  AVENUE_CHASSIS_REC* c = get_chassis(port_idx, address);
  if (!c) return TRUE;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  // The mask drops the slot and channel bits, so the comparison is by address alone.
  return avenue_reg_queue_check(port_idx, p.chassis_queue, c->qloc != AVENUE_NO_NODE, 0xFFFF0000u,
                                static_cast<DWORD>(address) << 16);
}

BOOL avenue_module_queue_check(WORD port_idx, WORD address, BYTE slot) {
  AVENUE_CHASSIS_REC* c = get_chassis(port_idx, address);
  if (!c || slot >= AVENUE_SLOTS) return TRUE;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  AvenueLock hold(p.port_lock);
  // Here the slot takes part as well: for address 5, slot 2 the key is 0x00050200, which matches
  // the queued value 0x000502FF once its low byte is masked off.
  return avenue_reg_queue_check(port_idx, p.module_queue, c->module[slot].qloc != AVENUE_NO_NODE, 0xFFFFFF00u,
                                static_cast<DWORD>(address) << 16 | static_cast<DWORD>(slot) << 8);
}

// ---- Value marks ----

void avenue_device_debug_set(WORD port_idx, WORD address, BYTE slot, BYTE channel, BYTE value) {
  if (address >= AVENUE_CHASSIS) return;
  const LPORT lport = port_idx < AVENUE_PORTS ? avenue_ctrl[port_idx].logical_port : 0xFFFF;
  if (avenue_reg_traced(lport, 0x80)) dbg_printf("\ndbg_set %d/%d/%d=%d ", address, slot, channel, value);
  // Marks are kept for port record 0 and its first AVENUE_DEBUG_CHASSIS addresses. Bits are added
  // to those already set; avenue_device_debug_clr takes away just the ones it is given.
  if (port_idx == 0 && address < AVENUE_DEBUG_CHASSIS && slot < AVENUE_SLOTS && channel < AVENUE_CHANNELS)
    avenue_device_status[address][slot * AVENUE_CHANNELS + channel] |= value;
}

void avenue_device_debug_clr(WORD port_idx, WORD address, BYTE slot, BYTE channel, BYTE value) {
  if (address >= AVENUE_CHASSIS) return;
  const LPORT lport = port_idx < AVENUE_PORTS ? avenue_ctrl[port_idx].logical_port : 0xFFFF;
  if (avenue_reg_traced(lport, 0x80)) dbg_printf("\ndbg_clr %d/%d/%d=%d ", address, slot, channel, value);
  if (port_idx == 0 && address < AVENUE_DEBUG_CHASSIS && slot < AVENUE_SLOTS && channel < AVENUE_CHANNELS)
    avenue_device_status[address][slot * AVENUE_CHANNELS + channel] &= static_cast<BYTE>(~value);
}

// ---- Cache updates ----

namespace {

AVENUE_CHANNEL* avenue_reg_cache_of(WORD port_idx, WORD address, BYTE slot, BYTE channel) {
  if (port_idx >= AVENUE_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return avenue_reg_channel(port_idx, address, slot, channel);
}

}  // namespace

// Stores the code and returns the device when this replaced a different known value, otherwise
// SDVIDX_NULL. After a reset, the codes 1, 1, 2 give null, null and the device.
SDVIDX avenue_tally_change(WORD port_idx, WORD address, BYTE slot, BYTE channel, BOOL tallyA, WORD code) {
  if (port_idx < AVENUE_PORTS) {
    AvenueLock hold(avenue_ctrl[port_idx].port_lock);
    AVENUE_CHANNEL* ch = avenue_reg_cache_of(port_idx, address, slot, channel);
    if (!ch) return SDVIDX_NULL;
    WORD& field = tallyA ? ch->tallyA_status : ch->tallyB_status;
    const WORD old = field;
    field = code;
    return old != AVENUE_UNSET && old != code ? ch->statdev_index : SDVIDX_NULL;
  }
  // Called for its error report alone, since the port index is out of range here.
  avenue_reg_cache_of(port_idx, address, slot, channel);
  return SDVIDX_NULL;
}

// Follows the same rule as avenue_tally_change, with the outcome traced.
SDVIDX avenue_tally_colour_change(WORD port_idx, WORD address, BYTE slot, BYTE channel, BOOL tallyA, WORD code) {
  if (port_idx < AVENUE_PORTS) {
    tag_avenue_ctrl& p = avenue_ctrl[port_idx];
    AvenueLock hold(p.port_lock);
    AVENUE_CHANNEL* ch = avenue_reg_cache_of(port_idx, address, slot, channel);
    if (!ch) return SDVIDX_NULL;
    WORD& field = tallyA ? ch->tallyA_colour : ch->tallyB_colour;
    const WORD old = field;
    field = code;
    const bool traced = avenue_reg_traced(p.logical_port, 0x80);
    if (traced) dbg_printf("\ntc_change %d/%d/%d code=%02x/%02x ", address, slot, channel, old, code);
    if (old == AVENUE_UNSET) {
      if (traced) dbg_printf("(notset) ");
      return SDVIDX_NULL;
    }
    if (old == code) {
      if (traced) dbg_printf("(nochg) ");
      return SDVIDX_NULL;
    }
    if (traced) dbg_printf("(changed) ");
    return ch->statdev_index;
  }
  avenue_reg_cache_of(port_idx, address, slot, channel);
  return SDVIDX_NULL;
}

// Unlike the tallies, the first colour after a reset counts as a change, because AVENUE_UNSET is
// compared like any other value.
SDVIDX avenue_text_colour_change(WORD port_idx, WORD address, BYTE slot, BYTE channel, WORD code) {
  if (port_idx < AVENUE_PORTS) {
    AvenueLock hold(avenue_ctrl[port_idx].port_lock);
    AVENUE_CHANNEL* ch = avenue_reg_cache_of(port_idx, address, slot, channel);
    if (!ch) return SDVIDX_NULL;
    const WORD old = ch->text_colour;
    ch->text_colour = code;
    return old != code ? ch->statdev_index : SDVIDX_NULL;
  }
  avenue_reg_cache_of(port_idx, address, slot, channel);
  return SDVIDX_NULL;
}

SDVIDX avenue_text_change(WORD port_idx, WORD address, BYTE slot, BYTE channel, const char* str) {
  if (port_idx < AVENUE_PORTS) {
    AvenueLock hold(avenue_ctrl[port_idx].port_lock);
    AVENUE_CHANNEL* ch = avenue_reg_cache_of(port_idx, address, slot, channel);
    if (!ch) return SDVIDX_NULL;
    // The text is held as it is sent (up to 95 characters), so a long text read back
    // unchanged matches it.
    const char* cached = reinterpret_cast<const char*>(ch->text);
    const size_t length = strnlen(str, AVENUE_TEXT_MAX);
    // The comparison must finish before the copy below, since `cached` points into the buffer that
    // is about to be cleared. Comparing the lengths first keeps a text from matching one that
    // merely starts with it.
    const bool same = std::strlen(cached) == length && std::memcmp(cached, str, length) == 0;
    std::memset(ch->text, 0, sizeof ch->text);
    std::memcpy(ch->text, str, length);
    return same ? SDVIDX_NULL : ch->statdev_index;
  }
  avenue_reg_cache_of(port_idx, address, slot, channel);
  return SDVIDX_NULL;
}

// Queues a device for output and wakes the port's task. Does nothing for a record whose port is
// closed or has no queue user.
void avenue_change_execute(WORD port_idx, SDVIDX device, BYTE, BOOL holdoff) {
  if (!AVENUE_PORT_OK(port_idx)) return;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  const LPORT lport = p.logical_port;
  const WORD user = p.sdv_queue_user[avenue_user_changed];
  if (lport >= AVENUE_LPORTS || user == QUEUESDV_NO_USER) return;
  queueSDV_lockw(user);
  queueSDV_after(user, device, p.changed_dspy_queue.end, &p.changed_dspy_queue.start, &p.changed_dspy_queue.end);
  queueSDV_unlockw(user);
  // Set after the device is queued and before the wake, so the task finds both when it runs. A
  // simultaneous avenue_changed_take may leave the bit set over an empty queue, but not a waiting
  // device without its bit once this call is done.
  changed_dspy_port |= 1u << lport;
  if (holdoff) p.holdoff_time = static_cast<LONG>(multiviewer_ms(AVENUE_HOLDOFF_MS));
  const TASKHDL task = avenue_task_no[lport].load();
  if (task != TASK_NONE) exec_message_wake(task);
}

// Takes the oldest changed device; FALSE when none is waiting.
BOOL avenue_changed_take(WORD port_idx, SDVIDX* device) {
  if (!AVENUE_PORT_OK(port_idx)) return FALSE;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  const WORD user = p.sdv_queue_user[avenue_user_changed];
  const LPORT lport = p.logical_port;
  if (user == QUEUESDV_NO_USER) return FALSE;
  queueSDV_lockw(user);
  const BOOL taken = p.changed_dspy_queue.start != 0xFFFF &&
                     unqueueSDV(user, device, p.changed_dspy_queue.start, &p.changed_dspy_queue.start,
                                &p.changed_dspy_queue.end);
  // The port's bit is cleared under the queue lock, so no device can be added between finding the
  // queue empty and clearing the bit.
  if (p.changed_dspy_queue.start == 0xFFFF && lport < AVENUE_LPORTS) changed_dspy_port &= ~(1u << lport);
  queueSDV_unlockw(user);
  return taken;
}

// ---- Port iterator ----

BOOL avenue_port_lock(LPORT* lport, WORD* current, WORD* next) {
  return mv_port_list_lock(avenue_port_list, lport, current, next);
}

BOOL avenue_port_unlock(LPORT lport, WORD* current, WORD* next) {
  return mv_port_list_unlock(avenue_port_list, lport, current, next);
}

#undef AVENUE_PORT_OK
