// Helpers of the switcher reader tests: the serial router tests' fixture (routers, the
// thirteen serial devices as ptys, the executive's tasks) with the signal store in
// place, recording switcher hooks, a test clock on the executive's tick, and builders
// of Kahuna table messages and cycles.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "comm/serial/serdev.h"
#include "comm/serial/serial_test_util.h"
#include "drivers/serialrouter/serialrouter_test_util.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "drivers/switcher/kahuna.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_model.h"
#include "drivers/switcher/switcher_time.h"
#include "router/routerio_tally.h"
#include "support/debug_capture.h"
#include "tally/signals.h"

namespace swtest {

using Bytes = std::vector<BYTE>;
constexpr MEMIDX NONE = 0xFFFF;

// ---- Recording hooks ----

struct SwitcherCalls {
  std::mutex mx;
  std::vector<std::string> connects;  // "<signal> <source router> <source output> <destination list bytes>"
  std::vector<std::string> names;     // "<input> <long label>"
  std::vector<std::string> pages;
  std::vector<std::vector<DWORD>> events;  // front-panel events: event number, then the values
  std::atomic<bool> standby{false};        // xover_local_active2 answers FALSE while set
  std::vector<std::vector<WORD>> startup;  // start-up hold-off events: event, model, port
};
inline SwitcherCalls calls;

inline const SWITCHER_HOOKS recording_switcher_hooks = {
    .vidiru_signal_connect =
        [](const char* name, BOOL, const char* srouter, const char* soutput, WORD, const char* list) {
          std::lock_guard<std::mutex> hold(calls.mx);
          const size_t r = strlen(list);
          const size_t i = strlen(list + r + 1);
          calls.connects.push_back(std::string(name) + " " + srouter + " " + soutput + " " +
                                   std::string(list, r + 1 + i + 1));
        },
    ._vidiru_IO_name_update =
        [](BOOL, MEMIDX, MEMIDX input, const char*, WORD, const char* long_name, WORD, const char*, int) {
          std::lock_guard<std::mutex> hold(calls.mx);
          calls.names.push_back(std::to_string(input) + " " + long_name);
        },
    .xover_local_active = [](WORD) -> BOOL { return FALSE; },  // the reader decodes on a standby unit too
    .dbg_page_type_enable =
        [](const char* name) {
          std::lock_guard<std::mutex> hold(calls.mx);
          calls.pages.push_back(name);
        },
    .zez_data_event =
        [](WORD, WORD event, int, const char*, const char*, WORD count, const DWORD* values) -> BOOL {
          std::lock_guard<std::mutex> hold(calls.mx);
          std::vector<DWORD> e = {event};
          e.insert(e.end(), values, values + count);
          calls.events.push_back(e);
          return TRUE;
        },
    .xover_local_active2 = [](WORD, BOOL) -> BOOL { return calls.standby ? FALSE : TRUE; },
    .gblnet_startup_event =
        [](WORD event, WORD model, WORD port) -> BOOL {
          std::lock_guard<std::mutex> hold(calls.mx);
          calls.startup.push_back({event, model, port});
          return TRUE;
        },
    .xover_watchdog_register = [](const char*) -> WORD { return 256; },
    .xover_watchdog_update = [](WORD, WORD) {},
    .xover_watchdog_unregister = [](WORD) {},
};

// ---- The test clock (the executive's tick) ----

inline std::atomic<DWORD> test_tick{1000};
inline DWORD test_tick_read() { return test_tick.load(); }
inline void advance(DWORD ms) { test_tick += ms; }

// ---- Table messages ----

// A table message: the header byte twice, then its data.
inline Bytes message(BYTE header, const Bytes& data) {
  Bytes m = {header, header};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}
inline Bytes me(WORD instance, const Bytes& data) { return message(static_cast<BYTE>(0x81 + instance), data); }
inline Bytes ex(WORD instance, const Bytes& data) { return message(static_cast<BYTE>(0x91 + instance), data); }
inline Bytes ss(const Bytes& data) { return message(0xA1, data); }
inline Bytes op(WORD instance, const Bytes& data) { return message(static_cast<BYTE>(0xB1 + instance), data); }
inline Bytes sn(const Bytes& data) { return message(0xC1, data); }
inline const Bytes kEndOfCycle = {0xD2, 0xD2};
inline Bytes zeros(size_t n) { return Bytes(n, 0); }
// A still-store table whose clip key sources name each player itself (1-16).
inline Bytes ss_plain() {
  Bytes d = zeros(19);
  for (BYTE p = 1; p <= 16; ++p) d[2 + p] = p;
  return d;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
inline Bytes name_table(BYTE input, const std::string& name) {
  Bytes d = zeros(19);
  d[0] = input;
  memcpy(d.data() + 1, name.data(), std::min<size_t>(name.size(), 11));
  return d;
}

// A source-name table of the Kalypso and Kayenne: source, long name (12), short name (6).
inline Bytes name_table(BYTE input, const std::string& long_name, const std::string& short_name) {
  Bytes d = zeros(19);
  d[0] = input;
  memcpy(d.data() + 1, long_name.data(), std::min<size_t>(long_name.size(), 12));
  memcpy(d.data() + 13, short_name.data(), std::min<size_t>(short_name.size(), 6));
  return d;
}

// ---- Readers asking the changeover ----

// The changeover answer a test sets, and how often and by which node it was asked.
inline std::atomic<bool> xover_active{true};
inline std::atomic<int> xover_asks{0};
inline std::atomic<int> xover_last_node{-1};
// Puts the recording changeover answer (active) in place.
inline void record_xover() {
  xover_active = true;
  xover_asks = 0;
  xover_last_node = -1;
  switcher_hooks.xover_local_active = [](WORD node) -> BOOL {
    ++xover_asks;
    xover_last_node = node;
    return xover_active ? TRUE : FALSE;
  };
}
// Gives back every record of a reader: with its task and port, or only the record.
inline void release_records(SWITCHER_FRAME& frame) {
  for (LPORT lport = 0; lport < SWITCHER_LPORTS; ++lport) {
    const WORD record = switcher_frame_record(frame, lport);
    if (record >= frame.driver->records) continue;
    if (frame.records[record].task_no != TASK_NONE)
      switcher_frame_release(frame, lport);
    else
      switcher_frame_detach(frame, lport);
  }
}

// ---- Fixture ----

class SwitcherTest : public srtest::SerialRouterTest {
 protected:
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
      std::lock_guard<std::mutex> hold(calls.mx);
      calls.connects.clear();
      calls.names.clear();
      calls.pages.clear();
      calls.events.clear();
      calls.startup.clear();
    }
    calls.standby = false;
    switcher_hooks = recording_switcher_hooks;
    switcher_time.duration = [](DWORD ms) { return ms / 10; };
    saved_tick_ = exec_timer_tick;
    test_tick = 1000;
    exec_timer_tick = test_tick_read;
    memset(kalypso_event, 0, sizeof kalypso_event);
    ASSERT_TRUE(kahuna_init());
  }
  void TearDown() override {
    release_records(kahuna_frame);
    // A removal's hold on a port ends with the case.
    for (LPORT lport = 0; lport < SWITCHER_LPORTS; ++lport) comasync_port_keeper_set(lport, nullptr, RM_KAHUNA);
    for (char* f : logical_port_format) f[0] = '\0';
    exec_timer_tick = saved_tick_;
    switcher_time = switcher_time_default;
    switcher_hooks = switcher_hooks_default;
    signal_cfg_calls = signal_cfg_calls_default;
    serial_device_ops = serial_device_ops_system;
    SerialRouterTest::TearDown();
  }

