// ICMP echo over a raw socket.
#include "comm/tcpip/ping.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/sysport.h"

namespace {

std::mutex ping_mx;  // the module state below serves one call at a time
int sockfd = -1;
BYTE sendpacket[PING_PACKET_LENGTH];
char recvpacket[PING_DATA_LENGTH];
const int datalen = PING_DATA_LENGTH;
struct sockaddr_in dest_addr;
struct sockaddr_in from;
struct timeval tvrecv;
WORD pid = 0;

void put16(BYTE* p, WORD v) { memcpy(p, &v, sizeof v); }

}  // namespace

WORD cal_chksum(const WORD* addr, int len) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(addr);
  DWORD sum = 0;
  int i = 0;
  for (; i + 1 < len; i += 2) {
    WORD w;
    memcpy(&w, bytes + i, sizeof w);
    sum += w;
  }
  if (i < len) {
    // The odd byte is the first byte of a word whose second byte is zero.
    BYTE last[2] = {bytes[i], 0};
    WORD w;
    memcpy(&w, last, sizeof w);
    sum += w;
  }
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<WORD>(~sum);
}

int pack(int pack_no) {
  memset(sendpacket, 0, sizeof sendpacket);
  sendpacket[0] = ICMP_ECHO;
  sendpacket[1] = 0;
  put16(sendpacket + 4, pid);
  put16(sendpacket + 6, static_cast<WORD>(pack_no));
  struct timeval now;
  gettimeofday(&now, nullptr);
  const int64_t stamp[2] = {static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_usec)};
  memcpy(sendpacket + 8, stamp, sizeof stamp);
  const int length = 8 + datalen;
  put16(sendpacket + 2, cal_chksum(reinterpret_cast<const WORD*>(sendpacket), length));
  return length;
}

int send_packet() {
  const int length = pack(1);
  if (sendto(sockfd, sendpacket, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&dest_addr),
             sizeof dest_addr) < 0) {
    perror("sendto error");
    return -1;
  }
  return 1;
}

int unpack(char* buf, int len) {
  const int iphdrlen = 4 * (static_cast<BYTE>(buf[0]) & 0x0F);
  if (len - iphdrlen < 8) {
    printf("ICMP packets/'s length is less than 8");
    return -1;
  }
  const BYTE* icmp = reinterpret_cast<const BYTE*>(buf) + iphdrlen;
  WORD id;
  memcpy(&id, icmp + 4, sizeof id);
  return icmp[0] == ICMP_ECHOREPLY && id == pid ? 1 : -1;
}

int recv_packet() {
  socklen_t fromlen = sizeof from;
  const ssize_t n =
      recvfrom(sockfd, recvpacket, sizeof recvpacket, 0, reinterpret_cast<sockaddr*>(&from), &fromlen);
  if (n <= 0) return -1;
  return unpack(recvpacket, static_cast<int>(n));
}

const BYTE* ping_request() { return sendpacket; }

void ping_set_identifier(WORD id) { pid = id; }

int Ping(const char* host, int nPings, BOOL, DWORD ping_timeout_ms) {
  std::lock_guard<std::mutex> lock(ping_mx);
  // Why: whole seconds alone would make a time-out below 1,000 ms no time-out at all
  // (a silent host would hang the caller); the milliseconds go into tv_usec.
  tvrecv.tv_sec = static_cast<time_t>(ping_timeout_ms / 1000);
  tvrecv.tv_usec = static_cast<suseconds_t>((ping_timeout_ms % 1000) * 1000);
  const struct protoent* protocol = getprotobyname("icmp");
  if (protocol == nullptr) {
    perror("getprotobyname");
    return 0;
  }
  sockfd = socket(AF_INET, SOCK_RAW, protocol->p_proto);
  if (sockfd < 0) {
    perror("socket error");
    return 0;
  }
  setsockopt(sockfd, SOL_SOCKET, SO_RCVTIMEO, &tvrecv, sizeof tvrecv);
  // Only echo replies reach the socket: on a loopback path the request itself would
  // otherwise arrive first and be taken for a failed reply.
  struct icmp_filter filter = {.data = ~(1u << ICMP_ECHOREPLY)};
  setsockopt(sockfd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  memset(&dest_addr, 0, sizeof dest_addr);
  dest_addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, host, &dest_addr.sin_addr) != 1) {
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
      perror("gethostbyname error");
      closesocket(sockfd);
      sockfd = -1;
      return 0;
    }
    dest_addr.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  pid = static_cast<WORD>(getpid() & 0xFFFF);
  int good = 0;
  for (int i = 0; i < nPings; i++) {
    if (send_packet() < 0) continue;
    if (recv_packet() > 0) good++;
  }
  closesocket(sockfd);
  sockfd = -1;
  return good;
}
