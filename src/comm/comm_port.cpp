// Port tables, port translation, port locks, comm-port lists and the port-id registry.
#include "comm/comm_port.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "comm/comm_class.h"
#include "comm/comm_hooks.h"
#include "comm/comm_wait.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"

namespace {

constexpr WORD N = 0xFFFF;

}  // namespace

// ---- Port tables ----

const WORD async_logical_port[COMM_PORT_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const WORD async_physical_port[COMM_PORT_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const DWORD async_high_baudrate[COMM_PORT_COUNT] = {115200, 115200, 115200, 115200, 115200, 115200, 115200,
                                                    115200, 115200, 115200, 76800,  76800,  115200, 0};
const WORD async_led_no[COMM_PORT_COUNT] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, N, N};
const WORD console_led_no[COMM_PORT_COUNT] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, N};
const WORD coax_logical_port[COMM_PORT_COUNT] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, N};
const WORD coax_physical_port[COMM_PORT_COUNT] = {N, N, N, N, N, N, N, N, N, 9, N, N, N, N};
const DWORD coax_high_baudrate[COMM_PORT_COUNT] = {};
const WORD sony_logical_port[COMM_PORT_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const WORD sony_physical_port[COMM_PORT_COUNT] = {N, 11, N, N, N, N, N, N, N, N, N, N, N, 1};
const DWORD sony_high_baudrate[COMM_PORT_COUNT] = {};
const WORD sony_led_no[COMM_PORT_COUNT] = {N, 7, N, N, N, N, N, N, N, N, N, N, N, N};
const WORD virtual_logical_port[COMM_PORT_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const WORD virtual_physical_port[COMM_PORT_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, N};
const DWORD virtual_high_baudrate[COMM_PORT_COUNT] = {};
const WORD virtual_led_no[COMM_PORT_COUNT] = {N, N, N, N, N, N, N, N, N, N, N, N, N, N};
const WORD TCPIP_logical_port[COMM_PORT_COUNT] = {0, N, N, N, N, N, N, N, N, N, N, N, N, N};
const WORD TCPIP_physical_port[COMM_PORT_COUNT] = {0, 1, N, N, N, N, N, N, N, N, N, N, N, N};
const DWORD TCPIP_high_baudrate[COMM_PORT_COUNT] = {};
const WORD TCPIP_led_no[COMM_PORT_COUNT] = {11, 11, N, N, N, N, N, N, N, N, N, N, N, N};

const char* const async_physical_port_name[COMM_PORT_COUNT] = {
    "COM02", "COM01", "COM03", "COM04", "COM05", "COM06", "COM07",
    "COM08", "COM09", "COM10", "COM11", "COM12", "COM13", "DEBUG~"};
const char* const async_logical_port_name[COMM_PORT_COUNT] = {
    "COM02", "COM01", "COM03", "COM04", "COM05", "COM06", "COM07",
    "COM08", "COM09", "COM10", "COM11", "COM12", "COM13", ""};

RW_SEMAPHORE rws_comm_port[COMM_HARDWARE_COUNT][COMM_PORT_COUNT];

namespace {

// An entry of one of a row's port tables; 0xFFFF for a row without tables or an
// index beyond the table.
WORD table_entry(const WORD* table, WORD index) {
  if (!table || index >= COMM_PORT_COUNT) return N;
  return table[index];
}

// The physical port behind a model's logical port, 0xFFFF when none.
WORD lport_to_pport(const COM_MODEL* row, WORD lport) { return row ? table_entry(row->physical_port, lport) : N; }

// ---- Comm-port lists ----

RW_SEMAPHORE rws_comm_port_list[COMM_PORT_LIST_COUNT];
std::vector<WORD> g_port_list_free;  // taken from the back: handle 0 first

// ---- Port-id registry ----

// The port-name table: names in creation order (object index = position) and a
// name-ordered index over them.
struct PORT_NAME_OBJECT {
  std::string name;
  WORD port_id;
};
std::vector<PORT_NAME_OBJECT> g_port_names;
std::map<std::string, WORD> g_port_name_index;
WORD g_next_port_id = 0;  // ids are handed out in order and never returned
WORD comport_id_serial_lookup[COMM_PORT_COUNT];
WORD comport_id_5312 = COMM_PORT_ID_NONE;

WORD port_name_find(const std::string& name) {
  auto it = g_port_name_index.find(name);
  return it == g_port_name_index.end() ? N : it->second;
}

// Records a new name with a fresh id; the object index, or 0xFFFF when no id is left.
WORD port_name_create(const std::string& name) {
  if (g_next_port_id >= COMM_PORT_ID_COUNT) return N;
  const WORD index = static_cast<WORD>(g_port_names.size());
  g_port_names.push_back({name, g_next_port_id++});
  g_port_name_index.emplace(name, index);
  return index;
}

std::string bounded_name(const char* name) {
  std::string s = name ? name : "";
  if (s.size() > COMM_PORT_NAME_SIZE - 1) s.resize(COMM_PORT_NAME_SIZE - 1);
  return s;
}

void announce(const char* port_name, const char* socket_name, WORD model, DEVIDX device_index, DWORD address1,
              WORD port_id) {
  comm_hooks.webcomm_status_channel_setup(port_name, socket_name, model, device_index, address1, 0xFFFFFFFF, 0,
                                          port_id, 0xFFFF, nullptr);
}

bool is_ngpi_model(WORD model) {
  return model == 116 || model == 117 || model == 127 || model == 128 || model == 139 || model == 140;
}

bool is_ngpi_output_model(WORD model) { return model == 117 || model == 128 || model == 140; }

}  // namespace

// ---- Translation ----

WORD get_physical_port(WORD model, WORD lport) {
  const COM_MODEL* row = comm_model_row(model);
  if (model == RM_USERDEF || model == RM_DEFAULT) REPORT_ERROR(RPT_FATAL, "");
  const WORD pport = lport_to_pport(row, lport);
  if (pport > 13) REPORT_ERROR(RPT_FATAL, "");
  return pport;
}

WORD _get_logical_port(WORD model, WORD pport, BOOL fatal_check) {
  if (model == RM_USERDEF) {
    REPORT_ERROR(RPT_SOFTWARE, "GetLogPort on user-defined device type");
    return N;
  }
  const COM_MODEL* row = comm_model_row(model);
  // A row without port tables answers like an out-of-range model: nothing to read.
  if (!row || pport > 13 || !row->logical_port) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    dbg_printf(" bad model %d or port %d ", model, pport);
    return N;
  }
  const WORD lport = row->logical_port[pport];
  if (lport < row->max_logical) return lport;
  if (fatal_check) REPORT_ERROR(RPT_FATAL, "");
  return N;
}

DWORD get_logical_port_high_baud_rate(WORD model, WORD lport) {
  if (model == RM_USERDEF) {
    REPORT_ERROR(RPT_SOFTWARE, "GetLogPort on user-defined device type");
    return N;
  }
  const COM_MODEL* row = comm_model_row(model);
  if (!row || lport > 13 || !row->high_baudrate) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    dbg_printf(" bad model %d or port %d ", model, lport);
    return N;
  }
  return row->high_baudrate[lport];
}

