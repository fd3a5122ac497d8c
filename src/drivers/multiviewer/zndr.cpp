// Zandar multiviewer driver: records, start-up, set-up and removal, the layout calls
// over the shared layout table, the internal router, the link-state callback and the
// port iterator (see zndr.h).
#include "drivers/multiviewer/zndr.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/mv_port_list.h"
#include "drivers/multiviewer/mv_router.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/routerio.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev.h"
#include "statdev/statdev_layout.h"
#include "system/option_globals.h"

tag_zndr_ctrl zndr_ctrl[ZNDR_CTRLS];
tag_zndr_comm_ctrl zndr_comm_ctrl[ZNDR_LPORTS];
tag_zndr_port zndr_port[ZNDR_LPORTS];
WORD zndr_port_index[ZNDR_LPORTS] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
WORD zndrportfreelist[ZNDR_CTRLS] = {3, 2, 1, 0};
WORD zndrporttop = ZNDR_CTRLS;
std::atomic<DWORD> zndr_changed_dspy_port{0};
MEMIDX zndr_router_index = 0xFFFF;
WORD zndr_cpl_hdl = 0xFFFF;
BYTE zandar_event[ZNDR_EVENT_SIZE];

namespace {

MV_PORT_LIST zndr_reg_port_list{RM_ZANDHDLR, 0xFFFF, {}};
bool zndr_reg_made = false;  // mailboxes set up

bool zndr_reg_ctrl_ok(WORD ctrl) { return ctrl < ZNDR_CTRLS; }

void zndr_reg_drain(MAILBOX& mbx) {
  exec_mailbox_post(MAILBOX_DATA{}, &mbx);
  exec_mailbox_pend(nullptr, &mbx, multiviewer_ms(ZNDR_DRAIN_MS));
}

constexpr const char* zndr_reg_too_many = "Too many Zandar layouts";

// Zandar's router: 16 inputs, one output per logical port ever served (outputs are
// never removed), the definition not stored.
constexpr MV_ROUTER_SHAPE zndr_reg_router_shape{
    .prefix = "ZANDAR", .inputs = 16, .outputs = ZNDR_ROUTER_OUTPUTS, .stored = false, .no_digit = '\0',
    .made_by_name = true};

void zndr_reg_ctrl_reset(tag_zndr_ctrl& c) {
  mv_layout_init(c.lt, zndr_reg_too_many);
  c.current_layout = ZNDR_NO_LAYOUT;
  c.switched_layout = ZNDR_NO_LAYOUT;
  std::memset(c.layout_status, 0, sizeof c.layout_status);
}

void zndr_reg_task_start(LPORT lport) {
  tag_zndr_port& zp = zndr_port[lport];
  if (zp.task_no.load() != TASK_NONE) return;
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  exec_message_setup_ex(task, TRUE, TRUE);
  zp.task_no.store(task);
  void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(lport));
  if (exec_task_create_ex(task, zndr_task, 65536, 1, 0, 0, arg, lport, TRUE, __FILE__, __LINE__) != RET_OK) {
    zp.task_no.store(TASK_NONE);
    exec_message_setup_ex(task, FALSE, TRUE);
    exec_task_unassign(task);
  }
}

// The port list is locked before a port (the iterator's order): a port joins and
// leaves it only while its own lock is not held.
void zndr_reg_list_add(LPORT lport) {
  if (zndr_cpl_hdl != 0xFFFF) lockw_comm_port_list(zndr_cpl_hdl);
  mv_port_list_add(zndr_reg_port_list, lport);
  zndr_port[lport].listed = true;
  if (zndr_cpl_hdl != 0xFFFF) unlockw_comm_port_list(zndr_cpl_hdl);
}

