// Calls of the configuration store into areas above it. Each row stands for the
// function it is named after; the defaults are neutral stand-ins until the owning
// area is built, and the composition root fills every row at start-up. Tests put
// recording fakes in rows.
#pragma once

#include "config/cfg_file.h"
#include "qmx_types.h"

struct CFG_HOOKS {
  // Fills the web permission fields of a new record of type mtype and sets display
  // to 0; record_no is not touched. Default: no account may edit, display 0.
  void (*web_set_default_info)(WORD mtype, RECORD_INFO_TAG* info);
};

// The table in use.
extern CFG_HOOKS cfg_hooks;
// The neutral defaults.
extern const CFG_HOOKS cfg_hooks_default;
