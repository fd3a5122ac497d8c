// The GVG 4000 link: set-up and removal (the fixed format, a third port, a model that
// cannot be built), the handler's framing with each gap set on the area's clock, the
// receive task's copy, compare and re-arming, the hand-back of a ready table and the
// framing reset asked of the handler.
#include <cstring>

#include "comm/serial/serdev.h"
#include "drivers/switcher/gvg4000_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::gvgtest;

namespace gvgtest {
namespace {

using GvgLinkTest = GvgTest;

SERIAL_INFO g_serial_record{};
int fake_get_serial(int, SERIAL_INFO* info) {
  *info = g_serial_record;
  return 0;
}
int fake_set_serial(int, const SERIAL_INFO* info) {
  g_serial_record = *info;
  return 0;
}

// ---- Set-up and removal ----

TEST_F(GvgLinkTest, SetUpInstallsTheFixedFormatRegistersAndStartsTheTask) {
  // 76800 is a custom-divisor speed: read through the serial record.
  g_serial_record = SERIAL_INFO{.baud_base = 921600, .custom_divisor = 0, .flags = 0};
  serial_device_ops.get_serial = fake_get_serial;
  serial_device_ops.set_serial = fake_set_serial;
  serialtest::record_applied_settings();
  struct Case {
    LPORT lport;
    WORD model;
  };
  for (const Case& c : {Case{kPort, RM_GVG4000A}, Case{kOtherPort, RM_GVG3000A}}) {
    SCOPED_TRACE(c.model);
    const MEMIDX r = serve(c.model == RM_GVG4000A ? "GV" : "GV3", c.lport, c.model);
    EXPECT_EQ(g_serial_record.custom_divisor, 921600 / 76800);
    EXPECT_EQ(g_serial_record.flags & SERIAL_SPD_MASK, SERIAL_SPD_CUST);
    const termios t = serialtest::applied_settings(c.lport);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(async_port_ctrl[c.lport].installed);
    EXPECT_NE(gvg4000a_rx_task_no[slot(c.lport)], GVG4000_TASK_NONE);
    EXPECT_EQ(async_workspace[c.lport]._watchdog_handle, kWatchdog);
    const WORD led = async_workspace[c.lport]._comled_handle;
    ASSERT_LT(led, COMLED_NO_HANDLE);
    EXPECT_EQ(comled_ctrl[led].model, RM_GVG4000A);  // both rows register as model 4
    EXPECT_NE(get_router_output_index(r, "PGMV", 1), NONE);
  }
  std::lock_guard<std::mutex> hold(gvg_calls.mx);
  EXPECT_EQ(gvg_calls.watchdogs, (std::vector<std::string>{"reg GVG4000", "reg GVG4000"}));
}

TEST_F(GvgLinkTest, ASecondDeviceOnThePortIsRefused) {
  serve();
  BOOL ok = TRUE;
  const std::string out = qmxtest::captured_stdout(
      [&] { ok = gvg4000a_setup(kPort, 0, 0, "", RM_GVG4000A, make_router("GV2"), FALSE); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("Attempt to set up more that one GVG4000 on one port"), std::string::npos) << out;
  EXPECT_LT(slot(kPort), GVG4000_PORTS);
}

// Mend: the third port left its serial port installed (and the lock taken). Now it is
// uninstalled and the lock is free.
TEST_F(GvgLinkTest, AThirdPortIsRefusedWithThePortUninstalledAndTheLockFree) {
  serve("GVA", kPort);
  serve("GVB", kOtherPort);
  const LPORT third = 7;
  BOOL ok = TRUE;
  const std::string out = qmxtest::captured_stdout(
      [&] { ok = gvg4000a_setup(third, 0, 0, "", RM_GVG4000A, make_router("GVC"), TRUE); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("Too many GVG4000s config'd"), std::string::npos) << out;
  EXPECT_FALSE(async_port_ctrl[third].installed);
  EXPECT_EQ(slot(third), GVG4000_PORTS);
  EXPECT_EQ(async_workspace[third]._watchdog_handle, GVG4000_WATCHDOG_NONE);
  EXPECT_TRUE(lock_is_free(third));
}

// Mend: a model that cannot be built kept the slot, the LED and the watchdog user (and
// the port). Now everything is given back and a later set-up finds both slots free.
TEST_F(GvgLinkTest, AModelThatCannotBeBuiltGivesBackEverythingTaken) {
  const DEVIDX no_router = 0x7FFE;
  BOOL ok = TRUE;
  ok = gvg4000a_setup(kPort, 0, 0, "", RM_GVG4000A, no_router, TRUE);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(async_port_ctrl[kPort].installed);
  EXPECT_EQ(slot(kPort), GVG4000_PORTS);
  EXPECT_EQ(async_workspace[kPort]._watchdog_handle, GVG4000_WATCHDOG_NONE);
  EXPECT_EQ(async_workspace[kPort]._comled_handle, GVG4000_LED_NONE);
  for (WORD h = 0; h < COMLED_NO_HANDLE; ++h) EXPECT_NE(comled_ctrl[h].model == RM_GVG4000A, true) << h;
  {
    std::lock_guard<std::mutex> hold(gvg_calls.mx);
    EXPECT_EQ(gvg_calls.watchdogs, (std::vector<std::string>{"reg GVG4000", "unreg 7"}));
  }
  EXPECT_TRUE(lock_is_free(kPort));
  serve("GVA", kOtherPort);
  serve("GVB", 7);
}

// Without a task number for the receive task, set-up is refused with its internal check
// (FATAL, empty comment) and gives back everything it took, the installed port included;
// once numbers are free the port serves. One number is left free: the serial port's own
// callback thread takes it at the install.
TEST_F(GvgLinkTest, WithoutAFreeTaskNumberSetUpIsRefusedAndGivesBackEverythingTaken) {
  const MEMIDX r = make_router("GVT");
  std::vector<TASKHDL> taken;
  for (TASKHDL t = exec_task_assign(); t != TASK_NONE; t = exec_task_assign()) taken.push_back(t);
  ASSERT_FALSE(taken.empty());
  exec_task_unassign(taken.back());
  taken.pop_back();
  BOOL ok = TRUE;
  const std::string out =
      qmxtest::captured_stdout([&] { ok = gvg4000a_setup(kPort, 0, 0, "", RM_GVG4000A, r, TRUE); });
  for (TASKHDL t : taken) exec_task_unassign(t);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out.find("serial install failure"), std::string::npos) << out;
  EXPECT_NE(out.find("FATAL: gvg4000.cpp-"), std::string::npos) << out;  // the driver's own check
  EXPECT_FALSE(async_port_ctrl[kPort].installed);
  EXPECT_EQ(slot(kPort), GVG4000_PORTS);
  EXPECT_EQ(async_workspace[kPort]._watchdog_handle, GVG4000_WATCHDOG_NONE);
  EXPECT_EQ(async_workspace[kPort]._comled_handle, GVG4000_LED_NONE);
  for (WORD h = 0; h < COMLED_NO_HANDLE; ++h) EXPECT_NE(comled_ctrl[h].model, RM_GVG4000A) << h;
  for (WORD s = 0; s < GVG4000_PORTS; ++s) EXPECT_EQ(gvg4000a_rx_task_no[s], GVG4000_TASK_NONE) << s;
  {
    std::lock_guard<std::mutex> hold(gvg_calls.mx);
    EXPECT_EQ(gvg_calls.watchdogs, (std::vector<std::string>{"reg GVG4000", "unreg 7"})) << out;
  }
  EXPECT_TRUE(lock_is_free(kPort));
  // Both slots are free again and the port serves with its task.
  serve("GVA", kPort);
  EXPECT_NE(gvg4000a_rx_task_no[slot(kPort)], GVG4000_TASK_NONE);
  serve("GVB", kOtherPort);
}

TEST_F(GvgLinkTest, RemovalStopsTheTaskGivesBackItsEntriesAndDeletesTheReentrySignals) {
  const MEMIDX r = serve("GV");
  ASSERT_TRUE(signal_exists("GVPGMOUTV"));
  ASSERT_TRUE(signal_exists("GVAUX9K"));
  const WORD led = async_workspace[kPort]._comled_handle;
  EXPECT_TRUE(gvg4000a_remove(kPort, r, TRUE));
  EXPECT_FALSE(async_port_ctrl[kPort].installed);
  EXPECT_EQ(slot(kPort), GVG4000_PORTS);
  EXPECT_NE(comled_ctrl[led].model, RM_GVG4000A);
  EXPECT_EQ(async_workspace[kPort]._watchdog_handle, GVG4000_WATCHDOG_NONE);
  EXPECT_EQ(async_workspace[kPort]._comled_handle, GVG4000_LED_NONE);
  {
    std::lock_guard<std::mutex> hold(gvg_calls.mx);
    EXPECT_EQ(gvg_calls.watchdogs.back(), "unreg 7");
  }
  for (const char* s : {"GVPGMOUTV", "GVME3PGMK", "GVPGMV", "GVME3B2K", "GVAUX1V", "GVAUX9K"})
    EXPECT_FALSE(signal_exists(s)) << s;
  // The model stays.
  EXPECT_NE(get_router_output_index(r, "PGMV", 1), NONE);
  EXPECT_NE(get_router_input_index(r, "AUX9K", 1), NONE);
}

TEST_F(GvgLinkTest, RemovalWithoutEntriesWarnsAndARefusedDeletionIsReported) {
  // No watchdog user free at set-up: the workspace keeps none, removal warns.
  switcher_hooks.xover_watchdog_register = [](const char*) -> WORD { return 256; };
  // The router's name is too long for its re-entry signals: their deletion is refused.
  const MEMIDX r = serve("ABCDEFGHIJKLMNOP");
  EXPECT_EQ(async_workspace[kPort]._watchdog_handle, GVG4000_WATCHDOG_NONE);
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_TRUE(gvg4000a_remove(kPort, r, TRUE)); });
  EXPECT_NE(out.find("GVG4000 without watchdog entry"), std::string::npos) << out;
  EXPECT_NE(out.find("signal delete failure"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

// The port serves the switcher that set it up: its removal gives everything back, the
// line too, also while the port's binding still holds another device (a router of
// another model refused on the line); the removal of a router the port does not serve
// takes nothing, and the switcher's tables go on being read.
TEST_F(GvgLinkTest, TheServedSwitchersRemovalGivesTheLineUpWhileAnotherDeviceIsStillBound) {
  const MEMIDX r = serve("GV");
  const WORD s = slot(kPort);
  const TASKHDL task = gvg4000a_rx_task_no[s];
  ASSERT_NE(task, GVG4000_TASK_NONE);
  const WORD led = async_workspace[kPort]._comled_handle;
  ASSERT_LT(led, COMLED_NO_HANDLE);
  const MEMIDX stranger = make_router("GVX");
  EXPECT_TRUE(gvg4000a_remove(kPort, stranger, FALSE));
  EXPECT_EQ(slot(kPort), s);
  EXPECT_EQ(gvg4000a_rx_task_no[s], task);
  EXPECT_EQ(async_workspace[kPort]._comled_handle, led);
  EXPECT_EQ(comled_ctrl[led].model, RM_GVG4000A);
  EXPECT_EQ(async_workspace[kPort]._watchdog_handle, kWatchdog);
  EXPECT_TRUE(async_port_ctrl[kPort].installed);
  EXPECT_TRUE(signal_exists("GVPGMOUTV"));
  Table t = empty_table();
  t[1] = 5;
  ASSERT_TRUE(send_message(table_message(t)));
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{"5"});

  EXPECT_TRUE(gvg4000a_remove(kPort, r, FALSE));
  EXPECT_FALSE(async_port_ctrl[kPort].installed);
  EXPECT_EQ(slot(kPort), GVG4000_PORTS);
  EXPECT_EQ(gvg4000a_rx_task_no[s], GVG4000_TASK_NONE);
  EXPECT_NE(comled_ctrl[led].model, RM_GVG4000A);
  EXPECT_EQ(async_workspace[kPort]._watchdog_handle, GVG4000_WATCHDOG_NONE);
  EXPECT_FALSE(signal_exists("GVPGMOUTV"));
  {
    std::lock_guard<std::mutex> hold(gvg_calls.mx);
    EXPECT_EQ(gvg_calls.watchdogs, (std::vector<std::string>{"reg GVG4000", "unreg 7"}));
  }
  // Set up again: a slot, a task and the line.
  serve("GV2");
  EXPECT_LT(slot(kPort), GVG4000_PORTS);
  EXPECT_NE(gvg4000a_rx_task_no[slot(kPort)], GVG4000_TASK_NONE);
  EXPECT_TRUE(async_port_ctrl[kPort].installed);
}

TEST_F(GvgLinkTest, RemoteSetUpBuildsTheModelWithoutAPort) {
  const MEMIDX r = make_router("GV");
  EXPECT_TRUE(gvg4000a_router_setup(r));
  EXPECT_FALSE(async_port_ctrl[kPort].installed);
  for (LPORT lport = 0; lport < GVG4000_LPORTS; ++lport) EXPECT_EQ(slot(lport), GVG4000_PORTS);
  EXPECT_NE(get_router_output_index(r, "AUX4CTL", 1), NONE);
  EXPECT_TRUE(signal_exists("GVME1PGMV"));
}

// ---- Framing and the receive task, on the line ----

TEST_F(GvgLinkTest, AShortMessageReplacesTableBytesZeroAndOneAndTheRestStays) {
  const MEMIDX r = serve();
  Table t = empty_table();
  t[1] = 5;
  t[2] = 6;
  t[200] = 0x33;
  ASSERT_TRUE(send_message(table_message(t, 201)));
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{"5"});
  EXPECT_EQ(sources(r, "PGMK"), std::set<std::string>{"6"});
  // N = 3: two data bytes.
  ASSERT_TRUE(send_message(message({0x00, 0x07})));
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{"7"});
  EXPECT_EQ(sources(r, "PGMK"), std::set<std::string>{"6"});
  const BYTE* table = _gvg4000a_old_table[slot()];
  EXPECT_EQ(table[1], 7);
  EXPECT_EQ(table[2], 6);
  EXPECT_EQ(table[200], 0x33);
}

TEST_F(GvgLinkTest, AWrongChecksumIsDroppedButTheWatchdogAndLedAreReArmed) {
  const MEMIDX r = serve();
  Table t = empty_table();
  t[1] = 5;
  ASSERT_TRUE(send_message(table_message(t)));
  const int updates = gvg_calls.watchdog_updates.load();
  const WORD led = async_workspace[kPort]._comled_handle;
  comled_ctrl[led].timer = 0;
  t[1] = 9;
  ASSERT_TRUE(send_message(table_message(t, 110, 1), false));
  EXPECT_EQ(decoded(), 1u);
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{"5"});
  EXPECT_EQ(gvg_calls.watchdog_updates.load(), updates + 1);
  EXPECT_GT(comled_ctrl[led].timer, 0);
  // The next good one is applied.
  ASSERT_TRUE(send_message(table_message(t)));
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{"9"});
}

