// The 5312 devices' UDP transport (see dio5312udp.h).
#include "gpi/dio5312udp.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "comm/comled.h"
#include "comm/comm_class.h"
#include "comm/comm_hooks.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/udp/comudp.h"
#include "exec/exec.h"
#include "gpi/dio5312.h"
#include "gpi/dio5312com.h"
#include "gpi/gpi_hooks.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/sysport.h"
#include "system/option_globals.h"

DIO5312UDP_PORT dio5312udp_port_ctrl[1];
DWORD dio5312udp_tx_retry_time[2] = {50, 250};

namespace {

constexpr WORD kDio5312udpDebugFlag = 8;
constexpr LONG kDio5312udpLedMs = 4000;
constexpr LONG kDio5312udpLedRxMs = 6000;
constexpr LONG kZezReportMs = 1000;
constexpr WORD kHandleSpan = 80;
constexpr DWORD kDio5312udpSendTimeout = 1000;
const char kPacketId[] = "KMUDP001";

bool dio5312udp_trace() { return debug_flag[kDio5312udpDebugFlag]; }
bool dio5312udp_trace(WORD bit) { return debug_flag[kDio5312udpDebugFlag] && (debug_output_verbosity & bit); }

DIO5312UDP_PORT& dio5312udp_port() { return dio5312udp_port_ctrl[0]; }
DIO5312UDP_DEVICE& dio5312udp_dev(WORD device_no) { return dio5312udp_port().device_ctrl[device_no]; }

bool bad_port(WORD port_idx) {
  if (port_idx == 0) return false;
  REPORT_ERROR(RPT_FATAL, "");
  return true;
}
bool bad_device(WORD port_idx, WORD device_no) {
  if (port_idx == 0 && device_no < DIO5312_DEVICES) return false;
  REPORT_ERROR(RPT_FATAL, "");
  return true;
}

void notify(WORD device_no, WORD event, int line) {
  if (dio5312udp_port().notify) dio5312udp_port().notify(0, device_no, event, line);
}

void mark_event(DIO5312UDP_DEVICE& d, UINT bit) {
  std::lock_guard<std::mutex> hold(d.cs_event_flag);
  d.event_flag |= bit;
}

// Counts a timer down by the ms elapsed since its stamp (not below 0) and restamps.
void count_down(LONG* timer, LONG* stamp) {
  const LONG elapsed = exec_elapsed_time(stamp);
  *timer = *timer > elapsed ? *timer - elapsed : 0;
}

// ---- Registry ----

WORD registry_find(DWORD ipaddress) {
  for (const DIO5312UDP_REGISTRY_ENTRY& e : dio5312udp_port().registry)
    if (e.used && e.ipaddress == ipaddress) return e.device_no;
  return DIO5312_DEVICE_NONE;
}

OBJIDX registry_create(DWORD ipaddress, WORD device_no) {
  for (WORD i = 0; i < DIO5312_DEVICES; i++) {
    DIO5312UDP_REGISTRY_ENTRY& e = dio5312udp_port().registry[i];
    if (e.used) continue;
    e = {TRUE, ipaddress, device_no};
    return i;
  }
  REPORT_ERROR(RPT_SOFTWARE, "");
  return 0xFFFF;
}

void registry_delete(OBJIDX entry) {
  if (entry < DIO5312_DEVICES) dio5312udp_port().registry[entry] = {FALSE, 0, DIO5312_DEVICE_NONE};
}

// The box at `ipaddress` left the port: unless another device still has it, its
// datagrams are no longer answers at the port (trusted_hosts meets them again).
void forget_address(DWORD ipaddress) {
  DIO5312UDP_PORT& p = dio5312udp_port();
  if (ipaddress == 0 || p.socket >= DIO5312UDP_SOCKET_NONE) return;
  if (registry_find(ipaddress) != DIO5312_DEVICE_NONE) return;
  UDPForgetPeer(p.socket, ipaddress);
}

// ---- Sending ----

void send_packet(WORD device_no, DIO5312UDP_MESSAGE* message, DWORD ipaddress) {
  DIO5312UDP_PORT& p = dio5312udp_port();
  const unsigned size = static_cast<unsigned>(DIO5312UDP_HEADER_SIZE + message->header.length);
  if (dio5312udp_trace(0x10)) dbg_printf("\n5312UDP(%02d): send %u bytes ", device_no, size);
  const COMERR rc = _UDPSendBuffer2(p.socket, ipaddress, 0, reinterpret_cast<BYTE*>(message), size,
                                    kDio5312udpSendTimeout, FALSE, TRUE);
  dio5312udp_dev(device_no).send_error = rc == COMERR_OK ? 0 : (errno != 0 ? errno : -1);
  if (rc != COMERR_OK) return;
  mark_event(dio5312udp_dev(device_no), COMUDP_EVT_TX);
  if (p.msgprn) p.msgprn(p.socket, reinterpret_cast<const BYTE*>(message), static_cast<WORD>(size));
}

void send_transport_command(WORD device_no, BYTE cmd, WORD ack) {
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  DIO5312UDP_MESSAGE m;
  memcpy(m.header.packetid, kPacketId, sizeof m.header.packetid);
  m.header.cmd = cmd;
  m.header.mseq = 0;
  m.header.aseq = ack;
  m.header.didx = static_cast<WORD>(device_no + 1);
  m.header.sidx = d.remote_device_index;
  m.header.length = 0;
  send_packet(device_no, &m, d.ipaddress);
}
// The device was reset for want of an answer: reported when it was answering until now,
// or when the error of its sends changed since the report.
void dio5312udp_report_away(WORD device_no) {
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  if (d.away_reported && d.away_error == d.send_error) return;
  d.away_reported = TRUE;
  d.away_error = d.send_error;
  const unsigned long a = d.ipaddress;
  char text[200];
  snprintf(text, sizeof text,
           "5312 device %s at %lu.%lu.%lu.%lu does not answer (%s); trying again, reported again when it answers "
           "or the error changes",
           d.device_name, a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
           d.send_error > 0 ? strerror(d.send_error) : d.send_error < 0 ? "its packets cannot be sent" : "no reply");
  REPORT_ERROR(RPT_WARNING, text);
}

// A packet came from the device: reported when it had been reported away.
void dio5312udp_report_back(WORD device_no) {
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  if (!d.away_reported) return;
  d.away_reported = FALSE;
  d.away_error = 0;
  const unsigned long a = d.ipaddress;
  char text[120];
  snprintf(text, sizeof text, "5312 device %s at %lu.%lu.%lu.%lu answers again", d.device_name, a >> 24,
           (a >> 16) & 255, (a >> 8) & 255, a & 255);
  REPORT_ERROR(RPT_WARNING, text);
}

void send_ack(WORD device_no, WORD ack) { send_transport_command(device_no, DIO5312UDP_CMD_ACK, ack); }
void send_reset(WORD device_no) { send_transport_command(device_no, DIO5312UDP_CMD_RESET, 0); }
void send_reset_ack(WORD device_no) { send_transport_command(device_no, DIO5312UDP_CMD_RESET_ACK, 0); }

// The next number to acknowledge, 0 when nothing is due.
WORD acknowledge(DIO5312UDP_DEVICE& d) {
  if (d.sequence_in_received == d.sequence_in_acknowledged) return 0;
  d.sequence_in_acknowledged = dio5312udp_next_sequence(d.sequence_in_acknowledged);
  return d.sequence_in_acknowledged;
}

BOOL send_pending_ack(WORD device_no) {
  const WORD ack = acknowledge(dio5312udp_dev(device_no));
  if (ack == 0) return FALSE;
  send_ack(device_no, ack);
  return TRUE;
}

void send_head(WORD device_no) {
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  DIO5312UDP_BUFCTRL& slot = d.tx_buffer[(d.tx_get + 1) % DIO5312UDP_TX_SLOTS];
  const WORD ack = acknowledge(d);
  if (ack != 0) slot.message.header.cmd |= DIO5312UDP_CMD_ACK;
  slot.message.header.aseq = ack;
  send_packet(device_no, &slot.message, slot.ipaddress);
}

void start_reset_wait(DIO5312UDP_DEVICE& d) {
  d.tx_reset_timer = DIO5312UDP_RESET_MS;
  d.tx_offline_timer = DIO5312UDP_RESET_MS;
  exec_elapsed_time(&d.tx_timer_gtick);
  exec_elapsed_time(&d.tx_offline_gtick);
}

// ---- Receiving ----

// Advances the ring past the head slot; FALSE (with the report) when it was empty.
bool release(const char* empty_comment) {
  DIO5312UDP_PORT& p = dio5312udp_port();
  if (p.rx_get == p.rx_put) {
    REPORT_ERROR(RPT_SOFTWARE, empty_comment);
    return false;
  }
  p.rx_get = static_cast<WORD>((p.rx_get + 1) % DIO5312UDP_RX_SLOTS);
  return true;
}

DIO5312UDP_BUFCTRL& head_slot() {
  DIO5312UDP_PORT& p = dio5312udp_port();
  return p.rx_buffer[(p.rx_get + 1) % DIO5312UDP_RX_SLOTS];
}

// The device a received packet comes from; 16 when unknown.
WORD device_extract(const DIO5312UDP_BUFCTRL& slot) {
  const DIO5312UDP_HEADER& h = slot.message.header;
  WORD device_no = DIO5312_DEVICE_NONE;
  if (h.sidx != 0) {
    const WORD s = static_cast<WORD>(h.sidx - 1);
    if (s < DIO5312_DEVICES) {
      if (dio5312udp_dev(s).obj_device != 0xFFFF && dio5312udp_dev(s).ipaddress == slot.ipaddress)
        device_no = s;
      else
        REPORT_ERROR(RPT_WARNING, "5312 IP address / device index mismatch");
    } else if (h.sidx > DIO5312_DEVICES) {
      REPORT_ERROR(RPT_WARNING, "Invalid device index recived from 5312 device");
    }
  }
  if (device_no == DIO5312_DEVICE_NONE) device_no = registry_find(slot.ipaddress);
  if (device_no == DIO5312_DEVICE_NONE && !(h.cmd & DIO5312UDP_CMD_BROADCAST)) {
    REPORT_ERROR(RPT_WARNING, "Message from unknown 5312 device ");
    if (dio5312udp_trace(0x08)) dbg_printf("IP=%08lx ", static_cast<unsigned long>(slot.ipaddress));
  }
  return device_no;
}

void zez_report(WORD device_no, WORD event) {
  if (device_no >= DIO5312_DEVICES || event != UIPDEVT_UDPRX) return;
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  if (d.zez_rx_report_gtick != 0 && exec_elapsed_check(d.zez_rx_report_gtick) < kZezReportMs) return;
  const WORD model = d.virtual_device ? DIO5312UDP_VIRTUAL_MODEL : DIO5312UDP_MODEL;
  const DWORD values[5] = {comm_device_iptype(model), static_cast<DWORD>(device_no), d.ipaddress,
                           comm_device_default_ipport(model), 0};
  gpi_hooks.zez_data_event(0, event, __LINE__, nullptr, nullptr, 5, values);
  d.zez_rx_report_gtick = exec_time_stamp();
  if (d.zez_rx_report_gtick == 0) d.zez_rx_report_gtick = 1;
}

void socket_event(WORD device_no, WORD model, WORD event) {
  const DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  const DWORD values[4] = {comm_device_iptype(model), static_cast<DWORD>(device_no), d.ipaddress,
                           comm_device_default_ipport(model)};
  gpi_hooks.zez_data_event(0, event, __LINE__, nullptr, nullptr, 4, values);
}

// Transport processing of the head slot: TRUE when it is to be handed up.
BOOL transport_process() {
  DIO5312UDP_BUFCTRL& slot = head_slot();
  DIO5312UDP_HEADER& h = slot.message.header;
  const WORD device_no = device_extract(slot);
  if (device_no == DIO5312_DEVICE_NONE) {
    if (h.cmd & DIO5312UDP_CMD_BROADCAST) return TRUE;
    REPORT_ERROR(RPT_SOFTWARE, "Message received from unknown device");
    release("");
    return FALSE;
  }
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  if (d.comled_handle < COMLED_HANDLES) _comled_update(d.comled_handle, kDio5312udpLedRxMs, __FILE__, __LINE__);
  // Where its packet is taken (its reset answer applied with it), so that the return is
  // reported once the transport stops resetting the device.
  dio5312udp_report_back(device_no);
  if (dbg_test_mode == 2 && dbg_test_command != 0) {
    dbg_test_command = 0;
    h.cmd |= DIO5312UDP_CMD_RESET;
    if (dio5312udp_trace()) dbg_printf("\n5312: simulating reset from remote device ");
  }
  if (h.cmd & DIO5312UDP_CMD_ILLEGAL) {
    if (dio5312udp_trace())
      dbg_printf("\n5312UDP(%02d): %08lx: sending reset (illegal header) ", device_no,
                 static_cast<unsigned long>(d.ipaddress));
    release("No RX buffer found to process ");
    send_reset(device_no);
    notify(device_no, DIO5312EVT_RESET, __LINE__);
    return FALSE;
  }
  d.remote_device_index = h.didx;
  if (h.cmd & (DIO5312UDP_CMD_RESET | DIO5312UDP_CMD_RESET_ACK)) {
    dio5312udp_device_reset(0, device_no, __LINE__);
    if (h.cmd & DIO5312UDP_CMD_RESET) {
      send_reset_ack(device_no);
      d.tx_offline_timer = DIO5312UDP_RESET_MS;
      exec_elapsed_time(&d.tx_offline_gtick);
      notify(device_no, DIO5312EVT_RESETDONE, __LINE__);
    }
    if (h.cmd & DIO5312UDP_CMD_RESET_ACK) {
      d.tx_reset_timer = 0;
      d.tx_reset_counter = 0;
      exec_elapsed_time(&d.tx_timer_gtick);
      notify(device_no, DIO5312EVT_RESETDONE, __LINE__);
    }
  } else if ((h.cmd & DIO5312UDP_CMD_ACK) && h.aseq == d.sequence_out) {
    if (d.tx_put == d.tx_get) {
      REPORT_ERROR(RPT_WARNING, "Unexpected ACK ");
    } else {
      d.sequence_out = dio5312udp_next_sequence(d.sequence_out);
      d.tx_get = static_cast<WORD>((d.tx_get + 1) % DIO5312UDP_TX_SLOTS);
      d.sequence_out_acknowledged = TRUE;
      d.tx_timer = 0;
      d.tx_retry = 0;
      exec_elapsed_time(&d.tx_timer_gtick);
      if (d.tx_put != d.tx_get) {
        d.tx_timestamp = d.tx_buffer[(d.tx_get + 1) % DIO5312UDP_TX_SLOTS].timestamp;
        notify(device_no, DIO5312EVT_TXMSG, __LINE__);
      } else {
        d.tx_timestamp = exec_time_stamp();
      }
    }
  } else if (h.cmd & DIO5312UDP_CMD_ACK) {
    if (dio5312udp_trace(0x04))
      dbg_printf("\n5312UDP(%02d): %08lx: ack rx'd with seq mismatch: aseq=%x devseq=%x ", device_no,
                 static_cast<unsigned long>(d.ipaddress), h.aseq, d.sequence_out);
  }
  if (!(h.cmd & DIO5312UDP_CMD_DATA)) {
    if (dio5312udp_trace(0x02)) dbg_printf("\n5312UDP(%02d): released cmd %02x ", device_no, h.cmd);
    release("");
    return FALSE;
  }
  if (h.mseq == 0) {
    release("");
    if (dio5312udp_trace())
      dbg_printf("\n5312UDP(%02d): %08lx: sending reset (zero sequence number) ", device_no,
                 static_cast<unsigned long>(d.ipaddress));
    send_reset(device_no);
    notify(device_no, DIO5312EVT_RESET, __LINE__);
    return FALSE;
  }
  if (dio5312udp_next_sequence(h.mseq) == d.sequence_in_expected) {
    if (dio5312udp_trace()) dbg_printf("\n5312UDP(%02d): udpRX: Message received multiple times.", device_no);
    const WORD mseq = h.mseq;
    release("");
    send_ack(device_no, mseq);
    return FALSE;
  }
  return TRUE;
}

// Keeps a datagram read into ring slot `put` (under cs_rx_buffer): prints it, notes the
// sender and makes it the put slot when it may be taken.
COMERR accept_slot(WORD put, unsigned size, DWORD address, WORD from_port) {
  DIO5312UDP_PORT& p = dio5312udp_port();
  DIO5312UDP_BUFCTRL& slot = p.rx_buffer[put];
  slot.size = static_cast<WORD>(size);
  if (p.msgprn) p.msgprn(p.socket, reinterpret_cast<const BYTE*>(&slot.message), slot.size);
  slot.ipaddress = address;
  slot.port = from_port;
  // A header too short to name the sender's index: the sender is found by address.
  if (size < DIO5312UDP_HEADER_SIZE)
    memset(reinterpret_cast<BYTE*>(&slot.message) + size, 0, DIO5312UDP_HEADER_SIZE - size);
  const WORD device_no = device_extract(slot);
  const bool known = device_no < DIO5312_DEVICES;
  if (from_port != DIO5312UDP_IPPORT && !(known && dio5312_is_virtual(0, device_no) < 8)) {
    if (dio5312udp_trace(0x08))
      dbg_printf("\n5312UDP(%02d): udpRX: packet from illegal address %08lx:%d ", 0,
                 static_cast<unsigned long>(address), from_port);
    return DIO5312UDP_ERR_NOTHING;
  }
  if (known) {
    dio5312com_UpdateTxBackgroundTimerForDevice(0, device_no);
    mark_event(dio5312udp_dev(device_no), COMUDP_EVT_RX);
    zez_report(device_no, UIPDEVT_UDPRX);
  }
  p.rx_put = put;
  return COMERR_OK;
}

}  // namespace

