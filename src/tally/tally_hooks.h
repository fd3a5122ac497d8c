// Calls of the tally engine into areas above it (changeover, unit network), as one
// table of function pointers named after the functions they stand for. The neutral
// defaults stand in until the owners are built: a unit without a changeover partner is
// the active one, and there are no peer units to update. app/wiring.cpp fills the rows
// at start-up; tests put recording fakes in them.
#pragma once

#include "qmx_types.h"

struct TALLY_HOOKS {
  // TRUE when this unit is the active unit of its changeover pair.
  BOOL (*xover_local_active)();
  // Sends the new value of global variable `name` to the peer units.
  void (*vidiru_variable_update_request)(const char* name);
};
extern TALLY_HOOKS tally_hooks;
extern const TALLY_HOOKS tally_hooks_default;
