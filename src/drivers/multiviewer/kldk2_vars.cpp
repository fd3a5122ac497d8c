// Kaleido-K2 / Alto system variables: the service-node lists, the protocol parameters,
// the Alto identification and the gateway list, with their read-backs; the interface
// and gateway lookups that rest on them.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/comm_addr.h"
#include "drivers/multiviewer/kldk2_internal.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"

KLDNODETBL kldk2_servicenode_table[KLDK2_LIST_ENTRIES];
KLDNODETBL kldAlto_servicenode_table[KLDK2_LIST_ENTRIES];
BOOL kldk2_srvnode_list_found = FALSE;
char kldk2_gateway_list[KLDK2_GATEWAY_LIST_SIZE] = "";

WORD kldk2_use_kx_style_address = 0;
WORD kldk2_text_dynamic = K2DYN_UNKNOWN;
WORD kldk2_tx_compress = 1;
long kldk2_tx_startup_delay = 20;
WORD kldk2_tx_background = KXTXB_K2STYLE;

namespace {

constexpr size_t kKldk2varsFieldMax = KLDK2_NAME_SIZE - 1;  // 39 characters of a name or value

// A faux-hex digit's value: 0-9, A-Z 10-35, g-z 36-55, a-f 10-15; 0 for any other.
WORD kldk2vars_faux_hex(char c) {
  if (c >= '0' && c <= '9') return static_cast<WORD>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<WORD>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<WORD>(c - 'a' + 10);
  if (c >= 'g' && c <= 'z') return static_cast<WORD>(c - 'g' + 36);
  return 0;
}

// One pass over a service-node list «NAME=d;NAME=d». Entries past the last parsed keep
// what they held. FALSE (table cleared) for an invalid list.
bool kldk2vars_list_parse(KLDNODETBL* table, const char* info, WORD* count_out) {
  WORD count = 0;
  bool reading_name = true;
  std::string name;
  WORD iface = 0;
  bool valid = true;
  for (const char* p = info;; ++p) {
    const char c = *p;
    if (reading_name) {
      if (c == '\0') {
        // A name left at the end goes into the next entry, uncounted.
        if (!name.empty()) {
          if (count >= KLDK2_LIST_ENTRIES) {
            valid = false;
          } else {
            snprintf(table[count].name, sizeof table[count].name, "%s", name.c_str());
          }
        }
        break;
      }
      if (c == '=') {
        if (count >= KLDK2_LIST_ENTRIES) {
          valid = false;
          break;
        }
        snprintf(table[count].name, sizeof table[count].name, "%s", name.c_str());
        iface = 0;
        reading_name = false;
        continue;
      }
      if (name.size() >= kKldk2varsFieldMax) {
        valid = false;
        break;
      }
      name += c;
      continue;
    }
    if (c == ';' || c == '\0') {
      table[count].interface_no = iface;
      ++count;
      if (c == '\0') break;
      reading_name = true;
      name.clear();
      continue;
    }
    iface = kldk2vars_faux_hex(c);
  }
  *count_out = count;
  if (!valid) std::memset(table, 0, sizeof(KLDNODETBL) * KLDK2_LIST_ENTRIES);
  return valid;
}

// The K2 list last handled: a lookup re-reads the variable and applies it only when
// it differs (applying the same text again would give the same table).
std::string& kldk2vars_k2_list_handled = *new std::string;

void kldk2vars_list(KLDNODETBL* table, const char* info) {
  kldk2_srvnode_list_found = TRUE;
  if (table == kldk2_servicenode_table) kldk2vars_k2_list_handled = info;
  WORD count = 0;
  if (kldk2vars_list_parse(table, info, &count)) {
    glbvar_printf("_READVAR_KALEIDO_LIST", "%d-OK", count);
    return;
  }
  glbvar_printf("_READVAR_KALEIDO_LIST", "%s", "ERROR");
  kldk2_report(RPT_WARNING, "KLDK2: Bad service node table", __LINE__);
}

// on / enable 1, off / disable 0, -1 otherwise.
int kldk2vars_on_off(const char* value) {
  if (strcasecmp(value, "on") == 0 || strcasecmp(value, "enable") == 0) return 1;
  if (strcasecmp(value, "off") == 0 || strcasecmp(value, "disable") == 0) return 0;
  return -1;
}

void kldk2vars_bad_value(const char* name, const char* value, const char* readvar) {
  dbg_printf("\nSV_KALEIDO_PARM unrecognized value %s:%s ", name, value);
  glbvar_printf(readvar, "%s", "?");
}

void kldk2vars_on_off_param(const char* name, const char* value, WORD* setting, const char* readvar) {
  const int state = kldk2vars_on_off(value);
  if (state < 0) {
    kldk2vars_bad_value(name, value, readvar);
    return;
  }
  *setting = static_cast<WORD>(state);
  glbvar_printf(readvar, "%s", state ? "ON" : "OFF");
}

void kldk2vars_parameter(const char* name, const char* value) {
  if (strcasecmp(name, "UseKxStyleAddress") == 0) {
    kldk2vars_on_off_param(name, value, &kldk2_use_kx_style_address, "_READVAR_KXADDRESS");
  } else if (strcasecmp(name, "text") == 0) {
    if (strcasecmp(value, "dynamic") == 0) {
      kldk2_text_dynamic = K2DYN_TRUE;
      glbvar_printf("_READVAR_K2TXTDYN", "%s", "ON");
    } else if (strcasecmp(value, "static") == 0) {
      kldk2_text_dynamic = K2DYN_FALSE;
      glbvar_printf("_READVAR_K2TXTDYN", "%s", "OFF");
    } else {
      kldk2vars_bad_value(name, value, "_READVAR_K2TXTDYN");
    }
  } else if (strcasecmp(name, "TxCompress") == 0) {
    kldk2vars_on_off_param(name, value, &kldk2_tx_compress, "_READVAR_KXCOMPRESS");
  } else if (strcasecmp(name, "TxTime") == 0) {
    const long v = std::atol(value);
    kldk2_txtime = v;
    if (static_cast<int32_t>(kldk2_rxtimeout) < static_cast<int32_t>(v + 3000)) kldk2_rxtimeout = v + 3000;
    glbvar_printf("_READVAR_K2TXTIME", "%ld", v);
  } else if (strcasecmp(name, "RxTime") == 0) {
    kldk2_rxtimeout = std::atol(value);
    glbvar_printf("_READVAR_K2RXTIME", "%ld", kldk2_rxtimeout);
  } else if (strcasecmp(name, "StartupTxDelay") == 0) {
    kldk2_tx_startup_delay = std::atol(value);
    glbvar_printf("_READVAR_K2STTXDLY", "%d", static_cast<int>(kldk2_tx_startup_delay));
  } else if (strcasecmp(name, "TxBackground") == 0) {
    struct Choice {
      const char* value;
      WORD setting;
      const char* shown;
    };
    static const Choice choices[] = {
        {"on", KXTXB_K2STYLE, "ON"},          {"enable", KXTXB_K2STYLE, "ON"},
        {"off", TXKXB_LAYOUT, "OFF"},         {"disable", TXKXB_LAYOUT, "OFF"},
        {"LayoutRequest", TXKXB_LAYOUT, "LayoutRequest"}, {"KstsRequest", TXKXB_KSTSMSG, "KstsRequest"},
        {"silent", KXTXB_OFF, "silent"},
    };
    for (const Choice& ch : choices) {
      if (strcasecmp(value, ch.value) != 0) continue;
      kldk2_tx_background = ch.setting;
      glbvar_printf("_READVAR_K2BKGND", "%s", ch.shown);
      return;
    }
    kldk2vars_bad_value(name, value, "_READVAR_K2BKGND");
  } else {
    dbg_printf("\nSV_KALEIDO_PARM unrecognized name %s:%s ", name, value);
  }
}

// Pairs «name=value;...»: blanks before a name or value are skipped. A name of 40
// characters or more ends the pass unapplied; a value that long is applied cut and
// ends it.
void kldk2vars_parameters(const char* info) {
  const char* p = info;
  for (;;) {
    while (*p == ' ') ++p;
    const char* ns = p;
    while (*p != '\0' && *p != '=' && *p != '\r' && *p != '\n') ++p;
    const size_t nlen = static_cast<size_t>(p - ns);
    if (*p != '=' || nlen > kKldk2varsFieldMax) return;
    ++p;
    while (*p == ' ') ++p;
    const char* vs = p;
    while (*p != '\0' && *p != ';' && *p != '\r' && *p != '\n') ++p;
    const size_t vlen = static_cast<size_t>(p - vs);
    const bool cut = vlen > kKldk2varsFieldMax;
    const std::string name(ns, nlen);
    const std::string value(vs, cut ? kKldk2varsFieldMax : vlen);
    if (!name.empty() && !value.empty()) kldk2vars_parameter(name.c_str(), value.c_str());
    if (cut || *p != ';') return;
    ++p;
  }
}

void kldk2vars_alto_version(const char* info) {
  if (std::strcmp(info, "1") == 0 || std::strcmp(info, "ID_FROM_NAME") == 0) {
    kldk2_use_alto2 = FALSE;
    glbvar_printf("_READVAR_ALTOVER", "%s", "1:IDFROMNAME");
  } else if (std::strcmp(info, "2") == 0 || std::strcmp(info, "ID_FROM_SERIALNO") == 0) {
    kldk2_use_alto2 = TRUE;
    glbvar_printf("_READVAR_ALTOVER", "%s", "2:IDFROMSERIALNO");
  }
}

// «N:list»: the list (to the first blank) is this unit's when N is its interface number.
void kldk2vars_gateway_list(const char* info) {
  kldk2_gateway_list[0] = '\0';
  const char* p = info;
  while (*p == ' ') ++p;
  char* end = nullptr;
  const long n = std::strtol(p, &end, 10);
  if (end == p || *end != ':') return;
  if (static_cast<int16_t>(n) != static_cast<int16_t>(my_interface_no)) return;
  const char* list = end + 1;
  size_t len = 0;
  while (list[len] != '\0' && list[len] != ' ' && len < sizeof kldk2_gateway_list - 1) ++len;
  std::memcpy(kldk2_gateway_list, list, len);
  kldk2_gateway_list[len] = '\0';
}

WORD kldk2vars_lookup(const KLDNODETBL* table, const char* name) {
  for (WORD i = 0; i < KLDK2_LIST_ENTRIES; ++i)
    if (std::strcmp(table[i].name, name) == 0) return table[i].interface_no;
  return KLDK2_NO_INTERFACE;
}

// The gateway named `gateway`: its address from its info words and its index.
BOOL kldk2vars_gateway_of(const std::string& gateway, DWORD* ipaddress, SDVIDX* device_index) {
  SDVIDX index = SDVIDX_NULL;
  if (!sname_get_index(gateway.c_str(), &index)) {
    kldk2_report(RPT_SOFTWARE, "", __LINE__);
    return FALSE;
  }
  if (statdev_info_get(index, 0, nullptr) != KLDK2_MARKER) {
    kldk2_report(RPT_SOFTWARE, "", __LINE__);
    return FALSE;
  }
  *ipaddress = static_cast<DWORD>(statdev_info_get(index, 3, nullptr)) << 16 | statdev_info_get(index, 2, nullptr);
  *device_index = index;
  return TRUE;
}

}  // namespace

