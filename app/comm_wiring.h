// Start-up of the communication area: the driver table handed over, the option that
// disables a model pointed at it, then the area's first stage.
#pragma once

#include "qmx_types.h"

// Installs comm_models_table, routes the "device_disable=" option to the driver
// table and runs comm_init. The start-up row of comm_init.
void startup_comm_init();
// comm_hdlr_init for the start-up row (its result is not used).
void startup_comm_hdlr_init();
// The supervisor's removal of a router's device (status-device index -1 for none).
void startup_comm_device_remove(LONG sdv_index, WORD router_index, WORD port, WORD type);
