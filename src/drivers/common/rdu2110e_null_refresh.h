// The networked RDU driver's NullRefresh parameter: while it is on, background
// refreshes send the null message instead of a display. One object program-wide; the
// TSL TCP client's and the For-A driver's background refresh read it too, so it lives
// here, below both the display folder (which sets it) and the UMD folder.
#pragma once

#include <atomic>

#include "qmx_types.h"

inline std::atomic<BOOL> rdu2110e_null_refresh{FALSE};
