// A strict fake Grass Valley Encore router control system, over a serial line (a pty:
// the program opens the slave, the fake plays the master) or as a TCP listener on an
// address and port 12345 (the program connects as a client; one connection at a time,
// a new one replaces the old). Written from the protocol's frame, not from the
// program's code.
//
// Frame: SOH, "R", session "%02x", message id "%04x", sequence flag "%04x", "FFFF",
// the text (fields separated by TAB), two upper-case hex digits of the two's complement
// of the 8-bit sum from "R" to the end of the text, EOT. Every frame of the unit must
// have that form (lower-case hex in the header, upper-case checksum): anything else
// counts as a protocol error. On a serial line the fake acknowledges each frame of the
// unit (ACK 0x06; `acknowledge` chooses silence or a NAK "%02x" code instead) and
// records the unit's ACK and NAK answers to its own frames.
//
// The script answers each frame's text with reply texts, framed with the session id
// `session()` and the sequence flag given per reply ("+" prefix: sequence flag 0001).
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
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmxtest {

class FakeEncore {
 public:
  using Script = std::function<std::vector<std::string>(const std::string& text)>;
  struct Serial {};

  // A frame as the Encore sends it; `lower` writes the checksum in lower case.
  static std::string frame(const std::string& text, unsigned session = 0, unsigned message = 0, unsigned seq = 0,
                           bool lower = false) {
    char header[20];
    snprintf(header, sizeof header, "R%02x%04x%04xFFFF", session & 0xFF, message & 0xFFFF, seq & 0xFFFF);
    const std::string body = header + text;
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    char digits[3];
    snprintf(digits, sizeof digits, lower ? "%02x" : "%02X", (256 - (sum & 0xFF)) & 0xFF);
    return std::string(1, '\x01') + body + digits + '\x04';
  }

  explicit FakeEncore(Serial) : serial_(true) {
    char name[256] = {};
    int slave = -1;
    if (openpty(&fd_, &slave, name, nullptr, nullptr) != 0) {
      ok_ = false;
      return;
    }
    termios t{};
    if (tcgetattr(fd_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(fd_, TCSANOW, &t);
    }
    hold_ = slave;
    slave_path_ = name;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  FakeEncore(const char* address, uint16_t port) : serial_(false) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeEncore() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : {client_.load(), fd_, hold_})
      if (fd >= 0) close(fd);
  }
  FakeEncore(const FakeEncore&) = delete;
  FakeEncore& operator=(const FakeEncore&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return slave_path_; }
  bool slave_settings(termios* t) const { return tcgetattr(hold_, t) == 0; }

  void script(Script s) {
    std::lock_guard<std::mutex> lock(mx_);
    script_ = std::move(s);
  }
  void session(unsigned id) { session_ = id; }
  // Serial: -1 answers nothing, 0 ACK (the default), else NAK with that code.
  void acknowledge(int code) { ack_code_ = code; }
  // Sends raw bytes (TCP: on the current connection).
  bool send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mx_);
    return write_locked(bytes);
  }
  // Sends a reply text framed (session(), sequence flag `seq`).
  bool send_text(const std::string& text, unsigned seq = 0) {
    std::lock_guard<std::mutex> lock(mx_);
    return write_locked(frame(text, session_, next_id_++, seq));
  }

  std::string raw() {
    std::lock_guard<std::mutex> lock(mx_);
    return raw_;
  }
  // The texts of the unit's frames, in order, and their headers ("Rssmmmm0000FFFF").
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mx_);
    return texts_;
  }
  std::vector<std::string> headers() {
    std::lock_guard<std::mutex> lock(mx_);
    return headers_;
  }
  size_t count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mx_);
    size_t n = 0;
    for (const std::string& t : texts_) n += t == text;
    return n;
  }
  // The unit's acknowledgements of the fake's frames: "ACK" or "NAK xx".
  std::vector<std::string> answers() {
    std::lock_guard<std::mutex> lock(mx_);
    return answers_;
  }
  int protocol_errors() const { return errors_; }
  std::string last_error() {
    std::lock_guard<std::mutex> lock(mx_);
    return last_error_;
  }
  int connections() const { return connections_; }
  bool connected() const { return serial_ || client_ >= 0; }
  // Closes the current TCP connection.
  void hang_up() {
    std::lock_guard<std::mutex> lock(mx_);
    if (client_ >= 0) close(client_);
    client_ = -1;
  }

  static bool wait_until(const std::function<bool()>& pred, long ms = 10000) {
    const auto start = std::chrono::steady_clock::now();
    while (!pred()) {
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  bool write_locked(const std::string& bytes) {
    const int fd = serial_ ? fd_ : client_.load();
    if (fd < 0) return false;
    const ssize_t n = serial_ ? write(fd, bytes.data(), bytes.size()) : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(bytes.size());
  }

  void error(const std::string& what) {
    ++errors_;
    last_error_ = what;
  }

  static bool hex(char c, bool upper) {
    return (c >= '0' && c <= '9') || (upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f'));
  }

  // One complete frame body (between SOH and EOT) of the unit (mx_ held).
  void frame_received(const std::string& body) {
    if (body.size() < 17 || body[0] != 'R') return error("short frame or bad header: " + body);
    for (size_t i = 1; i < 7; ++i)
      if (!hex(body[i], false)) return error("header digits: " + body);
    if (body.compare(7, 8, "0000FFFF") != 0) return error("header tail: " + body);
    unsigned sum = 0;
    for (size_t i = 0; i + 2 < body.size(); ++i) sum += static_cast<unsigned char>(body[i]);
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", (256 - (sum & 0xFF)) & 0xFF);
    if (body.compare(body.size() - 2, 2, digits) != 0) return error("checksum: " + body);
    const std::string text = body.substr(15, body.size() - 17);
    headers_.push_back(body.substr(0, 15));
    texts_.push_back(text);
    if (serial_) {
      if (ack_code_ == 0) {
        write_locked(std::string(1, '\x06'));
      } else if (ack_code_ > 0) {
        char nak[8];
        snprintf(nak, sizeof nak, "\x15%02x\x04", ack_code_.load() & 0xFF);
        write_locked(nak);
        return;
      } else {
        return;
      }
    }
    if (!script_) return;
    for (std::string reply : script_(text)) {
      unsigned seq = 0;
      if (!reply.empty() && reply[0] == '+') {
        seq = 1;
        reply.erase(0, 1);
      }
      write_locked(frame(reply, session_, next_id_++, seq));
    }
  }

  void take(const char* data, size_t n) {
    raw_.append(data, n);
    for (size_t i = 0; i < n; ++i) {
      const char c = data[i];
      if (state_ == 0) {
        if (c == '\x01') {
          state_ = 1;
          body_.clear();
        } else if (c == '\x06') {
          answers_.push_back("ACK");
        } else if (c == '\x15') {
          state_ = 2;
          body_.clear();
        } else {
          error(std::string("byte outside a frame: ") + std::to_string(static_cast<unsigned char>(c)));
        }
      } else if (state_ == 1) {
        if (c == '\x04') {
          state_ = 0;
          frame_received(body_);
        } else if (c == '\x01') {
          error("SOH inside a frame");
          body_.clear();
        } else {
          body_ += c;
        }
      } else {
        if (c == '\x04') {
          state_ = 0;
          if (body_.size() != 2 || !hex(body_[0], false) || !hex(body_[1], false))
            error("bad NAK: " + body_);
          answers_.push_back("NAK " + body_);
        } else {
          body_ += c;
        }
      }
    }
  }

  void run() {
    while (!stop_) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {client_.load(), POLLIN, 0}};
      const nfds_t count = !serial_ && client_ >= 0 ? 2 : 1;
      if (poll(p, count, 20) <= 0) continue;
      char buf[4096];
      if (!serial_) {
        if (p[0].revents & POLLIN) {
          const int fd = accept(fd_, nullptr, nullptr);
          if (fd >= 0) {
            std::lock_guard<std::mutex> lock(mx_);
            if (client_ >= 0) close(client_);
            client_ = fd;
            state_ = 0;
            ++connections_;
          }
        }
        if (count == 2 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
          std::lock_guard<std::mutex> lock(mx_);
          if (client_ < 0) continue;
          const ssize_t n = recv(client_, buf, sizeof buf, 0);
          if (n <= 0) {
            close(client_);
            client_ = -1;
          } else {
            take(buf, static_cast<size_t>(n));
          }
        }
        continue;
      }
      if (!(p[0].revents & POLLIN)) continue;
      std::lock_guard<std::mutex> lock(mx_);
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) take(buf, static_cast<size_t>(n));
    }
  }

  bool serial_;
  bool ok_ = true;
  int fd_ = -1;
  int hold_ = -1;
  std::atomic<int> client_{-1};
  std::string slave_path_;
  std::atomic<bool> stop_{false};
  std::mutex mx_;
  Script script_;
  std::atomic<unsigned> session_{0};
  unsigned next_id_ = 0;
  std::atomic<int> ack_code_{0};
  std::string raw_;
  int state_ = 0;
  std::string body_;
  std::vector<std::string> texts_;
  std::vector<std::string> headers_;
  std::vector<std::string> answers_;
  std::atomic<int> errors_{0};
  std::string last_error_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace qmxtest
