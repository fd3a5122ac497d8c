// Handle table and synchronisation objects: numbering, recursion, the semaphore
// maximum, critical-section misuse and the debug-log write gate.
#include "exec/handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "exec/rws.h"
#include "exec/thread.h"
#include "exec_test_util.h"
#include "platform/report.h"

namespace QMX_UNITY_ID {

namespace {

using exectest::in_fresh_process;
using exectest::run_fresh;
using qmxtest::run_in_child;

// Registered during static initialisation, since googletest must have its environments before the
// tests are run. It takes ownership of the object and calls its SetUp ahead of the first test.
// Nothing reads the pointer; it exists so that the call is made.
[[maybe_unused]] ::testing::Environment* const g_root_env =
    ::testing::AddGlobalTestEnvironment(new exectest::RootEnvironment);

DWORD no_of(HANDLE h) { return win32_handle_no(h); }

// ---- Numbering, in a process of its own ----

TEST(HandleFresh, NumbersAfterLoad) {
  // In an ordinary run earlier tests have already used and freed numbers, so the exact values
  // below hold only in the child that run_fresh starts with the environment variable set.
  if (!in_fresh_process()) GTEST_SKIP() << "runs through HandleNumbering.FreshProcess";
  // The main thread is thread handle 1, listed at program load.
  EXPECT_EQ(1u, FindCurrentThreadId());
  // Thread numbers and object numbers never mix: no object below 2048.
  for (DWORD n = 1; n < 2048; ++n) {
    // get_handle_info2 looks a record up by number, get_handle_info by handle. A number not yet
    // handed out reads W32OT_NULL, which differs from the W32OT_RESERVED of a closed one.
    handle_object kind = get_handle_info2(n)->object_type;
    ASSERT_TRUE(kind == W32OT_NULL || kind == W32OT_THREAD) << n;
  }
  // Objects are numbered from 2048 upward: whatever other modules made at load
  // holds 2048, 2049 ... without a gap, and ours come next.
  DWORD next = 2048;
  while (get_handle_info2(next)->object_type != W32OT_NULL) ++next;
  // Makes sure that next is the end of the used range and not a hole in it. With a used number
  // just above, the expectations of next + 1 to next + 3 would not hold.
  for (DWORD n = next; n < next + 64; ++n) ASSERT_EQ(W32OT_NULL, get_handle_info2(n)->object_type) << n;
  HANDLE a = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateSemaphore(nullptr, 0, 1, nullptr);
  HANDLE c = CreateMutex(nullptr, FALSE, nullptr);
  EXPECT_EQ(next, no_of(a));
  EXPECT_EQ(next + 1, no_of(b));
  EXPECT_EQ(next + 2, no_of(c));
  // Freed numbers come back last-freed-first.
  CloseHandle(a);
  // Closing a and then c leaves c's number, next + 2, on top of the freed ones and a's number,
  // next, below it. b stays open and keeps next + 1.
  CloseHandle(c);
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs, 0);
  // Critical sections draw from the same numbers as events, semaphores and mutexes, so this one
  // gets the number c gave up.
  EXPECT_EQ(next + 2, no_of(cs));
  HANDLE d = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(next, no_of(d));
  // Both freed numbers are in use again by now, so numbering goes on after the highest one used,
  // at next + 3.
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(next + 3, no_of(e));
  // Thread numbers go up from the main thread's; a freed one is handed out again first.
  auto nothing = [](void*) -> void* { return nullptr; };
  HANDLE t1 = __beginthreadex(nullptr, 0, nothing, nullptr, 0, nullptr, nullptr, 0);
  HANDLE t2 = __beginthreadex(nullptr, 0, nothing, nullptr, 0, nullptr, nullptr, 0);
  EXPECT_GT(no_of(t1), 1u);
  EXPECT_EQ(no_of(t1) + 1, no_of(t2));
  // The join has to come before CloseHandle, because closing zero-fills the record that pthread_id
  // is read from.
  pthread_join(get_handle_info(t1)->pthread_id, nullptr);
  pthread_join(get_handle_info(t2)->pthread_id, nullptr);
  CloseHandle(t1);
  CloseHandle(t2);
  HANDLE t3 = __beginthreadex(nullptr, 0, nothing, nullptr, 0, nullptr, nullptr, 0);
  // t2 was closed after t1, so its number is the one handed out first.
  EXPECT_EQ(no_of(t2), no_of(t3));
  pthread_join(get_handle_info(t3)->pthread_id, nullptr);
  CloseHandle(t3);
}

TEST(HandleNumbering, FreshProcess) {
  // A skipped test would not count as success here: run_fresh wants exit status 0 and also the
  // line saying that one test passed.
  auto r = run_fresh("HandleFresh.NumbersAfterLoad");
  EXPECT_TRUE(r.passed) << r.output;
}

TEST(HandleNumbering, ThreadAndObjectRangesNeverMix) {
  std::vector<HANDLE> objects;
  for (int i = 0; i < 64; ++i) objects.push_back(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  for (HANDLE h : objects) {
    EXPECT_GE(no_of(h), 2048u);
    EXPECT_LT(no_of(h), 32768u);
    EXPECT_EQ(W32OT_EVENT, get_handle_info(h)->object_type);
  }
  // A thread's own id is its handle number, so it can be passed to get_handle_info2 and lies in
  // the range below 2048.
  DWORD self = _GetCurrentThreadId(__FILE__, __LINE__);
  EXPECT_GE(self, 1u);
  EXPECT_LT(self, 2048u);
  EXPECT_EQ(W32OT_THREAD, get_handle_info2(self)->object_type);
  for (HANDLE h : objects) {
    CloseHandle(h);
    // A closed record is zero-filled.
    EXPECT_EQ(W32OT_RESERVED, get_handle_info(h)->object_type);
  }
}

TEST(HandleNumbering, CreatorPositionIsStored) {
  // The create call records the position of its caller. The + 1 stands for the very next line, so
  // the CreateSemaphore call must stay directly below this one, with nothing put between them.
  const int line = __LINE__ + 1;
  HANDLE h = CreateSemaphore(nullptr, 0, 3, nullptr);
  EXPECT_STREQ(__FILE__, get_handle_info(h)->cfile);
  EXPECT_EQ(line, get_handle_info(h)->line);
  CloseHandle(h);
}

// ---- Recursion: two takes need two releases ----

// Starts a thread that takes the object and reports when it has it.
struct Contender {
  // Set after take returns and before give runs, so true means that the object really was
  // obtained. Atomic because the test thread reads it while the contender runs.
  std::atomic<bool> got{false};
  std::thread thread;
  template <typename Take, typename Give>
  void start(Take take, Give give) {
    // The thread holds this, and the callers' lambdas hold references to the object under test.
    // The Contender and that object must therefore stay in place until the thread is joined.
    thread = std::thread([this, take, give] {
      take();
      got = true;
      give();
    });
  }
};

TEST(Recursion, CriticalSectionTakenTwiceNeedsTwoLeaves) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs, 0);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  Contender other;
  other.start([&] { EnterCriticalSection(&cs); }, [&] { LeaveCriticalSection(&cs); });
  // Gives the contender time to start and block. On a slow machine the check may prove less, but a
  // correct section cannot fail it, since got stays false while the section is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(other.got);
  LeaveCriticalSection(&cs);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(other.got) << "one leave released a section entered twice";
  LeaveCriticalSection(&cs);
  // The join returns only after the contender has entered and left, so the section is free when it
  // is deleted.
  other.thread.join();
  EXPECT_TRUE(other.got);
  DeleteCriticalSection(&cs);
}

