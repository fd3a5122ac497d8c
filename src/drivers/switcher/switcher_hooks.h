// Services of areas above the switcher readers that the readers call: one table of
// function pointers, each row named after the function it stands for and of its exact
// type. The defaults are neutral (nothing is sent to partner units, no debug page is
// enabled, the unit counts as the active one); the composition root puts the real
// functions in, and tests put recorders in.
#pragma once

#include "qmx_types.h"

// Front-panel event of a server connection taken over (the panel's own number; the
// deleted counterpart UIPDEVT_DEL_SRVPORT is in comm/comm_hooks.h).
constexpr WORD SWITCHER_UIPDEVT_NEW_SRVPORT = 7;

// Start-up hold-off events (net/gblnet.h's codes, checked equal in the wiring): a
// driver is being set up, is receiving its data, has its data complete.
constexpr WORD SWITCHER_GLBEV_DRS = 4;
constexpr WORD SWITCHER_GLBEV_DRSTART = 5;
constexpr WORD SWITCHER_GLBEV_DRSDONE = 6;

struct SWITCHER_HOOKS {
  // Partner units: a re-entry signal's connection (destination list: `num_dest` pairs of
  // NUL-terminated router and input names).
  void (*vidiru_signal_connect)(const char* signal_name, BOOL connect, const char* srouter, const char* soutput,
                                WORD num_dest, const char* dest_list);
  // Partner units: the labels of a router input (`isoutput` FALSE) or output.
  void (*_vidiru_IO_name_update)(BOOL isoutput, MEMIDX router_index, MEMIDX IO_index, const char* short_name,
                                 WORD short_name_length, const char* long_name, WORD long_name_length,
                                 const char* cfile, int line);
  // Changeover: TRUE on the active unit of a pair, or without a partner.
  BOOL (*xover_local_active)(WORD qmxnode);
  // Debug console: enables the page whose name begins with `name`.
  void (*dbg_page_type_enable)(const char* name);
  // Front panel: queues a data event (port, event, the caller's line, up to two names,
  // `count` values); TRUE when queued. Default: FALSE, nothing.
  BOOL (*zez_data_event)(WORD port, WORD event, int line, const char* name1, const char* name2, WORD count,
                         const DWORD* values);
  // Changeover: TRUE on the active unit of a pair (simulation allowed), or alone.
  BOOL (*xover_local_active2)(WORD qmxnode, BOOL simulate_allowed);
  // Start-up hold-off: a driver's set-up and data events (SWITCHER_GLBEV_*). Default:
  // FALSE, nothing.
  BOOL (*gblnet_startup_event)(WORD event, WORD model, WORD port_idx);
  // Changeover logic: a watchdog user (its handle; 256 or more when none is free), its
  // re-arming with a time-out in ms, its release. Default: none free, nothing.
  WORD (*xover_watchdog_register)(const char* name);
  void (*xover_watchdog_update)(WORD wd_handle, WORD timeout);
  void (*xover_watchdog_unregister)(WORD wd_handle);
};

extern SWITCHER_HOOKS switcher_hooks;
extern const SWITCHER_HOOKS switcher_hooks_default;
