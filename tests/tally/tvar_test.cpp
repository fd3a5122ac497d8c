// Timer variables: countdowns written to "*T", their expiry and evaluation request,
// restarts, order, deletion. Time comes from a test clock in the executive's tick
// seam; the timer task's passes are run by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "exec/exec.h"
#include "memory/memmap.h"
#include "memory/nametbl.h"
#include "tally/tvar.h"
#include "tally/variable.h"
#include "support/child_process.h"
#include "support/statdev_dispatch_fakes.h"
#include "support/unit_root.h"
#include "tally_test_support.h"

namespace QMX_UNITY_ID {

namespace {

std::atomic<DWORD> fake_now{0};

// The executive's tick from the test clock for the life of the object; the timers
// and the recorded requests start empty.
class TimerScope {
 public:
  TimerScope() : saved_(exec_timer_tick) {
    fake_now = 100000;
    exec_timer_tick = [] { return fake_now.load(); };
    dispatch_fakes_install();
  }
  ~TimerScope() {
    for (HASH_HDL t : tables_) {
      destroy_variables_in_namespace(t, 0);
      hash_vas_remove(t);
    }
    exec_timer_tick = saved_;
    dispatch_calls_clear();
    statdev_hooks = statdev_hooks_default;
    statdev_services = statdev_services_default;
  }
  HASH_HDL table() {
    tables_.push_back(hash_vas_setup());
    return tables_.back();
  }
  // Moves the clock on by ms and runs one pass; returns its wait length.
  LONG advance(DWORD ms) {
    fake_now += ms;
    return tvar_timer_pass();
  }
  TimerScope(const TimerScope&) = delete;
  TimerScope& operator=(const TimerScope&) = delete;

 private:
  DWORD (*saved_)();
  std::vector<HASH_HDL> tables_;
};

std::string timer_text(HASH_HDL table) {
  char value[32];
  tvar_read(table, value, sizeof value);
  return value;
}

// Status devices of a three-colour display type: their driver's evaluation row records
// the requests. `display` is the device number; the index carries the device tag.
constexpr SDVIDX DEVICE_TAG = 0x10000000;

void write(HASH_HDL table, const char* value, SDVIDX display) {
  tvar_write(table, value, EXP_STATDEV, SD_RDU_3COLOUR, 2, 3, DEVICE_TAG | display);
}

std::vector<SDVIDX> requested() {
  std::vector<SDVIDX> out;
  for (const DISPATCH_CALL& r : dispatch_calls()) out.push_back(r.index & ~DEVICE_TAG);
  return out;
}

TEST(TimerVariable, ExpiresAfterItsTimeWithZeroAndOneRequest) {
  TimerScope clock;
  const HASH_HDL t = clock.table();
  write(t, "300", 0x20005);
  EXPECT_EQ(timer_text(t), "300");
  EXPECT_EQ(clock.advance(0), 300);
  EXPECT_EQ(clock.advance(299), 1);
  EXPECT_TRUE(requested().empty());
  EXPECT_EQ(timer_text(t), "300");
  EXPECT_EQ(clock.advance(1), 0x7FFFFFFF);
  EXPECT_EQ(timer_text(t), "0");
  const std::vector<DISPATCH_CALL> r = dispatch_calls();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].row, "rdu_msg_evaluation_request");
  EXPECT_EQ(r[0].display_type, EXP_STATDEV);
  EXPECT_EQ(r[0].sdvtype, DWORD{SD_RDU_3COLOUR});
  EXPECT_EQ(r[0].port, 2);
  EXPECT_EQ(r[0].index, DEVICE_TAG | 0x20005u);
  EXPECT_EQ(tvar_running_count(), 0);
  clock.advance(5000);
  EXPECT_EQ(r.size(), dispatch_calls().size());
}

struct RestartCase {
  const char* second;   // written 200 ms after "300"
  DWORD expiry;         // ms after the first write
};

class TimerRestart : public ::testing::TestWithParam<RestartCase> {};

