// The KML21 device model (see kml21.h): ports, decoders, standing requests, the port
// task and the status report.
#include "gpi/kml21.h"

#include <cstdint>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpi_task.h"
#include "gpi/ln21rdr.h"
#include "platform/bformat.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/routerio.h"

KML21_PORT kml21_port_ctrl[KML21_PORTS];
// Maps a logical port to its slot in kml21_port_ctrl, or holds kKml21None when the port is not
// bound. It is atomic because port_ptr and kml21_wake read it without a lock.
std::atomic<WORD> kml21_port_by_logical_port[KML21_LPORTS];

namespace {

// Applies only when the logical port has no entry of its own in logical_port_format.
constexpr const char* kKml21DefaultFormat = "38400/8/e/1";
constexpr LONG kKml21LedMs = 4000;
constexpr DWORD kKml21TaskStack = 16384;
constexpr WORD kKml21None = 0xFFFF;
constexpr WORD kRioeOutputNew = 1;
constexpr WORD kRioeOutputNameDelete = 9;

// Indexed by logical port, not by slot, so the lock stays the same when a slot passes to another
// port. It is recursive because kml21_remove_execute and kml21_device_setup_execute hold it while
// they call kml21_device_remove_execute, which takes it again.
std::recursive_mutex kml21_rws_port[KML21_LPORTS];
std::mutex port_free_lock;
WORD kml21prtfreelist[KML21_PORTS];
WORD kml21prttop = 0;

using Kml21Hold = std::lock_guard<std::recursive_mutex>;

// Null means either an lport out of range or one with no slot. A non-null result therefore also
// proves that lport is a valid index into kml21_rws_port.
KML21_PORT* port_ptr(WORD lport) {
  const WORD port = kml21_port_of(lport);
  return port < KML21_PORTS ? &kml21_port_ctrl[port] : nullptr;
}

WORD port_pop() {
  std::lock_guard<std::mutex> hold(port_free_lock);
  return kml21prttop == 0 ? kKml21None : kml21prtfreelist[--kml21prttop];
}
void port_push(WORD port) {
  std::lock_guard<std::mutex> hold(port_free_lock);
  if (kml21prttop < KML21_PORTS) kml21prtfreelist[kml21prttop++] = port;
}

// Leaves logical_port and device_index to the caller. It overwrites comled_handle without
// unregistering it, so the handle must already have been given back. The free lists are filled in
// descending order, so the first number popped is 0, then 1, and so on.
void port_reset(KML21_PORT& p) {
  p.main_task_no.store(TASK_NONE);
  p.comled_handle = kKml21None;
  for (WORD i = 0; i < KML21_DEVICES; ++i) p.kml21devfreelist[i] = static_cast<WORD>(KML21_DEVICES - 1 - i);
  p.kml21devtop = KML21_DEVICES;
  for (WORD i = 0; i < KML21_REQUESTS; ++i) p.kml21reqfreelist[i] = static_cast<WORD>(KML21_REQUESTS - 1 - i);
  p.kml21reqtop = KML21_REQUESTS;
  p.device_count = p.request_count = 0;
  p.next_device = p.next_request = kKml21None;
  for (WORD& w : p.device_lookup) w = KML21_NO_DEVICE;
  for (KML21_DEVC& d : p.devctrl) d = KML21_DEVC{0xFFFF, kKml21None, kKml21None, 0};
  for (KML21_MREQ& r : p.reqctrl) r = KML21_MREQ{0, 0, KML21_NO_DEVICE, kKml21None};
}

bool kml21_send(WORD lport, WORD type, const void* body, WORD length) {
  KML21_PORT* p = port_ptr(lport);
  if (!p) return false;
  // The task number is read and used under the lock that also covers gpi_task_start and
  // gpi_task_stop, so the task cannot be stopped between the check and the send.
  std::lock_guard<std::mutex> hold(p->cs_main_task);
  const TASKHDL task = p->main_task_no.load();
  if (task >= TASK_NONE) return false;
  exec_message_send(task, type, body, length);
  return true;
}

// ---- Requests (under the logical port's lock) ----

void request_free(KML21_PORT& p, WORD r) {
  p.reqctrl[r] = KML21_MREQ{0, 0, KML21_NO_DEVICE, kKml21None};
  if (p.kml21reqtop < KML21_REQUESTS) p.kml21reqfreelist[p.kml21reqtop++] = r;
}

// Takes the requests that `drop` names off request_list.
template <class F>
void request_list_filter(KML21_PORT& p, F drop) {
  // Compacts the list in place: kept never runs ahead of i, so only entries already read are
  // overwritten. With the list 4, 7, 2 and request 7 dropped, the result is 4, 2, and the
  // request_loc of request 2 changes from 2 to 1.
  WORD kept = 0;
  for (WORD i = 0; i < p.request_count; ++i) {
    const WORD r = p.request_list[i];
    if (drop(p.reqctrl[r])) {
      request_free(p, r);
    } else {
      p.reqctrl[r].request_loc = kept;
      p.request_list[kept++] = r;
    }
  }
  p.request_count = kept;
  // Positions have shifted, so the old cursor could point at another request; the rotation starts
  // again from the front.
  p.next_request = kKml21None;
}

void kml21_request_list_remove(KML21_PORT& p) {
  request_list_filter(p, [](const KML21_MREQ&) { return true; });
}
void kml21_request_device_remove(KML21_PORT& p, WORD device_no) {
  request_list_filter(p, [device_no](const KML21_MREQ& r) { return r.device_no == device_no; });
}

void kml21_request_setup(KML21_PORT& p, WORD device_no, WORD location, WORD length) {
  // Each status report calls this, so an identical request must not take a second entry. An entry
  // stays listed until its decoder or the port is removed.
  for (WORD i = 0; i < p.request_count; ++i) {
    const KML21_MREQ& r = p.reqctrl[p.request_list[i]];
    if (r.device_no == device_no && r.location == location && r.length == length) return;
  }
  if (p.kml21reqtop == 0) {
    REPORT_ERROR(RPT_WARNING, "Too many requests");
    return;
  }
  const WORD n = p.kml21reqfreelist[--p.kml21reqtop];
  p.reqctrl[n] = KML21_MREQ{location, length, device_no, p.request_count};
  p.request_list[p.request_count++] = n;
}

bool kml21_request_next(KML21_PORT& p, KML21_MREQ* out) {
  if (p.request_count == 0) {
    p.next_request = kKml21None;
    return false;
  }
  // A cursor that is unset or past the end falls back to 0. With three requests, successive calls
  // use positions 0, 1, 2 and then 0 again.
  const WORD at = p.next_request == kKml21None || p.next_request >= p.request_count ? WORD{0} : p.next_request;
  *out = p.reqctrl[p.request_list[at]];
  p.next_request = static_cast<MEMIDX>(at + 1 < p.request_count ? at + 1 : 0);
  return true;
}

// ---- Decoders (in the port task) ----

void device_list_remove(KML21_PORT& p, WORD n) {
  // The remaining decoders keep their order and each device_loc follows its new position. The
  // removed one gets kKml21None there, which kml21_device_remove_execute reads as not listed.
  WORD kept = 0;
  for (WORD i = 0; i < p.device_count; ++i) {
    const WORD d = p.device_list[i];
    if (d == n) continue;
    p.devctrl[d].device_loc = kept;
    p.device_list[kept++] = d;
  }
  p.device_count = kept;
  p.devctrl[n].device_loc = kKml21None;
  p.next_device = kKml21None;
}

// Removes the decoder of a router output. Only a listed decoder's number goes back to
// the free list, and the output's info slot 0 is cleared, so that a second deletion
// event frees nothing.
void kml21_device_remove_execute(WORD lport, MEMIDX output) {
  KML21_PORT* pp = port_ptr(lport);
  if (!pp) return;
  KML21_PORT& p = *pp;
  Kml21Hold hold(kml21_rws_port[lport]);
  WORD set_up = 0, n = kKml21None;
  router_output_info_get(output, 0, &set_up);
  if (set_up != 1) return;
  router_output_info_get(output, 1, &n);
  router_output_info_set(output, 0, 0);
  // The number in info slot 1 counts only if that decoder is listed and still belongs to this
  // output; otherwise another output's decoder could be removed.
  if (n >= KML21_DEVICES || p.devctrl[n].device_loc == kKml21None || p.devctrl[n].device_index != output) return;
  ln21rdr_device_remove(lport, n);
  device_list_remove(p, n);
  // The id must be read before the record is reset below, since it is the key to device_lookup,
  // where id 1 is at index 0 and id 128 at index 127.
  const WORD id = p.devctrl[n].device_id;
  if (id >= 1 && id <= 128 && p.device_lookup[id - 1] == n) p.device_lookup[id - 1] = KML21_NO_DEVICE;
  kml21_request_device_remove(p, n);
  p.devctrl[n] = KML21_DEVC{0xFFFF, kKml21None, kKml21None, 0};
  if (p.kml21devtop < KML21_DEVICES) p.kml21devfreelist[p.kml21devtop++] = n;
}

// The decoder id that begins a device name; 0 none.
WORD leading_id(const char* name) {
  DWORD v = 0;
  int digits = 0;
  // Six digits at most keep v below one million, so it cannot overflow. "12 Hall" gives 12, while
  // "200" and "Hall" both give 0.
  for (; name[digits] >= '0' && name[digits] <= '9' && digits < 6; ++digits) v = v * 10 + static_cast<DWORD>(name[digits] - '0');
  return digits == 0 || v > 128 ? WORD{0} : static_cast<WORD>(v);
}

WORD kml21_device_setup_execute(WORD lport, MEMIDX router_index, MEMIDX output) {
  KML21_PORT* pp = port_ptr(lport);
  if (!pp) return kKml21None;
  KML21_PORT& p = *pp;
  char name[22] = {};
  const WORD got = _get_router_output_name(router_index, name, 21, 1, output, __FILE__, __LINE__);
  if (got == 0) return kKml21None;
  const WORD id = leading_id(name);
  if (id == 0) return kKml21None;
  Kml21Hold hold(kml21_rws_port[lport]);
  // An output initialised again: its decoder is set up anew, never twice.
  WORD set_up = 0;
  router_output_info_get(output, 0, &set_up);
  // This comes before the id check, because otherwise an output that keeps its id would collide
  // with its own old decoder. If the new id belongs to another output's decoder, this output ends
  // up with none.
  if (set_up == 1) kml21_device_remove_execute(lport, output);
  if (p.device_lookup[id - 1] != KML21_NO_DEVICE) {
    REPORT_ERROR(RPT_WARNING, "Decoder id in use");
    return kKml21None;
  }
  if (p.kml21devtop == 0) {
    REPORT_ERROR(RPT_WARNING, "Too many devices");
    return kKml21None;
  }
  const WORD n = p.kml21devfreelist[--p.kml21devtop];
  // The current device_count is stored as device_loc because the append to device_list below puts
  // the decoder at exactly that position.
  p.devctrl[n] = KML21_DEVC{lport, p.device_count, output, id};
  p.device_lookup[id - 1] = n;
  router_output_info_set(output, 0, 1);
  router_output_info_set(output, 1, n);
  p.device_list[p.device_count++] = n;
  ln21rdr_device_setup(lport, n);
  return n;
}

// Runs in the port's own task, on EXECMSG_PORT_REMOVE. Decoders and requests go first, then the
// line, the task, and last the slot.
void kml21_remove_execute(WORD lport) {
  KML21_PORT* pp = port_ptr(lport);
  if (!pp) return;
  KML21_PORT& p = *pp;
  Kml21Hold hold(kml21_rws_port[lport]);
  // Both branches take decoder n off the list, so the count falls with each pass. The test on
  // set_up and slot matches what kml21_device_remove_execute itself requires; without it that call
  // could return early and the loop would not end.
  while (p.device_count > 0) {
    const WORD n = p.device_list[p.device_count - 1];
    const MEMIDX output = p.devctrl[n].device_index;
    WORD set_up = 0, slot = kKml21None;
    router_output_info_get(output, 0, &set_up);
    router_output_info_get(output, 1, &slot);
    if (set_up == 1 && slot == n) {
      kml21_device_remove_execute(lport, output);
    } else {
      // The output's record no longer names this decoder: it goes all the same.
      ln21rdr_device_remove(lport, n);
      device_list_remove(p, n);
      p.device_lookup[p.devctrl[n].device_id - 1] = KML21_NO_DEVICE;
      kml21_request_device_remove(p, n);
      if (p.kml21devtop < KML21_DEVICES) p.kml21devfreelist[p.kml21devtop++] = n;
    }
  }
  kml21_request_list_remove(p);
  AsyncUninstall(lport);
  {
    // Keeps kml21_send from posting to the task while it is being stopped.
    std::lock_guard<std::mutex> task_hold(p.cs_main_task);
    gpi_task_stop(&p.main_task_no, false);
  }
  // The mapping is cleared before the slot goes back to the free list. In the other order,
  // kml21_setup could give the slot to a second logical port while this one still led to it.
  const WORD port = kml21_port_by_logical_port[lport].exchange(kKml21None);
  if (p.comled_handle != kKml21None) comled_unregister(p.comled_handle);
  p.comled_handle = kKml21None;
  if (port < KML21_PORTS) port_push(port);
}

// 1 the port is removed, 2 woken, 3 time-out, 4 a message was handled.
int kml21_task_pend(WORD lport, KML21_PORT& p, TASKHDL self) {
  WORD type = 0;
  // Messages posted in this module carry one or two words: router index and output for a decoder
  // set-up, the output alone for a deletion. The words of a port removal are not read.
  WORD body[10] = {};
  const RETURN_CODE rc = exec_message_pend(self, &type, body, sizeof body, 250, nullptr);
  if (rc == EXEC_RET_MAILBOX_FLAGGED) return 2;
  if (rc == EXEC_RET_TIMEOUT || rc == EXEC_RET_MAILBOX_EMPTY) return 3;
  if (rc != EXEC_RET_MAILBOX_FULL) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return 3;
  }
  switch (type) {
    case EXECMSG_DEVICE_INIT: kml21_device_setup_execute(lport, body[0], body[1]); break;
    case EXECMSG_DEVICE_DELETE: kml21_device_remove_execute(lport, body[0]); break;
    case EXECMSG_PORT_REMOVE: kml21_remove_execute(lport); return 1;
    default: break;
  }
  (void)p;
  return 4;
}