void kldk2_variable_hdlr(SYSVAR_TYPE type, const char* info) {
  if (info == nullptr) return;
  switch (type) {
    case SV_KALEIDO_LIST: kldk2vars_list(kldk2_servicenode_table, info); break;
    case SV_ALTO_LIST: kldk2vars_list(kldAlto_servicenode_table, info); break;
    case SV_KALEIDO_PARM: kldk2vars_parameters(info); break;
    case SV_ALTO_VERSION: kldk2vars_alto_version(info); break;
    case SV_GATEWAY_LIST: kldk2vars_gateway_list(info); break;
    default: break;
  }
}

void kldk2_kldo_list_process() {
  char value[VAR_VALUE_MAX];
  if (get_variable(0, 2, "_SYSVAR_KALEIDO_LIST", value, sizeof value) == 0 || value[0] == '\0') return;
  if (kldk2_srvnode_list_found && kldk2vars_k2_list_handled == value) return;
  kldk2_variable_hdlr(SV_KALEIDO_LIST, value);
}

WORD kldk2_frame_interface_no(const char* name) {
  kldk2_kldo_list_process();
  if (!kldk2_srvnode_list_found) kldk2_report(RPT_WARNING, "KLDK2: Missing _SYSVAR_KALEIDO_LIST", __LINE__);
  return kldk2vars_lookup(kldk2_servicenode_table, name);
}

