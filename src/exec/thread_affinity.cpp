// Processor affinity of threads: the single-core setting and the pinning call that
// thread creation and the start-up use.
#include <sched.h>

#include "exec/thread.h"
#include "platform/report.h"

BOOL usingSingleCore = FALSE;
int cpuCoreno = -1;

int _pthread_setcpu(pthread_t thread, int core, const char* cfile, int line) {
  if (core < 0 || core > 3) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  int rc = pthread_setaffinity_np(thread, sizeof set, &set);
  if (rc != 0) _report_error(RPT_WARNING, "Cpu core set failed!", cfile, line, FALSE, FALSE);
  return rc;
}
