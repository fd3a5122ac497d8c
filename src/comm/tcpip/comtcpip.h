// TCP handle layer: every TCP connection of the system goes through 256 handles.
//
// A user installs a handle for a remote address and port (a client handle) or for a
// local port (a listening handle) and then receives and sends through it with a
// time-out per call. The layer owns the socket behind a handle: it creates it and
// connects it on the first transfer, closes it on any error and connects again on
// the next transfer. A listening handle owns an accept thread that gives every
// accepted connection a handle of its own and tells the installer through its
// callback. Nothing reconnects in the background.
//
// Handle 0 is taken by comtcpip_sock_init and never given to a user.
//
// Times are milliseconds of the monotonic tick (read_timer_tick). A transfer keeps
// trying, pass after pass, until its time-out ends (one try for time-out 0), and then
// returns the code of its last failure (comerr.h).
//
// Locks: each handle's `active` (recursive) is held for every pass of a transfer,
// including its connect wait and connect delay, and by reset, uninstall and abort;
// cs_event_flag is taken inside `active`; cs_socket_search guards allocation only and
// is never held with another lock of this layer.
#pragma once

#include <netinet/in.h>

#include "comm/tcpip/comerr.h"
#include "platform/sysport.h"
#include "qmx_types.h"

constexpr WORD COMTCPIP_HANDLES = 256;
constexpr WORD COMTCPIP_HOSTNAME_SIZE = 65;   // 64 characters and NUL
constexpr int COMTCPIP_ADDRESS_TEXT_MAX = 50;  // characters of an install text that are read

enum TCPIP_STATE : WORD {
  TCPIP_NOSOCKET = 0,     // no socket; the next transfer creates and connects one
  TCPIP_CONNECTING = 1,   // a non-blocking connect is in progress
  TCPIP_CONNECTED = 2,    // connected (client) or accepted and open
  TCPIP_LISTENING = 3,    // listening socket of a listening handle
  TCPIP_UNCONNECTABLE = 4,  // accepted connection whose socket was closed; never reconnected
};

enum TCPIP_SERVER_STATE : WORD {
  NOT_SERVER = 0,
  SERVER_START_DELAY = 1,
  SERVER_STARTING = 2,
  SERVER_RUNNING_DELAY = 3,
  SERVER_RUNNING = 4,
  SERVER_STOPPING = 5,
  SERVER_STOPPED = 6,
};

enum WAITCONN_RET : WORD {
  WAITCONN_CONNECTED = 0,
  WAITCONN_TIMEOUT = 1,
  WAITCONN_FAILED = 2,
  WAITCONN_OTHER = 3,
};

enum TCPERRMSG : WORD { TCPERRMSG_NONE = 0, TCPERRMSG_WAITCONNOTSOCK = 1 };

// Server callback events (the handle argument is named with each).
enum TCPIP_SERVER_EVENT : WORD {
  TCPIP_SEVT_ACCEPTED = 0,    // the new accepted handle
  TCPIP_SEVT_RESTARTED = 1,   // the listening handle: its state changed while the listener was built
  TCPIP_SEVT_NOHANDLE = 2,    // the listening handle: an incoming connection found no handle
  TCPIP_SEVT_PEERCLOSED = 4,  // the accepted handle: the peer closed (seen by a receive)
};
typedef void (*TCPIP_CALLBACK)(WORD handle, WORD event);

// Traffic event bits (read and cleared by comtcpip_event_flag).
enum TCPIP_EVENT_BIT : UINT {
  TCPEVT_CONNECTED = 0x01,   // a connect check found the handle connected
  TCPEVT_CONNECTING = 0x02,  // a non-blocking connect was started
  TCPEVT_NOTSOCK = 0x04,     // a connect wait found no socket
  TCPEVT_RX = 0x08,          // a receive completed
  TCPEVT_TX = 0x10,          // a send completed
};

