// Test support: one scripted peer for the program's lines, over a pty master (a serial
// device the program opens by the slave's path), a loopback TCP listener (the program
// connects as a client) or a UDP socket (answers go to the last sender). It records every
// byte the program sends with the time it was read, cuts the stream into requests at a
// terminator, answers each request by script, and waits for a pattern with generous
// bounds. No program header here: a peer plays the device from its own reading of the
// protocol.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"

namespace qmxtest {

class FakePeer {
 public:
  using Clock = std::chrono::steady_clock;
  // The answer to one complete request ("" none).
  using Script = std::function<std::string(const std::string& request)>;
  enum class Kind { Pty, TcpListener, Udp };

  // A pty pair: the program opens slave_path(); the peer reads and writes the master.
  static std::unique_ptr<FakePeer> pty() { return std::unique_ptr<FakePeer>(new FakePeer(Kind::Pty, nullptr)); }
  // A TCP listener on `address` (port chosen by the system: port()).
  static std::unique_ptr<FakePeer> tcp_listener(const char* address) {
    return std::unique_ptr<FakePeer>(new FakePeer(Kind::TcpListener, address));
  }
  // A TCP listener on `address` and a given `port` (a device's fixed port, in a
  // namespace of the test's own).
  static std::unique_ptr<FakePeer> tcp_listener(const char* address, uint16_t port) {
    return std::unique_ptr<FakePeer>(new FakePeer(Kind::TcpListener, address, port));
  }
  // A UDP socket on `address` (port()).
  static std::unique_ptr<FakePeer> udp(const char* address) {
    return std::unique_ptr<FakePeer>(new FakePeer(Kind::Udp, address));
  }

  ~FakePeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : {client_fd_.load(), main_fd_, hold_fd_})
      if (fd >= 0) close(fd);
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  bool ok() const { return ok_; }
  // Runs the peer's thread as a played device with a processor of its own
  // (peer_thread.h), for a line whose reply window, on a case's fast clock, is shorter
  // than a busy machine may hold off a thread at the normal policy.
  void real_time() {
    if (thread_.joinable()) peer_thread_priority(thread_.native_handle());
  }
  const std::string& slave_path() const { return slave_path_; }
  uint16_t port() const { return port_; }

