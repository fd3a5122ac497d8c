// Test and benchmark support of the network display drivers: the parts of the program
// their port tasks run on, started once as start-up starts them. No test framework
// here: the benchmarks use it too.
#pragma once

#include <cstdlib>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_wait.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip.h"
#include "comm_models.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "memory/sdvalloc.h"
#include "platform/dbgout.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "support/unit_root.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/variable.h"

namespace umdtest {

// The executive with its task threads, the driver table, the TCP handles, the LED
// tables (without the LED timer task: its start-up lamp test takes seconds) and the
// configuration waits, already passed.
inline void program_start() {
  exec_init1();
  exec_init2();
  exec_task_thread_execute();
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  comm_wait_init();
  comtcpip_sock_init();
  comled_wait_init();
  comled_reset();
  cfg_setup_wait_ctrl[0] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait1");
  cfg_setup_wait_ctrl[1] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait2");
}

// A benchmark's whole start: a temporary root folder with debug output off, the
// memory, object stores, status devices (no serial ports), variables and expression
// engine, then program_start().
inline void bench_program_start() {
  static char dir[] = "/tmp/qmxbXXXXXX";
  if (!mkdtemp(dir) || !qmxtest::start_debug_on_root(dir)) std::abort();
  debug_output_enable = FALSE;
  pgm_memory_init();
  object_init();
  hobject_init();
  sdvalloc_init();
  serial_enable = FALSE;
  comm_setup();
  statdev_init();
  variable_init();
  ExpInit();
  program_start();
}

}  // namespace umdtest
