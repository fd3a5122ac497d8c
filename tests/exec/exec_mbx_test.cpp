// Mailboxes: the last post before a pend wins, one wake-up for several posts,
// counting mailboxes, time-outs that still copy the last value, the elapsed time,
// a pend woken from another thread, the wait event counters, and the
// mailbox-held mutexes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "exec/exec.h"
#include "exec_fixture.h"

namespace QMX_UNITY_ID {

namespace {

using exectest::ExecTest;

class ExecMbxTest : public ExecTest {
 protected:
  // The base comes first, so that the mailbox is made on the fresh executive; TearDown goes the
  // other way round and deletes the mailbox before the base restores the settings.
  void SetUp() override {
    ExecTest::SetUp();
    exec_mailbox_setup(&mbx_);
  }
  void TearDown() override {
    exec_mailbox_delete(&mbx_);
    ExecTest::TearDown();
  }
  static MAILBOX_DATA word(WORD w) {
    // Value-initialised, so the bytes outside the word are not left indeterminate.
    MAILBOX_DATA d{};
    d.word = w;
    return d;
  }
  MAILBOX mbx_{};
};

TEST_F(ExecMbxTest, ASecondPostBeforeThePendReplacesTheFirst) {
  EXPECT_EQ(exec_mailbox_post(word(11), &mbx_), RET_OK);
  EXPECT_EQ(exec_mailbox_post(word(22), &mbx_), RET_OK);
  MAILBOX_DATA got{};
  EXPECT_EQ(exec_mailbox_pend(&got, &mbx_, 1000), RET_OK);
  EXPECT_EQ(got.word, 22) << "the last post wins";
  // The two posts woke the reader once: the next pend waits and times out, and it
  // still hands over the value last posted.
  got.word = 0;
  EXPECT_EQ(exec_mailbox_pend(&got, &mbx_, 30), EXEC_RET_TIMEOUT);
  EXPECT_EQ(got.word, 22);
  EXPECT_EQ(exec_mailbox_pend(nullptr, &mbx_, 10), EXEC_RET_TIMEOUT) << "a null destination is allowed";
}

TEST_F(ExecMbxTest, TheWholeEightBytesTravel) {
  MAILBOX_DATA d{};
  d.w_array[0] = 0x1234;
  d.w_array[1] = 0x5678;
  int target = 0;
  d.dptr = &target;
  exec_mailbox_post(d, &mbx_);
  MAILBOX_DATA got{};
  EXPECT_EQ(exec_mailbox_pend(&got, &mbx_, 1000), RET_OK);
  EXPECT_EQ(got.dptr, &target);
  // Compares the whole object, so bytes that the pointer comparison does not cover count as well.
  EXPECT_EQ(memcmp(&got, &d, sizeof d), 0);
}

// Five posts to a mailbox with maximum 3 leave three wake-ups and the single value 5. Three pends
// therefore succeed, each with 5, and the fourth times out.
TEST_F(ExecMbxTest, ACountingMailboxKeepsOneWakeUpPerPostUpToItsMaximum) {
  MAILBOX counting{};
  exec_mailbox_setup2(&counting, 3);
  for (WORD i = 1; i <= 5; ++i) exec_mailbox_post(word(i), &counting);
  MAILBOX_DATA got{};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(exec_mailbox_pend(&got, &counting, 100), RET_OK) << "pend " << i;
    EXPECT_EQ(got.word, 5);
  }
  EXPECT_EQ(exec_mailbox_pend(&got, &counting, 20), EXEC_RET_TIMEOUT);
  exec_mailbox_delete(&counting);
  EXPECT_EQ(counting.handle, nullptr);
}

TEST_F(ExecMbxTest, APendWithoutEndIsWokenByAPostFromAnotherThread) {
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    exec_mailbox_post(word(7), &mbx_);
  });
  MAILBOX_DATA got{};
  // A time-out of 0 means waiting without end. The poster's delay lets the pend start first, but
  // an earlier post would keep its wake-up and the result would be the same.
  EXPECT_EQ(exec_mailbox_pend(&got, &mbx_, 0), RET_OK);
  poster.join();
  EXPECT_EQ(got.word, 7);
}

TEST_F(ExecMbxTest, Pend2StoresTheTimeSpentOnTheExecutiveClock) {
  use_fake_clock(70000);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The clock moves from 70000 to 70321 before the post, so the woken pend reads 321. The sleep
    // before it gives the pend time to note its start.
    exectest::g_fake_tick += 321;
    exec_mailbox_post(word(1), &mbx_);
  });
  LONG elapsed = -1;
  EXPECT_EQ(exec_mailbox_pend2(nullptr, &mbx_, 0, &elapsed), RET_OK);
  poster.join();
  EXPECT_EQ(elapsed, 321);
  EXPECT_EQ(exec_mailbox_pend2(nullptr, &mbx_, 10, nullptr), EXEC_RET_TIMEOUT);
}

// Slots 0 and 1 count start and end of exec_mailbox_pend, slots 2 and 3 those of
// exec_mailbox_pend2. Nothing is posted, so a pend that times out counts its end too. The
// differences are taken as bytes and survive a wrap.
TEST_F(ExecMbxTest, PendsCountTheirStartAndEndForTheCallingThread) {
  const DWORD me = FindCurrentThreadId();
  ASSERT_LT(me, EXEC_THREAD_IDS);
  const BYTE* c = exec_task_debug[me];
  const BYTE before[4] = {c[0], c[1], c[2], c[3]};
  exec_mailbox_pend(nullptr, &mbx_, 1);
  exec_mailbox_pend2(nullptr, &mbx_, 1, nullptr);
  exec_mailbox_pend2(nullptr, &mbx_, 1, nullptr);
  EXPECT_EQ(static_cast<BYTE>(c[0] - before[0]), 1);
  EXPECT_EQ(static_cast<BYTE>(c[1] - before[1]), 1);
  EXPECT_EQ(static_cast<BYTE>(c[2] - before[2]), 2);
  EXPECT_EQ(static_cast<BYTE>(c[3] - before[3]), 2);
}

TEST_F(ExecMbxTest, TheSemaphoreCarriesTheGivenName) {
  exec_mailbox_set_name(&mbx_, "port7 mailbox");
  char name[64];
  EtsGetDebugName_ex(mbx_.handle, name, sizeof name);
  EXPECT_STREQ(name, "port7 mailbox");
}

TEST_F(ExecMbxTest, AMailboxHeldMutexExcludesOtherThreads) {
  MAILBOX holder{};
  exec_mutex_setup(&holder);
  ASSERT_NE(holder.handle, nullptr);
  int inside = 0;
  int most = 0;
  // The plain ints are touched by the threads only while they hold the mutex. If both were inside
  // at once, inside could reach 2 and most would keep it. It is read only after both joins.
  auto worker = [&] {
    for (int i = 0; i < 200; ++i) {
      exec_mutex_enter(&holder);
      most = std::max(most, ++inside);
      --inside;
      exec_mutex_exit(&holder);
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(most, 1);
  exec_mutex_delete(&holder);
  EXPECT_EQ(holder.handle, nullptr);
}

}  // namespace

}  // namespace QMX_UNITY_ID
