// The alarm network's object model: the port and device records, the driver-table
// operations, the port task and the debug dump.
#include "drivers/inhouse/kmalma.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/inhouse/inhouse_hooks.h"
#include "drivers/inhouse/kmalma_object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/timebase.h"
#include "router/rname.h"
#include "router/router.h"

// Brings serial ports of the alarm network into service and keeps a pool of named device records
// for them. kmalma_init must run first: it fills the free lists and makes the name table that
// kmalma_setup and kmalma_device_setup draw on. Set-up ties a logical and a physical port to one
// record, opens the line and starts kmalma_task; kmalma_init_fnc then turns router output events
// into messages for that task. Serial events reach the link layer through kmalma_interrupt, and
// the task applies the received frames and runs the timers. The pool lock guards the free lists,
// the global device list and the name table.
KMALMA_COMCTRL kmalma_comctrl[KMALMA_PORTS];
KMALMA_DEVCTRL kmalma_devctrl[KMALMA_DEVICES];
WORD kmalma_lport_to_comport[KMALMA_LPORTS];
WORD kmalma_pport_to_comport[14];
namespace {
// No logical or physical port maps to a record until a set-up says so, before the
// driver's initialisation too (the debug page may dump the ports first).
[[maybe_unused]] const bool kmalma_maps_start_empty = [] {
  std::fill(std::begin(kmalma_lport_to_comport), std::end(kmalma_lport_to_comport), KMALMA_PORTS);
  std::fill(std::begin(kmalma_pport_to_comport), std::end(kmalma_pport_to_comport), KMALMA_PORTS);
  return true;
}();
}  // namespace
BYTE kmalma_event[256];

