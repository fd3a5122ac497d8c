// Test support of the signals and the traces: the tally test fixture with the signal
// name table, fresh on-air state, the router's signal rows wired, recorders of the DS
// handler's record-file calls and of the routers' I/O events, and short ways to make
// routers, inputs, outputs, crosspoints and DS bodies.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/gpi_recording.h"
#include "memory/array.h"
#include "platform/report.h"
#include "router/rdefine.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "tally/tally_options.h"
#include "tally/signals.h"
#include "tally/trace.h"
#include "platform/paths.h"
#include "support/debug_capture.h"
#include "support/debug_env.h"
#include "tally_queue_support.h"

namespace sigtest {

constexpr MEMIDX NONE = 0xFFFF;

struct CfgCall {
  bool store;  // false: delete
  std::string body;
  WORD source;
  bool operator==(const CfgCall&) const = default;
};
inline std::vector<CfgCall> cfg_calls;

struct IoEvent {
  MEMIDX router;
  MEMIDX io;
  WORD event;
  bool operator==(const IoEvent&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const IoEvent& e) {
  return os << "{" << e.router << "," << e.io << "," << e.event << "}";
}
inline std::vector<IoEvent> io_events;
// The signal events (13 to 17) among them.
inline std::vector<IoEvent> signal_events() {
  std::vector<IoEvent> out;
  for (const IoEvent& e : io_events)
    if (e.event >= 13 && e.event <= 17) out.push_back(e);
  return out;
}
inline BOOL record_io(PPORT, MEMIDX router, MEMIDX io, WORD event) {
  io_events.push_back({router, io, event});
  return TRUE;
}

// Everything written to standard output while body runs (reports, debug lines), with
// the console's screen model on.
template <class Body>
std::string captured_stdout(const Body& body) {
  qmxtest::ScreenOn screen;
  return qmxtest::captured_stdout(body);
}
using qmxtest::count_of;

// A DS body: name NUL type count(3 hex) source-router NUL source-output NUL pairs.
inline std::string ds_body(const std::string& name, char type, const std::string& srouter, const std::string& soutput,
                           const std::vector<std::pair<std::string, std::string>>& pairs, int count = -1) {
  char hex[4];
  snprintf(hex, sizeof hex, "%03x", count < 0 ? static_cast<unsigned>(pairs.size()) : static_cast<unsigned>(count));
  std::string b = name + std::string(1, '\0') + type + hex + srouter + std::string(1, '\0') + soutput +
                  std::string(1, '\0');
  for (const auto& [r, i] : pairs) b += r + std::string(1, '\0') + i + std::string(1, '\0');
  return b;
}

class SignalTest : public tallyq::TallyQueueTest {
 protected:
  void SetUp() override {
    TallyQueueTest::SetUp();
    static std::once_flag once;
    std::call_once(once, [] { ASSERT_TRUE(signal_init()); });
    ASSERT_TRUE(trace_init());
    router_hooks.signal_source_disconnect = signal_source_disconnect;
    router_hooks.signal_destination_disconnect = signal_destination_disconnect;
    router_hooks.signal_reference_find = signal_reference_find;
    router_hooks.get_signal_name = get_signal_name;
    signal_cfg_calls.store = [](WORD mtype, const char* message, WORD length, WORD source, const char*, int) -> BOOL {
      EXPECT_EQ(mtype, SIGNAL_MESSAGE_TYPE);
      cfg_calls.push_back({true, std::string(message, length), source});
      return TRUE;
    };
    signal_cfg_calls.remove = [](WORD mtype, const char* message, WORD length) -> BOOL {
      EXPECT_EQ(mtype, SIGNAL_MESSAGE_TYPE);
      cfg_calls.push_back({false, std::string(message, length), 0});
      return TRUE;
    };
    cfg_calls.clear();
    io_events.clear();
    saved_default_router_ = default_router_index;
    saved_flag1_ = debug_flag[1];
    debug_flag[1] = TRUE;
    trace_level_maximum = 60;
    trace_option_bitmap = TOBM_NM_VIRTUAL;
    trace_onair_enable = TRUE;
    fnc_vers_xpt = 2;
    tally_event_clear();
  }
  void TearDown() override {
    for (WORD s = 0; array_scan2(atp_signal, &s); ++s) signal_remove(s);
    for (const std::string& name : router_names_) {
      MEMIDX r = NONE;
      if (find_router_index(name.c_str(), &r)) router_destroy(r);
    }
    signal_cfg_calls = signal_cfg_calls_default;
    default_router_index = saved_default_router_;
    debug_flag[1] = saved_flag1_;
    trace_level_maximum = 60;
    trace_option_bitmap = TOBM_NM_VIRTUAL;
    gpi_rec::install();
    trace_init();
    TallyQueueTest::TearDown();
  }

  // A router of that name (made implicit, so virtual) with the recording I/O-event
  // callback; it goes at the end of the test.
  MEMIDX router(const std::string& name) {
    MEMIDX r = NONE;
    EXPECT_NE(get_router_index(name.c_str(), &r), RETVAL_FAIL) << name;
    router_port_set(r, 1, record_io);
    forget(name);
    return r;
  }
  // A router not made here (e.g. by a DS record) is removed at the end too.
  void forget(const std::string& name) { router_names_.push_back(name); }
  static MEMIDX input(MEMIDX r, const std::string& name) {
    return create_router_input(r, name.c_str(), 1, CM_CREATE_NEW, NONE);
  }
  static MEMIDX output(MEMIDX r, const std::string& name, OUTPUT_TYPE type = OPT_SWITCH) {
    return create_router_output(r, name.c_str(), 1, type, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  }
  // Exclusive crosspoint, or one more input of a mixing output.
  static void route(MEMIDX r, MEMIDX o, MEMIDX i) { router_xpt_update(r, o, i, FALSE, TRUE, FALSE); }
  static void mix(MEMIDX r, MEMIDX o, MEMIDX i) { router_xpt_update(r, o, i, TRUE, TRUE, FALSE); }
  static void set_priority(MEMIDX in, WORD priority) {
    WORD* p = &static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, in, __FILE__, __LINE__))->priority;
    *p = priority;
    array_unlock_element(atp_router_input, __FILE__, __LINE__);
  }

  // Applies a DS body from an exactly sized buffer.
  static BOOL ds(const std::string& body, WORD source = 1, WORD* length = nullptr) {
    std::vector<char> buffer(body.begin(), body.end());
    return _signal_create(buffer.data(), length, static_cast<WORD>(buffer.size()), source, 255);
  }
  static MEMIDX signal(const char* name) {
    MEMIDX s = NONE;
    return signal_find(name, &s) == RETVAL_FOUND ? s : NONE;
  }
  static std::vector<MEMIDX> destinations(MEMIDX s) {
    std::vector<MEMIDX> out(64);
    out.resize(signal_destinations(s, out.data(), static_cast<WORD>(out.size())));
    return out;
  }

 private:
  std::vector<std::string> router_names_;
  BOOL saved_flag1_ = TRUE;
  MEMIDX saved_default_router_ = NONE;
};

}  // namespace sigtest
