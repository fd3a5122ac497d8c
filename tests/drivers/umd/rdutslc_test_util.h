// Test support of the TSL TCP client driver: the program environment its tasks need
// (executive, driver table, TCP handles, LEDs, set-up waits), fake displays listening
// on loopback addresses, and a fixture that removes every display it bound.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_change.h"
#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "comm/comm_wait.h"
#include "comm/tcpip/comtcpip.h"
#include "comm_models.h"
#include "config/cfg_setup.h"
#include "drivers/umd/rdutslc.h"
#include "drivers/umd/rdutslc_internal.h"
#include "drivers/umd/tsl4_message.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_time.h"
#include "exec/exec.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_net.h"
#include "umd_test_env.h"

namespace tslctest {

// Fixed waits run at 1/divisor of their length (10 s start-up: 200 ms at 50).
inline std::atomic<DWORD> time_divisor{50};
// What the changeover hook answers.
inline std::atomic<BOOL> unit_active{TRUE};

class RdutslcEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      exec_init1();
      exec_init2();
      exec_task_thread_execute();
      comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
      comm_wait_init();
      comtcpip_sock_init();
      comled_init();
      cfg_setup_wait_ctrl[0] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait1");
      cfg_setup_wait_ctrl[1] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait2");
      rdutslc_init();
    });
  }
};
inline ::testing::Environment* const rdutslc_environment =
    ::testing::AddGlobalTestEnvironment(new RdutslcEnvironment);

template <typename F>
bool wait_until(F pred, long ms = 8000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A display controller listening on a loopback address: it accepts connections and
// keeps every byte received. stop() closes the listener and every connection (so a
// connect is refused); start() listens again on the same port.
class FakeDisplay {
 public:
  explicit FakeDisplay(const char* address, WORD port = 0) : address_(address), port_(port) { start(); }
  ~FakeDisplay() { stop(); }
  FakeDisplay(const FakeDisplay&) = delete;
  FakeDisplay& operator=(const FakeDisplay&) = delete;

  bool start() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0) {
      close(listener_);
      listener_ = -1;
      return false;
    }
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    if (!running_) return;
    running_ = false;
    thread_.join();
  }

  WORD port() const { return port_; }
  DWORD address() const { return ntohl(inet_addr(address_.c_str())); }
  std::vector<BYTE> bytes() {
    std::lock_guard<std::mutex> g(lock_);
    return bytes_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    bytes_.clear();
  }
  int accepted() const { return accepted_; }
  int open_connections() const { return open_; }

  // The bytes cut into messages of `size` bytes.
  std::vector<std::vector<BYTE>> messages(size_t size = 22) {
    const std::vector<BYTE> all = bytes();
    std::vector<std::vector<BYTE>> out;
    for (size_t at = 0; at + size <= all.size(); at += size) out.emplace_back(all.begin() + at, all.begin() + at + size);
    return out;
  }

 private:
  void run() {
    std::vector<int> clients;
    while (running_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int c : clients) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 5) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = accept(listener_, nullptr, nullptr);
        if (c >= 0) {
          clients.push_back(c);
          ++accepted_;
          ++open_;
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        BYTE buffer[2048];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard<std::mutex> g(lock_);
          bytes_.insert(bytes_.end(), buffer, buffer + n);
        } else {
          close(fds[i].fd);
          clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
          --open_;
        }
      }
    }
    for (int c : clients) close(c);
    open_ = 0;
    close(listener_);
    listener_ = -1;
  }

  std::string address_;
  WORD port_;
  int listener_ = -1;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<BYTE> bytes_;
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
};

// The message a display's result text gives at 4.0 (TCP client former), as hex.
inline std::string message_hex(WORD id, const char* result, WORD version = 4) {
  char text[TSL4_RESULT_TEXT_SIZE];
  BYTE a = 0;
  BYTE b = 0;
  TSL4_SHARED shared;
  tsl4_halves_read(tsl4_halves(result, 1, nullptr, 0), text, &a, &b, &shared);
  const WORD n = rdutslc::tsl_form_cmd3(id, text, shared.tally_bits, a, b, shared.justify, version);
  return umdtest::hex(text, n);
}

inline std::string hex(const std::vector<BYTE>& m) { return umdtest::hex(m.data(), m.size()); }

// Binds displays through the driver and removes them all at the end, waiting until
// every port's task has ended.
class RdutslcTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    time_divisor = 50;
    unit_active = TRUE;
    umd_time.duration = [](DWORD ms) { return ms / time_divisor; };
    umd_hooks = umd_hooks_default;
    umd_hooks.xover_local_active2 = [](WORD, BOOL) -> BOOL { return unit_active; };
    comm_hooks.statdev_get_netinfo = statdev_get_netinfo;
    comm_hooks.statdev_name_extract = statdev_name_extract;
  }
  void TearDown() override {
    unit_active = TRUE;
    for (SDVIDX index : bound_) unbind(index);
    bound_.clear();
    EXPECT_TRUE(wait_until([] {
      for (WORD p = 0; p < RDUTSLC_PORTS; ++p)
        if (rdutslc_task_no(p) != TASK_NONE) return false;
      return true;
    }, 20000)) << "a port task did not end";
    for (const std::string& name : variables_) umdtest::global_set(name.c_str(), "");
    umd_hooks = umd_hooks_default;
    umd_time = umd_time_default;
    comm_hooks = comm_hooks_default;
    sdvtest::RegistryTest::TearDown();
  }

  // A display named `name` (port name before "::") at `listener`, bound as `model`.
  SDVIDX bind(const char* name, WORD id, const char* result, DWORD address, WORD ipport, WORD model = 121,
              SDTYPE type = SD_RDU_TSLC) {
    char key[32];
    snprintf(key, sizeof key, "K%u", ++keys_);
    const SDVIDX index = umdtest::make_display(name, key, type, id, 1, result, address);
    EXPECT_NE(index, SDVIDX_NULL);
    {
      STATDEV_WRITE(w, index);
      w.sd->ipaddress = address;
      w.sd->ipport = ipport;
    }
    EXPECT_TRUE(rdutslc_setup(0, address, 0, "", model, index, TRUE)) << name;
    bound_.push_back(index);
    return index;
  }
  void unbind(SDVIDX index) {
    if (statdev_info_get(index, 0, nullptr) == RDUTSLC_MARKER) rdutslc_remove(0, index, FALSE);
  }
  void result_set(SDVIDX index, const char* result) {
    STATDEV_WRITE(w, index);
    strncpy(w.sd->text[1], result, sizeof w.sd->text[1] - 1);
  }
  void option(const char* name, const char* value) {
    umdtest::global_set(name, value);
    variables_.push_back(name);
  }
  static WORD change_entries() {
    WORD n = 0;
    for (const COMM_CHANGE_CTRL& e : comm_change_ctrl)
      if (e.fnc == rdutslc_change_fnc) ++n;
    return n;
  }

  std::vector<SDVIDX> bound_;
  std::vector<std::string> variables_;
  unsigned keys_ = 0;
};

}  // namespace tslctest
