// Internals shared by the TCP handle layer's sources (not for its users).
#pragma once

#include <mutex>

#include "comm/tcpip/comtcpip.h"
#include "exec/handle.h"

namespace comtcpip {

// Debug flags read by the layer.
constexpr int FLAG_TCP_DEBUG = 3;      // "ComTCPIP debug": traces, by verbosity bit
constexpr int FLAG_GBLNET_DEBUG = 34;  // "2 - GBLNET debug"
constexpr int FLAG_SIMULATE = 47;      // "Simulate network": nothing is sent
constexpr int FLAG_QUIET = 118;        // "no calling con'ct ermsg": no connect/transfer errors

// Verbosity bits of the traces.
constexpr WORD V_SELECT = 0x01;
constexpr WORD V_CONNECT = 0x04;
constexpr WORD V_DELAY = 0x08;
constexpr WORD V_INSTALL = 0x20;
constexpr WORD V_UNINSTALL = 0x40;
constexpr WORD V_SOCKET = 0x80;

bool trace_on(WORD verbosity_bit);
bool quiet();
// TRUE for a handle of 256 or more, after the SOFTWARE report "Invalid handle " and its number.
bool bad_handle(WORD handle, const char* cfile, int line);

// Holds a handle's `active` lock for a scope.
class ActiveLock {
 public:
  explicit ActiveLock(SOCKET_CTRL& rec, const char* cfile, int line);
  ~ActiveLock();
  ActiveLock(const ActiveLock&) = delete;
  ActiveLock& operator=(const ActiveLock&) = delete;

 private:
  SOCKET_CTRL& rec_;
  const char* cfile_;
  int line_;
};

// Guards the listening socket of every listening handle against its accept thread:
// publishing a new listener, the restart and stop requests, and who closes it (the
// accept thread alone closes a listening socket; reset and uninstall shut it down,
// which wakes a blocked accept).
extern std::mutex listen_mx;
extern BOOL listen_restart[COMTCPIP_HANDLES];

// Accessors of the fields the accept thread shares with other threads without `active`.
TCPIP_SERVER_STATE server_state_get(const SOCKET_CTRL& rec);
void server_state_set(SOCKET_CTRL& rec, TCPIP_SERVER_STATE state);
BOOL shutdown_get(const SOCKET_CTRL& rec);

// Milliseconds left of `timeout` since `entry` (a read_timer_tick value); 0 when over.
DWORD remaining(DWORD entry, DWORD timeout);

// Takes the first free record (under cs_socket_search); COMTCPIP_HANDLES when none,
// after a report of `full_level`.
WORD getLocalHandle(const char* requester, WORD full_level);
// Counts the handle down and marks it free.
void free_handle(SOCKET_CTRL& rec);

// Clears what a new allocation must not inherit: report stamps, abort requests,
// traffic bits, the connect time-out, the transfer buffers; server state NOT_SERVER.
void clear_transfer_state(SOCKET_CTRL& rec);
// Closes the socket; an accepted handle becomes unconnectable, any other NOSOCKET.
void _setToNoSocket(SOCKET_CTRL& rec, const char* cfile, int line);
// Sets event bits under cs_event_flag.
void event_set(SOCKET_CTRL& rec, UINT bits);
// Traffic report to the front panel, at most one per handle, direction and second.
void comtcpip_zez_report(SOCKET_CTRL& rec, WORD event, int line);
// Front-panel report of a new or removed handle.
void zez_socket_event(const SOCKET_CTRL& rec, WORD event, int line);
// Sleeps the handle's connect delay (its own, else the global one when on).
void connect_delay(SOCKET_CTRL& rec);
// Connects a handle on demand (caller holds `active`); TRUE when connected. *code is
// written on failures only.
BOOL _connected(SOCKET_CTRL& rec, COMERR* code, DWORD timeout, int line);

// ---- A connection that keeps failing ----
//
// A client whose device is away fails every connect attempt, and its users try again on
// every transfer (several times a second, paced by the connect delay) for as long as it
// stays away. The failure is reported once, with the address, the port and the error;
// again only when the error changes; and once when the connection is made, with the
// number of attempts that failed in between. The line of each attempt is a trace (the
// "ComTCPIP debug" flag, verbosity V_CONNECT). The state is the handle's: an install
// starts it afresh, so a new device at a handle number once used starts clean (a user
// that installs a new handle for the same connection carries the state over:
// comtcpip_connect_failure_carry). Guarded by the handle's `active` lock, as the connect
// itself.
using CONNECT_FAILURE = COMTCPIP_CONNECT_FAILURE;
// Forgets the handle's failures (install, removal).
void connect_failure_reset(WORD handle);
// A client handle being uninstalled while it fails leaves its failure for a reinstall of
// the same address by the same thread within a few seconds; the install takes it up
// (connect_failure_resume), so a driver's reconnection does not report the failure anew.
void connect_failure_leave(const SOCKET_CTRL& rec);
void connect_failure_resume(const SOCKET_CTRL& rec);
// Counts a failed attempt; reports it when it is the first or its error differs from
// the last one's.
void connect_attempt_failed(SOCKET_CTRL& rec, COMERR code, int error);
// The handle is connected: after failed attempts, says so once with their number.
void connect_made(SOCKET_CTRL& rec);
// The failure state of a handle (tests read it); null for 256 or more.
const CONNECT_FAILURE* connect_failure_of(WORD handle);

// The accept thread of a listening handle (argument: the handle number).
void* serverConnectAccept(void* arg);

// Thread name for diagnostic lines.
struct ThreadName {
  char text[64];
  ThreadName();
};

}  // namespace comtcpip
