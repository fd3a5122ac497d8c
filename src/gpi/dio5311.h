// The serial 5311 GPI box driver: what other areas call of it today.
#pragma once

#include "qmx_types.h"

// The pre-lock slot of the box's device list around status-device changes; nothing
// to lock until the box keeps a device list.
void dio5311_prelock(BOOL lock);
