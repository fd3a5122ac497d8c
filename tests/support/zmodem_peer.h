// Test side of the transfer line: ZMODEM frames built from the published protocol
// with bit-by-bit CRCs of its own (never the program's encoders or tables), lrzsz run
// on a pty master, and helpers to find frames in what the unit sent.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zpeer {

constexpr char ZDLE = 0x18;

inline uint16_t crc16(const std::string& bytes) {
  uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc = static_cast<uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

inline uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

inline std::string hex2(unsigned v) {
  char b[3];
  snprintf(b, sizeof b, "%02x", v & 0xFF);
  return b;
}

// The four header bytes of a position (least significant first) or of flags ZF3..ZF0.
inline std::string pos(uint32_t p) {
  return std::string{static_cast<char>(p & 0xFF), static_cast<char>((p >> 8) & 0xFF),
                     static_cast<char>((p >> 16) & 0xFF), static_cast<char>((p >> 24) & 0xFF)};
}
inline std::string flags(int zf3, int zf2, int zf1, int zf0) {
  return std::string{static_cast<char>(zf3), static_cast<char>(zf2), static_cast<char>(zf1), static_cast<char>(zf0)};
}

inline std::string hex_header(int type, const std::string& four) {
  std::string body(1, static_cast<char>(type));
  body += four;
  std::string out = "**";
  out += ZDLE;
  out += 'B';
  for (unsigned char c : body) out += hex2(c);
  const uint16_t crc = crc16(body);
  out += hex2(crc >> 8) + hex2(crc);
  out += "\r\x8a";
  if (type != 8 && type != 3) out += '\x11';
  return out;
}

// Every control byte escaped (the far end of an escaping link).
inline std::string escape(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if ((c & 0x60) == 0) {
      out += ZDLE;
      out += static_cast<char>(c ^ 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

inline std::string bin16_header(int type, const std::string& four) {
  std::string body(1, static_cast<char>(type));
  body += four;
  const uint16_t crc = crc16(body);
  body += static_cast<char>(crc >> 8);
  body += static_cast<char>(crc & 0xFF);
  return std::string("*") + ZDLE + "A" + escape(body);
}

inline std::string bin32_header(int type, const std::string& four) {
  std::string body(1, static_cast<char>(type));
  body += four;
  const uint32_t crc = crc32(body);
  for (int i = 0; i < 4; ++i) body += static_cast<char>((crc >> (8 * i)) & 0xFF);
  return std::string("*") + ZDLE + "C" + escape(body);
}

// A data subpacket ended by `end` ('h'..'k'), CRC-16 or CRC-32.
inline std::string subpacket(const std::string& data, char end, bool c32) {
  std::string out = escape(data);
  out += ZDLE;
  out += end;
  std::string covered = data + end;
  std::string crc;
  if (c32) {
    const uint32_t c = crc32(covered);
    for (int i = 0; i < 4; ++i) crc += static_cast<char>((c >> (8 * i)) & 0xFF);
  } else {
    const uint16_t c = crc16(covered);
    crc += static_cast<char>(c >> 8);
    crc += static_cast<char>(c & 0xFF);
  }
  out += escape(crc);
  if (end == 'k') out += '\x11';
  return out;
}

inline std::string cancel_sequence() { return std::string(10, '\x18') + std::string(10, '\x08'); }

// The hex headers in what the unit sent: type and the four bytes, in order.
struct HexFrame {
  int type;
  std::string four;
};
inline std::vector<HexFrame> hex_frames(const std::string& wire) {
  std::vector<HexFrame> out;
  const std::string start = std::string("**") + ZDLE + "B";
  for (size_t at = wire.find(start); at != std::string::npos; at = wire.find(start, at + 1)) {
    if (at + 4 + 14 > wire.size()) break;
    const std::string digits = wire.substr(at + 4, 14);
    std::string raw;
    bool ok = true;
    for (size_t i = 0; i < 14; i += 2) {
      unsigned v = 0;
      if (sscanf(digits.c_str() + i, "%2x", &v) != 1) ok = false;
      raw += static_cast<char>(v);
    }
    if (!ok || crc16(raw) != 0) continue;
    out.push_back({static_cast<unsigned char>(raw[0]), raw.substr(1, 4)});
  }
  return out;
}

inline std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// An lrzsz program on the pty master (its standard input and output), in `dir`.
// The master is duplicated, so the test keeps its own descriptor.
class Lrzsz {
 public:
  Lrzsz(int master, const std::string& dir, const std::vector<std::string>& args,
        const std::string& stderr_path = "/dev/null") {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(120);
      dup2(master, 0);
      dup2(master, 1);
      const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (err >= 0) dup2(err, 2);
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Lrzsz() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Lrzsz(const Lrzsz&) = delete;
  Lrzsz& operator=(const Lrzsz&) = delete;
  // Exit status, or -1 when it had to be killed after `ms`.
  int wait(int ms = 60000) {
    for (int waited = 0; waited < ms; waited += 10) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// An lrzsz program on the PC's end through a socket relayed to the pty master: lrzsz
// sets and flushes the terminal it runs on, and on a pty master that is the unit's own
// line, whose unread input its closing flush would throw away.
class RelayedLrzsz {
 public:
  RelayedLrzsz(int master, const std::string& dir, const std::vector<std::string>& args,
               const std::string& stderr_path = "/dev/null")
      : master_(master) {
    ok_ = socketpair(AF_UNIX, SOCK_STREAM, 0, sv_) == 0;
    if (!ok_) return;
    peer_ = std::make_unique<Lrzsz>(sv_[1], dir, args, stderr_path);
    // Only the program holds its end: its exit ends the relay at once, before the relay
    // could take the unit's next bytes from the master.
    close(sv_[1]);
    sv_[1] = -1;
    relay_ = std::thread([this] { run(); });
  }
  ~RelayedLrzsz() {
    peer_.reset();
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    if (ok_) close(sv_[0]);
  }
  RelayedLrzsz(const RelayedLrzsz&) = delete;
  RelayedLrzsz& operator=(const RelayedLrzsz&) = delete;
  // The program's exit status (-1 when it had to be killed); the relay then stops.
  int wait() {
    const int status = ok_ ? peer_->wait() : -1;
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    return status;
  }
  // Everything the unit sent while the program ran (after wait()). The unit's message
  // that follows a transfer can reach the relay before the program has ended.
  const std::string& from_unit() const { return from_unit_; }

 private:
  void run() {
    char b[4096];
    while (!stop_) {
      pollfd p[2] = {{master_, POLLIN, 0}, {sv_[0], POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      // The program's side first: once it has ended, nothing more is taken from the
      // master.
      if (p[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(sv_[0], b, sizeof b);
        if (n <= 0) return;
        if (!write_all(master_, b, static_cast<size_t>(n))) return;
        continue;
      }
      if (p[0].revents & POLLIN) {
        const ssize_t n = read(master_, b, sizeof b);
        if (n > 0) {
          from_unit_.append(b, static_cast<size_t>(n));
          // The program may end between the poll and this write: its end of the socket
          // is then closed, and a plain write would raise SIGPIPE and kill the test.
          if (!write_all(sv_[0], b, static_cast<size_t>(n), true)) return;
        }
      }
    }
  }
  static bool write_all(int fd, const char* b, size_t n, bool to_socket = false) {
    while (n > 0) {
      const ssize_t w = to_socket ? ::send(fd, b, n, MSG_NOSIGNAL) : write(fd, b, n);
      if (w < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      b += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  int master_;
  int sv_[2] = {-1, -1};
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread relay_;
  std::unique_ptr<Lrzsz> peer_;
  std::string from_unit_;
};

}  // namespace zpeer
