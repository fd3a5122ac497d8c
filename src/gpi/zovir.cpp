// The remote panel model (see zovir.h): buses, devices, the port task, standing
// requests, the change list and the status report.
#include <cstring>
#include <mutex>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpi_task.h"
#include "gpi/gpiport.h"
#include "gpi/rpp/rpp.h"
#include "gpi/zovir.h"
#include "gpi/zovir_internal.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

// Runs remote panel buses, one port task per serial line. Set-up binds a logical port to a bus
// port popped from a free stack, installs the line and starts the task. Outside callers mostly
// post messages, and the task does the device set-up and removal, records memory requests and
// drives the bus, so slow bus work stays off their threads. Between messages the task runs a bus
// cycle that sends queued changes first and serves standing requests when no further changes are
// pending. A bus's tables are shared under its own lock, while the task number has a separate lock
// that senders take.
ZovirBus zovir_bus[ZOVIR_BUS_PORTS];
std::recursive_mutex zovir_rws_input_ctrl;

namespace {

constexpr const char* kZovirDefaultFormat = "38400/8/e/1";
constexpr LONG kLinkMs = 4000;
constexpr DWORD kZovirTaskStack = 16384;
constexpr WORD kZovirNoHandle = 0xFFFF;

// Free bus ports (a stack: 0 handed out first, a freed one next).
std::mutex bus_free_lock;
// Entries below bus_free_top are the free bus ports, and both are touched under bus_free_lock. The
// stack stays empty until zovir_init fills it, so a set-up before that finds no bus.
WORD bus_free[ZOVIR_BUS_PORTS];
WORD bus_free_top = 0;

// Gives ZOVIR_BUS_NONE when every bus port is taken; setup_execute turns that into a failed
// set-up.
WORD bus_pop() {
  std::lock_guard<std::mutex> hold(bus_free_lock);
  return bus_free_top == 0 ? WORD{ZOVIR_BUS_NONE} : bus_free[--bus_free_top];
}
// The bound keeps a surplus push from writing past the array. It does not detect a bus pushed
// twice, so a caller must push a bus once for each pop.
void bus_push(WORD bus) {
  std::lock_guard<std::mutex> hold(bus_free_lock);
  if (bus_free_top < ZOVIR_BUS_PORTS) bus_free[bus_free_top++] = bus;
}

// Holds the logical port's write lock for a scope, so early returns release it too. Copying is
// deleted because a copy would unlock the same port a second time.
class LportWrite {
 public:
  explicit LportWrite(LPORT lport) : lport_(lport) { lockw_logical_port(ZOVIR_MODEL, lport_); }
  ~LportWrite() { unlockw_logical_port(ZOVIR_MODEL, lport_); }
  LportWrite(const LportWrite&) = delete;
  LportWrite& operator=(const LportWrite&) = delete;

