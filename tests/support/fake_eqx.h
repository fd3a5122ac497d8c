// Test support: a router speaking the Quartz ASCII protocol on TCP (an EQX; port 4843
// unless told), as the EQX driver meets it.
//
// Every request must be "." then one of
//   "I" <level letter> <output>          answered ".A<letter><output>,<input>" CR
//   "RS" <input>                          answered ".RAS<input>,<name>" CR
//   "S" <level letter> <output> "," <input>   the take applied, answered by the update
//                                         ".U<letter><output>,<input>" CR
// and end with one CR; numbers are plain decimal without leading zeros, the level a
// letter of "VABCDEFG". Anything else is a protocol error and gets no answer.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_tcp_router.h"

namespace qmxtest {

class FakeEqx : public FakeTcpRouter {
 public:
  struct Take {
    char level;
    int output;
    int input;
  };

  explicit FakeEqx(const char* address, uint16_t port = 4843) : FakeTcpRouter(address, port) { start(); }
  ~FakeEqx() override { stop(); }

  // Sets a crosspoint without telling the driver (an input of 0: none set, answered 1).
  void preset(char level, int output, int input) {
    std::lock_guard<std::mutex> g(lock_);
    table_[{level, output}] = input;
  }
  // A change of the router's own, sent at once as an update line.
  void route(char level, int output, int input) {
    std::lock_guard<std::mutex> g(lock_);
    table_[{level, output}] = input;
    if (connected()) send_locked(".U" + std::string(1, level) + std::to_string(output) + "," + std::to_string(input) + "\r");
  }
  void name(int input, const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    names_[input] = text;
  }
  int source(char level, int output) {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = table_.find({level, output});
    return it == table_.end() ? 0 : it->second;
  }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(lock_);
    return takes_;
  }
  // Requests in order, without their CR.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  static bool level_letter(char c) { return std::string("VABCDEFG").find(c) != std::string::npos && c != '\0'; }
  // A plain decimal number (no sign, no leading zero) filling text[from, to).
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

  void parse_locked() override {
    for (size_t end = pending_.find_first_of("\r\n"); end != std::string::npos; end = pending_.find_first_of("\r\n")) {
      const std::string line = pending_.substr(0, end);
      const bool cr = pending_[end] == '\r';
      pending_.erase(0, end + 1);
      requests_.push_back(line);
      const std::string reply = cr ? answer_locked(line) : "";
      if (reply.empty()) {
        protocol_error();
        continue;
      }
      send_locked(reply);
    }
  }

  std::string answer_locked(const std::string& line) {
    if (line.size() < 3 || line[0] != '.') return "";
    if (line[1] == 'I' && level_letter(line[2])) {
      int output = 0;
      if (!number(line, 3, line.size(), &output)) return "";
      const auto it = table_.find({line[2], output});
      const int input = it == table_.end() || it->second == 0 ? 1 : it->second;
      return ".A" + line.substr(2) + "," + std::to_string(input) + "\r";
    }
    if (line.compare(1, 2, "RS") == 0) {
      int input = 0;
      if (!number(line, 3, line.size(), &input)) return "";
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

  std::map<std::pair<char, int>, int> table_;
  std::map<int, std::string> names_;
  std::vector<Take> takes_;
  std::vector<std::string> requests_;
};

}  // namespace qmxtest
