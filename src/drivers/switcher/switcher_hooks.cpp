// Neutral defaults of the switcher readers' upward services.
#include "drivers/switcher/switcher_hooks.h"

namespace {

void switcher_hooks_no_signal_connect(const char*, BOOL, const char*, const char*, WORD, const char*) {}
void switcher_hooks_no_name_update(BOOL, MEMIDX, MEMIDX, const char*, WORD, const char*, WORD, const char*, int) {}
BOOL switcher_hooks_always_active(WORD) { return TRUE; }
void switcher_hooks_no_page(const char*) {}
BOOL switcher_hooks_no_event(WORD, WORD, int, const char*, const char*, WORD, const DWORD*) { return FALSE; }
BOOL switcher_hooks_always_active2(WORD, BOOL) { return TRUE; }
BOOL switcher_hooks_no_startup_event(WORD, WORD, WORD) { return FALSE; }

}  // namespace

const SWITCHER_HOOKS switcher_hooks_default = {
    .vidiru_signal_connect = switcher_hooks_no_signal_connect,
    ._vidiru_IO_name_update = switcher_hooks_no_name_update,
    .xover_local_active = switcher_hooks_always_active,
    .dbg_page_type_enable = switcher_hooks_no_page,
    .zez_data_event = switcher_hooks_no_event,
    .xover_local_active2 = switcher_hooks_always_active2,
    .gblnet_startup_event = switcher_hooks_no_startup_event,
};

SWITCHER_HOOKS switcher_hooks = switcher_hooks_default;
