// Reboot paths, the watchdog state machine and the boot-loop guard, with the clock,
// the task delays and the watchdog port injected.
#include "system/watchdog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "include/qmx_exit.h"
#include "platform/dbgout.h"
#include "exec/exec.h"
#include "system/option_globals.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "system/standins.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;
using qmxtest::TempDir;

// ---- Injected executive, clock and port ----

SYSTEMTIME g_now;
// Every requested delay in milliseconds, in call order; the tests compare the whole list, so an
// extra or missing sleep shows.
std::vector<DWORD> g_delays;
std::vector<DWORD> g_counter_at_delay;  // TaskCheckCounter seen by each delay
LONG g_program_ms = 0;
size_t g_exit_after_delays = 0;  // 0: never
std::vector<std::pair<WORD, BYTE>> g_ports;
int g_tasks_created = 0;
bool g_task_runs_inline = true;

void fake_time(SYSTEMTIME* st) { *st = g_now; }
// Delays are what moves the fake program clock, so a loop that polls until a start time comes to
// an end without real waiting. For code that never returns, g_exit_after_delays ends the process
// with status 7 at that delay, so such a test must run in a child.
void fake_delay(DWORD ms) {
  g_delays.push_back(ms);
  g_counter_at_delay.push_back(TaskCheckCounter);
  g_program_ms += static_cast<LONG>(ms);
  if (g_exit_after_delays && g_delays.size() >= g_exit_after_delays) {
    // _exit does not flush stdio buffers, so without this the parent would miss the text printed
    // before the exit.
    fflush(stdout);
    _exit(7);
  }
}
LONG fake_program_ms() { return g_program_ms; }
TASKHDL fake_assign() { return 5; }
// With g_task_runs_inline set, the task body has finished by the time creation returns, so its
// effects can be checked right after the call, with no thread involved.
BOOL fake_create(TASKHDL, void (*entry)()) {
  ++g_tasks_created;
  if (g_task_runs_inline) entry();
  return TRUE;
}
void fake_port(WORD port, BYTE value) { g_ports.emplace_back(port, value); }

const WATCHDOG_OPS kFakeOps = {
    .system_time = fake_time,
    .task_delay = fake_delay,
    .program_ms = fake_program_ms,
    .task_assign = fake_assign,
    .task_create = fake_create,
    .port_out = fake_port,
};

// 2024-01-15 12:00:00 UTC plus `seconds`.
SYSTEMTIME at(long seconds, WORD ms = 0) {
  // Seconds may go past a day: at(86400 * 3) is 2024-01-18 12:00:00. gmtime_r keeps the result
  // independent of the machine's time zone.
  time_t t = 1705320000 + seconds;
  struct tm tmv {};
  gmtime_r(&t, &tmv);
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The day of
  // the week comes before the day of the month in SYSTEMTIME.
  return SYSTEMTIME{static_cast<WORD>(tmv.tm_year + 1900), static_cast<WORD>(tmv.tm_mon + 1),
                    static_cast<WORD>(tmv.tm_wday),        static_cast<WORD>(tmv.tm_mday),
                    static_cast<WORD>(tmv.tm_hour),        static_cast<WORD>(tmv.tm_min),
                    static_cast<WORD>(tmv.tm_sec),         ms};
}

