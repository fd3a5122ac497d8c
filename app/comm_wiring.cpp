// Start-up rows of the communication area.
#include "comm_wiring.h"

#include "comm/comm_model.h"
#include "comm/comm_port.h"

void startup_comm_init() { comm_init(); }

void startup_comm_hdlr_init() { comm_hdlr_init(); }
