// The service node's task against a scripted node on 127.0.0.3:13000, in a network
// namespace of the test's own (the test program runs itself again there), its own waits
// scaled through the time seam: the countdown, identity, every frame once running, a
// refused identity, silence, "<nack/>" in the drain, a node without frames, standby,
// the heartbeat kinds, the layout request, and removals in every state but running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "drivers/umd/umd_test_env.h"
#include "kldk2_test_util.h"
#include "support/fake_peer.h"

namespace QMX_UNITY_ID {

namespace {

using kldk2test::Kldk2Test;
using kldk2test::wait_until;
using qmxtest::FakePeer;

#define KLDK2_TASK_IN_NETNS(name)                                 \
  if (!umdtest::in_own_netns()) {                                 \
    EXPECT_EQ(umdtest::run_alone_in_netns("Kldk2Task." name), 0); \
    return;                                                       \
  }

const std::string kOpen = "<openID>127.0.0.3_0_4_0_0</openID>\r";
const std::string kClose = "<closeID>127.0.0.3_0_4_0_0</closeID>\r";
const std::string kCamera1 =
    "<setKDynamicText>set address=\"12\" text=\"Camera 1\"</setKDynamicText>\r"
    "<setKStatusMessage>set id=\"12\" status=\"ERROR\" message=\"\"</setKStatusMessage>\r";

class Kldk2Task : public Kldk2Test {
 protected:
  void SetUp() override {
    Kldk2Test::SetUp();
    kldk2test::time_divisor = 20;
    saved_background_ = kldk2_tx_background;
    saved_rxtimeout_ = kldk2_rxtimeout;
    tally_queue_logic_enable = TRUE;
  }
  void TearDown() override {
    Kldk2Test::TearDown();
    kldk2_tx_background = saved_background_;
    kldk2_rxtimeout = saved_rxtimeout_;
    kldk2_stop_flag = FALSE;
  }
  // The node: answers every message with `answer_` ("" nothing), openID with `open_answer_`.
  std::unique_ptr<FakePeer> peer() {
    auto p = FakePeer::tcp_listener("127.0.0.3", KLDK2_IPPORT);
    p->script("\r", [this](const std::string& request) {
      if (request.find("<openID>") != std::string::npos) return open_answer_;
      return answering_ ? std::string("<ack/>\r") : std::string();
    });
    return p;
  }
  // Node NODE1 and its frame NODE1::12 showing «AC(1)Camera 1».
  void node_and_frame() {
    ASSERT_TRUE(node("NODE1", address_, &node_dev_));
    n_ = kldk2_node_of("NODE1");
    ASSERT_LT(n_, KLDK2_NODES);
    ASSERT_TRUE(frame("NODE1::12", &frame_));
    expression_put(frame_, "AC(1)'Camera 1'");
  }
  // The expression only; the node's task evaluates it.
  static void expression_put(SDVIDX index, const std::string& expression) {
    STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
    ASSERT_NE(sd, nullptr);
    snprintf(sd->text[0], sizeof sd->text[0], "%s", expression.c_str());
    _sdvalloc_unlock(index, __FILE__, __LINE__);
  }
  bool running() { return kldk2_servicenode[n_].task_state == TSKS_RUNNING; }
  const DWORD address_ = kldk2test::address_of("127.0.0.3");
  std::string open_answer_ = "<ack/>\r";
  std::atomic<bool> answering_{true};
  WORD n_ = KLDK2_NODES;
  SDVIDX node_dev_ = SDVIDX_NULL;
  SDVIDX frame_ = SDVIDX_NULL;
  WORD saved_background_ = 0;
  long saved_rxtimeout_ = 0;
};

// Nothing before the countdown (60 s, 3 s scaled); then the identity and, once accepted,
// every frame in one transfer each.
TEST_F(Kldk2Task, IdentityAfterTheCountdownThenEveryFrame) {
  KLDK2_TASK_IN_NETNS("IdentityAfterTheCountdownThenEveryFrame");
  auto mv = peer();
  ASSERT_TRUE(mv->ok());
  const auto start = FakePeer::Clock::now();
  node_and_frame();
  ASSERT_TRUE(mv->wait_for(kOpen, 20000)) << mv->received();
  const auto opened = std::chrono::duration_cast<std::chrono::milliseconds>(mv->arrival(0) - start).count();
  EXPECT_GE(opened, 2500) << "the countdown first";
  EXPECT_EQ(mv->received().rfind(kOpen, 0), 0u) << "the identity comes first";
  ASSERT_TRUE(mv->wait_for(kCamera1, 10000)) << mv->received();
  EXPECT_TRUE(running());
  EXPECT_EQ(mv->received().find(kCamera1), kOpen.size()) << mv->received();
  // A changed text goes out on its single request.
  expression_put(frame_, "AC(2)'Camera 2'");
  EXPECT_TRUE(kldk2_evaluation_request(EXP_STATDEV, n_, frame_));
  EXPECT_TRUE(mv->wait_for("text=\"Camera 2\"", 10000)) << mv->received();
  // The node's own device selects the layout on its single request.
  expression_put(node_dev_, "'Quad'");
  EXPECT_TRUE(kldk2_evaluation_request(EXP_STATDEV, n_, node_dev_));
  EXPECT_TRUE(mv->wait_for("<setKCurrentLayout>set Quad</setKCurrentLayout>\r", 10000)) << mv->received();
}

TEST_F(Kldk2Task, ARefusedIdentityKeepsTheNodeCyclingWithCloseId) {
  KLDK2_TASK_IN_NETNS("ARefusedIdentityKeepsTheNodeCyclingWithCloseId");
  open_answer_ = "<nack/>\r";
  auto mv = peer();
  node_and_frame();
  ASSERT_TRUE(mv->wait_for(kOpen, 20000, 3)) << mv->received();
  EXPECT_GE(mv->count_of(kClose), 2u) << mv->received();
  EXPECT_EQ(mv->count_of("setKDynamicText"), 0u);
  EXPECT_FALSE(running());
}

// 15 s of silence (scaled) while running: closeID, a new connection, the identity and
// every frame again.
TEST_F(Kldk2Task, SilenceWhileRunningReconnectsAndSendsEveryFrameAgain) {
  KLDK2_TASK_IN_NETNS("SilenceWhileRunningReconnectsAndSendsEveryFrameAgain");
  kldk2_tx_background = TXKXB_KSTSMSG;
  auto mv = peer();
  node_and_frame();
  ASSERT_TRUE(mv->wait_for(kCamera1, 20000)) << mv->received();
  // Answered heartbeats keep it online.
  const std::string beat = "<getParameterInfo key=\"kStatusMessage\"/>\r";
  EXPECT_TRUE(mv->wait_for(beat, 10000, 4)) << mv->received();
  EXPECT_EQ(mv->count_of(kClose), 0u) << mv->received();
  answering_ = false;
  const auto silent = FakePeer::Clock::now();
  ASSERT_TRUE(mv->wait_for(kClose, 10000)) << mv->received();
  const auto closed = std::chrono::duration_cast<std::chrono::milliseconds>(FakePeer::Clock::now() - silent).count();
  EXPECT_GE(closed, 500) << "the online window (750 ms scaled) first";
  answering_ = true;
  EXPECT_TRUE(mv->wait_for(kOpen, 10000, 2)) << mv->received();
  EXPECT_TRUE(mv->wait_for(kCamera1, 10000, 2)) << mv->received();
  const std::string all = mv->received();
  EXPECT_LT(all.find(kClose), all.find(kOpen, all.find(kClose)));
}

TEST_F(Kldk2Task, ANackInTheDrainRestartsTheNode) {
  KLDK2_TASK_IN_NETNS("ANackInTheDrainRestartsTheNode");
  kldk2_tx_background = TXKXB_KSTSMSG;
  auto mv = peer();
  node_and_frame();
  ASSERT_TRUE(mv->wait_for(kCamera1, 20000)) << mv->received();
  EXPECT_EQ(mv->count_of(kClose), 0u);
  // (A "<nack/>" that comes while the task waits for the answer to its own message is
  // taken with that answer and not examined: it goes again until the node restarts.)
  for (int attempt = 0; attempt < 10 && mv->count_of(kClose) == 0; ++attempt) {
    ASSERT_TRUE(mv->send("<nack/>\r"));
    mv->wait_for(kClose, 1000);
  }
  EXPECT_EQ(mv->count_of(kClose), 1u) << mv->received();
  EXPECT_TRUE(mv->wait_for(kOpen, 10000, 2)) << mv->received();
  EXPECT_TRUE(mv->wait_for(kCamera1, 10000, 2)) << mv->received();
}

TEST_F(Kldk2Task, ANodeWithoutFramesNeverSendsItsIdentity) {
  KLDK2_TASK_IN_NETNS("ANodeWithoutFramesNeverSendsItsIdentity");
  auto mv = peer();
  ASSERT_TRUE(node("NODE1", address_, &node_dev_));
  n_ = kldk2_node_of("NODE1");
  // Connections come and go after the countdown (each closed with closeID), but no
  // identity.
  EXPECT_TRUE(mv->wait_for(kClose, 20000, 2)) << mv->received();
  EXPECT_EQ(mv->count_of("<openID>"), 0u) << mv->received();
  // Its first frame restarts it: then the identity.
  ASSERT_TRUE(frame("NODE1::12", &frame_));
  expression_put(frame_, "AC(1)'Camera 1'");
  EXPECT_TRUE(mv->wait_for(kOpen, 10000)) << mv->received();
  EXPECT_TRUE(mv->wait_for(kCamera1, 10000)) << mv->received();
}

std::atomic<bool> kldk2_task_active{true};

// On the standby unit the node closes and sends nothing; active again, it reconnects.
TEST_F(Kldk2Task, StandbyClosesAndActiveReconnects) {
  KLDK2_TASK_IN_NETNS("StandbyClosesAndActiveReconnects");
  kldk2_task_active = true;
  multiviewer_hooks.xover_local_active = [](WORD node) -> BOOL {
    EXPECT_EQ(node, 56);
    return kldk2_task_active ? TRUE : FALSE;
  };
  auto mv = peer();
  node_and_frame();
  ASSERT_TRUE(mv->wait_for(kCamera1, 20000)) << mv->received();
  kldk2_task_active = false;
  EXPECT_TRUE(wait_until([&] { return kldk2_servicenode[n_].task_state == TSKS_INACTIVE; }, 5000));
  EXPECT_TRUE(wait_until([&] { return !mv->connected(); }, 10000));
  const size_t bytes = mv->received().size();
  EXPECT_FALSE(wait_until([&] { return mv->received().size() > bytes || mv->connected(); }, 1000))
      << mv->received();
  kldk2_task_active = true;
  EXPECT_TRUE(mv->wait_for(kOpen, 10000, 2)) << mv->received();
  EXPECT_TRUE(mv->wait_for(kCamera1, 10000, 2)) << mv->received();
}

// One frame per quiet heartbeat, in turn; the layout-list kind instead sends its request.
TEST_F(Kldk2Task, HeartbeatsSendOneFrameEachInTurnOrTheLayoutRequest) {
  KLDK2_TASK_IN_NETNS("HeartbeatsSendOneFrameEachInTurnOrTheLayoutRequest");
  kldk2_tx_background = KXTXB_K2STYLE;
  auto mv = peer();
  node_and_frame();
  SDVIDX b = SDVIDX_NULL;
  ASSERT_TRUE(frame("NODE1::13", &b));
  expression_put(b, "'Two'");
  const std::string two = "<setKDynamicText>set address=\"13\" text=\"Two\"</setKDynamicText>\r";
  ASSERT_TRUE(mv->wait_for(two, 20000)) << mv->received();
  // Start-up sent each once; the heartbeats then send them in turn.
  ASSERT_TRUE(mv->wait_for(kCamera1, 10000, 3)) << mv->received();
  ASSERT_TRUE(mv->wait_for(two, 10000, 3)) << mv->received();
  const std::string all = mv->received();
  const size_t a1 = all.find(kCamera1, all.find(two) + two.size());
  const size_t b1 = all.find(two, a1);
  ASSERT_NE(a1, std::string::npos);
  EXPECT_NE(b1, std::string::npos) << "the second frame follows the first";
  kldk2_tx_background = TXKXB_LAYOUT;
  EXPECT_TRUE(mv->wait_for("<getKLayoutList/>\r", 10000, 2)) << mv->received();
}

// Outside TSKS_RUNNING a node removal ends the task within a pass and frees its number;
// a frame removal frees the frame, which the offline refresh then never evaluates.
TEST_F(Kldk2Task, RemovalsAreCarriedOutInEveryStateButRunning) {
  KLDK2_TASK_IN_NETNS("RemovalsAreCarriedOutInEveryStateButRunning");
  enum Where { COUNTDOWN, REFUSED, STOPPED, STANDBY };
  auto mv = peer();
  for (Where where : {COUNTDOWN, REFUSED, STOPPED, STANDBY}) {
    SCOPED_TRACE(where);
    open_answer_ = where == REFUSED ? "<nack/>\r" : "<ack/>\r";
    kldk2_stop_flag = FALSE;
    kldk2_task_active = true;
    multiviewer_hooks.xover_local_active = [](WORD) -> BOOL { return kldk2_task_active ? TRUE : FALSE; };
    const std::string name = "R" + std::to_string(where);
    ASSERT_TRUE(node(name.c_str(), address_, &node_dev_));
    n_ = kldk2_node_of(name.c_str());
    ASSERT_LT(n_, KLDK2_NODES);
    SDVIDX keep = SDVIDX_NULL;
    ASSERT_TRUE(frame((name + "::12").c_str(), &frame_));
    ASSERT_TRUE(frame((name + "::13").c_str(), &keep));
    const size_t closes = mv->count_of(kClose);
    static std::atomic<SDVIDX> removed{SDVIDX_NULL};
    static std::atomic<int> removed_seen{0};
    removed = frame_;
    removed_seen = 0;
    kldk2_seams.evaluate = [](SDVIDX index) -> WORD {
      if (index == removed) ++removed_seen;
      return __tally_single(index, nullptr, __FILE__, __LINE__);
    };
    if (where == REFUSED) {
      ASSERT_TRUE(mv->wait_for(kClose, 20000, closes + 1)) << mv->received();
    } else if (where == STOPPED) {
      ASSERT_TRUE(wait_until([&] { return running(); }, 20000));
      kldk2_stop_flag = TRUE;
      ASSERT_TRUE(wait_until([&] { return kldk2_servicenode[n_].task_state == TSKS_STOP; }, 10000));
    } else if (where == STANDBY) {
      ASSERT_TRUE(wait_until([&] { return running(); }, 20000));
      kldk2_task_active = false;
      ASSERT_TRUE(wait_until([&] { return kldk2_servicenode[n_].task_state == TSKS_INACTIVE; }, 10000));
    }
    EXPECT_NE(kldk2_servicenode[n_].task_state, TSKS_RUNNING);
    // The frame first: freed, and never evaluated again.
    ASSERT_TRUE(kldAltoFrm_remove(0, frame_, FALSE));
    EXPECT_TRUE(wait_until([&] { return frame_queue(n_).size() == 1; }, 5000));
    if (where == REFUSED) {
      removed_seen = 0;
      EXPECT_FALSE(wait_until([&] { return removed_seen > 0; }, 1000)) << "the offline refresh skips it";
    }
    // Then the node: the task ends and the number is free.
    ASSERT_TRUE(kldAltoNet_remove(0, node_dev_, TRUE));
    EXPECT_TRUE(wait_until([&] { return kldk2test::released(n_); }, 5000));
    EXPECT_TRUE(wait_until([&] { return !mv->connected(); }, 5000));
    kldk2_seams.evaluate = kldk2_seams_default.evaluate;
    kldk2_stop_flag = FALSE;
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace

#undef KLDK2_TASK_IN_NETNS

}  // namespace QMX_UNITY_ID
