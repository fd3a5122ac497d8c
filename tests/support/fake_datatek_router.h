// A strict fake Datatek D-2800 router on a pty. It echoes every character it reads,
// about a millisecond later, and counts a "burst" whenever a character arrives before
// the previous one was echoed (the unit must send one character per echo). Complete
// commands (ended by CR) are checked and answered after their echo:
//   "T<out:3+><lvl:0-7>"        -> LF "R" <input> CR LF, or LF "R" CR LF when unrouted
//   "C"                         -> LF "R,1," <out> "," eight source fields "," CR LF for
//                                  the oldest queued change, else LF "R,0" CR LF
//   "Q<out:3><lvl:0-7><in:3>"   -> routes it, LF "R" <input> CR LF
// Numbers are sent with three digits. Anything else is a protocol error and gets no
// reply. Tests can make one echo wrong, keep the router silent (echo only) or mute (no
// echo either), hold its replies back until they let them go (a router late to answer),
// replace the next reply, and send raw bytes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeDatatekRouter {
 public:
  using Clock = std::chrono::steady_clock;

  FakeDatatekRouter() {
    if (!pty_.open()) return;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeDatatekRouter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FakeDatatekRouter(const FakeDatatekRouter&) = delete;
  FakeDatatekRouter& operator=(const FakeDatatekRouter&) = delete;

  bool ok() const { return pty_.master >= 0; }
  const std::string& slave_path() const { return pty_.slave_path; }

  // Crosspoints by output number and level index 0-7.
  void route(int output, int level_index, int input) {
    std::lock_guard<std::mutex> lock(mx_);
    routes_[{output, level_index}] = input;
  }
  int routed(int output, int level_index) {
    std::lock_guard<std::mutex> lock(mx_);
    auto it = routes_.find({output, level_index});
    return it == routes_.end() ? -1 : it->second;
  }
  // A change the next "C" reports (and applies): sources by level index.
  void change(int output, const std::map<int, int>& sources) {
    std::lock_guard<std::mutex> lock(mx_);
    for (const auto& [level, input] : sources) routes_[{output, level}] = input;
    changes_.push_back({output, sources});
  }
  size_t changes_waiting() {
    std::lock_guard<std::mutex> lock(mx_);
    return changes_.size();
  }
  void wrong_echo_once() {
    std::lock_guard<std::mutex> lock(mx_);
    wrong_echo_ = true;
  }
  void silent(bool on) { silent_ = on; }
  // Replies are kept back from now on, echoes still go out at once.
  void hold_replies() {
    std::lock_guard<std::mutex> lock(mx_);
    hold_ = true;
  }
  // Replies kept back so far.
  size_t replies_held() {
    std::lock_guard<std::mutex> lock(mx_);
    return held_.size();
  }
  // Sends the replies kept back, in order, and answers at once again.
  bool release_replies() {
    std::lock_guard<std::mutex> lock(mx_);
    return send_held();
  }
  // The replies kept back go out, in order, in front of the echo of the next command's
  // first character (a reply the unit reads after it sent that character); then it
  // answers at once again.
  void release_before_next_echo() {
    std::lock_guard<std::mutex> lock(mx_);
    release_before_echo_ = true;
  }
  void mute(bool on) { mute_ = on; }
  // The next reply, in place of the computed one.
  void next_reply(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mx_);
    next_reply_ = reply;
    have_next_reply_ = true;
  }
  bool send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mx_);
    return write_all(bytes);
  }
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> lock(mx_);
    return commands_;
  }
  std::vector<Clock::time_point> command_times() {
    std::lock_guard<std::mutex> lock(mx_);
    return command_times_;
  }
  std::string received() {
    std::lock_guard<std::mutex> lock(mx_);
    return all_;
  }
  size_t count_of(const std::string& command) {
    size_t n = 0;
    for (const std::string& c : commands())
      if (c == command) ++n;
    return n;
  }
  int protocol_errors() { return errors_; }
  int bursts() { return bursts_; }
  int wrong_echoes() { return wrong_echoes_; }

 private:
  static bool digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  }
  static std::string three(int n) {
    char text[16];
    snprintf(text, sizeof text, "%03d", n);
    return text;
  }

  bool write_all(const std::string& bytes) {
    return write(pty_.master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // The replies kept back, in order, and no more holding; mx_ held.
  bool send_held() {
    hold_ = false;
    std::string all;
    for (const std::string& r : held_) all += r;
    held_.clear();
    return all.empty() || write_all(all);
  }

  // The reply to one complete command ("" none); mx_ held.
  std::string answer(const std::string& command) {
    const std::string body = command.substr(0, command.size() - 1);
    std::string reply;
    if (body == "C") {
      if (changes_.empty()) {
        reply = "\nR,0\r\n";
      } else {
        const auto [output, sources] = changes_.front();
        changes_.pop_front();
        reply = "\nR,1," + three(output) + ",";
        for (int level = 0; level < 8; ++level) {
          auto it = sources.find(level);
          if (it != sources.end()) reply += three(it->second);
          reply += ",";
        }
        reply += "\r\n";
      }
    } else if (body.size() >= 5 && body[0] == 'T' && digits(body.substr(1)) && body.back() <= '7') {
      const int output = std::stoi(body.substr(1, body.size() - 2));
      const int level = body.back() - '0';
      auto it = routes_.find({output, level});
      reply = it == routes_.end() ? "\nR\r\n" : "\nR" + three(it->second) + "\r\n";
    } else if (body.size() == 8 && body[0] == 'Q' && digits(body.substr(1)) && body[4] <= '7') {
      const int output = std::stoi(body.substr(1, 3));
      const int level = body[4] - '0';
      const int input = std::stoi(body.substr(5, 3));
      routes_[{output, level}] = input;
      reply = "\nR" + three(input) + "\r\n";
    } else {
      ++errors_;
      return "";
    }
    if (have_next_reply_) {
      have_next_reply_ = false;
      reply = next_reply_;
    }
    return silent_ ? "" : reply;
  }

  void run() {
    while (!stop_) {
      pollfd p = {pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      char buf[256];
      const ssize_t n = read(pty_.master, buf, sizeof buf);
      if (n <= 0) continue;
      if (!mute_ && n > 1) bursts_ += static_cast<int>(n - 1);
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> lock(mx_);
        all_ += c;
        if (mute_) {
          line_.clear();
          continue;
        }
        if (wrong_echo_) {
          // The unit drops the rest of this command: the next character starts another.
          wrong_echo_ = false;
          ++wrong_echoes_;
          line_.clear();
          write_all(std::string(1, c == '#' ? '*' : '#'));
          continue;
        }
        if (release_before_echo_ && line_.empty() && !held_.empty()) {
          release_before_echo_ = false;
          send_held();
        }
        line_ += c;
        write_all(std::string(1, c));
        if (c != '\r') continue;
        commands_.push_back(line_);
        command_times_.push_back(Clock::now());
        const std::string reply = answer(line_);
        line_.clear();
        if (reply.empty()) continue;
        if (hold_)
          held_.push_back(reply);
        else
          write_all(reply);
      }
    }
  }

  PtyEnd pty_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> mute_{false};
  std::atomic<int> errors_{0};
  std::atomic<int> bursts_{0};
  std::atomic<int> wrong_echoes_{0};
  std::mutex mx_;
  std::map<std::pair<int, int>, int> routes_;
  std::deque<std::pair<int, std::map<int, int>>> changes_;
  bool wrong_echo_ = false;
  bool hold_ = false;
  bool release_before_echo_ = false;
  std::vector<std::string> held_;
  bool have_next_reply_ = false;
  std::string next_reply_;
  std::string all_;
  std::string line_;
  std::vector<std::string> commands_;
  std::vector<Clock::time_point> command_times_;
};

}  // namespace qmxtest
