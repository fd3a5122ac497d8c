// Test support of the dependency queues, the change list and the tally task: the
// executive, the router table, the status devices and the tally engine started once
// per program; a clock of the test's own behind every executive stamp; recording stubs
// of the evaluation requests; a router with inputs and outputs per test; real
// output-control records and status devices on request, with a recorder of the
// expression walks output control asks of the engine; and a driver for the task's
// turns whose waits advance the test's clock instead of waiting.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/comm_wait.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "support/gpi_recording.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "router/routeroc.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_update.h"
#include "support/tally_change_list.h"
#include "tally/tally.h"
#include "tally/tally_hooks.h"
#include "tally/tally_options.h"
#include "tally/tally_sdr.h"
#include "tally/tallyque.h"
#include "tally_test_support.h"

namespace tallyq {

using Request = std::pair<TALLY_OBJECT_TYPE, DEVIDX>;

inline std::atomic<DWORD> fake_now{0};
inline DWORD fake_tick() { return fake_now.load(); }

// Evaluation requests the executions made, in order; refused while `refuse` is set.
struct RequestLog {
  std::mutex lock;
  std::vector<Request> seen;
  std::atomic<bool> refuse{false};
};
inline RequestLog requests;
inline BOOL record_request(SDVIDX index, TALLY_OBJECT_TYPE type, const char*, int) {
  std::lock_guard<std::mutex> g(requests.lock);
  requests.seen.emplace_back(type, index);
  return requests.refuse ? FALSE : TRUE;
}
inline std::vector<Request> take_requests() {
  std::lock_guard<std::mutex> g(requests.lock);
  std::vector<Request> out = std::move(requests.seen);
  requests.seen.clear();
  return out;
}

// Expression walks of output-control records, in order: the dependency registration
// asks for the whole text at once (no parse position), an evaluation walks the text
// item by item. Every walk answers an empty result (no input selected).
struct RocWalk {
  MEMIDX index;
  bool registration;
  bool operator==(const RocWalk&) const = default;
};
struct RocLog {
  std::mutex lock;
  std::vector<RocWalk> walks;
  std::vector<MEMIDX> queued;  // the evaluation walk's requests (tally_queue_evaluation_request)
};
inline RocLog roc_log;
inline int record_roc_walk(char* result, const char* source, MEMIDX index, const UNIT_ROC*, WORD* parsed, BOOL, BOOL,
                           TALLY_OBJECT_TYPE, const char*, int) {
  std::lock_guard<std::mutex> g(roc_log.lock);
  roc_log.walks.push_back({index, parsed == nullptr});
  if (parsed) *parsed = static_cast<WORD>(strlen(source));
  result[0] = '\0';
  return 1;
}
inline void record_roc_queued(TALLY_OBJECT_TYPE type, DEVIDX index) {
  std::lock_guard<std::mutex> g(roc_log.lock);
  if (type == TOOBJ_ROC) roc_log.queued.push_back(static_cast<MEMIDX>(index));
}
// The records registered (in order), the number of evaluations, the walk's requests.
inline std::vector<MEMIDX> roc_registrations() {
  std::lock_guard<std::mutex> g(roc_log.lock);
  std::vector<MEMIDX> out;
  for (const RocWalk& w : roc_log.walks)
    if (w.registration) out.push_back(w.index);
  return out;
}
inline size_t roc_evaluations() {
  std::lock_guard<std::mutex> g(roc_log.lock);
  size_t n = 0;
  for (const RocWalk& w : roc_log.walks) n += !w.registration;
  return n;
}
inline std::vector<MEMIDX> roc_queued() {
  std::lock_guard<std::mutex> g(roc_log.lock);
  return roc_log.queued;
}
inline void roc_log_clear() {
  std::lock_guard<std::mutex> g(roc_log.lock);
  roc_log.walks.clear();
  roc_log.queued.clear();
}

// The executive, the router table, the status devices, the configuration and
// communication waits (set), and the tally engine, once per program.
inline void tally_engine_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    tallystub::engine_ready();
    exec_init1();
    exec_init2();
    router_init();
    sdvalloc_init();
    statdev_init();
    for (int i = 0; i < 2; ++i) cfg_setup_wait_ctrl[i] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait");
    comm_wait_init();
    tally_init();
  });
}

