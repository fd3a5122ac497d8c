// A raw TCP client of the unit on any port: bytes out exactly as given, everything the
// unit sends back kept in order, and whether the unit has closed the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "e2e/e2e_unit.h"

namespace e2e {

// A router of model 0 (its crosspoints are set by requests) of 16 x 16, of this unit.
inline std::string dr_model0(const std::string& name) {
  return std::string("DR") + "10" + "00000000" + "00000000" + "00" + "010" + "010" + name + '\0' + '\0';
}

class RawClient {
 public:
  explicit RawClient(uint16_t port) : port_(port) {}
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connects to 127.0.0.1, retrying every 100 ms for up to `ms` while the unit starts.
  bool connect(long ms = 30000) {
    const auto start = Clock::now();
    while (ms_since(start) < ms) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  bool send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  const std::string& received() {
    drain(0);
    return got_;
  }
  // TRUE when `needle` has arrived `times` times (counted from the connect) within `ms`.
  bool receives(const std::string& needle, long ms = 10000, size_t times = 1) {
    const auto start = Clock::now();
    for (;;) {
      if (count_of(got_, needle) >= times) return true;
      if (ms_since(start) >= ms || closed_) return false;
      drain(50);
    }
  }
  // TRUE when the unit closes the connection within `ms`.
  bool closed_by_unit(long ms) {
    const auto start = Clock::now();
    while (!closed_ && ms_since(start) < ms) drain(50);
    return closed_;
  }

 private:
  void drain(int wait_ms) {
    if (fd_ < 0 || closed_) return;
    pollfd p = {fd_, POLLIN, 0};
    while (poll(&p, 1, wait_ms) == 1) {
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        return;
      }
      got_.append(buf, static_cast<size_t>(n));
      wait_ms = 0;
    }
  }

  uint16_t port_;
  int fd_ = -1;
  bool closed_ = false;
  std::string got_;
};

// Sends `request` every 500 ms until `text` arrives (30 s at most: a loaded unit's tasks
// take their time).
inline bool asked_until(RawClient& client, const std::string& request, const std::string& text) {
  for (int i = 0; i < 60; ++i) {
    if (!client.send(request)) return false;
    if (client.receives(text, 500)) return true;
  }
  return false;
}

// A client registered on the TM port (10013), pinged until its slot's task answers: the
// task starts with the registration, and a message before it runs goes unanswered.
inline bool pinged_until_answered(RawClient& tm) { return asked_until(tm, "ZPING1\x03", "ZPING\x03"); }

}  // namespace e2e
