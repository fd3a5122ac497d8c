// Frame of the name-exchange servers with named server ports (see names_srvport.h).
#include "drivers/names/names_srvport.h"

#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_wait.h"
#include "config/cfg_setup.h"
#include "drivers/names/names_hooks.h"
#include "drivers/names/names_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"
#include "tally/tally_sdr.h"

namespace {

constexpr BYTE kNsrvDriverLockLevel = 32;
constexpr BYTE kNsrvPortLockLevel = 37;
constexpr DWORD kNsrvHoldoffMs = 1000;
constexpr DWORD kNsrvPassMs = 500;
constexpr DWORD kNsrvNewDeviceMs = 20;
constexpr DWORD kNsrvSlotMs = 1000;
constexpr WORD kNsrvChangeoverNode = 56;

WORD nsrv_word_get(SDVIDX index, WORD n) { return statdev_info_get(index, n, nullptr); }
void nsrv_word_set(SDVIDX index, WORD n, WORD v) { statdev_info_set(index, n, v); }

bool nsrv_port_handle_none(SDVIDX sdvidx) { return ((sdvidx >> 16) & 0x7FF) == 0x7FF; }

void nsrv_changed_bit_set(NSRV_DRIVER& d, WORD port, bool set) {
  if (set)
    d.changed_ports |= (uint64_t{1} << port);
  else
    d.changed_ports &= ~(uint64_t{1} << port);
}

// Takes the head device of a list; SDVIDX_NULL when empty.
SDVIDX nsrv_list_take(WORD user, QUEUE_START* q) {
  SDVIDX index = SDVIDX_NULL;
  if (q->start == 0xFFFF) return index;
  unqueueSDV(user, &index, q->start, &q->start, &q->end);
  return index;
}

// Calls fn(index) for every device of the device list, in order; stops at a node
// that is its own successor (FATAL).
template <typename F>
void nsrv_device_walk(NSRV_CTRL& c, F fn) {
  const WORD user = c.sdv_queue_user[NSRV_USER_DEVICES];
  for (WORD node = c.device_list.start; node != 0xFFFF;) {
    SDVIDX index = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &index, node);
    if (next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      return;
    }
    fn(index);
    node = next;
  }
}

// Takes the head of the evaluation list under the queue lock; SDVIDX_NULL when empty.
SDVIDX nsrv_evaluation_take(NSRV_CTRL& c) {
  const WORD user = c.sdv_queue_user[NSRV_USER_EVALUATE];
  queueSDV_lockw(user);
  const SDVIDX index = nsrv_list_take(user, &c.evaluation_list);
  queueSDV_unlockw(user);
  return index;
}

void nsrv_mailbox_empty(MAILBOX* mbx) {
  MAILBOX_DATA data{};
  exec_mailbox_post(data, mbx);
  exec_mailbox_pend(&data, mbx, 20);
}

// The port for a port name, made when new; d.cfg.ports when none is free. Under the
// driver lock.
WORD nsrv_port_for_name(NSRV_DRIVER& d, const char* port_name, SDVIDX index) {
  const auto known = d.names.find(port_name);
  if (known != d.names.end()) return known->second;
  if (d.free_ports.empty()) return d.cfg.ports;
  const WORD port = d.free_ports.back();
  d.free_ports.pop_back();
  NSRV_CTRL& c = d.ctrl[port];
  NsrvPortLock lock(d, port);
  umd_netport_init(&c.net, &d.texts, port);
  c.ip_port = d.cfg.ip_port_of(index);
  strncpy(c.port_name, port_name, sizeof c.port_name - 1);
  c.port_name[sizeof c.port_name - 1] = '\0';
  for (WORD& user : c.sdv_queue_user) user = queueSDV_user_alloc();
  c.changed_rdu = c.new_rdu = c.device_list = c.evaluation_list = QUEUE_START{0xFFFF, 0xFFFF};
  c.sdvalloc_port = 0x17FF0FFF;
  c.active = TRUE;
  c.in_use = true;
  d.names.emplace(port_name, port);
  if (d.cfg.ops.port_created != nullptr) d.cfg.ops.port_created(port, index);
  return port;
}

