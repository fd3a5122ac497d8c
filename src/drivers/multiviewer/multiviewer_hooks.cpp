#include "drivers/multiviewer/multiviewer_hooks.h"

const MULTIVIEWER_HOOKS multiviewer_hooks_default = {
    .xover_local_active2 = [](WORD, BOOL) -> BOOL { return TRUE; },
    .xover_local_active = [](WORD) -> BOOL { return TRUE; },
    .xover_watchdog_register = [](const char*) -> WORD { return 256; },
    .xover_watchdog_unregister = [](WORD) {},
    .dbg_page_type_enable = [](const char*) {},
};

MULTIVIEWER_HOOKS multiviewer_hooks = multiviewer_hooks_default;