// The same number again does not restart a running countdown; another one does, and
// counts from its own write.
TEST_P(TimerRestart, ExpiresWhereTheWritesSay) {
  const RestartCase& c = GetParam();
  TimerScope clock;
  const HASH_HDL t = clock.table();
  write(t, "300", 1);
  clock.advance(0);
  clock.advance(200);
  write(t, c.second, 1);
  DWORD at = 200;
  while (requested().empty() && at < 5000) {
    clock.advance(10);
    at += 10;
  }
  EXPECT_EQ(at, c.expiry);
  EXPECT_EQ(timer_text(t), "0");
  EXPECT_EQ(requested().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Writes, TimerRestart,
                         ::testing::Values(RestartCase{"300", 300}, RestartCase{"400", 600},
                                           RestartCase{"0", 210}));

TEST(TimerVariable, ZeroOnARunningTimerExpiresAtTheNextPass) {
  TimerScope clock;
  const HASH_HDL t = clock.table();
  write(t, "300", 4);
  clock.advance(0);
  write(t, "0", 4);
  clock.advance(0);
  EXPECT_EQ(requested(), (std::vector<SDVIDX>{4}));
  EXPECT_EQ(timer_text(t), "0");
  // Zero on an idle timer only stores the text.
  write(t, "0", 4);
  clock.advance(0);
  EXPECT_EQ(requested().size(), 1u);
}

TEST(TimerVariable, ShorterTimerExpiresFirst) {
  TimerScope clock;
  const HASH_HDL a = clock.table();
  const HASH_HDL b = clock.table();
  write(b, "700", 0xB);
  write(a, "200", 0xA);
  LONG wait = clock.advance(0);
  EXPECT_EQ(wait, 200);
  wait = clock.advance(static_cast<DWORD>(wait));
  EXPECT_EQ(requested(), (std::vector<SDVIDX>{0xA}));
  EXPECT_EQ(wait, 500);
  clock.advance(static_cast<DWORD>(wait));
  EXPECT_EQ(requested(), (std::vector<SDVIDX>{0xA, 0xB}));
}

// A countdown written while the task waits for another counts from its own write:
// A = 1,000 at t0 and B = 900 at t0 + 400 expire A (t0 + 1,000) before B (t0 + 1,300).
TEST(TimerVariable, EachCountdownCountsFromItsOwnWrite) {
  TimerScope clock;
  const HASH_HDL a = clock.table();
  const HASH_HDL b = clock.table();
  write(a, "1000", 0xA);
  EXPECT_EQ(clock.advance(0), 1000);
  fake_now += 400;
  write(b, "900", 0xB);
  EXPECT_EQ(tvar_timer_pass(), 600);  // the wake-up of the write
  EXPECT_EQ(clock.advance(599), 1);
  EXPECT_TRUE(requested().empty());
  EXPECT_EQ(clock.advance(1), 300);
  EXPECT_EQ(requested(), (std::vector<SDVIDX>{0xA}));
  clock.advance(299);
  EXPECT_EQ(requested().size(), 1u);
  clock.advance(1);
  EXPECT_EQ(requested(), (std::vector<SDVIDX>{0xA, 0xB}));
}

TEST(TimerVariable, TextThatIsNotANumberStartsNothing) {
  TimerScope clock;
  const HASH_HDL t = clock.table();
  for (const char* text : {"-5", "12a", "", "abc"}) {
    write(t, text, 1);
    EXPECT_EQ(timer_text(t), text);
    EXPECT_EQ(tvar_running_count(), 0) << text;
  }
  // A running countdown goes on.
  write(t, "100", 1);
  write(t, "x9", 1);
  EXPECT_EQ(timer_text(t), "x9");
  EXPECT_EQ(tvar_running_count(), 1);
  clock.advance(0);
  clock.advance(100);
  EXPECT_EQ(requested().size(), 1u);
  EXPECT_EQ(timer_text(t), "0");
}

// Destroying a device's table with "*T" running stops the countdown: no request after.
TEST(TimerVariable, DestroyingTheTableStopsTheCountdown) {
  TimerScope clock;
  const HASH_HDL t = clock.table();
  write(t, "100", 9);
  clock.advance(0);
  EXPECT_EQ(tvar_running_count(), 1);
  destroy_variables_in_namespace(t, 0);
  EXPECT_EQ(tvar_running_count(), 0);
  clock.advance(100);
  clock.advance(1000);
  EXPECT_TRUE(requested().empty());
  // destroy_variable does the same for one variable.
  write(t, "100", 9);
  EXPECT_TRUE(destroy_variable(t, 0, "*T", nullptr));
  EXPECT_EQ(tvar_running_count(), 0);
  clock.advance(200);
  EXPECT_TRUE(requested().empty());
}

// Deletions racing the passes of a task: a deleted timer is never touched or put back.
TEST(TimerVariable, DeletionRacesThePasses) {
  TimerScope clock;
  std::atomic<bool> stop{false};
  std::thread task([&] {
    while (!stop) {
      fake_now += 1;
      tvar_timer_pass();
    }
  });
  for (int round = 0; round < 300; ++round) {
    const HASH_HDL t = hash_vas_setup();
    write(t, round % 3 == 0 ? "1" : "5", 1);
    if (round % 2 == 0) destroy_variable(t, 0, "*T", nullptr);
    destroy_variables_in_namespace(t, 0);
    hash_vas_remove(t);
  }
  stop = true;
  task.join();
  EXPECT_EQ(tvar_running_count(), 0);
}

// The timer task itself, on the real clock, in a child process: it wakes for each
// write and when the next countdown runs out, so 60 ms expires before 150 ms, each
// with its request, and neither before its time.
TEST(TimerTask, ExpiresOnTheRealClockInOrder) {
  qmxtest::TempDir root;
  auto r = qmxtest::run_in_child([&] {
    if (!qmxtest::start_core_on_root(root.path()) || !pgm_memory_init() || !variable_init()) _exit(2);
    exec_init2();
    if (!tvar_init()) _exit(3);
    exec_task_thread_execute();
    dispatch_fakes_install();
    const HASH_HDL a = hash_vas_setup();
    const HASH_HDL b = hash_vas_setup();
    const auto t0 = std::chrono::steady_clock::now();
    write(b, "150", 0xB);
    write(a, "60", 0xA);
    std::vector<long> at;
    while (at.size() < 2 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
      if (dispatch_calls().size() > at.size())
        at.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - t0)
                                           .count()));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    printf("\n[order=%s a=%ld b=%ld]\n", requested() == std::vector<SDVIDX>{0xA, 0xB} ? "ab" : "wrong",
           at.size() > 0 ? at[0] : -1L, at.size() > 1 ? at[1] : -1L);
    fflush(stdout);
    _exit(0);
  });
  ASSERT_TRUE(r.exited) << r.output;
  ASSERT_EQ(r.status, 0) << r.output;
  const size_t at = r.output.find("[order=ab a=");
  ASSERT_NE(at, std::string::npos) << r.output;
  long a = 0, b = 0;
  ASSERT_EQ(sscanf(r.output.c_str() + at, "[order=ab a=%ld b=%ld]", &a, &b), 2) << r.output;
  // The executive's clock counts whole milliseconds from its own start, so against
  // steady_clock a countdown may end up to a millisecond or two early.
  EXPECT_GE(a, 58);
  EXPECT_GE(b, 148);
  EXPECT_LT(b, 15000);  // woken by its own time, not by the idle wake-up
}

}  // namespace

}  // namespace QMX_UNITY_ID
