// The BCS-3000 and Mars serial driver: the link start-up of both builds against a strict
// fake router on a pty, status lines and their levels, polling and refusals, the scan of
// the defined buses, takes into the take slots, XON/XOFF, and set-up and removal (the
// tables withdrawn from the record, the port lock and the controlled-output cursor
// given back, announcements waiting for the list locks).
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "drivers/serialrouter/bcs3000a.h"
#include "serialrouter_test_util.h"
#include "support/fake_bcs_serial.h"

namespace QMX_UNITY_ID {
using namespace ::srtest;

namespace srtest {
namespace {

constexpr LPORT BCS_PORT_NO = 7;
// A port without a task or device: its record carries a table the test owns.
constexpr LPORT BCS_BENCH_PORT = 3;

using Fake = qmxtest::FakeBcsSerial;

BCS_TASK bench_task;  // too large for a test's stack

class BcsTest : public SerialRouterTest {
 protected:
  void SetUp() override {
    SerialRouterTest::SetUp();
    bcs_list_lock_probe = nullptr;
    ASSERT_TRUE(bcs3000a_init());
    ASSERT_TRUE(bcsmars_init());
  }
  void TearDown() override {
    bcs_list_lock_probe = nullptr;
    for (const BCS_BUILD* b : {&bcs3000a_build, &bcsmars_build})
      for (LPORT lport = 0; lport < BCS_LPORTS; ++lport) {
        if (b->ports[lport].port_installed)
          bcs_remove(*b, lport, devidx_from_memidx(b->ports[lport].device_index));
        bcs_task_withdraw(b->ports[lport]);
      }
    SerialRouterTest::TearDown();
    fake_.reset();
  }
  // The fake on the port's device (before set-up).
  Fake& start_fake(bool mars = false) {
    fake_ = std::make_unique<Fake>(mars);
    EXPECT_TRUE(fake_->ok());
    comm_async_uninit();
    const std::string device = std::string(qmx_root_get()) + port_name[BCS_PORT_NO];
    unlink(device.c_str());
    EXPECT_EQ(0, symlink(fake_->slave_path().c_str(), device.c_str()));
    comm_async_init();
    return *fake_;
  }
  static BOOL bind(MEMIDX r, const BCS_BUILD& build = bcs3000a_build) {
    const BOOL ok = bcs_setup(build, BCS_PORT_NO, "", r, TRUE);
    if (ok) router_register(BCS_PORT_NO, r, TRUE, build.model == RM_MARS ? bcsmars_init_fnc : bcs3000a_init_fnc);
    return ok;
  }
  // The bench port's record with the test's table published, serving router r.
  static BCS_SWR_CTRL& bench(MEMIDX r, const std::vector<std::string>& buses) {
    BCS_SWR_CTRL& p = bcs3000a_swr_ctrl[BCS_BENCH_PORT];
    p.device_index = r;
    p.build = &bcs3000a_build;
    bcs_task_publish(bench_task, p);
    for (const std::string& b : buses) EXPECT_TRUE(bcs_bus_register(p, b.c_str()));
    return p;
  }
  // One cycle of the test's task from state `state`; the message it left to send.
  static std::string cycle(int state) {
    bench_task.tx_ctrl.bcount1 = 0;
    bench_task.bcs_tx_state = state;
    bench_task.tx_time = bench_task.current_time = exec_timer_tick();
    bcs_task_cycle(bench_task);
    return std::string(reinterpret_cast<const char*>(bench_task.tx_ctrl.buf), bench_task.tx_ctrl.bcount2);
  }
  // Takes the new buses into the defined list, as polls do.
  static void define_all() {
    for (BCS_SWR_CTRL& p = *bench_task.swr_ptr; p.new_bus_first >= 0;) cycle(TX_SEND_ZW);
  }
  static std::vector<std::string> sent_lines(Fake& f) { return f.texts(); }

