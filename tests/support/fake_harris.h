// Test support: a Harris/Leitch router's Telnet port, as its driver meets it. On each
// connection it greets ("Welcome to LEITCH Telnet\n\n") and prompts "login: "; the user
// "leitch" and the password "quornbexlat" (each ended by CR) are asked for in turn, the
// password echoed as "***********\r\n", and the ">" prompt ends the login. Then, each
// command ended by CR:
//   "T F" (echo off) and "@ ?" (reporting on)          answered with nothing;
//   "@ X<q><level-1><output>" (<q> "^" or "?" as made)   "S:<level-1><output>,<input>\r";
//   "@ X:<level-1>/<output>,<input>"                   applied and reported the same way.
// Numbers are upper-case hexadecimal. Anything else, or a wrong user or password, is a
// protocol error. It keeps the input of each output per level (1-16).
#pragma once

#include <cstdio>
#include <map>
#include <vector>

#include "support/fake_tcp_router.h"

namespace qmxtest {

class FakeHarris : public FakeTcpRouter {
 public:
  struct Take {
    int level;
    int output;
    int input;
  };

  // `query` is the status query's mark: '^' (HARRISIP) or '?' (HARRIS2E).
  FakeHarris(const char* address, char query, uint16_t port = 0) : FakeTcpRouter(address, port), query_(query) {
    start();
  }
  ~FakeHarris() override { stop(); }

  // Accepts connections but never greets or prompts.
  void never_prompt(bool on) { never_prompt_ = on; }
  // Answers no status query.
  void silent(bool on) { silent_ = on; }
  bool logged_in() const { return logged_in_; }
  int logins() const { return logins_; }
  void preset(int level, int output, int input) {
    std::lock_guard<std::mutex> g(lock_);
    table_[{level, output}] = input;
  }
  // A change of the router's own, reported unasked; FALSE without a connection.
  bool route(int level, int output, int input) {
    std::lock_guard<std::mutex> g(lock_);
    table_[{level, output}] = input;
    return send_locked(status(level, output));
  }
  int selected(int level, int output) {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = table_.find({level, output});
    return it == table_.end() ? -1 : it->second;
  }
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> g(lock_);
    return commands_;
  }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(lock_);
    return takes_;
  }

 private:
  std::string status(int level, int output) const {
    const auto it = table_.find({level, output});
    char text[48];
    if (it == table_.end() || it->second < 0)
      snprintf(text, sizeof text, "S:%X%X,X\r", level - 1, output);
    else
      snprintf(text, sizeof text, "S:%X%X,%X\r", level - 1, output, it->second);
    return text;
  }
  // Upper-case hexadecimal of 1-4 digits.
  static bool hex(const std::string& text, int* value) {
    if (text.empty() || text.size() > 4) return false;
    int v = 0;
    for (char ch : text) {
      int d = -1;
      if (ch >= '0' && ch <= '9') d = ch - '0';
      if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    *value = v;
    return true;
  }
  void connected_locked() override {
    stage_ = 0;
    logged_in_ = false;
    if (!never_prompt_) send_locked("Welcome to LEITCH Telnet\n\nlogin: ");
  }
  void serve_locked(const std::string& command) {
    commands_.push_back(command);
    if (stage_ == 0) {
      if (command != "leitch") protocol_error();
      stage_ = 1;
      send_locked("password: ");
      return;
    }
    if (stage_ == 1) {
      if (command != "quornbexlat") protocol_error();
      stage_ = 2;
      logged_in_ = true;
      ++logins_;
      send_locked("***********\r\n>");
      return;
    }
    if (command == "T F" || command == "@ ?") return;
    const std::string query = std::string("@ X") + query_;
    int level = 0, output = 0, input = 0;
    if (command.size() > query.size() + 1 && command.compare(0, query.size(), query) == 0 &&
        hex(command.substr(query.size(), 1), &level) && hex(command.substr(query.size() + 1), &output)) {
      if (!silent_) send_locked(status(level + 1, output));
      return;
    }
    const size_t slash = command.find('/');
    const size_t comma = command.find(',');
    if (command.compare(0, 4, "@ X:") == 0 && slash != std::string::npos && comma != std::string::npos &&
        slash < comma && hex(command.substr(4, slash - 4), &level) &&
        hex(command.substr(slash + 1, comma - slash - 1), &output) && hex(command.substr(comma + 1), &input)) {
      takes_.push_back({level + 1, output, input});
      table_[{level + 1, output}] = input;
      send_locked(status(level + 1, output));
      return;
    }
    protocol_error();
  }
  void parse_locked() override {
    for (size_t end = pending_.find('\r'); end != std::string::npos; end = pending_.find('\r')) {
      const std::string command = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      serve_locked(command);
    }
  }

  const char query_;
  std::atomic<bool> never_prompt_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> logged_in_{false};
  std::atomic<int> logins_{0};
  int stage_ = 0;
  std::map<std::pair<int, int>, int> table_;
  std::vector<std::string> commands_;
  std::vector<Take> takes_;
};

}  // namespace qmxtest
