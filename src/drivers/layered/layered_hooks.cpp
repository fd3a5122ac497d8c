// Neutral defaults of the layered router drivers' upward services.
#include "drivers/layered/layered_hooks.h"

namespace {

// Without the changeover logic there is no watchdog to register with: "none free".
DWORD no_watchdog_register(const char*) { return 256; }
void no_watchdog_update(DWORD, DWORD) {}
void no_watchdog_unregister(DWORD) {}
void no_name_update(BOOL, MEMIDX, MEMIDX, const char*, WORD, const char*, WORD, const char*, int) {}
void no_xpt_update_request(MEMIDX) {}

}  // namespace

const LAYERED_HOOKS layered_hooks_default = {
    .xover_watchdog_register = no_watchdog_register,
    .xover_watchdog_update = no_watchdog_update,
    .xover_watchdog_unregister = no_watchdog_unregister,
    ._vidiru_IO_name_update = no_name_update,
    .vidiru_xpt_update_request = no_xpt_update_request,
};

LAYERED_HOOKS layered_hooks = layered_hooks_default;
