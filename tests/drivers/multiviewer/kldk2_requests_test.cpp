// Kaleido-K2 / Alto requests into the node tasks, against a node whose task number has a
// message queue but no thread (the test takes the messages itself): single evaluation
// requests by task state, the queue's duplicate rule, the task's wait and its results,
// the change operations, a gateway's post, the start-up hold-off, the layout selection
// with the wire captured, the frame refresh and the debug pages.
#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "kldk2_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using kldk2test::Kldk2Test;

// Stands in for the node's task: SetUp gives the node a task number and a queue, and the tests
// take messages with kldk2_task_pend as the task would. What a task would do at removal is
// therefore left to TearDown.
class Kldk2Requests : public Kldk2Test {
 protected:
  void SetUp() override {
    Kldk2Test::SetUp();
    // A task number with a duplicate-free queue and no thread.
    kldk2_seams.task_start = [](WORD n) {
      // Refusing the start when no number is free leaves task_no untouched. The queue has to exist
      // before task_no is stored, since posts are addressed by that number.
      const TASKHDL t = exec_task_assign();
      if (t == TASK_NONE) return false;
      exec_message_setup_ex(t, TRUE, TRUE);
      kldk2_servicenode[n].task_no = t;
      return true;
    };
    // The seam above must be in place before this call, as creating the node is what starts its
    // task.
    ASSERT_TRUE(node("NODE1", kldk2test::address_of("127.0.0.9"), &node_dev_));
    n_ = kldk2_node_of("NODE1");
    ASSERT_LT(n_, KLDK2_NODES);
    task_ = kldk2_servicenode[n_].task_no;
    ASSERT_NE(task_, KLDK2_NO_TASK);
    ASSERT_TRUE(frame("NODE1::12", &frame_));
    // Messages posted while the node and frame were set up would otherwise be taken as the first
    // result of a test.
    pending_clear();
  }
  void TearDown() override {
    // No thread takes the release: the test carries it out and gives the number back.
    kldk2_servicenode[n_].socket = 0xFFFF;
    for (int n = KLDK2_NODES - 1; n >= 0; --n) {
      // The number is read before the removal, so the queue and the number can still be released
      // whatever the removal does to task_no.
      const TASKHDL t = kldk2_servicenode[n].task_no;
      if (!kldk2test::in_use(static_cast<WORD>(n)) || t == KLDK2_NO_TASK) continue;
      kldk2net_remove_execute(static_cast<WORD>(n));
      exec_message_setup(t, FALSE);
      exec_task_unassign(t);
    }
    Kldk2Test::TearDown();
  }
  // Takes messages until the wait reports a time-out or a lower code. With no other thread
  // posting, this relies on a wait of -1 returning on an empty queue instead of blocking.
  void pending_clear() {
    SDVIDX index = SDVIDX_NULL;
    while (kldk2_task_pend(n_, static_cast<DWORD>(-1), &index) > KLDK2_PEND_TIMEOUT) {
    }
  }
  // Sets the state directly under the node's task lock, so a test can put the node in a state
  // without passing through the ones before it.
  void state_set(WORD state) {
    std::lock_guard<std::recursive_mutex> l0(kldk2_servicenode[n_].cs_task[0]);
    kldk2_servicenode[n_].task_state = state;
  }
  WORD n_ = KLDK2_NODES;
  TASKHDL task_ = TASK_NONE;
  SDVIDX node_dev_ = SDVIDX_NULL;
  SDVIDX frame_ = SDVIDX_NULL;
};

TEST_F(Kldk2Requests, ARequestIsQueuedOnlyWhileTheNodeRuns) {
  const WORD states[] = {TSKS_STARTUP, TSKS_GETSERVICENODES, TSKS_STOP, TSKS_INACTIVE};
  for (WORD state : states) {
    state_set(state);
    // Cleared on each pass, so the count below belongs to this state's request alone.
    posts_clear();
    EXPECT_FALSE(kldk2_evaluation_request(EXP_STATDEV, n_, frame_)) << state;
    EXPECT_EQ(posts_of(EXECMSG_SINGLE_EVALUATION_REQUEST), 0u) << state;
  }
  state_set(TSKS_RUNNING);
  EXPECT_TRUE(kldk2_evaluation_request(EXP_STATDEV, n_, frame_));
  SDVIDX index = SDVIDX_NULL;
  // A true return shows only that the request was accepted; taking the message shows that it
  // arrived and carries the frame's index.
  EXPECT_EQ(kldk2_task_pend(n_, 100, &index), KLDK2_PEND_EVALUATE_ONE);
  EXPECT_EQ(index, frame_);
}

