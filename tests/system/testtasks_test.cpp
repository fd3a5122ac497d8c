// Test tasks: the crash-test requests through the task seam (no crash task is ever
// started), the turns of a crash task with recording locks, and the tracing window on
// the executive's clock driven by hand.
#include "system/testtasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dbgout.h"
#include "platform/timebase.h"
#include "support/debug_env.h"

namespace QMX_UNITY_ID {

namespace {

// One entry for each fake_create call, in call order, so a test can check what a request asked for
// without a task running. arg is kept as an integer because the crash task receives its core
// number in the pointer value itself.
struct Create {
  TASKHDL task;
  EXEC_TASK_ENTRY entry;
  DWORD stack;
  int core;
  int priority;
  intptr_t arg;
};

std::vector<Create> g_creates;
std::vector<std::pair<TASKHDL, int>> g_priorities;
std::vector<std::string> g_locks;
TASKHDL g_next = 20;
bool g_numbers_left = true;

// Hands out 20, 21, 22 and so on within a test, so two tasks can be told apart by number. With
// g_numbers_left cleared it answers TASK_NONE, which is how a test plays the case of no number
// being free.
TASKHDL fake_assign() { return g_numbers_left ? g_next++ : TASK_NONE; }
// Records the request and reports success without calling entry. The tests then drive
// crash_test_turn and lttng_profile_turn by hand in place of the task bodies.
RETURN_CODE fake_create(TASKHDL task, EXEC_TASK_ENTRY entry, DWORD stack, int core, int priority, void* arg) {
  g_creates.push_back({task, entry, stack, core, priority, reinterpret_cast<intptr_t>(arg)});
  return RET_OK;
}
void fake_priority(TASKHDL task, int priority) { g_priorities.push_back({task, priority}); }
void take() { g_locks.push_back("take"); }
void release() { g_locks.push_back("release"); }

// Time moves only when a test writes here. SetUp does not reset it, so a test that depends on the
// tick sets its own start value.
std::atomic<DWORD> g_tick{1000};
DWORD fake_tick() { return g_tick.load(); }

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TestTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_creates.clear();
    g_priorities.clear();
    g_locks.clear();
    g_next = 20;
    g_numbers_left = true;
    // The initializer is positional, so the fakes must stay in the order assign, create, priority,
    // take lock, release lock.
    testtask_ops = {fake_assign, fake_create, fake_priority, take, release};
    // Puts the crash task numbers back to TASK_NONE. A number kept from an earlier test would make
    // the next request reuse that task and create none.
    cpu_crash_test_init();
    // There is one tracing task for all cores, and its number is cleared here separately from the
    // per-core ones.
    lttng_profile_task_no = TASK_NONE;
    lttng_profile_trigger = FALSE;
    lttng_crash_gtick = 0;
    for (CRASH_CTRL& c : crash_ctrl) c.crash = FALSE;
    // exec_time_stamp follows this hook, so the stamps checked below depend on g_tick alone.
    exec_timer_tick = fake_tick;
  }
  void TearDown() override {
    // The seam and the tick hook are globals of the process, so they must go back before another
    // test uses them.
    testtask_ops = testtask_ops_default;
    exec_timer_tick = read_timer_tick;
    cpu_crash_test_init();
    lttng_profile_task_no = TASK_NONE;
    for (CRASH_CTRL& c : crash_ctrl) c.crash = FALSE;
  }
  qmxtest::ScreenOn screen_;
};

TEST_F(TestTasks, CoreOutsideZeroToThreeIsIgnored) {
  // 4 and 5 lie just above the valid range and -1 just below. Such a request must leave no trace:
  // no task, no priority and no switch set.
  for (int core : {4, 5, -1}) cpu_crash_event(core, 0, TRUE);
  EXPECT_TRUE(g_creates.empty());
  EXPECT_TRUE(g_priorities.empty());
  EXPECT_EQ(TASK_NONE, lttng_profile_task_no);
  for (const CRASH_CTRL& c : crash_ctrl) EXPECT_FALSE(c.crash.load());
}

