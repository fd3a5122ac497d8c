// Test support: a strict fake of a layout-controlled multiviewer's HTTP service. It
// listens on an address of its own, keeps every connection open, reads a GET to its
// blank line and a POST by its Content-Length, and answers each request in order:
// documents by absolute URI (404 for any other), an empty 200 to a POST. Every request
// is kept as received; a request that is not well formed (no "HTTP/1.1", a header
// other than Content-Length / Content-Type, a POST without its length) is kept in
// errors(). No program header here.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_socket.h"

namespace qmxtest {

class FakeTmv {
 public:
  explicit FakeTmv(const char* address, uint16_t port = 0) : address_(address) {
    listener_ = bind_socket(SOCK_STREAM, address, port, &port_);
    if (listener_ >= 0) accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~FakeTmv() {
    stop_ = true;
    if (accept_thread_.joinable()) accept_thread_.join();
    for (std::thread& t : threads_) t.join();
    if (listener_ >= 0) close(listener_);
  }
  FakeTmv(const FakeTmv&) = delete;
  FakeTmv& operator=(const FakeTmv&) = delete;

  bool ok() const { return listener_ >= 0; }
  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  // The root document's URI as the controller asks for it.
  std::string root_uri() const { return "http://" + address_ + "/multiviewer"; }

  // The document served at `uri` (absolute), 200; `status` other than 200 answers
  // that status with no body.
  void serve(const std::string& uri, const std::string& body, int status = 200) {
    std::lock_guard<std::mutex> g(mutex_);
    documents_[uri] = {status, body};
  }
  void forget(const std::string& uri) {
    std::lock_guard<std::mutex> g(mutex_);
    documents_.erase(uri);
  }

  // Every request as received (request line, headers, blank line and body).
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> g(mutex_);
    return errors_;
  }
  // Requests received so far whose text begins with `prefix`.
  int count(const std::string& prefix) {
    int n = 0;
    for (const std::string& r : requests()) n += r.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Milliseconds on the steady clock at which request `i` arrived.
  long long arrival_ms(size_t i) {
    std::lock_guard<std::mutex> g(mutex_);
    return i < arrivals_.size() ? arrivals_[i] : -1;
  }
  int connections() const { return connections_; }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    requests_.clear();
    arrivals_.clear();
  }

  static std::string get(const std::string& uri) { return "GET " + uri + " HTTP/1.1\r\n\r\n"; }
  static std::string post(const std::string& uri, const std::string& uid) {
    const std::string body = "ActiveLayout=" + uid;
    return "POST " + uri + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/xml\r\n\r\n" + body;
  }

 private:
  struct Document {
    int status;
    std::string body;
  };

  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      threads_.emplace_back([this, fd] { serve_connection(fd); });
    }
  }

  void error(const std::string& what) {
    std::lock_guard<std::mutex> g(mutex_);
    errors_.push_back(what);
  }

  // One request out of `in` when it is whole; FALSE while more is needed.
  bool take_request(std::string& in, std::string* request, std::string* method, std::string* target) {
    const size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::string head = in.substr(0, end);
    const size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const size_t s1 = line.find(' ');
    const size_t s2 = line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1 || line.substr(s2 + 1) != "HTTP/1.1") error("bad request line: " + line);
    *method = line.substr(0, s1);
    *target = s1 != std::string::npos && s2 > s1 ? line.substr(s1 + 1, s2 - s1 - 1) : "";
    size_t body_length = 0;
    bool has_length = false;
    for (size_t at = line_end; at != std::string::npos && at < head.size();) {
      const size_t next = head.find("\r\n", at + 2);
      const std::string header = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      if (header.rfind("Content-Length: ", 0) == 0) {
        body_length = std::stoul(header.substr(16));
        has_length = true;
      } else if (header != "Content-Type: application/xml") {
        error("unexpected header: " + header);
      }
      at = next;
    }
    if (*method == "POST" && !has_length) error("POST without Content-Length");
    if (*method != "POST" && *method != "GET") error("unexpected method: " + *method);
    if (in.size() < end + 4 + body_length) return false;
    *request = in.substr(0, end + 4 + body_length);
    in.erase(0, end + 4 + body_length);
    return true;
  }

  void answer(int fd, const std::string& method, const std::string& target) {
    std::string reply;
    if (method == "POST") {
      reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    } else {
      Document d{404, ""};
      {
        std::lock_guard<std::mutex> g(mutex_);
        const auto it = documents_.find(target);
        if (it != documents_.end()) d = it->second;
      }
      if (d.status == 200)
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
                std::to_string(d.body.size()) + "\r\n\r\n" + d.body;
      else
        reply = "HTTP/1.1 " + std::to_string(d.status) + " Not Found\r\nContent-Length: 0\r\n\r\n";
    }
    for (size_t at = 0; at < reply.size();) {
      const ssize_t n = ::send(fd, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }

  void serve_connection(int fd) {
    std::string in;
    char buf[4096];
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      std::string request, method, target;
      while (take_request(in, &request, &method, &target)) {
        {
          std::lock_guard<std::mutex> g(mutex_);
          requests_.push_back(request);
          arrivals_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
        }
        answer(fd, method, target);
      }
    }
    close(fd);
  }

  std::string address_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread accept_thread_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::map<std::string, Document> documents_;
  std::vector<std::string> requests_;
  std::vector<long long> arrivals_;
  std::vector<std::string> errors_;
};

// Documents of a multiviewer: a monitor's `layouts` element with its layouts (name,
// uid) inline, and the root document around a set of such elements.
struct TmvLayout {
  std::string name;
  std::string uid;
};
inline std::string tmv_monitor_uri(const std::string& address, int monitor) {
  return "http://" + address + "/multiviewer/configuration/frame/1/system/1/wall/1/monitor/" + std::to_string(monitor);
}
inline std::string tmv_layouts(const std::string& address, int monitor, const std::vector<TmvLayout>& layouts,
                               const std::string& path = "") {
  std::string s = "<layouts><path>" + (path.empty() ? "Monitor " + std::to_string(monitor) : path) + "</path>";
  for (const TmvLayout& l : layouts)
    s += "<info><uid>" + l.uid + "</uid><active>False</active><link uri=\"" + tmv_monitor_uri(address, monitor) +
         "/layout/" + l.uid + "\">" + l.name + "</link></info>";
  return s + "</layouts>";
}
inline std::string tmv_root(const std::string& time_stamp, const std::string& monitors) {
  return "<multiviewer><path>TMV</path><info><time_stamp>" + time_stamp +
         "</time_stamp><configuration><path>cfg</path><info><monitors><active_layout_name>x</active_layout_name>" +
         monitors + "</monitors></info></configuration></info></multiviewer>";
}

}  // namespace qmxtest
