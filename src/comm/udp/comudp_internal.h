// Internals shared by the three UDP handle tables (not for their users).
#pragma once

#include <netinet/in.h>

#include <mutex>

#include "comm/tcpip/comerr.h"
#include "platform/sysport.h"
#include "qmx_types.h"

namespace comudp {

constexpr int FLAG_SHOW_COMUDP = 57;  // "Show ComUdp"
constexpr int FLAG_NO_5312 = 96;      // "No 5312 UDP"
constexpr int FLAG_NO_STPQRY = 97;    // "No Stp&Qry UDP"
constexpr WORD V_GENERAL = 0x01;
constexpr WORD V_RX_TIMEOUT3 = 0x02;
constexpr WORD V_RX_TIMEOUT = 0x08;
constexpr WORD HANDLES = 64;

// "Show ComUdp" with the verbosity bit (0: the flag alone).
bool trace_on(WORD verbosity_bit);

// The free handles as a stack: 0, 1, 2 ... handed out first; a freed handle is the
// next one out; a push onto a full stack is dropped.
class FreeStack {
 public:
  void fill();
  bool pop(WORD* handle);
  void push(WORD handle);

 private:
  WORD list_[HANDLES] = {};
  WORD top_ = 0;  // entries on the stack
};

enum class Wait { READY, TIMEOUT, FAILED };
// Waits up to timeout ms until s can be read (or written); errno kept on FAILED.
Wait wait_socket(SOCKET s, bool for_write, DWORD timeout);

// A UDP socket (through the TCP layer's _socket), non-blocking; -1 with *code set
// (8 not created, 9 not non-blocking) on failure.
SOCKET open_socket(COMERR* code);
// Binds s to address (host order; 0 or all ones: any) and port. FALSE on failure.
bool bind_socket(SOCKET s, DWORD address, WORD port);
void close_socket(SOCKET* s);
bool broadcast_on(SOCKET s);
// One datagram into buffer, at most *length - 1 bytes: the count (-1 on failure) and
// the sender (host order). Every UDP door decides here: while trusted_hosts is set, a
// datagram is read only from a listed peer, from a peer this socket's link has learned
// (learn_peer) or from the unit's own broadcasting sockets; any other is dropped unread;
// RECEIVE_NOTHING when nothing else waits.
constexpr long RECEIVE_NOTHING = -2;
long receive_one(SOCKET s, BYTE* buffer, unsigned length, DWORD* address, WORD* port);
// One datagram to address (host order). A broadcast marks the socket as one of the
// unit's own senders (its echo at the unit's doors is let through).
bool send_one(SOCKET s, DWORD address, WORD port, const BYTE* buffer, unsigned length);
// The link `link` (the socket its handle receives on) sends to a device at `address`
// (unicast only): the device's datagrams on that link are answers and pass
// trusted_hosts there, until the link closes (close_socket) or forget_peer. Bounded
// (512 pairs); past it the next device is met as a stranger, said once.
void learn_peer(SOCKET link, DWORD address);
// The device at `address` no longer belongs to the link (it was removed).
void forget_peer(SOCKET link, DWORD address);
// Every peer the link learned (called by close_socket).
void forget_link(SOCKET link);

// The bytes from `start` on as characters ("%c" printable, "<%02x>" otherwise),
// with the packet-id layer's separators when `separators`.
void print_characters(const BYTE* buffer, unsigned length, unsigned start, bool separators);

}  // namespace comudp
