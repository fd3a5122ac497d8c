// Test support: a strict 5312 GPI device on TCP. It owns a stream socket (made by the
// caller, e.g. in a peer network namespace), listens on its address at port 10023 and
// accepts the unit's connection; reads "KMVI" frames and checks each strictly (magic,
// Command 0, TCPDataLength at most 261 and equal to DataLength + 5, header CRC over
// bytes 0-6 and data CRC over the message, both with its own table CRC: the table of
// 0xC0C1 shifted left, r = (r >> 8) ^ t[(r ^ b) & 0xFF], from 0). It keeps every message
// with the time it arrived, sends messages of its own, and on command drops the
// connection and accepts the next. No test framework and no program header here.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmxtest {

class Fake5312Tcp {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint16_t kPort = 10023;

  struct Message {
    std::vector<uint8_t> frame;  // the whole frame as read
    std::vector<uint8_t> data;   // the application message (control header and payload)
    int connection = 0;          // 1 for the first accepted connection, 2 the next...
    Clock::time_point at;
  };

  static uint16_t crc(const uint8_t* p, size_t n) {
    static const std::vector<uint16_t> table = [] {
      std::vector<uint16_t> t(256);
      for (unsigned d = 0; d < 256; d++) {
        uint16_t r = static_cast<uint16_t>(d << 8);
        for (int k = 0; k < 8; k++) r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0xC0C1 : r << 1);
        t[d] = r;
      }
      return t;
    }();
    uint16_t r = 0;
    for (size_t i = 0; i < n; i++) r = static_cast<uint16_t>((r >> 8) ^ table[(r ^ p[i]) & 0xFF]);
    return r;
  }
  static uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

  // A frame around one application message (control header and payload).
  static std::vector<uint8_t> frame_of(const std::vector<uint8_t>& message, uint8_t command = 0) {
    std::vector<uint8_t> f = {'K', 'M', 'V', 'I', command, static_cast<uint8_t>(message.size() & 0xFF),
                              static_cast<uint8_t>(message.size() >> 8), 0, 0, 0, 0};
    const uint16_t h = crc(f.data(), 7), d = crc(message.data(), message.size());
    f[7] = static_cast<uint8_t>(h & 0xFF);
    f[8] = static_cast<uint8_t>(h >> 8);
    f[9] = static_cast<uint8_t>(d & 0xFF);
    f[10] = static_cast<uint8_t>(d >> 8);
    f.insert(f.end(), message.begin(), message.end());
    return f;
  }

  // fd: a stream socket, not yet bound; bound here to address:10023 and listening.
  Fake5312Tcp(int fd, const char* address) : listen_fd_(fd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = inet_addr(address);
    const int on = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bound_ = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0;
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  ~Fake5312Tcp() {
    running_ = false;
    thread_.join();
    drop();
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  Fake5312Tcp(const Fake5312Tcp&) = delete;
  Fake5312Tcp& operator=(const Fake5312Tcp&) = delete;

  bool bound() const { return bound_; }
  bool connected() const { return conn_fd_.load() >= 0; }
  int connections() const { return connections_.load(); }

  // Sends one application message in a frame; false when not connected.
  bool send_message(const std::vector<uint8_t>& message) { return send_raw(frame_of(message)); }
  bool send_raw(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(send_lock_);
    const int fd = conn_fd_.load();
    if (fd < 0) return false;
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Closes the connection; the next one the unit makes is accepted.
  void drop() {
    std::lock_guard<std::mutex> g(send_lock_);
    const int fd = conn_fd_.exchange(-1);
    if (fd >= 0) close(fd);
  }
  // Stops (true) or resumes accepting connections.
  void refuse(bool on) { refuse_ = on; }

  std::vector<Message> messages() {
    std::lock_guard<std::mutex> g(lock_);
    return messages_;
  }
  std::vector<std::string> protocol_errors() {
    std::lock_guard<std::mutex> g(lock_);
    return errors_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    messages_.clear();
  }
  // Waits until pred(messages) holds, up to ms.
  bool wait_for(const std::function<bool(const std::vector<Message>&)>& pred, long ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (pred(messages())) return true;
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool wait_connected(long ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (!connected()) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  void error(const std::string& what) {
    std::lock_guard<std::mutex> g(lock_);
    errors_.push_back(what);
  }
  // Takes the whole frames at the start of buffer_; a broken stream is an error and is
  // not read further on this connection.
  void take_frames() {
    size_t at = 0;
    while (buffer_.size() - at >= 11) {
      const uint8_t* f = buffer_.data() + at;
      if (memcmp(f, "KMVI", 4) != 0) {
        error("bad magic");
        buffer_.clear();
        return;
      }
      const uint16_t tcplen = get16(f + 5);
      if (f[4] != 0) error("Command " + std::to_string(f[4]));
      if (tcplen > 261 || tcplen < 5) {
        error("TCPDataLength " + std::to_string(tcplen));
        buffer_.clear();
        return;
      }
      if (crc(f, 7) != get16(f + 7)) error("header CRC");
      if (buffer_.size() - at < 11u + tcplen) break;
      if (crc(f + 11, tcplen) != get16(f + 9)) error("data CRC");
      if (get16(f + 14) + 5u != tcplen) error("DataLength " + std::to_string(get16(f + 14)));
      Message m;
      m.frame.assign(f, f + 11 + tcplen);
      m.data.assign(f + 11, f + 11 + tcplen);
      m.connection = connections_.load();
      m.at = Clock::now();
      {
        std::lock_guard<std::mutex> g(lock_);
        messages_.push_back(std::move(m));
      }
      at += 11u + tcplen;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(at));
  }
  void run() {
    while (running_) {
      const int fd = conn_fd_.load();
      if (fd < 0) {
        buffer_.clear();
        if (refuse_ || listen_fd_ < 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int c = accept(listen_fd_, nullptr, nullptr);
        if (c < 0) continue;
        connections_++;
        conn_fd_ = c;
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t chunk[1024];
      const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        drop();
        continue;
      }
      if (n < 0) continue;
      buffer_.insert(buffer_.end(), chunk, chunk + n);
      take_frames();
    }
  }

  int listen_fd_;
  std::atomic<int> conn_fd_{-1};
  std::atomic<int> connections_{0};
  std::atomic<bool> refuse_{false};
  bool bound_ = false;
  std::atomic<bool> running_{false};
  std::mutex lock_, send_lock_;
  std::vector<Message> messages_;
  std::vector<std::string> errors_;
  std::vector<uint8_t> buffer_;
  std::thread thread_;
};

}  // namespace qmxtest
