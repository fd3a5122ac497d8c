// Liveness check on a clock the test drives (who is named, who is not, when a check
// is effective, the heartbeat), the hold of a thread, and the executive services:
// time stamps and down-counters, heap wrappers, wait wrappers, thread-page lines,
// names and the program exit.
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <string>
#include <thread>

#include "exec/exec.h"
#include "exec/thread.h"
#include "exec/thread_stack.h"
#include "exec_fixture.h"
#include "include/qmx_exit.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using exectest::count_of;
using exectest::eventually;
using exectest::ExecTest;
using exectest::FatalOff;
using exectest::g_fake_tick;
using exectest::LoopTask;
using exectest::loop_task_body;
using exectest::stop_task;
using exectest::stop_waiting_task;
using exectest::Stdout;

class ExecCheckTest : public ExecTest {
 protected:
  // Order matters: the switch is set before exec_task_report_init, because that call arms the
  // heartbeat only when the check is already on. The fixture's SetUp has run the start-up stages
  // with the check off, so they armed nothing.
  void enable_check(BOOL fatal, DWORD timeout) {
    exec_task_check_enable = 1;
    exec_task_check_fatal = fatal;
    exec_task_check_timeout = timeout;
    exec_task_report_init();
  }
};

// A task that never makes a report: it blocks outside the executive.
struct SilentTask {
  TASKHDL n = TASK_NONE;
  // Starts at 0, so the body blocks in acquire until the test calls release once.
  std::binary_semaphore release{0};
  std::atomic<bool> running{false};
};

// Sets running before it blocks, so the test can tell that the thread has really started. After
// the release it polls exec_task_return until a delete is requested, and only then ends.
DWORD silent_body(void* user) {
  auto* s = static_cast<SilentTask*>(user);
  s->running = true;
  s->release.acquire();
  while (!exec_task_return(s->n)) Sleep(1);
  return 0;
}

// Converts a task number into the number of its thread's handle. The tcb table is indexed by task
// number, but exec_task_report_event and exec_task_report_log are indexed by this handle number,
// so the two must not be mixed.
DWORD id_of(TASKHDL n) { return win32_handle_no(tcb[n].handle); }

// Reports whose check bits are set, counted per thread (liveness counter 15).
BYTE reports_of(TASKHDL n) { return exec_task_report_event[id_of(n)][15]; }

// Waits until the task has made a complete report after `mark` was read.
bool reports_after(TASKHDL n, BYTE mark) {
  // Tests for a difference, not for a larger value, because the counter is one byte: a step from
  // 255 to 0 is a new report too.
  return eventually([&] { return reports_of(n) != mark; });
}

// The context is filled and the queue opened before the thread is created, since the body reads
// task_no and pend_timeout and pends as soon as it runs. The thread keeps the pointer, so ctx must
// outlive the task; the tests stop each task before its LoopTask goes out of scope.
void start_loop(LoopTask* ctx, LONG pend_timeout) {
  ctx->task_no = exec_task_assign();
  ctx->pend_timeout = pend_timeout;
  exec_message_setup(ctx->task_no, TRUE);
  ASSERT_EQ(exec_task_create_ex(ctx->task_no, loop_task_body, 0, 0, 0, 0, ctx, 0, TRUE, __FILE__, __LINE__), RET_OK);
}

