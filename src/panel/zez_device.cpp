// The device list records and the panel record writer.
#include "panel/zez_device.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "comm/comm_class.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "gpi/rpp/rpp.h"
#include "gpi/zovir.h"
#include "panel/xover.h"
#include "panel/zez_data.h"
#include "panel/zez_link.h"
#include "panel/zez_port.h"
#include "platform/report.h"

const char* const plain_model_descriptions[] = {
    nullptr, "SMS-7000", "SMS-7000", "HX-GPI", "4000", "3000", "BTS 3000", "Lynx", nullptr, nullptr, "AVS-2",
    "System 3", "D-2166", "M2100", "M2100 Panel Assign", nullptr, "Saturn MPK", "EOS-2000", "3500", "Alarm",
    "7300 Series", "Mars", "DD35", "Kalypso", nullptr, "Quartz", nullptr, nullptr, "MVS-8000", "R12",
    "Line 21 Decoder", "Adam Intercom", "Remote Panel", "Encore", "Encore", "HD1000", "VD6464", nullptr,
    "Nexus", "Kahuna", "HKSP-R80", "PERC2000", "Resource Panel", "VikinX", "SC-1/SC-2", "AVS-1", "RCP-1",
    nullptr, nullptr, "System 2", "Aurora", "Freeway", "KX", "EQX", "Symphony", "Kayak", "Kayenne",
    "Kayak Names Receiver", "Compact", "LRC", "RCP-3", "Indexed Native", "Indexed Native", "Legacy",
    "TEN-XL ASCII", "MVS-8000X", "D-2800 Series", "PERC2000 Numeric", "Video Hub", "K-Frame", "TSL Protocol",
    "TSL Protocol", "TSL Protocol Server", "Ponderosa", "Daktronics", "For-A", "NV9000L", "EVS DYVI",
    "OES INP", "TSL 5.0", "TSL 5.0", "pro-bel SWP-08", "Calrec Audio Cons.", "Calrec Audio Cons.",
    "ATEM switcher.", "Sony XVS-7000", "KMSWR Protocol", "KMSWR Protocol", "EVS SCORE Router",
    "Ember+ Router", "", "RDU-2150 Series", "DBG", "CONS1", "5311 Series", "5311 Series", "QMXN", "KALDO",
    "ZNDR", "AVNU", "ULM-16", "ULM-16", "ULM-16", "K2", "K2", "Barco", "Barco", "RDU-2170 Series", "Alto",
    "Alto", "QMXTM", "TSL", "MVP", "MVP", "Avitek", "VIP", "ROQ Series", "ROQ Series", "Vezizod", "ULM-4HD",
    "ZIZU", nullptr, "Server", "UDP", "For-A", nullptr, nullptr, "Virtual GPIO", "Virtual GPIO", nullptr,
    "Switcher Names", "Predator II", "Multi-viewer", "Multi-viewer", "Logger", "TMV Layout",
    "Time Code Reader", "Logger Server", "TSL Protocol 5.0", "ROQ Series TCP", "ROQ Series TCP", "", "", "",
    "",
};
static_assert(std::size(plain_model_descriptions) == ZEZ_MODEL_DESCRIPTIONS);

const char* const dev_manufacturer[] = {
    "0", "2", "2", "2", "2", "2", "2", "4", "5", "3", "8", "9", "Datatek", "2", "2", "Sigma", "2", "10", "4",
    "1", "1", "2", "2", "2", "3", "6", "7", "9", "3", "1", "1", "Telex", "1", "2", "2", "11",
    "Network Electronics", "7", "Stage Tec", "11", "3", "4", "1", "Network Electronics", "8", "8", "8", "5",
    "5", "9", "9", "9", "7", "6", "6", "2", "2", "2", "7", "5", "8", "2", "2", "5", "2", "3", "Datatek", "4",
    "Black Magic", "2", "0", "0", "0", "Sierra", "Daktronics", "0", "2", "0", "0", "0", "0", "0", "0", "0",
    "0", "0", "1", "1", "0", "0", "0", "1", "1", "1", "1", "1", "1", "7", "Zandar", "Barco", "1", "1", "1",
    "7", "7", "Barco", "Barco", "1", "7", "7", "1", "1", "6", "6", "AVTK", "6", "1", "1", "5", "1", "2",
    "TSL", "TSL", "TSL", "FOR-A", "TSL", "TSL", "1", "1", "Thompson", "2", "5", "5", "5", "1", "2", "1",
    "TSL", "", "", "", "", "", "",
};
static_assert(std::size(dev_manufacturer) == ZEZ_MODEL_MAKERS);