WORD kldAlto_frame_interface_no(const char* name) { return kldk2vars_lookup(kldAlto_servicenode_table, name); }

BOOL kldk2_find_gateway(const char* modname, DWORD* ipaddress, SDVIDX* device_index) {
  if (kldk2_gateway_list[0] == '\0') {
    if (kldk2_gateway_count == 1) {
      *ipaddress = kldk2_gateway[0].ipaddress;
      *device_index = kldk2_gateway[0].device_index;
      return TRUE;
    }
    kldk2_report(RPT_WARNING, "KLDK2 multiple gateways defined without gateway list", __LINE__);
    return FALSE;
  }
  const char* p = kldk2_gateway_list;
  while (*p != '\0') {
    const char* eq = p;
    while (*eq != '\0' && *eq != '=' && *eq != ':') ++eq;
    const std::string gateway(p, static_cast<size_t>(eq - p));
    p = eq;
    if (*p == '=') {
      ++p;
      for (;;) {
        const char* ne = p;
        while (*ne != '\0' && *ne != ';' && *ne != ':') ++ne;
        if (std::string(p, static_cast<size_t>(ne - p)) == modname)
          return kldk2vars_gateway_of(gateway, ipaddress, device_index);
        p = ne;
        if (*p != ';') break;
        ++p;
      }
    }
    if (*p == ':') ++p;
  }
  return FALSE;
}
