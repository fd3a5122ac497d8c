// Socket and port names, network addresses and the status-device parameter variable.
#include "statdev/statdev_net.h"

#include <strings.h>

#include <cstring>

#include "comm/comm_port.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "platform/strutil.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"

WORD statdev_socket_name_format = SNFMT_USE_NO_IPPORT;
BOOL statdev_dup_id_allowed = FALSE;
BOOL statdev_auxvar_enable = TRUE;

namespace {

bool format_socket(char* socket_name, WORD socket_name_size, const char* port_name, DWORD ip, WORD ipport) {
  switch (statdev_socket_name_format) {
    case SNFMT_USE_NO_IPPORT:
      MySnprintf(socket_name, socket_name_size, "%s::%08lx", port_name, static_cast<unsigned long>(ip));
      return true;
    case SNFMT_USE_IPPORT:
      MySnprintf(socket_name, socket_name_size, "%s::%08lx:%d", port_name, static_cast<unsigned long>(ip), ipport);
      return true;
    default:
      REPORT_ERROR(RPT_FATAL, "");
      return false;
  }
}

}  // namespace

BOOL _statdev_name_extract(SDVIDX status_device_index, char* socket_name, WORD socket_name_size, char* port_name,
                           WORD port_name_size, const char* default_port_name, BOOL force_segmented_socket_name) {
  if (port_name == nullptr || port_name_size == 0 || socket_name == nullptr || socket_name_size == 0) return FALSE;
  port_name[0] = '\0';
  char name[32];
  {
    STATDEV_READ(r, status_device_index);
    if (r.sd == nullptr || r.sd->name_loc == 0xFFFF) {
      REPORT_ERROR(RPT_SOFTWARE, "UMD name not found !");
      return FALSE;
    }
  }
  statdev_get_name(name, 28, status_device_index);
  DWORD ip = 0;
  WORD ipport = 0;
  statdev_get_netinfo(status_device_index, &ip, &ipport);
  const SHORT size = static_cast<SHORT>(port_name_size);
  if (extract_resource_device(port_name, name, size)) {
    format_socket(socket_name, socket_name_size, port_name, ip, ipport);
  } else {
    if (force_segmented_socket_name) return FALSE;
    // Without "::" the whole name stands as the port name unless the type has a default.
    MySnprintf(port_name, port_name_size, "%s", name);
    format_socket(socket_name, socket_name_size, default_port_name ? default_port_name : port_name, ip, ipport);
    if (default_port_name != nullptr) MySnprintf(port_name, port_name_size, "%s", default_port_name);
  }
  return port_name[0] != '\0' ? TRUE : FALSE;
}

BOOL statdev_name_extract(SDVIDX status_device_index, char* socket_name, WORD socket_name_size, char* port_name,
                          WORD port_name_size, const char* default_port_name) {
  return _statdev_name_extract(status_device_index, socket_name, socket_name_size, port_name, port_name_size,
                               default_port_name, FALSE);
}

BOOL statdev_port_name(SDVIDX status_device_index, char*, WORD, char* port_name, WORD port_name_size, const char*) {
  return statdev_get_name(port_name, port_name_size, status_device_index) != 0 ? TRUE : FALSE;
}

const char* statdev_get_default_port_name(SDVIDX statdev_index) {
  const SDTYPE type = statdev_get_type(statdev_index);
  if (static_cast<DWORD>(type) >= _SD_RDU_MAXTYPE) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return statdev_lookup[type].default_port_name;
}

BOOL statdev_get_netinfo(SDVIDX statdev_index, DWORD* ipaddress, WORD* ipport) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return FALSE;
  if (ipaddress != nullptr) *ipaddress = w.sd->ipaddress;
  if (ipport != nullptr) *ipport = w.sd->ipport;
  return TRUE;
}

DWORD statdev_get_ipaddress(SDVIDX statdev_index) {
  DWORD ip = 0;
  statdev_get_netinfo(statdev_index, &ip, nullptr);
  return ip;
}

WORD statdev_get_ipport(SDVIDX statdev_index) {
  WORD port = 0;
  statdev_get_netinfo(statdev_index, nullptr, &port);
  return port;
}

DWORD statdev_ipaddress_by_index(SDVIDX statdev_index) { return statdev_get_ipaddress(statdev_index); }

DWORD statdev_ipport_by_index(SDVIDX statdev_index) { return statdev_get_ipport(statdev_index); }

