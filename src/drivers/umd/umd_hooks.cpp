/*
 * Fills the default hook table with captureless lambdas and starts the live table umd_hooks as its
 * copy, so every row is callable from the start.
 */
#include "drivers/umd/umd_hooks.h"

const UMD_HOOKS umd_hooks_default = {
    .xover_local_active2 = [](WORD, BOOL) -> BOOL { return TRUE; },
    .xover_watchdog_register = [](const char*) -> WORD { return 256; },
    .xover_watchdog_unregister = [](WORD) {},
    .zez_data_event = [](WORD, WORD, int, const char*, const char*, WORD, const DWORD*) -> BOOL { return FALSE; },
    .ExtPortTrafficBusy = [](WORD) -> BOOL { return FALSE; },
};

UMD_HOOKS umd_hooks = umd_hooks_default;
