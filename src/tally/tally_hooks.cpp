// Neutral defaults of the tally engine's upward calls.
#include "tally/tally_hooks.h"

namespace {
BOOL hook_active() { return TRUE; }
void hook_nothing_name(const char*) {}
}  // namespace

const TALLY_HOOKS tally_hooks_default = {
    .xover_local_active = hook_active,
    .vidiru_variable_update_request = hook_nothing_name,
};
TALLY_HOOKS tally_hooks = tally_hooks_default;
