// Executive tasks: task numbers, held-back start-up creations, creation results and
// their stack sizes, priorities and names, the stop protocol and its time-out,
// aborts, self-termination and registration of outside threads.
#include <gtest/gtest.h>

#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exec/exec.h"
#include "exec_fixture.h"
#include "exec_test_util.h"
#include "include/qmx_exit.h"
#include "memory/array.h"
#include "queue/queuemsg.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using exectest::count_of;
using exectest::eventually;
using exectest::ExecTest;
using exectest::FatalOff;
using exectest::g_thread_log;
using exectest::LoopTask;
using exectest::loop_task_body;
using exectest::stop_task;
using exectest::Stdout;

class ExecTaskTest : public ExecTest {};

// ---- Task numbers ----

TEST_F(ExecTaskTest, NumbersAreHandedOutInOrderAndReusedLastFreedFirst) {
  // The literal numbers here and below rely on a task table with no number taken when the test
  // starts.
  EXPECT_EQ(exec_task_assign(), 0);
  EXPECT_EQ(exec_task_assign(), 1);
  EXPECT_EQ(exec_task_assign(), 2);
  EXPECT_EQ(exec_task_assign(), 3);
  exec_task_unassign(2);
  EXPECT_EQ(exec_task_assign(), 2);
  // Given back in the order 1, 3, so they come out as 3, 1. With both used up, the next number is
  // the unused 4.
  exec_task_unassign(1);
  exec_task_unassign(3);
  EXPECT_EQ(exec_task_assign(), 3) << "the last number given back is the next handed out";
  EXPECT_EQ(exec_task_assign(), 1);
  EXPECT_EQ(exec_task_assign(), 4);
}

TEST_F(ExecTaskTest, The257thRequestGets256WithTooManyTasksAndTheLockIsFree) {
  for (WORD i = 0; i < EXEC_TASK_COUNT; ++i) ASSERT_EQ(exec_task_assign(), i);
  Stdout out;
  TASKHDL extra;
  {
    // The switch is off for the failing call alone. The call can then report and return TASK_NONE
    // instead of ending the process.
    FatalOff fatal_off;
    extra = exec_task_assign();
  }
  const std::string text = out.take();
  EXPECT_EQ(extra, TASK_NONE);
  EXPECT_EQ(TASK_NONE, 256);
  EXPECT_NE(text.find("FATAL: exec_task.cpp-"), std::string::npos) << text;
  EXPECT_NE(text.find("Too many tasks"), std::string::npos) << text;

  // exec_cs was left: another thread gets a number as soon as one is given back.
  exec_task_unassign(77);
  TASKHDL other = TASK_NONE;
  // Asked from a second thread on purpose: a lock still held by this thread could let its owner in
  // again, while another thread would hang and the join with it.
  std::thread t([&] { other = exec_task_assign(); });
  t.join();
  EXPECT_EQ(other, 77);
}

TEST_F(ExecTaskTest, GivingBackAFreeNumberIsReportedAndNeverHandsItOutTwice) {
  const TASKHDL a = exec_task_assign();
  exec_task_unassign(a);
  Stdout out;
  {
    FatalOff fatal_off;
    exec_task_unassign(a);
  }
  EXPECT_NE(out.take().find("FATAL"), std::string::npos);
  // Two requests are needed. Had the second give-back listed the number again, the first request
  // would still look right and the next one would return the same number.
  const TASKHDL first = exec_task_assign();
  const TASKHDL second = exec_task_assign();
  EXPECT_EQ(first, a);
  EXPECT_NE(second, a) << "a number given back twice went to two owners";
}

TEST_F(ExecTaskTest, AssignGivesTheBlockAFreshPermitAndExitSignal) {
  const TASKHDL n = exec_task_assign();
  // The permit starts at one. The exit signal starts at zero, so a wait on it lasts until an
  // ending task releases it.
  EXPECT_EQ(GetSemaphore(tcb[n].wait), 1);
  EXPECT_EQ(GetSemaphore(tcb[n].taskwait), 0);
}

// ---- Creation ----

struct StartLog {
  // `m` guards `order`. `ran` is atomic and raised after the entry is stored, so a test can poll
  // it without the lock and knows that the first `ran` entries are there.
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> ran{0};
};
// Set by a test before it creates a task and cleared when its threads are done with it. The log
// lives on that test's stack, so the test must wait for `ran` before it returns.
StartLog* g_start_log = nullptr;

