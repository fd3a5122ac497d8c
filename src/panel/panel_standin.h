// The front panel's and changeover's calls made by other areas, until the controller
// board link and changeover are built.
#pragma once

#include "qmx_types.h"

// TRUE: this unit runs in local mode (no changeover partner is built yet).
BOOL xover_local_mode();