// One handle. Free records keep their old values; every allocation sets the fields it
// relies on. `active` guards the socket fields; event_flag is guarded by cs_event_flag.
struct SOCKET_CTRL {
  BOOL inuse;
  TCPIP_STATE state;
  CRITICAL_SECTION active;
  SOCKET hSock;             // keeps its last value after a close (0: never had a socket)
  struct in_addr inetaddr;  // address of the last connect (network order)
  WORD port;                // remote port, network order (listening handle: local port)
  WORD ServerPort;          // port as written in the install text; accepted: the listening port
  char hostname[COMTCPIP_HOSTNAME_SIZE];
  BYTE* rxBufCheck;         // start of the caller's receive buffer
  BYTE* rxBuf;              // next free byte of it
  WORD rxBufsize;
  WORD rxBuflen;
  const BYTE* txBuf;        // next byte to send
  WORD txBufsize;
  WORD txBuflen;            // bytes of the request still to send
  BOOL acceptedConnection;
  BOOL shutDown;            // asks the accept thread to stop
  TCPIP_SERVER_STATE server_state;
  TCPIP_CALLBACK CallBackFunction;
  DWORD remote_address;     // peer address, network order; all ones for a host name
  WORD abort;               // 1 ends a receive with 0x80000, 2 a connect wait with 33
  WORD task_no;
  TCPERRMSG error_message_done;
  const char* cfile;
  int line;
  HANDLE hsrvtask;          // accept thread of a listening handle
  WORD ConnectDelay;        // ms after a failed connect; 0: the global delay
  WORD index;
  int errval;
  UINT event_flag;
  DWORD timeout;            // largest connect time-out used since install
  LONG zez_tx_report_gtick;
  LONG zez_rx_report_gtick;
  // A listener with a login of its own (_TCPIPInstallOwnLogin): trusted_hosts does not
  // decide its connections. Set by every install before its accept thread starts, so the
  // mark goes with this listener alone and ends with it.
  BOOL own_login;
};

// ---- Module data ----

extern SOCKET_CTRL sock[COMTCPIP_HANDLES];
// Set once the table is initialised; while FALSE no handle can be installed.
extern BOOL TCPIP_installed;
extern WORD comtcpip_used_socket;  // allocated handles, handle 0 included
// Listening side counters: [0] listeners installed, [1] accept threads started,
// [2] accept errors that rebuilt a listener, [3] the last such error number.
extern int TCPIPevent[16];
// The global connect delay, TCPIP_connect_delay (on) and TCPIP_connect_delay_time (200
// ms), is a start-up setting (option connect_delay) of system/option_globals.h.
// Milliseconds the accept thread waits before building a listener again or
// accepting again after a transient error (1,000).
extern DWORD comtcpip_server_retry_ms;

// ---- Set-up ----

// Initialises the 256 records and the locks, takes handle 0 and sets TCPIP_installed.
// Once per process: a second call only returns TRUE. FALSE when handle 0 could not be
// taken (FATAL report).
BOOL comtcpip_sock_init();

// ---- Installing and removing handles ----

// Reads an install text (at most its first 50 characters): host, ':' and a decimal
// port, blanks allowed around each part. COMERR_OK with the host text (at most 64
// characters, NUL-terminated in host[COMTCPIP_HOSTNAME_SIZE]) and the port (host
// order; 0 when no digits follow the ':'); COMERR_BADPORT when there is no ':' before
// the port (also digits alone, empty text); COMERR_BADHOST when nothing precedes it.
COMERR comtcpip_parse_address(const char* text, char* host, WORD* port);

// Allocates a handle for a client (connect_mode 0) or a listening handle
// (connect_mode 1, with its accept thread). *handle is written as soon as one is
// allocated. 0; 1 TCP/IP not set up; 2 no free handle; 3 hardware_port not 0; 4, 7 a
// bad text; 11 the accept thread did not start. `timeout` is not used; connect_delay
// is the handle's own delay after a failed connect (0: the global one).
COMERR _TCPIPInstall(WORD hardware_port, const char* address, TCPIP_CALLBACK callback, WORD timeout,
                     WORD connect_mode, WORD* handle, WORD connect_delay, const char* cfile, int line);
