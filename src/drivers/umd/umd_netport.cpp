// Network display-driver port: socket table, transmit buffer, send chain and the
// socket walks of the connection states. See umd_netport.h.
#include "drivers/umd/umd_netport.h"

#include <cstring>

#include "comm/comled.h"
#include "comm/comm_hooks.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_time.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

constexpr int kFlagTrace1 = 19;
constexpr int kFlagTrace2 = 65;
constexpr int kUmdNetportFlagSimulate = 47;
constexpr WORD kVerbosityNullSocket = 2;
constexpr DWORD kClosePauseMs = 500;
// Passing this limit is only reported; umd_socket_use still counts the user.
constexpr int kMaxUsage = 4096;

bool umd_netport_traced() { return debug_flag[kFlagTrace1] || debug_flag[kFlagTrace2]; }
bool simulated() { return debug_flag[kUmdNetportFlagSimulate] != FALSE; }

// "\n<tag>[port] label:" then bytes 0, 1 and 18 on of each message as "{%02x}", the
// rest of the text as characters.
void print_message(const UMD_NETPORT* port, WORD handle, const char* label, const BYTE* buffer, int length) {
  if (!umd_netport_traced()) return;
  if (port->texts->print_message != nullptr) {
    port->texts->print_message(port->port_no, handle, label, buffer, length);
    return;
  }
  dbg_printf("\n%s[%d] %s:", port->texts->tag, port->port_no, label);
  for (int i = 0; i < length; ++i) {
    // The buffer may hold several messages back to back, so the position is taken within each one.
    // With 22-byte messages, byte 40 is 40 % 22 = 18 and prints as hex. A message_size of 0 falls
    // back to 22, which also avoids dividing by zero.
    const int in_message = i % (port->texts->message_size ? port->texts->message_size : 22);
    if (in_message < 2 || in_message >= 18)
      dbg_printf_raw("{%02x}", buffer[i]);
    else
      dbg_printf_raw("%c", buffer[i]);
  }
}

// Sends `length` bytes on one handle (UMD_NO_HANDLE sends nothing).
COMERR transmit_bytes(UMD_NETPORT* port, WORD handle, const BYTE* bytes, int length, DWORD timeout) {
  // Tested before the handle, so under simulation a send to UMD_NO_HANDLE is traced and succeeds
  // too.
  if (simulated()) {
    print_message(port, handle, "TX!", bytes, length);
    return COMERR_OK;
  }
  // Nothing to send counts as success, which lets send3 with UMD_NO_HANDLE serve to discard the
  // buffer.
  if (length == 0 || handle == UMD_NO_HANDLE) return COMERR_OK;
  print_message(port, handle, "TX", bytes, length);
  WORD size = static_cast<WORD>(length);
  const COMERR result = _TCPIPSendBuffer(handle, bytes, &size, timeout, FALSE, __FILE__, __LINE__);
  // Every failed send while the device is away: a trace (the connection's failure is
  // reported once by the TCP layer).
  if (result != COMERR_OK && comtcpip_attempt_traced())
    dbg_printf("\n%s(%d,%d): ipa=0x%08lx TxErr=0x%02x ", port->texts->tag, port->port_no, handle,
               static_cast<unsigned long>(handle < COMTCPIP_HANDLES ? ntohl(sock[handle].inetaddr.s_addr) : 0),
               static_cast<unsigned>(result));
  return result;
}

// Sends the buffer on one handle without emptying it (UMD_NO_HANDLE sends nothing).
COMERR transmit(UMD_NETPORT* port, WORD handle, DWORD timeout) {
  // send3 already holds cs_tx when it calls this, so the mutex has to be recursive. It stays held
  // during the transport call; a thread that appends meanwhile waits for the send to end.
  std::lock_guard<std::recursive_mutex> tx(port->cs_tx);
  return transmit_bytes(port, handle, port->txbuffer, port->_tx_put, timeout);
}

// Sends the buffer on one handle and empties it.
COMERR send3(UMD_NETPORT* port, WORD handle, DWORD timeout) {
  // One lock spans the send and the emptying. Otherwise a message appended between the two would
  // be wiped without having been sent.
  std::lock_guard<std::recursive_mutex> tx(port->cs_tx);
  const COMERR result = transmit(port, handle, timeout);
  port->_tx_put = 0;
  return result;
}

