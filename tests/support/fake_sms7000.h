// A strict fake Grass Valley SMS-7000 router speaking the native protocol over TCP (a
// listener on an address and port, 12345 in a namespace of the test's own, one
// connection at a time) or over a serial line (a pty: the program opens the slave, the
// router plays the master). Written from the protocol's frame, not from the program's
// code.
//
// On a serial line the router acknowledges every frame of the unit (ACK 0x06, or NAK
// 0x15 "75" 0x04 for a bad checksum) before it answers, and expects the unit's ACK or
// NAK ("%02x" between 0x15 and 0x04) for each of its own frames; `acknowledge(false)`
// makes it a router that answers nothing at all.
//
// Frame: SOH, header "N", sequence flag, text, two upper-case hex digits of the two's
// complement of the 8-bit sum from the header to the end of the text, EOT. Every frame
// the unit sends must have header "N", sequence flag "0" and a correct checksum in
// upper case; anything else (bytes outside a frame, a short frame, a bad checksum)
// counts as a protocol error.
//
// The router keeps a crosspoint table (destination -> source and level bitmap) and
// answers as a router does: "BK\tE\tON\t" with "KB\tE\tON\t", "BK\tI\t<n>\t" with
// "KB\tI\t<n>\t", "BK\tD\t" and "BK\tA\t" with "ER\t00\tBK\t", "QD\t" with a "DQ" reply
// per destination (sequence flag "1", the last "0") and "ER\t00\tQD\t", "QD\t<dst>\t"
// with that destination's "DQ", "QA\t" with "ER\t00\tQA\t", "QA\t<bus>\t" with an "AQ"
// of the table's "#<bus>" entry (its source named without the "#"), takes "TA"/"TD" by
// applying them and answering "ER\t00\tTA\t" / "ER\t00\tTD\t". A silent router answers
// nothing; a NAK-answering router answers every frame with the NAK code given.
// `answer_with` puts another dialect's answers in place of these (the frame, the
// acknowledgements and the strict checks stay).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmxtest {

class FakeSms7000 {
 public:
  struct Route {
    std::string source;
    uint32_t levels = 0;
  };

  // The frame of `text` with sequence flag `seq`, as the router sends it.
  static std::string frame(const std::string& text, char seq = '0') {
    std::string body = std::string("N") + seq + text;
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", (256 - (sum & 0xFF)) & 0xFF);
    return std::string(1, '\x01') + body + digits + '\x04';
  }

