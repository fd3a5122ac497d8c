// What the doors cases play from the far side: the PC set-up program's datagrams, a
// peer's address, and what a TCP connection brings back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "e2e/e2e_unit.h"

namespace e2e {

// A datagram of the PC program: "KMUDP001", cmd, mseq/aseq/didx/sidx 0, length
// (5 + data), function, class, flags, data length, data. Little-endian words.
inline std::string pc_datagram(uint8_t cmd, uint8_t fc, uint8_t mc, uint8_t flags, const std::string& data = "") {
  std::string d = "KMUDP001";
  d += static_cast<char>(cmd);
  d.append(8, '\0');
  const size_t length = data.size() + 5;
  d += static_cast<char>(length & 255);
  d += static_cast<char>(length >> 8);
  d += static_cast<char>(fc);
  d += static_cast<char>(mc);
  d += static_cast<char>(flags);
  d += static_cast<char>(data.size() & 255);
  d += static_cast<char>(data.size() >> 8);
  return d + data;
}

inline sockaddr_in address_of(const char* address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(address);
  return a;
}

// What a TCP connection brings within `ms` (or until `needle` arrives); *closed when
// the unit closed it.
inline std::string read_from(int fd, long ms, const std::string& needle, bool* closed) {
  std::string got;
  *closed = false;
  const auto start = Clock::now();
  while (ms_since(start) < ms) {
    if (!needle.empty() && got.find(needle) != std::string::npos) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char b[4096];
    const ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) {
      *closed = true;
      break;
    }
    got.append(b, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace e2e