// A send on the socket failed: it goes offline and the port's count-down starts.
void socket_failure(UMD_NETPORT* port, UMD_SOCKET* s, const char* sender, int line, COMERR code, int which) {
  // A driver may leave its sender name null; the code line is then left out, but the socket is
  // still marked below.
  if (sender != nullptr && comtcpip_attempt_traced())
    dbg_printf("\n%s:%d: code = %x", sender, line, static_cast<unsigned>(code));
  s->offline = TRUE;
  // The LED gets a time-out of 1 here in place of the full one that a good send gives.
  if (s->comled_handle != 0xFFFF) _comled_update(s->comled_handle, 1, __FILE__, __LINE__);
  if (umd_netport_traced()) {
    dbg_printf("\n%s(%d): %u.%u.%u.%u offline (%d) ", port->texts->tag, port->port_no, (s->ip_address >> 24) & 0xFF,
               (s->ip_address >> 16) & 0xFF, (s->ip_address >> 8) & 0xFF, s->ip_address & 0xFF, which);
  }
  // A count-down that is already running is not restarted, so later failures share it. If one
  // socket fails and another follows 10 s later, both are looked at when the first one's 15 s are
  // over.
  if (port->offline <= 0) {
    port->offline = static_cast<LONG>(umd_ms(UMD_OFFLINE_COUNTDOWN_MS));
    port->offline_gtick = exec_timer_tick();
  }
}

// A send went through: the socket's LED re-armed, and the report to the front panel
// when the port makes one.
void led_success_for(UMD_NETPORT* port, UMD_SOCKET* s, DWORD timeout, int line) {
  if (s->comled_handle != 0xFFFF) _comled_update(s->comled_handle, timeout, __FILE__, __LINE__);
  if (!port->report_sends) return;
  const DWORD values[3] = {0, s->socket, timeout};
  umd_hooks.zez_data_event(0, UIPDEVT_IPTX, line, nullptr, nullptr, 3, values);
}

void led_success(UMD_NETPORT* port, UMD_SOCKET* s) { led_success_for(port, s, port->comled_timeout, __LINE__); }

void led_register(UMD_NETPORT* port, UMD_SOCKET* s, LONG timeout) {
  s->comled_handle =
      _comled_register4(port->device_model, 0, timeout, s->ip_address, 0, s->device_index, __FILE__, __LINE__);
}

// The last display released the socket: its LED, its handle and its entry go.
void socket_free(UMD_NETPORT* port, UMD_SOCKET* s, WORD index) {
  // The entry goes last: deleting it resets the record that holds the LED registration and the
  // handle needed by the two steps before.
  if (s->comled_handle != 0xFFFF) comled_unregister(s->comled_handle);
  umd_uninstall(port, s);
  umd_socket_delete(port, index);
}

}  // namespace

void umd_netport_init(UMD_NETPORT* port, const UMD_NETPORT_TEXTS* texts, WORD port_no) {
  port->texts = texts;
  port->port_no = port_no;
  // sockets and names are parallel tables joined by index, so they are cleared, grown and indexed
  // together. Settings such as ip_port, device_model and comled_timeout keep their values here.
  port->sockets.clear();
  port->names.clear();
  umd_buffer_clear(port);
  port->offline = 0;
  port->offline_gtick = 0;
  port->next_null_socket = 0;
}

// ---- Socket table ----

WORD umd_socket_find(const UMD_NETPORT* port, const char* name) {
  // A free entry has an empty name and is passed over, so searching for an empty name finds
  // nothing.
  for (size_t i = 0; i < port->names.size(); ++i)
    if (!port->names[i].empty() && port->names[i] == name) return static_cast<WORD>(i);
  return UMD_NO_SOCKET;
}

WORD umd_socket_create(UMD_NETPORT* port, const char* name, const UMD_SOCKET& socket) {
  const std::string key(name, strnlen(name, UMD_NAME_SIZE - 1));
  size_t i = 0;
  while (i < port->names.size() && !port->names[i].empty()) ++i;
  // Index 0xFFFF means "no socket", so the last usable index is 65,534.
  if (i >= UMD_NO_SOCKET) return UMD_NO_SOCKET;
  // Growing the vector can move its entries. A UMD_SOCKET pointer taken before a create may dangle
  // afterwards; keep the index and fetch the pointer again.
  if (i == port->names.size()) {
    port->names.emplace_back();
    port->sockets.emplace_back();
  }
  // An empty name would mark the entry as free, so an empty key is stored as one space.
  port->names[i] = key.empty() ? std::string(" ") : key;
  port->sockets[i] = socket;
  return static_cast<WORD>(i);
}