namespace {

constexpr WORD KMALMA_NAME_MAX = 10;
constexpr WORD KMALMA_NAME_SIZE = 11;

// Free lists, the global device list and the name table: shared by every port.
std::mutex kmalma_pool_lock;
// Both free lists are stacks of record indexes: the top counts the free entries, and the next
// index handed out is the one just below it.
WORD almportfreelist[KMALMA_PORTS];
WORD almporttop = 0;
WORD almdevicefreelist[KMALMA_DEVICES];
WORD almdevicetop = 0;
std::vector<WORD> kmalma_device_list;
// 0xFFFF means that no name table exists yet; kmalma_init tests for it before it removes an old
// table.
HASH_HDL kmalma_ht_device_name = 0xFFFF;

// Forgets the record's object handles without deleting the objects, so kmalma_device_remove calls
// kmalma_device_reset before a record goes back to the free list. in_use, the lamp handle and the
// refresh timers are left alone; kmalma_init sets those itself.
void kmalma_record_reset(KMALMA_DEVCTRL& d, WORD lport) {
  d.link.addr = {0xFF, 0xFF};
  d.addr_old = {0xFF, 0xFF};
  std::memset(d.link.name, 0, sizeof d.link.name);
  d.name_loc = 0xFFFF;
  d.queued = false;
  d.change_timer = 0;
  d.objects_reported = 0;
  d.objects_received = 0;
  d.objects_bitmap = 0;
  d.object_type = 0xFFFF;
  std::fill(std::begin(d.object_list), std::end(d.object_list), 0xFFFF);
  d.channel_status_request = FALSE;
  d.store_full_reported = false;
  d.logical_port = lport;
  // A record taken again starts without the statuses and override names of its last
  // device.
  std::memset(d.summary, 0, sizeof d.summary);
  std::memset(d.status_list, 0, sizeof d.status_list);
  std::memset(d.status_length, 0, sizeof d.status_length);
  std::memset(d.status_bitmap, 0, sizeof d.status_bitmap);
  d.long_name[0] = '\0';
  d.short_name[0] = '\0';
}

// Takes the pool lock itself, so a caller must not hold it: std::mutex is not recursive.
void kmalma_port_free(WORD index) {
  std::lock_guard<std::mutex> hold(kmalma_pool_lock);
  if (almporttop < KMALMA_PORTS) almportfreelist[almporttop++] = index;
}

// A physical port beyond the 14-entry map and one whose entry is KMALMA_PORTS both give nullptr,
// so callers need one test.
KMALMA_COMCTRL* kmalma_port_by_pport(PPORT pport) {
  if (pport >= 14) return nullptr;
  const WORD index = kmalma_pport_to_comport[pport];
  return index < KMALMA_PORTS ? &kmalma_comctrl[index] : nullptr;
}

// The output's name of type 1 without a level suffix; empty when it has none.
void kmalma_output_name(MEMIDX router_index, MEMIDX io_index, char (&name)[KMALMA_NAME_MAX + 1]) {
  char full[64] = "";
  char level[16] = "";
  if (get_router_output_name_and_level(router_index, io_index, full, sizeof full, level, sizeof level, 1) == 0)
    full[0] = '\0';
  // Cuts the name to ten characters: a 12-character "PUMPSTATION1" becomes "PUMPSTATIO". This NUL
  // is also the last of the 11 bytes copied below, so the result is terminated whatever the
  // length.
  full[KMALMA_NAME_MAX] = '\0';
  std::memcpy(name, full, sizeof name);
}

// Looks through the ports in service, not just the caller's, because a device found by name may be
// the local device of another port.
bool kmalma_is_local(WORD index) {
  for (const KMALMA_COMCTRL& p : kmalma_comctrl)
    if (p.in_use && p.link.local_device_index == index) return true;
  return false;
}

DWORD kmalma_stack() { return 4000; }

// Traces a device when its address differs from the one last traced, so a steady network prints
// nothing although the task calls this on each pass. A device going from 255,255 to 1,5 gives one
// line, and addr_old then keeps it quiet until the next change.
void kmalma_address_trace(KMALMA_COMCTRL& p) {
  if (!kmalma::debug_port(p.link.logical_port)) return;
  static ADDRESS kmalma_last_master[KMALMA_PORTS] = {{0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}};
  // The record's position in kmalma_comctrl, 0 to 3, picks its remembered master address; p must
  // therefore be an element of that array and not a copy.
  const WORD slot = static_cast<WORD>(&p - kmalma_comctrl);
  bool changed = kmalma_last_master[slot].line != p.link.mst_addr.line ||
                 kmalma_last_master[slot].addr != p.link.mst_addr.addr;
  for (WORD i : p.device_list) {
    KMALMA_DEVCTRL& d = kmalma_devctrl[i];
    if (d.addr_old.line != d.link.addr.line || d.addr_old.addr != d.link.addr.addr) changed = true;
  }
  if (!changed) return;
  kmalma_last_master[slot] = p.link.mst_addr;
  for (WORD i : p.device_list) {
    KMALMA_DEVCTRL& d = kmalma_devctrl[i];
    if (d.addr_old.line == d.link.addr.line && d.addr_old.addr == d.link.addr.addr) continue;
    d.addr_old = d.link.addr;
    dbg_printf("\nmy-addres:%d,%d, mst-addres:%d,%d", d.link.addr.line, d.link.addr.addr, p.link.mst_addr.line,
               p.link.mst_addr.addr);
  }
}

}  // namespace

// ---- The link layer's view of the model ----

namespace kmalma {

std::mutex& pool_lock() { return kmalma_pool_lock; }
const std::vector<WORD>& device_list() { return kmalma_device_list; }
HASH_HDL device_names() { return kmalma_ht_device_name; }

// KMALMA_NO_DEVICE equals KMALMA_DEVICES (512), so a port without a local device gets nullptr here
// with no test of its own.
KMALMA_LINKDEV* link_device(WORD device_index) {
  return device_index < KMALMA_DEVICES ? &kmalma_devctrl[device_index].link : nullptr;
}

// Identifies the port by the address of its link member, so the link layer must pass the link
// inside the port record; a copy would match nothing and give KMALMA_TASK_NONE.
WORD link_task(const KMALMA_LINK& port) {
  for (const KMALMA_COMCTRL& p : kmalma_comctrl)
    if (&p.link == &port) return p.main_task_no;
  return KMALMA_TASK_NONE;
}

}  // namespace kmalma

// ---- Records ----

KMALMA_COMCTRL* kmalma_port(LPORT lport) {
  if (lport >= KMALMA_LPORTS) return nullptr;
  const WORD index = kmalma_lport_to_comport[lport];
  return index < KMALMA_PORTS ? &kmalma_comctrl[index] : nullptr;
}

