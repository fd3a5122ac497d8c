// Task message queues: one table of send / pend scripts (order, expiry of the head,
// no-duplicate against the tail, body limits, pend time-outs, the wake flag, extra
// events, the overflow report, node-pool exhaustion, queues that do not exist,
// closing with messages queued), then waits across threads, a close racing a send,
// send-and-wait, and the calls that hand nodes to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "exec/exec.h"
#include "exec_fixture.h"
#include "memory/array.h"
#include "queue/queuemsg.h"

namespace QMX_UNITY_ID {

namespace {

using exectest::count_of;
using exectest::eventually;
using exectest::ExecTest;
using exectest::FatalOff;
using exectest::Stdout;

// Stands for "no node": a refused send returns it, and both ends of the `taken` list hold it while
// the test owns no nodes.
constexpr WORD NONE = 0xFFFF;

// ---- The table ----

enum class Op {
  kSend,      // type, body; expect: node returned (any) or kNoNode
  kPend,      // timeout, buflen; expect result, type, body
  kAdvance,   // move the clock by `ms`
  kWake,      // exec_message_wake
  kCount,     // expect message_count == count
  kClose,     // exec_message_setup FALSE
  kOpen,      // exec_message_setup TRUE
  kSendMany,  // `repeat` sends of `type`, each with its 4-byte sequence number as body
  kEvents,    // pend2 with `events` extra events, event `signalled` set first (-1 none)
  kDrain,     // the test takes every free node of the message pool
  kRefill,    // and gives them back
};

// One flat record serves every Op, and the runner reads just the fields that the enum names for
// that Op. The defaults let a builder set no more than what differs. `timeout` has a second use:
// for kAdvance it is the number of milliseconds the clock moves.
struct Step {
  Op op;
  WORD type = 0;
  std::string body = {};
  LONG timeout = EXEC_PEND_POLL;
  RETURN_CODE expect = RET_OK;
  // As long as k240, so the longest body in the table still fits whole unless a step asks for a
  // shorter buffer.
  WORD buflen = 240;
  DWORD count = 0;
  bool refused = false;  // kSend: 0xFFFF expected
  DWORD repeat = 0;
  WORD events = 0;
  int signalled = -1;
};

Step send(WORD type, std::string body = {}) { return {.op = Op::kSend, .type = type, .body = std::move(body)}; }
Step send_refused(WORD type) { return {.op = Op::kSend, .type = type, .refused = true}; }
// Type and body are compared only if the pend returns EXEC_RET_MAILBOX_FULL. For any other result
// they may stay at their defaults, as the type must then be left unwritten.
Step pend(RETURN_CODE expect, WORD type = 0, std::string body = {}, LONG timeout = EXEC_PEND_POLL) {
  return {.op = Op::kPend, .type = type, .body = std::move(body), .timeout = timeout, .expect = expect};
}
// `body` is the expected beginning of the message, not the message sent. After a send of "abcdef",
// pend_short(3, 13, "abc") expects three bytes copied, a normal full result and the byte behind
// them untouched.
Step pend_short(WORD buflen, WORD type, std::string body) {
  return {.op = Op::kPend, .type = type, .body = std::move(body), .expect = EXEC_RET_MAILBOX_FULL, .buflen = buflen};
}
// Moves the fake clock alone; the test does not sleep. Waits inside a pend are not shortened by
// it.
Step advance(LONG ms) { return {.op = Op::kAdvance, .timeout = ms}; }
Step wake() { return {.op = Op::kWake}; }
Step count(DWORD n) { return {.op = Op::kCount, .count = n}; }
Step close_queue() { return {.op = Op::kClose}; }
Step open_queue() { return {.op = Op::kOpen}; }
Step send_many(DWORD n, WORD type = 1) { return {.op = Op::kSendMany, .type = type, .repeat = n}; }
// Like send_refused but with a body, for the steps that run while the node pool is empty.
Step send_lost(WORD type, std::string body) {
  return {.op = Op::kSend, .type = type, .body = std::move(body), .refused = true};
}
// The wait is fixed at 50 ms, which is what the case with nothing signalled (-1) runs into. `n`
// may not exceed EXEC_MESSAGE_EVENTS_MAX, because the runner's handle array has just one slot more
// than that.
Step events(WORD n, int signalled, RETURN_CODE expect, WORD type = 0, std::string body = {}) {
  return {.op = Op::kEvents, .type = type, .body = std::move(body), .timeout = 50, .expect = expect, .events = n,
          .signalled = signalled};
}
Step drain() { return {.op = Op::kDrain}; }
Step refill() { return {.op = Op::kRefill}; }

// One script with its queue settings. The three text checks look at the output of the whole script
// together, so they cannot tell which step printed a line.
struct MsgCase {
  const char* name;
  bool open = true;   // the task has a queue at the start
  BOOL nodup = FALSE;
  LONG expiry = 0;
  TASKHDL task = 0;   // 0: the test's own task number
  std::vector<Step> steps = {};
  std::vector<std::string> output = {};     // substrings expected on standard output
  std::vector<std::string> no_output = {};  // substrings that must not appear
  std::vector<std::pair<std::string, size_t>> counts = {};  // substrings expected exactly n times
};

// The two sides of the body limit: 239 bytes pass without a report, while 240 bytes give a FATAL
// report and are still queued and delivered whole.
const std::string k239(239, 'q');
const std::string k240(240, 'r');

// Worked example for expiry 30000: two messages are sent at tick 500000 and the clock moves to
// 530001. Both are then 30001 ms old, yet the third send drops the head alone, so the count is 1 +
// 1 = 2. At exactly 30000 ms nothing is dropped.
const std::vector<MsgCase>& msg_cases() {
  // Worked example for no-duplicate: A, B, B leaves two messages, since the second B equals the
  // tail. Another A is then queued, because the tail is B, and the count is 3. For the overflow
  // report, 2000 sends print nothing and the 2001st and 2002nd print one report each, hence the
  // expected count of 2.
  static const std::vector<MsgCase> cases = {
      {.name = "sends_arrive_in_order",
       .steps = {send(1, "one"), send(2, "two"), send(3), count(3), pend(EXEC_RET_MAILBOX_FULL, 1, "one"),
                 pend(EXEC_RET_MAILBOX_FULL, 2, "two"), pend(EXEC_RET_MAILBOX_FULL, 3), count(0),
                 pend(EXEC_RET_MAILBOX_EMPTY)}},
      {.name = "poll_of_empty_queue_is_empty", .steps = {pend(EXEC_RET_MAILBOX_EMPTY), count(0)}},
      {.name = "bounded_wait_times_out", .steps = {pend(EXEC_RET_TIMEOUT, 0, {}, 30)}},
      {.name = "three_sends_four_pends",
       .steps = {send(7, "a"), send(7, "b"), send(7, "c"), pend(EXEC_RET_MAILBOX_FULL, 7, "a", 100),
                 pend(EXEC_RET_MAILBOX_FULL, 7, "b", 100), pend(EXEC_RET_MAILBOX_FULL, 7, "c", 100),
                 pend(EXEC_RET_TIMEOUT, 0, {}, 100)}},
      {.name = "message_waiting_returns_before_an_endless_wait",
       .steps = {send(9, "x"), pend(EXEC_RET_MAILBOX_FULL, 9, "x", EXEC_PEND_FOREVER)}},
      {.name = "expired_head_is_dropped_one_per_send",
       .expiry = 30000,
       .steps = {send(1, "old1"), send(2, "old2"), advance(30001), send(3, "new"), count(2),
                 pend(EXEC_RET_MAILBOX_FULL, 2, "old2"), pend(EXEC_RET_MAILBOX_FULL, 3, "new"), count(0)},
       .output = {"expired message dropped from queue"}},
      {.name = "head_exactly_at_expiry_is_kept",
       .expiry = 30000,
       .steps = {send(1, "keep"), advance(30000), send(2), count(2), pend(EXEC_RET_MAILBOX_FULL, 1, "keep")},
       .no_output = {"expired message dropped"}},
      {.name = "no_expiry_keeps_old_messages",
       .steps = {send(1, "x"), advance(1000000), send(2), count(2), pend(EXEC_RET_MAILBOX_FULL, 1, "x")}},
      {.name = "nodup_compares_only_the_tail",
       .nodup = TRUE,
       .steps = {send(1, "A"), send(2, "B"), send(2, "B"), count(2), send(1, "A"), count(3),
                 pend(EXEC_RET_MAILBOX_FULL, 1, "A"), pend(EXEC_RET_MAILBOX_FULL, 2, "B"),
                 pend(EXEC_RET_MAILBOX_FULL, 1, "A"), pend(EXEC_RET_MAILBOX_EMPTY)}},
      {.name = "nodup_compares_the_body_or_the_type_alone",
       .nodup = TRUE,
       .steps = {send(5, "x"), send(5, "y"), count(2), send(5), count(2), send(6), count(3), send(6), count(3)}},
      {.name = "normal_queue_keeps_duplicates",
       .steps = {send(4), send(4), send(4), count(3)}},
      {.name = "body_of_239_bytes_is_accepted",
       .steps = {send(11, k239), pend(EXEC_RET_MAILBOX_FULL, 11, k239)},
       .no_output = {"FATAL"}},
      {.name = "body_of_240_bytes_is_fatal_and_kept_whole",
       .steps = {send(12, k240), count(1), pend(EXEC_RET_MAILBOX_FULL, 12, k240)},
       .output = {"FATAL: exec_msg_test.cpp-"}},
      {.name = "short_buffer_gets_the_first_bytes",
       .steps = {send(13, "abcdef"), pend_short(3, 13, "abc")}},
      {.name = "wake_on_empty_queue_is_flagged",
       .steps = {wake(), pend(EXEC_RET_MAILBOX_FLAGGED, 0, {}, 100), pend(EXEC_RET_MAILBOX_EMPTY)}},
      {.name = "wake_with_a_message_delivers_it_and_clears_the_flag",
       .steps = {send(6, "m"), wake(), pend(EXEC_RET_MAILBOX_FULL, 6, "m"), pend(EXEC_RET_MAILBOX_EMPTY)}},
      {.name = "send_to_a_task_without_queue_is_skipped",
       .open = false,
       .steps = {send_refused(1), count(0)},
       .output = {"SOFTWARE: exec_msg_test.cpp-", "Inter-task message to uninit'd task skipped"}},
      {.name = "send_to_no_task_is_skipped",
       .open = false,
       .task = TASK_NONE,
       .steps = {send_refused(1)},
       .output = {"Inter-task message to uninit'd task skipped"}},
      {.name = "pend_without_queue_is_invalid",
       .open = false,
       .steps = {pend(EXEC_RET_MAILBOX_INVALID, 0, {}, 100)},
       .output = {"FATAL"}},
      {.name = "closing_frees_waiting_messages",
       .steps = {send(1, "stale"), send(2), close_queue(), count(0), open_queue(), pend(EXEC_RET_MAILBOX_EMPTY),
                 send(3, "fresh"), pend(EXEC_RET_MAILBOX_FULL, 3, "fresh")}},
      {.name = "closing_clears_a_pending_wake",
       .steps = {wake(), close_queue(), open_queue(), pend(EXEC_RET_MAILBOX_EMPTY)}},
      {.name = "event_0_of_1", .steps = {events(1, 0, EXEC_RET_EVENT_0)}},
      {.name = "event_2_of_4", .steps = {events(4, 2, EXEC_RET_EVENT_2)}},
      {.name = "event_3_of_4", .steps = {events(4, 3, EXEC_RET_EVENT_3)}},
      {.name = "message_before_event",
       .steps = {send(3, "z"), events(2, 1, EXEC_RET_MAILBOX_FULL, 3, "z"), count(0)}},
      {.name = "events_without_signal_time_out", .steps = {events(3, -1, EXEC_RET_TIMEOUT)}},
      {.name = "every_send_above_2000_waiting_is_reported",
       .steps = {send_many(2000), count(2000), send_many(2), count(2002), pend(EXEC_RET_MAILBOX_FULL, 1)},
       .counts = {{"ExecMsgQue overflow /a/sender-thread ", 2}, {"SOFTWARE: exec_msg_test.cpp-", 2}}},
      {.name = "nodup_queue_above_2000_is_not_shown",
       .nodup = TRUE,
       .steps = {send_many(2005), count(2005)},
       .no_output = {"ExecMsgQue"}},
      {.name = "empty_pool_queues_and_counts_nothing",
       .steps = {send(1, "kept"), drain(), send_lost(2, "lost"), count(1), refill(),
                 pend(EXEC_RET_MAILBOX_FULL, 1, "kept"), pend(EXEC_RET_MAILBOX_EMPTY)},
       .output = {"ExecMsgQue no message node"}},
      {.name = "empty_pool_on_nodup_queue",
       .nodup = TRUE,
       .steps = {send(1, "kept"), drain(), send_lost(2, "lost"), send_lost(1, "other"), count(1), refill(),
                 pend(EXEC_RET_MAILBOX_FULL, 1, "kept"), pend(EXEC_RET_MAILBOX_EMPTY)},
       .counts = {{"ExecMsgQue no message node", 2}}},
  };
  return cases;
}

class ExecMsgTableTest : public ExecTest, public ::testing::WithParamInterface<MsgCase> {};

// Sets up the queue, notes how many pool nodes are in use, runs the steps with standard output
// captured, then checks the text, closes the queue and compares the pool with the noted figure. A
// script may end with messages still queued, as the final close has to free them.
TEST_P(ExecMsgTableTest, Script) {
  const MsgCase& c = GetParam();
  // With a fixed start the age of a message depends on the kAdvance steps alone and not on how
  // fast the test runs.
  use_fake_clock(500000);
  const TASKHDL own = exec_task_assign();
  // A number is assigned even when the case names another target. TASK_NONE therefore reaches the
  // calls as it stands, without a control block behind it.
  const TASKHDL n = c.task == 0 ? own : c.task;
  if (c.open) exec_message_setup_ex2(n, TRUE, c.nodup, c.expiry);
  // The baseline for both pool checks. It is read before the first send, so any node still counted
  // above it later belongs to a message that was not freed.
  const WORD pool_used = array_used(atp_queueMSG);
  char saved_name[201];
  EtsGetDebugName_ex(GetCurrentThread(), saved_name, sizeof saved_name);
  // The overflow report names the sending thread, and the case looks for this exact name. The old
  // name is put back afterwards, since the thread goes on to run other tests.
  EtsSetDebugName(GetCurrentThread(), "/a/sender-thread");
  // Head and tail of the list of nodes the test holds between kDrain and kRefill; NONE in both
  // means an empty list.
  QUEUE_START taken = {NONE, NONE};

  // Some cases provoke a FATAL report on purpose and must carry on to their remaining steps, which
  // the fatal switch would prevent by ending the process.
  FatalOff fatal_off;
  Stdout out;
  int i = 0;
  for (const Step& s : c.steps) {
    // Failures in the shared code below then name the index of the step, counted from 0.
    SCOPED_TRACE("step " + std::to_string(i++));
    switch (s.op) {
      case Op::kSend: {
        // An empty body is sent as a null pointer with length 0, so these steps also cover
        // messages that have a type and nothing else.
        const MEMIDX node = exec_message_send(n, s.type, s.body.empty() ? nullptr : s.body.data(),
                                              static_cast<WORD>(s.body.size()));
        if (s.refused) {
          EXPECT_EQ(node, NONE);
        } else {
          // This holds for a dropped duplicate too: nothing is added, and the call returns the
          // node of the equal message that is already the tail.
          EXPECT_EQ(node, tcb[n].message_queue.end) << "a send returns the tail's node";
        }
        break;
      }
      case Op::kPend: {
        // A marker value no step sends. It must survive each pend that delivers no message.
        WORD type = 0xBEEF;
        // Eight guard bytes follow the length told to the pend. With buflen 3 the vector has 11
        // bytes, and buf[3] is the first that must keep 0xEE.
        std::vector<BYTE> buf(s.buflen + 8, 0xEE);
        // Starts negative so that the check below fails if the pend does not write the elapsed
        // time. That covers the empty, timed-out and invalid results as well as a delivery.
        LONG elapsed = -1;
        const RETURN_CODE r = exec_message_pend(n, &type, buf.data(), s.buflen, s.timeout, &elapsed);
        EXPECT_EQ(r, s.expect);
        EXPECT_GE(elapsed, 0);
        if (r == EXEC_RET_MAILBOX_FULL) {
          EXPECT_EQ(type, s.type);
          // The expected body sets how many bytes are compared. A step with an empty body checks
          // the type and leaves the content open, as the pend after the 2002 sends does.
          EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), s.body.size()), s.body);
          EXPECT_EQ(buf[s.buflen], 0xEE) << "the pend wrote past the buffer it was given";
        } else {
          EXPECT_EQ(type, 0xBEEF) << "no type without a message";
        }
        break;
      }
      case Op::kAdvance:
        exectest::g_fake_tick += static_cast<DWORD>(s.timeout);
        break;
      case Op::kWake:
        exec_message_wake(n);
        break;
      case Op::kCount:
        EXPECT_EQ(tcb[n].message_count, s.count);
        break;
      case Op::kClose:
        exec_message_setup(n, FALSE);
        // Closing has to bring the pool back to the baseline at once. A script must therefore
        // refill the pool before it closes the queue, or the drained nodes would be counted here.
        EXPECT_EQ(array_used(atp_queueMSG), pool_used) << "closing left nodes taken";
        break;
      case Op::kOpen:
        exec_message_setup(n, TRUE);
        break;
      case Op::kSendMany:
        // The counter is the body, so each message differs from the tail before it. That is why a
        // no-duplicate queue still takes 2005 of them.
        for (DWORD k = 0; k < s.repeat; ++k) exec_message_send(n, s.type, &k, sizeof k);
        break;
      case Op::kEvents: {
        // The extra slot is for the pend itself, which puts the queue's arrival semaphore behind
        // the caller's events. With four events it lands in ev[4].
        HANDLE ev[EXEC_MESSAGE_EVENTS_MAX + 1] = {};
        // Auto-reset and not signalled, so a wait that returns for an event also resets it.
        for (WORD e = 0; e < s.events; ++e) ev[e] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        // Signalled before the pend starts, so the result does not depend on the timing of a
        // second thread.
        if (s.signalled >= 0) SetEvent(ev[s.signalled]);
        WORD type = 0;
        BYTE body[8] = {};
        EXPECT_EQ(exec_message_pend2(n, &type, body, sizeof body, s.timeout, nullptr, s.events, ev), s.expect);
        // In message_before_event both a message and event 1 are ready when the pend begins. The
        // expected result shows that the message wins.
        if (s.expect == EXEC_RET_MAILBOX_FULL) {
          EXPECT_EQ(type, s.type);
          EXPECT_EQ(std::string(reinterpret_cast<char*>(body), s.body.size()), s.body);
        } else {
          EXPECT_EQ(ev[s.events], tcb[n].message_handle) << "the slot after the events holds the arrival semaphore";
        }
        // Stops before the slot after the events: that handle is the queue's own semaphore, and
        // closing it here would leave the queue with a dead handle.
        for (WORD e = 0; e < s.events; ++e) CloseHandle(ev[e]);
        break;
      }
      case Op::kDrain:
        // Each turn takes one free node and appends it to the test's own list, until the call
        // reports failure because the pool has none left.
        while (_queueMSG_after(0, nullptr, 0, taken.end, &taken.start, &taken.end, __FILE__, __LINE__)) {
        }
        // The refused sends that follow mean nothing unless the pool is really empty, so the
        // script stops here if it is not.
        ASSERT_EQ(array_available(atp_queueMSG), 0);
        break;
      case Op::kRefill:
        // Removes the head again and again. The call moves taken.start on to the next node and
        // leaves NONE after the last one, which ends the loop.
        while (taken.start != NONE)
          _unqueueMSG(nullptr, nullptr, 0, taken.start, &taken.start, &taken.end, __FILE__, __LINE__);
        break;
    }
  }
  // Collected before the final close, so the text checks cover the steps and nothing later.
  const std::string text = out.take();
  EtsSetDebugName(GetCurrentThread(), saved_name);
  for (const std::string& want : c.output) EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  for (const std::string& not_want : c.no_output)
    EXPECT_EQ(text.find(not_want), std::string::npos) << not_want << "\n" << text;
  for (const auto& [what, times] : c.counts) EXPECT_EQ(count_of(text, what), times) << what << "\n" << text;
  // For the TASK_NONE case `n` equals EXEC_TASK_COUNT, one past the last control block, and there
  // is no queue to close.
  if (n < EXEC_TASK_COUNT) exec_message_setup(n, FALSE);
  EXPECT_EQ(array_used(atp_queueMSG), pool_used) << "nodes left taken";
}

