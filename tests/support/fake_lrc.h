// Test support: a router speaking the LRC router control protocol on TCP (port 52116
// unless told), as its driver meets it. Destinations and sources are names, each
// crosspoint is kept per level ("MON1" on level "V" takes "CAM1"). Every request ends
// with a backslash and must be one of:
//   "~CONNECTION:MODE${$}"                 keep-alive, counted, not answered;
//   "~XPOINT?D${<dst>}" / "~XPOINT?D${<dst>.<lvl>}"
//                                          answered "~XPOINT%D${<dst>.<lvl>};S${<src>.<lvl>}\"
//                                          for each level the destination has (or the one asked);
//   "~XPOINT:S${<src>.<lvl>};D${<dst>.<lvl>}"
//                                          a take: applied, kept, reported as
//                                          "~XPOINT!D${<dst>.<lvl>};S${<src>.<lvl>}\";
//   "~SRC?Q${NAME};I#{<n>}" / "~DEST?Q${NAME};I#{<n>}" (a level may follow the number)
//                                          answered "~SRC%I#{<n>};NAME${<label>}\" when the
//                                          router has a label for that number, else not.
// Anything else (another command, a field out of place, a name of more than 20
// characters, a missing level in a take) is a protocol error. No program header: the
// driver is checked from outside.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_tcp_router.h"

namespace qmxtest {

class FakeLrc : public FakeTcpRouter {
 public:
  struct Take {
    std::string dst;
    std::string src;
    std::string level;
  };

  explicit FakeLrc(const char* address, uint16_t port = 52116) : FakeTcpRouter(address, port) { start(); }
  ~FakeLrc() override { stop(); }

  // Sets a crosspoint without telling the driver.
  void preset(const std::string& dst, const std::string& level, const std::string& src) {
    std::lock_guard<std::mutex> g(lock_);
    table_[dst][level] = src;
  }
  // A change of the router's own, reported unasked; FALSE without a connection.
  bool route(const std::string& dst, const std::string& level, const std::string& src) {
    std::lock_guard<std::mutex> g(lock_);
    table_[dst][level] = src;
    return send_locked(report('!', dst, level, src));
  }
  // The name the router gives a numbered source (destination TRUE: destination).
  void label(bool destination, int number, const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    labels_[(destination ? "DEST" : "SRC") + std::to_string(number)] = text;
  }
  std::string source(const std::string& dst, const std::string& level) {
    std::lock_guard<std::mutex> g(lock_);
    auto d = table_.find(dst);
    if (d == table_.end()) return "";
    auto l = d->second.find(level);
    return l == d->second.end() ? "" : l->second;
  }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(lock_);
    return takes_;
  }
  // Every crosspoint query, as its value text ("MON1", "MON1.V").
  std::vector<std::string> queries() {
    std::lock_guard<std::mutex> g(lock_);
    return queries_;
  }
  int keep_alives() const { return keep_alives_; }

 private:
  static std::string report(char type, const std::string& dst, const std::string& level, const std::string& src) {
    return std::string("~XPOINT") + type + "D${" + dst + "." + level + "};S${" + src + "." + level + "}\\";
  }
  // "<name>" or "<name>.<level>": a name of 1-20 characters without braces, points or
  // backslashes, a level of 1-9.
  static bool value(const std::string& text, std::string* name, std::string* level) {
    const size_t dot = text.find('.');
    *name = text.substr(0, dot);
    *level = dot == std::string::npos ? "" : text.substr(dot + 1);
    const auto clean = [](const std::string& t, size_t max) {
      return !t.empty() && t.size() <= max && t.find_first_of("{}.\\;~") == std::string::npos;
    };
    return clean(*name, 20) && (dot == std::string::npos || clean(*level, 9));
  }
  // The text between `open` and "}" at the start of `rest`, which it then leaves.
  static bool field(std::string& rest, const std::string& open, std::string* text) {
    if (rest.compare(0, open.size(), open) != 0) return false;
    const size_t close = rest.find('}', open.size());
    if (close == std::string::npos) return false;
    *text = rest.substr(open.size(), close - open.size());
    rest.erase(0, close + 1);
    return true;
  }
  static bool number(const std::string& text) {
    const std::string digits = text.substr(0, text.find('.'));
    return !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
  }

  void serve_locked(const std::string& request) {
    if (request == "~CONNECTION:MODE${$}") {
      ++keep_alives_;
      return;
    }
    std::string rest = request;
    std::string text, name, level;
    if (rest.rfind("~XPOINT?", 0) == 0) {
      rest.erase(0, 8);
      if (field(rest, "D${", &text) && rest.empty() && value(text, &name, &level)) {
        queries_.push_back(text);
        for (const auto& [lvl, src] : table_[name])
          if (level.empty() || level == lvl) send_locked(report('%', name, lvl, src));
        return;
      }
    } else if (rest.rfind("~XPOINT:", 0) == 0) {
      rest.erase(0, 8);
      std::string src_text, src, src_level;
      if (field(rest, "S${", &src_text) && rest.compare(0, 1, ";") == 0 && (rest.erase(0, 1), true) &&
          field(rest, "D${", &text) && rest.empty() && value(src_text, &src, &src_level) &&
          value(text, &name, &level) && !level.empty() && level == src_level) {
        takes_.push_back({name, src, level});
        table_[name][level] = src;
        send_locked(report('!', name, level, src));
        return;
      }
    } else if (rest.rfind("~SRC?", 0) == 0 || rest.rfind("~DEST?", 0) == 0) {
      const std::string command = rest.substr(1, rest.find('?') - 1);
      rest.erase(0, command.size() + 2);
      if (field(rest, "Q${", &text) && text == "NAME" && rest.compare(0, 1, ";") == 0 && (rest.erase(0, 1), true) &&
          field(rest, "I#{", &text) && rest.empty() && number(text)) {
        auto label = labels_.find(command + text);
        if (label != labels_.end()) send_locked("~" + command + "%I#{" + text + "};NAME${" + label->second + "}\\");
        return;
      }
    }
    protocol_error();
  }
  void parse_locked() override {
    for (size_t end = pending_.find('\\'); end != std::string::npos; end = pending_.find('\\')) {
      const std::string request = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      serve_locked(request);
    }
  }

  std::map<std::string, std::map<std::string, std::string>> table_;
  std::map<std::string, std::string> labels_;
  std::vector<Take> takes_;
  std::vector<std::string> queries_;
  std::atomic<int> keep_alives_{0};
};

}  // namespace qmxtest
