// Test support: a Stage Tec Nexus system played on a pty, strictly by its serial frame:
// command WORD, source, destination, body, CRC-16 (0x1021 from 0xFFFF, big-endian),
// every byte escaped (FF -> FE 01, FE -> FE 00), a single FF ending the frame; ACK is
// FE FE and NAK FE FD. Anything else (a bad escape, a bad CRC, a short frame, an
// unknown command, a query or take of the wrong length) is a protocol error.
// It answers every good command with ACK (or NAK while nak_next() asks for it), a query
// of a node with one SWITCH frame of that node's routes, a take (command 40) with the
// SWITCH of the new crosspoint, and announces itself with NODES every second.
// The test links the slave's path where the program looks for its serial device. No
// program header here.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeNexus {
 public:
  using Bytes = std::vector<uint8_t>;
  struct Command {
    uint16_t command;
    uint8_t source, dest;
    Bytes body;
  };

  // available: the NODES message's available nodes; address: the Nexus's own address,
  // unit: the address it gives the unit.
  FakeNexus(uint32_t available, uint8_t address, uint8_t unit)
      : available_(available), address_(address), unit_(unit) {
    if (!pty_.open()) {
      ok_ = false;
      return;
    }
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeNexus() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeNexus(const FakeNexus&) = delete;
  FakeNexus& operator=(const FakeNexus&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  // A crosspoint of a node: reported when the node is queried.
  void route(uint8_t node, uint16_t output, uint16_t input) {
    std::lock_guard<std::mutex> g(lock_);
    xpt_[node][output] = input;
  }
  // The next n good commands are answered with NAK.
  void nak_next(int n) { naks_ = n; }
  std::vector<Command> commands() {
    std::lock_guard<std::mutex> g(lock_);
    return commands_;
  }
  int acks_received() const { return acks_; }
  int naks_received() const { return naks_in_; }
  int protocol_errors() const { return errors_; }

  // CRC-16 0x1021 from 0xFFFF, bit by bit.
  static uint16_t crc(const Bytes& b) {
    uint16_t c = 0xFFFF;
    for (uint8_t x : b) {
      c = static_cast<uint16_t>(c ^ (x << 8));
      for (int i = 0; i < 8; ++i) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
    }
    return c;
  }
  // A frame as sent on the line.
  static Bytes frame(uint16_t command, uint8_t source, uint8_t dest, const Bytes& body) {
    Bytes raw = {static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command), source, dest};
    raw.insert(raw.end(), body.begin(), body.end());
    const uint16_t c = crc(raw);
    raw.push_back(static_cast<uint8_t>(c >> 8));
    raw.push_back(static_cast<uint8_t>(c));
    Bytes out;
    for (uint8_t x : raw) {
      if (x == 0xFF || x == 0xFE) {
        out.push_back(0xFE);
        out.push_back(x == 0xFF ? 0x01 : 0x00);
      } else {
        out.push_back(x);
      }
    }
    out.push_back(0xFF);
    return out;
  }
  template <typename Pred>
  static bool wait_until(Pred pred, long ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  static void put_word(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  }
  void send(const Bytes& b) {
    if (write(pty_.master, b.data(), b.size()) != static_cast<ssize_t>(b.size())) ++errors_;
  }
  void send_nodes() {
    Bytes body = {0, 0, 0, 0};
    for (int i = 3; i >= 0; --i) body.push_back(static_cast<uint8_t>(available_ >> (8 * i)));
    body.insert(body.end(), 4, 0);
    // Before the program opens its port the pty may refuse: not a protocol matter.
    const Bytes f = frame(4, address_, unit_, body);
    if (write(pty_.master, f.data(), f.size()) < 0) return;
  }
  // A whole unescaped frame (lock_ held).
  void take_frame(const Bytes& f) {
    if (f.size() < 6) {
      ++errors_;
      return;
    }
    const Bytes head(f.begin(), f.end() - 2);
    if (crc(head) != ((f[f.size() - 2] << 8) | f[f.size() - 1])) {
      ++errors_;
      send({0xFE, 0xFD});
      return;
    }
    Command c{static_cast<uint16_t>((f[0] << 8) | f[1]), f[2], f[3], Bytes(f.begin() + 4, f.end() - 2)};
    commands_.push_back(c);
    const bool query = c.command == 50 && c.body.empty();
    const bool take = c.command == 40 && c.body.size() == 4 && c.dest == 0;
    if ((!query && !take) || c.source != unit_) {
      ++errors_;
      return;
    }
    if (naks_ > 0) {
      --naks_;
      send({0xFE, 0xFD});
      return;
    }
    send({0xFE, 0xFE});
    Bytes body;
    if (query) {
      for (const auto& [out, in] : xpt_[c.dest]) {
        put_word(body, in);
        put_word(body, out);
      }
    } else {
      const uint16_t in = static_cast<uint16_t>((c.body[0] << 8) | c.body[1]);
      const uint16_t out = static_cast<uint16_t>((c.body[2] << 8) | c.body[3]);
      xpt_[1][out] = in;
      put_word(body, in);
      put_word(body, out);
    }
    if (!body.empty()) send(frame(40, address_, unit_, body));
  }
  void take_byte(uint8_t x) {
    if (escape_) {
      escape_ = false;
      if (x == 0xFE || x == 0xFD) {
        if (!pending_.empty()) ++errors_;
        pending_.clear();
        (x == 0xFE ? acks_ : naks_in_)++;
      } else if (x == 0x01 || x == 0x00) {
        pending_.push_back(x == 0x01 ? 0xFF : 0xFE);
      } else {
        ++errors_;
        pending_.clear();
      }
      return;
    }
    if (x == 0xFE) {
      escape_ = true;
    } else if (x == 0xFF) {
      take_frame(pending_);
      pending_.clear();
    } else {
      pending_.push_back(x);
    }
  }
  void run() {
    auto next_nodes = std::chrono::steady_clock::now();
    while (running_) {
      if (std::chrono::steady_clock::now() >= next_nodes) {
        std::lock_guard<std::mutex> g(lock_);
        send_nodes();
        next_nodes = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      }
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      uint8_t buffer[256];
      const ssize_t n = read(pty_.master, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> g(lock_);
      for (ssize_t i = 0; i < n; ++i) take_byte(buffer[i]);
    }
  }

  PtyEnd pty_;
  bool ok_ = true;
  uint32_t available_;
  uint8_t address_, unit_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  Bytes pending_;
  bool escape_ = false;
  std::vector<Command> commands_;
  std::map<uint8_t, std::map<uint16_t, uint16_t>> xpt_;
  std::atomic<int> naks_{0}, acks_{0}, naks_in_{0}, errors_{0};
};

}  // namespace qmxtest
