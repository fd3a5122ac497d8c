// The diagnostics area's functions in the shapes of the lower areas' hook rows.
#pragma once

#include "qmx_types.h"

// TALLY_HOOKS::rmtlog_event: a trace of four 16-bit values into the remote log.
void wiring_rmtlog_event(WORD event, int line, DWORD value1, DWORD value2, DWORD value3, DWORD value4);