WORD dio5312udp_next_sequence(WORD n) {
  const WORD next = static_cast<WORD>(n + 1);
  return (next & 0x7FFF) == 0 ? 1 : next;
}

// ---- Port ----

void dio5312udp_init() {
  UDPInit();
  DIO5312UDP_PORT& p = dio5312udp_port();
  p.socket = DIO5312UDP_SOCKET_NONE;
  p.rx_put = p.rx_get = 0;
  for (DIO5312UDP_BUFCTRL& s : p.rx_buffer) memset(&s, 0, sizeof s);
  for (DIO5312UDP_REGISTRY_ENTRY& e : p.registry) e = {FALSE, 0, DIO5312_DEVICE_NONE};
  p.notify = nullptr;
  p.msgprn = nullptr;
  for (DIO5312UDP_DEVICE& d : p.device_ctrl) {
    d.obj_device = 0xFFFF;
    d.tx_timer = d.tx_reset_timer = d.tx_reset_counter = d.tx_offline_timer = 0;
    d.tx_timer_gtick = d.tx_offline_gtick = 0;
    d.tx_retry = 0;
    d.remote_device_index = 0;
    d.ipaddress = 0;
    d.sequence_in_expected = 1;
    d.sequence_in_received = d.sequence_in_acknowledged = 0;
    d.sequence_out = 1;
    d.sequence_out_acknowledged = TRUE;
    d.tx_put = d.tx_get = 0;
    d.tx_timestamp = 0;
    d.comled_handle = 0xFFFF;
    d.device_name[0] = '\0';
    {
      std::lock_guard<std::mutex> hold(d.cs_event_flag);
      d.event_flag = 0;
    }
    d.zez_tx_report_gtick = d.zez_rx_report_gtick = 0;
    d.virtual_device = FALSE;
    d.tx_retry_timeout = 50;
    for (DIO5312UDP_BUFCTRL& s : d.tx_buffer) memset(&s, 0, sizeof s);
  }
}