 private:
  LPORT lport_;
};

// Returns false for a port out of range or without a task, and callers choose whether that
// deserves a report. A true result means the message was handed over, not that the task has acted
// on it.
bool zovir_main_task_send(LPORT lport, WORD type, const void* body, WORD length) {
  if (lport >= ZOVIR_LPORTS) return false;
  ZOVIR_LOGICAL_PORT& l = zovir_lport[lport];
  // Held across both the load and the send, because bus_remove_execute stops the task under the
  // same mutex. Without it the task could end between the two, and the message would go to a stale
  // task number.
  std::lock_guard<std::mutex> hold(l.cs_main_task);
  const TASKHDL task = l.main_task_no.load();
  if (task >= ZOVIR_NO_TASK) return false;
  exec_message_send(task, type, const_cast<void*>(body), length);
  return true;
}

// Does nothing while a handle is held, so setting a line up again on its old bus does not register
// the link twice. The bus record's device_index must be filled in first, since it is passed on
// here.
void register_link(WORD bus, LPORT lport) {
  ZOVIR_PORT& p = zovir_port_ctrl[bus];
  if (p.comled_hdl != kZovirNoHandle) return;
  p.comled_hdl = _comled_register6(ZOVIR_MODEL, lport, kLinkMs, 0, 0, p.device_index, "RCP", __FILE__, __LINE__);
}

// ---- Devices ----

// The device number set up with this serial number on the bus; ZOVIR_DEVICES none.
// Only slots in use count: a slot freed with its bus keeps its number, and a slot
// never used holds serial 0; neither may stand for a device being set up.
WORD device_by_serial(WORD bus, DWORD serial) {
  const ZovirBus& b = zovir_bus[bus];
  for (WORD i = 0; i < b.device_count; ++i) {
    const WORD d = b.device_list[i];
    if (zovir_port_ctrl[bus].devctrl[d].serial_no == serial) return d;
  }
  return ZOVIR_DEVICES;
}

// Drops the device's standing requests of each kind, closing the gaps in place and keeping the
// order. With entries for devices 2, 7, 2 and device 2 leaving, 7 moves to index 0 and the count
// becomes 1. The caller holds the bus lock.
void requests_delete_device(WORD bus, WORD device) {
  ZovirBus& b = zovir_bus[bus];
  for (WORD kind = 0; kind < NUM_RPPRQ; ++kind) {
    WORD kept = 0;
    for (WORD i = 0; i < b.request_count[kind]; ++i)
      if (b.requests[kind][i].device != device) b.requests[kind][kept++] = b.requests[kind][i];
    b.request_count[kind] = kept;
    // The entries have moved, so the old cursor may point past the end or at another request.
    // 0xFFFF makes request_check start again from index 0.
    b.request_next[kind] = 0xFFFF;
  }
}

// Compacts the ring from its head without moving the head. With head 1022 and devices 3, 5, 3, 7
// in slots 1022, 1023, 0, 1, dropping device 3 leaves 5 in slot 1022, 7 in slot 1023 and a count
// of 2. The write position never passes the read position, so no unread entry is overwritten.
void changes_drop_device(WORD bus, WORD device) {
  ZovirBus& b = zovir_bus[bus];
  WORD kept = 0;
  for (WORD i = 0; i < b.change_count; ++i) {
    const ZovirChange c = b.changes[(b.change_head + i) % ZOVIR_CHANGES];
    if (c.device != device) b.changes[(b.change_head + kept++) % ZOVIR_CHANGES] = c;
  }
  b.change_count = kept;
}

// Run by the port task for a device init message. The device gets a number, its slot is filled,
// and only then are the I/O map and the bus link told about it. A port without a bus is ignored.
void device_setup_execute(LPORT lport, DWORD serial, WORD base) {
  const WORD bus = zovir_lport[lport].port_idx;
  if (bus >= ZOVIR_BUS_PORTS) return;
  // The input table's lock comes before the bus's lock, as in device removal. Rebuilding the I/O
  // map touches both tables, and taking the locks in the other order could deadlock with another
  // thread.
  std::lock_guard<std::recursive_mutex> input_hold(zovir_rws_input_ctrl);
  std::lock_guard<std::recursive_mutex> bus_hold(zovir_bus[bus].lock);
  ZovirBus& b = zovir_bus[bus];
  if (device_by_serial(bus, serial) < ZOVIR_DEVICES) return;  // set up already: its base stays
  // The bus carries 16 devices: the lowest free number below 16 is taken.
  WORD at = b.free_top;
  // The stack is searched rather than popped because removals leave it unordered. The index
  // free_top serves as "none found", which happens once numbers 0 to 15 are all in use even though
  // higher slots remain free.
  for (WORD i = b.free_top; i-- > 0;)
    if (b.free_devices[i] < RPP_DEVICE_COUNT && (at == b.free_top || b.free_devices[i] < b.free_devices[at])) at = i;
  if (at == b.free_top) {
    REPORT_ERROR(RPT_WARNING, "Too many devices");
    return;
  }
  const WORD d = b.free_devices[at];
  // Fills the hole with the last entry. If the stack ends in 3, 0, 1, number 0 is taken, 1 moves
  // into its place and the stack then ends in 3, 1.
  b.free_devices[at] = b.free_devices[--b.free_top];
  ZOVIR_DEVC& slot = zovir_port_ctrl[bus].devctrl[d];
  // The buffers stay with the slot when its device is removed, so they are allocated once and
  // reused. A new device in a used slot therefore finds the earlier contents, not zeros.
  if (!slot.flash_pattern) {
    slot.flash_pattern = new BYTE[256 * 5]();
    slot.flash_mask = new BYTE[256 * 5]();
  }
  slot.logical_port = lport;
  slot.base_address = base;
  slot.serial_no = serial;
  slot.device_loc = b.device_count;
  b.device_list[b.device_count++] = d;
  // Must follow the entry in device_list, so that the rebuilt map can include the new device.
  // ZOVIR_BASE_NONE leaves the bus's own base as it is.
  zovir_io_map(bus, ZOVIR_BASE_NONE);
  rpp_device_setup(bus, d);
}

// Undoes a set-up under the same two locks. The device leaves the bus link and the list first,
// then its requests and changes are purged, so a later device given the same number does not
// inherit them.
void device_remove_execute(WORD bus, WORD d) {
  std::lock_guard<std::recursive_mutex> input_hold(zovir_rws_input_ctrl);
  std::lock_guard<std::recursive_mutex> bus_hold(zovir_bus[bus].lock);
  ZovirBus& b = zovir_bus[bus];
  rpp_device_remove(bus, d);
  WORD kept = 0;
  for (WORD i = 0; i < b.device_count; ++i)
    if (b.device_list[i] != d) b.device_list[kept++] = b.device_list[i];
  b.device_count = kept;
  zovir_port_ctrl[bus].devctrl[d].device_loc = 0xFFFF;
  requests_delete_device(bus, d);
  changes_drop_device(bus, d);
  zovir_io_map(bus, ZOVIR_BASE_NONE);
  // The number goes back last, once nothing in the bus's tables refers to it. The stack has room
  // because the number was taken from it at set-up.
  b.free_devices[b.free_top++] = d;
}

// ---- Standing requests and the change list ----

void request_add(WORD bus, WORD kind, WORD device, WORD location, WORD length) {
  if (kind >= NUM_RPPRQ || device >= ZOVIR_DEVICES) return;
  ZovirBus& b = zovir_bus[bus];
  std::lock_guard<std::recursive_mutex> hold(b.lock);
  for (WORD i = 0; i < b.request_count[kind]; ++i) {
    const ZovirRequest& r = b.requests[kind][i];
    if (r.device == device && r.location == location && r.length == length) return;
  }
  if (b.request_count[kind] >= ZOVIR_REQUESTS) return;
  b.requests[kind][b.request_count[kind]++] = ZovirRequest{location, length, device};
}

// Serves at most one request per call, alternating between the two kinds by the low bit of a
// running counter. The counter's wrap from 65535 to 0 keeps the alternation intact.
void request_check(WORD bus) {
  ZovirBus& b = zovir_bus[bus];
  std::lock_guard<std::recursive_mutex> hold(b.lock);
  const WORD kind = b.next_request_type & 1;
  // Returning before the counter moves lets a kind whose transmitter is busy keep its turn for the
  // next call.
  if (!rpp_tx_ready(bus, kind)) return;
  // The kinds take turns even while one has no request: otherwise an empty kind would
  // hold the turn for ever and the other's requests would never be served again.
  ++b.next_request_type;
  if (b.request_count[kind] == 0) {
    b.request_next[kind] = 0xFFFF;
    return;
  }
  WORD& next = b.request_next[kind];
  // Cycles through the list: with three requests the cursor goes 0xFFFF, 0, 1, 2, 0. The
  // comparison with the count also catches a cursor left beyond a shortened list.
  next = (next == 0xFFFF || next + 1 >= b.request_count[kind]) ? WORD{0} : static_cast<WORD>(next + 1);
  const ZovirRequest r = b.requests[kind][next];
  if (kind == RPPRQ_STDOUT) {
    // For this kind the location field carries the pattern number and the length is unused.
    zovir_standard_output_write(bus, r.device, static_cast<BYTE>(r.location));
  } else {
    rpp_refresh_memory_read(bus, r.device, r.location, r.length);
  }
}

// Sends the oldest change; TRUE when more wait.
bool change_next(WORD bus) {
  ZovirBus& b = zovir_bus[bus];
  std::lock_guard<std::recursive_mutex> hold(b.lock);
  if (b.change_count == 0) return false;
  const ZovirChange c = b.changes[b.change_head];
  b.change_head = static_cast<WORD>((b.change_head + 1) % ZOVIR_CHANGES);
  --b.change_count;
  zovir_standard_output_write(bus, c.device, c.pattern);
  return b.change_count != 0;
}

// ---- The port task ----

void zovir_general_evaluation(WORD bus) {
  if (gpi_hooks.tally_queue_logic_enable() || !gpi_hooks.xover_local_active(56)) return;
  SDVIDX devices[ZOVIR_OUTPUT_DEVICES];
  WORD n;
  {
    std::lock_guard<std::recursive_mutex> hold(zovir_bus[bus].lock);
    n = zovir_bus[bus].gpiout_count;
    // Works from a copy so that the bus lock is not held during the hook calls below. A device
    // added or removed meanwhile is not seen in this round.
    std::memcpy(devices, zovir_bus[bus].gpiout, n * sizeof devices[0]);
  }
  for (WORD i = 0; i < n; ++i) gpi_hooks.__tally_single(devices[i], nullptr, __FILE__, __LINE__);
}

// Unlike the general evaluation, this rewrites the outputs with the force flag set and has no
// condition on queue logic or on the active side.
void output_refresh(WORD bus) {
  SDVIDX devices[ZOVIR_OUTPUT_DEVICES];
  WORD n;
  {
    std::lock_guard<std::recursive_mutex> hold(zovir_bus[bus].lock);
    n = zovir_bus[bus].gpiout_count;
    std::memcpy(devices, zovir_bus[bus].gpiout, n * sizeof devices[0]);
  }
  for (WORD i = 0; i < n; ++i) zovir_output_status_update(devices[i], TRUE);
}

// Runs in the port task itself, so no message or bus cycle is in progress while its bus is taken
// apart. The port's write lock keeps a new set-up of the same line out until the end.
void bus_remove_execute(LPORT lport) {
  LportWrite hold(lport);
  ZOVIR_LOGICAL_PORT& l = zovir_lport[lport];
  const WORD bus = l.port_idx;
  if (bus < ZOVIR_BUS_PORTS) {
    ZovirBus& b = zovir_bus[bus];
    while (b.device_count > 0) device_remove_execute(bus, b.device_list[b.device_count - 1]);
    // Taken after the devices are gone: device_remove_execute needs the input table's lock first,
    // and holding the bus lock around that loop would reverse the order.
    std::lock_guard<std::recursive_mutex> bus_hold(b.lock);
    b.request_count[0] = b.request_count[1] = 0;
    b.request_next[0] = b.request_next[1] = 0xFFFF;
    b.change_count = 0;
  }
  AsyncUninstall(lport);
  {
    // Senders use this mutex too, so a message is posted either before the stop or after it, not
    // in the middle.
    std::lock_guard<std::mutex> task_hold(l.cs_main_task);
    gpi_task_stop(&l.main_task_no, false);
    l.task_created = FALSE;
    // A later set-up of the port is a first set-up again (with its own task).
    l.device_index = 0xFFFF;
  }
  l.port_idx = ZOVIR_BUS_NONE;
  if (bus < ZOVIR_BUS_PORTS) {
    ZOVIR_PORT& p = zovir_port_ctrl[bus];
    p.port_idx = ZOVIR_BUS_PORTS;
    bus_push(bus);
    if (p.comled_hdl == kZovirNoHandle) {
      REPORT_ERROR(RPT_FATAL, "");
    } else {
      comled_unregister(p.comled_hdl);
    }
    p.comled_hdl = kZovirNoHandle;
  }
}

// The port task. The logical port number itself is passed as the pointer value, so there is
// nothing to free.
DWORD zovir_task(void* arg) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(arg));
  if (lport >= ZOVIR_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  ZOVIR_LOGICAL_PORT& l = zovir_lport[lport];
  const TASKHDL self = l.main_task_no.load();
  _cfg_setup_wait(__FILE__, __LINE__);
  while (gpiport_setup_wait_in_progress()) exec_task_return(self);
  // Read once, after the configuration waits, and kept for the life of the task. This holds
  // because the bus is given up only by bus_remove_execute, which this task runs.
  const WORD bus = l.port_idx;
  if (bus >= ZOVIR_BUS_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  ZovirBus& b = zovir_bus[bus];
  LONG stamp = 0;
  exec_elapsed_time(&stamp);
  LONG accumulated = 0;
  LONG last_cycle = exec_time_stamp();
  for (;;) {
    WORD type = 0;
    BYTE body[16] = {};
    // The wait of 50 sets the pace of an idle bus: a timeout, a flag or an empty mailbox leads
    // straight to a bus cycle.
    const RETURN_CODE rc = exec_message_pend(self, &type, body, sizeof body, 50, nullptr);
    bool cycle = false;
    if (rc == EXEC_RET_TIMEOUT || rc == EXEC_RET_MAILBOX_FLAGGED || rc == EXEC_RET_MAILBOX_EMPTY) {
      cycle = true;
    } else if (rc == EXEC_RET_MAILBOX_FULL) {
      DWORD a = 0, c = 0;
      // The body is raw bytes, so the first two DWORDs are copied out instead of being read
      // through a cast pointer. Their meaning depends on the type: for a device init, a is the
      // serial number and c the base address.
      std::memcpy(&a, body, 4);
      std::memcpy(&c, body + 4, 4);
      switch (type) {
        case EXECMSG_SINGLE_EVALUATION_REQUEST:
          if (gpi_hooks.xover_local_active(56)) gpi_hooks.__tally_single(a, nullptr, __FILE__, __LINE__);
          break;
        case EXECMSG_PORT_REMOVE:
          bus_remove_execute(lport);
          exec_task_terminate(self);
        case EXECMSG_DEVICE_CHANGE: {
          std::lock_guard<std::recursive_mutex> hold(b.lock);
          // One change goes out per message, and the task posts to itself while more wait, so
          // other messages get a turn in between. If the transmitter is busy nothing is lost: the
          // entry stays queued and the bus cycle tries again.
          if (rpp_tx_ready(bus, RPPRQ_STDOUT) && change_next(bus))
            zovir_main_task_send(lport, EXECMSG_DEVICE_CHANGE, nullptr, 0);
          break;
        }
        case EXECMSG_DEVICE_UPDATE: output_refresh(bus); break;
        case EXECMSG_DEVICE_INIT:
          device_setup_execute(lport, a, static_cast<WORD>(c));
          zovir_general_evaluation(bus);
          break;
        case EXECMSG_INFO1: {
          WORD w[4];
          // Four WORDs in the order zovir_status_report packs them: kind, device, location,
          // length.
          std::memcpy(w, body, sizeof w);
          request_add(bus, w[0], w[1], w[2], w[3]);
          zovir_general_evaluation(bus);
          break;
        }
        case EXECMSG_DEVICE_WRITE:
          zovir_output_status_update(a, TRUE);
          zovir_general_evaluation(bus);
          break;
        default: zovir_general_evaluation(bus); break;
      }
    } else {
      REPORT_ERROR(RPT_SOFTWARE, "");
    }
    // A steady stream of messages (status reports asking for memory every few
    // milliseconds) would otherwise keep the bus cycle from ever running, and with it
    // the link's timer, address assignment and every request.
    if (!cycle && exec_elapsed_check(last_cycle) < 50) continue;
    // With messages arriving every 10 ms, the passes at 10, 20, 30 and 40 skip the cycle, and the
    // one at 50 runs it and restarts the measurement here.
    last_cycle = exec_time_stamp();
    // The bus cycle.
    {
      std::lock_guard<std::recursive_mutex> hold(b.lock);
      rpp_process(bus);
      // The activity link is renewed only when rpp_isr gives a nonzero result, so a silent bus
      // lets its 4000 ms run out.
      if (rpp_isr(bus) != 0 && zovir_port_ctrl[bus].comled_hdl != kZovirNoHandle)
        _comled_update(zovir_port_ctrl[bus].comled_hdl, kLinkMs, __FILE__, __LINE__);
    }
    bool posted = false;
    {
      std::lock_guard<std::recursive_mutex> hold(b.lock);
      if (rpp_tx_ready(bus, RPPRQ_STDOUT) && change_next(bus)) {
        zovir_main_task_send(lport, EXECMSG_DEVICE_CHANGE, nullptr, 0);
        posted = true;
      }
    }
    // Read on every cycle, but added up only when no further change was posted. Queued changes
    // thus hold standing requests back, and the time spent on them does not count towards the next
    // request.
    const LONG elapsed = exec_elapsed_time(&stamp);
    if (!posted) {
      accumulated += elapsed;
      // With cycles 50 ms apart the sum reaches 250 on the fifth, which serves one request. As the
      // kinds alternate, each gets a turn about every 500 ms.
      if (accumulated > 249) {
        accumulated = 0;
        request_check(bus);
      }
    }
    zovir_gpi_input_report_execute1();
    zovir_gpi_input_report_execute3();
  }
}

// The bus's serial line, link and task: the set-up's second half.
BOOL setup_execute(LPORT lport) {
  ZOVIR_LOGICAL_PORT& l = zovir_lport[lport];
  if (l.port_idx >= ZOVIR_BUS_PORTS) {
    const WORD bus = bus_pop();
    if (bus == ZOVIR_BUS_NONE) {
      REPORT_ERROR(RPT_FATAL, "Too many kmrpp ports defined");
      return FALSE;
    }
    l.port_idx = bus;
  }
  const WORD bus = l.port_idx;
  ZOVIR_PORT& p = zovir_port_ctrl[bus];
  p.logical_port = lport;
  p.port_idx = bus;
  p.device_index = l.device_index;
  register_link(bus, lport);
  const char* format = kZovirDefaultFormat;
  if (logical_port_format[lport][0]) {
    format = logical_port_format[lport];
    // For logical port 3 the variable is "_READVAR_COMM3_FORMAT". It is set only when the port has
    // its own format, not for the default.
    char name[40];
    MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
    gpi_hooks.set_variable(0xFFFF, 2, name, format);
  }
  if (AsyncInstall(lport, PS_RS485, format, rpp_interrupt, nullptr)) comm_device_port_register(p.device_index, bus);
  AsyncEnableInterrupt(lport, 3, 1);
  gpi_hooks.dbg_page_type_enable("RPP info");
  gpi_hooks.dbg_page_type_enable("ZOVIR");
  return TRUE;
}

}  // namespace

