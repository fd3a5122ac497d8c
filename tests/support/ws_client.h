// Test support: a small websocket client written from RFC 6455 for the tests: the
// exact bytes of an opening request, client frames (masked or not, any length form,
// any header byte) and a reader of server frames. It shares no code with the program.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace qmxtest {

// The opening request as a browser sends it; an empty value leaves its header out.
inline std::string ws_request(const std::string& proto, const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==",
                              const std::string& version = "HTTP/1.1", bool upgrade = true) {
  std::string r = "GET /qmx " + version + "\r\nHost: 127.0.0.1:3000\r\n";
  if (upgrade) r += "Upgrade: websocket\r\n";
  r += "Connection: Upgrade\r\n";
  if (!key.empty()) r += "Sec-WebSocket-Key: " + key + "\r\n";
  if (!proto.empty()) r += "Sec-WebSocket-Protocol: " + proto + "\r\n";
  r += "Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1\r\n\r\n";
  return r;
}

// A client frame: first byte as given (FIN and opcode), the payload masked with `key`
// when masked. length_form 0 picks the shortest form; 126 or 127 forces that form.
inline std::string ws_frame(uint8_t first, const std::string& payload, bool masked = true,
                            uint32_t key = 0x37fa213d, int length_form = 0) {
  std::string f(1, static_cast<char>(first));
  const uint8_t mask_bit = masked ? 0x80 : 0x00;
  const uint64_t n = payload.size();
  int form = length_form != 0 ? length_form : (n <= 125 ? 0 : (n <= 0xFFFF ? 126 : 127));
  if (form == 0) {
    f += static_cast<char>(mask_bit | n);
  } else if (form == 126) {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>((n >> 8) & 0xFF);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xFF);
  }
  uint8_t k[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                  static_cast<uint8_t>(key)};
  if (masked) f.append(reinterpret_cast<const char*>(k), 4);
  for (size_t i = 0; i < payload.size(); ++i)
    f += masked ? static_cast<char>(static_cast<uint8_t>(payload[i]) ^ k[i % 4]) : payload[i];
  return f;
}
inline std::string ws_text(const std::string& payload, bool masked = true) { return ws_frame(0x81, payload, masked); }

// An unmasked server frame as it must arrive: FIN, opcode, shortest length form.
inline std::string ws_server_frame(uint8_t opcode, const std::string& payload) {
  std::string f(1, static_cast<char>(0x80 | opcode));
  if (payload.size() <= 125) {
    f += static_cast<char>(payload.size());
  } else {
    f += static_cast<char>(126);
    f += static_cast<char>((payload.size() >> 8) & 0xFF);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  return f + payload;
}

// The unit's answers to an opening request: 101 with the accept value of the sample key
// of RFC 6455 (the key ws_request sends by default), and 400; proto is the protocol
// text after "km.qmx.".
inline std::string ws_answer_101(const std::string& proto) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: km.qmx." +
         proto + "\r\n\r\n";
}
inline std::string ws_answer_400(const std::string& proto) {
  return "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: km.qmx." + proto +
         "\r\n\r\n";
}

// One TCP connection to the server.
class WsClient {
 public:
  WsClient() = default;
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;
  ~WsClient() { close(); }

  bool connect(uint16_t port = 3000, const char* addr = "127.0.0.1", int wait_ms = 5000) {
    return connect_from(nullptr, port, addr, wait_ms);
  }
  // The same from the local address `source` (null: the system's choice), as another
  // workstation would connect.
  bool connect_from(const char* source, uint16_t port = 3000, const char* addr = "127.0.0.1", int wait_ms = 5000) {
    close();
    for (int waited = 0;; waited += 20) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
          close();
          return false;
        }
      }
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      inet_pton(AF_INET, addr, &a.sin_addr);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      close();
      if (waited >= wait_ms) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    eof_ = false;
    in_.clear();
  }
  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads what arrives within ms into the pending bytes; false once the peer closed.
  bool pump(int ms) {
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }
  // The first `n` pending bytes once they arrived (within ms); empty when not.
  std::string take(size_t n, int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (in_.size() < n && std::chrono::steady_clock::now() < until && pump(20)) {
    }
    if (in_.size() < n) return "";
    std::string out = in_.substr(0, n);
    in_.erase(0, n);
    return out;
  }
  // The HTTP answer up to its blank line (within ms).
  std::string answer(int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos && std::chrono::steady_clock::now() < until && pump(20)) {
    }
    if (end == std::string::npos) return "";
    std::string out = in_.substr(0, end + 4);
    in_.erase(0, end + 4);
    return out;
  }
  // One whole server frame (header and payload) within ms; empty when none.
  std::string frame(int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const size_t need = frame_size();
      if (need != 0 && in_.size() >= need) {
        std::string out = in_.substr(0, need);
        in_.erase(0, need);
        return out;
      }
      if (std::chrono::steady_clock::now() >= until || !pump(20)) return "";
    }
  }
  // True when the peer closes within ms (bytes still arriving are kept).
  bool closed(int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!eof_ && std::chrono::steady_clock::now() < until) pump(20);
    return eof_;
  }
  const std::string& pending() const { return in_; }
  int fd() const { return fd_; }

 private:
  // Bytes of the whole frame at the front of in_, 0 while its header is incomplete.
  size_t frame_size() const {
    if (in_.size() < 2) return 0;
    const uint8_t b1 = static_cast<uint8_t>(in_[1]);
    size_t head = 2;
    uint64_t n = b1 & 0x7F;
    if (n == 126) {
      if (in_.size() < 4) return 0;
      n = (static_cast<uint8_t>(in_[2]) << 8) | static_cast<uint8_t>(in_[3]);
      head = 4;
    } else if (n == 127) {
      if (in_.size() < 10) return 0;
      n = 0;
      for (int i = 2; i < 10; ++i) n = (n << 8) | static_cast<uint8_t>(in_[i]);
      head = 10;
    }
    if (b1 & 0x80) head += 4;
    return head + static_cast<size_t>(n);
  }

  int fd_ = -1;
  bool eof_ = false;
  std::string in_;
};

}  // namespace qmxtest
