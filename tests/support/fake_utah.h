// Test support: a Utah Scientific router speaking RCP-3 on TCP (port 5001 unless told),
// as its driver meets it. Every message both ways is a 6-byte header (group, type,
// checksum = sum of the data bytes modulo 256, padding 0, length high, length low) and
// its data, words big-endian. The router keeps, per destination and level (1-32), the
// source, and a name per source and destination. It answers:
//   destination status query (18/22: destination, count 1) with the status (18/23:
//     destination, count 1, the 32 sources of its levels);
//   take (18/0: source, destination, level bitmap) with an acknowledgement (18/1, no
//     data), applying it and reporting it (18/95: source, destination, bitmap);
//   name query (128/13: one byte 0) with a name message (128/14: kind, number, name of
//     up to 8 characters, NUL-ended when shorter) per name it has;
//   verbosity query (4/0: the word 2) with the reply (4/1: the words 0 and 2).
// Anything else (another message, a wrong checksum, padding or length, a count other
// than 1, a destination, source or level out of range) is a protocol error. No program
// header: the driver is checked from outside.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/fake_tcp_router.h"

namespace qmxtest {

class FakeUtah : public FakeTcpRouter {
 public:
  struct Take {
    int source;
    int destination;
    uint32_t levels;
  };

  FakeUtah(const char* address, int size, uint16_t port = 5001) : FakeTcpRouter(address, port), size_(size) {
    start();
  }
  ~FakeUtah() override { stop(); }

  // One message as the router writes it.
  static std::string message(int group, int type, const std::vector<int>& data) {
    std::string m(6, '\0');
    int sum = 0;
    for (int b : data) {
      m.push_back(static_cast<char>(b & 0xFF));
      sum += b & 0xFF;
    }
    m[0] = static_cast<char>(group);
    m[1] = static_cast<char>(type);
    m[2] = static_cast<char>(sum & 0xFF);
    m[4] = static_cast<char>((data.size() >> 8) & 0xFF);
    m[5] = static_cast<char>(data.size() & 0xFF);
    return m;
  }
  static void word(std::vector<int>& data, int value) {
    data.push_back((value >> 8) & 0xFF);
    data.push_back(value & 0xFF);
  }

  // Sets a crosspoint without telling the driver.
  void preset(int destination, int level, int source) {
    std::lock_guard<std::mutex> g(lock_);
    table_[destination][level] = source;
  }
  // A change of the router's own, reported unasked (18/95); FALSE without a connection.
  bool route(int destination, int level, int source) {
    std::lock_guard<std::mutex> g(lock_);
    table_[destination][level] = source;
    return send_locked(report(source, destination, 1u << (level - 1)));
  }
  void name(bool destination, int number, const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    (destination ? dest_names_ : source_names_)[number] = text;
  }
  int source(int destination, int level) {
    std::lock_guard<std::mutex> g(lock_);
    return table_[destination][level];
  }
  // Every message received, whole, in order.
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> g(lock_);
    return messages_;
  }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(lock_);
    return takes_;
  }
  void silent(bool on) { silent_ = on; }

 private:
  static std::string report(int source, int destination, uint32_t bitmap) {
    std::vector<int> data;
    word(data, source);
    word(data, destination);
    word(data, static_cast<int>(bitmap >> 16));
    word(data, static_cast<int>(bitmap & 0xFFFF));
    return message(18, 95, data);
  }
  static int word_at(const std::string& m, size_t at) {
    return (static_cast<uint8_t>(m[at]) << 8) | static_cast<uint8_t>(m[at + 1]);
  }
  void reply_locked(const std::string& text) {
    if (!silent_) send_locked(text);
  }
  void serve_locked(const std::string& m) {
    messages_.push_back(m);
    const int group = static_cast<uint8_t>(m[0]);
    const int type = static_cast<uint8_t>(m[1]);
    const size_t length = m.size() - 6;
    if (group == 18 && type == 22 && length == 4 && word_at(m, 8) == 1 && word_at(m, 6) < size_) {
      const int destination = word_at(m, 6);
      std::vector<int> data;
      word(data, destination);
      word(data, 1);
      for (int level = 1; level <= 32; ++level) word(data, table_[destination][level]);
      reply_locked(message(18, 23, data));
      return;
    }
    if (group == 18 && type == 0 && length == 8) {
      const int source = word_at(m, 6);
      const int destination = word_at(m, 8);
      const uint32_t bitmap = (static_cast<uint32_t>(word_at(m, 10)) << 16) | static_cast<uint32_t>(word_at(m, 12));
      if (source < size_ && destination < size_ && bitmap != 0) {
        takes_.push_back({source, destination, bitmap});
        for (int level = 1; level <= 32; ++level)
          if (bitmap & (1u << (level - 1))) table_[destination][level] = source;
        reply_locked(message(18, 1, {}));
        reply_locked(report(source, destination, bitmap));
        return;
      }
    }
    if (group == 128 && type == 13 && length == 1 && m[6] == 0) {
      for (int kind = 0; kind < 2; ++kind)
        for (const auto& [number, text] : kind ? dest_names_ : source_names_) {
          std::vector<int> data;
          word(data, kind);
          word(data, number);
          for (size_t i = 0; i < text.size() && i < 8; ++i) data.push_back(static_cast<uint8_t>(text[i]));
          if (text.size() < 8) data.push_back(0);
          reply_locked(message(128, 14, data));
        }
      return;
    }
    if (group == 4 && type == 0 && length == 2 && word_at(m, 6) == 2) {
      reply_locked(message(4, 1, {0, 0, 0, 2}));
      return;
    }
    protocol_error();
  }
  void parse_locked() override {
    while (pending_.size() >= 6) {
      const size_t length = (static_cast<uint8_t>(pending_[4]) << 8) | static_cast<uint8_t>(pending_[5]);
      if (pending_.size() < 6 + length) return;
      const std::string m = pending_.substr(0, 6 + length);
      pending_.erase(0, 6 + length);
      int sum = 0;
      for (size_t i = 6; i < m.size(); ++i) sum += static_cast<uint8_t>(m[i]);
      if (static_cast<uint8_t>(m[2]) != (sum & 0xFF) || m[3] != 0) {
        messages_.push_back(m);
        protocol_error();
        continue;
      }
      serve_locked(m);
    }
  }

  const int size_;
  std::atomic<bool> silent_{false};
  std::map<int, std::map<int, int>> table_;
  std::map<int, std::string> source_names_;
  std::map<int, std::string> dest_names_;
  std::vector<std::string> messages_;
  std::vector<Take> takes_;
};

}  // namespace qmxtest
