// The 5312 application messages and the UDP device table.
#pragma once

#include "qmx_types.h"

// Restarts the device's periodic input query timer (a packet came from it).
void dio5312com_UpdateTxBackgroundTimerForDevice(WORD port_idx, WORD device_no);
