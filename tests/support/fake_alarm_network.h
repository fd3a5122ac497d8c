// Test support: an alarm network on a pty, for a unit that joins it as one node. The
// fake plays the network master and the alarm controllers behind it.
//
// Line (written from the line's description, not from the program): a frame is 0xFA,
// target line and address, origin line and address, class, payload, the CRC-16/ARC
// (from 0, low byte first) and 0xFE; a byte of 0xF9 or more inside is sent as 0xF9 and
// the byte with bit 7 cleared. The fake checks the unit's frames by the restored bytes.
// The line is RS-485: every byte the unit sends is echoed back to it.
//
// Master: while the unit has no address it sends discovery polls for slot 0 and answers
// the unit's discovery reply with an address reply (line 0x81, address 0x05). Then it
// polls the unit every `poll_ms`; the unit's turn ends with its poll back. Address
// requests (which end the unit's turn) are answered after it, each controller's reports likewise, one frame
// per request (a channel status answers with one report per channel in one frame).
//
// Protocol errors counted: a frame from the unit with a bad checksum, without end (its
// poll back may end at its checksum: the unit takes it as sent once its echo has come
// back that far), or outside its turn; a byte outside a frame; a request to an address nobody has.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

// CRC-16/ARC, one byte at a time (reflected polynomial 0xA001, from `crc`).
inline uint16_t alarm_crc(uint8_t b, uint16_t crc) {
  crc ^= b;
  for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u) : static_cast<uint16_t>(crc >> 1);
  return crc;
}

// A frame in line form from its restored bytes (addresses on); `crc_delta` spoils it.
inline std::string alarm_line_frame(const std::vector<uint8_t>& body, int crc_delta = 0) {
  uint16_t crc = 0;
  for (uint8_t b : body) crc = alarm_crc(b, crc);
  crc = static_cast<uint16_t>(crc + crc_delta);
  std::vector<uint8_t> all = body;
  all.push_back(static_cast<uint8_t>(crc & 0xFF));
  all.push_back(static_cast<uint8_t>(crc >> 8));
  std::string s = "\xFA";
  for (uint8_t b : all) {
    if (b >= 0xF9) {
      s.push_back('\xF9');
      s.push_back(static_cast<char>(b & 0x7F));
    } else {
      s.push_back(static_cast<char>(b));
    }
  }
  s.push_back('\xFE');
  return s;
}

struct AlarmCondition {
  std::string name;
  uint8_t status = 0;
};
struct AlarmSignal {
  std::string name;
  std::vector<AlarmCondition> conditions;
};
struct AlarmChannel {
  std::string name;
  uint8_t condition_max = 10;
  std::vector<AlarmSignal> signals;  // missing ids up to 6 answer with no conditions
};
struct AlarmController {
  std::string name;
  uint8_t addr = 0;
  std::vector<AlarmChannel> channels;
  bool silent_status = false;  // never answers a channel status request
  int reported_channels = -1;  // device status count, when not the real one
};

class FakeAlarmNetwork {
 public:
  static constexpr uint8_t kLine = 0x81;
  static constexpr uint8_t kMaster = 0x01;
  static constexpr uint8_t kUnit = 0x05;

