// The Zandar driver's controllers and layouts: set-up and removal, the layout table
// filled through the status-device core's assignment, the internal router's outputs,
// the change flow into the changed-display list, the removal requests, the layout
// switch with its refresh, and the port task's idle passes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "support/child_process.h"
#include "support/held_clock.h"
#include "statdev/statdev_layout.h"
#include "zndr_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using zndrtest::set_answer;
using zndrtest::wait_until;
using zndrtest::ZNDR_TEST_PORT;
using zndrtest::ZndrTest;

// Everything written to standard output while body runs (reports go there).
template <class Body>
std::string captured_stdout(const Body& body) {
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  body();
  fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

class ZndrRegistryTest : public ZndrTest {
 protected:
  static WORD layout_of(SDVIDX d) { return field(d, &STATUS_DEVICE::layout_index); }
  static std::vector<SDVIDX> changed(LPORT lport = ZNDR_TEST_PORT) {
    return zndr_queue_values(zndr_port[lport].changed_dspy);
  }
  std::vector<std::string> commands(size_t from = 0, LPORT lport = ZNDR_TEST_PORT) {
    const std::vector<std::string> all = fake(lport).requests();
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
  }
  static WORD layout_named(const char* name, LPORT lport = ZNDR_TEST_PORT) {
    WORD index = 0xFFFF;
    if (!hash_layout_get_index(ctrl(lport).lt.ht, name, &index)) return 0xFFFF;
    return index;
  }
};

// ---- Set-up and removal ----

TEST_F(ZndrRegistryTest, ASecondPipOnAServedPortInstallsNothingNewAndRestartsTheStartUp) {
  const SDVIDX a = device("Quad::1");
  const SDVIDX b = device("Quad::2");
  ASSERT_TRUE(bind(a));
  const WORD c = zndr_ctrl_of(ZNDR_TEST_PORT);
  ASSERT_EQ(c, 0);
  const TASKHDL task = zndr_port[ZNDR_TEST_PORT].task_no.load();
  const WORD led = zndr_port[ZNDR_TEST_PORT].comled_handle;
  EXPECT_NE(task, TASK_NONE);
  EXPECT_LT(led, COMLED_HANDLES);
  EXPECT_NE(ctrl().router_output, 0xFFFF);
  {
    std::lock_guard<std::recursive_mutex> hold(zndr_port[ZNDR_TEST_PORT].cs_startup);
    zndr_port[ZNDR_TEST_PORT].startup_time = 250;
  }
  ASSERT_TRUE(bind(b));
  EXPECT_EQ(zndr_ctrl_of(ZNDR_TEST_PORT), c);
  EXPECT_EQ(zndrporttop, ZNDR_CTRLS - 1);
  EXPECT_EQ(zndr_port[ZNDR_TEST_PORT].task_no.load(), task);
  EXPECT_EQ(zndr_port[ZNDR_TEST_PORT].comled_handle, led);
  EXPECT_GT(zndr_port[ZNDR_TEST_PORT].startup_time, 19000);
  EXPECT_EQ(layout_of(a), layout_of(b));
}

TEST_F(ZndrRegistryTest, PipNumbersLandOnTheirLayoutOrAloneOnTheDefault) {
  const struct {
    const char* name;
    WORD id;
    bool default_layout;
    bool assigned;
  } rows[] = {
      {"Quad::1", 0, false, true}, {"Quad::16", 15, false, true}, {"1", 0, true, true},
      {"16", 15, true, true},      {"Quad::17", 32, false, false}, {"17", 32, true, false},
  };
  ASSERT_TRUE(bind(device("Anchor::3")));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const SDVIDX d = device(row.name);
    ASSERT_TRUE(bind(d));
    EXPECT_EQ(field(d, &STATUS_DEVICE::id), row.id);
    const WORD layout = layout_of(d);
    if (!row.assigned) {
      EXPECT_EQ(layout, 0xFFFF);
      continue;
    }
    ASSERT_LT(layout, ZNDR_LAYOUTS);
    if (row.default_layout) {
      EXPECT_EQ(layout, ctrl().lt.default_layout);
      EXPECT_NE(field(d, &STATUS_DEVICE::flags) & SDFLAG_LAYOUT_DEFAULT, 0);
    } else {
      EXPECT_EQ(layout, layout_named("Quad"));
    }
    const std::vector<SDVIDX> queued = zndr_queue_values(ctrl().lt.layout[layout].queue);
    EXPECT_NE(std::find(queued.begin(), queued.end(), d), queued.end());
  }
}

