// Network display-driver port: the socket table of a driver port whose displays are
// reached over TCP client connections (one connection per display address, shared by
// every display at that address), the port's transmit buffer, the send chain with its
// offline handling, and the socket walks of the port task's connection states. The
// TSL TCP client driver uses it; any driver with the same port design can.
//
// Locks: every call except umd_netport_init expects the caller to hold the driver's
// port lock; the transmit buffer has its own lock (cs_tx) inside it, so it may also
// be filled by a thread that holds the port lock. Times are the executive's tick.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "comm/tcpip/comerr.h"
#include "comm/tcpip/comtcpip.h"
#include "qmx_types.h"

constexpr WORD UMD_NO_HANDLE = 0xFFFF;
constexpr WORD UMD_NO_SOCKET = 0xFFFF;
constexpr size_t UMD_TXBUFFER_SIZE = 1024;
constexpr size_t UMD_NAME_SIZE = 28;          // socket and port names: 27 characters and NUL
constexpr DWORD UMD_OFFLINE_COUNTDOWN_MS = 15000;
// Result of a send that no socket took.
constexpr COMERR UMD_SEND_NONE = 0x20000;

// One connection: the payload of a socket-table entry.
struct UMD_SOCKET {
  WORD socket = UMD_NO_HANDLE;   // TCP handle
  BOOL change = TRUE;            // the task must install it again
  DWORD ip_address = 0;          // address of its displays
  WORD ip_port = 0;              // TCP port of its displays; 0: the port's
  int usage = 0;                 // displays that use it
  BOOL offline = FALSE;          // a send failed; out of use until reconnected
  WORD comled_handle = 0xFFFF;   // activity-LED registration
  DEVIDX device_index = 0;       // display whose set-up created it
  // The connection's failure as its last handle left it: a reopen installs a new handle
  // for the same connection, which carries it on (reported once, not at every reopen).
  COMTCPIP_CONNECT_FAILURE failure;
  // Sends made with the port's lock given up that hold it (umd_sockets_hand_out), and
  // the release of its last display that waits for them to give it back.
  int handed = 0;
  BOOL release_pending = FALSE;
};

// Texts of one driver's debug lines.
struct UMD_NETPORT_TEXTS {
  const char* tag;  // "RDUTSLC": "\n%s(%d): %s offline (n) ", "\n%s[%d] %s:" ...
  const char* watchdog_name;
  // Names of the one-socket, every-socket and null-message sends in the failure line
  // "\n%s:%d: code = %x".
  const char* send1_name;
  const char* send2_name;
  const char* send4_name;
  // Length of one message of the driver: the trace prints bytes 0-1 and 18 on of each
  // message as "{%02x}", bytes 2-17 as characters.
  WORD message_size = 22;
  // The driver's own trace of a transmission (port, handle, label, bytes), called in
  // place of the one above while debug flag 19 or 65 is set; null for the one above.
  void (*print_message)(WORD port, WORD socket, const char* label, const BYTE* buffer, int length) = nullptr;
  // Lines printed at every installation and closing of a handle: format with the
  // calling line, the port and the handle; null for none.
  const char* install_line = nullptr;
  const char* uninstall_line = nullptr;
};

struct UMD_NETPORT {
  const UMD_NETPORT_TEXTS* texts = nullptr;
  WORD port_no = 0;
  WORD ip_port = 0;       // TCP port of every socket of the port
  WORD device_model = 141;  // LED registrations use it
  WORD connect_delay = 250;  // the TCP layer's pause after a failed connect (ms)
  // "Simulate network" keeps what is written to the buffer (for the trace), instead of
  // only counting it.
  bool simulate_keeps_buffer = false;
  // Each successful send is reported to the front panel (UIPDEVT_IPTX: 0, the handle,
  // the LED time-out given).
  bool report_sends = false;
  // The socket table: entries by index (an index stays valid while the entry lives),
  // names beside them; a free entry has an empty name.
  std::vector<UMD_SOCKET> sockets;
  std::vector<std::string> names;
  // Transmit buffer: messages formed and not yet sent.
  std::recursive_mutex cs_tx;
  BYTE txbuffer[UMD_TXBUFFER_SIZE] = {};
  int _tx_put = 0;
  DWORD comled_timeout = 0;  // LED time-out given with each successful send
  LONG offline = 0;          // offline count-down left (ms); 0: not running
  DWORD offline_gtick = 0;   // tick of its last step
  WORD next_null_socket = 0; // where the next null message goes (pairing refresh)
};