void dio5312udp_port_setup(WORD port_idx, DIO5312UDP_NOTIFY notify_fnc, DIO5312UDP_MSGPRN msgprn) {
  if (bad_port(port_idx)) return;
  DIO5312UDP_PORT& p = dio5312udp_port();
  if (p.socket >= DIO5312UDP_SOCKET_NONE) {
    WORD handle = DIO5312UDP_SOCKET_NONE;
    if (_UDPInstall(0, DIO5312UDP_IPPORT, TRUE, &handle, kPacketId) == COMERR_OK) {
      p.socket = handle;
    } else {
      REPORT_ERROR(RPT_WARNING, "5312: UDP port 10016 could not be opened");
      p.socket = DIO5312UDP_SOCKET_NONE;
    }
  }
  p.notify = notify_fnc;
  p.msgprn = msgprn;
}

void dio5312udp_port_remove(WORD port_idx) {
  if (bad_port(port_idx)) return;
  DIO5312UDP_PORT& p = dio5312udp_port();
  if (p.socket < DIO5312UDP_SOCKET_NONE) UDPUninstall(p.socket);
  p.socket = DIO5312UDP_SOCKET_NONE;
}

// ---- Devices ----

void dio5312udp_device_reset(WORD port_idx, WORD device_no, int line) {
  if (bad_device(port_idx, device_no)) return;
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  if (dio5312udp_trace(0x04)) dbg_printf("\n5312UDP(%02d): device reset (%d) ", device_no, line);
  d.sequence_in_expected = 1;
  d.sequence_in_received = 0;
  d.sequence_in_acknowledged = 0;
  d.sequence_out = 1;
  d.sequence_out_acknowledged = TRUE;
  d.tx_put = d.tx_get = 0;
  d.tx_retry = 0;
  d.tx_timer = 0;
  d.tx_timestamp = exec_time_stamp();
}