TEST_F(ZndrRegistryTest, LayoutTableSharesItsSixtyFourSlotsAndFreesThemWithTheirLastPip) {
  ASSERT_TRUE(bind(device("1")));
  tag_zndr_ctrl& c = ctrl();
  const WORD def = c.lt.default_layout;
  ASSERT_EQ(def, 0);  // layout 0 is taken first
  WORD index = 0xFFFF;
  for (int i = 1; i < ZNDR_LAYOUTS; ++i) {
    ASSERT_TRUE(zndr_layout_name_insert(0, ("L" + std::to_string(i)).c_str(), &index)) << i;
    EXPECT_EQ(index, i);
  }
  error_fatal = FALSE;
  const std::string out = captured_stdout([&] {
    EXPECT_FALSE(zndr_layout_name_insert(0, "OneMore", &index));
  });
  EXPECT_EQ(index, ZNDR_NO_LAYOUT);
  EXPECT_NE(out.find("Too many Zandar layouts"), std::string::npos) << out;
  // A name known already gives its slot.
  EXPECT_TRUE(zndr_layout_name_insert(0, "L7", &index));
  EXPECT_EQ(index, 7);
  zndr_layout_name_delete(0, 7);
  EXPECT_EQ(c.lt.layout[7].name_loc, 0xFFFF);
  EXPECT_TRUE(zndr_layout_name_insert(0, "Again", &index));
  EXPECT_EQ(index, 7);
  for (int i = 1; i < ZNDR_LAYOUTS; ++i) zndr_layout_name_delete(0, static_cast<WORD>(i));
  // The default layout's last PIP frees it.
  const WORD node = c.lt.layout[def].queue.start;
  EXPECT_EQ(zndr_default_display_delete(0, node), 0xFFFF);
  EXPECT_EQ(c.lt.default_layout, ZNDR_NO_LAYOUT);
  EXPECT_EQ(c.lt.layouttop, ZNDR_LAYOUTS);
  // Controllers above 3 are refused.
  EXPECT_FALSE(zndr_layout_name_insert(4, "X", &index));
  EXPECT_EQ(zndr_layout_unqueue(4, 0, 0), 0xFFFF);
}

// Decided: a controller taken again starts with its layouts unset and nothing read.
TEST_F(ZndrRegistryTest, AReusedControllerStartsClean) {
  const SDVIDX a = device("Quad::1");
  ASSERT_TRUE(bind(a));
  tag_zndr_ctrl& c = ctrl();
  c.current_layout = 5;
  c.switched_layout = 6;
  snprintf(c.layout_status, sizeof c.layout_status, "Old");
  ASSERT_TRUE(unbind(a));
  EXPECT_EQ(zndr_ctrl_of(ZNDR_TEST_PORT), ZNDR_NO_CTRL);
  ASSERT_TRUE(bind(a));
  tag_zndr_ctrl& again = ctrl();
  EXPECT_EQ(&again, &c);
  EXPECT_EQ(again.current_layout, ZNDR_NO_LAYOUT);
  EXPECT_EQ(again.switched_layout, ZNDR_NO_LAYOUT);
  EXPECT_EQ(again.lt.default_layout, ZNDR_NO_LAYOUT);
  EXPECT_STREQ(again.layout_status, "");
}

TEST_F(ZndrRegistryTest, TheLastRemovalGivesEverythingBack) {
  const SDVIDX a = device("Quad::1");
  const SDVIDX b = device("2");
  const int users = zndrtest::free_queue_users();
  ASSERT_TRUE(bind(a));
  ASSERT_TRUE(bind(b));
  EXPECT_EQ(zndrtest::free_queue_users(), users - 4);
  LPORT lport = 0xFFFF;
  WORD current = 0, next = 0;
  ASSERT_TRUE(zndr_port_lock(&lport, &current, &next));
  EXPECT_EQ(lport, ZNDR_TEST_PORT);
  EXPECT_FALSE(zndr_port_unlock(lport, &current, &next));
  ASSERT_TRUE(unbind(a));
  EXPECT_TRUE(async_port_ctrl[ZNDR_TEST_PORT].installed);
  ASSERT_TRUE(unbind(b));
  EXPECT_EQ(zndr_ctrl_of(ZNDR_TEST_PORT), ZNDR_NO_CTRL);
  EXPECT_EQ(zndrporttop, ZNDR_CTRLS);
  EXPECT_EQ(zndr_port[ZNDR_TEST_PORT].task_no.load(), TASK_NONE);
  EXPECT_EQ(zndr_port[ZNDR_TEST_PORT].comled_handle, 0xFFFF);
  EXPECT_FALSE(async_port_ctrl[ZNDR_TEST_PORT].installed);
  EXPECT_EQ(zndrtest::free_queue_users(), users);
  EXPECT_EQ(zndr_ctrl[0].lt.ht, 0xFFFF);
  lport = 0xFFFF;
  EXPECT_FALSE(zndr_port_lock(&lport, &current, &next));
}

