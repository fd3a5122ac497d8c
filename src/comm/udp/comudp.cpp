// Packet-id UDP layer (see comudp.h).
#include "comm/udp/comudp.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "comm/udp/comudp_internal.h"
#include "platform/dbgout.h"
#include "platform/report.h"

using comudp::trace_on;
using comudp::V_GENERAL;
using comudp::Wait;

COMUDP_CTRL comudp_ctrl[COMUDP_HANDLES];
COMUDP_NETWORK_ADAPTER comudp_tx_adapter[COMUDP_ADAPTERS] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};

namespace {

constexpr DWORD BROADCAST = 0xFFFFFFFF;

std::mutex comudp_debug_mx;
std::mutex comudp_event_mx;
comudp::FreeStack free_handles;
bool free_handles_filled = false;

void set_event(COMUDP_CTRL& rec, UINT bit) {
  std::lock_guard<std::mutex> lock(comudp_event_mx);
  rec.event_flag |= bit;
}

bool installed(WORD handle) { return handle < COMUDP_HANDLES && comudp_ctrl[handle].hsock[0] >= 0; }

void stamp(const COMUDP_CTRL& rec, BYTE* buffer, unsigned length) {
  const size_t id = strnlen(rec.packetid, COMUDP_PACKETID_SIZE - 1);
  memcpy(buffer, rec.packetid, id < length ? id : length);
}

// One datagram taken from the receive socket and checked: by the packet id, or
// (`by_port`) by the sender's port; steps shared by the receives.
COMERR take_datagram(WORD handle, DWORD* address, WORD* port, BYTE* buffer, unsigned* length, const char* who,
                     bool by_port) {
  COMUDP_CTRL& rec = comudp_ctrl[handle];
  DWORD from = 0;
  WORD from_port = 0;
  const long n = comudp::receive_one(rec.hsock[0], buffer, *length, &from, &from_port);
  if (n == comudp::RECEIVE_NOTHING) return COMERR_RCVTIMEOUT;
  if (n < 0) {
    if (trace_on(V_GENERAL))
      dbg_printf(by_port ? "\nCOMUDP: UDPRxBuffer3 - Sockerr receiving datagram" : "\nCOMUDP: Sockerr receiving datagram");
    return COMUDP_ERR_WAIT;
  }
  const unsigned received = static_cast<unsigned>(n);
  if (by_port && from_port != rec.ip_port) {
    if (trace_on(V_GENERAL))
      dbg_printf("\nCOMUDP: UDPRxBuffer3 - datagram received on unknown port %d ", static_cast<int>(from_port));
    return COMUDP_ERR_PORT;
  }
  if (!by_port && !comudp_packet_id_matches(handle, buffer, received)) {
    comudp_print_message("RXER", from, from_port, buffer, received);
    return COMERR_IDNOTFOUND;
  }
  if (address) *address = from;
  if (port) *port = from_port;
  *length = received;
  if (!by_port && trace_on(V_GENERAL))
    dbg_printf("\n%s RX: remoteIP=0x%x,0x%x RemPort=%x ", who, static_cast<unsigned>(htonl(from)),
               static_cast<unsigned>(from), static_cast<unsigned>(from_port));
  comudp_print_message("RX", from, from_port, buffer, received);
  set_event(rec, COMUDP_EVT_RX);
  return COMERR_OK;
}

COMERR wait_readable(const COMUDP_CTRL& rec, DWORD timeout, WORD timeout_bit, const char* timeout_text,
                     const char* error_text) {
  switch (comudp::wait_socket(rec.hsock[0], false, timeout)) {
    case Wait::READY:
      return COMERR_OK;
    case Wait::TIMEOUT:
      if (trace_on(timeout_bit)) dbg_printf(timeout_text, static_cast<int>(rec.ip_port));
      return COMERR_RCVTIMEOUT;
    default:
      if (trace_on(V_GENERAL)) dbg_printf(error_text, errno);
      return COMUDP_ERR_WAIT;
  }
}

COMERR wait_writable(SOCKET s, DWORD timeout, const char* error_text) {
  switch (comudp::wait_socket(s, true, timeout)) {
    case Wait::READY:
      return COMERR_OK;
    case Wait::TIMEOUT:
      if (trace_on(V_GENERAL)) dbg_printf("\nCOMUDP: Timeout sending datagram");
      return COMERR_SNDTIMEOUT;
    default:
      if (trace_on(V_GENERAL)) dbg_printf(error_text, errno);
      return COMUDP_ERR_WAIT;
  }
}

COMERR comudp_bad_handle() { return COMERR_BADHANDLE; }

}  // namespace

