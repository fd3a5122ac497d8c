// Packet-id UDP layer: 64 handles (0-63; 64 means none), each with a receive socket
// bound to the handle's port on every local address and a transmit socket that is
// never bound (the platform gives it a free port at its first send). A packet id of
// at most 8 characters is written over the start of every datagram sent and checked
// at the start of every datagram received. Beside the handles, one broadcast socket
// per network adapter, so that a broadcast leaves the unit on every adapter.
//
// Addresses are DWORDs in host byte order (first octet in the top byte), ports host
// order, time-outs milliseconds. Results are COMERR codes (comm/tcpip/comerr.h) plus
// the UDP ones below.
//
// Locks: install and uninstall take none (users set up and remove their handles from
// one path); a handle's sockets are used without a lock; comudp_event_mx guards the
// traffic bits; comudp_debug_mx keeps the printer's lines whole.
#pragma once

#include <mutex>

#include "comm/tcpip/comerr.h"
#include "platform/sysport.h"
#include "qmx_types.h"

constexpr WORD COMUDP_HANDLES = 64;  // 64 also means "no handle"
constexpr int COMUDP_ADAPTERS = 4;
constexpr size_t COMUDP_PACKETID_SIZE = 9;  // 8 characters and NUL

// Results of the UDP layers beside the shared ones.
constexpr COMERR COMUDP_ERR_BIND = 12;      // install: the socket could not be bound
constexpr COMERR COMUDP_ERR_WAIT = 13;      // a wait, a receive or the broadcast switch failed
constexpr COMERR COMUDP_ERR_SEND = 14;      // the send call failed
constexpr COMERR COMUDP_ERR_PORT = 15;      // a datagram from another port than the peer's

// Traffic bits (read and cleared by comudp_event_flag).
constexpr UINT COMUDP_EVT_RX = 0x08;
constexpr UINT COMUDP_EVT_TX = 0x10;

struct COMUDP_CTRL {
  SOCKET hsock[2];  // [0] receive, [1] transmit; -1 none. Installed while [0] is open.
  BOOL blocking;    // as given; every socket is non-blocking whatever it says
  UINT event_flag;  // guarded by comudp_event_mx
  WORD ip_port;     // local port of the receive socket; destination of a send to port 0
  char packetid[COMUDP_PACKETID_SIZE];
};
extern COMUDP_CTRL comudp_ctrl[COMUDP_HANDLES];

// One network adapter's broadcast socket and its address (host byte order). The
// socket is -1 until comudp_set_tx_network_adapter opens it (also after a failed
// open, for this adapter and the ones after it).
struct COMUDP_NETWORK_ADAPTER {
  SOCKET hsock;
  DWORD ip_address;
  DWORD subnetmask;
};
extern COMUDP_NETWORK_ADAPTER comudp_tx_adapter[COMUDP_ADAPTERS];

// ---- Start-up ----

// Early network start-up: every adapter without socket (-1), address and mask 0.
// Sockets already open are closed first, so a second call leaks nothing.
void UDPInit2();
// The handle table: free stack 0, 1, 2 ..., no sockets, ids empty; prints "\nUDP
// handler uses PacketID header ". A second call closes what is open first.
void UDPInit();

// ---- Handles ----

// Allocates a handle bound to ip_port with the packet id (its first 8 characters; null
// or "" for none). 0; 2 no free handle (*handle unchanged); 8 no socket; 9 not
// non-blocking; 12 not bound. After 8, 9 or 12 *handle names the (free again) handle.
COMERR _UDPInstall(WORD hardware_port, WORD ip_port, BOOL blocking, WORD* handle, const char* packetid);
// Closes both sockets and frees the handle; 0. A handle that is not installed is
// refused (SOFTWARE report, nothing changed), so it never goes on the free stack twice.
COMERR UDPUninstall(WORD handle);
// Opens the adapters' broadcast sockets, bound to each adapter's address and ip_port
// (0: a free port). TRUE when all opened; the first failure ends it with FALSE.
BOOL comudp_set_tx_network_adapter(WORD ip_port);

// ---- Receiving (length: in the buffer size, out the bytes received) ----

// Waits for one datagram and takes it (at most the buffer size less one byte). 0;
// 26 none within the time-out; 13 wait or receive failed; 34 it does not begin with
// the packet id (also when shorter than the id; out-parameters not written).
COMERR _UDPReceiveBuffer(WORD handle, DWORD* address, WORD* port, BYTE* buffer, unsigned* length, DWORD timeout);
// The same, checking the sender's port (15 when not the handle's) instead of the id.
COMERR UDPReceiveBuffer3(WORD handle, DWORD* address, WORD* port, BYTE* buffer, unsigned* length, DWORD timeout);
// Waits until a datagram can be read, without reading it: 0, 26 or 13.
COMERR UDPReceiveWait(WORD handle, DWORD timeout);
// Takes one waiting datagram without waiting (13 when none), checking the id.
COMERR UDPReceivePacket(WORD handle, DWORD* address, WORD* port, BYTE* buffer, unsigned* length);

// ---- Sending (the packet id is written over the start of the caller's buffer) ----

// Port 0: the handle's port. With fewer than two adapters, or broadcast_disallowed,
// from the transmit socket (to 255.255.255.255 when broadcast_allowed); otherwise
// through every adapter's broadcast socket (an adapter without one is skipped). 0; 27
// not writable in time; 13 wait or broadcast switch failed; 14 send failed (also when
// no adapter could send).
COMERR _UDPSendBuffer2(WORD handle, DWORD address, WORD port, BYTE* buffer, unsigned length, DWORD timeout,
                       BOOL broadcast_allowed, BOOL broadcast_disallowed);
COMERR _UDPSendBuffer(WORD handle, DWORD address, WORD port, BYTE* buffer, unsigned length, DWORD timeout,
                      BOOL broadcast_allowed);
// A broadcast from the receive socket (source port = the handle's port), whatever
// address is given.
// The device at `address` is gone from the handle's users: its datagrams stop being
// answers on the handle (while trusted_hosts is set they meet the list like anyone's).
// Unicast sends to a device teach the handle its address (see comudp_internal.h).
void UDPForgetPeer(WORD handle, DWORD address);
COMERR UDPSendBufferRX(WORD handle, DWORD address, WORD port, BYTE* buffer, unsigned length, DWORD timeout);
// TRUE for every address.
BOOL comudp_broadcast_message(DWORD address);

// ---- Queries and printers ----

// The handle's traffic bits, cleared by the read. Before the network start-up and for
// a handle of 64 or more a FATAL report; a bad handle gives 0.
UINT comudp_event_flag(WORD handle);
// TRUE when buffer begins with the handle's packet id (always for an empty id); the
// buffer must hold at least the id's length.
BOOL comudp_packet_validate(WORD handle, const BYTE* buffer);
// The receive check: TRUE when the `length` bytes received begin with the id.
BOOL comudp_packet_id_matches(WORD handle, const BYTE* buffer, unsigned length);
// The header printer ("Show ComUdp"): "\ncomudp(%08lx:%04x):%s: " then the fields.
void comudp_print_message(const char* tag, DWORD address, WORD port, const BYTE* buffer, unsigned length);
// Character printers of the bytes from offset 8 ("Show ComUdp" and verbosity 0x01).
void old_comudp_print_message(const char* tag, DWORD address, WORD port, const BYTE* buffer, unsigned length);
void x_comudp_print_message(const char* tag, DWORD address, WORD port, const BYTE* buffer, unsigned length);
