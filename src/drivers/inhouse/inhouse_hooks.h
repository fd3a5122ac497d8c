// Services of areas above the in-house device readers that the readers call: one table
// of function pointers, each row named after the function it stands for. The defaults
// are neutral; the composition root puts the real functions in as their areas are
// built, and tests put recorders in.
#pragma once

#include "qmx_types.h"

struct INHOUSE_HOOKS {
  // Debug console: makes the debug page types whose names begin with `name` selectable.
  void (*dbg_page_type_enable)(const char* name);
  // Changeover logic: a watchdog user (its handle; 256 or more when none is free) and
  // its removal.
  WORD (*xover_watchdog_register)(const char* name);
  void (*xover_watchdog_unregister)(WORD wd_handle);
};

extern INHOUSE_HOOKS inhouse_hooks;
extern const INHOUSE_HOOKS inhouse_hooks_default;