// Must run before any set-up, since it fills the free stacks and marks every map entry as
// unmapped. The bus link is initialised last, on tables already in their start state.
BOOL zovir_init() {
  zovir_records_init();
  {
    std::lock_guard<std::mutex> hold(bus_free_lock);
    // Filled in reverse so that the top entry, index 7, holds bus 0 and is handed out first. The
    // device stacks below follow the same pattern, with 0 at index 63.
    for (WORD i = 0; i < ZOVIR_BUS_PORTS; ++i) bus_free[i] = static_cast<WORD>(ZOVIR_BUS_PORTS - 1 - i);
    bus_free_top = ZOVIR_BUS_PORTS;
  }
  std::lock_guard<std::recursive_mutex> input_hold(zovir_rws_input_ctrl);
  for (ZOVIR_IO& e : zovir_input_ctrl) e = ZOVIR_IO{ZOVIR_BUS_PORTS, ZOVIR_DEVICES, 5, 0, 0, 0};
  for (WORD bus = 0; bus < ZOVIR_BUS_PORTS; ++bus) {
    ZovirBus& b = zovir_bus[bus];
    std::lock_guard<std::recursive_mutex> hold(b.lock);
    b.device_count = 0;
    b.free_top = ZOVIR_DEVICES;
    for (WORD i = 0; i < ZOVIR_DEVICES; ++i) b.free_devices[i] = static_cast<WORD>(ZOVIR_DEVICES - 1 - i);
    b.request_count[0] = b.request_count[1] = 0;
    b.request_next[0] = b.request_next[1] = 0xFFFF;
    b.next_request_type = 0;
    b.change_head = b.change_count = 0;
    b.gpiout_count = 0;
    for (ZOVIR_IO& e : b.output_ctrl) e = ZOVIR_IO{ZOVIR_BUS_PORTS, ZOVIR_DEVICES, 5, 0, 0, 0};
    for (ZovirPatterns& q : b.patterns) q.count = 0;
  }
  rpp_init();
  return TRUE;
}

