// The driver table, the null operations, start-up of the subsystem and device binding.
//
// Binding rules (comm_device_setup), in order: index check; disabled model (TRUE);
// model out of range (FALSE); router-range check; models 0 and 90 (TRUE); a row
// without port tables (FALSE); port out of range (FALSE); console guard (FALSE);
// debug switch (TRUE); virtual model (TRUE); remote router (TRUE, remote set-up);
// then under comm_model: partner rule (TRUE), unit rule (TRUE), pre-locks, the port
// record and the driver's `setup`. Update, restart and removal follow the same rules
// with their own differences, told at each function.
#include "comm/serial/comasync.h"
#include "comm/serial/srdbg.h"
#include "comm/comm_model.h"

#include <chrono>
#include <cstring>
#include <optional>

#include "comm/comm_change.h"
#include "comm/comm_class.h"
#include "comm/comm_driver.h"
#include "comm/comm_hooks.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/comm_wait.h"
#include "comm/tcpip/tcptx.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "system/option_globals.h"

const COM_MODEL* comm_models = nullptr;
WORD max_device_model = 0;
COMCTRL comm_ctrl[COMM_PORT_ID_COUNT];
RW_SEMAPHORE comm_model_rws;
RW_SEMAPHORE comm_remove_rws;

const char* const comm_device_attribute_name[27] = {
    "VIRTUAL", "ROUTER",    "DISPLAY", "SYSPORT",    "NETWORK", "OUTINIT", "ALMDEV", "NOSTOP", "ROCV3",
    "COAX",    "MIXER",     "NOTX",    "NORX",       "UNK_TX",  "UNK_RX",  "SCREEN", "SUBSCREEN", "UMDSRV",
    "RTRSRV",  "NO_PRELOCK", "SERVER", "GPIO",       "UDP",     "TCPIP",   "SERIAL", "PRDSWR", "DISABLE"};

namespace {

// Run-time disabled marks (bit 27 of a row's attributes): the table itself is const.
bool g_model_disabled[NUM_DEVICE_MODEL] = {};
bool g_locks_made = false;

// Debug flags read by the binding.
constexpr int kFlagRocDebug = 15;
constexpr int kFlagXoverDebug = 14;
constexpr int kFlagBindingOff = 52;
constexpr int kFlagSdvCfgErrors = 119;

constexpr DEVIDX kStatdevBit = 0x10000000;

bool flag(int n) { return debug_flag[n] != FALSE; }

// What a row's register_port is given for a device: a router row's router index (none
// when the index names no router); the other rows' register operations do nothing
// with it and are given its low 16 bits.
WORD register_index(const COM_MODEL& row, DEVIDX device_index) {
  if (row.attrib & CMA_ROUTER) {
    MEMIDX router_index = WORD_NONE;
    comm_router_index(device_index, &router_index);
    return router_index;
  }
  return static_cast<WORD>(device_index & 0xFFFF);
}

// "\ncomm device %s-%X process failed %d ": a refusal or skip, with its source line.
void trace_refusal(WORD model, DEVIDX device_index, int line) {
  if (!flag(kFlagSdvCfgErrors)) return;
  dbg_printf("\ncomm device %s-%X process failed %d ", comm_models[model].name, static_cast<unsigned>(device_index),
             line);
}

void report_setup_fail(WORD pport, WORD model) {
  char text[80];
  MySnprintf(text, sizeof text, "Setup fail: pport %d model %d", pport, model);
  REPORT_ERROR(RPT_WARNING, text);
}

class ModelLock {
 public:
  ModelLock() { rws_lockw(&comm_model_rws); }
  ~ModelLock() { rws_unlockw(&comm_model_rws); }
  ModelLock(const ModelLock&) = delete;
  ModelLock& operator=(const ModelLock&) = delete;
};

// The driver's pre-lock, the status-device port-list pre-lock and the port lock,
// taken in that order and released in reverse; none of them for NO_PRELOCK rows.
class PreLocks {
 public:
  PreLocks(const COM_MODEL& row, WORD pport) : row_(row), pport_(pport), used_(!(row.attrib & CMA_NO_PRELOCK)) {
    take();
  }
  ~PreLocks() { release(); }
  PreLocks(const PreLocks&) = delete;
  PreLocks& operator=(const PreLocks&) = delete;

