// Name-exchange driver hooks: the calls of the name-exchange and logger drivers into
// areas above them (changeover, front panel, unit-to-unit network). Each row is named
// after the function it stands for; the defaults are neutral stand-ins (this unit is
// the active one, no watchdog, nothing sent), and the composition root fills the rows
// at start-up. Tests put recording fakes in the rows.
#pragma once

#include "qmx_types.h"

struct NAMES_HOOKS {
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
  // Unit-to-unit network: a router input (isoutput FALSE) or output got a new device
  // label; sent to every peer unit. Labels are counted text, not NUL-terminated.
  // Default: nothing.
  void (*_vidiru_IO_name_update)(BOOL isoutput, MEMIDX router_index, MEMIDX io_index, const char* short_name,
                                 WORD short_name_length, const char* long_name, WORD long_name_length,
                                 const char* cfile, int line);
};

extern NAMES_HOOKS names_hooks;
extern const NAMES_HOOKS names_hooks_default;