// The slot is emptied, not erased, so the indexes that displays hold for other sockets stay valid.
// umd_socket_create reuses it.
void umd_socket_delete(UMD_NETPORT* port, WORD index) {
  if (index >= port->names.size()) return;
  port->names[index].clear();
  port->sockets[index] = UMD_SOCKET{};
}

UMD_SOCKET* umd_socket_get(UMD_NETPORT* port, WORD index) {
  if (index >= port->names.size() || port->names[index].empty()) return nullptr;
  return &port->sockets[index];
}

WORD umd_socket_count(const UMD_NETPORT* port) {
  WORD n = 0;
  for (const std::string& name : port->names) n = static_cast<WORD>(n + (name.empty() ? 0 : 1));
  return n;
}

WORD umd_socket_next(const UMD_NETPORT* port, WORD from) {
  const size_t n = port->names.size();
  for (size_t k = 0; k < n; ++k) {
    // Wraps round the table: with 4 slots, from = 3 and only slot 1 used, it tries 3, 0, then 1. A
    // `from` past the end is folded back the same way, and an empty table skips the loop, so there
    // is no division by zero.
    const size_t i = (from + k) % n;
    if (!port->names[i].empty()) return static_cast<WORD>(i);
  }
  return UMD_NO_SOCKET;
}

WORD umd_socket_attach(UMD_NETPORT* port, const char* name, DWORD ip_address, DEVIDX device_index, bool* made) {
  WORD index = umd_socket_find(port, name);
  if (made != nullptr) *made = index == UMD_NO_SOCKET;
  // An existing socket is returned as it is; the address and device index passed in are not
  // applied. No user is counted in either case, which is the job of umd_socket_use.
  if (index != UMD_NO_SOCKET) return index;
  UMD_SOCKET s;
  s.ip_address = ip_address;
  s.device_index = device_index;
  // Registered before the entry exists, so the full-table branch below has to give the LED back.
  s.comled_handle =
      _comled_register4(port->device_model, 0, 15000, ip_address, 0, device_index, __FILE__, __LINE__);
  index = umd_socket_create(port, name, s);
  if (index == UMD_NO_SOCKET) {
    if (s.comled_handle != 0xFFFF) comled_unregister(s.comled_handle);
    REPORT_ERROR(RPT_SOFTWARE, "");
  }
  return index;
}

void umd_socket_use(UMD_NETPORT* port, WORD index) {
  UMD_SOCKET* s = umd_socket_get(port, index);
  if (s == nullptr) return;
  // While the release is pending, the last hand-back would free the entry. Clearing the flag stops
  // that, so the new user keeps a valid index.
  if (s->release_pending) {
    // Released while a send held it: taken on as a socket made anew is, to be installed
    // again.
    s->release_pending = FALSE;
    s->change = TRUE;
  }
  if (s->usage >= kMaxUsage) REPORT_ERROR(RPT_SOFTWARE, "socket usage error");
  ++s->usage;
}

// Unlike umd_socket_release, this leaves the entry in the table with its name and LED even at zero
// users, so a later attach under the same name finds it again.
void umd_socket_unuse(UMD_NETPORT* port, WORD index) {
  UMD_SOCKET* s = umd_socket_get(port, index);
  if (s == nullptr) return;
  // Tested before the decrement, so a surplus call is reported and the count does not go negative.
  if (s->usage < 1) {
    REPORT_ERROR(RPT_SOFTWARE, "socket usage error");
  } else if (--s->usage == 0) {
    s->change = TRUE;
  }
}

void umd_socket_release(UMD_NETPORT* port, WORD index) {
  UMD_SOCKET* s = umd_socket_get(port, index);
  if (s == nullptr) return;
  if (s->usage <= 0) {
    REPORT_ERROR(RPT_SOFTWARE, "socket usage error");
  } else if (--s->usage == 0) {
    // A send running without the port lock still uses the handle. Closing it now would pull it
    // from under that send, so umd_socket_hand_back does the freeing.
    if (s->handed > 0)
      s->release_pending = TRUE;  // freed when the sends holding it give it back
    else
      socket_free(port, s, index);
  } else {
    s->change = TRUE;
  }
}

// ---- Installing ----