void zndr_reg_list_remove(LPORT lport) {
  if (zndr_cpl_hdl != 0xFFFF) lockw_comm_port_list(zndr_cpl_hdl);
  auto& ports = zndr_reg_port_list.ports;
  const auto at = std::find(ports.begin(), ports.end(), lport);
  if (at == ports.end())
    REPORT_ERROR(RPT_SOFTWARE, "");
  else
    ports.erase(at);
  zndr_port[lport].listed = false;
  if (zndr_cpl_hdl != 0xFFFF) unlockw_comm_port_list(zndr_cpl_hdl);
}

// The first display of a port: a controller, and when its serial port opened its link.
// TRUE when the port joined the port list.
bool zndr_reg_port_open(LPORT lport) {
  bool listed = false;
  if (zndrporttop == 0) {
    REPORT_ERROR(RPT_FATAL, "Too many different ZNDR ports assigned");
  } else {
    const WORD ctrl = zndrportfreelist[--zndrporttop];
    zndr_port_index[lport] = ctrl;
    tag_zndr_ctrl& c = zndr_ctrl[ctrl];
    listed = true;
    tag_zndr_comm_ctrl& k = zndr_comm_ctrl[lport];
    k._tx_get = 0;
    k._tx_put = 0;
    k._tx_state = ZNDR_TX_IDLE;
    k._rx_state = 0;
    zandar_colour_lookup_init();
    // A controller taken again starts with no layout shown and nothing read.
    c.lt.default_layout = ZNDR_NO_LAYOUT;
    c.current_layout = ZNDR_NO_LAYOUT;
    c.switched_layout = ZNDR_NO_LAYOUT;
    std::memset(c.layout_status, 0, sizeof c.layout_status);
    zandar_router_output_create(lport);
    c.online_state = ZNDR_OLS_IDLE;
    for (WORD& user : c.sdv_queue_user)
      if (user == QUEUESDV_NO_USER) user = queueSDV_user_alloc();
    dbg_printf("\nSetup: OLS_IDLE");
  }
  tag_zndr_port& zp = zndr_port[lport];
  if (zp.line_open && zp.comled_handle == 0xFFFF) {
    const WORD led = _comled_register3(RM_ZANDHDLR, lport, ZNDR_LINK_MS, 0, 0, "ZANDAR", __FILE__, __LINE__);
    if (led < COMLED_HANDLES) {
      zp.comled_handle = led;
      comled_callback_register(led, zandar_comled_callback);
    }
  }
  zndr_reg_drain(zp.rdy);
  zndr_reg_drain(zp.startup);
  zndr_reg_drain(zp.tx_delay);
  zndr_reg_drain(zp.tx_ack);
  return listed;
}

// The last display of the port is going (port write lock held; released around the
// task's end and the removal requests it left, which leave the line whole before the
// port is uninstalled: a PIP that misses its blank label keeps its old one).
void zndr_reg_port_close(LPORT lport, WORD ctrl) {
  tag_zndr_port& zp = zndr_port[lport];
  tag_zndr_ctrl& c = zndr_ctrl[ctrl];
  // A port whose line never opened took no link registration; one that opened took it
  // then.
  if (zp.line_open && zp.comled_handle == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
  const TASKHDL task = zp.task_no.load();
  if (task != TASK_NONE) {
    unlockw_logical_port(RM_ZANDHDLR, lport);
    exec_task_delete(task);
    zndr::dspy_remove_flush(lport);
    exec_message_setup_ex(task, FALSE, TRUE);
    exec_task_unassign(task);
    zp.task_no.store(TASK_NONE);
    lockw_logical_port(RM_ZANDHDLR, lport);
  }
  zndr_change_cancel(lport);
  zndr::dspy_remove_drop(lport);
  if (!mv_layout_table_remove(c.lt)) REPORT_ERROR(RPT_FATAL, "");
  if (zp.comled_handle < COMLED_HANDLES) {
    comled_callback_register(zp.comled_handle, nullptr);
    comled_unregister(zp.comled_handle);
  }
  zp.comled_handle = 0xFFFF;
  // Only a line this port opened is closed: another model's device may have opened it
  // since.
  if (zp.line_open) {
    AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
    AsyncUninstall(lport);
  }
  zp.line_open = false;
  // Every queue user taken at the first set-up goes back.
  for (WORD& user : c.sdv_queue_user) {
    if (user != QUEUESDV_NO_USER) queueSDV_user_free(user);
    user = QUEUESDV_NO_USER;
  }
}

}  // namespace