  FakeSms7000(const char* address, uint16_t port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    bound_ = bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_fd_, 4) == 0;
    thread_ = std::thread([this] { run(); });
  }
  struct Serial {};
  // The serial line's router: a pty pair, raw on the router's side.
  explicit FakeSms7000(Serial) : serial_(true) {
    char name[256] = {};
    int master = -1;
    if (openpty(&master, &slave_fd_, name, nullptr, nullptr) == 0) {
      slave_path_ = name;
      termios t{};
      if (tcgetattr(master, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
      }
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
      client_fd_ = master;
      bound_ = true;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~FakeSms7000() {
    stop_ = true;
    thread_.join();
    if (client_fd_ >= 0) close(client_fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
    if (slave_fd_ >= 0) close(slave_fd_);
  }
  FakeSms7000(const FakeSms7000&) = delete;
  FakeSms7000& operator=(const FakeSms7000&) = delete;

  bool bound() const { return bound_; }
  // Serial: the path the program opens, and its line settings as the program left them.
  const std::string& slave_path() const { return slave_path_; }
  bool slave_settings(termios* t) const { return tcgetattr(slave_fd_, t) == 0; }
  // Serial: the router acknowledges and answers (true) or stays mute.
  void acknowledge(bool on) { acknowledge_ = on; }
  // Serial: the unit's acknowledgements of the router's frames.
  int acks_received() const { return acks_; }
  std::vector<std::string> naks_received() {
    std::lock_guard<std::mutex> lock(mx_);
    return naks_;
  }
  // Sets a crosspoint of the router's table (reported by the next status reply).
  void route(const std::string& destination, const std::string& source, uint32_t levels) {
    std::lock_guard<std::mutex> lock(mx_);
    table_[destination] = Route{source, levels};
  }
  Route routed(const std::string& destination) {
    std::lock_guard<std::mutex> lock(mx_);
    auto it = table_.find(destination);
    return it == table_.end() ? Route{} : it->second;
  }
  void silent(bool on) { silent_ = on; }
  // The answers of another dialect: `answer(text, reply)` answers a request by calling
  // reply(text, sequence flag) for each frame and returns false for a request it does
  // not know (a protocol error). Called on the fake's thread with its lock held.
  using Reply = std::function<void(const std::string&, char)>;
  using Answer = std::function<bool(const std::string&, const Reply&)>;
  void answer_with(Answer answer) {
    std::lock_guard<std::mutex> lock(mx_);
    answerer_ = std::move(answer);
  }
  // Answers every frame with NAK `code` (two hex digits, "72"); "" answers normally.
  void nak_all(const std::string& code) {
    std::lock_guard<std::mutex> lock(mx_);
    nak_code_ = code;
  }
  // Sends a frame of the router's own (a DQ of its choosing, say).
  void send_frame(const std::string& text, char seq = '0') { send_raw(frame(text, seq)); }
  void send_raw(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mx_);
    reply_raw(bytes);
  }
  // Closes the current connection and refuses new ones while `refuse`.
  void drop(bool refuse) {
    std::lock_guard<std::mutex> lock(mx_);
    refuse_ = refuse;
    if (client_fd_ >= 0) close(client_fd_);
    client_fd_ = -1;
    pending_.clear();
  }
  void accept_again() { refuse_ = false; }

  // The texts of the frames received, in order.
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mx_);
    return messages_;
  }
  size_t count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mx_);
    size_t n = 0;
    for (const std::string& m : messages_) n += m == text;
    return n;
  }
  std::string raw() {
    std::lock_guard<std::mutex> lock(mx_);
    return raw_;
  }
  int protocol_errors() const { return errors_; }
  std::string last_error() {
    std::lock_guard<std::mutex> lock(mx_);
    return last_error_;
  }
  int connections() const { return connections_; }
  bool connected() const { return client_fd_ >= 0; }

 private:
  void error(const std::string& what) {
    ++errors_;
    last_error_ = what;
  }

  // One complete frame body (between SOH and EOT, exclusive); called with mx_ held.
  void frame_received(const std::string& body) {
    if (body.size() < 5) return error("short frame");
    if (body[0] != 'N' || body[1] != '0') return error("header or sequence flag: " + body.substr(0, 2));
    const std::string text = body.substr(2, body.size() - 4);
    unsigned sum = 0;
    for (size_t i = 0; i + 2 < body.size(); ++i) sum += static_cast<unsigned char>(body[i]);
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", (256 - (sum & 0xFF)) & 0xFF);
    if (body.substr(body.size() - 2) != digits) {
      if (serial_ && acknowledge_) reply_raw("\x15" "75\x04");
      return error("checksum of [" + text + "]");
    }
    messages_.push_back(text);
    if (serial_ && !acknowledge_) return;
    if (serial_ && nak_code_.empty()) reply_raw("\x06");
    if (silent_) return;
    if (!nak_code_.empty()) return reply_raw(std::string("\x15") + nak_code_ + "\x04");
    answer(text);
  }

  void reply(const std::string& text, char seq = '0') { reply_raw(frame(text, seq)); }
  void reply_raw(const std::string& bytes) {
    if (client_fd_ < 0) return;
    if (!serial_) {
      ::send(client_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      return;
    }
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(client_fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += static_cast<size_t>(n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::string dq(const std::string& destination, const Route& r) {
    char levels[16];
    snprintf(levels, sizeof levels, "%08X", r.levels);
    return "DQ\t" + destination + "\t1\tx\tx\t" + r.source + "\t" + levels + "\tx\tx";
  }

public:
  // The TAB-separated fields of a text.
  static std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> out(1);
    for (char c : text) {
      if (c == '\t')
        out.emplace_back();
      else
        out.back() += c;
    }
    return out;
  }

 private:
  void answer(const std::string& text) {
    if (answerer_) {
      if (!answerer_(text, [this](const std::string& t, char seq) { reply(t, seq); }))
        error("unknown request [" + text + "]");
      return;
    }
    const std::vector<std::string> f = fields(text);
    if (text == "BK\tE\tON\t") return reply("KB\tE\tON\t");
    if (f.size() == 4 && f[0] == "BK" && f[1] == "I" && f[3].empty()) return reply("KB\tI\t" + f[2] + "\t");
    if (text == "BK\tD\t" || text == "BK\tA\t") return reply("ER\t00\tBK\t");
    if (text == "QA\t") return reply("ER\t00\tQA\t");
    if (text == "QD\t") {
      // The QA buses ("#" entries) are not destinations.
      std::vector<std::string> replies;
      for (const auto& [destination, r] : table_)
        if (destination[0] != '#') replies.push_back(dq(destination, r));
      for (size_t n = 0; n < replies.size(); ++n) reply(replies[n], n + 1 == replies.size() ? '0' : '1');
      return reply("ER\t00\tQD\t");
    }
    if (f.size() == 3 && f[0] == "QD" && f[2].empty()) {
      auto it = table_.find(f[1]);
      if (it != table_.end()) return reply(dq(it->first, it->second));
      return reply("ER\t00\tQD\t");
    }
    if (f.size() == 3 && f[0] == "QA" && f[2].empty()) {
      auto it = table_.find("#" + f[1]);
      if (it != table_.end()) return reply("AQ\t" + f[1] + "\t1\t" + it->second.source);
      return reply("ER\t00\tQA\t");
    }
    if (f.size() == 5 && f[0] == "TA" && f[2] == "1") {
      table_[f[1]] = Route{f[3], static_cast<uint32_t>(strtoul(f[4].c_str(), nullptr, 16))};
      return reply("ER\t00\tTA\t");
    }
    if (f.size() == 4 && f[0] == "TD") {
      table_[f[1]] = Route{f[2], static_cast<uint32_t>(strtoul(f[3].c_str(), nullptr, 16))};
      return reply("ER\t00\tTD\t");
    }
    error("unknown request [" + text + "]");
  }

  void bytes_received(const char* data, size_t n) {
    raw_.append(data, n);
    for (size_t i = 0; i < n; ++i) {
      const char c = data[i];
      if (c == '\x01') {
        if (in_frame_) error("SOH inside a frame");
        in_frame_ = true;
        pending_.clear();
      } else if (serial_ && !in_frame_ && !nak_.empty()) {
        // The unit's NAK: its code and its closing EOT.
        nak_ += c;
        if (nak_.size() == 4) {
          if (nak_[3] != '\x04' || !isxdigit(static_cast<unsigned char>(nak_[1])) ||
              !isxdigit(static_cast<unsigned char>(nak_[2])) || isupper(static_cast<unsigned char>(nak_[1])) ||
              isupper(static_cast<unsigned char>(nak_[2])))
            error("malformed NAK");
          naks_.push_back(nak_.substr(1, 2));
          nak_.clear();
        }
      } else if (c == '\x04') {
        if (!in_frame_) {
          error("EOT outside a frame");
          continue;
        }
        in_frame_ = false;
        frame_received(pending_);
      } else if (in_frame_) {
        pending_ += c;
        if (pending_.size() > 115) {
          error("frame too long");
          in_frame_ = false;
        }
      } else if (serial_ && c == '\x06') {
        ++acks_;
      } else if (serial_ && c == '\x15') {
        nak_ = c;
      } else {
        error("byte outside a frame");
      }
    }
  }

  void run() {
    while (serial_ && !stop_) {
      pollfd p = {client_fd_, POLLIN, 0};
      if (client_fd_ < 0 || poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      std::lock_guard<std::mutex> lock(mx_);
      const ssize_t n = read(client_fd_, buf, sizeof buf);
      if (n > 0) bytes_received(buf, static_cast<size_t>(n));
    }
    while (!stop_) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {client_fd_, POLLIN, 0}};
      if (poll(p, client_fd_ >= 0 ? 2 : 1, 20) <= 0) continue;
      if (p[0].revents & POLLIN) {
        const int fd = accept(listen_fd_, nullptr, nullptr);
        std::lock_guard<std::mutex> lock(mx_);
        if (refuse_) {
          close(fd);
          continue;
        }
        if (client_fd_ >= 0) close(client_fd_);
        client_fd_ = fd;
        ++connections_;
        in_frame_ = false;
        pending_.clear();
        continue;
      }
      if (client_fd_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        std::lock_guard<std::mutex> lock(mx_);
        const ssize_t n = recv(client_fd_, buf, sizeof buf, 0);
        if (n <= 0) {
          close(client_fd_);
          client_fd_ = -1;
          continue;
        }
        bytes_received(buf, static_cast<size_t>(n));
      }
    }
  }

  int listen_fd_ = -1;
  int slave_fd_ = -1;
  bool serial_ = false;
  bool bound_ = false;
  std::string slave_path_;
  std::atomic<bool> acknowledge_{true};
  std::atomic<int> acks_{0};
  std::vector<std::string> naks_;
  std::string nak_;
  std::atomic<int> client_fd_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> refuse_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> errors_{0};
  std::mutex mx_;
  std::map<std::string, Route> table_;
  std::string nak_code_;
  std::string raw_;
  std::string pending_;
  bool in_frame_ = false;
  std::vector<std::string> messages_;
  std::string last_error_;
  Answer answerer_;
  std::thread thread_;
};

}  // namespace qmxtest