void kml21_message_check(WORD lport) {
  Kml21Hold hold(kml21_rws_port[lport]);
  ln21rdr_process(lport);
}

DWORD kml21_task(void* arg) {
  const WORD lport = static_cast<WORD>(reinterpret_cast<uintptr_t>(arg));
  KML21_PORT* pp = port_ptr(lport);
  if (!pp) return 0;
  KML21_PORT& p = *pp;
  // A local copy, because after a port removal the slot may already belong to another logical port
  // and must not be used again by this task.
  const TASKHDL self = p.main_task_no.load();
  _cfg_setup_wait(__FILE__, __LINE__);
  while (!exec_task_return(self)) {
    const int r = kml21_task_pend(lport, p, self);
    if (r == 1) exec_task_terminate(self);
    // A time-out also runs the reader, so it keeps being processed when nothing wakes the task.
    // After a handled message the loop goes straight back to waiting.
    if (r == 2 || r == 3) {
      kml21_message_check(lport);
      if (r == 2 && ln21rdr_isr(lport) && p.comled_handle != kKml21None) _comled_update(p.comled_handle, kKml21LedMs, __FILE__, __LINE__);
    }
  }
  return 0;
}

}  // namespace

// An unbound port and one out of range give the same kKml21None, so callers need only compare the
// result with KML21_PORTS.
WORD kml21_port_of(WORD lport) { return lport < KML21_LPORTS ? kml21_port_by_logical_port[lport].load() : kKml21None; }

