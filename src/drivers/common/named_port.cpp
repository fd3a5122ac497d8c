// Frame of the drivers that serve named ports (see named_port.h).
#include "drivers/common/named_port.h"

#include <cstdio>
#include <cstring>

#include "comm/comm_port_lock.h"
#include "comm/comm_wait.h"
#include "config/cfg_setup.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"
#include "tally/tally_sdr.h"

namespace {

constexpr BYTE kNportDriverLockLevel = 32;
constexpr BYTE kNportPortLockLevel = 37;
constexpr DWORD kNportHoldoffMs = 1000;
constexpr DWORD kNportPassMs = 500;
constexpr DWORD kNportNewDeviceMs = 20;
constexpr DWORD kNportSlotMs = 1000;
constexpr LONG kNportStartupMs = 10000;
constexpr WORD kNportChangeoverNode = 56;

NPORT_CTRL& nport_ctrl_of(NPORT_DRIVER& d, WORD port) { return *d.port_ctrl[port]; }

WORD nport_word_get(SDVIDX index, WORD n) { return statdev_info_get(index, n, nullptr); }
void nport_word_set(SDVIDX index, WORD n, WORD v) { statdev_info_set(index, n, v); }

bool nport_port_handle_none(SDVIDX sdvidx) { return ((sdvidx >> 16) & 0x7FF) == 0x7FF; }

void nport_changed_bit_set(NPORT_DRIVER& d, WORD port, bool set) {
  if (set)
    d.changed_ports |= (uint64_t{1} << port);
  else
    d.changed_ports &= ~(uint64_t{1} << port);
}

// TRUE while the device is registered with this driver port (its marker and port
// words). Read under a lock the removal takes (the port lock, or the list's own
// section), it tells a device the port may still send, evaluate or post from one
// whose removal has taken it away, or whose record another device has since taken.
bool nport_owned(NPORT_DRIVER& d, WORD port, SDVIDX index) {
  return index != SDVIDX_NULL && nport_word_get(index, d.cfg.words.marker) == d.cfg.marker &&
         nport_word_get(index, d.cfg.words.port) == port;
}

}  // namespace

bool nport_device_check(NPORT_DRIVER& d, WORD port, SDVIDX index, WORD node) {
  if (nport_owned(d, port, index)) return true;
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  if (d.cfg.debug_lines())
    dbg_printf("\n%s(%d): device %x left the port without its removal ", d.cfg.names.tag, port,
               static_cast<unsigned>(index));
  unqueueSDV(c.sdv_queue_user[NPORT_USER_DEVICES], nullptr, node, &c.device_list.start, &c.device_list.end);
  return false;
}

namespace {

// Takes the head device of a list; SDVIDX_NULL when empty.
SDVIDX nport_list_take(WORD user, QUEUE_START* q) {
  SDVIDX index = SDVIDX_NULL;
  if (q->start == 0xFFFF) return index;
  unqueueSDV(user, &index, q->start, &q->start, &q->end);
  return index;
}

// Takes the head of the evaluation list under the queue lock; SDVIDX_NULL when empty.
SDVIDX nport_evaluation_take(NPORT_CTRL& c) {
  const WORD user = c.sdv_queue_user[NPORT_USER_EVALUATE];
  queueSDV_lockw(user);
  const SDVIDX index = nport_list_take(user, &c.evaluation_list);
  queueSDV_unlockw(user);
  return index;
}

void nport_mailbox_empty(MAILBOX* mbx) {
  MAILBOX_DATA data{};
  exec_mailbox_post(data, mbx);
  exec_mailbox_pend(&data, mbx, 20);
}

void nport_evaluation_ask(NPORT_CTRL& c) {
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
    c.evaluation_request = TRUE;
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

// Takes every node of `index` off one list of user `user` (the list's lock held).
void nport_list_forget(WORD user, QUEUE_START* q, SDVIDX index) {
  for (WORD node = q->start; node != 0xFFFF;) {
    SDVIDX at = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &at, node);
    if (at == index) unqueueSDV(user, nullptr, node, &q->start, &q->end);
    if (next == node) return;
    node = next;
  }
}

// A device being removed leaves the port's changed, new and evaluation lists (under the
// port lock): the port's task must never send, evaluate or lock a device whose record
// is gone, or one that another device has since been made on.
void nport_forget(NPORT_CTRL& c, SDVIDX index) {
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    nport_list_forget(c.sdv_queue_user[NPORT_USER_CHANGED], &c.changed_rdu, index);
  }
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    nport_list_forget(c.sdv_queue_user[NPORT_USER_NEW], &c.new_rdu, index);
  }
  std::lock_guard<std::recursive_mutex> ev(c.cs_evaluate);
  const WORD user = c.sdv_queue_user[NPORT_USER_EVALUATE];
  queueSDV_lockw(user);
  nport_list_forget(user, &c.evaluation_list, index);
  queueSDV_unlockw(user);
}