  explicit FakeAlarmNetwork(int poll_ms = 20) : poll_ms_(poll_ms) {
    if (!pty_.open()) return;
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeAlarmNetwork() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeAlarmNetwork(const FakeAlarmNetwork&) = delete;
  FakeAlarmNetwork& operator=(const FakeAlarmNetwork&) = delete;

  bool ok() const { return pty_.master >= 0; }
  const std::string& slave_path() const { return pty_.slave_path; }

  void add(const AlarmController& c) {
    std::lock_guard<std::mutex> g(mx_);
    controllers_.push_back(c);
  }
  // Changes a condition's status; the next channel status report carries it.
  void set_status(const std::string& controller, int ch, int sg, int cd, uint8_t status) {
    std::lock_guard<std::mutex> g(mx_);
    for (AlarmController& c : controllers_)
      if (c.name == controller) c.channels.at(ch).signals.at(sg).conditions.at(cd).status = status;
  }
  // Sends a frame of these restored bytes (addresses on) after the next turn.
  void inject(const std::string& line_bytes) {
    std::lock_guard<std::mutex> g(mx_);
    after_turn_.push_back(line_bytes);
  }
  void polling(bool on) { polling_ = on; }

  bool unit_addressed() const { return addressed_; }
  int protocol_errors() const { return errors_; }
  std::vector<std::string> error_texts() {
    std::lock_guard<std::mutex> g(mx_);
    return error_texts_;
  }
  // The unit's frames, restored, from the target's line byte to the last payload byte.
  std::vector<std::vector<uint8_t>> frames() {
    std::lock_guard<std::mutex> g(mx_);
    return frames_;
  }
  // The application requests the unit sent, class byte on, each with its target.
  std::vector<std::vector<uint8_t>> requests() {
    std::lock_guard<std::mutex> g(mx_);
    return requests_;
  }
  int turns() const { return turns_; }
  // Polls and discovery polls sent so far.
  int polls() const { return polls_; }

  static bool wait_until(const std::function<bool()>& pred, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }

 private:
  using Bytes = std::vector<uint8_t>;

  void error(const std::string& text) {
    ++errors_;
    std::lock_guard<std::mutex> g(mx_);
    error_texts_.push_back(text);
  }
  void write_all(const std::string& s) {
    size_t off = 0;
    while (off < s.size() && running_) {
      const ssize_t n = ::write(pty_.master, s.data() + off, s.size() - off);
      if (n > 0) off += static_cast<size_t>(n);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void send(const Bytes& body) { write_all(alarm_line_frame(body)); }

  // Reads what the unit sent, echoing each byte, until its turn is over or it has been
  // silent for `ms`: like a master on the line, the fake never talks over a station
  // that is still sending, however slowly a busy machine lets it.
  void read_for(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (running_ && std::chrono::steady_clock::now() < end) {
      pollfd p{pty_.master, POLLIN, 0};
      if (::poll(&p, 1, 2) <= 0) continue;
      uint8_t buf[256];
      const ssize_t n = ::read(pty_.master, buf, sizeof buf);
      if (n <= 0) continue;
      end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      write_all(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)));
      for (ssize_t i = 0; i < n; ++i) take(buf[i]);
      if (turn_over_) return;
    }
  }
  void take(uint8_t b) {
    if (b == 0xFA) {
      if (in_frame_) {
        std::string cut;
        for (uint8_t x : body_) cut += std::to_string(x) + " ";
        error("frame without end: " + cut);
      }
      in_frame_ = true;
      end_optional_ = false;
      escape_ = false;
      body_.clear();
      return;
    }
    if (!in_frame_) {
      if (b == 0xFE && end_optional_) {
        end_optional_ = false;
        return;
      }
      return error("byte outside a frame");
    }
    if (b == 0xFE) {
      in_frame_ = false;
      return frame();
    }
    if (b == 0xF9) {
      escape_ = true;
      return;
    }
    body_.push_back(escape_ ? static_cast<uint8_t>(b | 0x80) : b);
    escape_ = false;
    // The unit takes its poll back as sent once it hears the second checksum byte, so
    // a quick echo can spare it the end byte: the poll is whole at its checksum.
    if (body_.size() == 7 && body_[4] == 0xF4 && body_[1] == kMaster && crc_ok()) {
      in_frame_ = false;
      end_optional_ = true;
      frame();
    }
  }
  bool crc_ok() const {
    uint16_t crc = 0;
    for (uint8_t b : body_) crc = alarm_crc(b, crc);
    return crc == 0;
  }
  void frame() {
    uint16_t crc = 0;
    for (uint8_t b : body_) crc = alarm_crc(b, crc);
    if (body_.size() < 5 || crc != 0) return error("bad checksum");
    Bytes f(body_.begin(), body_.end() - 2);
    {
      std::lock_guard<std::mutex> g(mx_);
      frames_.push_back(f);
    }
    // target line, target, origin line, origin, class, payload
    size_t at = 0;
    auto address = [&](uint8_t& line, uint8_t& addr) {
      line = 0xFF;
      if (at < f.size() && f[at] >= 0x81 && f[at] <= 0xEF) line = f[at++];
      addr = at < f.size() ? f[at++] : 0xFF;
    };
    uint8_t tl, ta, ol, oa;
    address(tl, ta);
    address(ol, oa);
    if (at >= f.size()) return error("frame without class");
    const uint8_t cls = f[at++];
    const Bytes payload(f.begin() + static_cast<long>(at), f.end());
    if (cls == 0xF3) {
      if (!discovery_open_) return error("discovery reply outside a discovery poll");
      discovery_open_ = false;
      unit_name_.assign(payload.begin(), payload.end());
      pending_.push_back(Bytes{0xEF, 0x7F, kLine, kMaster, 0xF1, kLine, kUnit});
      pending_.back().insert(pending_.back().end(), payload.begin(), payload.end());
      turn_over_ = true;
      return;
    }
    if (!in_turn_) return error("frame outside the unit's turn");
    if (cls == 0xF4) {
      turn_over_ = true;
      return;
    }
    if (cls == 0xF0) {
      const std::string name(payload.begin(), payload.end());
      Bytes reply{kLine, kUnit, kLine, kMaster, 0xF1, 0, 0};
      std::lock_guard<std::mutex> g(mx_);
      for (const AlarmController& c : controllers_)
        if (padded(c.name) == name) {
          reply[5] = kLine;
          reply[6] = c.addr;
        }
      reply.insert(reply.end(), payload.begin(), payload.end());
      pending_.push_back(reply);
      turn_over_ = true;  // an address request ends the turn
      return;
    }
    if (cls != 0xF6) return error("unknown class");
    Bytes req{cls};
    req.insert(req.end(), payload.begin(), payload.end());
    std::lock_guard<std::mutex> g(mx_);
    requests_.push_back(req);
    for (const AlarmController& c : controllers_)
      if (c.addr == ta) return answer(c, req);
    errors_++;
    error_texts_.push_back("request to nobody");
  }
  static std::string padded(const std::string& name) { return (name + std::string(11, ' ')).substr(0, 11); }
  static void put_name(Bytes& m, size_t at, const std::string& name, size_t size) {
    for (size_t i = 0; i < size; ++i) m[at + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
  }
  // One report: length, type, payload.
  static Bytes message(uint8_t type, const Bytes& payload) {
    Bytes m{static_cast<uint8_t>(payload.size() + 2), type};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
  }
  static const AlarmSignal* signal_of(const AlarmChannel& ch, size_t s) {
    return s < ch.signals.size() ? &ch.signals[s] : nullptr;
  }
  // The condition after (s, c) in the channel, or the first one; false past the last.
  static bool next_condition(const AlarmChannel& ch, int& s, int& c) {
    for (;;) {
      ++c;
      const AlarmSignal* sig = signal_of(ch, static_cast<size_t>(s));
      if (sig == nullptr || c >= static_cast<int>(sig->conditions.size())) {
        ++s;
        c = -1;
        if (s >= static_cast<int>(ch.signals.size())) return false;
        continue;
      }
      return true;
    }
  }
  void answer(const AlarmController& c, const Bytes& req) {
    if (req.size() < 3) return;
    const uint8_t type = req[2];
    Bytes messages;
    auto add = [&](const Bytes& m) { messages.insert(messages.end(), m.begin(), m.end()); };
    if (type == 0x10) {
      Bytes p(12, 0);
      p[11] = static_cast<uint8_t>(c.reported_channels >= 0 ? c.reported_channels : static_cast<int>(c.channels.size()));
      add(message(0x11, p));
    } else if (type == 0x20 && req.size() >= 4 && req[3] < c.channels.size()) {
      const AlarmChannel& ch = c.channels[req[3]];
      Bytes p(34, 0);
      p[0] = req[3];
      put_name(p, 12, ch.name, 11);
      int total = 0;
      for (const AlarmSignal& s : ch.signals) total += static_cast<int>(s.conditions.size());
      p[31] = static_cast<uint8_t>(ch.signals.size());
      p[32] = ch.condition_max;
      p[33] = static_cast<uint8_t>(total);
      add(message(0x21, p));
    } else if (type == 0x22 && req.size() >= 5 && req[3] < c.channels.size()) {
      const AlarmChannel& ch = c.channels[req[3]];
      const AlarmSignal* sig = signal_of(ch, req[4]);
      Bytes p(9, 0);
      p[0] = req[3];
      p[1] = req[4];
      put_name(p, 2, sig ? sig->name : "", 4);
      p[7] = ch.condition_max;
      p[8] = static_cast<uint8_t>(sig ? sig->conditions.size() : 0);
      add(message(0x23, p));
    } else if (type == 0x42 && req.size() >= 8 && req[3] < c.channels.size()) {
      const AlarmChannel& ch = c.channels[req[3]];
      int s = 0, cd = -1;
      if (req[7] == 4) {
        s = req[4];
        cd = req[5];
      }
      if (!next_condition(ch, s, cd)) return;
      int ls = s, lc = cd;
      const bool last = !next_condition(ch, ls, lc);
      const AlarmCondition& cond = ch.signals[static_cast<size_t>(s)].conditions[static_cast<size_t>(cd)];
      Bytes p(21, 0);
      p[0] = req[3];
      p[1] = static_cast<uint8_t>(s);
      p[2] = static_cast<uint8_t>(cd);
      put_name(p, 3, cond.name, 16);
      p[19] = cond.status;
      p[20] = last ? 2 : 1;
      add(message(0x43, p));
    } else if (type == 0x4E) {
      if (c.silent_status) return;
      for (size_t n = 0; n < c.channels.size(); ++n) add(message(0x4F, channel_status(c.channels[n], n)));
    } else {
      return;
    }
    Bytes frame{kLine, kUnit, kLine, c.addr, 0xF6};
    frame.insert(frame.end(), messages.begin(), messages.end());
    pending_.push_back(frame);
  }

 public:
  // A channel status payload: the channel id, then each condition's status in its
  // nibble (byte 1 + s * M / 2 + c / 2, low nibble for even c).
  static Bytes channel_status(const AlarmChannel& ch, size_t id) {
    const size_t m = ch.condition_max;
    Bytes p(2 + 6 * m / 2 + 5, 0);
    p[0] = static_cast<uint8_t>(id);
    for (size_t s = 0; s < ch.signals.size(); ++s)
      for (size_t c = 0; c < ch.signals[s].conditions.size(); ++c) {
        uint8_t& b = p[1 + s * m / 2 + c / 2];
        const uint8_t v = ch.signals[s].conditions[c].status & 0x0F;
        b = c % 2 ? static_cast<uint8_t>((b & 0x0F) | (v << 4)) : static_cast<uint8_t>((b & 0xF0) | v);
      }
    return p;
  }

 private:
  void run() {
    while (running_) {
      if (!polling_) {
        read_for(poll_ms_);
        continue;
      }
      turn_over_ = false;
      if (!addressed_) {
        discovery_open_ = true;
        send({0xEF, 0x7F, kLine, kMaster, 0xF2, 0x00});
        ++polls_;
        read_for(1000);  // the window normally ends sooner, with the reply
        discovery_open_ = false;
      } else {
        in_turn_ = true;
        send({kLine, kUnit, kLine, kMaster, 0xF4});
        ++polls_;
        read_for(1000);  // the turn normally ends sooner, with the poll back
        in_turn_ = false;
        ++turns_;
      }
      std::vector<Bytes> replies;
      std::vector<std::string> extra;
      {
        std::lock_guard<std::mutex> g(mx_);
        replies.swap(pending_);
        extra.swap(after_turn_);
      }
      for (const Bytes& r : replies) {
        send(r);
        if (r.size() > 4 && r[4] == 0xF1 && r[1] == 0x7F) addressed_ = true;
      }
      for (const std::string& s : extra) write_all(s);
      turn_over_ = false;
      read_for(poll_ms_);
    }
  }

  PtyEnd pty_;
  int poll_ms_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> polling_{true};
  std::atomic<bool> addressed_{false};
  std::atomic<bool> in_turn_{false};
  std::atomic<bool> turn_over_{false};
  std::atomic<bool> discovery_open_{false};
  std::atomic<int> errors_{0};
  std::atomic<int> turns_{0};
  std::atomic<int> polls_{0};
  std::mutex mx_;
  std::vector<AlarmController> controllers_;
  std::vector<Bytes> pending_;
  std::vector<std::string> after_turn_;
  std::vector<std::string> error_texts_;
  std::vector<Bytes> frames_;
  std::vector<Bytes> requests_;
  std::string unit_name_;
  Bytes body_;
  bool in_frame_ = false;
  bool end_optional_ = false;
  bool escape_ = false;
};

}  // namespace qmxtest
