// Test support: a router speaking the Quartz ASCII protocol on TCP (an EQX; port 4843
// unless told), as the EQX driver meets it: requests and answers as in
// quartz_router_table.h, each request ended by one CR (an LF or anything else is a
// protocol error and gets no answer). The router's own changes go out at once as update
// lines (route()).
#pragma once

#include <string>
#include <vector>

#include "support/fake_tcp_router.h"
#include "support/quartz_router_table.h"

namespace qmxtest {

class FakeEqx : public FakeTcpRouter {
 public:
  using Take = QuartzRouterTable::Take;

  explicit FakeEqx(const char* address, uint16_t port = 4843) : FakeTcpRouter(address, port) { start(); }
  ~FakeEqx() override { stop(); }

  // Sets a crosspoint without telling the driver (none set: answered 1).
  void preset(char level, int output, int input) {
    std::lock_guard<std::mutex> g(lock_);
    table_.preset(level, output, input);
  }
  // A change of the router's own, sent at once as an update line.
  void route(char level, int output, int input) {
    std::lock_guard<std::mutex> g(lock_);
    table_.preset(level, output, input);
    if (connected()) send_locked(".U" + std::string(1, level) + std::to_string(output) + "," + std::to_string(input) + "\r");
  }
  void name(int input, const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    table_.name(input, text);
  }
  int source(char level, int output) {
    std::lock_guard<std::mutex> g(lock_);
    return table_.source(level, output);
  }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(lock_);
    return table_.takes();
  }
  // Requests in order, without their CR.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  void parse_locked() override {
    for (size_t end = pending_.find_first_of("\r\n"); end != std::string::npos; end = pending_.find_first_of("\r\n")) {
      const std::string line = pending_.substr(0, end);
      const bool cr = pending_[end] == '\r';
      pending_.erase(0, end + 1);
      requests_.push_back(line);
      const std::string reply = cr ? table_.answer(line) : "";
      if (reply.empty()) {
        protocol_error();
        continue;
      }
      send_locked(reply);
    }
  }

  QuartzRouterTable table_;
  std::vector<std::string> requests_;
};

}  // namespace qmxtest