// ---- Start-up ----

BOOL zndr_init() {
  for (WORD i = 0; i < ZNDR_CTRLS; ++i) zndrportfreelist[i] = static_cast<WORD>(ZNDR_CTRLS - 1 - i);
  zndrporttop = ZNDR_CTRLS;
  zndr::dspy_remove_init();
  if (zndr_cpl_hdl == 0xFFFF) {
    const WORD handle = comm_port_list_register();
    if (handle < COMM_PORT_LIST_COUNT) zndr_cpl_hdl = handle;
  }
  zndr_reg_port_list.cpl_hdl = zndr_cpl_hdl;
  zndr_reg_port_list.ports.clear();
  for (LPORT lport = 0; lport < ZNDR_LPORTS; ++lport) {
    tag_zndr_port& zp = zndr_port[lport];
    if (!zndr_reg_made) {
      exec_mailbox_setup(&zp.rdy);
      exec_mailbox_setup(&zp.tx_ack);
      exec_mailbox_setup(&zp.startup);
      exec_mailbox_setup(&zp.tx_delay);
    }
    zp.changed_dspy = {0xFFFF, 0xFFFF};
    zndr_changed_dspy_port &= ~(1u << lport);
    zp.startup_time = ZNDR_STARTUP_MS;
    zp.holdoff_time = 0;
    zp.task_no.store(TASK_NONE);
    zp.comled_handle = 0xFFFF;
    zp.listed = false;
    zp.line_open = false;
    zp.pips.clear();
    zndr_port_index[lport] = ZNDR_NO_CTRL;
  }
  for (tag_zndr_ctrl& c : zndr_ctrl) {
    zndr_reg_ctrl_reset(c);
    c.router_output = 0xFFFF;
    c.online_state = ZNDR_OLS_IDLE;
    std::fill(std::begin(c.sdv_queue_user), std::end(c.sdv_queue_user), QUEUESDV_NO_USER);
  }
  zndr_reg_made = true;
  return TRUE;
}

WORD zndr_ctrl_of(LPORT lport) { return lport < ZNDR_LPORTS ? zndr_port_index[lport] : ZNDR_NO_CTRL; }

// ---- Set-up and removal ----

BOOL zndr_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX status_device_index, BOOL first_device) {
  const SDVIDX device = status_device_index;
  if (lport >= ZNDR_LPORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  if (comm_device_conflict(COMM_HW_SERIAL, RM_ZANDHDLR, lport)) {
    REPORT_ERROR(RPT_WARNING, "Port conflict");
    return FALSE;
  }
  statdev_port_register(get_physical_port(RM_ZANDHDLR, lport), 0);
  lockw_logical_port(RM_ZANDHDLR, lport);
  if (zndr_router_index == 0xFFFF) zandar_router_create();
  BOOL result = TRUE;
  bool listed = false;
  tag_zndr_port& zp = zndr_port[lport];
  if (first_device) {
    // The multiviewer's line is fixed: the configured format is not used.
    if (AsyncInstall(lport, PS_STD, ZNDR_FORMAT, zndr_intpt, nullptr)) {
      zp.line_open = true;
    } else {
      // No serial card (serial_enable off) or the line not there, as on any unit set up
      // before its card: the port is served on no line, its task finding no answer,
      // and takes no link registration. Its removal gives back only what it took.
      REPORT_ERROR(RPT_WARNING, "");
    }
    if (zndr_port_index[lport] >= ZNDR_CTRLS) listed = zndr_reg_port_open(lport);
  }
  zndr_changed_dspy_port &= ~(1u << lport);
  {
    std::lock_guard<std::recursive_mutex> hold(zp.cs_startup);
    zp.startup_time = ZNDR_STARTUP_MS;
  }
  const WORD ctrl = zndr_port_index[lport];
  if (result && ctrl < ZNDR_CTRLS) {
    if (!mv_layout_table_setup(zndr_ctrl[ctrl].lt)) REPORT_ERROR(RPT_FATAL, "");
    statdev_zandar_layout_assign(ctrl, device);
    if (std::find(zp.pips.begin(), zp.pips.end(), device) == zp.pips.end()) zp.pips.push_back(device);
    zndr_reg_task_start(lport);
    if (zp.line_open) AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, ASYNC_RX_ENABLE);
  }
  unlockw_logical_port(RM_ZANDHDLR, lport);
  if (listed) zndr_reg_list_add(lport);
  zndr_new_post(device);
  return result;
}

