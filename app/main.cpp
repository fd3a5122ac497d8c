// Entry of the tally and UMD controller: start-up, then the device supervisor.
#include "exec/thread.h"
#include "startup.h"
#include "supervisor.h"

int main(int argc, char** argv) {
  // The sanitizer build runs its real-time threads at one level, time-sharing (exec/thread.h).
  thread_sched_one_level = thread_sanitizer_build;
  if (int status = startup_run(argc, argv)) return status;
  device_supervisor();
}