TEST_F(ExecCheckTest, ABlockedTaskThatReportedIsNamedOneThatNeverReportedIsNot) {
  // 200000 ms lies beyond the quiet time after start-up, which ends at 120000 ms, so the very
  // first check is already effective.
  use_fake_clock(200000);
  enable_check(FALSE, 3000);

  LoopTask blocked, busy, exempt;
  start_loop(&blocked, EXEC_PEND_FOREVER);  // reports once, then waits for good
  start_loop(&busy, 5);                      // keeps reporting
  exempt.task_no = exec_task_assign();
  exec_task_report_except2(exempt.task_no);  // exempt before its creation
  exempt.pend_timeout = EXEC_PEND_FOREVER;
  exec_message_setup(exempt.task_no, TRUE);
  ASSERT_EQ(exec_task_create_ex(exempt.task_no, loop_task_body, 0, 0, 0, 0, &exempt, 0, TRUE, __FILE__, __LINE__),
            RET_OK);
  SilentTask silent;
  silent.n = exec_task_assign();
  ASSERT_EQ(exec_task_create_ex(silent.n, silent_body, 0, 0, 0, 0, &silent, 0, TRUE, __FILE__, __LINE__), RET_OK);

  // The blocked task must have reported before the first check, or it would count as one that
  // never did. The silent task can only be awaited through its running flag.
  ASSERT_TRUE(eventually([&] {
    return silent.running && reports_of(blocked.task_no) != 0 && reports_of(exempt.task_no) != 0 &&
           reports_of(busy.task_no) != 0;
  }));
  const std::string blocked_name = exectest::task_name(blocked.task_no);

  Stdout out;
  exec_task_check();  // first period: everyone who reported is fine
  // Exactly the time-out: a period counts as reached at 3000 ms, and the message gives it as 3
  // sec.
  g_fake_tick += 3000;
  // The mark is read after the clock has moved and the first check is over, so the awaited report
  // falls into the second period. Without this wait the busy task could be named as well.
  ASSERT_TRUE(reports_after(busy.task_no, reports_of(busy.task_no))) << "the busy task reports meanwhile";
  exec_task_check();
  const std::string text = out.take();

  // The message carries the handle number, not the task number, followed by the thread's debug
  // name.
  const std::string named = "exec_task_check task " + std::to_string(id_of(blocked.task_no)) + "," + blocked_name +
                            " has not reported for more than 3 sec ";
  EXPECT_EQ(count_of(text, named), 1u) << text;
  // The count above pins the exact wording for the blocked task; this one, without a name, rules
  // out a line about the silent, exempt or busy task.
  EXPECT_EQ(count_of(text, "has not reported for more than"), 1u) << "only the blocked task: " << text;
  EXPECT_EQ(count_of(text, "Some tasks have not reported: (non-fatal report)"), 1u) << text;
  EXPECT_EQ(exec_task_report_error, 1);
  EXPECT_EQ(exec_task_report_log[id_of(blocked.task_no)], 1);
  EXPECT_EQ(exec_task_report_log[id_of(silent.n)], 0);

  // Once the blocked task reports again it is no longer silent.
  const BYTE blocked_mark = reports_of(blocked.task_no);
  const BYTE busy_mark = reports_of(busy.task_no);
  // Ends the blocked task's endless pend, so it passes one more report and then waits again. Both
  // marks are read before this, so a report caused by the message cannot be missed.
  exec_message_send(blocked.task_no, 1, nullptr, 0);
  ASSERT_TRUE(reports_after(blocked.task_no, blocked_mark));
  ASSERT_TRUE(reports_after(busy.task_no, busy_mark));
  // The report is made as the pend returns, before the body counts the message.
  EXPECT_TRUE(eventually([&] { return blocked.messages.load() == 1; }));
  // Another full period, without which the check would do nothing and the empty output would prove
  // nothing. One report within the period is enough, even though the blocked task is waiting again
  // by now.
  g_fake_tick += 3000;
  Stdout again;
  exec_task_check();
  EXPECT_EQ(count_of(again.take(), "has not reported"), 0u);

  // Must precede stop_task for this task: until the release the body sits in acquire and never
  // asks exec_task_return whether it should end.
  silent.release.release();
  stop_waiting_task(blocked.task_no);
  stop_waiting_task(exempt.task_no);
  // Its pend times out every 5 ms, so it reaches exec_task_return unaided and needs no waker,
  // unlike the two tasks that pend forever.
  stop_task(busy.task_no);
  stop_task(silent.n);
}

