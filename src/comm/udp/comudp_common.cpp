// Helpers shared by the three UDP handle tables (see comudp_internal.h).
#include <arpa/inet.h>
#include <ifaddrs.h>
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
  if (*s >= 0) {
    // Before the close: a socket opened next may get the same number.
    forget_link(*s);
    _closesocket(*s, __FILE__, __LINE__);
  }
  *s = -1;
}

bool broadcast_on(SOCKET s) {
  const int on = 1;
  return setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

namespace {

// The peers each link answers: a link is the socket a handle receives on, and it
// learns the unicast addresses the unit sends to through that handle. Their datagrams
// are answers, as on a TCP connection the unit opened, on that link alone and while the
// link is open (close_socket forgets them): at every other door such a peer is a
// stranger like any other.
struct LEARNED_PEER {
  SOCKET link;
  DWORD address;
};
constexpr size_t kLearnedMax = 512;
std::mutex learned_mx;
LEARNED_PEER learned[kLearnedMax];
size_t learned_count = 0;
bool learned_full_reported = false;

// Local ports of the unit's own sockets that have sent broadcasts: the unit hears its
// own broadcasts at its doors (a discovery query comes back to 10020), and they are no
// stranger's.
constexpr size_t kOwnSendersMax = 64;
WORD own_senders[kOwnSendersMax];
size_t own_sender_count = 0;

bool unicast(DWORD address) {
  return address != 0 && address != 0xFFFFFFFF && (address & 0xF0000000u) != 0xE0000000u;
}

bool learned_locked(SOCKET link, DWORD address) {
  for (size_t i = 0; i < learned_count; i++)
    if (learned[i].link == link && learned[i].address == address) return true;
  return false;
}

WORD local_port(SOCKET s) {
  sockaddr_in local = {};
  socklen_t length = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

void note_own_sender(SOCKET s) {
  const WORD port = local_port(s);
  if (port == 0) return;
  std::lock_guard<std::mutex> g(learned_mx);
  for (size_t i = 0; i < own_sender_count; i++)
    if (own_senders[i] == port) return;
  if (own_sender_count < kOwnSendersMax) own_senders[own_sender_count++] = port;
}

// TRUE when the datagram came from one of the unit's own broadcasting sockets: its
// source port is one of theirs and its address one of the unit's own interfaces.
bool own_datagram(DWORD sender, WORD sender_port) {
  {
    std::lock_guard<std::mutex> g(learned_mx);
    bool ours = false;
    for (size_t i = 0; i < own_sender_count && !ours; i++) ours = own_senders[i] == sender_port;
    if (!ours) return false;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool own = false;
  for (const ifaddrs* i = list; i && !own; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
      own = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) == sender;
  freeifaddrs(list);
  return own;
}

}  // namespace

void learn_peer(SOCKET link, DWORD address) {
  if (link < 0 || !unicast(address)) return;
  bool report = false;
  {
    std::lock_guard<std::mutex> g(learned_mx);
    if (learned_locked(link, address)) return;
    if (learned_count < kLearnedMax) {
      learned[learned_count++] = {link, address};
    } else if (!learned_full_reported) {
      learned_full_reported = true;
      report = true;
    }
  }
  // Past the bound a device's answers meet trusted_hosts like a stranger's: said once.
  if (report) std_printf("\ntrusted_hosts: more than %u UDP devices: answers of the next are not recognised",
                         static_cast<unsigned>(kLearnedMax));
}

void forget_peer(SOCKET link, DWORD address) {
  std::lock_guard<std::mutex> g(learned_mx);
  for (size_t i = 0; i < learned_count; i++) {
    if (learned[i].link != link || learned[i].address != address) continue;
    learned[i] = learned[--learned_count];
    return;
  }
}

void forget_link(SOCKET link) {
  std::lock_guard<std::mutex> g(learned_mx);
  for (size_t i = 0; i < learned_count;) {
    if (learned[i].link == link)
      learned[i] = learned[--learned_count];
    else
      i++;
  }
}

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
    const WORD sender_port = ntohs(from.sin_port);
    if (hostlist_is_set()) {
      bool answer;
      {
        std::lock_guard<std::mutex> g(learned_mx);
        answer = learned_locked(s, sender);
      }
      if (!answer && !own_datagram(sender, sender_port) &&
          !hostlist_door_admits(HostDoor::Udp, local_port(s), sender))
        continue;  // dropped unread: the receiver never sees it
    }
    *address = sender;
    *port = sender_port;
    return static_cast<long>(n);
  }
  return RECEIVE_NOTHING;
}

bool send_one(SOCKET s, DWORD address, WORD port, const BYTE* buffer, unsigned length) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  to.sin_port = htons(port);
  const bool sent = sendto(s, buffer, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0;
  // After the send: an unbound socket has its port only from its first datagram on.
  if (sent && address == 0xFFFFFFFF) note_own_sender(s);
  return sent;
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
