// Test support: a Pesa router's PERC2000 control system on TCP (port 12000 unless
// told), as its named-router driver meets it, and the frame helpers its tests share.
//
// Every request must be SOH "P1N,0,C," command "," [data ","] two lower-case hex digits
// of the 8-bit sum of the bytes after the SOH, EOT; anything else is a protocol error
// and gets no answer. Answers are "R" frames:
//   "URD"            "(G)";
//   "UDN"            the destinations changed since the last poll, one group each
//                    "(<dst>,<label>,,<src level 1>,<src label>,x,<src level 2>,,x ...)",
//                    or no data field when nothing changed;
//   "UDO" "(<dst>)"  the group of that destination;
//   "IS" "(<dst>,<one comma per level><src>)"  the take applied and "(G)".
// Built numeric, it plays a numbered router instead: "UD1" (changes, groups
// "(<dst>,,<src level 1>,x,<src level 2>,x ...)"), "UD2" "(<dst>)", "IS1" and "KQSRC"
// (one "(SRC,<short>,<long>,<number>,1,1 ...)" group per named source).
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fake_tcp_router.h"

namespace qmxtest {

// The checksum field of a frame body (bytes after the SOH up to its last comma).
inline std::string pesa_sum_hex(const std::string& body, bool upper = false) {
  unsigned sum = 0;
  for (unsigned char c : body) sum = (sum + c) & 0xFFu;
  char hex[4];
  snprintf(hex, sizeof hex, upper ? "%02X" : "%02x", sum);
  return hex;
}

// A whole frame: SOH "P1N," packet flag "," direction "," command "," [data ","] sum EOT.
inline std::string pesa_frame(const std::string& direction, int packet, const std::string& command,
                              const std::string& data, bool upper = false) {
  std::string body = "P1N," + std::to_string(packet) + "," + direction + "," + command + ",";
  if (!data.empty()) body += data + ",";
  return "\x01" + body + pesa_sum_hex(body, upper) + "\x04";
}
// A router's reply; packet 1 while more packets follow.
inline std::string pesa_reply(const std::string& command, const std::string& data, int packet = 0) {
  return pesa_frame("R", packet, command, data);
}

// Reads a request of the unit strictly; FALSE when it is not a well-formed "C" frame
// with packet flag 0 and a right lower-case checksum.
inline bool pesa_request(const std::string& frame, std::string* command, std::string* data) {
  if (frame.size() < 14 || frame.front() != '\x01' || frame.back() != '\x04') return false;
  const std::string body = frame.substr(1, frame.size() - 4);
  const std::string sum = frame.substr(frame.size() - 3, 2);
  for (char c : sum)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  if (body.back() != ',' || sum != pesa_sum_hex(body) || body.rfind("P1N,0,C,", 0) != 0) return false;
  const std::string rest = body.substr(8, body.size() - 9);  // command [, data]
  const size_t comma = rest.find(',');
  *command = rest.substr(0, comma);
  *data = comma == std::string::npos ? "" : rest.substr(comma + 1);
  if (command->empty()) return false;
  for (char c : *command)
    if (c < 'A' || c > 'Z') {
      if (c < '0' || c > '9') return false;
    }
  return comma == std::string::npos || !data->empty();
}

class FakePesa : public FakeTcpRouter {
 public:
  struct Take {
    std::string dst;
    int level;
    std::string src;
  };

  explicit FakePesa(const char* address, uint16_t port = 12000, bool numeric = false)
      : FakeTcpRouter(address, port), numeric_(numeric) {
    start();
  }
  ~FakePesa() override { stop(); }

