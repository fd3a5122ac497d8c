// Status-device allocator: indices, the port registry, device tables and scans.
#include "statdev/sdvalloc.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstring>
#include <mutex>
#include <string_view>

#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "exec/handle.h"
#include "gpi/dio5312.h"
#include "memory/object.h"
#include "memory/sdvalloc.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "statdev/sdvalloc_internal.h"
#include "statdev/statdev.h"
#include "statdev/statdev_drivers.h"

using sdvalloc_detail::port_tables;

OBTHDL sdvalloc_port_id_type_hdl = 0xFFFF;

namespace {

// Debug flag "E - SdvPortCreate dbg": traces port creation.
constexpr int kPortCreateDebugFlag = 110;
// Highest class and port bits that an index carries of a handle.
constexpr DWORD kHandleBits = 0xE7FF;
constexpr SDVIDX kClassBit = 0x80000000;
// Screen-device names carry an 8-character prefix, and 5 more after a ':' there.
constexpr size_t kScreenPrefix = 8;
constexpr size_t kScreenSubPrefix = 5;
// A network display's name field: its IP address in 8 hex digits, then ":" and the IP
// port in 4 hex digits when given, then the device name (of which 27 characters are kept).
constexpr size_t kAddressDigits = 8;
constexpr size_t kIpPortDigits = 4;
constexpr size_t kStoredName = 27;

// Serialises find-or-create of ports and the creation and deletion of devices: a
// port's table handle is stored after its registry object is made, and a table's
// free-slot check must not race another creation (a full table would be a FATAL
// report of the store).
std::mutex allocator_mutex;

bool port_trace() { return debug_flag[kPortCreateDebugFlag]; }

void sdvalloc_check_index(SDVIDX index) {
  if (!sdvalloc_well_formed(index)) REPORT_ERROR(RPT_FATAL, "");
}

// The network display drivers that group their displays into driver ports by the
// status-device name split, each driver port serving one status-device port: the TSL
// TCP client (RDUTSLC, and RDUPRD2 on its operations), TCP server (RDUTSLS) and UDP
// (RDUTSLU) builds, For-A (RDU4AE) and TSL 5.0 (RDUTSL5U).
constexpr WORD kDriverPortModels[] = {121, 122, 123, 124, 131, 137, 138};

// The default port name of such a model (its status-device type's); null for any other.
const char* driver_port_default(WORD model) {
  if (std::find(std::begin(kDriverPortModels), std::end(kDriverPortModels), model) == std::end(kDriverPortModels))
    return nullptr;
  for (const SDLOOKUP& type : statdev_lookup)
    if (type.model == model && type.default_port_name != nullptr) return type.default_port_name;
  return nullptr;
}

bool hex_digits(std::string_view text, size_t n) {
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// The port of a display of such a model is its driver port: the name field's address
// (8 hex digits, then ":" and 4 hex digits of IP port when given) is not part of it,
// and a name without "::" stands on the type's default port, as in its driver. Named
// otherwise, displays of one driver port (one port name at several addresses, or
// several names without a port name) would stand on several status-device ports,
// which one driver port cannot serve.
void driver_port_name(std::string_view name, const char* default_port, char* port) {
  if (hex_digits(name, kAddressDigits)) {
    name.remove_prefix(kAddressDigits);
    if (name.size() > kIpPortDigits && name.front() == ':' && hex_digits(name.substr(1), kIpPortDigits))
      name.remove_prefix(kIpPortDigits + 1);
  }
  const std::string device(name.substr(0, kStoredName));
  if (_extract_resource_device(port, device.c_str(), SDVALLOC_PORT_NAME_SIZE)) {
    if (port_trace()) dbg_printf("(prtName=%s) ", port);
    return;
  }
  MySnprintf(port, SDVALLOC_PORT_NAME_SIZE, "%s", default_port);
  if (port_trace()) dbg_printf("(DefaultPortName=%s) ", port);
}

// Port name of a new device of `model` (the rules of sdvalloc_port_create), at most
// SDVALLOC_PORT_NAME_SIZE - 1 characters.
void derive_port_name(const char* device_name, WORD model, PPORT serial_pport, char* port) {
  const char* src = device_name ? device_name : "";
  if (comm_hardware_serial(model)) {
    MySnprintf(port, SDVALLOC_PORT_NAME_SIZE, "COM%d", static_cast<int>(serial_pport));
    return;
  }
  if (comm_gpio(model)) {
    MySnprintf(port, SDVALLOC_PORT_NAME_SIZE, "%s", dio5312_default_port_name());
    return;
  }
  if (const char* default_port = driver_port_default(model)) {
    driver_port_name(src, default_port, port);
    return;
  }
  std::string_view name(src);
  if (comm_screen_device(model)) {
    // Each skip is bounded by what is left of the name, so a short name is never read
    // past its end.
    name.remove_prefix(std::min(kScreenPrefix, name.size()));
    if (!name.empty() && name.front() == ':') name.remove_prefix(std::min(kScreenSubPrefix, name.size()));
    if (port_trace()) dbg_printf("(SrcndevName=%.*s) ", static_cast<int>(name.size()), name.data());
  }
  const std::string remaining(name);
  if (port_trace()) dbg_printf("(devName=%s) ", remaining.c_str());
  const WORD device_part = _extract_resource_device(port, remaining.c_str(), SDVALLOC_PORT_NAME_SIZE);
  if (device_part) {
    if (port_trace()) dbg_printf("(prtName=%s) (umdName=%s) ", port, remaining.c_str() + device_part + 1);
    return;
  }
  if (model == RM_RDU2110NET || model == RM_RDU_HVNET) {
    port[0] = '\0';
    statdev_driver_port_name_extract(SD_RDU_2110NET, port, SDVALLOC_PORT_NAME_SIZE, remaining.c_str(),
                                     static_cast<WORD>(std::min<size_t>(remaining.size(), 0xFFFF)));
    port[SDVALLOC_PORT_NAME_SIZE - 1] = '\0';
    if (port_trace()) dbg_printf("(MvpPortName=%s) ", port);
    return;
  }
  if (model == RM_VIPNET) {
    MySnprintf(port, SDVALLOC_PORT_NAME_SIZE, "VIPNET~");
    if (port_trace()) dbg_printf("(VipPortName=%s) ", port);
    return;
  }
  MySnprintf(port, SDVALLOC_PORT_NAME_SIZE, "%s", remaining.c_str());
  if (port_trace()) dbg_printf("(PortOnlyName=%s) ", port);
}

// Makes the device table of a new port; 0xFFFF (with a report, nothing left behind)
// when the table cannot be made or would have no reader/writer lock of its own.
OBTHDL make_port_table(WORD records) {
  // The store has reader/writer locks for tables 0..SDVALLOC_LOCKABLE_PORTS - 1 only
  // (making one more is a FATAL report of the store), and the allocator makes every
  // table of the store: one more port is refused while all of them exist.
  WORD tables = 0;
  for (const sdvalloc_detail::PortTable& t : port_tables)
    if (t.base.load(std::memory_order_acquire) != nullptr) ++tables;
  if (tables >= SDVALLOC_LOCKABLE_PORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "too many status-device ports");
    return 0xFFFF;
  }
  const OBTHDL handle = sdv_object_type_create_ext3(records, sizeof(STATUS_DEVICE), records, 0,
                                                    static_cast<OBJ_OPTION>(ONT_NONE | OOPT_LOCK),
                                                    SDVALLOC_TABLE_LOCK_LEVEL);
  if (handle == 0xFFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "status-device port table not made");
    return 0xFFFF;
  }
  // A table beyond the store's locks could never be locked: no index may name it.
  if ((handle & OBJECT_SLOT_MASK) >= SDVALLOC_LOCKABLE_PORTS) {
    sdv_object_type_delete(handle);
    REPORT_ERROR(RPT_SOFTWARE, "too many status-device ports");
    return 0xFFFF;
  }
  sdvalloc_detail::PortTable& t = port_tables[handle & OBJECT_SLOT_MASK];
  t.records.store(records, std::memory_order_relaxed);
  t.base.store(static_cast<STATUS_DEVICE*>(sdv_object_nolock(handle, 0xFFFF)), std::memory_order_release);
  return handle;
}

}  // namespace

