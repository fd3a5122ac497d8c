// The event-counter arrays the debug console's Del key zeroes (handed to the debug
// console at start-up by wiring_fill).
#pragma once

#include <cstddef>

#include "diag/dbgflags.h"

extern const DEBUG_COUNTER_ROW debug_counter_table[];
extern const size_t debug_counter_count;
