// Neutral defaults of the switcher readers' upward services.
#include "drivers/switcher/switcher_hooks.h"

namespace {

// The parameters stay unnamed because a stub uses none of them, but their types must match the
// table row exactly or the initialiser below does not compile.
void switcher_hooks_no_signal_connect(const char*, BOOL, const char*, const char*, WORD, const char*) {}
void switcher_hooks_no_name_update(BOOL, MEMIDX, MEMIDX, const char*, WORD, const char*, WORD, const char*, int) {}
BOOL switcher_hooks_always_active(WORD) { return TRUE; }
void switcher_hooks_no_page(const char*) {}
BOOL switcher_hooks_no_event(WORD, WORD, int, const char*, const char*, WORD, const DWORD*) { return FALSE; }
BOOL switcher_hooks_always_active2(WORD, BOOL) { return TRUE; }
BOOL switcher_hooks_no_startup_event(WORD, WORD, WORD) { return FALSE; }
// Without the changeover logic there is no watchdog to register with: "none free".
WORD switcher_hooks_no_watchdog_register(const char*) { return 256; }
void switcher_hooks_no_watchdog_update(WORD, WORD) {}
void switcher_hooks_no_watchdog_unregister(WORD) {}

}  // namespace

// Callers such as switcher_reentry_announce call through a row without testing it for null, so
// each row needs a function here even when it does nothing. A row left out would be null.
// Designated initialisers must also follow the order of the struct's declaration.
const SWITCHER_HOOKS switcher_hooks_default = {
    .vidiru_signal_connect = switcher_hooks_no_signal_connect,
    ._vidiru_IO_name_update = switcher_hooks_no_name_update,
    .xover_local_active = switcher_hooks_always_active,
    .dbg_page_type_enable = switcher_hooks_no_page,
    .zez_data_event = switcher_hooks_no_event,
    .xover_local_active2 = switcher_hooks_always_active2,
    .gblnet_startup_event = switcher_hooks_no_startup_event,
    .xover_watchdog_register = switcher_hooks_no_watchdog_register,
    .xover_watchdog_update = switcher_hooks_no_watchdog_update,
    .xover_watchdog_unregister = switcher_hooks_no_watchdog_unregister,
};

// The writable table the readers call through. It has to stand below the default table, because
// objects in one file are initialised from top to bottom.
SWITCHER_HOOKS switcher_hooks = switcher_hooks_default;