BOOL kmalma_init() {
  std::lock_guard<std::mutex> hold(kmalma_pool_lock);
  almporttop = 0;
  // Filled from the highest index down so that the lowest is on top: the stack holds 3, 2, 1, 0
  // and the first set-up takes record 0. The device list below is built the same way.
  for (WORD i = KMALMA_PORTS; i > 0; --i) almportfreelist[almporttop++] = static_cast<WORD>(i - 1);
  almdevicetop = 0;
  for (WORD i = KMALMA_DEVICES; i > 0; --i) almdevicefreelist[almdevicetop++] = static_cast<WORD>(i - 1);
  std::fill(std::begin(kmalma_lport_to_comport), std::end(kmalma_lport_to_comport), KMALMA_PORTS);
  std::fill(std::begin(kmalma_pport_to_comport), std::end(kmalma_pport_to_comport), KMALMA_PORTS);
  kmalma_device_list.clear();
  for (WORD i = 0; i < KMALMA_DEVICES; ++i) {
    KMALMA_DEVCTRL& d = kmalma_devctrl[i];
    // Logical port 4 is just the value of a record not yet used; kmalma_device_setup puts the real
    // port in when it hands the record out.
    kmalma_record_reset(d, 4);
    d.in_use = false;
    d.device_index = i;
    d.comled_handle = 0xFFFF;
    d.device_refresh_timer = KMALMA_DEVICE_REFRESH_MS;
    d.status_refresh_timer = KMALMA_STATUS_REFRESH_MS;
    d.gtick1 = d.gtick2 = exec_timer_tick();
    d.retry_count = 0;
  }
  // The model locks are initialised once per program run; a repeated kmalma_init resets the
  // records around them but leaves the locks as they are.
  static bool kmalma_locks_made = false;
  if (!kmalma_locks_made) {
    for (KMALMA_COMCTRL& p : kmalma_comctrl) rws_init(&p.rws, "KMALM", 129);
    kmalma_locks_made = true;
  }
  for (KMALMA_COMCTRL& p : kmalma_comctrl) {
    kmalma::link_init(p.link, KMALMA_NONE);
    p.link.local_device_index = KMALMA_NO_DEVICE;
    p.physical_port = KMALMA_NONE;
    p.main_task_no = KMALMA_TASK_NONE;
    p.watchdog_handle = KMALMA_NONE;
    p.router_index = KMALMA_NONE;
    p.device_list.clear();
    p.change_list.clear();
    p._tx_addreq_timer = KMALMA_STEP_MS;
    p.change_step_taken = false;
    p._cfg_timer = 0;
    p._task_time = static_cast<int>(KMALMA_TASK_MS);
    p.retry_count = 0;
    p.in_use = false;
  }
  std::memset(kmalma_event, 0, sizeof kmalma_event);
  // A repeated initialisation gives up the old name table first; its entries point at device
  // records that have just been put back on the free list.
  if (kmalma_ht_device_name != 0xFFFF) hash_alm_chnl_remove(kmalma_ht_device_name);
  kmalma_ht_device_name = hash_alm_chnl_setup();
  if (kmalma_ht_device_name == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
  return TRUE;
}

// Does its work for the first device of a port; later ones return TRUE at once because the port is
// already in service. A failure after the record was taken undoes the maps, the watchdog entry and
// the free list, so the same port can be set up again.
BOOL kmalma_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  if (!first_device) return TRUE;
  if (lport >= KMALMA_LPORTS) {
    REPORT_ERROR(RPT_WARNING, "KMALM port out of range");
    return FALSE;
  }
  LogicalPortLockInline lock(RM_KMALMA, lport);
  WORD index = KMALMA_PORTS;
  {
    std::lock_guard<std::mutex> hold(kmalma_pool_lock);
    if (almporttop > 0) index = almportfreelist[--almporttop];
  }
  // KMALMA_PORTS, one past the last record, still stands here when the free list was empty.
  if (index == KMALMA_PORTS) {
    // A fifth port is a configuration the unit cannot serve: refused, the unit runs on.
    REPORT_ERROR(RPT_WARNING, "too many KMALM ports");
    return FALSE;
  }
  KMALMA_COMCTRL& p = kmalma_comctrl[index];
  const MEMIDX router = memidx_from_devidx(device_index);
  const PPORT pport = get_physical_port(RM_KMALMA, lport);
  kmalma::link_init(p.link, lport);
  p.link.local_device_index = KMALMA_NO_DEVICE;
  p.physical_port = pport;
  p.router_index = router;
  p.retry_count = 0;
  p._cfg_timer = 0;
  p._tx_addreq_timer = KMALMA_STEP_MS;
  p.change_step_taken = false;
  p.device_list.clear();
  p.change_list.clear();
  p.in_use = true;
  // The maps are filled before AsyncInstall because kmalma_interrupt finds its record through
  // them; an event arriving earlier would be reported as one without a record.
  kmalma_lport_to_comport[lport] = index;
  if (pport < 14) kmalma_pport_to_comport[pport] = index;
  if (p.watchdog_handle == KMALMA_NONE) p.watchdog_handle = inhouse_hooks.xover_watchdog_register("Alarm");
  if (!AsyncInstall(lport, PS_RS485, "38400/8/n/1", kmalma_interrupt, nullptr)) {
    // An unopened port gets no events; what the set-up took goes back.
    if (p.watchdog_handle < 256) inhouse_hooks.xover_watchdog_unregister(p.watchdog_handle);
    p.watchdog_handle = KMALMA_NONE;
    kmalma_lport_to_comport[lport] = KMALMA_PORTS;
    if (pport < 14) kmalma_pport_to_comport[pport] = KMALMA_PORTS;
    p.in_use = false;
    kmalma_port_free(index);
    REPORT_ERROR(RPT_WARNING, "KMALM serial install failure");
    return FALSE;
  }
  comm_device_port_register(router, index);
  char name[KMALMA_NAME_MAX + 1] = "";
  get_router_name(name, KMALMA_NAME_MAX, router);
  // The unit's own device comes first on the port's list. With an empty router name the index
  // stays KMALMA_NO_DEVICE, and kmalma_interrupt then reads and drops received bytes.
  if (name[0] != '\0') p.link.local_device_index = kmalma_device_setup(p, name);
  const TASKHDL task = exec_task_assign();
  if (task < KMALMA_TASK_NONE) {
    // Stored before the task is created, since kmalma_task reads its own handle from the record
    // when it starts. The mailbox is likewise set up first, as the task's loop begins by waiting
    // on it.
    p.main_task_no = task;
    exec_message_setup(task, TRUE);
    exec_task_create_ex(task, kmalma_task, kmalma_stack(), 1, 0, 0,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(lport)), lport, TRUE, __FILE__, __LINE__);
  }
  // Comes last, after the link, the local device and the task have been set up.
  AsyncEnableInterrupt(lport, 3, 1);
  return TRUE;
}

