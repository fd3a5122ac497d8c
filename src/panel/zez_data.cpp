// The panel's connection tables and the data-event executor.
#include "panel/zez_data.h"

#include <cstdio>
#include <cstring>

#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/udp/comudp.h"
#include "comm/udp/comudp2.h"
#include "exec/exec.h"
#include "gpi/dio5312udp.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router.h"

tag_zez_comport_ctrl zez_comport_ctrl[ZEZ_COMPORTS];
tag_zez_ipport_ctrl zez_ipport_ctrl[ZEZ_IPPORTS];
WORD zez_ipport_put = 0;
tag_zez_socket_ctrl zez_socket_ctrl[ZEZ_IPTYPES][ZEZ_HANDLE_NONE];
BOOL zez_watchdog_disable = FALSE;

const char* const qmx_panel_message[6] = {
    "Restart . . .",        "Clear/restart . . .",     "Reset . . .",
    "Change network . . .", "Change ID/cluster . . .", "Clear USB/restart . . .",
};

namespace {

constexpr DWORD kNoDevice = 0xFFFFFFFF;
constexpr DWORD kNoAddress = 0xFFFFFFFF;
constexpr LONG kActiveTime = 8000;

// Models whose LED events the COM-port table ignores: the networked and virtual GPI
// boxes and the 5312 test models.
constexpr WORD kGpiModels[] = {116, 117, 127, 128, 139, 140};
constexpr WORD RM_DEV5312T = 139;

bool address_valid(DWORD a) { return a != 0 && a != kNoAddress; }
bool trace_on() { return debug_flag[64] && (debug_output_verbosity & 2); }
void warn() { REPORT_ERROR(RPT_WARNING, ""); }
// Renews a time stamp (the exec layer's stamp form).
void restamp(LONG* stamp) { exec_elapsed_time(stamp); }

void copy_name(char* to, const char* from) {
  std::snprintf(to, 32, "%.31s", from ? from : "");
}

bool in_use(const char* name) { return name[0] != 0 && name[0] != ' '; }

void ipport_clear(tag_zez_ipport_ctrl& e) {
  e.info.change = FALSE;
  e.info.device_index = kNoDevice;
  e.status.name[0] = 0;
  e.status.model = NUM_DEVICE_MODEL;
  e.status.iptype = ZEZ_IPTYPE_NONE;
  e.status.status = 0;
  e.status.tcpip_port = 0;
  e.status.srvflag = FALSE;
  e.status.socket_list_length = 0;
  // The stack hands out slot numbers 0, 1, 2 ...
  for (WORD i = 0; i < ZEZ_IPSLOTS; ++i) {
    e.status.socklistfreelist[i] = static_cast<WORD>(ZEZ_IPSLOTS - 1 - i);
    e.status.socket[i] = {kNoAddress, 0, ZEZ_HANDLE_NONE};
  }
  e.status.socklisttop = ZEZ_IPSLOTS;
}

// Takes a slot number off the free stack; 256 when empty.
WORD slot_pop(tag_zez_ipport_ctrl& e) {
  if (e.status.socklisttop == 0) return ZEZ_IPSLOTS;
  return e.status.socklistfreelist[--e.status.socklisttop];
}

// Removes `slot` from the free stack where it waits (a slot reused by its address).
void slot_unlist(tag_zez_ipport_ctrl& e, WORD slot) {
  auto& s = e.status;
  for (WORD i = 0; i < s.socklisttop; ++i)
    if (s.socklistfreelist[i] == slot) {
      std::memmove(&s.socklistfreelist[i], &s.socklistfreelist[i + 1],
                   static_cast<size_t>(s.socklisttop - i - 1) * sizeof(WORD));
      --s.socklisttop;
      return;
    }
}

void slot_push(tag_zez_ipport_ctrl& e, WORD slot) {
  auto& s = e.status;
  if (s.socklisttop >= ZEZ_IPSLOTS) return;
  for (WORD i = 0; i < s.socklisttop; ++i)
    if (s.socklistfreelist[i] == slot) return;
  s.socklistfreelist[s.socklisttop++] = slot;
}

// The list covers a taken slot: max(length, slot + 1), never above 256.
void slot_cover(tag_zez_ipport_ctrl& e, WORD slot) {
  const WORD want = static_cast<WORD>(slot + 1);
  if (want > e.status.socket_list_length) e.status.socket_list_length = want;
}

// The front panel's IP type of a model; ZEZ_IPTYPES for a model without one of the
// panel's IP types. Events reach the panel's task after the configuration moved on: the
// port they name may have gone to a model of another kind (a serial model, a network
// GPI link) since, and such an event names no IP port of the panel's. Reported, skipped.
WORD model_iptype(WORD model) {
  const WORD iptype = model == RM_DEV5312T ? 0 : comm_comhdl_type(model);
  if (iptype >= ZEZ_IPTYPES) {
    REPORT_ERROR(RPT_WARNING, "ZEZ IP type of model out of range (event skipped)");
    return ZEZ_IPTYPES;
  }
  return iptype;
}

bool handle_ok(WORD iptype, DWORD handle) {
  return iptype < ZEZ_IPTYPES && handle < ZEZ_HANDLE_NONE && comm_comhdl_type_valid(iptype, static_cast<WORD>(handle));
}

UINT event_flags(WORD iptype, WORD handle) {
  switch (iptype) {
    case 0: return comtcpip_event_flag(handle);
    case 1: return comudp_event_flag(handle);
    case 2: return comudp2_event_flag(handle);
    case 3: return comudp3_event_flag(handle);
    default: return comudpROQ_event_flag(handle);
  }
}

void comled_change(WORD port_no, const DWORD* v) {
  const WORD model = static_cast<WORD>(v[0]);
  const DEVIDX device_index = v[1];
  const DWORD lport = v[2];
  if (v[3] == 9) return;
  for (WORD m : kGpiModels)
    if (model == m) return;
  if (model >= NUM_DEVICE_MODEL || comm_device_server_model(model)) return;
  if (comm_hardware_tcpip(model) || !comm_hardware_serial(model)) return;
  if (lport >= ZEZ_COMPORTS) {
    warn();
    return;
  }
  tag_zez_comport_ctrl& c = zez_comport_ctrl[lport];
  const ZEZ_COMPORT_STATUS before = c.status;
  const WORD led = static_cast<WORD>(v[6]);
  if (comm_device_type_statdev(model)) {
    if (device_index != kNoDevice) c.info.device_index = device_index;
    c.status.model = model;
    c.status.status = led;
    copy_name(c.status.name, comm_short_device_name(model));
  } else if (comm_device_type_router(model)) {
    char router[21] = {};
    if (!get_router_name(router, sizeof router, static_cast<MEMIDX>(device_index & 0xFFFF)) || !router[0]) return;
    copy_name(c.status.name, router);
    c.info.device_index = device_index;
    c.status.model = model;
    c.status.status = led;
  } else {
    return;
  }
  c.info.change = std::strcmp(before.name, c.status.name) != 0 || before.model != c.status.model ||
                  before.status != c.status.status;
  if (c.info.change) zez_data_comled_change_process(port_no, model, FALSE);
}

void new_ipport(const char* name, const DWORD* v) {
  const WORD model = static_cast<WORD>(v[0]);
  const DEVIDX device_index = v[1];
  const WORD port = static_cast<WORD>(v[4]);
  for (int a = 0; a < 2; ++a) {
    const DWORD address = v[2 + a];
    if (!address_valid(address) || port == 0) return;
    if (v[0] >= NUM_DEVICE_MODEL) {
      if (device_index != kNoDevice) warn();
      if (device_index != kNoDevice) return;
    } else {
      if (!comm_device_index_is_valid(device_index, model, FALSE)) {
        REPORT_ERROR(RPT_WARNING, "Invalid device index");
        return;
      }
      if (comm_hardware_serial(model)) return;
    }
    if (model < NUM_DEVICE_MODEL && model_iptype(model) >= ZEZ_IPTYPES) return;
    WORD idx = 0;
    if (zez_ipport_get(name, TRUE, &idx, __LINE__) == RETVAL_FAIL) continue;
    tag_zez_ipport_ctrl& e = zez_ipport_ctrl[idx];
    if (model < NUM_DEVICE_MODEL) {
      e.status.model = model;
      e.status.iptype = model_iptype(model);
    }
    if (device_index != kNoDevice) e.info.device_index = device_index;
    if (zez_ipport_count_ipaddress(idx, address, __LINE__) == 0) {
      // An empty stack is noticed before anything is written.
      const WORD slot = slot_pop(e);
      if (slot >= ZEZ_IPSLOTS) {
        REPORT_ERROR(RPT_WARNING, "ZEZ new IP port registration error");
      } else {
        e.status.socket[slot].ipaddress = address;
        e.status.socket[slot].tcpip_port = port;
        slot_cover(e, slot);
      }
      e.status.tcpip_port = port;
      e.info.change = TRUE;
    }
    zez_ipport_count_duplicate_ipaddress(idx, __LINE__);
  }
}

void new_srvport(WORD port_no, const char* name, const DWORD* v) {
  const WORD model = static_cast<WORD>(v[0]);
  const DEVIDX device_index = v[1];
  const DWORD address = v[2];
  const WORD port = static_cast<WORD>(v[3]);
  const DWORD ev_iptype = v[4];
  const DWORD handle = v[5];
  WORD idx = 0;
  if (v[0] < NUM_DEVICE_MODEL && model_iptype(model) >= ZEZ_IPTYPES) return;
  if (!address_valid(address) && port == 0 && name[0]) {
    const RETVAL r = zez_ipport_get(name, TRUE, &idx, __LINE__);
    if (r == RETVAL_CREATED) {
      tag_zez_ipport_ctrl& e = zez_ipport_ctrl[idx];
      if (ev_iptype < ZEZ_IPTYPES && (handle == ZEZ_HANDLE_NONE || handle_ok(static_cast<WORD>(ev_iptype), handle))) {
        if (v[0] < NUM_DEVICE_MODEL) {
          e.status.model = model;
          e.status.iptype = model_iptype(model);
        }
        if (device_index != kNoDevice) e.info.device_index = device_index;
        if (handle < ZEZ_HANDLE_NONE) e.status.srvflag = TRUE;
        e.info.change = TRUE;
        return;
      }
      warn();
    } else if (r == RETVAL_FOUND) {
      if (handle < ZEZ_HANDLE_NONE) zez_ipport_ctrl[idx].status.srvflag = TRUE;
      zez_set_device_update(port_no, -1, idx);
    }
  }
  if (handle < ZEZ_HANDLE_NONE && address_valid(address) && port != 0) {
    if (zez_ipport_get(name, TRUE, &idx, __LINE__) == RETVAL_FAIL) return;
    tag_zez_ipport_ctrl& e = zez_ipport_ctrl[idx];
    auto& s = e.status;
    s.srvflag = TRUE;
    WORD slot = zez_ipport_find_srvport_socket(idx, address, port, ZEZ_HANDLE_NONE, __LINE__);
    bool fresh = false;
    if (slot >= ZEZ_IPSLOTS)
      for (WORD i = 0; i < s.socket_list_length; ++i)
        if (s.socket[i].ipaddress == kNoAddress && s.socket[i].tcpip_port == 0 &&
            s.socket[i].socket == ZEZ_HANDLE_NONE) {
          slot = i;
          break;
        }
    if (slot >= ZEZ_IPSLOTS) {
      slot = slot_pop(e);
      fresh = true;
    }
    if (slot >= ZEZ_IPSLOTS || !handle_ok(s.iptype, handle)) {
      if (fresh && slot < ZEZ_IPSLOTS) slot_push(e, slot);
      warn();
      return;
    }
    // A reused slot may still wait on the free stack: no slot is handed out twice.
    if (!fresh) slot_unlist(e, slot);
    tag_zez_socket_ctrl& sk = zez_socket_ctrl[s.iptype][handle];
    sk.timer = kActiveTime;
    restamp(&sk.gtick);
    sk.ipport_ctrl_idx = idx;
    s.tcpip_port = port;
    s.socket[slot] = {address, port, static_cast<WORD>(handle)};
    slot_cover(e, slot);
    e.info.change = TRUE;
    zez_set_device_update(port_no, -1, idx);
    zez_ipport_count_duplicate_ipaddress(idx, __LINE__);
  }
}

void del_srvport(WORD port_no, const char* name, const DWORD* v) {
  const DWORD address = v[2];
  const WORD port = static_cast<WORD>(v[3]);
  const DWORD handle = v[5];
  WORD idx = 0;
  if (!address_valid(address) && port == 0 && name[0] && zez_ipport_get(name, FALSE, &idx, __LINE__) == RETVAL_FOUND) {
    zez_ipport_ctrl[idx].status.srvflag = FALSE;
    zez_set_device_update(port_no, -1, idx);
  }
  if (handle < ZEZ_HANDLE_NONE && address_valid(address) && port != 0 &&
      zez_ipport_get(name, FALSE, &idx, __LINE__) == RETVAL_FOUND) {
    tag_zez_ipport_ctrl& e = zez_ipport_ctrl[idx];
    if (!handle_ok(e.status.iptype, handle)) return;
    if (v[4] != e.status.iptype) warn();
    const WORD slot = zez_ipport_find_srvport_socket(idx, address, port, static_cast<WORD>(handle), __LINE__);
    if (slot >= ZEZ_IPSLOTS) return;
    zez_socket_ctrl[e.status.iptype][handle].ipport_ctrl_idx = ZEZ_HANDLE_NONE;
    e.status.socket[slot].socket = ZEZ_HANDLE_NONE;
    slot_push(e, slot);
    e.info.change = TRUE;
    zez_set_device_update(port_no, -1, idx);
    zez_ipport_count_duplicate_ipaddress(idx, __LINE__);
  }
}

void new_socket(WORD port_no, const DWORD* v) {
  const DWORD iptype = v[0], handle = v[1], address = v[2];
  const WORD port = static_cast<WORD>(v[3]);
  if (handle >= ZEZ_HANDLE_NONE || !address_valid(address) || port == 0 || iptype >= ZEZ_IPTYPES) return;
  WORD slot = 0;
  const WORD idx = zez_ipport_find_socket_by_ipaddrandport(static_cast<WORD>(iptype), ZEZ_HANDLE_NONE, address, port,
                                                           &slot, __LINE__);
  if (idx >= ZEZ_IPPORTS) return;
  tag_zez_ipport_ctrl& e = zez_ipport_ctrl[idx];
  if (!handle_ok(e.status.iptype, handle) || e.status.iptype != iptype) return;
  if (zez_ipport_count_exact_socket(idx, address, static_cast<WORD>(handle), __LINE__) != 0) {
    REPORT_ERROR(RPT_WARNING, "Duplicate socket ignored");
    return;
  }
  e.status.socket[slot].tcpip_port = port;
  e.status.socket[slot].socket = static_cast<WORD>(handle);
  tag_zez_socket_ctrl& sk = zez_socket_ctrl[iptype][handle];
  sk.timer = 0;
  restamp(&sk.gtick);
  sk.ipport_ctrl_idx = idx;
  zez_set_device_update(port_no, -1, idx);
}

void del_socket(WORD port_no, const DWORD* v) {
  const DWORD iptype = v[0], handle = v[1], address = v[2];
  const WORD port = static_cast<WORD>(v[3]);
  if (handle >= ZEZ_HANDLE_NONE || !address_valid(address) || port == 0) return;
  for (WORD idx = 0; idx < zez_ipport_put; ++idx) {
    tag_zez_ipport_ctrl& e = zez_ipport_ctrl[idx];
    if (e.status.tcpip_port != port || e.status.iptype != iptype || iptype >= ZEZ_IPTYPES) continue;
    for (WORD i = 0; i < e.status.socket_list_length; ++i) {
      ZEZ_IPSLOT& sl = e.status.socket[i];
      if (sl.ipaddress != address || sl.socket != handle) continue;
      sl.socket = ZEZ_HANDLE_NONE;
      tag_zez_socket_ctrl& sk = zez_socket_ctrl[iptype][handle];
      sk.ipport_ctrl_idx = ZEZ_HANDLE_NONE;
      sk.timer = 0;
      restamp(&sk.gtick);
      e.info.change = TRUE;
      zez_set_device_update(port_no, -1, idx);
      return;
    }
  }
}

// Re-arms the socket's activity timer; TRUE when it was idle.
bool arm_socket(tag_zez_socket_ctrl& sk, DWORD timeout) {
  LONG t = static_cast<LONG>(timeout);
  if (sk.timer_preval > t) t = sk.timer_preval;
  const bool was_idle = sk.timer == 0;
  sk.timer = t == 0 ? kActiveTime : t;
  restamp(&sk.gtick);
  return was_idle;
}

void tcp_traffic(WORD port_no, const DWORD* v) {
  const DWORD iptype = v[0], handle = v[1];
  if (iptype >= ZEZ_IPTYPES || handle >= ZEZ_HANDLE_NONE) return;
  const DWORD address = TCPIPgetIPaddr(static_cast<WORD>(handle));
  const WORD port = TCPIPgetHostPort(static_cast<WORD>(handle));
  if (!arm_socket(zez_socket_ctrl[iptype][handle], v[2]) || !address_valid(address)) return;
  WORD slot = 0;
  const WORD idx = zez_ipport_find_socket_by_ipaddrandport(static_cast<WORD>(iptype), static_cast<WORD>(handle),
                                                           address, port, &slot, __LINE__);
  if (idx >= ZEZ_IPPORTS) return;
  if (zez_ipport_ctrl[idx].status.iptype != iptype) warn();
  zez_set_device_update(port_no, -1, idx);
}

void udp_traffic(WORD port_no, WORD code, const DWORD* v) {
  const DWORD iptype = v[0], handle = v[1], address = v[2];
  const WORD port = static_cast<WORD>(v[3]);
  if (iptype >= ZEZ_IPTYPES) {
    REPORT_ERROR(RPT_WARNING, "Bad IP type ");
    return;
  }
  if (handle >= ZEZ_HANDLE_NONE) return;
  WORD idx = ZEZ_IPPORTS;
  if (address_valid(address) && port != 0)
    idx = zez_ipport_find_by_ipaddrandport(static_cast<WORD>(iptype), address, port, __LINE__);
  if (code == UIPDEVT_UDPRX && idx >= ZEZ_IPPORTS) return;
  if (arm_socket(zez_socket_ctrl[iptype][handle], v[4]) && idx < ZEZ_IPPORTS)
    zez_set_device_update(port_no, -1, idx);
}

}  // namespace