// ---- Start-up ----

void sdvalloc_init() {
  if (!cs_sdv_object) InitializeCriticalSection(&cs_sdv_object, 0);
  sdvalloc_port_id_type_hdl = object_type_create(16, sizeof(OBTHDL), SDVALLOC_PORT_NAME_SIZE, TRUE);
  sdvalloc_detail::port_tables_clear();
  sdvalloc_detail::lock_counters_clear();
}

// ---- Indices ----

void sdvalloc_index_create(SDVIDX* index, OBTHDL port_handle, WORD device) {
  *index = kClassBit | ((static_cast<DWORD>(port_handle) & kHandleBits) << 16) | SDVIDX_TAG | (device & 0xFFFu);
}

void sdvalloc_port_set(SDVIDX* index, OBTHDL port_handle) {
  *index = (*index & 0xFFFu) | ((static_cast<DWORD>(port_handle) & kHandleBits) << 16) | SDVIDX_TAG;
}

void sdvalloc_device_set(SDVIDX* index, WORD device) { *index = (*index & ~0xFFFu) | (device & 0xFFFu) | SDVIDX_TAG; }

BOOL sdvalloc_valid_port(SDVIDX index) { return sdvalloc_port_number(index) != SDVALLOC_NO_PORT; }

BOOL sdvalloc_valid_device(SDVIDX index) {
  return index != SDVIDX_NULL && sdvalloc_device_number(index) != SDVALLOC_NO_DEVICE;
}

