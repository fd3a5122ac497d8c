// Start-up order of the controller and the device supervisor.
#pragma once

#include "qmx_types.h"

// Process preparation that tests must not apply to themselves (real-time
// scheduling, memory locking); replaceable as one table.
struct STARTUP_PROCESS_OPS {
  void (*set_realtime)();  // SCHED_RR at the policy's maximum less 51; failures ignored
  void (*lock_memory)();   // mlockall(MCL_CURRENT | MCL_FUTURE); failures ignored
};
extern STARTUP_PROCESS_OPS startup_process_ops;
extern const STARTUP_PROCESS_OPS startup_process_ops_unit;

extern WORD printer_port;            // parallel printer port base, 0x3BC
extern int dummy_int;                // written by qmx_breakpoint

// Runs every start-up step in the unit's order (steps 1-22). Returns 0 when the unit
// is up, or QMX_EXIT_STARTUP after "\nTest failure at %s-%d" when a tested step failed
// (no queued task is started then).
int startup_run(int argc, char** argv);
// Sets dummy_int to 0; a place for a debugger to stop.
void qmx_breakpoint();
