// Kaleido multiviewers over serial: records, start-up, set-up and removal, the layout
// operations of the status-device core, the internal router's outputs and the port
// iterator (see kldo.h).
#include "drivers/multiviewer/kldo.h"

#include <algorithm>
#include <cstdint>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/mv_port_list.h"
#include "drivers/multiviewer/mv_router.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev.h"
#include "statdev/statdev_layout.h"
#include "system/option_globals.h"

namespace kldo {

tag_kldo_ctrl kldo_ctrl[KLDO_PORTS];
tag_kldo_link kldo_link[KLDO_LPORTS];
tag_kldo_port kldo_port[KLDO_LPORTS];
WORD kldo_port_index[KLDO_LPORTS] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
std::atomic<TASKHDL> kldo_task_no[KLDO_LPORTS];
std::atomic<DWORD> changed_dspy_port{0};
WORD kldoportfreelist[KLDO_PORTS] = {3, 2, 1, 0};
WORD kldoporttop = KLDO_PORTS;
MEMIDX kldo_router_index = 0xFFFF;
WORD kldo_cpl_hdl = 0xFFFF;
MV_REMOVE_POOL kldo_remove_pool;
BYTE kldo_event[KLDO_EVENT_SIZE];

namespace {

constexpr DWORD kldo_stack_size = 8000;
constexpr WORD kldo_user_changed = 1;

MV_PORT_LIST kldo_port_list{RM_KLDOHDLR, 0xFFFF, {}};
bool kldo_made = false;  // mailboxes set up

tag_kldo_ctrl* kldo_reg_ctrl(WORD ctrl) { return ctrl < KLDO_PORTS ? &kldo_ctrl[ctrl] : nullptr; }

void kldo_reg_drain(MAILBOX& mbx) {
  exec_mailbox_post(MAILBOX_DATA{}, &mbx);
  exec_mailbox_pend(nullptr, &mbx, multiviewer_ms(KLDO_DRAIN_MS));
}

void kldo_reg_changed_clear(LPORT lport) {
  tag_kldo_port& pt = kldo_port[lport];
  tag_kldo_ctrl* c = kldo_ctrl_of(lport);
  std::lock_guard<std::recursive_mutex> text(pt.cs_direct_text);
  std::lock_guard<std::recursive_mutex> hold(pt.cs_changed_dspy);
  const WORD user = c ? c->sdv_queue_user[kldo_user_changed] : QUEUESDV_NO_USER;
  queueSDV_lockw(user);
  while (pt.changed_dspy.start != 0xFFFF)
    if (!unqueueSDV(user, nullptr, pt.changed_dspy.start, &pt.changed_dspy.start, &pt.changed_dspy.end)) break;
  queueSDV_unlockw(user);
  pt.changed_dspy = {0xFFFF, 0xFFFF};
  changed_dspy_port &= ~(1u << lport);
}

void kldo_reg_task_start(LPORT lport) {
  if (kldo_task_no[lport].load() != TASK_NONE) return;
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  exec_message_setup_ex(task, TRUE, TRUE);
  kldo_task_no[lport].store(task);
  void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(lport));
  // The sanitizer and the executive's own frames need more than the task's nominal 8000 bytes.
  const DWORD stack = std::max<DWORD>(kldo_stack_size, 65536);
  if (exec_task_create_ex(task, kldo_task, stack, 1, 0, 0, arg, lport, TRUE, __FILE__, __LINE__) != RET_OK) {
    kldo_task_no[lport].store(TASK_NONE);
    exec_message_setup_ex(task, FALSE, TRUE);
    exec_task_unassign(task);
  }
}

void kldo_reg_task_stop(LPORT lport) {
  const TASKHDL task = kldo_task_no[lport].load();
  if (task == TASK_NONE) return;
  unlockw_logical_port(RM_KLDOHDLR, lport);
  exec_task_delete(task);
  exec_message_setup_ex(task, FALSE, TRUE);
  exec_task_unassign(task);
  kldo_task_no[lport].store(TASK_NONE);
  lockw_logical_port(RM_KLDOHDLR, lport);
}

// The port list is locked before a port (the iterator's order), so a port joins and
// leaves it only while its own lock is not held.
void kldo_reg_list_add(LPORT lport) {
  if (kldo_cpl_hdl != 0xFFFF) lockw_comm_port_list(kldo_cpl_hdl);
  mv_port_list_add(kldo_port_list, lport);
  if (kldo_cpl_hdl != 0xFFFF) unlockw_comm_port_list(kldo_cpl_hdl);
}

void kldo_reg_list_remove(LPORT lport) {
  if (kldo_cpl_hdl != 0xFFFF) lockw_comm_port_list(kldo_cpl_hdl);
  auto& ports = kldo_port_list.ports;
  const auto at = std::find(ports.begin(), ports.end(), lport);
  if (at == ports.end())
    REPORT_ERROR(RPT_SOFTWARE, "");
  else
    ports.erase(at);
  if (kldo_cpl_hdl != 0xFFFF) unlockw_comm_port_list(kldo_cpl_hdl);
}

// A controller for the port's first window; FALSE when none is free.
bool kldo_reg_port_open(LPORT lport) {
  if (kldoporttop == 0) {
    kldo_port_index[lport] = KLDO_NO_PORT;
    REPORT_ERROR(RPT_FATAL, "Too many different KLDO ports assigned");
    return false;
  }
  const WORD ctrl = kldoportfreelist[--kldoporttop];
  kldo_port_index[lport] = ctrl;
  tag_kldo_ctrl& c = kldo_ctrl[ctrl];
  for (WORD& user : c.sdv_queue_user)
    if (user == QUEUESDV_NO_USER) user = queueSDV_user_alloc();
  kldo_link_reset(lport);
  kaleido_router_output_create(lport);
  c.online_state = KLDO_OLS_IDLE;
  return true;
}

// The last window of the port is going (port write lock held; released around the
// task's end).
void kldo_reg_port_close(LPORT lport, tag_kldo_ctrl& c) {
  tag_kldo_port& pt = kldo_port[lport];
  // A port whose line never opened took no link monitor; one that opened took it then.
  if (pt.line_open && pt.comled_handle == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
  kldo_reg_task_stop(lport);
  kldo_reg_changed_clear(lport);
  // The multiviewer still shows the labels of the removed windows: their blanking
  // commands go out before the port closes.
  dspy_remove_flush(lport);
  mv_remove_drop(kldo_remove_pool, lport);
  if (!mv_layout_table_remove(c.lt)) REPORT_ERROR(RPT_FATAL, "");
  c.lt.default_layout = MV_NO_LAYOUT;
  if (pt.comled_handle < COMLED_HANDLES) {
    comled_callback_register(pt.comled_handle, nullptr);
    comled_unregister(pt.comled_handle);
  }
  pt.comled_handle = 0xFFFF;
  // Only a line this port opened is closed: another model's device may have opened it
  // since.
  if (pt.line_open) {
    AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
    AsyncUninstall(lport);
  }
  pt.line_open = false;
}

}  // namespace

tag_kldo_ctrl* kldo_ctrl_of(LPORT lport) {
  return lport < KLDO_LPORTS ? kldo_reg_ctrl(kldo_port_index[lport]) : nullptr;
}

// ---- Start-up ----

BOOL kldo_init() {
  for (WORD i = 0; i < KLDO_PORTS; ++i) kldoportfreelist[i] = static_cast<WORD>(KLDO_PORTS - 1 - i);
  kldoporttop = KLDO_PORTS;
  dspy_remove_init();
  if (kldo_cpl_hdl == 0xFFFF) {
    const WORD handle = comm_port_list_register();
    if (handle < COMM_PORT_LIST_COUNT) kldo_cpl_hdl = handle;
  }
  kldo_port_list.cpl_hdl = kldo_cpl_hdl;
  kldo_port_list.ports.clear();
  for (LPORT lport = 0; lport < KLDO_LPORTS; ++lport) {
    tag_kldo_port& pt = kldo_port[lport];
    pt.changed_dspy = {0xFFFF, 0xFFFF};
    changed_dspy_port &= ~(1u << lport);
    pt.startup_time = KLDO_STARTUP_MS;
    pt.holdoff_time = 0;
    kldo_task_no[lport].store(TASK_NONE);
    pt.comled_handle = 0xFFFF;
    pt.line_open = false;
    kldo_port_index[lport] = KLDO_NO_PORT;
    pt.windows.clear();
    if (!kldo_made) {
      exec_mailbox_setup(&pt.kldo_rdy);
      exec_mailbox_setup(&pt.kldo_startup);
      exec_mailbox_setup(&pt.kldo_tx_ack);
    }
  }
  for (tag_kldo_ctrl& c : kldo_ctrl) {
    mv_layout_init(c.lt, "Too many Kaleido layouts");
    c.router_output = 0xFFFF;
    std::fill(std::begin(c.sdv_queue_user), std::end(c.sdv_queue_user), QUEUESDV_NO_USER);
    c.online_state = KLDO_OLS_IDLE;
  }
  kldo_made = true;
  return TRUE;
}

void kldo_register(WORD, WORD, BOOL, COMM_IO_EVENT_FNC) {}
void kldo_prelock(BOOL) {}
void kldo_variable_hdlr(WORD, char*) {}

// ---- Set-up and removal ----

BOOL kldo_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX status_device_index, BOOL first_device) {
  const SDVIDX device = status_device_index;
  if (lport >= KLDO_LPORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  if (comm_device_conflict(COMM_HW_SERIAL, RM_KLDOHDLR, lport)) {
    REPORT_ERROR(RPT_WARNING, "Port conflict");
    return FALSE;
  }
  const char* wanted = format && *format ? format : KLDO_DEFAULT_FORMAT;
  tag_kldo_port& pt = kldo_port[lport];
  BOOL code = TRUE;
  statdev_port_register(get_physical_port(RM_KLDOHDLR, lport), 0);
  lockw_logical_port(RM_KLDOHDLR, lport);
  if (kldo_router_index == 0xFFFF) kldo_router_index = mv_router_create({.prefix = KLDO_ROUTER_PREFIX});
  bool listed = false;
  if (first_device) {
    if (!AsyncInstall(lport, PS_STD, wanted, kldo_intpt, nullptr)) {
      // No serial card (serial_enable off) or the line not there, as on any unit set up
      // before its card: the port is served on no line, its task finding no answer,
      // and takes no link monitor. Its removal gives back only what it took.
      REPORT_ERROR(RPT_WARNING, "");
    } else {
      pt.line_open = true;
    }
    if (pt.line_open && pt.comled_handle == 0xFFFF) {
      const WORD led = _comled_register4(RM_KLDOHDLR, lport, static_cast<LONG>(kldo_link_window(KLDO_LINK_MS)), 0, 0,
                                         device, __FILE__, __LINE__);
      if (led < COMLED_HANDLES) {
        pt.comled_handle = led;
        comled_callback_register(led, kaleido_comled_callback);
      }
    }
    if (kldo_port_index[lport] >= KLDO_PORTS) listed = kldo_reg_port_open(lport);
    kldo_reg_drain(pt.kldo_rdy);
    kldo_reg_drain(pt.kldo_startup);
    kldo_reg_drain(pt.kldo_tx_ack);
  }
  {
    std::lock_guard<std::recursive_mutex> hold(pt.cs_changed_dspy);
    changed_dspy_port &= ~(1u << lport);
  }
  {
    std::lock_guard<std::recursive_mutex> hold(pt.cs_startup);
    pt.startup_time = KLDO_STARTUP_MS;
  }
  const WORD ctrl = kldo_port_index[lport];
  if (code && ctrl < KLDO_PORTS) {
    if (!mv_layout_table_setup(kldo_ctrl[ctrl].lt)) REPORT_ERROR(RPT_FATAL, "");
    statdev_kaleido_layout_assign(ctrl, device);
    if (std::find(pt.windows.begin(), pt.windows.end(), device) == pt.windows.end()) pt.windows.push_back(device);
    kldo_reg_task_start(lport);
    if (pt.line_open) AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, ASYNC_RX_ENABLE);
  }
  unlockw_logical_port(RM_KLDOHDLR, lport);
  if (listed) kldo_reg_list_add(lport);
  kldo_new_post(device);
  return code;
}

