// Test support: a strict 5312 GPI device on UDP. It owns a datagram socket (made by the
// caller, e.g. in a peer network namespace) bound to its own address and port 10016,
// reads the unit's "KMUDP001" packets, checks every one strictly (id, length, command
// bits, sequence fields), acknowledges data, answers resets and sends packets of its
// own. On command it drops data packets (as if lost), withholds acknowledgements or
// leaves resets unanswered. It keeps every packet with the time it was read. No test
// framework and no program header here: module tests, benchmarks and the black-box
// suite use it alike.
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

class Fake5312 {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint16_t kPort = 10016;
  static constexpr size_t kHeader = 19;

  struct Packet {
    std::vector<uint8_t> raw;  // the whole datagram
    uint8_t cmd = 0;
    uint16_t mseq = 0, aseq = 0, didx = 0, sidx = 0, length = 0;
    std::vector<uint8_t> data;  // the application message
    uint32_t from = 0;          // host order
    uint16_t from_port = 0;
    bool dropped = false;  // a data packet the device played as lost
    Clock::time_point at;
  };

  // fd: a datagram socket, not yet bound; bound here to address:10016.
  Fake5312(int fd, const char* address, uint16_t own_index = 1) : fd_(fd), own_index_(own_index) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = inet_addr(address);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  ~Fake5312() {
    running_ = false;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  Fake5312(const Fake5312&) = delete;
  Fake5312& operator=(const Fake5312&) = delete;

  bool bound() const { return bound_; }
  // Where the unit listens (host order); its port is always 10016.
  void set_unit(uint32_t address) { unit_ = address; }

  // ---- Behaviour ----
  void set_auto_ack(bool on) { auto_ack_ = on; }
  void set_answer_resets(bool on) { answer_resets_ = on; }
  // The next n data packets are played as lost: kept (dropped) but neither taken nor acknowledged.
  // With `which`, only data packets it picks count (others pass as usual).
  void drop_next_data(int n, std::function<bool(const Packet&)> which = {}) {
    std::lock_guard<std::mutex> g(lock_);
    drop_which_ = std::move(which);
    drop_ = n;
  }
  // Called with each application message taken in order (not for repeats or drops).
  void on_message(std::function<void(const std::vector<uint8_t>&)> fn) {
    std::lock_guard<std::mutex> g(lock_);
    on_message_ = std::move(fn);
  }

  // ---- Sending ----
  // A packet with the given header fields and data (length = data size).
  bool send(uint8_t cmd, uint16_t mseq, uint16_t aseq, uint16_t didx, uint16_t sidx,
            const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> b(kHeader + data.size());
    memcpy(b.data(), "KMUDP001", 8);
    b[8] = cmd;
    put16(&b[9], mseq);
    put16(&b[11], aseq);
    put16(&b[13], didx);
    put16(&b[15], sidx);
    put16(&b[17], static_cast<uint16_t>(data.size()));
    if (!data.empty()) memcpy(&b[kHeader], data.data(), data.size());
    return send_raw(b);
  }
  bool send_raw(const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = htonl(unit_);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }
  // An application message under the device's next sequence number, to the unit's slot
  // it learned (or `sidx` when given).
  bool send_data(const std::vector<uint8_t>& message, int sidx = -1) {
    uint16_t seq;
    uint16_t to;
    {
      std::lock_guard<std::mutex> g(lock_);
      seq = out_seq_;
      out_seq_ = next(out_seq_);
      to = sidx >= 0 ? static_cast<uint16_t>(sidx) : unit_slot_;
    }
    return send(0x01, seq, 0, own_index_, to, message);
  }
  // A reset request; the device starts its own numbers again from 1.
  bool send_reset() {
    uint16_t to;
    {
      std::lock_guard<std::mutex> g(lock_);
      in_expected_ = 1;
      out_seq_ = 1;
      reset_pending_ = true;
      to = unit_slot_;
    }
    return send(0x04, 0, 0, own_index_, to);
  }

  // ---- What was seen ----
  std::vector<Packet> packets() {
    std::lock_guard<std::mutex> g(lock_);
    return packets_;
  }
  // Application messages taken in order.
  std::vector<std::vector<uint8_t>> messages() {
    std::lock_guard<std::mutex> g(lock_);
    return messages_;
  }
  // Sequence numbers the unit acknowledged (aseq of packets with bit 0x02).
  std::vector<uint16_t> acks_seen() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<uint16_t> out;
    for (const Packet& p : packets_)
      if (p.cmd & 0x02) out.push_back(p.aseq);
    return out;
  }
  std::vector<std::string> protocol_errors() {
    std::lock_guard<std::mutex> g(lock_);
    return errors_;
  }
  // Waits until pred(packets) holds or ms pass; the last answer of pred.
  bool wait_for(const std::function<bool(const std::vector<Packet>&)>& pred, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock_);
        if (pred(packets_)) return true;
      }
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    packets_.clear();
    messages_.clear();
  }

  static uint16_t next(uint16_t n) { return ((n + 1) & 0x7FFF) == 0 ? 1 : static_cast<uint16_t>(n + 1); }
  static void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
  static uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

 private:
  void error(std::string what) { errors_.push_back(std::move(what)); }

  // Checks one datagram of the unit; false when it breaks the protocol.
  bool parse(const uint8_t* b, size_t n, Packet* p) {
    if (n < kHeader) return error("short datagram " + std::to_string(n)), false;
    if (memcmp(b, "KMUDP001", 8) != 0) return error("bad packet id"), false;
    p->cmd = b[8];
    p->mseq = get16(b + 9);
    p->aseq = get16(b + 11);
    p->didx = get16(b + 13);
    p->sidx = get16(b + 15);
    p->length = get16(b + 17);
    if (p->length != n - kHeader) return error("length field " + std::to_string(p->length) + " on " + std::to_string(n)), false;
    if (p->cmd & 0xF0) return error("reserved command bits"), false;
    if (p->didx < 1 || p->didx > 16) return error("unit index out of range"), false;
    if (p->sidx != 0 && p->sidx != own_index_) return error("wrong device index " + std::to_string(p->sidx)), false;
    const bool data = p->cmd & 0x01;
    if (data && (p->mseq == 0 || p->length == 0)) return error("data packet without number or data"), false;
    if (!data && (p->mseq != 0 || p->length != 0)) return error("command packet with number or data"), false;
    if ((p->cmd & 0x02) == 0 && p->aseq != 0) return error("aseq without the ack bit"), false;
    if ((p->cmd & 0x0F) == 0) return error("no command bit"), false;
    p->data.assign(b + kHeader, b + n);
    return true;
  }

  void run() {
    uint8_t buf[2048];
    while (running_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 0) continue;
      Packet p;
      p.raw.assign(buf, buf + n);
      p.from = ntohl(from.sin_addr.s_addr);
      p.from_port = ntohs(from.sin_port);
      p.at = Clock::now();
      std::vector<uint8_t> reply;
      std::function<void(const std::vector<uint8_t>&)> deliver;
      std::vector<uint8_t> message;
      {
        std::lock_guard<std::mutex> g(lock_);
        const bool ok = parse(buf, static_cast<size_t>(n), &p);
        if (ok) handle(p, &reply, &message);
        if (!message.empty()) deliver = on_message_;
        packets_.push_back(p);
      }
      if (!reply.empty()) send_raw(reply);
      if (deliver) deliver(message);
    }
  }

  std::vector<uint8_t> header(uint8_t cmd, uint16_t aseq) {
    std::vector<uint8_t> b(kHeader, 0);
    memcpy(b.data(), "KMUDP001", 8);
    b[8] = cmd;
    put16(&b[11], aseq);
    put16(&b[13], own_index_);
    put16(&b[15], unit_slot_);
    return b;
  }

  // The device's answer to a good packet (under lock_).
  void handle(Packet& p, std::vector<uint8_t>* reply, std::vector<uint8_t>* message) {
    unit_slot_ = p.didx;
    if (p.cmd & 0x04) {
      in_expected_ = 1;
      out_seq_ = 1;
      if (answer_resets_) *reply = header(0x08, 0);
      return;
    }
    if (p.cmd & 0x08) {
      in_expected_ = 1;
      out_seq_ = 1;
      reset_pending_ = false;
      return;
    }
    if (!(p.cmd & 0x01)) return;
    // A data packet the unit sent before it saw the box's reset request crosses it on
    // the wire: the box discards it, as a box that has reset does, until the unit's
    // acknowledgement of the reset arrives.
    if (reset_pending_) return;
    if (drop_ > 0 && (!drop_which_ || drop_which_(p))) {
      drop_--;
      p.dropped = true;
      return;
    }
    if (p.mseq == in_expected_) {
      in_expected_ = next(in_expected_);
      messages_.push_back(p.data);
      *message = p.data;
    } else if (next(p.mseq) != in_expected_) {
      error("unit skipped to " + std::to_string(p.mseq) + " expecting " + std::to_string(in_expected_));
      return;
    }
    if (auto_ack_) *reply = header(0x02, p.mseq);
  }

  int fd_;
  uint16_t own_index_;
  bool bound_ = false;
  std::atomic<bool> running_{false};
  std::atomic<uint32_t> unit_{0};
  std::atomic<bool> auto_ack_{true};
  std::atomic<bool> answer_resets_{true};
  std::atomic<int> drop_{0};
  std::function<bool(const Packet&)> drop_which_;  // under lock_
  bool reset_pending_ = false;  // under lock_, like the sequence numbers
  std::mutex lock_;
  std::vector<Packet> packets_;
  std::vector<std::vector<uint8_t>> messages_;
  std::vector<std::string> errors_;
  std::function<void(const std::vector<uint8_t>&)> on_message_;
  uint16_t unit_slot_ = 0;
  uint16_t in_expected_ = 1;
  uint16_t out_seq_ = 1;
  std::thread thread_;
};

}  // namespace qmxtest