  // A record of the reader on `lport` bound to a new router named `name`, without port
  // or task.
  WORD attach_to(SWITCHER_FRAME& frame, const char* name, LPORT lport, MEMIDX* router) {
    const MEMIDX r = make_router(name);
    if (router) *router = r;
    return switcher_frame_attach(frame, lport, r);
  }
  WORD attach(const char* name, LPORT lport, MEMIDX* router = nullptr) {
    return attach_to(kahuna_frame, name, lport, router);
  }
  // One receive turn fed directly (no serial port): its bytes arrive `waited_ms` after
  // the turn started.
  static void turn(LPORT lport, const Bytes& bytes, DWORD waited_ms = 0) {
    kahuna_turn_start(lport);
    advance(waited_ms);
    kahuna_chunk(lport, bytes.data(), static_cast<WORD>(bytes.size()), FALSE);
  }
  // Learns the tables of `cycle` (without end marker) and validates them: the first
  // marker starts learning, 15 s pass, the next cycle validates with a full refresh.
  static void learn(LPORT lport, const Bytes& cycle) {
    turn(lport, kEndOfCycle);
    turn(lport, cat({cycle, kEndOfCycle}));
    turn(lport, cat({cycle, kEndOfCycle}), KAHUNA_LEARN_MS);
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
  static bool keyed(MEMIDX router, const char* input) {
    const MEMIDX i = get_router_input_index(router, input, 1);
    return i != NONE && (router_keysource(i, 0, 0) & 1);
  }
  static std::string long_label(MEMIDX router, const char* input) {
    const MEMIDX i = get_router_input_index(router, input, 1);
    if (i == NONE) return "?";
    auto* in = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, i, __FILE__, __LINE__));
    if (!in) return "?";
    const std::string label = in->long_name;
    array_unlock_element(atp_router_input, __FILE__, __LINE__);
    return label;
  }

 private:
  DWORD (*saved_tick_)() = nullptr;
};

}  // namespace swtest
