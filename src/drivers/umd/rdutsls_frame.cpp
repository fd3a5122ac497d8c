// Frame of the TSL network builds with named driver ports (see rdutsls_frame.h).
#include "drivers/umd/rdutsls_frame.h"

#include <cstring>

#include "comm/comm_class.h"
#include "comm/comm_wait.h"
#include "config/cfg_setup.h"
#include "drivers/umd/tsl4_message.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"
#include "tally/tally_sdr.h"

namespace {

constexpr BYTE kTslnDriverLockLevel = 32;
constexpr BYTE kTslnPortLockLevel = 37;
constexpr DWORD kTslnHoldoffMs = 1000;
constexpr DWORD kRefreshMs = 500;
constexpr DWORD kNewDisplayMs = 20;
constexpr DWORD kBackgroundMs = 1000;
constexpr WORD kTslnChangeoverNode = 56;

WORD tsln_word_get(SDVIDX index, WORD n) { return statdev_info_get(index, n, nullptr); }
void tsln_word_set(SDVIDX index, WORD n, WORD v) { statdev_info_set(index, n, v); }
SDVIDX tsln_pair_get(SDVIDX index) { return statdev_info_dw_get(index, 3, nullptr); }
void tsln_pair_set(SDVIDX index, SDVIDX pair) { statdev_info_dw_set(index, 3, pair); }

bool tsln_port_handle_none(SDVIDX sdvidx) { return ((sdvidx >> 16) & 0x7FF) == 0x7FF; }

void tsln_changed_bit(TSLN_DRIVER& d, WORD port, bool set) {
  if (set)
    d.changed_ports |= (uint64_t{1} << port);
  else
    d.changed_ports &= ~(uint64_t{1} << port);
}

// Takes the head display of a list; SDVIDX_NULL when empty.
SDVIDX list_take(WORD user, QUEUE_START* q) {
  SDVIDX index = SDVIDX_NULL;
  if (q->start == 0xFFFF) return index;
  unqueueSDV(user, &index, q->start, &q->start, &q->end);
  return index;
}

// Calls fn(index) for every display of the device list, in order; stops at a node
// that is its own successor (FATAL).
template <typename F>
void device_walk(TSLN_CTRL& c, F fn) {
  const WORD user = c.sdv_queue_user[TSLN_USER_DEVICES];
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
SDVIDX evaluation_take(TSLN_CTRL& c) {
  const WORD user = c.sdv_queue_user[TSLN_USER_EVALUATE];
  queueSDV_lockw(user);
  const SDVIDX index = list_take(user, &c.evaluation_list);
  queueSDV_unlockw(user);
  return index;
}

void tsln_mailbox_empty(MAILBOX* mbx) {
  MAILBOX_DATA data{};
  exec_mailbox_post(data, mbx);
  exec_mailbox_pend(&data, mbx, 20);
}

// The port for a port name, made when new; d.cfg.ports when none is free. Under the
// driver lock.
WORD tsln_port_for_name(TSLN_DRIVER& d, const char* port_name, SDVIDX index, WORD device_model, DWORD address) {
  const auto known = d.names.find(port_name);
  if (known != d.names.end()) return known->second;
  if (d.free_ports.empty()) return d.cfg.ports;
  const WORD port = d.free_ports.back();
  d.free_ports.pop_back();
  TSLN_CTRL& c = d.ctrl[port];
  TslnPortLock lock(d, port);
  umd_netport_init(&c.net, &d.texts, port);
  c.ip_port = comm_get_device_ipport(device_model, index);
  c.ipaddress = address;
  strncpy(c.port_name, port_name, sizeof c.port_name - 1);
  c.port_name[sizeof c.port_name - 1] = '\0';
  for (WORD& user : c.sdv_queue_user) user = queueSDV_user_alloc();
  c.changed_rdu = c.new_rdu = c.device_list = c.evaluation_list = QUEUE_START{0xFFFF, 0xFFFF};
  c.sdvalloc_port = 0x17FF0FFF;
  c.version = 4;
  c.buddy_logic_enable = FALSE;
  c.active = TRUE;
  c.in_use = true;
  d.names.emplace(port_name, port);
  return port;
}

// Gives the port's number and name back (under both locks).
void port_free(TSLN_DRIVER& d, WORD port) {
  TSLN_CTRL& c = d.ctrl[port];
  if (!c.in_use) return;
  c.in_use = false;
  d.names.erase(c.port_name);
  c.port_name[0] = '\0';
  for (WORD& user : c.sdv_queue_user) {
    if (user != QUEUESDV_NO_USER) queueSDV_user_free(user);
    user = QUEUESDV_NO_USER;
  }
  if (d.free_ports.size() < d.cfg.ports) d.free_ports.push_back(port);
}

void tsln_task_start(TSLN_DRIVER& d, WORD port) {
  TSLN_CTRL& c = d.ctrl[port];
  tsln_mailbox_empty(&c.rdy);
  tsln_mailbox_empty(&c.startup);
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  c.task_no = task;
  exec_task_create_ex(task, d.cfg.task, static_cast<DWORD>(expression_complexity) * expression_handler_stack, 1, 0,
                      0, reinterpret_cast<void*>(static_cast<uintptr_t>(port)), port, FALSE, __FILE__, __LINE__);
}

// Pairs the display with the first other display of the port with its ID.
void pair_up(TSLN_CTRL& c, SDVIDX index, WORD id) {
  bool done = false;
  device_walk(c, [&](SDVIDX other) {
    if (done || other == index || statdev_get_id(other) != id) return;
    tsln_pair_set(index, other);
    tsln_pair_set(other, index);
    done = true;
  });
}

// Copies a display's result text and section.
void text_read(SDVIDX index, char* text, WORD* section) {
  STATDEV_READ(r, index);
  text[0] = '\0';
  if (r.sd == nullptr) return;
  const size_t n = strnlen(r.sd->text[1], TSL4_RESULT_TEXT_SIZE - 1);
  memcpy(text, r.sd->text[1], n);
  text[n] = '\0';
  *section = r.sd->section;
}

}  // namespace

bool tsln_debug_lines() { return debug_flag[19] || debug_flag[65]; }

// ---- Driver-table operations ----

BOOL tsln_init(TSLN_DRIVER& d) {
  if (d.initialised) return TRUE;
  d.initialised = true;
  d.texts.tag = d.cfg.tag;
  d.texts.watchdog_name = d.cfg.tag;
  d.texts.send1_name = d.cfg.tag;
  d.texts.send2_name = d.cfg.tag;
  d.texts.send4_name = d.cfg.tag;
  rws_init(&d.rws, d.cfg.lock_name, kTslnDriverLockLevel);
  for (int p = d.cfg.ports - 1; p >= 0; --p) d.free_ports.push_back(static_cast<WORD>(p));
  for (int s = TSLN_REMOVE_SLOTS - 1; s >= 0; --s) d.remove_free.push_back(static_cast<WORD>(s));
  for (WORD p = 0; p < d.cfg.ports; ++p) {
    TSLN_CTRL& c = d.ctrl[p];
    rws_init2(&c.port_rws, d.cfg.port_lock_name, p, kTslnPortLockLevel);
    exec_mailbox_setup(&c.rdy);
    exec_mailbox_setup(&c.startup);
    umd_netport_init(&c.net, &d.texts, p);
    tsln_changed_bit(d, p, false);
  }
  return TRUE;
}

BOOL tsln_setup(TSLN_DRIVER& d, DWORD device_address1, WORD device_model, DEVIDX index) {
  if (d.cfg.refuse_no_address && (device_address1 == 0 || device_address1 == 0xFFFFFFFF)) {
    REPORT_ERROR(RPT_WARNING, "Invalid IP address - setup ignored");
    return FALSE;
  }
  char socket_name[UMD_NAME_SIZE] = "";
  char port_name[UMD_NAME_SIZE] = "";
  statdev_name_extract(index, socket_name, sizeof socket_name, port_name, sizeof port_name, d.cfg.default_port_name);
  {
    TslnDriverLock driver(d);
    const WORD port = tsln_port_for_name(d, port_name, index, device_model, device_address1);
    if (port >= d.cfg.ports) {
      // Nothing is bound and nothing posted: the display has no port to stand on.
      REPORT_ERROR(RPT_WARNING, d.cfg.too_many_ports);
      return FALSE;
    }
    TSLN_CTRL& c = d.ctrl[port];
    TslnPortLock lock(d, port);
    if (!tsln_port_handle_none(c.sdvalloc_port) && ((c.sdvalloc_port ^ index) & 0xE7FF0000) != 0) {
      // The port's lists tell displays apart by device number within one status-device
      // port: a display of another (one renamed onto this port name) would be refused
      // by them or take another display's place. Refused here, nothing bound.
      dbg_printf("\n%s sdvidx=%x sdvport=%x obthdl=%x,%x ", "tsln_setup", static_cast<unsigned>(index),
                 static_cast<unsigned>(c.sdvalloc_port), static_cast<unsigned>((c.sdvalloc_port >> 16) & 0x7FF),
                 static_cast<unsigned>((index >> 16) & 0x7FF));
      REPORT_ERROR(RPT_WARNING, d.cfg.other_sdv_port);
      return FALSE;
    }
    tsln_changed_bit(d, port, false);
    c.sdvalloc_port = index | 0x0FFF;
    if (tsln_word_get(index, 0) == d.cfg.marker) {
      // Set up again: off the device list of the port it stands on.
      tsln_word_set(index, 0, 0);
      const WORD old_port = tsln_word_get(index, 1);
      if (old_port < d.cfg.ports) {
        TSLN_CTRL& o = d.ctrl[old_port];
        TslnPortLock old_lock(d, old_port);
        unqueueSDV(o.sdv_queue_user[TSLN_USER_DEVICES], nullptr, tsln_word_get(index, 2), &o.device_list.start,
                   &o.device_list.end);
      }
    }
    queueSDV_after(c.sdv_queue_user[TSLN_USER_DEVICES], index, c.device_list.end, &c.device_list.start,
                   &c.device_list.end);
    const WORD id = statdev_get_id(index);
    tsln_pair_set(index, SDVIDX_NULL);
    statdev_port_idx_register(index, port);
    if (c.buddy_logic_enable) pair_up(c, index, id);
    tsln_word_set(index, 2, c.device_list.end);
    if (d.cfg.write_word4) tsln_word_set(index, 4, c.ip_port);
    tsln_word_set(index, 1, port);
    tsln_word_set(index, 0, d.cfg.marker);
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_startup);
      c.startup_time = static_cast<LONG>(umd_ms(10000));
    }
    if (c.task_no == TASK_NONE) tsln_task_start(d, port);
  }
  tsln_new_post(d, index);
  return TRUE;
}