// A device_index of 0xFFFF marks a line not yet served. The refusals return TRUE because the
// device is still bound, and they leave the line's recorded state untouched.
BOOL zovir_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  if (lport >= ZOVIR_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  LportWrite hold(lport);
  ZOVIR_LOGICAL_PORT& l = zovir_lport[lport];
  // The line is served for the one device that set it up: a second device on it is
  // bound but not served (no second install, which would flush the bus's line).
  if (l.device_index != 0xFFFF) {
    REPORT_ERROR(RPT_WARNING, "attempt to assign multiple kmrpp lines on one port");
    return TRUE;
  }
  // A line that already holds another device (a display, a router) stays that device's:
  // the kmrpp device is bound but not served, and its removal leaves the line alone.
  if (!first_device) {
    REPORT_ERROR(RPT_WARNING, "attempt to assign a kmrpp line to a port in use");
    return TRUE;
  }
  l.device_index = memidx_from_devidx(device_index);
  MySnprintf(l.format, sizeof l.format, "%s", format ? format : "");
  if (!setup_execute(lport)) {
    // No bus for the line: nothing is served, and a later set-up is a first one again.
    l.device_index = 0xFFFF;
    return FALSE;
  }
  // The task starts once its bus is recorded: it reads the bus port when it runs.
  std::lock_guard<std::mutex> task_hold(l.cs_main_task);
  if (!l.task_created)
    l.task_created = gpi_task_start(&l.main_task_no, zovir_task, kZovirTaskStack, lport) ? TRUE : FALSE;
  return TRUE;
}

