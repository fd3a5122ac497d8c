// Read-write semaphores: recursion, exclusion, the lock-order check, the level
// stack limit, hold counts for every thread number, and the bookkeeping reports.
#include "exec/rws.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "exec/handle.h"
#include "exec/thread.h"
#include "exec_test_util.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/screen.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;

// Holds set-up that the tests share. It runs in the parent process, so children forked by
// run_in_child start with the modules already initialised and need no set-up of their own.
class RwsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    debug_init();
    scr_init(0);
    rws_module_init();
  }
};

// Google Test sets up global environments in the order of registration, and these two initialisers
// run top to bottom, so RootEnvironment is set up before RwsEnvironment. The framework takes
// ownership of both objects, so nothing here deletes them.
[[maybe_unused]] ::testing::Environment* const g_root_env =
    ::testing::AddGlobalTestEnvironment(new exectest::RootEnvironment);
[[maybe_unused]] ::testing::Environment* const g_rws_env = ::testing::AddGlobalTestEnvironment(new RwsEnvironment);

// Counts matches that don't overlap, because each search resumes behind the previous match: "aa"
// in "aaaa" counts 2, at positions 0 and 2. The needle must not be empty, since the search
// advances by its length.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

// A semaphore set up for one test and released at its end.
class Semaphore {
 public:
  Semaphore(const char* name, BYTE level) { rws_init(&rws_, name, level); }
  ~Semaphore() { rws_uninit(&rws_); }
  // A copy would hold the same handles, and both destructors would then pass them to rws_uninit.
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  RW_SEMAPHORE* get() { return &rws_; }

 private:
  RW_SEMAPHORE rws_;
};

// Runs body in a child with the fatal switch off and the order check on.
qmxtest::ChildResult with_check(const std::function<void()>& body) {
  // The two switches are set inside the child, so the parent's values stay as they were. With
  // error_fatal off, an order violation is reported and body goes on, which lets a test count
  // reports and look at the state afterwards.
  return run_in_child([&] {
    error_fatal = FALSE;
    lock_level_error_detect = TRUE;
    body();
    lock_level_error_detect = FALSE;
  });
}

// True when another thread finds the semaphore's mutex taken.
bool held_elsewhere(RW_SEMAPHORE* rws) {
  // The probe needs its own thread because the mutex lets its owner take it again; asked from the
  // holding thread, the wait would succeed. The start value WAIT_FAILED makes a probe that never
  // got an answer count as not held.
  DWORD rc = WAIT_FAILED;
  std::thread t([&] {
    rc = __WaitForSingleObject(rws->semaphore, 20, __FILE__, __LINE__);
    // A probe that got the mutex must give it back in the same thread, since ownership belongs to
    // the thread that waited.
    if (rc == WAIT_OBJECT_0) ReleaseMutex(rws->semaphore);
  });
  t.join();
  // Only a timeout counts as held. The join above makes this read of rc well ordered after the
  // write in the thread.
  return rc == WAIT_TIMEOUT;
}

TEST(Rws, ThreeNestedTakesByOneThreadBlockOthersUntilAllReleased) {
  Semaphore s("nested", 40);
  RW_SEMAPHORE* rws = s.get();
  // Both kinds of take nest in one thread, in mixed order, and each one needs its own release.
  rws_lock(rws);
  rws_lockw(rws);
  rws_lock(rws);  // neither take blocks its own holder

  std::atomic<bool> acquired{false};
  std::thread other([&] {
    rws_lockw(rws);
    acquired = true;
    rws_unlockw(rws);
  });
  // Gives the other thread time to reach its blocking call. On a slow machine the check after it
  // merely proves less; it can't fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);
  rws_unlock(rws);
  rws_unlockw(rws);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired) << "released after two of three releases";
  rws_unlock(rws);
  // The join returns only once the other thread has obtained and released the semaphore, so no
  // further sleep is needed before the final check.
  other.join();
  EXPECT_TRUE(acquired);
}

// N threads increment a plain counter under one semaphore, with the order check
// off and on; the total must be exact.
class RwsCounter : public ::testing::TestWithParam<bool> {};

