// Port formats, port parameters and the communication system variables.
#include "comm/comm_param.h"

#include "comm/serial/comasync.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "platform/strutil.h"

char logical_port_format[COMM_LOGICAL_PORTS][COMM_PORT_FORMAT_SIZE];
COMM_PORT_PARAMETER logical_port_parameter[COMM_LOGICAL_PORTS];
CRITICAL_SECTION cs_paramset = nullptr;
BOOL comm_netrouter_enable = FALSE;
DWORD comm_wait_timeout = 120000;

namespace {

COMM_PARAMSET_FNC comm_paramset_fnc[COMM_LOGICAL_PORTS] = {};

// Widths of the list entries.
constexpr size_t kFormatWordMax = 20;     // a format word is scanned up to 20 characters
constexpr size_t kParamWordMax = COMM_PARAM_INFO_SIZE - 1;
constexpr int kSetupNameSize = 41;        // 40 characters and the NUL
constexpr int kSetupValueSize = 81;       // 80 characters and the NUL
constexpr int kRoctimeNameSize = 41;
// A number read from a list is kept within this bound: anything above is out of
// every range checked here, and no wrap-around can turn it into a valid port.
constexpr long kNumberCap = 99999999;

class ParamsetGuard {
 public:
  ParamsetGuard() { EnterCriticalSection(&cs_paramset); }
  ~ParamsetGuard() { LeaveCriticalSection(&cs_paramset); }
  ParamsetGuard(const ParamsetGuard&) = delete;
  ParamsetGuard& operator=(const ParamsetGuard&) = delete;
};

// Up to size - 1 characters and the NUL.
void copy_text(char* dst, size_t size, const char* src) {
  WORD n = static_cast<WORD>(std::min<size_t>(size, 0xFFFF));
  strncopy3(dst, src, &n);
}

bool port_valid(LPORT logical_port) {
  if (logical_port < COMM_LOGICAL_PORTS) return true;
  REPORT_ERROR(RPT_FATAL, "");
  return false;
}

// Leading decimal digits of `text` (capped); *end past them. FALSE when there are none.
bool read_decimal(const char* text, long* value, const char** end) {
  const char* p = text;
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = std::min(kNumberCap, v * 10 + (*p - '0'));
    ++p;
  }
  if (end) *end = p;
  *value = v;
  return p != text;
}

// One list entry "port,word" as the standard scanner reads "%hd,%<max>s": white space,
// an optional sign and digits, a comma at once, white space, then 1 to `max`
// characters up to the next white space. *used: the characters consumed.
bool scan_port_word(const char* p, long* port, char* word, size_t max, size_t* used) {
  const char* start = p;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long value = 0;
  if (!read_decimal(p, &value, &p)) return false;
  if (*p != ',') return false;
  ++p;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  size_t n = 0;
  while (p[n] && !std::isspace(static_cast<unsigned char>(p[n])) && n < max) ++n;
  if (n == 0) return false;
  std::memcpy(word, p, n);
  word[n] = '\0';
  *port = negative ? -value : value;
  *used = static_cast<size_t>(p + n - start);
  return true;
}

// The X forms: the unit number at the start of the text and the one separator after
// it. The rest of the text when the number is this unit's, null otherwise.
const char* this_unit_rest(const char* text) {
  if (!text) return nullptr;
  long unit = 0;
  const char* p = text;
  read_decimal(text, &unit, &p);
  if (unit != exec_hooks.my_interface_no()) return nullptr;
  return *p ? p + 1 : p;
}

// The N forms: the name's suffix must read as this unit's number.
bool suffix_is_this_unit(const char* suffix) {
  if (!suffix) return false;
  long unit = 0;
  const char* end = suffix;
  if (!read_decimal(suffix, &unit, &end)) return false;
  return unit == exec_hooks.my_interface_no();
}

