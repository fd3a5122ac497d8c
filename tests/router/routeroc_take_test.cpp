// Output control takes: version 1 through the timer task's steps (its queue driven by
// the test with given elapsed times), the missing-task warning, and the version-2
// exchange with a polling driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routeroc_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

using Events = std::vector<COMTAKE_EVENT>;

class RouterControlTakeV1 : public RocTest {
 protected:
  // A version-1 router P with a controlled output OUT whose expression gives
  // roc_results["k"]; the timer task made as a KMW6 set-up makes it (queued: the test
  // runs its steps).
  void SetUp() override {
    RocTest::SetUp();
    router_ = defined("P", kModelV1);
    record_ = control("P", "OUT", "sv(*RE,ROC_TAKE)k");
    output_ = output(router_, "OUT");
  }
  // The timer task, a result of "A" evaluated and its request carried out; the take
  // events recorded so far are dropped.
  void requested() {
    router_control_task_setup();
    roc_results["k"] = "A";
    router_control_update(TRUE);
    turn(0);
    takes.clear();
  }
  // Carries out every message waiting for the timer task, then walks its queue.
  void turn(DWORD elapsed) {
    const TASKHDL task = router_control_timer_task_no.load();
    ASSERT_NE(task, TASK_NONE);
    WORD type = 0;
    WORD body[EXEC_MESSAGE_BODY_MAX / 2 + 1] = {};
    while (exec_message_pend(task, &type, body, sizeof body, EXEC_PEND_POLL, nullptr) == EXEC_RET_MAILBOX_FULL)
      router_control_timer_dispatch(type, body);
    router_control_queue_walk(elapsed);
  }
  // The take events seen at each of `times` (ms since the first turn, ascending).
  std::vector<std::pair<DWORD, Events>> run(const std::vector<DWORD>& times) {
    std::vector<std::pair<DWORD, Events>> seen;
    for (DWORD t : times) {
      takes.clear();
      turn(t - now_);
      now_ = t;
      if (!takes.empty()) seen.push_back({t, take_events()});
    }
    return seen;
  }
  MEMIDX router_ = NONE, record_ = NONE, output_ = NONE;
  DWORD now_ = 0;
};

const Events kRetry = {CTE_RETRY, CTE_REQUEST};

TEST_F(RouterControlTakeV1, UnconfirmedTakeIsRetriedThreeTimesThenEnded) {
  roc_in_child([&] {
    router_control_task_setup();
    roc_results["k"] = "A";
    router_control_update(TRUE);
    EXPECT_EQ(take_events(), (Events{CTE_START}));
    takes.clear();
    turn(0);
    ASSERT_EQ(take_events(), (Events{CTE_REQUEST}));
    EXPECT_EQ(takes[0].inputs, (std::vector<MEMIDX>{input(router_, "A")}));
    EXPECT_EQ(roc_timer.load(), 500);
    const auto seen = run({250, 500, 1000, 1500, 2000, 2500});
    EXPECT_EQ(seen, (std::vector<std::pair<DWORD, Events>>{
                        {500, kRetry}, {1000, kRetry}, {1500, kRetry}, {2000, {CTE_END}}}));
    EXPECT_EQ(roc_timer.load(), ROC_TIMER_NONE);
    EXPECT_FALSE(copy_of(record_).cteflg);
    // The unchanged result issues no second take.
    takes.clear();
    router_control_update(TRUE);
    turn(0);
    EXPECT_TRUE(takes.empty());
  });
}

TEST_F(RouterControlTakeV1, ConfirmingReportEndsTheTakeWithoutRetry) {
  roc_in_child([&] {
    requested();
    // The router reports the wanted input (its crosspoints already hold the wish).
    const MEMIDX a = input(router_, "A");
    router_write_inputs(router_, output_, TRUE, FALSE, 1, &a);
    turn(100);
    EXPECT_EQ(take_events(), (Events{CTE_END}));
    takes.clear();
    run({500, 1000, 2000});
    EXPECT_TRUE(takes.empty());
    EXPECT_EQ(copy_of(record_).control.request_loc, NONE);
  });
}

