// Test control of the changeover state for the tests of its callers (the unit
// network, the web server): the answers the queries give and the readiness, hold-off
// and master-event calls seen, as lines "xover_toggle_enable <user> <0|1>",
// "xover_delay <ms> <0|1>" and "xover_master_event <event>". The callers include
// this header for the changeover calls themselves (panel/xover.h).
#pragma once

#include <string>
#include <vector>

#include "panel/xover.h"
#include "qmx_types.h"

struct PANEL_STANDIN_ANSWERS {
  BOOL local_active;  // FALSE: a partner and this unit standing by
  BOOL present;       // the controller present
  BOOL local_master;
};
// Sets the changeover state so that the queries give these answers.
void panel_standin_answers(const PANEL_STANDIN_ANSWERS& answers);
std::vector<std::string> panel_standin_calls();  // oldest first, the latest 256
// Empty log (observed from now on), a single unit: no partner, status unknown.
void panel_standin_reset();