  std::unique_ptr<Fake> fake_;
};

// ---- Link start-up ----

TEST_F(BcsTest, BothBuildsStartTheLinkAndQueryTheAnnouncedBus) {
  const struct {
    const BCS_BUILD* build;
    std::vector<std::string> start;
  } cases[] = {
      {&bcs3000a_build, {"ZA", "ZZ", "ZW001"}},
      {&bcsmars_build, {"ZA", "ZW001"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build->model);
    Fake& f = start_fake(c.build == &bcsmars_build);
    f.route(1, 1, 12);
    const MEMIDX r = router_with_outputs(("B" + std::to_string(n++)).c_str(), {"001[1]"});
    ASSERT_TRUE(bind(r, *c.build));
    ASSERT_TRUE(wait_until([&] { return f.count("ZW001") >= 1; })) << f.received();
    // The first "ZA" answer falls in the line dropped at the task's start: "ZA" again.
    std::vector<std::string> lines = f.texts();
    while (lines.size() > 1 && lines[0] == "ZA" && lines[1] == "ZA") lines.erase(lines.begin());
    lines.resize(c.start.size());
    EXPECT_EQ(c.start, lines);
    EXPECT_TRUE(wait_until([&] { return selected(r, "001[1]") == "012[1]"; })) << selected(r, "001[1]");
    EXPECT_EQ(0, f.protocol_errors()) << f.received();
    bcs_remove(*c.build, BCS_PORT_NO, r);
  }
}

TEST_F(BcsTest, SilentRouterGetsOnlyLinkTestsAndMissingZxRestartsTheLink) {
  Fake& f = start_fake();
  f.silent(true);
  const MEMIDX r = router_with_outputs("BS", {"001[1]"});
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(wait_until([&] { return f.count("ZA") >= 4; })) << f.received();
  for (const std::string& l : f.texts()) EXPECT_EQ("ZA", l);
  // Answers "ZA" but never "ZX": "ZZ", then the link again from "ZA".
  f.no_zx(true);
  f.silent(false);
  ASSERT_TRUE(wait_until([&] { return f.count("ZZ") >= 2; })) << f.received();
  EXPECT_EQ(0u, f.count_prefix("ZW"));
  const std::vector<std::string> lines = f.texts();
  size_t first_zz = 0;
  while (lines[first_zz] != "ZZ") ++first_zz;
  EXPECT_EQ("ZA", lines.at(first_zz + 1));
  EXPECT_EQ(0, f.protocol_errors());
}

// ---- Status ----

TEST_F(BcsTest, StatusLinesFeedTheLevelAndAnyLevelOutputs) {
  const MEMIDX r = router_with_outputs("BZ", {"001[1]", "001[2]", "001"});
  BCS_SWR_CTRL& p = bench(r, {"001[1]", "001[2]", "001"});
  const struct {
    const char* line;  // after "ZR"
    BOOL ok;
    const char* level1;
    const char* level2;
    const char* any;
  } cases[] = {
      {"0010121\r", TRUE, "012[1]", "", "012"},
      {"00101412\r", TRUE, "014[1]", "014[2]", "012"},  // several levels: the any-level output keeps its source
      {"001013\r", TRUE, "014[1]", "014[2]", "012"},    // no level: nothing reported
      {"0010151X\r", FALSE, "014[1]", "014[2]", "012"},
      {"00A0151\r", FALSE, "014[1]", "014[2]", "012"},
      {"0010169\r", TRUE, "014[1]", "014[2]", "016"},  // level 9 counted, never reported
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const BYTE mask_before = bench_task.bus_ctrl[1].level_mask;
    EXPECT_EQ(c.ok, process_ZR(reinterpret_cast<const BYTE*>(c.line), static_cast<WORD>(strlen(c.line)), p,
                               bench_task.bus_ctrl));
    if (!c.ok) {
      EXPECT_EQ(mask_before, bench_task.bus_ctrl[1].level_mask);
    }
    EXPECT_EQ(c.level1, selected(r, "001[1]"));
    EXPECT_EQ(c.level2, selected(r, "001[2]"));
    EXPECT_EQ(c.any, selected(r, "001"));
  }
  EXPECT_EQ(3, bench_task.bus_ctrl[1].level_mask);
  // A status line clears the offline count.
  bench_task.bus_ctrl[1].offline = 3;
  EXPECT_TRUE(process_ZR(reinterpret_cast<const BYTE*>("001012\r"), 7, p, bench_task.bus_ctrl));
  EXPECT_EQ(0, bench_task.bus_ctrl[1].offline);
}

TEST_F(BcsTest, OutputNamesGiveBusesAndLevels) {
  const MEMIDX r = router_with_outputs("BN", {});
  BCS_SWR_CTRL& p = bench(r, {"001[1]", "001[2]", "001", "002[8]", "003x", "12A"});
  EXPECT_EQ(3, bench_task.bus_ctrl[1].level_def);
  EXPECT_TRUE(bench_task.bus_ctrl[1].any_level && bench_task.bus_ctrl[1].specified_level);
  for (int bus : {2, 3}) {
    EXPECT_EQ(0, bench_task.bus_ctrl[bus].level_def) << bus;
    EXPECT_TRUE(bench_task.bus_ctrl[bus].any_level) << bus;
  }
  EXPECT_FALSE(bench_task.bus_ctrl[12].in_new_list);
  EXPECT_EQ(1, p.new_bus_first);
  EXPECT_EQ(3, p.new_bus_last);
}

TEST_F(BcsTest, SpacedStatusLineThroughTheReceiverIsTheSameLine) {
  const MEMIDX r = router_with_outputs("BR", {"001[1]", "001"});
  BCS_SWR_CTRL& p = bench(r, {"001[1]", "001"});
  // The first line after the start is dropped up to its CR; spaces are dropped by the
  // serial callback before the receiver, as here.
  for (char c : std::string("ZR0010991\rZ R 001 012 1\r"))
    if (c != ' ') bcs3000ServiceReceiver(p, static_cast<BYTE>(c), 0);
  bench_task.bcs_tx_state = TX_DELAY;
  bench_task.tx_time = exec_timer_tick();
  bcs_task_cycle(bench_task);
  EXPECT_EQ("012[1]", selected(r, "001[1]"));
  EXPECT_EQ("012", selected(r, "001"));
}

// ---- Polling ----

TEST_F(BcsTest, RefusedQueryIsSentThreeTimesThenTheLinkIsTested) {
  Fake& f = start_fake();
  f.route(1, 1, 12);
  const MEMIDX r = router_with_outputs("BF", {"001[1]"});
  f.refuse(3);
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(wait_until([&] { return f.count("ZW001") >= 4; })) << f.received();
  std::vector<std::string> lines = f.texts();
  size_t i = 0;
  while (lines[i] != "ZW001") ++i;
  EXPECT_EQ("ZW001", lines.at(i + 1));
  EXPECT_EQ("ZW001", lines.at(i + 2));
  EXPECT_EQ("ZA", lines.at(i + 3));
  EXPECT_EQ("ZW001", lines.at(i + 4));
  EXPECT_TRUE(wait_until([&] { return selected(r, "001[1]") == "012[1]"; }));
}

TEST_F(BcsTest, ScanSkipsOfflineBusesAndGoesOnFromWhereItStopped) {
  const MEMIDX r = router_with_outputs("BO", {});
  BCS_SWR_CTRL& p = bench(r, {"010", "020", "030"});
  define_all();
  EXPECT_EQ(10, p.def_bus_first);
  bench_task.bus_ctrl[10].offline = 3;
  bench_task.bus_ctrl[20].offline = 3;
  bench_task.next_def_bus = 10;
  EXPECT_EQ("ZA\r", cycle(TX_SEND_ZW));
  EXPECT_EQ(BCS_TX_WAIT_TEST_ZA2, bench_task.bcs_tx_state);
  EXPECT_EQ(30, bench_task.next_def_bus);
  EXPECT_EQ("ZW030\r", cycle(TX_SEND_ZW));
}

// ---- Takes ----

TEST_F(BcsTest, TakesFillTheTakeSlotAndGoOutFirst) {
  const MEMIDX r = router_with_outputs("BT", {"005[2]", "005", "006[1]"});
  const MEMIDX in1 = add_input(r, "017[1]");
  const MEMIDX in2 = add_input(r, "017[2]");
  const MEMIDX in_any = add_input(r, "017");
  const MEMIDX in_other = add_input(r, "018");
  BCS_SWR_CTRL& p = bench(r, {"005[2]", "005"});
  define_all();
  bcs_bus_register(p, "006[1]");  // still new: its takes are dropped
  auto take = [&](const char* output, std::vector<MEMIDX> inputs) {
    bcs3000a_take_event(CTE_START, BCS_BENCH_PORT, r, get_router_output_index(r, output, 1),
                        static_cast<WORD>(inputs.size()), inputs.data());
  };
  take("005[2]", {in1, in2});
  EXPECT_EQ("ZS0050172\r", cycle(TX_SEND_ZW));
  EXPECT_EQ(5, p.take_bus);
  take("005", {in_other});
  take("005", {in_any});  // the later take of the bus wins
  EXPECT_EQ("ZS005017\r", cycle(TX_SEND_ZW));
  take("006[1]", {in1});
  EXPECT_EQ(-1, p.swt_bus_first);
}

TEST_F(BcsTest, TakeWaitsForEveryKnownLevelOfItsBus) {
  const MEMIDX r = router_with_outputs("BL", {"005[1]", "005[2]"});
  const MEMIDX in2 = add_input(r, "017[2]");
  BCS_SWR_CTRL& p = bench(r, {"005[1]", "005[2]"});
  define_all();
  for (const char* line : {"0050121\r", "0050122\r"})
    process_ZR(reinterpret_cast<const BYTE*>(line), 8, p, bench_task.bus_ctrl);
  bcs3000a_take_event(CTE_START, BCS_BENCH_PORT, r, get_router_output_index(r, "005[2]", 1), 1,
                      const_cast<MEMIDX*>(&in2));
  cycle(TX_SEND_ZW);
  auto reply = [&](const char* line) {
    for (const char* c = line; *c; ++c) bcs3000ServiceReceiver(p, static_cast<BYTE>(*c), 0);
    bench_task.tx_ctrl.bcount1 = 0;
    bcs_task_cycle(bench_task);
  };
  reply("\rZY\rZR0050172\r");
  EXPECT_EQ(BCS_TX_WAIT_ZR, bench_task.bcs_tx_state);
  reply("ZR0050121\r");
  EXPECT_EQ(TX_DELAY, bench_task.bcs_tx_state);
  EXPECT_EQ("017[2]", selected(r, "005[2]"));
}

// Outputs the router had before the port's task started: their announcements found no
// table, so the task takes their buses in itself. A later lookup of such an output by
// name, as an OC record's set-up makes, must not send its polled bus back to the new-bus
// list: a take for it in that window would be dropped, and router output control counts
// the wish handed over, so it would never be asked again.
TEST_F(BcsTest, OutputKnownBeforeTheTaskStartedKeepsItsPolledBusAndItsTakeGoesOut) {
  Fake& f = start_fake();
  f.route(5, 2, 3);
  const MEMIDX r = router_with_outputs("BE", {"005[2]"});
  const MEMIDX in2 = add_input(r, "017[2]");
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(wait_until([&] { return f.count("ZW005") >= 1; })) << f.received();
  BCS_SWR_CTRL& p = bcs3000a_swr_ctrl[BCS_PORT_NO];
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::recursive_mutex> hold(p.def_bus_access);
    return p.bus_ctrl_ptr && p.bus_ctrl_ptr[5].in_def_list;
  }));
  {
    // The port lock keeps the task from taking the bus out of the new-bus list again
    // meanwhile, as a busy task waiting for a reply would.
    LOCKW_LOGICAL_PORT(RM_BCS3000A, BCS_PORT_NO);
    const MEMIDX o = create_router_output(r, "005[2]", 1, OPT_MIXER, CT_DISCRETE, CM_CREATE_NONE, NONE);
    EXPECT_EQ(get_router_output_index(r, "005[2]", 1), o);
    {
      std::lock_guard<std::recursive_mutex> hold(p.def_bus_access);
      EXPECT_TRUE(p.bus_ctrl_ptr[5].in_def_list);
    }
    bcs3000a_take_event(CTE_REQUEST, BCS_PORT_NO, r, o, 1, const_cast<MEMIDX*>(&in2));
    UNLOCKW_LOGICAL_PORT(RM_BCS3000A, BCS_PORT_NO);
  }
  EXPECT_TRUE(wait_until([&] { return f.count("ZS0050172") >= 1; })) << f.received();
  EXPECT_TRUE(wait_until([&] { return selected(r, "005[2]") == "017[2]"; })) << selected(r, "005[2]");
  EXPECT_EQ(0, f.protocol_errors()) << f.received();
}

// ---- XON/XOFF ----

TEST_F(BcsTest, XoffPausesTheTransmitterUntilXonOrItsTimeOut) {
  const MEMIDX r = router_with_outputs("BX", {});
  BCS_SWR_CTRL& p = bench(r, {"001"});
  for (bool by_xon : {true, false}) {
    SCOPED_TRACE(by_xon);
    cycle(TX_SEND_ZW);  // "ZW001\r": the first byte goes out
    EXPECT_EQ(5, bench_task.tx_ctrl.bcount1);
    bcs3000ServiceReceiver(p, 0x13, 0);
    bcs3000ServiceTransmitter(p);
    EXPECT_TRUE(bench_task.tx_ctrl.paused);
    EXPECT_EQ(5, bench_task.tx_ctrl.bcount1);
    bcs_task_cycle(bench_task);
    EXPECT_EQ(5, bench_task.tx_ctrl.bcount1);  // still paused
    if (by_xon)
      bcs3000ServiceReceiver(p, 0x11, 0);
    else
      bench_task.tx_ctrl.xoff_time = exec_timer_tick() - serialrouter_ms(BCS_XOFF_MS) - 1;
    bcs_task_cycle(bench_task);
    EXPECT_FALSE(bench_task.tx_ctrl.paused);
    EXPECT_EQ(4, bench_task.tx_ctrl.bcount1);
    bench_task.tx_ctrl.bcount1 = 0;
    bcs_bus_register(p, "001");
  }
}

// ---- Set-up and removal ----

TEST_F(BcsTest, RemovalWithdrawsTheTablesAndGivesEverythingBack) {
  Fake& f = start_fake();
  f.route(1, 1, 12);
  const MEMIDX r = router_with_outputs("BM", {"001[1]", "002[1]"});
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(bind(r));
    BCS_SWR_CTRL& p = bcs3000a_swr_ctrl[BCS_PORT_NO];
    // A second set-up while the task runs is refused.
    EXPECT_FALSE(bcs3000a_setup(BCS_PORT_NO, 0, 0, "", RM_BCS3000A, r, TRUE));
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard<std::mutex> hold(p.cs_atomic);
      return p.task_running == TRUE;
    }));
    // Traffic and announcements while the task goes.
    f.send("ZR0010121\rZY\rZA\r");
    add_output(r, "00" + std::to_string(3 + round % 6) + "[1]");
    EXPECT_TRUE(bcs3000a_remove(BCS_PORT_NO, r, TRUE));
    {
      std::lock_guard<std::mutex> hold(p.cs_atomic);
      EXPECT_FALSE(p.task_running);
      EXPECT_EQ(nullptr, p.rx_ctrl_ptr);
      EXPECT_EQ(nullptr, p.tx_ctrl_ptr);
    }
    EXPECT_EQ(nullptr, p.bus_ctrl_ptr);
    f.send("ZR0010121\r");
    // Announcements after removal: the task is not ready.
    EXPECT_FALSE(bcs3000a_init_fnc(BCS_PORT_NO, r, get_router_output_index(r, "001[1]", 1), 1));
    bcs3000a_change(BCS_PORT_NO, EXP_NULL, 0);
  }
  // Every controlled-output cursor is free again.
  std::vector<WORD> cursors;
  for (int i = 0; i < 8; ++i) cursors.push_back(router_ctrl_output_list_register(r));
  for (WORD c : cursors) EXPECT_LT(c, 8);
  for (WORD c : cursors) router_ctrl_output_list_unregister(c, r);
  // The port lock is free: a new set-up runs and polls.
  const size_t polls = f.count_prefix("ZW");
  ASSERT_TRUE(bind(r));
  EXPECT_TRUE(wait_until([&] { return f.count_prefix("ZW") > polls; })) << f.received();
}