// The queue drops a message equal to the one waiting at its tail.
TEST_F(Kldk2Requests, TwoPostsBeforeTheTaskTakesTheFirstGiveOneMessage) {
  state_set(TSKS_RUNNING);
  kldAltoFrm_change_post(frame_, n_);
  kldAltoFrm_change_post(frame_, n_);
  SDVIDX index = SDVIDX_NULL;
  EXPECT_EQ(kldk2_task_pend(n_, 100, &index), KLDK2_PEND_EVALUATE_ONE);
  EXPECT_EQ(index, frame_);
  // A marker value that no device here is expected to have, so a write to the index on time-out
  // would show.
  index = 12345;
  EXPECT_EQ(kldk2_task_pend(n_, 50, &index), KLDK2_PEND_TIMEOUT) << "one message only";
  EXPECT_EQ(index, 12345u) << "a time-out leaves the index alone";
  // One more after the task took the first: a second message.
  kldk2frm_change_post(frame_, n_);
  // The first message has left the queue, so there is no equal one at the tail and the same frame
  // is queued again. The index still holds 12345 here, which makes the next check meaningful.
  EXPECT_EQ(kldk2_task_pend(n_, 100, &index), KLDK2_PEND_EVALUATE_ONE);
  EXPECT_EQ(index, frame_);
}

TEST_F(Kldk2Requests, TheTasksWaitMapsEachMessage) {
  struct Row {
    WORD type;
    DWORD body;
    WORD result;
  };
  const Row rows[] = {
      {EXECMSG_GENERAL_EVALUATION_REQUEST, 0, KLDK2_PEND_EVALUATE_ALL},
      {EXECMSG_PORT_REMOVE, 0, KLDK2_PEND_NODE_REMOVE},
      {EXECMSG_DEVICE_INIT, 0, KLDK2_PEND_RESTART},
      {EXECMSG_DEVICE_DELETE, 3, KLDK2_PEND_FRAME_REMOVE},
      {EXECMSG_RXEVENT, 0, KLDK2_PEND_RXEVENT},
  };
  for (const Row& row : rows) {
    // Sent straight to the queue, past the request functions and their state check, so only the
    // mapping in the wait is tested. 0xFFFF is the failure result.
    ASSERT_NE(exec_message_send(task_, row.type, &row.body, sizeof row.body), 0xFFFF);
    SDVIDX index = 77;
    std::string printed = captured([&] { EXPECT_EQ(kldk2_task_pend(n_, 100, &index), row.result) << row.type; });
    // The device index travels in the message body: 3 goes in and must replace the 77 set above.
    // For the other types the index is not checked.
    if (row.type == EXECMSG_DEVICE_DELETE) {
      EXPECT_EQ(index, 3u);
    }
    EXPECT_EQ(printed.find("FATAL"), std::string::npos) << printed;
  }
}

TEST_F(Kldk2Requests, ChangeOperationsReachOnlyARunningNodeWithAConnection) {
  struct Row {
    WORD state;
    WORD socket;
    size_t posts;
  };
  // Running without a connection (0xFFFF) gives no post, nor does a connection in another state;
  // only running with socket 5 gives one.
  const Row rows[] = {{TSKS_RUNNING, 0xFFFF, 0}, {TSKS_GETSERVICENODES, 5, 0}, {TSKS_RUNNING, 5, 1}};
  for (const Row& row : rows) {
    state_set(row.state);
    kldk2_servicenode[n_].socket = row.socket;
    posts_clear();
    captured([&] { kldAltoNet_change_fnc(n_, EXP_NULL, 0xFFFF); });
    EXPECT_EQ(posts_of(EXECMSG_GENERAL_EVALUATION_REQUEST), row.posts) << row.state << " " << row.socket;
    // A message left at the tail would make the next equal one a duplicate.
    pending_clear();
  }
  // These run with what the last row left behind: a running node with socket 5.
  for (auto fnc : {kldk2net_change_fnc, kldk2frm_change_fnc, kldAltoFrm_change_fnc}) {
    posts_clear();
    captured([&] { fnc(n_, EXP_NULL, 0xFFFF); });
    EXPECT_EQ(posts_of(EXECMSG_GENERAL_EVALUATION_REQUEST), 1u);
    pending_clear();
  }
}