// ---- Start-up ----

void zez_data_event_init() {
  for (tag_zez_ipport_ctrl& e : zez_ipport_ctrl) ipport_clear(e);
  zez_ipport_put = 0;
  for (auto& row : zez_socket_ctrl)
    for (tag_zez_socket_ctrl& s : row) {
      std::memset(&s, 0, sizeof s);
      s.ipport_ctrl_idx = ZEZ_HANDLE_NONE;
    }
  for (tag_zez_comport_ctrl& c : zez_comport_ctrl) {
    std::memset(&c, 0, sizeof c);
    c.info.device_index = kNoDevice;
    c.status.model = NUM_DEVICE_MODEL;
  }
  zez_comport_ctrl[ZEZ_TCR_COMPORT].info.tcr = TRUE;
}

// ---- Executor ----

BOOL zez_data_event_execute1(WORD port_no, WORD event, WORD line, char* name1, char* /*name2*/, DWORD* ptr) {
  static const char* const tags[ZEZ_DATA_EVENT_COUNT] = {
      "PNLRST ", "FRMREQ ", nullptr, nullptr, "LEDCHG", "NEWIPPORT ", nullptr, "NEWSRVP", "DELSRVP ",
      "NEWSOCK ", "DELSOCK ", "IPRX or IPTX ", "IPRX or IPTX ", "UDPRX or UDPTX ", "UDPRX or UDPTX ", nullptr,
      "IPPTMO ", nullptr, nullptr, nullptr, nullptr, "PREVAL ", nullptr, nullptr, nullptr, "PANLED"};
  if (event < ZEZ_DATA_EVENT_COUNT && tags[event] && trace_on())
    dbg_printf("\nuip_data_event_execute(%d:%04d) %s %u %u %u %u %u %u ", event, line, tags[event], ptr[0], ptr[1],
               ptr[2], ptr[3], ptr[4], ptr[5]);
  const char* name = name1 ? name1 : "";
  switch (event) {
    case UIPDEVT_COMLED_CHANGE: comled_change(port_no, ptr); break;
    case UIPDEVT_NEW_IPPORT: new_ipport(name, ptr); break;
    case UIPDEVT_NEW_SRVPORT: new_srvport(port_no, name, ptr); break;
    case UIPDEVT_DEL_SRVPORT: del_srvport(port_no, name, ptr); break;
    case UIPDEVT_NEW_SOCKET: new_socket(port_no, ptr); break;
    case UIPDEVT_DEL_SOCKET: del_socket(port_no, ptr); break;
    case UIPDEVT_IPTX:
    case UIPDEVT_IPRX: tcp_traffic(port_no, ptr); break;
    case UIPDEVT_UDPTX:
    case UIPDEVT_UDPRX: udp_traffic(port_no, event, ptr); break;
    case UIPDEVT_IPPORT_TIMEOUT:
      if (ptr[0] < zez_ipport_put && ptr[1] < ZEZ_IPTYPES && ptr[2] < ZEZ_HANDLE_NONE &&
          zez_socket_ctrl[ptr[1]][ptr[2]].timer == 0)
        zez_set_device_update(port_no, -1, static_cast<int>(ptr[0]));
      break;
    case UIPDEVT_TIMER_PREVAL:
      if (ptr[1] < ZEZ_HANDLE_NONE && ptr[0] < ZEZ_IPTYPES) {
        const LONG t = static_cast<LONG>(ptr[2]);
        zez_socket_ctrl[ptr[0]][ptr[1]].timer_preval = t < 1 ? kActiveTime : t;
      } else {
        warn();
      }
      break;
    case UIPDEVT_USER_MESSAGE: zez_set_panel_override_update(port_no, FALSE, 0, ptr[0], name); break;
    case UIPDEVT_LED_CHANGE:
      zez_set_panel_override_update(port_no, TRUE, static_cast<WORD>(ptr[0]), ptr[1], nullptr);
      break;
    case UIPDEVT_GPI_OUTPUT_CHANGE:
    case UIPDEVT_GPI_INPUT_CHANGE: {
      const BOOL output = event == UIPDEVT_GPI_OUTPUT_CHANGE;
      if (debug_flag[64])
        dbg_printf(output ? "\nUIPDEVT_GPI_OUTPUT_CHANGE lp=%d dp=%d ch=%d sts=%d "
                          : "\nUIPDEVT_GPI_INPUT_CHANGE lp=%d dp=%d ch=%d sts=%d ",
                   ptr[0], ptr[1], ptr[2], ptr[3]);
      zez_set_gpio_update(port_no, static_cast<WORD>(ptr[0]), static_cast<WORD>(ptr[1]), static_cast<WORD>(ptr[2]),
                          static_cast<WORD>(ptr[3]), output);
      break;
    }
    default: break;
  }
  return FALSE;
}