// The port's line stays with the device that holds it: a BCS router of either build bound
// to a port another device's driver installed (a display on the line: the binding's
// second device) is not served, and its removal neither ends a task nor uninstalls the
// line.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(BcsTest, ARouterOnAPortAnotherDeviceHoldsIsNotServedAndItsRemovalLeavesTheLine) {
  const struct {
    const BCS_BUILD* build;
    BOOL (*setup)(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL);
    BOOL (*remove)(LPORT, DEVIDX, BOOL);
  } cases[] = {
      {&bcs3000a_build, bcs3000a_setup, bcs3000a_remove},
      {&bcsmars_build, bcsmars_setup, bcsmars_remove},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build->model);
    ASSERT_TRUE(AsyncInstall(BCS_PORT_NO, PS_STD, "38400/7/e/2", other_driver_handler, nullptr));
    const MEMIDX r = router_with_outputs(("BH" + std::to_string(n++)).c_str(), {"001[1]"});
    std::string said = qmxtest::captured_stdout([&] {
      EXPECT_TRUE(c.setup(BCS_PORT_NO, 0, 0, "", c.build->model, r, FALSE));
    });
    EXPECT_NE(std::string::npos, said.find("attempt to assign a BCS router to a port in use")) << said;
    const BCS_SWR_CTRL& p = c.build->ports[BCS_PORT_NO];
    EXPECT_EQ(BCS_TASK_NONE, p.msg_proc_task_id);
    EXPECT_EQ(0xFFFF, p.comled_handle);
    EXPECT_FALSE(p.port_installed);
    said = qmxtest::captured_stdout([&] { EXPECT_TRUE(c.remove(BCS_PORT_NO, r, TRUE)); });
    EXPECT_EQ(std::string::npos, said.find("SOFTWARE")) << said;
    EXPECT_TRUE(AsyncInstalled(BCS_PORT_NO));
    // The other driver still gets its line's events.
    other_driver_events = 0;
    ASSERT_TRUE(peer(BCS_PORT_NO).send("x"));
    EXPECT_TRUE(wait_until([] { return other_driver_events.load() > 0; }));
    AsyncUninstall(BCS_PORT_NO);
  }
}