BOOL kldo_remove(LPORT lport, DEVIDX status_device_index, BOOL last_device) {
  const SDVIDX device = status_device_index;
  if (lport >= KLDO_LPORTS) return TRUE;
  lockw_logical_port(RM_KLDOHDLR, lport);
  dspy_remove_request(device);
  const WORD ctrl = kldo_port_index[lport];
  // The port goes down with its last window: the binding's last device, or the last of
  // the windows set up here while a device of another model (a router refused on the
  // line) is still bound, which no removal of a window would ever see as the last.
  std::vector<SDVIDX>& windows = kldo_port[lport].windows;
  const size_t before = windows.size();
  std::erase(windows, device);
  const bool port_down = last_device || (before > 0 && windows.empty());
  if (port_down) windows.clear();
  bool delisted = false;
  if (ctrl < KLDO_PORTS) {
    statdev_kaleido_layout_deassign(ctrl, device);
    if (port_down) {
      kldo_reg_port_close(lport, kldo_ctrl[ctrl]);
      delisted = true;
    }
  }
  if (port_down) {
    if (lport == debug_channel) dbg_printf("\nkldo(%d) last device removed ", lport);
    if (ctrl < KLDO_PORTS && kldoporttop < KLDO_PORTS) kldoportfreelist[kldoporttop++] = ctrl;
    kldo_port_index[lport] = KLDO_NO_PORT;
  }
  unlockw_logical_port(RM_KLDOHDLR, lport);
  if (delisted) kldo_reg_list_remove(lport);
  if (port_down) statdev_port_unregister(get_physical_port(RM_KLDOHDLR, lport), 0);
  return TRUE;
}

