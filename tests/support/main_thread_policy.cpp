// A test program's main thread runs its cases as an ordinary thread. Some cases run a
// task's body on it (the configuration task's start, a load of the record files), and a
// task's body sets its own thread's priority: round-robin real time. A main thread left
// at that is a hazard to the whole machine: a case that forks a child (a unit killed
// mid-write, a second process on the same files) reaps it at real-time priority, and
// the kernel's clean-up of the dead child's /proc entries can then spin without end,
// waiting on work that a task of normal priority on the same core never gets to do.
// The process then ignores even SIGKILL and holds its core at real-time priority; two of
// them take a two-core machine from everything else (seen under load: shards stuck for
// half an hour after their time-out).
//
// So the main thread goes back to the normal policy before it forks (the child starts
// from it too, and the parent reaps at normal priority) and after every case. Task
// threads keep their priorities: the cases test those.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

void main_thread_normal() {
  if (gettid() != getpid()) return;
  int policy = SCHED_OTHER;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0 || policy == SCHED_OTHER) return;
  param = sched_param{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

class MainThreadPolicy : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo&) override { main_thread_normal(); }
};

// Registered before main runs the cases; GoogleTest owns the listener from here on.
const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new MainThreadPolicy);
  pthread_atfork(main_thread_normal, nullptr, nullptr);
  return true;
}();

}  // namespace
