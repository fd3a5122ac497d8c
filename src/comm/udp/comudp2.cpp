// The plain UDP tables (see comudp2.h).
#include "comm/udp/comudp2.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "comm/comm_hooks.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/udp/comudp_internal.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"

using comudp::trace_on;
using comudp::V_GENERAL;
using comudp::Wait;

// Runs UDP sockets for two independent tables of handles, a handle being the index of the record
// that holds its socket and traffic bits. The public calls check the handle, look up its record
// and pass the socket to helpers that serve both tables, with a PlainTable supplying the texts,
// the locks and the stack of free handles. A table's Init has to run before its first install,
// because the stack starts empty and a pop then fails. A successful receive or send sets a traffic
// bit in the record, which stays until the event flag call reads and clears it.
COMUDP2_CTRL comudp2_ctrl[COMUDP_HANDLES];
COMUDP3_CTRL comudp3_ctrl[COMUDP_HANDLES];

namespace {

// The two tables differ in their texts, the peer-port rule and the printer's start.
struct PlainTable {
  const char* prefix;  // "COMUDP" or "COMUDP3"
  const char* recvd;   // "comudp2" or "comudp3"
  std::mutex debug_mx;
  std::mutex event_mx;
  comudp::FreeStack free_handles;
};
PlainTable table2{"COMUDP", "comudp2", {}, {}, {}};
PlainTable table3{"COMUDP3", "comudp3", {}, {}, {}};

// The text itself is the format string, so it must be a constant with at most one %d. A caller's
// errno is read as the argument, before the first print here can change it.
void trace(const PlainTable& t, const char* text, int value = 0) {
  if (!trace_on(V_GENERAL)) return;
  dbg_printf("\n%s: ", t.prefix);
  dbg_printf(text, value);
}

// Steps 1 to 6 of an install: the socket opened, non-blocking and bound, or closed
// again and the handle pushed back.
COMERR install(PlainTable& t, SOCKET* socket_out, DWORD address, WORD source_port, WORD* handle,
               WORD* taken) {
  // An empty stack returns early with *taken, *socket_out and the caller's handle untouched. Once
  // a handle is popped, *taken names it even if a later step fails, so the caller can still bring
  // that record up to date.
  WORD h = COMUDP_HANDLES;
  if (!t.free_handles.pop(&h)) {
    trace(t, "Can't create local handle");
    return COMERR_NOHANDLE;
  }
  *taken = h;
  COMERR code = COMERR_OK;
  SOCKET s = comudp::open_socket(&code);
  if (s < 0) {
    trace(t, code == COMERR_NONBLOCK ? "Can't put socket in non-blocking mode" : "Can't create socket");
  } else if (!comudp::bind_socket(s, address, source_port)) {
    // Has to come before the trace and the close, either of which may overwrite the errno left by
    // bind.
    if (&t == &table3) comudp3_get_last_error(h, __LINE__);
    trace(t, "Can't assign local port number");
    // Also sets s to -1, so the caller stores "no socket" in the record of the failed handle.
    comudp::close_socket(&s);
    code = COMUDP_ERR_BIND;
  }
  if (code != COMERR_OK) t.free_handles.push(h);
  *socket_out = s;
  if (code != COMERR_NOHANDLE) *handle = h;
  return code;
}

// Reads and clears in one step under the lock, so a bit set by another task is returned either now
// or by the next call. After one receive and one send it returns 0x08 + 0x10 = 0x18, and the next
// call returns 0. The flag may be null for a handle out of range, which is refused before the
// pointer is used.
UINT read_event_flag(PlainTable& t, UINT* flag, WORD handle) {
  if (!TCPIP_installed || handle >= COMUDP_HANDLES) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  std::lock_guard<std::mutex> lock(t.event_mx);
  const UINT bits = *flag;
  *flag = 0;
  return bits;
}

void comudp2_set_event(PlainTable& t, UINT* flag, UINT bit) {
  // The OR is a read and a write; without the lock it could bring back bits that read_event_flag
  // has just cleared.
  std::lock_guard<std::mutex> lock(t.event_mx);
  *flag |= bit;
}

// Receive steps 1 to 6; peer_port 0 accepts any source port.
COMERR receive(PlainTable& t, SOCKET s, WORD handle, WORD peer_port, bool check_port, UINT* flag, DWORD* address,
               WORD* port, BYTE* buffer, unsigned* length, DWORD timeout) {
  switch (comudp::wait_socket(s, false, timeout)) {
    case Wait::READY:
      break;
    case Wait::TIMEOUT:
      if (trace_on(comudp::V_RX_TIMEOUT3)) {
        if (check_port)
          dbg_printf("\nCOMUDP: Receive timeout on port %d", static_cast<int>(peer_port));
        else
          dbg_printf("\nCOMUDP3: Receive timeout ");
      }
      return COMERR_RCVTIMEOUT;
    default:
      if (!check_port) comudp3_get_last_error(handle, __LINE__);
      trace(t, "Receive error %d from select()", errno);
      return COMUDP_ERR_WAIT;
  }
  // The sender goes into locals first, so the caller's address, port and length stay as they were
  // on every failure. The buffer has no such protection: a datagram refused for its port has
  // already been copied into it.
  DWORD from = 0;
  WORD from_port = 0;
  const long n = comudp::receive_one(s, buffer, *length, &from, &from_port);
  // The socket was readable, but what waited was dropped by the trusted_hosts filter. It is
  // reported as a time-out, even though the full time may not have passed.
  if (n == comudp::RECEIVE_NOTHING) return COMERR_RCVTIMEOUT;
  if (n < 0) {
    if (!check_port) comudp3_get_last_error(handle, __LINE__);
    trace(t, "UDPRxBuffer3 - Sockerr receiving datagram");
    return COMUDP_ERR_WAIT;
  }
  // check_port alone decides whether the source port is compared; the sender's address is not.
  // With peer port 5000, a datagram from port 5001 is taken off the socket and lost, and the
  // caller gets COMUDP_ERR_PORT.
  if (check_port && from_port != peer_port) {
    trace(t, "UDPRxBuffer3 - datagram received on unknown port %d ", from_port);
    return COMUDP_ERR_PORT;
  }
  if (address) *address = from;
  if (port) *port = from_port;
  *length = static_cast<unsigned>(n);
  // receive_one gives the address in host order, while inet_ntop expects network order.
  in_addr text_address{htonl(from)};
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &text_address, dotted, sizeof dotted);
  dbg_printf("\n%s:Recvd From : %s %u", t.recvd, dotted, static_cast<unsigned>(from_port));
  if (check_port)
    comudp2_print_message("RX", from, from_port, buffer, *length);
  else
    comudp3_print_message("RX", from, from_port, buffer, *length);
  comudp2_set_event(t, flag, COMUDP_EVT_RX);
  return COMERR_OK;
}

