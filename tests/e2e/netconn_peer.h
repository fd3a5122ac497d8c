// A peer unit's network for unit-network scenarios: the unit's namespace (entered by
// the calling child) and a second namespace joined to it by a veth pair, so that the
// test can play another unit on its own port 10000 at its own address while the real
// program listens on 0.0.0.0:10000. The unit's NET1 (eth1) and the peer end sit on one
// subnet; a second pair eth0/x0 stays in the unit's namespace without address.
//
// The second namespace is held by a small forked process; sockets are made in it by a
// short-lived thread that joins it (a socket keeps the namespace it was made in). A
// peer socket is plain TCP; the test speaks the unit network's frames on it byte for
// byte and never uses the program's own code.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_unit.h"

namespace e2e {

class PeerNamespace {
 public:
  PeerNamespace() = default;
  ~PeerNamespace() {
    if (nsfd_ >= 0) close(nsfd_);
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
  }
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  // The calling process (a forked child) enters a namespace of its own with loopback
  // up and eth1 at unit_cidr; the peer end "peer0" goes to a second namespace at
  // peer_cidr. FALSE when any step failed.
  bool make(const std::string& unit_cidr, const std::string& peer_cidr) {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int ready[2];
    if (pipe(ready) != 0) return false;
    holder_ = fork();
    if (holder_ < 0) return false;
    if (holder_ == 0) {
      // Only async-signal-safe calls here: the parent may have threads. The holder lets
      // go of the output the test's parent collects, so that never waits for it.
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        dup2(null_fd, 1);
        dup2(null_fd, 2);
      }
      const char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char ok = '0';
    const bool got = read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
    if (!got) return false;
    const std::string pid = std::to_string(holder_);
    const std::string in_peer = "nsenter --net=/proc/" + pid + "/ns/net ";
    nsfd_ = open(("/proc/" + pid + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    return nsfd_ >= 0 && sh("ip link set lo up") && sh("ip link add eth1 type veth peer name peer0") &&
           sh("ip link set peer0 netns " + pid) && sh("ip addr add " + unit_cidr + " dev eth1") &&
           sh("ip link set eth1 up") && sh("ip link add eth0 type veth peer name x0") && sh("ip link set eth0 up") &&
           sh("ip link set x0 up") && sh(in_peer + "ip link set lo up") &&
           sh(in_peer + "ip addr add " + peer_cidr + " dev peer0") && sh(in_peer + "ip link set peer0 up");
  }

  // A TCP socket made in the peer namespace; -1 on failure.
  int tcp_socket() const {
    int fd = -1;
    std::thread maker([&] {
      if (setns(nsfd_, CLONE_NEWNET) == 0) fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    });
    maker.join();
    return fd;
  }

 private:
  pid_t holder_ = -1;
  int nsfd_ = -1;
};

// One TCP connection of the peer: bytes in, bytes out, ETX-ended messages.
class PeerLink {
 public:
  explicit PeerLink(int fd = -1) : fd_(fd) {}
  ~PeerLink() { close_link(); }
  PeerLink(PeerLink&& other) noexcept : fd_(other.fd_), got_(std::move(other.got_)) { other.fd_ = -1; }
  PeerLink& operator=(PeerLink&& other) noexcept {
    close_link();
    fd_ = other.fd_;
    got_ = std::move(other.got_);
    other.fd_ = -1;
    return *this;
  }
  bool open() const { return fd_ >= 0; }
  void close_link() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool send(const std::string& bytes) const {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool send_message(const std::string& text) const { return send(text + '\x03'); }
  // The next message (without its ETX) arriving within ms; FALSE when none came.
  bool next_message(std::string* message, long ms) {
    const auto start = Clock::now();
    for (;;) {
      const size_t etx = got_.find('\x03');
      if (etx != std::string::npos) {
        *message = got_.substr(0, etx);
        got_.erase(0, etx + 1);
        return true;
      }
      const long left = ms - ms_since(start);
      if (left <= 0 || fd_ < 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left > 200 ? 200 : left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        printf("\n[peer] link ended: %zd errno %d after %ld ms\n", n, errno, ms_since(start));
        return false;
      }
      got_.append(buf, static_cast<size_t>(n));
    }
  }
  // Messages up to `count` or until ms passed.
  std::vector<std::string> messages(size_t count, long ms) {
    std::vector<std::string> out;
    const auto start = Clock::now();
    std::string m;
    while (out.size() < count && next_message(&m, ms - ms_since(start))) out.push_back(m);
    return out;
  }
  // TRUE when the unit closes the connection within ms (bytes before the close are kept).
  bool closed_by_peer(long ms) {
    pollfd p{fd_, POLLIN, 0};
    const auto start = Clock::now();
    while (ms_since(start) < ms) {
      if (poll(&p, 1, 200) > 0) {
        char buf[256];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return true;
        got_.append(buf, static_cast<size_t>(n));
      }
    }
    return false;
  }

 private:
  int fd_;
  std::string got_;
};

// The peer's listening port 10000 at its address, made in the peer namespace.
class PeerServer {
 public:
  PeerServer(const PeerNamespace& ns, const char* address, uint16_t port = 10000) {
    fd_ = ns.tcp_socket();
    if (fd_ < 0) return;
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~PeerServer() {
    if (fd_ >= 0) close(fd_);
  }
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;
  bool bound() const { return fd_ >= 0; }
  // The next connection the unit opens within ms.
  PeerLink accept_link(long ms) const {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&p, 1, static_cast<int>(ms)) <= 0) return PeerLink();
    return PeerLink(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  int fd_ = -1;
};

}  // namespace e2e
