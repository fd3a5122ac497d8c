// A strict fake Horizon router on a pty (or any FakePeer): it reads the unit's command
// lines (ended by CR), echoes each one, and answers with LF, one reply line, CR, LF and
// the prompt ">":
//   "DIN <out>,,<level>"     -> "<digits of out>: <input>" (the routed input)
//   "TIN <out>,<in>,<level>" -> routes <in>, then "<digits of out> <in>"
//   "SOS 0"                  -> an empty line
// Any other line is a protocol error and gets "ERROR" without a prompt. The table of
// crosspoints is by output name and level name. Tests can make the next echo wrong,
// replace the next reply line, or keep the router silent.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_peer.h"

namespace qmxtest {

class FakeHorizonRouter {
 public:
  // Plays the router on `peer` (kept by the caller, outliving this).
  explicit FakeHorizonRouter(FakePeer& peer) : peer_(&peer) {
    peer_->script("\r", [this](const std::string& request) { return answer(request); });
  }
  // The peer outlives this: its reader thread may be inside answer() now, and must not
  // call it again once this is gone (the peer calls the script under its lock).
  ~FakeHorizonRouter() { peer_->script("\r", nullptr); }
  FakeHorizonRouter(const FakeHorizonRouter&) = delete;
  FakeHorizonRouter& operator=(const FakeHorizonRouter&) = delete;

  FakePeer& peer() { return *peer_; }
  const std::string& slave_path() const { return peer_->slave_path(); }

  void route(const std::string& output, const std::string& level, const std::string& input) {
    std::lock_guard<std::mutex> lock(mx_);
    routes_[{output, level}] = input;
  }
  std::string routed(const std::string& output, const std::string& level) {
    std::lock_guard<std::mutex> lock(mx_);
    auto it = routes_.find({output, level});
    return it == routes_.end() ? "" : it->second;
  }
  // The next echo has its first character changed (and no reply follows).
  void wrong_echo_once() {
    std::lock_guard<std::mutex> lock(mx_);
    wrong_echo_ = true;
  }
  // The next reply's line, in place of the computed one; with then_silent, the
  // commands after it get their echo only (until silent(false)).
  void next_line(const std::string& line, bool then_silent = false) {
    std::lock_guard<std::mutex> lock(mx_);
    next_line_ = line;
    have_next_line_ = true;
    then_silent_ = then_silent;
  }
  // Echo only, no reply.
  void silent(bool on) {
    std::lock_guard<std::mutex> lock(mx_);
    silent_ = on;
  }
  int protocol_errors() {
    std::lock_guard<std::mutex> lock(mx_);
    return errors_;
  }
  int takes() {
    std::lock_guard<std::mutex> lock(mx_);
    return takes_;
  }
  std::vector<std::string> requests() { return peer_->requests(); }

 private:
  static std::string digits(const std::string& name) {
    std::string d;
    for (char c : name)
      if (c >= '0' && c <= '9') d += c;
    return d;
  }
  // Splits "a,b,c" after the command word; false unless exactly three fields.
  static bool fields(const std::string& text, std::string* a, std::string* b, std::string* c) {
    const size_t one = text.find(',');
    if (one == std::string::npos) return false;
    const size_t two = text.find(',', one + 1);
    if (two == std::string::npos || text.find(',', two + 1) != std::string::npos) return false;
    *a = text.substr(0, one);
    *b = text.substr(one + 1, two - one - 1);
    *c = text.substr(two + 1);
    return true;
  }

  std::string answer(const std::string& request) {
    std::lock_guard<std::mutex> lock(mx_);
    std::string echo = request;
    if (wrong_echo_) {
      wrong_echo_ = false;
      echo[0] = static_cast<char>(echo[0] == '#' ? '*' : '#');
      return echo;
    }
    const std::string body = request.substr(0, request.size() - 1);  // without the CR
    std::string line;
    std::string out, in, level;
    if (body == "SOS 0") {
      line = "";
    } else if (body.rfind("DIN ", 0) == 0 && fields(body.substr(4), &out, &in, &level) && in.empty() &&
               !out.empty() && !level.empty()) {
      auto it = routes_.find({out, level});
      line = digits(out) + ": " + (it == routes_.end() ? std::string("") : it->second);
    } else if (body.rfind("TIN ", 0) == 0 && fields(body.substr(4), &out, &in, &level) && !out.empty() &&
               !in.empty() && !level.empty()) {
      routes_[{out, level}] = in;
      ++takes_;
      line = digits(out) + " " + in;
    } else {
      ++errors_;
      return echo + "\nERROR\r\n";
    }
    if (silent_) return echo;
    if (have_next_line_) {
      have_next_line_ = false;
      line = next_line_;
      silent_ = then_silent_;
    }
    return echo + "\n" + line + "\r\n>";
  }

  FakePeer* peer_;
  std::mutex mx_;
  std::map<std::pair<std::string, std::string>, std::string> routes_;
  bool wrong_echo_ = false;
  bool silent_ = false;
  bool have_next_line_ = false;
  bool then_silent_ = false;
  std::string next_line_;
  int errors_ = 0;
  int takes_ = 0;
};

}  // namespace qmxtest
