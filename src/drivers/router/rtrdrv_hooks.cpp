// Neutral defaults of the further router drivers' upward services.
#include "drivers/router/rtrdrv_hooks.h"

namespace {

// Without the debug console there is no page to enable.
void no_page(const char*) {}

// Without the changeover logic there is no watchdog to register with: "none free".
WORD no_watchdog_register(const char*) { return 256; }
void no_watchdog_update(WORD, WORD) {}
void no_watchdog_unregister(WORD) {}

}  // namespace

const RTRDRV_HOOKS rtrdrv_hooks_default = {
    .dbg_page_type_enable = no_page,
    .xover_watchdog_register = no_watchdog_register,
    .xover_watchdog_update = no_watchdog_update,
    .xover_watchdog_unregister = no_watchdog_unregister,
};

RTRDRV_HOOKS rtrdrv_hooks = rtrdrv_hooks_default;
