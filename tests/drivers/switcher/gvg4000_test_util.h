// Helpers of the GVG 4000 reader tests: the serial router tests' fixture (routers, the
// serial devices as ptys) with the signal store in place, the area's clock on a test
// clock (each message's gap set on it), recording watchdog and partner hooks, and
// builders of status-table messages.
#pragma once

#include <array>
#include <chrono>
#include <future>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm/serial/serial_test_util.h"
#include "drivers/serialrouter/serialrouter_test_util.h"
#include "drivers/switcher/gvg4000.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_time.h"
#include "router/routerio_tally.h"
#include "support/debug_capture.h"
#include "tally/signals.h"
#include "tally/tally.h"

namespace gvgtest {

using Bytes = std::vector<BYTE>;
using Table = std::array<BYTE, GVG4000_TABLE_SIZE>;
constexpr MEMIDX NONE = 0xFFFF;
constexpr WORD kWatchdog = 7;  // the handle the recording watchdog hands out

// ---- Recording hooks ----

struct GvgCalls {
  std::mutex mx;
  std::vector<std::string> watchdogs;  // "reg <name>", "unreg <handle>"
  std::atomic<int> watchdog_updates{0};
  std::vector<std::string> connects;   // "<signal> <source output> <router> <input>"
};
inline GvgCalls gvg_calls;

inline SWITCHER_HOOKS recording_gvg_hooks() {
  SWITCHER_HOOKS h = switcher_hooks_default;
  h.vidiru_signal_connect = [](const char* name, BOOL, const char*, const char* soutput, WORD, const char* list) {
    std::lock_guard<std::mutex> hold(gvg_calls.mx);
    const std::string router = list;
    const std::string input = list + router.size() + 1;
    gvg_calls.connects.push_back(std::string(name) + " " + soutput + " " + router + " " + input);
  };
  h.xover_watchdog_register = [](const char* name) -> WORD {
    std::lock_guard<std::mutex> hold(gvg_calls.mx);
    gvg_calls.watchdogs.push_back(std::string("reg ") + name);
    return kWatchdog;
  };
  h.xover_watchdog_update = [](WORD handle, WORD timeout) {
    if (handle == kWatchdog && timeout == GVG4000_WATCHDOG_MS) ++gvg_calls.watchdog_updates;
  };
  h.xover_watchdog_unregister = [](WORD handle) {
    std::lock_guard<std::mutex> hold(gvg_calls.mx);
    gvg_calls.watchdogs.push_back("unreg " + std::to_string(handle));
  };
  return h;
}

// ---- The test clock (the area's now_ms) ----

inline std::atomic<DWORD> gvg_clock{100000};
inline DWORD gvg_clock_read() { return gvg_clock.load(); }
inline void advance(DWORD ms) { gvg_clock += ms; }

// ---- Messages ----

// Count byte N, the N-1 data bytes, checksum (low 7 bits of N plus the data), the
// checksum offset by `checksum_error`.
inline Bytes message(const Bytes& data, int checksum_error = 0) {
  const BYTE n = static_cast<BYTE>(data.size() + 1);
  unsigned sum = n;
  for (BYTE b : data) sum += b;
  Bytes m = {n};
  m.insert(m.end(), data.begin(), data.end());
  m.push_back(static_cast<BYTE>((sum + static_cast<unsigned>(checksum_error)) & 0x7F));
  return m;
}
// The message of table bytes 0 to `count`-1.
inline Bytes table_message(const Table& table, WORD count = 110, int checksum_error = 0) {
  return message(Bytes(table.begin(), table.begin() + count), checksum_error);
}
inline Table empty_table() { return Table{}; }

// ---- Fixture ----

class GvgTest : public srtest::SerialRouterTest {
 protected:
  static constexpr LPORT kPort = 5;
  static constexpr LPORT kOtherPort = 6;
  static constexpr LPORT kBarePort = 9;  // a slot without port or task

  void SetUp() override {
    SerialRouterTest::SetUp();
    ASSERT_TRUE(signal_init());
    signal_cfg_calls = {.store = [](WORD, const char*, WORD, WORD, const char*, int) -> BOOL { return TRUE; },
                        .remove = [](WORD, const char*, WORD) -> BOOL { return TRUE; }};
    router_hooks.signal_source_disconnect = signal_source_disconnect;
    router_hooks.signal_destination_disconnect = signal_destination_disconnect;
    router_hooks.signal_reference_find = signal_reference_find;
    router_hooks.get_signal_name = get_signal_name;
    {
      std::lock_guard<std::mutex> hold(gvg_calls.mx);
      gvg_calls.watchdogs.clear();
      gvg_calls.connects.clear();
    }
    gvg_calls.watchdog_updates = 0;
    switcher_hooks = recording_gvg_hooks();
    gvg_clock = 100000;
    switcher_time.now_ms = gvg_clock_read;
    switcher_time.duration = [](DWORD ms) { return ms / 10; };
    gvg4000a_table4_reset();
    ASSERT_TRUE(gvg4000a_init());
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < GVG4000_LPORTS; ++lport) {
      if (gvg4000a_port_index[lport] >= GVG4000_PORTS) continue;
      if (lport == kBarePort)
        gvg4000a_port_detach(lport);
      else
        gvg4000a_remove(lport, async_workspace[lport]._router_index, TRUE);
    }
    gvg4000a_table4_reset();
    switcher_time = switcher_time_default;
    switcher_hooks = switcher_hooks_default;
    signal_cfg_calls = signal_cfg_calls_default;
    serial_device_ops = serial_device_ops_system;
    SerialRouterTest::TearDown();
  }