// Gives the port's number and name back (under both locks).
void nsrv_port_free(NSRV_DRIVER& d, WORD port) {
  NSRV_CTRL& c = d.ctrl[port];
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

void nsrv_task_start(NSRV_DRIVER& d, WORD port) {
  NSRV_CTRL& c = d.ctrl[port];
  nsrv_mailbox_empty(&c.rdy);
  nsrv_mailbox_empty(&c.startup);
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  c.task_no = task;
  exec_task_create_ex(task, d.cfg.task, static_cast<DWORD>(expression_complexity) * expression_handler_stack, 1, 0,
                      0, reinterpret_cast<void*>(static_cast<uintptr_t>(port)), port, TRUE, __FILE__, __LINE__);
}

}  // namespace

// ---- Driver-table operations ----

BOOL nsrv_init(NSRV_DRIVER& d) {
  if (d.initialised) return TRUE;
  d.initialised = true;
  d.texts.tag = d.cfg.tag;
  d.texts.watchdog_name = d.cfg.tag;
  d.texts.send1_name = d.cfg.tag;
  d.texts.send2_name = d.cfg.tag;
  d.texts.send4_name = d.cfg.tag;
  rws_init(&d.rws, d.cfg.lock_name, kNsrvDriverLockLevel);
  for (int p = d.cfg.ports - 1; p >= 0; --p) d.free_ports.push_back(static_cast<WORD>(p));
  for (int s = NSRV_REMOVE_SLOTS - 1; s >= 0; --s) d.remove_free.push_back(static_cast<WORD>(s));
  for (WORD p = 0; p < d.cfg.ports; ++p) {
    NSRV_CTRL& c = d.ctrl[p];
    rws_init2(&c.port_rws, d.cfg.port_lock_name, p, kNsrvPortLockLevel);
    exec_mailbox_setup(&c.rdy);
    exec_mailbox_setup(&c.startup);
    umd_netport_init(&c.net, &d.texts, p);
    nsrv_changed_bit_set(d, p, false);
  }
  return TRUE;
}

BOOL nsrv_setup(NSRV_DRIVER& d, DEVIDX index) {
  const NSRV_WORDS& w = d.cfg.words;
  char socket_name[UMD_NAME_SIZE] = "";
  char port_name[UMD_NAME_SIZE] = "";
  statdev_name_extract(index, socket_name, sizeof socket_name, port_name, sizeof port_name, d.cfg.default_port_name);
  {
    NsrvDriverLock driver(d);
    const WORD port = nsrv_port_for_name(d, port_name, index);
    if (port >= d.cfg.ports) {
      REPORT_ERROR(RPT_WARNING, d.cfg.too_many_ports);
      return d.cfg.too_many_result;
    }
    NSRV_CTRL& c = d.ctrl[port];
    NsrvPortLock lock(d, port);
    if (!nsrv_port_handle_none(c.sdvalloc_port) && ((c.sdvalloc_port ^ index) & 0xE7FF0000) != 0) {
      // The port's lists tell devices apart by device number within one status-device
      // port: a device of another (one renamed onto this port name) would be refused
      // by them or take another device's place. Refused here, nothing bound.
      if (d.cfg.debug_lines())
        dbg_printf("\n%s sdvidx=%x sdvport=%x ", d.cfg.tag, static_cast<unsigned>(index),
                   static_cast<unsigned>(c.sdvalloc_port));
      REPORT_ERROR(RPT_WARNING, d.cfg.other_sdv_port);
      return FALSE;
    }
    if (statdev_get_id(index) > d.cfg.max_id) {
      REPORT_ERROR(RPT_WARNING, d.cfg.id_out_of_range);
      return TRUE;
    }
    c.sdvalloc_port = index | 0x0FFF;
    nsrv_changed_bit_set(d, port, false);
    if (nsrv_word_get(index, w.marker) == d.cfg.marker) {
      // Set up again: off the device list of the port it stands on.
      nsrv_word_set(index, w.marker, 0);
      const WORD old_port = nsrv_word_get(index, w.port);
      if (old_port < d.cfg.ports && d.ctrl[old_port].in_use) {
        NSRV_CTRL& o = d.ctrl[old_port];
        NsrvPortLock old_lock(d, old_port);
        unqueueSDV(o.sdv_queue_user[NSRV_USER_DEVICES], nullptr, nsrv_word_get(index, w.node), &o.device_list.start,
                   &o.device_list.end);
      }
    }
    queueSDV_after(c.sdv_queue_user[NSRV_USER_DEVICES], index, c.device_list.end, &c.device_list.start,
                   &c.device_list.end);
    statdev_port_idx_register(index, port);
    nsrv_word_set(index, w.node, c.device_list.end);
    nsrv_word_set(index, w.port, port);
    nsrv_word_set(index, w.marker, d.cfg.marker);
    if (d.cfg.ops.registered != nullptr) d.cfg.ops.registered(port, index);
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_startup);
      c.startup_time = static_cast<LONG>(names_ms(10000));
    }
    if (c.task_no == TASK_NONE) nsrv_task_start(d, port);
  }
  if (d.cfg.new_devices) nsrv_new_post(d, index);
  return TRUE;
}

