// Waits on handles: single, any-of and all-of waits, the wake-up semaphore pool,
// spurious wake-ups, the monotonic clock and a Set/Reset/Close storm.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "exec/handle.h"
#include "exec/thread.h"
#include "exec_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using exectest::ms_since;
using Clock = std::chrono::steady_clock;

// Selects what make() builds and how dispose() frees it. Closed stands for a handle that has
// already been closed by the time a test sees it, so it must not be closed a second time.
enum class Kind { Semaphore, AutoEvent, ManualEvent, Mutex, Section, Closed };

// With ready true a semaphore starts at count 1 of at most 10 and an event starts set. Mutex,
// Section and Closed ignore the flag: a mutex is created without an owner, so a wait on it can
// succeed even when ready is false.
HANDLE make(Kind kind, bool ready) {
  switch (kind) {
    case Kind::Semaphore: return CreateSemaphore(nullptr, ready ? 1 : 0, 10, nullptr);
    case Kind::AutoEvent: return CreateEvent(nullptr, FALSE, ready ? TRUE : FALSE, nullptr);
    case Kind::ManualEvent: return CreateEvent(nullptr, TRUE, ready ? TRUE : FALSE, nullptr);
    case Kind::Mutex: return CreateMutex(nullptr, FALSE, nullptr);
    case Kind::Section: {
      // The section converts to a HANDLE on return and back to a CRITICAL_SECTION in dispose(), so
      // what outlives this scope is the converted value and not the local variable.
      CRITICAL_SECTION cs;
      InitializeCriticalSection(&cs, 0);
      return cs;
    }
    case Kind::Closed: {
      // The event is created set, so a wait that still got through to it would report
      // WAIT_OBJECT_0 and could not be mistaken for the expected WAIT_FAILED.
      HANDLE h = CreateEvent(nullptr, FALSE, TRUE, nullptr);
      CloseHandle(h);
      return h;
    }
  }
  return nullptr;
}

// Must be given the same kind that was passed to make(), because a section needs its own delete
// call and a Closed handle needs none.
void dispose(Kind kind, HANDLE h) {
  if (kind == Kind::Section) {
    CRITICAL_SECTION cs = h;
    DeleteCriticalSection(&cs);
  } else if (kind != Kind::Closed) {
    CloseHandle(h);
  }
}

// ---- Single waits ----

struct SingleCase {
  // Becomes part of the generated test name, so it has to be unique within the table and use only
  // letters, digits and underscores.
  const char* name;
  Kind kind;
  bool ready;
  DWORD timeout;
  DWORD first;   // result of the first wait
  // Tells whether the first wait used up the signal. An auto-reset event set once gives
  // WAIT_OBJECT_0 and then WAIT_TIMEOUT, while a manual-reset event gives WAIT_OBJECT_0 twice.
  DWORD second;  // result of a second wait with time-out 0
  bool timed;    // the first wait must last about its time-out
};

// In the two timed rows nothing is ready, so the 200 ms must run out. The mutex row succeeds twice
// because the same thread waits both times and the mutex is recursive.
const SingleCase kSingleCases[] = {
    {"semaphore_empty_timeout0", Kind::Semaphore, false, 0, WAIT_TIMEOUT, WAIT_TIMEOUT, false},
    {"semaphore_one_timeout0", Kind::Semaphore, true, 0, WAIT_OBJECT_0, WAIT_TIMEOUT, false},
    {"semaphore_empty_bounded", Kind::Semaphore, false, 200, WAIT_TIMEOUT, WAIT_TIMEOUT, true},
    {"auto_event_set_is_consumed", Kind::AutoEvent, true, 0, WAIT_OBJECT_0, WAIT_TIMEOUT, false},
    {"manual_event_set_stays_set", Kind::ManualEvent, true, 0, WAIT_OBJECT_0, WAIT_OBJECT_0, false},
    {"auto_event_clear_bounded", Kind::AutoEvent, false, 200, WAIT_TIMEOUT, WAIT_TIMEOUT, true},
    {"manual_event_clear_timeout0", Kind::ManualEvent, false, 0, WAIT_TIMEOUT, WAIT_TIMEOUT, false},
    {"mutex_free_recursive", Kind::Mutex, false, 0, WAIT_OBJECT_0, WAIT_OBJECT_0, false},
    {"critical_section_fails", Kind::Section, false, 0, WAIT_FAILED, WAIT_FAILED, false},
    {"closed_handle_fails", Kind::Closed, false, 0, WAIT_FAILED, WAIT_FAILED, false},
};

