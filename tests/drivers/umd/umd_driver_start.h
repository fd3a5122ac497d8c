// Test support of the network display drivers: what their port tasks need of the
// program once the status devices and variables are up (executive, driver table,
// start-up wait slots, TCP handles, LED tables, the set-up wait events) and the TSL TCP
// client's own start. No test framework here: the benchmarks use it too.
#pragma once

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_wait.h"
#include "comm/tcpip/comtcpip.h"
#include "comm_models.h"
#include "config/cfg_setup.h"
#include "drivers/umd/rdutslc.h"
#include "exec/exec.h"

namespace tslctest {

inline void network_drivers_start() {
  exec_init1();
  exec_init2();
  exec_task_thread_execute();
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  comm_wait_init();
  comtcpip_sock_init();
  // The LED tables without the LED timer task (its start-up lamp test takes seconds).
  comled_wait_init();
  comled_reset();
  cfg_setup_wait_ctrl[0] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait1");
  cfg_setup_wait_ctrl[1] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait2");
  rdutslc_init();
}

}  // namespace tslctest
