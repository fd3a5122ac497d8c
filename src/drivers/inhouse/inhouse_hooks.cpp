// Neutral defaults of the in-house device readers' upward services.
#include "drivers/inhouse/inhouse_hooks.h"

namespace {

// Without the debug console there is no page to enable.
void inhouse_hooks_no_page(const char*) {}

// Without the changeover logic there is no watchdog to register with: "none free".
WORD inhouse_hooks_no_watchdog_register(const char*) { return 256; }
void inhouse_hooks_no_watchdog_unregister(WORD) {}

}  // namespace

const INHOUSE_HOOKS inhouse_hooks_default = {
    .dbg_page_type_enable = inhouse_hooks_no_page,
    .xover_watchdog_register = inhouse_hooks_no_watchdog_register,
    .xover_watchdog_unregister = inhouse_hooks_no_watchdog_unregister,
};

INHOUSE_HOOKS inhouse_hooks = inhouse_hooks_default;