WORD dio5312udp_device_setup(WORD model, WORD port_idx, WORD device_no, const char* device_name, DWORD ipaddress) {
  if (bad_device(port_idx, device_no)) return DIO5312_DEVICE_NONE;
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  const WORD known = registry_find(ipaddress);
  if (known == device_no) return device_no;
  if (known == DIO5312_DEVICE_NONE) {
    if (dio5312udp_trace()) dbg_printf("\ndio5312udp_device_setup: (new) ");
  } else {
    if (dio5312udp_trace()) dbg_printf("\ndio5312udp_device_setup: (replaced) ");
    registry_delete(dio5312udp_dev(known).obj_device);
    dio5312udp_dev(known).obj_device = 0xFFFF;
  }
  if (d.obj_device != 0xFFFF) registry_delete(d.obj_device);
  d.obj_device = registry_create(ipaddress, device_no);
  d.tx_timer_gtick = d.tx_offline_gtick = 0;
  d.tx_timer = 0;
  d.remote_device_index = 0;
  snprintf(d.device_name, sizeof d.device_name, "%s", device_name ? device_name : "");
  d.ipaddress = ipaddress;
  d.sequence_in_expected = 1;
  d.sequence_in_received = d.sequence_in_acknowledged = 0;
  d.sequence_out = 1;
  d.sequence_out_acknowledged = TRUE;
  d.tx_retry = 0;
  d.zez_tx_report_gtick = d.zez_rx_report_gtick = 0;
  d.send_error = 0;
  d.away_reported = FALSE;
  d.away_error = 0;
  d.virtual_device = model == DIO5312UDP_VIRTUAL_MODEL;
  d.tx_retry_timeout = static_cast<LONG>(dio5312udp_tx_retry_time[d.virtual_device ? 1 : 0]);
  if (d.comled_handle == 0xFFFF)
    d.comled_handle = _comled_register3(model, 0, kDio5312udpLedMs, ipaddress, 0, d.device_name, __FILE__, __LINE__);
  if (d.comled_handle < COMLED_HANDLES) _comled_update(d.comled_handle, kDio5312udpLedMs, __FILE__, __LINE__);
  if (model == DIO5312UDP_MODEL || model == DIO5312UDP_VIRTUAL_MODEL) socket_event(device_no, model, UIPDEVT_NEW_SOCKET);
  return known;
}

