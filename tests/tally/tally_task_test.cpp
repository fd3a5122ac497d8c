// The tally task: coalescing of status changes, configuration traffic, hold-offs (with
// the requests kept through them), bad messages, the first turn's registrations, the
// all-device timer, the fast and background walks, and the real task on its own thread.
// Turns are driven on the test's clock: a wait that finds no message lets its whole
// time-out pass on that clock.
#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/driver_table_fake.h"
#include "router/routerio_tally.h"
#include "tally/trace2.h"
#include "tally_queue_support.h"

namespace QMX_UNITY_ID {
using namespace ::tallyq;

namespace tallyq {
namespace {

using tallytest::count_of;
using tallytest::Stdout;

constexpr DEVIDX A = 0x11;

class TallyTaskTest : public TallyQueueTest {
 protected:
  void SetUp() override {
    TallyQueueTest::SetUp();
    tally_task_running = TRUE;
  }
  void TearDown() override {
    test_drivers().clear();
    trace2_init();
    TallyQueueTest::TearDown();
  }
  // Output 2 becomes a destination of area 1, type 1 (nothing routed to it, so the
  // result does not change); the task's next tally-area trace marks it status
  // required. The request the assignment posts is taken off the queue.
  void area_destination() {
    trace2_init();
    tally_output_assign2(0, 0, router_, out_[2], TRUE, TRUE);
    router_output_set_status_required(out_[2], FALSE);
    drain_task_queue();
  }
  // Turns until the test's clock has moved on by ms.
  static void run_for(LONG ms) {
    const DWORD end = fake_now + static_cast<DWORD>(ms);
    while (static_cast<LONG>(end - fake_now.load()) > 0) tally_task_turn();
  }
};

// While the External Interface Port reports configuration traffic a change posts
// nothing, but its count makes the next time-out run the change list.
TEST_F(TallyTaskTest, ConfigurationTrafficDefersThePassToTheNextTimeOut) {
  tally_hooks.ExtPortTrafficBusy = [](WORD) -> BOOL { return TRUE; };
  area_destination();
  depends(0, A);
  changed(0);
  EXPECT_TRUE(exec_message_queue_empty(tally_task_no));
  EXPECT_EQ(tally_pending_count(EXECMSG_EVALUATE_NONSTATIC), 1u);
  const DWORD before = fake_now;
  tally_task_turn();
  EXPECT_EQ(fake_now - before, 500u);  // a time-out
  EXPECT_EQ(take_requests(), (std::vector<Request>{{TOOBJ_ROC, A}}));
  EXPECT_EQ(tally_event.passes, 1u);
  EXPECT_EQ(tally_pending_count(EXECMSG_EVALUATE_NONSTATIC), 0u);
  EXPECT_TRUE(router_output_status_required(out_[2]));  // the tally-area trace ran
}

// Posts while the task is busy: a third post is only counted; handling the first
// message leaves one more pass owed, served by the second message when another message
// stood between the two, else at the next time-out.
struct CoalesceCase {
  const char* name;
  bool message_between;
  size_t queued;  // messages waiting after the posts
};

TEST_F(TallyTaskTest, ThreePostsMakeExactlyTwoPasses) {
  const CoalesceCase cases[] = {{"posts back to back", false, 1}, {"a trace request between", true, 3}};
  for (const CoalesceCase& c : cases) {
    SCOPED_TRACE(c.name);
    tally_state_reset();
    tally_task_running = TRUE;
    tcb[tally_task_no].message_nodup = TRUE;
    _tally_calc_post(1, __FILE__, __LINE__);
    if (c.message_between) tally_onair_trace_request(TRUE);
    _tally_calc_post(1, __FILE__, __LINE__);
    _tally_calc_post(1, __FILE__, __LINE__);
    EXPECT_EQ(tcb[tally_task_no].message_count, c.queued);
    EXPECT_EQ(tally_pending_count(EXECMSG_EVALUATE_NONSTATIC), 3u);
    EXPECT_EQ(tally_event.nonstatic_withheld, 1u);
    run_for(5000);
    EXPECT_EQ(tally_event.passes, 2u);
    EXPECT_EQ(tally_pending_count(EXECMSG_EVALUATE_NONSTATIC), 0u);
  }
}

// A hold-off renewed every 100 ms for 2 s holds every pass back; the pass owed follows
// once it has run out.
TEST_F(TallyTaskTest, AHoldOffRenewedForTwoSecondsHoldsThePassBack) {
  depends(0, A);
  changed(0);
  for (int i = 0; i < 20; ++i) {
    tally_hold(TRUE);
    run_for(100);
  }
  EXPECT_EQ(tally_event.passes, 0u);
  EXPECT_TRUE(take_requests().empty());
  run_for(1000);
  EXPECT_EQ(tally_event.passes, 1u);
  EXPECT_EQ(take_requests(), (std::vector<Request>{{TOOBJ_ROC, A}}));
}

TEST_F(TallyTaskTest, EndingTheHoldOffPostsAPassAtOnce) {
  tally_hold(TRUE);
  run_for(100);
  tally_hold(FALSE);
  tally_task_turn();
  EXPECT_EQ(tally_event.passes, 1u);
}

// Single evaluations and the evaluation walk asked for during a hold-off are kept,
// once each, and served when it ends (they used to be dropped: a take never made, a
// display left stale).
TEST_F(TallyTaskTest, RequestsDuringAHoldOffAreServedAfterIt) {
  const std::vector<MEMIDX> records = roc_records(2);
  ASSERT_EQ(records.size(), 2u);
  tally_hold(TRUE);
  tally_single_evaluation_request(EXP_ROPC, records[1]);
  tally_single_evaluation_request(EXP_ROPC, records[1]);
  tally_evaluate_request(EXP_NULL, 0xFFFFFFFF, TRUE);
  run_for(200);
  EXPECT_EQ(roc_evaluations(), 0u);
  EXPECT_EQ(tally_event.walks_started, 0u);
  EXPECT_EQ(tally_event.deferred, 2u);
  run_for(1000);
  EXPECT_EQ(roc_evaluations(), 1u);  // record 1, once
  EXPECT_EQ(tally_event.walks_started, 1u);
  EXPECT_EQ(roc_queued(), records);  // the walk asked for both records
}

TEST_F(TallyTaskTest, BadMessageCodesAreFatalReportsAndDropped) {
  for (WORD code : {WORD{0}, WORD{1}, WORD{10}}) exec_message_send(tally_task_no, code, nullptr, 0);
  Stdout out;
  for (int i = 0; i < 3; ++i) tally_task_turn();
  EXPECT_EQ(count_of(out.take(), "FATAL"), 3u);
  EXPECT_EQ(tally_event.dropped, 3u);
  EXPECT_EQ(tally_event.passes, 0u);
  EXPECT_TRUE(exec_message_queue_empty(tally_task_no));
}

// Objects asked for before the task runs are registered at its first turn, between the
// two start-up lines, which are printed once. (Debug lines are matched without their
// leading line break: the output puts its time stamp after it.)
TEST_F(TallyTaskTest, TheFirstTurnRegistersTheObjectsAskedForEarlier) {
  const std::vector<MEMIDX> records = roc_records(3);
  ASSERT_EQ(records.size(), 3u);
  const SDVIDX device = status_device();
  const SDVIDX other = status_device();
  const int before = registrations_of(device);
  const int other_before = registrations_of(other);
  tally_refresh_request(device, TOOBJ_UMD);
  tally_refresh_request(records[2], TOOBJ_ROC);
  tally_refresh_request(4, TOOBJ_BTN);
  tally_refresh_request(1, TIOBJ_VAR);
  Stdout out;
  tally_task_turn();
  tally_refresh_request(records[0], TOOBJ_ROC);
  tally_task_turn();
  const std::string text = out.take();
  EXPECT_EQ(count_of(text, "executing initial evaluation updates ..."), 1u) << text;
  EXPECT_EQ(count_of(text, " Finished initial evaluation updates"), 1u) << text;
  EXPECT_EQ(count_of(text, "FATAL"), 1u) << text;  // the input type
  // Each idle turn also takes one step of the background walk (a device and a record,
  // after the turn's list): turn 1 the list (device, record 2), then the walk (device,
  // record 0); turn 2 the list (record 0), then the walk (the other device, record 1).
  EXPECT_EQ(registrations_of(device), before + 2);
  EXPECT_EQ(registrations_of(other), other_before + 1);
  EXPECT_EQ(roc_registrations(), (std::vector<MEMIDX>{records[2], records[0], records[0], records[1]}));
  EXPECT_EQ(roc_evaluations(), 0u);
}

// ---- Timers and walks ----

// A device online at t arms the all-device evaluation for t + 30 s; a second at
// t + 10 s moves it to t + 40 s; with one repeat the walk runs once.
TEST_F(TallyTaskTest, TheAllDeviceTimerRestartsWithEachRequest) {
  tally_evaluate_all_request(TRUE, __FILE__, __LINE__);
  run_for(10000);
  tally_evaluate_all_request(TRUE, __FILE__, __LINE__);
  run_for(29400);
  EXPECT_EQ(tally_event.walks_started, 0u);
  run_for(1200);
  EXPECT_EQ(tally_event.walks_started, 1u);
  run_for(120000);
  EXPECT_EQ(tally_event.walks_started, 1u);
  // Debug flag 73 refuses the request.
  debug_flag[73] = TRUE;
  tally_evaluate_all_request(TRUE, __FILE__, __LINE__);
  run_for(40000);
  EXPECT_EQ(tally_event.walks_started, 1u);
}

// The evaluation walk steps one record per 20 ms turn and ends with its line; the
// update walk steps one status device and one record per turn.
TEST_F(TallyTaskTest, FastWalksStepOneObjectPerTwentyMillisecondTurn) {
  debug_flag[71] = TRUE;
  debug_flag[115] = TRUE;
  const std::vector<MEMIDX> records = roc_records(3);
  ASSERT_EQ(records.size(), 3u);
  tally_evaluate_all_timer_value = 1000;
  tally_evaluate_all_request(TRUE, __FILE__, __LINE__);
  Stdout out;
  run_for(1000);
  ASSERT_EQ(tally_event.walks_started, 1u);
  EXPECT_EQ(roc_queued(), (std::vector<MEMIDX>{records[0]}));  // record 0 went with the walk's start
  std::vector<MEMIDX> steps;
  std::vector<DWORD> gaps;
  DWORD last = fake_now;
  while (steps.size() < 4 && fake_now - last < 5000) {
    const size_t before = roc_queued().size();
    const DWORD at = fake_now;
    tally_task_turn();
    if (roc_queued().size() > before) {
      steps.push_back(roc_queued().back());
      gaps.push_back(fake_now - at);
    }
  }
  run_for(100);
  const std::string text = out.take();
  EXPECT_EQ(steps, (std::vector<MEMIDX>{records[1], records[2]}));
  EXPECT_EQ(gaps, (std::vector<DWORD>{20, 20}));
  EXPECT_EQ(count_of(text, "Refreshing all evaluation queues repeat count=1 of 1 "), 1u) << text;
  EXPECT_EQ(count_of(text, "All tally evaluation queue refresh completed "), 1u) << text;

  const std::vector<SDVIDX> devices = {status_device(), status_device(), status_device()};
  tally_update_queue_refresh_test_request();
  // The request's turn (also a background step: the single timer ran out meanwhile).
  tally_task_turn();
  roc_log_clear();
  std::vector<int> counts;
  for (SDVIDX d : devices) counts.push_back(registrations_of(d));
  Stdout out2;
  std::vector<SDVIDX> stepped;  // the devices re-registered, turn by turn
  for (int i = 0; i < 4; ++i) {
    tally_task_turn();
    for (size_t k = 0; k < devices.size(); ++k) {
      const int now = registrations_of(devices[k]);
      for (int n = counts[k]; n < now; ++n) stepped.push_back(devices[k]);
      counts[k] = now;
    }
    EXPECT_LE(stepped.size(), static_cast<size_t>(i + 1)) << "turn " << i;
  }
  const std::string text2 = out2.take();
  EXPECT_EQ(count_of(text2, "All tally update queue refresh completed "), 1u) << text2;
  EXPECT_EQ(stepped, devices);
  EXPECT_EQ(roc_registrations(), records);
}

// Under a stream of messages that never lets the wait time out, the background walk
// still advances once every 3,000 ms.
TEST_F(TallyTaskTest, TheBackgroundWalkAdvancesUnderAContinuousStream) {
  const std::vector<MEMIDX> records = roc_records(6);
  ASSERT_EQ(records.size(), 6u);
  message_cost = 100;
  auto turns = [&records](int n) {
    for (int i = 0; i < n; ++i) {
      tally_single_evaluation_request(EXP_ROPC, records[static_cast<size_t>(i) % records.size()]);
      tally_task_turn();
    }
  };
  turns(29);
  EXPECT_EQ(roc_registrations().size(), 0u);
  turns(1);
  EXPECT_EQ(roc_registrations(), (std::vector<MEMIDX>{records[0]}));
  turns(29);
  EXPECT_EQ(roc_registrations().size(), 1u);
  turns(1);
  EXPECT_EQ(roc_registrations(), (std::vector<MEMIDX>{records[0], records[1]}));
  EXPECT_EQ(roc_evaluations(), 60u);
  message_cost = 10;
  // Idle, one step per 500 ms time-out; evaluations instead with the full option.
  tally_background_full_evaluate = TRUE;
  run_for(1000);
  EXPECT_EQ(roc_queued(), (std::vector<MEMIDX>{records[2], records[3]}));
  EXPECT_EQ(roc_registrations().size(), 2u);
}

// ---- The real task ----

std::atomic<bool> single_entered{false};
std::atomic<bool> single_release{false};

// The task on its own thread, its waits short on the real clock and whole on the
// test's clock: while a request blocks it, three status changes queue at most two
// messages, and exactly one further pass follows the first.
TEST_F(TallyTaskTest, TheRealTaskCoalescesPostsMadeWhileItIsBusy) {
  for (bool message_between : {false, true}) {
    SCOPED_TRACE(message_between ? "a trace request between" : "posts back to back");
    auto r = qmxtest::run_in_child([&] {
      tally_task_ops.message_pend = [](TASKHDL task, WORD* type, void* body, WORD buflen, LONG timeout,
                                       LONG* elapsed) {
        const RETURN_CODE rc = exec_message_pend(task, type, body, buflen, 2, nullptr);
        const LONG spent = rc == EXEC_RET_MAILBOX_FULL ? 1 : timeout;
        fake_now += static_cast<DWORD>(spent);
        if (elapsed) *elapsed = spent;
        return rc == EXEC_RET_MAILBOX_FULL ? rc : EXEC_RET_TIMEOUT;
      };
      tally_task_running = FALSE;
      tcb[tally_task_no].message_nodup = TRUE;
      // The device's first evaluation changes its text; the report request it makes
      // then holds the task.
      const SDVIDX device = status_device();
      set_expression(device, "A");
      tally_hooks.wapi_statdev_report_request = [](SDVIDX) {
        single_entered = true;
        while (!single_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      };
      tally_setup();
      exec_task_thread_execute();
      EXPECT_TRUE(eventually([] { return tally_task_running != FALSE; }));
      tally_single_evaluation_request(EXP_STATDEV, device);
      EXPECT_TRUE(eventually([] { return single_entered.load(); }));
      _tally_calc_post(1, __FILE__, __LINE__);
      if (message_between) tally_onair_trace_request(TRUE);
      _tally_calc_post(1, __FILE__, __LINE__);
      _tally_calc_post(1, __FILE__, __LINE__);
      EXPECT_EQ(tcb[tally_task_no].message_count, message_between ? 3u : 1u);
      EXPECT_EQ(tally_event.nonstatic_withheld, 1u);
      EXPECT_EQ(tally_event.passes, 0u);
      single_release = true;
      EXPECT_TRUE(eventually([] { return tally_event.passes >= 2; }));
      const DWORD later = fake_now + 10000;
      EXPECT_TRUE(eventually([later] { return static_cast<LONG>(fake_now.load() - later) > 0; }));
      EXPECT_EQ(tally_event.passes, 2u);
      printf("\n[%s]\n", ::testing::Test::HasFailure() ? "failed" : "ok");
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

}  // namespace
}  // namespace tallyq

namespace tallyq {
namespace {

std::vector<std::string> general_calls;

// The general evaluation's steps in order: name tables, output controls, the traces
// inside the prelocks, intensity, then each centrally evaluated model's ports (one
// port each here, inside the prelocks), then the change list.
TEST_F(TallyTaskTest, TheGeneralEvaluationRunsItsStepsInOrder) {
  general_calls.clear();
  // The drivers in the program's list order: the serial RDU (pre-lock, intensity), the
  // three centrally evaluated models (2170 and Zandar without a port), TSL serial and
  // the networked RDU (intensity), the Sony name store.
  static const DRIVER_DESC rdu = {
      .name = "RDU",
      .evaluation_prelock = [](BOOL lock) { general_calls.emplace_back(lock ? "rdu lock" : "rdu unlock"); },
      .intensity_update = [] { general_calls.emplace_back("rdu intensity"); }};
  constexpr auto no_port = [](WORD*, WORD*, WORD*) -> BOOL { return FALSE; };
  constexpr auto last_port = [](WORD, WORD*, WORD*) -> BOOL { return FALSE; };
  static const DRIVER_DESC rdu2170 = {
      .name = "2170", .central_model = 107, .central_group = 2, .port_lock = no_port, .port_unlock = last_port};
  static const DRIVER_DESC kldo = {.name = "KLDO",
                                   .central_model = 97,
                                   .central_group = 3,
                                   .port_lock = [](WORD* lport, WORD* current, WORD* next) -> BOOL {
                                     general_calls.emplace_back("kldo port " + std::to_string(*current));
                                     *lport = 2;
                                     *next = 1;
                                     return TRUE;
                                   },
                                   .port_unlock = [](WORD, WORD* current, WORD*) -> BOOL {
                                     general_calls.emplace_back("kldo release");
                                     return ++*current < 2;
                                   }};
  static const DRIVER_DESC zndr = {
      .name = "ZNDR", .central_model = 98, .central_group = 4, .port_lock = no_port, .port_unlock = last_port};
  static const DRIVER_DESC tsl = {.name = "TSL", .intensity_update = [] { general_calls.emplace_back("tsl intensity"); }};
  static const DRIVER_DESC rdu2110 = {.name = "2110",
                                      .intensity_update = [] { general_calls.emplace_back("2110 intensity"); }};
  static const DRIVER_DESC sony = {.name = "SONY",
                                   .output_name_trace = [] { general_calls.emplace_back("sony out"); },
                                   .input_name_trace = [] { general_calls.emplace_back("sony in"); }};
  for (const DRIVER_DESC* d : {&rdu, &rdu2170, &kldo, &zndr, &tsl, &rdu2110, &sony}) test_drivers().add(d);
  ASSERT_EQ(roc_records(2).size(), 2u);
  area_destination();
  depends(0, A);
  changed(0);
  tally_general(TRUE);
  const std::vector<std::string> expected = {
      "sony out", "sony in", "rdu lock", "rdu unlock", "rdu intensity", "tsl intensity", "2110 intensity",
      "rdu lock", "rdu unlock",                                      // the 2170 model: no port
      "rdu lock", "kldo port 0", "kldo release", "rdu unlock",      // Kaleido: two ports
      "rdu lock", "kldo port 1", "kldo release", "rdu unlock",
      "rdu lock", "rdu unlock",                                      // Zandar: no port
  };
  EXPECT_EQ(general_calls, expected);
  EXPECT_EQ(roc_evaluations(), 2u);  // one output-control pass over both records
  EXPECT_TRUE(router_output_status_required(out_[2]));  // the tally-area trace ran
  EXPECT_EQ(take_requests(), (std::vector<Request>{{TOOBJ_ROC, A}}));  // the change list last
}

}  // namespace
}  // namespace tallyq

}  // namespace QMX_UNITY_ID