// ---- Start-up ----

void UDPInit2() {
  for (COMUDP_NETWORK_ADAPTER& a : comudp_tx_adapter) {
    comudp::close_socket(&a.hsock);
    a = {-1, 0, 0};
  }
}

void UDPInit() {
  for (COMUDP_CTRL& rec : comudp_ctrl) {
    if (free_handles_filled) {
      comudp::close_socket(&rec.hsock[0]);
      comudp::close_socket(&rec.hsock[1]);
    }
    rec = {{-1, -1}, FALSE, 0, 0, ""};
  }
  free_handles.fill();
  free_handles_filled = true;
  std_printf("\nUDP handler uses PacketID header ");
}

// ---- Handles ----

COMERR _UDPInstall(WORD, WORD ip_port, BOOL blocking, WORD* handle, const char* packetid) {
  WORD h = COMUDP_HANDLES;
  if (!free_handles.pop(&h)) {
    if (trace_on(V_GENERAL)) dbg_printf("\nCOMUDP: Can't create local handle");
    return COMERR_NOHANDLE;
  }
  COMUDP_CTRL& rec = comudp_ctrl[h];
  rec.blocking = blocking;
  rec.ip_port = ip_port;
  rec.event_flag = 0;
  memset(rec.packetid, 0, sizeof rec.packetid);
  if (packetid) strncpy(rec.packetid, packetid, COMUDP_PACKETID_SIZE - 1);
  COMERR code = COMERR_OK;
  rec.hsock[0] = comudp::open_socket(&code);
  if (rec.hsock[0] >= 0 && !comudp::bind_socket(rec.hsock[0], 0, ip_port)) {
    if (trace_on(V_GENERAL)) dbg_printf("\nCOMUDP: Can't assign local port number %d", static_cast<int>(ip_port));
    code = COMUDP_ERR_BIND;
  }
  if (code == COMERR_OK) rec.hsock[1] = comudp::open_socket(&code);
  if (code == COMERR_SOCKCREATE && trace_on(V_GENERAL)) dbg_printf("\nCOMUDP: Can't create socket");
  if (code == COMERR_NONBLOCK && trace_on(V_GENERAL)) dbg_printf("\nCOMUDP: Can't put socket in non-blocking mode");
  if (code != COMERR_OK) {
    comudp::close_socket(&rec.hsock[0]);
    comudp::close_socket(&rec.hsock[1]);
    free_handles.push(h);
  }
  *handle = h;
  return code;
}

COMERR UDPUninstall(WORD handle) {
  if (!installed(handle)) {
    // Pushing it would put the handle on the free stack twice: two users would later
    // share one socket.
    REPORT_ERROR(RPT_SOFTWARE, "UDPUninstall: handle not installed");
    return COMERR_OK;
  }
  COMUDP_CTRL& rec = comudp_ctrl[handle];
  comudp::close_socket(&rec.hsock[0]);
  comudp::close_socket(&rec.hsock[1]);
  free_handles.push(handle);
  return COMERR_OK;
}