BOOL kmalma_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  KMALMA_COMCTRL* pp = kmalma_port(lport);
  if (pp == nullptr) return TRUE;
  KMALMA_COMCTRL& p = *pp;
  // The port serves the router that set it up: its removal gives the port up, also while
  // the port's binding still holds another device (a refused second router, another
  // model's router the port never served). The removal of a router the port does not
  // serve takes nothing.
  if (!last_device && memidx_from_devidx(device_index) != p.router_index) return TRUE;
  LogicalPortLockInline lock(RM_KMALMA, lport);
  if (p.main_task_no < KMALMA_TASK_NONE) {
    const TASKHDL task = p.main_task_no;
    // The port task takes this same port lock in its loop. Deleting it with the lock held could
    // leave each side waiting for the other, so the lock is given up until the task is gone.
    lock.release();
    exec_task_delete(task);
    exec_message_setup(task, FALSE);
    exec_task_unassign(task);
    p.main_task_no = KMALMA_TASK_NONE;
    lock.take();
  }
  // The serial side is taken down before the devices and the maps, because kmalma_interrupt works
  // on both.
  AsyncTXEUnregister(lport);
  AsyncUninstall(lport);
  // Copy first: each removal takes the device off the list.
  const std::vector<WORD> devices = p.device_list;
  for (WORD i : devices) kmalma_device_remove(i);
  p.link.local_device_index = KMALMA_NO_DEVICE;
  if (p.watchdog_handle < 256) {
    inhouse_hooks.xover_watchdog_unregister(p.watchdog_handle);
  } else {
    REPORT_ERROR(RPT_WARNING, "KMALM without watchdog entry");
  }
  p.watchdog_handle = KMALMA_NONE;
  // Read before the map entry is overwritten, as the entry is where the record's index is kept.
  const WORD index = kmalma_lport_to_comport[lport];
  kmalma_lport_to_comport[lport] = KMALMA_PORTS;
  if (p.physical_port < 14) kmalma_pport_to_comport[p.physical_port] = KMALMA_PORTS;
  p.in_use = false;
  // Freed last: once the index is on the free list, a set-up of another port may take the record
  // at once, so nothing here may touch it afterwards.
  kmalma_port_free(index);
  return TRUE;
}