void nsrv_change_fnc(NSRV_DRIVER& d) {
  for (WORD p = 0; p < d.cfg.ports; ++p) {
    NSRV_CTRL& c = d.ctrl[p];
    if (c.task_no == TASK_NONE) continue;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
      c.evaluation_request = TRUE;
    }
    exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  }
}

// ---- Posting and evaluation ----

WORD nsrv_get_port(const NSRV_DRIVER& d, SDVIDX index) {
  if (nsrv_word_get(index, d.cfg.words.marker) != d.cfg.marker) return d.cfg.ports;
  const WORD port = nsrv_word_get(index, d.cfg.words.port);
  return port < d.cfg.ports ? port : d.cfg.ports;
}

void nsrv_change_post(NSRV_DRIVER& d, SDVIDX index) {
  const WORD port = nsrv_get_port(d, index);
  if (port >= d.cfg.ports) return;
  NSRV_CTRL& c = d.ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    queueSDV_after(c.sdv_queue_user[NSRV_USER_CHANGED], index, c.changed_rdu.end, &c.changed_rdu.start,
                   &c.changed_rdu.end);
    nsrv_changed_bit_set(d, port, true);
    c.holdoff_time = static_cast<LONG>(names_ms(kNsrvHoldoffMs));
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

void nsrv_new_post(NSRV_DRIVER& d, SDVIDX index) {
  const WORD port = nsrv_get_port(d, index);
  if (port >= d.cfg.ports) return;
  NSRV_CTRL& c = d.ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    queueSDV_after(c.sdv_queue_user[NSRV_USER_NEW], index, c.new_rdu.end, &c.new_rdu.start, &c.new_rdu.end);
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

BOOL nsrv_evaluation_request(NSRV_DRIVER& d, UNIT_TYPE display_type, SDTYPE sd_type, SDVIDX index) {
  if (display_type != EXP_STATDEV || statdev_model(sd_type) != d.cfg.model) return TRUE;
  const WORD port = nsrv_get_port(d, index);
  if (port >= d.cfg.ports) return TRUE;
  NSRV_CTRL& c = d.ctrl[port];
  if (c.task_no == TASK_NONE) return TRUE;
  const WORD user = c.sdv_queue_user[NSRV_USER_EVALUATE];
  queueSDV_lockw(user);
  queueSDV_after(user, index, c.evaluation_list.end, &c.evaluation_list.start, &c.evaluation_list.end);
  queueSDV_unlockw(user);
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
    c.evaluation_request = TRUE;
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  return TRUE;
}

namespace {
void nsrv_single_evaluate(NSRV_DRIVER& d, SDVIDX index) {
  const bool changed = __tally_single(index, d.cfg.unit, __FILE__, __LINE__) != 0;
  if (changed) {
    if (d.cfg.ops.change_post != nullptr)
      d.cfg.ops.change_post(index);
    else
      nsrv_change_post(d, index);
  }
  if (d.cfg.sdr_update == NSRV_SDR_UPDATE::ALWAYS || (changed && d.cfg.sdr_update == NSRV_SDR_UPDATE::CHANGED))
    tally_sdr_update_request(index);
}

// The devices of single evaluation requests first; then, when the driver evaluates
// every device and the tally engine has no queue logic of its own (with it, the
// engine evaluates the devices and hands changes to the change post), every device.
void nsrv_evaluate(NSRV_DRIVER& d, WORD port) {
  NSRV_CTRL& c = d.ctrl[port];
  BOOL requested = FALSE;
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
    requested = c.evaluation_request;
    c.evaluation_request = FALSE;
  }
  if (!requested) return;
  NsrvPortLock lock(d, port);
  for (SDVIDX index; (index = nsrv_evaluation_take(c)) != SDVIDX_NULL;) nsrv_single_evaluate(d, index);
  if (d.cfg.evaluate_all && !tally_queue_logic_enable)
    nsrv_device_walk(c, [&](SDVIDX index) { nsrv_single_evaluate(d, index); });
}
}  // namespace

void nsrv_post_every_device(NSRV_DRIVER& d, WORD port) {
  NsrvPortLock lock(d, port);
  nsrv_device_walk(d.ctrl[port], [&](SDVIDX index) {
    if (d.cfg.ops.refresh_device != nullptr) d.cfg.ops.refresh_device(port, index);
    nsrv_change_post(d, index);
  });
}

// ---- Removal ----

BOOL nsrv_remove_request(NSRV_DRIVER& d, SDVIDX index) {
  const NSRV_WORDS& w = d.cfg.words;
  char address[NSRV_REMOVE_ADDRESS_SIZE] = "";
  const bool have_address = statdev_get_address(address, sizeof address, index) != 0;
  WORD port = d.cfg.ports;
  {
    NsrvDriverLock driver(d);
    if (nsrv_word_get(index, w.marker) != d.cfg.marker) return FALSE;
    port = nsrv_word_get(index, w.port);
    if (port >= d.cfg.ports) {
      REPORT_ERROR(RPT_WARNING, "");
      return FALSE;
    }
    NSRV_CTRL& c = d.ctrl[port];
    // Under the port lock: the task moves the head of the device list to its tail.
    NsrvPortLock lock(d, port);
    nsrv_word_set(index, w.marker, 0);
    unqueueSDV(c.sdv_queue_user[NSRV_USER_DEVICES], nullptr, nsrv_word_get(index, w.node), &c.device_list.start,
               &c.device_list.end);
    if (!have_address) return FALSE;
    // The removal slot is taken under the same port lock as the unlinking: a task that
    // ends on the emptied list (its exit check holds this lock) gives it back, where a
    // slot taken after the lock went would stay with a port that no longer exists.
    std::lock_guard<std::recursive_mutex> g(d.cs_removed_rdu);
    if (d.remove_free.empty()) {
      REPORT_ERROR(RPT_WARNING, "Too many RDUs removed");
      return FALSE;
    }
    const WORD slot = d.remove_free.back();
    d.remove_free.pop_back();
    snprintf(d.remove_address[slot], NSRV_REMOVE_ADDRESS_SIZE, "%s", address);
    c.removed_rdu.push_back(slot);
  }
  exec_mailbox_post(MAILBOX_DATA{}, &d.ctrl[port].rdy);
  return TRUE;
}

BOOL nsrv_remove_execute(NSRV_DRIVER& d, WORD port) {
  if (port >= d.cfg.ports) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  NSRV_CTRL& c = d.ctrl[port];
  NsrvPortLock lock(d, port);
  std::lock_guard<std::recursive_mutex> g(d.cs_removed_rdu);
  if (c.removed_rdu.empty()) return FALSE;
  d.remove_free.push_back(c.removed_rdu.front());
  c.removed_rdu.pop_front();
  return TRUE;
}

void nsrv_lists_empty(NSRV_DRIVER& d, WORD port) {
  NSRV_CTRL& c = d.ctrl[port];
  while (nsrv_evaluation_take(c) != SDVIDX_NULL) {
  }
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    while (nsrv_list_take(c.sdv_queue_user[NSRV_USER_CHANGED], &c.changed_rdu) != SDVIDX_NULL) {
    }
    nsrv_changed_bit_set(d, port, false);
  }
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    while (nsrv_list_take(c.sdv_queue_user[NSRV_USER_NEW], &c.new_rdu) != SDVIDX_NULL) {
    }
  }
  // Only this port's slots go back: other ports' requests still hold theirs.
  std::lock_guard<std::recursive_mutex> g(d.cs_removed_rdu);
  for (WORD slot : c.removed_rdu) d.remove_free.push_back(slot);
  c.removed_rdu.clear();
}

