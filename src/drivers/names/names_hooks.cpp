/*
 * Holds the live hook table, started as a copy of constant defaults that return fixed answers, so
 * a call works before any row is filled.
 */
#include "drivers/names/names_hooks.h"

const NAMES_HOOKS names_hooks_default = {
    .xover_local_active2 = [](WORD, BOOL) -> BOOL { return TRUE; },
    .xover_watchdog_register = [](const char*) -> WORD { return 256; },
    .xover_watchdog_unregister = [](WORD) {},
    .zez_data_event = [](WORD, WORD, int, const char*, const char*, WORD, const DWORD*) -> BOOL { return FALSE; },
    ._vidiru_IO_name_update = [](BOOL, MEMIDX, MEMIDX, const char*, WORD, const char*, WORD, const char*, int) {},
};

NAMES_HOOKS names_hooks = names_hooks_default;