// Takes the device off its port: its marker, its place in the port's device list, what the
// port kept of it, and the driver's own record. Under the port lock.
static void nport_unlink(NPORT_DRIVER& d, NPORT_CTRL& c, WORD port, SDVIDX index) {
  const NPORT_WORDS& w = d.cfg.words;
  nport_word_set(index, w.marker, 0);
  unqueueSDV(c.sdv_queue_user[NPORT_USER_DEVICES], nullptr, nport_word_get(index, w.node), &c.device_list.start,
             &c.device_list.end);
  nport_forget(c, index);
  if (d.cfg.ops.unregistered != nullptr) d.cfg.ops.unregistered(d, port, index);
}

// A set-up refused for a device the driver holds (set up again at an address or a port
// name the driver cannot serve): the caller gives the record up (a refused update
// destroys it), so the device leaves the port it stood on as at its removal. Under the
// driver lock.
void nport_release_refused(NPORT_DRIVER& d, SDVIDX index) {
  const NPORT_WORDS& w = d.cfg.words;
  if (nport_word_get(index, w.marker) != d.cfg.marker) return;
  const WORD port = nport_word_get(index, w.port);
  if (port >= d.cfg.ports || !nport_ctrl_of(d, port).in_use) return;
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
  nport_unlink(d, c, port, index);
}

// The port for a port name, made when new; d.cfg.ports when none is free. Under the
// driver lock.
WORD nport_port_for_name(NPORT_DRIVER& d, const char* port_name, SDVIDX index, WORD device_model, DWORD address) {
  const auto known = d.names.find(port_name);
  if (known != d.names.end()) return known->second;
  if (d.free_ports.empty()) return d.cfg.ports;
  const WORD port = d.free_ports.back();
  d.free_ports.pop_back();
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
  c.ip_port = d.cfg.ops.ip_port_of(d, device_model, index);
  strncpy(c.port_name, port_name, sizeof c.port_name - 1);
  c.port_name[sizeof c.port_name - 1] = '\0';
  for (WORD& user : c.sdv_queue_user) user = queueSDV_user_alloc();
  c.changed_rdu = c.new_rdu = c.device_list = c.evaluation_list = QUEUE_START{0xFFFF, 0xFFFF};
  c.sdvalloc_port = 0x17FF0FFF;
  c.active = TRUE;
  c.in_use = true;
  d.names.emplace(port_name, port);
  if (d.cfg.ops.port_created != nullptr) d.cfg.ops.port_created(d, port, index, address);
  return port;
}

// Gives the port's number and name back (under both locks).
void nport_port_free(NPORT_DRIVER& d, WORD port) {
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  if (!c.in_use) return;
  c.in_use = false;
  d.names.erase(c.port_name);
  c.port_name[0] = '\0';
  for (WORD& user : c.sdv_queue_user) {
    if (user != QUEUESDV_NO_USER) queueSDV_user_free(user);
    user = QUEUESDV_NO_USER;
  }
  c.sdvalloc_port = 0x17FF0FFF;
  if (d.free_ports.size() < d.cfg.ports) d.free_ports.push_back(port);
}

void nport_task_start(NPORT_DRIVER& d, WORD port) {
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  nport_mailbox_empty(&c.rdy);
  nport_mailbox_empty(&c.startup);
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  c.task_no = task;
  exec_task_create_ex(task, d.cfg.task, static_cast<DWORD>(expression_complexity) * expression_handler_stack, 1, 0, 0,
                      reinterpret_cast<void*>(static_cast<uintptr_t>(port)), port, d.cfg.debug_task, __FILE__,
                      __LINE__);
}

