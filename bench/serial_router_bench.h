// Bench support for the serial router drivers' receive roads: the program's start with
// the communication models installed but no serial devices (the road ends in the
// Router, not on a line), and a driver's port record set up as a set-up leaves it.
#pragma once

#include "router_bench_start.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm_models.h"
#include "drivers/serialrouter/srcore.h"
#include "exec/rws.h"

inline void bench_serial_routers_start() {
  bench_routers_start();
  rws_module_init();
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  serial_enable = FALSE;  // no devices: the road ends in the Router, not on a line
  comm_init();
  comm_setup();
}

// The port record serving `router` on `logical_port` (no device, no task).
inline void bench_serve_port(SRCORE_PORT& p, LPORT logical_port, MEMIDX router) {
  p.logical_port = logical_port;
  p.device_index = router;
  exec_mailbox_setup(&p.rx_rdy);
  p.ready = TRUE;
}
