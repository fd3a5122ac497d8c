// Status-device hooks: the calls of the status-device area into the services of areas
// above it (front panel, External Interface Port, debug console). The drivers' entry
// points are not here: the area finds them through its table of driver descriptors
// (statdev/statdev_drivers.h). Each row is named after the function it stands for; the
// defaults are neutral stand-ins until the owner is built, and the composition root
// fills the rows at start-up. Tests put recording fakes in the rows.
#pragma once

#include "qmx_types.h"
#include "statdev/statdev.h"

struct STATDEV_HOOKS {
  // Front-panel data event (port, event, line, two names, info_count 32-bit values);
  // TRUE when queued. Default: nothing queued, FALSE.
  BOOL (*zez_data_event)(WORD port_no, WORD data_event, WORD line, const char* name1, const char* name2,
                         unsigned info_count, ...);

  // ---- Named clocks ----
  // One pending time (date) report for the External Interface Port. Default: nothing.
  void (*ExtPortRequestTimeReport)();
  void (*ExtPortRequestDateReport)();
  // The debug console's page types whose names begin with `name` become selectable.
  // Default: nothing.
  void (*dbg_page_type_enable)(const char* name);
};

extern STATDEV_HOOKS statdev_hooks;
extern const STATDEV_HOOKS statdev_hooks_default;
