// The TCP server side of the drivers that serve their displays or switchers to
// whoever connects: per driver port a listener on "0.0.0.0:<port>", the connections
// the accept thread has taken and the port task has not yet admitted, the admitted
// clients, the write of the transmit buffer to every client (a client whose write
// fails is closed and reported to the front panel) and the client timer whose expiry
// after an admission asks the driver for a refresh.
//
// Locks: the pending connections, the listener's handle and its port are guarded by
// the server's accept mutex, the only lock the accept thread takes (a port lock there
// could wait for a task that is closing the listener and waits for the accept
// thread); the admitted clients by their own lock; the rest belongs to the port task.
// The driver holds its port lock around open, close, send and admission.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "comm/tcpip/comerr.h"
#include "drivers/umd/umd_netport.h"
#include "qmx_types.h"
#include "tally/exp.h"

constexpr WORD UMD_SERVER_PORTS = 8;
constexpr WORD UMD_SERVER_DEFAULT_PORT = 9800;
// Front-panel event of a new server port, listener or client (the panel's code; the
// deleted counterpart UIPDEVT_DEL_SRVPORT is in comm/comm_hooks.h).
constexpr WORD UMD_SERVER_UIPDEVT_NEW_SRVPORT = 7;

// Front-panel data event of the driver: port, event, line, two names, values.
typedef BOOL (*UMD_SERVER_PANEL)(WORD port, WORD event, int line, const char* name1, const char* name2, WORD count,
                                 const DWORD* values);

struct UMD_SERVER_CONFIG {
  const char* tag;        // "rdutsls": "\n%s: Server[%d] Installed. ...", "\n%s_PortCallback ..."
  const char* upper_tag;  // "RDUTSLS": "\n%s(%d,%d): ipa=0x%08lx TxErr=0x%02x ", "\n%s[%d]: clients_no=%d "
  WORD model;             // first value of the front-panel events
  UMD_SERVER_PANEL (*panel)();                     // the driver's front-panel function
  bool (*debug_lines)();                            // debug lines shown
  void (*callback)(WORD socket, WORD event_code);  // the listener's callback (accept thread)
  void (*change_fnc)(LPORT logical_port, UNIT_TYPE type, MEMIDX index);  // registered while listening
  // The dump of a write before it goes out ("\n...:" head; null: none).
  void (*dump_head)(WORD port, SDVIDX index);
  // UIPDEVT_NEW_SRVPORT for the opened listener and each admitted client, and the
  // listener's own handle (device 0) in its UIPDEVT_DEL_SRVPORT.
  bool srvport_events;
  DWORD closed_client_device;  // device value of a client closed with the listener
  DWORD (*first_refresh_ms)();  // client timer: first expiry after the loop starts (scaled)
  DWORD (*refresh_ms)();        // then its period (scaled)
  // Bytes every admitted client receives first, all `banner_size` of them (null: none).
  const char* banner;
  WORD banner_size;
  // Device value of an admitted client's UIPDEVT_NEW_SRVPORT (null: 0xFFFF).
  DWORD (*admit_device)(WORD port);
  // The bytes of the dump after its head (null: the first two and those from the
  // nineteenth on in hex, the others as characters).
  void (*dump_bytes)(const BYTE* bytes, int length);
};

struct UMD_SERVER_PORT {
  WORD server_handle = 0xFFFF;
  WORD listen_port = 0;         // the port a connection must have come in on; 0: none
  std::deque<WORD> new_client;  // accepted, not yet admitted, oldest first
  std::recursive_mutex cs_socket_list;
  std::vector<WORD> socket_list;  // admitted clients, in admission order
  int clients_no = 0;
  LONG client_timer = 0;
  bool client_added = false;
  bool change_registered = false;
};

struct UMD_SERVER {
  explicit UMD_SERVER(const UMD_SERVER_CONFIG& config) : cfg(config) {}
  const UMD_SERVER_CONFIG& cfg;
  std::mutex accept_mx;
  UMD_SERVER_PORT ports[UMD_SERVER_PORTS];
};

// The listening port of a configured IP port: 9800 for 0 and all-ones.
inline WORD umd_server_listen_port(WORD ip_port) {
  return (ip_port == 0 || ip_port == 0xFFFF) ? UMD_SERVER_DEFAULT_PORT : ip_port;
}
bool umd_server_simulate();

// Opens the listener of a driver port on `listen_port` ("Server setup error %d" and
// FALSE when the transport refuses) and registers the change function. With
// "Simulate network" on nothing is opened and the handle is 2.
BOOL umd_server_open(UMD_SERVER& s, WORD port, WORD listen_port, const char* port_name);
// Closes the listener, the admitted clients (each reported when `report_clients`) and
// the connections still waiting for admission; unregisters the change function.
// `ip_port` is the port's reported IP port.
void umd_server_close(UMD_SERVER& s, WORD port, const char* port_name, WORD ip_port, bool report_clients);
// The accept thread's part of the callback: an accepted connection joins the pending
// connections of the port listening where it came in, or is closed when none does.
void umd_server_accept(UMD_SERVER& s, WORD socket, WORD event_code);
// Writes the transmit buffer to every admitted client (250 ms each); a client whose
// write fails is closed and reported with `event_device`. The buffer is empty
// afterwards. 0 when a client took it or there is none; else the last failure.
COMERR umd_server_send(UMD_SERVER& s, WORD port, UMD_NETPORT* net, SDVIDX index, DWORD event_device,
                       const char* port_name, WORD ip_port, DWORD timeout);
// Admits the waiting connections (each receives the banner first), then runs the
// client timer; TRUE when the timer
// expired after an admission: the driver refreshes its clients.
bool umd_server_admit(UMD_SERVER& s, WORD port, const char* port_name, WORD ip_port, DWORD elapsed_ms);
// Starts the client timer (the task's main loop begins).
void umd_server_loop_start(UMD_SERVER& s, WORD port);
// Reads and discards what the admitted clients sent, without waiting.
void umd_server_discard_input(UMD_SERVER& s, WORD port);

// The clients that took the last write (those that remained after it); the port task
// only.
int umd_server_clients_no(const UMD_SERVER& s, WORD port);
WORD umd_server_handle(UMD_SERVER& s, WORD port);         // 0xFFFF when not listening
WORD umd_server_client_count(UMD_SERVER& s, WORD port);   // admitted clients
WORD umd_server_pending_count(UMD_SERVER& s, WORD port);  // accepted, not yet admitted