// GoogleTest builds the test name from this string, so each case name must be unique and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ExecMsgTableTest, ::testing::ValuesIn(msg_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

class ExecMsgTest : public ExecTest {};

// ---- Waiting ----

TEST_F(ExecMsgTest, AnEndlessPendWakesForAMessageFromAnotherThread) {
  const TASKHDL n = exec_task_assign();
  exec_message_setup(n, TRUE);
  std::thread sender([&] {
    // Gives the main thread time to enter the endless pend first, which is the situation under
    // test.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    exec_message_send_dword(n, EXECMSG_IP_CHANGE, 0xC0A80001u);
  });
  WORD type = 0;
  DWORD value = 0;
  EXPECT_EQ(exec_message_pend(n, &type, &value, sizeof value, EXEC_PEND_FOREVER, nullptr), EXEC_RET_MAILBOX_FULL);
  sender.join();
  EXPECT_EQ(type, EXECMSG_IP_CHANGE);
  EXPECT_EQ(value, 0xC0A80001u);
}

TEST_F(ExecMsgTest, AWakeReachesAReceiverWaitingOnAnEmptyQueue) {
  const TASKHDL n = exec_task_assign();
  exec_message_setup(n, TRUE);
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    exec_message_wake(n);
  });
  // A receiver that wants neither type nor body may pass null pointers with length 0.
  EXPECT_EQ(exec_message_pend(n, nullptr, nullptr, 0, EXEC_PEND_FOREVER, nullptr), EXEC_RET_MAILBOX_FLAGGED);
  waker.join();
  // The pend that reports the wake also uses it up, so the next pend would not be flagged again.
  EXPECT_EQ(tcb[n].message_flag, FALSE);
}

