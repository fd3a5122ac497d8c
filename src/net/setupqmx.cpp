// The setup console protocol (see setupqmx.h).
#include "net/setupqmx.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/comm_addr.h"
#include "comm/cpuled.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "comm/udp/comudp.h"
#include "config/cfg_save.h"
#include "config/cfgbuf.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "net/setupqmx_cfd.h"
#include "net/vidiru.h"
#include "net/vidiru_update.h"
#include "net/vidiru_var.h"
#include "panel/zez_event.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "platform/version.h"
#include "system/syscheck.h"

WORD SetupQMX_udp_task_no = TASK_NONE;
WORD SetupQMX_tcp_task_no = TASK_NONE;
WORD SetupQMX_udp_socket = COMUDP_HANDLES;
WORD SetupQMX_tcp_listen_socket = SETUPQMX_SOCKET_NONE;
WORD SetupQMX_tcp_client_socket = SETUPQMX_SOCKET_NONE;
WORD SetupQMX_tcp_client_socket_new = SETUPQMX_SOCKET_NONE;
std::mutex setupqmx_mx;

namespace {

constexpr int FLAG_SETUPQMX = 61;  // "D - Debug SetupQMX"
constexpr int SETUPQMX_FIELDS_MAX = 23;
constexpr BYTE FN_IP1 = 0x06, FN_MAC = 0x0d;
constexpr BYTE SETUPQMX_FN_LAST = 0x16;
constexpr WORD LED_OVERRIDE_STATUS = 2;
constexpr DWORD LED_OVERRIDE_MS = 10000;

void send_default(BOOL udp, WORD socket, DWORD address, WORD port, const BYTE* bytes, unsigned length) {
  if (udp && address == 0 && port == 0) {
    UDPSendBufferRX(socket, 0, 0, const_cast<BYTE*>(bytes), length, 0);
  } else if (udp) {
    _UDPSendBuffer(socket, address, port, const_cast<BYTE*>(bytes), length, 0, TRUE);
  } else {
    WORD n = static_cast<WORD>(length);
    _TCPIPSendBuffer(socket, bytes, &n, 5000, TRUE, __FILE__, __LINE__);
  }
}

bool hex_digit(BYTE c, unsigned* v) {
  if (c >= '0' && c <= '9') *v = c - '0';
  else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10u;
  else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10u;
  else return false;
  return true;
}

// n hexadecimal digits at data[at..]; false when the data ends or a digit is not one.
bool read_hex(const BYTE* data, WORD length, size_t at, unsigned n, unsigned* value) {
  unsigned v = 0;
  for (unsigned i = 0; i < n; i++) {
    unsigned d = 0;
    if (at + i >= length || !hex_digit(data[at + i], &d)) return false;
    v = (v << 4) | d;
  }
  *value = v;
  return true;
}

// The offset after the version string's NUL; 0 when the data ends first.
size_t after_version(const BYTE* data, WORD length) {
  const void* nul = memchr(data, 0, length);
  return nul ? static_cast<size_t>(static_cast<const BYTE*>(nul) - data) + 1 : 0;
}

void address_text(char* out, size_t size, DWORD a) {
  MySnprintf(out, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

void mac_text(char* out, size_t size, const BYTE* mac) {
  MySnprintf(out, size, "%d-%d-%d-%d-%d-%d", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

struct Reply {
  BYTE data[SETUPQMX_DATA_SIZE];
  unsigned n;
};

void add(Reply* r, const char* text) {
  const size_t len = strnlen(text, SETUPQMX_DATA_SIZE);
  if (r->n + len + 1 > sizeof r->data) return;
  memcpy(r->data + r->n, text, len);
  r->data[r->n + len] = 0;
  r->n += static_cast<unsigned>(len + 1);
}

void addf(Reply* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
void addf(Reply* r, const char* format, ...) {
  char text[160];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  add(r, text);
}

void add_address(Reply* r, BYTE field, DWORD a) {
  char t[20];
  address_text(t, sizeof t, a);
  addf(r, "%02x:%s", field, t);
}

// What the unit reports of one interface.
struct Settings {
  DWORD address, mask, gateway, dns;
  char hostname[COMTCPIP_HOSTNAME_SIZE];
  BYTE mac[6];
};

Settings settings_of(WORD row) {
  Settings s{};
  comtcpip_local_network_info_get2(row, &s.address, &s.mask, &s.gateway, &s.dns, s.hostname, s.mac);
  s.hostname[sizeof s.hostname - 1] = '\0';
  return s;
}

// The fields both replies share, before the application-specific ones.
void start_reply(Reply* r) {
  r->n = 0;
  memcpy(r->data, "001\0" "04" "0000" "0000", 14);
  r->n = 14;
}

void send_reply(Reply* r, BOOL udp, WORD socket, DWORD address, WORD port, BYTE cmd, BYTE fc, BYTE mc) {
  BYTE out[sizeof(PTCL5312_HEADER) + SETUPQMX_DATA_SIZE];
  PTCL5312_HEADER h{};
  h.cmd = cmd;
  h.length = static_cast<WORD>(r->n + 5);
  h.FunctionCode = fc;
  h.MessageClass = mc;
  h.Flags = 1;
  h.DataLength = static_cast<WORD>(r->n);
  memcpy(out, &h, sizeof h);
  memcpy(out + sizeof h, r->data, r->n);
  SetupQMX_send(udp, socket, address, port, out, static_cast<unsigned>(sizeof h + r->n));
}

WORD unit_id_plus_one() {
  const WORD id = my_interface_no_get();
  return static_cast<WORD>((id > 55 ? 56 : id) + 1);
}

// The reply's start: version, bitmaps, and the fields 01 to 0f of the interface
// (06 its address as it was, 07 to 0c the settings s).
void unit_fields(Reply* r, const char* application, const char* software, DWORD ip1, const Settings& s) {
  start_reply(r);
  addf(r, "%02x:%s", 0x01, "Kelmora");
  addf(r, "%02x:%s", 0x02, application);
  addf(r, "%02x:%s%s", 0x03, software, QMX_short_version);
  addf(r, "%02x:%s", 0x04, "1.0");
  addf(r, "%02x:%u", 0x05, QueryQMX_serial_number());
  add_address(r, 0x06, ip1);
  add_address(r, 0x07, s.address);
  add_address(r, 0x08, s.mask);
  add_address(r, 0x09, s.gateway);
  addf(r, "%02x:FALSE", 0x0a);
  add_address(r, 0x0b, s.dns);
  addf(r, "%02x:%s", 0x0c, s.hostname);
  char mac[32];
  mac_text(mac, sizeof mac, s.mac);
  addf(r, "%02x:%s", 0x0d, mac);
  addf(r, "%02x:%02x", 0x0e, unit_id_plus_one());
  addf(r, "%02x:%02x", 0x0f, unit_id_plus_one());
}

void add_network_report(Reply* r) {
  char report[SETUPQMX_NETWORK_REPORT_MAX];
  const WORD n = SetupQMX_network_report(report, sizeof report);
  if (r->n + n > sizeof r->data) return;
  memcpy(r->data + r->n, report, n);
  r->n += n;
}

void whoisonline_reply(BOOL udp, WORD socket, DWORD address, WORD port) {
  static Reply r;
  const WORD rows = comtcpip_number_network_devices > COMTCPIP_NETS ? COMTCPIP_NETS : comtcpip_number_network_devices;
  for (WORD row = 0; row < rows; row++) {
    const Settings s = settings_of(row);
    unit_fields(&r, "QMX-4000", "QMX-4000 ", s.address, s);
    DWORD free_clusters = 0, total = 0, bsize = 0;
    syschk_get_disk_space2(&free_clusters, &total, &bsize);
    addf(&r, "11:%08lx%08lx", static_cast<unsigned long>(free_clusters), static_cast<unsigned long>(total));
    add_network_report(&r);
    send_reply(&r, udp, socket, address, port, 0x01, 0x10, 5);
  }
}

void select_unit(BOOL on) {
  SetupQMX_unit_selected_in_ROQ_Setup_Console = on;
  if (on)
    zez_data_event(0, UIPDEVT_LED_CHANGE, __LINE__, nullptr, nullptr, 2, static_cast<DWORD>(LED_OVERRIDE_STATUS),
                   LED_OVERRIDE_MS);
  else
    zez_data_event(0, UIPDEVT_LED_CHANGE, __LINE__, nullptr, nullptr, 2, static_cast<DWORD>(255), static_cast<DWORD>(0));
  cpuled_activity_blink = on;
}

// A dotted address, or 0xFFFFFFFF when it is not one (255.255.255.255 counts as not).
DWORD setupqmx_dotted(const char* value) {
  char text[20];
  MySnprintf(text, sizeof text, "%s", value);
  return get_dword_ip_address(text);
}

void device_set(DWORD address, WORD port, const BYTE* data, WORD length) {
  const WORD row = comtcpip_network_devices_selected;
  if (row >= COMTCPIP_NETS) return;
  Settings s = settings_of(row);
  const DWORD active = s.address;
  const size_t v = after_version(data, length);
  if (v == 0 || data[0] != '0' || strtol(reinterpret_cast<const char*>(data), nullptr, 10) != 1) return;
  unsigned bitmap_length = 0, address_bitmap = 0, field_bitmap = 0;
  if (!read_hex(data, length, v, 2, &bitmap_length) || bitmap_length > 4 ||
      !read_hex(data, length, v + 2, bitmap_length, &address_bitmap) ||
      !read_hex(data, length, v + 2 + bitmap_length, bitmap_length, &field_bitmap))
    return;
  size_t at = v + 2 + 2 * bitmap_length;
  bool queue = false, restart = false;
  const WORD old_id = my_interface_no_get();
  for (int fields = 0; fields < SETUPQMX_FIELDS_MAX && at + 3 <= length;) {
    unsigned number = 0;
    if (!read_hex(data, length, at, 2, &number) || number > SETUPQMX_FN_LAST) break;
    const size_t start = at + 3;
    const void* nul = memchr(data + start, 0, length - start);
    if (!nul) return;  // runs past the data: nothing more, no reply
    const size_t end = static_cast<size_t>(static_cast<const BYTE*>(nul) - data);
    const char* value = reinterpret_cast<const char*>(data + start);
    at = end + 1;
    fields++;
    if (number == 0 || !(field_bitmap & (1u << (number - 1)))) continue;
    switch (number) {
      case 0x07: {
        const DWORD a = setupqmx_dotted(value);
        if (a != 0xFFFFFFFF) {
          s.address = a;
          vidiru_ipr_remote_rename(56, a, FALSE);
          queue = true;
        }
        break;
      }
      case 0x08:
      case 0x09:
      case 0x0b: {
        const DWORD a = setupqmx_dotted(value);
        if (a != 0xFFFFFFFF) {
          (number == 0x08 ? s.mask : number == 0x09 ? s.gateway : s.dns) = a;
          queue = true;
        }
        break;
      }
      case 0x0c:
        MySnprintf(s.hostname, sizeof s.hostname, "%.64s", value);
        queue = true;
        break;
      case 0x0f: {
        unsigned id = 0;
        if (end - start >= 2 && read_hex(data, length, start, 2, &id) && id >= 1 && id <= 56) {
          const WORD new_id = static_cast<WORD>(id - 1);
          char text[4] = {'I', 'D', static_cast<char>(get_faux_hex_char(new_id)), 0};
          // The record store is written by its buffer task alone: the record is queued
          // there (the AI record, in the configuration folder itself, source 2).
          _cfgbuf_message_store(CFG_ROOT, 8, text, 3, 2, CFG_ACTION_STORE, __FILE__, __LINE__);
          vidiru_ipr_remote_rename(new_id, 0, TRUE);
          queue = true;
          if (new_id != old_id) restart = true;
        }
        break;
      }
      case 0x10: {
        // "II:T," then the id (hex, 1-based), ",", the operation and a dotted address.
        const size_t n = end - start;
        if (n < 5) {
          fields = 6;
          break;
        }
        const char* p = value + 5;
        unsigned id = 0;
        while (*p && *p != ',') {
          unsigned d = 0;
          if (!hex_digit(static_cast<BYTE>(*p), &d)) break;
          id = (id << 4) | d;
          p++;
        }
        if (*p) p++;
        if (*p) {
          const BOOL del = *p == '-' ? TRUE : FALSE;
          const DWORD a = setupqmx_dotted(p + 1);
          const WORD unit = static_cast<WORD>(id == 0 ? 1 : id - 1);
          if (a != 0xFFFFFFFF && a != 0 && unit <= 55) {
            vidiru_node_write_queue(unit, a, del);
            fields = 6;
          }
        }
        break;
      }
      default:
        break;
    }
  }
  static Reply r;
  unit_fields(&r, "VOD4000", "QMX-3000 ", active, s);
  add_network_report(&r);
  send_reply(&r, TRUE, SetupQMX_udp_socket, address, port, 0x01, 0x13, 6);
  vidiru_node_write_execute();
  if (queue)
    comtcpip_local_network_info_queue(row, &s.address, &s.mask, &s.gateway, &s.dns, s.hostname,
                                      restart ? TRUE : FALSE);
}

}  // namespace

void (*SetupQMX_send)(BOOL udp, WORD socket, DWORD address, WORD port, const BYTE* bytes,
                      unsigned length) = send_default;

unsigned setupqmx_frame_length(const BYTE* header) {
  return static_cast<unsigned>(sizeof(PTCL5312_HEADER)) +
         static_cast<unsigned>(header[offsetof(PTCL5312_HEADER, DataLength)] |
                               (header[offsetof(PTCL5312_HEADER, DataLength) + 1] << 8));
}

BOOL GetAddressFieldBitmap(const BYTE* data, WORD length, WORD* bitmap) {
  if (!data || !bitmap) return FALSE;
  const size_t v = after_version(data, length);
  if (v == 0) return FALSE;
  unsigned l = 0, value = 0;
  if (!read_hex(data, length, v, 2, &l) || l > 4 || !read_hex(data, length, v + 2, l, &value)) return FALSE;
  if (v + 2 + l >= length) return FALSE;  // nothing after the bitmap
  *bitmap = static_cast<WORD>(value);
  return TRUE;
}

BOOL SetupQMX_unit_selected(const BYTE* data, WORD length) {
  comtcpip_network_devices_selected = 0xFFFF;
  WORD bitmap = 0;
  if (!GetAddressFieldBitmap(data, length, &bitmap)) return FALSE;
  const size_t v = after_version(data, length);
  const size_t fields = v - 1 + 11;  // the version's NUL, L and two 4-digit bitmaps
  if (fields >= length) return FALSE;
  const WORD rows = comtcpip_number_network_devices > COMTCPIP_NETS ? COMTCPIP_NETS : comtcpip_number_network_devices;
  for (WORD row = 0; row < rows; row++) {
    const Settings s = settings_of(row);
    BOOL result = FALSE;
    bool match = bitmap != 0;
    for (unsigned n = 1; n <= 16 && match; n++) {
      if (!(bitmap & (1u << (n - 1)))) continue;
      char tag[8];
      MySnprintf(tag, sizeof tag, "%02x:", n);
      size_t found = length;
      for (size_t i = fields; i + 3 <= length; i++)
        if (strncasecmp(reinterpret_cast<const char*>(data + i), tag, 3) == 0) {
          found = i + 3;
          break;
        }
      if (found >= length || !memchr(data + found, 0, length - found)) {
        if (!result) match = false;  // not named here: the result stays as it was
        continue;
      }
      const char* value = reinterpret_cast<const char*>(data + found);
      char want[32];
      switch (n) {
        case FN_IP1:
          result = setupqmx_dotted(value) == s.address && s.address != 0 ? TRUE : FALSE;
          break;
        case FN_MAC:
          mac_text(want, sizeof want, s.mac);
          result = strcmp(value, want) == 0 ? TRUE : FALSE;
          break;
        case 0x0c:
        case 0x0e:
        case 0x10:
          break;
        default:
          result = FALSE;
          break;
      }
      if (!result) match = false;
    }
    if (match && result) {
      comtcpip_network_devices_selected = row;
      return TRUE;
    }
  }
  return FALSE;
}

WORD SetupQMX_network_report(char* buffer, WORD bufferSize) {
  if (!buffer || bufferSize == 0) return 0;
  WORD used = 0;
  _vidiru_port_lock(__LINE__);
  WORD node = VIDIRU_NO_NODE, next = VIDIRU_NO_NODE;
  unsigned instance = 0;
  bool full = false;
  for (int guard = 0; guard < VIDIRU_NODES && !full; guard++) {
    WORD id = 0;
    DWORD a = 0;
    if (!vidiru_node_info(&id, &a, node, &next)) break;
    instance++;
    if (id <= 55) {
      char entry[48];
      const int n = MySnprintf(entry, sizeof entry, "%02x:%02x:%01x,%d,%u.%u.%u.%u", 0x10, instance, 1, id, a >> 24,
                               (a >> 16) & 255, (a >> 8) & 255, a & 255);
      if (n < 0 || used + n + 1 > bufferSize) {
        full = true;
      } else {
        memcpy(buffer + used, entry, static_cast<size_t>(n) + 1);
        used = static_cast<WORD>(used + n + 1);
      }
    }
    if (next == VIDIRU_NO_NODE || next >= VIDIRU_NODES) break;
    node = next;
  }
  _vidiru_port_unlock(__LINE__);
  return used;
}

void SetupQMX_rx_process(BOOL udp, WORD socket, DWORD remote_ipaddress, WORD remote_port, const BYTE* buffer,
                         unsigned length) {
  if (!QueryQMX_datagram_valid(buffer, length)) return;
  PTCL5312_HEADER h;
  memcpy(&h, buffer, sizeof h);
  const BYTE* data = buffer + sizeof h;
  const WORD n = h.DataLength;
  std::lock_guard<std::mutex> hold(setupqmx_mx);
  if (debug_flag[FLAG_SETUPQMX])
    dbg_printf("\nSetupQMX: fc=0x%02x mc=%u from %08x:%u ", h.FunctionCode, h.MessageClass, remote_ipaddress,
               remote_port);
  if (h.FunctionCode == 0x10 && h.MessageClass == 4) {
    whoisonline_reply(udp, socket, remote_ipaddress, remote_port);
  } else if ((h.FunctionCode == 0x10 && h.MessageClass == 5) || (h.FunctionCode == 0x13 && h.MessageClass == 6)) {
    SetupQMX_receive_whoisonline_reply_message(data, n);
  } else if ((h.FunctionCode == 0x11 || h.FunctionCode == 0x12) && h.MessageClass == 6) {
    if (SetupQMX_unit_selected(data, n)) select_unit(h.FunctionCode == 0x11 ? TRUE : FALSE);
  } else if (h.FunctionCode == 0x13 && h.MessageClass == 1) {
    if (SetupQMX_unit_selected(data, n))
      device_set(remote_ipaddress, remote_port, data, n);
    else
      SetupQMX_select_config_folder(remote_ipaddress, remote_port, data, n, FALSE);
  }
}

void SetupQMX_PortCallback(WORD socket, WORD event) {
  if (event == TCPIP_SEVT_ACCEPTED)
    SetupQMX_tcp_client_socket_new = socket;
  else if (debug_flag[FLAG_SETUPQMX])
    dbg_printf(event <= 3 ? "\nSetupQMX_PortCallback code %d " : "\nSetupQMX_PortCallback code %d unknown ", event);
}

void SetupQMX_init() {
  memset(deviceonline_list_sorted, 0, sizeof deviceonline_list_sorted);
  SetupQMX_tcp_listen_socket = SETUPQMX_SOCKET_NONE;
  SetupQMX_tcp_client_socket = SETUPQMX_SOCKET_NONE;
  SetupQMX_tcp_client_socket_new = SETUPQMX_SOCKET_NONE;
}

void SetupQMX_setup() {
  if (!TCPIP_installed) return;
  SetupQMX_unit_selected_in_ROQ_Setup_Console = FALSE;
  TASKHDL t = exec_task_assign();
  if (t == TASK_NONE) {
    REPORT_ERROR(RPT_WARNING, "");
  } else {
    WORD handle = COMUDP_HANDLES;
    if (_UDPInstall(0, SETUPQMX_UDP_PORT, TRUE, &handle, "KMUDP001") == COMERR_OK) {
      SetupQMX_udp_socket = handle;
      SetupQMX_udp_task_no = t;
      exec_message_setup_ex(t, TRUE, TRUE);
      exec_task_create_ex(t, SetupQMX_udp_task, 1000, 1, 0, 0, nullptr, 0, FALSE, __FILE__, __LINE__);
    } else {
      REPORT_ERROR(RPT_WARNING, "SetupQMX: UDP port 10021 could not be opened");
      exec_task_unassign(t);
    }
  }
  t = exec_task_assign();
  if (t == TASK_NONE) {
    REPORT_ERROR(RPT_WARNING, "");
    return;
  }
  char address[32];
  MySnprintf(address, sizeof address, "0.0.0.0:%d", SETUPQMX_TCP_PORT);
  WORD listen = SETUPQMX_SOCKET_NONE;
  const COMERR r = _TCPIPInstall(0, address, SetupQMX_PortCallback, 0, 1, &listen, 0, __FILE__, __LINE__);
  if (r != COMERR_OK) {
    dbg_printf("\nServer setup error %d ", static_cast<int>(r));
    exec_task_unassign(t);
    return;
  }
  SetupQMX_tcp_listen_socket = listen;
  SetupQMX_tcp_task_no = t;
  exec_task_create_ex(t, SetupQMX_tcp_task, 4000, 1, 0, 0, nullptr, 0, TRUE, __FILE__, __LINE__);
}

DWORD SetupQMX_udp_task(void*) {
  const TASKHDL me = SetupQMX_udp_task_no;
  BYTE rx[SETUPQMX_RX_SIZE];
  for (;;) {
    exec_task_report();
    if (zez_find_online_devices_now()) SetupQMX_transmit_whoisonline_message(TRUE, SetupQMX_udp_socket);
    BOOL roq = FALSE;
    unsigned long long mac = 0, ip = 0, subnet = 0, gateway = 0;
    if (zez_setup_online_device_now(&roq, &mac, &ip, &subnet, &gateway)) {
      if (mac != 0 && ip != 0) {
        SetupQMX_transmit_setup_message(TRUE, roq, mac, ip, subnet, gateway, SetupQMX_udp_socket);
      } else {
        SetupQMX_transmit_select_message(TRUE, roq, mac, SetupQMX_udp_socket);
        Sleep(500);
      }
    }
    DWORD address = 0;
    WORD port = 0;
    unsigned length = sizeof rx;
    if (_UDPReceiveBuffer(SetupQMX_udp_socket, &address, &port, rx, &length, 1000) == COMERR_OK)
      SetupQMX_rx_process(TRUE, SetupQMX_udp_socket, address, port, rx, length);
    if (exec_task_return(me)) break;
  }
  return 0;
}

DWORD SetupQMX_tcp_task(void*) {
  const TASKHDL me = SetupQMX_tcp_task_no;
  static SETUPQMX_FRAMER framer;
  BYTE rx[SETUPQMX_RX_SIZE];
  for (;;) {
    exec_task_report();
    if (SetupQMX_tcp_client_socket_new != SETUPQMX_SOCKET_NONE) {
      const WORD fresh = SetupQMX_tcp_client_socket_new;
      SetupQMX_tcp_client_socket_new = SETUPQMX_SOCKET_NONE;
      if (SetupQMX_tcp_client_socket != SETUPQMX_SOCKET_NONE && SetupQMX_tcp_client_socket != fresh)
        TCPIPUninstall2(SetupQMX_tcp_client_socket);
      SetupQMX_tcp_client_socket = fresh;
      framer.count = 0;
    }
    if (SetupQMX_tcp_client_socket == SETUPQMX_SOCKET_NONE) {
      Sleep(1000);
    } else {
      WORD size = sizeof rx;
      const WORD conn = SetupQMX_tcp_client_socket;
      const COMERR r = _TCPIPReceiveBuffer(conn, rx, &size, 5000, TRUE, __FILE__, __LINE__);
      bool drop = false;
      if (r == COMERR_OK) {
        const DWORD peer = TCPIPgetIPaddr(conn);
        drop = !setupqmx_framer_push(&framer, rx, size, [&](const BYTE* m, unsigned n) {
          SetupQMX_rx_process(FALSE, conn, peer, SETUPQMX_TCP_PORT, m, n);
        });
      } else if (r != COMERR_RCVTIMEOUT) {
        drop = true;  // closed by the peer or failed: never read again
      }
      if (drop) {
        TCPIPUninstall2(conn);
        SetupQMX_tcp_client_socket = SETUPQMX_SOCKET_NONE;
        framer.count = 0;
      }
    }
    if (exec_task_return(me)) break;
  }
  return 0;
}

// ---- The unit as a setup console for the front panel ----

DEVICEONLINE_LIST deviceonline_list[DEVICEONLINE_ENTRIES];
DEVICEONLINE_LIST deviceonline_list_sorted[DEVICEONLINE_ENTRIES];

namespace {

bool zero6(const BYTE* mac) {
  for (int i = 0; i < 6; i++)
    if (mac[i]) return false;
  return true;
}

void console_send(BOOL udp, WORD socket, BYTE fc, BYTE mc, const BYTE* data, unsigned n) {
  BYTE out[sizeof(PTCL5312_HEADER) + 512];
  if (n > 512) return;
  PTCL5312_HEADER h{};
  h.cmd = 0x41;
  h.length = static_cast<WORD>(n + 5);
  h.FunctionCode = fc;
  h.MessageClass = mc;
  h.Flags = 1;
  h.DataLength = static_cast<WORD>(n);
  memcpy(out, &h, sizeof h);
  if (n) memcpy(out + sizeof h, data, n);
  SetupQMX_send(udp, socket, 0, 0, out, static_cast<unsigned>(sizeof h + n));
}

// "001" NUL, "04", the address bitmap 1000 (field 0d), the field bitmap, and the MAC.
void console_start(Reply* r, const char* field_bitmap, BOOL roq, unsigned long long mac) {
  r->n = 0;
  memcpy(r->data, "001\0" "04" "1000", 10);
  memcpy(r->data + 10, field_bitmap, 4);
  r->n = 14;
  unsigned b[6];
  for (int i = 0; i < 6; i++) b[i] = static_cast<unsigned>((mac >> (40 - 8 * i)) & 0xFF);
  if (roq)
    addf(r, "%02X:%02x-%02x-%02x-%02x-%02x-%02x", 0x0d, b[0], b[1], b[2], b[3], b[4], b[5]);
  else
    addf(r, "%02X:%u-%u-%u-%u-%u-%u", 0x0d, b[0], b[1], b[2], b[3], b[4], b[5]);
}

// Six numbers joined by "-" in the given base; false unless all six are read.
bool read_mac(const char* value, int base, BYTE* mac) {
  const char* p = value;
  for (int i = 0; i < 6; i++) {
    char* end = nullptr;
    const unsigned long v = strtoul(p, &end, base);
    if (end == p || v > 255) return false;
    mac[i] = static_cast<BYTE>(v);
    p = end;
    if (i < 5) {
      if (*p != '-') return false;
      p++;
    }
  }
  return true;
}

bool same_entry(const DEVICEONLINE_LIST& a, const DEVICEONLINE_LIST& b) {
  return memcmp(a.mac, b.mac, 6) == 0 && a.ip == b.ip && a.subnet == b.subnet && a.gateway == b.gateway &&
         a.serial == b.serial && a.id == b.id && strncmp(a.product, b.product, sizeof a.product) == 0;
}

}  // namespace

int serial_compare(const void* item1, const void* item2) {
  const auto* a = static_cast<const DEVICEONLINE_LIST*>(item1);
  const auto* b = static_cast<const DEVICEONLINE_LIST*>(item2);
  if (a->serial != b->serial) return a->serial < b->serial ? -1 : 1;
  if (a->ip != b->ip) return a->ip < b->ip ? -1 : 1;
  return 0;
}

void SetupQMX_transmit_whoisonline_message(BOOL udp, WORD socket) {
  memset(deviceonline_list, 0, sizeof deviceonline_list);
  zez_set_deviceonline_event(0);
  console_send(udp, socket, 0x10, 4, nullptr, 0);
}

void SetupQMX_transmit_select_message(BOOL udp, BOOL roq, unsigned long long mac, WORD socket) {
  static Reply r;
  console_start(&r, "0000", roq, mac);
  console_send(udp, socket, 0x11, 6, r.data, r.n);
}

void SetupQMX_transmit_setup_message(BOOL udp, BOOL roq, unsigned long long mac, unsigned long long ip,
                                     unsigned long long subnet, unsigned long long gateway, WORD socket) {
  static Reply r;
  console_start(&r, "01C0", roq, mac);
  add_address(&r, 0x07, static_cast<DWORD>(ip));
  add_address(&r, 0x08, static_cast<DWORD>(subnet));
  add_address(&r, 0x09, static_cast<DWORD>(gateway));
  console_send(udp, socket, 0x13, 1, r.data, r.n);
}

void SetupQMX_receive_whoisonline_reply_message(const BYTE* data, WORD length) {
  if (!data) return;
  const size_t v = after_version(data, length);
  if (v == 0 || strtol(reinterpret_cast<const char*>(data), nullptr, 10) != 1) return;
  unsigned l = 0, bitmap = 0;
  if (!read_hex(data, length, v, 2, &l) || l > 4 || !read_hex(data, length, v + 2, l, &bitmap) ||
      !read_hex(data, length, v + 2 + l, l, &bitmap))
    return;
  DEVICEONLINE_LIST e{};
  e.id = 56;
  e.serial = -1;
  e.ip = e.subnet = e.gateway = 0xFFFFFFFF;
  char application[81] = "";
  size_t at = v + 2 + 2 * l;
  const char* mac_value = nullptr;
  for (int fields = 0; fields < SETUPQMX_FIELDS_MAX && at + 3 <= length; fields++) {
    unsigned number = 0;
    if (!read_hex(data, length, at, 2, &number) || number > SETUPQMX_FN_LAST) break;
    const size_t start = at + 3;
    const void* nul = memchr(data + start, 0, length - start);
    if (!nul) return;  // runs past the data: nothing stored
    const char* value = reinterpret_cast<const char*>(data + start);
    at = static_cast<size_t>(static_cast<const BYTE*>(nul) - data) + 1;
    switch (number) {
      case 0x02: MySnprintf(application, sizeof application, "%s", value); break;
      case 0x05: e.serial = static_cast<int>(strtol(value, nullptr, 10)); break;
      case 0x07: e.ip = setupqmx_dotted(value); break;
      case 0x08: e.subnet = setupqmx_dotted(value); break;
      case 0x09: e.gateway = setupqmx_dotted(value); break;
      case 0x0d: mac_value = value; break;
      case 0x0f: {
        const unsigned long id = strtoul(value, nullptr, 16);
        e.id = static_cast<WORD>(id >= 1 && id <= 56 ? id - 1 : 56);
        break;
      }
      default: break;
    }
  }
  if (!mac_value || !read_mac(mac_value, application[1] == 'X' ? 16 : 10, e.mac) || zero6(e.mac)) return;
  size_t p = 0;
  for (const char* c = application; *c && p < 15; c++)
    if (static_cast<unsigned char>(*c) > ' ' && static_cast<unsigned char>(*c) <= 127) e.product[p++] = *c;
  WORD slot = DEVICEONLINE_ENTRIES;
  for (WORD i = 0; i < DEVICEONLINE_ENTRIES; i++)
    if (zero6(deviceonline_list[i].mac) || memcmp(deviceonline_list[i].mac, e.mac, 6) == 0) {
      slot = i;
      break;
    }
  if (slot == DEVICEONLINE_ENTRIES) return;
  e.rep = deviceonline_list[slot].rep;
  deviceonline_list[slot] = e;
  for (WORD i = static_cast<WORD>(slot + 1); i < DEVICEONLINE_ENTRIES && !zero6(deviceonline_list[i].mac);) {
    if (memcmp(deviceonline_list[i].mac, e.mac, 6) == 0) {
      memmove(&deviceonline_list[i], &deviceonline_list[i + 1],
              (DEVICEONLINE_ENTRIES - i - 1) * sizeof deviceonline_list[0]);
      memset(&deviceonline_list[DEVICEONLINE_ENTRIES - 1], 0, sizeof deviceonline_list[0]);
    } else {
      i++;
    }
  }
  WORD used = 0;
  while (used < DEVICEONLINE_ENTRIES && !zero6(deviceonline_list[used].mac)) used++;
  qsort(deviceonline_list, used, sizeof deviceonline_list[0], serial_compare);
  for (WORD i = used; i < DEVICEONLINE_ENTRIES; i++) memset(&deviceonline_list[i], 0, sizeof deviceonline_list[0]);
  bool changed = false;
  for (WORD i = 0; i < DEVICEONLINE_ENTRIES; i++) {
    if (same_entry(deviceonline_list[i], deviceonline_list_sorted[i])) continue;
    deviceonline_list_sorted[i] = deviceonline_list[i];
    deviceonline_list_sorted[i].rep = TRUE;
    changed = true;
  }
  if (changed) zez_set_deviceonline_event(0);
}