// ---- The port task ----

namespace {

// The port's LED goes with its server (port removal and standby; under the port lock).
void nsrv_led_release(NSRV_DRIVER& d, WORD port) {
  NSRV_CTRL& c = d.ctrl[port];
  const WORD led = c.comled_handle.exchange(NSRV_LED_NONE);
  if (led < COMLED_HANDLES) comled_unregister(led);
}

// Removes the port when its device list is empty, with the driver lock held so a
// set-up racing it either finds the port with its task or makes a new port and task.
bool nsrv_exit_check(NSRV_DRIVER& d, WORD port) {
  NSRV_CTRL& c = d.ctrl[port];
  statdev_port_prelock(TRUE);
  bool removed = false;
  {
    NsrvDriverLock driver(d);
    NsrvPortLock lock(d, port);
    if (c.device_list.start == 0xFFFF) {
      nsrv_lists_empty(d, port);
      d.cfg.ops.port_close(port);
      nsrv_led_release(d, port);
      umd_buffer_clear(&c.net);
      nsrv_port_free(d, port);
      c.task_no = TASK_NONE;
      removed = true;
    }
  }
  statdev_port_prelock(FALSE);
  return removed;
}


// Sends the line of every changed device through ops.output, or, for a driver without
// one, drops them: their names go out when their slot comes, the change post's
// hold-off is what they leave behind. TRUE when a line was sent.
bool nsrv_changed_send(NSRV_DRIVER& d, WORD port) {
  NSRV_CTRL& c = d.ctrl[port];
  const WORD user = c.sdv_queue_user[NSRV_USER_CHANGED];
  bool sent = false;
  NsrvPortLock lock(d, port);
  std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
  std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
  for (SDVIDX index; (index = nsrv_list_take(user, &c.changed_rdu)) != SDVIDX_NULL;) {
    if (d.cfg.ops.output == nullptr) continue;
    if (d.cfg.debug_lines() && (debug_output_verbosity & 1))
      dbg_printf("\nfound changed RDU %d ", static_cast<int>(index));
    d.cfg.ops.output(port, index);
    sent = true;
  }
  nsrv_changed_bit_set(d, port, false);
  return sent;
}

}  // namespace