BOOL zez_data_event_retrieve(WORD port_no, WORD* data_event) {
  WORD code = 0;
  ZEZ_DATA_EVENT_INFO info;
  if (!zez_data_event_unqueue(port_no, &code, &info, nullptr)) return FALSE;
  if (data_event) *data_event = code;
  // Values follow the header; a name not given points at the start of the buffer.
  DWORD values[ZEZ_EVENT_VALUES_MAX] = {};
  const WORD names_at = info.name1 ? info.name1 : (info.name2 ? info.name2 : static_cast<WORD>(sizeof info.buffer));
  std::memcpy(values, info.buffer, names_at < sizeof values ? names_at : sizeof values);
  info.buffer[sizeof info.buffer - 1] = 0;
  char* base = reinterpret_cast<char*>(info.buffer);
  static char empty[1] = {0};
  char* n1 = info.name1 && info.name1 < sizeof info.buffer ? base + info.name1 : empty;
  char* n2 = info.name2 && info.name2 < sizeof info.buffer ? base + info.name2 : empty;
  return zez_data_event_execute1(port_no, code, info.line, n1, n2, values);
}

// ---- Requests ----

void _zez_set_device_update(WORD port_no, int sdevice, int ndevice, const char* cfile, int line) {
  if (debug_flag[64] && (debug_output_verbosity & 2))
    dbg_printf("\n%s prt=%d sd=%d nd=%d %s-%d ", "ZEZ Debug", port_no, sdevice, ndevice, cfile, line);
  bool marked = false;
  if (ndevice < 0)
    for (int i = 0; i < ZEZ_COMPORTS; ++i) {
      tag_zez_comport_ctrl& c = zez_comport_ctrl[i];
      if (c.info.tcr || !in_use(c.status.name) || (sdevice >= 0 && i != sdevice)) continue;
      c.info.change = TRUE;
      marked = true;
    }
  if (sdevice < 0)
    for (int i = 0; i < ZEZ_IPPORTS; ++i) {
      tag_zez_ipport_ctrl& e = zez_ipport_ctrl[i];
      if (!in_use(e.status.name) || (ndevice >= 0 && i != ndevice)) continue;
      e.info.change = TRUE;
      marked = true;
    }
  if (marked) zez_set_device_event(port_no);
}

