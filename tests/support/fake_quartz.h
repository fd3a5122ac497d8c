// Test support: a Quartz router on a serial line (a pty), as the Quartz serial driver
// meets it: requests and answers as in quartz_router_table.h, each request ended by one
// CR and at most 20 bytes in all (anything else is a protocol error and gets no answer).
// The router's own lines can be sent at any time (send()).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_peer.h"
#include "support/quartz_router_table.h"

namespace qmxtest {

class FakeQuartz {
 public:
  using Take = QuartzRouterTable::Take;

  FakeQuartz() : peer_(FakePeer::pty()) {
    peer_->script("\r", [this](const std::string& request) { return answer(request); });
  }
  // The peer's reader thread calls answer() under the peer's lock: it stops calling it
  // before this object's members go.
  ~FakeQuartz() { peer_->script("\r", nullptr); }
  FakeQuartz(const FakeQuartz&) = delete;
  FakeQuartz& operator=(const FakeQuartz&) = delete;
  bool ok() const { return peer_->ok(); }
  const std::string& slave_path() const { return peer_->slave_path(); }
  FakePeer& peer() { return *peer_; }

  void preset(char level, int output, int input) {
    std::lock_guard<std::mutex> g(mx_);
    table_.preset(level, output, input);
  }
  void name(int input, const std::string& text) {
    std::lock_guard<std::mutex> g(mx_);
    table_.name(input, text);
  }
  // While silent, requests are kept but not answered.
  void silent(bool on) {
    std::lock_guard<std::mutex> g(mx_);
    silent_ = on;
  }
  bool send(const std::string& bytes) { return peer_->send(bytes); }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(mx_);
    return table_.takes();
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
  std::string answer(const std::string& request) {
    std::lock_guard<std::mutex> g(mx_);
    const std::string line = request.substr(0, request.size() - 1);
    requests_.push_back(line);
    const bool fits = request.size() <= 20 && line.find('\n') == std::string::npos;
    const std::string reply = fits ? table_.answer(line) : "";
    if (reply.empty()) ++errors_;
    return silent_ ? "" : reply;
  }

  std::unique_ptr<FakePeer> peer_;
  std::mutex mx_;
  QuartzRouterTable table_;
  std::vector<std::string> requests_;
  int errors_ = 0;
  bool silent_ = false;
};

}  // namespace qmxtest
