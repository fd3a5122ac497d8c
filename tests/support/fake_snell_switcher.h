// Test support: a Snell & Wilcox production switcher played on a pty. The switcher
// only talks: it sends its whole tally table as one message
//   0xF0, block 0 (10 bytes: sources of PGM, PST, KDF, KDK, PV1, PV2, then the mix
//   bytes 7-10), the blocks 0xF1 (marker + 10), 0xF2 (marker + 10), 0xF8 (marker + 6)
//   and 0xFA (marker + 8: the AUX1-AUX8 sources), 0xFF, then a checksum that makes the
//   sum of every byte 0 modulo 256;
// and never expects a byte back: anything the program sends is kept and counted as a
// protocol error. Like the switcher, it sends its current table again every 200 ms
// once one is set (set_table), so a listener that opens its port late still reads it. The test links the slave's path where the program looks for its
// serial device. No program header here.
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

// The switcher's state as the table carries it.
struct SnellTable {
  std::array<uint8_t, 10> block0{};  // PGM, PST, KDF, KDK, PV1, PV2, mix bytes 7-10
  std::array<uint8_t, 10> me1{};     // block F1 data
  std::array<uint8_t, 10> me2{};     // block F2 data
  std::array<uint8_t, 6> f8{};       // block F8 data
  std::array<uint8_t, 8> aux{};      // block FA: AUX1-AUX8 sources
  bool with_me1 = true, with_me2 = true, with_f8 = true, with_aux = true;

  // The message with its checksum.
  std::vector<uint8_t> message() const {
    std::vector<uint8_t> m = {0xF0};
    m.insert(m.end(), block0.begin(), block0.end());
    const auto block = [&m](uint8_t marker, const auto& data) {
      m.push_back(marker);
      m.insert(m.end(), data.begin(), data.end());
    };
    if (with_me1) block(0xF1, me1);
    if (with_me2) block(0xF2, me2);
    if (with_f8) block(0xF8, f8);
    if (with_aux) block(0xFA, aux);
    m.push_back(0xFF);
    unsigned sum = 0;
    for (uint8_t b : m) sum += b;
    m.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    return m;
  }
};

class FakeSnellSwitcher {
 public:
  FakeSnellSwitcher() {
    if (!pty_.open()) {
      ok_ = false;
      return;
    }
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeSnellSwitcher() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeSnellSwitcher(const FakeSnellSwitcher&) = delete;
  FakeSnellSwitcher& operator=(const FakeSnellSwitcher&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  // The slave's terminal settings as the program left them (a pty keeps no parity).
  bool slave_settings(termios* t) const { return tcgetattr(pty_.slave, t) == 0; }

  // Sends one table message.
  bool send(const SnellTable& table) { return send_bytes(table.message()); }
  // Sends the table now and then every 200 ms until another is set.
  bool set_table(const SnellTable& table) {
    {
      std::lock_guard<std::mutex> g(lock_);
      current_ = table.message();
    }
    return send(table);
  }
  // Tables sent so far (one-off and repeated).
  int tables_sent() const { return sent_; }
  bool send_bytes(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(pty_.master, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    ++sent_;
    return true;
  }
  // What the program sent: the switcher expects nothing.
  std::vector<uint8_t> received() {
    std::lock_guard<std::mutex> g(lock_);
    return got_;
  }
  int protocol_errors() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(got_.size());
  }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    while (running_) {
      if (std::chrono::steady_clock::now() >= next) {
        next += std::chrono::milliseconds(200);
        std::vector<uint8_t> table;
        {
          std::lock_guard<std::mutex> g(lock_);
          table = current_;
        }
        if (!table.empty()) send_bytes(table);
      }
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      uint8_t buffer[256];
      const ssize_t n = read(pty_.master, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> g(lock_);
      got_.insert(got_.end(), buffer, buffer + n);
    }
  }

  PtyEnd pty_;
  bool ok_ = true;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<uint8_t> got_;
  std::vector<uint8_t> current_;
  std::atomic<int> sent_{0};
};

}  // namespace qmxtest
