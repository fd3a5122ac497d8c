// Test support of the tally logger client: the program environment its task needs
// (executive, driver table, TCP handles, LEDs, set-up waits, status devices), logging
// hosts listening on loopback addresses, and a fixture whose devices share one
// status-device port, with the driver's fixed waits scaled and recording fakes in the
// changeover and watchdog hooks. Every device it registered is removed at the end and
// the port shut down.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_hooks.h"
#include "drivers/names/logger_line.h"
#include "drivers/names/names_hooks.h"
#include "drivers/names/rdu_logger.h"
#include "drivers/names/rdu_logger_internal.h"
#include "drivers/umd/umd_fake_display.h"
#include "drivers/umd/umd_program_start.h"
#include "drivers/umd/umd_test_env.h"
#include "drivers/umd/umd_time.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_net.h"
#include "support/debug_capture.h"

namespace loggertest {

using tslctest::FakeDisplay;
using tslctest::wait_until;

// Fixed waits run at 1/divisor of their length (10 s start-up: 200 ms at 50).
inline std::atomic<DWORD> time_divisor{50};
// What the changeover hook answers.
inline std::atomic<BOOL> unit_active{TRUE};
// Names registered with the changeover watchdog, and handles given back.
inline std::mutex watchdog_lock;
inline std::vector<std::string> watchdog_names;
inline std::vector<WORD> watchdog_freed;

class LoggerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      umdtest::program_start();
      rdu_logger_init();
    });
  }
};
inline ::testing::Environment* const logger_environment = ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);

inline const std::string kBanner(logger_client_banner, sizeof logger_client_banner);

inline std::string text_of(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The log lines in a host's bytes after its banners: (stamp, text) of each.
struct Line {
  std::string stamp;  // "YYYY-MM-DD\tHH:MM:SS.hh"
  std::string text;
};
inline std::vector<Line> lines_of(const std::string& bytes) {
  std::vector<Line> out;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.compare(at, kBanner.size(), kBanner) == 0) {
      at += kBanner.size();
      continue;
    }
    const size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) break;
    const std::string line = bytes.substr(at, end - at);
    out.push_back({line.substr(0, 22), line.size() > 23 ? line.substr(23) : ""});
    at = end + 2;
  }
  return out;
}
inline size_t banners_in(const std::string& bytes) { return qmxtest::count_of(bytes, kBanner); }

// The line layout of a stamp: "%04d-%02d-%02d\t%02d:%02d:%02d.%02d".
inline std::string stamp_text(const LOGGER_STAMP& s) {
  char b[32];
  snprintf(b, sizeof b, "%04d-%02d-%02d\t%02d:%02d:%02d.%02d", s.year, s.month, s.day, s.hour, s.minute, s.second,
           s.hsecond);
  return b;
}

class LoggerTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    time_divisor = 50;
    unit_active = TRUE;
    {
      std::lock_guard<std::mutex> g(watchdog_lock);
      watchdog_names.clear();
      watchdog_freed.clear();
    }
    umd_time.duration = [](DWORD ms) { return ms / time_divisor; };
    names_hooks = names_hooks_default;
    names_hooks.xover_local_active2 = [](WORD, BOOL) -> BOOL { return unit_active; };
    names_hooks.xover_watchdog_register = [](const char* name) -> WORD {
      std::lock_guard<std::mutex> g(watchdog_lock);
      watchdog_names.emplace_back(name);
      return 7;
    };
    names_hooks.xover_watchdog_unregister = [](WORD handle) {
      std::lock_guard<std::mutex> g(watchdog_lock);
      watchdog_freed.push_back(handle);
    };
    comm_hooks.statdev_get_netinfo = statdev_get_netinfo;
    comm_hooks.statdev_name_extract = statdev_name_extract;
    dispatch_fake_set(SD_RDU_LOGGER, &rdu_logger_driver);
  }
  void TearDown() override {
    unit_active = TRUE;
    for (SDVIDX index : bound_) rdu_logger_remove(0, index, FALSE);
    bound_.clear();
    // A normal port without devices and hosts ends by itself; one that cannot (a reset
    // without devices, a standby unit, a host left without devices) is shut down.
    if (!wait_until([] { return rdu_logger_task_no() == TASK_NONE; }, 1500)) rdu_logger_shutdown();
    // After the removals: under network simulation a host keeps its simulated handle.
    for (int flag : {19, 47, 65}) debug_flag[flag] = FALSE;
    debug_output_verbosity = 0;
    names_hooks = names_hooks_default;
    umd_time = umd_time_default;
    comm_hooks = comm_hooks_default;
    sdvtest::RegistryTest::TearDown();
  }

  // A logger device named `name` at `address`:`ipport` with its expression and result
  // `text`, in the test's status-device port; not yet set up.
  SDVIDX device(const char* name, const char* text, DWORD address, WORD ipport) {
    if (port_ == SDVIDX_NULL) port_ = sdvalloc_port_create("LOGTEST", 1, RM_RDU_LOGGER, 0, 1200);
    EXPECT_NE(port_, SDVIDX_NULL);
    const SDVIDX index = sdvalloc_device_create(port_);
    EXPECT_NE(index, SDVIDX_NULL);
    statdev_clear(index);
    char key[32];
    snprintf(key, sizeof key, "KL%u", ++keys_);
    EXPECT_TRUE(sname_insert(name, index));
    EXPECT_TRUE(saddr_insert(key, index));
    EXPECT_TRUE(statdev_setup(index, 1, 0, address, ipport, 1, 0, 16, SD_RDU_LOGGER));
    text_set(index, text);
    return index;
  }
  // The same, set up with the driver.
  SDVIDX bind(const char* name, const char* text, DWORD address, WORD ipport) {
    const SDVIDX index = device(name, text, address, ipport);
    EXPECT_TRUE(rdu_logger_setup(0, address, 0, "", RM_RDU_LOGGER, index, TRUE)) << name;
    bound_.push_back(index);
    return index;
  }
  // The device points at another host: its address, then the update.
  void move(SDVIDX index, DWORD address) {
    {
      STATDEV_WRITE(w, index);
      w.sd->ipaddress = address;
    }
    EXPECT_TRUE(rdu_logger_setup(0, address, 0, "", RM_RDU_LOGGER, index, FALSE));
  }
  // A new result, kept as the expression too (a plain text evaluates to itself).
  static void text_set(SDVIDX index, const std::string& text) {
    STATDEV_WRITE(w, index);
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", text.c_str());
    snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text.c_str());
  }
  static LOGGER_STAMP stamp_of(SDVIDX index) {
    STATDEV_READ(r, index);
    return r.sd->device_info.time;
  }
  static bool normal() { return rdu_logger_task_state() == TASK_NORMAL; }
  // Waits until the host has read the banner and the port is normal.
  static bool greeted(FakeDisplay& host) {
    return wait_until([&] { return normal() && banners_in(text_of(host.bytes())) >= 1; });
  }
  static bool has_line(FakeDisplay& host, const std::string& text) {
    for (const Line& l : lines_of(text_of(host.bytes())))
      if (l.text == text) return true;
    return false;
  }
  static size_t count_lines(FakeDisplay& host, const std::string& text) {
    size_t n = 0;
    for (const Line& l : lines_of(text_of(host.bytes()))) n += l.text == text ? 1 : 0;
    return n;
  }
  static RDU_LOGGER_SOCKET host_record(const char* socket_name) {
    RDU_LOGGER_SOCKET s;
    s.usage = -1;
    rdu_logger_socket_get(socket_name, &s);
    return s;
  }

  std::vector<SDVIDX> bound_;
  SDVIDX port_ = SDVIDX_NULL;
  unsigned keys_ = 0;
};

// Logging hosts at 127.0.0.1 and 127.0.0.2 on one free TCP port.
struct TwoHosts {
  FakeDisplay a{"127.0.0.1"};
  FakeDisplay b{"127.0.0.2", a.port()};
};

}  // namespace loggertest
