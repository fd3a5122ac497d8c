// Helpers shared by the three UDP handle tables (see comudp_internal.h).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

#include "comm/hostlist.h"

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

namespace {

// Unicast addresses this unit has sent datagrams to (the newest kSentToMax).
constexpr size_t kSentToMax = 64;
std::mutex sent_to_mx;
DWORD sent_to[kSentToMax];
size_t sent_to_count = 0;
size_t sent_to_next = 0;

void note_sent_to(DWORD address) {
  if (address == 0 || address == 0xFFFFFFFF || (address & 0xF0000000u) == 0xE0000000u) return;
  std::lock_guard<std::mutex> g(sent_to_mx);
  for (size_t i = 0; i < sent_to_count; i++)
    if (sent_to[i] == address) return;
  sent_to[sent_to_next] = address;
  sent_to_next = (sent_to_next + 1) % kSentToMax;
  if (sent_to_count < kSentToMax) sent_to_count++;
}

bool unit_sends_to(DWORD address) {
  std::lock_guard<std::mutex> g(sent_to_mx);
  for (size_t i = 0; i < sent_to_count; i++)
    if (sent_to[i] == address) return true;
  return false;
}

WORD local_port(SOCKET s) {
  sockaddr_in local = {};
  socklen_t length = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

}  // namespace

long receive_one(SOCKET s, BYTE* buffer, unsigned length, DWORD* address, WORD* port) {
  const size_t room = length > 0 ? length - 1 : 0;
  // At most kDroppedMax refused datagrams a call: a stranger's flood must not keep the
  // receiving task from its other work (and its liveness checkpoint).
  constexpr int kDroppedMax = 64;
  for (int flags = 0, dropped = 0; dropped <= kDroppedMax; flags = MSG_DONTWAIT, ++dropped) {
    sockaddr_in from = {};
    socklen_t from_length = sizeof from;
    const ssize_t n = recvfrom(s, buffer, room, flags, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) return flags != 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? RECEIVE_NOTHING : -1;
    const DWORD sender = ntohl(from.sin_addr.s_addr);
    if (hostlist_is_set() && !unit_sends_to(sender) &&
        !hostlist_door_admits(HostDoor::Udp, local_port(s), sender))
      continue;  // dropped unread: the receiver never sees it
    *address = sender;
    *port = ntohs(from.sin_port);
    return static_cast<long>(n);
  }
  return RECEIVE_NOTHING;
}

bool send_one(SOCKET s, DWORD address, WORD port, const BYTE* buffer, unsigned length) {
  note_sent_to(address);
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
