// A strict fake Grass Valley SMS-7000 router speaking the indexed dialect, over TCP or
// a serial line (a pty), on FakeSms7000's frame, acknowledgements and checks. Written
// from the protocol's messages, not from the program's code.
//
// Destinations and sources are 0-based indices sent as four hex digits. The router
// keeps a crosspoint table (destination index -> source index and level bitmap) and
// name tables, and answers: "BK\tE\tON\t" with "KB\tE\tON\t", "BK\tI\t<n>\t" with
// "KB\tI\t<n>\t", "BK\tD\t", "BK\tA\t" and the flag confirmation "BK\tf\t<hhhh>\t" with
// "ER\t00\tBK\t", "BK\tF\t" with "KB\tF\t<flags>" (the flags the test raised, then
// none), "QJ\t" with one "JQ" per destination (sequence flag "1", the last "0") and
// "ER\t00\tQJ\t", "QJ\t<hhhh>\t" with that destination's "JQ" (or "ER\t00\tQJ\t"),
// "QA\t..." with "ER\t00\tQA\t", "QN\tID\t"/"QN\tIS\t" with one "NQ\tD\t"/"NQ\tS\t" of
// all names, "TJ\t<dst>\t1\t<src>\t<levels>" by applying it ("ER\t00\tTJ\t") and
// "TA\t<dst name>\t1\t<src name>\t<levels>" likewise ("ER\t00\tTA\t"). Anything else,
// or a field of the wrong form, is a protocol error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_sms7000.h"

namespace qmxtest {

class FakeSms7ndx {
 public:
  struct Route {
    unsigned source = 0;
    uint32_t levels = 0;
  };
  struct Name {
    std::string name;
    uint32_t levels = 0;
  };

  FakeSms7ndx(const char* address, uint16_t port) : line_(address, port) { line_.answer_with(answerer()); }
  explicit FakeSms7ndx(FakeSms7000::Serial s) : line_(s) { line_.answer_with(answerer()); }

  FakeSms7000& line() { return line_; }

  void route(unsigned destination, unsigned source, uint32_t levels) {
    std::lock_guard<std::mutex> lock(mx_);
    table_[destination] = Route{source, levels};
  }
  Route routed(unsigned destination) {
    std::lock_guard<std::mutex> lock(mx_);
    auto it = table_.find(destination);
    return it == table_.end() ? Route{0xFFFF, 0} : it->second;
  }
  void destination_name(unsigned index, const std::string& name, uint32_t levels) {
    std::lock_guard<std::mutex> lock(mx_);
    destination_names_[index] = Name{name, levels};
  }
  void source_name(unsigned index, const std::string& name, uint32_t levels) {
    std::lock_guard<std::mutex> lock(mx_);
    source_names_[index] = Name{name, levels};
  }
  // Flags reported at the next "BK\tF\t".
  void raise_flags(unsigned flags) {
    std::lock_guard<std::mutex> lock(mx_);
    flags_ |= flags;
  }
  std::vector<std::string> confirmations() {
    std::lock_guard<std::mutex> lock(mx_);
    return confirmed_;
  }

