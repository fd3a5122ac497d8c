// Test support of the dependency queues, the change list and the tally task: the
// executive, the router table and the tally engine started once per program; a clock
// of the test's own behind every executive stamp; recording stubs of the evaluation
// requests; a router with inputs and outputs per test; and a driver for the task's
// turns whose waits advance the test's clock instead of waiting.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "comm/comm_wait.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "gpi/gpi_standin.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router.h"
#include "router/router_standin_roc.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_standin_tally.h"
#include "support/tally_change_list.h"
#include "tally/tally.h"
#include "tally/tally_hooks.h"
#include "tally/tally_options.h"
#include "tally/tally_standin.h"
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

// The executive, the router table, the configuration and communication waits (set),
// and the tally engine, once per program.
inline void tally_engine_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    tallystub::engine_ready();
    exec_init1();
    exec_init2();
    router_init();
    sdvalloc_init();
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
    gpi_standin_calls_clear();
    roc_standin_calls_clear();
    statdev_refresh_records_clear();
    tally_standin_clear();
    router_standin_roc_records = 0;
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
    statdev_standin_update_devices.clear();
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

  MEMIDX router_ = WORD_NONE;
  MEMIDX in_[3] = {WORD_NONE, WORD_NONE, WORD_NONE};
  MEMIDX out_[3] = {WORD_NONE, WORD_NONE, WORD_NONE};

 private:
  DWORD (*saved_tick_)() = nullptr;
  BOOL saved_fatal_ = TRUE;
};

}  // namespace tallyq