BOOL zndr_remove(LPORT lport, DEVIDX status_device_index, BOOL last_device) {
  const SDVIDX device = status_device_index;
  if (lport >= ZNDR_LPORTS) return TRUE;
  lockw_logical_port(RM_ZANDHDLR, lport);
  // Before the deassignment: the request reads the display's layout.
  zndr::dspy_remove_request(device);
  const WORD ctrl = zndr_port_index[lport];
  // The port goes down with its last PIP: the binding's last device, or the last of the
  // PIPs set up here while a device of another model (a router refused on the line) is
  // still bound, which no removal of a PIP would ever see as the last.
  std::vector<SDVIDX>& pips = zndr_port[lport].pips;
  const size_t before = pips.size();
  std::erase(pips, device);
  const bool port_down = last_device || (before > 0 && pips.empty());
  if (port_down) pips.clear();
  bool unlist = false;
  if (ctrl < ZNDR_CTRLS) {
    statdev_zandar_layout_deassign(ctrl, device);
    if (port_down) {
      zndr_reg_port_close(lport, ctrl);
      unlist = zndr_port[lport].listed;
      if (!unlist) REPORT_ERROR(RPT_SOFTWARE, "");
    }
  }
  if (port_down) {
    if (lport == debug_channel) dbg_printf("\nzndr(%d) last device removed ", lport);
    if (ctrl < ZNDR_CTRLS && zndrporttop < ZNDR_CTRLS) zndrportfreelist[zndrporttop++] = ctrl;
    zndr_port_index[lport] = ZNDR_NO_CTRL;
  }
  unlockw_logical_port(RM_ZANDHDLR, lport);
  if (unlist) zndr_reg_list_remove(lport);
  if (port_down) statdev_port_unregister(get_physical_port(RM_ZANDHDLR, lport), 0);
  return TRUE;
}

void zndr_register(WORD, WORD, BOOL, COMM_IO_EVENT_FNC) {}
void zndr_prelock(BOOL) {}
BOOL zndr_direct_text_setup(SDVIDX, LPORT, const char*) { return TRUE; }
void zndr_variable_hdlr(WORD, const char*) {}

// ---- Layout table ----

void zndr_ctrl_lockw(WORD) {}
void zndr_ctrl_unlockw(WORD) {}

BOOL zndr_layout_name_insert(WORD ctrl, const char* name, WORD* layout_index) {
  if (!zndr_reg_ctrl_ok(ctrl) || !name || !layout_index) return FALSE;
  return mv_layout_name_insert(zndr_ctrl[ctrl].lt, name, layout_index);
}

void zndr_layout_name_delete(WORD ctrl, WORD layout_index) {
  if (zndr_reg_ctrl_ok(ctrl)) mv_layout_name_delete(zndr_ctrl[ctrl].lt, layout_index);
}

WORD zndr_layout_queue(WORD ctrl, WORD layout_index, SDVIDX statdev_index) {
  return zndr_reg_ctrl_ok(ctrl) ? mv_layout_queue(zndr_ctrl[ctrl].lt, layout_index, statdev_index) : MV_NO_NODE;
}

