// Test support: a strict K-Frame switcher on a TCP port. Every request must be one of
// the unit's known texts byte for byte (anything else is a protocol error); each is
// recorded with its time of arrival. It answers the authentication request, each of
// the six table requests with a full update of its table (suite 1 and 2 where a table
// is per suite), followed by SetComplete after the last one, and every heartbeat
// request. Modes: silent (answers nothing), a one-off answer closed by a wrong tag,
// and an answer left open whose bytes trickle in. A change can be reported unasked.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "support/fake_tcp_router.h"

namespace qmxtest {

class FakeKframe : public FakeTcpRouter {
 public:
  struct Request {
    std::string name;  // "Authentication-Request", "Configuration-Request", ...
    std::chrono::steady_clock::time_point at;  // arrival of its first byte
  };

  explicit FakeKframe(const char* address, uint16_t port = 0) : FakeTcpRouter(address, port) { start(); }
  ~FakeKframe() override {
    stop_trickle_ = true;
    if (trickle_.joinable()) trickle_.join();
    stop();
  }

  static std::string auth_text() {
    return "<ETP>\n<Authentication-Request>\n<Protocol>GV Ethernet Tally</Protocol>\n"
           "<ProtocolVersion>1.0</ProtocolVersion>\n<AppName>QMX-4000</AppName>\n"
           "<AppVersion>V3.1.4.207.5.2k.1</AppVersion>\n<Suite>All</Suite>\n</Authentication-Request>\n</ETP>\n";
  }
  static std::string request_text(const std::string& name) { return "<ETP>\n<" + name + "/>\n</ETP>\n"; }
  static const std::vector<std::string>& table_requests() {
    static const std::vector<std::string> names = {
        "Configuration-Request", "EngineeringSourceMap-Request", "LogicalSourceMap-Request",
        "VPEOutputMap-Request", "VPEInputMap-Request", "OutputTallyMap-Request"};
    return names;
  }

  std::vector<Request> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  void set_silent(bool silent) { silent_ = silent; }
  // The next answer to an authentication or heartbeat request is closed by a wrong tag.
  void break_next_answer() { break_next_ = true; }
  // From the next request on: answers "<ETP>" and an open element, then a blank every
  // 100 ms until the connection closes.
  void leave_open() { leave_open_ = true; }
  // Reports a change unasked: the changed table entries (`body`, whole elements), then
  // SetComplete.
  bool send_change(const std::string& body) { return send_text(etp(body) + etp("<SetComplete/>\n")); }

 protected:
  void connected_locked() override { started_ = false; }
  void parse_locked() override {
    // A request's time is that of its first byte (a request may come in pieces).
    if (!started_ && !pending_.empty()) {
      started_ = true;
      first_byte_ = std::chrono::steady_clock::now();
    }
    for (;;) {
      const size_t end = pending_.find("</ETP>\n");
      if (end == std::string::npos) return;
      const std::string text = pending_.substr(0, end + 7);
      pending_.erase(0, end + 7);
      const auto at = first_byte_;
      started_ = !pending_.empty();
      first_byte_ = std::chrono::steady_clock::now();
      std::string name;
      if (text == auth_text()) {
        name = "Authentication-Request";
      } else {
        for (const std::string& n : table_requests())
          if (text == request_text(n)) name = n;
        if (text == request_text("Heartbeat-Request")) name = "Heartbeat-Request";
      }
      if (name.empty()) {
        protocol_error();
        continue;
      }
      requests_.push_back({name, at});
      if (silent_) continue;
      if (leave_open_) {
        send_locked("<ETP>\n<Heartbeat>");
        trickle_locked();
        continue;
      }
      answer_locked(name);
    }
  }