// A task body that records its start and ends. The user pointer is not an address but a small
// number that tells the tasks apart.
DWORD note_start(void* user) {
  {
    std::lock_guard<std::mutex> lock(g_start_log->m);
    g_start_log->order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(user)));
  }
  // The last use of the log. Once the test sees the final count, it may let the log go.
  ++g_start_log->ran;
  // The thread ends here with its handle closed, so that nothing is left listed.
  _endthread();
}

// Lists the source lines passed with the creations, in the order the platform was asked for the
// threads. Tests use made-up line numbers such as 1001 as marks for single requests.
std::vector<int> begin_lines() {
  std::lock_guard<std::mutex> lock(g_thread_log.m);
  std::vector<int> lines;
  for (const auto& b : g_thread_log.begins) lines.push_back(b.line);
  return lines;
}

TEST_F(ExecTaskTest, MainThreadRequestsWaitForThreadExecuteAndStartInRequestOrder) {
  StartLog log;
  g_start_log = &log;
  // Makes this thread count as the main thread, whose creations are held back until
  // exec_task_thread_execute.
  main_task_thread = FindCurrentThreadId();
  ASSERT_LT(main_task_thread, 2048u);
  ASSERT_EQ(exec_task_create_state, ETC_IDLE);

  const TASKHDL a = exec_task_assign(), b = exec_task_assign(), c = exec_task_assign();
  // Requested in the order c, a, b (lines 1001, 1002, 1003).
  EXPECT_EQ(exec_task_create_ex(c, note_start, 4000, 0, 0, 0, reinterpret_cast<void*>(3), 0, FALSE, "t.cpp", 1001),
            RET_OK);
  EXPECT_EQ(exec_task_create_ex(a, note_start, 4000, 0, 0, 0, reinterpret_cast<void*>(1), 0, FALSE, "t.cpp", 1002),
            RET_OK);
  EXPECT_EQ(exec_task_create_ex(b, note_start, 4000, 0, 0, 0, reinterpret_cast<void*>(2), 0, FALSE, "t.cpp", 1003),
            RET_OK);
  // Leaves time for a thread that was started too early to show itself in the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(log.ran.load(), 0) << "a start-up request ran before exec_task_thread_execute";
  EXPECT_TRUE(begin_lines().empty());
  EXPECT_EQ(tcb[a].handle, nullptr);

  // A task of another thread, and one with the immediate flag, start at once.
  const TASKHDL d = exec_task_assign(), e = exec_task_assign();
  std::thread other([&] {
    EXPECT_EQ(exec_task_create_ex(d, note_start, 0, 0, 0, 0, reinterpret_cast<void*>(4), 0, FALSE, "t.cpp", 1004),
              RET_OK);
  });
  other.join();
  // The TRUE before the file name is the immediate flag, which lets a main-thread request pass the
  // start-up queue.
  EXPECT_EQ(exec_task_create_ex2(e, note_start, 0, -1, 0, 0, 0, 0, reinterpret_cast<void*>(5), 0, FALSE, TRUE,
                                 "t.cpp", 1005),
            RET_OK);
  ASSERT_TRUE(eventually([&] { return log.ran.load() == 2; }));
  EXPECT_EQ(begin_lines(), (std::vector<int>{1004, 1005}));

  exec_task_thread_execute();
  EXPECT_EQ(exec_task_create_state, ETC_DONE);
  // The requests to the platform are made inside the call, so their order can be checked at once.
  // The bodies run on their own threads and have to be waited for.
  EXPECT_EQ(begin_lines(), (std::vector<int>{1004, 1005, 1001, 1002, 1003})) << "queued tasks start in request order";
  ASSERT_TRUE(eventually([&] { return log.ran.load() == 5; }));
  // The bodies end their threads without passing an executive checkpoint, so the blocks still say
  // running.
  for (TASKHDL t : {a, b, c}) EXPECT_EQ(tcb[t].running, TRUE);

  // After the start-up, the main thread's creations start at once.
  const TASKHDL f = exec_task_assign();
  EXPECT_EQ(exec_task_create_ex(f, note_start, 0, 0, 0, 0, reinterpret_cast<void*>(6), 0, FALSE, "t.cpp", 1006),
            RET_OK);
  ASSERT_TRUE(eventually([&] { return log.ran.load() == 6; }));
  EXPECT_EQ(begin_lines().back(), 1006);

  // A second call finds nothing to start.
  exec_task_thread_execute();
  // Two immediate starts, three queued ones and one after the start-up make six; a repeated start
  // would add to them.
  EXPECT_EQ(begin_lines().size(), 6u);
  g_start_log = nullptr;
}