// Only asks for the removal: the port task does the work later, so the line may still be in use
// when this returns.
BOOL zovir_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  if (lport >= ZOVIR_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  {
    // Only the removal of the device the line is served for ends the bus: one that was
    // bound but not served (a second device, or the line another device's) sends
    // nothing to the task, which would uninstall the line from under its owner.
    ZOVIR_LOGICAL_PORT& l = zovir_lport[lport];
    // The block ends before the send because zovir_main_task_send locks the same mutex, which is
    // not recursive; holding it across the call would deadlock.
    std::lock_guard<std::mutex> task_hold(l.cs_main_task);
    if (l.device_index == 0xFFFF || l.device_index != memidx_from_devidx(device_index)) return TRUE;
  }
  DWORD body[3] = {device_index, last_device, 0};
  if (!zovir_main_task_send(lport, EXECMSG_PORT_REMOVE, body, sizeof body)) REPORT_ERROR(RPT_SOFTWARE, "");
  return TRUE;
}

// This function and the two below have no work to do for this model and simply report success.
BOOL zovir_init_fnc(PPORT, MEMIDX, MEMIDX, WORD) { return TRUE; }
BOOL zovir_remote_setup_fnc(WORD) { return TRUE; }
BOOL zovir_take_fnc(COMTAKE_EVENT, MEMIDX, MEMIDX, MEMIDX, MEMIDX*) { return TRUE; }