TEST_F(ExecCheckTest, AFatalCheckStopsTheProcessAtTheFirstSilentFinding) {
  use_fake_clock(200000);
  enable_check(TRUE, 3000);
  LoopTask blocked;
  start_loop(&blocked, EXEC_PEND_FOREVER);
  ASSERT_TRUE(eventually([&] { return reports_of(blocked.task_no) != 0; }));
  // Opens the period while the task's report is still fresh. The check inside the child is then
  // the second one, 3000 ms later, and finds the task silent.
  exec_task_check();
  auto r = qmxtest::run_in_child([] {
    // With this PATH, a program looked up by its bare name while the process goes down is not
    // found.
    setenv("PATH", "/nonexistent", 1);
    g_fake_tick += 3000;
    exec_task_check();
    // Reached only if exec_task_check returns; the test then finds this text in the child's output
    // and fails.
    printf("\nstill running");
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, QMX_EXIT_FATAL) << r.output;
  EXPECT_NE(r.output.find("has not reported for more than 3 sec"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("FATAL: exec_check.cpp-"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("still running"), std::string::npos);
  stop_waiting_task(blocked.task_no);
}

// When a check is effective it sets the heartbeat back to 1; otherwise it leaves it.
struct GateCase {
  const char* name;
  WORD enable;
  DWORD first_tick;      // clock at the first check
  bool gpi_waiting;
  DWORD second_advance;  // > 0: a second check this many ms later, which is the one judged
  DWORD counter;         // TaskCheckCounter before the judged check
  // Together with flag45 this selects the watchdog test. The value 0x40 leaves the counter alone
  // only if the flag is set too; with the flag off the check resets it as usual.
  WORD verbosity;
  BOOL flag45;
  // Equal to counter if the judged check was not effective, otherwise 1. A counter of 0 is the
  // exception: it stays 0 even when the check is effective.
  DWORD expected;
};

// The limits are tested from both sides: 119999 and 120000 ms for the quiet start, 2999 and 3000
// ms for the period. The usual counter of 50 differs from 1, so a reset shows.
const GateCase kGateCases[] = {
    {"check_off", 0, 200000, false, 0, 50, 0, FALSE, 50},
    {"quiet_start_119999", 1, 119999, false, 0, 50, 0, FALSE, 50},
    {"first_after_start_120000", 1, 120000, false, 0, 50, 0, FALSE, 1},
    {"gpi_setup_still_waiting", 1, 200000, true, 0, 50, 0, FALSE, 50},
    {"period_not_reached", 1, 200000, false, 2999, 50, 0, FALSE, 50},
    {"period_reached", 1, 200000, false, 3000, 50, 0, FALSE, 1},
    {"stopped_counter_stays_stopped", 1, 200000, false, 0, 0, 0, FALSE, 0},
    {"watchdog_test_leaves_counter", 1, 200000, false, 0, 50, 0x40, TRUE, 50},
    {"verbosity_without_flag_resets", 1, 200000, false, 0, 50, 0x40, FALSE, 1},
};

BOOL gpi_waiting() { return TRUE; }

class ExecCheckGateTest : public ExecCheckTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(ExecCheckGateTest, HeartbeatIsResetOnlyByAnEffectiveCheck) {
  const GateCase& c = GetParam();
  use_fake_clock(c.first_tick);
  enable_check(FALSE, 3000);
  // Replaces the 1 that enable_check has just set, so that the check_off case differs from the
  // others in this switch alone.
  exec_task_check_enable = c.enable;
  if (c.gpi_waiting) exec_hooks.gpiport_setup_wait_in_progress = gpi_waiting;
  // The first check starts the period and the clock then moves on. With 2999 the judged check
  // comes 1 ms early and leaves 50; with 3000 it resets the counter to 1.
  if (c.second_advance > 0) {
    exec_task_check();
    g_fake_tick += c.second_advance;
  }
  debug_output_verbosity = c.verbosity;
  debug_flag[45] = c.flag45;
  // Set last, because both exec_task_report_init and the preliminary check may change the counter.
  // Only the judged check below acts on this value.
  TaskCheckCounter = c.counter;
  Stdout quiet;
  exec_task_check();
  EXPECT_EQ(TaskCheckCounter, c.expected);
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ExecCheckGateTest, ::testing::ValuesIn(kGateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExecCheckTest, TheSecondStageArmsTheHeartbeatOnlyWithTheCheckOn) {
  TaskCheckCounter = 0;
  exec_task_report_init();
  EXPECT_EQ(TaskCheckCounter, 0u);
  exec_task_check_enable = 1;
  exec_task_report_init();
  EXPECT_EQ(TaskCheckCounter, 1u);
}

// The toggle flips tcb enable, and the thread notices it at its next report, not at once. The test
// therefore allows for a turn in progress before it compares turn counts.
TEST_F(ExecCheckTest, AHeldTaskStopsAtItsNextReportUntilReleased) {
  enable_check(FALSE, 3000);
  LoopTask busy;
  start_loop(&busy, 2);
  ASSERT_TRUE(eventually([&] { return busy.turns.load() > 2; }));
  exec_thread_enable_toggle(busy.task_no);
  EXPECT_EQ(tcb[busy.task_no].enable, FALSE);
  // Time for the running turn, whose pend lasts about 2 ms, to end and reach the hold before the
  // count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int held_at = busy.turns.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_LE(busy.turns.load(), held_at + 1) << "a held task went on";
  exec_thread_enable_toggle(busy.task_no);
  EXPECT_EQ(tcb[busy.task_no].enable, TRUE);
  // The limit lies above the one extra turn tolerated while held, so passing it takes new turns
  // after the release.
  ASSERT_TRUE(eventually([&] { return busy.turns.load() > held_at + 2; }, 3000)) << "the release did not free it";
  EXPECT_GT(exec_task_report_event[id_of(busy.task_no)][11], 0) << "sleeps while held are counted";
  exec_thread_enable_toggle(300);  // out of range: nothing
  stop_task(busy.task_no);
}

TEST_F(ExecCheckTest, EnrolmentCallsCheckTheirArguments) {
  enable_check(FALSE, 3000);
  const TASKHDL n = exec_task_assign();
  // Lets the FATAL reports return, so all three refusals can be provoked in one process. The
  // different line numbers 10, 11 and 12 tie each message to its call.
  FatalOff fatal_off;
  Stdout out;
  _exec_task_report_setup2(300, "src/owner.cpp", 10);
  // The number is valid, but no thread was created for it, so its handle is still null.
  _exec_task_report_setup2(n, "src/owner.cpp", 11);
  _exec_task_report_except2(256, "src/owner.cpp", 12);
  const std::string text = out.take();
  EXPECT_NE(text.find("owner.cpp-10 taskno out of range"), std::string::npos) << text;
  EXPECT_NE(text.find("owner.cpp-11 null handle"), std::string::npos) << text;
  EXPECT_NE(text.find("owner.cpp-12 taskno out of range"), std::string::npos) << text;
}

TEST_F(ExecCheckTest, WithTheCheckOffAReportOnlyCounts) {
  const BYTE every = exec_task_report_event[0][8];
  const BYTE off = exec_task_report_event[0][9];
  const BYTE on = exec_task_report_event[0][10];
  exec_task_report();
  exec_task_report();
  // The counters are bytes, so the difference is cast back to a byte: from 255 to 1 still gives 2.
  // Slot 8 rises with each call, slot 9 with those made while the check is off, and slot 10 stays
  // put.
  EXPECT_EQ(static_cast<BYTE>(exec_task_report_event[0][8] - every), 2);
  EXPECT_EQ(static_cast<BYTE>(exec_task_report_event[0][9] - off), 2);
  EXPECT_EQ(exec_task_report_event[0][10], on);
}

TEST_F(ExecCheckTest, TheCheckerIsCreatedAtOnceOnlyWithTheCheckOn) {
  // The recording operations log the request and then return null, so no checker thread is left
  // behind for the test to stop.
  exectest::g_thread_log.refuse = true;  // the request is what matters here
  Stdout quiet;
  exec_task_check_init();
  EXPECT_TRUE(exectest::g_thread_log.begins.empty());
  exec_task_check_enable = 1;
  main_task_thread = FindCurrentThreadId();  // still start-up: the checker is not held back
  exec_task_check_init();
  ASSERT_EQ(exectest::g_thread_log.begins.size(), 1u);
  EXPECT_EQ(exectest::g_thread_log.begins[0].stack_size, 10000u);
}

// ---- Time stamps ----

struct ElapsedCase {
  const char* name;
  DWORD stamp_tick;
  DWORD now_tick;
  LONG expected;
};

// A stamp is the tick doubled in 32 bits. For the doubled wrap, 0x7FFFFFF0 gives 0xFFFFFFE0 and
// 0x80000010 gives 0x20; they differ by 0x40, which halved is 32 ms. Results stay below 2^30, so
// an interval of 2^30 + 5 ms reads as 5.
const ElapsedCase kElapsedCases[] = {
    {"plain", 1000, 1500, 500},
    {"across_doubled_tick_wrap", 0x7FFFFFF0u, 0x80000010u, 32},
    {"across_tick_wrap", 0xFFFFFFF0u, 0x10u, 32},
    {"two_to_the_30_wraps_small", 0, (1u << 30) + 5, 5},
    {"just_below_two_to_the_30", 0, (1u << 30) - 1, (1 << 30) - 1},
};

class ExecElapsedTest : public ExecTest, public ::testing::WithParamInterface<ElapsedCase> {};

// The two forms that leave the stamp alone are called before exec_elapsed_time, which replaces it
// with the current time. The last call then measures from the new stamp on a standing clock and
// gets 0.
TEST_P(ExecElapsedTest, ElapsedTimesCountModulo2To30) {
  const ElapsedCase& c = GetParam();
  use_fake_clock(c.stamp_tick);
  LONG stamp = exec_time_stamp();
  int int_stamp = stamp;
  g_fake_tick = c.now_tick;
  EXPECT_EQ(exec_elapsed_check(stamp), c.expected);
  EXPECT_EQ(exec_elapsed_time_int(&int_stamp), c.expected);
  EXPECT_EQ(int_stamp, stamp) << "the int form leaves the stamp";
  EXPECT_EQ(exec_elapsed_time(&stamp), c.expected);
  EXPECT_EQ(stamp, static_cast<LONG>(c.now_tick * 2u)) << "restamped";
  EXPECT_EQ(exec_elapsed_time_slong(&stamp), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecElapsedTest, ::testing::ValuesIn(kElapsedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExecCheckTest, UptimeAndTickCompare) {
  use_fake_clock(300000);
  // A stamp of 0 stands for tick 0, so the elapsed time is the uptime itself.
  EXPECT_EQ(exec_elapsed_check(0), 300000);
  EXPECT_EQ(exec_tick_compare(300500), -500) << "negative while the moment lies ahead";
  EXPECT_EQ(exec_tick_compare(299400), 600);
}

TEST_F(ExecCheckTest, ADownCounterTestedEvery300msRunsOutAtTheFourthTest) {
  use_fake_clock(5000);
  LONG stamp = 0, counter = 0;
  exec_downcount_set(&stamp, &counter, 1000);
  EXPECT_EQ(counter, 1000);
  // The counter goes 1000, 700, 400, 100, then stops at 0 instead of -200. The answer is TRUE
  // while something is left, hence FALSE from the fourth test on.
  const BOOL expected[] = {TRUE, TRUE, TRUE, FALSE, FALSE};
  for (BOOL e : expected) {
    g_fake_tick += 300;
    EXPECT_EQ(exec_downcount_check(&stamp, &counter), e);
  }
  EXPECT_EQ(counter, 0) << "never below 0";
}

// ---- Heap, waits, names, exit ----

TEST_F(ExecCheckTest, HeapWrappersTraceWithFlag50) {
  Stdout out;
  void* quiet = exec_alloc(16);
  exec_free(quiet);
  EXPECT_EQ(out.take().find("alloc:"), std::string::npos);

  debug_flag[50] = TRUE;
  Stdout traced;
  void* a = exec_alloc(64);
  void* h = exec_halloc(4, 32);
  a = exec_realloc(a, 128);
  exec_free(a);
  exec_free(h);
  const std::string text = traced.take();
  debug_flag[50] = FALSE;
  ASSERT_NE(a, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(text.find("   alloc: exec_check_test.cpp-"), std::string::npos) << text;
  EXPECT_NE(text.find(" sz=0064 mem="), std::string::npos) << text;
  EXPECT_NE(text.find("  halloc: "), std::string::npos) << text;
  EXPECT_NE(text.find(" sz=0032 "), std::string::npos) << "halloc shows the element size: " << text;
  EXPECT_NE(text.find(" realloc: "), std::string::npos) << text;
  // Two, because exec_realloc takes over the first block: only its result and the exec_halloc
  // block are freed.
  EXPECT_EQ(count_of(text, "   free : exec_check_test.cpp-"), 2u) << text;
  // With a 64-bit size_t this asks for 2^63 - 1 elements of 4 bytes, and the product does not fit.
  EXPECT_EQ(exec_halloc(static_cast<size_t>(-1) / 2, 4), nullptr) << "an overflowing size is refused";
}

TEST_F(ExecCheckTest, WaitWrappersForwardAndRefuseAnEmptyList) {
  // Both events are manual-reset, the first signalled and the second not. The first wait therefore
  // does not use up ev[0], and the wait for either event still finds it signalled.
  HANDLE ev[2] = {CreateEvent(nullptr, TRUE, TRUE, nullptr), CreateEvent(nullptr, TRUE, FALSE, nullptr)};
  EXPECT_EQ(_WaitForSingleObject(ev[0], 0, __FILE__, __LINE__), WAIT_OBJECT_0);
  EXPECT_EQ(_WaitForMultipleObjects(2, ev, FALSE, 10, __FILE__, __LINE__), WAIT_OBJECT_0);
  EXPECT_EQ(_WaitForMultipleObjects(1, &ev[1], FALSE, 10, __FILE__, __LINE__), WAIT_TIMEOUT);
  {
    FatalOff fatal_off;
    Stdout out;
    // The result 0 equals WAIT_OBJECT_0 in Win32, so the FATAL line is what distinguishes the
    // refusal from a successful wait.
    EXPECT_EQ(_WaitForMultipleObjects(0, ev, FALSE, 10, "src/w.cpp", 9), 0u);
    EXPECT_NE(out.take().find("FATAL: w.cpp-9"), std::string::npos);
  }
  CloseHandle(ev[0]);
  CloseHandle(ev[1]);
}

TEST_F(ExecCheckTest, ThreadPageLines) {
  char line[160];
  // The line functions return 1 for a number out of range and 0 when they wrote a line, which they
  // also do for a number without a task.
  EXPECT_EQ(dump_thread_activity1(line, sizeof line, 256), 1);
  EXPECT_EQ(dump_thread_activity4(line, sizeof line, 999), 1);
  EXPECT_EQ(dump_thread_activity2(line, sizeof line, 5), 0);
  EXPECT_EQ(std::string(line), "05: null task" + std::string(23 - 9, ' ') + " ") << "the name padded to 23";

  LoopTask busy;
  start_loop(&busy, 5);
  ASSERT_TRUE(eventually([&] { return busy.turns.load() > 0; }));
  EtsSetDebugName(tcb[busy.task_no].handle, "a-very-long-thread-name-that-is-cut-here");
  const std::string id = std::to_string(id_of(busy.task_no));
  // The name is cut to its first 23 characters, and the task number and ID are padded to at least
  // two digits. Searching with rfind from position 0 then tests only the start of each line, as
  // the values behind it vary from run to run.
  const std::string head = (busy.task_no < 10 ? "0" : "") + std::to_string(busy.task_no) +
                           ": a-very-long-thread-name ID=" + (id.size() < 2 ? "0" : "") + id;
  ASSERT_EQ(dump_thread_activity1(line, sizeof line, busy.task_no), 0);
  EXPECT_EQ(std::string(line).rfind(head + " enb=1 reprt=", 0), 0u) << line;
  ASSERT_EQ(dump_thread_activity2(line, sizeof line, busy.task_no), 0);
  EXPECT_EQ(std::string(line).rfind(head + " msgcnt=", 0), 0u) << line;
  ASSERT_EQ(dump_thread_activity3(line, sizeof line, busy.task_no), 0);
  EXPECT_EQ(std::string(line).rfind(head + " err=000 evts=", 0), 0u) << line;
  ASSERT_EQ(dump_thread_activity4(line, sizeof line, busy.task_no), 0);
  EXPECT_EQ(std::string(line).rfind(head + " evts=", 0), 0u) << line;
  // Started with the stack watch off: the fifth mode says so.
  ASSERT_EQ(dump_thread_activity5(line, sizeof line, busy.task_no), 0);
  EXPECT_EQ(std::string(line).rfind(head + " stack: not watched", 0), 0u) << line;

  char name[64];
  EXPECT_EQ(exec_task_info_get(busy.task_no, name, sizeof name), id_of(busy.task_no));
  EXPECT_STREQ(name, "a-very-long-thread-name-that-is-cut-here");
  EXPECT_EQ(exec_task_info_get(300, name, sizeof name), 0u);
  EXPECT_EQ(exec_task_info_get(busy.task_no + 1, name, sizeof name), 0u);
  stop_task(busy.task_no);
}

// The thread page's fifth mode: a task started with the stack watch on shows its
// stack size and the peak measured so far.
TEST_F(ExecCheckTest, ThreadPageStackLineOfAWatchedTask) {
  // Must be set before start_loop: a task started with the watch off is shown as not watched.
  thread_stack_watch = TRUE;
  LoopTask busy;
  start_loop(&busy, 5);
  ASSERT_TRUE(eventually([&] { return busy.turns.load() > 0; }));
  EtsSetDebugName(tcb[busy.task_no].handle, "watched");
  char line[160];
  ASSERT_EQ(dump_thread_activity5(line, sizeof line, busy.task_no), 0);
  const std::string text = line;
  const std::string size = std::to_string(THREAD_STACK_FLOOR * THREAD_STACK_SANITIZER_FACTOR);
  EXPECT_NE(text.find(" stack=" + size), std::string::npos) << text;
  const size_t peak = text.find(" peak=");
  ASSERT_NE(peak, std::string::npos) << text;
  // Skips the 6 characters of " peak="; stoul stops at the first character that is no digit. The
  // peak varies from run to run, so only its bounds are tested.
  const unsigned long used = std::stoul(text.substr(peak + 6));
  EXPECT_GT(used, 0u) << text;
  EXPECT_LT(used, THREAD_STACK_FLOOR * THREAD_STACK_SANITIZER_FACTOR) << text;
  stop_task(busy.task_no);
  // The fixture does not restore this switch, so the test turns it off itself for those that
  // follow.
  thread_stack_watch = FALSE;
}

TEST_F(ExecCheckTest, CriticalSectionsAreNamedAfterFileAndLine) {
  CRITICAL_SECTION cs = nullptr;
  InitializeCriticalSection(&cs, 0);
  const std::string long_file(250, 'f');
  exec_set_cs_debug_name(&cs, long_file.c_str(), 42);
  char name[256];
  EtsGetDebugName_ex(cs, name, sizeof name);
  // Only the file part is cut, from 250 to 190 characters, so the line number survives at the end.
  EXPECT_EQ(std::string(name), std::string(190, 'f') + "-42");
  DeleteCriticalSection(&cs);
}

struct ExitCase {
  int code;
  // Whether the exit must announce a core dump: not for code 0, but for the two other codes
  // tested.
  bool coredump;
};

class ExecExitTest : public ExecTest, public ::testing::WithParamInterface<ExitCase> {};

// exec_program_exit ends its process, so it runs in a child. Comparing the presence of the dump
// line with the flag covers both directions: for code 0 the line must be absent.
TEST_P(ExecExitTest, EndsTheProcessWithTheCode) {
  const ExitCase c = GetParam();
  auto r = qmxtest::run_in_child([&] {
    setenv("PATH", "/nonexistent", 1);
    exec_program_exit(c.code);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, c.code);
  EXPECT_EQ(r.output.find("Coredump Started! option=1") != std::string::npos, c.coredump) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Codes, ExecExitTest,
                         ::testing::Values(ExitCase{0, false}, ExitCase{QMX_EXIT_STARTUP, true}, ExitCase{7, true}),
                         [](const auto& info) { return "code_" + std::to_string(info.param.code); });

}  // namespace

}  // namespace QMX_UNITY_ID
