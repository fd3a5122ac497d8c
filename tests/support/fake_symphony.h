// Test support: a Symphony router on TCP (port 23 unless told), as its driver meets it.
// It keeps the source of each destination by name, answers
//   DI() { dst = "<dst>" }                 with OK(0){"<dst>","<src>"} and 0x03
//     (ERR(1) and 0x03 for a destination it does not know),
//   RT() { dst = "<dst>" src = "<src>" }   with OK(0) and 0x03, and applies the take,
// and reports a change of its own unasked as NT(){"<dst>","<src>"} and 0x03. Commands
// carry no terminator; anything that is not exactly one of the two forms is a protocol
// error (the pending bytes are dropped and ERR(2) is answered).
#pragma once

#include <map>
#include <vector>

#include "support/fake_tcp_router.h"

namespace qmxtest {

class FakeSymphony : public FakeTcpRouter {
 public:
  struct Take {
    std::string dst;
    std::string src;
  };

  explicit FakeSymphony(const char* address, uint16_t port = 23) : FakeTcpRouter(address, port) { start(); }
  ~FakeSymphony() override { stop(); }

  // Sets a source without telling the driver.
  void preset(const std::string& dst, const std::string& src) {
    std::lock_guard<std::mutex> g(lock_);
    sources_[dst] = src;
  }
  // A change of the router's own, notified unasked; FALSE without a connection.
  bool route(const std::string& dst, const std::string& src) {
    std::lock_guard<std::mutex> g(lock_);
    sources_[dst] = src;
    return send_locked("NT(){\"" + dst + "\",\"" + src + "\"}\x03");
  }
  std::string source(const std::string& dst) {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = sources_.find(dst);
    return it == sources_.end() ? "" : it->second;
  }
  std::vector<std::string> queries() {
    std::lock_guard<std::mutex> g(lock_);
    return queries_;
  }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(lock_);
    return takes_;
  }

 private:
  // A quoted name at `pos` of `text` (no quote inside, 1-20 characters): the name, and
  // `pos` moved past its closing quote; false when there is none.
  static bool quoted(const std::string& text, size_t* pos, std::string* name) {
    if (*pos >= text.size() || text[*pos] != '"') return false;
    const size_t end = text.find('"', *pos + 1);
    if (end == std::string::npos || end == *pos + 1 || end - *pos - 1 > 20) return false;
    *name = text.substr(*pos + 1, end - *pos - 1);
    *pos = end + 1;
    return true;
  }
  static bool literal(const std::string& text, size_t* pos, const char* what) {
    const std::string w(what);
    if (text.compare(*pos, w.size(), w) != 0) return false;
    *pos += w.size();
    return true;
  }
  // Length of the complete command at the start of `pending_`: 0 while it may still be
  // coming, npos when it can be none of the two forms.
  size_t command_locked(Take* take, bool* is_take) {
    static const std::string di = "DI() { dst = ";
    static const std::string rt = "RT() { dst = ";
    const std::string& p = pending_;
    const std::string& head = p[0] == 'R' ? rt : di;
    if (p.size() < head.size()) return head.compare(0, p.size(), p) == 0 ? 0 : std::string::npos;
    size_t pos = 0;
    if (!literal(p, &pos, head.c_str())) return std::string::npos;
    *is_take = &head == &rt;
    const std::string tail = *is_take ? " src = " : " }";
    if (p.find('"', pos + 1) == std::string::npos) return 0;
    if (!quoted(p, &pos, &take->dst)) return std::string::npos;
    if (p.size() < pos + tail.size()) return 0;
    if (!literal(p, &pos, tail.c_str())) return std::string::npos;
    if (!*is_take) return pos;
    if (p.find('"', pos + 1) == std::string::npos) return 0;
    if (!quoted(p, &pos, &take->src)) return std::string::npos;
    if (p.size() < pos + 2) return 0;
    if (!literal(p, &pos, " }")) return std::string::npos;
    return pos;
  }
  void parse_locked() override {
    while (!pending_.empty()) {
      Take t;
      bool is_take = false;
      const size_t n = command_locked(&t, &is_take);
      if (n == 0) return;
      if (n == std::string::npos) {
        protocol_error();
        pending_.clear();
        send_locked("ERR(2)\x03");
        return;
      }
      pending_.erase(0, n);
      if (is_take) {
        takes_.push_back(t);
        sources_[t.dst] = t.src;
        send_locked("OK(0)\x03");
        continue;
      }
      queries_.push_back(t.dst);
      const auto it = sources_.find(t.dst);
      send_locked(it == sources_.end() ? std::string("ERR(1)\x03") : "OK(0){\"" + t.dst + "\",\"" + it->second + "\"}\x03");
    }
  }

  std::map<std::string, std::string> sources_;
  std::vector<std::string> queries_;
  std::vector<Take> takes_;
};

}  // namespace qmxtest
