// Helpers of the output-control tests: a scripted expression engine, a recording take
// driver installed in a copy of the driver table, a small variable store, recorders of
// the tally engine's requests, and a fixture with the take switch, start-up hold and
// clock under the test's control.
#pragma once

#include <array>
#include <cstdarg>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "comm/comm_model.h"
#include "comm/comm_param.h"
#include "comm_models.h"
#include "config/cfg_load.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "router/rinfo.h"
#include "router/routeroc.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "router_test_util.h"
#include "support/child_process.h"

namespace routertest {

// Models of the test's driver table: version 1 (the KMW6 row with a take operation),
// version 2 (no take), version 3 (take and ROCV3), and a network router (version 1).
constexpr WORD kModelV1 = 20;
constexpr WORD kModelV2 = 21;
constexpr WORD kModelV3 = 19;
constexpr WORD kModelNet = 18;

// ---- Scripted expression engine ----
// An expression is a comma-separated list of keys; each call evaluates the first key
// of the source and consumes it. The result is the script's answer for that key
// (roc_results by default; a key not listed gives "").
inline std::map<std::string, std::string> roc_results;
inline std::function<std::string(const std::string& key, MEMIDX index)> roc_script;
inline int roc_calls = 0;

inline int scripted_result(char* result, const char* source, MEMIDX index, const UNIT_ROC*, WORD* parsed, BOOL, BOOL,
                           TALLY_OBJECT_TYPE, const char*, int) {
  ++roc_calls;
  const char* comma = strchr(source, ',');
  const std::string key(source, comma ? static_cast<size_t>(comma - source) : strlen(source));
  std::string text;
  if (roc_script) {
    text = roc_script(key, index);
  } else {
    auto it = roc_results.find(key);
    if (it != roc_results.end()) text = it->second;
  }
  if (text.size() > 299) text.resize(299);
  memcpy(result, text.c_str(), text.size() + 1);
  if (parsed) *parsed = static_cast<WORD>(key.size());
  return static_cast<int>(text.size()) + 1;
}

// ---- Recording take driver ----

struct Take {
  COMTAKE_EVENT event;
  MEMIDX output;
  std::vector<MEMIDX> inputs;
};
inline std::vector<Take> takes;
// Answers to CTE_REQUEST, in turn (then TRUE).
inline std::deque<BOOL> take_answers;

inline BOOL recording_take(COMTAKE_EVENT event, MEMIDX, MEMIDX output, MEMIDX count, MEMIDX* list) {
  takes.push_back({event, output, list ? std::vector<MEMIDX>(list, list + count) : std::vector<MEMIDX>{}});
  if (event != CTE_REQUEST || take_answers.empty()) return TRUE;
  const BOOL answer = take_answers.front();
  take_answers.pop_front();
  return answer;
}

inline std::vector<COMTAKE_EVENT> take_events() {
  std::vector<COMTAKE_EVENT> events;
  for (const Take& t : takes) events.push_back(t.event);
  return events;
}

inline std::array<COM_MODEL, NUM_DEVICE_MODEL> test_models;

inline void install_test_models() {
  for (WORD m = 0; m < NUM_DEVICE_MODEL; ++m) test_models[m] = comm_models_table[m];
  test_models[kModelV1].take = recording_take;
  test_models[kModelV2].take = null_take_fnc;
  test_models[kModelV3].take = recording_take;
  test_models[kModelV3].attrib = test_models[kModelV3].attrib | CMA_ROCV3;
  test_models[kModelNet].take = recording_take;
  test_models[kModelNet].attrib = CMA_ROUTER | CMA_NETWORK;
  test_models[kModelNet].routeroc_param = 0;
  comm_models_install(test_models.data(), NUM_DEVICE_MODEL);
}

// ---- Variable store of the records (handle, name) -> text ----

inline std::map<std::pair<HASH_HDL, std::string>, std::string> roc_variables;

inline WORD fake_get_variable(HASH_HDL handle, WORD, const char* name, char* value, WORD length) {
  auto it = roc_variables.find({handle, name});
  const std::string text = it == roc_variables.end() ? "" : it->second;
  MySnprintf(value, length, "%s", text.c_str());
  return static_cast<WORD>(text.size());
}
inline WORD fake_set_variable(HASH_HDL handle, WORD, const char* name, const char* value) {
  roc_variables[{handle, name}] = value;
  return static_cast<WORD>(strlen(value));
}

// ---- Recorders of the tally engine's requests and the system-variable reply ----

struct TallyRequests {
  std::vector<MEMIDX> evaluate;  // _tally_queue_output_object_request_evaluate (TOOBJ_ROC)
  std::vector<MEMIDX> refresh;   // tally_refresh_request
  std::vector<MEMIDX> queued;    // tally_queue_evaluation_request
  std::vector<WORD> calc_posts;  // _tally_calc_post origins
  int traces = 0;                // tally_onair_trace_request
  int locks = 0;                 // tally_queue_roc_debug_lock minus unlock
};
inline TallyRequests tally_requests;
inline std::vector<std::string> sysvar_replies;

inline void record_sysvar_reply(SYSVAR_TYPE type, const char* format, ...) {
  char text[200];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  sysvar_replies.push_back(std::to_string(type) + ":" + text);
}

inline std::atomic<DWORD> roc_now{1000};

// Runs body in a forked child; the child prints "[ok]" when no expectation failed.
inline void roc_in_child(const std::function<void()>& body) {
  auto r = qmxtest::run_in_child([&] {
    body();
    printf("\n[%s]\n", ::testing::Test::HasFailure() ? "failed" : "ok");
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[ok]"), std::string::npos) << r.output;
}

class RocTest : public RouterTest {
 protected:
  void SetUp() override {
    router_control_startup_delay = ROC_STARTUP_DELAY;
    RouterTest::SetUp();
    install_test_models();
    roc_results.clear();
    roc_script = nullptr;
    roc_calls = 0;
    takes.clear();
    take_answers.clear();
    roc_variables.clear();
    tally_requests = TallyRequests{};
    sysvar_replies.clear();
    router_hooks._GetResultTextRoc = scripted_result;
    router_hooks.get_variable = fake_get_variable;
    router_hooks.set_variable = fake_set_variable;
    router_hooks._tally_queue_output_object_request_evaluate = [](SDVIDX index, TALLY_OBJECT_TYPE type,
                                                                   const char*, int) -> BOOL {
      if (type == TOOBJ_ROC) tally_requests.evaluate.push_back(static_cast<MEMIDX>(index));
      return TRUE;
    };
    router_hooks.tally_refresh_request = [](SDVIDX index, TALLY_OBJECT_TYPE) {
      tally_requests.refresh.push_back(static_cast<MEMIDX>(index));
    };
    router_hooks.tally_queue_evaluation_request = [](TALLY_OBJECT_TYPE, DEVIDX index) {
      tally_requests.queued.push_back(static_cast<MEMIDX>(index));
    };
    router_hooks._tally_calc_post = [](WORD origin, const char*, int) { tally_requests.calc_posts.push_back(origin); };
    router_hooks.tally_onair_trace_request = [](BOOL) { ++tally_requests.traces; };
    router_hooks.tally_queue_roc_debug_lock = [](BOOL) { ++tally_requests.locks; };
    router_hooks.tally_queue_roc_debug_unlock = [](BOOL) { --tally_requests.locks; };
    system_hooks.sysvar_printf = record_sysvar_reply;
    saved_clock_ = router_clock;
    router_clock = [] { return roc_now.load(); };
    saved_startup_ = cfg_file_startup;
    cfg_file_startup = FALSE;
    saved_netrouter_ = comm_netrouter_enable;
    comm_netrouter_enable = TRUE;
    router_control_takes_startup = 0;  // no start-up hold unless a test sets one
  }
  void TearDown() override {
    RouterTest::TearDown();
    router_clock = saved_clock_;
    cfg_file_startup = saved_startup_;
    comm_netrouter_enable = saved_netrouter_;
    router_control_takes_enabled = TRUE;
    router_control_startup_delay = ROC_STARTUP_DELAY;
  }

  // A router defined on this unit (explicit, local) of that model.
  MEMIDX defined(const char* name, WORD model) {
    MEMIDX r = NONE;
    EXPECT_NE(get_router_index(name, &r), RETVAL_FAIL);
    EXPECT_TRUE(router_setup(r, 64, 64, model, 3, 1, 0, 0, FALSE, FALSE, TRUE, ""));
    return r;
  }
  // The output of that device (else configured) name, none when absent.
  MEMIDX output(MEMIDX r, const char* name) { return find_router_output(r, name, FALSE, FALSE); }
  MEMIDX input(MEMIDX r, const char* name) { return find_router_input(r, name, TRUE, FALSE); }
  // The output's record index, none without one.
  MEMIDX record(MEMIDX o) {
    if (o == NONE) return NONE;
    auto* out = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, o, __FILE__, __LINE__));
    if (!out) return NONE;
    const MEMIDX index = out->vrouter_info;
    array_unlock_element(atp_router_output, __FILE__, __LINE__);
    return index;
  }
  // Sets up the record of router::output and gives its index.
  MEMIDX control(const char* router_name, const char* output_name, const char* text) {
    router_control_setup(router_name, output_name, text);
    MEMIDX r = NONE;
    if (!find_router_index(router_name, &r)) return NONE;
    const MEMIDX o = output(r, output_name);
    return o == NONE ? NONE : record(o);
  }
  // Device names of the output's selected inputs, in status order.
  std::vector<std::string> selected(MEMIDX r, MEMIDX o) {
    MEMIDX list[64];
    const WORD n = get_router_status5(o, list, 64);
    std::vector<std::string> names;
    for (WORD k = 0; k < n; ++k) {
      char name[32] = {};
      get_router_input_name(r, name, 20, 1, list[k]);
      names.emplace_back(name);
    }
    return names;
  }
  VROUTER_INFO copy_of(MEMIDX index) {
    if (index == NONE) return VROUTER_INFO{};
    auto* rec = static_cast<VROUTER_INFO*>(array_lock_element(atp_vrouter_info, index, __FILE__, __LINE__));
    if (!rec) return VROUTER_INFO{};
    const VROUTER_INFO copy = *rec;
    array_unlock_element(atp_vrouter_info, __FILE__, __LINE__);
    return copy;
  }

 private:
  DWORD (*saved_clock_)() = nullptr;
  BOOL saved_startup_ = TRUE;
  BOOL saved_netrouter_ = FALSE;
};

}  // namespace routertest