BOOL zez_data_comled_change_process(WORD port_no, WORD model, BOOL /*tcr*/) {
  if (!comm_hardware_serial(model) || !(comm_device_type_statdev(model) || comm_device_type_router(model)))
    return FALSE;
  BOOL any = FALSE;
  for (int i = 0; i < ZEZ_COMPORTS; ++i)
    if (zez_comport_ctrl[i].info.change) {
      zez_set_device_update(port_no, i, -1);
      any = TRUE;
    }
  return any;
}

void zez_set_ports_close(WORD port_no, DWORD reason) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  qmx_ports_closing = reason;
  zez_request(port_no, TXQ_QMX_STS);
  zez_set_device_update(port_no, -1, -1);
  if (reason > 1 && reason - 2 < 6) {
    char text[40];
    std::snprintf(text, sizeof text, "\x04%s", qmx_panel_message[reason - 2]);
    zez_set_panel_override_update(port_no, FALSE, 0, 6000, text);
  }
  zez_signal(port_no);
}

void zez_program_message(char* text, DWORD timeout) {
  zez_data_event(0, UIPDEVT_USER_MESSAGE, __LINE__, text, nullptr, 1, timeout);
}

void zez_watchdog_toggle() {
  zez_watchdog_disable = !zez_watchdog_disable;
  dbg_printf("\nZEZ watchdog %s reset CPU", zez_watchdog_disable ? "will not" : "can");
  zez_set_watchdog_update(0, zez_watchdog_disable ? 100000 : 0);
}