TEST_P(RwsCounter, ThreadsIncrementingUnderOneSemaphoreEndExact) {
  const bool check = GetParam();
  auto r = run_in_child([&] {
    // Set before any thread starts, so all eight run with one setting for their whole life.
    lock_level_error_detect = check ? TRUE : FALSE;
    RW_SEMAPHORE rws;
    rws_init(&rws, "counter", 50);
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int k = 0; k < kRounds; ++k) {
          // Thread number and round together pick the kind of take, so at any moment some threads
          // use rws_lock and others rws_lockw. The exact total therefore needs the two kinds to
          // exclude each other, as well as themselves.
          if ((k + i) % 2)
            rws_lock(&rws);
          else
            rws_lockw(&rws);
          // Reading and writing in separate steps leaves a gap in which a second thread could read
          // the same value. Without exclusion, two threads that both see 41 would both store 42
          // and one increment would be lost.
          long seen = counter;
          counter = seen + 1;
          // The same release serves both kinds of take here.
          rws_unlock(&rws);
        }
      });
    }
    for (auto& t : threads) t.join();
    // The child has its own copy of memory, so the result travels back to the parent as text. The
    // marker keeps it apart from any report in the same output.
    printf("\n<counter=%ld>", counter);
    fflush(stdout);
  });
  ASSERT_TRUE(r.exited) << r.output;
  // 8 threads times 2000 rounds gives 16000.
  EXPECT_NE(std::string::npos, r.output.find("<counter=16000>")) << r.output;
  EXPECT_EQ(0u, count_of(r.output, "FATAL")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(CheckOffAndOn, RwsCounter, ::testing::Bool());

// Order check: the levels of the semaphores taken, in order (released in reverse),
// and the violation report expected, if any.
struct OrderCase {
  // Also serves as the name of the test case, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::vector<BYTE> levels;
  const char* report;  // null: no report
};

class RwsOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RwsOrder, ReportsOnlyALowerLevelNotHeld) {
  const OrderCase& c = GetParam();
  auto r = with_check([&] {
    std::vector<RW_SEMAPHORE> sems(c.levels.size());
    for (size_t i = 0; i < sems.size(); ++i) rws_init(&sems[i], "order", c.levels[i]);
    for (auto& s : sems) rws_lock(&s);
    // Every lock is obtained, violation or not.
    bool all_held = true;
    // Two views of each hold: rws_locked asks for the calling thread, held_elsewhere asks the
    // mutex from another thread. The && stops at the first semaphore that fails, and all_held then
    // stays false.
    for (auto& s : sems) all_held = all_held && rws_locked(&s) && held_elsewhere(&s);
    printf("\n<held=%d>", all_held ? 1 : 0);
    // The index is compared before it is decremented, so three semaphores are released as 2, 1, 0
    // and the unsigned counter is never used below zero.
    for (size_t i = sems.size(); i-- > 0;) rws_unlock(&sems[i]);
    fflush(stdout);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("<held=1>")) << r.output;
  if (c.report) {
    // The report names the file that took the lock, not rws.cpp, so a violation can be traced to
    // its caller.
    EXPECT_EQ(1u, count_of(r.output, std::string("FATAL: rws_test.cpp-")));
    EXPECT_EQ(1u, count_of(r.output, c.report)) << r.output;
  } else {
    EXPECT_EQ(0u, count_of(r.output, "FATAL")) << r.output;
  }
}

// Reports print levels in hexadecimal: 48 is 0x30, 16 is 0x10, 80 is 0x50. In held_level_again the
// third semaphore is a different object of level 16, and it passes because that level is already
// held; the rule goes by level, not by object. In lower_than_top_not_held, 48 is above the first
// level but below the highest one, 80, and is reported against that.
INSTANTIATE_TEST_SUITE_P(
    Cases, RwsOrder,
    ::testing::Values(OrderCase{"lower_after_higher", {48, 16}, "locklvl cur=0x30 new=0x10"},
                      OrderCase{"rising", {16, 48, 80}, nullptr}, OrderCase{"equal_levels", {48, 48, 48}, nullptr},
                      OrderCase{"held_level_again", {16, 48, 16}, nullptr},
                      OrderCase{"lower_than_top_not_held", {16, 80, 48}, "locklvl cur=0x50 new=0x30"}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(Rws, The257thNestedHoldReportsThreadLockLevel) {
  auto r = with_check([] {
    RW_SEMAPHORE rws;
    rws_init(&rws, "deep", 60);
    // Fills the level stack to its last entry; the take after the marker is the first one with no
    // room.
    for (int i = 0; i < 256; ++i) rws_lock(&rws);
    printf("\n<after256>");
    fflush(stdout);
    rws_lock(&rws);
    printf("\n<after257>");
    // The hold count keeps all 257 holds: still held after 256 releases.
    for (int i = 0; i < 256; ++i) rws_unlock(&rws);
    printf("\n<locked=%d>", static_cast<int>(rws_locked(&rws)));
    rws_unlock(&rws);
    // The unrecorded hold's release took no entry of another lock: the stack is
    // empty exactly when every hold is released.
    printf("\n<locked=%d put=%d>", static_cast<int>(rws_locked(&rws)),
           rws_thread_lock_level[FindCurrentThreadId()].put);
    fflush(stdout);
  });
  ASSERT_TRUE(r.exited) << r.output;
  // The markers cut the output into phases, so the report can be tied to the take that caused it.
  const size_t at256 = r.output.find("<after256>");
  const size_t at257 = r.output.find("<after257>");
  ASSERT_NE(std::string::npos, at257) << r.output;
  EXPECT_EQ(std::string::npos, r.output.substr(0, at256).find("FATAL"));
  // The report has to lie between the two markers, which means the 257th take raised it. The total
  // of one checked at the end then shows that none of the 257 releases added another.
  EXPECT_EQ(1u, count_of(r.output.substr(at256, at257 - at256), "Thread lock level")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("<locked=1>"));
  EXPECT_NE(std::string::npos, r.output.find("<locked=0 put=0>"));
  EXPECT_EQ(1u, count_of(r.output, "FATAL: ")) << r.output;
}

TEST(Rws, TwoHundredFiftySixHoldsOfOneSemaphoreKeepAnExactCount) {
  // 256 nested holds fill the level stack exactly; the per-semaphore count must
  // not wrap, so rws_locked stays TRUE until the last release.
  auto r = with_check([] {
    // Why 256: a count kept in eight bits would wrap to 0 at the last take, and rws_locked would
    // answer FALSE with every hold still in place.
    RW_SEMAPHORE rws;
    rws_init(&rws, "full", 60);
    for (int i = 0; i < 256; ++i) rws_lock(&rws);
    int held_throughout = 1;
    for (int i = 0; i < 256; ++i) {
      // Checked before each release, with 256 holds down to 1. The &= keeps a single FALSE answer
      // in the result for good.
      held_throughout &= rws_locked(&rws) ? 1 : 0;
      rws_unlock(&rws);
    }
    printf("\n<held=%d end=%d>", held_throughout, static_cast<int>(rws_locked(&rws)));
    fflush(stdout);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("<held=1 end=0>")) << r.output;
  EXPECT_EQ(0u, count_of(r.output, "FATAL")) << r.output;
}

TEST(Rws, ReleaseWithoutHoldGivesThreeEmptyFatalReports) {
  // Since with_check turns error_fatal off, the release goes on past its first report and all
  // three can be counted.
  auto r = with_check([] {
    RW_SEMAPHORE rws;
    rws_init(&rws, "unheld", 70);
    rws_unlock(&rws);
    fflush(stdout);
  });
  ASSERT_TRUE(r.exited) << r.output;
  // Missing hold (caller), empty level stack (this module), failed release (caller).
  EXPECT_EQ(3u, count_of(r.output, "FATAL: ")) << r.output;
  EXPECT_EQ(2u, count_of(r.output, "FATAL: rws_test.cpp-")) << r.output;
  EXPECT_EQ(1u, count_of(r.output, "FATAL: rws.cpp-")) << r.output;
}

TEST(Rws, LockedFollowsHoldCountsOnlyWithTheCheckOn) {
  // This test runs in the parent process, not in a child, so it works on the switch that later
  // tests also see.
  Semaphore s("locked", 90);
  RW_SEMAPHORE* rws = s.get();
  rws_lock(rws);
  EXPECT_FALSE(rws_locked(rws)) << "not recorded while the check is off";
  rws_unlock(rws);

  // Switched on only while nothing is held. A hold taken with the check off isn't recorded, so
  // releasing it with the check on would find no hold to take away.
  lock_level_error_detect = TRUE;
  EXPECT_FALSE(rws_locked(rws));
  rws_lockw(rws);
  EXPECT_TRUE(rws_locked(rws));
  rws_lock(rws);
  // One of two holds goes; the semaphore still counts as locked until the second release,
  // whichever kind of take came first.
  rws_unlock(rws);
  EXPECT_TRUE(rws_locked(rws));
  rws_unlockw(rws);
  EXPECT_FALSE(rws_locked(rws));
  // Puts back the setting for the tests that follow. The EXPECT checks above don't leave the
  // function on failure, so this line is still reached.
  lock_level_error_detect = FALSE;
}

TEST(Rws, NamesAndLevelsAreSetUp) {
  struct NameCase {
    const char* name;
    WORD number;
    const char* expected;
  };
  const NameCase cases[] = {
      {"object_lock-", 7, "object_lock-7"},
      {"gpi_port_lock-", 131, "gpi_port_lock-131"},
      {"a_rather_long_semaphore_name", 12, "a_rather_long_semap"},  // cut to 19 characters
  };
  for (const NameCase& c : cases) {
    RW_SEMAPHORE rws;
    // The number is appended in decimal before the cut, so in the third case both the end of the
    // name and the 12 are lost.
    rws_init2(&rws, c.name, c.number, 143);
    // Larger than the 19 characters kept, so the cut seen below comes from the semaphore's set-up
    // and not from this buffer.
    char name[64];
    EtsGetDebugName_ex(rws.semaphore, name, sizeof name);
    EXPECT_STREQ(c.expected, name);
    // The second kernel object of the semaphore carries the same name as the first.
    EtsGetDebugName_ex(rws.csr, name, sizeof name);
    EXPECT_STREQ(c.expected, name);
    EXPECT_EQ(143, rws.lock_level);
    rws_uninit(&rws);
  }
}

TEST(Rws, CriticalSectionLevelsJoinTheOrderCheck) {
  auto r = with_check([] {
    RW_SEMAPHORE rws;
    rws_init(&rws, "store", 143);
    CRITICAL_SECTION cs;
    // Level 259 is 0x103 and doesn't fit in the byte that a semaphore's level uses, so sections
    // can rank above every semaphore.
    InitializeCriticalSection(&cs, 259);
    // A section above every semaphore level may be entered while one is held.
    rws_lock(&rws);
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    rws_unlock(&rws);
    // Separates the permitted order from the forbidden one, so that the first half can be searched
    // for reports alone.
    printf("\n<first-done>");
    fflush(stdout);
    // Taking the semaphore inside the section breaks the order.
    EnterCriticalSection(&cs);
    rws_lock(&rws);
    rws_unlock(&rws);
    LeaveCriticalSection(&cs);
    fflush(stdout);
  });
  ASSERT_TRUE(r.exited) << r.output;
  const size_t first = r.output.find("<first-done>");
  ASSERT_NE(std::string::npos, first) << r.output;
  EXPECT_EQ(std::string::npos, r.output.substr(0, first).find("FATAL")) << r.output;
  // Section level 259 prints as 0x103 and semaphore level 143 as 0x8f.
  EXPECT_EQ(1u, count_of(r.output, "locklvl cur=0x103 new=0x8f")) << r.output;
}

TEST(Rws, LockCheckOfOtherLocksUsesTheRawReport) {
  auto r = with_check([] {
    // Calls the check directly, with no semaphore behind it: the level is all it gets besides the
    // caller's file and line.
    _rws_lock_check(48, __FILE__, __LINE__);
    _rws_lock_check(16, __FILE__, __LINE__);
    _rws_lock_uncheck(__FILE__, __LINE__);
    _rws_lock_uncheck(__FILE__, __LINE__);
    fflush(stdout);
  });
  ASSERT_TRUE(r.exited) << r.output;
  // The search is case-sensitive, so this lower-case line and the upper-case report below are
  // counted separately. One violation gives one of each.
  EXPECT_EQ(1u, count_of(r.output, "\nfatal: locklevels current=0x30 new=0x10")) << r.output;
  EXPECT_EQ(1u, count_of(r.output, "FATAL: rws_test.cpp-")) << r.output;
}

TEST(Rws, LockCheckOfLevelZeroIsFatal) {
  // The order check stays off here, and level 0 is still reported. With error_fatal off the child
  // carries on to its marker.
  auto off = run_in_child([] {
    error_fatal = FALSE;
    _rws_lock_check(0, __FILE__, __LINE__);
    printf("\n<went-on>");
    fflush(stdout);
  });
  ASSERT_TRUE(off.exited);
  EXPECT_EQ(1u, count_of(off.output, "FATAL: rws.cpp-")) << off.output;
  EXPECT_NE(std::string::npos, off.output.find("<went-on>"));

  // With the order check on, the same call stops the program even though error_fatal is off, so
  // the marker must be missing.
  auto on = with_check([] {
    _rws_lock_check(0, __FILE__, __LINE__);
    printf("\n<went-on>");
    fflush(stdout);
  });
  EXPECT_EQ(std::string::npos, on.output.find("<went-on>")) << on.output;
  EXPECT_NE(std::string::npos, on.output.find("FATAL ERROR !!!!! STOPPING")) << on.output;
}

TEST(Rws, HoldCountsCoverThreadNumbersAbove1023) {
  auto r = with_check([] {
    // Use up thread numbers so that the next thread is numbered above 1100.
    for (int i = 0; i < 1100; ++i) {
      // The numbers are never given back; they vanish with the child, which is why this must not
      // run in the parent.
      DWORD no = _make_handle(TRUE, __FILE__, __LINE__);
      get_handle_info2(no)->object_type = W32OT_THREAD;
    }
    RW_SEMAPHORE rws;
    rws_init(&rws, "high", 100);
    std::thread t([&] {
      // A std::thread has no handle until it asks for one, so this call gives it the next free
      // number, above the 1100 used up.
      const DWORD no = GetCurrentThreadId();
      rws_lock(&rws);
      int locked = static_cast<int>(rws_locked(&rws));
      int stack = rws_thread_lock_level[no].put;
      rws_unlock(&rws);
      int after = static_cast<int>(rws_locked(&rws));
      // Nothing outside the hold counts of `read` was written.
      bool clean = true;
      // Relies on rws_init leaving these counts at zero, so a store to the wrong place in the
      // structure would show as a non-zero value.
      for (DWORD i = 0; i < RWS_THREAD_SLOTS; ++i) clean = clean && rws.write.threadlog[i] == 0;
      clean = clean && rws.read.threads == 0 && rws.read.calls == 0;
      // The exact number can vary, so only its range is printed: "high" means above 1100 and below
      // 2048.
      printf("\n<no=%s locked=%d stack=%d after=%d clean=%d>", no > 1100 && no < 2048 ? "high" : "low", locked, stack,
             after, clean ? 1 : 0);
      fflush(stdout);
    });
    t.join();
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("<no=high locked=1 stack=1 after=0 clean=1>")) << r.output;
  EXPECT_EQ(0u, count_of(r.output, "Thread ID overflow")) << r.output;
}

TEST(Rws, ModuleInitSetsUpReaderPreferringLocks) {
  // Readers share the POSIX locks; a second reader gets in while one holds it.
  for (pthread_rwlock_t* lock : {&eval_rwlock, &dbgpage_rwlock, &sdvobj_rwlock}) {
    ASSERT_EQ(0, pthread_rwlock_rdlock(lock));
    // -1 is neither success nor an error number, so a thread that never ran can't look like a
    // pass.
    std::atomic<int> rc{-1};
    std::thread t([&] {
      // The try form returns at once, so a lock that shut out the second reader would fail the
      // test instead of hanging it.
      rc = pthread_rwlock_tryrdlock(lock);
      if (rc == 0) pthread_rwlock_unlock(lock);
    });
    t.join();
    EXPECT_EQ(0, rc.load());
    // The reader is still inside, so a writer must be turned away with EBUSY.
    EXPECT_EQ(EBUSY, pthread_rwlock_trywrlock(lock));
    pthread_rwlock_unlock(lock);
  }
  int kind = -1;
  pthread_rwlockattr_getkind_np(&rwlock_attr, &kind);
  EXPECT_EQ(PTHREAD_RWLOCK_PREFER_READER_NP, kind);
  RW_SEMAPHORE rws;
  rws_init3(&rws, "sdv_type-", 5, 143);
  // The number 5 given to rws_init3 is also the index of the POSIX lock that goes with the
  // semaphore.
  EXPECT_EQ(0, pthread_rwlock_rdlock(&rwlock[5]));
  pthread_rwlock_unlock(&rwlock[5]);
  rws_uninit(&rws);
}

}  // namespace

}  // namespace QMX_UNITY_ID