COMERR send(PlainTable& t, SOCKET s, WORD handle, bool third, UINT* flag, DWORD address, WORD port,
            const BYTE* buffer, unsigned length, DWORD timeout) {
  // The socket is non-blocking: a send that goes through at once needs no wait (one
  // system call per datagram); only a full socket waits up to the time-out.
  // The device answers on this socket: its datagrams here are answers.
  comudp::learn_peer(s, address);
  // The peer is learned before this send so that even an immediate answer passes the trusted_hosts
  // filter. It stays learned if the send fails.
  bool sent = comudp::send_one(s, address, port, buffer, length);
  if (!sent && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    switch (comudp::wait_socket(s, true, timeout)) {
      case Wait::READY:
        break;
      case Wait::TIMEOUT:
        trace(t, "Timeout sending datagram");
        return COMERR_SNDTIMEOUT;
      default:
        if (third) comudp3_get_last_error(handle, __LINE__);
        trace(t, "Error %d calling select() for sending", errno);
        return COMUDP_ERR_WAIT;
    }
    // One retry only: if the socket is full again by now, the call ends in COMUDP_ERR_SEND and
    // does not wait a second time.
    sent = comudp::send_one(s, address, port, buffer, length);
  }
  if (!sent) {
    if (third) {
      comudp3_get_last_error(handle, __LINE__);
      trace(t, "Error %d calling sendto() for sending", errno);
    }
    return COMUDP_ERR_SEND;
  }
  comudp2_set_event(t, flag, COMUDP_EVT_TX);
  return COMERR_OK;
}

void print(PlainTable& t, const char* tag, DWORD address, WORD port, const BYTE* buffer, unsigned length,
           unsigned start, bool separators) {
  if (!trace_on(V_GENERAL)) return;
  // Keeps the heading and the characters of one message together when two tasks print for the same
  // table.
  std::lock_guard<std::mutex> lock(t.debug_mx);
  dbg_printf("\ncomudp(%08lx:%04x):%s: ", static_cast<unsigned long>(address), static_cast<unsigned>(port),
             tag ? tag : "");
  if (buffer) comudp::print_characters(buffer, length, start, separators);
}

}  // namespace

// ---- Second table ----