BOOL umd_install(UMD_NETPORT* port, UMD_SOCKET* socket) {
  if (simulated()) {
    // Gives simulated sockets a handle value, so the tests for UMD_NO_HANDLE pass and the send
    // paths run without a network.
    socket->socket = 2;
    return TRUE;
  }
  char address[32];
  // The first octet is in the top byte. The longest text, four three-digit octets, dots, colon and
  // a five-digit port, is 21 characters and a NUL, which fits the 32 bytes.
  const DWORD a = socket->ip_address;
  MySnprintf(address, sizeof address, "%u.%u.%u.%u:%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
             a & 0xFF, socket->ip_port != 0 ? socket->ip_port : port->ip_port);
  WORD handle = UMD_NO_HANDLE;
  const COMERR result = _TCPIPInstall(0, address, nullptr, 0, 0, &handle, port->connect_delay, __FILE__, __LINE__);
  // A failed install leaves UMD_NO_HANDLE, the value by which sends and walks recognise an
  // unconnected socket.
  socket->socket = result == COMERR_OK ? handle : UMD_NO_HANDLE;
  if (result == COMERR_OK) comtcpip_connect_failure_carry(handle, socket->failure);
  // Installs and uninstalls follow each reconnection while a device is away: traces.
  const bool traced = umd_netport_traced() || comtcpip_attempt_traced();
  if (result == COMERR_OK && port->texts->install_line != nullptr && traced)
    dbg_printf(port->texts->install_line, __LINE__, port->port_no, handle);
  return result == COMERR_OK ? TRUE : FALSE;
}

BOOL umd_uninstall(UMD_NETPORT* port, UMD_SOCKET* socket) {
  // Under simulation the handle field is not cleared; umd_walk_restart clears it itself for a
  // socket without users.
  if (simulated()) return TRUE;
  if (socket->socket != UMD_NO_HANDLE) {
    if (port->texts->uninstall_line != nullptr && (umd_netport_traced() || comtcpip_attempt_traced()))
      dbg_printf(port->texts->uninstall_line, __LINE__, port->port_no, socket->socket);
    // Read while the handle is still installed; umd_install passes it on to the next handle.
    socket->failure = comtcpip_connect_failure(socket->socket);
    _TCPIPUninstall(socket->socket, __FILE__, __LINE__);
  }
  socket->socket = UMD_NO_HANDLE;
  return TRUE;
}

// ---- Transmit buffer and sending ----

int umd_buffer_write(UMD_NETPORT* port, const BYTE* buffer, int length) {
  // Claims the bytes as taken although _tx_put stays 0. This is why the one-socket sends test for
  // simulation beside an empty buffer.
  if (simulated() && !port->simulate_keeps_buffer) return length;
  std::lock_guard<std::recursive_mutex> tx(port->cs_tx);
  // A total of exactly 1,024 is refused too, so at most 1,023 bytes wait. With 22-byte messages,
  // 46 fit (1,012 bytes) and the 47th (1,034) is dropped whole; what was already stored stays.
  if (port->_tx_put + length >= static_cast<int>(UMD_TXBUFFER_SIZE)) {
    char comment[48];
    MySnprintf(comment, sizeof comment, "%s tx buffer overflow !", port->texts->tag);
    REPORT_ERROR(RPT_SOFTWARE, comment);
    return 0;
  }
  if (length <= 0) return 0;
  memcpy(port->txbuffer + port->_tx_put, buffer, static_cast<size_t>(length));
  port->_tx_put += length;
  return length;
}

void umd_buffer_clear(UMD_NETPORT* port) {
  std::lock_guard<std::recursive_mutex> tx(port->cs_tx);
  port->_tx_put = 0;
}

COMERR umd_send1(UMD_NETPORT* port, WORD socket_index, SDVIDX statdev_index, DWORD timeout) {
  // In simulation an empty buffer is normal, so the call goes on to re-arm the LED instead of
  // returning here.
  if (port->_tx_put == 0 && !simulated()) return COMERR_OK;
  // Nothing sent is a failure of its own: the callers stop a pass or count a display
  // as not reached by it.
  COMERR result = UMD_SEND_NONE;
  UMD_SOCKET* s = umd_socket_get(port, socket_index);
  if (s != nullptr && !s->offline) {
    if (s->socket == UMD_NO_HANDLE) {
      if (debug_output_verbosity & kVerbosityNullSocket)
        dbg_printf("\n%s(%d) sdv=%u NULL socket (2)", port->texts->tag, port->port_no,
                   static_cast<unsigned>(statdev_index));
    } else {
      // The buffer is emptied on failure as well: a message that could not be sent is not retried.
      result = send3(port, s->socket, timeout);
      if (result != COMERR_OK)
        socket_failure(port, s, port->texts->send1_name, __LINE__, result, 3);
      else
        led_success(port, s);
    }
  }
  // Discards the message when the socket was missing, offline or without a handle. Left in place,
  // it would go out in front of the next display's.
  send3(port, UMD_NO_HANDLE, 0);
  return result;
}