TEST(Recursion, MutexOwnedAtCreationAndTakenAgainNeedsTwoReleases) {
  // TRUE gives the creating thread its first take and the wait below adds a second, which is why
  // two releases are needed before the contender gets through.
  HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
  ASSERT_NE(nullptr, m);
  // The creator owns it and may take it again without blocking.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));
  Contender other;
  // The contender releases on its own thread, as ownership requires. Its INFINITE wait ends only
  // through the second release further down.
  other.start([&] { EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, INFINITE)); },
              [&] { EXPECT_TRUE(ReleaseMutex(m)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(other.got);
  EXPECT_TRUE(ReleaseMutex(m));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(other.got);
  EXPECT_TRUE(ReleaseMutex(m));
  other.thread.join();
  EXPECT_TRUE(other.got);
  CloseHandle(m);
}

TEST(Recursion, ReleaseMutexByNonOwnerFails) {
  HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
  // The child process lets the printed error text be collected in r.output. The release runs on an
  // extra thread because the creating thread is the owner and would succeed.
  auto r = run_in_child([&] {
    std::thread t([&] { printf("\nresult=%u", ReleaseMutex(m)); });
    t.join();
  });
  EXPECT_NE(std::string::npos, r.output.find("ReleaseMutex error No.")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nresult=0")) << r.output;
  // The refused release took nothing away: the owner still holds its one take, and a single
  // release succeeds.
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

// ---- Semaphore maximum ----

struct SemCase {
  // Becomes part of the generated test name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  LONG initial;
  LONG maximum;
  int releases;
  int accepted;  // releases that return TRUE
};

// Each release adds one, so accepted is the smaller of releases and maximum - initial. For
// room_for_three that is 5 - 2 = 3 of the 6 releases, leaving the count at 2 + 3 = 5.
const SemCase kSemCases[] = {
    {"full_at_one", 1, 1, 1, 0},
    {"empty_to_one", 0, 1, 3, 1},
    {"room_for_three", 2, 5, 6, 3},
    {"full_at_five", 5, 5, 2, 0},
};

class SemaphoreMaximum : public ::testing::TestWithParam<SemCase> {};

TEST_P(SemaphoreMaximum, ReleasesStopAtTheMaximum) {
  const SemCase& c = GetParam();
  HANDLE s = CreateSemaphore(nullptr, c.initial, c.maximum, nullptr);
  ASSERT_NE(nullptr, s);
  int accepted = 0;
  for (int i = 0; i < c.releases; ++i) accepted += ReleaseSemaphore(s, 1, nullptr) ? 1 : 0;
  EXPECT_EQ(c.accepted, accepted);
  EXPECT_EQ(c.initial + c.accepted, GetSemaphore(s));
  CloseHandle(s);
}

INSTANTIATE_TEST_SUITE_P(Cases, SemaphoreMaximum, ::testing::ValuesIn(kSemCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fault guarded: the maximum check and the post were separate steps, so
// concurrent releases could pass the maximum.
TEST(SemaphoreMaximumConcurrent, ManyPostersNeverPassTheMaximum) {
  constexpr LONG kMax = 5;
  constexpr int kThreads = 8;
  // Nobody takes from the semaphore, so of the 8 * 20 = 160 releases in a round exactly 5 may
  // succeed. The rounds are repeated because a race would show only now and then.
  for (int round = 0; round < 50; ++round) {
    HANDLE s = CreateSemaphore(nullptr, 0, kMax, nullptr);
    std::atomic<int> accepted{0};
    // Holds the posters back until all have been created, so that their releases overlap as much
    // as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
      posters.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) accepted += ReleaseSemaphore(s, 1, nullptr) ? 1 : 0;
      });
    go = true;
    for (auto& p : posters) p.join();
    ASSERT_EQ(kMax, accepted.load()) << "round " << round;
    ASSERT_EQ(kMax, GetSemaphore(s));
    CloseHandle(s);
  }
}

TEST(SemaphoreMaximumConcurrent, PostersAndTakersKeepTheCountInRange) {
  constexpr LONG kMax = 3;
  HANDLE s = CreateSemaphore(nullptr, 0, kMax, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<long> posted{0}, taken{0};
  std::atomic<LONG> highest{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        if (ReleaseSemaphore(s, 1, nullptr)) ++posted;
        LONG v = GetSemaphore(s);
        LONG h = highest.load();
        // Raises highest to v without a lock. A failed exchange reloads h with the current value,
        // so the loop ends once v is stored or another thread has stored something at least as
        // high.
        while (v > h && !highest.compare_exchange_weak(h, v)) {
        }
      }
    });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      while (!stop)
        if (WaitForSingleObject(s, 1) == WAIT_OBJECT_0) ++taken;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_LE(highest.load(), kMax);
  // Holds only after the joins, when no release or take is still between changing the semaphore
  // and being counted.
  EXPECT_EQ(posted.load() - taken.load(), GetSemaphore(s));
  EXPECT_GT(taken.load(), 0);
  CloseHandle(s);
}

// ---- Critical sections ----

TEST(CriticalSection, LeaveByNonOwnerIsReportedAndSectionStaysOwned) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs, 0);
  EnterCriticalSection(&cs);
  auto r = run_in_child([&] {
    std::thread t([&] {
      LeaveCriticalSection(&cs);
      // Still owned by the other thread: a try from here fails.
      printf("\ntrylock=%d", pthread_mutex_trylock(&get_handle_info(cs)->cs));
    });
    t.join();
  });
  EXPECT_NE(std::string::npos, r.output.find("LeaveCriticalSection error:")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("_LeaveCriticalSection")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\ntrylock=" + std::to_string(EBUSY))) << r.output;
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, CloseHandleOnASectionDoesNothing) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs, 0);
  // The call returns TRUE but leaves the record as it was. The section stays usable, and only
  // DeleteCriticalSection below turns it into W32OT_RESERVED.
  EXPECT_TRUE(CloseHandle(cs));
  EXPECT_EQ(W32OT_CRITICAL_SECTION, get_handle_info(cs)->object_type);
  EnterCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
  EXPECT_EQ(W32OT_RESERVED, get_handle_info(cs)->object_type);
}