TEST_F(RouterControlTakeV1, RefusedFirstRequestRepeatsTheSeriesEveryTenSeconds) {
  roc_in_child([&] {
    router_control_task_setup();
    roc_results["k"] = "A";
    // The first request and every retried request of the first two series are refused.
    take_answers = {FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE};
    router_control_update(TRUE);
    turn(0);
    std::vector<DWORD> times;
    for (DWORD t = 500; t <= 14500; t += 500) times.push_back(t);
    auto seen = run(times);
    std::vector<DWORD> retries;
    for (auto& [t, events] : seen) {
      EXPECT_EQ(events, kRetry) << t;
      retries.push_back(t);
    }
    EXPECT_EQ(retries, (std::vector<DWORD>{500, 1000, 1500, 12000, 12500, 13000, 13500}));
    // The third series' retried requests are accepted: used up, it gives up.
    seen = run({20000, 24000, 24500, 25000, 25500, 26000});
    EXPECT_EQ(seen, (std::vector<std::pair<DWORD, Events>>{
                        {24000, kRetry}, {24500, kRetry}, {25000, kRetry}, {25500, kRetry}, {26000, {CTE_END}}}));
  });
}

TEST_F(RouterControlTakeV1, NewRequestWhileSupervisedWaitsForTheNextRetry) {
  roc_in_child([&] {
    requested();
    roc_results["k"] = "B,C";
    router_control_update(TRUE);
    turn(100);
    EXPECT_TRUE(takes.empty());  // queued already: nothing at once
    turn(400);
    ASSERT_EQ(take_events(), kRetry);
    EXPECT_EQ(takes[1].inputs, (std::vector<MEMIDX>{input(router_, "B"), input(router_, "C")}));
  });
}

TEST_F(RouterControlTakeV1, LongListIsCutTo117) {
  roc_in_child([&] {
    router_control_task_setup();
    std::vector<MEMIDX> list;
    for (MEMIDX i = 0; i < 118; ++i) list.push_back(i);
    const std::string out = captured([&] {
      router_control_request_update(router_, output_, static_cast<WORD>(list.size()), list.data());
      turn(0);
    });
    EXPECT_EQ(count_of(out, "Too many inputs in take command (truncated)"), 1u) << out;
    ASSERT_EQ(take_events(), (Events{CTE_REQUEST}));
    EXPECT_EQ(takes[0].inputs, std::vector<MEMIDX>(list.begin(), list.begin() + 117));
  });
}

TEST_F(RouterControlTakeV1, ChangeDuringTheStartUpHoldIsNotTaken) {
  roc_in_child([&] {
    router_control_task_setup();
    router_control_takes_startup = 60000;
    roc_results["k"] = "A";
    std::string out = captured([&] {
      router_control_update(TRUE);
      turn(0);
    });
    EXPECT_EQ(count_of(out, "Non-virtual take aborted on startup"), 1u) << out;
    EXPECT_TRUE(takes.empty());
    // After the hold no take follows for the result seen meanwhile.
    router_control_takes_startup = 0;
    router_control_update(TRUE);
    turn(0);
    EXPECT_TRUE(takes.empty());
    roc_results["k"] = "B";
    router_control_update(TRUE);
    turn(0);
    EXPECT_EQ(take_events(), (Events{CTE_START, CTE_REQUEST}));
  });
}

