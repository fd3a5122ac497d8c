// Barco wall task against scripted peers in a network namespace of the test's own (the
// test program runs itself again there): the wall controller at 127.0.0.3:8881 and
// display modules at 127.0.0.4 and above, port 8881. Fixed waits and periods run at a
// tenth of their length through the multiviewer time seam; changeover through a fake
// in the multiviewer hook table.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "barco_test_util.h"
#include "comm/comled.h"
#include "drivers/multiviewer/multiviewer_hooks.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/umd/umd_test_env.h"
#include "exec/exec.h"
#include "statdev/statdev_hooks.h"
#include "support/child_process.h"
#include "support/fake_peer.h"
#include "system/option_globals.h"
#include "system/watchdog.h"
#include "tally/tally_sdr.h"

namespace QMX_UNITY_ID {

namespace {

using barcotest::address_of;
using barcotest::captured;
using barcotest::wait_until;
using qmxtest::FakePeer;

#define BARCO_TASK_IN_NETNS(name)                                   \
  if (!umdtest::in_own_netns()) {                                   \
    EXPECT_EQ(umdtest::run_alone_in_netns("BarcoTask." name), 0);   \
    return;                                                         \
  }

const char* const kBarcoTaskModules[6] = {"Left", "Right", "Top", "Bottom", "Centre", "Side"};
const char kBarcoTaskReply[] = "<XML><PACKETRESULT></PACKETRESULT></XML>";
const char kBarcoTaskGetwall[] = "<COMMAND ID=\"getwall\" SERIAL=\"1\"></COMMAND>";
const char kBarcoTaskGetversion[] = "<COMMAND ID=\"getversion\" SERIAL=\"1\"></COMMAND>";
const char kBarcoTaskGetmodule[] = "<COMMAND ID=\"getmodule\" SERIAL=\"1\"></COMMAND>";
const char kBarcoTaskGoodbye[] = "<CLOSECONNECTION></CLOSECONNECTION>";

// Heartbeat and online periods stretched out of a test's way while set.
std::atomic<bool> barco_task_test_stretched{false};
std::atomic<bool> barco_task_test_active{true};

DWORD barco_task_test_duration(DWORD ms) {
  if (barco_task_test_stretched && (ms == 19999 || ms == 30000)) return 600000;
  return ms / 10;
}

std::string barco_task_test_list(int modules) {
  std::string wall = "<WALL ID=\"WALL1\">";
  for (int i = 0; i < modules; ++i)
    wall += std::string("<MODULE ID=\"") + kBarcoTaskModules[i] + "\" ADDRESS=\"127.0.0." + std::to_string(4 + i) +
            "\"></MODULE>";
  wall += "</WALL>";
  return "<XML><PACKETRESULT><TRANSACTIONRESULT SERIAL=\"1\"><COMMANDRESULT ID=\"getwall\" SERIAL=\"1\" ERROR=\"0\">" +
         wall + "</COMMANDRESULT></TRANSACTIONRESULT></PACKETRESULT></XML>";
}

std::string barco_task_test_tally(int a, int b, int c) {
  std::string s;
  const int states[3] = {a, b, c};
  for (int i = 0; i < 3; ++i)
    s += "<TALLY ID=\"" + std::to_string(i) + "\"><STATE>" + std::to_string(states[i]) + "</STATE></TALLY>";
  return s;
}

class BarcoTask : public barcotest::BarcoTest {
 protected:
  void SetUp() override {
    barcotest::BarcoTest::SetUp();
    barco_task_test_stretched = false;
    barco_task_test_active = true;
    multiviewer_time.duration = barco_task_test_duration;
    hooks_ = multiviewer_hooks;
    multiviewer_hooks.xover_local_active = [](WORD node) -> BOOL {
      return node == 56 && barco_task_test_active ? TRUE : FALSE;
    };
    statdev_saved_ = statdev_hooks;
    dispatch_fake_set(SD_RDU_BARCONET, &barconet_driver);
    dispatch_fake_set(SD_RDU_BARCOSRC, &barcosrc_driver);
    tally_queue_logic_enable = TRUE;
    debug_flag[BARCO_FLAG_TRACE] = FALSE;
    debug_flag[BARCO_FLAG_DISABLE_LAYOUT] = FALSE;
    verbosity_ = debug_output_verbosity;
    timestamp_ = dbg_printf_timestamp;
  }
  void TearDown() override {
    barco_task_test_active = true;
    barcotest::BarcoTest::TearDown();
    multiviewer_hooks = hooks_;
    statdev_hooks = statdev_saved_;
    tally_queue_logic_enable = TRUE;
    debug_flag[BARCO_FLAG_TRACE] = FALSE;
    debug_flag[BARCO_FLAG_DISABLE_LAYOUT] = FALSE;
    debug_output_verbosity = verbosity_;
    dbg_printf_timestamp = timestamp_;
    debug_ipaddress = 0;
  }