// ---- Ticks ----

UINT zez_update_event_timer(LONG* tmr_ptr, LONG* gtick_ptr, DWORD timeout, BOOL set) {
  if (set) {
    const UINT changed = *tmr_ptr == 0;
    *tmr_ptr = static_cast<LONG>(2 * timeout);
    restamp(gtick_ptr);
    return changed;
  }
  if (*tmr_ptr > 0) {
    *tmr_ptr -= exec_elapsed_time(gtick_ptr);
    if (*tmr_ptr <= 0) {
      *tmr_ptr = 0;
      return TRUE;
    }
  }
  return FALSE;
}

void zez_comport_tick(WORD port_no, BOOL refresh) {
  for (WORD i = 0; i < ZEZ_COMPORTS; ++i) {
    tag_zez_comport_ctrl& c = zez_comport_ctrl[i];
    if (!c.status.name[0]) continue;
    const BYTE f = AsyncSerialEventFlags(i);
    UINT changed = 0;
    changed |= zez_update_event_timer(&c.tmr_txdata, &c.tmr_gtick_txdata, 2000, (f & 0x10) != 0);
    changed |= zez_update_event_timer(&c.tmr_rxdata, &c.tmr_gtick_rxdata, 2000, (f & 0x01) != 0);
    changed |= zez_update_event_timer(&c.tmr_rxerror, &c.tmr_gtick_rxerror, 2000, (f & 0x04) != 0);
    changed |= zez_update_event_timer(&c.tmr_rxoverr, &c.tmr_gtick_rxoverr, 2000, (f & 0x02) != 0);
    if (changed || refresh) zez_set_device_update(port_no, i, -1);
  }
}

