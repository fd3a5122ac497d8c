// The tally task: posting, start-up and the loop with its timers and walks (see
// tally.h). The general evaluation and the registration list are in tally_general.cpp.
#include "tally/tally.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/comm_change.h"
#include "comm/comm_wait.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "exec/handle.h"
#include "gpi/dio5311.h"
#include "platform/crash.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/routeroc.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_drivers.h"
#include "statdev/statdev_update.h"
#include "tally/exp.h"
#include "tally/tally_hooks.h"
#include "tally/tally_internal.h"
#include "tally/tally_options.h"
#include "tally/tally_sdr.h"
#include "tally/trace2.h"
#include "tally/trace.h"
#include "tally/tallyque.h"

// TASK_NONE until tally_init assigns a number. The posting functions test it and return without
// sending, so they may be called before the task exists.
TASKHDL tally_task_no = TASK_NONE;
TASKHDL refresh_task_no = TASK_NONE;
BOOL tally_task_running = FALSE;
// tally_state_reset sets -1, and tally_task_startup writes a time stamp only when it finds 0 here,
// so -1 passes through start-up unchanged.
LONG tally_start_time = -1;
TALLY_EVENT_COUNTERS tally_event;
DWORD tally_task_thread_id = 0;

namespace {

constexpr int DBG_TRACE_CHG = 37;    // "5 - Trace Changes"
constexpr int TALLY_DBG_TLYQ = 71;         // "7 - TlyQ Debug"
constexpr int DBG_BGND_OFF = 72;     // "8 - TlyQ Bgnd off"
constexpr int DBG_RECOMM_OFF = 73;   // "9 - TlyQ ReComm off"
constexpr int DBG_SHOW_EVAL = 115;   // "3 - Show normal tly-eval"
constexpr LONG HOLDOFF_POLL = 50;
constexpr LONG IDLE_TIMEOUT = 500;
constexpr WORD MESSAGE_BUFFER = 240;

HANDLE tally_wait_event = nullptr;
// No code here enters one of the two sections while holding the other, so they have no lock order
// to keep. A change that nests them has to set one.
CRITICAL_SECTION cs_tally_holdoff;
CRITICAL_SECTION cs_tally_event;
// Lets tally_init run again without making the event, the semaphores and the critical sections a
// second time.
bool sync_made = false;

// Under cs_tally_holdoff.
LONG tally_holdoff = 0;
LONG tally_holdoff_gtick = 0;
// Under cs_tally_event: pending counts, the all-device timer, the pending rerun timer.
DWORD tally_message_event[MAX_EXECMSG_CODE];
LONG tally_evaluate_all_timer = 0;
LONG tally_evaluate_all_repeat_count = 0;
LONG tally_evaluate_all_gtick = 0;
LONG tally_pending_timer = 0;
LONG tally_pending_gtick = 0;
// The task's own.
LONG tally_single_timer = 0;
LONG tally_single_gtick = 0;
LONG tally_name_migrate_time = 0;
LONG tally_name_migrate_time_gtick = 0;

enum Walk : WORD { WALK_IDLE = 0, WALK_STARTING = 1, WALK_GOING = 2 };
Walk update_walk = WALK_IDLE;
// Both walk states are changed by the task as it steps. Other threads ask for a walk by message or
// through the all-device timer instead of setting these.
Walk evaluation_walk = WALK_IDLE;

// Assigned as a whole to restart a scan, so that `done` goes back to FALSE together with the
// position.
const STATDEV_SCAN_CTRL tally_evaluation_statdev_index_init = {0xFFFFFFFF, 0xFFFF, FALSE};
STATDEV_SCAN_CTRL tally_evaluation_statdev_index_req = tally_evaluation_statdev_index_init;
// The background round has cursors of its own, so it resumes where it stopped after a fast walk,
// which moves the _req pair.
STATDEV_SCAN_CTRL tally_evaluation_statdev_index_bgnd = tally_evaluation_statdev_index_init;
MEMIDX tally_evaluation_roc_index_req = 0;
MEMIDX tally_evaluation_roc_index_bgnd = 0;

// A message kept through a hold-off.
struct TallyMessage {
  WORD code;
  DWORD type;
  DWORD index;
  // Compares code, type and index. hold_message relies on this to keep requests for two devices
  // apart while storing a repeated request for one device once.
  bool operator==(const TallyMessage&) const = default;
};
std::vector<TallyMessage> deferred;

class CsHold {
 public:
  // Leaving the section in the destructor covers the early returns taken under the lock, as in
  // all_device_timer.
  explicit CsHold(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~CsHold() { LeaveCriticalSection(cs_); }
  CsHold(const CsHold&) = delete;
  CsHold& operator=(const CsHold&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

void send_body(WORD code, DWORD type, DWORD index) {
  // The type goes first and the index second. tally_task_turn copies them out at the same offsets,
  // so the two places must change together.
  const DWORD body[2] = {type, index};
  exec_message_send(tally_task_no, code, body, sizeof body);
}

// The hold-off after the time since its stamp; TRUE while it still runs.
bool holdoff_update() {
  CsHold hold(&cs_tally_holdoff);
  if (tally_holdoff > 0) {
    // Charges the time spent waiting for a message against the hold-off. This is the only place
    // that counts it down; holdoff_running merely looks, so choosing a time-out does not shorten
    // it.
    tally_holdoff -= exec_elapsed_time(&tally_holdoff_gtick);
    if (tally_holdoff <= 0) tally_holdoff = 0;
  }
  return tally_holdoff > 0;
}

bool holdoff_running() {
  CsHold hold(&cs_tally_holdoff);
  return tally_holdoff > 0;
}

// Lowers the pending counts after a pass: above 1 to 1, 1 to 0.
void pending_counts_lower() {
  CsHold hold(&cs_tally_event);
  for (WORD code : {EXECMSG_EVALUATE_ALL, EXECMSG_EVALUATE_NONSTATIC})
    tally_message_event[code] = tally_message_event[code] > 1 ? 1 : 0;
}

void evaluation_pass() {
  // The counts are lowered before the work, not after it. A change posted while the pass runs
  // raises the count again and so gets another pass; lowering at the end could wipe out that
  // request.
  pending_counts_lower();
  ++tally_event.passes;
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  trace_all_onair();
  trace_all_tally_areas();
  // Wakes tally_wait callers only after the change list and both traces are finished.
  tally_wait_end();
}

// ---- Walks ----

// One step of a fast walk in state 1 or 2; the next state.
template <typename SdvStep, typename RocStep>
Walk fast_walk_step(Walk state, SdvStep sdv_step, RocStep roc_step, const char* completed) {
  bool sdv_done;
  bool roc_done;
  // The first step always advances both lists and passes TRUE to the device step. The router step
  // has no such argument and goes on from the index it finds.
  if (state == WALK_STARTING) {
    sdv_done = sdv_step(&tally_evaluation_statdev_index_req, TRUE);
    roc_done = roc_step(&tally_evaluation_roc_index_req);
    return sdv_done && roc_done ? WALK_IDLE : WALK_GOING;
  }
  // A list that has ended is not stepped again, which would begin it anew: `done` marks the end
  // for devices, index 0 for routers. With the devices done and the router index at 7, only
  // roc_step runs, and the walk ends when it returns true.
  sdv_done = tally_evaluation_statdev_index_req.done || sdv_step(&tally_evaluation_statdev_index_req, FALSE);
  roc_done = tally_evaluation_roc_index_req == 0 || roc_step(&tally_evaluation_roc_index_req);
  if (!(sdv_done && roc_done)) return WALK_GOING;
  if (debug_flag[TALLY_DBG_TLYQ] || debug_flag[DBG_SHOW_EVAL]) dbg_printf("%s", completed);
  return WALK_IDLE;
}

void walk_step() {
  // The debug flag also leads into this branch. With both walks idle nothing is done before the
  // return, which is how the flag stops the background round below.
  if (debug_flag[DBG_BGND_OFF] || update_walk != WALK_IDLE || evaluation_walk != WALK_IDLE) {
    if (update_walk != WALK_IDLE) {
      if (update_walk == WALK_STARTING && debug_flag[TALLY_DBG_TLYQ]) dbg_printf("\nRefreshing all update queues ");
      update_walk = fast_walk_step(update_walk, statdev_update_refresh_next, roc_update_refresh_next,
                                   "\nAll tally update queue refresh completed ");
    } else if (evaluation_walk != WALK_IDLE) {
      if (evaluation_walk == WALK_STARTING && debug_flag[TALLY_DBG_TLYQ]) {
        LONG remaining;
        {
          CsHold hold(&cs_tally_event);
          // Copied under the lock so that the slower debug output runs without it. The timer
          // lowers the count before it starts a walk: a request for 3 leaves 2 at the first walk,
          // printed as 3 - 2 = 1 of 3.
          remaining = tally_evaluate_all_repeat_count;
        }
        dbg_printf("\nRefreshing all evaluation queues repeat count=%d of %d ",
                   static_cast<int>(tally_evaluate_all_repeat_count_value - remaining),
                   static_cast<int>(tally_evaluate_all_repeat_count_value));
      }
      evaluation_walk = fast_walk_step(evaluation_walk, statdev_evaluation_refresh_next, roc_evaluation_refresh_next,
                                       "\nAll tally evaluation queue refresh completed ");
    }
    return;
  }
  // One background step for each call, on the _bgnd cursors. The option decides whether the round
  // evaluates the entries or only refreshes their update queues.
  if (tally_background_full_evaluate) {
    statdev_evaluation_refresh_next(&tally_evaluation_statdev_index_bgnd, FALSE);
    roc_evaluation_refresh_next(&tally_evaluation_roc_index_bgnd);
  } else {
    statdev_update_refresh_next(&tally_evaluation_statdev_index_bgnd, FALSE);
    roc_update_refresh_next(&tally_evaluation_roc_index_bgnd);
  }
}

void start_evaluation_walk() {
  evaluation_walk = WALK_STARTING;
  ++tally_event.walks_started;
}

// ---- Messages ----

void handle_message(const TallyMessage& m) {
  switch (m.code) {
    case EXECMSG_SINGLE_EVALUATION_REQUEST:
      if (m.type == EXP_STATDEV) {
        // Both prelocks enclose the evaluation and are given back in reverse order. An exit added
        // between them must release both.
        statdev_drivers_evaluation_prelock(TRUE);
        dio5311_prelock(TRUE);
        __tally_single(m.index, nullptr, __FILE__, __LINE__);
        dio5311_prelock(FALSE);
        statdev_drivers_evaluation_prelock(FALSE);
      } else if (m.type == EXP_ROPC) {
        roc_evaluate_single(static_cast<MEMIDX>(m.index));
      }
      break;
    case EXECMSG_EVALUATE_ALL:
      // Lowered first for the same reason as in evaluation_pass: a post that arrives during the
      // long general evaluation must still count as pending afterwards.
      pending_counts_lower();
      ++tally_event.passes;
      tally_general(TRUE);
      comm_change_update(EXP_NULL, 0xFFFF);
      _tally_queue_change_list_execute(__FILE__, __LINE__);
      tally_wait_end();
      break;
    case EXECMSG_EVALUATE_NONSTATIC:
      evaluation_pass();
      break;
    case EXECMSG_UPDATE_T00BJ:
      // A request names one device only when both the type and the index are set. EXP_NULL or
      // 0xFFFF means everything, which is spread over many turns as a walk instead of being done
      // here.
      if (m.type != EXP_NULL && m.index != 0xFFFF)
        tally_single_update(static_cast<UNIT_TYPE>(m.type), m.index);
      else if (!debug_flag[DBG_BGND_OFF])
        update_walk = WALK_STARTING;
      break;
    case EXECMSG_EVALUATE_T00BJ:
      if (m.type != EXP_NULL && m.index != 0xFFFF) {
        dbg_printf("\nsingle device evaluation requested (%d,%d) ", static_cast<int>(m.type),
                   static_cast<int>(m.index));
        tally_single_evaluate(static_cast<UNIT_TYPE>(m.type), m.index);
      } else if (!debug_flag[DBG_BGND_OFF]) {
        if (debug_flag[DBG_SHOW_EVAL]) dbg_printf("\nGeneral evaluation procedure requested ");
        start_evaluation_walk();
      }
      break;
    case EXECMSG_UPDATE_T00BJ_TEST:
      // Unlike the ordinary request above, the test request starts its walk even when DBG_BGND_OFF
      // is set.
      update_walk = WALK_STARTING;
      break;
    case EXECMSG_EVALUATE_T00BJ_TEST:
      start_evaluation_walk();
      dbg_printf("\nGeneral evaluation procedure test ");
      break;
    case EXECMSG_EVALUATE_ONAIR_TRACE:
      trace_all_onair();
      trace_all_tally_areas();
      break;
    default:
      ++tally_event.dropped;
      REPORT_ERROR(RPT_FATAL, "");
  }
}

// A message received while the hold-off runs. Passes survive in the pending counts;
// the other requests are kept, once each, for the end of the hold-off (dropping them
// would leave a take unmade or a display stale until some later change).
void hold_message(const TallyMessage& m) {
  const bool pass = m.code == EXECMSG_EVALUATE_ALL || m.code == EXECMSG_EVALUATE_NONSTATIC;
  // Depends on the numeric order of the message codes. A new request code outside this range would
  // be dropped during a hold-off, even if handle_message had a case for it.
  const bool known = m.code >= EXECMSG_SINGLE_EVALUATION_REQUEST && m.code <= EXECMSG_EVALUATE_ONAIR_TRACE;
  if (pass || !known) {
    ++tally_event.dropped;
    return;
  }
  if (std::find(deferred.begin(), deferred.end(), m) == deferred.end()) {
    deferred.push_back(m);
    ++tally_event.deferred;
  }
}

// ---- Time-out work ----

void all_device_timer() {
  bool start = false;
  bool repeat = false;
  {
    CsHold hold(&cs_tally_event);
    if (debug_flag[DBG_BGND_OFF]) {
      tally_evaluate_all_timer = 0;
      return;
    }
    if (tally_evaluate_all_timer <= 0) return;
    tally_evaluate_all_timer -= exec_elapsed_time(&tally_evaluate_all_gtick);
    if (tally_evaluate_all_timer > 0) return;
    // The previous walk is still going, so the timer is set again without using up a repeat.
    // Otherwise a slow walk would swallow the repeats that were asked for.
    if (evaluation_walk != WALK_IDLE) {
      tally_evaluate_all_timer = tally_evaluate_all_timer_value;
    } else if (tally_evaluate_all_repeat_count >= 1) {
      // With a repeat count of 2, the first lapse starts a walk and leaves 1, the second starts
      // another and leaves 0, and the third finds 0 and stops the timer.
      start = true;
      tally_evaluate_all_timer = tally_evaluate_all_timer_value;
      --tally_evaluate_all_repeat_count;
      repeat = true;
    } else {
      tally_evaluate_all_timer = 0;
    }
  }
  if (start) start_evaluation_walk();
  if (debug_flag[DBG_SHOW_EVAL])
    dbg_printf(repeat ? "\nGeneral evaluation procedure being repeated "
                      : "\nGeneral evaluation procedure repeats completed ");
}

}  // namespace

// ---- Start-up ----

BOOL tally_init() {
  tally_queue_init();
  if (!sync_made) {
    // A manual-reset event, initially not set: once a pass sets it, it releases every waiter and
    // stays set until ResetEvent.
    tally_wait_event = CreateEvent(nullptr, TRUE, FALSE, "tally_wait");
    SDRwait_semaphore = CreateSemaphore(nullptr, 0, 1, "SDRwait");
    if (SDRwait_semaphore == nullptr) REPORT_ERROR(RPT_FATAL, "");
    InitializeCriticalSection(&cs_tally_holdoff, 60);
    InitializeCriticalSection(&cs_tally_event, 61);
    refresh_semaphore = CreateSemaphore(nullptr, 0, 65535, "refresh_semaphore");
    if (refresh_semaphore == nullptr) REPORT_ERROR(RPT_FATAL, "");
    rws_init(&refresh_list_rws, "sdv_refresh_list", 46);
    sync_made = true;
  }
  // Has to follow the block above, because the reset enters both critical sections. It runs on
  // each call, while the objects and the task number are made once.
  tally_state_reset();
  if (tally_task_no == TASK_NONE) {
    tally_task_no = exec_task_assign();
    if (tally_task_no != TASK_NONE) exec_message_setup_ex(tally_task_no, TRUE, TRUE);
  }
  return TRUE;
}

void tally_state_reset() {
  {
    CsHold hold(&cs_tally_holdoff);
    tally_holdoff = 0;
  }
  {
    CsHold hold(&cs_tally_event);
    std::fill(std::begin(tally_message_event), std::end(tally_message_event), 0);
    tally_evaluate_all_timer = 0;
    tally_evaluate_all_repeat_count = 0;
    tally_pending_timer = 0;
  }
  tally_start_time = -1;
  tally_task_running = FALSE;
  tally_update_list_clear();
  deferred.clear();
  update_walk = evaluation_walk = WALK_IDLE;
  tally_index_clear();
  tally_single_timer = tally_single_time;
  tally_single_gtick = exec_time_stamp();
  tally_name_migrate_time = TALLY_NAME_MIGRATE_PERIOD;
  tally_name_migrate_time_gtick = exec_time_stamp();
  tally_event_clear();
  if (tally_wait_event != nullptr) ResetEvent(tally_wait_event);
}

void tally_setup() {
  // A second set-up (a later configuration load) must not start a second thread on the
  // task's number.
  static std::atomic<bool> tally_task_created{false};
  // The number comes from tally_init, which must therefore have run before this.
  if (tally_task_no == TASK_NONE) {
    REPORT_ERROR(RPT_FATAL, "");
  } else if (!tally_task_created.exchange(true)) {
    // The stack grows with the permitted expression complexity: a handler stack of 8192 and a
    // complexity of 4 would give 32768 bytes.
    const DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity;
    exec_task_create2(tally_task_no, tally_task, stack, tally_task_priority_high ? 0 : 1, 0, 0, FALSE, __FILE__,
                      __LINE__);
  }
  // Here the task number itself guards against a second thread. If no number could be assigned it
  // stays TASK_NONE, and a later call tries again.
  if (refresh_task_no == TASK_NONE) {
    refresh_task_no = exec_task_assign();
    if (refresh_task_no == TASK_NONE) {
      REPORT_ERROR(RPT_FATAL, "");
      return;
    }
    exec_task_create(refresh_task_no, refresh_task, 4096, 2, 0, 0, __FILE__, __LINE__);
  }
}

// ---- Posting ----

void _tally_calc_post(WORD tally_change_origin, const char* filename, int line) {
  // Origins above 2 are counted in slot 0, which keeps the index inside the array.
  ++tally_event.calc_post[tally_change_origin <= 2 ? tally_change_origin : 0];
  if (debug_flag[DBG_TRACE_CHG] && (debug_output_verbosity & 0x01))
    dbg_printf("\nTLY1: change found (%s-%d)", extract_filename(filename), line);
  // A change seen before the task runs needs no message, since start-up ends with a general
  // evaluation.
  if (!tally_task_running || tally_task_no == TASK_NONE) return;
  if (tally_change_origin != 1) return;
  if (debug_flag[DBG_TRACE_CHG]) dbg_printf("\ntallyStatusChange %s-%d ", extract_filename(filename), line);
  DWORD before;
  {
    CsHold hold(&cs_tally_event);
    // Takes the count as it was before this post. The count is raised even when no message
    // follows, because an idle turn of the task runs a pass whenever it is not zero.
    before = tally_message_event[EXECMSG_EVALUATE_NONSTATIC]++;
  }
  if (tally_hooks.ExtPortTrafficBusy(0)) {
    ++tally_event.nonstatic_withheld;
    if (debug_flag[DBG_TRACE_CHG]) dbg_printf("\ntally change not posted: configuration in progress ");
    return;
  }
  // At most two messages are sent for a burst: one may already be in work, and the second covers
  // changes made since. Three quick posts find 0, 1 and 2, so the third is not sent. The first
  // pass lowers the count from 3 to 1, the second from 1 to 0.
  if (before <= 1) {
    ++tally_event.nonstatic_sent;
    exec_message_send(tally_task_no, EXECMSG_EVALUATE_NONSTATIC, nullptr, 0);
    if (debug_flag[DBG_TRACE_CHG]) dbg_printf("(sent) ");
  } else {
    ++tally_event.nonstatic_withheld;
    if (debug_flag[DBG_TRACE_CHG]) {
      dbg_printf("(not sent cnt=%d) ", static_cast<int>(before + 1));
      dbg_printf("\nDuplicate status change message not posted ");
    }
  }
}

void _tally_calc_post2(WORD tally_change_origin, const char*, int line) {
  ++tally_event.calc_post2;
  if (tally_task_no == TASK_NONE) return;
  _tally_calc_post(tally_change_origin, __FILE__, line);
}

void tally_single_evaluation_request(UNIT_TYPE display_type, SDVIDX device_index) {
  if (tally_task_no == TASK_NONE) return;
  send_body(EXECMSG_SINGLE_EVALUATION_REQUEST, display_type, device_index);
}

void tally_evaluate_request(UNIT_TYPE display_type, DEVIDX device_index, BOOL force) {
  if (display_type != EXP_NULL) statdev_index_is_valid(display_type, device_index, TRUE);
  if (debug_flag[DBG_SHOW_EVAL]) dbg_printf("\nTally full evaluate refresh request ");
  // A request made while the configuration is busy is dropped, not postponed; `force` is the way
  // past this test.
  if (!force && cfgbuf_activity()) {
    if (debug_flag[DBG_TRACE_CHG]) dbg_printf("(busy) ");
    return;
  }
  if (tally_task_no == TASK_NONE) return;
  send_body(EXECMSG_EVALUATE_T00BJ, display_type, device_index);
}

void tally_update_queue_refresh_test_request() {
  if (debug_flag[DBG_TRACE_CHG] && (debug_output_verbosity & 0x01))
    dbg_printf("\nTally update queue refresh test request ");
  if (tally_task_no != TASK_NONE) exec_message_send(tally_task_no, EXECMSG_UPDATE_T00BJ_TEST, nullptr, 0);
}

void tally_evaluate_test_request() {
  if (debug_flag[DBG_TRACE_CHG] && (debug_output_verbosity & 0x01))
    dbg_printf("\nTally full evaluate refresh test request ");
  if (tally_task_no != TASK_NONE) exec_message_send(tally_task_no, EXECMSG_EVALUATE_T00BJ_TEST, nullptr, 0);
}

void tally_onair_trace_request(BOOL force) {
  if (debug_flag[DBG_TRACE_CHG]) dbg_printf("\nOnair Trace requested ");
  if (!force && cfgbuf_busy2()) {
    if (debug_flag[DBG_TRACE_CHG]) dbg_printf("(busy) ");
    return;
  }
  if (tally_task_no != TASK_NONE) exec_message_send(tally_task_no, EXECMSG_EVALUATE_ONAIR_TRACE, nullptr, 0);
}

void tally_hold(BOOL hold) {
  if (hold) {
    CsHold held(&cs_tally_holdoff);
    // Each call with TRUE stamps the time anew and sets the full hold-off, so repeated calls
    // extend it.
    tally_holdoff_gtick = exec_time_stamp();
    tally_holdoff = tally_holdoff_time;
    return;
  }
  {
    CsHold held(&cs_tally_holdoff);
    tally_holdoff = 0;
  }
  // Asks for a pass at once to catch up on changes made during the hold-off, whose pass messages
  // hold_message did not keep.
  _tally_calc_post(1, __FILE__, __LINE__);
}

void tally_evaluate_all_request(BOOL request, const char* cfile, int line) {
  if (!request || debug_flag[DBG_RECOMM_OFF]) return;
  {
    CsHold hold(&cs_tally_event);
    // Every request starts the delay and the repeat count afresh, so a burst leads to one series
    // of walks. With a timer value of 3000, requests at 0 and 2000 give the first walk at about
    // 5000.
    tally_evaluate_all_gtick = exec_time_stamp();
    tally_evaluate_all_timer = tally_evaluate_all_timer_value;
    tally_evaluate_all_repeat_count = tally_evaluate_all_repeat_count_value;
  }
  if (debug_flag[TALLY_DBG_TLYQ]) dbg_printf("\nall-device evaluation request %s-%d ", extract_filename(cfile), line);
}

void tally_pending_set() {
  CsHold hold(&cs_tally_event);
  // A further call before the delay is over pushes the rerun back. When it lapses, tally_task_turn
  // executes only the change list, not a whole pass.
  tally_pending_gtick = exec_time_stamp();
  tally_pending_timer = TALLY_PENDING_DELAY;
}

void tally_index_clear() {
  tally_evaluation_statdev_index_req = tally_evaluation_statdev_index_init;
  tally_evaluation_statdev_index_bgnd = tally_evaluation_statdev_index_init;
  tally_evaluation_roc_index_req = 0;
  tally_evaluation_roc_index_bgnd = 0;
  if (debug_flag[TALLY_DBG_TLYQ]) dbg_printf("\ntally_index_clear ");
}

void tally_event_clear() {
  for (auto& n : tally_event.calc_post) n = 0;
  for (std::atomic<DWORD>* n : {&tally_event.calc_post2, &tally_event.nonstatic_sent, &tally_event.nonstatic_withheld,
                                &tally_event.passes, &tally_event.deferred, &tally_event.dropped,
                                &tally_event.walks_started})
    *n = 0;
}

DWORD tally_pending_count(WORD code) {
  if (code >= MAX_EXECMSG_CODE) return 0;
  CsHold hold(&cs_tally_event);
  return tally_message_event[code];
}

// ---- Waiting for a pass ----

void tally_wait_start() { ResetEvent(tally_wait_event); }
// Call tally_wait_start before causing the change to be waited for. The event stays set after a
// pass, so without the reset this returns at once on account of an earlier one. There is no
// time-out: if no pass follows, the caller stays blocked.
void tally_wait() { _WaitForSingleObject(tally_wait_event, INFINITE, __FILE__, __LINE__); }
void tally_wait_end() { SetEvent(tally_wait_event); }

// ---- The task ----

const TALLY_TASK_OPS tally_task_ops_default = {.message_pend = exec_message_pend, .delay = Sleep};
// The task waits and sleeps through this table, so replacing its entries lets a turn run without a
// real mailbox or delay.
TALLY_TASK_OPS tally_task_ops = tally_task_ops_default;

void tally_task_startup() {
  tally_index_clear();
  tally_task_thread_id = GetCurrentThreadId();
  // Nothing may be evaluated before the configuration is set up, so this wait comes ahead of the
  // general evaluation below.
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(-1);
  tally_name_migrate_time = TALLY_NAME_MIGRATE_PERIOD;
  tally_name_migrate_time_gtick = exec_time_stamp();
  if (__atomic_load_n(&tally_start_time, __ATOMIC_SEQ_CST) == 0)
    __atomic_store_n(&tally_start_time, exec_time_stamp(), __ATOMIC_SEQ_CST);
  tally_task_ops.delay(20);
  // The report set-up is meant for the task's own thread and is skipped when start-up is called
  // from another one.
  if (tally_task_no != TASK_NONE && exec_task_no(pthread_self()) == tally_task_no)
    _exec_task_report_setup2(tally_task_no, __FILE__, __LINE__);
  // Set before the general evaluation: from here on _tally_calc_post records changes, so one that
  // arrives during the evaluation gets a pass afterwards. Set later, that change would be ignored.
  tally_task_running = TRUE;
  tally_single_timer = tally_single_time;
  tally_single_gtick = exec_time_stamp();
  {
    CsHold hold(&cs_tally_event);
    tally_pending_timer = 0;
    tally_evaluate_all_timer = 0;
  }
  tally_general(TRUE);
  comm_change_update(EXP_NULL, 0xFFFF);
  update_walk = evaluation_walk = WALK_IDLE;
  dbg_thread_register1(tally_task_thread_id);
}

void tally_task_turn() {
  tally_refresh_execute();
  LONG timeout = IDLE_TIMEOUT;
  // The time-out sets the pace of the work: short polls notice the end of a hold-off, a walk takes
  // its steps at the configured interval, and otherwise the task mostly sleeps.
  if (holdoff_running())
    timeout = HOLDOFF_POLL;
  else if (update_walk != WALK_IDLE || evaluation_walk != WALK_IDLE)
    timeout = tally_evaluate_all_interval;
  WORD code = 0;
  // Cleared on every turn, so that bytes no message fills read as 0 when type and index are copied
  // out.
  BYTE body[MESSAGE_BUFFER] = {};
  LONG waited = 0;
  const RETURN_CODE rc = tally_task_ops.message_pend(tally_task_no, &code, body, sizeof body, timeout, &waited);
  // Despite its name, this return code is the one that means a message was received.
  const bool received = rc == EXEC_RET_MAILBOX_FULL;
  TallyMessage message{code, 0, 0};
  if (received) {
    memcpy(&message.type, body, sizeof message.type);
    memcpy(&message.index, body + sizeof message.type, sizeof message.index);
  }
  // During a hold-off the turn ends here: the message is kept or dropped, and neither timers nor
  // walks advance.
  if (holdoff_update()) {
    if (received) hold_message(message);
    return;
  }
  if (!deferred.empty()) {
    // Kept requests are moved out before they are handled, and they go ahead of this turn's own
    // message, which preserves the order of arrival.
    const std::vector<TallyMessage> kept = std::move(deferred);
    deferred.clear();
    for (const TallyMessage& m : kept) handle_message(m);
  }
  tally_name_migrate_time -= exec_elapsed_time(&tally_name_migrate_time_gtick);
  if (tally_name_migrate_time <= 0) {
    trace_and_migrate_names();
    tally_name_migrate_time = TALLY_NAME_MIGRATE_PERIOD;
  }
  bool rerun = false;
  {
    CsHold hold(&cs_tally_event);
    if (tally_pending_timer > 0) {
      tally_pending_timer -= exec_elapsed_time(&tally_pending_gtick);
      if (tally_pending_timer <= 0) {
        tally_pending_timer = 0;
        rerun = true;
      }
    }
  }
  // Run after the lock is left, since posting threads need cs_tally_event and would otherwise wait
  // for the whole list.
  if (rerun) _tally_queue_change_list_execute(__FILE__, __LINE__);
  bool marked = false;
  if (received) {
    // A steady stream of messages would leave no idle turns. Once tally_single_time has passed, a
    // turn with a message is marked and also does timer and walk work, so that walks still
    // progress.
    tally_single_timer -= exec_elapsed_time(&tally_single_gtick);
    if (tally_single_timer <= 0) {
      tally_single_timer = tally_single_time;
      marked = true;
    }
  }
  if (!received || marked) {
    bool owed;
    {
      CsHold hold(&cs_tally_event);
      owed = tally_message_event[EXECMSG_EVALUATE_ALL] != 0 || tally_message_event[EXECMSG_EVALUATE_NONSTATIC] != 0;
    }
    all_device_timer();
    // Only a turn without a message makes up an owed pass; this covers posts withheld during
    // configuration and passes dropped in a hold-off. It returns before walk_step, so owed passes
    // go ahead of walks.
    if (!received && owed) {
      evaluation_pass();
      return;
    }
    walk_step();
  }
  if (received) handle_message(message);
}

DWORD tally_task(void*) {
  tally_task_startup();
  do {
    tally_task_turn();
  } while (!exec_task_return(tally_task_no));
  return 0;
}