void set_parameter(LPORT port, const char* word) {
  char copy[COMM_PARAM_INFO_SIZE];
  COMM_PARAMSET_FNC fnc = nullptr;
  {
    ParamsetGuard hold;
    COMM_PORT_PARAMETER& entry = logical_port_parameter[port];
    // A write that changes nothing leaves the mark as it is: an unread change must
    // still reach a driver that polls after the same text was written again.
    if (std::strncmp(entry.info, word, sizeof entry.info - 1) != 0) {
      copy_text(entry.info, sizeof entry.info, word);
      entry.change = TRUE;
    }
    copy_text(copy, sizeof copy, entry.info);
    fnc = comm_paramset_fnc[port];
  }
  if (fnc) fnc(port, copy);
}

}  // namespace

const COMM_FORMAT_OPS comm_format_ops_default = {
    .AsyncPortFormat = AsyncPortFormat,
};
COMM_FORMAT_OPS comm_format_ops = comm_format_ops_default;

// ---- Start-up ----

void comm_param_tables_clear() {
  std::memset(logical_port_format, 0, sizeof logical_port_format);
  if (cs_paramset) {
    ParamsetGuard hold;
    std::memset(logical_port_parameter, 0, sizeof logical_port_parameter);
  } else {
    std::memset(logical_port_parameter, 0, sizeof logical_port_parameter);
  }
}

void comm_paramset_init() {
  if (!cs_paramset) InitializeCriticalSection(&cs_paramset, 0);
  ParamsetGuard hold;
  std::fill(std::begin(comm_paramset_fnc), std::end(comm_paramset_fnc), nullptr);
}

// ---- Parameters ----

void comm_paramset_register(LPORT logical_port, COMM_PARAMSET_FNC fnc) {
  if (!port_valid(logical_port)) return;
  ParamsetGuard hold;
  comm_paramset_fnc[logical_port] = fnc;
}

void comm_paramset_unregister(LPORT logical_port) { comm_paramset_register(logical_port, nullptr); }

char* comm_paramset_request(LPORT logical_port, char* copy, size_t copy_size) {
  return comm_paramset_request2(logical_port, nullptr, copy, copy_size);
}