// Decoder ids start at 1, so 0 stands for no decoder.
WORD kml21_device_id(WORD lport, WORD device_no) {
  KML21_PORT* p = port_ptr(lport);
  return p && device_no < KML21_DEVICES ? p->devctrl[device_no].device_id : WORD{0};
}

// Reads two atomics and takes no lock here, so a caller does not wait behind a holder of the
// port's lock. Without a bound port or a running task it does nothing.
void kml21_wake(WORD lport) {
  KML21_PORT* p = port_ptr(lport);
  if (!p) return;
  const TASKHDL task = p->main_task_no.load();
  if (task < TASK_NONE) exec_message_wake(task);
}

// Issues at most one read per call, and successive calls rotate through the standing requests. A
// request of length 0 uses up its turn without a read.
void kml21_request_check(WORD lport) {
  KML21_PORT* pp = port_ptr(lport);
  if (!pp) return;
  Kml21Hold hold(kml21_rws_port[lport]);
  KML21_MREQ r{};
  if (!kml21_request_next(*pp, &r)) return;
  if (r.device_no < KML21_DEVICES && r.length != 0)
    ln21rdr_read_memory_data(lport, pp->devctrl[r.device_no].device_id, r.location, r.length);
}

BOOL kml21_init() {
  {
    std::lock_guard<std::mutex> hold(port_free_lock);
    for (WORD i = 0; i < KML21_PORTS; ++i) kml21prtfreelist[i] = static_cast<WORD>(KML21_PORTS - 1 - i);
    kml21prttop = KML21_PORTS;
  }
  for (KML21_PORT& p : kml21_port_ctrl) {
    p.logical_port = 0xFFFF;
    p.device_index = 0xFFFFFFFF;
    port_reset(p);
  }
  // Must happen before any set-up: a zero-initialised entry would read as slot 0, so every logical
  // port would seem to be bound already.
  for (auto& e : kml21_port_by_logical_port) e.store(kKml21None);
  ln21rdr_init();
  return TRUE;
}