// The port goes down with its last PIP, also while the binding still holds a device of
// another model there (a router refused on the line), for which no removal of a PIP is
// the binding's last: the shown PIP's label is cleared, then the task, LED, controller,
// queue users and line are given up, or the next model set up on the port would take
// the line over under a task still sending on it. A PIP set up there later opens the
// port afresh.
TEST_F(ZndrRegistryTest, TheLastPipsRemovalClosesThePortWhileAnotherModelsDeviceIsStillBound) {
  const SDVIDX anchor = device("Quad::1");
  const SDVIDX shown = device("Quad::2");
  const int users = zndrtest::free_queue_users();
  ASSERT_TRUE(bind(anchor));
  ASSERT_TRUE(bind(shown));
  end_startup();
  ctrl().current_layout = layout_named("Quad");
  ctrl().online_state = ZNDR_OLS_ONLINE;
  auto& bound = bound_[ZNDR_TEST_PORT];
  std::erase(bound, anchor);
  ASSERT_TRUE(zndr_remove(ZNDR_TEST_PORT, anchor, FALSE));
  // The shown PIP is still on the port: it stays up.
  EXPECT_NE(zndr_ctrl_of(ZNDR_TEST_PORT), ZNDR_NO_CTRL);
  EXPECT_NE(zndr_port[ZNDR_TEST_PORT].task_no.load(), TASK_NONE);
  EXPECT_TRUE(async_port_ctrl[ZNDR_TEST_PORT].installed);
  std::erase(bound, shown);
  ASSERT_TRUE(zndr_remove(ZNDR_TEST_PORT, shown, FALSE));
  EXPECT_TRUE(fake().wait_for("PL_NAME 2 " + std::string(15, ' ') + "\r", 20000)) << fake().received();
  EXPECT_EQ(zndr_ctrl_of(ZNDR_TEST_PORT), ZNDR_NO_CTRL);
  EXPECT_EQ(zndrporttop, ZNDR_CTRLS);
  EXPECT_EQ(zndr_port[ZNDR_TEST_PORT].task_no.load(), TASK_NONE);
  EXPECT_EQ(zndr_port[ZNDR_TEST_PORT].comled_handle, 0xFFFF);
  EXPECT_FALSE(async_port_ctrl[ZNDR_TEST_PORT].installed);
  EXPECT_EQ(zndrtest::free_queue_users(), users);
  LPORT lport = 0xFFFF;
  WORD current = 0, next = 0;
  EXPECT_FALSE(zndr_port_lock(&lport, &current, &next));
  const SDVIDX again = device("3");
  ASSERT_TRUE(bind(again));
  EXPECT_NE(zndr_ctrl_of(ZNDR_TEST_PORT), ZNDR_NO_CTRL);
  EXPECT_NE(zndr_port[ZNDR_TEST_PORT].task_no.load(), TASK_NONE);
  EXPECT_TRUE(async_port_ctrl[ZNDR_TEST_PORT].installed);
}

void zndr_no_handler(WORD, WORD, void*) {}

// Regression: with the serial card off the port's line never opens. Its first PIP's
// set-up raised a FATAL and stopped the unit, and a port served without its link
// registration raised one at its close. The port is now served on no line (controller,
// layout, task) without a link registration, and the removal of its last PIP asks for
// none and leaves alone the line another model's device has opened since.
TEST_F(ZndrRegistryTest, APortWhoseLineNeverOpenedIsServedAndGivesBackOnlyWhatItTook) {
  const SDVIDX d = device("Quad::1");
  const int users = zndrtest::free_queue_users();
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    error_fatal = FALSE;
    serial_enable = FALSE;
    int failures = 0;
    if (!bind(d)) failures |= 1;
    if (zndr_ctrl_of(ZNDR_TEST_PORT) == ZNDR_NO_CTRL || layout_of(d) >= ZNDR_NO_LAYOUT) failures |= 2;
    if (zndr_port[ZNDR_TEST_PORT].task_no.load() == TASK_NONE) failures |= 4;
    if (zndr_port[ZNDR_TEST_PORT].comled_handle != 0xFFFF || zndr_port[ZNDR_TEST_PORT].line_open) failures |= 8;
    // The card back, another model's device opens the line before the PIP leaves.
    serial_enable = TRUE;
    if (!AsyncInstall(ZNDR_TEST_PORT, PS_STD, "9600/8/n/1", zndr_no_handler, nullptr)) failures |= 16;
    if (!unbind(d)) failures |= 32;
    if (zndr_port[ZNDR_TEST_PORT].task_no.load() != TASK_NONE || zndr_ctrl_of(ZNDR_TEST_PORT) != ZNDR_NO_CTRL ||
        zndrporttop != ZNDR_CTRLS || zndrtest::free_queue_users() != users)
      failures |= 64;
    if (!async_port_ctrl[ZNDR_TEST_PORT].installed) failures |= 128;
    AsyncUninstall(ZNDR_TEST_PORT);
    // The next PIP opens the line and takes its link registration.
    const SDVIDX again = device("2");
    if (!bind(again) || !zndr_port[ZNDR_TEST_PORT].line_open || zndr_port[ZNDR_TEST_PORT].comled_handle == 0xFFFF ||
        !async_port_ctrl[ZNDR_TEST_PORT].installed)
      failures |= 256;
    fflush(stdout);
    _exit(failures);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("WARNING: zndr.cpp"), std::string::npos) << r.output;
}