void nport_single_evaluate(NPORT_DRIVER& d, SDVIDX index) {
  const bool changed = __tally_single(index, d.cfg.unit, __FILE__, __LINE__) != 0;
  if (changed) {
    if (d.cfg.ops.change_post != nullptr)
      d.cfg.ops.change_post(d, index);
    else
      nport_change_post(d, index);
  }
  if (d.cfg.sdr_update == NPORT_SDR_UPDATE::ALWAYS || (changed && d.cfg.sdr_update == NPORT_SDR_UPDATE::CHANGED))
    tally_sdr_update_request(index);
}

// The devices of single evaluation requests first; then, when the driver evaluates
// every device and the tally engine has no queue logic of its own (with it, the
// engine evaluates the devices and hands changes to the change post), every device.
void nport_evaluate(NPORT_DRIVER& d, WORD port) {
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  BOOL requested = FALSE;
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
    requested = c.evaluation_request;
    c.evaluation_request = FALSE;
  }
  if (!requested) return;
  RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
  for (SDVIDX index; (index = nport_evaluation_take(c)) != SDVIDX_NULL;)
    if (nport_owned(d, port, index)) nport_single_evaluate(d, index);
  if (d.cfg.evaluate_all && !tally_queue_logic_enable)
    nport_device_walk(c, [&](SDVIDX index) {
      if (nport_owned(d, port, index)) nport_single_evaluate(d, index);
    });
}

// A removal slot for the address, queued to the port (under cs_removed_rdu).
bool nport_remove_slot_take(NPORT_DRIVER& d, WORD port, const char* address) {
  std::lock_guard<std::recursive_mutex> g(d.cs_removed_rdu);
  if (d.remove_free.empty()) {
    REPORT_ERROR(RPT_WARNING, "Too many RDUs removed");
    return false;
  }
  const WORD slot = d.remove_free.back();
  d.remove_free.pop_back();
  snprintf(d.remove_address[slot], NPORT_REMOVE_ADDRESS_SIZE, "%s", address);
  nport_ctrl_of(d, port).removed_rdu.push_back(slot);
  return true;
}

BOOL nport_remove_execute(NPORT_DRIVER& d, WORD port) {
  if (port >= d.cfg.ports) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
  std::lock_guard<std::recursive_mutex> g(d.cs_removed_rdu);
  if (c.removed_rdu.empty()) return FALSE;
  d.remove_free.push_back(c.removed_rdu.front());
  c.removed_rdu.pop_front();
  return TRUE;
}

// Empties the changed, new and evaluation lists and gives back the port's own removal
// slots (standby and port removal).
void nport_lists_empty(NPORT_DRIVER& d, WORD port) {
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  while (nport_evaluation_take(c) != SDVIDX_NULL) {
  }
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    while (nport_list_take(c.sdv_queue_user[NPORT_USER_CHANGED], &c.changed_rdu) != SDVIDX_NULL) {
    }
    nport_changed_bit_set(d, port, false);
  }
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    while (nport_list_take(c.sdv_queue_user[NPORT_USER_NEW], &c.new_rdu) != SDVIDX_NULL) {
    }
  }
  // Only this port's slots go back: other ports' requests still hold theirs.
  std::lock_guard<std::recursive_mutex> g(d.cs_removed_rdu);
  for (WORD slot : c.removed_rdu) d.remove_free.push_back(slot);
  c.removed_rdu.clear();
}

void nport_led(NPORT_DRIVER& d, WORD port, DWORD ms) {
  if (d.cfg.ops.led_update != nullptr) d.cfg.ops.led_update(d, port, ms);
}

void nport_led_release(NPORT_DRIVER& d, WORD port) {
  if (d.cfg.ops.led_release != nullptr) d.cfg.ops.led_release(d, port);
}

// Removes the port when its device list is empty, with the driver lock held so a
// set-up racing it either finds the port with its task or makes a new port and task.
bool nport_exit_check(NPORT_DRIVER& d, WORD port) {
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  statdev_port_prelock(TRUE);
  bool removed = false;
  {
    RwsPortLock driver(&d.rws);
    RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
    // A node whose device went without its removal holds the port no longer.
    const WORD user = c.sdv_queue_user[NPORT_USER_DEVICES];
    for (WORD node = c.device_list.start; node != 0xFFFF;) {
      SDVIDX index = SDVIDX_NULL;
      const WORD next = queueSDV_forward(user, &index, node);
      nport_device_check(d, port, index, node);
      if (next == node) break;
      node = next;
    }
    if (c.device_list.start == 0xFFFF) {
      nport_lists_empty(d, port);
      d.cfg.ops.port_close(d, port);
      nport_led_release(d, port);
      if (d.cfg.ops.port_removed != nullptr) d.cfg.ops.port_removed(d, port);
      nport_port_free(d, port);
      c.task_no = TASK_NONE;
      removed = true;
    }
  }
  statdev_port_prelock(FALSE);
  return removed;
}

