// Black-box suite: a stranger crowding the web console's doors from an address of its
// own (an address of loopback inside the case's network namespace), and the requests of
// an operator meanwhile. Used by the web security cases and the web benchmark.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/e2e_unit.h"
#include "support/http_client.h"

namespace e2e {

// One HTTP request from `source`, its whole answer ("<no connection>" when none).
inline std::string http_from(const char* source, const std::string& request) {
  const int s = qmxtest::http_connect_from(source, 80);
  if (s < 0) return "<no connection>";
  const bool sent = send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  const std::string answer = sent ? qmxtest::http_read_all(s, 20000) : "";
  close(s);
  return answer;
}

// A login POST from `source`, with these header lines (each ended by CR LF) besides
// Host: 127.0.0.2.
inline std::string login_from(const char* source, const std::string& user, const std::string& password,
                              const std::string& headers = "") {
  const std::string body = "au=" + user + "&ap=" + password;
  return http_from(source, "POST /windex.html HTTP/1.1\r\nHost: 127.0.0.2\r\n" + headers +
                               "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                               body);
}

// The workstation cookie a login's answer sets ("qmxdev=<value>"), empty when none.
inline std::string cookie_of(const std::string& answer) {
  const std::string key = "Set-Cookie: qmxdev=";
  const size_t at = answer.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() - std::string("qmxdev=").size();
  return answer.substr(from, answer.find(';', from) - from);
}

// One address opening connections to port 3000 as fast as four threads can and closing
// each after 1 s without sending a byte.
class AcceptFlood {
 public:
  explicit AcceptFlood(const char* source) : source_(source) {
    for (std::thread& t : threads_) t = std::thread([this] { run(); });
  }
  ~AcceptFlood() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  AcceptFlood(const AcceptFlood&) = delete;
  AcceptFlood& operator=(const AcceptFlood&) = delete;
  int made() const { return made_; }

 private:
  void run() {
    std::deque<std::pair<Clock::time_point, int>> open;
    while (!stop_) {
      const int s = qmxtest::http_connect_from(source_, 3000);
      if (s >= 0) {
        ++made_;
        open.emplace_back(Clock::now(), s);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      while (!open.empty() && (open.size() > 150 || ms_since(open.front().first) >= 1000)) {
        close(open.front().second);
        open.pop_front();
      }
    }
    for (auto& o : open) close(o.second);
  }
  const char* source_;
  std::thread threads_[4];
  std::atomic<bool> stop_{false};
  std::atomic<int> made_{0};
};

// `count` connections from `source` to port 80, each sending a request head one byte
// every 0.5 s and coming back whenever the unit closes it.
class HeadTricklers {
 public:
  HeadTricklers(const char* source, int count) : source_(source), fds_(static_cast<size_t>(count), -1),
                                                 sent_(static_cast<size_t>(count), 0) {
    thread_ = std::thread([this] { run(); });
  }
  ~HeadTricklers() {
    stop_ = true;
    thread_.join();
    for (int s : fds_)
      if (s >= 0) close(s);
  }
  HeadTricklers(const HeadTricklers&) = delete;
  HeadTricklers& operator=(const HeadTricklers&) = delete;
  int closes() const { return closes_; }
  // Bytes of request heads sent so far, over every connection.
  long sent() const { return bytes_; }

 private:
  void run() {
    const std::string head = "GET /wlogin.html HTTP/1.1\r\nHost: 127.0.0.2\r\nUser-Agent: slow\r\n\r\n";
    while (!stop_) {
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] >= 0) {
          char buf[256];
          pollfd p = {fds_[i], POLLIN, 0};
          if (poll(&p, 1, 0) > 0 && recv(fds_[i], buf, sizeof buf, MSG_DONTWAIT) <= 0) {
            close(fds_[i]);
            fds_[i] = -1;
            ++closes_;
          }
        }
        if (fds_[i] < 0) {
          fds_[i] = qmxtest::http_connect_from(source_, 80);
          sent_[i] = 0;
        }
        if (fds_[i] >= 0 && sent_[i] < head.size() &&
            send(fds_[i], head.data() + sent_[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          ++sent_[i];
          ++bytes_;
        }
      }
      for (int i = 0; i < 25 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const char* source_;
  std::vector<int> fds_;
  std::vector<size_t> sent_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closes_{0};
  std::atomic<long> bytes_{0};
};

// Failed logins as `user` from rotating addresses (127.0.1.1-250), one every 0.5 s;
// counts of the answers: the password tried (and wrong), held by a wait, or other.
class RotatingGuesser {
 public:
  explicit RotatingGuesser(std::string user) : user_(std::move(user)) { thread_ = std::thread([this] { run(); }); }
  ~RotatingGuesser() {
    stop_ = true;
    thread_.join();
  }
  RotatingGuesser(const RotatingGuesser&) = delete;
  RotatingGuesser& operator=(const RotatingGuesser&) = delete;
  int tried() const { return tried_; }
  int held() const { return held_; }
  int other() const { return other_; }

 private:
  void run() {
    for (int n = 1; !stop_; ++n) {
      const std::string source = "127.0.1." + std::to_string(1 + n % 250);
      const std::string answer = login_from(source.c_str(), user_, "guess" + std::to_string(n));
      if (answer.find("Please input correct name") != std::string::npos) ++tried_;
      else if (answer.find("Too many failed logins: try again in") != std::string::npos) ++held_;
      else ++other_;
      for (int i = 0; i < 25 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string user_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> tried_{0}, held_{0}, other_{0};
};

}  // namespace e2e