BOOL comudp_set_tx_network_adapter(WORD ip_port) {
  const int count = comtcpip_number_network_devices < COMUDP_ADAPTERS ? comtcpip_number_network_devices : COMUDP_ADAPTERS;
  for (int i = 0; i < count; i++) {
    COMUDP_NETWORK_ADAPTER& a = comudp_tx_adapter[i];
    comudp::close_socket(&a.hsock);
    a.hsock = _socket(AF_INET, SOCK_DGRAM, 0, __FILE__, __LINE__);
    if (!comudp::broadcast_on(a.hsock)) {
      if (trace_on(V_GENERAL)) dbg_printf("Error in receiving Broadcast option");
      comudp::close_socket(&a.hsock);
      return FALSE;
    }
    if (!comudp::bind_socket(a.hsock, a.ip_address, ip_port)) {
      if (trace_on(V_GENERAL)) dbg_printf("\nCOMUDP: Can't assign local port number");
      comudp::close_socket(&a.hsock);
      return FALSE;
    }
  }
  return TRUE;
}

// ---- Receiving ----

COMERR _UDPReceiveBuffer(WORD handle, DWORD* address, WORD* port, BYTE* buffer, unsigned* length, DWORD timeout) {
  if (handle >= COMUDP_HANDLES || !buffer || !length) return comudp_bad_handle();
  const COMERR waited = wait_readable(comudp_ctrl[handle], timeout, comudp::V_RX_TIMEOUT,
                                      "\nCOMUDP: Timeout receiving datagram on port %d",
                                      "\nCOMUDP: Error %d calling select() for receiving");
  if (waited != COMERR_OK) return waited;
  return take_datagram(handle, address, port, buffer, length, "_UDPReceiveBuffer", false);
}

COMERR UDPReceivePacket(WORD handle, DWORD* address, WORD* port, BYTE* buffer, unsigned* length) {
  if (handle >= COMUDP_HANDLES || !buffer || !length) return comudp_bad_handle();
  return take_datagram(handle, address, port, buffer, length, "UDPReceivePacket", false);
}

COMERR UDPReceiveWait(WORD handle, DWORD timeout) {
  if (handle >= COMUDP_HANDLES) return comudp_bad_handle();
  return wait_readable(comudp_ctrl[handle], timeout, comudp::V_RX_TIMEOUT,
                       "\nCOMUDP: Timeout receiving datagram on port %d",
                       "\nCOMUDP: Error %d calling select() for receiving");
}

COMERR UDPReceiveBuffer3(WORD handle, DWORD* address, WORD* port, BYTE* buffer, unsigned* length, DWORD timeout) {
  if (handle >= COMUDP_HANDLES || !buffer || !length) return comudp_bad_handle();
  const COMERR waited = wait_readable(comudp_ctrl[handle], timeout, comudp::V_RX_TIMEOUT3, "\nCOMUDP: Receive timeout on port %d",
                                      "\nCOMUDP: Receive error %d from select() ");
  if (waited != COMERR_OK) return waited;
  return take_datagram(handle, address, port, buffer, length, "UDPReceiveBuffer3", true);
}

// ---- Sending ----

