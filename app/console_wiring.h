// The configuration consoles' rows of the composition root (see wiring.h).
#pragma once

#include "qmx_types.h"

// Points each CONSOLE_HOOKS row (config/console/console_hooks.h) whose function exists
// at it; the other rows keep their neutral default. Called by wiring_fill.
void console_wiring_fill();

// The status-device side of the console reports, as the rows need it: the result
// text of a device under its lock, and its pending report buffer of a port changed
// under its lock.
INT console_statdev_sdr_text(SDVIDX statdev_index, char* text, WORD room);
BOOL console_statdev_sdrbuf_update(SDVIDX statdev_index, WORD port, WORD (*update)(WORD current, void* ctx),
                                   void* ctx);