  // The wall controller: the module list of `modules` modules for getwall while
  // `listing`, an empty reply to everything else while `answering`.
  void peers(int modules) {
    wall_peer_ = FakePeer::tcp_listener("127.0.0.3", BARCO_IPPORT);
    ASSERT_TRUE(wall_peer_->ok());
    const std::string list = barco_task_test_list(modules);
    wall_peer_->script("</XML>\n", [this, list](const std::string& request) {
      if (request.find(kBarcoTaskGetwall) != std::string::npos) return listing_ ? list : std::string();
      return answering_ ? std::string(kBarcoTaskReply) : std::string();
    });
    for (int i = 0; i < modules; ++i) {
      const std::string address = "127.0.0." + std::to_string(4 + i);
      module_peers_.push_back(FakePeer::tcp_listener(address.c_str(), BARCO_IPPORT));
      ASSERT_TRUE(module_peers_.back()->ok()) << address;
      module_peers_.back()->script("</XML>\n", [this](const std::string& request) {
        if (request.find("setsourcename") != std::string::npos && !answer_sources_) return std::string();
        return answering_ ? std::string(kBarcoTaskReply) : std::string();
      });
    }
  }
  // The wall WALL1 at 127.0.0.3 with its task running.
  void running_wall(int modules) {
    peers(modules);
    ASSERT_TRUE(wall("WALL1", address_of("127.0.0.3"), &wall_));
    ASSERT_TRUE(wait_until([] { return barco_wall[0].task_state == BARCO_TSKS_RUNNING; }, 20000));
  }
  static void expression_set(SDVIDX index, const std::string& expression) {
    STATDEV_WRITE(w, index);
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", expression.c_str());
  }
  // A source whose expression is `expression`, its result not yet evaluated.
  SDVIDX expression_source(const char* name, const std::string& expression) {
    SDVIDX index = SDVIDX_NULL;
    EXPECT_TRUE(source(name, &index));
    expression_set(index, expression);
    return index;
  }
  // What the tally task does with the core's request: evaluates the device, and a
  // change reaches its change post.
  static WORD evaluate(SDVIDX index) { return __tally_single(index, nullptr, __FILE__, __LINE__); }
  static void cursor_set(SDVIDX index, WORD cursor) {
    STATDEV_WRITE(w, index);
    w.sd->cursor[0] = cursor;
  }
  FakePeer& module(int i) { return *module_peers_[static_cast<size_t>(i)]; }
  static size_t packets(FakePeer& p) { return p.count_of("<XML><PACKET MODULE="); }
  // TRUE while a changed device waits in the wall's queue for the task.
  static bool change_waiting(WORD wall_no) {
    BARCOWALL& w = barco_wall[wall_no];
    queueSDV_lockw(w.sdv_queue_user);
    const bool waiting = w.changed_queue.start != 0xFFFF;
    queueSDV_unlockw(w.sdv_queue_user);
    return waiting;
  }

  std::unique_ptr<FakePeer> wall_peer_;
  std::vector<std::unique_ptr<FakePeer>> module_peers_;
  std::atomic<bool> listing_{true};
  std::atomic<bool> answering_{true};
  std::atomic<bool> answer_sources_{true};
  SDVIDX wall_ = SDVIDX_NULL;
  MULTIVIEWER_HOOKS hooks_{};
  STATDEV_HOOKS statdev_saved_{};
  WORD verbosity_ = 0;
  BOOL timestamp_ = TRUE;
};

// ---- Start-up ----

TEST_F(BarcoTask, StartupWaitsThenConnectsEverySixModulesOfALongList) {
  BARCO_TASK_IN_NETNS("StartupWaitsThenConnectsEverySixModulesOfALongList");
  peers(6);
  ASSERT_GT(barco_task_test_list(6).size(), 400u) << "a command result well over 240 characters";
  const auto start = FakePeer::Clock::now();
  ASSERT_TRUE(wall("WALL1", address_of("127.0.0.3")));
  ASSERT_TRUE(wall_peer_->wait_for(kBarcoTaskGetwall, 20000));
  const auto connected_at = std::chrono::duration_cast<std::chrono::milliseconds>(wall_peer_->arrival(0) - start);
  EXPECT_GE(connected_at.count(), 25 + 500 + 500 - 50) << "250 + 5,000 ms, the connection, 5,000 ms (scaled)";
  ASSERT_TRUE(wait_until([] { return barco_wall[0].task_state == BARCO_TSKS_RUNNING; }, 10000));
  // Start-up asks for the list once a pass until it has it: on a loaded machine the answer
  // can come after the next pass has asked again. Once the list is read, it asks no more.
  const size_t asked = wall_peer_->count_of(kBarcoTaskGetwall);
  EXPECT_GE(asked, 1u);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kBarcoTaskModules[i]);
    const WORD m = module_of(0, kBarcoTaskModules[i]);
    ASSERT_NE(m, BARCO_NO_MODULE);
    const BARCOMODULE& mod = barco_wall[0].module[m];
    EXPECT_EQ(mod.ipaddress, address_of("127.0.0." + std::to_string(4 + i)));
    EXPECT_NE(mod.socket, BARCO_NO_HANDLE);
    ASSERT_LT(mod.comled_handle, COMLED_HANDLES);
    EXPECT_GT(comled_ctrl[mod.comled_handle].timer, 4000) << "the LED's time-out became 30,000 ms";
  }
  // The modules connect when first used: the first heartbeat reaches each.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(module(i).wait_for(kBarcoTaskGetmodule, 10000)) << kBarcoTaskModules[i];
  EXPECT_EQ(wall_peer_->count_of(kBarcoTaskGetwall), asked) << "no getwall once the list is read";
}