  static WORD slot(LPORT lport = kPort) { return gvg4000a_port_index[lport]; }
  static DWORD decoded(LPORT lport = kPort) { return gvg4000a_tables_decoded[slot(lport)].load(); }
  static DWORD posts_seen(LPORT lport = kPort) { return gvg4000a_posts_seen[slot(lport)].load(); }
  static DWORD chars(LPORT lport = kPort) { return gvg4000a_chars_seen[slot(lport)].load(); }
  static DWORD tally_posts() { return tally_event.calc_post[1].load(); }

  // A switcher on `lport` served by the driver with its port and task.
  MEMIDX serve(const char* name = "GV", LPORT lport = kPort, WORD model = RM_GVG4000A) {
    const MEMIDX r = make_router(name);
    EXPECT_TRUE(gvg4000a_setup(lport, 0, 0, "9600/8/e/1", model, r, TRUE));
    return r;
  }
  // A slot bound to a new router without port or task.
  MEMIDX bare(const char* name = "GV") {
    const MEMIDX r = make_router(name);
    EXPECT_TRUE(gvg4000a_router_setup(r));
    EXPECT_TRUE(gvg4000a_port_attach(kBarePort, r));
    return r;
  }

  // Writes `bytes` on the switcher's line in one write, `gap_ms` after the previous
  // character, and waits until the handler has framed them all.
  bool send(const Bytes& bytes, DWORD gap_ms = 100, LPORT lport = kPort) {
    const DWORD before = chars(lport);
    advance(gap_ms);
    if (!peer(lport).send(std::string(bytes.begin(), bytes.end()))) return false;
    return srtest::wait_until([&] { return chars(lport) >= before + bytes.size(); });
  }
  // Sends a message and waits until the task has seen its post and, when `decodes`,
  // decoded it.
  bool send_message(const Bytes& m, bool decodes = true, DWORD gap_ms = 100, LPORT lport = kPort) {
    const DWORD posts = posts_seen(lport);
    const DWORD tables = decoded(lport);
    if (!send(m, gap_ms, lport)) return false;
    if (!srtest::wait_until([&] { return posts_seen(lport) > posts; })) return false;
    if (decodes) return srtest::wait_until([&] { return decoded(lport) > tables; });
    return true;
  }

  // Through the bare slot: the message's bytes `gap_ms` after the previous character,
  // then one task pass that saw the post.
  static void feed(const Bytes& bytes, DWORD gap_ms = 100) {
    advance(gap_ms);
    for (BYTE c : bytes) gvg4000a_receive(kBarePort, c);
  }
  static void apply(const Table& table, WORD count = 110) {
    feed(table_message(table, count));
    gvg4000a_task_pass(kBarePort, TRUE, 0);
  }

  // The inputs an output carries, by device name.
  static std::set<std::string> sources(MEMIDX router, const char* output) {
    std::set<std::string> names;
    const MEMIDX o = get_router_output_index(router, output, 1);
    if (o == NONE) return {"?"};
    MEMIDX list[64];
    const WORD n = get_router_status5(o, list, 64);
    for (WORD i = 0; i < n; ++i) {
      char name[32] = "";
      get_router_input_name(router, name, sizeof name - 1, 1, list[i]);
      names.insert(name);
    }
    return names;
  }
  // The destination inputs of a signal, by device name; {"?"} when there is no signal.
  static std::set<std::string> destinations(MEMIDX router, const char* signal) {
    MEMIDX s = NONE;
    if (signal_find(signal, &s) != RETVAL_FOUND) return {"?"};
    MEMIDX inputs[16];
    const WORD n = signal_destinations(s, inputs, 16);
    std::set<std::string> names;
    for (WORD i = 0; i < n; ++i) {
      char name[32] = "";
      get_router_input_name(router, name, sizeof name - 1, 1, inputs[i]);
      names.insert(name);
    }
    return names;
  }
  static bool signal_exists(const char* name) {
    MEMIDX s = NONE;
    return signal_find(name, &s) == RETVAL_FOUND;
  }
  // Another thread takes the port's lock at once.
  static bool lock_is_free(LPORT lport) {
    auto other = std::async(std::launch::async, [lport] {
      LOCKW_LOGICAL_PORT(RM_GVG4000A, lport);
      UNLOCKW_LOGICAL_PORT(RM_GVG4000A, lport);
      return true;
    });
    return other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }
};

}  // namespace gvgtest
