// Neutral defaults of the status-device hooks.
#include "statdev/statdev_hooks.h"

namespace {

BOOL hook_no_data_event(WORD, WORD, WORD, const char*, const char*, unsigned, ...) { return FALSE; }
void hook_nothing() {}
void hook_no_page(const char*) {}

}  // namespace

// Each row points to a real function, so a hook can be called without a null test before anything
// is installed.
const STATDEV_HOOKS statdev_hooks_default = {
    .zez_data_event = hook_no_data_event,
    .ExtPortRequestTimeReport = hook_nothing,
    .ExtPortRequestDateReport = hook_nothing,
    .dbg_page_type_enable = hook_no_page,
};
// A separate copy: filling its rows leaves the defaults intact.
STATDEV_HOOKS statdev_hooks = statdev_hooks_default;