TEST_F(TestTasks, FirstRequestCreatesTracingAndCrashTaskPinnedToTheCore) {
  cpu_crash_event(1, 2, TRUE);
  // The order is part of the check: the tracing task comes first, the crash task second.
  ASSERT_EQ(2u, g_creates.size());
  EXPECT_EQ(lttng_profile_task, g_creates[0].entry);
  EXPECT_EQ(crash_test_task, g_creates[1].entry);
  for (const Create& c : g_creates) {
    EXPECT_EQ(CRASH_TASK_STACK, c.stack);
    EXPECT_EQ(1, c.core);
    EXPECT_EQ(2, c.priority);
  }
  EXPECT_EQ(1, g_creates[1].arg);
  EXPECT_EQ(g_creates[0].task, lttng_profile_task_no);
  EXPECT_EQ(g_creates[1].task, crash_test_task_no[1]);
  // The level goes unchanged into both creations (2), but the priority set afterwards is the
  // mapped one (level 2 gives -1), and only the crash task gets it.
  ASSERT_EQ(1u, g_priorities.size());
  EXPECT_EQ(crash_test_task_no[1], g_priorities[0].first);
  EXPECT_EQ(-1, g_priorities[0].second);
  EXPECT_TRUE(crash_ctrl[1].crash.load());
}

TEST_F(TestTasks, SwitchingOffSetsNoPriority) {
  // A request to switch off still creates both tasks when none exist; it just skips the priority
  // call.
  cpu_crash_event(2, 3, FALSE);
  EXPECT_EQ(2u, g_creates.size());
  EXPECT_TRUE(g_priorities.empty());
  EXPECT_FALSE(crash_ctrl[2].crash.load());
}

TEST_F(TestTasks, LevelsMapToThreadPrioritiesFromHighToLowest) {
  // The index is the level. Anything outside 0 to 3, such as 7 or -1 below, falls to the lowest
  // value, -15.
  const int expected[] = {2, 0, -1, -15};
  for (int level = 0; level < 4; ++level) EXPECT_EQ(expected[level], crash_test_priority(level)) << level;
  EXPECT_EQ(-15, crash_test_priority(7));
  EXPECT_EQ(-15, crash_test_priority(-1));
}

TEST_F(TestTasks, WithoutTaskNumbersNothingIsCreatedButTheSwitchIsStored) {
  g_numbers_left = false;
  cpu_crash_event(0, 0, TRUE);
  EXPECT_TRUE(g_creates.empty());
  EXPECT_TRUE(g_priorities.empty());
  EXPECT_EQ(TASK_NONE, crash_test_task_no[0]);
  EXPECT_EQ(TASK_NONE, lttng_profile_task_no);
  EXPECT_TRUE(crash_ctrl[0].crash.load());
}

