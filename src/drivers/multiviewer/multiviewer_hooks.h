// Multiviewer-driver hooks: the calls of the multiviewer drivers into areas above them
// (changeover, debug console). Each row is named after the function it stands for; the defaults are
// neutral stand-ins (this unit is the active one, no watchdog), and the composition
// root fills the rows at start-up. Tests put recording fakes in the rows.
#pragma once

#include "qmx_types.h"

struct MULTIVIEWER_HOOKS {
  // TRUE while this unit is the active one of a changeover pair (or runs alone).
  // Default: TRUE.
  BOOL (*xover_local_active2)(WORD qmxnode, BOOL simulate_allowed);
  // The same without a changeover simulation's say. Default: TRUE.
  BOOL (*xover_local_active)(WORD qmxnode);
  // Registers a named changeover-watchdog user; its handle, 256 when none. Default: 256.
  WORD (*xover_watchdog_register)(const char* name);
  // Frees a watchdog user. Default: nothing.
  void (*xover_watchdog_unregister)(WORD wd_handle);
  // Enables every debug page type whose name begins with `name`. Default: nothing.
  void (*dbg_page_type_enable)(const char* name);
};

extern MULTIVIEWER_HOOKS multiviewer_hooks;
extern const MULTIVIEWER_HOOKS multiviewer_hooks_default;