void UDP2Init() {
  // Before the first call the static records hold 0 as their socket, which is a valid descriptor
  // that does not belong to this table. Only from the second call on are the stored sockets
  // closed, and that has to happen before the record is overwritten.
  static bool filled = false;
  for (COMUDP2_CTRL& rec : comudp2_ctrl) {
    if (filled) comudp::close_socket(&rec.hsock[0]);
    rec = {{-1, -1}, FALSE, 0, 0, ""};
  }
  table2.free_handles.fill();
  filled = true;
}

COMERR UDP2Install2(WORD, DWORD ip_addr, WORD ip_port, WORD source_port, BOOL blocking, WORD* handle) {
  WORD h = COMUDP_HANDLES;
  SOCKET s = -1;
  const COMERR code = install(table2, &s, ip_addr, source_port, handle, &h);
  // h is still COMUDP_HANDLES when no handle was free, and no record is touched then. After a
  // failed open or bind the record is written with s = -1, which marks it as not installed.
  if (h < COMUDP_HANDLES) {
    COMUDP2_CTRL& rec = comudp2_ctrl[h];
    // Only stored: the socket is non-blocking whatever this says, and waiting is governed by the
    // time-out of each call.
    rec.blocking = blocking;
    rec.ip_port = ip_port;
    rec.event_flag = 0;
    rec.hsock[0] = s;
    rec.hsock[1] = -1;
  }
  return code;
}

COMERR UDP2Install(WORD hardware_port, WORD ip_port, BOOL blocking, WORD* handle) {
  // Address 0 binds to any interface and source port 0 lets the system choose the local port;
  // ip_port is the peer's port, not the local one.
  return UDP2Install2(hardware_port, 0, ip_port, 0, blocking, handle);
}

COMERR UDP2Uninstall(WORD handle) {
  if (handle >= COMUDP_HANDLES || comudp2_ctrl[handle].hsock[0] < 0) {
    // Pushing it would hand one socket to two users later.
    REPORT_ERROR(RPT_SOFTWARE, "UDP2Uninstall: handle not installed");
    return COMERR_OK;
  }
  // Sets the stored socket to -1, so a second uninstall of the same handle is refused above and
  // cannot push it twice. The close comes before the push, since a pushed handle is the next one
  // given out.
  comudp::close_socket(&comudp2_ctrl[handle].hsock[0]);
  table2.free_handles.push(handle);
  return COMERR_OK;
}

COMERR UDP2ReceiveBuffer(WORD handle, DWORD* address, WORD* port, BYTE* buffer, unsigned* length, DWORD timeout) {
  // *length is the room in the buffer on entry and the byte count on success. At most *length - 1
  // bytes are stored, so a room of 100 takes 99 and the rest of a longer datagram is lost.
  if (handle >= COMUDP_HANDLES || !buffer || !length) return COMERR_BADHANDLE;
  COMUDP2_CTRL& rec = comudp2_ctrl[handle];
  return receive(table2, rec.hsock[0], handle, rec.ip_port, true, &rec.event_flag, address, port, buffer, length,
                 timeout);
}

COMERR UDP2SendBuffer(WORD handle, DWORD address, WORD port, const BYTE* buffer, unsigned length, DWORD timeout,
                      BOOL) {
  // A null buffer is accepted with length 0, which sends an empty datagram.
  if (handle >= COMUDP_HANDLES || (!buffer && length)) return COMERR_BADHANDLE;
  COMUDP2_CTRL& rec = comudp2_ctrl[handle];
  comudp2_print_message("TX", address, rec.ip_port, buffer, length);
  // With a peer port of 5000, port 0 sends to 5000 and port 6000 sends to 6000.
  return send(table2, rec.hsock[0], handle, false, &rec.event_flag, address, port ? port : rec.ip_port, buffer,
              length, timeout);
}

UINT comudp2_event_flag(WORD handle) {
  return read_event_flag(table2, handle < COMUDP_HANDLES ? &comudp2_ctrl[handle].event_flag : nullptr, handle);
}

void comudp2_print_message(const char* tag, DWORD address, WORD port, const BYTE* buffer, unsigned length) {
  // Printing starts at byte 8, so a datagram of 8 bytes or fewer shows only its heading. One of 12
  // bytes shows bytes 8 to 11, with a dash after bytes 8 and 10.
  print(table2, tag, address, port, buffer, length, 8, true);
}

// ---- Third table ----

void UDP3Init() {
  // Guards the first call as in UDP2Init: the zeroed records would otherwise have descriptor 0
  // closed.
  static bool filled = false;
  for (COMUDP3_CTRL& rec : comudp3_ctrl) {
    if (filled) comudp::close_socket(&rec.hsock);
    rec = {-1, FALSE, 0, 0, 0};
  }
  table3.free_handles.fill();
  filled = true;
}

