// Start-up wait slots and the device-list diagnostics.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "comm_test_util.h"
#include "serial/serial_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::commtest;

namespace commtest {
namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST_F(CommTest, WaitWithNoSlotTakenReturnsAtOnce) {
  const auto start = Clock::now();
  std::string out = captured([] { comm_wait(-1); });
  EXPECT_LT(elapsed_ms(start), 1000);
  EXPECT_EQ(std::string::npos, out.find("comm_wait() timeout")) << out;
}

TEST_F(CommTest, WaitTimesOutOnATakenSlotAndSkipsTheRest) {
  WORD first = 16;
  WORD second = 16;
  comm_wait_start(&first);
  comm_wait_start(&second);
  EXPECT_EQ(0, first);
  EXPECT_EQ(1, second);
  const auto start = Clock::now();
  std::string out = captured([] { comm_wait(200); });
  const long ms = elapsed_ms(start);
  // One time-out of about 200 ms, not one per taken slot: one report of it. (No upper
  // bound on the time: a loaded machine may wake the waiter late.)
  EXPECT_GE(ms, 190);
  EXPECT_EQ(1u, count_of(out, "comm_wait() timeout")) << out;
  EXPECT_NE(std::string::npos, out.find("thread ")) << out;
  comm_wait_end(&first);
  comm_wait_end(&second);
}

TEST_F(CommTest, DefaultTimeoutIsTheCommWaitTime) {
  WORD slot = 16;
  comm_wait_start(&slot);
  const DWORD saved = comm_wait_timeout;
  comm_wait_timeout = 150;
  const auto start = Clock::now();
  std::string out = captured([] { comm_wait(-1); });
  comm_wait_timeout = saved;
  EXPECT_GE(elapsed_ms(start), 140);
  EXPECT_NE(std::string::npos, out.find("comm_wait() timeout")) << out;
  comm_wait_end(&slot);
}

TEST_F(CommTest, UnlimitedWaitReturnsWhenTheSlotEnds) {
  WORD slot = 16;
  comm_wait_start(&slot);
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    comm_wait_end(&slot);
  });
  const auto start = Clock::now();
  std::string out = captured([] { comm_wait(0); });
  ender.join();
  EXPECT_GE(elapsed_ms(start), 90);
  EXPECT_EQ(std::string::npos, out.find("comm_wait() timeout")) << out;
}

// A display task set up while a router's data is still incomplete (its device away: the
// slot is never ended) waits in comm_wait without limit, or for comm_wait_timeout
// (120 s): both beyond the delete's exit time-out. A task whose delete waits gives the
// wait up at once and reaches its checkpoint, without a time-out report.
struct WaitingTask {
  std::atomic<TASKHDL> self{TASK_NONE};
  std::atomic<int> step{0};
  LONG timeout = 0;
};

DWORD task_waiting_for_the_routers(void* user) {
  auto* t = static_cast<WaitingTask*>(user);
  t->step = 1;
  comm_wait(t->timeout);
  t->step = 2;
  while (!exec_task_return(t->self)) Sleep(5);
  return 0;
}

TEST_F(CommTest, ATaskBeingDeletedGivesUpItsWaitForASlotThatNeverEnds) {
  for (const LONG timeout : {0L, -1L}) {
    SCOPED_TRACE(timeout == 0 ? "no limit" : "comm_wait_timeout");
    serialtest::exec_ready();
    WORD slot = 16;
    comm_wait_start(&slot);
    WaitingTask t;
    t.timeout = timeout;
    const TASKHDL task = exec_task_assign();
    ASSERT_NE(task, TASK_NONE);
    t.self = task;
    exec_message_setup(task, TRUE);
    std::string out = captured([&] {
      ASSERT_EQ(exec_task_create_ex(task, task_waiting_for_the_routers, 0, 0, 0, 0, &t, 0, TRUE, __FILE__, __LINE__),
                RET_OK);
      const auto waiting_since = Clock::now();
      while (t.step.load() != 1 && elapsed_ms(waiting_since) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_EQ(t.step.load(), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto start = Clock::now();
      exec_task_delete(task);
      // Well inside the delete's exit time-out (20 s), which stays as the last guard.
      EXPECT_LT(elapsed_ms(start), 10000);
    });
    exec_task_unassign(task);
    EXPECT_EQ(t.step.load(), 2) << "the task ended at its checkpoint, after its wait";
    EXPECT_EQ(std::string::npos, out.find("Task exit timeout")) << out;
    EXPECT_EQ(std::string::npos, out.find("comm_wait() timeout")) << out;
    comm_wait_end(&slot);
  }
}

TEST_F(CommTest, SlotEndedManyTimesIsHandedOutOnce) {
  // Regression: every end put the number back, so one slot was later handed to two
  // drivers.
  WORD slot = 16;
  comm_wait_start(&slot);
  for (int i = 0; i < 20; ++i) comm_wait_end(&slot);
  std::set<WORD> taken;
  WORD users[16];
  for (WORD& user : users) {
    comm_wait_start(&user);
    taken.insert(user);
  }
  EXPECT_EQ(16u, taken.size());
  EXPECT_EQ(0, *taken.begin());
  EXPECT_EQ(15, *taken.rbegin());
  WORD none = 0;
  std::string out = captured([&] { comm_wait_start(&none); });
  EXPECT_EQ(16, none);
  EXPECT_NE(std::string::npos, out.find("FATAL")) << out;
  for (WORD& user : users) comm_wait_end(&user);
}

TEST_F(CommTest, EndOfANumberOutOfRangeIsAWarning) {
  WORD slot = 16;
  std::string out = captured([&] { comm_wait_end(&slot); });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
}

TEST_F(CommTest, DeviceListDumpAndDuplicateCheck) {
  recording_ops(table_[7]);
  ASSERT_EQ(TRUE, bind(7, 3, 5));
  ASSERT_EQ(TRUE, bind(7, 3, 6));
  ASSERT_EQ(TRUE, bind(7, 3, 5));
  // A status-device index (bit 28) on the same record: not confused with 5.
  COMCTRL* record = get_physical_port_info(7, 3, 5);
  ASSERT_NE(nullptr, record);
  record->device_list.push_back({116, 0x10000005});
  std::string out = captured([&] {
    comm_ctrl_device_list_dump();
    comm_ctrl_device_list_check(record);
  });
  EXPECT_NE(std::string::npos, out.find("\ncomctrl(00) prt=3 hdw=0 mod=07,M007 numdev=3 dev: 7,5 7,6 7,5 ")) << out;
  EXPECT_EQ(1u, count_of(out, "\ncomctrl duplicate device 5 prt=3 hdw=0 mod=07,M007 numdev=3 ")) << out;
  EXPECT_EQ(1u, count_of(out, "duplicate device")) << out;
}

}  // namespace
}  // namespace commtest

}  // namespace QMX_UNITY_ID
