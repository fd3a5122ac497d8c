// Test support: a Sony SBE router control system on a fixed TCP port (8004), played
// from its own reading of the protocol. Frames both ways are
//   {frame length - 2 (2), data length (2), type, FID, TPRT, FPRT, data}, big-endian;
// the unit's frames are read strictly (the two lengths differ by 6, TPRT and FPRT 0,
// SB data starting 0x01, only the types the unit sends) and any departure counts as a
// protocol error. Optionally the device polls: it sends a DP every poll interval and
// answers each request the unit sends (TR, SB, HB) with AK, or keeps silent when told
// to. No program header here.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmxtest {

// The device's two table pages, as the device keeps them: type and level names,
// source and destination records (binary type/number words: page 1 byte 0x00FD set),
// the crosspoint area's mark, extended crosspoints and tally groups.
struct SbePages {
  std::vector<uint8_t> page[2] = {std::vector<uint8_t>(16384, 0), std::vector<uint8_t>(16384, 0)};
  SbePages() {
    page[1][0x00FD] = 1;   // binary records on page 0 too
    page[0][0x1540] = 0xFF;  // crosspoints in use
  }
  void type(int t, const char* name) { put_name(page[t / 16], static_cast<size_t>((t % 16) * 8), name); }
  void level(int l, const char* name) { put_name(page[l / 8], static_cast<size_t>(0x80 + (l % 8) * 8), name); }
  static uint16_t word(int type, int number) {
    return static_cast<uint16_t>((type & 0x0F) << 12 | ((type >> 4) & 1) << 11 | (number & 0x3FF));
  }
  // Record `index` (0-1023) names (type, number) at crosspoint index `xpt`.
  void source(int index, int type, int number, int xpt) {
    uint8_t* p = &page[index / 512][static_cast<size_t>(0x100 + (index % 512) * 4)];
    put16(p, word(type, number));
    put16(p + 2, static_cast<uint16_t>(xpt + 1));
  }
  void dest(int index, int type, int number, int xpt, uint8_t levels) {
    uint8_t* p = &page[index / 512][static_cast<size_t>(0x900 + (index % 512) * 5)];
    put16(p, word(type, number));
    put16(p + 2, static_cast<uint16_t>(xpt + 1));
    p[4] = levels;
  }
  // Destination crosspoint index `dst` on `level` takes source crosspoint index `src`.
  void crosspoint(int dst, int level, int src) {
    put16(&page[dst / 512][static_cast<size_t>(0x2000 + (level * 512 + dst % 512) * 2)], static_cast<uint16_t>(src + 1));
  }
  // Tally group g's 32 bytes on `pg`.
  uint8_t* tally(int pg, int g) {
    return &page[pg][static_cast<size_t>(g < 4 ? 0x17C0 + g * 32 : 0x18E4 + (g - 4) * 32)];
  }
  static void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  }
  static void put_name(std::vector<uint8_t>& pg, size_t at, const char* name) {
    for (size_t i = 0; i < 8; ++i) pg[at + i] = 0;
    for (size_t i = 0; i < 8 && name[i]; ++i) pg[at + i] = static_cast<uint8_t>(name[i]);
  }
};

class FakeSbeDevice {
 public:
  using Clock = std::chrono::steady_clock;

  static std::string frame(uint8_t type, const std::string& data = "", uint8_t fid = 0) {
    const size_t n = data.size() + 8;
    std::string f;
    f += static_cast<char>((n - 2) >> 8);
    f += static_cast<char>(n - 2);
    f += static_cast<char>((n - 8) >> 8);
    f += static_cast<char>(n - 8);
    f += static_cast<char>(type);
    f += static_cast<char>(fid);
    f += '\0';
    f += '\0';
    return f + data;
  }
  // An SB frame from the device: {ignored, command, address, [sub-command,] payload}.
  static std::string sb(uint8_t command, uint8_t address, const std::string& rest) {
    std::string d;
    d += '\x01';
    d += static_cast<char>(command);
    d += static_cast<char>(address);
    return frame(0, d + rest);
  }
  // A table packet of page 0 or 1 at `addr`.
  // Page 1 packets carry the sub-command 0x04 and one spare byte before the address.
  static std::string table_packet(int page, uint16_t addr, const std::string& bytes, bool more = false) {
    std::string rest;
    if (page == 1) rest += std::string("\x04\x00", 2);
    rest += static_cast<char>(addr >> 8);
    rest += static_cast<char>(addr);
    return sb(static_cast<uint8_t>((page == 1 ? 0x0C : 0x04) | 0x80 | (more ? 0x40 : 0)), 1, rest + bytes);
  }
  // Both pages in packets of `chunk` bytes.
  static std::vector<std::string> table_packets(const SbePages& pages, size_t chunk) {
    std::vector<std::string> out;
    for (int pg = 0; pg < 2; ++pg)
      for (size_t a = 0; a < 16384; a += chunk) {
        const size_t n = std::min(chunk, 16384 - a);
        out.push_back(table_packet(pg, static_cast<uint16_t>(a),
                                   std::string(reinterpret_cast<const char*>(pages.page[pg].data()) + a, n), true));
      }
    return out;
  }