// The floor depends on the path: 16384 for a deferred creation, 10000 for an immediate one. A
// request of 4000 thus becomes 16384 or 10000, while 16385 is passed on unchanged.
struct StackCase {
  const char* name;
  DWORD requested;
  bool deferred;
  unsigned expected;
};

const StackCase kStackCases[] = {
    {"deferred_large_kept_whole", 262144, true, 262144},
    {"deferred_small_raised", 4000, true, 16384},
    {"deferred_at_floor", 16384, true, 16384},
    {"deferred_above_floor", 16385, true, 16385},
    {"immediate_small_raised", 4000, false, 10000},
    {"immediate_zero_raised", 0, false, 10000},
    {"immediate_at_floor", 10000, false, 10000},
    {"immediate_large_kept", 262144, false, 262144},
};

class ExecTaskStackTest : public ExecTest, public ::testing::WithParamInterface<StackCase> {};

TEST_P(ExecTaskStackTest, ThePlatformGetsTheStackAskedForOrTheFloor) {
  const StackCase& c = GetParam();
  // The log keeps the request although the thread is refused, so the stack size can be read
  // without running a task.
  g_thread_log.refuse = true;  // only the request is of interest
  FatalOff fatal_off;
  Stdout out;
  const TASKHDL n = exec_task_assign();
  if (c.deferred) {
    main_task_thread = FindCurrentThreadId();
    // Succeeds although threads are refused, because the request is just queued here. The platform
    // is asked in the next call.
    ASSERT_EQ(exec_task_create(n, note_start, c.requested, 0, 0, 0, __FILE__, __LINE__), RET_OK);
    exec_task_thread_execute();
  } else {
    // The result is left unchecked: with threads refused this creation fails, and another test
    // covers that.
    exec_task_create(n, note_start, c.requested, 0, 0, 0, __FILE__, __LINE__);
  }
  ASSERT_EQ(g_thread_log.begins.size(), 1u);
  EXPECT_EQ(g_thread_log.begins[0].stack_size, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Stacks, ExecTaskStackTest, ::testing::ValuesIn(kStackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExecTaskTest, ARefusedThreadIsAFailureTheCallerCanTest) {
  g_thread_log.refuse = true;
  const TASKHDL n = exec_task_assign();
  exec_task_check_enable = 1;
  Stdout out;
  const RETURN_CODE rc = exec_task_create(n, note_start, 0, 0, 0, 0, "dir/owner.cpp", 321);
  // Sent through the core variant as well, whose report differs from the first in the blanks
  // before the line number.
  const RETURN_CODE rc_core =
      exec_task_create_Core(n, note_start, 0, 2, 0, 0, 0, 0, "dir/owner.cpp", 322);
  const std::string text = out.take();
  EXPECT_EQ(rc, RET_NOR);
  EXPECT_EQ(rc_core, RET_NOR);
  EXPECT_EQ(tcb[n].running, FALSE) << "a task without a thread must not look running";
  EXPECT_EQ(tcb[n].handle, nullptr);
  EXPECT_NE(text.find("GetLastError"), std::string::npos) << text;
  EXPECT_NE(text.find("dir/owner.cpp 321"), std::string::npos) << text;
  EXPECT_NE(text.find("dir/owner.cpp  322"), std::string::npos) << "core variant prints two blanks: " << text;
  EXPECT_TRUE(g_thread_log.priorities.empty()) << "no priority for a thread that does not exist";
}

struct BadCreateCase {
  const char* name;
  TASKHDL task_no;
  int priority;
  RETURN_CODE expected;
};

// The values lie just outside the limits: task numbers end at 255 and priorities run from 0 to 3.
// One far larger task number is added.
const BadCreateCase kBadCreates[] = {
    {"task_256", 256, 0, EXEC_RET_INVALID_TASK_NUM},
    {"task_1000", 1000, 1, EXEC_RET_INVALID_TASK_NUM},
    {"priority_4", 5, 4, EXEC_RET_INVALID_PRIORITY},
    {"priority_minus_1", 5, -1, EXEC_RET_INVALID_PRIORITY},
};

class ExecTaskBadCreateTest : public ExecTest, public ::testing::WithParamInterface<BadCreateCase> {};

TEST_P(ExecTaskBadCreateTest, IsReportedAndCreatesNothing) {
  const BadCreateCase& c = GetParam();
  FatalOff fatal_off;
  Stdout out;
  const RETURN_CODE rc = exec_task_create(c.task_no, note_start, 0, c.priority, 0, 0, "src/caller.cpp", 77);
  const std::string text = out.take();
  EXPECT_EQ(rc, c.expected);
  // The report names the caller's file and line, without the directory, and not the place inside
  // the executive.
  EXPECT_NE(text.find("FATAL: caller.cpp-77 exec_task_create"), std::string::npos) << text;
  EXPECT_TRUE(g_thread_log.begins.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecTaskBadCreateTest, ::testing::ValuesIn(kBadCreates),
                         [](const auto& info) { return std::string(info.param.name); });

// `priority` is the executive's own number and `platform` the value expected in the thread call.
// The order is not numeric: 0 maps to 2, 1 to 0, 2 to -2 and 3 to 3.
struct PriorityCase {
  int priority;
  int platform;
};

class ExecTaskPriorityTest : public ExecTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(ExecTaskPriorityTest, MapsToThePlatformPriority) {
  StartLog log;
  g_start_log = &log;
  const TASKHDL n = exec_task_assign();
  ASSERT_EQ(exec_task_create(n, note_start, 0, GetParam().priority, 0, 0, __FILE__, __LINE__), RET_OK);
  // The thread must be done with the log before the test returns, and by then the priority has to
  // be recorded exactly once.
  ASSERT_TRUE(eventually([&] { return log.ran.load() == 1; }));
  ASSERT_EQ(g_thread_log.priorities.size(), 1u);
  EXPECT_EQ(g_thread_log.priorities[0].second, GetParam().platform);
  g_start_log = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Map, ExecTaskPriorityTest,
                         ::testing::Values(PriorityCase{0, 2}, PriorityCase{1, 0}, PriorityCase{2, -2},
                                           PriorityCase{3, 3}),
                         [](const auto& info) { return "priority_" + std::to_string(info.param.priority); });

TEST_F(ExecTaskTest, StatusAsksForASuspendedStartAndTheThreadIsNamed) {
  LoopTask ctx;
  ctx.task_no = exec_task_assign();
  exec_message_setup(ctx.task_no, TRUE);
  // Kept in a variable because the expected name is built further down, where __LINE__ has another
  // value.
  const int line = __LINE__;
  ASSERT_EQ(exec_task_create_ex(ctx.task_no, loop_task_body, 0, 0, 1, 0, &ctx, 0xFFFF, FALSE, "/a/b/module.cpp", line),
            RET_OK);
  ASSERT_TRUE(eventually([&] { return ctx.started.load(); }));
  ASSERT_EQ(g_thread_log.begins.size(), 1u);
  // 4 is the platform's flag for creating a thread suspended. The task has reported its start by
  // now, so it was resumed after that.
  EXPECT_EQ(g_thread_log.begins[0].initflag, 4u);
  // The name is made of file, line, instance and handle number. The instance 0xFFFF given at
  // creation shows as 65535.
  const std::string expected =
      "module.cpp-" + std::to_string(line) + "-65535-" + std::to_string(win32_handle_no(tcb[ctx.task_no].handle));
  EXPECT_EQ(exectest::task_name(ctx.task_no), expected);
  // The task uses `ctx` on this stack, so it has to end before the test returns.
  stop_task(ctx.task_no);
}

// ---- The stop protocol ----

TEST_F(ExecTaskTest, ACooperativeTaskEndsWithinItsWaitAndItsBlockIsReady) {
  LoopTask ctx;
  ctx.task_no = exec_task_assign();
  // Bounds how long the task can sit in its pend: it comes back to its checkpoint after about 20
  // ms even without messages.
  ctx.pend_timeout = 20;
  exec_message_setup(ctx.task_no, TRUE);
  ASSERT_EQ(exec_task_create_ex(ctx.task_no, loop_task_body, 0, 0, 0, 0, &ctx, 9, TRUE, __FILE__, __LINE__), RET_OK);
  ASSERT_TRUE(eventually([&] { return ctx.turns.load() >= 3; }));
  const HANDLE h = tcb[ctx.task_no].handle;
  ASSERT_NE(h, nullptr);
  // Read before the delete, since the ending task clears the handle and the exit line is checked
  // against this name.
  const std::string name = exectest::task_name(ctx.task_no);

  Stdout out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exec_task_delete(ctx.task_no), RET_OK);
  const long long ms = exectest::ms_since(start);
  const std::string text = out.take();
  EXPECT_LT(ms, 5000) << "the delete waited for the time-out";
  EXPECT_NE(text.find("Thread " + name + " exited "), std::string::npos) << text;
  EXPECT_EQ(tcb[ctx.task_no].handle, nullptr) << "the ending task clears its handle";
  EXPECT_EQ(GetSemaphore(tcb[ctx.task_no].wait), 1) << "the permit is back for the next task";
  const int turns = ctx.turns.load();
  // More than two of the task's 20 ms waits, so a loop still running would have raised `turns`.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ctx.turns.load(), turns) << "the task went on after its delete";

  // The owner closes the queue and gives the number back itself, after the delete has returned.
  // Doing so earlier would pull the queue away from a task still pending on it.
  exec_message_setup(ctx.task_no, FALSE);
  exec_task_unassign(ctx.task_no);
  EXPECT_EQ(exec_task_assign(), ctx.task_no);
}

TEST_F(ExecTaskTest, ATaskWakesFromAnEndlessPendWhenItsOwnerSendsAfterTheDelete) {
  LoopTask ctx;
  ctx.task_no = exec_task_assign();
  ctx.pend_timeout = EXEC_PEND_FOREVER;
  exec_message_setup(ctx.task_no, TRUE);
  ASSERT_EQ(exec_task_create_ex(ctx.task_no, loop_task_body, 0, 0, 0, 0, &ctx, 0, FALSE, __FILE__, __LINE__), RET_OK);
  ASSERT_TRUE(eventually([&] { return ctx.started.load(); }));
  // The delete blocks this thread, so the message must come from another. The delay makes the stop
  // request come first: the task leaves its pend, reaches the checkpoint and ends there. A message
  // before the request could be used up and leave the task in its next endless pend.
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    exec_message_send(ctx.task_no, EXECMSG_PORT_REMOVE, nullptr, 0);
  });
  EXPECT_EQ(exec_task_delete(ctx.task_no), RET_OK);
  waker.join();
  EXPECT_EQ(ctx.messages.load(), 1);
  EXPECT_EQ(tcb[ctx.task_no].handle, nullptr);
  exec_message_setup(ctx.task_no, FALSE);
  exec_task_unassign(ctx.task_no);
}

