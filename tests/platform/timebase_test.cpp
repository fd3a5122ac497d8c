// Time base: tick, time arithmetic, frame-based time through the clock seam.
#include "platform/timebase.h"

#include <gtest/gtest.h>

#include <ctime>

#include "exec/exec.h"
#include "system/option_globals.h"
#include "platform/sysport.h"
#include "system/watchdog.h"
#include "support/child_process.h"

#include <csignal>

namespace QMX_UNITY_ID {

namespace {

struct AddCase {
  dostime_t start;
  BYTE hrs, min, sec, hsec;
  dostime_t expect;
  int wrapped;
};

TEST(TimeBase, AddTimeTable) {
  const AddCase cases[] = {
      {{23, 59, 59, 70}, 0, 0, 0, 50, {0, 0, 0, 20}, 1},
      {{12, 0, 0, 0}, 0, 0, 0, 50, {12, 0, 0, 50}, 0},
      {{12, 59, 59, 99}, 0, 0, 0, 1, {13, 0, 0, 0}, 0},
      {{10, 30, 45, 0}, 1, 40, 20, 0, {12, 11, 5, 0}, 0},
      {{22, 0, 0, 0}, 3, 0, 0, 0, {1, 0, 0, 0}, 1},
      {{23, 59, 0, 0}, 0, 1, 0, 0, {0, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    dostime_t t = c.start;
    EXPECT_EQ(c.wrapped, add_time(&t, c.hrs, c.min, c.sec, c.hsec));
    EXPECT_EQ(0, cmp_time(&t, &c.expect)) << int(t.hour) << ":" << int(t.minute) << ":" << int(t.second) << "."
                                          << int(t.hsecond);
  }
}

TEST(TimeBase, CmpTimeTable) {
  struct {
    dostime_t a, b;
    int sign;
  } cases[] = {
      {{10, 0, 0, 0}, {10, 0, 0, 0}, 0},  {{10, 0, 0, 1}, {10, 0, 0, 0}, 1},  {{9, 59, 59, 99}, {10, 0, 0, 0}, -1},
      {{10, 1, 0, 0}, {10, 0, 59, 99}, 1}, {{10, 0, 2, 0}, {10, 0, 3, 0}, -1},
  };
  for (const auto& c : cases) {
    int r = cmp_time(&c.a, &c.b);
    EXPECT_EQ(c.sign, (r > 0) - (r < 0));
  }
  dostime_t a{10, 0, 0, 1}, b{10, 0, 0, 0};
  EXPECT_EQ(1, cmp_time(&a, &b));
}

// A fixed clock for the frame-based calls; the "set" side records what was set.
struct timeval g_fake_now;
struct timeval g_fake_set;
int fake_get(struct timeval* tv) {
  *tv = g_fake_now;
  return 0;
}
int fake_set(const struct timeval* tv) {
  g_fake_set = *tv;
  return 0;
}

class TimeBaseClock : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = sysport_clock;
    sysport_clock = SYSPORT_CLOCK_OPS{.get = fake_get, .set = fake_set};
    struct tm tmv {};
    tmv.tm_year = 2025 - 1900;
    tmv.tm_mon = 0;
    tmv.tm_mday = 5;
    tmv.tm_hour = 14;
    tmv.tm_min = 3;
    tmv.tm_sec = 9;
    tmv.tm_isdst = -1;
    g_fake_now.tv_sec = mktime(&tmv);
    g_fake_now.tv_usec = 450000;
    g_fake_set = {};
  }
  void TearDown() override { sysport_clock = saved_; }
  SYSPORT_CLOCK_OPS saved_;
};

TEST_F(TimeBaseClock, CurrentTimeCountsFrames) {
  RTIME t{};
  get_current_time(&t, 25);
  EXPECT_EQ(14, t.wHour);
  EXPECT_EQ(3, t.wMinute);
  EXPECT_EQ(9, t.wSecond);
  EXPECT_EQ(11, t.wFraction);
  get_current_time(&t, 1000);
  EXPECT_EQ(450, t.wFraction);
  get_current_time(&t, 30);
  EXPECT_EQ(13, t.wFraction);
}

TEST_F(TimeBaseClock, SetCurrentTimeConvertsFramesToMilliseconds) {
  RTIME t{15, 20, 30, 12};
  set_current_time(&t, 25);
  time_t secs = g_fake_set.tv_sec;
  struct tm tmv {};
  localtime_r(&secs, &tmv);
  EXPECT_EQ(480000, g_fake_set.tv_usec);
  EXPECT_EQ(15, tmv.tm_hour);
  EXPECT_EQ(20, tmv.tm_min);
  EXPECT_EQ(30, tmv.tm_sec);
  EXPECT_EQ(5, tmv.tm_mday);  // the date stays
}

TEST_F(TimeBaseClock, DosRecordsAndTexts) {
  dostime_t t{};
  get_time(&t);
  EXPECT_EQ(45, t.hsecond);
  dosdate_t d{};
  get_date(&d);
  EXPECT_EQ(2025u, d.year);
  EXPECT_EQ(1, d.month);
  EXPECT_EQ(5, d.day);
  EXPECT_EQ(0, d.dayofweek);  // Sunday
  char date[11], tim[9];
  EXPECT_STREQ("2025-01-05", _strdate(date));
  EXPECT_STREQ("14:03:09", _strtime(tim));
}

TEST(TimeBase, TickCountersHandOutFourThenNone) {
  timer_tick_reset();
  EXPECT_EQ(0, timer_tick_open());
  EXPECT_EQ(1, timer_tick_open());
  EXPECT_EQ(2, timer_tick_open());
  EXPECT_EQ(3, timer_tick_open());
  EXPECT_EQ(4, timer_tick_open());
  timer_tick_close(2);
  EXPECT_EQ(2, timer_tick_open());
  EXPECT_EQ(0, timer_tick_read(2));
  timer_tick_reset();
}

void hook_a() {}
void hook_b() {}

TEST(TimeBase, TimerHooksSelectTheirBits) {
  testing::internal::CaptureStdout();
  timer_hook(hook_a);
  timer_hook(hook_a);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("Timer hook alrady installed"));
  EXPECT_EQ(0x4u, pcTimerVector & 0xC);
  timer_hook(hook_b);
  EXPECT_EQ(0xCu, pcTimerVector & 0xC);
  timer_unhook(hook_a);
  EXPECT_EQ(0x8u, pcTimerVector & 0xC);
  timer_unhook(hook_b);
  EXPECT_EQ(0u, pcTimerVector & 0xC);
}

TEST(TimeBase, TickAdvancesAndLongTickFollows) {
  read_timer_tick_init();
  DWORD t0 = read_timer_tick();
  struct timespec ts {0, 20 * 1000 * 1000};
  nanosleep(&ts, nullptr);
  DWORD t1 = read_timer_tick();
  EXPECT_GE(t1 - t0, 20u);
  DDWORD l = 0;
  read_timer_long_tick(&l);
  EXPECT_EQ(t1, static_cast<DWORD>(l));
}

TEST(TimeBase, DiffTimespecKeepsSign) {
  struct timespec a {5, 100}, b {3, 200}, d;
  diff_timespec(&a, &b, &d);
  EXPECT_EQ(1, d.tv_sec);
  EXPECT_EQ(999999900, d.tv_nsec);
  diff_timespec(&b, &a, &d);
  EXPECT_EQ(-1, d.tv_sec);
  EXPECT_EQ(-999999900, d.tv_nsec);
  EXPECT_EQ(-1999999900LL, diff_n(&b, &a));
}

TEST(TimeBase, LongTickMovesToEndOfFollowingDay) {
  timer_long_tick_accumulate = 86400000ULL * 3 + 12345;
  read_timer_long_tick(nullptr);
  EXPECT_EQ(86400000ULL * 3 + 172785000ULL, timer_long_tick_accumulate);
}

}  // namespace