TEST_F(ZndrRegistryTest, AFifthPortGetsTheFatalReportAndNoTask) {
  const SDVIDX d = device("1", 6);
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    error_fatal = FALSE;
    zndrporttop = 0;  // four ports in use
    const BOOL ok = zndr_setup(6, 0, 0, "", RM_ZANDHDLR, d, TRUE);
    int failures = 0;
    if (!ok) failures |= 1;
    if (zndr_ctrl_of(6) != ZNDR_NO_CTRL) failures |= 2;
    if (zndr_port[6].task_no.load() != TASK_NONE) failures |= 4;
    if (zndr_port[6].comled_handle == 0xFFFF) failures |= 8;
    fflush(stdout);
    _exit(failures);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Too many different ZNDR ports assigned"), std::string::npos) << r.output;
}

// Mend: the four queue users of a port go back at its last removal.
TEST_F(ZndrRegistryTest, SixHundredSetUpAndRemovalCyclesLeaveQueueUsersAndTaskNumbersAsTheyWere) {
  zndrtest::time_divisor = 100;
  const SDVIDX d = device("1");
  const int users = zndrtest::free_queue_users();
  constexpr int kTop = 8;
  const auto next_numbers = [] {
    std::vector<TASKHDL> taken;
    for (int i = 0; i < kTop; ++i) taken.push_back(exec_task_assign());
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
      if (*it != TASK_NONE) exec_task_unassign(*it);
    std::sort(taken.begin(), taken.end());
    return taken;
  };
  const std::vector<TASKHDL> first = next_numbers();
  ASSERT_EQ(std::count(first.begin(), first.end(), TASK_NONE), 0);
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(zndr_setup(ZNDR_TEST_PORT, 0, 0, "", RM_ZANDHDLR, d, TRUE)) << i;
    ASSERT_TRUE(zndr_remove(ZNDR_TEST_PORT, d, TRUE)) << i;
  }
  EXPECT_EQ(zndrtest::free_queue_users(), users);
  std::vector<TASKHDL> after;
  for (int wait = 0; wait < 1000; ++wait) {
    after = next_numbers();
    if (after == first) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(after, first);
}

// Mend: the internal router has an output for every logical port ever served.
TEST_F(ZndrRegistryTest, ANinthPortServedInTurnFindsItsRouterOutput) {
  std::vector<MEMIDX> outputs;
  // Ports 1-9 (port 0 is the front panel's).
  for (LPORT lport = 1; lport <= 9; ++lport) {
    SCOPED_TRACE(lport);
    const SDVIDX d = device(("P" + std::to_string(lport) + "::1").c_str(), lport);
    ASSERT_TRUE(bind(d, lport));
    ASSERT_LT(zndr_ctrl_of(lport), ZNDR_CTRLS);
    const MEMIDX out = ctrl(lport).router_output;
    EXPECT_NE(out, 0xFFFF);
    outputs.push_back(out);
    ASSERT_TRUE(unbind(d, lport));
  }
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(std::unique(outputs.begin(), outputs.end()), outputs.end());
  EXPECT_NE(zndr_router_index, 0xFFFF);
}

TEST_F(ZndrRegistryTest, ANewDeviceHoldsAStartUpAboutToEndAtOneSecond) {
  tag_zndr_port& zp = zndr_port[ZNDR_TEST_PORT];
  for (short left : {500, 0, 5000}) {
    zp.startup_time = left;
    zndr_new_device();
    EXPECT_EQ(zp.startup_time, left == 500 ? 1000 : left) << left;
  }
}

// ---- Change flow ----