TEST_F(ExecTaskTest, TheCheckpointStaysFalseWhileNobodyDeletes) {
  // The lambda captures nothing, as it has to convert to a plain function pointer. What it needs
  // therefore travels through the user pointer.
  struct Ctx {
    TASKHDL n;
    std::atomic<int> falses{0};
    BYTE run_count = 0;
    std::binary_semaphore done{0};
  } ctx;
  ctx.n = exec_task_assign();
  auto body = [](void* user) -> DWORD {
    auto* c = static_cast<Ctx*>(user);
    for (int i = 0; i < 600; ++i)
      if (!exec_task_return(c->n)) ++c->falses;
    // Read right after the 600 checkpoints and before the signal, so the calls in the waiting loop
    // further down are not counted.
    c->run_count = tcb[c->n].run_count;
    c->done.release();
    while (!exec_task_return(c->n)) Sleep(5);
    return 0;
  };
  ASSERT_EQ(exec_task_create_ex(ctx.n, body, 0, 0, 0, 0, &ctx, 0, FALSE, __FILE__, __LINE__), RET_OK);
  ctx.done.acquire();
  EXPECT_EQ(ctx.falses.load(), 600);
  // 600 checkpoints leave 600 - 2 * 256 = 88 in the one-byte counter.
  EXPECT_EQ(ctx.run_count, static_cast<BYTE>(600 % 256)) << "run_count counts checkpoints and wraps";
  stop_task(ctx.n);
}