BOOL valid_physical_port(WORD model, WORD pport) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row || pport > 13) return FALSE;
  return table_entry(row->logical_port, pport) < row->max_logical ? TRUE : FALSE;
}

COMCTRL* get_logical_port_info(WORD model, WORD lport) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row || row->hardware != COMM_HW_SERIAL || lport >= row->max_logical) return nullptr;
  const WORD id = comm_port_id_retrieve(model, 0xFFFF, lport_to_pport(row, lport));
  return id < COMM_PORT_ID_COUNT ? &comm_ctrl[id] : nullptr;
}

COMCTRL* get_physical_port_info(WORD model, WORD pport, DEVIDX device_index) {
  if (device_index == DEVIDX_NONE || model >= NUM_DEVICE_MODEL || pport > 13) return nullptr;
  const WORD id = comm_port_id_retrieve(model, device_index, pport);
  return id < COMM_PORT_ID_COUNT ? &comm_ctrl[id] : nullptr;
}

WORD comm_device_port_translate(PPORT pport, WORD model) {
  if (pport > 13) {
    REPORT_ERROR(RPT_WARNING, "Bad physical port");
    return 0;
  }
  if (model >= NUM_DEVICE_MODEL) {
    REPORT_ERROR(RPT_WARNING, "Bad model");
    return 0;
  }
  return pport;
}

// ---- Router record port fields ----

void router_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc) {
  if (reg)
    comm_hooks.router_port_set(device_index, physical_port, init_fnc);
  else
    comm_hooks.router_port_set(device_index, 0xFFFF, nullptr);
}

WORD get_device_physical_port(WORD router_index) { return comm_hooks.router_port(router_index); }

void comm_device_port_register(MEMIDX router_index, WORD logical_port) {
  comm_hooks.router_handle_set(router_index, logical_port);
}

WORD get_device_logical_port(MEMIDX router_index) { return comm_hooks.router_handle(router_index); }

