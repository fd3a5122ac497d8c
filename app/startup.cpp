// Start-up order. Each module's initialiser is called here, in the unit's order,
// so that the whole sequence stays visible in one function.
#include "startup.h"

#include <unistd.h>

#include <cstdio>

#include "include/qmx_exit.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/timebase.h"

int startup_run(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // 1. Time base first: every stamp and time-out derives from it.
  read_timer_tick_init();
  // The root folder decides where every fixed path of the unit resolves.
  if (!qmx_root_from_environment()) {
    fprintf(stderr, "QMX_ROOT is too long\n");
    return QMX_EXIT_STARTUP;
  }
  std_printf("\nQMX-4000 starting, root folder %s", qmx_root_get());
  return QMX_EXIT_OK;
}

void startup_supervise() {
  for (;;) sleep(1);
}