BOOL kml21_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  if (lport >= KML21_LPORTS) {
    REPORT_ERROR(RPT_WARNING, "kml21: no such logical port");
    return FALSE;
  }
  // A further router on the line is accepted with TRUE but gets nothing, and the slot's
  // device_index stays that of the served one.
  if (!first_device) {
    REPORT_ERROR(RPT_WARNING, "attempt to assign multiple kml21 lines on one port");
    return TRUE;
  }
  const char* format = kKml21DefaultFormat;
  if (logical_port_format[lport][0]) {
    format = logical_port_format[lport];
    char name[40];
    MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
    gpi_hooks.set_variable(0xFFFF, 2, name, format);
  }
  if (kml21_port_of(lport) != kKml21None) return FALSE;
  const WORD port = port_pop();
  if (port == kKml21None) {
    char text[80];
    MySnprintf(text, sizeof text, "kml21: no free port for logical port %d", lport);
    REPORT_ERROR(RPT_WARNING, text);
    return FALSE;
  }
  KML21_PORT& p = kml21_port_ctrl[port];
  // The slot is reset before it is published in the map, so whoever finds it there sees empty
  // lists and no task.
  port_reset(p);
  p.logical_port = lport;
  kml21_port_by_logical_port[lport].store(port);
  // Held until set-up returns, so reports and decoder messages that arrive early wait until the
  // line and task are in place.
  Kml21Hold hold(kml21_rws_port[lport]);
  if (p.comled_handle == kKml21None)
    p.comled_handle = _comled_register4(KML21_MODEL, lport, kKml21LedMs, 0, 0, device_index, __FILE__, __LINE__);
  if (!AsyncInstall(lport, PS_RS485, format, ln21rdr_interrupt, nullptr)) {
    // The device did not open: the port goes back as it came.
    kml21_port_by_logical_port[lport].store(kKml21None);
    if (p.comled_handle != kKml21None) comled_unregister(p.comled_handle);
    p.comled_handle = kKml21None;
    port_push(port);
    char text[80];
    MySnprintf(text, sizeof text, "kml21: logical port %d did not open", lport);
    REPORT_ERROR(RPT_WARNING, text);
    return FALSE;
  }
  // Recorded only once the line is open; kml21_remove compares against it to recognise the served
  // router.
  p.device_index = device_index;
  comm_device_port_register(static_cast<MEMIDX>(device_index), port);
  {
    std::lock_guard<std::mutex> task_hold(p.cs_main_task);
    gpi_task_start(&p.main_task_no, kml21_task, kKml21TaskStack, lport);
  }
  // Comes after the task start, since a wake finds no task to reach before then.
  _AsyncEnableInterrupt(lport, 3, 1, __LINE__);
  return TRUE;
}

