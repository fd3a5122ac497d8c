// Stand-in of the networked multiviewer driver's NullRefresh option until that driver
// is built: FALSE at start; the TSL TCP client's background refresh reads it.
#pragma once

#include "qmx_types.h"

inline BOOL rdu2110e_null_refresh = FALSE;
