// The unit's own panel records.
#include "panel/zez_unit.h"

#include <cstdio>
#include <cstring>

#include "comm/tcpip/comtcpip_netcfg.h"
#include "exec/exec.h"
#include "net/setupqmx.h"
#include "net/vidiru.h"
#include "panel/xover.h"
#include "panel/zez_data.h"
#include "panel/zez_detail.h"
#include "panel/zez_device.h"
#include "panel/zez_event.h"
#include "panel/zez_link.h"
#include "panel/zez_port.h"
#include "platform/version.h"

const BYTE VURState[4] = {0x10, 0x20, 0x30, 0x00};
char qmx_ps_mfr_info[3][9] = {};
DWORD qmx_serial_number = 0;
const ZEZ_UNIT_HOOKS zez_unit_hooks_default = {
    .vidiru_node_getlist = nullptr,
    .deviceonline_list_sorted = nullptr,
    .serial_number = nullptr,
};
ZEZ_UNIT_HOOKS zez_unit_hooks = zez_unit_hooks_default;

DWORD zez_serial_number_refresh() {
  if (zez_unit_hooks.serial_number) qmx_serial_number = zez_unit_hooks.serial_number();
  return qmx_serial_number;
}
char vur_mfr_info[3][14] = {};

namespace {

void send(WORD port_no, ZEZ_RECORD* r, WORD limit) {
  if (r->length > limit) {
    // A record with a smaller limit: cut at the last whole item that fits.
    WORD end = 0;
    for (WORD i = 0; i < limit; ++i)
      if (r->buffer[i] == 0) end = static_cast<WORD>(i + 1);
    r->length = end;
  }
  r->full = FALSE;
  zez_record_send(port_no, r, __LINE__);
}

WORD unit_number() { return exec_hooks.my_interface_no ? exec_hooks.my_interface_no() : 0; }

}  // namespace

void zez_version_request_update(WORD port_no) {
  ZEZ_RECORD r;
  zez_record_start(&r);
  zez_record_item(&r, ">|Z.c.%u", 1u);
  send(port_no, &r, ZEZ_RECORD_SIZE);
}

