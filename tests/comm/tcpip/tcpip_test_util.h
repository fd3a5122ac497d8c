// Test support for the TCP handle layer: the table set up once, handles left over by
// a test removed, free loopback ports, plain sockets for the far end, and recorders
// for the server callback and the front-panel events.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "comm/comm_hooks.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "system/option_globals.h"
#include "support/debug_env.h"
#include "support/loopback.h"

namespace tcptest {

using Clock = std::chrono::steady_clock;

inline long ms_since(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Polls `pred` every 5 ms for at most `ms`; TRUE when it came true.
inline bool wait_until(const std::function<bool()>& pred, long ms = 5000) {
  const auto start = Clock::now();
  while (!pred()) {
    if (ms_since(start) > ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

using qmxtest::free_port;

// A plain listening socket on a loopback port of its own; closed at the end.
class RawListener {
 public:
  RawListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawListener() { close(fd_); }
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;
  WORD port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The next connection within `ms`, or -1.
  int accept_within(int ms) {
    pollfd p = {.fd = fd_, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, ms) != 1) return -1;
    return accept(fd_, nullptr, nullptr);
  }

 private:
  int fd_ = -1;
  WORD port_ = 0;
};

// A plain client socket connected to 127.0.0.1:port (-1 when refused).
inline int raw_connect(WORD port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Reads exactly `count` bytes within `ms` (fewer when the time ran out or the peer closed).
inline std::string raw_read(int fd, size_t count, int ms = 3000) {
  std::string out;
  const auto start = Clock::now();
  while (out.size() < count && ms_since(start) < ms) {
    pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 20) != 1) continue;
    char buf[4096];
    const ssize_t n = recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Server callback events, recorded from any thread.
struct CallbackLog {
  std::mutex mx;
  std::vector<std::pair<WORD, WORD>> events;  // (handle, event)
  void add(WORD handle, WORD event) {
    std::lock_guard<std::mutex> lock(mx);
    events.emplace_back(handle, event);
  }
  std::vector<std::pair<WORD, WORD>> of(WORD event) {
    std::lock_guard<std::mutex> lock(mx);
    std::vector<std::pair<WORD, WORD>> out;
    for (const auto& e : events)
      if (e.second == event) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mx);
    events.clear();
  }
};
inline CallbackLog callback_log;
inline void record_callback(WORD handle, WORD event) { callback_log.add(handle, event); }

// Front-panel events, recorded from any thread.
struct ZezEvent {
  WORD port;
  WORD event;
  std::vector<DWORD> values;
};
struct ZezLog {
  std::mutex mx;
  std::vector<ZezEvent> events;
  std::vector<ZezEvent> of(WORD event) {
    std::lock_guard<std::mutex> lock(mx);
    std::vector<ZezEvent> out;
    for (const auto& e : events)
      if (e.event == event) out.push_back(e);
    return out;
  }
};
inline ZezLog zez_log;
inline BOOL record_zez(WORD port, WORD event, int, const char*, const char*, WORD count, const DWORD* values) {
  std::lock_guard<std::mutex> lock(zez_log.mx);
  zez_log.events.push_back({port, event, std::vector<DWORD>(values, values + count)});
  return TRUE;
}

// The console text (reports and debug lines) written while `body` runs.
template <typename F>
std::string captured(F&& body) {
  qmxtest::ScreenOn screen;
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  body();
  fflush(stdout);
  return qmxtest::console_text(::testing::internal::GetCapturedStdout());
}

inline size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) n++;
  return n;
}

// The table set up, the fatal switch off, recorders in place; every user handle a
// test left installed is removed afterwards and the settings restored.
class TcpipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(comtcpip_sock_init());
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    callback_log.clear();
    {
      std::lock_guard<std::mutex> lock(zez_log.mx);
      zez_log.events.clear();
    }
    comm_hooks.zez_data_event = record_zez;
  }
  void TearDown() override {
    for (WORD h = 1; h < COMTCPIP_HANDLES; h++)
      if (sock[h].inuse) TCPIPUninstall2(h);
    comm_hooks.zez_data_event = comm_hooks_default.zez_data_event;
    TCPIP_connect_delay = TRUE;
    TCPIP_connect_delay_time = 200;
    comtcpip_server_retry_ms = 1000;
    debug_flag[3] = FALSE;
    debug_flag[47] = FALSE;
    debug_flag[118] = FALSE;
    debug_output_verbosity = 0;
    error_fatal = saved_fatal_;
  }

  // A client handle for `address`; fails the test unless installed.
  WORD client(const std::string& address, WORD delay = 0) {
    WORD h = COMTCPIP_HANDLES;
    EXPECT_EQ(COMERR_OK, TCPIPInstall(0, address.c_str(), nullptr, 0, 0, &h, delay));
    return h;
  }
  // A client handle connected to `far` by a first send of "hi", and the far end's
  // socket (-1 when it did not connect).
  std::pair<WORD, int> connected_client(RawListener& far) {
    const WORD h = client(far.address());
    EXPECT_EQ(COMERR_OK, send_text(h, "hi"));
    return {h, far.accept_within(2000)};
  }
  // A listening handle on `port` with the recording callback.
  WORD server(WORD port) {
    WORD h = COMTCPIP_HANDLES;
    const std::string text = "0.0.0.0:" + std::to_string(port);
    EXPECT_EQ(COMERR_OK, TCPIPInstall(0, text.c_str(), record_callback, 0, 1, &h, 0));
    EXPECT_TRUE(wait_until([&] { return sock[h].state == TCPIP_LISTENING; }));
    return h;
  }
  // Sends text through a handle (0 on success).
  static COMERR send_text(WORD h, const std::string& text, DWORD timeout = 2000) {
    WORD size = static_cast<WORD>(text.size());
    return TCPIPSendBuffer(h, reinterpret_cast<const BYTE*>(text.data()), &size, timeout, FALSE);
  }
  // Receives until `count` bytes or a failure; the bytes and the last code.
  static std::pair<COMERR, std::string> receive_text(WORD h, size_t count, DWORD timeout = 2000) {
    std::string out;
    COMERR code = COMERR_OK;
    while (out.size() < count) {
      BYTE buf[2048];
      WORD size = static_cast<WORD>(std::min(sizeof buf, count - out.size()));
      code = TCPIPReceiveBuffer(h, buf, &size, timeout, FALSE);
      if (code != COMERR_OK) break;
      out.append(reinterpret_cast<const char*>(buf), size);
    }
    return {code, out};
  }

 private:
  BOOL saved_fatal_ = FALSE;
};

}  // namespace tcptest