void zez_ipport_event_tick(WORD port_no, BOOL refresh) {
  for (WORD idx = 0; idx < zez_ipport_put; ++idx) {
    tag_zez_ipport_ctrl& e = zez_ipport_ctrl[idx];
    UINT changed = 0;
    for (WORD i = 0; i < e.status.socket_list_length; ++i) {
      const WORD handle = e.status.socket[i].socket;
      if (handle == ZEZ_HANDLE_NONE) continue;
      if (!handle_ok(e.status.iptype, handle)) {
        warn();
        continue;
      }
      const WORD iptype = e.status.iptype;
      tag_zez_socket_ctrl& sk = zez_socket_ctrl[iptype][handle];
      const UINT f = event_flags(iptype, handle);
      if (iptype == 0) {
        DWORD base = TCPIPgetTimeout(handle);
        if (base < 2000) base = 2000;
        LONG t = static_cast<LONG>(2 * base);
        if (sk.timer_preval > t) t = sk.timer_preval;
        const DWORD half = static_cast<DWORD>(t / 2);
        changed |= zez_update_event_timer(&sk.tmr_connd, &sk.tmr_gtick_connd, half, (f & 0x01) != 0);
        changed |= zez_update_event_timer(&sk.tmr_wouldblock, &sk.tmr_gtick_wouldblock, half, (f & 0x02) != 0);
        changed |= zez_update_event_timer(&sk.tmr_refused, &sk.tmr_gtick_refused, half, (f & 0x04) != 0);
        changed |= zez_update_event_timer(&sk.tmr_rx, &sk.tmr_gtick_rx, half, (f & 0x08) != 0);
        changed |= zez_update_event_timer(&sk.tmr_tx, &sk.tmr_gtick_tx, half, (f & 0x10) != 0);
      } else {
        LONG t = 4000;
        if (sk.timer_preval > t) t = sk.timer_preval;
        const DWORD half = static_cast<DWORD>(t / 2);
        changed |= zez_update_event_timer(&sk.tmr_rx, &sk.tmr_gtick_rx, half, (f & 0x08) != 0);
        changed |= zez_update_event_timer(&sk.tmr_tx, &sk.tmr_gtick_tx, half, (f & 0x10) != 0);
      }
    }
    if (changed || refresh) zez_set_device_update(port_no, -1, idx);
  }
}

