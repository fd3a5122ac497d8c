// Services of areas above the TCP router drivers that the drivers call: one table of
// function pointers, each row named after the function it stands for. The defaults
// are neutral (nothing is sent to peer units; no changeover watchdog is kept); the
// composition root puts the real functions in as their areas are built, and tests put
// recorders in.
#pragma once

#include "qmx_types.h"

struct IPROUTER_HOOKS {
  // Unit-to-unit network: a router input (isoutput FALSE) or output got a new device
  // label; sent to every peer unit. Labels are counted text, not NUL-terminated.
  void (*_vidiru_IO_name_update)(BOOL isoutput, MEMIDX router_index, MEMIDX io_index, const char* short_name,
                                 WORD short_name_length, const char* long_name, WORD long_name_length,
                                 const char* cfile, int line);
  // Changeover: registers a named watchdog user; its handle, 256 when none is free.
  WORD (*xover_watchdog_register)(const char* name);
  // Changeover: frees a watchdog user.
  void (*xover_watchdog_unregister)(WORD wd_handle);
  // Changeover: TRUE while this unit (node) is the active unit of its pair.
  BOOL (*xover_local_active)(WORD node);
};

extern IPROUTER_HOOKS iprouter_hooks;
extern const IPROUTER_HOOKS iprouter_hooks_default;