// Hands creation and deletion to the port task instead of doing them in the caller's thread. An
// unknown physical port is reported, yet the result is still TRUE, and events without a case are
// ignored.
BOOL kmalma_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  KMALMA_COMCTRL* p = kmalma_port_by_pport(pport);
  if (p == nullptr) {
    REPORT_ERROR(RPT_WARNING, "KMALM port not set up");
    return TRUE;
  }
  // The order is a contract with kmalma_task, which reads body[0], body[1] and body[2] as physical
  // port, router and output.
  const WORD body[3] = {pport, router_index, io_index};
  switch (io_event) {
    case 1:
    case 2:
    case 11:
      if (p->main_task_no < KMALMA_TASK_NONE)
        exec_message_send(p->main_task_no, KMALMA_MSG_DEVICE_CREATE, body, sizeof body);
      break;
    case 9:
      if (p->main_task_no < KMALMA_TASK_NONE)
        exec_message_send(p->main_task_no, KMALMA_MSG_DEVICE_DELETE, body, sizeof body);
      break;
    case 8:
      // Each further event sets the timer back to the full 3000 ms. The field is atomic because
      // the port task works with it as well.
      p->_cfg_timer = 3000;
      break;
    default:
      break;
  }
  return TRUE;
}

// ---- Devices ----

WORD kmalma_device_setup(KMALMA_COMCTRL& p, const char* name) {
  std::lock_guard<std::mutex> hold(kmalma_pool_lock);
  WORD found = 0xFFFF;
  if (hash_alm_chnl_get_index(kmalma_ht_device_name, name, &found) && found < KMALMA_DEVICES) return found;
  if (almdevicetop == 0) {
    REPORT_ERROR(RPT_WARNING, "Too many devices");
    return KMALMA_NO_DEVICE;
  }
  const WORD index = almdevicefreelist[--almdevicetop];
  KMALMA_DEVCTRL& d = kmalma_devctrl[index];
  kmalma_record_reset(d, p.link.logical_port);
  if (!hash_alm_chnl_insert(kmalma_ht_device_name, name, index, &d.name_loc)) REPORT_ERROR(RPT_FATAL, "");
  p.device_list.push_back(index);
  kmalma_device_list.push_back(index);
  d.device_index = index;
  d.in_use = true;
  // The record holds the name padded with blanks to 11 characters: "PUMP" is stored with seven
  // blanks and a NUL, which fills the 12 bytes. The name table keeps the unpadded form as its key.
  std::snprintf(d.link.name, sizeof d.link.name, "%-11.11s", name);
  return index;
}

// Takes the owner's model lock first and the pool lock inside it; other code that needs both must
// keep this order. Callers must hold neither the pool lock nor an iterator into the device lists,
// since entries are erased here.
void kmalma_device_remove(WORD index) {
  if (index >= KMALMA_DEVICES) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  KMALMA_DEVCTRL& d = kmalma_devctrl[index];
  // A second removal stops here. Without this test the index would go on the free list twice and
  // two devices would later share one record.
  if (!d.in_use) return;
  // The device's lamp goes with it: a port removed with its devices would otherwise keep
  // every device's lamp record, and a few removals use the unit's lamp records up.
  if (d.comled_handle < COMLED_NO_HANDLE) comled_unregister(d.comled_handle);
  d.comled_handle = 0xFFFF;
  // A device shared by two routers lives in the lists of the port that made it.
  KMALMA_COMCTRL* owner = kmalma_port(d.logical_port);
  if (owner != nullptr) {
    kmalma_device_reset(*owner, d);
    rws_lockw(&owner->rws);
    std::erase(owner->change_list, index);
  }
  d.queued = false;
  {
    std::lock_guard<std::mutex> hold(kmalma_pool_lock);
    if (owner != nullptr) std::erase(owner->device_list, index);
    std::erase(kmalma_device_list, index);
    // name_loc is 0xFFFF when the record has no entry in the name table, and is set back to that
    // so the entry cannot be deleted twice.
    if (d.name_loc != 0xFFFF) hash_alm_chnl_delete_by_index(kmalma_ht_device_name, &d.name_loc);
    d.name_loc = 0xFFFF;
    d.in_use = false;
    d.link.addr = {0xFF, 0xFF};
    if (almdevicetop < KMALMA_DEVICES) almdevicefreelist[almdevicetop++] = index;
  }
  if (owner != nullptr) rws_unlockw(&owner->rws);
}

