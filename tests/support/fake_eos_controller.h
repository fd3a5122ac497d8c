// A strict fake Talia EOS-2000 router controller on a serial pty. Frames both ways:
//   "EOS" dst src ctl fnc flg len:2 data[len] crc:2
// numbers high byte first, the CRC-16/MODBUS (reflected 0xA001, start 0xFFFF, computed
// here bit by bit) of every byte before it, low byte first. It accepts from the unit
// only ctl 1, flg 0, a status request (0x00, 2 data bytes) and the table requests
// (0x08, 0x0C, 0x74, no data), addressed to the controller's station; anything else,
// a wrong CRC or a line not at 8/n/1 counts as a protocol error. It answers
// (unless silent) a table request with its table (0x09 mnemonic, 0x0D label, 0x75
// crosspoint table) and a status request with a crosspoint record (0x01).
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeEosController {
 public:
  using Bytes = std::vector<uint8_t>;
  struct Request {
    uint8_t dst, src, fnc;
    Bytes data;
  };
  static constexpr int OUTPUTS = 255;

  static uint16_t crc(const uint8_t* b, size_t n) {
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
      c ^= b[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
    }
    return c;
  }
  // A whole frame.
  static Bytes frame(uint8_t dst, uint8_t src, uint8_t fnc, uint8_t flg, const Bytes& data) {
    Bytes f = {'E', 'O', 'S', dst, src, 1, fnc, flg, static_cast<uint8_t>(data.size() >> 8),
               static_cast<uint8_t>(data.size() & 0xFF)};
    f.insert(f.end(), data.begin(), data.end());
    const uint16_t c = crc(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(c & 0xFF));
    f.push_back(static_cast<uint8_t>(c >> 8));
    return f;
  }

  FakeEosController(uint8_t own_id, uint8_t unit_id) : own_(own_id), unit_(unit_id) {
    mnemonics_.assign(200, "        ");
    labels_.assign(510, Label{0xFFFF, 0});
    for (auto& v : route_) v.fill(255);
    if (!pty_.open()) return;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeEosController() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FakeEosController(const FakeEosController&) = delete;
  FakeEosController& operator=(const FakeEosController&) = delete;

  bool ok() const { return pty_.master >= 0; }
  const std::string& slave_path() const { return pty_.slave_path; }

  // ---- The router the controller describes ----
  void mnemonic(int index, const std::string& name) {
    std::lock_guard<std::mutex> lock(mx_);
    mnemonics_[static_cast<size_t>(index)] = (name + "        ").substr(0, 8);
  }
  void num_vinput(int n) {
    std::lock_guard<std::mutex> lock(mx_);
    num_vinput_ = n;
  }
  // Input label i, or output label v (at num_vinput + 1 + v): mnemonic and extension.
  void input_label(int i, int mnemonic, int extension) {
    std::lock_guard<std::mutex> lock(mx_);
    labels_[static_cast<size_t>(i)] = Label{static_cast<uint16_t>(mnemonic), static_cast<uint8_t>(extension)};
  }
  void output_label(int v, int mnemonic, int extension) {
    std::lock_guard<std::mutex> lock(mx_);
    labels_[static_cast<size_t>(num_vinput_ + 1 + v)] = Label{static_cast<uint16_t>(mnemonic), static_cast<uint8_t>(extension)};
  }
  // The source (virtual input, 255 none) of virtual output v on level index l.
  void route(int v, int level, int input) {
    std::lock_guard<std::mutex> lock(mx_);
    route_[static_cast<size_t>(v)][static_cast<size_t>(level)] = static_cast<uint16_t>(input);
  }

  Bytes mnemonic_table() {
    std::lock_guard<std::mutex> lock(mx_);
    Bytes d = {0, 200};
    for (const std::string& m : mnemonics_) d.insert(d.end(), m.begin(), m.end());
    return d;
  }
  Bytes label_table() {
    std::lock_guard<std::mutex> lock(mx_);
    Bytes d = {static_cast<uint8_t>(num_vinput_ >> 8), static_cast<uint8_t>(num_vinput_ & 0xFF), 0, OUTPUTS};
    const size_t n = static_cast<size_t>(num_vinput_) + 1 + OUTPUTS;
    for (size_t i = 0; i < n && i < labels_.size(); ++i) {
      d.push_back(static_cast<uint8_t>(labels_[i].mnemonic >> 8));
      d.push_back(static_cast<uint8_t>(labels_[i].mnemonic & 0xFF));
      d.push_back(labels_[i].extension);
      d.push_back(0);
    }
    return d;
  }
  Bytes mx_table() {
    std::lock_guard<std::mutex> lock(mx_);
    Bytes d;
    for (int v = 0; v < OUTPUTS; ++v) {
      d.push_back(0);
      d.push_back(static_cast<uint8_t>(v));
      d.push_back(0);
      d.push_back(0);
      for (uint16_t in : route_[static_cast<size_t>(v)]) {
        d.push_back(static_cast<uint8_t>(in >> 8));
        d.push_back(static_cast<uint8_t>(in & 0xFF));
      }
      d.push_back(0);  // no resources
      d.push_back(0);
    }
    return d;
  }
  Bytes xpoint_record(int v) {
    std::lock_guard<std::mutex> lock(mx_);
    Bytes d = {8, 0, 0, static_cast<uint8_t>(v), 0, 0};
    for (uint16_t in : route_[static_cast<size_t>(v)]) {
      d.push_back(static_cast<uint8_t>(in >> 8));
      d.push_back(static_cast<uint8_t>(in & 0xFF));
    }
    return d;
  }

  // ---- Line ----
  void silent(bool on) { silent_ = on; }
  bool send(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(wmx_);
    return write(pty_.master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // A frame from the controller to the unit.
  bool send_frame(uint8_t fnc, uint8_t flg, const Bytes& data) { return send(frame(unit_, own_, fnc, flg, data)); }
  void unit_id(uint8_t id) { unit_ = id; }

  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mx_);
    return requests_;
  }
  size_t count(uint8_t fnc) {
    size_t n = 0;
    for (const Request& r : requests())
      if (r.fnc == fnc) ++n;
    return n;
  }
  Bytes received() {
    std::lock_guard<std::mutex> lock(mx_);
    return all_;
  }
  int protocol_errors() const { return errors_; }
  // The line as the unit set it: 8 bits, no parity, 1 stop bit. (57600 baud is set on a
  // UART as 38400 with a custom divisor, a request a pty refuses: the speed is not
  // checked here.)
  bool line_8n1() const {
    termios t{};
    if (tcgetattr(pty_.slave, &t) != 0) return false;
    return (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & PARENB) && !(t.c_cflag & CSTOPB);
  }

 private:
  struct Label {
    uint16_t mnemonic;
    uint8_t extension;
  };

  void fail() {
    ++errors_;
    pending_.erase(pending_.begin());
  }

  // Frames off the front of pending_ (mx_ held).
  void parse(std::vector<Bytes>& answers) {
    for (;;) {
      const Bytes& s = pending_;
      if (s.empty()) return;
      if (s[0] != 'E' || (s.size() > 1 && s[1] != 'O') || (s.size() > 2 && s[2] != 'S')) {
        fail();
        continue;
      }
      if (s.size() < 10) return;
      const size_t len = static_cast<size_t>(s[8] << 8 | s[9]);
      if (s.size() < len + 12) return;
      const uint16_t c = crc(s.data(), len + 10);
      const uint8_t fnc = s[6];
      const bool shape = (fnc == 0x00 && len == 2) || ((fnc == 0x08 || fnc == 0x0C || fnc == 0x74) && len == 0);
      if (s[3] != own_ || s[4] != unit_ || s[5] != 1 || s[7] != 0 || !shape ||
          s[len + 10] != (c & 0xFF) || s[len + 11] != (c >> 8) || !line_8n1()) {
        fail();
        continue;
      }
      Request r{s[3], s[4], fnc, Bytes(s.begin() + 10, s.begin() + 10 + static_cast<long>(len))};
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(len + 12));
      requests_.push_back(r);
      if (silent_) continue;
      answers.push_back(Bytes{fnc, r.data.empty() ? uint8_t{0} : r.data[1]});
    }
  }

  void answer(const Bytes& a) {
    switch (a[0]) {
      case 0x08:
        send_frame(0x09, 1, mnemonic_table());
        break;
      case 0x0C:
        send_frame(0x0D, 1, label_table());
        break;
      case 0x74:
        send_frame(0x75, 1, mx_table());
        break;
      default:
        send_frame(0x01, 1, xpoint_record(a[1]));
        break;
    }
  }

  void run() {
    uint8_t buf[512];
    while (!stop_) {
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(pty_.master, buf, sizeof buf);
      if (n <= 0) continue;
      std::vector<Bytes> answers;
      {
        std::lock_guard<std::mutex> lock(mx_);
        all_.insert(all_.end(), buf, buf + n);
        pending_.insert(pending_.end(), buf, buf + n);
        parse(answers);
      }
      for (const Bytes& a : answers) answer(a);
    }
  }

  PtyEnd pty_;
  uint8_t own_;
  std::atomic<uint8_t> unit_;
  std::mutex mx_;
  std::mutex wmx_;
  std::vector<std::string> mnemonics_;
  std::vector<Label> labels_;
  int num_vinput_ = 0;
  std::array<std::array<uint16_t, 8>, OUTPUTS> route_{};
  Bytes pending_;
  Bytes all_;
  std::vector<Request> requests_;
  std::atomic<int> errors_{0};
  std::atomic<bool> silent_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qmxtest