// A listening handle (as connect_mode 1) for a server that asks every client for its own
// login (the web console's websocket): its accept lets every peer through to that login
// instead of asking trusted_hosts. Only the listener installed this way is exempt, not
// its port number: another server on the same port is a door like any other.
COMERR _TCPIPInstallOwnLogin(const char* address, TCPIP_CALLBACK callback, WORD* handle, const char* cfile, int line);
// Closes the socket (a listener: stops its accept thread first), frees the handle and
// reports the removal to the front panel (also for a free handle).
void _TCPIPUninstall(WORD handle, const char* cfile, int line);
// The same without the front-panel report.
void _TCPIPUninstall2(WORD handle, const char* cfile, int line);
// The common body; event UIPDEVT_DEL_SRVPORT means no front-panel report.
void TCPIPUninstall_ex(WORD handle, const char* cfile, int line, WORD event);
// Closes a client's socket so the next transfer connects again; rebuilds the listener
// of a listening handle (accepted handles untouched). The handle stays allocated.
void TCPIPReset(WORD handle);
// Uninstall without the front-panel report, closing without lingering.
void TCPIPAbort(WORD handle);

#define TCPIPInstall(hw, addr, cb, to, mode, hdl, delay) \
  _TCPIPInstall((hw), (addr), (cb), (to), (mode), (hdl), (delay), __FILE__, __LINE__)
#define TCPIPUninstall(hdl) _TCPIPUninstall((hdl), __FILE__, __LINE__)
#define TCPIPUninstall2(hdl) _TCPIPUninstall2((hdl), __FILE__, __LINE__)

// ---- Transfers (time-outs in ms) ----

// Connects if needed and waits up to the time-out for data; returns after the first
// successful receive with *size the bytes held. With a buffer *size is its capacity
// on entry; without one the call goes on filling the previous call's buffer. 0; 26
// nothing within the time-out; 1 socket error; 32 accepted connection closed (event 4
// to its callback when the peer closed); 0x40000 bad handle or a full buffer (the
// socket is left alone); connect failures 8, 9, 16, 23, 25. `raw` suppresses the
// front-panel traffic report.
COMERR _TCPIPReceiveBuffer(WORD handle, BYTE* buffer, WORD* size, DWORD timeout, BOOL raw, const char* cfile,
                           int line);
// Connects if needed and sends all bytes within the time-out; *size the bytes sent.
// Without a buffer it goes on with what a previous call left unsent. 0; 27 not all
// sent; 1; 32; 0x40000 bad handle or nothing to send; connect failures.
COMERR _TCPIPSendBuffer(WORD handle, const BYTE* buffer, WORD* size, DWORD timeout, BOOL raw, const char* cfile,
                        int line);
// _TCPIPSendBuffer (not raw); while "Simulate network" is on sends nothing and gives 0.
COMERR _TCPIPSendBuffer2(WORD handle, const BYTE* buffer, WORD* size, DWORD timeout, const char* cfile, int line);
// Connects if needed and waits until data can be read, without reading: 0 readable,
// 26 nothing, 1 socket error (socket closed), 0x100000 not connected, 0x40000 bad handle.
COMERR _TCPReceiveWait(WORD handle, DWORD timeout, const char* cfile, int line);
// Waits up to `timeout` ms until one of the `count` connected handles can be read (data,
// or the peer's close) or `wake_fd` (an eventfd or pipe; -1: none) can be: 0 then, 26
// when nothing came in time. A handle that is free, not connected or bad is left out
// (with none left the call waits on `wake_fd` alone). Nothing is read or connected.
COMERR _TCPIPReceiveWaitAny(const WORD* handles, WORD count, int wake_fd, DWORD timeout);
// Connects if needed and makes one receive attempt without waiting (after
// _TCPReceiveWait). Results as _TCPIPReceiveBuffer; 0 with *size 0 when nothing came.
COMERR _TCPIPReadBuffer(WORD handle, BYTE* buffer, WORD* size, DWORD timeout, BOOL raw, const char* cfile, int line);
// Does nothing.
void TCPIPReceiveAbort(WORD handle);