TEST_F(BarcoTask, ASilentWallStaysInStartupOnOneConnectionAndItsRemovalEndsTheTask) {
  BARCO_TASK_IN_NETNS("ASilentWallStaysInStartupOnOneConnectionAndItsRemovalEndsTheTask");
  listing_ = false;
  peers(1);
  static std::atomic<int> installs{0};
  installs = 0;
  barco_seams.tcp_install = [](const char* address, WORD* handle) -> COMERR {
    ++installs;
    return barco_seams_default.tcp_install(address, handle);
  };
  SDVIDX w = SDVIDX_NULL;
  ASSERT_TRUE(wall("WALL1", address_of("127.0.0.3"), &w));
  ASSERT_TRUE(wall_peer_->wait_for(kBarcoTaskGetwall, 20000, 3)) << "getwall once a pass";
  EXPECT_EQ(barco_wall[0].task_state, BARCO_TSKS_STARTUP);
  EXPECT_EQ(wall_peer_->count_of("<COMMAND ID="), wall_peer_->count_of(kBarcoTaskGetwall)) << "nothing else";
  EXPECT_EQ(installs, 1) << "one connection, reused";
  EXPECT_EQ(packets(module(0)), 0u);
  EXPECT_TRUE(wall_peer_->connected());
  // The removal is carried out at the next pass: the task ends, the connection closes.
  ASSERT_TRUE(barcowall_remove(0, w, TRUE));
  EXPECT_TRUE(wait_until([] { return barco_wall[0].main_task_no == TASK_NONE; }, 10000));
  EXPECT_TRUE(FakePeer::wait_until([&] { return !wall_peer_->connected(); }, 10000));
  EXPECT_EQ(barco_wall[0].socket, BARCO_NO_HANDLE);
  EXPECT_EQ(barco_wall[0].comled_handle, BARCO_NO_HANDLE);
}

// ---- Heartbeats and the online timer ----

TEST_F(BarcoTask, HeartbeatsSendGetversionAndEachModulesNextSourceOrGetmodule) {
  BARCO_TASK_IN_NETNS("HeartbeatsSendGetversionAndEachModulesNextSourceOrGetmodule");
  running_wall(2);
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL;
  // Their current texts, never evaluated by the heartbeat (the expressions differ).
  ASSERT_TRUE(source("WALL1::Left.1", &a, "AC(2)One"));
  ASSERT_TRUE(source("WALL1::Left.2", &b, "Two"));
  expression_set(a, "'Other'");
  const std::string one = "<SOURCE ID=\"1\"><NAME>One</NAME></SOURCE>";
  const std::string two = "<SOURCE ID=\"2\"><NAME>Two</NAME></SOURCE>";
  ASSERT_TRUE(module(0).wait_for(two, 15000)) << module(0).received();
  const std::string left = module(0).received();
  ASSERT_NE(left.find(one), std::string::npos) << left;
  EXPECT_LT(left.find(one), left.find(two)) << "in set-up order, one per heartbeat";
  EXPECT_EQ(left.find("Other"), std::string::npos) << "the current text, not evaluated";
  EXPECT_TRUE(module(1).wait_for(kBarcoTaskGetmodule, 5000)) << "a module without sources";
  EXPECT_TRUE(wall_peer_->wait_for(kBarcoTaskGetversion, 5000));

  // On the standby unit every module gets "getmodule" and no source goes out.
  barco_task_test_active = false;
  size_t getmodules = module(0).count_of(kBarcoTaskGetmodule);
  ASSERT_TRUE(module(0).wait_for(kBarcoTaskGetmodule, 10000, getmodules + 1));
  getmodules = module(0).count_of(kBarcoTaskGetmodule);
  const size_t names = module(0).count_of("<NAME>");
  ASSERT_TRUE(module(0).wait_for(kBarcoTaskGetmodule, 10000, getmodules + 2));
  EXPECT_EQ(module(0).count_of("<NAME>"), names) << "no source on the standby unit";
}