TEST_F(TestTasks, SwitchingCoreOneTwiceMakesOneOfEachTaskAndTakesTheLocksTwice) {
  // Writes out text still buffered from earlier, so that it does not end up in the captured
  // output.
  fflush(stdout);
  testing::internal::CaptureStdout();
  BOOL crashing = FALSE;
  // The caller keeps crashing between turns, and the turn acts on its changes: FALSE to TRUE takes
  // the locks and prints the start, TRUE to FALSE releases them and prints the end. Two rounds
  // therefore give two of each, although every state is turned twice.
  for (int round = 0; round < 2; ++round) {
    cpu_crash_event(1, 0, TRUE);
    EXPECT_FALSE(crash_test_turn(1, &crashing));  // crashing: no wait
    EXPECT_TRUE(crashing);
    EXPECT_FALSE(crash_test_turn(1, &crashing));  // still crashing, locks not taken again
    cpu_crash_event(1, 0, FALSE);
    EXPECT_TRUE(crash_test_turn(1, &crashing));   // idle: wait
    EXPECT_FALSE(crashing);
    EXPECT_TRUE(crash_test_turn(1, &crashing));
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(2u, g_creates.size());
  const std::vector<std::string> expected = {"take", "release", "take", "release"};
  EXPECT_EQ(expected, g_locks);
  EXPECT_EQ(2u, count_of(out, "crash started on cpu 1 ")) << out;
  EXPECT_EQ(2u, count_of(out, "crash ended on cpu 1 ")) << out;
}

TEST_F(TestTasks, SecondCoreIsIndependent) {
  cpu_crash_event(1, 0, TRUE);
  cpu_crash_event(2, 1, TRUE);
  // Three and not four: the second core gets a crash task of its own but shares the tracing task
  // made by the first request.
  ASSERT_EQ(3u, g_creates.size());
  EXPECT_EQ(crash_test_task, g_creates[2].entry);
  EXPECT_EQ(2, g_creates[2].core);
  EXPECT_EQ(2, g_creates[2].arg);
  EXPECT_NE(crash_test_task_no[1], crash_test_task_no[2]);
  cpu_crash_event(2, 1, FALSE);
  EXPECT_TRUE(crash_ctrl[1].crash.load());
  EXPECT_FALSE(crash_ctrl[2].crash.load());
  BOOL crashing1 = FALSE, crashing2 = FALSE;
  EXPECT_FALSE(crash_test_turn(1, &crashing1));
  EXPECT_TRUE(crash_test_turn(2, &crashing2));
  EXPECT_TRUE(crashing1);
  EXPECT_FALSE(crashing2);
  // Core 2 was switched off before its first turn, so that turn neither takes nor releases a lock.
  EXPECT_EQ(std::vector<std::string>{"take"}, g_locks);
}

TEST_F(TestTasks, CrashStartIsStamped) {
  g_tick = 5000;
  cpu_crash_event(3, 0, TRUE);
  // Has to start as FALSE, so that the turn sees a crash beginning and stamps it.
  BOOL crashing = FALSE;
  crash_test_turn(3, &crashing);
  EXPECT_EQ(exec_time_stamp(), crash_ctrl[3].crash_test_gtick);
}

// ---- Tracing window ----

struct WindowCase {
  const char* name;
  DWORD start_tick;  // tick when the trigger is served
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name in its
// messages instead of raw bytes.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class TracingWindow : public TestTasks, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(TracingWindow, OpensOnTriggerAndClosesAfterFiveSeconds) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  g_tick = GetParam().start_tick;
  lttng_profile_turn();
  EXPECT_EQ(0, lttng_crash_gtick);  // no trigger, no window
  // The event only raises the trigger. The next turn clears it and stores the current stamp, and a
  // stamp of 0 means that no window is open.
  lttng_profile_event();
  lttng_profile_turn();
  EXPECT_FALSE(lttng_profile_trigger.load());
  EXPECT_EQ(exec_time_stamp(), lttng_crash_gtick);
  EXPECT_NE(0, lttng_crash_gtick);
  // The limit itself is still inside the window: opened at tick 1000, it is open at 6000 and
  // closed at 6001.
  g_tick += 5000;
  lttng_profile_turn();
  EXPECT_NE(0, lttng_crash_gtick);
  g_tick += 1;
  lttng_profile_turn();
  EXPECT_EQ(0, lttng_crash_gtick);
  // A turn long after the close must not report the end again, which is why "done" is counted
  // exactly once below.
  g_tick += 10000;
  lttng_profile_turn();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1u, count_of(out, "lttng profile event triggered ")) << out;
  EXPECT_EQ(1u, count_of(out, "lttng profile event done ")) << out;
  EXPECT_LT(out.find("triggered"), out.find("done"));
}

// After about 12 days the executive's stamps are negative; a window opened then must
// still close.
const WindowCase kWindows[] = {{"EarlyStamp", 1000}, {"NegativeStamp", 0x40000000u + 1000}};

INSTANTIATE_TEST_SUITE_P(Ticks, TracingWindow, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<WindowCase>& i) { return i.param.name; });

TEST_F(TestTasks, InitResetsEveryCrashTaskNumber) {
  // 7 is simply a value other than TASK_NONE, so the reset is visible.
  for (TASKHDL& t : crash_test_task_no) t = 7;
  cpu_crash_test_init();
  for (TASKHDL t : crash_test_task_no) EXPECT_EQ(TASK_NONE, t);
}

// Both task functions return at once with 0, which is why the test can call them directly with a
// null argument.
TEST_F(TestTasks, ProfilingInterfaceIsEmpty) {
  EXPECT_EQ(50u, profile_timeout);
  EXPECT_EQ(50u, profile_task_timeout);
  EXPECT_EQ(TASK_NONE, profile_task_no);
  EXPECT_EQ(0u, profile_task(nullptr));
  EXPECT_EQ(0u, profile_task2(nullptr));
}

}  // namespace

}  // namespace QMX_UNITY_ID