// A port serves the router that installed it: a Mars router on a BCS-3000's port (the
// binding's second device) is not served, a second BCS-3000 router there is refused, and
// the removal of either leaves the served router's task, line and polls.
TEST_F(BcsTest, TheRemovalOfARouterThePortDoesNotServeLeavesTheServedRouter) {
  Fake& f = start_fake();
  f.route(1, 1, 12);
  const MEMIDX served = router_with_outputs("BA", {"001[1]"});
  ASSERT_TRUE(bind(served));
  ASSERT_TRUE(wait_until([&] { return f.count_prefix("ZW") >= 1; })) << f.received();
  const BCS_SWR_CTRL& p = bcs3000a_swr_ctrl[BCS_PORT_NO];
  const WORD task = p.msg_proc_task_id;
  ASSERT_LT(task, BCS_TASK_NONE);
  const MEMIDX mars = router_with_outputs("BB", {"002[1]"});
  const MEMIDX second = router_with_outputs("BC", {"003[1]"});
  qmxtest::captured_stdout([&] {
    EXPECT_TRUE(bcsmars_setup(BCS_PORT_NO, 0, 0, "", RM_MARS, mars, FALSE));
    EXPECT_FALSE(bcs3000a_setup(BCS_PORT_NO, 0, 0, "", RM_BCS3000A, second, FALSE));
  });
  EXPECT_EQ(BCS_TASK_NONE, bcsmars_swr_ctrl[BCS_PORT_NO].msg_proc_task_id);
  const struct {
    const char* name;
    BOOL (*remove)(LPORT, DEVIDX, BOOL);
    MEMIDX router;
  } cases[] = {
      {"the Mars router bound on the port", bcsmars_remove, mars},
      {"the refused second BCS-3000 router", bcs3000a_remove, second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string said = qmxtest::captured_stdout([&] { EXPECT_TRUE(c.remove(BCS_PORT_NO, c.router, TRUE)); });
    EXPECT_EQ(std::string::npos, said.find("SOFTWARE")) << said;
    EXPECT_EQ(task, p.msg_proc_task_id);
    EXPECT_NE(0xFFFF, p.comled_handle);
    EXPECT_TRUE(AsyncInstalled(BCS_PORT_NO));
    // The served router still polls its bus, and its answers still reach it.
    const size_t polls = f.count_prefix("ZW");
    EXPECT_TRUE(wait_until([&] { return f.count_prefix("ZW") > polls + 1; })) << f.received();
  }
  f.route(1, 1, 13);
  EXPECT_TRUE(wait_until([&] { return selected(served, "001[1]") == "013[1]"; })) << selected(served, "001[1]");
  EXPECT_EQ(0, f.protocol_errors()) << f.received();
  EXPECT_TRUE(bcs3000a_remove(BCS_PORT_NO, served, TRUE));
  EXPECT_EQ(BCS_TASK_NONE, p.msg_proc_task_id);
  EXPECT_FALSE(AsyncInstalled(BCS_PORT_NO));
}

TEST_F(BcsTest, AnnouncementWaitsForTheListLocksTheTaskHolds) {
  Fake& f = start_fake();
  const MEMIDX r = router_with_outputs("BK", {"001[1]"});
  static std::atomic<int> held{0};
  static std::atomic<bool> release{false};
  held = 0;
  release = false;
  bcs_list_lock_probe = [](BCS_SWR_CTRL&) {
    if (held.fetch_add(1) == 0)
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(wait_until([&] { return held.load() >= 1; })) << f.received();
  // A new output, announced through the Router's hook...
  std::atomic<bool> done{false};
  std::thread announce([&] {
    add_output(r, "002[1]");
    done = true;
  });
  pause_ms(50);
  EXPECT_FALSE(done.load());  // ...waits while the task holds the lists
  release = true;
  announce.join();
  EXPECT_TRUE(done.load());
  BCS_SWR_CTRL& p = bcs3000a_swr_ctrl[BCS_PORT_NO];
  std::lock_guard<std::recursive_mutex> hold(p.new_bus_access);
  ASSERT_NE(nullptr, p.bus_ctrl_ptr);
  EXPECT_TRUE(p.bus_ctrl_ptr[2].in_new_list || p.bus_ctrl_ptr[2].in_def_list);
  EXPECT_EQ(1, p.bus_ctrl_ptr[2].level_def);
}

TEST_F(BcsTest, ManyAnnouncementsWhileThePortPollsKeepEachBusInOneList) {
  Fake& f = start_fake();
  for (int bus = 0; bus < 100; ++bus) f.route(bus, 1, 1);
  const MEMIDX r = router_with_outputs("BW", {"000[1]"});
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(wait_until([&] { return f.count_prefix("ZW") >= 1; }));
  BCS_SWR_CTRL& p = bcs3000a_swr_ctrl[BCS_PORT_NO];
  const MEMIDX o = get_router_output_index(r, "000[1]", 1);
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    snprintf(name, sizeof name, "%03d[%d]", i % 100, 1 + i % 2);
    if (i < 200) add_output(r, name);
    bcs3000a_init_fnc(BCS_PORT_NO, r, i < 200 ? get_router_output_index(r, name, 1) : o, 1);
  }
  std::lock_guard<std::recursive_mutex> hold_new(p.new_bus_access);
  std::lock_guard<std::recursive_mutex> hold_def(p.def_bus_access);
  BCS_BUS_CTRL* t = p.bus_ctrl_ptr;
  ASSERT_NE(nullptr, t);
  std::vector<int> seen(BCS_BUSES, 0);
  for (int16_t b = p.new_bus_first; b >= 0; b = t[b].next) ++seen[b];
  for (int16_t b = p.def_bus_first; b >= 0; b = t[b].next) ++seen[b];
  for (int bus = 0; bus < 100; ++bus) {
    EXPECT_EQ(1, seen[bus]) << bus;
    EXPECT_NE(t[bus].in_new_list, t[bus].in_def_list) << bus;
  }
}

}  // namespace
}  // namespace srtest

}  // namespace QMX_UNITY_ID