// Debug output and the console screen, as start-up brings them up.
void ensure_debug_init() {
  // SetUp runs for every test, but the output and the screen are brought up once per process.
  if (!debug_init_done) debug_init();
  if (!screen_ready) scr_init(0);
}

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_debug_init();
    ASSERT_FALSE(dir_.path().empty());
    // mkdir makes one level at a time, so each parent has to stand before its subfolder.
    for (const char* sub : {"/root", "/root/QMXSYS", "/home", "/home/QMXLOG"}) mkdir((dir_.path() + sub).c_str(), 0755);
    // From here on the guard's file lies below the temporary folder. This must come before any
    // boot check, or the check would use whatever root was set before.
    ASSERT_TRUE(qmx_root_set(dir_.path().c_str()));
    watchdog_exec_attach(&kFakeOps);
    g_now = at(0);
    g_delays.clear();
    g_counter_at_delay.clear();
    g_program_ms = 0;
    g_exit_after_delays = 0;
    g_ports.clear();
    g_tasks_created = 0;
    g_task_runs_inline = true;
    // Tests switch this flag both ways, and TearDown puts the saved value back.
    saved_exit_ = VOD4000_exit_enabled;
    bootctrl_time = 0;
    bootctrl_retry = 0;
    // A short file replaces just the part of this record that it holds, so leftovers from another
    // test would mix into the result.
    boot_ctrl = tag_bootctrl{};
    watchdog_enabled = WDTINIT;
    watchdog_task_no = TASK_NONE;
    watchdog_schedule_time = 120000;
    reboot_timeout = 0;
    reboot_on_rename_enable = TRUE;
    option_standins_reset();
  }
  void TearDown() override {
    // Takes the fakes out again, so later code in this process does not run on the frozen clock.
    watchdog_exec_attach(&watchdog_ops_standin);
    VOD4000_exit_enabled = saved_exit_;
    // The settings go back to their start-up values for whatever runs next in this
    // process (option tests fork children that inherit them).
    bootctrl_time = 0;
    bootctrl_retry = 0;
    boot_ctrl = tag_bootctrl{};
    watchdog_enabled = WDTINIT;
    watchdog_task_no = TASK_NONE;
    watchdog_schedule_time = 120000;
    reboot_timeout = 0;
    reboot_on_rename_enable = TRUE;
    qmx_root_set("/");
  }

  std::string file_path() const { return dir_.path() + "/root/QMXSYS/bootctrl.bin"; }
  // A file that is missing or cannot be opened gives an empty vector, not an error.
  std::vector<BYTE> file_bytes() const {
    std::ifstream in(file_path(), std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
  }
  bool file_exists() const {
    struct stat st;
    return stat(file_path().c_str(), &st) == 0;
  }
  // Boots once at `seconds`; the decision.
  BOOL boot(long seconds) {
    // bootctrl_check reads the time through the injected system_time, so setting g_now decides
    // when this boot happens.
    g_now = at(seconds);
    return bootctrl_check();
  }

  TempDir dir_;
  BOOL saved_exit_ = TRUE;
};

// The expected file content: nine 16-bit words, low byte first, 18 bytes in all. The year 2024
// (0x07E8) becomes E8 07. It is built here without bootctrl_encode, so that a change of the layout
// in the code under test is noticed.
std::vector<BYTE> image(const SYSTEMTIME& st, WORD count) {
  const WORD words[9] = {st.wYear,   st.wMonth,  st.wDayOfWeek,    st.wDay, st.wHour,
                         st.wMinute, st.wSecond, st.wMilliseconds, count};
  std::vector<BYTE> bytes;
  for (WORD w : words) {
    bytes.push_back(static_cast<BYTE>(w & 0xFF));
    bytes.push_back(static_cast<BYTE>(w >> 8));
  }
  return bytes;
}

// ---- Boot-loop guard ----

TEST_F(WatchdogTest, SeriesWithinWindowStopsOnTheBootAboveTheLimit) {
  bootctrl_time = 300;
  bootctrl_retry = 3;
  struct Step {
    long seconds;
    BOOL stop;
    long series_start;
    WORD count;
  };
  const Step steps[] = {
      {0, FALSE, 0, 0},
      {60, FALSE, 0, 1},
      {120, FALSE, 0, 2},
      {180, FALSE, 0, 3},
      // Count 4 > 3: stop, and the file starts a new series at this boot.
      {240, TRUE, 240, 0},
  };
  // The first boot stores count 0, so a limit of 3 lets four boots pass and stops the fifth. The
  // stored time stays that of the first boot, so the window is measured from the start of the
  // series and not from the boot before.
  for (const Step& s : steps) {
    EXPECT_EQ(boot(s.seconds), s.stop) << "boot at " << s.seconds;
    EXPECT_EQ(file_bytes(), image(at(s.series_start), s.count)) << "boot at " << s.seconds;
  }
  struct stat st;
  // After the last boot nothing may remain under the temporary name next to the record.
  EXPECT_NE(stat((file_path() + ".tmp").c_str(), &st), 0) << "temporary file left behind";
}