  void take() {
    if (!used_ || held_) return;
    row_.lock(TRUE);
    comm_hooks.statdev_port_prelock(TRUE);
    lockw_hardware_port(row_.hardware, pport_);
    held_ = true;
  }
  void release() {
    if (!held_) return;
    unlockw_hardware_port(row_.hardware, pport_);
    comm_hooks.statdev_port_prelock(FALSE);
    row_.lock(FALSE);
    held_ = false;
  }

 private:
  const COM_MODEL& row_;
  WORD pport_;
  bool used_;
  bool held_ = false;
};

// The port record of a binding call. Unlike get_physical_port_info, an all-ones
// device index (a port set up without a device) still finds its port.
COMCTRL* binding_port_record(WORD model, WORD pport, DEVIDX device_index) {
  const WORD port = (comm_models[model].attrib & CMA_COAX) ? 9 : pport;
  if (device_index != DEVIDX_NONE) return get_physical_port_info(model, port, device_index);
  const WORD id = comm_port_id_retrieve(model, device_index, port);
  return id < COMM_PORT_ID_COUNT ? &comm_ctrl[id] : nullptr;
}

bool networked_router_port(const COM_MODEL& row) {
  return (row.attrib & CMA_ROUTER) && (row.attrib & CMA_NETWORK) && !(row.attrib & CMA_SERIAL);
}

// Partner rule: on the standby unit of a redundant pair a model whose
// false_if_always_setup is TRUE is bound only when the changeover logic asks.
bool partner_skip(WORD model, BOOL xover_request) {
  const BOOL partner = comm_hooks.vidiru_partner(56);
  const BOOL local_active = comm_hooks.xover_local_active(56);
  const BOOL always = comm_models[model].false_if_always_setup;
  if (!partner || local_active || xover_request || model == RM_QMXTM || !always) return false;
  if (flag(kFlagSdvCfgErrors))
    dbg_printf("\nDevice Setup fail: partn=%d localactive=%d xoverreq=%d mod=QMXTM=%d always_setup=%d ", partner,
               local_active, xover_request, model == RM_QMXTM, always);
  return true;
}

// Unit rule: a device of another unit is bound here only for a networked router.
bool unit_skip(WORD interface_no, WORD model) {
  if (interface_no == exec_hooks.my_interface_no()) return false;
  const BOOL network_router = comm_network_router(model, TRUE, FALSE);
  if (network_router) return false;
  if (flag(kFlagSdvCfgErrors)) dbg_printf("\nDevice Setup fail: interface#=ok netwRouter=%d ", network_router);
  return true;
}

void replacement_notice(WORD pport, WORD new_model, WORD old_model) {
  if (old_model == new_model || old_model == 0xFFFF || old_model == 0) return;
  REPORT_ERROR(RPT_WARNING, "Replacing port");
  dbg_printf("\nreplacing port %d model %d with model %d", pport, old_model, new_model);
}

// The last device of a serial port was removed. Drivers that give their port up from
// their own task (a removal request posted to it) do so a moment later: the removal
// waits a little for it, so that the next model set up on the port finds it free, and
// otherwise tells the serial layer that the port's owner is gone, so that the next
// install takes the port over and the late uninstall cannot undo it. A port a removed
// driver keeps on purpose (it names a keeper) is not waited for. Called without the
// model lock: the ending task may need it.
constexpr long kSerialSettleMs = 600;

void serial_port_settle(WORD lport) {
  if (!AsyncInstalled(lport) || comasync_port_kept(lport)) return;
  const auto start = std::chrono::steady_clock::now();
  while (AsyncInstalled(lport) && !comasync_port_kept(lport)) {
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kSerialSettleMs)) {
      comasync_port_owner_gone(lport);
      return;
    }
    Sleep(5);
  }
}

WORD logical_of(const COM_MODEL& row, WORD pport) {
  return (row.logical_port && pport < COMM_PORT_COUNT) ? row.logical_port[pport] : 0xFFFF;
}