// TRUE does not mean that the port is gone: the removal is only posted, and the port's task
// carries it out later.
BOOL kml21_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  // Only the removal of the router the port is served for ends its task and line: a
  // second KML21 router, bound but refused, leaves the served one's port as it is.
  const WORD port = kml21_port_of(lport);
  if (port >= KML21_PORTS || kml21_port_ctrl[port].device_index != device_index) return TRUE;
  const WORD body[2] = {static_cast<WORD>(device_index), static_cast<WORD>(last_device)};
  kml21_send(lport, EXECMSG_PORT_REMOVE, body, sizeof body);
  return TRUE;
}

// Turns router events into messages, so that decoders are set up and removed in the port's task
// and not in the caller's thread. Other events are ignored.
BOOL kml21_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  const WORD lport = _get_logical_port(KML21_MODEL, physical_port, TRUE);
  if (io_event == kRioeOutputNew) {
    const WORD body[2] = {router_index, io_index};
    kml21_send(lport, EXECMSG_DEVICE_INIT, body, sizeof body);
  } else if (io_event == kRioeOutputNameDelete) {
    const WORD body[1] = {io_index};
    kml21_send(lport, EXECMSG_DEVICE_DELETE, body, sizeof body);
  }
  return TRUE;
}

// Here device_id is the decoder's id from 1 to 128, which device_lookup turns into its table
// number n. On an early return the buffer is left untouched.
void kml21_status_report(PPORT physical_port, DWORD device_id, char* buffer, WORD buffer_length, DWORD location,
                         DWORD length, WORD format) {
  const WORD lport = _get_logical_port(KML21_MODEL, physical_port, TRUE);
  const WORD port = kml21_port_of(lport);
  if (port >= KML21_PORTS) return;
  KML21_PORT& p = kml21_port_ctrl[port];
  Kml21Hold hold(kml21_rws_port[lport]);
  if (device_id < 1 || device_id > 128) return;
  const WORD n = p.device_lookup[device_id - 1];
  if (n >= KML21_DEVICES) return;
  // Makes the range a standing request, so later kml21_request_check calls keep reading it from
  // the decoder.
  kml21_request_setup(p, n, static_cast<WORD>(location), static_cast<WORD>(length));
  ln21rdr_get_request_data(port, n, buffer, buffer_length, location, static_cast<WORD>(length), format);
}

// Waits for the port's lock, so the count is not taken while a removal is rebuilding the list.
WORD kml21_device_count(WORD lport) {
  KML21_PORT* p = port_ptr(lport);
  if (!p) return 0;
  Kml21Hold hold(kml21_rws_port[lport]);
  return p->device_count;
}

// Counts distinct requests, since kml21_request_setup skips duplicates.
WORD kml21_request_count(WORD lport) {
  KML21_PORT* p = port_ptr(lport);
  if (!p) return 0;
  Kml21Hold hold(kml21_rws_port[lport]);
  return p->request_count;
}