// ---- Ports and devices ----

SDVIDX sdvalloc_port_create(const char* device_name, WORD section, WORD model, PPORT serial_pport,
                            WORD sdv_to_allocate) {
  BOOL created = FALSE;
  return sdvalloc_port_create_ex(device_name, section, model, serial_pport, sdv_to_allocate, &created);
}

SDVIDX sdvalloc_port_create_ex(const char* device_name, WORD /*section*/, WORD model, PPORT serial_pport,
                               WORD sdv_to_allocate, BOOL* created) {
  *created = FALSE;
  if (comm_device_type_router(model)) return SDVIDX_NULL;
  if (port_trace()) dbg_printf("\nsdvAllocPrtCreate %s ", device_name ? device_name : "");
  char port[SDVALLOC_PORT_NAME_SIZE] = {};
  derive_port_name(device_name, model, serial_pport, port);

  std::lock_guard<std::mutex> guard(allocator_mutex);
  BOOL newobj = FALSE;
  const OBJIDX objidx = object_create_ext(sdvalloc_port_id_type_hdl, port, &newobj);
  if (objidx == 0xFFFF) return SDVIDX_NULL;
  OBTHDL handle = 0xFFFF;
  if (newobj) {
    handle = make_port_table(sdv_to_allocate);
    if (handle == 0xFFFF) {
      object_delete_by_index(sdvalloc_port_id_type_hdl, objidx);
      return SDVIDX_NULL;
    }
    object_create2(sdvalloc_port_id_type_hdl, port, &handle);
    *created = TRUE;
    if (port_trace()) dbg_printf("(newPort=%x, prthdl=%x)  ", objidx, handle);
  } else {
    object_find2(sdvalloc_port_id_type_hdl, port, &handle);
    if (port_trace()) dbg_printf("(existingPort=%x, prthdl=%x)  ", objidx, handle);
  }
  SDVIDX index = SDVIDX_NULL;
  sdvalloc_index_create(&index, handle, 0);
  if (static_cast<unsigned char>(port[0]) & 0x80) REPORT_ERROR(RPT_FATAL, "");
  if (port_trace())
    dbg_printf("\nsdvalloc_port_create port=%s newobj=%d objidx=0x%x sdv_port_obthdl=0x%x sdvidx=0x%x ", port,
               static_cast<int>(newobj), objidx, handle, static_cast<unsigned>(index));
  return index;
}

namespace {

// sdvalloc_port_remove with the allocator's mutex held.
void port_remove(OBTHDL port_handle) {
  // The registry entry goes with the table, so that no scan hands out a dead handle.
  OBJIDX objidx = 0;
  OBTHDL stored = 0xFFFF;
  while (object_scan4(sdvalloc_port_id_type_hdl, &objidx, &stored, nullptr, 0)) {
    if (stored == port_handle) {
      object_delete_by_index(sdvalloc_port_id_type_hdl, objidx);
      break;
    }
    ++objidx;
  }
  const WORD slot = port_handle & OBJECT_SLOT_MASK;
  if (slot < SDVALLOC_LOCKABLE_PORTS) {
    port_tables[slot].base.store(nullptr, std::memory_order_release);
    port_tables[slot].records.store(0, std::memory_order_relaxed);
  }
  sdv_object_type_delete(port_handle);
}

}  // namespace

void sdvalloc_port_remove(OBTHDL port_handle) {
  std::lock_guard<std::mutex> guard(allocator_mutex);
  port_remove(port_handle);
}

BOOL sdvalloc_port_discard(SDVIDX port_index) {
  sdvalloc_check_index(port_index);
  if (port_index == SDVIDX_NULL) return FALSE;
  std::lock_guard<std::mutex> guard(allocator_mutex);
  const WORD port = sdvalloc_port_number(port_index);
  if (port >= SDVALLOC_LOCKABLE_PORTS || port_tables[port].base.load(std::memory_order_acquire) == nullptr)
    return FALSE;
  if (sdv_object_count(sdvalloc_port_handle(port_index)) != 0) return FALSE;
  port_remove(sdvalloc_port_handle(port_index));
  return TRUE;
}