void zez_qmx_update(WORD port_no) {
  ZEZ_RECORD r;
  zez_record_start(&r);
  if (port_no == 1) {
    const BYTE state = xover_get_detected_state();
    DWORD word = qmx_vur_command | VURState[state & 3];
    if (!xover_report_ready()) word |= 0x08;
    zez_record_item(&r, ">|P.b.%u", word);
    zez_record_item(&r, ".d.%u", 15u);
    send(port_no, &r, ZEZ_RECORD_SIZE);
    qmx_vur_command &= ~DWORD{0x07};
    return;
  }
  zez_serial_number_refresh();
  zez_record_item(&r, "<|A.a.\xFFQMX");
  zez_record_item(&r, ".b.0");
  zez_record_item(&r, ".c.%u", 4u);
  zez_record_item(&r, ".d.%s", QMX_1000_model);
  zez_record_item(&r, ".e.%s", "1");
  const UINT faults = !get_comm_status(port_no) && !is_grace_period(port_no) ? 0x02 : 0;
  zez_record_item(&r, ".g.%u", faults);
  if (qmx_ports_closing < 2) {
    zez_record_item(&r, ".f.%u", 15u);
    zez_record_item(&r, ".h.%u", 35u);
    zez_record_item(&r, ".i.Serial %c%u%c ID %u", ZEZ_OK, qmx_serial_number, ZEZ_OK, unit_number() + 1u);
    const DWORD a = exec_hooks._vidiru_get_local_IPDW ? exec_hooks._vidiru_get_local_IPDW(comtcpip_network_device[0])
                                                      : 0;
    zez_record_item(&r, ".j.%03u.%03u.%03u.%03u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    if (xover_present())
      zez_record_item(&r, ".k.%c - %s", xover_local_B() ? 'B' : 'A', xover_local_active(0) ? "ready" : "standby");
    zez_record_item(&r, ".l.%s", QMX_short_version);
    zez_record_item(&r, ".m.%s %s", __DATE__, __TIME__);
  } else {
    zez_record_item(&r, ".f.%u", 0u);
    zez_record_item(&r, ".h.%u", 60u);
    zez_record_item(&r, ".i.Serial %u", qmx_serial_number);
    const DWORD reason = qmx_ports_closing - 2;
    zez_record_item(&r, ".j.%s", reason < 6 ? qmx_panel_message[reason] : "");
  }
  send(port_no, &r, ZEZ_RECORD_SIZE);
}

void zez_nic_update(WORD port_no) {
  ZEZ_RECORD r;
  zez_record_start(&r);
  zez_record_item(&r, "<|D.a.%u", unit_number() + 1u);
  {
    std::lock_guard<std::recursive_mutex> hold(comtcpip_local_network_mx);
    const int n = comtcpip_number_network_devices < COMTCPIP_NETS ? comtcpip_number_network_devices : COMTCPIP_NETS;
    for (int i = 0; i < n; ++i) {
      const DWORD* row = comtcpip_local_network_info[i];
      const BYTE* mac = comtcpip_local_network_macaddress[i];
      if (row[NETINFO_GATEWAY] != 0) zez_record_item(&r, ".b.%08x", row[NETINFO_GATEWAY]);
      zez_record_item(&r, ".%c.%08x", 'c' + 3 * i, row[NETINFO_ADDRESS]);
      zez_record_item(&r, ".%c.%08x", 'd' + 3 * i, row[NETINFO_MASK]);
      zez_record_item(&r, ".%c.%02x%02x%02x%02x%02x%02x", 'e' + 3 * i, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
      zez_record_item(&r, ".%c.%08x", 'o' + 2 * i, row[NETINFO_VADDRESS]);
      zez_record_item(&r, ".%c.%08x", 'p' + 2 * i, row[NETINFO_VMASK]);
    }
  }
  send(port_no, &r, ZEZ_RECORD_SIZE);
}

void zez_net_update(WORD port_no) {
  ZEZ_IDIP list[VIDIRU_NODES] = {};
  WORD n = zez_unit_hooks.vidiru_node_getlist ? zez_unit_hooks.vidiru_node_getlist(list, TRUE) : 0;
  if (n > 16) n = 16;
  ZEZ_RECORD r;
  zez_record_start(&r);
  std::memcpy(r.buffer, "<|E", 3);
  r.length = 3;
  bool any = false;
  for (WORD i = 0; i < n; ++i) {
    if (list[i].id > 55 || list[i].address == 0) continue;
    const WORD before = r.length;
    zez_record_item(&r, ".a.%u", static_cast<unsigned>(i));
    zez_record_item(&r, ".b.%u", list[i].id + 1u);
    zez_record_item(&r, ".c.%08x", list[i].address);
    // Sixteen entries do not fit one link message: the record keeps the whole entries
    // that do, rather than be refused as a whole.
    if (r.length > ZEZ_MAX_MESSAGE) {
      r.length = before;
      break;
    }
    any = true;
  }
  if (!any) zez_record_item(&r, ".a.%u", 0u);
  send(port_no, &r, ZEZ_RECORD_SIZE);
}

BOOL zez_deviceonline_update(WORD port_no) {
  constexpr WORD kRoom = 320, kFull = 163;
  DEVICEONLINE_LIST* list = zez_unit_hooks.deviceonline_list_sorted;
  ZEZ_RECORD r;
  zez_record_start(&r);
  std::memcpy(r.buffer, "<|Q", 3);
  r.length = 3;
  bool devices = false, sent = false;
  for (WORD i = 0; list && i < DEVICEONLINE_ENTRIES && r.length <= kFull; ++i) {
    DEVICEONLINE_LIST& e = list[i];
    if (!(e.mac[0] | e.mac[1] | e.mac[2] | e.mac[3] | e.mac[4] | e.mac[5])) continue;
    devices = true;
    if (!e.rep) continue;
    const WORD before = r.length;
    zez_record_item(&r, ".a.%u", static_cast<unsigned>(i));
    zez_record_item(&r, ".b.%.*s", static_cast<int>(sizeof e.product), e.product);
    zez_record_item(&r, ".c.%u", static_cast<unsigned>(e.serial));
    zez_record_item(&r, ".d.%u", e.id + 1u);
    zez_record_item(&r, ".e.%02X%02X%02X%02X%02X%02X", e.mac[0], e.mac[1], e.mac[2], e.mac[3], e.mac[4], e.mac[5]);
    zez_record_item(&r, ".f.%08X", e.ip);
    zez_record_item(&r, ".g.%08X", e.subnet);
    zez_record_item(&r, ".h.%08X", e.gateway);
    // A long entry after 163 bytes could pass the link's 256: it waits for the next
    // record, still flagged.
    if (r.length > ZEZ_MAX_MESSAGE) {
      r.length = before;
      break;
    }
    e.rep = FALSE;
    sent = true;
  }
  if (!devices) zez_record_item(&r, ".a.%u", 0u);
  if (r.length <= 3) return FALSE;
  send(port_no, &r, kRoom);
  return sent ? TRUE : FALSE;
}

void zez_panel_override_update(WORD port_no, WORD status, DWORD timeout, DWORD watchdog, const char* message) {
  static const unsigned codes[3] = {32907, 32906, 35003};
  ZEZ_RECORD r;
  zez_record_start(&r);
  zez_record_item(&r, "<|F.a.%u", status < 3 ? codes[status] : 0u);
  zez_record_item(&r, ".g.%u", timeout / 1000);
  zez_record_item(&r, ".i.%u", watchdog / 1000);
  if (message && message[0]) {
    // The record holds 64 bytes: the message is cut to the room left.
    const int room = 64 - r.length - 4;
    if (room > 0) zez_record_item(&r, ".j.%.*s", room, message);
  }
  send(port_no, &r, 64);
}

BOOL zez_gpio_update(WORD port_no, WORD lport, WORD dport, WORD output_status, WORD input_status) {
  ZEZ_RECORD r;
  zez_record_start(&r);
  zez_record_item(&r, "<|I.a.%s.%u.%u", lport < ZEZ_COMPORTS ? zez_comport_ctrl[lport].status.name : "", 0u,
                  static_cast<unsigned>(dport));
  zez_record_item(&r, ".b.%u", static_cast<unsigned>(input_status));
  zez_record_item(&r, ".c.%u", 0u);
  zez_record_item(&r, ".d.%u", static_cast<unsigned>(output_status));
  zez_record_item(&r, ".e.%u", 0u);
  zez_record_item(&r, ".f.%u", 8u);
  send(port_no, &r, ZEZ_RECORD_SIZE);
  return FALSE;
}

void zez_panel_reset_update(WORD port_no, BOOL screen_capture, BOOL startup) {
  ZEZ_RECORD r;
  zez_record_start(&r);
  zez_record_item(&r, "<|Y.a.%u", screen_capture ? 2u : (startup ? 4u : 1u));
  send(port_no, &r, ZEZ_RECORD_SIZE);
}

void zez_qmx_ps_update(WORD port_no) {
  ZEZ_RECORD r;
  zez_record_start(&r);
  zez_record_item(&r, "<|A.a.\xFFPS1");
  zez_record_item(&r, ".b.3");
  zez_record_item(&r, ".c.%u", 4u);
  zez_record_item(&r, ".d.QMX Power Supply 1");
  zez_record_item(&r, ".e.%s", "1");
  zez_record_item(&r, ".f.%u", 1u);
  zez_record_item(&r, ".g.0");
  zez_record_item(&r, ".h.%u", 35u);
  zez_record_item(&r, ".i.%.8s", qmx_ps_mfr_info[0]);
  zez_record_item(&r, ".j.%.8s", qmx_ps_mfr_info[1]);
  zez_record_item(&r, ".k.%.8s", qmx_ps_mfr_info[2]);
  send(port_no, &r, ZEZ_RECORD_SIZE);
}

void zez_qmx_cpu_update(WORD port_no) {
  ZEZ_RECORD r;
  zez_record_start(&r);
  zez_record_item(&r, "<|A.a.\xFFMB");
  zez_record_item(&r, ".b.0");
  zez_record_item(&r, ".c.%u", 4u);
  zez_record_item(&r, ".d.QMX Motherboard");
  BOOL health[ZEZ_CPU_READINGS] = {};
  LONG reading[ZEZ_CPU_READINGS] = {};
  const char* label[ZEZ_CPU_READINGS] = {};
  char info[64] = {};
  get_cpu_info(health, reading, label, info, sizeof info);
  UINT faults = 0;
  for (WORD k = 0; k < ZEZ_CPU_READINGS; ++k)
    if (health[k]) faults |= 1u << k;
  zez_record_item(&r, ".f.%u", 15u);
  zez_record_item(&r, ".g.%u", faults);
  zez_record_item(&r, ".h.%u", 35u);
  for (WORD k = 0; k < ZEZ_CPU_READINGS; ++k) {
    char value[24];
    if (k < 2) {
      const LONG v = reading[k];
      const LONG whole = v / 100;
      const unsigned hundredths = static_cast<unsigned>((v < 0 ? -v : v) % 100);
      std::snprintf(value, sizeof value, "%3ld.%02u", static_cast<long>(whole), hundredths);
    } else {
      std::snprintf(value, sizeof value, "%5u", static_cast<unsigned>(reading[k]));
    }
    zez_record_item(&r, ".%c.%c\x07\x01 \x07%s%c\x01 %s", 'i' + k, health[k] ? '\x09' : '\x08', value,
                    health[k] ? ZEZ_FAULT : ZEZ_OK, label[k] ? label[k] : "");
  }
  zez_record_item(&r, ".m.%s", "");
  send(port_no, &r, ZEZ_RECORD_SIZE);
}

void zez_qmx_mfr_update(WORD port_no, WORD fields_to_send) {
  if (fields_to_send == 0 || port_no >= ZEZ_PORT_COUNT) return;
  char(*fields)[14] = port_no == 0 ? zez_mfr_info : vur_mfr_info;
  const WORD count = port_no == 0 ? 4 : 3;
  ZEZ_RECORD r;
  zez_record_start(&r);
  std::memcpy(r.buffer, "<|X", 3);
  r.length = 3;
  for (WORD i = 0; i < count; ++i) {
    if (!(fields_to_send & (1u << i))) continue;
    zez_record_item(&r, ".a.%u", i + 1u);
    zez_record_item(&r, ".b.%.14s", fields[i]);
    std::memset(fields[i], 0, sizeof fields[i]);
  }
  send(port_no, &r, ZEZ_RECORD_SIZE);
}