// Sends the message of every changed device through ops.output, or, for a driver
// without one, drops them: their names go out when their slot comes, the change
// post's hold-off is what they leave behind. TRUE when a message was sent.
bool nport_changed_send(NPORT_DRIVER& d, WORD port) {
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  const WORD user = c.sdv_queue_user[NPORT_USER_CHANGED];
  bool sent = false;
  RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
  std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
  std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
  for (SDVIDX index; (index = nport_list_take(user, &c.changed_rdu)) != SDVIDX_NULL;) {
    if (d.cfg.ops.output == nullptr || !nport_owned(d, port, index)) continue;
    if (d.cfg.debug_lines() && (debug_output_verbosity & 1))
      dbg_printf("\nfound changed RDU %d ", static_cast<int>(index));
    d.cfg.ops.output(d, port, index);
    sent = true;
  }
  nport_changed_bit_set(d, port, false);
  return sent;
}

// Waits out the start-up time (set-ups of new devices lengthen it), a step at a time.
void nport_startup_wait(NPORT_DRIVER& d, WORD port, TASKHDL self) {
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  for (;;) {
    exec_mailbox_pend(nullptr, &c.startup, d.cfg.ms(d.cfg.startup_step_ms));
    nport_led(d, port, NPORT_LED_MS);
    bool done = false;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_startup);
      if (c.startup_time < 1) {
        done = true;
      } else {
        c.startup_time -= static_cast<LONG>(d.cfg.ms(d.cfg.startup_step_ms));
        done = c.startup_time < 1;
      }
    }
    exec_task_return(self);
    if (done) return;
  }
}

}  // namespace

// ---- Driver-table operations ----

BOOL nport_init(NPORT_DRIVER& d) {
  if (d.initialised) return TRUE;
  d.initialised = true;
  rws_init(&d.rws, d.cfg.names.lock_name, kNportDriverLockLevel);
  for (int p = d.cfg.ports - 1; p >= 0; --p) d.free_ports.push_back(static_cast<WORD>(p));
  for (int s = NPORT_REMOVE_SLOTS - 1; s >= 0; --s) d.remove_free.push_back(static_cast<WORD>(s));
  for (WORD p = 0; p < d.cfg.ports; ++p) {
    NPORT_CTRL& c = nport_ctrl_of(d, p);
    rws_init2(&c.port_rws, d.cfg.names.port_lock_name, p, kNportPortLockLevel);
    exec_mailbox_setup(&c.rdy);
    exec_mailbox_setup(&c.startup);
    if (d.cfg.ops.port_init != nullptr) d.cfg.ops.port_init(d, p);
    nport_changed_bit_set(d, p, false);
  }
  return TRUE;
}

