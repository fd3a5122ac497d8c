// Output control's take switch, its tasks (start-up hold, timer task, changeover),
// the real timer task end to end, local variables and the web text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/cfg_setup.h"
#include "exec/thread.h"
#include "router/routerio_tally.h"
#include "routeroc_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

class RouterControlTask : public RocTest {};

TEST_F(RouterControlTask, TakeSwitchAsATable) {
  struct Case {
    const char* text;
    BOOL enabled_before;
    BOOL enabled;
    LONG delay;  // start-up delay afterwards
    const char* reply;
  };
  const Case cases[] = {
      {"LATER", FALSE, TRUE, 30000, "ROUTEROC takes ENABLED"},
      {"disable", TRUE, FALSE, 60000, "ROUTEROC takes DISABLED"},
      {"Enable", FALSE, TRUE, 60000, "ROUTEROC takes ENABLED"},
      {"immediate", FALSE, TRUE, 0, "ROUTEROC takes ENABLED"},
      {"sometime", FALSE, FALSE, 60000, "ROUTEROC takes DISABLED"},
      {"sometime", TRUE, TRUE, 60000, "ROUTEROC takes ENABLED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    router_control_takes_enabled = c.enabled_before;
    router_control_startup_delay = ROC_STARTUP_DELAY;
    sysvar_replies.clear();
    router_control_variable_hdlr(SV_ROUTEROC_TAKE, c.text);
    EXPECT_EQ(router_control_takes_enabled.load(), c.enabled);
    EXPECT_EQ(router_control_startup_delay.load(), c.delay);
    EXPECT_EQ(sysvar_replies, (std::vector<std::string>{std::to_string(SV_ROUTEROC_TAKE) + ":" + c.reply}));
  }
  // The set-up variable changes nothing and gives no reply.
  sysvar_replies.clear();
  router_control_variable_hdlr(SV_ROUTEROC_SETUP, "disable");
  EXPECT_TRUE(sysvar_replies.empty());
  EXPECT_TRUE(router_control_takes_enabled.load());
}

// Starts the tasks queued so far (and those asked for from now on) for real.
void tasks_run() { exec_task_thread_execute(); }

// Waits (generously) until pred holds.
template <class Pred>
bool eventually(Pred pred, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

TEST_F(RouterControlTask, StartUpTaskEndsTheHoldOnceTheConfigurationHasSettled) {
  roc_in_child([] {
    ASSERT_TRUE(cfg_init());
    cfg_setup_wait_start(1);  // the configuration is loading
    router_control_variable_hdlr(SV_ROUTEROC_TAKE, "immediate");
    static std::mutex sleeps_lock;
    static std::vector<DWORD> sleeps;
    router_control_sleep = [](DWORD ms) {
      std::lock_guard<std::mutex> hold(sleeps_lock);
      sleeps.push_back(ms);
    };
    router_control_takes_startup = router_control_startup_delay.load() + 1;  // hold on
    const TASKHDL task = router_control_startup_task_no.load();
    ASSERT_NE(task, TASK_NONE);
    const std::string out = captured([&] {
      tasks_run();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_NE(router_control_takes_startup.load(), 0);  // still waiting for the configuration
      cfg_setup_wait_end(1);
      EXPECT_TRUE(eventually([] { return router_control_startup_task_no.load() == TASK_NONE; }));
      EXPECT_TRUE(eventually([] {
        std::lock_guard<std::mutex> hold(sleeps_lock);
        return sleeps.size() == 4;
      }));
    });
    EXPECT_EQ(router_control_takes_startup.load(), 0);
    std::lock_guard<std::mutex> hold(sleeps_lock);
    EXPECT_EQ(sleeps, (std::vector<DWORD>{0, 1000, 1000, 1000}));
    EXPECT_EQ(count_of(out, "Non-virtual takes allowed "), 1u) << out;
  });
}

TEST_F(RouterControlTask, ChangeoverRemovesAndRemakesTheTimerTask) {
  roc_in_child([] {
    ASSERT_TRUE(cfg_init());
    router_control_sleep = [](DWORD) {};
    tasks_run();
    router_control_task_setup();
    const TASKHDL first = router_control_timer_task_no.load();
    ASSERT_NE(first, TASK_NONE);
    router_control_task_setup();  // a second KMW6 port: no second task
    EXPECT_EQ(router_control_timer_task_no.load(), first);
    // To active without an earlier shutdown: nothing.
    router_control_takes_startup = 0;
    router_control_task_restart();
    EXPECT_EQ(router_control_timer_task_no.load(), first);
    EXPECT_EQ(router_control_takes_startup.load(), 0);
    // To standby and back.
    router_control_task_shutdown();
    EXPECT_EQ(router_control_timer_task_no.load(), TASK_NONE);
    router_control_startup_delay = 60000;
    router_control_sleep = [](DWORD) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    router_control_task_restart();
    EXPECT_EQ(router_control_takes_startup.load(), 60000);  // a new hold
    EXPECT_NE(router_control_timer_task_no.load(), TASK_NONE);
    // The new tasks end the hold after the delay (the sleep seam).
    EXPECT_TRUE(eventually([] { return router_control_takes_startup.load() == 0; }));
    // Regression: a timer task still in its own start-up sleep (600 slices here) ends
    // at once when removed, instead of holding the changeover until the delete's
    // time-out.
    const auto begun = std::chrono::steady_clock::now();
    const std::string out = captured([] { router_control_task_shutdown(); });
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
    EXPECT_EQ(count_of(out, "Task exit timeout"), 0u) << out;
    EXPECT_EQ(router_control_timer_task_no.load(), TASK_NONE);
  });
}

TEST_F(RouterControlTask, RealTimerTaskRetriesAndConfirms) {
  roc_in_child([&] {
    ASSERT_TRUE(cfg_init());
    router_control_variable_hdlr(SV_ROUTEROC_TAKE, "immediate");
    router_control_sleep = [](DWORD) {};
    tasks_run();
    const MEMIDX r = defined("P", kModelV1);
    control("P", "OUT", "sv(*RE,ROC_TAKE)k");
    const MEMIDX o = output(r, "OUT");
    // The timer task, its own steps and the test's calls share the take recorder.
    static std::mutex lock;
    auto events = [] {
      std::lock_guard<std::mutex> hold(lock);
      return take_events();
    };
    test_models[kModelV1].take = [](COMTAKE_EVENT e, MEMIDX r2, MEMIDX o2, MEMIDX n, MEMIDX* l) {
      std::lock_guard<std::mutex> hold(lock);
      return recording_take(e, r2, o2, n, l);
    };
    router_control_task_setup();
    EXPECT_TRUE(eventually([] { return router_control_takes_startup.load() == 0; }));
    roc_results["k"] = "A";
    router_control_update(TRUE);
    // Request at once, a retry after 500 ms.
    EXPECT_TRUE(eventually([&] { return events().size() >= 4; }));
    EXPECT_EQ(events(), (std::vector<COMTAKE_EVENT>{CTE_START, CTE_REQUEST, CTE_RETRY, CTE_REQUEST}));
    // The router reports the wanted input: the take ends.
    const MEMIDX a = input(r, "A");
    router_write_inputs(r, o, TRUE, FALSE, 1, &a);
    EXPECT_TRUE(eventually([&] { return !events().empty() && events().back() == CTE_END; }));
    router_control_task_shutdown();
  });
}

TEST_F(RouterControlTask, VariableWriteOfARecord) {
  defined("V", ROUTER_MODEL_USER);
  control("V", "OUT", "k");
  EXPECT_TRUE(roc_variable_write("V::OUT", "x", "one"));
  EXPECT_FALSE(roc_variable_write("V::OUT", "x", "one"));
  EXPECT_TRUE(roc_variable_write("V::OUT", "x", "two"));
  EXPECT_TRUE(roc_variable_write("V::OUT", "y", ""));  // absent, then empty: both count as changed
  EXPECT_TRUE(roc_variable_write("V::OUT", "y", ""));
  // No record, no router, no separator, an over-long part.
  EXPECT_FALSE(roc_variable_write("V::OTHER", "x", "one"));
  MEMIDX v = NONE;
  ASSERT_TRUE(find_router_index("V", &v));
  EXPECT_NE(output(v, "OTHER"), NONE);  // the output is made all the same
  EXPECT_FALSE(roc_variable_write("W::OUT", "x", "one"));
  EXPECT_FALSE(roc_variable_write("V:OUT", "x", "one"));
  EXPECT_FALSE(roc_variable_write("V::OUTPUT_NAME_OF_21_CHR", "x", "one"));
  EXPECT_FALSE(roc_variable_write("::OUT", "x", "one"));
}

TEST_F(RouterControlTask, WebTextAndProjectFileReader) {
  const MEMIDX r = defined("R", ROUTER_MODEL_USER);
  const MEMIDX rec = control("R", "O", "text");
  char buffer[1020];
  const WORD n = build_router_output_control_message(rec, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), std::string("OCR\0O\0text\0", 11));
  // An output that has no name: only "OC".
  delete_router_output_name(r, output(r, "O"), 1);
  EXPECT_EQ(build_router_output_control_message(rec, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "OC");
  // The project file's reader lists each record.
  control("R", "P", "more");
  std::vector<std::string> items;
  qmv_output_controls(
      [](const QMV_OUTPUT_CONTROL* item, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(std::string(item->router_name) + "|" +
                                                               item->device_name + "|" + item->expression);
      },
      &items);
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<std::string>{"R|P|more", "R||text"}));
}