#define TCPIPReceiveBuffer(hdl, buf, size, to, raw) _TCPIPReceiveBuffer((hdl), (buf), (size), (to), (raw), __FILE__, __LINE__)
#define TCPIPSendBuffer(hdl, buf, size, to, raw) _TCPIPSendBuffer((hdl), (buf), (size), (to), (raw), __FILE__, __LINE__)
#define TCPIPSendBuffer2(hdl, buf, size, to) _TCPIPSendBuffer2((hdl), (buf), (size), (to), __FILE__, __LINE__)
#define TCPReceiveWait(hdl, to) _TCPReceiveWait((hdl), (to), __FILE__, __LINE__)
#define TCPIPReadBuffer(hdl, buf, size, to, raw) _TCPIPReadBuffer((hdl), (buf), (size), (to), (raw), __FILE__, __LINE__)

// ---- Queries (a handle of 256 or more, and a free one, give the stated value) ----

const char* TCPIPgetHostname(WORD handle);  // host text; null
WORD TCPIPgetIPport(WORD handle);           // remote port, host order; 0
WORD TCPIPgetHostPort(WORD handle);         // ServerPort; 0xFFFF
DWORD TCPIPgetIPaddr(WORD handle);          // remote address, host order; 0xFFFFFFFF
DWORD TCPIPgetTimeout(WORD handle);         // largest connect time-out; 0
SOCKET TCPIPgetSocket(WORD handle);         // the socket; -1
WORD TCPIPgetState(WORD handle);            // bit 0 connected, bit 1 accepted; 0
SOCKET_CTRL* TCPIPgetHandle(WORD handle);   // the record (used or not); null for 256 or more
// The record's socket, used or not; 0xFFFF and a WARNING report for 256 or more.
SOCKET comtcpip_get_raw_socket(WORD handle);
BOOL comtcpip_socket_connected(WORD handle);
// Handles in use with a non-zero remote address: `first` starts at handle 0, else
// after *handle. TRUE with *handle and its host text (at most size - 1 characters);
// FALSE with *handle 256 at the end.
BOOL comtcpip_socket_scan(BOOL first, WORD* handle, char* host, WORD size);
// The handle's traffic bits, cleared by the read; 0 for a bad handle or before set-up.
UINT comtcpip_event_flag(WORD handle);
// Prints every record that ever had a socket and the listening side counters.
void comtcpip_dump();
// Does nothing.
void TCPIPAdressChange(DWORD address);
// A client connection that keeps failing: what its handle reported last and how many
// attempts failed since (comtcpip_internal.h). A user that closes its handle and installs
// another for the same connection, to try again afresh, carries it over, so a failure
// that goes on is not reported again as a new one.
struct COMTCPIP_CONNECT_FAILURE {
  COMERR code = COMERR_OK;  // the last failure; COMERR_OK while there is none
  int error = 0;            // its system error (0: a failure without one)
  DWORD attempts = 0;       // attempts failed since the install or the last connection made
};
// The handle's state (none for 256 or more).
COMTCPIP_CONNECT_FAILURE comtcpip_connect_failure(WORD handle);
// Gives a handle just installed for the same connection the state of the one it replaces.
void comtcpip_connect_failure_carry(WORD handle, const COMTCPIP_CONNECT_FAILURE& state);
// TRUE when each connect attempt's lines are printed ("ComTCPIP debug" with verbosity
// 0x04). Otherwise a connection that keeps failing is reported once by this layer, and
// its users keep the lines of each failed attempt or retry to this trace too.
BOOL comtcpip_attempt_traced();

// ---- Socket helpers shared with the UDP layers ----

// socket(2); -1 on failure. Traced under "ComTCPIP debug" with verbosity 0x80.
SOCKET _socket(int af, int type, int protocol, const char* cfile, int line);
// closesocket; its result. Traced the same way.
int _closesocket(SOCKET s, const char* cfile, int line);
// errno; the arguments only name the caller.
int get_last_error(WORD handle, int line);
// Milliseconds since `entry`, a read_timer_tick value (wrapping correctly).
DWORD getElapsed(DWORD entry);

// The socket start-up of the earlier interface: writes version 257 (1.1); 0.
struct WSADATA {
  WORD wVersion;
};
typedef WSADATA* LPWSADATA;
int WSAStartup(WORD version, LPWSADATA data);
