// Test support: a Quartz router on a serial line (a pty), as the Quartz serial driver
// meets it. Every request must be "." then one of
//   "I" <level letter> <output>        answered ".A<letter><output>,<input>" CR
//   "RS" <input>                        answered ".RAS<input>,<name>" CR
//   "S" <level letter> <output> "," <input>   the take applied, answered ".U<letter><output>,<input>" CR
// ended by one CR, numbers plain decimal without leading zeros and at most 20 bytes in
// all; anything else is a protocol error and gets no answer. The router's own lines can
// be sent at any time (send()).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_peer.h"

namespace qmxtest {

class FakeQuartz {
 public:
  struct Take {
    char level;
    int output;
    int input;
  };

  FakeQuartz() : peer_(FakePeer::pty()) {
    peer_->script("\r", [this](const std::string& request) { return answer(request); });
  }
  bool ok() const { return peer_->ok(); }
  const std::string& slave_path() const { return peer_->slave_path(); }
  FakePeer& peer() { return *peer_; }

  void preset(char level, int output, int input) {
    std::lock_guard<std::mutex> g(mx_);
    table_[{level, output}] = input;
  }
  void name(int input, const std::string& text) {
    std::lock_guard<std::mutex> g(mx_);
    names_[input] = text;
  }
  // While silent, requests are kept but not answered.
  void silent(bool on) {
    std::lock_guard<std::mutex> g(mx_);
    silent_ = on;
  }
  bool send(const std::string& bytes) { return peer_->send(bytes); }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(mx_);
    return takes_;
  }
  // Requests in order, without their CR.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(mx_);
    return requests_;
  }
  int protocol_errors() {
    std::lock_guard<std::mutex> g(mx_);
    return errors_;
  }

 private:
  static bool level_letter(char c) { return c != '\0' && std::string("VABCDEFG").find(c) != std::string::npos; }
  static bool number(const std::string& text, size_t from, size_t to, int* value) {
    if (from >= to || to - from > 5 || (text[from] == '0' && to - from > 1)) return false;
    int v = 0;
    for (size_t i = from; i < to; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
  }

  std::string answer(const std::string& request) {
    std::lock_guard<std::mutex> g(mx_);
    const std::string line = request.substr(0, request.size() - 1);
    requests_.push_back(line);
    const std::string reply = answer_locked(line, request.size() <= 20);
    if (reply.empty()) ++errors_;
    return silent_ ? "" : reply;
  }

  std::string answer_locked(const std::string& line, bool fits) {
    if (!fits || line.size() < 3 || line[0] != '.' || line.find('\n') != std::string::npos) return "";
    if (line[1] == 'I' && level_letter(line[2])) {
      int output = 0;
      if (!number(line, 3, line.size(), &output)) return "";
      const auto it = table_.find({line[2], output});
      return ".A" + line.substr(2) + "," + std::to_string(it == table_.end() ? 1 : it->second) + "\r";
    }
    if (line.compare(1, 2, "RS") == 0) {
      int input = 0;
      if (!number(line, 3, line.size(), &input) || input == 0) return "";
      const auto it = names_.find(input);
      return ".RAS" + std::to_string(input) + "," + (it == names_.end() ? "IN " + std::to_string(input) : it->second) +
             "\r";
    }
    if (line[1] == 'S' && level_letter(line[2])) {
      const size_t comma = line.find(',');
      int output = 0;
      int input = 0;
      if (comma == std::string::npos || !number(line, 3, comma, &output) || !number(line, comma + 1, line.size(), &input))
        return "";
      table_[{line[2], output}] = input;
      takes_.push_back({line[2], output, input});
      return ".U" + line.substr(2) + "\r";
    }
    return "";
  }

  std::unique_ptr<FakePeer> peer_;
  std::mutex mx_;
  std::map<std::pair<char, int>, int> table_;
  std::map<int, std::string> names_;
  std::vector<Take> takes_;
  std::vector<std::string> requests_;
  int errors_ = 0;
  bool silent_ = false;
};

}  // namespace qmxtest
