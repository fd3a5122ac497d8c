// Display-driver hooks: the calls of the display drivers into areas above them
// (changeover, front panel). Each row is named after the function it stands for; the defaults are
// neutral stand-ins (this unit is the active one, no watchdog), and the composition
// root fills the rows at start-up. Tests put recording fakes in the rows.
#pragma once

#include "qmx_types.h"

struct UMD_HOOKS {
  // TRUE while this unit is the active one of a changeover pair (or runs alone).
  // Default: TRUE.
  BOOL (*xover_local_active2)(WORD qmxnode, BOOL simulate_allowed);
  // Registers a named changeover-watchdog user; its handle, 256 when none. Default: 256.
  WORD (*xover_watchdog_register)(const char* name);
  // Frees a watchdog user. Default: nothing.
  void (*xover_watchdog_unregister)(WORD wd_handle);
  // Queues a front-panel data event: port, event, the caller's line, up to two names
  // (null for none) and `count` values. TRUE when queued. Default: FALSE, nothing.
  BOOL (*zez_data_event)(WORD port, WORD event, int line, const char* name1, const char* name2, WORD count,
                         const DWORD* values);
  // TRUE while the External Interface Port's traffic timer of `user` runs. Default: FALSE.
  BOOL (*ExtPortTrafficBusy)(WORD user);
};

extern UMD_HOOKS umd_hooks;
extern const UMD_HOOKS umd_hooks_default;