void dio5312udp_device_update(WORD port_idx, WORD device_no, DWORD ipaddress) {
  if (bad_device(port_idx, device_no)) return;
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  const DWORD old_address = d.ipaddress;
  if (d.obj_device == 0xFFFF)
    d.obj_device = registry_create(ipaddress, device_no);
  else
    dio5312udp_port().registry[d.obj_device].ipaddress = ipaddress;
  d.ipaddress = ipaddress;
  if (old_address != ipaddress) forget_address(old_address);
}

void dio5312udp_device_remove(WORD port_idx, WORD device_no) {
  if (bad_device(port_idx, device_no)) return;
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  // The address leaves the registry with the device: kept, it would still name this
  // slot, and a packet from it would be taken for a device that is gone.
  if (d.obj_device != 0xFFFF) registry_delete(d.obj_device);
  d.obj_device = 0xFFFF;
  // What was still to go to the device goes no more (nor its retries and resets).
  dio5312udp_device_reset(port_idx, device_no, __LINE__);
  d.tx_reset_timer = 0;
  d.tx_reset_counter = 0;
  d.tx_offline_timer = 0;
  d.send_error = 0;
  d.away_reported = FALSE;
  d.away_error = 0;
  const DWORD old_address = d.ipaddress;
  d.ipaddress = 0;
  forget_address(old_address);
  // A device whose LED could not be registered at its set-up has none to give back.
  if (d.comled_handle < COMLED_HANDLES) comled_unregister(d.comled_handle);
  d.comled_handle = 0xFFFF;
  socket_event(device_no, DIO5312UDP_MODEL, UIPDEVT_DEL_SOCKET);
}

void dio5312udp_device_shutdown(WORD port_idx, WORD device_no) {
  if (bad_device(port_idx, device_no)) return;
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  d.zez_tx_report_gtick = d.zez_rx_report_gtick = 0;
  dio5312udp_device_remove(port_idx, device_no);
}

