// Start-up rows of the communication area.
#include "comm_wiring.h"

#include "comm/comm_model.h"
#include "comm/comm_port.h"

void startup_comm_init() { comm_init(); }

void startup_comm_hdlr_init() { comm_hdlr_init(); }

void startup_comm_device_remove(LONG sdv_index, WORD router_index, WORD port, WORD type) {
  __comm_device_remove(static_cast<SDVIDX>(sdv_index), router_index, port, type, __FILE__, __LINE__);
}
