/*
 * Supplies the identity mapping for nominal durations and starts the replaceable table with it.
 */
#include "drivers/serialrouter/serialrouter_time.h"

const SERIALROUTER_TIME serialrouter_time_default = {
    .duration = [](DWORD nominal_ms) { return nominal_ms; },
};
SERIALROUTER_TIME serialrouter_time = serialrouter_time_default;
