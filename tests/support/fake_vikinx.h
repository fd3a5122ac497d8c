// Test support: a VikinX router on TCP (port 4381 unless told), as its driver meets it.
// It keeps, per level (1-256), the input of each output (numbers as on the wire) and
// answers, each request ended by an empty line ("\n\n"):
//   "ping"                        with "pong\n";
//   "s l<level> "                 with "s l<level> <input of output 0> <input of 1> ...\n";
//   "x l<level> <input> <output>" by applying the take and reporting "x l<level> <input> <output>\n".
// A change of its own is reported unasked in the same "x" form. Anything else (another
// text, numbers out of range, a request not ended by "\n\n") is a protocol error.
#pragma once

#include <map>
#include <sstream>
#include <vector>

#include "support/fake_tcp_router.h"

namespace qmxtest {

class FakeVikinx : public FakeTcpRouter {
 public:
  struct Take {
    int level;
    int input;
    int output;
  };

  FakeVikinx(const char* address, int outputs, int inputs, uint16_t port = 4381)
      : FakeTcpRouter(address, port), outputs_(outputs), inputs_(inputs) {
    start();
  }
  ~FakeVikinx() override { stop(); }

  // Sets a crosspoint without telling the driver.
  void preset(int level, int output, int input) {
    std::lock_guard<std::mutex> g(lock_);
    table_locked(level)[static_cast<size_t>(output)] = input;
  }
  // A change of the router's own, reported unasked; FALSE without a connection.
  bool route(int level, int output, int input) {
    std::lock_guard<std::mutex> g(lock_);
    table_locked(level)[static_cast<size_t>(output)] = input;
    return send_locked(report(level, input, output));
  }
  int selected(int level, int output) {
    std::lock_guard<std::mutex> g(lock_);
    return table_locked(level)[static_cast<size_t>(output)];
  }
  // While silent the router answers nothing (not even pings).
  void silent(bool on) { silent_ = on; }
  int pings() const { return pings_; }
  std::vector<int> level_requests() {
    std::lock_guard<std::mutex> g(lock_);
    return level_requests_;
  }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(lock_);
    return takes_;
  }

 private:
  static std::string report(int level, int input, int output) {
    return "x l" + std::to_string(level) + " " + std::to_string(input) + " " + std::to_string(output) + "\n";
  }
  std::vector<int>& table_locked(int level) {
    auto it = tables_.find(level);
    if (it == tables_.end()) it = tables_.emplace(level, std::vector<int>(static_cast<size_t>(outputs_), 0)).first;
    return it->second;
  }
  // Decimal number of 1-5 digits below `limit` (and at least `low`).
  static bool number(const std::string& text, int low, int limit, int* value) {
    if (text.empty() || text.size() > 5) return false;
    int v = 0;
    for (char ch : text) {
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    *value = v;
    return v >= low && v < limit;
  }
  void serve_locked(const std::string& request) {
    if (request == "ping") {
      ++pings_;
      if (!silent_) send_locked("pong\n");
      return;
    }
    int level = 0;
    if (request.rfind("s l", 0) == 0 && request.size() > 4 && request.back() == ' ' &&
        number(request.substr(3, request.size() - 4), 1, 257, &level)) {
      level_requests_.push_back(level);
      if (silent_) return;
      std::string reply = "s l" + std::to_string(level);
      for (int input : table_locked(level)) reply += " " + std::to_string(input);
      send_locked(reply + "\n");
      return;
    }
    if (request.rfind("x l", 0) == 0) {
      std::istringstream fields(request.substr(3));
      std::string l, i, o, rest;
      int input = 0, output = 0;
      if (fields >> l >> i >> o && !(fields >> rest) && request == "x l" + l + " " + i + " " + o &&
          number(l, 1, 257, &level) && number(i, 0, inputs_, &input) && number(o, 0, outputs_, &output)) {
        takes_.push_back({level, input, output});
        table_locked(level)[static_cast<size_t>(output)] = input;
        if (!silent_) send_locked(report(level, input, output));
        return;
      }
    }
    protocol_error();
  }
  void parse_locked() override {
    for (size_t end = pending_.find("\n\n"); end != std::string::npos; end = pending_.find("\n\n")) {
      const std::string request = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      serve_locked(request);
    }
  }

  const int outputs_;
  const int inputs_;
  std::atomic<bool> silent_{false};
  std::atomic<int> pings_{0};
  std::map<int, std::vector<int>> tables_;
  std::vector<int> level_requests_;
  std::vector<Take> takes_;
};

}  // namespace qmxtest