// A device of `model` is about to be set up on a serial port that a removed device's
// driver may still keep (its task reading the line): the port is given up before the
// set-up takes the model lock and the port's locks, as the keeper's release ends that
// task, and the task takes the port's lock on its turns. Given up inside the new
// driver's install instead, under the locks its set-up holds, the task could not end.
void serial_keeper_give_up(const COM_MODEL& row, WORD model, WORD pport) {
  if (row.hardware != COMM_HW_SERIAL) return;
  const WORD lport = logical_of(row, pport);
  if (lport == pport) comasync_port_keeper_give_up(lport, model);
}

bool disabled(WORD model) { return comm_model_row(model) && g_model_disabled[model]; }

// The common start of update and restart: binding switched off by debug flag 52, the
// index checked, nothing to do when either model is disabled.
bool reconfigure_skipped(WORD new_model, WORD old_model, DEVIDX device_index) {
  if (flag(kFlagBindingOff)) return true;
  if (comm_model_row(new_model)) comm_device_index_is_valid(device_index, new_model, TRUE);
  return disabled(new_model) || disabled(old_model);
}

}  // namespace

// ---- The null operations ----

BOOL null_init() {
  REPORT_ERROR(RPT_INFO, "Null comm init");
  return TRUE;
}
BOOL null_setup(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL) {
  REPORT_ERROR(RPT_INFO, "Null comm setup");
  return TRUE;
}
BOOL null_update_fnc(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL) {
  REPORT_ERROR(RPT_INFO, "Null comm setup");
  return TRUE;
}
BOOL null_remove(LPORT, DEVIDX, BOOL) {
  REPORT_ERROR(RPT_INFO, "Null comm remove");
  return TRUE;
}
void null_register(WORD, WORD, BOOL, COMM_IO_EVENT_FNC) { REPORT_ERROR(RPT_INFO, "Null comm register"); }
void null_prelock(BOOL) {}
void null_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {}
BOOL null_init_fnc(PPORT, MEMIDX, MEMIDX, WORD) { return FALSE; }
BOOL null_remote_setup_fnc(WORD) { return TRUE; }
BOOL null_take_fnc(COMTAKE_EVENT, MEMIDX, MEMIDX, MEMIDX, MEMIDX*) { return TRUE; }

// ---- The table ----

void comm_models_install(const COM_MODEL* rows, WORD count) {
  comm_models = rows;
  max_device_model = rows ? count : 0;
  // The disabled marks belong to the table they were set on.
  for (bool& mark : g_model_disabled) mark = false;
}

const COM_MODEL* comm_model_row(WORD model) {
  if (!comm_models || model >= max_device_model || model >= NUM_DEVICE_MODEL) return nullptr;
  return &comm_models[model];
}

DWORD comm_model_attrib(WORD model) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row) return 0;
  return row->attrib | (g_model_disabled[model] ? static_cast<DWORD>(CMA_DISABLED) : 0u);
}

// ---- Start-up ----

BOOL comm_init() {
  if (max_device_model != NUM_DEVICE_MODEL) REPORT_ERROR(RPT_FATAL, "");
  comm_param_tables_clear();
  comm_wait_init();
  comm_port_id_init();
  return TRUE;
}

BOOL comm_setup() {
  comm_change_init();
  tcptx_init();
  comm_port_list_init();
  comm_paramset_init();
  if (!g_locks_made) {
    rws_init(&comm_model_rws, "comm_model", COMM_MODEL_LOCK_LEVEL);
    rws_init(&comm_remove_rws, "comm_remove", COMM_REMOVE_LOCK_LEVEL);
    for (WORD hardware = 0; hardware < COMM_HARDWARE_COUNT; ++hardware)
      for (WORD pport = 0; pport < COMM_PORT_COUNT; ++pport)
        rws_init2(&rws_comm_port[hardware][pport], "CommPort", pport, COMM_PORT_LOCK_LEVEL);
    g_locks_made = true;
  }
  for (COMCTRL& record : comm_ctrl) {
    record.num_device = 0;
    record.device_list.clear();
  }
  comm_hooks.vidiru_local_node_setup();
  comm_hooks.zmodem_init();
  comm_async_init();
  srdbg_init();
  return TRUE;
}