COMERR _UDPSendBuffer2(WORD handle, DWORD address, WORD port, BYTE* buffer, unsigned length, DWORD timeout,
                       BOOL broadcast_allowed, BOOL broadcast_disallowed) {
  if (handle >= COMUDP_HANDLES || (!buffer && length)) return comudp_bad_handle();
  COMUDP_CTRL& rec = comudp_ctrl[handle];
  stamp(rec, buffer, length);
  comudp_print_message("TX", address, rec.ip_port, buffer, length);
  const WORD to_port = port ? port : rec.ip_port;
  // A device this handle talks to answers at the handle's own port.
  if (!broadcast_allowed) comudp::learn_peer(rec.hsock[0], address);
  if (comtcpip_number_network_devices < 2 || broadcast_disallowed) {
    const COMERR waited = wait_writable(rec.hsock[1], timeout, "\nCOMUDP: Error %d calling select() for sending (1) ");
    if (waited != COMERR_OK) return waited;
    DWORD to = address;
    if (broadcast_allowed) {
      if (!comudp::broadcast_on(rec.hsock[1])) {
        if (trace_on(V_GENERAL)) dbg_printf("Error in setting Broadcast option");
        return COMUDP_ERR_WAIT;
      }
      to = BROADCAST;
    }
    if (!comudp::send_one(rec.hsock[1], to, to_port, buffer, length)) return COMUDP_ERR_SEND;
  } else {
    const DWORD to = broadcast_allowed ? BROADCAST : address;
    const int count = comtcpip_number_network_devices < COMUDP_ADAPTERS ? comtcpip_number_network_devices : COMUDP_ADAPTERS;
    int sent = 0;
    for (int i = 0; i < count; i++) {
      const SOCKET s = comudp_tx_adapter[i].hsock;
      if (s < 0) {
        // No broadcast socket (never opened, or after a failed open): sending on -1,
        // or on a descriptor that is not ours, must not happen.
        if (trace_on(V_GENERAL)) dbg_printf("\nCOMUDP: adapter %d has no socket - skipped ", i);
        continue;
      }
      const COMERR waited = wait_writable(s, timeout, "\nCOMUDP: Error %d calling select() for sending (2) ");
      if (waited != COMERR_OK) return waited;
      if (!comudp::broadcast_on(s)) {
        REPORT_ERROR(RPT_WARNING, strerror(errno));
        if (trace_on(V_GENERAL)) dbg_printf("Error in setting Broadcast option");
        return COMUDP_ERR_WAIT;
      }
      if (!comudp::send_one(s, to, to_port, buffer, length)) {
        if (trace_on(V_GENERAL)) dbg_printf("\nCOMUDP: Error %d calling sendto()", errno);
        return COMUDP_ERR_SEND;
      }
      sent++;
    }
    if (sent == 0) return COMUDP_ERR_SEND;
  }
  set_event(rec, COMUDP_EVT_TX);
  return COMERR_OK;
}

COMERR _UDPSendBuffer(WORD handle, DWORD address, WORD port, BYTE* buffer, unsigned length, DWORD timeout,
                      BOOL broadcast_allowed) {
  return _UDPSendBuffer2(handle, address, port, buffer, length, timeout, broadcast_allowed, FALSE);
}

void UDPForgetPeer(WORD handle, DWORD address) {
  if (!installed(handle)) return;
  comudp::forget_peer(comudp_ctrl[handle].hsock[0], address);
}

COMERR UDPSendBufferRX(WORD handle, DWORD address, WORD port, BYTE* buffer, unsigned length, DWORD timeout) {
  if (handle >= COMUDP_HANDLES || (!buffer && length)) return comudp_bad_handle();
  COMUDP_CTRL& rec = comudp_ctrl[handle];
  stamp(rec, buffer, length);
  comudp_print_message("TX", address, rec.ip_port, buffer, length);
  const WORD to_port = port ? port : rec.ip_port;
  const COMERR waited = wait_writable(rec.hsock[0], timeout, "\nCOMUDP: Error %d calling select() for sending (1) ");
  if (waited != COMERR_OK) return waited;
  if (!comudp::broadcast_on(rec.hsock[0])) {
    if (trace_on(V_GENERAL)) dbg_printf("Error in setting Broadcast option");
    return COMUDP_ERR_WAIT;
  }
  if (!comudp::send_one(rec.hsock[0], BROADCAST, to_port, buffer, length)) return COMUDP_ERR_SEND;
  set_event(rec, COMUDP_EVT_TX);
  return COMERR_OK;
}

BOOL comudp_broadcast_message(DWORD) { return TRUE; }

// ---- Queries and printers ----

UINT comudp_event_flag(WORD handle) {
  if (!TCPIP_installed || handle >= COMUDP_HANDLES) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  std::lock_guard<std::mutex> lock(comudp_event_mx);
  const UINT bits = comudp_ctrl[handle].event_flag;
  comudp_ctrl[handle].event_flag = 0;
  return bits;
}