// Runs on the port task for a create message. An output without a name is passed over silently,
// and a name already known adds no second record.
void kmalma_device_create(PPORT pport, MEMIDX router_index, MEMIDX io_index) {
  KMALMA_COMCTRL* p = kmalma_port_by_pport(pport);
  if (p == nullptr) {
    REPORT_ERROR(RPT_WARNING, "KMALM port not set up");
    return;
  }
  char name[KMALMA_NAME_MAX + 1];
  kmalma_output_name(router_index, io_index, name);
  if (name[0] == '\0') return;
  const WORD index = kmalma_device_setup(*p, name);
  if (index >= KMALMA_DEVICES) return;
  KMALMA_DEVCTRL& d = kmalma_devctrl[index];
  // A device that already has a lamp keeps it, so a repeated create message does not use up
  // another lamp record.
  if (d.comled_handle >= COMLED_NO_HANDLE)
    d.comled_handle = _comled_register4(RM_KMALMA, p->link.logical_port, KMALMA_LED_MS, 0, 0, router_index,
                                        __FILE__, __LINE__);
}

void kmalma_device_delete(PPORT pport, MEMIDX router_index, MEMIDX io_index) {
  KMALMA_COMCTRL* p = kmalma_port_by_pport(pport);
  if (p == nullptr) {
    REPORT_ERROR(RPT_WARNING, "KMALM port not set up");
    return;
  }
  char name[KMALMA_NAME_MAX + 1];
  kmalma_output_name(router_index, io_index, name);
  WORD index = 0xFFFF;
  {
    // The lock is held for the lookup alone: kmalma_device_remove below takes the same mutex and
    // would block on itself.
    std::lock_guard<std::mutex> hold(kmalma_pool_lock);
    if (name[0] == '\0' || !hash_alm_chnl_get_index(kmalma_ht_device_name, name, &index)) return;
  }
  if (index >= KMALMA_DEVICES) return;
  KMALMA_DEVCTRL& d = kmalma_devctrl[index];
  if (d.comled_handle < COMLED_NO_HANDLE) {
    comled_unregister(d.comled_handle);
  } else {
    REPORT_ERROR(RPT_WARNING, "KMALM device without LED entry");
  }
  d.comled_handle = 0xFFFF;
  // The local device answers for the unit: it goes with its port.
  if (!kmalma_is_local(index)) kmalma_device_remove(index);
}

// Returns the first match in list order. A line of 0xFF stands for a frame that carried no line
// byte.
KMALMA_DEVCTRL* kmalma_get_device(KMALMA_COMCTRL& p, BYTE line, BYTE addr) {
  for (WORD i : p.device_list)
    if (kmalma::target(kmalma_devctrl[i].link, line, addr)) return &kmalma_devctrl[i];
  return nullptr;
}

// Compares with the blank-padded name and over `length` bytes at most, so a short length tests a
// prefix: "PUMP" with length 4 matches both "PUMP" and "PUMPSTATIO". With length 11 the caller's
// text must be padded too. A length of 0 compares nothing and gives TRUE.
BOOL kmalma_device_name_compare(const char* name, WORD length, WORD index) {
  if (index >= KMALMA_DEVICES) return FALSE;
  const WORD n = std::min<WORD>(length, KMALMA_NAME_SIZE);
  return std::memcmp(name, kmalma_devctrl[index].link.name, n) == 0 ? TRUE : FALSE;
}

// Fills exactly `length` bytes and adds no NUL: a length of 14 gives the 11 stored characters and
// three more blanks, a length of 4 just the first four.
WORD kmalma_device_name_copy(const KMALMA_DEVCTRL& d, char* buffer, WORD length) {
  WORD i = 0;
  for (; i < length && i < sizeof d.link.name && d.link.name[i] != '\0'; ++i) buffer[i] = d.link.name[i];
  for (; i < length; ++i) buffer[i] = ' ';
  return length;
}

