// A serial port between two owners, on ptys: the ending task of a removed device's driver
// meets a port no longer installed as a silent line (no FATAL, no spin), returns from a
// long receive once its delete waits, and a port taken over from a removed driver keeps
// its new owner however late the old driver's own uninstall comes.
#include <atomic>

#include "serial_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::serialtest;

namespace serialtest {
namespace {

constexpr WORD kPort = 6;

class PortOwners : public SerialTest {
 protected:
  void TearDown() override {
    if (task_ != TASK_NONE) exec_task_unassign(task_);
    SerialTest::TearDown();
  }
  // Starts an executive task that runs `body` once, then waits at its checkpoint until
  // it is deleted.
  void start_task(DWORD (*entry)(void*), void* user) {
    task_ = exec_task_assign();
    ASSERT_NE(task_, TASK_NONE);
    exec_message_setup(task_, TRUE);
    ASSERT_EQ(exec_task_create_ex(task_, entry, 0, 0, 0, 0, user, 0, TRUE, __FILE__, __LINE__), RET_OK);
  }
  TASKHDL task_ = TASK_NONE;
};

struct TaskState {
  std::atomic<TASKHDL> self{TASK_NONE};
  std::atomic<int> step{0};
  std::atomic<COMERR> rc{0};
};

// Receives once with the longest time-out a call can have, then idles at its checkpoint.
DWORD long_receive(void* user) {
  auto* s = static_cast<TaskState*>(user);
  BYTE buffer[16];
  WORD length = sizeof buffer;
  s->step = 1;
  s->rc = AsyncReceiveBuffer(kPort, buffer, &length, 0xFFFF, nullptr);
  s->step = 2;
  while (!exec_task_return(s->self)) Sleep(5);
  return 0;
}

// Receives over and over on a port that is not installed, as a removed driver's receive
// task winds down after the next model took its port, each call with a long time-out.
DWORD receive_on_a_port_given_up(void* user) {
  auto* s = static_cast<TaskState*>(user);
  for (;;) {
    BYTE buffer[16];
    WORD length = sizeof buffer;
    s->step = 1;
    s->rc = AsyncReceiveBuffer(kPort, buffer, &length, 3000, nullptr);
    s->step = 2;
    if (exec_task_return(s->self)) return 0;
  }
}

// Waits until told, then uninstalls the port: a removed driver's task giving its port up
// late.
DWORD late_uninstall(void* user) {
  auto* s = static_cast<TaskState*>(user);
  while (s->step.load() == 0) Sleep(2);
  AsyncUninstall(kPort);
  s->step = 2;
  while (!exec_task_return(s->self)) Sleep(5);
  return 0;
}

TEST_F(PortOwners, ABlockCallOnAPortNoLongerInstalledIsASilentLineAndNoFatal) {
  const std::string out = qmxtest::captured_stdout([&] {
    BYTE buffer[8];
    WORD length = sizeof buffer;
    EXPECT_EQ(AsyncReceiveBuffer(kPort, buffer, &length, 20, nullptr), ASYNC_NOTHING_RECEIVED);
    EXPECT_EQ(length, sizeof buffer) << "nothing was taken from the caller's length";
    WORD send_length = 4;
    EXPECT_EQ(AsyncSendBuffer(kPort, buffer, &send_length, 20), ASYNC_TIMEOUT) << "a send that went nowhere fails";
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

// Without the early return the delete would wait for the whole 65 s receive.
TEST_F(PortOwners, ATaskAskedToEndReturnsFromALongReceive) {
  ASSERT_TRUE(AsyncInstallEx(kPort, PS_STD, "38400/8/n/1", nullptr));
  TaskState s;
  start_task(long_receive, &s);
  s.self = task_;
  ASSERT_TRUE(wait_until([&] { return s.step.load() == 1; }));
  const auto start = Clock::now();
  exec_task_delete(task_);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(s.step.load(), 2);
  EXPECT_EQ(s.rc.load() & ASYNC_TIMEOUT, ASYNC_TIMEOUT);
  EXPECT_LT(waited, 30000) << "the delete waited out the receive";
  AsyncUninstall(kPort);
}

// The silent line a port no longer installed plays is waited out in the executive's
// slices: a task asked to end returns from it at once. The removal that ends the task
// often holds its driver's port lock meanwhile (an Encore's last area), and each second
// of a whole wait held the configuration with it.
TEST_F(PortOwners, ATaskAskedToEndReturnsFromAReceiveOnAPortNoLongerInstalled) {
  ASSERT_FALSE(AsyncInstalled(kPort));
  TaskState s;
  start_task(receive_on_a_port_given_up, &s);
  s.self = task_;
  ASSERT_TRUE(wait_until([&] { return s.step.load() == 1; }));
  Sleep(20);  // inside the call: its wait has begun
  const auto start = Clock::now();
  exec_task_delete(task_);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(s.rc.load(), ASYNC_NOTHING_RECEIVED);
  // Well under the silent line's whole second (the wait a task being ended sat out), with
  // room for a loaded two-core machine.
  EXPECT_LT(waited, 900) << "the delete waited out the silent line's second";
}

// The old owner's task started before the take-over: its late uninstall is the owed one
// and leaves the new owner's port installed; the new owner's own uninstall (from the
// thread that took the port over) then gives it up.
TEST_F(PortOwners, ATakenOverPortIgnoresTheRemovedDriversLateUninstallOnly) {
  ASSERT_TRUE(AsyncInstallEx(kPort, PS_STD, "38400/8/n/1", nullptr));
  TaskState old_owner;
  start_task(late_uninstall, &old_owner);
  old_owner.self = task_;
  comasync_port_owner_gone(kPort);
  ASSERT_TRUE(AsyncInstallEx(kPort, PS_STD, "9600/8/n/1", nullptr)) << "the next model takes the port over";
  ASSERT_TRUE(AsyncInstalled(kPort));
  old_owner.step = 1;
  ASSERT_TRUE(wait_until([&] { return old_owner.step.load() == 2; }));
  EXPECT_TRUE(AsyncInstalled(kPort)) << "the removed driver's late uninstall took the new owner's port";
  exec_task_delete(task_);
  EXPECT_TRUE(AsyncUninstall(kPort));
  EXPECT_FALSE(AsyncInstalled(kPort)) << "the new owner's own uninstall was swallowed";
}

// A port whose owner gave it up in time is no take-over: nothing is owed.
TEST_F(PortOwners, AnOwnerThatGaveThePortUpInTimeOwesNothing) {
  ASSERT_TRUE(AsyncInstallEx(kPort, PS_STD, "38400/8/n/1", nullptr));
  ASSERT_TRUE(AsyncUninstall(kPort));
  comasync_port_owner_gone(kPort);
  ASSERT_TRUE(AsyncInstallEx(kPort, PS_STD, "9600/8/n/1", nullptr));
  EXPECT_TRUE(AsyncUninstall(kPort));
  EXPECT_FALSE(AsyncInstalled(kPort));
}

}  // namespace
}  // namespace serialtest

}  // namespace QMX_UNITY_ID
