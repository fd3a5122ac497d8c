// Stand-in of the named clocks' assignment calls until the clock module is built:
// it records each call in order for inspection and keeps no clock state.
#pragma once

#include <vector>

#include "qmx_types.h"

// Before a status device's expression is evaluated / after it.
void clock_assignment_setup(SDVIDX statdev_index);
void clock_assignment_check(SDVIDX statdev_index);

struct CLOCK_STANDIN_CALL {
  bool check;  // clock_assignment_check (else clock_assignment_setup)
  SDVIDX index;
};
std::vector<CLOCK_STANDIN_CALL> clock_standin_calls();
void clock_standin_calls_clear();