// The task has no case of its own for this message; it lands in the default branch, which
// evaluates the whole bus. The type and index are ignored.
void zovir_change_fnc(LPORT lport, UNIT_TYPE, MEMIDX) {
  if (!zovir_main_task_send(lport, EXECMSG_GENERAL_EVALUATION_REQUEST, nullptr, 0))
    REPORT_ERROR(RPT_INFO, "Shut-down kmrpp port informed of change (ignored)");
}

// A port number out of range fails in the send like a port without a task, so both end in the same
// report.
void zovir_evaluation_request(UNIT_TYPE, SDTYPE, PPORT physical_port, SDVIDX statdev_index) {
  const LPORT lport = _get_logical_port(ZOVIR_MODEL, physical_port, TRUE);
  const DWORD body = statdev_index;
  if (!zovir_main_task_send(lport, EXECMSG_SINGLE_EVALUATION_REQUEST, &body, sizeof body))
    REPORT_ERROR(RPT_INFO, "Shut-down kmrpp port informed of change (ignored)");
}

BOOL zovir_device_setup(WORD physical_port, DWORD serial_no, DWORD base_address) {
  const LPORT lport = _get_logical_port(ZOVIR_MODEL, physical_port, TRUE);
  // The low 16 bits are kept here and in zovir_status_report, so both find the same device:
  // 0x12345 is stored and looked up as 0x2345.
  const DWORD body[2] = {serial_no & 0xFFFF, base_address};
  if (!zovir_main_task_send(lport, EXECMSG_DEVICE_INIT, body, sizeof body)) REPORT_ERROR(RPT_FATAL, "");
  return TRUE;
}