void zez_ipport_tick(WORD /*port_no*/) {
  for (WORD idx = 0; idx < zez_ipport_put; ++idx) {
    tag_zez_ipport_ctrl& e = zez_ipport_ctrl[idx];
    for (WORD i = 0; i < e.status.socket_list_length; ++i) {
      const WORD handle = e.status.socket[i].socket;
      if (handle == ZEZ_HANDLE_NONE) continue;
      if (!handle_ok(e.status.iptype, handle)) {
        warn();
        continue;
      }
      tag_zez_socket_ctrl& sk = zez_socket_ctrl[e.status.iptype][handle];
      if (sk.timer <= 0) continue;
      sk.timer -= exec_elapsed_time(&sk.gtick);
      if (sk.timer <= 0) {
        sk.timer = 0;
        zez_data_event(0, UIPDEVT_IPPORT_TIMEOUT, __LINE__, nullptr, nullptr, 3, idx, e.status.iptype, handle);
      }
    }
  }
}

// ---- Lookups ----

RETVAL zez_ipport_get(const char* name, BOOL create, WORD* ipport_ptr, int line) {
  const char* n = name ? name : "";
  for (WORD i = 0; i < zez_ipport_put; ++i)
    if (std::strcmp(zez_ipport_ctrl[i].status.name, n) == 0) {
      if (ipport_ptr) *ipport_ptr = i;
      return RETVAL_FOUND;
    }
  // The table holds 256 IP ports; a 257th name is refused.
  if (!create || zez_ipport_put >= ZEZ_IPPORTS) return RETVAL_FAIL;
  const WORD idx = zez_ipport_put++;
  copy_name(zez_ipport_ctrl[idx].status.name, n);
  if (ipport_ptr) *ipport_ptr = idx;
  if (debug_flag[64] && (debug_output_verbosity & 8)) dbg_printf("\nuipget(%d) [%s] created at %d ", line, n, idx);
  return RETVAL_CREATED;
}

WORD zez_ipport_count_ipaddress(WORD ipport, DWORD ipaddress, int /*line*/) {
  if (ipport >= zez_ipport_put) return 0;
  const auto& s = zez_ipport_ctrl[ipport].status;
  WORD n = 0;
  for (WORD i = 0; i < s.socket_list_length; ++i)
    if (s.socket[i].ipaddress == ipaddress) ++n;
  return n;
}

WORD zez_ipport_count_exact_socket(WORD ipport, DWORD ipaddress, WORD socket, int /*line*/) {
  if (ipport >= zez_ipport_put) return 0;
  const auto& s = zez_ipport_ctrl[ipport].status;
  WORD n = 0;
  for (WORD i = 0; i < s.socket_list_length; ++i)
    if (s.socket[i].ipaddress == ipaddress && s.socket[i].socket == socket) ++n;
  return n;
}

WORD zez_ipport_find_srvport_socket(WORD ipport, DWORD ipaddress, WORD tcpip_port, WORD socket, int /*line*/) {
  if (ipport >= zez_ipport_put) return ZEZ_IPSLOTS;
  const auto& s = zez_ipport_ctrl[ipport].status;
  for (WORD i = 0; i < s.socket_list_length; ++i)
    if (s.socket[i].ipaddress == ipaddress && s.socket[i].tcpip_port == tcpip_port && s.socket[i].socket == socket)
      return i;
  return ZEZ_IPSLOTS;
}

WORD zez_ipport_find_by_ipaddrandport(WORD iptype, DWORD ipaddress, WORD ipp, int line) {
  for (WORD idx = 0; idx < zez_ipport_put; ++idx) {
    const auto& s = zez_ipport_ctrl[idx].status;
    if (s.tcpip_port == ipp && s.iptype == iptype && zez_ipport_count_ipaddress(idx, ipaddress, line)) return idx;
  }
  return ZEZ_IPPORTS;
}

