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
// the sender (host order). Every UDP door decides here: a datagram from a peer that
// trusted_hosts does not list (and that is not a device this unit sends to itself) is
// dropped unread; RECEIVE_NOTHING when nothing else waits.
constexpr long RECEIVE_NOTHING = -2;
long receive_one(SOCKET s, BYTE* buffer, unsigned length, DWORD* address, WORD* port);
// One datagram to address (host order). A unicast address is remembered as a device
// the unit talks to itself: its datagrams are answers, as on a TCP connection the unit
// opened, and pass the trusted hosts.
bool send_one(SOCKET s, DWORD address, WORD port, const BYTE* buffer, unsigned length);

// The bytes from `start` on as characters ("%c" printable, "<%02x>" otherwise),
// with the packet-id layer's separators when `separators`.
void print_characters(const BYTE* buffer, unsigned length, unsigned start, bool separators);

}  // namespace comudp
