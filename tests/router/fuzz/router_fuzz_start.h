// The start shared by the router fuzz programs: the core on a temporary root folder,
// the object stores and the router pools as start-up makes them, with the fatal
// switch and debug output off so a refused input only reports.
#pragma once

#include "exec/exec.h"
#include "exec/exec_standins.h"
#include "exec/thread.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuebmx.h"
#include "router/router.h"
#include "support/child_process.h"
#include "support/unit_root.h"

inline void router_fuzz_start() {
  static qmxtest::TempDir dir;
  qmxtest::start_debug_on_root(dir.path());
  exec_init1();
  exec_init2();
  // Tasks asked for are queued as during start-up and never run here.
  main_task_thread = FindCurrentThreadId();
  queueBMX_init();
  hobject_init();
  pgm_memory_init();
  error_fatal = FALSE;
  my_interface_no = 3;  // router address keys carry the unit's interface character
  debug_output_enable = FALSE;
}