TEST_F(RouterControlTakeV1, DeletingARecordEndsItsOpenSequence) {
  struct Case {
    const char* name;
    bool disabled;  // takes disabled: the sequence opens, no request is sent
    bool pumped;    // the request reached the timer task (the record is queued)
  };
  const Case cases[] = {{"queued", false, true}, {"request on its way", false, false}, {"takes disabled", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    roc_in_child([&] {
      router_control_task_setup();
      router_control_takes_enabled = c.disabled ? FALSE : TRUE;
      roc_results["k"] = "A";
      router_control_update(TRUE);
      if (c.pumped) turn(0);
      ASSERT_TRUE(copy_of(record_).cteflg);
      takes.clear();
      router_control_delete(output_);
      EXPECT_EQ(take_events(), (Events{CTE_END}));
      EXPECT_EQ(record(output_), NONE);
      router_control_takes_enabled = TRUE;
      turn(500);  // a request still on its way finds no record
      EXPECT_EQ(take_events(), (Events{CTE_END}));
    });
  }
}

TEST_F(RouterControlTakeV1, WithoutTimerTaskTheTakeIsDroppedWithAWarning) {
  // This process never made a timer task (no KMW6 set-up).
  ASSERT_EQ(router_control_timer_task_no.load(), TASK_NONE);
  roc_results["k"] = "A";
  const std::string out = captured([] { router_control_update(TRUE); });
  EXPECT_EQ(take_events(), (Events{CTE_START}));
  EXPECT_EQ(count_of(out, "ROC take dropped, no take task: P::OUT"), 1u) << out;
  EXPECT_EQ(count_of(out, "WARNING"), 1u) << out;
}

// ---- Version 2 ----

struct Callback {
  COMTAKE_EVENT event;
  WORD port;
  std::vector<MEMIDX> inputs;
};
std::vector<Callback> callbacks;
void record_callback(COMTAKE_EVENT event, WORD port, MEMIDX, MEMIDX, WORD count, MEMIDX* list) {
  callbacks.push_back({event, port, std::vector<MEMIDX>(list, list + count)});
}

class RouterControlTakeV2 : public RocTest {
 protected:
  void SetUp() override {
    RocTest::SetUp();
    callbacks.clear();
    router_ = defined("P", kModelV2);
    record_ = control("P", "OUT", "sv(*RE,ROC_TAKE)k");
    output_ = output(router_, "OUT");
  }
  DWORD report(const std::string& names, WORD count, WORD ctrlbits, long timeout = 500) {
    return router_control_output_update(4, router_, output_, count, count ? names.c_str() : nullptr, ctrlbits, timeout,
                                        record_callback);
  }
  std::vector<COMTAKE_EVENT> events() {
    std::vector<COMTAKE_EVENT> e;
    for (const Callback& c : callbacks) e.push_back(c.event);
    return e;
  }
  LONG timer() { return router_output_timer(output_, 0); }
  MEMIDX router_ = NONE, record_ = NONE, output_ = NONE;
};

TEST_F(RouterControlTakeV2, RequestThenMatchingReportEnds) {
  roc_results["k"] = "A";
  EXPECT_EQ(report("", 0, 0), ROC_RESULT_REQUESTED);
  ASSERT_EQ(events(), (Events{CTE_REQUEST}));
  EXPECT_EQ(callbacks[0].port, 4);
  EXPECT_EQ(callbacks[0].inputs, (std::vector<MEMIDX>{input(router_, "A")}));
  EXPECT_GT(timer(), 0);
  // A report that does not match: retry.
  callbacks.clear();
  EXPECT_EQ(report(std::string("B\0", 2), 1, 0), ROC_RESULT_CHANGED);
  EXPECT_EQ(events(), (Events{CTE_RETRY}));
  // The matching report: CTE_END (bit 6) with the reported list, timer stopped.
  callbacks.clear();
  EXPECT_EQ(report(std::string("A\0", 2), 1, ROC_CTRL_END), ROC_RESULT_CHANGED);
  ASSERT_EQ(events(), (Events{CTE_END}));
  EXPECT_EQ(callbacks[0].inputs, (std::vector<MEMIDX>{input(router_, "A")}));
  EXPECT_EQ(timer(), 0);
  EXPECT_EQ(selected(router_, output_), (std::vector<std::string>{"A"}));
  EXPECT_EQ(tally_requests.calc_posts, (std::vector<WORD>{1, 1}));
}

TEST_F(RouterControlTakeV2, ExchangeAsATable) {
  struct Case {
    const char* name;
    LONG startup_hold;
    long timeout;
    WORD ctrlbits;
    // Calls: (result, names, count) in turn, with the wish before each.
    std::vector<std::string> wishes;
    std::vector<std::pair<std::string, WORD>> reports;
    std::vector<DWORD> results;
    Events events;
  };
  const Case cases[] = {
      {"time-out -1: every change requests, no retry", 0, -1, ROC_CTRL_TIMEOUT_RETRY, {"A", "B", "B"},
       {{"", 0}, {"", 0}, {std::string("A\0", 2), 1}}, {2, 2, 1}, {CTE_REQUEST, CTE_REQUEST}},
      {"hold: crosspoints written, no callback", 60000, 500, 0, {"A", "A"}, {{"", 0}, {std::string("B\0", 2), 1}},
       {2, 1}, {}},
      {"bit 3: a changed wish is asked again while the timer runs", 0, 500, ROC_CTRL_REQUEST_AGAIN, {"A", "B"},
       {{"", 0}, {"", 0}}, {2, 2}, {CTE_REQUEST, CTE_REQUEST}},
      {"no bit 3: a changed wish waits for the timer", 0, 500, 0, {"A", "B"}, {{"", 0}, {"", 0}}, {2, 0},
       {CTE_REQUEST}},
      {"bit 5: direct takes leave the timer idle", 0, 500, ROC_CTRL_DIRECT, {"A", "B"}, {{"", 0}, {"", 0}}, {2, 2},
       {CTE_REQUEST, CTE_REQUEST}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    callbacks.clear();
    router_control_delete(output_);
    record_ = control("P", "OUT", "sv(*RE,ROC_TAKE)k");
    router_output_timer(output_, -1);
    router_output_clear2(router_, output_);
    router_control_takes_startup = c.startup_hold;
    for (size_t k = 0; k < c.reports.size(); ++k) {
      roc_results["k"] = c.wishes[k];
      EXPECT_EQ(report(c.reports[k].first, c.reports[k].second, c.ctrlbits, c.timeout), c.results[k]) << k;
    }
    EXPECT_EQ(events(), c.events);
    if (c.startup_hold) {
      EXPECT_EQ(selected(router_, output_), (std::vector<std::string>{"B"}));
    }
  }
}

// As with version 1, a wish that came due during the start-up hold is dropped: the
// router keeps what it reports, and only a change of the wish after the hold is taken.
TEST_F(RouterControlTakeV2, WishOfTheStartUpHoldIsNotTakenAfterIt) {
  router_control_takes_startup = 60000;
  roc_results["k"] = "A";
  report("", 0, 0);
  report(std::string("B\0", 2), 1, 0);
  EXPECT_TRUE(callbacks.empty());
  router_control_takes_startup = 0;
  roc_now += 600;  // the take timer started during the hold has run out
  for (int poll = 0; poll < 3; ++poll) {
    report(std::string("B\0", 2), 1, 0);
    report("", 0, 0);
  }
  EXPECT_TRUE(callbacks.empty());
  EXPECT_EQ(selected(router_, output_), (std::vector<std::string>{"B"}));
  roc_results["k"] = "C";
  EXPECT_EQ(report("", 0, 0), ROC_RESULT_REQUESTED);
  ASSERT_EQ(events(), (Events{CTE_REQUEST}));
  EXPECT_EQ(callbacks[0].inputs, (std::vector<MEMIDX>{input(router_, "C")}));
}

TEST_F(RouterControlTakeV2, TimeOutAndRefusals) {
  roc_results["k"] = "A";
  report("", 0, ROC_CTRL_TIMEOUT_RETRY);
  callbacks.clear();
  roc_now += 600;  // the take timer runs out
  roc_results["k"] = "B";
  EXPECT_EQ(report("", 0, ROC_CTRL_TIMEOUT_RETRY), 0u);
  EXPECT_EQ(events(), (Events{CTE_TIMEOUT, CTE_RETRY}));
  EXPECT_EQ(timer(), 0);
  // More than 10 inputs: nothing changes.
  callbacks.clear();
  std::string eleven;
  for (int k = 0; k < 11; ++k) eleven += std::string("N") + std::to_string(k) + std::string(1, '\0');
  const std::string out = captured([&] { EXPECT_EQ(report(eleven, 11, 0), 0u); });
  EXPECT_EQ(count_of(out, "SOFTWARE"), 1u) << out;
  EXPECT_TRUE(callbacks.empty());
  EXPECT_TRUE(selected(router_, output_).empty());
  EXPECT_EQ(get_router_input_index(router_, "N0", 1), NONE);  // no input was made
  // No record: the report is only recorded.
  router_control_delete(output_);
  EXPECT_EQ(report(std::string("C\0", 2), 1, ROC_CTRL_HOLD_POST), ROC_RESULT_CHANGED);
  EXPECT_TRUE(callbacks.empty());
  EXPECT_TRUE(tally_requests.calc_posts.empty());  // bit 2: the caller posts
}

// A polled router reports every output each poll; an output without a wish says so in
// the debug output only while the ROC debug switch (flag 15) is on, and is handled the
// same either way.
TEST_F(RouterControlTakeV2, OutputWithoutWishIsReportedOnlyUnderTheRocDebugFlag) {
  router_control_delete(output_);
  const BOOL saved = debug_flag[15];
  for (const BOOL flag : {FALSE, TRUE}) {
    SCOPED_TRACE(flag ? "flag on" : "flag off");
    debug_flag[15] = flag;
    router_output_timer(output_, 500);
    DWORD result = 0;
    const std::string out = captured([&] { result = report(std::string(flag ? "A\0" : "B\0", 2), 1, 0); });
    EXPECT_EQ(result, ROC_RESULT_CHANGED);
    EXPECT_EQ(count_of(out, "): (no new inputs) "), flag ? 1u : 0u) << out;
    if (flag) {
      EXPECT_NE(out.find("roc_op_upd(" + std::to_string(output_) + "): (no new inputs) "), std::string::npos) << out;
    }
    EXPECT_EQ(timer(), 0);  // the take timer stops all the same
    EXPECT_TRUE(callbacks.empty());
  }
  debug_flag[15] = saved;
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
