// Test support: an NV9000 router control system on TCP (port 9193 unless told), as the
// NV9000 driver meets it. Written from the protocol's message layouts, not from the
// program's code.
//
// Every message, both ways, is 32-bit words, most significant byte first: protocol id
// 14, sequence number, length in bytes (header included), command, body. The unit's
// requests are checked strictly (protocol id 14, the exact length of each request kind,
// a length that is a multiple of 4); anything else counts as a protocol error:
//   0x00003005 subscribe  (32 bytes): 1; 0; level; destination
//   0x00003007 query      (28 bytes): 1; level; destination
//   0x00003015 name       (36 bytes): 0; 1; level; number; kind (0 destination, 1 source)
//   0x00003001 take       (40 bytes): user id; 1; source; level; destination; 0xFF00FFFF
// While answering (the default) the controller answers as a controller does: a query
// with its 0x80003007 status reply (level, destination, source, status 0), a subscribe
// with a 0x80003005 reply (status 0), a name request with a 0x80003015 reply (level,
// number, kind, device id 0, eight name characters), a take by applying it, a 0x80003001
// reply (status 0) and a 0x0000300C change notice of the destination when it is
// subscribed. A silent controller answers nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/fake_tcp_router.h"

namespace qmxtest {

class FakeNv9000 : public FakeTcpRouter {
 public:
  using Words = std::vector<uint32_t>;
  struct Request {
    uint32_t seq = 0;
    uint32_t cmd = 0;
    Words body;
  };

  explicit FakeNv9000(const char* address, uint16_t port = 9193) : FakeTcpRouter(address, port) { start(); }
  ~FakeNv9000() override { stop(); }

  // The bytes of a message as the controller sends it.
  static std::string message(uint32_t cmd, const Words& body, uint32_t seq = 0, uint32_t protocol = 14) {
    std::string m;
    put(m, protocol);
    put(m, seq);
    put(m, static_cast<uint32_t>(16 + 4 * body.size()));
    put(m, cmd);
    for (uint32_t w : body) put(m, w);
    return m;
  }
  // Eight name characters as the two words that carry them (bytes in wire order).
  static Words name_words(const std::string& name) {
    std::string n = name.substr(0, 8);
    n.resize(8, ' ');
    Words w(2);
    for (int i = 0; i < 8; ++i) w[static_cast<size_t>(i / 4)] = w[static_cast<size_t>(i / 4)] << 8 | static_cast<uint8_t>(n[static_cast<size_t>(i)]);
    return w;
  }

  void answer(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    answer_ = on;
  }
  // A crosspoint of the controller's own (a change notice when subscribed).
  void route(uint32_t level, uint32_t destination, uint32_t source, bool notify = true) {
    std::lock_guard<std::mutex> g(lock_);
    xpt_[{level, destination}] = source;
    if (notify && subscribed_.count({level, destination}) && connected())
      send_locked(message(0x0000300C, {1, 0, level, destination, source, 0, 0}));
  }
  uint32_t routed(uint32_t level, uint32_t destination) {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = xpt_.find({level, destination});
    return it == xpt_.end() ? 0 : it->second;
  }
  // The name of a source (kind 1) or destination (kind 0).
  void name(uint32_t kind, uint32_t number, uint32_t level, const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    names_[{kind, number, level}] = text;
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  // Requests of a command received so far.
  size_t count(uint32_t cmd) {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const Request& r : requests_) n += r.cmd == cmd;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    requests_.clear();
  }
  std::string last_error() {
    std::lock_guard<std::mutex> g(lock_);
    return last_error_;
  }

 private:
  static void put(std::string& m, uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) m += static_cast<char>(w >> s & 0xFF);
  }
  static uint32_t word(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
  }
  void error(const std::string& what) {
    last_error_ = what;
    protocol_error();
  }

  void parse_locked() override {
    while (pending_.size() >= 16) {
      const uint32_t protocol = word(pending_, 0);
      const uint32_t length = word(pending_, 8);
      if (protocol != 14 || length < 16 || length > 8192 || length % 4 != 0) {
        error("bad header");
        pending_.clear();
        return;
      }
      if (pending_.size() < length) return;
      Request r;
      r.seq = word(pending_, 4);
      r.cmd = word(pending_, 12);
      for (size_t at = 16; at < length; at += 4) r.body.push_back(word(pending_, at));
      pending_.erase(0, length);
      requests_.push_back(r);
      act_locked(r, length);
    }
  }

  void act_locked(const Request& r, uint32_t length) {
    const Words& b = r.body;
    switch (r.cmd) {
      case 0x00003007:
        if (length != 28 || b[0] != 1) return error("query layout");
        if (answer_) {
          const auto it = xpt_.find({b[1], b[2]});
          send_locked(message(0x80003007, {r.seq, 1, b[1], b[2], it == xpt_.end() ? 0 : it->second, 0}, r.seq));
        }
        return;
      case 0x00003005:
        if (length != 32 || b[0] != 1 || b[1] != 0) return error("subscribe layout");
        subscribed_[{b[2], b[3]}] = true;
        if (answer_) send_locked(message(0x80003005, {r.seq, 1, 0}, r.seq));
        return;
      case 0x00003015: {
        if (length != 36 || b[0] != 0 || b[1] != 1 || b[4] > 1) return error("name layout");
        if (!answer_) return;
        const auto it = names_.find({b[4], b[3], b[2]});
        const Words n = name_words(it == names_.end() ? "********" : it->second);
        send_locked(message(0x80003015, {r.seq, 1, b[2], b[3], b[4], 0, n[0], n[1]}, r.seq));
        return;
      }
      case 0x00003001:
        if (length != 40 || b[1] != 1 || b[5] != 0xFF00FFFF) return error("take layout");
        xpt_[{b[3], b[4]}] = b[2];
        if (answer_) {
          send_locked(message(0x80003001, {r.seq, 1, 0}, r.seq));
          if (subscribed_.count({b[3], b[4]})) send_locked(message(0x0000300C, {1, 0, b[3], b[4], b[2], b[0], 0}));
        }
        return;
      default:
        return error("unknown command");
    }
  }

  bool answer_ = true;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> xpt_;  // (level, destination) -> source
  std::map<std::pair<uint32_t, uint32_t>, bool> subscribed_;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::string> names_;  // (kind, number, level)
  std::vector<Request> requests_;
  std::string last_error_;
};

}  // namespace qmxtest