void dio5312udp_device_restart(WORD port_idx, WORD device_no) {
  if (bad_device(port_idx, device_no)) return;
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  if (d.comled_handle == 0xFFFF)
    d.comled_handle =
        _comled_register3(DIO5312UDP_MODEL, 0, kDio5312udpLedMs, d.ipaddress, 0, d.device_name, __FILE__, __LINE__);
  d.zez_tx_report_gtick = d.zez_rx_report_gtick = 0;
  if (d.comled_handle < COMLED_HANDLES) _comled_update(d.comled_handle, kDio5312udpLedMs, __FILE__, __LINE__);
  socket_event(device_no, DIO5312UDP_MODEL, UIPDEVT_NEW_SOCKET);
}

WORD dio5312udp_device_find(WORD port_idx, DWORD ipaddress) {
  if (bad_port(port_idx)) return DIO5312_DEVICE_NONE;
  return registry_find(ipaddress);
}

DWORD dio5312udp_device_ipaddress(WORD port_idx, WORD device_no) {
  if (bad_device(port_idx, device_no)) return 0;
  const OBJIDX entry = dio5312udp_dev(device_no).obj_device;
  return entry < DIO5312_DEVICES && dio5312udp_port().registry[entry].used ? dio5312udp_port().registry[entry].ipaddress
                                                                           : 0;
}

BOOL dio5312dp_device_ready(WORD port_idx, WORD device_no) {
  if (bad_device(port_idx, device_no)) return FALSE;
  const DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  const bool room = (d.tx_put + 1) % DIO5312UDP_TX_SLOTS != d.tx_get;
  return room && d.tx_offline_timer <= 0;
}

void dio5312udp_tick(WORD) {}

DWORD dio5312udp_parameter_set(WORD type, DWORD value) {
  if (type != 1 && type != 2) return 0xFFFF;
  dio5312udp_tx_retry_time[type - 1] = value;
  return value;
}

// ---- Receiving ----

COMERR dio5312udp_receive(WORD port_idx, DWORD timeout) {
  if (bad_port(port_idx)) return DIO5312UDP_ERR_NOTHING;
  DIO5312UDP_PORT& p = dio5312udp_port();
  if (p.socket >= DIO5312UDP_SOCKET_NONE) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    return DIO5312UDP_ERR_NOTHING;
  }
  if (UDPReceiveWait(p.socket, timeout) != COMERR_OK) return DIO5312UDP_ERR_NOTHING;
  std::unique_lock<std::recursive_mutex> hold(p.cs_rx_buffer);
  const WORD put = static_cast<WORD>((p.rx_put + 1) % DIO5312UDP_RX_SLOTS);
  if (put == p.rx_get) {
    p.rx_put = p.rx_get = 0;
    if (dio5312udp_trace()) dbg_printf("\n5312UDP(%02d): out of receive buffers ", port_idx);
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    return DIO5312UDP_ERR_FULL;
  }
  DIO5312UDP_BUFCTRL& slot = p.rx_buffer[put];
  DWORD address = 0;
  WORD from_port = 0;
  unsigned size = sizeof slot.message;
  if (UDPReceivePacket(p.socket, &address, &from_port, reinterpret_cast<BYTE*>(&slot.message), &size) != COMERR_OK)
    return DIO5312UDP_ERR_NOTHING;
  return accept_slot(put, size, address, from_port);
}

COMERR dio5312udp_receive_datagram(WORD port_idx, const BYTE* datagram, unsigned size, DWORD address, WORD from_port) {
  if (bad_port(port_idx)) return DIO5312UDP_ERR_NOTHING;
  DIO5312UDP_PORT& p = dio5312udp_port();
  std::lock_guard<std::recursive_mutex> hold(p.cs_rx_buffer);
  const WORD put = static_cast<WORD>((p.rx_put + 1) % DIO5312UDP_RX_SLOTS);
  if (put == p.rx_get) return DIO5312UDP_ERR_FULL;
  if (size >= sizeof(DIO5312UDP_MESSAGE)) size = sizeof(DIO5312UDP_MESSAGE) - 1;
  memcpy(&p.rx_buffer[put].message, datagram, size);
  return accept_slot(put, size, address, from_port);
}

void dio5312udp_rx_buffer_lock(WORD port_idx) {
  if (!bad_port(port_idx)) dio5312udp_port().cs_rx_buffer.lock();
}
void dio5312udp_rx_buffer_unlock(WORD port_idx) {
  if (!bad_port(port_idx)) dio5312udp_port().cs_rx_buffer.unlock();
}