TEST_F(BarcoTask, ThirtySecondsWithoutAReplyGoOfflineAndTheFirstReplyAfterALongSpellComesBack) {
  BARCO_TASK_IN_NETNS("ThirtySecondsWithoutAReplyGoOfflineAndTheFirstReplyAfterALongSpellComesBack");
  debug_flag[BARCO_FLAG_TRACE] = TRUE;
  debug_output_verbosity = 0x02;
  dbg_printf_timestamp = FALSE;  // the messages as the task writes them, without the stamp
  const std::string log = captured([&] {
    running_wall(1);
    EXPECT_TRUE(wait_until([] { return barco_wall[0].online.load(); }, 5000));
    answering_ = false;
    EXPECT_TRUE(wait_until([] { return !barco_wall[0].online; }, 10000));
    // The report follows in the same pass, before the next heartbeat.
    EXPECT_TRUE(wall_peer_->wait_for(kBarcoTaskGetversion, 10000, wall_peer_->count_of(kBarcoTaskGetversion) + 1));
  });
  EXPECT_NE(log.find("\nBARCO offline (not restarting)"), std::string::npos) << log;
  // A spell of 60 s (scaled); then the first reply brings the wall back for good: the
  // timer its reload starts is not charged with the spell.
  std::this_thread::sleep_for(std::chrono::milliseconds(multiviewer_ms(60000)));
  const size_t versions = wall_peer_->count_of(kBarcoTaskGetversion);
  const std::string back = captured([&] {
    answering_ = true;
    EXPECT_TRUE(wait_until([] { return barco_wall[0].online.load(); }, 10000));
    // Two more wall heartbeats, each answered.
    EXPECT_TRUE(wall_peer_->wait_for(kBarcoTaskGetversion, 10000, versions + 3));
  });
  EXPECT_NE(back.find("\nBarco: online_timer updated line "), std::string::npos) << back;
  EXPECT_EQ(back.find("offline"), std::string::npos) << "online from the first reply on\n" << back;
  EXPECT_TRUE(barco_wall[0].online);
}

TEST_F(BarcoTask, AWallSilentAfterItsModuleListGoesOfflineOneOnlinePeriodAfterTheStart) {
  BARCO_TASK_IN_NETNS("AWallSilentAfterItsModuleListGoesOfflineOneOnlinePeriodAfterTheStart");
  answering_ = false;  // getwall only
  debug_flag[BARCO_FLAG_TRACE] = TRUE;
  debug_output_verbosity = 0x02;
  dbg_printf_timestamp = FALSE;
  const std::string log = captured([&] {
    running_wall(1);
    EXPECT_TRUE(wait_until([] { return barco_wall[0].online.load(); }, 5000));
    // 30 s (scaled) from the task's start, not 30 s unscaled.
    EXPECT_TRUE(wait_until([] { return !barco_wall[0].online; }, 10000));
    EXPECT_TRUE(wall_peer_->wait_for(kBarcoTaskGetversion, 10000, wall_peer_->count_of(kBarcoTaskGetversion) + 1));
  });
  EXPECT_NE(log.find("\nBARCO offline (not restarting)"), std::string::npos) << log;
  EXPECT_EQ(log.find("online_timer updated"), std::string::npos) << "no reply reloaded it\n" << log;
}

// ---- Evaluation with the queue logic off ----