// ---- Port locks ----

namespace {

RW_SEMAPHORE* logical_lock(WORD model, WORD lport) {
  const COM_MODEL* row = comm_model_row(model);
  const WORD pport = lport_to_pport(row, lport);
  if (!row || row->hardware >= COMM_HARDWARE_COUNT || pport > 13) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return &rws_comm_port[row->hardware][pport];
}

RW_SEMAPHORE* physical_lock(WORD model, WORD pport) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row || row->hardware >= COMM_HARDWARE_COUNT || pport > 13) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return &rws_comm_port[row->hardware][pport];
}

RW_SEMAPHORE* hardware_lock(WORD hardware, WORD pport) {
  if (hardware >= COMM_HARDWARE_COUNT || pport > 13) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return &rws_comm_port[hardware][pport];
}

void take(RW_SEMAPHORE* lock, const char* file, int line) {
  if (lock) _rws_lockw(lock, file, line);
}

void give(RW_SEMAPHORE* lock, const char* file, int line) {
  if (lock) _rws_unlockw(lock, file, line);
}

}  // namespace

void _lockw_logical_port(WORD model, WORD lport, const char* file, int line) {
  take(logical_lock(model, lport), file, line);
}
void _unlockw_logical_port(WORD model, WORD lport, const char* file, int line) {
  give(logical_lock(model, lport), file, line);
}
void _lock_logical_port(WORD model, WORD lport, const char* file, int line) {
  take(logical_lock(model, lport), file, line);
}
void _unlock_logical_port(WORD model, WORD lport, const char* file, int line) {
  give(logical_lock(model, lport), file, line);
}
void _lockw_physical_port(WORD model, WORD pport, const char* file, int line) {
  take(physical_lock(model, pport), file, line);
}
void _unlockw_physical_port(WORD model, WORD pport, const char* file, int line) {
  give(physical_lock(model, pport), file, line);
}
void _lock_physical_port(WORD model, WORD pport, const char* file, int line) {
  take(physical_lock(model, pport), file, line);
}
void _unlock_physical_port(WORD model, WORD pport, const char* file, int line) {
  give(physical_lock(model, pport), file, line);
}
void _lockw_hardware_port(WORD hardware, WORD pport, const char* file, int line) {
  take(hardware_lock(hardware, pport), file, line);
}
void _unlockw_hardware_port(WORD hardware, WORD pport, const char* file, int line) {
  give(hardware_lock(hardware, pport), file, line);
}
void _lock_hardware_port(WORD hardware, WORD pport, const char* file, int line) {
  take(hardware_lock(hardware, pport), file, line);
}
void _unlock_hardware_port(WORD hardware, WORD pport, const char* file, int line) {
  give(hardware_lock(hardware, pport), file, line);
}

void physical_port_lock_check(WORD model, WORD pport, WORD value) {
  RW_SEMAPHORE* lock = physical_lock(model, pport);
  if (lock) rws_check(lock, value);
}

void hardware_port_lock_check(WORD hardware, WORD pport, WORD value) {
  RW_SEMAPHORE* lock = hardware_lock(hardware, pport);
  if (lock) rws_check(lock, value);
}

HANDLE logical_port_mutex(WORD model, WORD lport) {
  const COM_MODEL* row = comm_model_row(model);
  const WORD pport = lport <= 13 ? lport_to_pport(row, lport) : N;
  if (!row || row->hardware >= COMM_HARDWARE_COUNT || pport > 13) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return rws_comm_port[row->hardware][pport].semaphore;
}

// ---- Comm-port lists ----

void comm_port_list_init() {
  g_port_list_free.clear();
  for (int h = COMM_PORT_LIST_COUNT - 1; h >= 0; --h) g_port_list_free.push_back(static_cast<WORD>(h));
}

WORD comm_port_list_register() {
  if (g_port_list_free.empty()) {
    REPORT_ERROR(RPT_FATAL, "");
    return COMM_PORT_LIST_COUNT;
  }
  const WORD handle = g_port_list_free.back();
  g_port_list_free.pop_back();
  rws_init2(&rws_comm_port_list[handle], "CommPortList", handle, COMM_PORT_LIST_LOCK_LEVEL);
  return handle;
}

void comm_port_list_unregister(WORD handle) {
  if (handle >= COMM_PORT_LIST_COUNT) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  rws_uninit(&rws_comm_port_list[handle]);
  if (g_port_list_free.size() < COMM_PORT_LIST_COUNT) g_port_list_free.push_back(handle);
}

