// Test support: the bound socket of a fake peer, on an address of its own and a port
// given or chosen by the system. No program header here.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace qmxtest {

// A socket of `type` (SOCK_STREAM: listening, address reusable; SOCK_DGRAM) bound to
// `address`:`port` (0: any). `*bound_port` is the port it has. -1 when it cannot be had.
inline int bind_socket(int type, const char* address, uint16_t port, uint16_t* bound_port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  if (type == SOCK_STREAM) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  if (inet_pton(AF_INET, address, &a.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (type == SOCK_STREAM && listen(fd, 16) != 0) || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *bound_port = ntohs(a.sin_port);
  return fd;
}

}  // namespace qmxtest
