// Services of areas above the layered router drivers that the drivers call: one table
// of function pointers, each row named after the function it stands for. The defaults
// are neutral (no changeover watchdog is kept, nothing is sent to peer units); the composition root puts the real
// functions in as their areas are built, and tests put recorders in.
#pragma once

#include "qmx_types.h"

struct LAYERED_HOOKS {
  // Changeover: registers a watchdog under `name` (up to 57 characters); its handle
  // 0-255, 256 when none is free. A watchdog runs only once it is given a time-out.
  DWORD (*xover_watchdog_register)(const char* name);
  // Changeover: the watchdog's remaining time becomes `timeout` ms.
  void (*xover_watchdog_update)(DWORD handle, DWORD timeout);
  // Changeover: frees a watchdog.
  void (*xover_watchdog_unregister)(DWORD handle);
  // Unit-to-unit network: a router input (isoutput FALSE) or output got a new device
  // label; sent to every peer unit. Labels are counted text, not NUL-terminated.
  void (*_vidiru_IO_name_update)(BOOL isoutput, MEMIDX router_index, MEMIDX io_index, const char* short_name,
                                 WORD short_name_length, const char* long_name, WORD long_name_length,
                                 const char* cfile, int line);
  // Unit-to-unit network: reports the output's crosspoint to the peer units.
  void (*vidiru_xpt_update_request)(MEMIDX output_index);
};

extern LAYERED_HOOKS layered_hooks;
extern const LAYERED_HOOKS layered_hooks_default;