// ---- Record writer ----

void zez_record_start(ZEZ_RECORD* r) {
  r->buffer[0] = 0;
  r->length = 0;
  r->full = FALSE;
}

void zez_record_item(ZEZ_RECORD* r, const char* format, ...) {
  if (r->length >= ZEZ_RECORD_SIZE) {
    r->full = TRUE;
    return;
  }
  const size_t room = ZEZ_RECORD_SIZE - r->length;  // text and its NUL
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(r->buffer + r->length, room, format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t used = static_cast<size_t>(n);
  if (used + 1 > room) {
    used = room - 1;
    r->full = TRUE;
  }
  r->length = static_cast<WORD>(r->length + used + 1);
}

BOOL zez_record_send(WORD port_no, ZEZ_RECORD* r, int line) {
  if (r->full || r->length >= ZEZ_RECORD_SIZE) REPORT_ERROR(RPT_FATAL, "ZEZ panel record too long");
  const WORD result =
      zez_tx_write(port_no, reinterpret_cast<const BYTE*>(r->buffer), r->length, line);
  return result == ZTX_STARTED || result == ZTX_WAITING ? TRUE : FALSE;
}

namespace {

constexpr WORD RM_ZOVIR = 32;
constexpr WORD RM_ENCOREE = 34;
constexpr WORD RM_QMXNODE = 96;
const char* const device_class_name[2] = {"Router", "Switcher"};

bool zez_device_named(const char* name) { return name[0] != 0 && name[0] != ' '; }

const char* zez_device_description(WORD model) { return model < ZEZ_MODEL_DESCRIPTIONS ? plain_model_descriptions[model] : nullptr; }
bool has_description(WORD model) {
  const char* d = zez_device_description(model);
  return d && d[0];
}
const char* maker(WORD model) { return model < ZEZ_MODEL_MAKERS ? dev_manufacturer[model] : ""; }

// Device class of a shown entry; -1 not shown.
int device_class(WORD model, bool serial) {
  if (model >= NUM_DEVICE_MODEL) return -1;
  if (serial && model == RM_ZOVIR) return 2;
  if (!serial && model == RM_QMXNODE) return 4;
  if (comm_device_type_router(model)) return comm_switcher(model) ? 1 : 0;
  if (comm_device_type_statdev(model)) return comm_gpio(model) ? 2 : 3;
  return -1;
}

// Grace period, then the fault and capability items.
void finish(WORD port_no, ZEZ_RECORD* r, WORD header_end, UINT faults, UINT caps) {
  add_grace_fault(port_no, faults != 0);
  if (faults != 0 && is_grace_period(port_no)) {
    r->length = header_end;
    r->full = FALSE;
    zez_record_item(r, ".n.Connecting . . .");
    zez_record_item(r, ".g.%u", 0u);
    zez_record_item(r, ".f.%u", 0u);
    return;
  }
  zez_record_item(r, ".g.%u", faults);
  zez_record_item(r, ".f.%u", caps);
}

// The remote panels of a remote-panel port: every device of the 8 bus ports whose
// logical port is this one, the first three listed with their serial number and base,
// then the summary. A device is present when the bus link of this port's bus reports
// its slot active; the link keeps flags for its 16 bus addresses only, and the driver
// gives devices no slot above those, so a device in a higher slot (or on a port without
// a bus) cannot answer and counts as missing. Read without the driver's locks, as the
// record is only a view. The fault bits.
UINT remote_panel_items(ZEZ_RECORD* r, WORD lport) {
  const WORD bus = lport < ZOVIR_LPORTS ? zovir_lport[lport].port_idx : ZOVIR_BUS_NONE;
  WORD listed = 0, found = 0, missing = 0;
  for (WORD b = 0; b < ZOVIR_BUS_PORTS; ++b) {
    for (WORD d = 0; d < ZOVIR_DEVICES; ++d) {
      const ZOVIR_DEVC& dev = zovir_port_ctrl[b].devctrl[d];
      if (dev.device_loc == 0xFFFF || dev.logical_port != lport) continue;
      const bool present = bus < RPP_PORT_COUNT && d < RPP_DEVICE_COUNT && rpp_port_ctrl[bus].device_active[d];
      ++found;
      if (!present) ++missing;
      if (listed < 3) {
        zez_record_item(r, ".%c.%c%u (%u)", 'k' + listed, present ? ZEZ_OK : ZEZ_FAULT,
                        static_cast<unsigned>(dev.serial_no), static_cast<unsigned>(dev.base_address));
        ++listed;
      }
    }
  }
  if (missing > 0 && listed == 1) zez_record_item(r, ".n.%cDevice not connected", ZEZ_FAULT);
  // Two listed: missing of listed. Three listed (and maybe more found): the same text,
  // missing of all found, rather than an empty summary.
  if (missing > 0 && listed > 1)
    zez_record_item(r, ".n.%c\x19%u\x10 of \x19%u\x10 not connected", ZEZ_FAULT, static_cast<unsigned>(missing),
                    static_cast<unsigned>(found));
  if (listed > 0 && missing >= listed) return 0x20;
  return missing > 0 ? 0x08 : 0;
}

BOOL serial_record(WORD port_no, WORD i) {
  tag_zez_comport_ctrl& c = zez_comport_ctrl[i];
  c.info.change = FALSE;
  const WORD model = c.status.model;
  const int cls = device_class(model, true);
  ZEZ_RECORD r;
  zez_record_start(&r);
  const char* port_name = get_comm_port_name(i);
  if (!port_name) port_name = "";
  zez_record_item(&r, "<|A.a.%s_%s", c.status.name, port_name);
  zez_record_item(&r, ".b.2");
  zez_record_item(&r, ".c.%u", cls < 0 ? 0u : static_cast<unsigned>(cls));
  if (cls == 0 || cls == 1)
    zez_record_item(&r, ".d.%s - %s", device_class_name[cls], c.status.name);
  else
    zez_record_item(&r, ".d.%s", c.status.name);
  zez_record_item(&r, ".e.%s", maker(model));
  zez_record_item(&r, ".h.%u", 35u);
  if (has_description(model)) zez_record_item(&r, ".i.%s", zez_device_description(model));
  zez_record_item(&r, ".j.%s %s", port_name, i < std::size(comm_async_format) ? comm_async_format[i] : "");
  const WORD header_end = r.length;
  UINT faults = 0;
  UINT caps = 0;
  if (model < NUM_DEVICE_MODEL) {
    if (comm_device_should_tx(model)) caps |= 0x01;
    if (comm_device_should_rx(model)) caps |= 0x06;
  }
  if (model == RM_ZOVIR) {
    caps |= 0x28;
    faults |= remote_panel_items(&r, i);
  } else if (c.status.status == 2) {
    zez_record_item(&r, ".n.%cDevice not connected", ZEZ_FAULT);
    faults |= 0x02;
  }
  finish(port_no, &r, header_end, faults, caps);
  return zez_record_send(port_no, &r, __LINE__);
}

bool is_connected(const tag_zez_ipport_ctrl& e, const ZEZ_IPSLOT& s) {
  return s.socket < ZEZ_HANDLE_NONE && e.status.iptype < ZEZ_IPTYPES &&
         zez_socket_ctrl[e.status.iptype][s.socket].timer > 0;
}

BOOL network_record(WORD port_no, WORD s_index) {
  const tag_zez_ipport_ctrl& S = zez_ipport_ctrl[s_index];
  const WORD model = S.status.model;
  const int cls = device_class(model, false);
  // Entries not shown: the flag is cleared and the entry passed over.
  if (cls < 0) {
    zez_ipport_ctrl[s_index].info.change = FALSE;
    return FALSE;
  }
  const size_t plen = zez_encore_prefix(s_index);
  char prefix[32] = {};
  std::memcpy(prefix, S.status.name, plen);
  const bool statdev = comm_device_type_statdev(model) != 0;
  bool processed[ZEZ_IPPORTS] = {};
  for (WORD k = 0; k < ZEZ_IPPORTS; ++k) {
    tag_zez_ipport_ctrl& e = zez_ipport_ctrl[k];
    if (k == s_index || (statdev && zez_device_named(e.status.name) && e.status.model == model)) {
      processed[k] = true;
      e.info.change = FALSE;
    } else if (plen && e.status.model == model && std::strncmp(e.status.name, prefix, plen) == 0) {
      e.info.change = FALSE;
    }
  }
  WORD first = s_index;
  for (WORD k = 0; k < ZEZ_IPPORTS; ++k)
    if (processed[k]) {
      first = k;
      break;
    }
  const tag_zez_ipport_ctrl& F = zez_ipport_ctrl[first];
  const bool server = F.status.srvflag != 0;
  const WORD kind = F.status.iptype;

  ZEZ_RECORD r;
  zez_record_start(&r);
  char group[40];
  if (cls == 4)
    std::snprintf(group, sizeof group, "\xFFQMXC");
  else if (cls <= 1)
    std::snprintf(group, sizeof group, "%s", plen ? prefix : F.status.name);
  else
    std::snprintf(group, sizeof group, "%s", has_description(model) ? zez_device_description(model) : F.status.name);
  zez_record_item(&r, "<|A.a.%s", group);
  zez_record_item(&r, ".b.1");
  zez_record_item(&r, ".c.%u", static_cast<unsigned>(cls));
  if (cls <= 1)
    zez_record_item(&r, ".d.%s - %s", device_class_name[cls], group);
  else if (cls == 4)
    zez_record_item(&r, ".d.%s", "QMX-4000 Cluster");
  else if (has_description(model))
    zez_record_item(&r, ".d.%s", zez_device_description(model));
  zez_record_item(&r, ".h.%u", 35u);
  if (cls != 4) {
    if (model <= 143) zez_record_item(&r, ".e.%s", maker(model));
    if (cls <= 1 && has_description(model)) {
      if (plen)
        zez_record_item(&r, ".i.%s Port %u", zez_device_description(model), F.status.tcpip_port);
      else
        zez_record_item(&r, ".i.%s", zez_device_description(model));
    }
    if (!plen)
      zez_record_item(&r, ".j.Port %u%s", F.status.tcpip_port,
                      server ? " (server)" : (kind != 0 ? " (UDP)" : ""));
  }
  const WORD header_end = r.length;
  const unsigned h = cls == 4 ? 0 : (plen ? 3 : 2);

  // Addresses: faulty ones first, then the connected ones.
  unsigned count = 0, faulty = 0, items = 0, connected = 0;
  auto put = [&](const tag_zez_ipport_ctrl& e, const ZEZ_IPSLOT& s, bool ok) {
    const DWORD a = s.ipaddress;
    const char letter = static_cast<char>('i' + h + items);
    if (cls == 3)
      zez_record_item(&r, ".%c.%c%03u.%03u.%03u.%03u %s", letter, ok ? ZEZ_OK : ZEZ_FAULT, a >> 24, (a >> 16) & 0xFF,
                      (a >> 8) & 0xFF, a & 0xFF, e.status.name);
    else
      zez_record_item(&r, ".%c.%c%03u.%03u.%03u.%03u", letter, ok ? ZEZ_OK : ZEZ_FAULT, a >> 24, (a >> 16) & 0xFF,
                      (a >> 8) & 0xFF, a & 0xFF);
    ++items;
  };
  unsigned processed_count = 0;
  for (WORD k = 0; k < ZEZ_IPPORTS; ++k) {
    if (!processed[k]) continue;
    ++processed_count;
    const tag_zez_ipport_ctrl& e = zez_ipport_ctrl[k];
    for (WORD i = 0; i < e.status.socket_list_length; ++i) {
      const ZEZ_IPSLOT& s = e.status.socket[i];
      if (s.ipaddress == 0xFFFFFFFF) continue;
      ++count;
      if (is_connected(e, s)) {
        ++connected;
        continue;
      }
      ++faulty;
      if (!plen && items < 5 - h) put(e, s, false);
    }
  }
  if (!plen && count > 0 && processed_count == 1 && !statdev) {
    for (WORD i = 0; i < S.status.socket_list_length; ++i) {
      const ZEZ_IPSLOT& s = S.status.socket[i];
      if (s.ipaddress == 0xFFFFFFFF || !is_connected(S, s)) continue;
      if (items < 5 - h || count <= 6 - h) put(S, s, true);
    }
  }
  if (!plen) {
    if (faulty) {
      if (count == 1)
        zez_record_item(&r, ".n.%cDevice not connected", ZEZ_FAULT);
      else
        zez_record_item(&r, ".n.%c\x19%u\x10 of \x19%u\x10 not connected", ZEZ_FAULT, faulty, count);
    } else if (count >= 6 - h) {
      zez_record_item(&r, ".n.\x1a%u\x10 devices connected", count);
    }
  } else if (connected) {
    zez_record_item(&r, ".n.%cDevice connected", ZEZ_OK);
  } else {
    zez_record_item(&r, ".n.%cDevice not connected", ZEZ_FAULT);
  }
  UINT faults = 0;
  if (count > 0 && faulty == count)
    faults = (server || kind == 4) ? 0x20 : 0x10;
  else if (faulty && !plen)
    faults = 0x08;
  UINT caps = 0;
  if (model < NUM_DEVICE_MODEL) {
    if (comm_device_should_tx(model)) caps |= 0x01;
    if (comm_device_should_rx(model)) caps |= 0x02;
  }
  if (kind == 0 || kind == 4) caps |= 0x08;
  caps |= (server || kind == 4) ? 0x20 : 0x10;
  finish(port_no, &r, header_end, faults, caps);
  return zez_record_send(port_no, &r, __LINE__);
}

}  // namespace

size_t zez_encore_prefix(WORD ipport) {
  if (ipport >= ZEZ_IPPORTS) return 0;
  const tag_zez_ipport_ctrl& e = zez_ipport_ctrl[ipport];
  if (e.status.model != RM_ENCOREE) return 0;
  for (size_t k = 0; e.status.name[k]; ++k) {
    const unsigned char ch = static_cast<unsigned char>(e.status.name[k]);
    if (!std::isalnum(ch) && ch != ' ' && ch != '_') return k;
  }
  return 0;
}

BOOL zez_device_update(WORD port_no, int sdevice, int ndevice) {
  if (xover_present() && !xover_local_active(0)) return FALSE;
  for (WORD i = 0; i < ZEZ_COMPORTS; ++i) {
    const tag_zez_comport_ctrl& c = zez_comport_ctrl[i];
    if (c.info.tcr || !zez_device_named(c.status.name)) continue;
    if (c.info.change || i == sdevice) return serial_record(port_no, i);
  }
  for (WORD k = 0; k < ZEZ_IPPORTS; ++k) {
    const tag_zez_ipport_ctrl& e = zez_ipport_ctrl[k];
    if (!zez_device_named(e.status.name) || !(e.info.change || k == ndevice)) continue;
    if (network_record(port_no, k)) return TRUE;
    // An entry not shown was passed over (its flag cleared); go on to the next.
  }
  return FALSE;
}

BOOL zez_device_status_update(WORD, int, int) { return FALSE; }