TEST_F(ExecMsgTest, ElapsedTimeIsMeasuredOnTheExecutiveClock) {
  use_fake_clock(1000);
  const TASKHDL n = exec_task_assign();
  exec_message_setup(n, TRUE);
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The tick moves before the send, so the pend that the message ends reads 1000 + 1234 = 2234
    // and reports 1234, although just about 20 ms of real time went by.
    exectest::g_fake_tick += 1234;
    exec_message_send(n, 1, nullptr, 0);
  });
  LONG elapsed = -1;
  EXPECT_EQ(exec_message_pend(n, nullptr, nullptr, 0, EXEC_PEND_FOREVER, &elapsed), EXEC_RET_MAILBOX_FULL);
  sender.join();
  EXPECT_EQ(elapsed, 1234);
}

TEST_F(ExecMsgTest, AnEventSetWhileWaitingEndsTheWait) {
  const TASKHDL n = exec_task_assign();
  exec_message_setup(n, TRUE);
  // The second slot is left free for the arrival semaphore that the pend stores behind the one
  // event.
  HANDLE events[2] = {CreateEvent(nullptr, FALSE, FALSE, nullptr), nullptr};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(events[0]);
  });
  EXPECT_EQ(exec_message_pend2(n, nullptr, nullptr, 0, EXEC_PEND_FOREVER, nullptr, 1, events), EXEC_RET_EVENT_0);
  setter.join();
  CloseHandle(events[0]);
}