TEST_F(GvgLinkTest, TheSameTableTwiceIsDecodedOnceWithOneTallyPost) {
  serve();
  Table t = empty_table();
  t[1] = 5;
  ASSERT_TRUE(send_message(table_message(t)));
  const DWORD posts = tally_posts();
  ASSERT_TRUE(send_message(table_message(t), false));
  EXPECT_EQ(decoded(), 1u);
  EXPECT_EQ(tally_posts(), posts);
}

TEST_F(GvgLinkTest, MessagesWithoutAPauseBetweenThemDecodeNothingUntilAPause) {
  const MEMIDX r = serve();
  Table a = empty_table();
  a[1] = 5;
  Table b = a;
  b[1] = 8;
  Bytes both = table_message(a);
  const Bytes second = table_message(b);
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(send_message(both));
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{"5"});
  // Again without a pause: nothing.
  ASSERT_TRUE(send(second, 0));
  ASSERT_TRUE(send(second, 5));
  EXPECT_EQ(decoded(), 1u);
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{"5"});
  ASSERT_TRUE(send_message(second));
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{"8"});
}

TEST_F(GvgLinkTest, APauseIsAGapOfTwentyMillisecondsOrMoreTakenWhole) {
  const MEMIDX r = serve();
  struct Case {
    DWORD gap;
    bool pause;
  };
  const Case cases[] = {{19, false}, {20, true}, {2560, true}, {1, false}, {65536 + 20, true}};
  BYTE source = 1;
  Table t = empty_table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    t[1] = source;
    ASSERT_TRUE(send_message(table_message(t)));  // a known start: the last message decoded
    ASSERT_EQ(sources(r, "PGMV"), std::set<std::string>{std::to_string(source)});
    t[1] = static_cast<BYTE>(source + 1);
    if (c.pause) {
      ASSERT_TRUE(send_message(table_message(t), true, c.gap));
      EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{std::to_string(source + 1)});
    } else {
      const DWORD before = decoded();
      ASSERT_TRUE(send(table_message(t), c.gap));
      EXPECT_EQ(decoded(), before);
      EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{std::to_string(source)});
    }
    source = static_cast<BYTE>(source + 2);
  }
}