BOOL comm_hdlr_init() {
  for (WORD model = 0; model < max_device_model; ++model) comm_models[model].init();
  return TRUE;
}

BOOL comm_post_cfg_init() { return TRUE; }

// ---- Device index tests ----

namespace {

bool index_valid(DEVIDX device_index, WORD model) {
  if (device_index == DEVIDX_NONE) return true;
  if (comm_models[model].attrib & CMA_DISPLAY)
    return (device_index & kStatdevBit) && !(device_index & 0x0800F000);
  return (device_index & 0xF7FF0000) == 0;
}

bool index_null(DEVIDX device_index, WORD model) {
  if (device_index == DEVIDX_NONE) return true;
  if (comm_models[model].attrib & CMA_DISPLAY)
    return ((device_index >> 16) & 0x7FF) == 0x7FF || (device_index & 0xFFF) == 0xFFF;
  return (device_index & 0xFFFF) == 0xFFFF;
}

}  // namespace

BOOL comm_device_index_is_valid(DEVIDX device_index, WORD model, BOOL fatal) {
  if (!comm_model_row(model)) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (index_valid(device_index, model)) return TRUE;
  if (fatal) {
    const char* description = comm_short_device_name(model);
    if (comm_models[model].attrib & CMA_DISPLAY)
      dbg_printf("\ninvalid devidx(1): devidx=%d model=%s ", static_cast<int>(device_index),
                 description ? description : "");
    else
      dbg_printf("\ninvalid devidx(2): devidx=%d model=%s ", static_cast<int>(device_index),
                 description ? description : "");
    REPORT_ERROR(RPT_FATAL, "");
  }
  return FALSE;
}

BOOL comm_router_index(DEVIDX device_index, MEMIDX* router_index) {
  *router_index = WORD_NONE;
  if (device_index == DEVIDX_NONE) return TRUE;
  if (device_index & 0xF7FF0000) return FALSE;
  *router_index = memidx_from_devidx(device_index & 0xFFFF);
  return TRUE;
}

BOOL comm_device_index_is_null(DEVIDX device_index, WORD model, BOOL fatal) {
  if (!comm_model_row(model)) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (index_null(device_index, model)) return TRUE;
  if (fatal) REPORT_ERROR(RPT_FATAL, "");
  return FALSE;
}

BOOL comm_device_index_not_valid(DEVIDX device_index, WORD model, BOOL fatal) {
  return comm_device_index_is_valid(device_index, model, fatal) ? FALSE : TRUE;
}

BOOL comm_device_index_not_null(DEVIDX device_index, WORD model, BOOL fatal) {
  return comm_device_index_is_null(device_index, model, fatal) ? FALSE : TRUE;
}

// ---- Binding ----