// Empties the table and the buffer and stops the count-down (closes nothing).
void umd_netport_init(UMD_NETPORT* port, const UMD_NETPORT_TEXTS* texts, WORD port_no);

// ---- Socket table ----

WORD umd_socket_find(const UMD_NETPORT* port, const char* name);  // UMD_NO_SOCKET when absent
// A new entry (the first free index); `name` at most 27 characters.
WORD umd_socket_create(UMD_NETPORT* port, const char* name, const UMD_SOCKET& socket);
void umd_socket_delete(UMD_NETPORT* port, WORD index);
// The entry, null when the index names none.
UMD_SOCKET* umd_socket_get(UMD_NETPORT* port, WORD index);
WORD umd_socket_count(const UMD_NETPORT* port);
// The first used index at or after `from`, wrapping; UMD_NO_SOCKET when the table is empty.
WORD umd_socket_next(const UMD_NETPORT* port, WORD from);

// The socket named `name`, made when absent: not connected, `change` set, no users,
// an LED registered for the port's model (15 s time-out, id1 the address) and
// `device_index` as its maker. UMD_NO_SOCKET (SOFTWARE report) when the table is full.
// *made (may be null) tells whether it was made.
WORD umd_socket_attach(UMD_NETPORT* port, const char* name, DWORD ip_address, DEVIDX device_index, bool* made);
// One display more on the socket (SOFTWARE "socket usage error" past 4,096 users).
void umd_socket_use(UMD_NETPORT* port, WORD index);
// A display moved off the socket: one user less (SOFTWARE "socket usage error" when it
// had none); its last user gone, `change` is set so the task drops it.
void umd_socket_unuse(UMD_NETPORT* port, WORD index);
// A display removed: one user less (SOFTWARE "socket usage error" when it had none);
// with the last one gone the LED is unregistered and the socket closed and deleted,
// otherwise its `change` is set.
void umd_socket_release(UMD_NETPORT* port, WORD index);

// ---- Installing ----

// A TCP client handle for "a.b.c.d:<ip_port>" (the port's connect delay; the transport
// connects at the first send); TRUE on success. With "Simulate network" on: handle 2.
BOOL umd_install(UMD_NETPORT* port, UMD_SOCKET* socket);
// Closes the handle (when it has one) and clears it. TRUE.
BOOL umd_uninstall(UMD_NETPORT* port, UMD_SOCKET* socket);

// ---- Transmit buffer and sending ----

// Appends a message: the bytes taken; 0 when it would fill 1,024 bytes (SOFTWARE
// "<tag> tx buffer overflow !") or is empty; `length` without storing while
// "Simulate network" is on.
int umd_buffer_write(UMD_NETPORT* port, const BYTE* buffer, int length);
void umd_buffer_clear(UMD_NETPORT* port);
// The buffer to one socket (an offline socket, or one without a handle, gets
// nothing). A failure makes the socket offline. The buffer is empty afterwards.
// Result 0 when the socket took it (or the buffer was empty); UMD_SEND_NONE when the
// socket is offline, has no handle or there is no such socket; the transport's result
// when the send failed.
COMERR umd_send1(UMD_NETPORT* port, WORD socket_index, SDVIDX statdev_index, DWORD timeout);
// The buffer to one display's socket, counted strictly: 0 only when the socket took
// it (or the buffer was empty); UMD_SEND_NONE when there is no such socket, it is
// offline or has no handle; the transport's result when the send failed (the socket
// goes offline). A successful send re-arms the socket's LED with `led_timeout`. The
// buffer is empty afterwards.
COMERR umd_send1_taken(UMD_NETPORT* port, WORD socket_index, SDVIDX statdev_index, DWORD timeout,
                       DWORD led_timeout);