TEST_F(ZndrRegistryTest, ChangesQueueOnlyPipsOnAShownLayoutAndOnce) {
  const SDVIDX quad = device("Quad::1");
  const SDVIDX other = device("Wide::1");
  const SDVIDX def = device("2");
  ASSERT_TRUE(bind(quad));
  stop_task();
  ASSERT_TRUE(bind(other));
  ASSERT_TRUE(bind(def));
  zndr_change_cancel(ZNDR_TEST_PORT);
  zndr_change_post(quad);
  zndr_change_post(other);
  EXPECT_TRUE(changed().empty());
  zndr_change_post(def);
  zndr_change_post(def);
  EXPECT_EQ(changed(), std::vector<SDVIDX>{def});
  EXPECT_TRUE(zndr_busy());
  ctrl().current_layout = layout_named("Quad");
  zndr_change_post(quad);
  zndr_change_post(other);
  EXPECT_EQ(changed(), (std::vector<SDVIDX>{def, quad}));
  zndr_change_cancel(ZNDR_TEST_PORT);
  EXPECT_TRUE(changed().empty());
  EXPECT_FALSE(zndr_busy());
}

// Mend: a PIP without a layout (its assignment removed) is not sent while the
// controller's layouts are unset.
TEST_F(ZndrRegistryTest, APipAtLayout64SendsNothingWhileTheLayoutsAreUnset) {
  const SDVIDX quad = device("Quad::1");
  const SDVIDX loose = device("Quad::2");
  ASSERT_TRUE(bind(quad));
  ASSERT_TRUE(bind(loose));
  ctrl().online_state = ZNDR_OLS_ONLINE;
  statdev_zandar_layout_deassign(zndr_ctrl_of(ZNDR_TEST_PORT), loose);
  ASSERT_EQ(layout_of(loose), ZNDR_NO_LAYOUT);
  ASSERT_EQ(ctrl().current_layout, ZNDR_NO_LAYOUT);
  ASSERT_EQ(ctrl().lt.default_layout, ZNDR_NO_LAYOUT);
  zndr_change_post(loose);
  EXPECT_TRUE(changed().empty());
  EXPECT_FALSE(zndr_busy());
  EXPECT_EQ(fake().count_of("PIP_"), 0u);
}

TEST_F(ZndrRegistryTest, ChangesOfTheShownLayoutAreSentByTheTaskWhileOnline) {
  const SDVIDX a = device("1");
  ASSERT_TRUE(bind(a));
  set_result(a, "CAM1");
  end_startup();
  ctrl().online_state = ZNDR_OLS_ONLINE;
  zndr_change_post(a);
  EXPECT_TRUE(fake().wait_for("PIP_TXT_SET 1 CAM1 0x0f 0xf8\r", 20000)) << fake().received();
  EXPECT_TRUE(wait_until([] { return !zndr_busy(); }));
}

// Mend: the link monitor's first pass can find the link up between the link's
// registration and its callback's (the program's set-up waits on the monitor's start-up
// LED test, then both go on at once); that online event is not given again while the
// link stays up, and the port still sends its changes. The monitor's pass is placed in
// that gap here by taking the callback away around it.
TEST_F(ZndrRegistryTest, ALinkFoundUpBeforeItsCallbackWasInPlaceStillCarriesTheChanges) {
  const SDVIDX q1 = device("Quad::1");
  ASSERT_TRUE(bind(q1));
  set_result(q1, "CAM1");
  const WORD led = zndr_port[ZNDR_TEST_PORT].comled_handle;
  ASSERT_LT(led, COMLED_HANDLES);
  comled_callback_register(led, nullptr);
  comled_cycle(1);
  comled_callback_register(led, zandar_comled_callback);
  ASSERT_EQ(comled_get_runmode(led), 1);
  ASSERT_EQ(ctrl().online_state, ZNDR_OLS_IDLE);
  end_startup();
  // The router shows "Quad": the switch's refresh sends the PIP as it stands.
  const MEMIDX quad = find_router_input(zndr_router_index, "Quad", TRUE, FALSE);
  ASSERT_NE(quad, 0xFFFF);
  ASSERT_TRUE(router_reconcile_inputs(zndr_router_index, ctrl().router_output, 1, &quad));
  ASSERT_TRUE(fake().wait_for("PIP_TXT_SET 1 CAM1 0x0f 0xf8\r", 20000)) << fake().received();
  // Its change goes out through the change list, which only an online link sends.
  set_result(q1, "CAM9");
  zndr_change_post(q1);
  EXPECT_TRUE(fake().wait_for("PIP_TXT_SET 1 CAM9 0x0f 0xf8\r", 20000)) << fake().received();
  EXPECT_EQ(ctrl().online_state, ZNDR_OLS_ONLINE);
  EXPECT_TRUE(wait_until([] { return !zndr_busy(); }));
}

// ---- Removal requests ----