DWORD nsrv_task(NSRV_DRIVER& d, WORD port) {
  if (port >= d.cfg.ports) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  NSRV_CTRL& c = d.ctrl[port];
  const TASKHDL self = c.task_no;
  d.cfg.ops.port_setup(port);
  nsrv_led_update(d, port, NSRV_LED_OPEN_MS);
  c.active = TRUE;
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  for (;;) {
    exec_mailbox_pend(nullptr, &c.startup, names_ms(d.cfg.startup_step_ms));
    nsrv_led_update(d, port, NSRV_LED_MS);
    bool done = false;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_startup);
      if (c.startup_time < 1) {
        done = true;
      } else {
        c.startup_time -= static_cast<LONG>(names_ms(d.cfg.startup_step_ms));
        done = c.startup_time < 1;
      }
    }
    exec_task_return(self);
    if (done) break;
  }
  std_printf("%s", d.cfg.startup_done);
  if (d.cfg.ops.loop_start != nullptr) d.cfg.ops.loop_start(port);
  DWORD pass_time = names_ms(kNsrvPassMs);
  DWORD slot_tick = exec_timer_tick();
  DWORD pass_tick = slot_tick;
  for (;;) {
    exec_task_return(self);
    if (d.cfg.ops.pass_begin != nullptr) d.cfg.ops.pass_begin(port);
    exec_mailbox_pend(nullptr, &c.rdy, pass_time);

    const BOOL active = names_hooks.xover_local_active2(kNsrvChangeoverNode, TRUE) ? TRUE : FALSE;
    if (active != c.active) {
      if (!active) {
        NsrvDriverLock driver(d);
        NsrvPortLock lock(d, port);
        nsrv_lists_empty(d, port);
        d.cfg.ops.standby(port);
        nsrv_led_release(d, port);
        // Frames resume from the head of the device list.
        slot_tick = exec_timer_tick();
      } else {
        if (!d.cfg.ops.port_setup(port)) REPORT_ERROR(RPT_WARNING, "");
        {
          std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
          c.evaluation_request = TRUE;
        }
        exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
      }
      c.active = active;
    }
    if (!active) {
      pass_tick = exec_timer_tick();
      continue;
    }
    // The LED is kept lit by the writes that clients take, not by the passes: a port
    // nobody listens to goes dark.
    {
      std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
      std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
      const LONG left = c.holdoff_time - static_cast<LONG>(pass_time);
      c.holdoff_time = left > 0 ? left : 0;
    }
    nsrv_evaluate(d, port);
    const bool sent = nsrv_changed_send(d, port);
    SDRwait_release();
    if (sent) continue;

    {
      NsrvPortLock lock(d, port);
      std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
      const SDVIDX index = nsrv_list_take(c.sdv_queue_user[NSRV_USER_NEW], &c.new_rdu);
      if (index != SDVIDX_NULL) {
        c.evaluating = true;
        if (d.cfg.debug_lines() && (debug_output_verbosity & 1)) dbg_printf("\nfound new RDU ");
        if (d.cfg.debug_lines() && (debug_output_verbosity & 1)) dbg_printf("\nsetting new RDU id");
        nsrv_single_evaluate(d, index);
        c.evaluating = false;
        pass_time = names_ms(kNsrvNewDeviceMs);
        continue;
      }
    }
    if (nsrv_remove_execute(d, port)) continue;
    pass_time = names_ms(kNsrvPassMs);

    const DWORD now = exec_timer_tick();
    bool refresh = false;
    {
      NsrvPortLock lock(d, port);
      if (d.cfg.ops.pass_step != nullptr) refresh = d.cfg.ops.pass_step(port, now - pass_tick);
      pass_tick = now;
      if (d.cfg.ops.slot != nullptr && c.holdoff_time == 0 &&
          exec_timer_tick() - slot_tick >= names_ms(kNsrvSlotMs)) {
        const WORD node = c.device_list.start;
        if (node != 0xFFFF) {
          const WORD user = c.sdv_queue_user[NSRV_USER_DEVICES];
          SDVIDX index = SDVIDX_NULL;
          queueSDV_unlink(user, &index, node, &c.device_list.start, &c.device_list.end);
          d.cfg.ops.slot(port, index);
          queueSDV_link_after(user, node, c.device_list.end, &c.device_list.start, &c.device_list.end);
        }
        slot_tick = exec_timer_tick();
      }
      if (refresh) nsrv_post_every_device(d, port);
    }
    bool more_changes = false;
    {
      std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
      more_changes = c.changed_rdu.start != 0xFFFF;
    }
    if (more_changes) exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
    if (nsrv_exit_check(d, port)) exec_task_terminate(self);
  }
}

