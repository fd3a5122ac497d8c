// Helpers shared by the router drivers of this folder that run on the serial router
// core (srcore.h) with a task and a receive ring of their own.
#pragma once

#include "drivers/serialrouter/srcore.h"
#include "qmx_types.h"

// The port task's start: waits for the configuration load, then the record of the
// logical port the task was started with (its user pointer); null (FATAL report) when
// the port is above 12 or has no record.
SRCORE_PORT* rtrdrv_task_start(SRCORE_STATE& state, void* ptr);
// TRUE while the port's transmitter is sending a message.
BOOL rtrdrv_tx_busy(SRCORE_PORT& port);