TEST_F(WatchdogTest, BootAfterTheWindowStartsANewSeries) {
  bootctrl_time = 300;
  bootctrl_retry = 3;
  EXPECT_FALSE(boot(0));
  EXPECT_FALSE(boot(60));
  // 400 s after the start of the series is beyond the 300 s window, so the count of 1 is dropped
  // and the stored time moves to this boot.
  EXPECT_FALSE(boot(400));
  EXPECT_EQ(file_bytes(), image(at(400), 0));
}

TEST_F(WatchdogTest, GuardOffLeavesTheFileAlone) {
  // One zero, in either the time or the retry count, is enough to switch the guard off.
  const std::pair<WORD, WORD> settings[] = {{0, 3}, {300, 0}, {0, 0}};
  for (auto [time, retry] : settings) {
    bootctrl_time = time;
    bootctrl_retry = retry;
    EXPECT_FALSE(boot(0));
    EXPECT_FALSE(file_exists()) << time << "/" << retry;
  }
  // An existing file is not touched either.
  std::ofstream(file_path(), std::ios::binary) << "keep";
  bootctrl_time = 0;
  bootctrl_retry = 3;
  // The guard is off through its time here; four bytes that are no valid record must come through
  // unread and unchanged.
  EXPECT_FALSE(boot(10));
  EXPECT_EQ(file_bytes(), std::vector<BYTE>({'k', 'e', 'e', 'p'}));
}

TEST_F(WatchdogTest, ElapsedTimesOutsideTheWindow) {
  bootctrl_time = 300;
  bootctrl_retry = 3;
  struct Case {
    const char* name;
    long first;
    long second;
  };
  // 65,600 s would read as 64 s if cut to 16 bits; a clock set back reads as huge.
  const Case cases[] = {{"long_after", 0, 65600}, {"clock_set_back", 1000, 0}, {"exactly_the_window", 0, 300}};
  for (const Case& c : cases) {
    // Each case begins without a record; for the first one there is nothing to delete, and the
    // failed call does no harm.
    unlink(file_path().c_str());
    EXPECT_FALSE(boot(c.first)) << c.name;
    // This boot raises the stored count to 1, so the 0 expected after the next boot proves a new
    // series. In the last case that boot comes exactly 300 s after the first, which already counts
    // as outside the window.
    EXPECT_FALSE(boot(c.first + 10)) << c.name;
    EXPECT_FALSE(boot(c.second)) << c.name;
    EXPECT_EQ(file_bytes(), image(at(c.second), 0)) << c.name;
  }
}