class SingleWait : public ::testing::TestWithParam<SingleCase> {};

TEST_P(SingleWait, ResultsAndState) {
  const SingleCase& c = GetParam();
  HANDLE h = make(c.kind, c.ready);
  ASSERT_NE(nullptr, h);
  auto start = Clock::now();
  EXPECT_EQ(c.first, WaitForSingleObject(h, c.timeout));
  long long took = ms_since(start);
  // For a time-out of 200 ms the wait must last from 180 ms to under 5000 ms. The 20 ms of slack
  // absorbs clock rounding, and the wide upper bound leaves room for a loaded machine.
  if (c.timed) {
    EXPECT_GE(took, static_cast<long long>(c.timeout) - 20);
    EXPECT_LT(took, 5000);
  } else {
    EXPECT_LT(took, 2000);
  }
  EXPECT_EQ(c.second, WaitForSingleObject(h, 0));
  // Both waits took the mutex on this thread, so it is owned twice and needs two releases before
  // it is closed.
  if (c.kind == Kind::Mutex) {
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_TRUE(ReleaseMutex(h));
  }
  dispose(c.kind, h);
}

INSTANTIATE_TEST_SUITE_P(Cases, SingleWait, ::testing::ValuesIn(kSingleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A release or set from another thread ends an INFINITE wait, for every kind.
struct WakeCase {
  const char* name;
  Kind kind;
};
const WakeCase kWakeCases[] = {
    {"semaphore", Kind::Semaphore}, {"auto_event", Kind::AutoEvent}, {"manual_event", Kind::ManualEvent},
    {"mutex", Kind::Mutex}};

class InfiniteWake : public ::testing::TestWithParam<WakeCase> {};

// Each kind starts not ready, the waiter is shown to be blocked, and then one release or set must
// end its wait within 5 seconds.
TEST_P(InfiniteWake, ReleaseFromAnotherThreadEndsTheWait) {
  const WakeCase& c = GetParam();
  HANDLE h = make(c.kind, false);
  std::atomic<bool> holder_ready{false};
  std::atomic<bool> release{false};
  std::thread holder;
  // make() returns a free mutex, which the waiter would take at once. A separate thread therefore
  // owns it first, and that same thread has to release it, since a mutex belongs to the thread
  // that took it.
  if (c.kind == Kind::Mutex) {
    holder = std::thread([&] {
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, INFINITE));
      holder_ready = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(ReleaseMutex(h));
    });
    while (!holder_ready) std::this_thread::yield();
  }
  auto waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(h, INFINITE); });
  // A time-out of the future here means the waiter has not returned after 50 ms, so the success
  // checked later comes from the release and not from an object that was ready all along.
  EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(50)));
  switch (c.kind) {
    case Kind::Semaphore: EXPECT_TRUE(ReleaseSemaphore(h, 1, nullptr)); break;
    case Kind::AutoEvent:
    case Kind::ManualEvent: EXPECT_TRUE(SetEvent(h)); break;
    // This is the mutex case: the flag asks the holder thread to release, because this thread does
    // not own the mutex.
    default: release = true; break;
  }
  ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(5)));
  EXPECT_EQ(WAIT_OBJECT_0, waiter.get());
  // The holder may still be inside ReleaseMutex when the waiter returns, so it is joined before
  // the handle is closed.
  if (holder.joinable()) holder.join();
  dispose(c.kind, h);
}