namespace {
RW_SEMAPHORE* port_list_lock(WORD handle) {
  if (handle >= COMM_PORT_LIST_COUNT) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return &rws_comm_port_list[handle];
}
}  // namespace

void lockw_comm_port_list(WORD handle) { take(port_list_lock(handle), __FILE__, __LINE__); }
void unlockw_comm_port_list(WORD handle) { give(port_list_lock(handle), __FILE__, __LINE__); }
void lock_comm_port_list(WORD handle) { take(port_list_lock(handle), __FILE__, __LINE__); }
void unlock_comm_port_list(WORD handle) { give(port_list_lock(handle), __FILE__, __LINE__); }
BOOL locked_comm_port_list(WORD handle) {
  RW_SEMAPHORE* lock = port_list_lock(handle);
  return lock ? rws_locked(lock) : FALSE;
}

// ---- Port-id registry ----

void comm_port_id_init() {
  g_port_names.clear();
  g_port_name_index.clear();
  g_next_port_id = 0;
  for (WORD& entry : comport_id_serial_lookup) entry = COMM_PORT_ID_NONE;
  comport_id_5312 = COMM_PORT_ID_NONE;
}

WORD comm_port_id_setup(const char* port_name, WORD model, WORD hardware) {
  const std::string name = bounded_name(port_name);
  WORD object = port_name_find(name);
  if (object == N) object = port_name_create(name);
  const WORD id = object == N ? COMM_PORT_ID_NONE : g_port_names[object].port_id;
  if (id >= COMM_PORT_ID_COUNT) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return COMM_PORT_ID_NONE;
  }
  comm_ctrl[id].model = model;
  comm_ctrl[id].hardware = hardware;
  return id;
}

WORD comm_port_id_retrieve(WORD model, DEVIDX device_index, PPORT serial_pport) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row) return COMM_PORT_ID_NONE;
  char port_name[COMM_PORT_NAME_SIZE] = "";
  char socket_name[COMM_PORT_NAME_SIZE] = "";

  if (model == RM_SONYDVSS) {
    MEMIDX router_index = WORD_NONE;
    if (!comm_router_index(device_index, &router_index)) {
      REPORT_ERROR(RPT_FATAL, "");
      return COMM_PORT_ID_NONE;
    }
    if (!comm_hooks.router_get_name(router_index, port_name, sizeof port_name)) return COMM_PORT_ID_NONE;
    const WORD id = comm_port_id_setup(port_name, model, COMM_HW_SBUS);
    announce(port_name, "", model, device_index, serial_pport, id);
    if (id >= COMM_PORT_ID_COUNT) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      return COMM_PORT_ID_NONE;
    }
    comm_ctrl[id].pport = serial_pport;
    return id;
  }

  if (row->hardware == COMM_HW_SERIAL) {
    if (serial_pport > 13) return COMM_PORT_ID_NONE;
    const std::string name = async_physical_port_name[serial_pport];
    WORD object = port_name_find(name);
    if (object != N) return g_port_names[object].port_id;
    object = port_name_create(name);
    const WORD id = object == N ? COMM_PORT_ID_NONE : g_port_names[object].port_id;
    announce(name.c_str(), "", model, device_index, serial_pport, id);
    if (id >= COMM_PORT_ID_COUNT) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      return COMM_PORT_ID_NONE;
    }
    comm_ctrl[id].hardware = COMM_HW_SERIAL;
    comm_ctrl[id].model = model;
    comm_ctrl[id].pport = serial_pport;
    comport_id_serial_lookup[serial_pport] = object;
    return id;
  }

  const bool tcpip = row->hardware == COMM_HW_TCPIP || row->hardware == COMM_HW_TCPIP2;
  if (!tcpip && !(row->attrib & CMA_SUBSCREEN)) return COMM_PORT_ID_NONE;

  WORD id = COMM_PORT_ID_NONE;
  if (is_ngpi_model(model)) {
    // The networked GPI models share one port; the first to register names it.
    if (comport_id_5312 == COMM_PORT_ID_NONE) {
      const char* shared = (model == 127 || model == 128) ? "VIONET~" : "ROQNET~";
      comport_id_5312 = comm_port_id_setup(shared, model, COMM_HW_TCPIP);
    }
    id = comport_id_5312;
    if (is_ngpi_output_model(model)) return id;
    if (row->portname)
      row->portname(device_index, socket_name, sizeof socket_name, port_name, sizeof port_name, nullptr);
  } else if (row->attrib & CMA_DISPLAY) {
    const char* default_name = comm_hooks.statdev_get_default_port_name(device_index);
    if (default_name) {
      if (!comm_hooks.statdev_name_extract(device_index, socket_name, sizeof socket_name, port_name,
                                           sizeof port_name, default_name))
        port_name[0] = 0;
    } else if (!row->portname) {
      REPORT_ERROR(RPT_FATAL, "");
      return COMM_PORT_ID_NONE;
    } else {
      row->portname(device_index, socket_name, sizeof socket_name, port_name, sizeof port_name, nullptr);
    }
    if (!port_name[0]) return COMM_PORT_ID_NONE;
    id = comm_port_id_setup(port_name, model, COMM_HW_TCPIP);
  } else if (row->attrib & CMA_ROUTER) {
    MEMIDX router_index = WORD_NONE;
    if (!comm_router_index(device_index, &router_index)) {
      REPORT_ERROR(RPT_WARNING, "router index out of range");
      return COMM_PORT_ID_NONE;
    }
    if (!comm_hooks.router_get_name(router_index, port_name, sizeof port_name)) return COMM_PORT_ID_NONE;
    id = comm_port_id_setup(port_name, model, COMM_HW_TCPIP);
  } else {
    REPORT_ERROR(RPT_FATAL, "");
    return COMM_PORT_ID_NONE;
  }
  comm_hooks.webcomm_status_channel_setup(port_name, socket_name, model, device_index, 0xFFFFFFFF, 0xFFFFFFFF, 0, id,
                                          0xFFFF, nullptr);
  return id;
}

