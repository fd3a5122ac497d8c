// Linked into every fuzz target: the program's tasks keep the scheduling policy the
// target was started with. The tasks ask for round-robin real-time priorities
// (SetThreadPriority); scripts/test starts the targets at the idle class so that they take
// only the processor time the tests leave, and a target whose tasks went to real time
// anyway (the configuration loader's) kept a processor from the black-box cases' units
// for seconds at a time, above every one of them.
#include <pthread.h>
#include <sched.h>

#include "exec/thread.h"

namespace {

int keep_policy(pthread_t, int, const sched_param*) { return 0; }

struct KeepPolicy {
  KeepPolicy() { thread_sched.set = keep_policy; }
} keep_policy_at_start;

}  // namespace