TEST_F(BarcoTask, GeneralEvaluationSendsEachChangedSourceInAPacketOfItsOwn) {
  BARCO_TASK_IN_NETNS("GeneralEvaluationSendsEachChangedSourceInAPacketOfItsOwn");
  barco_task_test_stretched = true;
  tally_queue_logic_enable = FALSE;
  running_wall(1);
  expression_set(wall_, "'Left=L1'");
  const SDVIDX a = expression_source("WALL1::Left.1", "AC(2)'Studio'");
  const SDVIDX b = expression_source("WALL1::Left.2", "'News'");
  const SDVIDX ghost = expression_source("WALL1::Ghost.1", "'Nobody'");
  const SDVIDX edited = expression_source("WALL1::Left.4", "'Edited'");
  cursor_set(edited, 3);
  ASSERT_NE(a, SDVIDX_NULL);
  ASSERT_NE(b, SDVIDX_NULL);
  barcowall_change_fnc(0, EXP_STATDEV, 0);
  ASSERT_TRUE(module(0).wait_for("<NAME>News</NAME>", 10000)) << module(0).received();
  const std::string got = module(0).received();
  EXPECT_EQ(packets(module(0)), 2u) << got;
  EXPECT_NE(got.find("<NAME>Studio</NAME></SOURCE></MODULE></COMMAND>"), std::string::npos) << got;
  EXPECT_NE(got.find(barco_task_test_tally(0, 1, 0)), std::string::npos) << got;
  EXPECT_LT(got.find("Studio"), got.find("News"));
  EXPECT_EQ(got.find("Edited"), std::string::npos) << "a source being edited is skipped";
  // Each packet waited for its reply: two replies went back before anything else.
  EXPECT_EQ(module(0).requests().size(), 2u);
  // The module without an address: its change consumed, nothing sent. (The layouts
  // come after every module.)
  ASSERT_TRUE(wait_until([] { return std::string(barco_wall[0].module[0].layout_name) == "L1"; }, 5000));
  const WORD chg = evaluate(ghost);
  EXPECT_EQ(chg & (TALLY_CHG_APPEARED | TALLY_CHG_TEXT), 0) << "the task's evaluation consumed it";
  // "Left=L1" first seen: no layout; "Left=L2": one packet with its MODULE element.
  EXPECT_EQ(wall_peer_->count_of("loadlayoutandupdate"), 0u);
  expression_set(wall_, "'Left=L2'");
  barcowall_change_fnc(0, EXP_STATDEV, 0);
  ASSERT_TRUE(wall_peer_->wait_for("<MODULE ID=\"Left\"><LAYOUT ID=\"L2\"></LAYOUT></MODULE>", 10000))
      << wall_peer_->received();
  EXPECT_EQ(wall_peer_->count_of("loadlayoutandupdate"), 1u);
  // Nothing changed: a further request sends nothing.
  const size_t before = packets(module(0));
  barcowall_change_fnc(0, EXP_STATDEV, 0);
  EXPECT_FALSE(wait_until([&] { return packets(module(0)) > before; }, 800));

  // With the layout switches off the packet is printed instead.
  debug_flag[BARCO_FLAG_DISABLE_LAYOUT] = TRUE;
  debug_flag[BARCO_FLAG_TRACE] = TRUE;
  debug_output_verbosity = 0x02;
  expression_set(wall_, "'Left=L3'");
  const std::string log = captured([&] {
    barcowall_change_fnc(0, EXP_STATDEV, 0);
    EXPECT_TRUE(wait_until([] { return std::string(barco_wall[0].module[0].layout_name) == "L3"; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  EXPECT_NE(log.find("Layout message "), std::string::npos) << log;
  EXPECT_EQ(wall_peer_->received().find("L3"), std::string::npos);
}

TEST_F(BarcoTask, ARefreshAloneIsNotSentOnEvaluationButAtItsHeartbeatTurn) {
  BARCO_TASK_IN_NETNS("ARefreshAloneIsNotSentOnEvaluationButAtItsHeartbeatTurn");
  tally_queue_logic_enable = FALSE;
  barco_task_test_stretched = true;
  running_wall(1);
  const SDVIDX a = expression_source("WALL1::Left.1", "'Same'");
  barcowall_change_fnc(0, EXP_STATDEV, 0);
  ASSERT_TRUE(module(0).wait_for("<NAME>Same</NAME>", 10000));
  // Unchanged text: the task's evaluation finds no change bit it sends on.
  barcowall_change_fnc(0, EXP_STATDEV, 0);
  EXPECT_FALSE(module(0).wait_for("<NAME>Same</NAME>", 800, 2));
  EXPECT_EQ(evaluate(a) & (TALLY_CHG_APPEARED | TALLY_CHG_TEXT | TALLY_CHG_EMPTIED), 0);
}

TEST_F(BarcoTask, WithTheQueueLogicOnAGeneralRequestSendsNothing) {
  BARCO_TASK_IN_NETNS("WithTheQueueLogicOnAGeneralRequestSendsNothing");
  barco_task_test_stretched = true;
  running_wall(1);
  static const DRIVER_DESC no_post = [] {
    DRIVER_DESC d = barcosrc_driver;
    d.change_post = nullptr;
    return d;
  }();
  dispatch_fake_set(SD_RDU_BARCOSRC, &no_post);
  const SDVIDX a = expression_source("WALL1::Left.1", "'Quiet'");
  ASSERT_NE(a, SDVIDX_NULL);
  barcowall_change_fnc(0, EXP_STATDEV, 0);
  EXPECT_FALSE(module(0).wait_for("Quiet", 1000));
  EXPECT_NE(evaluate(a) & TALLY_CHG_APPEARED, 0) << "nobody evaluated it";
}

// ---- Changes with the queue logic on ----

TEST_F(BarcoTask, AChangedSourceReachesItsModuleRightAfterItsEvaluation) {
  BARCO_TASK_IN_NETNS("AChangedSourceReachesItsModuleRightAfterItsEvaluation");
  barco_task_test_stretched = true;
  running_wall(2);
  expression_set(wall_, "'Left=L1'");
  const SDVIDX a = expression_source("WALL1::Left.3", "AC(2)'Studio'");
  ASSERT_NE(evaluate(a) & TALLY_CHG_APPEARED, 0);
  ASSERT_TRUE(module(0).wait_for("<SOURCE ID=\"3\"><NAME>Studio</NAME></SOURCE>", 5000)) << module(0).received();
  EXPECT_TRUE(module(0).wait_for(barco_task_test_tally(0, 1, 0), 1000));
  EXPECT_EQ(packets(module(0)), 1u);
  EXPECT_EQ(packets(module(1)), 0u);

  // Two posts before the task runs: sent once.
  expression_set(a, "AC(5)'Cam \"1\"'");
  {
    std::lock_guard<std::recursive_mutex> hold(barco_wall[0].cs_main_task[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    evaluate(a);
    barcosrc_change_post(a);
  }
  ASSERT_TRUE(module(0).wait_for("<NAME>Cam &#34;1&#34;</NAME>", 5000)) << module(0).received();
  EXPECT_TRUE(module(0).wait_for(barco_task_test_tally(1, 0, 1), 1000));
  EXPECT_FALSE(module(0).wait_for("<NAME>Cam &#34;1&#34;</NAME>", 600, 2));

  // The wall's text: L1 as first seen sends nothing, L2 the layout packet.
  ASSERT_NE(evaluate(wall_), 0);
  EXPECT_FALSE(wall_peer_->wait_for("loadlayoutandupdate", 600));
  expression_set(wall_, "'Left=L2'");
  evaluate(wall_);
  EXPECT_TRUE(wall_peer_->wait_for("<MODULE ID=\"Left\"><LAYOUT ID=\"L2\"></LAYOUT></MODULE>", 5000))
      << wall_peer_->received();

  // Posted on standby: sent once the unit is active again.
  barco_task_test_active = false;
  expression_set(a, "'Later'");
  evaluate(a);
  EXPECT_FALSE(module(0).wait_for("<NAME>Later</NAME>", 800));
  barco_task_test_active = true;
  EXPECT_TRUE(module(0).wait_for("<NAME>Later</NAME>", 5000));
  EXPECT_EQ(module(0).count_of("<NAME>Later</NAME>"), 1u);
}

// Module heartbeats go on offline and refresh each source from its current text, so
// the module may see the source's text while the wall is offline: what waits is the
// post itself, in the wall's queue; its packet ("(Sending) ") goes out once the wall
// is back.
TEST_F(BarcoTask, APostMadeOfflineGoesOutOnceTheWallIsOnline) {
  BARCO_TASK_IN_NETNS("APostMadeOfflineGoesOutOnceTheWallIsOnline");
  running_wall(1);
  answering_ = false;
  ASSERT_TRUE(wait_until([] { return barco_wall[0].online.load(); }, 5000));
  ASSERT_TRUE(wait_until([] { return !barco_wall[0].online; }, 10000));
  debug_flag[BARCO_FLAG_TRACE] = TRUE;
  debug_output_verbosity = 0x20;
  const SDVIDX a = expression_source("WALL1::Left.1", "'Offline'");
  const std::string held = captured([&] {
    ASSERT_NE(evaluate(a) & TALLY_CHG_APPEARED, 0);
    EXPECT_FALSE(wait_until([] { return !change_waiting(0); }, 800)) << "held while offline";
  });
  EXPECT_EQ(held.find("(Sending) "), std::string::npos) << held;
  EXPECT_FALSE(barco_wall[0].online);
  const std::string sent = captured([&] {
    answering_ = true;
    EXPECT_TRUE(wait_until([] { return !change_waiting(0); }, 15000)) << "taken once the wall is back";
    // The task prints "(Sending) " before its send: the next source packet the module
    // gets comes after it.
    const size_t before = module(0).count_of("<NAME>Offline</NAME>");
    EXPECT_TRUE(module(0).wait_for("<NAME>Offline</NAME>", 10000, before + 1));
  });
  EXPECT_NE(sent.find("(Sending) "), std::string::npos) << sent;
  EXPECT_TRUE(barco_wall[0].online);
}

// The reply wait of a source's packet held open through the receive seam: the set-up of
// another source on that module completes while the task still waits and the module
// still holds its unanswered request.
std::atomic<WORD> barco_task_test_gated{BARCO_NO_HANDLE};
std::atomic<bool> barco_task_test_gate_open{false};
std::atomic<bool> barco_task_test_gate_entered{false};

COMERR barco_task_test_gated_receive(WORD handle, BYTE* buffer, WORD* size, DWORD timeout) {
  if (handle == barco_task_test_gated) {
    barco_task_test_gate_entered = true;
    wait_until([] { return barco_task_test_gate_open.load(); }, 30000);
  }
  return barco_seams_default.tcp_receive(handle, buffer, size, timeout);
}

TEST_F(BarcoTask, ASourceSetUpDoesNotWaitForAModulesReply) {
  BARCO_TASK_IN_NETNS("ASourceSetUpDoesNotWaitForAModulesReply");
  barco_task_test_stretched = true;
  running_wall(1);
  answer_sources_ = false;
  const WORD left = module_of(0, "Left");
  ASSERT_NE(left, BARCO_NO_MODULE);
  barco_task_test_gate_open = false;
  barco_task_test_gate_entered = false;
  barco_task_test_gated = barco_wall[0].module[left].socket;
  struct GateOpenedAtTheEnd {
    ~GateOpenedAtTheEnd() {
      barco_task_test_gate_open = true;
      barco_task_test_gated = BARCO_NO_HANDLE;
    }
  } gate_opened_at_the_end;
  barco_seams.tcp_receive = barco_task_test_gated_receive;
  const SDVIDX a = expression_source("WALL1::Left.1", "'Waiting'");
  evaluate(a);
  ASSERT_TRUE(module(0).wait_for("<NAME>Waiting</NAME>", 5000));
  ASSERT_TRUE(wait_until([] { return barco_task_test_gate_entered.load(); }, 5000)) << "the task waits for the reply";
  // The set-up on another thread, as the configuration runs it; bounded so that a set-up
  // held by the task cannot hang the case.
  auto setup = std::async(std::launch::async, [this] {
    SDVIDX b = SDVIDX_NULL;
    return source("WALL1::Left.2", &b);
  });
  const bool done = setup.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const size_t requests = module(0).requests().size();
  const size_t names = module(0).count_of("setsourcename");
  barco_task_test_gate_open = true;
  EXPECT_TRUE(done) << "the set-up did not complete while the task waited for the module's reply";
  EXPECT_EQ(requests, 1u) << "the module holds the one request, unanswered";
  EXPECT_EQ(names, 1u);
  EXPECT_TRUE(setup.get());
  EXPECT_EQ(queued(0, left), (std::vector<WORD>{0, 1}));
}

// ---- Messages ----

TEST_F(BarcoTask, AHundredMessagesMakeABatchAndRemovalsAreCarriedOut) {
  BARCO_TASK_IN_NETNS("AHundredMessagesMakeABatchAndRemovalsAreCarriedOut");
  barco_task_test_stretched = true;
  running_wall(2);
  SDVIDX s1 = SDVIDX_NULL;
  ASSERT_TRUE(source("WALL1::Left.1", &s1));
  const WORD left = module_of(0, "Left");
  const std::vector<WORD> recorded_at = words(s1);
  ASSERT_EQ(recorded_at, (std::vector<WORD>{0, left, 0}));
  bool removed = false;
  std::string log = captured([&] {
    {
      std::lock_guard<std::recursive_mutex> hold(barco_wall[0].cs_main_task[1]);
      const TASKHDL task = barco_wall[0].main_task_no;
      for (WORD i = 0; i < 100; ++i) {
        const WORD body[3] = {0, i, 99};
        exec_message_send(task, 99, body, sizeof body);
      }
      // The 101st: the source's removal.
      barcosrce_remove(0, s1, FALSE);
    }
    removed = wait_until([&] { return words(s1) == std::vector<WORD>{8, 16, 64}; }, 10000);
  });
  EXPECT_TRUE(removed) << "the last message in the next batch";
  size_t reports = 0;
  for (size_t at = log.find("SOFTWARE"); at != std::string::npos; at = log.find("SOFTWARE", at + 1)) ++reports;
  EXPECT_EQ(reports, 1u) << log;
  // Its source freed: off the module's queue, and its number is the one the next set-up
  // on that module takes.
  EXPECT_TRUE(queued(0, left).empty());
  SDVIDX s2 = SDVIDX_NULL;
  ASSERT_TRUE(source("WALL1::Left.2", &s2));
  EXPECT_EQ(words(s2), recorded_at);
  EXPECT_EQ(queued(0, left), (std::vector<WORD>{0}));

  // The wall's removal: every connection closed, LEDs dropped, the record freed. The
  // heartbeats first connect both modules.
  barco_task_test_stretched = false;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(FakePeer::wait_until([&] { return packets(module(i)) > 0; }, 10000)) << kBarcoTaskModules[i];
    EXPECT_TRUE(module(i).connected()) << kBarcoTaskModules[i];
  }
  const WORD led0 = barco_wall[0].module[module_of(0, "Left")].comled_handle;
  EXPECT_LT(led0, COMLED_HANDLES);
  ASSERT_TRUE(barcowall_remove(0, wall_, TRUE));
  EXPECT_TRUE(wait_until([] { return barco_wall[0].main_task_no == TASK_NONE; }, 10000));
  EXPECT_TRUE(FakePeer::wait_until([&] { return !wall_peer_->connected(); }, 10000));
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(FakePeer::wait_until([&] { return !module(i).connected(); }, 10000)) << kBarcoTaskModules[i];
  for (const BARCOMODULE& m : barco_wall[0].module) {
    EXPECT_EQ(m.socket, BARCO_NO_HANDLE);
    EXPECT_EQ(m.comled_handle, BARCO_NO_HANDLE);
  }
  EXPECT_EQ(barco_wall[0].comled_handle, BARCO_NO_HANDLE);
  walls_.clear();
}

// ---- Test event 6 and the trace ----

// The rebooting unit is a program of its own: this test program started again (a fresh
// process, never a fork of this one, whose other threads may hold locks at the fork)
// with a marker that makes this case play the unit against the peers of the first.
const char kBarcoTaskEventChild[] = "QMX_BARCO_EVENT6_UNIT";

TEST_F(BarcoTask, TestEventSixSaysGoodbyeEverywhereAndRebootsThroughTheWatchdog) {
  BARCO_TASK_IN_NETNS("TestEventSixSaysGoodbyeEverywhereAndRebootsThroughTheWatchdog");
  if (getenv(kBarcoTaskEventChild) != nullptr) {
    VOD4000_exit_enabled = TRUE;
    barco_task_test_stretched = true;
    if (wall("WALL1", address_of("127.0.0.3")) &&
        wait_until([] { return barco_wall[0].task_state == BARCO_TSKS_RUNNING; }, 20000))
      barco_test_event(6);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    printf("\nno reboot\n");
    fflush(stdout);
    _exit(7);
  }
  peers(2);
  // Everything the started program needs, made before the fork: the child only execs.
  char self[512] = "";
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string filter = "--gtest_filter=BarcoTask.TestEventSixSaysGoodbyeEverywhereAndRebootsThroughTheWatchdog";
  std::vector<char*> argv = {self, filter.data(), nullptr};
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "GTEST_", 6) != 0) env_text.emplace_back(*e);
  env_text.push_back(std::string(kBarcoTaskEventChild) + "=1");
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    execve(self, argv.data(), envp.data());
    _exit(127);
  });
  const auto ended = FakePeer::Clock::now();
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(wall_peer_->wait_for(kBarcoTaskGoodbye, 1000)) << wall_peer_->received();
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(module(i).wait_for(kBarcoTaskGoodbye, 1000)) << module(i).received();
  const std::string all = wall_peer_->received();
  const size_t at = all.find(kBarcoTaskGoodbye);
  const auto bye = wall_peer_->arrival(at);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(ended - bye).count(), 250)
      << "3,000 ms (scaled) after the goodbye";
}

TEST_F(BarcoTask, TestEventSixWithoutAWallConnectionIsCleared) {
  barco_seams.tcp_install = [](const char*, WORD*) -> COMERR { return 0x10000; };
  ASSERT_TRUE(wall("WALL1", address_of("127.0.0.3")));
  barco_test_event(6);
  EXPECT_TRUE(wait_until([] { return barco_event == 0; }, 10000));
  EXPECT_EQ(barco_wall[0].socket, BARCO_NO_HANDLE);
  EXPECT_EQ(barco_wall[0].task_state, BARCO_TSKS_STARTUP);
}

TEST_F(BarcoTask, TrafficTraceShowsTheWallsAddressAndEachByte) {
  BARCO_TASK_IN_NETNS("TrafficTraceShowsTheWallsAddressAndEachByte");
  debug_flag[BARCO_FLAG_TRACE] = TRUE;
  debug_output_verbosity = 0x01;
  dbg_printf_timestamp = FALSE;  // the trace lines as the task writes them, without the stamp
  const std::string log = captured([&] {
    running_wall(1);
  });
  const std::string head = "\n127.000.000.003:";
  const size_t at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, 60);
  EXPECT_NE(line.find(":BARCO TX("), std::string::npos) << line;
  EXPECT_NE(log.find("<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"><TRANSACTION SERIAL=\"1\" MODE=\"0\">"
                     "<COMMAND ID=\"getwall\" SERIAL=\"1\"></COMMAND></TRANSACTION></PACKET></XML><0a>"),
            std::string::npos)
      << log;
  // Another address selected: nothing of the wall's traffic.
  debug_ipaddress = address_of("127.0.0.99");
  const size_t versions = wall_peer_->count_of(kBarcoTaskGetversion);
  const std::string quiet = captured([&] {
    EXPECT_TRUE(wall_peer_->wait_for(kBarcoTaskGetversion, 10000, versions + 1));
  });
  EXPECT_EQ(quiet.find("127.000.000.003"), std::string::npos) << quiet;
}

}  // namespace

}  // namespace QMX_UNITY_ID