COMERR umd_send1_taken(UMD_NETPORT* port, WORD socket_index, SDVIDX statdev_index, DWORD timeout,
                       DWORD led_timeout) {
  if (port->_tx_put == 0 && !simulated()) return COMERR_OK;
  COMERR result = UMD_SEND_NONE;
  UMD_SOCKET* s = umd_socket_get(port, socket_index);
  if (s != nullptr && !s->offline) {
    if (s->socket == UMD_NO_HANDLE) {
      // Not installed: nothing went out, so the display is not reached.
      if (debug_output_verbosity & kVerbosityNullSocket)
        dbg_printf("\n%s(%02d) sdv=%08lx NULL socket (2)", port->texts->tag, port->port_no,
                   static_cast<unsigned long>(statdev_index));
    } else {
      // Sends as umd_send1 does, but the caller chooses the LED time-out for this one send.
      result = send3(port, s->socket, timeout);
      if (result != COMERR_OK)
        socket_failure(port, s, port->texts->send1_name, __LINE__, result, 3);
      else
        led_success_for(port, s, led_timeout, __LINE__);
    }
  }
  // Needed for the branches that sent nothing; after send3 the buffer is already empty.
  umd_buffer_clear(port);
  return result;
}

COMERR umd_send2(UMD_NETPORT* port, DWORD timeout, BOOL check_offline) {
  // One socket that takes the message is enough for COMERR_OK. With three sockets of which the
  // second fails, the result is 0 and the failure shows only in that socket's offline flag.
  COMERR result = UMD_SEND_NONE;
  for (size_t i = 0; i < port->sockets.size(); ++i) {
    UMD_SOCKET* s = umd_socket_get(port, static_cast<WORD>(i));
    if (s == nullptr || (check_offline && s->offline)) continue;
    if (s->socket == UMD_NO_HANDLE) {
      // A socket not installed yet takes nothing; the others still get the message.
      if (debug_output_verbosity & kVerbosityNullSocket)
        dbg_printf("\n%s(%d) NULL socket (1) ", port->texts->tag, port->port_no);
      continue;
    }
    // transmit keeps the buffer, unlike send3, because the next socket needs the same bytes; it is
    // cleared after the loop.
    const COMERR sent = transmit(port, s->socket, timeout);
    if (sent == COMERR_OK) {
      led_success(port, s);
      result = COMERR_OK;
    } else {
      socket_failure(port, s, port->texts->send2_name, __LINE__, sent, 2);
    }
  }
  umd_buffer_clear(port);
  return result;
}

// Call order: this under the port lock, umd_send_handed without it, then umd_socket_hand_back
// under it again. Offline sockets are handed out too.
std::vector<UMD_HANDED_SOCKET> umd_sockets_hand_out(UMD_NETPORT* port) {
  std::vector<UMD_HANDED_SOCKET> handed;
  for (size_t i = 0; i < port->sockets.size(); ++i) {
    UMD_SOCKET* s = umd_socket_get(port, static_cast<WORD>(i));
    if (s == nullptr) continue;
    if (s->socket == UMD_NO_HANDLE) {
      if (debug_output_verbosity & kVerbosityNullSocket)
        dbg_printf("\n%s(%d) NULL socket (1) ", port->texts->tag, port->port_no);
      continue;
    }
    // Each count needs one hand-back. If one is left out, a later release of the last display
    // stays pending and the socket is not freed.
    ++s->handed;
    handed.push_back(UMD_HANDED_SOCKET{static_cast<WORD>(i), s->socket});
  }
  return handed;
}

COMERR umd_send_handed(UMD_NETPORT* port, const UMD_HANDED_SOCKET& socket, const BYTE* bytes, WORD length,
                       DWORD timeout) {
  // Works from the copied handle and the caller's bytes and does not touch the socket table, which
  // other threads may change meanwhile.
  return transmit_bytes(port, socket.handle, bytes, length, timeout);
}