// Posts a standing request for the memory range and formats the text without waiting for the bus
// to answer it. Repeated reports of the same range do not lengthen the request list, because
// request_add ignores duplicates.
void zovir_status_report(PPORT physical_port, DWORD device_id, char* buffer, WORD buffer_length, DWORD location,
                         DWORD length, WORD format) {
  const LPORT lport = _get_logical_port(ZOVIR_MODEL, physical_port, TRUE);
  if (lport >= ZOVIR_LPORTS || zovir_lport[lport].port_idx >= ZOVIR_BUS_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  const WORD bus = zovir_lport[lport].port_idx;
  WORD device;
  {
    std::lock_guard<std::recursive_mutex> hold(zovir_bus[bus].lock);
    device = device_by_serial(bus, device_id & 0xFFFF);
  }
  // Covers an unknown serial number too, since device_by_serial returns 64 for it. The buffer is
  // not touched on this path.
  if (device >= RPP_DEVICE_COUNT) {
    if (lport == debug_channel)
      dbg_printf("\nZOVIR: lport %d: Unkown memory read device serialno=%ld ", lport, static_cast<long>(device_id));
    return;
  }
  const WORD body[4] = {RPPRQ_MEM, device, static_cast<WORD>(location), static_cast<WORD>(length)};
  zovir_main_task_send(lport, EXECMSG_INFO1, body, sizeof body);
  std::lock_guard<std::recursive_mutex> hold(zovir_bus[bus].lock);
  rpp_memory_read(bus, device, buffer, buffer_length, location, static_cast<WORD>(length), format);
}

void zovir_restart() {
  for (LPORT lport = 0; lport < ZOVIR_LPORTS; ++lport) {
    LportWrite hold(lport);
    const WORD bus = zovir_lport[lport].port_idx;
    if (bus >= ZOVIR_BUS_PORTS) continue;
    ZOVIR_PORT& p = zovir_port_ctrl[bus];
    if (p.comled_hdl != kZovirNoHandle) comled_unregister(p.comled_hdl);
    // Must be cleared before register_link, which would otherwise take the link as still
    // registered and return at once.
    p.comled_hdl = kZovirNoHandle;
    register_link(bus, lport);
  }
}

// ---- Used by the I/O side ----

void zovir_change_setup(WORD bus, WORD device, BYTE pattern) {
  ZovirBus& b = zovir_bus[bus];
  {
    std::lock_guard<std::recursive_mutex> hold(b.lock);
    if (b.change_count >= ZOVIR_CHANGES) {
      REPORT_ERROR(RPT_WARNING, "Too many requests");
      return;
    }
    // The tail is derived from head and count: head 1020 with 10 entries gives slot 1030 % 1024 =
    // 6.
    b.changes[(b.change_head + b.change_count) % ZOVIR_CHANGES] = ZovirChange{device, pattern};
    ++b.change_count;
  }
  zovir_main_task_send(zovir_port_ctrl[bus].logical_port, EXECMSG_DEVICE_CHANGE, nullptr, 0);
}

// The pattern travels in the location field with length 0, so the duplicate check in request_add
// works per device and pattern.
void zovir_request_setup_stdout(WORD bus, WORD device, BYTE pattern) {
  request_add(bus, RPPRQ_STDOUT, device, pattern, 0);
}

bool zovir_send(LPORT lport, WORD type, const void* body, WORD length) {
  return zovir_main_task_send(lport, type, body, length);
}

// Out-of-range arguments give 0, the same as a bus without requests of that kind.
WORD zovir_request_count(WORD port_idx, WORD kind) {
  if (port_idx >= ZOVIR_BUS_PORTS || kind >= NUM_RPPRQ) return 0;
  std::lock_guard<std::recursive_mutex> hold(zovir_bus[port_idx].lock);
  return zovir_bus[port_idx].request_count[kind];
}