TEST_F(Kldk2Requests, AGatewaysPostIsRefusedWithoutAFault) {
  state_set(TSKS_RUNNING);
  SDVIDX gw = SDVIDX_NULL;
  ASSERT_TRUE(gateway("GW1", kldk2test::address_of("10.0.0.1"), &gw));
  posts_clear();
  const std::string printed = captured([&] {
    kldk2net_change_post(gw, 0xFFFF);
    EXPECT_FALSE(kldk2_evaluation_request(EXP_STATDEV, 0xFFFF, gw));
    // The node is valid and running here, so the refusal comes from the device belonging to the
    // gateway's port and not to this node's.
    EXPECT_FALSE(kldk2_evaluation_request(EXP_STATDEV, n_, gw)) << "another port's device";
  });
  EXPECT_EQ(kldk2test::posts_taken().size(), 0u);
  EXPECT_EQ(printed.find("FATAL"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("SOFTWARE"), std::string::npos) << printed;
}

TEST_F(Kldk2Requests, RouterChangesHoldOffANodeInItsLastTwoSeconds) {
  struct Row {
    LONG before;
    LONG after;
  };
  // Values from 1 to 1999 are raised to 4000. Zero and negative values stay, and so do those from
  // 2000 up: 1999 becomes 4000 while 2000 is kept.
  const Row rows[] = {{1, 4000}, {1999, 4000}, {0, 0}, {-5, -5}, {2000, 2000}, {30000, 30000}};
  KLDSERVICENODE& idle = kldk2_servicenode[KLDK2_NODES - 1];  // a node without a task
  for (const Row& row : rows) {
    kldk2_servicenode[n_].startup_time = row.before;
    idle.startup_time = row.before;
    kldk2_new_device();
    EXPECT_EQ(kldk2_servicenode[n_].startup_time, row.after) << row.before;
    EXPECT_EQ(idle.startup_time, row.before) << "a node without a task is skipped";
  }
  idle.startup_time = 60000;
}

// The node's own device selects the layout; an answer is awaited only when a layout
// message went out.
TEST_F(Kldk2Requests, TheNodesResultSelectsTheLayout) {
  kldk2_seams.send = kldk2test::captured_send;
  // Static because the lambda put in the seam captures nothing; it is reset by hand since it
  // outlives one run of the test.
  static int receives = 0;
  receives = 0;
  kldk2_seams.receive = [](WORD s, BYTE* b, WORD* size, DWORD t) -> COMERR {
    ++receives;
    return kldk2test::captured_receive(s, b, size, t);
  };
  kldk2_servicenode[n_].socket = 1;
  auto rx = std::make_unique<KLDRXBUFCTL>();
  expression_set(node_dev_, "''");
  // Discards whatever setting the empty expression sent, so the next check sees the layout message
  // alone.
  kldk2test::transfers_taken();
  {
    STATUS_DEVICE* sd = _sdvalloc_lock(node_dev_, TRUE, __FILE__, __LINE__);
    snprintf(sd->text[0], sizeof sd->text[0], "'Quad'");
    _sdvalloc_unlock(node_dev_, __FILE__, __LINE__);
  }
  // The result is a set of flags: one for a message sent, one for an answer received. The quotes
  // belong to the expression, so 'Quad' goes out as Quad.
  EXPECT_EQ(kldk2_layout_evaluate(n_, rx.get()), KLDK2_EVAL_SENT | KLDK2_EVAL_ANSWERED);
  EXPECT_EQ(kldk2test::transfers_taken(), std::vector<std::string>{"<setKCurrentLayout>set Quad</setKCurrentLayout>\r"});
  // The result emptied: nothing goes out and nothing is awaited.
  {
    STATUS_DEVICE* sd = _sdvalloc_lock(node_dev_, TRUE, __FILE__, __LINE__);
    snprintf(sd->text[0], sizeof sd->text[0], "''");
    _sdvalloc_unlock(node_dev_, __FILE__, __LINE__);
  }
  // The first evaluation already counted a receive.
  receives = 0;
  EXPECT_EQ(kldk2_layout_evaluate(n_, rx.get()), 0);
  EXPECT_TRUE(kldk2test::transfers_taken().empty());
  EXPECT_EQ(receives, 0);
  // Unchanged: nothing.
  EXPECT_EQ(kldk2_layout_evaluate(n_, rx.get()), 0);
}

TEST_F(Kldk2Requests, AKaleidoXNodeNamesItselfInTheLayout) {
  kldk2_seams.send = kldk2test::captured_send;
  kldk2_seams.receive = kldk2test::captured_receive;
  SDVIDX kx = SDVIDX_NULL;
  ASSERT_TRUE(node("$KX1", kldk2test::address_of("127.0.0.8"), &kx));
  const WORD k = kldk2_node_of("$KX1");
  ASSERT_LT(k, KLDK2_NODES);
  kldk2_servicenode[k].socket = 1;
  auto rx = std::make_unique<KLDRXBUFCTL>();
  {
    STATUS_DEVICE* sd = _sdvalloc_lock(kx, TRUE, __FILE__, __LINE__);
    snprintf(sd->text[0], sizeof sd->text[0], "'Quad'");
    _sdvalloc_unlock(kx, __FILE__, __LINE__);
  }
  kldk2test::transfers_taken();
  // Masked because only the sending matters here. The name goes out without its leading "$", as
  // KX1/Quad.
  EXPECT_EQ(kldk2_layout_evaluate(k, rx.get()) & KLDK2_EVAL_SENT, KLDK2_EVAL_SENT);
  EXPECT_EQ(kldk2test::transfers_taken(),
            std::vector<std::string>{"<setKCurrentLayout>set KX1/Quad</setKCurrentLayout>\r"});
  // TearDown resets the socket of n_ only, so this second node's made-up socket is closed off
  // here.
  kldk2_servicenode[k].socket = 0xFFFF;
}

TEST_F(Kldk2Requests, TheFrameRefreshQueuesFramesNotWaitingForOutput) {
  SDVIDX b = SDVIDX_NULL;
  ASSERT_TRUE(frame("NODE1::13", &b));
  ASSERT_EQ(frame_queue(n_, true).size(), 2u);
  // Both taken off as if output, then refreshed back in frame-number order.
  {
    KLDSERVICENODE& node = kldk2_servicenode[n_];
    // The queue links and the frames' positions have to change together under the node's lock.
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    for (WORD f = 0; f < 2; ++f) {
      DDWORD entry = 0;
      _unqueueDD(&entry, node.frmctl.frame[f].frame_startup_loc, &node.frmctl.frame_startup_queue.start,
                 &node.frmctl.frame_startup_queue.end, __FILE__, __LINE__);
      // 0xFFFF marks the frame as not queued, which is what the refresh looks for.
      node.frmctl.frame[f].frame_startup_loc = 0xFFFF;
    }
  }
  ASSERT_TRUE(frame_queue(n_, true).empty());
  kldk2_frame_refresh(n_);
  // The second call finds both frames waiting and must not add them again.
  kldk2_frame_refresh(n_);
  const std::vector<std::pair<SDVIDX, WORD>> expected = {{frame_, 0}, {b, 1}};
  EXPECT_EQ(frame_queue(n_, true), expected) << "each frame once";
}

// The dump callbacks are plain functions without a user argument, so their results are collected
// in globals.
std::vector<int> kldk2_page_numbers;
std::string kldk2_page_row;

void kldk2_page_count(int, char*, ...) { kldk2_page_numbers.push_back(0); }
void kldk2_page_row0(int line, char* fmt, ...) {
  if (line != 0) return;
  char text[200];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  kldk2_page_row = text;
}

TEST_F(Kldk2Requests, DebugPagesShowSixteenNodesAPage) {
  static std::vector<int> lines;
  std::vector<int>& numbers = kldk2_page_numbers;
  lines.clear();
  numbers.clear();
  kldk2_srvnode_dump2(15, [](int line, char*, int srvnode, int, WORD, WORD, WORD) {
    lines.push_back(line);
    kldk2_page_numbers.push_back(srvnode);
  });
  ASSERT_EQ(numbers.size(), 16u);
  EXPECT_EQ(numbers.front(), 240);
  EXPECT_EQ(numbers.back(), 255);
  EXPECT_EQ(lines.back(), 15);
  numbers.clear();
  // Page 16 would start at node 256, past the last one, so neither dump may call back.
  kldk2_srvnode_dump1(16, kldk2_page_count);
  kldk2_srvnode_dump2(16, [](int, char*, int n, int, WORD, WORD, WORD) { kldk2_page_numbers.push_back(n); });
  EXPECT_TRUE(numbers.empty());
  // Page 0 shows this test's node with its name.
  kldk2_page_row.clear();
  kldk2_srvnode_dump1(0, kldk2_page_row0);
  const std::string& row = kldk2_page_row;
  EXPECT_NE(row.find("NODE1"), std::string::npos) << row;
  EXPECT_EQ(row.rfind("00: ipa=7f000009", 0), 0u) << row;
}

}  // namespace

}  // namespace QMX_UNITY_ID