void umd_socket_hand_back(UMD_NETPORT* port, const UMD_HANDED_SOCKET& socket, COMERR result) {
  UMD_SOCKET* s = umd_socket_get(port, socket.index);
  if (s == nullptr) return;
  // A walk may have closed or replaced the handle while the lock was given up. The outcome then
  // belongs to the old connection and must not mark the new one.
  if (s->socket == socket.handle) {
    if (result == COMERR_OK)
      led_success(port, s);
    else
      socket_failure(port, s, port->texts->send2_name, __LINE__, result, 2);
  }
  if (s->handed > 0) --s->handed;
  // With two sends holding the socket, the first hand-back leaves one count and frees nothing; the
  // second closes and deletes it. The pointer is dead after that.
  if (s->handed == 0 && s->release_pending) socket_free(port, s, socket.index);
}

COMERR umd_send4(UMD_NETPORT* port, WORD socket_index, SDVIDX, DWORD timeout) {
  UMD_SOCKET* s = umd_socket_get(port, socket_index);
  if (s == nullptr || s->offline || s->socket == UMD_NO_HANDLE) {
    umd_buffer_clear(port);
    return UMD_SEND_NONE;
  }
  // A failed send still ends in COMERR_OK below; the failure is recorded in the socket's offline
  // flag and the port's count-down.
  const COMERR sent = send3(port, s->socket, timeout);
  if (sent != COMERR_OK)
    socket_failure(port, s, port->texts->send4_name, __LINE__, sent, 1);
  else
    led_success(port, s);
  umd_buffer_clear(port);
  return COMERR_OK;
}

// ---- Walks ----

void umd_walk_install(UMD_NETPORT* port) {
  // The results are dropped: a used socket left without a handle is found later by
  // umd_walk_reset_needs_restart.
  for (size_t i = 0; i < port->sockets.size(); ++i)
    if (UMD_SOCKET* s = umd_socket_get(port, static_cast<WORD>(i)); s != nullptr) umd_install(port, s);
}

void umd_walk_close_all(UMD_NETPORT* port) {
  for (size_t i = 0; i < port->sockets.size(); ++i) {
    if (UMD_SOCKET* s = umd_socket_get(port, static_cast<WORD>(i)); s != nullptr) {
      // With no users left, umd_walk_restart will not install the socket again. The entry and its
      // LED registration remain.
      s->usage = 0;
      umd_uninstall(port, s);
    }
  }
}

void umd_walk_standby(UMD_NETPORT* port) {
  for (size_t i = 0; i < port->sockets.size(); ++i) {
    UMD_SOCKET* s = umd_socket_get(port, static_cast<WORD>(i));
    if (s == nullptr || s->usage <= 0) continue;
    if (s->comled_handle != 0xFFFF) {
      comled_unregister(s->comled_handle);
      // Marks the LED as gone, so that umd_walk_reopen registers a new one.
      s->comled_handle = 0xFFFF;
    }
    if (s->socket != UMD_NO_HANDLE) umd_uninstall(port, s);
    // The pause follows every used socket, even one that had no handle, so six sockets take at
    // least 3 s.
    umd_pause(kClosePauseMs);
  }
}

BOOL umd_walk_reopen(UMD_NETPORT* port) {
  BOOL all = TRUE;
  for (size_t i = 0; i < port->sockets.size(); ++i) {
    UMD_SOCKET* s = umd_socket_get(port, static_cast<WORD>(i));
    if (s == nullptr) continue;
    // Closed first because umd_install overwrites the handle field, and the old handle would then
    // be lost without being closed.
    if (s->socket != UMD_NO_HANDLE) {
      umd_uninstall(port, s);
      umd_pause(kClosePauseMs);
    }
    if (!umd_install(port, s)) {
      s->socket = UMD_NO_HANDLE;
      // One failure does not end the walk; the remaining sockets are still tried. The failed one
      // gets no LED here.
      all = FALSE;
      continue;
    }
    // Only a socket that standby stripped of its LED is registered again, which avoids a second
    // registration. A port time-out of 0 becomes 3,000.
    if (s->comled_handle == 0xFFFF)
      led_register(port, s, static_cast<LONG>(port->comled_timeout ? port->comled_timeout : 3000));
  }
  return all;
}

