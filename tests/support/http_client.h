// Test support: a raw HTTP client over TCP that sends a request as written (in one or
// several segments) and returns every byte the server sent until it closed. Includes
// none of the program's headers, so the black-box suite uses it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>


namespace qmxtest {

// A connected socket to addr:port, tried every 100 ms for up to wait_ms; -1 when none.
inline int http_connect(uint16_t port, const char* addr = "127.0.0.1", int wait_ms = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return s;
    }
    close(s);
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A connection to addr:port from `source` (an address of the namespace's loopback, so
// each stands for another workstation); -1 when none.
inline int http_connect_from(const char* source, uint16_t port, const char* addr = "127.0.0.1") {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in from = {};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, addr, &to.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(s);
    return -1;
  }
  const int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

// Everything the peer sends until it closes (or nothing more comes for idle_ms).
inline std::string http_read_all(int s, int idle_ms = 10000) {
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, idle_ms) <= 0) break;
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Sends the segments one after another (a short pause between them, so that they
// travel as separate segments) and returns the whole answer; "<no connection>" when
// the server could not be reached.
inline std::string http_exchange(uint16_t port, const std::vector<std::string>& segments, const char* addr = "127.0.0.1",
                                 int connect_wait_ms = 0) {
  const int s = http_connect(port, addr, connect_wait_ms);
  if (s < 0) return "<no connection>";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t sent = 0;
    while (sent < segments[i].size()) {
      const ssize_t n = send(s, segments[i].data() + sent, segments[i].size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  std::string answer = http_read_all(s);
  close(s);
  return answer;
}

// A GET of `target` with the given Host header and "Connection: close".
inline std::string http_get(uint16_t port, const std::string& target, const std::string& host = "127.0.0.1",
                            const char* addr = "127.0.0.1", int connect_wait_ms = 0) {
  return http_exchange(port, {"GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"}, addr,
                       connect_wait_ms);
}

// The headers every answer of the request layer carries after its type and length: no
// framing by another site, no type sniffing, the connection's end, no caching (a console
// module's answer has kHttpModuleHeaders in place of the last).
inline const char* const kHttpAnswerHeaders =
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Connection: close\r\n"
    "Cache-Control: no-store\r\n";
inline const char* const kHttpModuleHeaders =
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Connection: close\r\n"
    "Cache-Control: no-cache\r\n";

// The whole answer the request layer gives a body: status line, type, length, the
// answer headers, body.
inline std::string http_answer(const std::string& type, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + kHttpAnswerHeaders + "\r\n" + body;
}

// The body of a console module's whole answer: status line, type, length, the module's
// headers and its tag, body; "<not a module's answer>" and the answer when it is not one.
inline std::string http_module_body(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  const std::string body = end == std::string::npos ? "" : answer.substr(end + 4);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n" + kHttpModuleHeaders + "ETag: \"";
  if (end == std::string::npos || answer.rfind(head, 0) != 0 || answer[end - 1] != '"' ||
      answer.find("\r\n", head.size()) != end)
    return "<not a module's answer> " + answer;
  return body;
}

}  // namespace qmxtest