INSTANTIATE_TEST_SUITE_P(Cases, InfiniteWake, ::testing::ValuesIn(kWakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fault guarded: an event wait did one condition wait and took any return as
// signalled. Wake-ups without a set must not end the wait.
TEST(EventWait, SpuriousWakeupsDoNotEndTheWait) {
  // Runs once without a deadline and once with one. The 5000 ms are far longer than the roughly
  // 150 ms of injected wake-ups and checking, so a normal time-out cannot be confused with a false
  // wake-up.
  for (DWORD timeout : {INFINITE, DWORD{5000}}) {
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    auto waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(e, timeout); });
    WIN32_HANDLE* r = get_handle_info(e);
    // Broadcasts on the event's own condition variable while leaving cond_state alone. Repeating
    // it 50 times at 2 ms intervals covers a waiter thread that starts late and would miss the
    // first broadcasts.
    for (int i = 0; i < 50; ++i) {
      pthread_mutex_lock(&r->mutex);
      pthread_cond_broadcast(&r->event_cond);
      pthread_mutex_unlock(&r->mutex);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(50)))
        << "a wake-up without SetEvent ended the wait";
    EXPECT_TRUE(SetEvent(e));
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(WAIT_OBJECT_0, waiter.get());
    // The wait must have consumed the auto-reset event, not merely returned after the broadcast
    // from SetEvent.
    EXPECT_EQ(0, r->cond_state);
    CloseHandle(e);
  }
}

// ---- Monotonic deadlines ----

// Fault guarded: deadlines were real-time-clock values. A deadline from the
// monotonic clock handed to a wait that measures the real-time clock would lie
// decades in the past and end the wait at once, so a bounded wait that lasts its
// time-out shows that each primitive measures the clock its deadline comes from.
TEST(MonotonicDeadline, DelayTimeIsOnTheMonotonicClock) {
  timespec now;
  // The reference time is read before the deadline is computed, so any delay between the two only
  // makes the difference larger. That is why 1500 ms is checked as more than 1.4 s but with room
  // up to 3.0 s.
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec d;
  getDelayTime(&d, 1500);
  double diff = static_cast<double>(d.tv_sec - now.tv_sec) + (d.tv_nsec - now.tv_nsec) / 1e9;
  EXPECT_GT(diff, 1.4);
  EXPECT_LT(diff, 3.0);
  // A carry has to go into tv_sec: 0.8 s plus 0.5 s must become one more second and 300000000 ns,
  // because the timed pthread waits reject a nanosecond part of a full second or more.
  EXPECT_LT(d.tv_nsec, 1000000000L);
  getDelayTime(&d, 0);
  diff = static_cast<double>(d.tv_sec - now.tv_sec) + (d.tv_nsec - now.tv_nsec) / 1e9;
  EXPECT_GE(diff, 0.0);
  EXPECT_LT(diff, 1.0);
  // Only an upper limit is checked: INFINITE must not turn into a deadline far in the future. The
  // difference is still measured from the first clock reading, so it includes the time spent in
  // the checks above.
  getDelayTime(&d, static_cast<int32_t>(INFINITE));
  diff = static_cast<double>(d.tv_sec - now.tv_sec) + (d.tv_nsec - now.tv_nsec) / 1e9;
  EXPECT_LT(diff, 1.0);
}

TEST(MonotonicDeadline, BoundedWaitsLastTheirTimeOut) {
  HANDLE sem = CreateSemaphore(nullptr, 0, 1, nullptr);
  HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Created owned by this thread. The row that waits on it runs in another thread, as a wait by
  // the owner would succeed recursively instead of timing out.
  HANDLE mtx = CreateMutex(nullptr, TRUE, nullptr);
  HANDLE other = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  struct Row {
    const char* what;
    std::function<DWORD()> wait;
  };
  const Row rows[] = {
      {"semaphore", [&] { return WaitForSingleObject(sem, 150); }},
      {"event", [&] { return WaitForSingleObject(ev, 150); }},
      {"mutex held elsewhere",
       [&] { return std::async(std::launch::async, [&] { return WaitForSingleObject(mtx, 150); }).get(); }},
      {"any-of", [&] {
         HANDLE set[2] = {ev, other};
         return WaitForMultipleObjects(2, set, FALSE, 150);
       }},
  };
  // Each 150 ms wait must last at least 130 ms. Nothing sets, releases or resets these handles
  // meanwhile, so there is no reason for an early return, not even from the any-of wait.
  for (const Row& row : rows) {
    auto start = Clock::now();
    EXPECT_EQ(WAIT_TIMEOUT, row.wait()) << row.what;
    long long took = ms_since(start);
    EXPECT_GE(took, 130) << row.what;
    EXPECT_LT(took, 5000) << row.what;
  }
  ReleaseMutex(mtx);
  for (HANDLE h : {sem, ev, mtx, other}) CloseHandle(h);
}

