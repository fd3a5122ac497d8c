// Test support: a plain TCP client of a text service on 127.0.0.1 (an engineer's
// terminal program): connects once, collects everything it is sent, sends bytes,
// and tells when the server has closed the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace qmxtest {

class TcpTextClient {
 public:
  explicit TcpTextClient(unsigned short port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TcpTextClient() { close_now(); }
  TcpTextClient(const TcpTextClient&) = delete;
  TcpTextClient& operator=(const TcpTextClient&) = delete;

  bool connected() const { return ok_; }
  void close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send_text(const std::string& s) {
    return fd_ >= 0 && ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // Reads until `want` is among what arrived (searched from `from`) or `ms` pass;
  // everything read so far.
  const std::string& read_until(const std::string& want, long ms = 5000, size_t from = 0) {
    until([&] { return got_.find(want, from) != std::string::npos; }, ms);
    return got_;
  }
  // Whether the server closed the connection within ms.
  bool reads_eof(long ms = 5000) {
    return until([&] { return eof_; }, ms);
  }
  const std::string& text() const { return got_; }

 private:
  template <class Done>
  bool until(const Done& done, long ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end || fd_ < 0) return false;
      pump(20);
    }
    return true;
  }
  void pump(int ms) {
    if (eof_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char b[65536];
    const ssize_t n = recv(fd_, b, sizeof b, 0);
    if (n > 0) got_.append(b, static_cast<size_t>(n));
    if (n <= 0) eof_ = true;
  }
  int fd_ = -1;
  bool ok_ = false;
  bool eof_ = false;
  std::string got_;
};

}  // namespace qmxtest
