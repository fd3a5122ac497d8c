// Neutral defaults of the further router drivers' upward services.
#include "drivers/router/rtrdrv_hooks.h"

namespace {

// Without the debug console there is no page to enable.
void no_page(const char*) {}

}  // namespace

const RTRDRV_HOOKS rtrdrv_hooks_default = {
    .dbg_page_type_enable = no_page,
};

RTRDRV_HOOKS rtrdrv_hooks = rtrdrv_hooks_default;