WORD zez_ipport_find_socket_by_ipaddrandport(WORD iptype, WORD socket, DWORD ipaddress, WORD ipp, WORD* index,
                                              int /*line*/) {
  for (WORD idx = 0; idx < zez_ipport_put; ++idx) {
    const auto& s = zez_ipport_ctrl[idx].status;
    if (s.tcpip_port != ipp || s.iptype != iptype) continue;
    for (WORD i = 0; i < s.socket_list_length; ++i) {
      const WORD h = s.socket[i].socket;
      if (s.socket[i].ipaddress != ipaddress) continue;
      if (socket < ZEZ_HANDLE_NONE ? h != socket : h != ZEZ_HANDLE_NONE) continue;
      if (index) *index = i;
      return idx;
    }
  }
  return ZEZ_IPPORTS;
}

WORD zez_ipport_count_duplicate_ipaddress(WORD ipport, int line) {
  if (ipport >= zez_ipport_put) return 0;
  const auto& s = zez_ipport_ctrl[ipport].status;
  WORD n = 0;
  for (WORD i = 0; i < s.socket_list_length; ++i) {
    const ZEZ_IPSLOT& a = s.socket[i];
    if (a.ipaddress == kNoAddress || a.socket == ZEZ_HANDLE_NONE) continue;
    for (WORD j = 0; j < s.socket_list_length; ++j) {
      const ZEZ_IPSLOT& b = s.socket[j];
      if (i != j && a.ipaddress == b.ipaddress && a.tcpip_port == b.tcpip_port && a.socket == b.socket) ++n;
    }
  }
  if (n > 1) dbg_printf("\n%s duplicate addresses %d on %d at %d ", "ZEZ Debug", n, ipport, line);
  return n;
}

// ---- Dumps ----

BOOL zez_ipsock_dump(WORD /*display_mode*/, WORD* index, char* buffer, WORD bufferlen) {
  if (!buffer || bufferlen == 0) return FALSE;
  buffer[0] = 0;
  DWORD i = *index == 0xFFFF ? 0 : static_cast<DWORD>(*index) + 1;
  for (; i < ZEZ_IPTYPES * ZEZ_HANDLE_NONE; ++i) {
    const tag_zez_socket_ctrl& s = zez_socket_ctrl[i / ZEZ_HANDLE_NONE][i % ZEZ_HANDLE_NONE];
    if (s.ipport_ctrl_idx >= ZEZ_IPPORTS) continue;
    size_t at = 0;
    auto put = [&](int n) {
      if (n > 0) at += static_cast<size_t>(n);
      if (at >= bufferlen) at = bufferlen - 1u;
    };
    put(std::snprintf(buffer + at, bufferlen - at, "ipt=%0d sck=%02d ipp=%02d tmr=%04ld ", i / ZEZ_HANDLE_NONE,
                      i % ZEZ_HANDLE_NONE, s.ipport_ctrl_idx, static_cast<long>(s.timer)));
    put(std::snprintf(buffer + at, bufferlen - at, "cn=%04d ", s.tmr_connd));
    put(std::snprintf(buffer + at, bufferlen - at, "wb=%04d ", s.tmr_wouldblock));
    put(std::snprintf(buffer + at, bufferlen - at, "rf=%04d ", s.tmr_refused));
    put(std::snprintf(buffer + at, bufferlen - at, "rx=%04d ", s.tmr_rx));
    put(std::snprintf(buffer + at, bufferlen - at, "tx=%04d ", s.tmr_tx));
    put(std::snprintf(buffer + at, bufferlen - at, "%s ", zez_ipport_ctrl[s.ipport_ctrl_idx].status.name));
    *index = static_cast<WORD>(i);
    return TRUE;
  }
  *index = static_cast<WORD>(i);
  return FALSE;
}

WORD zez_ipport_dump(WORD /*display_mode*/, WORD port_index, WORD ipa_index, char* buffer, WORD bufferlen) {
  if (!buffer || bufferlen == 0) return 3;
  buffer[0] = 0;
  WORD result = 0;
  if (port_index + 1 >= zez_ipport_put) result |= 1;
  if (port_index >= zez_ipport_put) return 3;
  const tag_zez_ipport_ctrl& e = zez_ipport_ctrl[port_index];
  const auto& s = e.status;
  int at = std::snprintf(buffer, bufferlen, "%03d:%-6s:md=%02d ipt=%d d=%03d sts=%d ipc=%02d ", port_index, s.name,
                         s.model, s.iptype, e.info.device_index >> 16, 0, s.socket_list_length);
  if (at < 0 || at >= bufferlen) at = bufferlen - 1;
  if (ipa_index + 1 >= s.socket_list_length) result |= 2;
  if (ipa_index < s.socket_list_length) {
    const ZEZ_IPSLOT& sl = s.socket[ipa_index];
    if (sl.socket == ZEZ_HANDLE_NONE || s.iptype >= ZEZ_IPTYPES)
      std::snprintf(buffer + at, static_cast<size_t>(bufferlen - at), "ip=%02d:%03d %08x %05d -------- ", ipa_index,
                    sl.socket, sl.ipaddress, sl.tcpip_port);
    else
      std::snprintf(buffer + at, static_cast<size_t>(bufferlen - at), "ip=%02d:%03d %08x %05d tmr=%04d ", ipa_index,
                    sl.socket, sl.ipaddress, sl.tcpip_port, zez_socket_ctrl[s.iptype][sl.socket].timer);
  }
  return result;
}