// ---- The activity LED ----

void nsrv_led_open(NSRV_DRIVER& d, WORD port) {
  if (port >= d.cfg.ports || d.cfg.ops.led_register == nullptr) return;
  NSRV_CTRL& c = d.ctrl[port];
  if (c.comled_handle != NSRV_LED_NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  const WORD led = d.cfg.ops.led_register(port);
  c.comled_handle = led < COMLED_HANDLES ? led : NSRV_LED_NONE;
}

void nsrv_led_update(NSRV_DRIVER& d, WORD port, DWORD ms) {
  if (port >= d.cfg.ports) return;
  const WORD led = d.ctrl[port].comled_handle;
  if (led < COMLED_HANDLES) _comled_update(led, ms, __FILE__, __LINE__);
}

WORD nsrv_led_handle(const NSRV_DRIVER& d, WORD port) {
  return port < d.cfg.ports ? d.ctrl[port].comled_handle.load() : NSRV_LED_NONE;
}

// ---- Inspection ----

WORD nsrv_port_of(NSRV_DRIVER& d, const char* port_name) {
  NsrvDriverLock driver(d);
  const auto it = d.names.find(port_name);
  return it == d.names.end() ? d.cfg.ports : it->second;
}

bool nsrv_new_devices_done(NSRV_DRIVER& d, WORD port) {
  if (port >= d.cfg.ports) return true;
  NsrvPortLock lock(d, port);
  std::lock_guard<std::recursive_mutex> g(d.ctrl[port].cs_new_rdu);
  return d.ctrl[port].new_rdu.start == 0xFFFF && !d.ctrl[port].evaluating;
}

TASKHDL nsrv_task_no(const NSRV_DRIVER& d, WORD port) {
  return port < d.cfg.ports ? d.ctrl[port].task_no.load() : TASK_NONE;
}

bool nsrv_changed_bit(const NSRV_DRIVER& d, WORD port) {
  return port < d.cfg.ports && (d.changed_ports.load() & (uint64_t{1} << port)) != 0;
}

size_t nsrv_remove_free_count(NSRV_DRIVER& d) {
  std::lock_guard<std::recursive_mutex> g(d.cs_removed_rdu);
  return d.remove_free.size();
}