 private:
  void trickle_locked() {
    // A helper thread keeps bytes coming; it ends once the connection is gone.
    if (trickle_.joinable()) return;
    trickle_ = std::thread([this] {
      for (int i = 0; i < 600 && !stop_trickle_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!send_text(" ")) break;
      }
    });
  }
  static std::string etp(const std::string& body) { return "<ETP>\n" + body + "</ETP>\n"; }
  void answer_locked(const std::string& name) {
    if (break_next_ && (name == "Authentication-Request" || name == "Heartbeat-Request")) {
      // An answer whose element is closed by a tag of another name.
      send_locked(etp("<Authentication>\n</OutputTally>\n"));
      break_next_ = false;
      return;
    }
    if (name == "Authentication-Request") {
      send_locked(etp("<Authentication>\n<Protocol>GV Ethernet Tally</Protocol>\n<Version>1.0</Version>\n"
                      "<Manufacturer>Grass Valley</Manufacturer>\n<Model>K-Frame</Model>\n</Authentication>\n"));
      return;
    }
    if (name == "Heartbeat-Request") {
      send_locked(etp("<Heartbeat/>\n"));
      return;
    }
    std::string answer;
    if (name == "Configuration-Request") {
      answer = etp(
          "<Configuration>\n<Type>Full</Type>\n<ConfigTypes>\n<ME NumInputs=\"2\" NumOutputs=\"1\">\n"
          "<Input Num=\"1\">BkgdA</Input>\n<Input Num=\"2\">BkgdB</Input>\n<Output Num=\"1\">PgmA</Output>\n</ME>\n"
          "</ConfigTypes>\n<SuiteConfig Suite=\"1\" NumVPE=\"1\" Name=\"Main\">\n<VPE Num=\"1\" Type=\"ME\">\n"
          "<Name>ME1</Name>\n<RName>R1</RName>\n</VPE>\n</SuiteConfig>\n"
          "<SuiteConfig Suite=\"2\" NumVPE=\"1\" Name=\"Sub\">\n<VPE Num=\"1\" Type=\"ME\">\n<Name>ME2</Name>\n"
          "</VPE>\n</SuiteConfig>\n</Configuration>\n");
    } else if (name == "EngineeringSourceMap-Request") {
      answer = etp("<EngineeringSourceMap>\n<Type>Full</Type>\n<EngSrc ID=\"40\" Name=\"CAM 1\">\n<BNC_V>17</BNC_V>\n"
                   "</EngSrc>\n</EngineeringSourceMap>\n");
    } else if (name == "LogicalSourceMap-Request") {
      for (int s = 1; s <= 2; ++s)
        answer += etp("<LogicalSourceMap Suite=\"" + std::to_string(s) +
                      "\">\n<Type>Full</Type>\n<LogSrc ID=\"12\">\n<VSrc>40</VSrc>\n<Panel>C1</Panel>\n</LogSrc>\n"
                      "<LogSrc ID=\"13\">\n<VSrc>40</VSrc>\n</LogSrc>\n</LogicalSourceMap>\n");
    } else if (name == "VPEOutputMap-Request") {
      for (int s = 1; s <= 2; ++s)
        answer += etp("<VPEOutputContribution Suite=\"" + std::to_string(s) + "\">\n<Type>Full</Type>\n<VPE Name=\"ME" +
                      std::to_string(s) + "\" Acquired=\"True\">\n<Output Name=\"PgmA\">\n<Input>BkgdA</Input>\n"
                      "</Output>\n</VPE>\n</VPEOutputContribution>\n");
    } else if (name == "VPEInputMap-Request") {
      for (int s = 1; s <= 2; ++s)
        answer += etp("<VPEInputContribution Suite=\"" + std::to_string(s) + "\">\n<Type>Full</Type>\n<VPE Name=\"ME" +
                      std::to_string(s) + "\" Acquired=\"True\">\n<Input Name=\"BkgdA\">13</Input>\n</VPE>\n"
                      "</VPEInputContribution>\n");
    } else if (name == "OutputTallyMap-Request") {
      answer = etp("<OutputTally>\n<Type>Full</Type>\n<Output OutNum=\"7\" Suite=\"1\" LogSrc=\"12\" Name=\"op7\"/>\n"
                   "</OutputTally>\n") +
               etp("<SetComplete/>\n");
    }
    send_locked(answer);
  }

  std::vector<Request> requests_;
  bool started_ = false;
  std::chrono::steady_clock::time_point first_byte_;
  std::atomic<bool> silent_{false};
  std::atomic<bool> break_next_{false};
  std::atomic<bool> leave_open_{false};
  std::atomic<bool> stop_trickle_{false};
  std::thread trickle_;
};

}  // namespace qmxtest
