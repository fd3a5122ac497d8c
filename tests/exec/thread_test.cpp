// Threads of the emulation layer: stack sizes, names, priorities, the thread table,
// handles of threads the layer did not start, ending threads and Sleep.
#include "exec/thread.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "exec/handle.h"
#include "exec/thread_stack.h"
#include "exec_test_util.h"
#include "platform/report.h"

namespace QMX_UNITY_ID {

namespace {

using exectest::ms_since;
using qmxtest::run_in_child;
using Clock = std::chrono::steady_clock;

// The identifier comes from the handle's record, so it is read before CloseHandle gives the number
// back.
void join_and_close(HANDLE h) {
  pthread_join(get_handle_info(h)->pthread_id, nullptr);
  CloseHandle(h);
}

// ---- Stack sizes ----

struct StackCase {
  unsigned requested;
  size_t expected;
};
// From 12288 up, the result is the next multiple of 4096 strictly above the request: 16383 gives
// 16384, but 16384 gives 20480. Smaller requests, zero included, all get 20480, so the size drops
// at 12288, which gives 16384.
const StackCase kStackCases[] = {
    {0, 20480},     {1, 20480},     {4096, 20480},  {5000, 20480},  {12287, 20480},
    {12288, 16384}, {16383, 16384}, {16384, 20480}, {20480, 24576}, {65535, 65536},
    {65536, 69632},
};

class StackSize : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackSize, RoundsUpAboveTheRequestWithAFloor) {
  EXPECT_EQ(GetParam().expected, thread_stack_rounded(GetParam().requested));
  // The floor is applied after the rounding, so it replaces a small result and leaves a larger one
  // unchanged.
  EXPECT_EQ(std::max(GetParam().expected, THREAD_STACK_FLOOR), thread_stack_size(GetParam().requested));
}

// Every thread gets at least the platform floor: what the tasks ask for counts their
// own frames only, not the dynamic linker's register saves or signal frames.
TEST(StackSizeFloor, SizesBelowTheFloorGetItAndLargerOnesKeepTheRule) {
  // Checked while compiling: a lower floor stops the build.
  static_assert(THREAD_STACK_FLOOR >= 128 * 1024);
  EXPECT_EQ(THREAD_STACK_FLOOR, thread_stack_size(0));
  EXPECT_EQ(THREAD_STACK_FLOOR, thread_stack_size(4000));
  EXPECT_EQ(THREAD_STACK_FLOOR, thread_stack_size(static_cast<unsigned>(THREAD_STACK_FLOOR) - 1));
  // A request of exactly the floor still goes up one page, while one byte less is rounded to the
  // floor itself.
  EXPECT_EQ(THREAD_STACK_FLOOR + 4096, thread_stack_size(static_cast<unsigned>(THREAD_STACK_FLOOR)));
  EXPECT_EQ(THREAD_STACK_FLOOR * 2 + 4096, thread_stack_size(static_cast<unsigned>(THREAD_STACK_FLOOR * 2)));
}

INSTANTIATE_TEST_SUITE_P(Cases, StackSize, ::testing::ValuesIn(kStackCases),
                         [](const auto& info) { return "req_" + std::to_string(info.param.requested); });

// Written by the measured thread and read after it has been joined.
std::atomic<size_t> g_seen_stack{0};
void* report_stack(void*) {
  pthread_attr_t attr;
  size_t size = 0;
  // Asks for the attributes of the running thread, so the size is the one really in force and not
  // the one requested. The call fills attr with resources that must be destroyed; if it fails,
  // size stays 0 and the comparison fails.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  g_seen_stack = size;
  return nullptr;
}

// The system reuses the stacks of finished threads, larger ones too, so the size a
// new thread sees is measured in a fresh process, smallest request first.
TEST(StackSizeFresh, NewThreadsGetTheRoundedSize) {
  // In an ordinary run the test skips itself, and the wrapper test below starts it again in a
  // process of its own.
  if (!exectest::in_fresh_process()) GTEST_SKIP() << "runs through StackSize.NewThreadsGetTheRoundedSize";
  // 65536 rounds to 69632, which is below the floor, so the first two cases expect the same size.
  // The third asks for twice the floor and gets one page more.
  for (const StackCase& c : {StackCase{0, THREAD_STACK_FLOOR}, StackCase{65536, THREAD_STACK_FLOOR},
                             StackCase{static_cast<unsigned>(THREAD_STACK_FLOOR) * 2,
                                       THREAD_STACK_FLOOR * 2 + 4096}}) {
    // Cleared for each case, so a value left by the previous thread can't pass for this one.
    g_seen_stack = 0;
    HANDLE h = __beginthreadex(nullptr, c.requested, report_stack, nullptr, 0, nullptr, nullptr, 0);
    join_and_close(h);
    EXPECT_EQ(c.expected * THREAD_STACK_SANITIZER_FACTOR, g_seen_stack.load()) << c.requested;
  }
}

TEST(StackSize, NewThreadsGetTheRoundedSize) {
  // The test is picked by its full name as text, so a rename of the one above has to be repeated
  // here.
  auto r = exectest::run_fresh("StackSizeFresh.NewThreadsGetTheRoundedSize");
  EXPECT_TRUE(r.passed) << r.output;
}

// ---- Names ----

struct Gate {
  std::atomic<bool> open{false};
  // Zero until the thread has started; the tests wait for it to change before they look the thread
  // up in /proc.
  std::atomic<pid_t> tid{0};
};

void* wait_at_gate(void* arg) {
  auto* gate = static_cast<Gate*>(arg);
  // The kernel's thread number, which names the folder in /proc; a pthread_t can't be used there.
  gate->tid = static_cast<pid_t>(syscall(SYS_gettid));
  while (!gate->open) usleep(1000);
  return nullptr;
}

// Reads the name the kernel holds for a thread of this process. getline drops the line break, and
// a thread that is gone gives an empty string.
std::string comm_of(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

struct NameCase {
  const char* name;
  const char* cfile;
  int line;
  const char* format;  // with %x for the handle; empty: the name is not applied
};
// The name is built from the file's base name without its extension, at most six characters of it,
// then the line and the handle in hexadecimal. In the last case "exec-123456789-" already has 15
// characters, so the first digit of the handle takes it past the 15 that Linux allows.
const NameCase kNameCases[] = {
    {"executive_source", "LIB/Core/exec", 1234, "exec-1234-%x"},
    {"file_cut_to_six", "/src/drivers/tallyengine.cpp", 77, "tallye-77-%x"},
    {"leading_dots_skipped", "../umd.cpp", 5, "umd-5-%x"},
    {"too_long_not_applied", "LIB/Core/exec", 123456789, ""},
};

class ThreadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ThreadName, VisibleInProc) {
  const NameCase& c = GetParam();
  Gate gate;
  HANDLE h = __beginthreadex(nullptr, 65536, wait_at_gate, &gate, 0, nullptr, c.cfile, c.line);
  while (gate.tid == 0) usleep(1000);
  std::string seen = comm_of(gate.tid);
  if (*c.format) {
    char expected[64];
    // The handle number is known only after the thread is created, so the expected text is
    // completed here.
    snprintf(expected, sizeof expected, c.format, static_cast<unsigned>(win32_handle_no(h)));
    EXPECT_EQ(expected, seen);
  } else {
    // A new Linux thread starts with its creator's name, so a name that was not applied shows up
    // as the name of the calling thread.
    EXPECT_EQ(comm_of(static_cast<pid_t>(syscall(SYS_gettid))), seen) << "a name over 15 characters was applied";
  }
  // Without this the join would wait for ever.
  gate.open = true;
  join_and_close(h);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadName, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Own handle, listing ----

std::atomic<DWORD> g_own_handle{0};
void* record_own_handle(void*) {
  g_own_handle = _GetCurrentThreadId(__FILE__, __LINE__);
  return nullptr;
}

TEST(ThreadTable, NewThreadSeesItsOwnListedHandleAtOnce) {
  auto r = run_in_child([] {
    // The thread looks up its own number as its first act, so its entry must be in the table
    // before its function starts.
    HANDLE h = __beginthreadex(nullptr, 0, record_own_handle, nullptr, 0, nullptr, nullptr, 0);
    pthread_join(get_handle_info(h)->pthread_id, nullptr);
    printf("\nhandle=%u own=%u", win32_handle_no(h), g_own_handle.load());
  });
  ASSERT_TRUE(r.exited);
  // Listed before it ran: no "not found" notice, and the same number.
  EXPECT_EQ(std::string::npos, r.output.find("not found entry")) << r.output;
  unsigned h = 0, own = 0;
  // Scans from the start of the output, so a notice printed ahead of the numbers would make this
  // fail as well.
  ASSERT_EQ(2, sscanf(r.output.c_str(), "\nhandle=%u own=%u", &h, &own)) << r.output;
  EXPECT_EQ(h, own);
  // Thread numbers start at 1 and stay below 2048; 0 is also the start value of g_own_handle, so
  // it can't pass for an answer.
  EXPECT_GE(h, 1u);
  EXPECT_LT(h, 2048u);
}

TEST(ThreadTable, ForeignThreadGetsAListedHandleOnceAndKeepsIt) {
  auto r = run_in_child([] {
    std::thread t([] {
      // The lookup alone creates nothing: for an unlisted thread it answers 0xFFFFFFFF. The next
      // call makes the handle and prints the notice, and the one after it finds the existing
      // entry.
      DWORD before = FindCurrentThreadId();
      DWORD first = _GetCurrentThreadId("/the/build/folder/src/foreign.cpp", 12);
      DWORD again = _GetCurrentThreadId("foreign.cpp", 13);
      printf("\nbefore=%u first=%u again=%u find=%u", before, first, again, FindCurrentThreadId());
      // Closing the handle also takes the thread out of the table while it is still running, so
      // the lookup fails again.
      CloseHandle(win32_handle(first));
      printf("\nafter_close=%u", FindCurrentThreadId());
    });
    t.join();
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(std::string::npos, r.output.find("GetCurrentThreadId: not found entry (")) << r.output;
  // The caller's file is named without its folders, as every report names it.
  EXPECT_NE(std::string::npos, r.output.find("(making thread handle) file=foreign.cpp line=12")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("/the/build/folder")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("line=13")) << r.output;
  // The notice comes first in the output, so the scan starts at the marker.
  size_t at = r.output.find("\nbefore=");
  ASSERT_NE(std::string::npos, at) << r.output;
  unsigned before = 0, first = 0, again = 0, find = 0, after = 0;
  ASSERT_EQ(5, sscanf(r.output.c_str() + at, "\nbefore=%u first=%u again=%u find=%u\nafter_close=%u", &before,
                      &first, &again, &find, &after))
      << r.output;
  EXPECT_EQ(0xFFFFFFFFu, before);
  EXPECT_LT(first, 2048u);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, find);
  EXPECT_EQ(0xFFFFFFFFu, after);
}

TEST(ThreadTable, UnlistedRawHandleIsNewEveryCall) {
  auto r = run_in_child([] {
    std::thread t([] {
      // The raw call makes a handle without listing it. The second call therefore finds nothing
      // and makes another, and the lookup still answers 0xFFFFFFFF.
      DWORD a = GetCurrentThreadId_raw();
      DWORD b = GetCurrentThreadId_raw();
      printf("\n%u %u %u", a, b, FindCurrentThreadId());
    });
    t.join();
  });
  unsigned a = 0, b = 0, f = 0;
  ASSERT_EQ(3, sscanf(r.output.c_str(), "\n%u %u %u", &a, &b, &f)) << r.output;
  EXPECT_NE(a, b);
  EXPECT_LT(a, 2048u);
  EXPECT_LT(b, 2048u);
  EXPECT_EQ(0xFFFFFFFFu, f);
}

TEST(ThreadTable, LookupFindsEveryListedPairInAnyOrder) {
  auto r = run_in_child([] {
    // The child inherits whatever the parent had listed, so the counts are taken relative to this
    // number.
    DWORD before = pthread_entry_count();
    // Identifiers in scrambled order; the table keeps them sorted for the search.
    const uint64_t ids[] = {0x7000, 0x10, 0xFFFFFFFFFFFF0000ull, 0x500, 0x8000000000000000ull, 0x1};
    int i = 0;
    // Handles 1000 to 1005 follow the order of the array, not of the identifiers. Two identifiers
    // have the top bit set, so comparing them as signed values would sort them below the small
    // ones.
    for (uint64_t id : ids) pthread_entry_create(win32_handle(1000 + i++), static_cast<pthread_t>(id));
    i = 0;
    int ok = 0;
    for (uint64_t id : ids) ok += pthread_entry_find(static_cast<pthread_t>(id)) == 1000u + i++ ? 1 : 0;
    printf("\nfound=%d count=%u", ok, pthread_entry_count() - before);
    // 0x500 is the fourth entry of the array, hence handle 1003. It is third in sorted order, so
    // the removal comes from the middle of the table.
    pthread_entry_destroy(win32_handle(1003), static_cast<pthread_t>(0x500));
    printf("\ngone=%x count=%u", pthread_entry_find(static_cast<pthread_t>(0x500)), pthread_entry_count() - before);
    // 0x7000 directly follows the removed identifier in sorted order, so it shows that the rest of
    // the table is still searchable.
    printf("\nstill=%u", pthread_entry_find(static_cast<pthread_t>(0x7000)));
  });
  EXPECT_NE(std::string::npos, r.output.find("\nfound=6 count=6")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\ngone=ffffffff count=5")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nstill=1000")) << r.output;
}

TEST(ThreadTable, RemovingAPairNotListedIsAFatalReport) {
  auto r = run_in_child([] {
    // Lets the child go on after the report, so that both the report and the marker can be seen.
    error_fatal = FALSE;
    pthread_entry_destroy(win32_handle(77), static_cast<pthread_t>(0x1234));
    printf("\ngoes on");
  });
  EXPECT_NE(std::string::npos, r.output.find("FATAL: thread.cpp-")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\ngoes on")) << r.output;
}

TEST(ThreadTable, The256thListingIsAFatalStop) {
  auto r = run_in_child([] {
    DWORD in_use = pthread_entry_count();
    // Counting up from here gives each entry an identifier of its own; the handle number may
    // repeat.
    uint64_t id = 0x100000;
    while (pthread_entry_count() < 255) pthread_entry_create(win32_handle(100), static_cast<pthread_t>(id++));
    printf("\nlisted=%u", pthread_entry_count());
    // Brings the marker out before the next call ends the process.
    fflush(stdout);
    (void)in_use;
    // 255 entries are listed at this point, so this is the one the table refuses, with exit status
    // 1.
    pthread_entry_create(win32_handle(100), static_cast<pthread_t>(id++));
    printf("\nnot stopped");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.output.find("\nlisted=255")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("FATAL ERROR")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("not stopped"));
}

TEST(ThreadTable, FreedThreadHandleIsHandedOutAgainFirst) {
  HANDLE h1 = __beginthreadex(nullptr, 0, [](void*) -> void* { return nullptr; }, nullptr, 0, nullptr, nullptr, 0);
  DWORD n1 = win32_handle_no(h1);
  join_and_close(h1);
  // Closing marks the number W32OT_RESERVED, and the next thread created gets that same number.
  EXPECT_EQ(W32OT_RESERVED, get_handle_info2(n1)->object_type);
  HANDLE h2 = __beginthreadex(nullptr, 0, [](void*) -> void* { return nullptr; }, nullptr, 0, nullptr, nullptr, 0);
  EXPECT_EQ(n1, win32_handle_no(h2));
  join_and_close(h2);
}

// Fault guarded: a finished thread whose handle was not closed left its entry,
// and a new thread given the same identifier by the system found the old number
// as its own.
TEST(ThreadTable, NewThreadWithAReusedIdentifierGetsItsOwnNumber) {
  auto r = run_in_child([] {
    for (int attempt = 0; attempt < 10; ++attempt) {
      HANDLE old_h = __beginthreadex(nullptr, 65536, record_own_handle, nullptr, 0, nullptr, nullptr, 0);
      // Kept in a local for the comparison with the second thread's identifier further down.
      pthread_t old_id = get_handle_info(old_h)->pthread_id;
      pthread_join(old_id, nullptr);  // ended, handle left open
      // Cleared so that the number recorded by the first thread can't be taken for the second
      // one's.
      g_own_handle = 0;
      HANDLE new_h = __beginthreadex(nullptr, 65536, record_own_handle, nullptr, 0, nullptr, nullptr, 0);
      pthread_t new_id = get_handle_info(new_h)->pthread_id;
      pthread_join(new_id, nullptr);
      if (!pthread_equal(old_id, new_id)) {
        // Without a reused identifier the attempt proves nothing, so both handles are closed and
        // the next of the ten tries begins.
        CloseHandle(old_h);
        CloseHandle(new_h);
        continue;
      }
      printf("\nreused new=%u own=%u", win32_handle_no(new_h), g_own_handle.load());
      // A wrong removal would now be printed and the child would go on; the parent then requires
      // that no such report appears.
      error_fatal = FALSE;
      // The old handle is closed first, while its identifier belongs to the new thread. That must
      // pass without a report, and after the second close the identifier must no longer be listed.
      CloseHandle(old_h);
      CloseHandle(new_h);
      printf("\nclosed listed=%x", pthread_entry_find(new_id));
      return;
    }
    printf("\nno reuse");
  });
  ASSERT_TRUE(r.exited);
  // Reuse is up to the system, so its absence is no failure.
  if (r.output.find("\nno reuse") != std::string::npos) GTEST_SKIP() << "the system did not reuse an identifier";
  unsigned nh = 0, own = 0;
  size_t at = r.output.find("\nreused");
  ASSERT_NE(std::string::npos, at) << r.output;
  ASSERT_EQ(2, sscanf(r.output.c_str() + at, "\nreused new=%u own=%u", &nh, &own)) << r.output;
  EXPECT_EQ(nh, own);
  EXPECT_EQ(std::string::npos, r.output.find("FATAL")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nclosed listed=ffffffff")) << r.output;
}

// ---- Ending threads ----

void* end_itself(void*) { _endthread(); }

TEST(EndThread, EndThreadClosesItsOwnHandle) {
  HANDLE h = __beginthreadex(nullptr, 65536, end_itself, nullptr, 0, nullptr, nullptr, 0);
  pthread_t id = get_handle_info(h)->pthread_id;
  // The thread leaves the table and its handle becomes reserved at separate moments, so each is
  // polled in turn. Both loops share one limit of 5000 ms from this point. A value below 2048
  // means the thread is still listed.
  auto start = Clock::now();
  while (pthread_entry_find(id) < 2048 && ms_since(start) < 5000) usleep(1000);
  EXPECT_EQ(0xFFFFFFFFu, pthread_entry_find(id));
  while (get_handle_info(h)->object_type != W32OT_RESERVED && ms_since(start) < 5000) usleep(1000);
  EXPECT_EQ(W32OT_RESERVED, get_handle_info(h)->object_type);
}

std::atomic<bool> g_after_end{false};
void* end_ex(void*) {
  // Must not return: the flag behind it would show that the thread ran on.
  _endthreadex(5);
  g_after_end = true;
}

TEST(EndThread, EndThreadExEndsAtOnceAndLeavesTheHandle) {
  g_after_end = false;
  HANDLE h = __beginthreadex(nullptr, 65536, end_ex, nullptr, 0, nullptr, nullptr, 0);
  // Time for the thread to start and end, and to set the flag if the call did return.
  usleep(100 * 1000);
  EXPECT_FALSE(g_after_end);
  // Unlike _endthread, this way of ending leaves the handle a thread handle until the caller
  // closes it.
  EXPECT_EQ(W32OT_THREAD, get_handle_info(h)->object_type);
  CloseHandle(h);
}

// ---- Priorities ----

struct PriorityCase {
  int priority;
  int min;
  int max;
  bool valid;
  // Read only when valid is true; the refused cases leave it at 0.
  int expected;
};
// The same priority 0 maps to 25 in a range of 1 to 99 and is refused in a range of 1 to 4. Within
// the large range, 4 and -3 lie outside the accepted values.
const PriorityCase kPriorityCases[] = {
    {-15, 1, 99, true, 1}, {-2, 1, 99, true, 15}, {-1, 1, 99, true, 20}, {0, 1, 99, true, 25},
    {1, 1, 99, true, 30},  {2, 1, 99, true, 49},  {3, 1, 99, true, 97},  {4, 1, 99, false, 0},
    {-3, 1, 99, false, 0}, {0, 1, 4, false, 0},
};

class PriorityMap : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(PriorityMap, Win32ToPosix) {
  const PriorityCase& c = GetParam();
  int out = -1;
  EXPECT_EQ(c.valid ? TRUE : FALSE, thread_priority_map(c.priority, c.min, c.max, &out));
  if (c.valid) {
    EXPECT_EQ(c.expected, out);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PriorityMap, ::testing::ValuesIn(kPriorityCases),
                         [](const auto& info) {
                           // The upper limit is part of the name because priority 0 occurs twice,
                           // as p0_max99 and p0_max4. Google Test refuses a minus sign in a name,
                           // so -15 becomes pm15_max99.
                           std::string n = "p" + std::to_string(info.param.priority) + "_max" +
                                           std::to_string(info.param.max);
                           for (char& ch : n)
                             if (ch == '-') ch = 'm';
                           return n;
                         });

struct SchedCall {
  pthread_t thread;
  int policy;
  int priority;
  int calls;
};
// Holds the latest call and a running count; the fixture clears it before each test.
SchedCall g_sched;
int fake_set(pthread_t t, int policy, const sched_param* p) {
  // The braces are evaluated before the assignment, so calls is the old count plus one.
  g_sched = {t, policy, p->sched_priority, g_sched.calls + 1};
  return EPERM;  // the answer is not examined
}
int fake_max(int) { return 99; }
int fake_min(int) { return 1; }

// Replaces the functions through which priorities reach the system, so the tests need no privilege
// and the limits are fixed at 1 and 99. TearDown puts the system's functions back for later tests.
class Priority : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sched = {};
    thread_sched = {.set = fake_set, .priority_max = fake_max, .priority_min = fake_min};
  }
  void TearDown() override { thread_sched = thread_sched_system; }
};

TEST_F(Priority, SetThreadPriorityUsesRoundRobinAndTheMap) {
  Gate gate;
  HANDLE h = __beginthreadex(nullptr, 65536, wait_at_gate, &gate, 0, nullptr, nullptr, 0);
  EXPECT_TRUE(SetThreadPriority(h, 0));
  // Exactly one call so far, so creating the thread did not set a priority by this route.
  // SetThreadPriority also returns TRUE although the fake answers EPERM.
  EXPECT_EQ(1, g_sched.calls);
  EXPECT_EQ(SCHED_RR, g_sched.policy);
  EXPECT_EQ(25, g_sched.priority);
  EXPECT_TRUE(pthread_equal(get_handle_info(h)->pthread_id, g_sched.thread));
  EXPECT_TRUE(SetThreadPriority(h, 3));
  EXPECT_EQ(97, g_sched.priority);
  gate.open = true;
  join_and_close(h);
}

TEST_F(Priority, ForeignThreadHandleCarriesItsIdentifier) {
  std::thread t([] {
    DWORD self = _GetCurrentThreadId(__FILE__, __LINE__);
    // Works only if the handle made for a thread started elsewhere carries that thread's pthread
    // identifier; -1 maps to 20.
    EXPECT_TRUE(SetThreadPriority(win32_handle(self), -1));
    EXPECT_TRUE(pthread_equal(pthread_self(), g_sched.thread));
    EXPECT_EQ(20, g_sched.priority);
    // Takes the thread out of the table before it ends.
    CloseHandle(win32_handle(self));
  });
  t.join();
}

TEST_F(Priority, UnlistedPriorityIsAFatalStop) {
  auto r = run_in_child([] {
    // 4 has no mapping, so the child stops with exit status 1 and never prints its marker.
    SetThreadPriorityByID(pthread_self(), 4);
    printf("\nnot stopped");
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0, g_sched.calls);
  EXPECT_EQ(std::string::npos, r.output.find("not stopped"));
}

// The system's seam: the mapped level, or the normal time-sharing policy while the
// program runs every real-time thread at one level (its sanitizer build: the sanitizer's
// own locks spin, and a lower-priority holder would never run again on a busy machine;
// at one round-robin priority a woken thread waited out a busy one's whole slice).
TEST(ThreadPolicy, TheSystemSeamSetsTheMappedLevelOrTimeSharingWhileOneLevelIsSet) {
  // The real limits of the system, unlike the fixed ones used by the fixture above.
  const int min = sched_get_priority_min(SCHED_RR);
  const int max = sched_get_priority_max(SCHED_RR);
  int top = 0;
  // 3 is the highest priority that is accepted, so top lies above the lowest level and clearly
  // differs from 0.
  ASSERT_TRUE(thread_priority_map(3, min, max, &top));
  for (const bool one_level : {false, true}) {
    thread_sched_one_level = one_level;
    int applied = -1, policy = -1, rc = 0, nice_after = 0;
    // A thread of its own takes the policy change and the nice value, and both end with it. On
    // Linux, setpriority with 0 acts on the calling thread alone.
    std::thread t([&] {
      // A nice value of its own (raising it needs no privilege), which time-sharing keeps.
      setpriority(PRIO_PROCESS, 0, 7);
      sched_param wanted{};
      wanted.sched_priority = top;
      rc = thread_sched_system.set(pthread_self(), SCHED_RR, &wanted);
      sched_param now{};
      pthread_getschedparam(pthread_self(), &policy, &now);
      applied = now.sched_priority;
      nice_after = getpriority(PRIO_PROCESS, 0);
    });
    t.join();
    // Switched back before the skip and the assertion below, since either can leave the test
    // early.
    thread_sched_one_level = false;
    if (rc == EPERM) GTEST_SKIP() << "no permission to set a real-time policy here";
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(policy, one_level ? SCHED_OTHER : SCHED_RR) << one_level;
    // Time-sharing threads have a fixed priority of 0, so the mapped level must not show up there.
    EXPECT_EQ(applied, one_level ? 0 : top) << one_level;
    if (one_level) EXPECT_EQ(nice_after, 7);
  }
}

TEST(ThreadPolicy, NegativeMeansRoundRobin) {
  // The answer is the policy chosen: -1 selects round robin, and an explicit policy is kept as
  // given.
  EXPECT_EQ(SCHED_RR, SetThreadPolicy(pthread_self(), 0, -1));
  EXPECT_EQ(SCHED_FIFO, SetThreadPolicy(pthread_self(), 0, SCHED_FIFO));
}

TEST(ThreadAffinity, CoreOutsideZeroToThreeIsRefused) {
  cpu_set_t before, after;
  pthread_getaffinity_np(pthread_self(), sizeof before, &before);
  // Cores 0 to 3 are accepted; 4 and -1 lie just outside on either side. The mask is compared
  // before and after, because a refused call must not change it.
  EXPECT_EQ(-1, _pthread_setcpu(pthread_self(), 4, __FILE__, __LINE__));
  EXPECT_EQ(-1, _pthread_setcpu(pthread_self(), -1, __FILE__, __LINE__));
  pthread_getaffinity_np(pthread_self(), sizeof after, &after);
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

// ---- Sleep ----

TEST(SleepCall, ZeroReturnsAtOnceAndShortSleepsLast) {
  auto start = Clock::now();
  Sleep(0);
  EXPECT_LT(ms_since(start), 50);
  start = Clock::now();
  Sleep(120);
  long long took = ms_since(start);
  // The lower limit leaves 5 ms for rounding in the measurement; the upper one is wide so that a
  // busy machine doesn't fail the test.
  EXPECT_GE(took, 115);
  EXPECT_LT(took, 5000);
}

}  // namespace

}  // namespace QMX_UNITY_ID