// ---- Any-of waits ----

TEST(AnyOfWait, LowestSignalledIndexWinsAndOthersStayReady) {
  HANDLE a = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  HANDLE b = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  HANDLE set[2] = {a, b};
  EXPECT_EQ(WAIT_OBJECT_0 + 0, WaitForMultipleObjects(2, set, FALSE, 0));
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, set, FALSE, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, set, FALSE, 0));
  CloseHandle(a);
  CloseHandle(b);
}

struct AnyCase {
  const char* name;
  std::vector<Kind> kinds;
  // At most one handle is made ready through this index. A mutex needs no index, being free from
  // the start, which is why free_mutex_taken expects index 1 although ready is -1.
  int ready;  // index made ready before the wait, -1 none
  DWORD expected;
};

const AnyCase kAnyCases[] = {
    {"count_one_semaphore_ready", {Kind::Semaphore}, 0, WAIT_OBJECT_0},
    {"count_one_nothing_ready", {Kind::AutoEvent}, -1, WAIT_TIMEOUT},
    {"third_of_three", {Kind::AutoEvent, Kind::Semaphore, Kind::ManualEvent}, 2, WAIT_OBJECT_0 + 2},
    {"semaphore_second", {Kind::AutoEvent, Kind::Semaphore}, 1, WAIT_OBJECT_0 + 1},
    {"nothing_ready", {Kind::AutoEvent, Kind::Semaphore, Kind::ManualEvent}, -1, WAIT_TIMEOUT},
    {"free_mutex_taken", {Kind::AutoEvent, Kind::Mutex}, -1, WAIT_OBJECT_0 + 1},
};

class AnyOfTable : public ::testing::TestWithParam<AnyCase> {};

TEST_P(AnyOfTable, TimeOutZero) {
  const AnyCase& c = GetParam();
  std::vector<HANDLE> hs;
  for (size_t i = 0; i < c.kinds.size(); ++i) hs.push_back(make(c.kinds[i], static_cast<int>(i) == c.ready));
  EXPECT_EQ(c.expected, WaitForMultipleObjects(static_cast<DWORD>(hs.size()), hs.data(), FALSE, 0));
  for (size_t i = 0; i < hs.size(); ++i) {
    // Ownership passes to this thread only if the wait reported the mutex's own index, so it is
    // released in that case alone before being closed.
    if (c.kinds[i] == Kind::Mutex && c.expected == WAIT_OBJECT_0 + i) {
      EXPECT_TRUE(ReleaseMutex(hs[i]));
    }
    dispose(c.kinds[i], hs[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AnyOfTable, ::testing::ValuesIn(kAnyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An any-of wait with no handles reports WAIT_FAILED to its caller, unlike the all-of wait with
// count 0, which ends the process in WaitFatal below.
TEST(AnyOfWait, CountZeroFailsThroughTheDispatcher) {
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(0, nullptr, FALSE, 0));
}

TEST(AnyOfWait, ReleaseFromAnotherThreadEndsAnInfiniteWait) {
  HANDLE a = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateSemaphore(nullptr, 0, 1, nullptr);
  HANDLE set[2] = {a, b};
  auto waiter = std::async(std::launch::async, [&] {
    DWORD r;
    // Early WAIT_TIMEOUT is allowed for an INFINITE any-of wait; callers loop.
    do r = WaitForMultipleObjects(2, set, FALSE, INFINITE);
    while (r == WAIT_TIMEOUT);
    return r;
  });
  EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(50)));
  EXPECT_TRUE(ReleaseSemaphore(b, 1, nullptr));
  ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(5)));
  EXPECT_EQ(WAIT_OBJECT_0 + 1, waiter.get());
  // The count is back at 0, so the waiter took the unit that was released and was not just woken
  // by it.
  EXPECT_EQ(0, GetSemaphore(b));
  CloseHandle(a);
  CloseHandle(b);
}