namespace {

// The fast clock's liveness counting, as a table of heartbeat states.
struct FastClockCase {
  DWORD task_check_counter;
  DWORD timeout_ms;
  WDTSTATE state;
  BOOL flag;
  int d13, d14, d15;
  DWORD counter_after;
};

TEST(TimeBase, FastClockCountsLivenessTicks) {
  const FastClockCase cases[] = {
      {0, 120000, WDTINIT, FALSE, 1, 0, 0, 0},          // no check running: always a tick
      {1, 120000, WDTINIT, FALSE, 1, 0, 0, 2},          // heartbeat fresh: tick, counter advances
      {17998, 120000, WDTON, FALSE, 1, 1, 0, 17999},    // still below 1.5 x the time-out
      {17999, 120000, WDTON, TRUE, 0, 1, 1, 18000},     // reached it: no liveness tick
      {5, 2000, WDTOFF, TRUE, 1, 0, 0, 6},              // disarmed: nothing for the board
  };
  const DWORD saved_counter = TaskCheckCounter;
  const DWORD saved_timeout = exec_task_check_timeout;
  const WDTSTATE saved_state = watchdog_enabled;
  const BOOL saved_flag = watchdog_flag;
  for (const auto& c : cases) {
    TaskCheckCounter = c.task_check_counter;
    exec_task_check_timeout = c.timeout_ms;
    watchdog_enabled = c.state;
    watchdog_flag = c.flag;
    int before[16];
    for (int i = 0; i < 16; i++) before[i] = watchdog_active[i];
    EXPECT_EQ(1, fast_clk(nullptr, 0));
    EXPECT_EQ(c.d13, watchdog_active[13] - before[13]) << c.task_check_counter;
    EXPECT_EQ(c.d14, watchdog_active[14] - before[14]) << c.task_check_counter;
    EXPECT_EQ(c.d15, watchdog_active[15] - before[15]) << c.task_check_counter;
    EXPECT_EQ(c.counter_after, TaskCheckCounter);
  }
  TaskCheckCounter = saved_counter;
  exec_task_check_timeout = saved_timeout;
  watchdog_enabled = saved_state;
  watchdog_flag = saved_flag;
}

TEST(TimeBase, InstalledFastClockRunsOnSigusr1) {
  auto r = qmxtest::run_in_child([] {
    TaskCheckCounter = 0;
    install_clk();
    const int before = watchdog_active[13];
    raise(SIGUSR1);
    raise(SIGUSR1);
    printf("ticks=%d", watchdog_active[13] - before);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.output.find("ticks=2")) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
