// The networked 5312 GPI handler: what other areas call of it today.
#pragma once

#include "qmx_types.h"

// Port name of the 5312 devices' common status-device port.
const char* dio5312_default_port_name();
// The device's place 0-7 in the port's list of virtual devices; 8 when not virtual.
WORD dio5312_is_virtual(WORD port_idx, WORD device_no);
