// Local names of router inputs and outputs per tally area: one 80-character text per
// I/O and area, kept in the sixteen local-name arrays of the memory map (inputs
// atp_local_iname_0..7, outputs atp_local_oname_0..7). Each I/O carries a table of
// RLOCAL_AREA_MAX element indexes (none until a name is set for that area), so the
// count of areas (name_tally_area_count) may be raised at run time.
//
// Lock order: the I/O's array, then the area's text array inside it.
#pragma once

#include "qmx_types.h"

// The array handles of the areas' text arrays (dest FALSE: inputs).
MEMHDL rlocal_array(BOOL dest, WORD tally_area);

// Nothing to do: the arrays are made with the program memory.
void rlocal_init();
// Sets the local name of output (dest TRUE) or input io_index for the area (0-based);
// at most 80 characters are kept. TRUE when the stored text changed. An area at or
// above name_tally_area_count, a record without its table, or no free element: FATAL
// report (empty comment), nothing stored.
BOOL rlocal_set(BOOL dest, WORD tally_area, MEMIDX ioindex, const char* name);
// Copies the local name into name (at most name_size - 1 characters and a NUL) and
// returns the characters copied; 0 and an empty text when none is set.
WORD rlocal_get(BOOL dest, WORD tally_area, MEMIDX ioindex, char* name, WORD name_size);
// Gives back the text elements of a local-name table and the table itself (the
// table pointer becomes none). Called when an I/O is destroyed.
void rlocal_release(BOOL dest, MEMIDX** local_name);
