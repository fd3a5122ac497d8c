// Thread stacks: the alternate signal stack every thread of the layer gets, and
// the stack watch's peaks.
#include "exec/thread_stack.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "exec/handle.h"
#include "exec/thread.h"
#include "exec_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;

void join_and_close(HANDLE h) {
  pthread_join(get_handle_info(h)->pthread_id, nullptr);
  CloseHandle(h);
}

std::atomic<size_t> g_altstack_size{0};
std::atomic<int> g_altstack_flags{-1};

void* read_altstack(void*) {
  stack_t ss{};
  if (sigaltstack(nullptr, &ss) == 0) {
    g_altstack_size = ss.ss_size;
    g_altstack_flags = ss.ss_flags;
  }
  return nullptr;
}

TEST(SignalStack, EveryThreadOfTheLayerGetsItsAlternateStack) {
  EXPECT_GE(thread_signal_stack_size(), THREAD_SIGNAL_STACK_MINIMUM);
  EXPECT_GE(thread_signal_stack_size(), static_cast<size_t>(sysconf(_SC_SIGSTKSZ)));
  for (int i = 0; i < 3; ++i) {
    g_altstack_size = 0;
    g_altstack_flags = -1;
    join_and_close(__beginthreadex(nullptr, 0, read_altstack, nullptr, 0, nullptr, __FILE__, __LINE__));
    EXPECT_EQ(thread_signal_stack_size(), g_altstack_size.load());
    EXPECT_EQ(0, g_altstack_flags.load()) << "the stack is installed and not in use";
  }
}

// Uses about `bytes` of stack, then returns.
__attribute__((noinline)) int use_stack(size_t bytes) {
  volatile char block[4096];
  block[0] = 1;
  block[sizeof block - 1] = 2;
  if (bytes <= sizeof block) return block[0];
  return use_stack(bytes - sizeof block) + block[sizeof block - 1];
}

std::atomic<bool> g_release{false};
std::atomic<bool> g_used{false};

void* deep_then_wait(void*) {
  EtsSetDebugName(GetCurrentThread(), "deep_task");
  use_stack(64 * 1024);
  g_used = true;
  while (!g_release) usleep(1000);
  return nullptr;
}

void* shallow(void*) {
  EtsSetDebugName(GetCurrentThread(), "shallow_task");
  use_stack(4096);
  return nullptr;
}

const THREAD_STACK_USE* find(const std::vector<THREAD_STACK_USE>& uses, const char* name) {
  for (const THREAD_STACK_USE& u : uses)
    if (strcmp(u.name, name) == 0) return &u;
  return nullptr;
}

std::vector<THREAD_STACK_USE> table() {
  std::vector<THREAD_STACK_USE> uses(512);
  uses.resize(thread_stack_list(uses.data(), uses.size()));
  return uses;
}

void peaks_of_live_and_ended_threads() {
  thread_stack_watch = TRUE;
  HANDLE deep = __beginthreadex(nullptr, 0, deep_then_wait, nullptr, 0, nullptr, __FILE__, __LINE__);
  while (!g_used) usleep(1000);

  // Live: the deep task's peak covers what it used and stays inside its stack;
  // the debug console's line for its thread number shows the same.
  std::vector<THREAD_STACK_USE> uses = table();
  const THREAD_STACK_USE* d = find(uses, "deep_task");
  ASSERT_NE(nullptr, d);
  EXPECT_TRUE(d->live);
  EXPECT_TRUE(d->watched);
  EXPECT_EQ(thread_stack_size(0) * THREAD_STACK_SANITIZER_FACTOR, d->size);
  EXPECT_GE(d->peak, 64u * 1024);
  EXPECT_LT(d->peak, d->size);
  THREAD_STACK_USE by_number{};
  ASSERT_TRUE(thread_stack_of_thread(d->thread_no, &by_number));
  EXPECT_STREQ("deep_task", by_number.name);

  // Ended: two runs of the shallow task fold into one line, with a smaller
  // peak.
  for (int i = 0; i < 2; ++i) {
    join_and_close(__beginthreadex(nullptr, 0, shallow, nullptr, 0, nullptr, __FILE__, __LINE__));
  }
  g_release = true;
  join_and_close(deep);
  uses = table();
  d = find(uses, "deep_task");
  ASSERT_NE(nullptr, d);
  EXPECT_FALSE(d->live);
  EXPECT_GE(d->peak, 64u * 1024);
  int shallow_lines = 0;
  for (const THREAD_STACK_USE& u : uses) {
    if (strcmp(u.name, "shallow_task") != 0) continue;
    ++shallow_lines;
    EXPECT_FALSE(u.live);
    EXPECT_GE(u.peak, 4096u);
    EXPECT_LT(u.peak, 64u * 1024);
  }
  EXPECT_EQ(1, shallow_lines);
  // The table's first line is the largest peak.
  ASSERT_FALSE(uses.empty());
  EXPECT_GE(uses.front().peak, d->peak);
  char line[128];
  thread_stack_line(line, sizeof line, *d);
  EXPECT_NE(std::string(line).find("deep_task"), std::string::npos) << line;
  EXPECT_NE(std::string(line).find("(ended)"), std::string::npos) << line;
}

// The child's failures show in its output and its exit status.
void in_child_checked(void (*body)()) {
  const qmxtest::ChildResult r = run_in_child([body] {
    body();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

// In a child: the watch is a start-up switch and its table lives for the
// process.
TEST(StackWatch, PeaksOfLiveAndEndedThreadsAreMeasured) { in_child_checked(peaks_of_live_and_ended_threads); }

TEST(StackWatch, OffMeansNoEntries) {
  in_child_checked([] {
    // Entries of threads the program ran before the fork stay: the new one adds none.
    const size_t before = table().size();
    thread_stack_watch = FALSE;
    join_and_close(__beginthreadex(nullptr, 0, shallow, nullptr, 0, nullptr, __FILE__, __LINE__));
    EXPECT_EQ(table().size(), before);
  });
}

}  // namespace

}  // namespace QMX_UNITY_ID