// ResetEvent on an event that was not set still wakes the waiters of its set. The call then
// returns WAIT_TIMEOUT long before its 20000 ms are over, so callers cannot read that result as
// proof that the time has passed.
TEST(AnyOfWait, ResetEventOfTheSetEndsTheWaitEarly) {
  HANDLE a = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE set[2] = {a, b};
  auto start = Clock::now();
  auto waiter = std::async(std::launch::async, [&] { return WaitForMultipleObjects(2, set, FALSE, 20000); });
  // Gives the waiter time to link the set and fall asleep, since a reset that comes earlier would
  // have no sleeping thread to wake.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ResetEvent(a));
  ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(5)));
  EXPECT_EQ(WAIT_TIMEOUT, waiter.get());
  EXPECT_LT(ms_since(start), 10000);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(AnyOfWait, NewSetTakesAWakeupSemaphoreAndTheSameSetTakesNone) {
  HANDLE a = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE c = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE d = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // The count covers the whole process, so the test compares against a starting value and not
  // against 0. Creating the four events beforehand keeps creation out of the measured difference.
  int base = Win32TimedWaitInUse();
  HANDLE set1[2] = {a, b};
  HANDLE set2[2] = {c, d};
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, set1, FALSE, 0));
  EXPECT_EQ(base + 1, Win32TimedWaitInUse());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, set1, FALSE, 0));
  EXPECT_EQ(base + 1, Win32TimedWaitInUse());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, set2, FALSE, 0));
  EXPECT_EQ(base + 2, Win32TimedWaitInUse());
  // The link stays: a set made while nobody waits is seen by the next wait.
  SetEvent(b);
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, set1, FALSE, 1000));
  for (HANDLE h : {a, b, c, d}) CloseHandle(h);
  EXPECT_EQ(base, Win32TimedWaitInUse());
}

// Fault guarded: closing one handle of a set returned its wake-up semaphore to the
// pool although another handle was still linked and a thread slept on it.
TEST(AnyOfWait, ClosingOneHandleKeepsTheSemaphoreOfAWaitingSet) {
  HANDLE a = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE set[2] = {a, b};
  int base = Win32TimedWaitInUse();
  auto start = Clock::now();
  auto waiter = std::async(std::launch::async, [&] { return WaitForMultipleObjects(2, set, FALSE, 5000); });
  // Wait until the waiter has linked the set.
  while (!get_handle_info(b)->sem_object_wait_ready) std::this_thread::yield();
  // The index is read only once the ready flag is up. The next loop then waits until a thread is
  // counted as a waiter on that semaphore, so the close below really happens under a sleeping
  // waiter.
  int n = get_handle_info(b)->sem_object_wait;
  while (Win32TimedWaitWaiters(n) == 0) std::this_thread::yield();
  CloseHandle(a);
  EXPECT_EQ(base + 1, Win32TimedWaitInUse()) << "semaphore freed under a waiting thread";
  // The set started with two links, one for each handle. Closing a removes one, and the remaining
  // link of b is what keeps the semaphore out of the pool.
  EXPECT_EQ(1, Win32TimedWaitLinks(n));
  // A new set must get another semaphore, not the one being slept on.
  HANDLE c = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE d = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE other[2] = {c, d};
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, other, FALSE, 0));
  EXPECT_NE(n, get_handle_info(c)->sem_object_wait);
  EXPECT_TRUE(SetEvent(b));
  ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(WAIT_OBJECT_0 + 1, waiter.get());
  // The limit lies below the waiter's own 5000 ms time-out. A waiter that missed the wake-up and
  // found b set only at its deadline would return the right index but fail here.
  EXPECT_LT(ms_since(start), 4000) << "the waiter missed the set";
  CloseHandle(b);
  CloseHandle(c);
  CloseHandle(d);
  EXPECT_EQ(base, Win32TimedWaitInUse());
}