TEST_F(RouterControlTask, RemotePanelIsAnnouncedToGpiPortSetUp) {
  static std::vector<std::vector<WORD>> events;
  events.clear();
  router_hooks.gpiport_event = [](WORD event, BOOL create, WORD port, WORD base, WORD serial, WORD model) {
    events.push_back({event, static_cast<WORD>(create), port, base, serial, model});
  };
  defined("PANEL", ROUTER_MODEL_ZOVIR);
  defined("OTHER", kModelV1);
  router_control_gpiport_setup("PANEL", "1234", "56", TRUE);
  router_control_gpiport_setup("OTHER", "1234", "56", TRUE);  // not a remote panel: nothing
  EXPECT_EQ(events, (std::vector<std::vector<WORD>>{{GPIPEVT_OC, 1, 1, 56, 1234, ROUTER_MODEL_ZOVIR}}));
}

TEST_F(RouterControlTask, LocksAndReports) {
  defined("V", ROUTER_MODEL_USER);
  const MEMIDX rec = control("V", "OUT", "k");
  router_control_lock2();
  router_control_lock2();  // re-entrant for the holder
  router_control_unlock2();
  router_control_unlock2();
  router_control_queue_lock();
  EXPECT_FALSE(roc_is_tally_area_destination(rec));
  router_control_queue_unlock();
  char name[64];
  EXPECT_STREQ(router_full_roc_name2(rec, name, sizeof name, FALSE), "V::OUT");
  roc_tally_queue(rec);
  EXPECT_TRUE(copy_of(rec).tqd_set);
  EXPECT_EQ(roc_tally_dump(rec, NONE, name, sizeof name), NONE);  // nothing registered
  EXPECT_STREQ(name, "");
  // A tally-area destination asks for an on-air trace after its evaluation.
  roc_evaluate_single(rec);
  EXPECT_EQ(tally_requests.traces, 0);
  MEMIDX v = NONE;
  ASSERT_TRUE(find_router_index("V", &v));
  router_output_tally_area_set(output(v, "OUT"), 0, 0);
  EXPECT_TRUE(roc_is_tally_area_destination(rec));
  roc_evaluate_single(rec);
  EXPECT_EQ(tally_requests.traces, 1);
  EXPECT_EQ(tally_requests.locks, 0);
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