void kaleido_router_output_create(LPORT lport) {
  if (kldo_router_index == 0xFFFF) return;
  tag_kldo_ctrl* c = kldo_ctrl_of(lport);
  const MEMIDX output = mv_router_output_create(KLDO_ROUTER_PREFIX, kldo_router_index, lport);
  if (!c) {
    REPORT_ERROR(RPT_WARNING, "KLDO port invalid ");
    return;
  }
  c->router_output = output;
}

// ---- Layout operations ----

void kldo_ctrl_lockw(WORD) {}
void kldo_ctrl_unlockw(WORD) {}

BOOL kldo_layout_name_insert(WORD ctrl, const char* name, WORD* layout_index) {
  tag_kldo_ctrl* c = kldo_reg_ctrl(ctrl);
  return c ? mv_layout_name_insert(c->lt, name, layout_index) : FALSE;
}

void kldo_layout_name_delete(WORD ctrl, WORD layout_index) {
  if (tag_kldo_ctrl* c = kldo_reg_ctrl(ctrl)) mv_layout_name_delete(c->lt, layout_index);
}

WORD kldo_layout_queue(WORD ctrl, WORD layout_index, SDVIDX statdev_index) {
  tag_kldo_ctrl* c = kldo_reg_ctrl(ctrl);
  return c ? mv_layout_queue(c->lt, layout_index, statdev_index) : MV_NO_NODE;
}

WORD kldo_layout_unqueue(WORD ctrl, WORD layout_index, WORD qindex) {
  tag_kldo_ctrl* c = kldo_reg_ctrl(ctrl);
  return c ? mv_layout_unqueue(c->lt, layout_index, qindex) : MV_NO_NODE;
}

BOOL kldo_default_display_insert(WORD ctrl, SDVIDX statdev_index, WORD* layout_index, WORD* qindex) {
  tag_kldo_ctrl* c = kldo_reg_ctrl(ctrl);
  return c ? mv_layout_default_insert(c->lt, statdev_index, layout_index, qindex) : FALSE;
}

WORD kldo_default_display_delete(WORD ctrl, WORD qindex) {
  tag_kldo_ctrl* c = kldo_reg_ctrl(ctrl);
  return c ? mv_layout_default_delete(c->lt, qindex) : MV_NO_NODE;
}

// ---- Port iterator ----

BOOL kldo_port_lock(LPORT* lport, WORD* current, WORD* next) {
  return mv_port_list_lock(kldo_port_list, lport, current, next);
}

BOOL kldo_port_unlock(LPORT lport, WORD* current, WORD* next) {
  return mv_port_list_unlock(kldo_port_list, lport, current, next);
}

}  // namespace kldo