// ---- The task's hand-over, on the bare slot ----

// Mend: a table whose copy fails the decoder's checksum test (the next message tore it)
// became the old table, so its changes were never applied until those bytes changed
// again. Now the old table stays and nothing is posted.
TEST_F(GvgLinkTest, ATornTableIsNotKeptAndTheNextGoodTableIsApplied) {
  const MEMIDX r = bare();
  Table t = empty_table();
  t[1] = 5;
  apply(t);
  ASSERT_EQ(sources(r, "PGMV"), std::set<std::string>{"5"});
  t[1] = 9;
  feed(table_message(t));
  gvg4000a_rxbuffer[slot(kBarePort)][3] = 0x44;  // the next message's bytes arriving over it
  const DWORD posts = tally_posts();
  const std::string out = qmxtest::captured_stdout([] { gvg4000a_task_pass(kBarePort, TRUE, 0); });
  EXPECT_NE(out.find("gvg4000 table checksum error"), std::string::npos) << out;
  EXPECT_EQ(tally_posts(), posts);
  EXPECT_EQ(_gvg4000a_old_table[slot(kBarePort)][1], 5);
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{"5"});
  apply(t);
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{"9"});
}

// Mend: the task set the framing state to idle after each copy, cutting off a message
// the handler had started meanwhile. Now it hands back only a table still ready.
TEST_F(GvgLinkTest, TheTaskHandsBackOnlyATableStillReady) {
  const MEMIDX r = bare();
  Table a = empty_table();
  a[1] = 5;
  Table b = a;
  b[1] = 6;
  feed(table_message(a));
  ASSERT_EQ(async_workspace[kBarePort]._rx_state, GVG_RX_READY);
  const Bytes m = table_message(b);
  feed(Bytes(m.begin(), m.begin() + 40));  // the next message has begun
  ASSERT_EQ(async_workspace[kBarePort]._rx_state, GVG_RX_DATA);
  qmxtest::captured_stdout([] { gvg4000a_task_pass(kBarePort, TRUE, 0); });
  EXPECT_EQ(async_workspace[kBarePort]._rx_state, GVG_RX_DATA);
  feed(Bytes(m.begin() + 40, m.end()), 0);
  EXPECT_EQ(async_workspace[kBarePort]._rx_state, GVG_RX_READY);
  gvg4000a_task_pass(kBarePort, TRUE, 0);
  EXPECT_EQ(async_workspace[kBarePort]._rx_state, GVG_RX_IDLE);
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{"6"});
}

