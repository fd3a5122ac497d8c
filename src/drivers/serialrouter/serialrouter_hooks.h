// Services of areas above the serial router drivers that the drivers call: one table
// of function pointers, each row named after the function it stands for. The defaults
// are neutral (no changeover watchdog is kept); the composition root puts the real
// functions in as their areas are built, and tests put recorders in.
#pragma once

#include "qmx_types.h"

struct SERIALROUTER_HOOKS {
  // Changeover: registers a named watchdog user; its handle, 256 when none is free.
  WORD (*xover_watchdog_register)(const char* name);
  // Changeover: re-arms the user for `timeout` ms (nothing while the watchdog is off).
  void (*xover_watchdog_update)(WORD wd_handle, WORD timeout);
  // Changeover: frees a watchdog user.
  void (*xover_watchdog_unregister)(WORD wd_handle);
};

extern SERIALROUTER_HOOKS serialrouter_hooks;
extern const SERIALROUTER_HOOKS serialrouter_hooks_default;
