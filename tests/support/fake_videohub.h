// Test support: a video hub on a TCP listening socket, as the router's driver meets it on
// a real network. It keeps an outputs x inputs crosspoint table (0-based, as on the wire),
// greets each connection with the protocol preamble and device block, answers routing and
// label requests, applies takes with an ACK and the new routing, and reports a change of
// its own unasked. Requests are parsed strictly: a block the hub does not know, a line
// that is not "<output> <input>" in range, or a request not ended by an empty line is
// counted as a protocol error and answered with NAK. No program header here: it checks
// the driver from outside.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_socket.h"
#include "support/wait_until.h"

namespace qmxtest {

class FakeVideoHub {
 public:
  struct Take {
    int output;
    int input;
  };

  // Listens on `address`, port `port` (0: any, read back with port()).
  FakeVideoHub(const char* address, int outputs, int inputs, uint16_t port = 0)
      : outputs_(outputs), inputs_(inputs), routing_(static_cast<size_t>(outputs), 0) {
    listen_fd_ = bind_socket(SOCK_STREAM, address, port, &port_);
    bound_ = listen_fd_ >= 0;
    thread_ = std::thread([this] { run(); });
  }
  ~FakeVideoHub() {
    stop_ = true;
    thread_.join();
    if (client_fd_ >= 0) close(client_fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  FakeVideoHub(const FakeVideoHub&) = delete;
  FakeVideoHub& operator=(const FakeVideoHub&) = delete;

  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  bool connected() const { return client_fd_ >= 0; }
  int connections() const { return connections_; }
  int protocol_errors() const { return errors_; }
  int routing_requests() const { return routing_requests_; }

  // Output `output` now selects `input` (0-based), reported to the driver unasked. The
  // driver drops and rebuilds its connection when an answer of the hub comes late (a
  // crowded machine can hold the hub's thread past the driver's 250 ms): without a
  // connection, or when the send fails, the report waits up to `reconnect_ms` for the
  // driver's next connection, whose greeting carries the new crosspoint. FALSE when none
  // came.
  bool route(int output, int input, long reconnect_ms = 10000) {
    int before = 0;
    {
      std::lock_guard<std::mutex> g(lock_);
      routing_[static_cast<size_t>(output)] = input;
      if (client_fd_ >= 0 && send_locked("VIDEO OUTPUT ROUTING:\n" + std::to_string(output) + " " +
                                         std::to_string(input) + "\n\n"))
        return true;
      before = connections_;
    }
    return wait_until([&] { return connections_ > before; }, reconnect_ms);
  }
  // Sets a crosspoint without telling the driver (before it connects).
  void preset(int output, int input) {
    std::lock_guard<std::mutex> g(lock_);
    routing_[static_cast<size_t>(output)] = input;
  }
  int selected(int output) {
    std::lock_guard<std::mutex> g(lock_);
    return routing_[static_cast<size_t>(output)];
  }
  std::vector<Take> takes() {
    std::lock_guard<std::mutex> g(lock_);
    return takes_;
  }
  std::string received() {
    std::lock_guard<std::mutex> g(lock_);
    return all_;
  }
  // Closes the driver's connection, as a hub restart does.
  void drop() {
    std::lock_guard<std::mutex> g(lock_);
    if (client_fd_ >= 0) close(client_fd_);
    client_fd_ = -1;
  }

 private:
  bool send_locked(const std::string& text) {
    return ::send(client_fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  std::string routing_block_locked() const {
    std::string s = "VIDEO OUTPUT ROUTING:\n";
    for (int o = 0; o < outputs_; ++o) s += std::to_string(o) + " " + std::to_string(routing_[static_cast<size_t>(o)]) + "\n";
    return s + "\n";
  }
  std::string labels_locked(const char* header, int count, const char* stem) const {
    std::string s = std::string(header) + "\n";
    for (int i = 0; i < count; ++i) s += std::to_string(i) + " " + stem + " " + std::to_string(i + 1) + "\n";
    return s + "\n";
  }
  static bool number(const std::string& text, int limit, int* value) {
    if (text.empty() || text.size() > 5) return false;
    int v = 0;
    for (char ch : text) {
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    *value = v;
    return v < limit;
  }
  // One request: its lines (ends already split off, none empty).
  void serve_locked(const std::vector<std::string>& lines) {
    const std::string& head = lines[0];
    if (head == "VIDEO OUTPUT ROUTING:" && lines.size() == 1) {
      ++routing_requests_;
      send_locked(routing_block_locked());
      return;
    }
    if (head == "INPUT LABELS:" && lines.size() == 1) {
      send_locked(labels_locked("INPUT LABELS:", inputs_, "Input"));
      return;
    }
    if (head == "OUTPUT LABELS:" && lines.size() == 1) {
      send_locked(labels_locked("OUTPUT LABELS:", outputs_, "Output"));
      return;
    }
    if (head == "PING:" && lines.size() == 1) {
      send_locked("ACK\n\n");
      return;
    }
    if (head == "VIDEO OUTPUT ROUTING:") {
      std::vector<Take> applied;
      for (size_t i = 1; i < lines.size(); ++i) {
        const size_t sp = lines[i].find(' ');
        int o = 0, in = 0;
        if (sp == std::string::npos || !number(lines[i].substr(0, sp), outputs_, &o) ||
            !number(lines[i].substr(sp + 1), inputs_, &in)) {
          ++errors_;
          send_locked("NAK\n\n");
          return;
        }
        applied.push_back({o, in});
      }
      send_locked("ACK\n\n");
      std::string block = "VIDEO OUTPUT ROUTING:\n";
      for (const Take& t : applied) {
        routing_[static_cast<size_t>(t.output)] = t.input;
        takes_.push_back(t);
        block += std::to_string(t.output) + " " + std::to_string(t.input) + "\n";
      }
      send_locked(block + "\n");
      return;
    }
    ++errors_;
    send_locked("NAK\n\n");
  }
  // Splits complete requests (a block ended by an empty line; "\r", "\n" or "\r\n" end a
  // line) off the pending bytes.
  void parse_locked() {
    for (;;) {
      std::vector<std::string> lines;
      std::string line;
      size_t i = 0;
      bool complete = false;
      while (i < pending_.size()) {
        const char ch = pending_[i++];
        if (ch == '\r' || ch == '\n') {
          if (ch == '\r' && i < pending_.size() && pending_[i] == '\n') ++i;
          if (line.empty()) {
            if (lines.empty()) continue;  // blank lines between blocks
            complete = true;
            break;
          }
          lines.push_back(line);
          line.clear();
          continue;
        }
        line.push_back(ch);
      }
      if (!complete) return;
      pending_.erase(0, i);
      serve_locked(lines);
    }
  }
  void greet_locked() {
    send_locked("PROTOCOL PREAMBLE:\nVersion: 2.7\n\nVIDEOHUB DEVICE:\nDevice present: true\nModel name: Test Hub\n"
                "Video inputs: " + std::to_string(inputs_) + "\nVideo outputs: " + std::to_string(outputs_) + "\n\n" +
                routing_block_locked());
  }
  void run() {
    while (!stop_) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {client_fd_, POLLIN, 0}};
      if (poll(p, client_fd_ >= 0 ? 2 : 1, 20) <= 0) continue;
      std::lock_guard<std::mutex> g(lock_);
      if (p[0].revents & POLLIN) {
        const int fd = accept(listen_fd_, nullptr, nullptr);
        if (client_fd_ >= 0) close(client_fd_);
        client_fd_ = fd;
        ++connections_;
        pending_.clear();
        greet_locked();
        continue;
      }
      if (client_fd_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        const ssize_t n = recv(client_fd_, buf, sizeof buf, 0);
        if (n <= 0) {
          close(client_fd_);
          client_fd_ = -1;
          continue;
        }
        all_.append(buf, static_cast<size_t>(n));
        pending_.append(buf, static_cast<size_t>(n));
        parse_locked();
      }
    }
  }

  const int outputs_;
  const int inputs_;
  int listen_fd_ = -1;
  std::atomic<int> client_fd_{-1};
  uint16_t port_ = 0;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> errors_{0};
  std::atomic<int> routing_requests_{0};
  std::mutex lock_;
  std::vector<int> routing_;
  std::vector<Take> takes_;
  std::string all_;
  std::string pending_;
  std::thread thread_;
};

}  // namespace qmxtest