TEST_F(ZndrRegistryTest, RemovalRequestsQueueOnlyShownPipsAndThePoolHolds64) {
  const SDVIDX anchor = device("Quad::4");
  const SDVIDX shown = device("Quad::2");
  const SDVIDX hidden = device("Wide::3");
  ASSERT_TRUE(bind(anchor));
  stop_task();
  ASSERT_TRUE(bind(shown));
  ASSERT_TRUE(bind(hidden));
  // Nothing is queued while no layout is shown.
  EXPECT_FALSE(zndr::dspy_remove_request(shown));
  ctrl().current_layout = layout_named("Quad");
  EXPECT_FALSE(zndr::dspy_remove_request(hidden));
  EXPECT_EQ(zndr::dspy_remove_pending(ZNDR_TEST_PORT), 0);
  EXPECT_EQ(zndr::dspy_remove_free(), ZNDR_REMOVE_SLOTS);
  for (int i = 0; i < ZNDR_REMOVE_SLOTS; ++i) ASSERT_TRUE(zndr::dspy_remove_request(shown)) << i;
  error_fatal = FALSE;
  const std::string out = captured_stdout([&] { EXPECT_FALSE(zndr::dspy_remove_request(shown)); });
  EXPECT_NE(out.find("Too many ZNDRs removed"), std::string::npos) << out;
  EXPECT_EQ(zndr::dspy_remove_free(), 0);
  // One execution sends the label clearing of the PIP and frees its slot.
  EXPECT_TRUE(zndr::dspy_remove_execute(ZNDR_TEST_PORT));
  EXPECT_EQ(commands(), std::vector<std::string>{"PL_NAME 2 " + std::string(15, ' ') + "\r"});
  EXPECT_EQ(zndr::dspy_remove_free(), 1);
  zndr::dspy_remove_drop(ZNDR_TEST_PORT);
  EXPECT_EQ(zndr::dspy_remove_free(), ZNDR_REMOVE_SLOTS);
}

TEST_F(ZndrRegistryTest, RemovingAPipOfTheShownLayoutClearsItsLabelAndOneElsewhereNothing) {
  const SDVIDX anchor = device("Quad::1");
  const SDVIDX shown = device("Quad::2");
  const SDVIDX hidden = device("Wide::3");
  ASSERT_TRUE(bind(anchor));
  ASSERT_TRUE(bind(shown));
  ASSERT_TRUE(bind(hidden));
  end_startup();
  ctrl().current_layout = layout_named("Quad");
  ctrl().online_state = ZNDR_OLS_ONLINE;
  ASSERT_TRUE(unbind(hidden));
  ASSERT_TRUE(unbind(shown));
  EXPECT_TRUE(fake().wait_for("PL_NAME 2 " + std::string(15, ' ') + "\r", 20000)) << fake().received();
  EXPECT_EQ(fake().count_of("PL_NAME 3"), 0u);
}

// ---- Layout switch ----

TEST_F(ZndrRegistryTest, ASwitchShowsTheLayoutThenSendsItsPipsAndTheDefaultOnes) {
  const SDVIDX q1 = device("Quad::1");
  const SDVIDX q2 = device("Quad::2");
  const SDVIDX w1 = device("Wide::1");
  const SDVIDX d3 = device("3");
  ASSERT_TRUE(bind(q1));
  stop_task();
  for (SDVIDX d : {q2, w1, d3}) ASSERT_TRUE(bind(d));
  set_result(q1, "Q1");
  set_result(q2, "Q2");
  set_result(w1, "W1");
  set_result(d3, "D3");
  tag_zndr_ctrl& c = ctrl();
  c.switched_layout = layout_named("Quad");
  EXPECT_TRUE(zandar_layout_switch_check(ZNDR_TEST_PORT));
  EXPECT_EQ(commands(), (std::vector<std::string>{"DISPLAY Quad\r", "PIP_TXT_SET 1 Q1 0x0f 0xf8\r",
                                                  "PIP_TXT_SET 2 Q2 0x0f 0xf8\r", "PIP_TXT_SET 3 D3 0x0f 0xf8\r"}));
  EXPECT_EQ(c.current_layout, layout_named("Quad"));
  // Nothing pending: no switch.
  EXPECT_FALSE(zandar_layout_switch_check(ZNDR_TEST_PORT));
}