TEST(CriticalSection, LevelIsKeptInSixteenBits) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs, 0x10102);
  // Only the low 16 bits remain: 0x10102 & 0xffff = 0x0102.
  EXPECT_EQ(0x0102, get_handle_info(cs)->lock_order);
  EXPECT_EQ(cs, get_handle_info(cs)->object_handle);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, RawSectionsRecursiveOrNot) {
  RAW_CRITICAL_SECTION rec;
  InitializeRawCriticalSection(&rec, 0, TRUE);
  EnterRawCriticalSection(&rec);
  // This counts as a second take, so two leaves follow.
  EXPECT_EQ(0, pthread_mutex_trylock(&rec.cs));  // recursive: the owner takes it again
  LeaveRawCriticalSection(&rec);
  LeaveRawCriticalSection(&rec);
  DeleteRawCriticalSection(&rec);

  RAW_CRITICAL_SECTION plain;
  InitializeRawCriticalSection(&plain, 0, FALSE);
  EnterRawCriticalSection(&plain);
  // A non-recursive section refuses even its owner. The failed try took nothing, so one leave is
  // enough.
  EXPECT_EQ(EBUSY, pthread_mutex_trylock(&plain.cs));
  LeaveRawCriticalSection(&plain);
  DeleteRawCriticalSection(&plain);
}

