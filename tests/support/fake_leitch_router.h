// Test support: a Leitch/Harris router on a serial line (a pty, fake_peer.h), played from
// the routers' ASCII terminal protocol as published: commands end with CR; numbers are
// upper-case hex without leading zeros; the level is one hex digit (level - 1).
//   "@ ?" / "T F" / "TF"        keep-alives: answered with the prompt ">"
//   "@ X?<l><out>" (Leitch), "@ X^<l><out>" (Harris)
//                               status: "S:<l><out>,<in>" CR (or "X" for no input), ">"
//   "@ X:<l>/<out>,<in>"        take: carried out (unless told not to), ">"
// Anything else, or a number written otherwise, is counted as a protocol error and gets
// no answer. No program header here.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_peer.h"

namespace qmxtest {

class FakeLeitchRouter {
 public:
  struct Take {
    unsigned level;  // as on the wire (level - 1)
    unsigned output;
    unsigned input;
  };

  FakeLeitchRouter() : peer_(FakePeer::pty()) {
    peer_->script("\r", [this](const std::string& request) { return answer(request); });
  }
  // The peer's reader thread calls answer() under the peer's lock: it stops calling it
  // before this object's members go.
  ~FakeLeitchRouter() { peer_->script("\r", nullptr); }
  FakeLeitchRouter(const FakeLeitchRouter&) = delete;
  FakeLeitchRouter& operator=(const FakeLeitchRouter&) = delete;

  bool ok() const { return peer_->ok(); }
  const std::string& slave_path() const { return peer_->slave_path(); }
  FakePeer& peer() { return *peer_; }

  // The input on an output (wire level and numbers); none: the status reports "X".
  void route(unsigned level, unsigned output, unsigned input) {
    std::lock_guard<std::mutex> lock(mx_);
    xpt_[{level, output}] = input;
  }
  // Whether takes are carried out (they always get the prompt).
  void obey_takes(bool on) {
    std::lock_guard<std::mutex> lock(mx_);
    obey_ = on;
  }
  // No answers at all while set (the requests are still kept).
  void silent(bool on) {
    std::lock_guard<std::mutex> lock(mx_);
    silent_ = on;
  }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> lock(mx_);
    return takes_;
  }
  int protocol_errors() {
    std::lock_guard<std::mutex> lock(mx_);
    return errors_;
  }
  std::vector<std::string> requests() { return peer_->requests(); }
  std::string received() { return peer_->received(); }
  // Sends bytes as the router (unsolicited replies, prompts).
  bool send(const std::string& bytes) { return peer_->send(bytes); }

  // The wire form of a number: upper-case hex, no leading zeros.
  static std::string hex(unsigned value) {
    char text[16];
    snprintf(text, sizeof text, "%X", value);
    return text;
  }

 private:
  // Reads an upper-case hex number without leading zeros from text[*at] up to a stop
  // character (or the end); false when malformed.
  static bool number(const std::string& text, size_t* at, char stop, unsigned* value) {
    const size_t start = *at;
    unsigned v = 0;
    while (*at < text.size() && text[*at] != stop) {
      const char c = text[*at];
      unsigned d = 0;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
      v = v * 16 + d;
      if (v > 0xFFFF) return false;
      ++*at;
    }
    const size_t digits = *at - start;
    if (digits == 0 || (digits > 1 && text[start] == '0')) return false;
    *value = v;
    return true;
  }
  static bool level_digit(char c, unsigned* level) {
    if (c >= '0' && c <= '9') *level = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') *level = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    return true;
  }

  std::string answer(const std::string& request) {
    std::lock_guard<std::mutex> lock(mx_);
    const std::string line = request.substr(0, request.size() - 1);  // without the CR
    std::string reply = parse(line);
    if (reply.empty()) {
      ++errors_;
      return "";
    }
    return silent_ ? "" : reply;
  }

  // The answer to a well-formed command; "" for a malformed one.
  std::string parse(const std::string& line) {
    if (line == "@ ?" || line == "T F" || line == "TF") return ">";
    if (line.size() < 6 || line.compare(0, 3, "@ X") != 0) return "";
    const char kind = line[3];
    unsigned level = 0;
    if (!level_digit(line[4], &level)) return "";
    size_t at = 5;
    if (kind == '?' || kind == '^') {
      unsigned output = 0;
      if (!number(line, &at, '\0', &output) || at != line.size()) return "";
      const auto found = xpt_.find({level, output});
      const std::string input = found == xpt_.end() ? "X" : hex(found->second);
      return "S:" + line.substr(4, 1) + hex(output) + "," + input + "\r>";
    }
    if (kind != ':' || line[5] != '/') return "";
    at = 6;
    unsigned output = 0;
    unsigned input = 0;
    if (!number(line, &at, ',', &output) || at >= line.size()) return "";
    ++at;
    if (!number(line, &at, '\0', &input) || at != line.size()) return "";
    takes_.push_back({level, output, input});
    if (obey_) xpt_[{level, output}] = input;
    return ">";
  }

  std::unique_ptr<FakePeer> peer_;
  std::mutex mx_;
  std::map<std::pair<unsigned, unsigned>, unsigned> xpt_;
  std::vector<Take> takes_;
  bool obey_ = true;
  bool silent_ = false;
  int errors_ = 0;
};

}  // namespace qmxtest
