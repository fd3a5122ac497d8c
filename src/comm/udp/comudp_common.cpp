// Helpers shared by the three UDP handle tables (see comudp_internal.h).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "comm/tcpip/comtcpip.h"
#include "comm/udp/comudp_internal.h"
#include "platform/dbgout.h"

namespace comudp {

bool trace_on(WORD verbosity_bit) {
  if (!debug_flag[FLAG_SHOW_COMUDP]) return false;
  return verbosity_bit == 0 || (debug_output_verbosity & verbosity_bit) != 0;
}

void FreeStack::fill() {
  for (WORD i = 0; i < HANDLES; i++) list_[i] = static_cast<WORD>(HANDLES - 1 - i);
  top_ = HANDLES;
}

bool FreeStack::pop(WORD* handle) {
  if (top_ == 0) return false;
  *handle = list_[--top_];
  return true;
}

void FreeStack::push(WORD handle) {
  if (top_ >= HANDLES) return;
  list_[top_++] = handle;
}

Wait wait_socket(SOCKET s, bool for_write, DWORD timeout) {
  pollfd p = {s, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  const int ms = timeout > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeout);
  int rc;
  do {
    rc = poll(&p, 1, ms);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0 || (rc > 0 && (p.revents & POLLNVAL))) {
    if (rc > 0) errno = EBADF;
    return Wait::FAILED;
  }
  return rc == 0 ? Wait::TIMEOUT : Wait::READY;
}

SOCKET open_socket(COMERR* code) {
  const SOCKET s = _socket(AF_INET, SOCK_DGRAM, 0, __FILE__, __LINE__);
  if (s < 0) {
    *code = COMERR_SOCKCREATE;
    return -1;
  }
  DWORD non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    _closesocket(s, __FILE__, __LINE__);
    *code = COMERR_NONBLOCK;
    return -1;
  }
  return s;
}

bool bind_socket(SOCKET s, DWORD address, WORD port) {
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = (address == 0 || address == 0xFFFFFFFF) ? htonl(INADDR_ANY) : htonl(address);
  local.sin_port = htons(port);
  return bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

void close_socket(SOCKET* s) {
  if (*s >= 0) _closesocket(*s, __FILE__, __LINE__);
  *s = -1;
}

bool broadcast_on(SOCKET s) {
  const int on = 1;
  return setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

long receive_one(SOCKET s, BYTE* buffer, unsigned length, DWORD* address, WORD* port) {
  sockaddr_in from = {};
  socklen_t from_length = sizeof from;
  const size_t room = length > 0 ? length - 1 : 0;
  const ssize_t n = recvfrom(s, buffer, room, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
  if (n < 0) return -1;
  *address = ntohl(from.sin_addr.s_addr);
  *port = ntohs(from.sin_port);
  return static_cast<long>(n);
}

bool send_one(SOCKET s, DWORD address, WORD port, const BYTE* buffer, unsigned length) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  to.sin_port = htons(port);
  return sendto(s, buffer, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0;
}

void print_characters(const BYTE* buffer, unsigned length, unsigned start, bool separators) {
  for (unsigned i = start; i < length; i++) {
    const BYTE c = buffer[i];
    if (c >= 0x20 && c < 0x7F)
      dbg_printf("%c", c);
    else
      dbg_printf("<%02x>", c);
    if (!separators || i + 1 >= length) continue;
    if (i == 8 || i == 10 || i == 12 || i == 14 || i == 16 || i == 21)
      dbg_printf("-");
    else if (i == 18 || i == 23)
      dbg_printf(" ");
  }
}

}  // namespace comudp