BOOL comudp_packet_validate(WORD handle, const BYTE* buffer) {
  if (handle >= COMUDP_HANDLES || !buffer) return FALSE;
  const COMUDP_CTRL& rec = comudp_ctrl[handle];
  const size_t id = strnlen(rec.packetid, COMUDP_PACKETID_SIZE - 1);
  return memcmp(buffer, rec.packetid, id) == 0 ? TRUE : FALSE;
}

BOOL comudp_packet_id_matches(WORD handle, const BYTE* buffer, unsigned length) {
  if (handle >= COMUDP_HANDLES) return FALSE;
  const COMUDP_CTRL& rec = comudp_ctrl[handle];
  const size_t id = strnlen(rec.packetid, COMUDP_PACKETID_SIZE - 1);
  if (id == 0) return TRUE;
  // Only what was received is compared: a datagram shorter than the id is refused.
  if (length < id || !buffer) return FALSE;
  return memcmp(buffer, rec.packetid, id) == 0 ? TRUE : FALSE;
}

void comudp_print_message(const char* tag, DWORD address, WORD port, const BYTE* buffer, unsigned length) {
  if (!debug_flag[comudp::FLAG_SHOW_COMUDP]) return;
  std::lock_guard<std::mutex> lock(comudp_debug_mx);
  dbg_printf("\ncomudp(%08lx:%04x):%s: ", static_cast<unsigned long>(address), static_cast<unsigned>(port),
             tag ? tag : "");
  if (!buffer) return;
  struct Field {
    unsigned end;  // offset of the field's last byte
    const char* label;
  };
  static const Field words[] = {{10, "mseq=%02x "}, {12, "aseq=%02x "}, {14, "didx=%02x "},
                                {16, "sidx=%02x "}, {18, "len=%02x "},  {23, "len=%02x "}};
  for (unsigned i = 8; i < length; i++) {
    const BYTE b = buffer[i];
    if (i == 8) {
      dbg_printf("cm=%02x:(", b);
      if (b & 0x01) dbg_printf("DATA ");
      if (b & 0x02) dbg_printf("DACK ");
      if (b & 0x04) dbg_printf("RST ");
      if (b & 0x08) dbg_printf("RACK ");
      if (b & 0x40) dbg_printf("BRD   ");
      dbg_printf(")");
    } else if (i == 19) {
      dbg_printf("fnc=%02x ", b);
    } else if (i == 20) {
      dbg_printf("cls=%02x ", b);
    } else if (i == 21) {
      dbg_printf("flg=%02x ", b);
    } else if (i >= 24) {
      dbg_printf("%02x ", b);
    } else {
      for (const Field& f : words)
        if (f.end == i) dbg_printf(f.label, static_cast<unsigned>(buffer[i - 1] | (b << 8)));
    }
  }
}

void old_comudp_print_message(const char* tag, DWORD address, WORD port, const BYTE* buffer, unsigned length) {
  if (!trace_on(V_GENERAL)) return;
  if (port > 10015 && port < 10020 && debug_flag[comudp::FLAG_NO_5312]) return;
  if ((port == 10020 || port == 10021) && debug_flag[comudp::FLAG_NO_STPQRY]) return;
  std::lock_guard<std::mutex> lock(comudp_debug_mx);
  dbg_printf("\ncomudp(%08lx:%04x):%s: ", static_cast<unsigned long>(address), static_cast<unsigned>(port),
             tag ? tag : "");
  if (buffer) comudp::print_characters(buffer, length, 8, false);
}

void x_comudp_print_message(const char* tag, DWORD address, WORD port, const BYTE* buffer, unsigned length) {
  if (!trace_on(V_GENERAL)) return;
  std::lock_guard<std::mutex> lock(comudp_debug_mx);
  dbg_printf("\ncomudp(%08lx:%04x):%s: ", static_cast<unsigned long>(address), static_cast<unsigned>(port),
             tag ? tag : "");
  if (buffer) comudp::print_characters(buffer, length, 8, true);
}