BOOL nport_setup(NPORT_DRIVER& d, DEVIDX index, WORD device_model, DWORD address) {
  const NPORT_WORDS& w = d.cfg.words;
  if (d.cfg.refuse_no_address && (address == 0 || address == 0xFFFFFFFF)) {
    REPORT_ERROR(RPT_WARNING, "Invalid IP address - setup ignored");
    RwsPortLock driver(&d.rws);
    nport_release_refused(d, index);
    return FALSE;
  }
  char socket_name[NPORT_NAME_SIZE] = "";
  char port_name[NPORT_NAME_SIZE] = "";
  statdev_name_extract(index, socket_name, sizeof socket_name, port_name, sizeof port_name, d.cfg.names.default_port_name);
  {
    RwsPortLock driver(&d.rws);
    const WORD port = nport_port_for_name(d, port_name, index, device_model, address);
    if (port >= d.cfg.ports) {
      // Nothing is bound and nothing posted: the device has no port to stand on.
      REPORT_ERROR(RPT_WARNING, d.cfg.names.too_many_ports);
      if (!d.cfg.too_many_result) nport_release_refused(d, index);
      return d.cfg.too_many_result;
    }
    NPORT_CTRL& c = nport_ctrl_of(d, port);
    RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
    if (!nport_port_handle_none(c.sdvalloc_port) && ((c.sdvalloc_port ^ index) & 0xE7FF0000) != 0) {
      // The port's lists tell devices apart by device number within one status-device
      // port: a device of another (one renamed onto this port name) would be refused
      // by them or take another device's place. Refused here, nothing bound.
      if (d.cfg.ops.debug_other_port != nullptr) d.cfg.ops.debug_other_port(d, index, c.sdvalloc_port);
      REPORT_ERROR(RPT_WARNING, d.cfg.names.other_sdv_port);
      nport_release_refused(d, index);
      return FALSE;
    }
    if (statdev_get_id(index) > d.cfg.max_id) {
      REPORT_ERROR(RPT_WARNING, d.cfg.id_out_of_range);
      return TRUE;
    }
    c.sdvalloc_port = index | 0x0FFF;
    nport_changed_bit_set(d, port, false);
    if (nport_word_get(index, w.marker) == d.cfg.marker) {
      // Set up again: off the device list of the port it stands on.
      nport_word_set(index, w.marker, 0);
      const WORD old_port = nport_word_get(index, w.port);
      if (old_port < d.cfg.ports && nport_ctrl_of(d, old_port).in_use) {
        NPORT_CTRL& o = nport_ctrl_of(d, old_port);
        RwsPortLock old_lock(&nport_ctrl_of(d, old_port).port_rws);
        unqueueSDV(o.sdv_queue_user[NPORT_USER_DEVICES], nullptr, nport_word_get(index, w.node), &o.device_list.start,
                   &o.device_list.end);
      }
    }
    queueSDV_after(c.sdv_queue_user[NPORT_USER_DEVICES], index, c.device_list.end, &c.device_list.start,
                   &c.device_list.end);
    statdev_port_idx_register(index, port);
    nport_word_set(index, w.node, c.device_list.end);
    nport_word_set(index, w.port, port);
    nport_word_set(index, w.marker, d.cfg.marker);
    if (d.cfg.ops.registered != nullptr) d.cfg.ops.registered(d, port, index);
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_startup);
      c.startup_time = static_cast<LONG>(d.cfg.ms(kNportStartupMs));
    }
    if (c.task_no == TASK_NONE) nport_task_start(d, port);
  }
  if (d.cfg.new_devices) nport_new_post(d, index);
  return TRUE;
}

void nport_change_fnc(NPORT_DRIVER& d) {
  for (WORD p = 0; p < d.cfg.ports; ++p) {
    NPORT_CTRL& c = nport_ctrl_of(d, p);
    if (c.task_no != TASK_NONE) nport_evaluation_ask(c);
  }
}

// ---- Posting and evaluation ----

WORD nport_get_port(const NPORT_DRIVER& d, SDVIDX index) {
  if (nport_word_get(index, d.cfg.words.marker) != d.cfg.marker) return d.cfg.ports;
  const WORD port = nport_word_get(index, d.cfg.words.port);
  return port < d.cfg.ports ? port : d.cfg.ports;
}