// A message of the tally task's queue.
struct QueuedMessage {
  WORD code;
  DWORD type;
  DWORD index;
  bool operator==(const QueuedMessage&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const QueuedMessage& m) {
  return os << "{" << m.code << "," << m.type << "," << m.index << "}";
}
// Takes every message waiting for the tally task.
inline std::vector<QueuedMessage> drain_task_queue() {
  std::vector<QueuedMessage> out;
  for (;;) {
    WORD code = 0;
    DWORD body[60] = {};
    if (exec_message_pend(tally_task_no, &code, body, sizeof body, EXEC_PEND_POLL, nullptr) != EXEC_RET_MAILBOX_FULL)
      break;
    out.push_back({code, body[0], body[1]});
  }
  return out;
}

// Waits on the real clock for `done`, at most 10 s.
template <typename F>
bool eventually(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The task's wait as the tests drive it: a waiting message at once (costing
// `message_cost` ms of the test's clock), else the whole time-out passes on the clock.
inline std::atomic<LONG> message_cost{10};
inline RETURN_CODE driven_pend(TASKHDL task, WORD* type, void* body, WORD buflen, LONG timeout, LONG* elapsed) {
  const RETURN_CODE rc = exec_message_pend(task, type, body, buflen, EXEC_PEND_POLL, nullptr);
  const LONG spent = rc == EXEC_RET_MAILBOX_FULL ? message_cost.load() : timeout;
  fake_now += static_cast<DWORD>(spent);
  if (elapsed) *elapsed = spent;
  return rc == EXEC_RET_MAILBOX_FULL ? rc : EXEC_RET_TIMEOUT;
}

// Each test: the test's clock, the request stubs, empty lists, a fresh task state, the
// fatal switch off, and router "TQ<n>" with inputs and outputs; everything put back
// afterwards.
class TallyQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tally_engine_ready();
    saved_tick_ = exec_timer_tick;
    fake_now = 1000000;
    exec_timer_tick = fake_tick;
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    tally_queue_ops.request_evaluate = record_request;
    tally_task_ops.message_pend = driven_pend;
    tally_task_ops.delay = [](DWORD) {};
    requests.refuse = false;
    take_requests();
    tally_queue_init();
    tally_state_reset();
    drain_task_queue();
    tcb[tally_task_no].message_nodup = FALSE;  // every request is seen, repeats too
    gpi_rec::install();
    roc_log_clear();
    // Output control reaches the engine as the composition root wires it, except for
    // the expression walks and the evaluation walk's requests, which are recorded.
    router_hooks._GetResultTextRoc = record_roc_walk;
    router_hooks.tally_queue_evaluation_request = record_roc_queued;
    router_hooks.tally_queue_roc_debug_lock = tally_queue_roc_debug_lock;
    router_hooks.tally_queue_roc_debug_unlock = tally_queue_roc_debug_unlock;
    static int serial = 0;
    const std::string name = "TQ" + std::to_string(++serial);
    ASSERT_EQ(get_router_index(name.c_str(), &router_), RETVAL_CREATED);
    for (int i = 0; i < 3; ++i) {
      in_[i] = create_router_input(router_, ("IN" + std::to_string(i)).c_str(), 0, CM_CREATE_NEW, WORD_NONE);
      out_[i] = create_router_output(router_, ("OUT" + std::to_string(i)).c_str(), 0, OPT_SWITCH, CT_PREDEFINED,
                                     CM_CREATE_NEW, WORD_NONE);
      ASSERT_NE(in_[i], WORD_NONE);
      ASSERT_NE(out_[i], WORD_NONE);
    }
  }
  void TearDown() override {
    // Lists and queues go back to the pool before the router's records do.
    tally_queue_init();
    tally_state_reset();
    drain_task_queue();
    tcb[tally_task_no].message_nodup = TRUE;
    router_destroy(router_);
    if (roc_router_ != WORD_NONE) router_destroy(roc_router_);
    for (SDVIDX d : devices_) statdev_destroy(d);
    router_hooks = router_hooks_default;
    tally_queue_ops = tally_queue_ops_default;
    tally_task_ops = tally_task_ops_default;
    tally_hooks = tally_hooks_default;
    for (int flag : {71, 72, 73, 86, 111, 113, 115}) debug_flag[flag] = FALSE;
    debug_output_verbosity = 0;
    tally_queue_change_list_limit = 2000;
    tally_queue_change_list_timeout = 30000;
    tally_evaluate_all_repeat_count_value = 1;
    tally_evaluate_all_timer_value = 30000;
    tally_background_full_evaluate = FALSE;
    error_fatal = saved_fatal_;
    exec_timer_tick = saved_tick_;
  }