  // Requests end with `terminator`; each complete one is kept and handed to `script`.
  // Set before the traffic it serves.
  void script(const std::string& terminator, Script answer) {
    std::lock_guard<std::mutex> lock(mx_);
    terminator_ = terminator;
    script_ = std::move(answer);
  }
  // Sends bytes to the program (TCP: on the current connection; UDP: to the last sender).
  bool send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mx_);
    return send_locked(bytes);
  }
  // Every byte the program sent so far.
  std::string received() {
    std::lock_guard<std::mutex> lock(mx_);
    return all_;
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mx_);
    return requests_;
  }
  // When byte `index` of received() was read.
  Clock::time_point arrival(size_t index) {
    std::lock_guard<std::mutex> lock(mx_);
    return index < at_.size() ? at_[index] : Clock::time_point{};
  }
  // TRUE while a TCP client is connected (FALSE once it closed).
  bool connected() { return client_fd_ >= 0; }
  // Occurrences of `needle` in received().
  size_t count_of(const std::string& needle) {
    const std::string all = received();
    size_t n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
    return n;
  }
  // Waits (real time, at most `ms`) until `pred` holds.
  static bool wait_until(const std::function<bool()>& pred, long ms = 10000) {
    const auto start = Clock::now();
    while (!pred()) {
      if (Clock::now() - start > std::chrono::milliseconds(ms)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Waits until received() holds `pattern` `times` times.
  bool wait_for(const std::string& pattern, long ms = 10000, size_t times = 1) {
    return wait_until([&] { return count_of(pattern) >= times; }, ms);
  }
  bool connected() const { return kind_ != Kind::TcpListener || client_fd_ >= 0; }

 private:
  FakePeer(Kind kind, const char* address, uint16_t fixed_port = 0) : kind_(kind) {
    if (kind == Kind::Pty) {
      char name[256] = {};
      int master = -1;
      int slave = -1;
      if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        ok_ = false;
        return;
      }
      termios t{};
      if (tcgetattr(master, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
      }
      // The slave is held open here too, so the master never sees a hang-up while the
      // program opens and closes its side.
      main_fd_ = master;
      hold_fd_ = slave;
      slave_path_ = name;
    } else {
      main_fd_ = socket(AF_INET, kind == Kind::Udp ? SOCK_DGRAM : SOCK_STREAM, 0);
      const int on = 1;
      setsockopt(main_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_port = htons(fixed_port);
      inet_pton(AF_INET, address, &a.sin_addr);
      ok_ = bind(main_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            (kind == Kind::Udp || listen(main_fd_, 4) == 0);
      socklen_t len = sizeof a;
      getsockname(main_fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
    fcntl(main_fd_, F_SETFL, fcntl(main_fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }

  bool send_locked(const std::string& bytes) {
    switch (kind_) {
      case Kind::Pty:
        return write(main_fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      case Kind::TcpListener:
        return client_fd_ >= 0 &&
               ::send(client_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
      case Kind::Udp:
        return have_sender_ && sendto(main_fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sender_),
                                      sizeof sender_) == static_cast<ssize_t>(bytes.size());
    }
    return false;
  }

  // Keeps the bytes, cuts requests, answers them (mx_ held).
  void take(const char* data, size_t n) {
    const Clock::time_point now = Clock::now();
    all_.append(data, n);
    at_.insert(at_.end(), n, now);
    pending_.append(data, n);
    if (terminator_.empty()) return;
    for (size_t end = pending_.find(terminator_); end != std::string::npos; end = pending_.find(terminator_)) {
      const std::string request = pending_.substr(0, end + terminator_.size());
      pending_.erase(0, end + terminator_.size());
      requests_.push_back(request);
      if (!script_) continue;
      const std::string answer = script_(request);
      if (!answer.empty()) send_locked(answer);
    }
  }

  void run() {
    while (!stop_) {
      pollfd p[2] = {{main_fd_, POLLIN, 0}, {client_fd_, POLLIN, 0}};
      const nfds_t count = kind_ == Kind::TcpListener && client_fd_ >= 0 ? 2 : 1;
      if (poll(p, count, 20) <= 0) continue;
      char buf[4096];
      if (kind_ == Kind::TcpListener) {
        if (p[0].revents & POLLIN) {
          const int fd = accept(main_fd_, nullptr, nullptr);
          std::lock_guard<std::mutex> lock(mx_);
          if (client_fd_ >= 0) close(client_fd_);
          client_fd_ = fd;
          pending_.clear();
        }
        if (count == 2 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
          std::lock_guard<std::mutex> lock(mx_);
          const ssize_t n = recv(client_fd_, buf, sizeof buf, 0);
          if (n <= 0) {
            close(client_fd_);
            client_fd_ = -1;
          } else {
            take(buf, static_cast<size_t>(n));
          }
        }
        continue;
      }
      if (!(p[0].revents & POLLIN)) continue;
      std::lock_guard<std::mutex> lock(mx_);
      ssize_t n = 0;
      if (kind_ == Kind::Udp) {
        socklen_t len = sizeof sender_;
        n = recvfrom(main_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sender_), &len);
        have_sender_ = n >= 0;
      } else {
        n = read(main_fd_, buf, sizeof buf);
      }
      if (n > 0) take(buf, static_cast<size_t>(n));
    }
  }

  Kind kind_;
  bool ok_ = true;
  int main_fd_ = -1;
  int hold_fd_ = -1;
  std::atomic<int> client_fd_{-1};
  std::string slave_path_;
  uint16_t port_ = 0;
  sockaddr_in sender_{};
  bool have_sender_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mx_;
  std::string terminator_;
  Script script_;
  std::string all_;
  std::vector<Clock::time_point> at_;
  std::string pending_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace qmxtest