std::vector<WORD> kmalma_free_devices() {
  std::lock_guard<std::mutex> hold(kmalma_pool_lock);
  return std::vector<WORD>(almdevicefreelist, almdevicefreelist + almdevicetop);
}

// ---- Line ----

void kmalma_interrupt(WORD lport, WORD type, void*) {
  KMALMA_COMCTRL* p = kmalma_port(lport);
  if (p == nullptr || type > 3) {
    REPORT_ERROR(RPT_WARNING, "KMALM event on a port without a record");
    return;
  }
  switch (type) {
    case 0:
      AsyncGetPortStatus(lport, 4);
      return;
    case 3: {
      BYTE c = 0;
      AsyncReceiveChar(lport, &c);
      return;
    }
    default:
      break;
  }
  if (p->link.local_device_index >= KMALMA_DEVICES) {
    // A router without a name: the port neither answers nor sends.
    if (type == 2) {
      // The byte is still read out of the serial driver, then dropped.
      BYTE c = 0;
      AsyncReceiveChar(lport, &c);
    }
    return;
  }
  if (type == 1) {
    kmalma::transmit_ready(p->link);
    return;
  }
  BYTE c = 0;
  // A nonzero result means the byte is not usable, so the link is told of an error and c is not
  // passed on.
  if (AsyncReceiveChar(lport, &c) != 0) {
    kmalma::receive_error(p->link);
    return;
  }
  kmalma::receive(p->link, c);
}

// ---- Port task ----

DWORD kmalma_task(void* ptr) {
  // Undoes the cast in kmalma_setup: the pointer argument carries the port number itself and must
  // not be dereferenced.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  KMALMA_COMCTRL* pp = kmalma_port(lport);
  if (lport >= KMALMA_LPORTS || pp == nullptr) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  KMALMA_COMCTRL& p = *pp;
  const TASKHDL self = p.main_task_no;
  inhouse_hooks.dbg_page_type_enable("Kmalm devices");
  _cfg_setup_wait(__FILE__, __LINE__);
  // Taken after the wait for the configuration, so that the first elapsed time does not include
  // it.
  DWORD last = exec_timer_tick();
  while (!exec_task_return(self)) {
    WORD type = 0;
    WORD body[120] = {};
    // Waits no longer than _task_time, which starts at 50 ms, so the timers and the scheduler
    // below also run when no message comes.
    const RETURN_CODE r = exec_message_pend(self, &type, body, sizeof body, p._task_time, nullptr);
    // Asked again because the deletion may have been requested during the wait; the pass then ends
    // before it touches the port.
    if (exec_task_return(self)) break;
    // This return code is the one that says a message was received; with other results type and
    // body are not used.
    if (r == EXEC_RET_MAILBOX_FULL) {
      if (type == KMALMA_MSG_DEVICE_CREATE) kmalma_device_create(body[0], body[1], body[2]);
      if (type == KMALMA_MSG_DEVICE_DELETE) kmalma_device_delete(body[0], body[1], body[2]);
    }
    const DWORD now = exec_timer_tick();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to
    // 0x00000010 is 0x20, or 32 ticks.
    const LONG elapsed = static_cast<LONG>(now - last);
    last = now;
    kmalma_cfg_timeout_process(lport, p, elapsed);
    if (kmalma::timeout_process(p.link, elapsed)) {
      LogicalPortLockInline lock(RM_KMALMA, lport);
      // With the polls gone the addresses handed out by the master no longer hold. They are
      // cleared together with the objects under the port lock, so the devices have to be found
      // again.
      for (WORD i : p.device_list) kmalma_devctrl[i].link.addr = {0xFF, 0xFF};
      kmalma_reset(p);
      if (kmalma::debug_port(lport)) dbg_printf("\nkmalma RX timeout");
    }
    // Received reports are applied before the scheduler runs, so its choice of the next request
    // already reflects them.
    kmalma_rx_process(lport, p);
    kmalma_device_address_request(p, elapsed);
    LogicalPortLockInline lock(RM_KMALMA, lport);
    kmalma_address_trace(p);
  }
  return 0;
}