BOOL umd_walk_restart(UMD_NETPORT* port) {
  BOOL ok = TRUE;
  for (size_t i = 0; i < port->sockets.size(); ++i) {
    UMD_SOCKET* s = umd_socket_get(port, static_cast<WORD>(i));
    if (s == nullptr || !s->change) continue;
    if (s->socket != UMD_NO_HANDLE) {
      umd_uninstall(port, s);
      umd_pause(kClosePauseMs);
    }
    // The last display has moved away: the connection stays closed, but the entry is kept with its
    // flags reset, ready to be used again.
    if (s->usage < 1) {
      if (umd_netport_traced()) dbg_printf("\n%s(%d,%d): unused socket removed ", port->texts->tag, port->port_no, s->socket);
      s->socket = UMD_NO_HANDLE;
      s->offline = FALSE;
      s->change = FALSE;
      continue;
    }
    // change is cleared only once the install succeeds, so a failed socket is picked up again by
    // the next restart walk.
    if (umd_install(port, s)) {
      s->change = FALSE;
    } else {
      s->socket = UMD_NO_HANDLE;
      ok = FALSE;
    }
  }
  return ok;
}

BOOL umd_walk_reset_needs_restart(UMD_NETPORT* port) {
  for (size_t i = 0; i < port->sockets.size(); ++i) {
    UMD_SOCKET* s = umd_socket_get(port, static_cast<WORD>(i));
    if (s == nullptr) continue;
    if (s->change) return TRUE;
    // Catches a socket closed for lack of users that has gained one since, or whose install
    // failed. Addresses 0 and 0xFFFFFFFF name no single host, so they do not force a restart.
    if (s->usage > 0 && s->socket == UMD_NO_HANDLE && s->ip_address != 0 && s->ip_address != 0xFFFFFFFF) {
      // umd_walk_restart passes over sockets without this flag, so it is set before asking for the
      // restart.
      s->change = TRUE;
      return TRUE;
    }
    s->offline = FALSE;
  }
  return FALSE;
}

void umd_walk_reset_connections(UMD_NETPORT* port) {
  // The simulated handle was not given out by the TCP layer, so it must not be passed to it.
  if (simulated()) return;
  for (size_t i = 0; i < port->sockets.size(); ++i) {
    UMD_SOCKET* s = umd_socket_get(port, static_cast<WORD>(i));
    if (s != nullptr && s->socket != UMD_NO_HANDLE) TCPIPReset(s->socket);
  }
}

BOOL umd_walk_change_pending(UMD_NETPORT* port) {
  for (size_t i = 0; i < port->sockets.size(); ++i) {
    UMD_SOCKET* s = umd_socket_get(port, static_cast<WORD>(i));
    if (s != nullptr && s->change) return TRUE;
  }
  return FALSE;
}

BOOL umd_walk_offline(UMD_NETPORT* port) {
  if (port->offline <= 0) return TRUE;
  const DWORD now = exec_timer_tick();
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ticks.
  port->offline -= static_cast<LONG>(now - port->offline_gtick);
  port->offline_gtick = now;
  if (port->offline > 0) return TRUE;
  // Set to 0 before the loop, so the count-down runs on only if a socket below starts it again.
  port->offline = 0;
  BOOL good = FALSE;
  for (size_t i = 0; i < port->sockets.size(); ++i) {
    UMD_SOCKET* s = umd_socket_get(port, static_cast<WORD>(i));
    if (s == nullptr) continue;
    if (!s->offline) {
      good = TRUE;
      continue;
    }
    // Recovery takes two rounds. A socket that failed at 0 s still has its handle at about 15 s
    // and is closed; at about 30 s it has none and is installed again.
    if (s->socket == UMD_NO_HANDLE) {
      // An offline socket without users or handle is left alone and does not keep the count-down
      // going.
      if (s->usage > 0) {
        if (umd_install(port, s))
          s->offline = FALSE;
        else
          port->offline = static_cast<LONG>(umd_ms(UMD_OFFLINE_COUNTDOWN_MS));
      }
    } else {
      umd_uninstall(port, s);
      port->offline = static_cast<LONG>(umd_ms(UMD_OFFLINE_COUNTDOWN_MS));
    }
    port->offline_gtick = exec_timer_tick();
  }
  // A socket installed in this pass is not counted as good, since the connection is made only at
  // the first send. A port with a single failed socket therefore returns FALSE in both rounds.
  return good;
}