WORD zndr_layout_unqueue(WORD ctrl, WORD layout_index, WORD qindex) {
  return zndr_reg_ctrl_ok(ctrl) ? mv_layout_unqueue(zndr_ctrl[ctrl].lt, layout_index, qindex) : MV_NO_NODE;
}

BOOL zndr_default_display_insert(WORD ctrl, SDVIDX statdev_index, WORD* layout_index, WORD* qindex) {
  if (!zndr_reg_ctrl_ok(ctrl) || !layout_index || !qindex) return FALSE;
  return mv_layout_default_insert(zndr_ctrl[ctrl].lt, statdev_index, layout_index, qindex);
}

WORD zndr_default_display_delete(WORD ctrl, WORD qindex) {
  return zndr_reg_ctrl_ok(ctrl) ? mv_layout_default_delete(zndr_ctrl[ctrl].lt, qindex) : MV_NO_NODE;
}

std::vector<SDVIDX> zndr_queue_values(const QUEUE_START& q) {
  std::vector<SDVIDX> values;
  queueSDV_lockw(QUEUESDV_NO_USER);
  for (WORD node = q.start; node != 0xFFFF;) {
    SDVIDX value = SDVIDX_NULL;
    const WORD next = queueSDV_forward(QUEUESDV_NO_USER, &value, node);
    values.push_back(value);
    if (next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      break;
    }
    node = next;
  }
  queueSDV_unlockw(QUEUESDV_NO_USER);
  return values;
}

// ---- Internal router ----

void zandar_router_create() { zndr_router_index = mv_router_create(zndr_reg_router_shape); }

void zandar_router_output_create(LPORT lport) {
  if (zndr_router_index == 0xFFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "ZNDR router not created ");
    return;
  }
  const WORD ctrl = zndr_ctrl_of(lport);
  if (ctrl >= ZNDR_CTRLS) {
    REPORT_ERROR(RPT_WARNING, "ZNDR port invalid ");
    return;
  }
  zndr_ctrl[ctrl].router_output = find_router_output(zndr_router_index, get_comm_port_name(lport), TRUE, FALSE);
}

// ---- Link state ----

void zandar_comled_callback(LPORT lport, WORD status) {
  const WORD ctrl = zndr_ctrl_of(lport);
  if (ctrl >= ZNDR_CTRLS) {
    REPORT_ERROR(RPT_WARNING, "ZNDR port invalid ");
    return;
  }
  tag_zndr_ctrl& c = zndr_ctrl[ctrl];
  std::lock_guard<std::recursive_mutex> hold(zndr_port[lport].cs_online_state);
  const bool traced = lport == debug_channel;
  if (status == 0) {
    if (traced) dbg_printf("\nONLINE_GREEN event ");
    if (c.online_state == ZNDR_OLS_IDLE) {
      c.online_state = ZNDR_OLS_ONLINE;
      if (traced) dbg_printf("(IDLE->ONLINE)");
    } else {
      c.online_state = ZNDR_OLS_WENT_ONLINE;
      if (traced) dbg_printf("(WENT_ONLINE)");
    }
  } else if (status == 3) {
    if (traced) dbg_printf("\nOFFLINE_RED event ");
    if (c.online_state != ZNDR_OLS_IDLE) {
      c.online_state = ZNDR_OLS_WENT_OFFLINE;
      if (traced) dbg_printf("(WENT_OFFLINE) ");
    }
  }
}

// ---- Port iterator ----

BOOL zndr_port_lock(WORD* lport, WORD* current, WORD* next) {
  return mv_port_list_lock(zndr_reg_port_list, lport, current, next);
}

BOOL zndr_port_unlock(WORD lport, WORD* current, WORD* next) {
  return mv_port_list_unlock(zndr_reg_port_list, lport, current, next);
}
