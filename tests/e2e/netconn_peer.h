// A peer unit's network for unit-network scenarios: the unit's namespace (entered by
// the calling child) and a second namespace joined to it by a veth pair, so that the
// test can play another unit on its own port 10000 at its own address while the real
// program listens on 0.0.0.0:10000. The unit's NET1 (eth1) and the peer end sit on one
// subnet; a second pair eth0/x0 stays in the unit's namespace without address.
//
// The second namespace is the network tests' peer namespace (netns_util.h). A peer
// socket is plain TCP; the test speaks the unit network's frames on it byte for
// byte and never uses the program's own code.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm/tcpip/netns_util.h"
#include "e2e/e2e_unit.h"

namespace e2e {

// The unit's namespace with its NET1 (eth1) joined to the peer's namespace.
class PeerNamespace {
 public:
  // The calling process (a forked child) enters a namespace of its own with loopback
  // up and eth1 at unit_cidr; the peer end goes to a second namespace at peer_cidr.
  bool make(const std::string& unit_cidr, const std::string& peer_cidr) {
    return unshare(CLONE_NEWNET) == 0 && sh("ip link set lo up") && peer_.join("eth1", unit_cidr, peer_cidr) &&
           sh("ip link add eth0 type veth peer name x0") && sh("ip link set eth0 up") && sh("ip link set x0 up");
  }
  int tcp_socket() const { return peer_.socket_in_peer(SOCK_STREAM); }

 private:
  nstest::PeerNamespace peer_;
};

// make() for a case's child, which ends (status 90) when the namespaces cannot be made.
inline void enter_peer_namespaces(PeerNamespace& ns, const std::string& unit_cidr = "10.0.0.5/24",
                                  const std::string& peer_cidr = "10.0.0.7/24") {
  if (ns.make(unit_cidr, peer_cidr)) return;
  printf("\nnetwork namespaces not made\n");
  fflush(stdout);
  _exit(90);
}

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

// The unit's two connections to the played peer with their handshakes answered: the
// unit's transmit connection ("ZSOCK?CLIENTTX" + its id), then the peer's transmit
// connection ("ZSOCK?SERVERTX" + its id), which the unit reads. Empty when all went
// well, else what did not.
inline std::string accept_unit_links(const PeerServer& peer, const std::string& unit_id, PeerLink* tx, PeerLink* rx) {
  std::string m;
  *tx = peer.accept_link(30000);
  if (!tx->open() || !tx->next_message(&m, 5000)) return "no transmit connection from the unit";
  if (m != "ZSOCK?CLIENTTX" + unit_id) return "transmit connection announced as " + m;
  if (!tx->send_message("ZSOCK!CLIENTTX")) return "no answer to the transmit connection";
  *rx = peer.accept_link(10000);
  if (!rx->open() || !rx->next_message(&m, 5000)) return "no receive connection from the unit";
  if (m != "ZSOCK?SERVERTX" + unit_id) return "receive connection announced as " + m;
  if (!rx->send_message("ZSOCK!SERVERTX")) return "no answer to the receive connection";
  return std::string();
}

// The played peer's own status messages on its transmit connection, as a unit sends
// them: `first` and `second` in turn every `period_ms`, from a thread of its own until
// the object goes.
//
// A peer unit sends them from a real-time task of its own machine; the unit under test
// drops its links when they stop for seven seconds (two of silence, five of hellos).
// The thread therefore runs real-time too, at the top priority of a unit's tasks: at
// the normal policy the units of a loaded test machine, whose tasks are real-time,
// could hold it off for that long (a played peer falling silent is not what the cases
// test). Where real-time policy is refused, it runs at the normal one.
class PeerKeepAlive {
 public:
  PeerKeepAlive(PeerLink& rx, std::string first, std::string second, int period_ms)
      : thread_([this, &rx, first, second, period_ms] {
          sched_param top{};
          top.sched_priority = sched_get_priority_max(SCHED_RR) - 2;
          pthread_setschedparam(pthread_self(), SCHED_RR, &top);
          for (int i = 0; !stop_; ++i) {
            rx.send_message(i % 2 ? second : first);
            for (int k = 0; k < period_ms / 100 && !stop_; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~PeerKeepAlive() { stop(); }
  PeerKeepAlive(const PeerKeepAlive&) = delete;
  PeerKeepAlive& operator=(const PeerKeepAlive&) = delete;
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace e2e