BOOL comm_port_id_next(WORD* object_index, WORD* port_id) {
  WORD model = 0;
  WORD hardware = 0;
  return comm_port_info_next(object_index, port_id, &model, &hardware);
}

BOOL comm_port_info_next(WORD* object_index, WORD* port_id, WORD* model, WORD* hardware) {
  const WORD next = *object_index == N ? 0 : static_cast<WORD>(*object_index + 1);
  if (next >= g_port_names.size()) return FALSE;
  *object_index = next;
  const WORD id = g_port_names[next].port_id;
  if (port_id) *port_id = id;
  if (id >= COMM_PORT_ID_COUNT) return FALSE;
  if (model) *model = comm_ctrl[id].model;
  if (hardware) *hardware = comm_ctrl[id].hardware;
  return TRUE;
}

BOOL comm_port_hardware_next(WORD* index, WORD hardware, WORD* model, WORD* pport, WORD* num_device,
                             char* port_name, WORD port_name_length) {
  auto it = g_port_name_index.begin();
  std::advance(it, std::min<size_t>(*index, g_port_name_index.size()));
  for (; it != g_port_name_index.end(); ++it) {
    ++*index;
    const WORD id = g_port_names[it->second].port_id;
    if (id >= COMM_PORT_ID_COUNT || comm_ctrl[id].hardware != hardware) continue;
    if (port_name && port_name_length) strncopy2(port_name, it->first.c_str(), port_name_length - 1);
    if (model) *model = comm_ctrl[id].model;
    if (pport) *pport = comm_ctrl[id].pport;
    if (num_device) *num_device = comm_ctrl[id].num_device;
    return TRUE;
  }
  return FALSE;
}

WORD comm_port_serial_lport(WORD model, WORD lport) {
  const WORD pport = lport_to_pport(comm_model_row(model), lport);
  if (pport > 13 || comport_id_serial_lookup[pport] == COMM_PORT_ID_NONE) return COMM_PORT_ID_NONE;
  return g_port_names[comport_id_serial_lookup[pport]].port_id;
}

BOOL comm_port_serial_lookup(WORD pport, WORD* model) {
  if (pport > 13 || comport_id_serial_lookup[pport] == COMM_PORT_ID_NONE) return FALSE;
  const WORD id = g_port_names[comport_id_serial_lookup[pport]].port_id;
  if (model) *model = comm_ctrl[id].model;
  return TRUE;
}

void comm_port_lock_by_id(WORD) {}

const char* comm_port_id_name(WORD port_id) {
  for (const PORT_NAME_OBJECT& object : g_port_names)
    if (object.port_id == port_id) return object.name.c_str();
  return "";
}

// ---- LEDs and names ----

WORD comm_led_no(WORD model, WORD lport) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row || lport_to_pport(row, lport) > 13) return N;
  return table_entry(row->led_no, lport);
}

const char* get_comm_port_name(WORD lport) { return lport < COMM_PORT_COUNT ? async_logical_port_name[lport] : ""; }

const char* comm_serial_pport_name(char*, WORD, PPORT pport) {
  return pport < COMM_PORT_COUNT ? async_physical_port_name[pport] : "?";
}
