// The program's table of driver descriptors: which driver serves each status-device
// type, and the ordered list of drivers the lower areas walk (comm/comm_driver.h).
#pragma once

#include "comm/comm_driver.h"
#include "statdev/statdev.h"

// The descriptor of every status-device type (null: no driver serves it), and the
// ordered list, null-terminated.
extern const DRIVER_DESC* const* const driver_table_by_type;  // _SD_RDU_MAXTYPE slots
extern const DRIVER_DESC* const driver_table_list[];

// Installs both into the status-device and communication areas (wiring_fill).
void driver_table_install();
