// Test support of the TSL TCP server and UDP display drivers: their start, a recording
// front-panel hook, TCP clients of the listener, UDP receivers on loopback addresses,
// free ports from the system, and a fixture that removes every display it bound.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "comm/udp/comudp2.h"
#include "drivers/umd/rdutsls.h"
#include "drivers/umd/rdutslu.h"
#include "rdutslc_test_util.h"
#include "support/loopback.h"

namespace tslstest {

using tslctest::wait_until;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      rdutsls_init();
      rdutslu_init();
    });
  }
};
inline ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Front-panel events seen by the hook: event and values.
struct PanelEvent {
  WORD event;
  std::vector<DWORD> values;
};
inline std::mutex panel_mx;
inline std::vector<PanelEvent> panel_events;
inline BOOL panel_record(WORD, WORD event, int, const char*, const char*, WORD count, const DWORD* values) {
  std::lock_guard<std::mutex> g(panel_mx);
  panel_events.push_back({event, std::vector<DWORD>(values, values + count)});
  return TRUE;
}
inline int panel_count(WORD event) {
  std::lock_guard<std::mutex> g(panel_mx);
  int n = 0;
  for (const PanelEvent& e : panel_events) n += e.event == event;
  return n;
}

using qmxtest::free_port;

// A display controller connecting to the listener: keeps every byte it reads (or
// reads nothing when `reading` is false; its receive buffer is then small).
class Client {
 public:
  explicit Client(WORD port, bool reading = true) : reading_(reading) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (!reading_) {
      const int small = 1024;
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  WORD local_port() const {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  // Reads what has arrived; FALSE once the peer closed.
  bool poll_read() {
    if (!reading_) return !closed_;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return !closed_;
      BYTE buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      bytes_.insert(bytes_.end(), buffer, buffer + n);
    }
  }
  bool closed() {
    poll_read();
    return closed_;
  }
  std::vector<BYTE> bytes() {
    poll_read();
    return bytes_;
  }
  std::vector<std::string> messages(size_t size = 22) {
    const std::vector<BYTE> all = bytes();
    std::vector<std::string> out;
    for (size_t at = 0; at + size <= all.size(); at += size) out.push_back(umdtest::hex(&all[at], size));
    return out;
  }

 private:
  int fd_ = -1;
  bool reading_;
  bool connected_ = false;
  bool closed_ = false;
  std::vector<BYTE> bytes_;
};

// Gives the unit's end of a client's connection a small send buffer, so a client
// that stops reading stalls the writes after a few kilobytes. FALSE when not found.
inline bool small_send_buffer(const Client& client) {
  for (WORD h = 1; h < COMTCPIP_HANDLES; ++h) {
    if (!(TCPIPgetState(h) & 2) || TCPIPgetIPport(h) != client.local_port()) continue;
    const int size = 4096;
    return setsockopt(TCPIPgetSocket(h), SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
  }
  return false;
}

// A UDP receiver on a loopback address: every datagram as hex.
class Receiver {
 public:
  explicit Receiver(const char* address) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    address_ = ntohl(a.sin_addr.s_addr);
  }
  ~Receiver() { close(fd_); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  WORD port() const { return port_; }
  DWORD address() const { return address_; }
  std::vector<std::string> datagrams() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      BYTE buffer[2048];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) break;
      got_.push_back(umdtest::hex(buffer, static_cast<size_t>(n)));
    }
    return got_;
  }

 private:
  int fd_ = -1;
  WORD port_ = 0;
  DWORD address_ = 0;
  std::vector<std::string> got_;
};

// The message of a result text by a build's former, as hex.
inline std::string form_hex(WORD (*form)(SDVIDX, char*, WORD, BYTE, BYTE, WORD, WORD), SDVIDX index,
                            const char* result, WORD version = 4) {
  char text[TSL4_RESULT_TEXT_SIZE];
  BYTE a = 0;
  BYTE b = 0;
  TSL4_SHARED shared;
  tsl4_halves_read(tsl4_halves(result, 1, nullptr, 0), text, &a, &b, &shared);
  const WORD n = form(index, text, shared.tally_bits, a, b, shared.justify, version);
  return umdtest::hex(text, n);
}
inline WORD udp_form(SDVIDX index, char* text, WORD tally, BYTE a, BYTE b, WORD justify, WORD version) {
  return rdutslu::tsl_form_cmd2(index, text, tally, a, b, justify, version);
}

// Binds displays of either build on the TCP client driver's fixture (environment,
// scaled time, changeover fake, options) and removes them all at the end, waiting
// until every port task has ended.
class DriverTest : public tslctest::RdutslcTest {
 protected:
  void SetUp() override {
    tslctest::RdutslcTest::SetUp();
    umd_hooks.zez_data_event = panel_record;
    std::lock_guard<std::mutex> g(panel_mx);
    panel_events.clear();
  }
  void TearDown() override {
    tslctest::unit_active = TRUE;
    for (SDVIDX index : mine_) unbind_either(index);
    mine_.clear();
    EXPECT_TRUE(wait_until([] {
      for (WORD p = 0; p < RDUTSLS_PORTS; ++p)
        if (rdutsls_task_no(p) != TASK_NONE) return false;
      for (WORD p = 0; p < RDUTSLU_PORTS; ++p)
        if (rdutslu_task_no(p) != TASK_NONE) return false;
      return true;
    }, 20000)) << "a port task did not end";
    tslctest::RdutslcTest::TearDown();
  }

  SDVIDX make(const char* name, WORD id, const char* result, DWORD address, WORD ipport, SDTYPE type) {
    char key[32];
    snprintf(key, sizeof key, "KS%u", ++keys_);
    const SDVIDX index = umdtest::make_display(name, key, type, id, 1, result, address);
    EXPECT_NE(index, SDVIDX_NULL);
    STATDEV_WRITE(w, index);
    w.sd->ipaddress = address;
    w.sd->ipport = ipport;
    return index;
  }
  // A server display; *ok tells whether the set-up bound it.
  SDVIDX bind_server(const char* name, WORD id, const char* result, WORD ipport, BOOL* ok = nullptr) {
    const SDVIDX index = make(name, id, result, 0x7F000001, ipport, SD_RDU_TSLS);
    const BOOL bound = rdutsls_setup(0, 0x7F000001, 0, "", RDUTSLS_MODEL, index, TRUE);
    if (ok != nullptr) *ok = bound;
    mine_.push_back(index);
    return index;
  }
  SDVIDX bind_udp(const char* name, WORD id, const char* result, DWORD address, WORD ipport, BOOL* ok = nullptr) {
    const SDVIDX index = make(name, id, result, address, ipport, SD_RDU_TSLU);
    const BOOL bound = rdutslu_setup(0, address, 0, "", RDUTSLU_MODEL, index, TRUE);
    if (ok != nullptr) *ok = bound;
    mine_.push_back(index);
    return index;
  }
  static void unbind_either(SDVIDX index) {
    const WORD marker = statdev_info_get(index, 0, nullptr);
    if (marker == RDUTSLS_MARKER) rdutsls_remove(0, index, FALSE);
    if (marker == RDUTSLU_MARKER) rdutslu_remove(0, index, FALSE);
  }

  std::vector<SDVIDX> mine_;
};

}  // namespace tslstest