// Mend: a PIP changed while the switch's refresh goes through the layout keeps its
// change pending (the refresh had sent its old text). A change can land only between two PIPs of
// the walk (each is sent under its device's lock) or after the last: the tally task,
// above the port task, is woken as the last PIP's lock is given back. Played here on one
// processor at real-time priorities, the change landing right after the walk's last PIP.
TEST_F(ZndrRegistryTest, APipChangedDuringTheRefreshIsSentAfterIt) {
  const SDVIDX q1 = device("Quad::1");
  const SDVIDX q2 = device("Quad::2");
  ASSERT_TRUE(bind(q1));
  stop_task();
  ASSERT_TRUE(bind(q2));
  set_result(q1, "Q1");
  set_result(q2, "Q2");
  tag_zndr_ctrl& c = ctrl();
  zndr_change_cancel(ZNDR_TEST_PORT);

  const int cpu = sched_getcpu();
  ASSERT_GE(cpu, 0);
  const auto on_cpu_at = [cpu](int priority) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_param p{};
    p.sched_priority = priority;
    return sched_setaffinity(0, sizeof set, &set) == 0 && pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
  };
  std::atomic<int> ready{0};  // threads that got their place: 1 each
  std::thread tally;
  // While the multiviewer reads the last PIP, the tally task changes the first: it waits
  // for the device's lock, which the refresh holds until that PIP is answered.
  fake().script("\r", [&](const std::string& request) {
    if (request == "PIP_TXT_SET 2 Q2 0x0f 0xf8\r") {
      tally = std::thread([&] {
        if (on_cpu_at(20)) ++ready;
        set_result(q1, "Q9");
        zndr_change_post(q1);
      });
      // Answered once the tally task waits on the lock (its place taken, then a moment).
      for (int i = 0; i < 2000 && ready.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string("\r\n>");
  });
  c.switched_layout = layout_named("Quad");
  BOOL switched = FALSE;
  std::thread port_task([&] {
    if (on_cpu_at(10)) ++ready;
    switched = zandar_layout_switch_check(ZNDR_TEST_PORT);
  });
  port_task.join();
  if (tally.joinable()) tally.join();
  ASSERT_EQ(ready.load(), 2) << "real-time policy refused";
  EXPECT_TRUE(switched);
  EXPECT_EQ(commands(), (std::vector<std::string>{"DISPLAY Quad\r", "PIP_TXT_SET 1 Q1 0x0f 0xf8\r",
                                                  "PIP_TXT_SET 2 Q2 0x0f 0xf8\r"}));
  EXPECT_EQ(changed(), std::vector<SDVIDX>{q1});
  EXPECT_TRUE(zndr_busy());
}

TEST_F(ZndrRegistryTest, AnUnansweredDisplayStillMakesTheLayoutCurrentWithoutRefresh) {
  zndrtest::scale_answers = true;
  const SDVIDX q1 = device("Quad::1");
  ASSERT_TRUE(bind(q1));
  stop_task();
  set_answer("");
  tag_zndr_ctrl& c = ctrl();
  c.switched_layout = layout_named("Quad");
  EXPECT_TRUE(zandar_layout_switch_check(ZNDR_TEST_PORT));
  EXPECT_EQ(commands(), std::vector<std::string>(3, "DISPLAY Quad\r"));
  EXPECT_EQ(c.current_layout, layout_named("Quad"));
  zndrtest::scale_answers = false;
}

// The router's input names the layout; a name that is no layout changes only the
// status, also when taken again; decided: when the link comes back the shown layout
// is told again with its refresh.
TEST_F(ZndrRegistryTest, TheRouterSelectsTheLayoutAndTheLinkComingBackShowsItAgain) {
  const SDVIDX q1 = device("Quad::1");
  ASSERT_TRUE(bind(q1));
  stop_task();
  set_result(q1, "Q1");
  tag_zndr_ctrl& c = ctrl();
  const auto route = [&](const char* input) {
    const MEMIDX in = find_router_input(zndr_router_index, input, TRUE, FALSE);
    ASSERT_NE(in, 0xFFFF);
    ASSERT_TRUE(router_reconcile_inputs(zndr_router_index, c.router_output, 1, &in));
  };
  route("Nothing");
  EXPECT_FALSE(zandar_current_layout_check(ZNDR_TEST_PORT));
  EXPECT_STREQ(c.layout_status, "Nothing");
  EXPECT_EQ(c.switched_layout, ZNDR_NO_LAYOUT);
  EXPECT_FALSE(zandar_current_layout_check(ZNDR_TEST_PORT));
  route("Quad");
  EXPECT_TRUE(zandar_current_layout_check(ZNDR_TEST_PORT));
  EXPECT_EQ(c.switched_layout, layout_named("Quad"));
  EXPECT_TRUE(zandar_layout_switch_check(ZNDR_TEST_PORT));
  const size_t shown = fake().requests().size();
  ASSERT_EQ(commands(), (std::vector<std::string>{"DISPLAY Quad\r", "PIP_TXT_SET 1 Q1 0x0f 0xf8\r"}));
  // The same selection read again changes nothing.
  EXPECT_FALSE(zandar_current_layout_check(ZNDR_TEST_PORT));
  EXPECT_FALSE(zandar_layout_switch_check(ZNDR_TEST_PORT));
  c.online_state = ZNDR_OLS_ONLINE;
  zandar_comled_callback(ZNDR_TEST_PORT, 3);
  EXPECT_EQ(c.online_state, ZNDR_OLS_WENT_OFFLINE);
  zandar_comled_callback(ZNDR_TEST_PORT, 0);
  EXPECT_EQ(c.online_state, ZNDR_OLS_WENT_ONLINE);
  EXPECT_TRUE(zandar_current_layout_check(ZNDR_TEST_PORT));
  EXPECT_EQ(c.online_state, ZNDR_OLS_ONLINE);
  EXPECT_TRUE(zandar_layout_switch_check(ZNDR_TEST_PORT));
  EXPECT_EQ(commands(shown), (std::vector<std::string>{"DISPLAY Quad\r", "PIP_TXT_SET 1 Q1 0x0f 0xf8\r"}));
}

// ---- Idle passes ----

TEST_F(ZndrRegistryTest, IdlePassesPollThreeTimesInFourAndResendADefaultPipTheFourth) {
  const SDVIDX a = device("1");
  set_result(a, "D1");
  set_variable(0, 2, ZNDR_MSGFLAG, "");
  ASSERT_TRUE(bind(a));
  end_startup();
  ctrl().online_state = ZNDR_OLS_ONLINE;
  const std::string pip = "PIP_TXT_SET 1 D1 0x0f 0xf8\r";
  ASSERT_TRUE(fake().wait_for(pip, 20000, 3)) << fake().received();
  // Between two re-sends of the PIP, three polls.
  const std::vector<std::string> all = commands();
  std::vector<size_t> at;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == pip) at.push_back(i);
  ASSERT_GE(at.size(), 3u);
  for (size_t k = 1; k < at.size(); ++k) {
    EXPECT_EQ(at[k] - at[k - 1], 4u);
    for (size_t i = at[k - 1] + 1; i < at[k]; ++i) EXPECT_EQ(all[i], "ECHO_OFF\r");
  }
  // "EO" in the message flag stops the polls, not the re-sends.
  set_variable(0, 2, ZNDR_MSGFLAG, "xEOx");
  const size_t from = fake().requests().size() + 1;  // a poll may be on its way
  ASSERT_TRUE(fake().wait_for(pip, 20000, at.size() + 3)) << fake().received();
  const std::vector<std::string> later = commands(from);
  EXPECT_EQ(std::count(later.begin(), later.end(), std::string("ECHO_OFF\r")), 0) << fake().received();
  set_variable(0, 2, ZNDR_MSGFLAG, "");
}

