// The Sigma router (row 15 "SIGMAA"): in the driver table but not served. Its set-up
// always fails, so a router of this model never gets a port or a task.
#pragma once

#include "comm/comm_model.h"
#include "qmx_types.h"

BOOL sigmaa_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                  WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL sigmaa_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void sigmaa_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);