// Mend: the task's framing reset after 1,000 ms of time-outs wrote the handler's state
// and cut off a message arriving. Now it is a request the handler applies at its next
// character.
TEST_F(GvgLinkTest, TheFramingResetIsAppliedByTheHandlerAtItsNextCharacter) {
  bare();
  Table t = empty_table();
  t[1] = 5;
  const Bytes m = table_message(t);
  feed(Bytes(m.begin(), m.begin() + 10));
  ASSERT_EQ(async_workspace[kBarePort]._rx_state, GVG_RX_DATA);
  for (int i = 0; i < 3; ++i) gvg4000a_task_pass(kBarePort, FALSE, GVG4000_WAIT_MS);
  EXPECT_EQ(gvg4000a_framing_resets[slot(kBarePort)].load(), 0u);
  gvg4000a_task_pass(kBarePort, FALSE, GVG4000_WAIT_MS);  // the fourth time-out: 1,000 ms
  EXPECT_EQ(async_workspace[kBarePort]._rx_state, GVG_RX_DATA);
  EXPECT_EQ(async_workspace[kBarePort]._rx_put, 9);
  feed({m[10]}, 0);
  EXPECT_EQ(gvg4000a_framing_resets[slot(kBarePort)].load(), 1u);
  EXPECT_EQ(async_workspace[kBarePort]._rx_state, GVG_RX_IDLE);
  EXPECT_EQ(async_workspace[kBarePort]._rx_put, 0);
  // A message after a pause is framed again.
  feed(m);
  EXPECT_EQ(async_workspace[kBarePort]._rx_state, GVG_RX_READY);
}

TEST_F(GvgLinkTest, CountsBelowTwoNeverCompleteAMessage) {
  bare();
  for (BYTE n : {0, 1}) {
    SCOPED_TRACE(n);
    feed({n});
    feed(Bytes(300, 0), 0);
    EXPECT_NE(async_workspace[kBarePort]._rx_state, GVG_RX_READY);
    EXPECT_NE(async_workspace[kBarePort]._rx_state, GVG_RX_CHECKSUM);
  }
}

}  // namespace
}  // namespace gvgtest

}  // namespace QMX_UNITY_ID
