// Kaleido serial driver: controllers, layouts, the change flow, removal requests and
// the port task, on a pty played by a strict fake multiviewer (the start-up, answer
// waits and link window scaled).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kldo_test_util.h"
#include "support/child_process.h"
#include "support/comled_gap.h"

namespace QMX_UNITY_ID {
using namespace ::kldotest;

namespace kldotest {
namespace {

class KaleidoPort : public KaleidoTest {};

const std::string kaleido_blank_w1 = "SXW1 \"" + std::string(35, ' ') + "\" ";
const std::string kaleido_blank_w2 = "SXW2 \"" + std::string(35, ' ') + "\" ";

TEST_F(KaleidoPort, TwoWindowsWithoutALayoutShareTheDefaultLayout) {
  const SDVIDX a = window("W1");
  const SDVIDX b = window("W2");
  ASSERT_TRUE(bind(a));
  ASSERT_TRUE(bind(b));
  tag_kldo_ctrl& c = *kldo_ctrl_of(KLDO_TEST_PORT);
  ASSERT_LT(c.lt.default_layout, MV_NO_LAYOUT);
  EXPECT_EQ(layout_of(a), c.lt.default_layout);
  EXPECT_EQ(layout_of(b), c.lt.default_layout);
  const WORD free_before = c.lt.layouttop;
  ASSERT_TRUE(unbind(a));
  EXPECT_LT(c.lt.default_layout, MV_NO_LAYOUT);  // one window keeps it
  // The other window's removal is the port's last: everything goes.
  ASSERT_TRUE(unbind(b));
  EXPECT_EQ(c.lt.default_layout, MV_NO_LAYOUT);
  EXPECT_EQ(c.lt.layouttop, free_before + 1);
  EXPECT_EQ(kldo_port_index[KLDO_TEST_PORT], KLDO_NO_PORT);
}

TEST_F(KaleidoPort, NamedLayoutsAreMadeAndFreedAndThe65thIsRefused) {
  const WORD ctrl = bind_receiver();
  MV_LAYOUT_TABLE& lt = kldo_ctrl[ctrl].lt;
  WORD index = 0xFFFF;
  ASSERT_TRUE(kldo_layout_name_insert(ctrl, "StudioA", &index));
  EXPECT_EQ(index, 0);
  WORD again = 0xFFFF;
  ASSERT_TRUE(kldo_layout_name_insert(ctrl, "StudioA", &again));
  EXPECT_EQ(again, 0);
  for (int i = 1; i < 64; ++i) ASSERT_TRUE(kldo_layout_name_insert(ctrl, ("L" + std::to_string(i)).c_str(), &index));
  EXPECT_EQ(lt.layouttop, 0);
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    WORD none = 0;
    const BOOL made = kldo_layout_name_insert(ctrl, "L64", &none);
    fflush(stdout);
    _exit(made || none != MV_NO_LAYOUT ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Too many Kaleido layouts"), std::string::npos) << r.output;
  // A freed index is handed out again.
  kldo_layout_name_delete(ctrl, 7);
  ASSERT_TRUE(kldo_layout_name_insert(ctrl, "L64", &index));
  EXPECT_EQ(index, 7);
  EXPECT_EQ(kldo_layout_unqueue(KLDO_PORTS, 0, 0), MV_NO_NODE);
}

TEST_F(KaleidoPort, AnnouncingALayoutSendsItAndEveryWindowOfItAndTheDefault) {
  const WORD ctrl = bind_receiver();
  const SDVIDX w1 = window("12::W1", "AC(33)Name");
  const SDVIDX w2 = window("W2", "Cam");
  statdev_kaleido_layout_assign(ctrl, w1);
  statdev_kaleido_layout_assign(ctrl, w2);
  tag_kldo_ctrl& c = kldo_ctrl[ctrl];
  WORD twelve = MV_NO_LAYOUT;
  ASSERT_TRUE(mv_layout_find(c.lt, "12", &twelve));
  c.lt.current_layout = twelve;
  kaleido_layout_switch_check(KLDO_TEST_PORT);
  ASSERT_EQ(hex(fake().items().at(0)), "02 4C 59 31 32 20 44 38 04");
  EXPECT_EQ(fake().payloads(), (std::vector<std::string>{"LY12 ", "TCW1 16 ", "TBW1 13 ", "SXW1 \"Name\" ", "TCW2 13 ",
                                                         "TBW2 1 ", "SXW2 \"Cam\" "}));
  // The same layout again: nothing; a named one: LN with its NUL.
  fake().clear();
  kaleido_layout_switch_check(KLDO_TEST_PORT);
  EXPECT_TRUE(fake().items().empty());
  WORD studio = MV_NO_LAYOUT;
  ASSERT_TRUE(kldo_layout_name_insert(ctrl, "StudioA", &studio));
  c.lt.current_layout = studio;
  kaleido_layout_switch_check(KLDO_TEST_PORT);
  ASSERT_FALSE(fake().items().empty());
  EXPECT_EQ(hex(fake().items()[0]), "02 4C 4E 22 53 74 75 64 69 6F 41 00 22 20 34 39 04");
  statdev_kaleido_layout_deassign(ctrl, w1);
  statdev_kaleido_layout_deassign(ctrl, w2);
}

TEST_F(KaleidoPort, ChangesOfOtherLayoutsAreNotQueuedAndAWindowIsQueuedOnce) {
  const WORD ctrl = bind_receiver();
  const SDVIDX other = window("OTHER::W3", "X");
  const SDVIDX mine = window("W1", "Y");
  statdev_kaleido_layout_assign(ctrl, other);
  statdev_kaleido_layout_assign(ctrl, mine);
  for (WORD user = 0; user < 4; ++user) kldo_ctrl[ctrl].sdv_queue_user[user] = queueSDV_user_alloc();
  EXPECT_FALSE(kldo_busy());
  kldo_change_post(other);
  EXPECT_FALSE(kldo_busy());
  EXPECT_EQ(kldo_port[KLDO_TEST_PORT].changed_dspy.start, 0xFFFF);
  kldo_change_post(mine);
  kldo_change_post(mine);
  EXPECT_TRUE(kldo_busy());
  tag_kldo_port& pt = kldo_port[KLDO_TEST_PORT];
  EXPECT_EQ(pt.changed_dspy.start, pt.changed_dspy.end);  // one node
  kldo_change_cancel(KLDO_TEST_PORT);
  EXPECT_FALSE(kldo_busy());
  for (WORD& user : kldo_ctrl[ctrl].sdv_queue_user) {
    queueSDV_user_free(user);
    user = QUEUESDV_NO_USER;
  }
  statdev_kaleido_layout_deassign(ctrl, other);
  statdev_kaleido_layout_deassign(ctrl, mine);
}

TEST_F(KaleidoPort, RemovalRequestsBlankTheirWindowAndTheirSlotsComeBack) {
  const WORD ctrl = bind_receiver();
  const SDVIDX w1 = window("W1");
  const SDVIDX other = window("OTHER::W3");
  statdev_kaleido_layout_assign(ctrl, w1);
  statdev_kaleido_layout_assign(ctrl, other);
  EXPECT_TRUE(dspy_remove_request(w1));
  EXPECT_FALSE(dspy_remove_request(other));  // neither current nor default: not blanked
  EXPECT_EQ(mv_remove_waiting(kldo_remove_pool, KLDO_TEST_PORT), 1);
  EXPECT_EQ(mv_remove_free(kldo_remove_pool), 63);
  EXPECT_TRUE(dspy_remove_execute(KLDO_TEST_PORT));
  EXPECT_FALSE(dspy_remove_execute(KLDO_TEST_PORT));
  ASSERT_EQ(fake().items().size(), 1u);
  EXPECT_EQ(fake().payloads()[0], kaleido_blank_w1);
  const std::string blank = fake().items()[0];
  EXPECT_EQ(hex(blank.substr(blank.size() - 5)), "22 20 45 39 04");
  EXPECT_EQ(mv_remove_free(kldo_remove_pool), 64);
  // With every slot taken the next request is refused.
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    for (int i = 0; i < 64; ++i)
      if (!dspy_remove_request(w1)) _exit(1);
    const BOOL more = dspy_remove_request(w1);
    fflush(stdout);
    _exit(more ? 2 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Too many KLDOs removed"), std::string::npos) << r.output;
  statdev_kaleido_layout_deassign(ctrl, w1);
  statdev_kaleido_layout_deassign(ctrl, other);
}

// The removal of the port's last window sends its own blanking and every one still
// waiting before the port closes, then frees the port's layouts, task, LED and port.
TEST_F(KaleidoPort, TheLastWindowsRemovalSendsEveryWaitingBlankBeforeThePortCloses) {
  const SDVIDX w1 = window("W1", "Cam");
  const SDVIDX w2 = window("W2", "Cam");
  ASSERT_TRUE(bind(w1));
  ASSERT_TRUE(bind(w2));
  ASSERT_NE(kldo_task_no[KLDO_TEST_PORT].load(), TASK_NONE);
  // Held while the task is in its start-up: nothing is sent before both removals.
  ASSERT_TRUE(unbind(w1));
  ASSERT_TRUE(unbind(w2));
  const std::vector<std::string> p = fake().payloads();
  size_t blanks = 0;
  for (const std::string& s : p) blanks += s == kaleido_blank_w1 || s == kaleido_blank_w2;
  EXPECT_EQ(blanks, 2u) << p.size();
  EXPECT_EQ(mv_remove_free(kldo_remove_pool), 64);
  EXPECT_EQ(kldo_task_no[KLDO_TEST_PORT].load(), TASK_NONE);
  EXPECT_EQ(kldo_port[KLDO_TEST_PORT].comled_handle, 0xFFFF);
  EXPECT_EQ(kldo_port_index[KLDO_TEST_PORT], KLDO_NO_PORT);
  EXPECT_FALSE(async_port_ctrl[KLDO_TEST_PORT].installed);
  EXPECT_EQ(kldoporttop, KLDO_PORTS);
}

// The port goes down with its last window, also while the binding still holds a device
// of another model there (a router refused on the line), for which no removal of a
// window is the binding's last: the blanks go out, then the task, LED, controller and
// line are given up, or the next model set up on the port would take the line over
// under a task still sending on it. A window set up there later opens the port afresh.
TEST_F(KaleidoPort, TheLastWindowsRemovalClosesThePortWhileAnotherModelsDeviceIsStillBound) {
  const SDVIDX w1 = window("W1", "Cam");
  const SDVIDX w2 = window("W2", "Cam");
  ASSERT_TRUE(bind(w1));
  ASSERT_TRUE(bind(w2));
  ASSERT_NE(kldo_task_no[KLDO_TEST_PORT].load(), TASK_NONE);
  auto& bound = bound_[KLDO_TEST_PORT];
  std::erase(bound, w1);
  ASSERT_TRUE(kldo_remove(KLDO_TEST_PORT, w1, FALSE));
  // W2 is still on the port: it stays up.
  EXPECT_NE(kldo_task_no[KLDO_TEST_PORT].load(), TASK_NONE);
  EXPECT_LT(kldo_port_index[KLDO_TEST_PORT], KLDO_PORTS);
  EXPECT_TRUE(async_port_ctrl[KLDO_TEST_PORT].installed);
  std::erase(bound, w2);
  ASSERT_TRUE(kldo_remove(KLDO_TEST_PORT, w2, FALSE));
  const std::vector<std::string> p = fake().payloads();
  size_t blanks = 0;
  for (const std::string& s : p) blanks += s == kaleido_blank_w1 || s == kaleido_blank_w2;
  EXPECT_EQ(blanks, 2u) << p.size();
  EXPECT_EQ(mv_remove_free(kldo_remove_pool), 64);
  EXPECT_EQ(kldo_task_no[KLDO_TEST_PORT].load(), TASK_NONE);
  EXPECT_EQ(kldo_port[KLDO_TEST_PORT].comled_handle, 0xFFFF);
  EXPECT_EQ(kldo_port_index[KLDO_TEST_PORT], KLDO_NO_PORT);
  EXPECT_FALSE(async_port_ctrl[KLDO_TEST_PORT].installed);
  EXPECT_EQ(kldoporttop, KLDO_PORTS);
  const SDVIDX w3 = window("W3");
  ASSERT_TRUE(bind(w3));
  EXPECT_NE(kldo_task_no[KLDO_TEST_PORT].load(), TASK_NONE);
  EXPECT_LT(kldo_port_index[KLDO_TEST_PORT], KLDO_PORTS);
  EXPECT_TRUE(async_port_ctrl[KLDO_TEST_PORT].installed);
}

void kaleido_no_handler(WORD, WORD, void*) {}

// Regression: with the serial card off the port's line never opens. Its first window's
// set-up raised a FATAL and stopped the unit. The port is now served on no line
// (controller, layout, task) without a link monitor, and the removal of its last window
// asks for no link monitor and leaves alone the line another model's device has opened
// since.
TEST_F(KaleidoPort, APortWhoseLineNeverOpenedIsServedAndGivesBackOnlyWhatItTook) {
  const SDVIDX w1 = window("12::W1", "Cam");
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    error_fatal = FALSE;
    serial_enable = FALSE;
    int failures = 0;
    if (!bind(w1)) failures |= 1;
    if (kldo_port_index[KLDO_TEST_PORT] >= KLDO_PORTS) failures |= 2;
    if (kldo_task_no[KLDO_TEST_PORT].load() == TASK_NONE) failures |= 4;
    if (kldo_port[KLDO_TEST_PORT].comled_handle != 0xFFFF || kldo_port[KLDO_TEST_PORT].line_open) failures |= 8;
    // The card back, another model's device opens the line before the window leaves.
    serial_enable = TRUE;
    if (!AsyncInstall(KLDO_TEST_PORT, PS_STD, "9600/8/n/1", kaleido_no_handler, nullptr)) failures |= 16;
    if (!unbind(w1)) failures |= 32;
    if (kldo_task_no[KLDO_TEST_PORT].load() != TASK_NONE || kldo_port_index[KLDO_TEST_PORT] != KLDO_NO_PORT ||
        kldoporttop != KLDO_PORTS)
      failures |= 64;
    if (!async_port_ctrl[KLDO_TEST_PORT].installed) failures |= 128;
    AsyncUninstall(KLDO_TEST_PORT);
    // The next window opens the line and takes its link monitor.
    const SDVIDX w2 = window("W2", "Cam");
    if (!bind(w2) || !kldo_port[KLDO_TEST_PORT].line_open || kldo_port[KLDO_TEST_PORT].comled_handle == 0xFFFF ||
        !async_port_ctrl[KLDO_TEST_PORT].installed)
      failures |= 256;
    fflush(stdout);
    _exit(failures);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  // (The fixture's internal router is made without the router tables: its reports are
  // not the driver's.)
  EXPECT_EQ(r.output.find("FATAL: kldo"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("WARNING: kldo.cpp"), std::string::npos) << r.output;
}

TEST_F(KaleidoPort, AFifthPortIsReportedAndNotServed) {
  const SDVIDX d = window("W1", "", 6);
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    error_fatal = FALSE;
    kldoporttop = 0;  // four ports in use
    const BOOL ok = kldo_setup(6, 0, 0, "", RM_KLDOHDLR, d, TRUE);
    int failures = 0;
    if (!ok) failures |= 1;
    if (kldo_port_index[6] != KLDO_NO_PORT) failures |= 2;
    if (kldo_task_no[6].load() != TASK_NONE) failures |= 4;
    // Bytes on its line touch nothing.
    kldo_intpt(6, AE_RECEIVE, nullptr);
    kldo_intpt(6, AE_TX_READY, nullptr);
    if (kldo_link[6]._rx_put != 0 || kldo_link[6]._tx_state != KLDO_TX_IDLE) failures |= 8;
    fflush(stdout);
    _exit(failures);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Too many different KLDO ports assigned"), std::string::npos) << r.output;
}

TEST_F(KaleidoPort, TheNextPortAfterARemovalGetsTheFreedController) {
  const SDVIDX a = window("W1");
  ASSERT_TRUE(bind(a));
  const WORD first = kldo_port_index[KLDO_TEST_PORT];
  EXPECT_EQ(first, 0);
  ASSERT_TRUE(unbind(a));
  const SDVIDX b = window("W1", "", 4);
  ASSERT_TRUE(bind(b, 4));
  EXPECT_EQ(kldo_port_index[4], first);
}

TEST_F(KaleidoPort, ACrosspointChangeLateInTheStartUpLeavesASecond) {
  struct Case {
    short left;
    short after;
  };
  const Case cases[] = {{500, 1000}, {0, 0}, {1000, 1000}, {15000, 15000}, {1, 1000}};
  for (const Case& c : cases) {
    kldo_port[KLDO_TEST_PORT].startup_time = c.left;
    kldo_new_device();
    EXPECT_EQ(kldo_port[KLDO_TEST_PORT].startup_time, c.after) << c.left;
  }
}

TEST_F(KaleidoPort, TheTaskSendsAChangedWindowOnceTheLinkIsOnline) {
  const SDVIDX w1 = window("W1", "Cam");
  ASSERT_TRUE(bind(w1));
  // Start-up, the first refresh's sync, then the window's change.
  ASSERT_TRUE(fake().wait_payload("SXW1 \"Cam\" ", 20000)) << fake().payloads().size();
  // The link monitor's online report (its timer task is not run here).
  kaleido_comled_callback(KLDO_TEST_PORT, 0);
  ASSERT_TRUE(wait_until([] { return !kldo_busy(); }));
  set_text(w1, "AC(1)Live");
  kldo_change_post(w1);
  ASSERT_TRUE(fake().wait_payload("SXW1 \"Live\" ", 20000));
  EXPECT_EQ(fake().items().at(0), std::string(1, FakeKaleido::SYN));
  EXPECT_EQ(fake().errors(), 0u);
}

// Mend: a monitor pass between the link's registration and its callback's (or before
// the port's controller is in place) finds the link up with nobody to tell, and no
// later pass tells it again while the link stays up: the port still takes the link as
// online and sends its changes.
TEST_F(KaleidoPort, ALinkFoundUpBeforeItsCallbackWasInPlaceStillCarriesTheChanges) {
  const SDVIDX w1 = window("W1", "Cam");
  ASSERT_TRUE(bind(w1));
  ASSERT_TRUE(qmxtest::comled_pass_before_callback(kldo_port[KLDO_TEST_PORT].comled_handle));
  ASSERT_TRUE(fake().wait_payload("SXW1 \"Cam\" ", 20000)) << fake().payloads().size();
  ASSERT_TRUE(wait_until([] { return !kldo_busy(); }));
  set_text(w1, "AC(1)Live");
  kldo_change_post(w1);
  EXPECT_TRUE(fake().wait_payload("SXW1 \"Live\" ", 20000));
  EXPECT_EQ(kldo_ctrl_of(KLDO_TEST_PORT)->online_state.load(), KLDO_OLS_ONLINE);
}

TEST_F(KaleidoPort, SilenceDropsChangesSendsSyncsAndTheFirstAnswerResendsTheLayout) {
  const SDVIDX w1 = window("12::W1", "Cam");
  ASSERT_TRUE(bind(w1));
  tag_kldo_ctrl& c = *kldo_ctrl_of(KLDO_TEST_PORT);
  {
    lockw_logical_port(RM_KLDOHDLR, KLDO_TEST_PORT);
    WORD twelve = MV_NO_LAYOUT;
    mv_layout_find(c.lt, "12", &twelve);
    c.lt.current_layout = twelve;
    unlockw_logical_port(RM_KLDOHDLR, KLDO_TEST_PORT);
  }
  ASSERT_TRUE(fake().wait_payload("LY12 ", 20000));
  // The link monitor's reports (its timer task is not run here): online, then the
  // time-out of a silent multiviewer.
  kaleido_comled_callback(KLDO_TEST_PORT, 0);
  ASSERT_EQ(c.online_state.load(), KLDO_OLS_ONLINE);
  fake().silent(true);
  kaleido_comled_callback(KLDO_TEST_PORT, 3);
  ASSERT_EQ(c.online_state.load(), KLDO_OLS_WENT_OFFLINE);
  const size_t syncs = fake().syncs();
  ASSERT_TRUE(wait_until([&] { return fake().syncs() >= syncs + 2; }, 20000));
  kldo_change_post(w1);
  fake().silent(false);
  ASSERT_TRUE(wait_until([&] { return fake().syncs() >= syncs + 3; }, 20000));
  kaleido_comled_callback(KLDO_TEST_PORT, 0);
  ASSERT_TRUE(fake().wait_payload("LY12 ", 20000, 2));
  ASSERT_TRUE(fake().wait_payload("SXW1 \"Cam\" ", 20000, 2));
}

// The same link states from the link monitor's own timer (its cycle run here with
// chosen times): each answered frame reloads the link's window, a silent multiviewer
// lets it run out and the monitor reports the link down, after which only syncs go
// out; the first answer after the silence brings it back and the window's commands go
// out again.
TEST_F(KaleidoPort, TheLinkMonitorsTimerTakesASilentLinkDownAndTheFirstAnswerBringsItBack) {
  const SDVIDX w1 = window("W1", "Cam");
  ASSERT_TRUE(bind(w1));
  const std::string sx = "SXW1 \"Cam\" ";
  ASSERT_TRUE(fake().wait_payload(sx, 20000));
  tag_kldo_ctrl& c = *kldo_ctrl_of(KLDO_TEST_PORT);
  const WORD led = kldo_port[KLDO_TEST_PORT].comled_handle;
  ASSERT_LT(led, COMLED_HANDLES);
  const LONG window_ms = static_cast<LONG>(kldo_link_window(KLDO_LINK_MS));
  ASSERT_TRUE(wait_until([&] {
    comled_cycle(1);
    return c.online_state.load() == KLDO_OLS_ONLINE;
  }, 20000));
  EXPECT_EQ(comled_get_runmode(led), 1);
  // Silent: once frames have gone unanswered, the window's length on the monitor's
  // clock takes the link down (an answer still in flight only delays it).
  fake().silent(true);
  const size_t sent = fake().items().size();
  ASSERT_TRUE(wait_until([&] { return fake().items().size() >= sent + 2; }, 20000));
  ASSERT_TRUE(wait_until([&] {
    comled_cycle(window_ms);
    return c.online_state.load() == KLDO_OLS_WENT_OFFLINE;
  }, 20000));
  EXPECT_EQ(comled_get_runmode(led), 0);
  // Down: syncs only, no frame.
  const size_t syncs = fake().syncs();
  ASSERT_TRUE(wait_until([&] { return fake().syncs() >= syncs + 2; }, 20000));
  const size_t frames = fake().payloads().size();
  ASSERT_TRUE(wait_until([&] { return fake().syncs() >= syncs + 4; }, 20000));
  EXPECT_EQ(fake().payloads().size(), frames);
  // Answering again: an answered sync reloads the window, the monitor reports the link
  // online and the window's commands go out again.
  size_t shown = 0;
  for (const std::string& p : fake().payloads()) shown += p == sx;
  fake().silent(false);
  ASSERT_TRUE(wait_until([&] {
    comled_cycle(1);
    return comled_get_runmode(led) == 1;
  }, 20000));
  EXPECT_TRUE(fake().wait_payload(sx, 20000, shown + 1));
  EXPECT_EQ(fake().errors(), 0u);
}

}  // namespace
}  // namespace kldotest

}  // namespace QMX_UNITY_ID