// State shared with a task that blocks outside the executive. `blocked` tells the test that the
// task is stuck, `release` lets it go on, and `ended` shows that it got past the block.
struct StuckTask {
  TASKHDL n = TASK_NONE;
  std::binary_semaphore release{0};
  std::atomic<bool> blocked{false};
  std::atomic<bool> ended{false};
};

DWORD stuck_body(void* user) {
  auto* s = static_cast<StuckTask*>(user);
  s->blocked = true;
  // While it waits here the task reaches no checkpoint, so a stop request cannot take effect.
  s->release.acquire();  // never gives way to the executive
  s->ended = true;
  while (!exec_task_return(s->n)) Sleep(1);
  return 0;
}

TEST_F(ExecTaskTest, ATaskThatNeverGivesWayEndsInTaskExitTimeout) {
  // Short, because the delete in this test is meant to run into it.
  exec_task_exit_timeout = 80;
  StuckTask s;
  s.n = exec_task_assign();
  ASSERT_EQ(exec_task_create_ex(s.n, stuck_body, 0, 0, 0, 0, &s, 0xFFFF, FALSE, "/x/y/stuck.cpp", 4242), RET_OK);
  ASSERT_TRUE(eventually([&] { return s.blocked.load(); }));
  const std::string short_name = exectest::task_name(s.n);
  ASSERT_EQ(short_name.rfind("stuck.cpp-4242-65535-", 0), 0u) << short_name;

  Stdout out;
  {
    FatalOff fatal_off;
    // With the fatal switch off, the delete returns RET_OK even after the time-out. The report is
    // the one sign that the task is still there.
    EXPECT_EQ(exec_task_delete(s.n), RET_OK);
  }
  const std::string text = out.take();
  EXPECT_NE(text.find("Task exit timeout:" + short_name + " "), std::string::npos) << text;
  EXPECT_NE(text.find("FATAL: exec_task.cpp-"), std::string::npos) << text;

  // When it finally reaches its checkpoint, the delete still ends it.
  s.release.release();
  // The stop request stays in force after the time-out. Waiting for the cleared handle also keeps
  // `s` alive for as long as the task uses it.
  ASSERT_TRUE(eventually([&] { return tcb[s.n].handle == nullptr; }));
  EXPECT_TRUE(s.ended.load());
  exec_task_unassign(s.n);
}