// Links per semaphore go from 2 and 2 to 1 and 3 when y moves over. The old semaphore stays in use
// because x still holds it, so the number in use does not change, and setting x must still satisfy
// a wait on the first set.
TEST(AnyOfWait, RelinkingAHandleLeavesTheOldSetItsSemaphore) {
  HANDLE x = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE y = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE z = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE w = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  int base = Win32TimedWaitInUse();
  HANDLE set1[2] = {x, y};
  HANDLE set2[2] = {z, w};
  WaitForMultipleObjects(2, set1, FALSE, 0);
  WaitForMultipleObjects(2, set2, FALSE, 0);
  int n1 = get_handle_info(x)->sem_object_wait;
  int n2 = get_handle_info(z)->sem_object_wait;
  ASSERT_NE(n1, n2);
  // {z, y}: y moves from set1's semaphore to set2's; x still links set1's.
  HANDLE mixed[2] = {z, y};
  WaitForMultipleObjects(2, mixed, FALSE, 0);
  EXPECT_EQ(n2, get_handle_info(y)->sem_object_wait);
  EXPECT_EQ(1, Win32TimedWaitLinks(n1));
  EXPECT_EQ(3, Win32TimedWaitLinks(n2));
  EXPECT_EQ(base + 2, Win32TimedWaitInUse());
  SetEvent(x);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, set1, FALSE, 1000));
  for (HANDLE h : {x, y, z, w}) CloseHandle(h);
  EXPECT_EQ(base, Win32TimedWaitInUse());
}

// ---- All-of waits ----

TEST(AllOfWait, TakesEverythingOnlyWhenAllAreReady) {
  HANDLE s1 = CreateSemaphore(nullptr, 1, 5, nullptr);
  HANDLE s2 = CreateSemaphore(nullptr, 0, 5, nullptr);
  HANDLE e = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  HANDLE set[3] = {s1, s2, e};
  auto start = Clock::now();
  // s1 and e are ready but s2 is empty, so the wait runs its full 100 ms. Taking objects one by
  // one as they were found would leave s1 at 0 and e reset.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, set, TRUE, 100));
  EXPECT_GE(ms_since(start), 80);
  // Nothing was taken.
  EXPECT_EQ(1, GetSemaphore(s1));
  // The state is read directly, because checking it with a wait would consume the auto-reset event
  // that the second all-of wait needs.
  EXPECT_EQ(1, get_handle_info(e)->cond_state);
  ReleaseSemaphore(s2, 1, nullptr);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, set, TRUE, 100));
  EXPECT_EQ(0, GetSemaphore(s1));
  EXPECT_EQ(0, GetSemaphore(s2));
  EXPECT_EQ(0, get_handle_info(e)->cond_state);
  for (HANDLE h : {s1, s2, e}) CloseHandle(h);
}

TEST(AllOfWait, ReleasesFromAnotherThreadCompleteTheSet) {
  for (DWORD timeout : {INFINITE, DWORD{5000}}) {
    HANDLE s1 = CreateSemaphore(nullptr, 0, 5, nullptr);
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE set[2] = {s1, e};
    auto waiter = std::async(std::launch::async, [&] { return WaitForMultipleObjects(2, set, TRUE, timeout); });
    // Only half of the set is ready after this, so the waiter has to stay blocked for the next 50
    // ms until the event is set too.
    ReleaseSemaphore(s1, 1, nullptr);
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(50)));
    SetEvent(e);
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(WAIT_OBJECT_0, waiter.get());
    EXPECT_EQ(0, GetSemaphore(s1));
    CloseHandle(s1);
    CloseHandle(e);
  }
}