TEST_F(ExecMsgTest, MoreThanFourEventsIsFatal) {
  const TASKHDL n = exec_task_assign();
  exec_message_setup(n, TRUE);
  HANDLE events[6] = {};
  for (int i = 0; i < 5; ++i) events[i] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  FatalOff fatal_off;
  Stdout out;
  // Five events are one too many. The call reports FATAL and answers like a timed-out wait, so a
  // caller cannot tell the two apart by the result.
  EXPECT_EQ(exec_message_pend2(n, nullptr, nullptr, 0, 10, nullptr, 5, events), EXEC_RET_TIMEOUT);
  EXPECT_EQ(exec_wait_for_message_event(n, 10, 5, events), EXEC_RET_TIMEOUT);
  // One report from each of the two calls.
  EXPECT_EQ(count_of(out.take(), "FATAL"), 2u);
  for (int i = 0; i < 5; ++i) CloseHandle(events[i]);
}

TEST_F(ExecMsgTest, WaitForMessageEventLeavesTheMessageQueued) {
  const TASKHDL n = exec_task_assign();
  exec_message_setup(n, TRUE);
  HANDLE events[2] = {CreateEvent(nullptr, FALSE, FALSE, nullptr), nullptr};
  EXPECT_EQ(exec_wait_for_message_event(n, 10, 1, events), EXEC_RET_TIMEOUT);
  exec_message_send(n, 8, "k", 1);
  // This wait uses up the arrival signal but leaves the message in the queue, as the count in the
  // next check shows.
  EXPECT_EQ(exec_wait_for_message_event(n, 100, 1, events), EXEC_RET_MAILBOX_FULL);
  EXPECT_EQ(tcb[n].message_count, 1u);
  SetEvent(events[0]);
  // The message is still queued, yet the event is returned: the arrival signal was taken by the
  // wait before, so the event is the one thing left to wake on.
  EXPECT_EQ(exec_wait_for_message_event(n, 100, 1, events), EXEC_RET_EVENT_0);
  EXPECT_EQ(exec_wait_for_message_event(n, 10, 0, nullptr), EXEC_RET_TIMEOUT) << "no arrival left to take";
  WORD type = 0;
  // A polling pend finds the message in the queue itself, although its arrival signal is long
  // gone.
  EXPECT_EQ(exec_message_pend(n, &type, nullptr, 0, EXEC_PEND_POLL, nullptr), EXEC_RET_MAILBOX_FULL);
  EXPECT_EQ(type, 8);
  CloseHandle(events[0]);
}

