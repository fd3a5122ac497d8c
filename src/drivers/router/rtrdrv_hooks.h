// Services of areas above the further router drivers that the drivers call: one table
// of function pointers, each row named after the function it stands for. The defaults
// are neutral; the composition root puts the real functions in as their areas are
// built, and tests put recorders in.
#pragma once

#include "qmx_types.h"

struct RTRDRV_HOOKS {
  // Debug console: enables the debug page of that name.
  void (*dbg_page_type_enable)(const char* name);
};

extern RTRDRV_HOOKS rtrdrv_hooks;
extern const RTRDRV_HOOKS rtrdrv_hooks_default;
