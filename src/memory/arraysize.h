// Array sizing: when an element is requested from a full array of the program
// memory map, raises the configured counts and sizes (pct_/psz_) of the array's
// growth group by its steps and by the rules derived from the group's leading count
// (four name-table buckets per router, 160 on-air bytes per router ...), guards
// every derived value against 65,535, and reallocates the group's arrays.
//
// Runs inside every element request of a map array whose element size is not 0,
// while the group's gates and the queue gate are held (arraylock.h) and cs_array is
// held, so growths never overlap.
#pragma once

#include "qmx_types.h"

// Tally areas with local names, 1-8 (4): the growth rules size the tally-area name
// arrays of the first ones. The router's start-up option writes it.
extern WORD name_tally_area_count;

// The growth check of an element request: nothing while the array still has a free
// element (configured count x size above current_count x current_size); otherwise
// grows the array's group. Reports: overflow of the array's own count or size is
// FATAL at the requester's position; a derived count above 65,535 is FATAL "Array
// overrun", a derived size SOFTWARE (the value then keeps its previous setting and
// the reallocations still happen). A reallocation that fails leaves that array's
// configured count and size at their values from before the growth. Arrays outside
// the map are left alone.
void pgm_mem_calc(WORD array_type, WORD current_count, DWORD current_size, char* filename, int line);
// Hook before a growth; does nothing.
void dump_realloc(WORD array_type, WORD array_def_record);
// Hook before a tally-area name array is reallocated; does nothing.
void array_rlocal_realloc(int array_type);