  // Sets a crosspoint without telling the driver.
  void preset(const std::string& dst, int level, const std::string& src) {
    std::lock_guard<std::mutex> g(lock_);
    table_[dst][level] = src;
  }
  // A change of the router's own, reported at the next "UDN".
  void route(const std::string& dst, int level, const std::string& src) {
    std::lock_guard<std::mutex> g(lock_);
    table_[dst][level] = src;
    changed_.insert(dst);
  }
  std::string source(const std::string& dst, int level) {
    std::lock_guard<std::mutex> g(lock_);
    return table_[dst][level];
  }
  // A source name the numeric router reports to "KQSRC" (on levels 1 to `levels`).
  void name_source(const std::string& number, const std::string& short_name, const std::string& long_name,
                   int levels) {
    std::lock_guard<std::mutex> g(lock_);
    std::string group = "(SRC," + short_name + "," + long_name + "," + number;
    for (int l = 0; l < levels; ++l) group += ",1";
    names_ += group + ")";
  }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(lock_);
    return takes_;
  }
  // Requests by command, in order ("UDO (VTR1)" with their data).
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  std::string group_locked(const std::string& dst) {
    if (numeric_) {
      std::string g = "(" + dst + ",";
      const std::map<int, std::string>& levels = table_[dst];
      const int top = levels.empty() ? 0 : levels.rbegin()->first;
      for (int l = 1; l <= top; ++l) {
        const auto it = levels.find(l);
        g += "," + (it == levels.end() ? std::string() : it->second) + ",x";
      }
      return g + ")";
    }
    std::string g = "(" + dst + ",,";
    const std::map<int, std::string>& levels = table_[dst];
    const int top = levels.empty() ? 0 : levels.rbegin()->first;
    for (int l = 1; l <= top; ++l) {
      const auto it = levels.find(l);
      g += "," + (it == levels.end() ? std::string() : it->second) + ",,x";
    }
    return g + ")";
  }
  void serve_locked(const std::string& frame) {
    std::string command, data;
    if (!pesa_request(frame, &command, &data)) {
      protocol_error();
      return;
    }
    requests_.push_back(data.empty() ? command : command + " " + data);
    const std::string poll = numeric_ ? "UD1" : "UDN";
    const std::string refresh = numeric_ ? "UD2" : "UDO";
    const std::string take = numeric_ ? "IS1" : "IS";
    if (numeric_ && command == "KQSRC" && data.empty()) {
      send_locked(pesa_reply("KQSRC", names_));
    } else if (command == "URD" && data.empty()) {
      send_locked(pesa_reply("URD", "(G)"));
    } else if (command == poll && data.empty()) {
      std::string groups;
      for (const std::string& dst : changed_) groups += group_locked(dst);
      changed_.clear();
      send_locked(pesa_reply(poll, groups));
    } else if (command == refresh && data.size() > 2 && data.front() == '(' && data.back() == ')' &&
               data.find_first_of("(),", 1) == data.size() - 1) {
      send_locked(pesa_reply(refresh, group_locked(data.substr(1, data.size() - 2))));
    } else if (command == take && data.size() > 3 && data.front() == '(' && data.back() == ')') {
      const size_t first = data.find(',');
      const size_t last = data.rfind(',');
      const std::string dst = data.substr(1, first - 1);
      const std::string src = data.substr(last + 1, data.size() - last - 2);
      const std::string commas = data.substr(first, last - first + 1);
      if (first == std::string::npos || dst.empty() || src.empty() || commas.find_first_not_of(',') != std::string::npos) {
        protocol_error();
        return;
      }
      const int level = static_cast<int>(commas.size());
      takes_.push_back({dst, level, src});
      table_[dst][level] = src;
      changed_.insert(dst);
      send_locked(pesa_reply(take, "(G)"));
    } else {
      protocol_error();
    }
  }
  void parse_locked() override {
    for (size_t end = pending_.find('\x04'); end != std::string::npos; end = pending_.find('\x04')) {
      const std::string frame = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      serve_locked(frame);
    }
  }

  const bool numeric_;
  std::string names_;
  std::map<std::string, std::map<int, std::string>> table_;
  std::set<std::string> changed_;
  std::vector<Take> takes_;
  std::vector<std::string> requests_;
};

}  // namespace qmxtest