// ---- Closing ----

TEST_F(ExecMsgTest, MessagesOfAClosedQueueNeverReachTheNextOwnerOfTheNumber) {
  const TASKHDL first = exec_task_assign();
  exec_message_setup(first, TRUE);
  for (WORD t = 1; t <= 5; ++t) exec_message_send(first, t, nullptr, 0);
  // Read while five messages are queued, so closing must raise the figure by exactly five.
  const WORD free_before = array_available(atp_queueMSG);
  exec_message_setup(first, FALSE);
  exec_task_unassign(first);
  EXPECT_EQ(array_available(atp_queueMSG), free_before + 5) << "the closed queue's nodes went back to the pool";

  const TASKHDL next = exec_task_assign();
  // The rest proves something only if the number really is reused. It is, because the number last
  // given back is the next handed out.
  ASSERT_EQ(next, first);
  exec_message_setup(next, TRUE);
  EXPECT_EQ(tcb[next].message_count, 0u);
  EXPECT_EQ(exec_message_pend(next, nullptr, nullptr, 0, EXEC_PEND_POLL, nullptr), EXEC_RET_MAILBOX_EMPTY);
  exec_message_setup(next, FALSE);
}

// A send racing a close must never release a semaphore after the close freed it:
// handle numbers are reused last-freed-first, so the victim semaphore made right
// after each close gets the queue's old number and must never be signalled.
TEST_F(ExecMsgTest, ASendRacingACloseNeverSignalsAReusedHandle) {
  const TASKHDL n = exec_task_assign();
  // No-duplicate, so the spinning sender never piles up more than one message.
  exec_message_setup_ex2(n, TRUE, TRUE, 0);
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread sender([&] {
    // Sends without a pause, so that closes fall at many different points inside a send.
    while (!stop) {
      exec_message_send(n, 1, nullptr, 0);
      ++sent;
    }
  });
  int signalled = 0;
  {
    Stdout quiet;  // sends between close and reopen report the missing queue
    for (int i = 0; i < 500; ++i) {
      exec_message_setup(n, FALSE);
      // Count 0 and maximum 1: nobody here releases it, so a successful wait can come only from a
      // send that used the old handle number.
      HANDLE victim = CreateSemaphore(nullptr, 0, 1, nullptr);
      // Lets the sender run while the victim holds the number of the closed semaphore.
      std::this_thread::yield();
      if (WaitForSingleObject(victim, 0) == WAIT_OBJECT_0) ++signalled;
      // Freed before the queue is opened again, so the new queue semaphore can get the same number
      // and the next round repeats the situation.
      CloseHandle(victim);
      exec_message_setup(n, TRUE);
    }
    stop = true;
    // Joined while the output is still captured, as the sender may print until it sees `stop`.
    sender.join();
  }
  // Without a single send there would have been no race, and the zero below would prove nothing.
  EXPECT_GT(sent.load(), 0);
  EXPECT_EQ(signalled, 0);
  exec_message_setup(n, FALSE);
}