BOOL comm_device_setup(WORD interface_no, WORD physical_port, DWORD address1, DWORD address2, WORD new_model,
                       WORD old_model, const char* format, DEVIDX device_index, BOOL xover_request) {
  // A model number beyond the table is refused below; the index check needs a row.
  if (comm_model_row(new_model)) comm_device_index_is_valid(device_index, new_model, TRUE);
  if (disabled(new_model)) {
    trace_refusal(new_model, device_index, __LINE__);
    return TRUE;
  }
  if (!comm_model_row(new_model)) {
    dbg_printf("\ncommdevsetup model %d >= %d", new_model, NUM_DEVICE_MODEL);
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  const COM_MODEL& row = comm_models[new_model];
  // The alarm controller (ALMDEV) is a router-range model without the ROUTER bit.
  const bool router_bit = (row.attrib & CMA_ROUTER) != 0;
  if (((new_model > RM_DEFAULT && router_bit) || (new_model >= 1 && new_model <= 89 && !router_bit)) &&
      !(row.attrib & CMA_ALMDEV))
    REPORT_ERROR(RPT_FATAL, "Router model number out of range");
  if (new_model == RM_USERDEF || new_model == RM_DEFAULT) {
    if (flag(kFlagXoverDebug)) dbg_printf("(virtual device comm port will not be installed) ");
    return TRUE;
  }
  // Rows of models without a driver have no port tables: nothing can be bound.
  if (!row.logical_port) {
    report_setup_fail(physical_port, new_model);
    return FALSE;
  }
  if (physical_port > 13) {
    if (flag(kFlagXoverDebug)) dbg_printf("\ncomm_device_setup pport %d out of range ", physical_port);
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  if (comm_hooks.QMXcona_enabled() && row.hardware == COMM_HW_SERIAL && new_model != RM_QMXCONA && physical_port == 1) {
    REPORT_ERROR(RPT_WARNING, "Attempt to overwrite console port");
    return FALSE;
  }
  if (comm_hooks.QMXcona_enabled() && flag(kFlagBindingOff) && physical_port != 1 && new_model != RM_DBGPORT) {
    if (flag(kFlagXoverDebug)) dbg_printf("\ncomm_device_setup: console serial port will not be overwritten ");
    return TRUE;
  }
  if (row.attrib & CMA_VIRTUAL) {
    if (flag(kFlagXoverDebug))
      dbg_printf("\ncomm_device_setup: model %d is virtual so port %d not set up ", new_model, physical_port);
    return TRUE;
  }
  if (router_bit) {
    MEMIDX router_index = WORD_NONE;
    if (!comm_router_index(device_index, &router_index)) {
      // Reported by the index check above; a driver is never set up for it.
      trace_refusal(new_model, device_index, __LINE__);
      return FALSE;
    }
    if (row.attrib & CMA_NETWORK) {
      if (comm_hooks.router_is_remote(router_index)) {
        if (flag(kFlagXoverDebug))
          dbg_printf("\ncomm_device_setup: networked router model %d is remote so not set up ", new_model);
        return TRUE;
      }
    } else {
      const bool trace = flag(kFlagXoverDebug);
      if (trace) dbg_printf("\nModel %d remote setup ", new_model);
      if (comm_hooks.router_is_remote(router_index)) {
        if (trace) dbg_printf("(remote) ");
        if (row.remote_setup) {
          if (trace) dbg_printf("(executing) ");
          row.remote_setup(router_index);
        } else if (trace) {
          dbg_printf("(no remote execution handler) ");
        }
        return TRUE;
      }
      if (trace) dbg_printf("(not remote, not executed) ");
    }
  }

  serial_keeper_give_up(row, new_model, physical_port);
  ModelLock model_lock;
  if (partner_skip(new_model, xover_request) || unit_skip(interface_no, new_model)) {
    trace_refusal(new_model, device_index, __LINE__);
    return TRUE;
  }
  PreLocks prelocks(row, physical_port);
  replacement_notice(physical_port, new_model, old_model);
  COMCTRL* record = binding_port_record(new_model, physical_port, device_index);
  if (!record) {
    if (flag(kFlagXoverDebug))
      dbg_printf("\ncomm_device_setup: port %d info is NULL so port not set up ", physical_port);
    trace_refusal(new_model, device_index, __LINE__);
    return FALSE;
  }
  const BOOL first = record->device_list.empty() ? TRUE : FALSE;
  const WORD lport = logical_of(row, physical_port);
  if (first) comm_change_register(new_model, lport);
  if (lport <= 12 && logical_port_format[lport][0]) format = logical_port_format[lport];
  const BOOL result = row.setup(lport, address1, address2, format, new_model, device_index, first);
  if (result != 1) {
    // The callback registered for this port's first device goes again with the
    // failed device, or each retry would add another entry for the same port.
    if (first) comm_change_unregister(new_model, lport);
    report_setup_fail(physical_port, new_model);
    trace_refusal(new_model, device_index, __LINE__);
    return FALSE;
  }
  if (device_index == DEVIDX_NONE) {
    dbf_printf("\nEmpty port set up ");
    return TRUE;
  }
  record->device_list.push_back({new_model, device_index});
  ++record->num_device;
  if (row.register_port) row.register_port(physical_port, register_index(row, device_index), TRUE, row.init_fnc);
  if (router_bit) comm_hooks.router_outputs_init(device_index);
  return TRUE;
}

BOOL comm_device_update(WORD interface_no, WORD physical_port, DWORD address1, DWORD address2, WORD new_model,
                        WORD old_model, const char* format, DEVIDX device_index, BOOL xover_request) {
  if (reconfigure_skipped(new_model, old_model, device_index)) return TRUE;
  if (!comm_model_row(new_model)) {
    dbg_printf("\nmodel %d >= %d ", new_model, NUM_DEVICE_MODEL);
    REPORT_ERROR(RPT_WARNING, "Model number out of range ");
    return FALSE;
  }
  if (new_model == RM_USERDEF || new_model == RM_DEFAULT) return TRUE;
  const COM_MODEL& row = comm_models[new_model];
  if (!row.logical_port) {
    report_setup_fail(physical_port, new_model);
    return FALSE;
  }
  if (physical_port >= COMM_PORT_COUNT) {
    dbg_printf("\npport %d out of range ", physical_port);
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  if (networked_router_port(row) && physical_port != 0) {
    REPORT_ERROR(RPT_WARNING, "Netwkd router port corrected on device update ");
    physical_port = 0;
  }
  if (comm_hooks.QMXcona_enabled() && row.hardware == COMM_HW_SERIAL && new_model != RM_QMXCONA && physical_port == 1) {
    REPORT_ERROR(RPT_WARNING, "Attempt to overwrite console port");
    return FALSE;
  }
  COMCTRL* record = binding_port_record(new_model, physical_port, device_index);
  if (!record) {
    REPORT_ERROR(RPT_WARNING, "Device update aborted (no comctrlptr)");
    return FALSE;
  }
  if (row.attrib & CMA_VIRTUAL) return TRUE;
  if (row.attrib & CMA_ROUTER) {
    MEMIDX router_index = WORD_NONE;
    if (!comm_router_index(device_index, &router_index)) {
      dbg_printf("\ninvalid devidx(2): devidx=%d model=%d ", static_cast<int>(device_index), new_model);
      REPORT_ERROR(RPT_WARNING, "Device update aborted (router index out of range)");
      return FALSE;
    }
    if (comm_hooks.router_is_remote(router_index)) {
      if (!(row.attrib & CMA_NETWORK) && row.remote_setup) row.remote_setup(router_index);
      return TRUE;
    }
  }

  serial_keeper_give_up(row, new_model, physical_port);
  ModelLock model_lock;
  if (partner_skip(new_model, xover_request) || unit_skip(interface_no, new_model)) return TRUE;
  PreLocks prelocks(row, physical_port);
  replacement_notice(physical_port, new_model, old_model);
  const BOOL first = record->device_list.empty() ? TRUE : FALSE;
  const BOOL result =
      row.update(logical_of(row, physical_port), address1, address2, format, new_model, device_index, first);
  if (result == 0) {
    report_setup_fail(physical_port, new_model);
    return FALSE;
  }
  return TRUE;
}

BOOL comm_device_restart(WORD interface_no, WORD physical_port, DWORD address1, DWORD address2, WORD new_model,
                         WORD old_model, const char* format, DEVIDX device_index, BOOL xover_request) {
  if (reconfigure_skipped(new_model, old_model, device_index)) return TRUE;
  if (!comm_model_row(new_model)) return comm_device_setup(interface_no, physical_port, address1, address2, new_model,
                                                           old_model, format, device_index, xover_request);
  const COM_MODEL& row = comm_models[new_model];
  if (row.attrib & CMA_NOSTOP) return TRUE;
  if (!row.logical_port && new_model != RM_USERDEF && new_model != RM_DEFAULT) {
    report_setup_fail(physical_port, new_model);
    return FALSE;
  }
  if (networked_router_port(row) && physical_port != 0) {
    REPORT_ERROR(RPT_WARNING, "Netwkd router port corrected on restart ");
    physical_port = 0;
  }
  if (physical_port > 13) return TRUE;
  bool valid = false;
  lockw_hardware_port(row.hardware, physical_port);
  if (valid_physical_port(new_model, physical_port)) {
    get_physical_port_info(new_model, physical_port, device_index);
    valid = true;
  } else {
    REPORT_ERROR(RPT_SOFTWARE, "Invalid port found: device restart failed");
  }
  unlockw_hardware_port(row.hardware, physical_port);
  if (!valid) return TRUE;
  return comm_device_setup(interface_no, physical_port, address1, address2, new_model, old_model, format,
                           device_index, xover_request);
}

BOOL __comm_device_remove(SDVIDX statdev_index, DEVIDX device_index, WORD physical_port, WORD model,
                          const char* filename, int line) {
  if (statdev_index != DEVIDX_NONE && device_index != 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
  BOOL result = FALSE;
  if (statdev_index != DEVIDX_NONE) result = _comm_device_remove(statdev_index, physical_port, model, filename, line);
  if (device_index != 0xFFFF) result = _comm_device_remove(device_index, physical_port, model, filename, line);
  // The device is gone for good (a changeover's shutdown comes the other way): its port
  // channel no longer lists it to the web console.
  if (statdev_index != DEVIDX_NONE) comm_hooks.webcomm_device_channels_remove(model, statdev_index);
  else if (device_index != 0xFFFF) comm_hooks.webcomm_device_channels_remove(model, device_index);
  return result;
}

BOOL _comm_device_remove(DEVIDX device_index, WORD physical_port, WORD model, const char* filename, int line) {
  if (comm_model_row(model)) comm_device_index_is_valid(device_index, model, TRUE);
  if (disabled(model) || flag(kFlagBindingOff)) return TRUE;
  if (flag(kFlagXoverDebug))
    dbg_printf("\ncomm_device_remove mod %d dev %d %s-%d ", model, static_cast<int>(device_index),
               filename ? extract_filename(filename) : "", line);
  if (!comm_model_row(model)) {
    REPORT_ERROR(RPT_WARNING, "Remove aborted (model#)");
    return FALSE;
  }
  if (physical_port >= COMM_PORT_COUNT) {
    REPORT_ERROR(RPT_SOFTWARE, "Remove aborted (port#)");
    return FALSE;
  }
  const COM_MODEL& row = comm_models[model];
  if (!row.logical_port) {
    report_setup_fail(physical_port, model);
    return FALSE;
  }
  if (networked_router_port(row) && physical_port != 0) {
    REPORT_ERROR(RPT_WARNING, "Netwkd router port corrected on device remove ");
    physical_port = 0;
  }
  COMCTRL* record = binding_port_record(model, physical_port, device_index);
  if (!record) {
    REPORT_ERROR(RPT_WARNING, "Remove aborted (no comctrlptr)");
    return FALSE;
  }
  if (row.attrib & CMA_VIRTUAL) return TRUE;

  std::optional<ModelLock> model_lock(std::in_place);
  BOOL result = FALSE;
  bool matched = false;
  WORD released_port = 0xFFFF;
  if (!record->device_list.empty()) {
    PreLocks prelocks(row, physical_port);
    const WORD lport = logical_of(row, physical_port);
    for (size_t at = 0; at < record->device_list.size();) {
      const COMCTRL_ENTRY entry = record->device_list[at];
      // An entry is this model's only: a device another model bound on the port is its
      // driver's, and this model's driver must never be asked to take it off.
      if (device_index != DEVIDX_NONE && (entry.device_index != device_index || entry.model != model)) {
        ++at;
        continue;
      }
      matched = true;
      if (record->num_device == 0) {
        REPORT_ERROR(RPT_FATAL, "");
      } else {
        --record->num_device;
        // The driver may stop its own tasks, which take the port lock, the
        // status-device lock and its pre-lock: those are released for the call.
        prelocks.release();
        comm_remove_lock();
        const BOOL last = record->device_list.size() == 1 ? TRUE : FALSE;
        result = row.remove(lport, device_index, last);
        if (last && row.hardware == COMM_HW_SERIAL && lport == physical_port) released_port = lport;
        comm_remove_unlock();
        prelocks.take();
      }
      record->device_list.erase(record->device_list.begin() + static_cast<std::ptrdiff_t>(at));
      if (row.register_port) row.register_port(physical_port, register_index(row, entry.device_index), FALSE, nullptr);
      if (record->device_list.empty()) comm_change_unregister(model, lport);
    }
  }
  // A device the set-up rules bind nothing for (the standby partner's skip) is absent
  // by rule; any other device missing from its port was never bound there.
  if (!matched && !partner_skip(model, FALSE)) {
    REPORT_ERROR(RPT_SOFTWARE, "device not found on shutdown ");
    dbg_printf("dev=0x%x", static_cast<unsigned>(device_index));
  }
  model_lock.reset();
  if (released_port != 0xFFFF) serial_port_settle(released_port);
  return result;
}

BOOL comm_device_shutdown(DEVIDX device_index, WORD physical_port, WORD model) {
  if ((comm_model_attrib(model) & CMA_NOSTOP) || flag(kFlagBindingOff)) return TRUE;
  return _comm_device_remove(device_index, physical_port, model, __FILE__, __LINE__);
}

BOOL comm_device_bound(DEVIDX device_index, WORD model) {
  if (device_index == DEVIDX_NONE || !comm_model_row(model)) return FALSE;
  ModelLock model_lock;
  for (const COMCTRL& record : comm_ctrl)
    for (const COMCTRL_ENTRY& entry : record.device_list)
      if (entry.device_index == device_index && entry.model == model) return TRUE;
  return FALSE;
}

// ---- Takes, new devices, conflicts, disabled models ----

BOOL comm_take(WORD router_type, COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index, MEMIDX list_length,
               MEMIDX* input_list) {
  const COM_MODEL* row = comm_model_row(router_type);
  if (!row || !row->take || row->take == null_take_fnc) return TRUE;
  if (flag(kFlagRocDebug)) {
    dbg_printf("\ncomm_take: ev %d rtrx %d opx %d len %d ", event, router_index, output_index, list_length);
    for (MEMIDX i = 0; input_list && i < list_length; ++i) dbg_printf("input %d ", input_list[i]);
  }
  return row->take(event, router_index, output_index, list_length, input_list);
}

namespace {
const DRIVER_DESC* const no_drivers[] = {nullptr};
}  // namespace

const DRIVER_DESC* const* comm_drivers = no_drivers;

void comm_new_device(MEMIDX, MEMIDX, BOOL) {
  comm_drivers_each([](const DRIVER_DESC& d) {
    if (d.new_device) d.new_device();
  });
}

BOOL comm_device_conflict(WORD, WORD model, LPORT lport) {
  RW_SEMAPHORE* lock = comm_logical_port_lock_checked(model, lport, __FILE__, __LINE__);
  if (lock) rws_lock(lock);
  BOOL conflict = FALSE;
  const COMCTRL* record = get_logical_port_info(model, lport);
  if (record && !record->device_list.empty() && record->device_list.front().model != model) {
    const char* mine = comm_short_device_name(model);
    const char* other = comm_short_device_name(record->device_list.front().model);
    dbg_printf("\nPort conflict on port %d model %s, %s", lport, mine ? mine : "", other ? other : "");
    conflict = TRUE;
  }
  if (lock) rws_unlock(lock);
  return conflict;
}

BOOL comm_device_disable(const char* model_name) {
  if (!model_name || !comm_models) return FALSE;
  for (WORD model = 0; model < max_device_model; ++model)
    if (std::strcmp(comm_models[model].name, model_name) == 0) {
      g_model_disabled[model] = true;
      return TRUE;
    }
  return FALSE;
}

BOOL comm_device_disabled(WORD model) {
  if (model == 0xFFFF) return FALSE;
  if (!comm_model_row(model)) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  return g_model_disabled[model] ? TRUE : FALSE;
}

// ---- Binding locks for drivers ----

void comm_remove_lock() {
  rws_lockw(&comm_model_rws);
  rws_lockw(&comm_remove_rws);
}

void comm_remove_unlock() {
  rws_unlockw(&comm_remove_rws);
  rws_unlockw(&comm_model_rws);
}

void comm_model_lock() { rws_lockw(&comm_model_rws); }
void comm_model_unlock() { rws_unlockw(&comm_model_rws); }
