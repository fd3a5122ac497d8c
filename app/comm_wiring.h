// Start-up rows of the communication area (their types are the start-up table's).
#pragma once

#include "qmx_types.h"

// comm_init for the start-up row (the driver table is installed by wiring_fill).
void startup_comm_init();
// comm_hdlr_init for the start-up row (its result is not used).
void startup_comm_hdlr_init();