  explicit FakeSbeDevice(const char* address = "127.0.0.1", uint16_t port = 8004) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    ok_ = bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_fd_, 4) == 0;
    fcntl(listen_fd_, F_SETFL, fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeSbeDevice() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (client_fd_ >= 0) close(client_fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  FakeSbeDevice(const FakeSbeDevice&) = delete;
  FakeSbeDevice& operator=(const FakeSbeDevice&) = delete;

  bool ok() const { return ok_; }
  bool connected() const { return client_fd_ >= 0; }
  int connections() const { return connections_; }
  int protocol_errors() const { return errors_; }
  // The bytes of the last frame (or header) taken as a protocol error, in hex.
  std::string last_error() {
    std::lock_guard<std::mutex> lock(mx_);
    return last_error_;
  }

  // Polling: a DP every `interval_ms` (0: none); requests answered with AK unless
  // `ack` is false.
  void poll(int interval_ms, bool ack = true) {
    poll_ms_ = interval_ms;
    ack_ = ack;
  }
  // Sends bytes on the current connection.
  bool send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mx_);
    if (client_fd_ < 0) return false;
    return write(client_fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Drops the current connection.
  void disconnect() {
    std::lock_guard<std::mutex> lock(mx_);
    if (client_fd_ >= 0) close(client_fd_);
    client_fd_ = -1;
  }
  // Every complete frame the unit sent, in order.
  std::vector<std::string> frames() {
    std::lock_guard<std::mutex> lock(mx_);
    return frames_;
  }
  // The connection (1 the first) each frame of frames() came on.
  std::vector<int> frame_connections() {
    std::lock_guard<std::mutex> lock(mx_);
    return frame_connections_;
  }
  std::string received() {
    std::lock_guard<std::mutex> lock(mx_);
    return all_;
  }
  size_t count_type(uint8_t type) {
    size_t n = 0;
    for (const std::string& f : frames())
      if (static_cast<uint8_t>(f[4]) == type) ++n;
    return n;
  }
  // Frames whose bytes begin with `prefix` (after the 8-byte header when `data`).
  size_t count_frames(const std::string& needle) {
    size_t n = 0;
    for (const std::string& f : frames())
      if (f == needle) ++n;
    return n;
  }
  static bool wait_until(const std::function<bool()>& pred, long ms = 10000) {
    const auto start = Clock::now();
    while (!pred()) {
      if (Clock::now() - start > std::chrono::milliseconds(ms)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  void run() {
    auto last_poll = Clock::now();
    while (!stop_) {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd >= 0) {
        std::lock_guard<std::mutex> lock(mx_);
        if (client_fd_ >= 0) close(client_fd_);
        client_fd_ = fd;
        pending_.clear();
        ++connections_;
      }
      int cfd = client_fd_;
      if (cfd >= 0) {
        pollfd p = {cfd, POLLIN, 0};
        if (::poll(&p, 1, 2) > 0) {
          char buf[4096];
          const ssize_t n = read(cfd, buf, sizeof buf);
          if (n > 0) take(std::string(buf, static_cast<size_t>(n)));
          else if (n == 0) {
            std::lock_guard<std::mutex> lock(mx_);
            if (client_fd_ == cfd) {
              close(cfd);
              client_fd_ = -1;
            }
          }
        }
        if (poll_ms_ > 0 && Clock::now() - last_poll >= std::chrono::milliseconds(poll_ms_.load())) {
          last_poll = Clock::now();
          send(frame(35));
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  void take(const std::string& bytes) {
    std::vector<std::string> complete;
    {
      std::lock_guard<std::mutex> lock(mx_);
      all_ += bytes;
      pending_ += bytes;
      while (pending_.size() >= 8) {
        const auto u = [&](size_t i) { return static_cast<uint8_t>(pending_[i]); };
        const size_t m = static_cast<size_t>(u(0) << 8 | u(1));
        const size_t d = static_cast<size_t>(u(2) << 8 | u(3));
        if (m != d + 6) {
          ++errors_;
          last_error_ = hex(pending_.substr(0, 8));
          pending_.erase(0, 1);
          continue;
        }
        if (pending_.size() < m + 2) break;
        std::string f = pending_.substr(0, m + 2);
        pending_.erase(0, m + 2);
        const uint8_t type = static_cast<uint8_t>(f[4]);
        const bool known = type == 0 || type == 32 || type == 36 || type == 37 || type == 38;
        if (!known || f[6] != 0 || f[7] != 0 || (type == 0 && (d < 3 || f[8] != 1)) ||
            ((type >= 36) && d != 0) || (type == 32 && d > 1)) {
          ++errors_;
          last_error_ = hex(f);
        }
        frames_.push_back(f);
        frame_connections_.push_back(connections_);
        complete.push_back(f);
      }
    }
    for (const std::string& f : complete) {
      const uint8_t type = static_cast<uint8_t>(f[4]);
      if (ack_ && poll_ms_ > 0 && (type == 0 || type == 32 || type == 38)) send(frame(36));
    }
  }

  static std::string hex(const std::string& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char c : b) {
      out += digits[(static_cast<uint8_t>(c) >> 4) & 0xF];
      out += digits[static_cast<uint8_t>(c) & 0xF];
      out += ' ';
    }
    return out;
  }

  int listen_fd_ = -1;
  std::string last_error_;
  std::atomic<int> client_fd_{-1};
  std::atomic<int> connections_{0};
  std::atomic<int> errors_{0};
  std::atomic<int> poll_ms_{0};
  std::atomic<bool> ack_{true};
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::mutex mx_;
  std::string all_;
  std::string pending_;
  std::vector<std::string> frames_;
  std::vector<int> frame_connections_;
  std::thread thread_;
};

}  // namespace qmxtest