SDVIDX sdvalloc_device_create(SDVIDX port_index) {
  sdvalloc_check_index(port_index);
  if (port_index == SDVIDX_NULL) {
    REPORT_ERROR(RPT_SOFTWARE, "unexpected null sdvidx value");
    return SDVIDX_NULL;
  }
  const OBTHDL handle = sdvalloc_port_handle(port_index);
  std::lock_guard<std::mutex> guard(allocator_mutex);
  const WORD port = sdvalloc_port_number(port_index);
  // A full table is refused here: the store would make a full type a FATAL report.
  const bool room = port < SDVALLOC_LOCKABLE_PORTS &&
                    port_tables[port].base.load(std::memory_order_acquire) != nullptr &&
                    sdv_object_count(handle) < port_tables[port].records.load(std::memory_order_relaxed);
  const OBJIDX slot = room ? sdv_object_create2(handle, nullptr, nullptr) : 0xFFFF;
  if (slot == 0xFFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "sdvidx device create failed");
    return SDVIDX_NULL;
  }
  SDVIDX index = port_index;
  sdvalloc_device_set(&index, slot);
  return index;
}

BOOL sdvalloc_device_delete(SDVIDX device_index) {
  sdvalloc_check_index(device_index);
  if (device_index == SDVIDX_NULL) {
    REPORT_ERROR(RPT_SOFTWARE, "unexpected null sdvidx value");
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(allocator_mutex);
  sdv_object_delete_by_index(sdvalloc_port_handle(device_index), sdvalloc_device_number(device_index));
  return TRUE;
}

// ---- Scans ----

BOOL sdvalloc_port_scan(SDVIDX* index, OBJIDX* objidx, BOOL first) {
  *objidx = first ? 0 : static_cast<OBJIDX>(*objidx + 1);
  OBTHDL handle = 0xFFFF;
  if (!object_scan4(sdvalloc_port_id_type_hdl, objidx, &handle, nullptr, 0)) return FALSE;
  sdvalloc_index_create(index, handle, 0);
  return TRUE;
}

BOOL sdvalloc_device_scan(SDVIDX* index, BOOL first) {
  OBJIDX slot = first ? 0 : static_cast<OBJIDX>(sdvalloc_device_number(*index) + 1);
  if (sdv_object_scan3(sdvalloc_port_handle(*index), &slot)) {
    sdvalloc_device_set(index, slot);
    return TRUE;
  }
  sdvalloc_device_set(index, SDVALLOC_NO_DEVICE);
  return FALSE;
}

BOOL sdvalloc_scan_all(SDVIDX* index, OBJIDX* objidx) {
  const bool first_call = *objidx == 0xFFFF;
  if (*index == 0) {
    if (!first_call) REPORT_ERROR(RPT_FATAL, "");
    sdvalloc_index_create(index, 0, 0);
  }
  if (first_call) {
    if (!sdvalloc_port_scan(index, objidx, TRUE)) return FALSE;
    if (sdvalloc_device_scan(index, TRUE)) return TRUE;
  } else if (sdvalloc_device_scan(index, FALSE)) {
    return TRUE;
  }
  while (sdvalloc_port_scan(index, objidx, FALSE))
    if (sdvalloc_device_scan(index, TRUE)) return TRUE;
  return FALSE;
}

BOOL sdvalloc_scan2(SDVIDX index, SDVIDX* found) {
  if (index == 0) sdvalloc_index_create(&index, 0, 0);
  OBJIDX slot = sdvalloc_device_number(index);
  const BOOL ok = sdv_object_scan3(sdvalloc_port_handle(index), &slot);
  *found = index;
  sdvalloc_device_set(found, ok ? slot : SDVALLOC_NO_DEVICE);
  return ok;
}

DWORD sdvalloc_used() {
  DWORD total = 0;
  SDVIDX index = 0;
  OBJIDX objidx = 0;
  for (BOOL more = sdvalloc_port_scan(&index, &objidx, TRUE); more;
       more = sdvalloc_port_scan(&index, &objidx, FALSE)) {
    if (!sdvalloc_valid_port(index)) {
      REPORT_ERROR(RPT_FATAL, "");
      continue;
    }
    total += sdv_object_count(sdvalloc_port_handle(index));
  }
  return total;
}

char* sdvalloc_port_name(OBJIDX objidx, char* buffer, WORD length) {
  if (buffer && length > 0) {
    buffer[0] = '\0';
    object_name_get(sdvalloc_port_id_type_hdl, objidx, buffer, length);
    buffer[length - 1] = '\0';
  }
  return buffer;
}