// ---- Nodes handed to the caller ----

TEST_F(ExecMsgTest, UnqueueRequeueReleaseAndDelete) {
  const TASKHDL n = exec_task_assign();
  exec_message_setup(n, TRUE);
  const WORD pool_free = array_available(atp_queueMSG);
  const MEMIDX a = exec_message_send(n, 1, "a", 1);
  const MEMIDX b = exec_message_send(n, 2, "b", 1);
  const MEMIDX c = exec_message_send(n, 3, "c", 1);

  WORD node = 0, type = 0;
  char body[2] = {};
  // Unlike a pend, this call hands the node itself to the caller. It leaves the queue but stays
  // taken in the pool until it is requeued or released. The queue goes from a b c to b c, then
  // with the requeue to b c a.
  EXPECT_EQ(exec_message_unqueue(n, &node, &type, body, 1, EXEC_PEND_POLL, nullptr), EXEC_RET_MAILBOX_FULL);
  EXPECT_EQ(node, a);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(tcb[n].message_count, 2u);
  exec_message_requeue(n, node);  // a goes to the tail
  EXPECT_EQ(tcb[n].message_count, 3u);
  EXPECT_EQ(tcb[n].message_queue.end, a);

  // Deletes from a chosen place instead of the head and still copies out type and body. After it
  // the queue is c a.
  EXPECT_EQ(exec_message_delete(n, b, &type, body, 1), EXEC_RET_MAILBOX_FULL);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(body[0], 'b');
  EXPECT_EQ(exec_message_delete(n, b, &type, body, 1), EXEC_RET_MAILBOX_EMPTY) << "b is no longer queued";
  EXPECT_EQ(tcb[n].message_count, 2u);

  EXPECT_EQ(exec_message_unqueue(n, &node, &type, body, 1, EXEC_PEND_POLL, nullptr), EXEC_RET_MAILBOX_FULL);
  EXPECT_EQ(node, c);
  // Gives c back to the pool. Without a release or a requeue the final comparison with pool_free
  // would be one node short.
  exec_message_release(n, node);
  EXPECT_EQ(exec_message_queue_empty(n), FALSE);
  EXPECT_EQ(exec_message_pend(n, &type, body, 1, EXEC_PEND_POLL, nullptr), EXEC_RET_MAILBOX_FULL);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(exec_message_queue_empty(n), TRUE);
  EXPECT_EQ(array_available(atp_queueMSG), pool_free);

  const TASKHDL closed = exec_task_assign();
  FatalOff fatal_off;
  Stdout out;
  EXPECT_EQ(exec_message_delete(closed, 0, nullptr, nullptr, 0), EXEC_RET_MAILBOX_INVALID);
  EXPECT_NE(out.take().find("FATAL"), std::string::npos);
  exec_message_setup(n, FALSE);
}