 private:
  static bool hex4(const std::string& f, unsigned* value) {
    if (f.size() != 4) return false;
    for (char c : f)
      if (!isxdigit(static_cast<unsigned char>(c))) return false;
    *value = static_cast<unsigned>(strtoul(f.c_str(), nullptr, 16));
    return true;
  }
  static bool hex8(const std::string& f, uint32_t* value) {
    if (f.size() != 8) return false;
    for (char c : f)
      if (!isxdigit(static_cast<unsigned char>(c))) return false;
    *value = static_cast<uint32_t>(strtoul(f.c_str(), nullptr, 16));
    return true;
  }
  // "010" -> 9: a device name's number minus 1.
  static bool named(const std::string& f, unsigned* value) {
    if (f.empty()) return false;
    for (char c : f)
      if (!isdigit(static_cast<unsigned char>(c))) return false;
    const unsigned n = static_cast<unsigned>(strtoul(f.c_str(), nullptr, 10));
    if (n < 1) return false;
    *value = n - 1;
    return true;
  }
  static std::string jq(unsigned destination, const Route& r) {
    char text[96];
    snprintf(text, sizeof text, "JQ\t%04X\t1\tx\tx\t%04X\t%08X\tx\tx", destination, r.source, r.levels);
    return text;
  }
  static std::string nq(char kind, const std::map<unsigned, Name>& names) {
    std::string text = std::string("NQ\t") + kind + "\t" + std::to_string(names.size());
    for (const auto& [index, n] : names) {
      char rest[48];
      snprintf(rest, sizeof rest, "\t%04X\tx\t%08X", index, n.levels);
      text += "\t" + n.name + rest;
    }
    return text;
  }

  FakeSms7000::Answer answerer() {
    return [this](const std::string& text, const FakeSms7000::Reply& reply) -> bool {
      std::lock_guard<std::mutex> lock(mx_);
      const std::vector<std::string> f = FakeSms7000::fields(text);
      if (text == "BK\tE\tON\t") return reply("KB\tE\tON\t", '0'), true;
      if (f.size() == 4 && f[0] == "BK" && f[1] == "I" && f[3].empty()) return reply("KB\tI\t" + f[2] + "\t", '0'), true;
      if (text == "BK\tD\t" || text == "BK\tA\t") return reply("ER\t00\tBK\t", '0'), true;
      if (text == "BK\tF\t") {
        char t[32];
        snprintf(t, sizeof t, "KB\tF\t%04X", flags_);
        flags_ = 0;
        return reply(t, '0'), true;
      }
      unsigned a = 0;
      unsigned b = 0;
      uint32_t levels = 0;
      if (f.size() == 4 && f[0] == "BK" && f[1] == "f" && f[3].empty() && hex4(f[2], &a)) {
        confirmed_.push_back(f[2]);
        return reply("ER\t00\tBK\t", '0'), true;
      }
      if (text == "QJ\t") {
        size_t n = 0;
        for (const auto& [destination, r] : table_) reply(jq(destination, r), ++n == table_.size() ? '0' : '1');
        return reply("ER\t00\tQJ\t", '0'), true;
      }
      if (f.size() == 3 && f[0] == "QJ" && f[2].empty() && hex4(f[1], &a)) {
        auto it = table_.find(a);
        if (it != table_.end()) return reply(jq(a, it->second), '0'), true;
        return reply("ER\t00\tQJ\t", '0'), true;
      }
      if (f[0] == "QA" && f.back().empty() && f.size() <= 3) return reply("ER\t00\tQA\t", '0'), true;
      if (text == "QN\tID\t") return reply(nq('D', destination_names_), '0'), true;
      if (text == "QN\tIS\t") return reply(nq('S', source_names_), '0'), true;
      if (f.size() == 5 && f[0] == "TJ" && f[2] == "1" && hex4(f[1], &a) && hex4(f[3], &b) && hex8(f[4], &levels)) {
        table_[a] = Route{b, levels};
        return reply("ER\t00\tTJ\t", '0'), true;
      }
      if (f.size() == 5 && f[0] == "TA" && f[2] == "1" && named(f[1], &a) && named(f[3], &b) && hex8(f[4], &levels)) {
        table_[a] = Route{b, levels};
        return reply("ER\t00\tTA\t", '0'), true;
      }
      return false;
    };
  }

  std::mutex mx_;
  std::map<unsigned, Route> table_;
  std::map<unsigned, Name> destination_names_;
  std::map<unsigned, Name> source_names_;
  unsigned flags_ = 0;
  std::vector<std::string> confirmed_;
  FakeSms7000 line_;  // last: its thread stops before the tables go
};

}  // namespace qmxtest