void nport_change_post(NPORT_DRIVER& d, SDVIDX index) {
  const WORD port = nport_get_port(d, index);
  if (port >= d.cfg.ports) return;
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    // Checked again under the section the removal's forgetting takes: a removal between
    // the port's lookup and here has taken the device away, and it must not be queued
    // after the removal emptied the list of it.
    if (!nport_owned(d, port, index)) return;
    queueSDV_after(c.sdv_queue_user[NPORT_USER_CHANGED], index, c.changed_rdu.end, &c.changed_rdu.start,
                   &c.changed_rdu.end);
    nport_changed_bit_set(d, port, true);
    c.holdoff_time = static_cast<LONG>(d.cfg.ms(kNportHoldoffMs));
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

void nport_new_post(NPORT_DRIVER& d, SDVIDX index) {
  const WORD port = nport_get_port(d, index);
  if (port >= d.cfg.ports) return;
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    if (!nport_owned(d, port, index)) return;  // removed since the lookup (see nport_change_post)
    queueSDV_after(c.sdv_queue_user[NPORT_USER_NEW], index, c.new_rdu.end, &c.new_rdu.start, &c.new_rdu.end);
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

BOOL nport_evaluation_request(NPORT_DRIVER& d, UNIT_TYPE display_type, SDTYPE sd_type, SDVIDX index) {
  if (display_type != EXP_STATDEV || statdev_model(sd_type) != d.cfg.model) return TRUE;
  const WORD port = nport_get_port(d, index);
  if (port >= d.cfg.ports) return TRUE;
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  if (d.cfg.request_port_check && ((c.sdvalloc_port ^ index) & 0xE7FF0000) != 0) REPORT_ERROR(RPT_FATAL, "");
  if (c.task_no == TASK_NONE) return TRUE;
  {
    // The removal forgets the device under cs_evaluate (see nport_change_post).
    std::lock_guard<std::recursive_mutex> ev(c.cs_evaluate);
    if (!nport_owned(d, port, index)) return TRUE;
    const WORD user = c.sdv_queue_user[NPORT_USER_EVALUATE];
    queueSDV_lockw(user);
    queueSDV_after(user, index, c.evaluation_list.end, &c.evaluation_list.start, &c.evaluation_list.end);
    queueSDV_unlockw(user);
  }
  nport_evaluation_ask(c);
  return TRUE;
}

void nport_post_every_device(NPORT_DRIVER& d, WORD port) {
  RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
  nport_device_walk(nport_ctrl_of(d, port), [&](SDVIDX index) {
    if (d.cfg.ops.refresh_device != nullptr) d.cfg.ops.refresh_device(d, port, index);
    nport_change_post(d, index);
  });
}

// ---- Removal ----

BOOL nport_remove_request(NPORT_DRIVER& d, SDVIDX index) {
  const NPORT_WORDS& w = d.cfg.words;
  char address[NPORT_REMOVE_ADDRESS_SIZE] = "";
  bool have_address = false;
  if (d.cfg.remove_slot_with_unlink) have_address = statdev_get_address(address, sizeof address, index) != 0;
  WORD port = d.cfg.ports;
  {
    RwsPortLock driver(&d.rws);
    if (nport_word_get(index, w.marker) != d.cfg.marker) return FALSE;
    port = nport_word_get(index, w.port);
    if (port >= d.cfg.ports) {
      REPORT_ERROR(RPT_WARNING, "");
      return FALSE;
    }
    NPORT_CTRL& c = nport_ctrl_of(d, port);
    // Under the port lock: the task moves the head of the device list to its tail.
    RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
    nport_unlink(d, c, port, index);
    if (d.cfg.remove_slot_with_unlink) {
      // The removal slot is taken under the same port lock as the unlinking: a task
      // that ends on the emptied list (its exit check holds this lock) gives it back,
      // where a slot taken after the lock went would stay with a port that no longer
      // exists.
      if (!have_address || !nport_remove_slot_take(d, port, address)) return FALSE;
    }
  }
  if (!d.cfg.remove_slot_with_unlink) {
    if (statdev_get_address(address, sizeof address, index) == 0) return FALSE;
    if (!nport_remove_slot_take(d, port, address)) return FALSE;
  }
  exec_mailbox_post(MAILBOX_DATA{}, &nport_ctrl_of(d, port).rdy);
  return TRUE;
}

// ---- The port task ----

DWORD nport_task(NPORT_DRIVER& d, WORD port) {
  if (port >= d.cfg.ports) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  const TASKHDL self = c.task_no;
  d.cfg.ops.port_setup(d, port);
  nport_led(d, port, NPORT_LED_OPEN_MS);
  c.active = TRUE;
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  nport_startup_wait(d, port, self);
  if (d.cfg.ops.started != nullptr) d.cfg.ops.started(d, port);
  if (d.cfg.ops.first_pass != nullptr) {
    // A unit that starts as standby sends nothing: the changeover is asked first.
    if (d.cfg.local_active(kNportChangeoverNode, TRUE)) {
      d.cfg.ops.first_pass(d, port);
    } else {
      nport_lists_empty(d, port);
      d.cfg.ops.standby(d, port);
      nport_led_release(d, port);
      c.active = FALSE;
    }
  }
  if (d.cfg.ops.loop_start != nullptr) d.cfg.ops.loop_start(d, port);

  DWORD pass_time = d.cfg.ms(kNportPassMs);
  DWORD slot_tick = exec_timer_tick();
  DWORD pass_tick = slot_tick;
  for (;;) {
    exec_task_return(self);
    if (d.cfg.ops.pass_begin != nullptr) d.cfg.ops.pass_begin(d, port);
    exec_mailbox_pend(nullptr, &c.rdy, pass_time);

    const BOOL active = d.cfg.local_active(kNportChangeoverNode, TRUE) ? TRUE : FALSE;
    if (active != c.active) {
      if (!active) {
        RwsPortLock driver(&d.rws);
        RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
        nport_lists_empty(d, port);
        d.cfg.ops.standby(d, port);
        nport_led_release(d, port);
        // Frames resume from the head of the device list.
        if (d.cfg.slot_restart_on_standby) slot_tick = exec_timer_tick();
      } else {
        if (!d.cfg.ops.port_setup(d, port)) REPORT_ERROR(RPT_WARNING, "");
        nport_evaluation_ask(c);
      }
      c.active = active;
    }
    if (!active) {
      pass_tick = exec_timer_tick();
      continue;
    }
    if (d.cfg.led_each_pass) nport_led(d, port, NPORT_LED_MS);
    {
      std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
      std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
      const LONG left = c.holdoff_time - static_cast<LONG>(pass_time);
      c.holdoff_time = left > 0 ? left : 0;
    }
    nport_evaluate(d, port);
    const bool sent = nport_changed_send(d, port);
    SDRwait_release();
    if (sent) continue;

    {
      RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
      std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
      const SDVIDX index = nport_list_take(c.sdv_queue_user[NPORT_USER_NEW], &c.new_rdu);
      if (index != SDVIDX_NULL && !nport_owned(d, port, index)) {
        pass_time = d.cfg.ms(kNportNewDeviceMs);
        continue;
      }
      if (index != SDVIDX_NULL) {
        c.evaluating = true;
        if (d.cfg.ops.debug_new != nullptr) d.cfg.ops.debug_new(d);
        nport_single_evaluate(d, index);
        if (d.cfg.new_sdr_update) tally_sdr_update_request(index);
        c.evaluating = false;
        pass_time = d.cfg.ms(kNportNewDeviceMs);
        continue;
      }
    }
    if (nport_remove_execute(d, port)) continue;
    pass_time = d.cfg.ms(kNportPassMs);

    const DWORD now = exec_timer_tick();
    {
      RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
      bool refresh = false;
      if (d.cfg.ops.pass_step != nullptr) refresh = d.cfg.ops.pass_step(d, port, now - pass_tick);
      pass_tick = now;
      if (d.cfg.ops.slot != nullptr && c.holdoff_time == 0 && exec_timer_tick() - slot_tick >= d.cfg.ms(kNportSlotMs)) {
        const WORD node = c.device_list.start;
        if (node != 0xFFFF) {
          const WORD user = c.sdv_queue_user[NPORT_USER_DEVICES];
          SDVIDX index = SDVIDX_NULL;
          queueSDV_forward(user, &index, node);
          if (nport_device_check(d, port, index, node)) {
            queueSDV_unlink(user, &index, node, &c.device_list.start, &c.device_list.end);
            d.cfg.ops.slot(d, port, index);
            queueSDV_link_after(user, node, c.device_list.end, &c.device_list.start, &c.device_list.end);
          }
        }
        slot_tick = exec_timer_tick();
      }
      if (refresh) nport_post_every_device(d, port);
    }
    bool more_changes = false;
    {
      std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
      more_changes = c.changed_rdu.start != 0xFFFF;
    }
    if (more_changes) exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
    if (nport_exit_check(d, port)) exec_task_terminate(self);
  }
}

// ---- Inspection ----

WORD nport_port_of(NPORT_DRIVER& d, const char* port_name) {
  RwsPortLock driver(&d.rws);
  const auto it = d.names.find(port_name);
  return it == d.names.end() ? d.cfg.ports : it->second;
}

bool nport_new_devices_done(NPORT_DRIVER& d, WORD port) {
  if (port >= d.cfg.ports) return true;
  NPORT_CTRL& c = nport_ctrl_of(d, port);
  // The pass holds the port lock from taking a new device until its evaluation is done.
  RwsPortLock lock(&nport_ctrl_of(d, port).port_rws);
  std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
  return c.new_rdu.start == 0xFFFF && !c.evaluating;
}

TASKHDL nport_task_no(const NPORT_DRIVER& d, WORD port) {
  return port < d.cfg.ports ? d.port_ctrl[port]->task_no.load() : TASK_NONE;
}

bool nport_changed_bit(const NPORT_DRIVER& d, WORD port) {
  return port < d.cfg.ports && (d.changed_ports.load() & (uint64_t{1} << port)) != 0;
}

size_t nport_remove_free_count(NPORT_DRIVER& d) {
  std::lock_guard<std::recursive_mutex> g(d.cs_removed_rdu);
  return d.remove_free.size();
}
