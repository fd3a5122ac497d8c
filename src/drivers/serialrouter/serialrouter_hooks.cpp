// Neutral defaults of the serial router drivers' upward services.
#include "drivers/serialrouter/serialrouter_hooks.h"

namespace {

// Without the changeover logic there is no watchdog to register with: "none free".
WORD no_watchdog_register(const char*) { return 256; }
void no_watchdog_update(WORD, WORD) {}
void no_watchdog_unregister(WORD) {}

}  // namespace

const SERIALROUTER_HOOKS serialrouter_hooks_default = {
    .xover_watchdog_register = no_watchdog_register,
    .xover_watchdog_update = no_watchdog_update,
    .xover_watchdog_unregister = no_watchdog_unregister,
};

SERIALROUTER_HOOKS serialrouter_hooks = serialrouter_hooks_default;