  // The update queue (1) or iteration queue (0) of a router input or output.
  static std::vector<Request> queue_of(bool output, MEMIDX io, WORD queue_type) {
    std::vector<Request> out;
    WORD position = WORD_NONE;
    for (int guard = 0; guard < 100000; ++guard) {
      WORD next = WORD_NONE;
      DEVIDX index = 0;
      TALLY_OBJECT_TYPE type = 0;
      const BOOL found = output ? router_IO_tally_next(queue_type, io, position, &next, &index, &type)
                                : router_input_tally_next(queue_type, io, position, &next, &index, &type);
      if (!found) break;
      out.emplace_back(type, index);
      if (next == WORD_NONE) break;
      position = next;
    }
    return out;
  }
  // Registers output control `roc` on router input i, as an evaluation reading it would.
  void depends(int i, DEVIDX roc) { _tally_queue_object_insert(1, in_[i], TIOBJ_RIN, roc, TOOBJ_ROC, __FILE__, __LINE__); }
  void changed(int i) { _tally_queue_change_list_update(in_[i], TIOBJ_RIN, __FILE__, __LINE__); }

  // n output-control records (text "k") on outputs of a virtual router of this unit,
  // in record order.
  std::vector<MEMIDX> roc_records(int n) {
    static int serial = 0;
    const std::string name = "TQOC" + std::to_string(++serial);
    roc_router_name_ = name;
    std::vector<MEMIDX> records;
    if (get_router_index(name.c_str(), &roc_router_) == RETVAL_FAIL ||
        !router_setup(roc_router_, 64, 64, ROUTER_MODEL_USER, 3, 1, 0, 0, FALSE, FALSE, TRUE, "")) {
      ADD_FAILURE() << "no router for the output controls";
      return records;
    }
    for (int i = 0; i < n; ++i) {
      const std::string output = "OC" + std::to_string(i);
      EXPECT_TRUE(router_control_setup(name.c_str(), output.c_str(), "k")) << output;
      const MEMIDX o = find_router_output(roc_router_, output.c_str(), FALSE, FALSE);
      auto* out = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, o, __FILE__, __LINE__));
      if (out == nullptr) {
        ADD_FAILURE() << output;
        continue;
      }
      records.push_back(out->vrouter_info);
      array_unlock_element(atp_router_output, __FILE__, __LINE__);
    }
    std::sort(records.begin(), records.end());
    roc_log_clear();
    return records;
  }
  // A display of this unit (three-colour unless `type` says otherwise), destroyed
  // after the test.
  SDVIDX status_device(SDTYPE type = SD_RDU_3COLOUR) {
    static int serial = 0;
    const std::string name = "TQSD" + std::to_string(++serial);
    const SDVIDX port = sdvalloc_port_create(name.c_str(), 1, 91, 2, sdvalloc_count);
    const SDVIDX index = port == SDVIDX_NULL ? port : sdvalloc_device_create(port);
    if (index == SDVIDX_NULL) {
      ADD_FAILURE() << "no status device " << name;
      return index;
    }
    statdev_clear(index);
    const std::string key = "3S" + name;
    EXPECT_TRUE(sname_insert(name.c_str(), index) && saddr_insert(key.c_str(), index) &&
                statdev_setup(index, 3, 2, 0, 0, 1, 0, 16, type))
        << name;
    devices_.push_back(index);
    return index;
  }
  // Writes the device's expression (text line 0).
  static void set_expression(SDVIDX device, const char* text) {
    STATUS_DEVICE* sd = _sdvalloc_lock(device, TRUE, __FILE__, __LINE__);
    ASSERT_NE(sd, nullptr);
    snprintf(sd->text[0], sizeof sd->text[0], "%s", text);
    _sdvalloc_unlock(device, __FILE__, __LINE__);
  }
  // Re-registrations of the device's dependencies so far (its evaluation count).
  static int registrations_of(SDVIDX device) {
    STATUS_DEVICE* sd = __sdvalloc_lockr(device, __FILE__, __LINE__);
    const int n = sd != nullptr ? sd->event[0] : -1;
    __sdvalloc_unlockr(device, __FILE__, __LINE__);
    return n;
  }

  MEMIDX router_ = WORD_NONE;
  MEMIDX roc_router_ = WORD_NONE;
  std::string roc_router_name_;
  std::vector<SDVIDX> devices_;
  MEMIDX in_[3] = {WORD_NONE, WORD_NONE, WORD_NONE};
  MEMIDX out_[3] = {WORD_NONE, WORD_NONE, WORD_NONE};

 private:
  DWORD (*saved_tick_)() = nullptr;
  BOOL saved_fatal_ = TRUE;
};

}  // namespace tallyq
