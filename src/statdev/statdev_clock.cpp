// The clock-assignment slots forward to the named clocks and do nothing else.
#include "statdev/statdev_clock.h"

#include "statdev/clock1.h"

void statdev_clock_assignment_setup(SDVIDX statdev_index) { clock_assignment_setup(statdev_index); }

void statdev_clock_assignment_check(SDVIDX statdev_index) { clock_assignment_check(statdev_index); }