TEST_F(ZndrRegistryTest, WhileChangesKeepComingNothingIdleGoesOut) {
  // The hold-off at its full 2 s.
  zndrtest::time_divisor = 1;
  const SDVIDX a = device("1");
  set_result(a, "D1");
  ASSERT_TRUE(bind(a));
  end_startup();
  ctrl().online_state = ZNDR_OLS_ONLINE;
  ASSERT_TRUE(fake().wait_for("ECHO_OFF\r", 20000));
  // From here the hold-off is counted on a clock only the case moves, so how long the
  // machine takes between two changes does not count.
  qmxtest::HeldExecClock clock;
  // A hold-off armed after a quiet spell is used up at its first count, whose stamp is
  // older than 2 s; that count restamps it. So the changes are counted from the second.
  // Each command is counted before its change is posted: the task may send it before
  // this thread looks again.
  for (int i = 0; i < 2; ++i) {
    const size_t seen = fake().count_of("PIP_TXT_SET 1 D1");
    zndr_change_post(a);
    ASSERT_TRUE(fake().wait_for("PIP_TXT_SET 1 D1", 20000, seen + 1)) << fake().received();
  }
  // Each change holds the idle traffic off for 2 s: 8 changes 600 ms apart span 4.8 s,
  // past two hold-offs, and none goes out. After each change the task goes a whole
  // round with nothing to send, where a spent hold-off would let a poll out.
  const size_t from = fake().requests().size() + 1;  // a poll may be on its way
  for (int i = 0; i < 8; ++i) {
    clock.advance(600);
    const size_t seen = fake().count_of("PIP_TXT_SET 1 D1");
    zndr_change_post(a);
    ASSERT_TRUE(fake().wait_for("PIP_TXT_SET 1 D1", 20000, seen + 1)) << fake().received();
    const size_t rounds = zndrtest::waits_of(ZNDR_ROUND_MS);
    ASSERT_TRUE(wait_until([&] { return zndrtest::waits_of(ZNDR_ROUND_MS) >= rounds + 2; }, 20000));
  }
  const std::vector<std::string> later = commands(from);
  EXPECT_EQ(std::count(later.begin(), later.end(), std::string("ECHO_OFF\r")), 0) << fake().received();
  // Past the last hold-off the idle traffic goes out again.
  clock.advance(2500);
  ASSERT_TRUE(fake().wait_for("ECHO_OFF\r", 20000, fake().count_of("ECHO_OFF\r") + 1)) << fake().received();
}

}  // namespace

}  // namespace QMX_UNITY_ID
