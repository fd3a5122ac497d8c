// The clock-assignment slots of the status-device unit: they hand a device's
// evaluation over to the named clocks, before it (setup) and after it (check).
#pragma once

#include "qmx_types.h"

void statdev_clock_assignment_setup(SDVIDX statdev_index);
void statdev_clock_assignment_check(SDVIDX statdev_index);