TEST(AllOfWait, MixedLinksAreAFatalStop) {
  HANDLE a = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE c = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE linked[2] = {a, b};
  // Links a and b to a wake-up semaphore and leaves c without one, which makes {a, c} the mix of
  // linked and unlinked handles that an all-of wait refuses.
  WaitForMultipleObjects(2, linked, FALSE, 0);
  // The refusal ends the process with status 1, so the call runs in a child. The word printed
  // after it appears in the output only if the call came back.
  auto r = qmxtest::run_in_child([&] {
    HANDLE mixed[2] = {a, c};
    __WaitForMultipleObjects(2, mixed, TRUE, 0, __FILE__, __LINE__);
    printf("\nreturned");
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.output.find("FATAL ERROR")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("returned"));
  for (HANDLE h : {a, b, c}) CloseHandle(h);
}

// s2 starts at 2 and drops to 1 when index 1 is taken. Once s1 has a count, index 0 wins although
// s2 still has one, so the order in the array decides.
TEST(SemaphoreOnlyWait, TakesFromTheFirstSemaphoreWithACount) {
  HANDLE s1 = CreateSemaphore(nullptr, 0, 5, nullptr);
  HANDLE s2 = CreateSemaphore(nullptr, 2, 5, nullptr);
  HANDLE set[2] = {s1, s2};
  EXPECT_EQ(WAIT_OBJECT_0 + 1, __WaitForMultipletimedsema(2, set, FALSE, 0, __FILE__, __LINE__));
  EXPECT_EQ(1, GetSemaphore(s2));
  ReleaseSemaphore(s1, 1, nullptr);
  EXPECT_EQ(WAIT_OBJECT_0, __WaitForMultipletimedsema(2, set, FALSE, 0, __FILE__, __LINE__));
  CloseHandle(s1);
  CloseHandle(s2);
}

TEST(WaitFatal, ThreadHandleAndWaitAllOnAnyOfStop) {
  struct Row {
    const char* what;
    std::function<void()> call;
  };
  HANDLE a = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Each row is a call that must end the process and not return an error code, so each runs in its
  // own child and is checked for status 1 and for never reaching the print.
  const Row rows[] = {
      {"thread handle", [] { WaitForSingleObject(GetCurrentThread(), 0); }},
      {"wait-all on any-of", [&] {
         HANDLE set[2] = {a, b};
         __WaitForMultipletimedObjects(2, set, TRUE, 0, __FILE__, __LINE__);
       }},
      {"all-of with count 0", [] { __WaitForMultipleObjects(0, nullptr, TRUE, 0, __FILE__, __LINE__); }},
  };
  for (const Row& row : rows) {
    auto r = qmxtest::run_in_child([&] {
      row.call();
      printf("\nreturned");
    });
    EXPECT_TRUE(r.exited) << row.what;
    EXPECT_EQ(1, r.status) << row.what;
    EXPECT_EQ(std::string::npos, r.output.find("returned")) << row.what;
  }
  CloseHandle(a);
  CloseHandle(b);
}

// ---- Storm ----

// Many threads set, reset, close and wait at once, with wake-ups injected that
// set nothing. No wait may take an event that was never set, an auto-reset event
// cannot be taken more often than it was set, and every thread finishes.
TEST(WaitStorm, SetResetCloseNeverFakesASignalOrHangs) {
  HANDLE shared_auto = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE shared_manual = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE never = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE set[3] = {shared_auto, shared_manual, never};
  // Read before any wait has linked the shared set, so the final check also covers the semaphore
  // that the set itself takes.
  int base = Win32TimedWaitInUse();

  std::atomic<bool> stop{false};
  // sets is an upper limit for taken, not an exact match: two sets of an auto-reset event before
  // one take count as 2 and 1. faked counts results that no set can explain, and waits proves that
  // the any-of waiters ran at all.
  std::atomic<long> sets{0}, taken{0}, faked{0}, waits{0};
  std::vector<std::thread> threads;

  threads.emplace_back([&] {  // setter
    // The fixed seed repeats the sequence of choices from run to run, though not how the threads
    // interleave.
    std::mt19937 rng(1);
    while (!stop) {
      switch (rng() % 4) {
        case 0: ++sets; SetEvent(shared_auto); break;
        case 1: SetEvent(shared_manual); break;
        case 2: ResetEvent(shared_manual); break;
        // Resetting the event that is never set wakes the any-of waiters without a signal, so they
        // get early WAIT_TIMEOUT results, which are allowed here.
        default: ResetEvent(never); break;
      }
    }
  });
  threads.emplace_back([&] {  // wake-ups that set nothing
    while (!stop) {
      for (HANDLE h : set) {
        WIN32_HANDLE* r = get_handle_info(h);
        pthread_mutex_lock(&r->mutex);
        pthread_cond_broadcast(&r->event_cond);
        pthread_mutex_unlock(&r->mutex);
      }
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {  // closer: fresh handles join the shared set's semaphore, then close
    while (!stop) {
      HANDLE f = CreateEvent(nullptr, FALSE, FALSE, nullptr);
      HANDLE pair[2] = {f, never};
      // Neither the fresh event nor never is ever set, so anything other than WAIT_TIMEOUT is a
      // false signal or a failure.
      if (WaitForMultipleObjects(2, pair, FALSE, 0) != WAIT_TIMEOUT) ++faked;
      CloseHandle(f);
    }
  });
  for (int w = 0; w < 3; ++w)
    threads.emplace_back([&] {  // any-of waiters
      while (!stop) {
        // The short time-out brings the thread back to check stop even if nothing is set. Index 1
        // is not counted, because a manual-reset event stays set and can satisfy many waits for a
        // single set.
        DWORD r = WaitForMultipleObjects(3, set, FALSE, 5);
        ++waits;
        if (r == WAIT_OBJECT_0) ++taken;
        if (r == WAIT_OBJECT_0 + 2 || r == WAIT_FAILED) ++faked;
      }
    });
  threads.emplace_back([&] {  // single waiters
    while (!stop) {
      if (WaitForSingleObject(never, 1) != WAIT_TIMEOUT) ++faked;
      // Competes with the any-of waiters for the same auto-reset event. Its takes go into the same
      // counter, so one set handed to both kinds of waiter could push taken above sets.
      if (WaitForSingleObject(shared_auto, 1) == WAIT_OBJECT_0) ++taken;
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  stop = true;
  // A thread join has no time limit, so it runs in a helper whose future can be waited on for at
  // most 20 seconds.
  auto joined = std::async(std::launch::async, [&] {
    for (auto& t : threads) t.join();
  });
  ASSERT_EQ(std::future_status::ready, joined.wait_for(std::chrono::seconds(20))) << "storm threads hung";

  EXPECT_EQ(0, faked.load());
  EXPECT_LE(taken.load(), sets.load());
  EXPECT_GT(waits.load(), 0);

  // After the storm an INFINITE waiter is still woken by a set.
  ResetEvent(shared_manual);
  auto last = std::async(std::launch::async, [&] {
    DWORD r;
    do r = WaitForMultipleObjects(3, set, FALSE, INFINITE);
    while (r == WAIT_TIMEOUT);
    return r;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SetEvent(shared_manual);
  ASSERT_EQ(std::future_status::ready, last.wait_for(std::chrono::seconds(5)));
  DWORD r = last.get();
  // Index 0 is also accepted because the storm may have left shared_auto set, and the lowest ready
  // index wins. Index 2 would mean that never had fired.
  EXPECT_TRUE(r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1) << r;

  // Closing the last handles must return the shared semaphore too. A link left behind by one of
  // the many short-lived events would keep the count above base.
  for (HANDLE h : set) CloseHandle(h);
  EXPECT_EQ(base, Win32TimedWaitInUse()) << "wake-up semaphores leaked";
}

}  // namespace

}  // namespace QMX_UNITY_ID