void tsln_change_fnc(TSLN_DRIVER& d) {
  for (WORD p = 0; p < d.cfg.ports; ++p) {
    TSLN_CTRL& c = d.ctrl[p];
    if (c.task_no == TASK_NONE) continue;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
      c.evaluation_request = TRUE;
    }
    exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  }
}

// ---- Posting and evaluation ----

WORD tsln_get_port(const TSLN_DRIVER& d, SDVIDX index) {
  if (tsln_word_get(index, 0) != d.cfg.marker) return d.cfg.ports;
  const WORD port = tsln_word_get(index, 1);
  return port < d.cfg.ports ? port : d.cfg.ports;
}

void tsln_change_post(TSLN_DRIVER& d, SDVIDX index) {
  const WORD port = tsln_get_port(d, index);
  if (port >= d.cfg.ports) return;
  TSLN_CTRL& c = d.ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    queueSDV_after(c.sdv_queue_user[TSLN_USER_CHANGED], index, c.changed_rdu.end, &c.changed_rdu.start,
                   &c.changed_rdu.end);
    tsln_changed_bit(d, port, true);
    c.holdoff_time = static_cast<LONG>(umd_ms(kTslnHoldoffMs));
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

void tsln_new_post(TSLN_DRIVER& d, SDVIDX index) {
  const WORD port = tsln_get_port(d, index);
  if (port >= d.cfg.ports) return;
  TSLN_CTRL& c = d.ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    queueSDV_after(c.sdv_queue_user[TSLN_USER_NEW], index, c.new_rdu.end, &c.new_rdu.start, &c.new_rdu.end);
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

BOOL tsln_evaluation_request(TSLN_DRIVER& d, UNIT_TYPE display_type, SDTYPE sd_type, SDVIDX index) {
  if (display_type != EXP_STATDEV || statdev_model(sd_type) != d.cfg.model) return TRUE;
  const WORD port = tsln_get_port(d, index);
  if (port >= d.cfg.ports) return TRUE;
  TSLN_CTRL& c = d.ctrl[port];
  if (((c.sdvalloc_port ^ index) & 0xE7FF0000) != 0) REPORT_ERROR(RPT_FATAL, "");
  if (c.task_no == TASK_NONE) return TRUE;
  const WORD user = c.sdv_queue_user[TSLN_USER_EVALUATE];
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
void tsln_single_evaluate(TSLN_DRIVER& d, SDVIDX index) {
  if (__tally_single(index, d.cfg.unit, __FILE__, __LINE__) == 0) return;
  tsln_change_post(d, index);
  tally_sdr_update_request(index);
}
}  // namespace

void tsln_evaluate(TSLN_DRIVER& d, WORD port) {
  TSLN_CTRL& c = d.ctrl[port];
  BOOL requested = FALSE;
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
    requested = c.evaluation_request;
    c.evaluation_request = FALSE;
  }
  if (!requested) return;
  TslnPortLock lock(d, port);
  for (SDVIDX index; (index = evaluation_take(c)) != SDVIDX_NULL;) tsln_single_evaluate(d, index);
  if (!tally_queue_logic_enable) device_walk(c, [&](SDVIDX index) { tsln_single_evaluate(d, index); });
}

void tsln_post_every_display(TSLN_DRIVER& d, WORD port) {
  TslnPortLock lock(d, port);
  device_walk(d.ctrl[port], [&](SDVIDX index) { tsln_change_post(d, index); });
}

// ---- Removal ----

BOOL tsln_remove_request(TSLN_DRIVER& d, SDVIDX index) {
  WORD port = d.cfg.ports;
  {
    TslnDriverLock driver(d);
    if (tsln_word_get(index, 0) != d.cfg.marker) return FALSE;
    port = tsln_word_get(index, 1);
    if (port >= d.cfg.ports) {
      REPORT_ERROR(RPT_WARNING, "");
      return FALSE;
    }
    TSLN_CTRL& c = d.ctrl[port];
    // Under the port lock: the task moves the head of the device list to its tail.
    TslnPortLock lock(d, port);
    tsln_word_set(index, 0, 0);
    unqueueSDV(c.sdv_queue_user[TSLN_USER_DEVICES], nullptr, tsln_word_get(index, 2), &c.device_list.start,
               &c.device_list.end);
    // The pair is dissolved on both sides.
    device_walk(c, [&](SDVIDX other) {
      if (tsln_pair_get(other) == index) tsln_pair_set(other, SDVIDX_NULL);
    });
    tsln_pair_set(index, SDVIDX_NULL);
  }
  char address[TSLN_REMOVE_ADDRESS_SIZE] = "";
  if (statdev_get_address(address, sizeof address, index) == 0) return FALSE;
  TSLN_CTRL& c = d.ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> g(d.cs_removed_rdu);
    if (d.remove_free.empty()) {
      REPORT_ERROR(RPT_WARNING, "Too many RDUs removed");
      return FALSE;
    }
    const WORD slot = d.remove_free.back();
    d.remove_free.pop_back();
    snprintf(d.remove_address[slot], TSLN_REMOVE_ADDRESS_SIZE, "%s", address);
    c.removed_rdu.push_back(slot);
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  return TRUE;
}

BOOL tsln_remove_execute(TSLN_DRIVER& d, WORD port) {
  if (port >= d.cfg.ports) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  TSLN_CTRL& c = d.ctrl[port];
  TslnPortLock lock(d, port);
  std::lock_guard<std::recursive_mutex> g(d.cs_removed_rdu);
  if (c.removed_rdu.empty()) return FALSE;
  d.remove_free.push_back(c.removed_rdu.front());
  c.removed_rdu.pop_front();
  return TRUE;
}

void tsln_lists_empty(TSLN_DRIVER& d, WORD port) {
  TSLN_CTRL& c = d.ctrl[port];
  while (evaluation_take(c) != SDVIDX_NULL) {
  }
  {
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    while (list_take(c.sdv_queue_user[TSLN_USER_CHANGED], &c.changed_rdu) != SDVIDX_NULL) {
    }
    tsln_changed_bit(d, port, false);
  }
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    while (list_take(c.sdv_queue_user[TSLN_USER_NEW], &c.new_rdu) != SDVIDX_NULL) {
    }
  }
  std::lock_guard<std::recursive_mutex> g(d.cs_removed_rdu);
  for (WORD slot : c.removed_rdu) d.remove_free.push_back(slot);
  c.removed_rdu.clear();
}