char* comm_paramset_request2(LPORT logical_port, BOOL* change, char* copy, size_t copy_size) {
  if (!port_valid(logical_port)) return nullptr;
  if (!copy || copy_size == 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  ParamsetGuard hold;
  COMM_PORT_PARAMETER& entry = logical_port_parameter[logical_port];
  if (change) {
    *change = entry.change ? TRUE : FALSE;
    entry.change = FALSE;
  }
  copy_text(copy, copy_size, entry.info);
  return copy;
}

char* comm_paramset_request3(LPORT logical_port, char* copy, size_t copy_size) {
  BOOL change = FALSE;
  char* text = comm_paramset_request2(logical_port, &change, copy, copy_size);
  return text && change ? text : nullptr;
}

// ---- Formats ----

void comm_port_format(WORD logical_port, WORD model, const char* format) {
  if (!format) format = "";
  const COM_MODEL* row = comm_model_row(model);
  if (!row || row->hardware != COMM_HW_SERIAL) {
    dbg_printf("\nPort format on non-serial port port=%d model=%d format=%s ", logical_port, model, format);
    REPORT_ERROR(RPT_WARNING, "");
    return;
  }
  if (logical_port >= COMM_LOGICAL_PORTS) {
    REPORT_ERROR(RPT_WARNING, "");
    return;
  }
  const char* use = logical_port_format[logical_port][0] ? logical_port_format[logical_port] : format;
  comm_format_ops.AsyncPortFormat(logical_port, use);
}

// ---- Lists ----

void comm_format_list_apply(const char* text) {
  std::memset(logical_port_format, 0, sizeof logical_port_format);
  const char* p = text ? text : "";
  char word[kFormatWordMax + 1];
  while (*p) {
    long port = 0;
    size_t used = 0;
    if (!scan_port_word(p, &port, word, kFormatWordMax, &used)) break;
    if (port >= 0 && port < COMM_LOGICAL_PORTS) {
      char* slot = logical_port_format[port];
      MySnprintf(slot, COMM_PORT_FORMAT_SIZE, "%.19s", word);
      char name[32];
      MySnprintf(name, sizeof name, "_READVAR_COMM%ld_FORMAT", port);
      exec_hooks.glbvar_printf(name, "%s", slot);
      comm_format_ops.AsyncPortFormat(static_cast<WORD>(port), slot);
    }
    p += used;
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
  }
}

void comm_parameter_list_apply(const char* text) {
  const char* p = text ? text : "";
  char word[kParamWordMax + 1];
  while (*p) {
    long port = 0;
    size_t used = 0;
    if (!scan_port_word(p, &port, word, kParamWordMax, &used)) break;
    if (port >= 0 && port < COMM_LOGICAL_PORTS) set_parameter(static_cast<LPORT>(port), word);
    p += used;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  }
}

void comm_setup_list_apply(const char* text) {
  const char* p = text ? text : "";
  while (*p) {
    char name[kSetupNameSize] = {};
    char value[kSetupValueSize] = {};
    int used = 0;
    const UINT fields = my_sscanf(p, "%*s=%*s;%n", kSetupNameSize, name, kSetupValueSize, value, &used);
    if (fields < 2) break;
    if (strcasecmp(name, "CommWaitTime") == 0 || strcasecmp(name, "comm_wait_time") == 0) {
      long ms = 0;
      read_decimal(value, &ms, nullptr);
      if (ms > 100) {
        comm_wait_timeout = static_cast<DWORD>(ms);
        dbg_printf("\nCommWaitTime=%ld ", ms);
      }
    } else {
      dbg_printf("\ncomm setup: unknown parameter %s ", name);
    }
    // Only a setting that ended with ";" is followed by another.
    if (fields < 3 || used <= 0) break;
    p += used;
  }
}

void comm_roctime_list_apply(const char* text) {
  const char* p = text ? text : "";
  while (*p) {
    char model[kRoctimeNameSize] = {};
    char router[kRoctimeNameSize] = {};
    int seconds = 0;
    int used = 0;
    const UINT fields =
        my_sscanf(p, "%*s/%*s=%d;%n", kRoctimeNameSize, model, kRoctimeNameSize, router, &seconds, &used);
    if (fields != 3 && fields != 4) break;
    for (WORD m = 0; m < max_device_model; ++m) {
      if (std::strcmp(comm_models[m].name, model) != 0) continue;
      MEMIDX router_index = 0xFFFF;
      if (comm_hooks.get_router_index(router, &router_index) != RETVAL_FAIL) {
        // my_sscanf reads digits only: the seconds are never negative.
        const long long ms = std::min<long long>(static_cast<unsigned>(seconds) * 1000LL, 0x7FFFFFFF);
        comm_hooks.router_oc_enable_time(router_index, static_cast<LONG>(ms));
        break;
      }
    }
    if (fields != 4 || used <= 0) break;
    p += used;
  }
}

// ---- System variables ----

void comm_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  const char* text = str ? str : "";
  switch (static_cast<WORD>(type)) {
    case SV_COMM_NETROUTER:
      if (strcasecmp(text, "enable") == 0)
        comm_netrouter_enable = TRUE;
      else if (strcasecmp(text, "disable") == 0)
        comm_netrouter_enable = FALSE;
      exec_hooks.glbvar_printf("_READVAR_COMM_NETROUTER", "%s", comm_netrouter_enable ? "enabled" : "disabled");
      break;
    case SV_COMM_SETUP:
      comm_setup_list_apply(text);
      break;
    case SV_COMM_ROCTIME:
      comm_roctime_list_apply(text);
      break;
    case SV_COMM_PARAMETER:
      comm_parameter_list_apply(text);
      break;
    case SV_COMM_PARAMETERX:
      if (const char* rest = this_unit_rest(text)) comm_parameter_list_apply(rest);
      break;
    case SV_COMM_FORMAT:
      comm_format_list_apply(text);
      break;
    case SV_COMM_FORMATX:
      if (const char* rest = this_unit_rest(text)) comm_format_list_apply(rest);
      break;
    default:
      break;
  }
}

void comm_variable_hdlr2(SYSVAR_TYPE type, const char* vname_suffix, const char* str) {
  if (!suffix_is_this_unit(vname_suffix)) return;
  if (type == SV_COMM_FORMATN)
    comm_format_list_apply(str);
  else if (type == SV_COMM_PARAMETERN)
    comm_parameter_list_apply(str);
}