TEST_F(WatchdogTest, ShortFileIsReportedAndRepaired) {
  bootctrl_time = 300;
  bootctrl_retry = 3;
  std::vector<BYTE> stored = image(at(0), 2);
  // Only the first 6 bytes: year, month and day of week; the rest of the record stays
  // as it was in memory (all zero here).
  std::ofstream(file_path(), std::ios::binary).write(reinterpret_cast<const char*>(stored.data()), 6);
  auto r = run_in_child([&] {
    // The child has to live past the reported read error, so that it can print its decision.
    error_fatal = FALSE;
    BOOL stop = boot(100);
    // 18 bytes show that the 6-byte file was replaced by a full record.
    printf("\nstop=%u size=%zu", stop, file_bytes().size());
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.output.find("Boot Ctrl file read error"), std::string::npos) << r.output;
  // Day 0 in the stored record is not a date after the current time: outside the window.
  EXPECT_NE(r.output.find("stop=0 size=18"), std::string::npos) << r.output;
}

TEST_F(WatchdogTest, NoSystemFolderLetsStartUpGoOn) {
  bootctrl_time = 300;
  bootctrl_retry = 3;
  // The record can be neither read nor written below a folder that does not exist. Both boots must
  // still be allowed, since a guard that cannot keep its count must not hold up the start.
  ASSERT_TRUE(qmx_root_set((dir_.path() + "/missing").c_str()));
  EXPECT_FALSE(boot(0));
  EXPECT_FALSE(boot(10));
}

TEST_F(WatchdogTest, RecordImageRoundTrip) {
  // The count has two different bytes, so a swapped byte order would show: it is stored as 34 12.
  tag_bootctrl record{at(12345, 678), 0x1234};
  BYTE bytes[BOOTCTRL_FILE_SIZE];
  bootctrl_encode(&record, bytes);
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + sizeof bytes), image(record.systime, 0x1234));
  tag_bootctrl back{};
  bootctrl_decode(bytes, sizeof bytes, &back);
  EXPECT_EQ(memcmp(&back.systime, &record.systime, sizeof record.systime), 0);
  EXPECT_EQ(back.boot_count, 0x1234);
  // A short image replaces only what it holds.
  tag_bootctrl partial{at(0), 7};
  // Two bytes cover just the year; the count lies at the end of the image and keeps its 7.
  bootctrl_decode(bytes, 2, &partial);
  EXPECT_EQ(partial.systime.wYear, record.systime.wYear);
  EXPECT_EQ(partial.boot_count, 7);
}

