// Support of the GPI port layer's tests: the core started once on a temporary root,
// the driver table installed (the port maps the layer translates ports with), the
// layer reset for each case, and recorders in place of everything the layer calls:
// the record store, the upward hooks (status devices, web console, front panel) and
// one recording driver row per kind.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_addr.h"
#include "comm/comm_model.h"
#include "comm_models.h"
#include "exec/exec.h"
#include "gpi/gpi_drivers.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "gpi/gpiport_internal.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "support/debug_capture.h"
#include "support/unit_root.h"

namespace gpitest {

// ---- What the layer did ----

struct Stored {
  bool deleted;  // cfg_delete (else a store)
  WORD mtype;
  std::string body;
  // Only a store carries the caller's source; record_delete puts 0 here, since the remove call has
  // none to pass on.
  WORD source;
};

// The one record of a case, filled by the driver rows and hooks below and also read by them for
// their answers. A case sets the answers first, calls the layer, then compares what was recorded.
struct Recorder {
  std::vector<Stored> stores;
  std::vector<std::string> calls;  // driver calls, "kind.operation(args)"
  std::vector<std::pair<std::string, bool>> web_lists;  // wapi_gpiport_retrieve: list, istype
  std::vector<std::vector<DWORD>> zez;                  // UIPDEVT_NEW_GPI_PORT values
  bool webserver = false;
  // Driver answers: input states by channel and kind, and set-up results.
  std::map<std::pair<int, WORD>, bool> on;
  // Keyed like `on`, by row number (0 for 5311, 1 for 5312, 2 for RPP) and channel. Reading a flag
  // here does not clear it, so a second read gives the same answer.
  std::map<std::pair<int, WORD>, bool> flag;
  bool port_setup_result = true;
  bool device_setup_result = true;
  // Status devices the dispatch reads: physical port and model by index.
  std::map<SDVIDX, std::pair<WORD, WORD>> devices;
  std::map<DWORD, WORD> type_models;  // statdev_model by status-device type
  std::vector<WORD> disabled_codes;
  // Assigning a fresh Recorder also brings back the member defaults, so both set-up results return
  // to true and the webserver to off.
  void clear() { *this = Recorder{}; }
};
inline Recorder& rec() {
  static Recorder r;
  return r;
}

// The driver calls of one kind ("5311", "5312", "RPP").
inline std::vector<std::string> calls_of(const std::string& kind) {
  std::vector<std::string> out;
  // The dot belongs to the prefix and rfind with position 0 matches only at the start, so "5311"
  // keeps "5311.read(10)" but not a call that merely contains 5311 among its arguments.
  for (const std::string& c : rec().calls)
    if (c.rfind(kind + ".", 0) == 0) out.push_back(c);
  return out;
}

// Shows each entry as its two 16-bit halves, so 0x0003000A becomes "(3<<16)|10". An empty list
// gives "[]".
inline std::string list_text(WORD count, const DWORD* list) {
  std::string s = "[";
  for (WORD i = 0; i < count; ++i) {
    if (i) s += ",";
    s += "(" + std::to_string(list[i] >> 16) + "<<16)|" + std::to_string(list[i] & 0xFFFF);
  }
  return s + "]";
}

// ---- The recording driver rows ----

template <int K>
struct Row {
  static const char* name() { return K == 0 ? "5311" : K == 1 ? "5312" : "RPP"; }
  // Every operation of a row records itself through here, so the cases compare exact text: a
  // changed operation name or argument order breaks their expected lists.
  static void call(const std::string& what) { rec().calls.push_back(std::string(name()) + "." + what); }
  static std::string n(DWORD v) { return std::to_string(v); }
  static BOOL read(WORD c) {
    call("read(" + n(c) + ")");
    // The count comes first because operator[] would insert a missing channel; a channel the case
    // did not list reads FALSE.
    return rec().on.count({K, c}) && rec().on[{K, c}] ? TRUE : FALSE;
  }
  static BOOL flag(WORD c, WORD h, WORD u) {
    call("flag(" + n(c) + "," + n(h) + "," + n(u) + ")");
    return rec().flag.count({K, c}) && rec().flag[{K, c}] ? TRUE : FALSE;
  }
  static WORD toggle(WORD c, WORD h, WORD m) {
    call("toggle(" + n(c) + "," + n(h) + "," + n(m) + ")");
    // A fixed answer other than 0 lets a case see that the driver's value came back through the
    // layer.
    return 3;
  }
  static WORD mixer(char* dst, WORD len, WORD c, WORD l, WORD, WORD, const char*) {
    call("mixer(" + n(c) + "," + n(l) + ")");
    // The text names the channel the driver was given: channel 2040 writes "m2040" and returns its
    // length, 5.
    return static_cast<WORD>(snprintf(dst, len, "m%u", c));
  }
  static WORD select(char* dst, WORD len, WORD c, WORD l, WORD, WORD, WORD, const char*) {
    call("select(" + n(c) + "," + n(l) + ")");
    return static_cast<WORD>(snprintf(dst, len, "s%u", c));
  }
  static void reset(WORD c, WORD l) { call("reset(" + n(c) + "," + n(l) + ")"); }
  static void inputs(WORD count, const DWORD* list) { call("inputs_setup(" + list_text(count, list) + ")"); }
  static BOOL output_setup(LPORT p, SDVIDX s) {
    call("output_setup(" + n(p) + "," + n(s) + ")");
    return TRUE;
  }
  static BOOL output_remove(LPORT p, SDVIDX s) {
    call("output_remove(" + n(p) + "," + n(s) + ")");
    return TRUE;
  }
  static BOOL output_update(WORD p, SDVIDX s) {
    call("output_update(" + n(p) + "," + n(s) + ")");
    return TRUE;
  }
  static BOOL status_update(SDVIDX s) {
    call("output_status_update(" + n(s) + ")");
    return TRUE;
  }
  static void evaluation(UNIT_TYPE, SDTYPE t, PPORT p, SDVIDX s) {
    call("evaluation_request(" + n(t) + "," + n(p) + "," + n(s) + ")");
  }
  static void port_register() { call("port_register()"); }
  static BOOL port_setup(WORD base, BOOL tcpip) {
    // Recorded before the result is chosen, so a set-up that the case makes fail still appears
    // among the calls.
    call("port_setup(" + n(base) + "," + n(tcpip) + ")");
    return rec().port_setup_result ? TRUE : FALSE;
  }
  static BOOL device_setup(SDVIDX s, BOOL tcpip) {
    call("device_setup(" + n(s) + "," + n(tcpip) + ")");
    return rec().device_setup_result ? TRUE : FALSE;
  }
  static BOOL output_device_setup(SDVIDX s) {
    call("output_device_setup(" + n(s) + ")");
    return TRUE;
  }
  static BOOL panel_setup(WORD p, DWORD serial, DWORD base) {
    // Written under the same name as the status-device set-up above; three arguments instead of
    // two tell them apart.
    call("device_setup(" + n(p) + "," + n(serial) + "," + n(base) + ")");
    return TRUE;
  }
  static void test(WORD p, WORD key) { call("test(" + n(p) + "," + n(key) + ")"); }
  static void test_toggle(WORD p) { call("test_toggle(" + n(p) + ")"); }
  static void auto_on(WORD p) { call("test_auto_on(" + n(p) + ")"); }
  static void auto_off(WORD p) { call("test_auto_off(" + n(p) + ")"); }
  static void manual(WORD p) { call("test_manual(" + n(p) + ")"); }
  static void set(WORD p, WORD v) { call("test_set(" + n(p) + "," + n(v) + ")"); }
  static WORD get(WORD p) {
    call("test_get(" + n(p) + ")");
    // Not 0, so that a case can tell this answer from the 0 given for a model without a driver.
    return 7;
  }
  static void set_prev(WORD p) { call("test_set_prev(" + n(p) + ")"); }
  static void set_next(WORD p) { call("test_set_next(" + n(p) + ")"); }
  static void clear_prev(WORD p) { call("test_clear_prev(" + n(p) + ")"); }
  static void clear_next(WORD p) { call("test_clear_next(" + n(p) + ")"); }
  static void clear_current(WORD p) { call("test_clear_current(" + n(p) + ")"); }
  // Ties each recorder to its slot in the driver table by name. Being constexpr, it can fill the
  // constant array below.
  static constexpr GPI_DRIVER_OPS ops() {
    return {.input_read = read,
            .input_change_flag_read = flag,
            .input_toggle_read = toggle,
            .input_mixer_group_read = mixer,
            .input_select_group_read = select,
            .input_status_reset = reset,
            .inputs_setup = inputs,
            .output_setup = output_setup,
            .output_remove = output_remove,
            .output_update = output_update,
            .output_status_update = status_update,
            .evaluation_request = evaluation,
            .port_register = port_register,
            .port_setup = port_setup,
            .device_setup = device_setup,
            .output_device_setup = output_device_setup,
            .panel_device_setup = panel_setup,
            .test = test,
            .test_toggle = test_toggle,
            .test_auto_on = auto_on,
            .test_auto_off = auto_off,
            .test_manual = manual,
            .test_set = set,
            .test_get = get,
            .test_set_prev = set_prev,
            .test_set_next = set_next,
            .test_clear_prev = clear_prev,
            .test_clear_next = clear_next,
            .test_clear_current = clear_current};
  }
};
// The position is the driver kind and must agree with the row's K, since K also picks the recorded
// name and the key into the `on` and `flag` answers.
inline const GPI_DRIVER_OPS kRecordingRows[GPI_DRIVER_KINDS] = {Row<0>::ops(), Row<1>::ops(), Row<2>::ops()};

// ---- Recording hooks ----

inline BOOL record_store(WORD mtype, const char* message, WORD length, WORD source, const char*, int) {
  // Building the string from the length keeps zero bytes inside the body, which a plain C string
  // copy would cut off.
  rec().stores.push_back({false, mtype, std::string(message, length), source});
  return TRUE;
}
inline BOOL record_delete(WORD mtype, const char* message, WORD length) {
  rec().stores.push_back({true, mtype, std::string(message, length), 0});
  return TRUE;
}

// The status-device codes of the DT records (the status devices' table).
inline SDTYPE code_type(WORD code) {
  // The code is the index: code 2 gives type 30, and code 6 or above gives 0xFFFF.
  static const DWORD types[6] = {11, 43, 30, 41, 44, 54};
  return static_cast<SDTYPE>(code < 6 ? types[code] : 0xFFFF);
}

inline void install_hooks() {
  gpiport_cfg_calls = {.store = record_store, .remove = record_delete};
  gpi_driver_ops = kRecordingRows;
  GPI_HOOKS& h = gpi_hooks;
  // The defaults go in first and the recorders over them, so a hook not named below keeps its
  // default. The lambdas capture nothing, as plain function pointers require, and reach the case's
  // data through rec().
  h = gpi_hooks_default;
  h.get_statdev_type = code_type;
  h.gpiport_type_disabled = [](WORD code) -> BOOL {
    for (WORD c : rec().disabled_codes)
      if (c == code) return TRUE;
    return FALSE;
  };
  h.webserver_enable = []() -> BOOL { return rec().webserver ? TRUE : FALSE; };
  h.wapi_gpiport_retrieve = [](WORD, const char* list, BOOL istype) -> OBJIDX {
    rec().web_lists.push_back({list, istype != FALSE});
    return 0;
  };
  h.zez_data_event = [](WORD, WORD event, int, const char*, const char*, WORD count, const DWORD* values) -> BOOL {
    // Only this event's values are kept; others are accepted with TRUE and leave no trace.
    if (event == 22) rec().zez.push_back(std::vector<DWORD>(values, values + count));
    return TRUE;
  };
  // Answers with the device's physical port whichever item is asked for, writing a WORD to `out`;
  // a device the case did not list gives 0xFFFF.
  h.statdev_get_info = [](SDVIDX s, STATDEV_INFO, void* out) {
    auto it = rec().devices.find(s);
    *static_cast<WORD*>(out) = it == rec().devices.end() ? 0xFFFF : it->second.first;
  };
  h.statdev_get_model = [](SDVIDX s) -> WORD {
    auto it = rec().devices.find(s);
    return it == rec().devices.end() ? 0 : it->second.second;
  };
  h.statdev_model = [](SDTYPE t) -> WORD {
    auto it = rec().type_models.find(t);
    return it == rec().type_models.end() ? 0 : it->second;
  };
}

// ---- The tick seam: every read of the clock advances it ----
inline DWORD fake_now = 1000;
// At 0 the clock stands still and a case moves fake_now itself; any other step makes time pass for
// code that polls the tick.
inline DWORD fake_step = 0;
inline DWORD fake_tick() {
  // The step is added before the value is returned: from 1000 with a step of 5, the first read
  // gives 1005.
  fake_now += fake_step;
  return fake_now;
}

// A fresh layer for each case, the core started once for the program.
class GpiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The test framework calls this once for each suite built on the fixture, so the static
    // pointer is what keeps the core to a single start. It is set before the checks, so a failed
    // start is not tried again by the next suite, and it is never deleted, so the root lasts as
    // long as the program.
    static qmxtest::TempDir* root = nullptr;
    if (root == nullptr) {
      root = new qmxtest::TempDir();
      ASSERT_TRUE(qmxtest::start_core_on_root(root->path()));
      ASSERT_TRUE(pgm_memory_init());  // the tally pool the inputs' queues live in
      comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
    }
  }
  void SetUp() override {
    // Saved before the fake takes its place, for TearDown to put back. The recorder is emptied and
    // the hooks installed before the layer's reset, so the reset already runs against the fake
    // clock and the recorders.
    saved_tick_ = exec_timer_tick;
    fake_now = 1000;
    fake_step = 0;
    exec_timer_tick = fake_tick;
    error_fatal = FALSE;
    my_interface_no = 1;
    debug_flag[1] = TRUE;
    rec().clear();
    install_hooks();
    gpiport_reset_for_test();
    gpiport_input_name_init();
    ignore_console_dt = FALSE;
  }
  void TearDown() override {
    exec_timer_tick = saved_tick_;
    // The recorders are taken out again, so a later test in the same program that does not use
    // this fixture meets the real tables.
    gpiport_cfg_calls = gpiport_cfg_calls_default;
    gpi_driver_ops = gpi_driver_table;
    gpi_hooks = gpi_hooks_default;
    ignore_console_dt = FALSE;
    debug_flag[1] = TRUE;
  }


 public:
  // The messages waiting in one event kind's queue.
  static std::vector<gpiport_detail::EventMessage> events(WORD kind) {
    // The queue is copied under the layer's own lock, and the caller gets the copy, so looking at
    // it neither holds the lock nor takes messages out.
    std::lock_guard<std::mutex> hold(gpiport_detail::cs_event_found);
    const auto& q = gpiport_detail::gpiport_event_ctrl[kind].queue;
    return {q.begin(), q.end()};
  }

 protected:
  // A handler called as the message table calls it, on a 420-byte cleared buffer.
  static BOOL call(BOOL (*handler)(char*, WORD*, WORD, WORD, WORD), const std::string& body, WORD source = 1,
                   WORD* length = nullptr) {
    char buffer[420] = {};
    // The rest of the buffer stays zero, so a shorter body is followed by zero bytes even though
    // the string's own terminator is not copied.
    memcpy(buffer, body.data(), std::min(body.size(), sizeof buffer));
    WORD used = 0;
    const BOOL r = handler(buffer, &used, static_cast<WORD>(body.size()), source, 128);
    if (length) *length = used;
    return r;
  }

  DWORD (*saved_tick_)() = nullptr;
};

// Makes the terminator part of the string's size: z("ab") has size 3. Appending the literal "\0"
// would add nothing, as it reads as an empty C string.
inline std::string z(const std::string& s) { return s + std::string(1, '\0'); }

}  // namespace gpitest