BOOL dio5312udp_receive_open(WORD port_idx, WORD* device_no, BYTE** data, WORD* length) {
  *device_no = DIO5312_DEVICE_NONE;
  if (bad_port(port_idx)) return FALSE;
  DIO5312UDP_PORT& p = dio5312udp_port();
  std::lock_guard<std::recursive_mutex> hold(p.cs_rx_buffer);
  if (p.rx_get == p.rx_put) return FALSE;
  DIO5312UDP_BUFCTRL& slot = head_slot();
  // A datagram shorter than the header, or claiming more data than it carries, is
  // released unread: nothing above may read past what arrived.
  if (slot.size < DIO5312UDP_HEADER_SIZE ||
      slot.message.header.length > slot.size - DIO5312UDP_HEADER_SIZE) {
    if (dio5312udp_trace())
      dbg_printf("\n5312UDP: %08lx: malformed datagram (%u bytes) released ",
                 static_cast<unsigned long>(slot.ipaddress), static_cast<unsigned>(slot.size));
    release("");
    return FALSE;
  }
  if (!transport_process()) return FALSE;
  const WORD found = device_extract(slot);
  if (found >= DIO5312_DEVICES) {
    release("");
    return FALSE;
  }
  *device_no = found;
  *data = slot.message.data;
  *length = slot.message.header.length;
  return TRUE;
}

void dio5312udp_receive_close(WORD port_idx, WORD device_no) {
  if (bad_port(port_idx)) return;
  if (device_no >= DIO5312_DEVICES) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  DIO5312UDP_PORT& p = dio5312udp_port();
  std::lock_guard<std::recursive_mutex> hold(p.cs_rx_buffer);
  if (p.rx_get == p.rx_put) {
    REPORT_ERROR(RPT_SOFTWARE, "No RX buffer found to release ");
    return;
  }
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  const WORD mseq = head_slot().message.header.mseq;
  if (mseq == d.sequence_in_expected) {
    d.sequence_in_expected = dio5312udp_next_sequence(d.sequence_in_expected);
    d.sequence_in_received = mseq;
    if (p.notify)
      notify(device_no, DIO5312EVT_TXMSG, __LINE__);
    else
      REPORT_ERROR(RPT_FATAL, "");
  } else if ((static_cast<WORD>(mseq + 1) & 0x7FFF) != 0 && static_cast<WORD>(mseq + 1) != d.sequence_in_expected) {
    if (dio5312udp_trace())
      dbg_printf("\n5312UDP(%02d): (%08lx): sending reset (illegal sequence number rcvd=%d exp=%d ) ", device_no,
                 static_cast<unsigned long>(d.ipaddress), mseq, d.sequence_in_expected);
    send_reset(device_no);
    notify(device_no, DIO5312EVT_RESET, __LINE__);
  }
  release("No RX buffer found to release ");
}

void dio5312udp_receive_next(WORD port_idx) {
  if (bad_port(port_idx)) return;
  DIO5312UDP_PORT& p = dio5312udp_port();
  std::lock_guard<std::recursive_mutex> hold(p.cs_rx_buffer);
  if (p.rx_get != p.rx_put && p.notify) notify(DIO5312_DEVICE_NONE, DIO5312EVT_RXMSG, __LINE__);
}

// ---- Sending ----

COMERR dio5312udp_send_open(WORD port_idx, WORD device_no, BYTE** data, WORD* length) {
  if (bad_device(port_idx, device_no)) return DIO5312UDP_ERR_FULL;
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  const DWORD a = d.ipaddress;
  if (d.tx_reset_timer > 0) {
    if (dio5312udp_trace(0x10))
      dbg_printf("\n5312UDP(%02d): udpSndOpen: Busy on reset %d.%d.%d.%d", device_no, int(a >> 24), int((a >> 16) & 255),
                 int((a >> 8) & 255), int(a & 255));
    return DIO5312UDP_ERR_RESET;
  }
  const WORD next = static_cast<WORD>((d.tx_put + 1) % DIO5312UDP_TX_SLOTS);
  if (next == d.tx_get) {
    if (dio5312udp_trace(0x10))
      dbg_printf("\n5312UDP(%02d): udpSndOpen: No TX buffers %d.%d.%d.%d", device_no, int(a >> 24), int((a >> 16) & 255),
                 int((a >> 8) & 255), int(a & 255));
    return DIO5312UDP_ERR_FULL;
  }
  *data = d.tx_buffer[next].message.data;
  *length = DIO5312UDP_DATA_SIZE;
  return COMERR_OK;
}

