// Neutral defaults of the TCP router drivers' upward services.
#include "drivers/iprouter/iprouter_hooks.h"

namespace {

void no_name_update(BOOL, MEMIDX, MEMIDX, const char*, WORD, const char*, WORD, const char*, int) {}
// Without the changeover logic there is no watchdog to register with: "none free".
WORD no_watchdog_register(const char*) { return 256; }
void no_watchdog_unregister(WORD) {}
// A unit without a changeover partner is the active one.
BOOL always_active(WORD) { return TRUE; }

}  // namespace

const IPROUTER_HOOKS iprouter_hooks_default = {
    ._vidiru_IO_name_update = no_name_update,
    .xover_watchdog_register = no_watchdog_register,
    .xover_watchdog_unregister = no_watchdog_unregister,
    .xover_local_active = always_active,
};

IPROUTER_HOOKS iprouter_hooks = iprouter_hooks_default;