COMERR UDP3Install(WORD, DWORD local_ip_addr, WORD source_port, BOOL blocking, WORD* handle) {
  WORD h = COMUDP_HANDLES;
  SOCKET s = -1;
  const COMERR code = install(table3, &s, local_ip_addr, source_port, handle, &h);
  if (h < COMUDP_HANDLES) {
    COMUDP3_CTRL& rec = comudp3_ctrl[h];
    rec.blocking = blocking;
    rec.event_flag = 0;
    rec.hsock = s;
    // With both stamps at 0, the first traffic of the new user is reported at once, whatever the
    // handle's last user did.
    rec.zez_tx_report_gtick = 0;
    rec.zez_rx_report_gtick = 0;
  }
  return code;
}

COMERR UDP3Uninstall(WORD handle) {
  if (handle >= COMUDP_HANDLES || comudp3_ctrl[handle].hsock < 0) {
    REPORT_ERROR(RPT_SOFTWARE, "UDP3Uninstall: handle not installed");
    return COMERR_OK;
  }
  COMUDP3_CTRL& rec = comudp3_ctrl[handle];
  comudp::close_socket(&rec.hsock);
  rec.zez_tx_report_gtick = 0;
  rec.zez_rx_report_gtick = 0;
  table3.free_handles.push(handle);
  return COMERR_OK;
}

COMERR UDP3ReceiveBuffer(WORD handle, DWORD* address, WORD* port, BYTE* buffer, unsigned* length, DWORD timeout) {
  if (handle >= COMUDP_HANDLES || !buffer || !length) return COMERR_BADHANDLE;
  COMUDP3_CTRL& rec = comudp3_ctrl[handle];
  // With check_port false, a datagram from any source port is taken; the caller learns the sender
  // from address and port.
  return receive(table3, rec.hsock, handle, 0, false, &rec.event_flag, address, port, buffer, length, timeout);
}

COMERR UDP3SendBuffer(WORD handle, DWORD address, WORD port, const BYTE* buffer, unsigned length, DWORD timeout) {
  if (handle >= COMUDP_HANDLES || (!buffer && length)) return COMERR_BADHANDLE;
  COMUDP3_CTRL& rec = comudp3_ctrl[handle];
  comudp3_print_message("TX", address, port, buffer, length);
  return send(table3, rec.hsock, handle, true, &rec.event_flag, address, port, buffer, length, timeout);
}

UINT comudp3_event_flag(WORD handle) {
  return read_event_flag(table3, handle < COMUDP_HANDLES ? &comudp3_ctrl[handle].event_flag : nullptr, handle);
}

void comudp3_print_message(const char* tag, DWORD address, WORD port, const BYTE* buffer, unsigned length) {
  print(table3, tag, address, port, buffer, length, 0, false);
}

int comudp3_get_last_error(WORD handle, int line) {
  // Saved first because the prints may change errno, and put back at the end so that callers can
  // still trace the same error afterwards.
  const int error = errno;
  if (trace_on(V_GENERAL)) {
    // Error 10035 gives index 35 and its name if the table reaches that far. Error 98 gives -9902,
    // which is out of range, so the number is printed with an empty name.
    const int index = error - 10000;
    const char* name = (index >= 0 && index < COMTCPIP_ERROR_STRING_COUNT) ? comtcpip_error_string[index] : "";
    dbg_printf("\nCOMUDP3 port %02d  line %04d error %05d: %s ", static_cast<int>(handle), line, error, name);
  }
  errno = error;
  return error;
}

void comudp3_zez_report(WORD handle, WORD event, WORD, DWORD address, WORD port, int) {
  if (handle >= COMUDP_HANDLES) return;
  COMUDP3_CTRL& rec = comudp3_ctrl[handle];
  LONG* stamp = nullptr;
  if (event == UIPDEVT_UDPTX)
    stamp = &rec.zez_tx_report_gtick;
  else if (event == UIPDEVT_UDPRX)
    stamp = &rec.zez_rx_report_gtick;
  if (!stamp) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // A stamp of 0 lets the first report through. After that, an elapsed time of exactly 1000 is
  // still held back and 1001 passes.
  if (*stamp != 0 && exec_elapsed_check(*stamp) <= 1000) return;
  const DWORD values[5] = {3, handle, address, port, 0};
  comm_hooks.zez_data_event(0, event, 384, nullptr, nullptr, 5, values);
  // Stamped only when a report goes out; a suppressed one leaves the stamp alone, so steady
  // traffic cannot postpone the next report for ever.
  exec_elapsed_time(stamp);
}