void dio5312udp_send_close(WORD port_idx, WORD device_no, WORD length, DWORD timeout) {
  if (bad_device(port_idx, device_no)) return;
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  const WORD next = static_cast<WORD>((d.tx_put + 1) % DIO5312UDP_TX_SLOTS);
  if (next == d.tx_get || length > DIO5312UDP_DATA_SIZE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  DIO5312UDP_BUFCTRL& slot = d.tx_buffer[next];
  DIO5312UDP_HEADER& h = slot.message.header;
  memcpy(h.packetid, kPacketId, sizeof h.packetid);
  h.cmd = DIO5312UDP_CMD_DATA;
  h.mseq = 0;
  h.aseq = 0;
  h.didx = static_cast<WORD>(device_no + 1);
  h.sidx = d.remote_device_index;
  h.length = length;
  slot.ipaddress = d.ipaddress;
  // The retry state belongs to the packet in flight: only a packet queued on an empty
  // queue starts it afresh, so one behind it never stops its retransmission.
  if (d.tx_put == d.tx_get) {
    d.tx_retry = 0;
    d.tx_timer = static_cast<LONG>(timeout);
    exec_elapsed_time(&d.tx_timer_gtick);
  }
  slot.timestamp = exec_time_stamp();
  // The queue time of the oldest unacknowledged packet: this one, when the queue was empty.
  if (d.tx_put == d.tx_get) d.tx_timestamp = slot.timestamp;
  d.tx_put = next;
  if ((d.tx_put + 1) % DIO5312UDP_TX_SLOTS != d.tx_get) notify(device_no, DIO5312EVT_TXMSG, __LINE__);
}

BOOL dio5312udp_transmit(WORD port_idx, WORD device_no) {
  if (bad_device(port_idx, device_no)) return FALSE;
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  const unsigned long a = d.ipaddress;
  BOOL sent = FALSE;
  if (d.tx_offline_timer > 0) count_down(&d.tx_offline_timer, &d.tx_offline_gtick);
  bool go_on = true;
  if (d.tx_reset_timer > 0) {
    count_down(&d.tx_reset_timer, &d.tx_timer_gtick);
    if (d.tx_reset_timer > 0) return FALSE;
    d.tx_reset_counter += 1;
    if (d.tx_reset_counter < DIO5312UDP_RESET_TRIES) {
      start_reset_wait(d);
      if (dio5312udp_trace())
        dbg_printf("\n5312UDP(%02d): %08lx: sending reset (previous reset unanswered) ", device_no, a);
      send_reset(device_no);
      dio5312udp_report_away(device_no);
      return TRUE;
    }
    d.tx_reset_timer = 0;
    d.tx_reset_counter = 0;
    exec_elapsed_time(&d.tx_timer_gtick);
    if (dio5312udp_trace())
      dbg_printf("\n5312UDP(%02d): %08lx: reset abort - return to normal operation  ", device_no, a);
    notify(device_no, DIO5312EVT_RESETDONE, __LINE__);
    go_on = false;
  }
  if (go_on) {
    DIO5312UDP_BUFCTRL& head = d.tx_buffer[(d.tx_get + 1) % DIO5312UDP_TX_SLOTS];
    if (d.tx_put == d.tx_get) {
      d.tx_retry = 0;
      d.tx_timer = 0;
      exec_elapsed_time(&d.tx_timer_gtick);
      sent = send_pending_ack(device_no);
    } else if (d.tx_retry > 4) {
      dio5312udp_device_reset(port_idx, device_no, __LINE__);
      d.tx_reset_counter = 0;
      start_reset_wait(d);
      if (dio5312udp_trace())
        dbg_printf("\n5312UDP(%02d): %08lx: sending reset on third transmit retry ", device_no, a);
      notify(device_no, DIO5312EVT_RESET, __LINE__);
      send_reset(device_no);
      dio5312udp_report_away(device_no);
      return TRUE;
    } else if (d.tx_retry > 0) {
      count_down(&d.tx_timer, &d.tx_timer_gtick);
      if (d.tx_timer <= 0) {
        d.tx_retry += 1;
        d.tx_timer = d.tx_retry_timeout;
        if (dio5312udp_trace()) dbg_printf("\n5312UDP(%02d): %08lx: tx retry ", device_no, a);
        send_head(device_no);
        sent = TRUE;
      } else {
        sent = send_pending_ack(device_no);
      }
    } else if (d.sequence_out_acknowledged) {
      d.tx_retry = 1;
      d.tx_timer = d.tx_retry_timeout;
      exec_elapsed_time(&d.tx_timer_gtick);
      head.message.header.mseq = d.sequence_out;
      d.sequence_out_acknowledged = FALSE;
      send_head(device_no);
      sent = TRUE;
    } else {
      sent = send_pending_ack(device_no);
    }
  }
  // Queue time-out: the oldest unacknowledged packet waited too long.
  if (d.tx_put == d.tx_get) {
    d.tx_timestamp = exec_time_stamp();
  } else if (exec_elapsed_check(d.tx_timestamp) > DIO5312UDP_QUEUE_TIMEOUT_MS - 1) {
    const LONG waited = exec_elapsed_check(d.tx_timestamp);
    dio5312udp_device_reset(port_idx, device_no, __LINE__);
    start_reset_wait(d);
    if (dio5312udp_trace())
      dbg_printf("\n5312UDP(%02d): %08lx: sending reset (transmit buffer timeout %d) ", device_no, a,
                 static_cast<int>(waited));
    send_reset(device_no);
    notify(device_no, DIO5312EVT_RESET, __LINE__);
    dio5312udp_report_away(device_no);
    sent = TRUE;
  }
  return sent;
}

// ---- Front panel ----

UINT comudpROQ_event_flag(WORD device_handle) {
  const WORD port_no = static_cast<WORD>(device_handle / kHandleSpan);
  const WORD device_no = static_cast<WORD>(device_handle % kHandleSpan);
  if (!TCPIP_installed || port_no != 0 || device_no >= DIO5312_DEVICES) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  std::lock_guard<std::mutex> hold(d.cs_event_flag);
  const UINT flags = d.event_flag;
  d.event_flag = 0;
  return flags;
}

void dio5312udp_comled_update(WORD port_idx, WORD device_no) {
  if (!TCPIP_installed || port_idx != 0 || device_no >= DIO5312_DEVICES) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  const DIO5312UDP_DEVICE& d = dio5312udp_dev(device_no);
  if (d.comled_handle < COMLED_HANDLES) _comled_update(d.comled_handle, kDio5312udpLedMs, __FILE__, __LINE__);
}