TEST_F(ExecTaskTest, TaskExitTimeoutStopsTheProcessWithTheFatalSwitchOn) {
  exec_task_exit_timeout = 50;
  StuckTask s;
  s.n = exec_task_assign();
  ASSERT_EQ(exec_task_create_ex(s.n, stuck_body, 0, 0, 0, 0, &s, 0xFFFF, FALSE, "stuck.cpp", 7), RET_OK);
  ASSERT_TRUE(eventually([&] { return s.blocked.load(); }));
  // The process is expected to end, so the delete runs in a child and the test reads its exit
  // status and output.
  auto r = qmxtest::run_in_child([&] {
    setenv("PATH", "/nonexistent", 1);
    exec_task_delete(s.n);
    // Reached only if the delete returns, which the last check on the output rules out.
    printf("\nstill running");
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, QMX_EXIT_FATAL) << r.output;
  EXPECT_NE(r.output.find("Task exit timeout:stuck.cpp-7-65535-"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("still running"), std::string::npos);
  // Here the task was never asked to stop: it goes on until its owner deletes it. The
  // owner's delete waits the usual time: the released task may be slow to be scheduled.
  exec_task_exit_timeout = EXEC_TASK_EXIT_TIMEOUT;
  s.release.release();
  stop_task(s.n);
  EXPECT_EQ(tcb[s.n].handle, nullptr);
}

TEST_F(ExecTaskTest, SystemAbortEndsUnprotectedTasksAtTheirNextCheckpoint) {
  LoopTask plain, kept;
  plain.task_no = exec_task_assign();
  kept.task_no = exec_task_assign();
  for (LoopTask* c : {&plain, &kept}) {
    exec_message_setup(c->task_no, TRUE);
    ASSERT_EQ(exec_task_create_ex(c->task_no, loop_task_body, 0, 0, 0, 0, c, 0, FALSE, __FILE__, __LINE__), RET_OK);
  }
  // Must come before the system abort, or the task could end at its next checkpoint like the other
  // one.
  exec_task_protect(kept.task_no);
  ASSERT_TRUE(eventually([&] { return plain.turns.load() > 0 && kept.turns.load() > 0; }));
  exec_task_system_abort();
  EXPECT_TRUE(exec_task_abort(plain.task_no));
  EXPECT_FALSE(exec_task_abort(kept.task_no));
  // A number outside the table is answered with false.
  EXPECT_FALSE(exec_task_abort(300));
  ASSERT_TRUE(eventually([&] { return tcb[plain.task_no].handle == nullptr; }));
  const int kept_turns = kept.turns.load();
  // Counting several turns from a fresh reading shows that the task passed more checkpoints after
  // the abort, and did not merely finish the turn it was in.
  ASSERT_TRUE(eventually([&] { return kept.turns.load() > kept_turns + 2; })) << "the protected task stopped";
  stop_task(kept.task_no);
  // The aborted task's permit is untouched: its delete returns at once.
  stop_task(plain.task_no);
}

TEST_F(ExecTaskTest, TerminateEndsTheCallerAndGivesItsNumberBack) {
  struct Ctx {
    TASKHDL n;
  } ctx;
  ctx.n = exec_task_assign();
  // Takes the following number as well, so that the last request below gets ctx.n back only if the
  // task really returned it.
  const TASKHDL after = exec_task_assign();
  auto body = [](void* user) -> DWORD {
    // No return statement follows, since this call ends the thread and does not come back.
    exec_task_terminate(static_cast<Ctx*>(user)->n);
  };
  Stdout out;
  ASSERT_EQ(exec_task_create_ex(ctx.n, body, 0, 0, 0, 0, &ctx, 0, FALSE, "term.cpp", 5), RET_OK);
  ASSERT_TRUE(eventually([&] { return tcb[ctx.n].handle == nullptr; }));
  // Waits up to a second, because the handle can be seen cleared before the exit signal is
  // released.
  EXPECT_EQ(WaitForSingleObject(tcb[ctx.n].taskwait, 1000), WAIT_OBJECT_0) << "the exit signal was released";
  const std::string text = out.take();
  EXPECT_NE(text.find("Thread term.cpp-5-0-"), std::string::npos) << text;
  EXPECT_NE(text.find(" exiting "), std::string::npos) << text;
  EXPECT_EQ(exec_task_assign(), ctx.n) << "the number was given back";
  exec_task_unassign(after);
}

// A task that ends itself takes its message queue with it: a task set up again on the
// same number must never read the messages meant for its predecessor, and the
// messages' nodes go back to the pool.
TEST_F(ExecTaskTest, TerminateClosesAndEmptiesTheTasksMessageQueue) {
  const WORD pool_free = array_available(atp_queueMSG);
  struct Ctx {
    TASKHDL n;
  } ctx;
  ctx.n = exec_task_assign();
  exec_message_setup(ctx.n, TRUE);
  for (DWORD i = 0; i < 3; ++i) exec_message_send_dword(ctx.n, static_cast<WORD>(40 + i), i);
  // Makes sure that the three messages hold nodes. The later comparison with pool_free would prove
  // nothing if none had been taken.
  ASSERT_EQ(array_available(atp_queueMSG), pool_free - 3);
  auto body = [](void* user) -> DWORD { exec_task_terminate(static_cast<Ctx*>(user)->n); };
  // Declared outside the block so that the assertion runs after the output capture has ended.
  bool ended = false;
  {
    Stdout out;
    ASSERT_EQ(exec_task_create_ex(ctx.n, body, 0, 0, 0, 0, &ctx, 0, FALSE, "term.cpp", 7), RET_OK);
    ended = eventually([&] { return tcb[ctx.n].handle == nullptr; });
    out.take();
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(tcb[ctx.n].message_handle, nullptr) << "the queue was left open";
  EXPECT_EQ(array_available(atp_queueMSG), pool_free) << "the queued messages were not freed";

  // The successor on the same number starts with an empty queue.
  const TASKHDL next = exec_task_assign();
  // The successor must have the same number, or an empty queue would say nothing about leftovers.
  ASSERT_EQ(next, ctx.n);
  exec_message_setup(next, TRUE);
  EXPECT_TRUE(exec_message_queue_empty(next));
  WORD type = 0;
  DWORD value = 0;
  EXPECT_EQ(exec_message_pend(next, &type, &value, sizeof value, EXEC_PEND_POLL, nullptr), EXEC_RET_MAILBOX_EMPTY);
  EXPECT_EQ(tcb[next].message_count, 0u);
  exec_message_setup(next, FALSE);
  exec_task_unassign(next);
  EXPECT_EQ(array_available(atp_queueMSG), pool_free);
}

TEST_F(ExecTaskTest, AnOutsideThreadIsRegisteredFoundAndUnregistered) {
  // `registered` tells the test that id, h and n are written, and `go` keeps the thread alive
  // while it is looked up.
  std::binary_semaphore go{0}, registered{0};
  TASKHDL n = TASK_NONE;
  pthread_t id{};
  HANDLE h = nullptr;
  std::thread t([&] {
    id = pthread_self();
    h = GetCurrentThread();
    n = exec_task_register(h, "/srv/tcpserver.cpp", 88, 3);
    registered.release();
    go.acquire();
  });
  registered.acquire();
  ASSERT_NE(n, TASK_NONE);
  EXPECT_EQ(tcb[n].handle, h);
  // Registration names the thread by file, line and instance, without the handle number that a
  // created task carries at the end.
  EXPECT_EQ(exectest::task_name(n), "tcpserver.cpp-88-3");
  EXPECT_EQ(exec_task_no(id), n);
  // The test's own thread was not registered, so the search has to end without a match.
  EXPECT_EQ(exec_task_no(pthread_self()), TASK_NONE);
  EXPECT_EQ(exec_thread_handle(n), win32_handle_no(h));
  // Called with the handle from another thread while the registered one still runs; it clears the
  // block and frees the number but does not stop the thread.
  exec_task_unregister(h);
  EXPECT_EQ(tcb[n].handle, nullptr);
  EXPECT_EQ(exec_task_no(id), TASK_NONE);
  EXPECT_EQ(exec_task_assign(), n) << "the number was given back";
  go.release();
  t.join();
  CloseHandle(h);
}

TEST_F(ExecTaskTest, DelayOfAnotherTaskIsFatalAndDoesNotSleep) {
  Stdout out;
  const auto start = std::chrono::steady_clock::now();
  {
    FatalOff fatal_off;
    // The caller is not task 3, so the call reports and returns at once. The 10 seconds asked for
    // make a real sleep easy to tell from that.
    EXPECT_EQ(exec_task_delay(3, 10000), RET_OK);
  }
  EXPECT_LT(exectest::ms_since(start), 5000);
  EXPECT_NE(out.take().find("FATAL"), std::string::npos);
  EXPECT_EQ(exec_task_delay(0, 1), RET_OK);
}

TEST_F(ExecTaskTest, ThreadHandleAbove255StopsTheProcess) {
  // Run in a child because the call ends the process. 256 is the first number past the table, and
  // the exit status is the one for a crash, not for a FATAL report.
  auto r = qmxtest::run_in_child([] { exec_thread_handle(256); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, QMX_EXIT_CRASH) << r.output;
}

TEST_F(ExecTaskTest, PrioritySetGoesToTheTaskThreadOrTheCaller) {
  StartLog log;
  g_start_log = &log;
  const TASKHDL n = exec_task_assign();
  Stdout out;
  // The block has no thread handle yet, so the call prints a message.
  exec_task_priority_set(n, 1);  // no thread yet
  EXPECT_NE(out.take().find("exec_task_pri"), std::string::npos);
  ASSERT_EQ(exec_task_create(n, note_start, 0, 0, 0, 0, __FILE__, __LINE__), RET_OK);
  ASSERT_TRUE(eventually([&] { return log.ran.load() == 1; }));
  // Drops the entry made by the creation, which leaves just the two calls below to be counted.
  g_thread_log.priorities.clear();
  // The value goes to the platform as given, without the mapping used at creation: -2 arrives as
  // -2.
  exec_task_priority_set(n, -2);
  // TASK_NONE stands for the calling thread here, as the second entry in the log shows.
  exec_task_priority_set(TASK_NONE, 3);
  ASSERT_EQ(g_thread_log.priorities.size(), 2u);
  EXPECT_EQ(g_thread_log.priorities[0], std::make_pair(win32_handle_no(tcb[n].handle), -2));
  EXPECT_EQ(g_thread_log.priorities[1], std::make_pair(FindCurrentThreadId(), 3));
  g_start_log = nullptr;
}

}  // namespace

}  // namespace QMX_UNITY_ID