TEST_F(ExecMsgTest, WaitForAllMessagesGathersABurst) {
  const TASKHDL n = exec_task_assign();
  exec_message_setup(n, TRUE);
  WORD type = 0;
  char body[4];
  // Nothing has been sent yet, so the call has to end by time-out.
  EXPECT_EQ(exec_wait_for_all_messages(n, &type, body, 4, 10, 40, 0, nullptr), EXEC_RET_TIMEOUT);
  std::thread burst([&] {
    for (WORD t = 1; t <= 3; ++t) {
      exec_message_send(n, t, nullptr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // The three messages come about 2 ms apart, far within both times given here, so the call should
  // see the complete burst before it returns.
  EXPECT_EQ(exec_wait_for_all_messages(n, &type, body, 4, 200, 5000, 0, nullptr), EXEC_RET_MAILBOX_FULL);
  burst.join();
  EXPECT_EQ(type, 1) << "the head of the burst";
  // Three were sent and the call took the head, which leaves two. A return at the first message
  // could have found fewer.
  EXPECT_EQ(tcb[n].message_count, 2u) << "the whole burst was waited for";
  exec_message_setup(n, FALSE);
}

// ---- Send and wait ----

TEST_F(ExecMsgTest, SendAndWaitBlocksUntilTheReceiverAnswers) {
  const TASKHDL n = exec_task_assign();
  exec_message_setup(n, TRUE);
  std::atomic<bool> answered{false};
  std::thread receiver([&] {
    WORD type = 0;
    BYTE body[64];
    EXPECT_EQ(exec_message_pend(n, &type, body, sizeof body, EXEC_PEND_FOREVER, nullptr), EXEC_RET_MAILBOX_FULL);
    EXPECT_EQ(type, EXECMSG_ROC_REQUEST);
    EXPECT_EQ(memcmp(body, "req", 3), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set before the answer goes out, so a sender that came back without waiting would find it
    // still false.
    answered = true;
    // The received body is the 3 request bytes followed by the 8 bytes of the reply handle. The
    // return needs the full length of 11 to find that handle and wake the sender.
    exec_message_return(n, body, 3 + 8);
  });
  BYTE request[16] = {'r', 'e', 'q'};
  // The last argument is the room in the buffer, not the message length: 3 + 8 = 11 bytes fit into
  // 16.
  EXPECT_EQ(exec_message_send_and_wait(n, EXECMSG_ROC_REQUEST, request, 3, sizeof request), RET_OK);
  EXPECT_TRUE(answered.load());
  receiver.join();
  exec_message_setup(n, FALSE);
}

TEST_F(ExecMsgTest, SendAndWaitRefusalsComeBackAtOnce) {
  const TASKHDL n = exec_task_assign();
  BYTE body[16] = {};
  FatalOff fatal_off;
  Stdout out;
  EXPECT_EQ(exec_message_send_and_wait(n, 1, body, 3, sizeof body), EXEC_RET_MAILBOX_INVALID) << "no queue";
  exec_message_setup(n, TRUE);
  // 9 + 8 = 17 bytes do not fit into 16, so the call refuses before anything is queued.
  EXPECT_EQ(exec_message_send_and_wait(n, 1, body, 9, sizeof body), RET_NEM) << "no room for the reply handle";
  // Seven bytes are fewer than the 8 of a reply handle, so there is no sender that could be woken.
  exec_message_return(n, body, 7);
  const std::string text = out.take();
  EXPECT_NE(text.find("Inter-task message to uninit'd task skipped"), std::string::npos);
  EXPECT_NE(text.find("FATAL"), std::string::npos);
  EXPECT_NE(text.find("SOFTWARE"), std::string::npos);
  EXPECT_EQ(tcb[n].message_count, 0u);
  exec_message_setup(n, FALSE);
}

TEST_F(ExecMsgTest, ExpiryDefaultComesFromTheOption) {
  // The option is global and is put back at the end. The checks between are EXPECTs, so a failing
  // one does not skip that step.
  const LONG saved = exec_message_expiry_time;
  exec_message_expiry_time = 1234;
  const TASKHDL n = exec_task_assign();
  exec_message_setup_ex(n, TRUE, TRUE);
  EXPECT_EQ(tcb[n].message_timeout, 1234);
  EXPECT_EQ(tcb[n].message_nodup, TRUE);
  // The queue is already open here, so this call changes its expiry and leaves the rest of its
  // settings as they were.
  exec_message_setup_ex2(n, TRUE, FALSE, 50);
  EXPECT_EQ(tcb[n].message_timeout, 50) << "the expiry is always stored";
  EXPECT_EQ(tcb[n].message_nodup, TRUE) << "the no-duplicate flag only when the queue is made";
  exec_message_setup_ex2(n, FALSE, FALSE, 50);
  EXPECT_EQ(tcb[n].message_timeout, 0);
  EXPECT_EQ(tcb[n].message_handle, nullptr);
  exec_message_expiry_time = saved;
}

}  // namespace

}  // namespace QMX_UNITY_ID