// ---- Message output ----

COMERR tsln_message_output(TSLN_DRIVER& d, WORD port, SDVIDX index) {
  TSLN_CTRL& c = d.ctrl[port];
  char own[TSL4_RESULT_TEXT_SIZE];
  char pair_text[TSL4_RESULT_TEXT_SIZE];
  WORD own_section = 1;
  WORD pair_section = 1;
  text_read(index, own, &own_section);
  const SDVIDX pair = tsln_pair_get(index);
  const bool paired = pair != SDVIDX_NULL && pair != index && (d.cfg.pair_always || c.buddy_logic_enable) &&
                      tsln_word_get(pair, 0) == d.cfg.marker;
  if (paired) text_read(pair, pair_text, &pair_section);
  char text[TSL4_RESULT_TEXT_SIZE] = "";
  BYTE colour_a = 0;
  BYTE colour_b = 0;
  TSL4_SHARED shared;
  tsl4_halves_read(tsl4_halves(own, own_section, paired ? pair_text : nullptr, pair_section), text, &colour_a, &colour_b,
                   &shared);
  const WORD length = d.cfg.form(index, text, shared.tally_bits, colour_a, colour_b, shared.justify, c.version);
  umd_buffer_write(&c.net, reinterpret_cast<const BYTE*>(text), length);
  const COMERR rc = d.cfg.ops.send(port, index, TSLN_SEND_TIMEOUT_MS);
  if (rc != COMERR_OK && tsln_debug_lines())
    dbg_printf("\n%s(%d): buddies[s].sdv=%d TxErr=0x%02x ", d.cfg.tag, port, static_cast<int>(index),
               static_cast<unsigned>(rc));
  return rc;
}