DWORD statdev_ipaddress(const char* name) {
  SDVIDX index = SDVIDX_NULL;
  if (name == nullptr || !sname_get_index(name, &index)) return 0;
  return statdev_get_ipaddress(index);
}

WORD statdev_port_id(SDVIDX statdev_index) {
  SDTYPE type = SD_NONE;
  WORD physical_port = 0;
  {
    STATDEV_WRITE(w, statdev_index);
    if (w.sd == nullptr) return 1024;
    type = w.sd->type;
    physical_port = w.sd->physical_port;
  }
  return comm_port_id_retrieve(statdev_model(type), statdev_index, physical_port);
}

BOOL statdev_ipadot_address(SDVIDX statdev_index, char* ipadot, WORD length) {
  if (ipadot == nullptr || length == 0) return FALSE;
  if (length <= 15) REPORT_ERROR(RPT_FATAL, "");
  const DWORD ip = statdev_get_ipaddress(statdev_index);
  if (ip == 0) {
    ipadot[0] = '\0';
    return FALSE;
  }
  MySnprintf(ipadot, length, "%d.%d.%d.%d", static_cast<int>(ip >> 24), static_cast<int>((ip >> 16) & 0xFF),
             static_cast<int>((ip >> 8) & 0xFF), static_cast<int>(ip & 0xFF));
  return TRUE;
}

void statdev_physical_port_asssign(SDVIDX statdev_index, WORD port) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return;
  if (static_cast<DWORD>(w.sd->type) >= _SD_RDU_MAXTYPE) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (statdev_lookup[w.sd->type].hardware != 1) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  w.sd->physical_port = port;
}

MEMIDX statdev_qmvumd_loc(SDVIDX statdev_index, MEMIDX qloc1, BOOL set) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return 0xFFFF;
  const MEMIDX was = w.sd->qmvumd_qloc;
  if (set) w.sd->qmvumd_qloc = qloc1;
  return was;
}

// ---- The parameter variable ----

namespace {

bool named(const char* name, const char* a, const char* b) { return !strcasecmp(name, a) || !strcasecmp(name, b); }

// 1 on, 0 off, -1 neither.
int on_off(const char* value) {
  if (!strcasecmp(value, "on") || !strcmp(value, "1")) return 1;
  if (!strcasecmp(value, "off") || !strcmp(value, "0")) return 0;
  return -1;
}

const char* format_readback() {
  switch (statdev_socket_name_format) {
    case SNFMT_USE_IPPORT: return "USE IPPORT";
    case SNFMT_USE_NO_IPPORT: return "NO IPPORT";
    default: return "??";
  }
}

void apply(const char* name, const char* value) {
  const int flag = on_off(value);
  if (named(name, "aux_variable", "AuxVariable")) {
    if (flag >= 0) statdev_auxvar_enable = flag;
  } else if (named(name, "allow_dup_id", "AllowDupID")) {
    if (flag >= 0) statdev_dup_id_allowed = flag;
    exec_hooks.glbvar_printf("_READVAR_SDV_DUPID", "%s", statdev_dup_id_allowed ? "ALLOWED" : "DISALLOWED");
  } else if (named(name, "console1_mvp_address", "Console1MvpAddress")) {
    if (flag >= 0) statdev_console1_mvp_address = flag;
    exec_hooks.glbvar_printf("_READVAR_CON1_MVP", "%s", statdev_console1_mvp_address ? "ON" : "OFF");
  } else if (named(name, "socket_name_format", "SocketNameFormat")) {
    if (named(value, "use_ipport", "UseIPPort"))
      statdev_socket_name_format = SNFMT_USE_IPPORT;
    else if (named(value, "use_no_ipport", "UseNoIPPort"))
      statdev_socket_name_format = SNFMT_USE_NO_IPPORT;
    else
      REPORT_ERROR(RPT_SOFTWARE, "incorrect socket name format setup ");
    exec_hooks.glbvar_printf("_READVAR_SDV_SNFMT", "%s", format_readback());
  }
}

}  // namespace

void statdev_variable_hdlr(SYSVAR_TYPE type, const char* text) {
  if (type != SV_STATDEV_PARAMETER || text == nullptr || text[0] == '\0') return;
  const char* at = text;
  for (;;) {
    char name[100] = "", value[100] = "";
    int consumed = 0;
    const UINT fields = my_sscanf(at, "%100s=%100s%n", name, value, &consumed);
    if (fields < 2) return;
    apply(name, value);
    if (fields != 3 || consumed <= 0) return;
    at += consumed;
  }
}
