// Services of areas above the further router drivers that the drivers call: one table
// of function pointers, each row named after the function it stands for. The defaults
// are neutral; the composition root puts the real functions in as their areas are
// built, and tests put recorders in.
#pragma once

#include "qmx_types.h"

struct RTRDRV_HOOKS {
  // Debug console: enables the debug page of that name.
  void (*dbg_page_type_enable)(const char* name);
  // Changeover logic: a watchdog user (its handle; 256 or more when none is free), its
  // refresh with a time-out in ms, and its removal.
  WORD (*xover_watchdog_register)(const char* name);
  void (*xover_watchdog_update)(WORD wd_handle, WORD timeout);
  void (*xover_watchdog_unregister)(WORD wd_handle);
};

extern RTRDRV_HOOKS rtrdrv_hooks;
extern const RTRDRV_HOOKS rtrdrv_hooks_default;