// ---- Debug dump ----

namespace {

using KmalmaDumpLines = std::vector<std::pair<std::string, WORD>>;

// The names of one device's channels, signals and conditions, each read while its
// object is locked.
void kmalma_dump_objects(const KMALMA_DEVCTRL& d, KmalmaDumpLines& out) {
  auto fnc = [&out](const char* text, WORD level) { out.emplace_back(text, level); };
  char line[120];
  char name[40];
  // Returns the one shared buffer, so a name must be used before the next call. Clearing it and
  // passing one byte less than its size keeps the text terminated.
  auto name_of = [&name](OBTHDL type, OBJIDX index) {
    std::memset(name, 0, sizeof name);
    object_name_get(type, index, name, sizeof name - 1);
    return name;
  };
  if (d.object_type == 0xFFFF) return;
  for (OBJIDX ch : d.object_list) {
    kmalma::Held<KMALMA_CHNL> chnl(d.object_type, ch);
    if (!chnl) continue;
    std::snprintf(line, sizeof line, "CHNL: %s", name_of(d.object_type, ch));
    fnc(line, ALD_CHNLINFO);
    if (chnl->object_type == 0xFFFF) continue;
    for (WORD s = 0; s < KMALMA_SIGNALS; ++s) {
      kmalma::Held<KMALMA_SIGN> sign(chnl->object_type, chnl->object_list[s]);
      if (!sign) continue;
      std::snprintf(line, sizeof line, "SIG%d: %s", s, name_of(chnl->object_type, chnl->object_list[s]));
      fnc(line, ALD_SIGINFO);
      if (sign->object_type == 0xFFFF) continue;
      for (WORD c = 0; c < KMALMA_CONDITIONS; ++c) {
        kmalma::Held<KMALMA_COND> cond(sign->object_type, sign->object_list[c]);
        if (!cond) continue;
        const char* text = name_of(sign->object_type, sign->object_list[c]);
        if (text[0] == '\0') continue;
        // The mask keeps the index within the 16 entries of the text table, whatever the status
        // byte holds.
        std::snprintf(line, sizeof line, "COND%d: %s %s", c, text, kmalma_status_names[cond->status & 0x0F]);
        fnc(line, ALD_CONINFO);
      }
    }
  }
}

}  // namespace

void kmalma_port_dump(WORD, KMALMA_DUMP_FNC out) {
  if (out == nullptr) return;
  char line[120];
  for (WORD lport = 0; lport < KMALMA_LPORTS; ++lport) {
    KMALMA_COMCTRL* p = kmalma_port(lport);
    if (p == nullptr) continue;
    // The port's lines are gathered under its model lock and handed over after it.
    KmalmaDumpLines lines;
    auto fnc = [&lines](const char* text, WORD level) { lines.emplace_back(text, level); };
    rws_lockw(&p->rws);
    // A port without a local device (a router without a name) is listed too.
    const KMALMA_LINKDEV* local = kmalma::link_device(p->link.local_device_index);
    const ADDRESS lcl = local != nullptr ? local->addr : ADDRESS{0xFF, 0xFF};
    std::snprintf(line, sizeof line, "PORT: COM%d mst=%02x,%02x lcl=%02x,%02x ", lport, p->link.mst_addr.line,
                  p->link.mst_addr.addr, lcl.line, lcl.addr);
    fnc(line, ALD_PORTINFO);
    // Goes through the fixed record array and not the port's device_list, which
    // kmalma_device_setup extends under the pool lock rather than the model lock held here. The
    // devices therefore appear in record order.
    for (WORD i = 0; i < KMALMA_DEVICES; ++i) {
      const KMALMA_DEVCTRL& d = kmalma_devctrl[i];
      if (!d.in_use || d.logical_port != lport) continue;
      std::snprintf(line, sizeof line, "DEV%02d: addr=%02x,%02x ", i, d.link.addr.line, d.link.addr.addr);
      fnc(line, ALD_DEVINFO);
      kmalma_dump_objects(d, lines);
    }
    rws_unlockw(&p->rws);
    // The callback takes a writable char pointer, hence data() on strings this function owns. It
    // runs with the model lock released, so slow output does not hold up the port.
    for (auto& [text, level] : lines) out(text.data(), level);
  }
}