// ---- Debug-log write gate ----

std::atomic<int> g_gate_passes{0};
// Held by a test to play the part of a debug-log write that is still going on.
std::mutex g_gate_lock;
// Counts the pass before blocking, so a caller stuck at the gate is already included in
// g_gate_passes.
void gate_wait() {
  ++g_gate_passes;
  std::lock_guard<std::mutex> hold(g_gate_lock);
}

class DebugWriteGate : public ::testing::Test {
 protected:
  void SetUp() override {
    g_gate_passes = 0;
    cs_debug_write_wait = gate_wait;
    InitializeCriticalSection(&cs_, 0);
  }
  void TearDown() override {
    // The gate state is global, so it is reset here; otherwise later tests in this process would
    // still go through gate_wait.
    cs_debug_write_active = 0;
    cs_debug_write_wait = nullptr;
    DeleteCriticalSection(&cs_);
  }
  CRITICAL_SECTION cs_;
};

TEST_F(DebugWriteGate, NoWriteInProgressNeverCallsTheWait) {
  for (int i = 0; i < 100; ++i) {
    EnterCriticalSection(&cs_);
    LeaveCriticalSection(&cs_);
  }
  EXPECT_EQ(0, g_gate_passes.load());
}

TEST_F(DebugWriteGate, EntryAndLeaveWaitWhileAWriteIsInProgress) {
  // Taken before the active count is raised, so the thread finds the gate closed when it reaches
  // it.
  std::unique_lock<std::mutex> writing(g_gate_lock);
  cs_debug_write_active.fetch_add(1);
  std::atomic<bool> entered{false};
  std::thread t([&] {
    EnterCriticalSection(&cs_);
    entered = true;
    LeaveCriticalSection(&cs_);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered) << "entered during a debug-log write";
  // The count drops before the lock is released, so once the thread gets past the gate its leave
  // finds no write in progress.
  cs_debug_write_active.fetch_sub(1);
  writing.unlock();
  t.join();
  EXPECT_TRUE(entered);
  // One pass on entry; the leave came after the write ended.
  EXPECT_GE(g_gate_passes.load(), 1);
}

TEST_F(DebugWriteGate, BothEntryAndLeavePassTheGate) {
  // g_gate_lock is free here, so gate_wait returns at once and a single thread can count both
  // passes exactly.
  cs_debug_write_active.fetch_add(1);
  EnterCriticalSection(&cs_);
  EXPECT_EQ(1, g_gate_passes.load());
  LeaveCriticalSection(&cs_);
  EXPECT_EQ(2, g_gate_passes.load());
  cs_debug_write_active.fetch_sub(1);
}

// ---- Lock order ----

TEST(CriticalSectionLockOrder, LowerLevelAfterHigherIsReported) {
  auto r = run_in_child([] {
    // Lets the child go on after the report, which the "done" check relies on. Both settings are
    // changed in the child only.
    error_fatal = FALSE;
    lock_level_error_detect = TRUE;
    CRITICAL_SECTION high, low;
    InitializeCriticalSection(&high, 200);
    InitializeCriticalSection(&low, 100);
    EnterCriticalSection(&high);
    EnterCriticalSection(&low);
    LeaveCriticalSection(&low);
    LeaveCriticalSection(&high);
    printf("\ndone");
  });
  ASSERT_TRUE(r.exited);
  // The levels are reported in hexadecimal: 200 is 0xc8 and 100 is 0x64.
  EXPECT_NE(std::string::npos, r.output.find("locklevels current=0xc8 new=0x64")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\ndone")) << r.output;
}

TEST(CriticalSectionLockOrder, RisingLevelsPassQuietly) {
  auto r = run_in_child([] {
    error_fatal = FALSE;
    lock_level_error_detect = TRUE;
    CRITICAL_SECTION low, high;
    InitializeCriticalSection(&low, 100);
    InitializeCriticalSection(&high, 200);
    EnterCriticalSection(&low);
    EnterCriticalSection(&high);
    LeaveCriticalSection(&high);
    LeaveCriticalSection(&low);
    printf("\ndone");
  });
  ASSERT_TRUE(r.exited);
  // Compares the whole output, so a report of any kind makes the test fail.
  EXPECT_EQ("\ndone", r.output);
}

}  // namespace

}  // namespace QMX_UNITY_ID