// The buffer to every socket with a handle (offline ones skipped when check_offline).
// 0 when a socket took it, UMD_SEND_NONE otherwise. The buffer is empty afterwards.
COMERR umd_send2(UMD_NETPORT* port, DWORD timeout, BOOL check_offline);
// The buffer to one socket (null messages): UMD_SEND_NONE when the socket is offline
// or without a handle, else 0. The buffer is empty afterwards in every case, so a
// message held back never goes out in front of another display's.
COMERR umd_send4(UMD_NETPORT* port, WORD socket_index, SDVIDX statdev_index, DWORD timeout);

// ---- Sending with the port's lock given up ----

// A socket handed to a send made without the port's lock: its index and its handle.
struct UMD_HANDED_SOCKET {
  WORD index = UMD_NO_SOCKET;
  WORD handle = UMD_NO_HANDLE;
};
// The sockets with a handle (one not installed yet is passed by, as umd_send2 passes
// it), each held for a send made without the port's lock: the release of its last
// display meanwhile (umd_socket_release) leaves the socket and its handle to the send
// and frees them when it is given back, so that a host that connects slowly or not at
// all (its connect wait, then the connect delay after a failed attempt: seconds) holds
// no set-up or removal that waits for the lock. A display's use of it meanwhile
// (umd_socket_use) takes it on as a socket made anew.
std::vector<UMD_HANDED_SOCKET> umd_sockets_hand_out(UMD_NETPORT* port);
// `length` bytes to a handed socket, without the port's buffer: the transport's result.
// Without the port's lock.
COMERR umd_send_handed(UMD_NETPORT* port, const UMD_HANDED_SOCKET& socket, const BYTE* bytes, WORD length,
                       DWORD timeout);
// The send's outcome on the socket as umd_send2 marks it (its LED re-armed, or the
// socket offline and the port's count-down started), and the socket given back: the
// release of its last display that waited for it (and for the other sends holding it)
// closes and frees it now.
void umd_socket_hand_back(UMD_NETPORT* port, const UMD_HANDED_SOCKET& socket, COMERR result);

// ---- Walks of the port task's connection states ----

// Port start: installs every socket (failures stay without a handle).
void umd_walk_install(UMD_NETPORT* port);
// Port end: every socket loses its users and its connection.
void umd_walk_close_all(UMD_NETPORT* port);

// Standby: every used socket loses its LED registration and its connection, with a
// 500 ms pause after each.
void umd_walk_standby(UMD_NETPORT* port);
// Active again: every socket is closed (500 ms pause) and installed again, and gets an
// LED registration. TRUE when every installation succeeded.
BOOL umd_walk_reopen(UMD_NETPORT* port);
// Restart: every socket whose `change` is set is closed (500 ms pause) and, while it
// has displays, installed again. FALSE when an installation failed.
BOOL umd_walk_restart(UMD_NETPORT* port);
// Reset attempt: TRUE when a socket must be installed again (its `change` set, or
// used without a handle); clears `offline` of the sockets walked before that.
BOOL umd_walk_reset_needs_restart(UMD_NETPORT* port);
// Drops the connection of every socket with a handle (skipped under "Simulate network").
void umd_walk_reset_connections(UMD_NETPORT* port);
// TRUE when a socket's `change` is set. The flag stays for the restart walk, which
// installs the socket again or, when no display uses it any more, closes it.
BOOL umd_walk_change_pending(UMD_NETPORT* port);
// Offline count-down step. When it runs out: offline sockets without a handle are
// installed again, offline sockets with one are closed, and the count-down restarts
// for them. FALSE when it ran out and no socket was good.
BOOL umd_walk_offline(UMD_NETPORT* port);
