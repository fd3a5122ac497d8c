// The tables of the table-driven debug pages that show values of many areas, handed
// to the debug console at start-up (wiring_fill).
#pragma once

#include <cstddef>

#include "diag/dbgtable.h"
#include "qmx_types.h"

// The shared zero block: rows whose owner is not built yet point here.
constexpr size_t DEBUG_ZERO_BLOCK_SIZE = 1024;
extern const BYTE debug_zero_block[DEBUG_ZERO_BLOCK_SIZE];

extern const DATA_DISPLAY comm_debug_table[];  // page type 3, "Comm debug"
extern const DATA_DISPLAY help_table[];        // page type 1
extern const DATA_DISPLAY console_table[];     // page type 4
extern const DATA_DISPLAY message_type_table[];  // page type 5
extern const DATA_DISPLAY dev5312_table[];     // page type 9
extern const DATA_DISPLAY gblnet_table[];      // page type 32

// Hands every table above to the debug console (page_types and the table page).
void debug_pages_install();
