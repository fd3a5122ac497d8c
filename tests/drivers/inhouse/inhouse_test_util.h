// Helpers of the in-house reader tests: the serial router tests' program environment
// and fixture (thirteen serial devices played by ptys, the ports opened as at
// start-up, the Router with recording hooks), the readers' records reset around each
// case, recording upward services, a clock of the test's own on exec_timer_tick (with a
// wait for the alarm port task's first reading of it), and builders of R12 bus frames.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/inhouse/inhouse_hooks.h"
#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmcp58.h"
#include "drivers/inhouse/kmr12.h"
#include "drivers/inhouse/kmw6a.h"
#include "drivers/serialrouter/serialrouter_test_util.h"
#include "router/rinfo.h"
#include "system/option_globals.h"

namespace inhtest {

using srtest::NONE;
using srtest::wait_until;

// ---- Recording upward services ----

struct InhouseRecord {
  std::mutex mx;
  std::vector<std::string> calls;  // "page <name>", "reg <name>", "unreg <handle>"
  WORD next_watchdog = 0;
};
inline InhouseRecord inh_rec;

inline std::vector<std::string> inh_calls() {
  std::lock_guard<std::mutex> lock(inh_rec.mx);
  return inh_rec.calls;
}

inline const INHOUSE_HOOKS recording_inhouse_hooks = {
    .dbg_page_type_enable =
        [](const char* name) {
          std::lock_guard<std::mutex> lock(inh_rec.mx);
          inh_rec.calls.push_back(std::string("page ") + name);
        },
    .xover_watchdog_register =
        [](const char* name) -> WORD {
          std::lock_guard<std::mutex> lock(inh_rec.mx);
          inh_rec.calls.push_back(std::string("reg ") + name);
          return inh_rec.next_watchdog++;
        },
    .xover_watchdog_unregister =
        [](WORD handle) {
          std::lock_guard<std::mutex> lock(inh_rec.mx);
          inh_rec.calls.push_back("unreg " + std::to_string(handle));
        },
};

// ---- The test's clock ----

inline std::atomic<DWORD> fake_now{1000};
inline DWORD fake_tick() { return fake_now.load(); }

// The alarm port's task counts its timers from its first reading of the clock, which a
// loaded machine may take after a case has already stepped the clock: that step is then
// never seen, and a timer the case set for it stays as it was for good. Returns once the
// task has run a one-millisecond configuration timer out, the clock stepping on a
// millisecond a poll meanwhile. For a port with no line traffic and no remote devices,
// where no other timer of the task runs.
inline bool kmalma_task_counting(KMALMA_COMCTRL& port) {
  port._cfg_timer = 1;
  return wait_until([&] {
    if (port._cfg_timer.load() == 0) return true;
    ++fake_now;
    return false;
  });
}

// ---- R12 frames ----

inline std::string bytes(const std::vector<int>& v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// A frame as a bus master sends it: `wire` holds the message bytes as they go on the
// line (escapes included); the checksum follows the receiver's rule (an escape byte is
// not added). `count` and `checksum_delta` let a case spoil the frame.
inline std::string r12_frame(BYTE address, const std::vector<int>& wire, int count = -1, int checksum_delta = 0) {
  const int n = count >= 0 ? count : static_cast<int>(wire.size()) + 1;
  int sum = n + address;
  for (int b : wire)
    if (b != 0xCF) sum += b;
  sum = (sum + checksum_delta) % 16384;
  std::vector<int> f = {0xFA, n, address};
  f.insert(f.end(), wire.begin(), wire.end());
  f.push_back((sum >> 7) & 0x7F);
  f.push_back(sum & 0x7F);
  f.push_back(0xFE);
  return bytes(f);
}

// A frame as the unit sends it: every byte of the buffer is added.
inline std::string r12_sent_frame(BYTE address, const std::vector<int>& buffer) {
  const int n = static_cast<int>(buffer.size()) + 1;
  int sum = n + address;
  for (int b : buffer) sum += b;
  std::vector<int> f = {0xFA, n, address};
  f.insert(f.end(), buffer.begin(), buffer.end());
  f.push_back((sum >> 7) & 0x7F);
  f.push_back(sum & 0x7F);
  f.push_back(0xFE);
  return bytes(f);
}

// ---- Fixture ----

class InhouseTest : public srtest::SerialRouterTest {
 protected:
  void SetUp() override {
    SerialRouterTest::SetUp();
    {
      std::lock_guard<std::mutex> lock(inh_rec.mx);
      inh_rec.calls.clear();
      inh_rec.next_watchdog = 0;
    }
    inhouse_hooks = recording_inhouse_hooks;
    saved_tick_ = exec_timer_tick;
    saved_channel_ = debug_channel;
    memset(kmr12_event, 0, sizeof kmr12_event);
    memset(kmw6a_event, 0, sizeof kmw6a_event);
    memset(kmcp58_event, 0, sizeof kmcp58_event);
    kmw6a_take_monitor = FALSE;
    ASSERT_TRUE(kmr12_init());
    ASSERT_TRUE(kmw6a_init());
    ASSERT_TRUE(kmcp58_init());
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < KMR12_LPORTS; ++lport) {
      if (kmr12_port(lport)) kmr12_remove(lport, 0, TRUE);
      if (kmw6a_port(lport)) kmw6a_remove(lport, 0, TRUE);
      if (KMCP58_PORT* p = kmcp58_port_of(lport)) kmcp58_remove(lport, p->router_index, TRUE);
    }
    kmr12_file_ops = kmr12_file_ops_default;
    exec_timer_tick = saved_tick_;
    debug_channel = saved_channel_;
    inhouse_hooks = inhouse_hooks_default;
    SerialRouterTest::TearDown();
  }

  // A router with outputs "%03d[%d]" for each (number, level).
  MEMIDX router_with(const char* name, const std::vector<std::pair<int, int>>& outputs) {
    const MEMIDX r = make_router(name);
    for (const auto& [n, l] : outputs) add_output(r, name_of(n, l));
    return r;
  }
  static std::string name_of(int number, int level) {
    char text[24];
    snprintf(text, sizeof text, "%03d[%d]", number, level);
    return text;
  }
  static void prefs(const char* router, const char* text) {
    router_prefs_save(static_cast<SYSVAR_TYPE>(0), router, text);
  }

 private:
  DWORD (*saved_tick_)() = nullptr;
  WORD saved_channel_ = 0xFFFF;
};

}  // namespace inhtest