// ---- The port task ----

namespace {

// Removes the port when its device list is empty, with the driver lock held so a
// set-up racing it either finds the port with its task or makes a new port and task.
bool tsln_exit_check(TSLN_DRIVER& d, WORD port) {
  TSLN_CTRL& c = d.ctrl[port];
  statdev_port_prelock(TRUE);
  bool removed = false;
  {
    TslnDriverLock driver(d);
    TslnPortLock lock(d, port);
    if (c.device_list.start == 0xFFFF) {
      tsln_lists_empty(d, port);
      d.cfg.ops.port_close(port);
      umd_buffer_clear(&c.net);
      port_free(d, port);
      c.task_no = TASK_NONE;
      removed = true;
    }
  }
  statdev_port_prelock(FALSE);
  return removed;
}

[[noreturn]] void task_end(TASKHDL self) { exec_task_terminate(self); }

void led(TSLN_DRIVER& d, WORD port, DWORD ms) {
  if (d.cfg.ops.led_update != nullptr) d.cfg.ops.led_update(port, ms);
}

}  // namespace

DWORD tsln_task(TSLN_DRIVER& d, WORD port) {
  if (port >= d.cfg.ports) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  TSLN_CTRL& c = d.ctrl[port];
  const TASKHDL self = c.task_no;
  d.cfg.ops.port_setup(port);
  led(d, port, 10000);
  c.active = TRUE;
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  for (;;) {
    exec_mailbox_pend(nullptr, &c.startup, umd_ms(d.cfg.startup_step_ms));
    led(d, port, 4000);
    bool done = false;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_startup);
      if (c.startup_time < 1) {
        done = true;
      } else {
        c.startup_time -= static_cast<LONG>(umd_ms(d.cfg.startup_step_ms));
        done = c.startup_time < 1;
      }
    }
    exec_task_return(self);
    if (done) break;
  }
  dbg_printf("%s", d.cfg.startup_done);
  // The port's version and pairing hold from its first message on.
  tsl_option_check(&c, c.port_name);
  if (d.cfg.ops.first_pass != nullptr) {
    // A unit that starts as standby sends nothing: the changeover is asked first.
    if (umd_hooks.xover_local_active2(kTslnChangeoverNode, TRUE)) {
      d.cfg.ops.first_pass(port);
    } else {
      tsln_lists_empty(d, port);
      d.cfg.ops.standby(port);
      c.active = FALSE;
    }
  }

  if (d.cfg.ops.loop_start != nullptr) d.cfg.ops.loop_start(port);
  DWORD refresh_time = umd_ms(kRefreshMs);
  DWORD background_tick = exec_timer_tick();
  DWORD pass_tick = background_tick;
  for (;;) {
    tsl_option_check(&c, c.port_name);
    exec_task_return(self);
    exec_mailbox_pend(nullptr, &c.rdy, refresh_time);

    const BOOL active = umd_hooks.xover_local_active2(kTslnChangeoverNode, TRUE) ? TRUE : FALSE;
    if (active != c.active) {
      if (!active) {
        TslnDriverLock driver(d);
        TslnPortLock lock(d, port);
        tsln_lists_empty(d, port);
        d.cfg.ops.standby(port);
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
    led(d, port, 4000);
    {
      std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
      std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
      const LONG left = c.holdoff_time - static_cast<LONG>(refresh_time);
      c.holdoff_time = left > 0 ? left : 0;
    }
    tsln_evaluate(d, port);

    bool sent_changed = false;
    {
      TslnPortLock lock(d, port);
      std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
      std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
      for (SDVIDX index; (index = list_take(c.sdv_queue_user[TSLN_USER_CHANGED], &c.changed_rdu)) != SDVIDX_NULL;) {
        if (tsln_debug_lines() && (debug_output_verbosity & 1))
          dbg_printf("\nfound changed RDU %d ", static_cast<int>(index));
        sent_changed = true;
        tsln_message_output(d, port, index);
      }
      tsln_changed_bit(d, port, false);
    }
    SDRwait_release();
    if (sent_changed) continue;

    {
      TslnPortLock lock(d, port);
      std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
      const SDVIDX index = list_take(c.sdv_queue_user[TSLN_USER_NEW], &c.new_rdu);
      if (index != SDVIDX_NULL) {
        if (debug_output_verbosity & 1) dbg_printf("\nfound new RDU ");
        tsln_single_evaluate(d, index);
        tally_sdr_update_request(index);
        refresh_time = umd_ms(kNewDisplayMs);
        continue;
      }
    }
    if (tsln_remove_execute(d, port)) continue;
    refresh_time = umd_ms(kRefreshMs);

    const DWORD now = exec_timer_tick();
    if (d.cfg.ops.pass_step != nullptr) d.cfg.ops.pass_step(port, now - pass_tick);
    pass_tick = now;
    {
      TslnPortLock lock(d, port);
      if (c.holdoff_time == 0 && exec_timer_tick() - background_tick >= umd_ms(kBackgroundMs)) {
        const WORD node = c.device_list.start;
        if (node != 0xFFFF) {
          const WORD user = c.sdv_queue_user[TSLN_USER_DEVICES];
          SDVIDX index = SDVIDX_NULL;
          queueSDV_unlink(user, &index, node, &c.device_list.start, &c.device_list.end);
          queueSDV_link_after(user, node, c.device_list.end, &c.device_list.start, &c.device_list.end);
          tsln_message_output(d, port, index);
        }
        background_tick = exec_timer_tick();
      }
    }
    bool more_changes = false;
    {
      std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
      more_changes = c.changed_rdu.start != 0xFFFF;
    }
    if (more_changes) exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
    if (tsln_exit_check(d, port)) task_end(self);
  }
}

// ---- Inspection ----

WORD tsln_port_of(TSLN_DRIVER& d, const char* port_name) {
  TslnDriverLock driver(d);
  const auto it = d.names.find(port_name);
  return it == d.names.end() ? d.cfg.ports : it->second;
}

bool tsln_new_displays_done(TSLN_DRIVER& d, WORD port) {
  if (port >= d.cfg.ports) return true;
  // The pass holds the port lock from taking a new display until its evaluation is done.
  TslnPortLock lock(d, port);
  std::lock_guard<std::recursive_mutex> g(d.ctrl[port].cs_new_rdu);
  return d.ctrl[port].new_rdu.start == 0xFFFF;
}

TASKHDL tsln_task_no(const TSLN_DRIVER& d, WORD port) {
  return port < d.cfg.ports ? d.ctrl[port].task_no.load() : TASK_NONE;
}