TEST_F(WatchdogTest, WaitStopsForeverWhenTriggered) {
  bootctrl_time = 300;
  bootctrl_retry = 1;
  // These two boots run in the parent and leave count 1 in the file. The check made by the child
  // at 20 s raises it to 2, above the limit of 1.
  EXPECT_FALSE(boot(0));
  EXPECT_FALSE(boot(10));
  g_now = at(20);
  // Must be set before the child starts, because the child works on a copy of the parent's memory.
  // Its third delay then ends it with status 7, the proof that bootctrl_wait was still waiting.
  g_exit_after_delays = 3;
  auto r = run_in_child([] { bootctrl_wait(); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 7) << "bootctrl_wait returned instead of waiting\n" << r.output;
  EXPECT_NE(r.output.find("Boot control has been triggered - waiting for user intervention "), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("(bootCnt 2>1: stopping system) "), std::string::npos) << r.output;
}

TEST_F(WatchdogTest, WaitReturnsWhenNotTriggered) {
  bootctrl_time = 300;
  bootctrl_retry = 3;
  // bootctrl_wait makes the boot check itself, so the record exists afterwards although boot was
  // not called.
  bootctrl_wait();
  EXPECT_TRUE(g_delays.empty());
  EXPECT_TRUE(file_exists());
}

TEST_F(WatchdogTest, SystemTimeCompare) {
  // The result is the clock minus the given time, in whole seconds: from 100 to 0 gives -100.
  // Milliseconds take part before the fraction is cut.
  struct Case {
    long from;
    WORD from_ms;
    long to;
    WORD to_ms;
    LONG seconds;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {0, 0, 61, 0, 61},
      {0, 999, 1, 0, 0},  // 0.001 s truncated
      {0, 0, 1, 999, 1},
      {100, 0, 0, 0, -100},
      {0, 500, 0, 0, 0},  // -0.5 s truncated toward zero
      {0, 0, 86400 * 3, 0, 86400 * 3},
  };
  for (const Case& c : cases) {
    g_now = at(c.to, c.to_ms);
    SYSTEMTIME now{};
    EXPECT_EQ(system_time_compare(at(c.from, c.from_ms), &now), c.seconds) << c.from << " -> " << c.to;
    // The time read for the comparison is also handed back through the second argument.
    EXPECT_EQ(memcmp(&now, &g_now, sizeof now), 0);
  }
}

// ---- Reboot paths ----

TEST_F(WatchdogTest, TimedRebootSleepsThenEnds) {
  VOD4000_exit_enabled = TRUE;
  // The call ends the process, so it runs in a child. Status 9 would mean that it returned.
  auto r = run_in_child([] {
    watchdog_timed_reboot(15000);
    printf("\nreturned");
    _exit(9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, QMX_EXIT_OK) << r.output;
  EXPECT_EQ(r.output.find("returned"), std::string::npos);
}

TEST_F(WatchdogTest, TimedRebootWithExitOffSleepsAndGoesOn) {
  VOD4000_exit_enabled = FALSE;
  // With the exit switch off the call comes back, so it can run in the test process, where the
  // recorded delay is visible.
  watchdog_timed_reboot(15000);
  EXPECT_EQ(g_delays, std::vector<DWORD>({15000}));
  EXPECT_EQ(reboot_timeout, 15000);
}

TEST_F(WatchdogTest, TimedRebootNeedsRenameEnable) {
  VOD4000_exit_enabled = FALSE;
  // With this off the call does nothing: it neither stores the timeout nor sleeps.
  reboot_on_rename_enable = FALSE;
  watchdog_timed_reboot(15000);
  EXPECT_TRUE(g_delays.empty());
  EXPECT_EQ(reboot_timeout, 0);
}

TEST_F(WatchdogTest, ScheduledRebootRunsOnlyWhenSet) {
  VOD4000_exit_enabled = FALSE;
  // SetUp left reboot_timeout at 0, which means that no reboot is scheduled.
  watchdog_reboot_check();
  EXPECT_TRUE(g_delays.empty());
  watchdog_reboot_set(45000);
  watchdog_reboot_check();
  EXPECT_EQ(g_delays, std::vector<DWORD>({45000}));
}

TEST_F(WatchdogTest, RebootStatusFollowsTheExitSwitch) {
  // One child covers both sides of the switch: the first reboot returns and prints, the second
  // ends the process with the status it was given.
  auto r = run_in_child([] {
    VOD4000_exit_enabled = FALSE;
    watchdog_reboot();
    printf("\nstill running");
    VOD4000_exit_enabled = TRUE;
    watchdog_reboot_status(QMX_EXIT_FATAL);
    _exit(9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, QMX_EXIT_FATAL);
  EXPECT_NE(r.output.find("still running"), std::string::npos);
}

TEST_F(WatchdogTest, HardRebootWithExitOnEnds) {
  auto r = run_in_child([] {
    VOD4000_exit_enabled = TRUE;
    // With the exit switch on, this request ends the process with the normal status and does not
    // come back; a return would show as 9.
    _watchdog_enable(TRUE, 77);
    _exit(9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, QMX_EXIT_OK);
}

// ---- Watchdog state machine (exit switch off) ----

using PortLog = std::vector<std::pair<WORD, BYTE>>;
// Each command takes two writes to the same port, the unlock value first. The lists are compared
// as a whole, so a wrong order fails as well.
const PortLog kArm = {{WATCHDOG_PORT, WATCHDOG_UNLOCK}, {WATCHDOG_PORT, WATCHDOG_ARM}};
const PortLog kDisarm = {{WATCHDOG_PORT, WATCHDOG_UNLOCK}, {WATCHDOG_PORT, WATCHDOG_DISARM}};
// The first list is passed by value, so the shared constant is not changed by the append.
PortLog joined(PortLog a, const PortLog& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The fields from state to enablew are set up before the call; the rest is what must hold after
// it. printed is a fragment that has to occur in the output, and the 42 in several of them is the
// code that the test passes in.
struct EnableCase {
  const char* name;
  WDTSTATE state;
  TASKHDL task;     // task number before the call
  LONG schedule;    // watchdog_schedule_time
  LONG program_ms;  // executive clock at the call
  BOOL enablew;
  WDTSTATE expected_state;
  int tasks_created;
  PortLog ports;
  std::vector<DWORD> delays;
  const char* printed;
};

// clang-format off
const EnableCase kEnableCases[] = {
    // Task created; the unit has run longer than the start time, so it arms at once.
    {"init_creates_task_that_arms", WDTINIT, TASK_NONE, 120000, 200000, TRUE,
     WDTON, 1, kArm, {}, "Watchdog task created (1,42) "},
    {"request_without_task_disarms_then_creates", WDTREQ, TASK_NONE, 120000, 200000, TRUE,
     WDTON, 1, joined(kDisarm, kArm), {}, "Watchdog task created (2,42) "},
    {"request_with_task_waits", WDTREQ, 9, 120000, 0, TRUE,
     WDTREQ, 0, {}, {}, "Watchdog task already running - waiting for task timeout and WD enable (42) "},
    {"off_arms_directly", WDTOFF, TASK_NONE, 120000, 0, TRUE,
     WDTON, 0, kArm, {}, "Watchdog enabled (3,42) "},
    {"on_arms_again", WDTON, TASK_NONE, 120000, 0, TRUE,
     WDTON, 0, kArm, {}, "Watchdog enabled (3,42) "},
    {"disable", WDTON, TASK_NONE, 120000, 0, FALSE,
     WDTOFF, 0, kDisarm, {}, "Watchdog disabled "},
    // The task polls once a second until the start time.
    {"task_waits_for_start_time", WDTINIT, TASK_NONE, 3000, 0, TRUE,
     WDTON, 1, kArm, {1000, 1000, 1000}, "watchdog scheduled to turn on at 3000 mS "},
    // A start time of 0 arms 30 s after the task was made.
    {"start_time_zero_waits_30_s", WDTINIT, TASK_NONE, 0, 0, TRUE,
     WDTON, 1, kArm, {30000}, "Watchdog enabled"},
};
// clang-format on

class WatchdogEnableTest : public WatchdogTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(WatchdogEnableTest, StateTaskAndPort) {
  const EnableCase& c = GetParam();
  VOD4000_exit_enabled = FALSE;
  watchdog_enabled = c.state;
  watchdog_task_no = c.task;
  watchdog_schedule_time = c.schedule;
  g_program_ms = c.program_ms;
  // The settings above are inherited by the child, but nothing the child changes comes back. The
  // comparison therefore runs inside it, and the parent reads the verdict from the output.
  auto r = run_in_child([&] {
    _watchdog_enable(c.enablew, 42);
    bool ok = watchdog_enabled == c.expected_state && g_tasks_created == c.tasks_created && g_ports == c.ports &&
              g_delays == c.delays;
    // A task that has done its work gives its number back.
    if (c.tasks_created) ok = ok && watchdog_task_no == TASK_NONE;
    // Arming also has to announce a timeout of 10000.
    if (c.expected_state == WDTON)
      ok = ok && option_standin_log.zez_watchdog_port == 0 && option_standin_log.zez_watchdog_timeout == 10000;
    // The first format uses none of the arguments that follow; printf evaluates and ignores them.
    printf(ok ? "\nCHECK-OK\n" : "\nCHECK-FAIL state=%d tasks=%d ports=%zu delays=%zu\n", watchdog_enabled,
           g_tasks_created, g_ports.size(), g_delays.size());
    if (c.tasks_created) printf("\nvariable=[%s]\n", glbvar_standin_value("_READVAR_VIZ1000_WATCHDOG").c_str());
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(r.output.find("CHECK-OK"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(c.printed), std::string::npos) << r.output;
  // The variable is checked just for the cases in which a task was created and ran to its end.
  if (c.tasks_created) {
    EXPECT_NE(r.output.find("variable=[Watchdog WDTON]"), std::string::npos) << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Enable, WatchdogEnableTest, ::testing::ValuesIn(kEnableCases),
                         [](const ::testing::TestParamInfo<EnableCase>& info) { return std::string(info.param.name); });

TEST_F(WatchdogTest, TaskFindsStateNoLongerRequested) {
  // The body is called directly in a state other than WDTREQ, as if the request had been withdrawn
  // while the task waited. It must write no port, leave the state alone (2 is WDTOFF) and still
  // give up its number: 5 becomes 256, TASK_NONE.
  watchdog_enabled = WDTOFF;
  watchdog_task_no = 5;
  watchdog_schedule_time = 100000;
  auto r = run_in_child([] {
    watchdog_task();
    printf("\nstate=%d task=%d ports=%zu\n", watchdog_enabled, watchdog_task_no, g_ports.size());
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.output.find("Watchdog status WDTOFF (2) "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("state=2 task=256 ports=0"), std::string::npos) << r.output;
}

TEST_F(WatchdogTest, TaskKeepsTheLivenessHeartbeatFed) {
  watchdog_enabled = WDTREQ;
  // With the clock at 0 this start time takes two polls of 1000 ms, hence the two counter values
  // expected below.
  watchdog_schedule_time = 2000;
  auto r = run_in_child([] {
    // Starts far from 1, so the 1 seen by both delays proves that the task wrote the counter
    // before each sleep.
    TaskCheckCounter = 500;
    exec_task_check_enable = FALSE;
    debug_flag[44] = FALSE;
    watchdog_task();
    const bool fed = g_counter_at_delay == std::vector<DWORD>({1, 1});
    // Armed with the liveness check off: the heartbeat stops.
    printf("\nfed=%d counter=%u\n", fed ? 1 : 0, static_cast<unsigned>(TaskCheckCounter));
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.output.find("fed=1 counter=0"), std::string::npos) << r.output;
}

TEST_F(WatchdogTest, EnableCodes) {
  const char* const expected[] = {"WDTINIT", "WDTREQ", "WDTOFF", "WDTON"};
  for (UINT i = 0; i < WDTSTATE_COUNT; ++i) EXPECT_STREQ(watchdog_enable_code(i), expected[i]);
  // 4 is one past the last state. It ends the process with the fatal status, so it needs a child.
  auto r = run_in_child([] { watchdog_enable_code(4); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, QMX_EXIT_FATAL) << r.output;
}

TEST_F(WatchdogTest, ScheduledEnable) {
  // The argument is a point on the program clock and not a waiting time. At 10000, the point 25000
  // is still ahead and is stored as it is, while 5000 has already passed and becomes 0.
  g_program_ms = 10000;
  watchdog_scheduled_enable(25000);
  EXPECT_EQ(watchdog_schedule_time, 25000);
  watchdog_scheduled_enable(5000);
  EXPECT_EQ(watchdog_schedule_time, 0);
}

TEST_F(WatchdogTest, RebootTaskAnnouncesAndSleeps) {
  // The announced watchdog timeout is the reboot delay, but at least 10000: 4000 is raised to
  // 10000, and 25000 stays.
  reboot_timeout = 4000;
  reboot_task();
  EXPECT_EQ(g_delays, std::vector<DWORD>({4000}));
  EXPECT_EQ(option_standin_log.zez_watchdog_timeout, 10000u);
  reboot_timeout = 25000;
  reboot_task();
  EXPECT_EQ(option_standin_log.zez_watchdog_timeout, 25000u);
}

// The stand-in task runs the body on a thread of its own.
TEST_F(WatchdogTest, StandinTaskRunsTheWatchdogTask) {
  auto r = run_in_child([] {
    WATCHDOG_OPS ops = watchdog_ops_standin;
    ops.program_ms = fake_program_ms;
    ops.port_out = fake_port;
    // Well past the start time of 120000 set by SetUp, so the task arms without waiting for the
    // clock, which stands still here.
    g_program_ms = 500000;
    watchdog_exec_attach(&ops);
    VOD4000_exit_enabled = FALSE;
    _watchdog_enable(TRUE, 1);
    // The state changes on another thread, so this polls every 10 ms and gives up after about 5 s.
    // The printed state then decides, with 3 being WDTON.
    for (int i = 0; i < 500 && watchdog_enabled != WDTON; ++i) usleep(10000);
    printf("\nstate=%d\n", watchdog_enabled);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.output.find("state=3"), std::string::npos) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
