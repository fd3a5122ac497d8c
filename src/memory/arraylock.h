// Grouped array locking and the memory usage dumps of the program memory map.
//
// An element request may grow every array of the requested array's growth group,
// so the element-array module brackets each request with pgm_mem_lock and
// pgm_mem_unlock: the gates of the whole group are taken as writer in lock-level
// order, and the queue pools' gate (level 176, the highest of the map) always last.
// Several arrays share one gate; each take is matched by one release.
#pragma once

#include "qmx_types.h"

// Takes the writer locks of the group of array_type (from the lock table; nothing
// for queueEvent, queueTally, the fixed arrays and arrays outside the map), then the
// queue pools' gate. Any array type is accepted.
void pgm_mem_lock(WORD array_type);
// Releases the queue pools' gate, then the group's locks in reverse order.
void pgm_mem_unlock(WORD array_type);

// Prints the next page of the usage dump (at most 20 counted lines; a call with
// start TRUE begins at row 0). TRUE while rows remain; the last page ends with the
// total and the memory figures. One dump at a time (the cursor is shared).
BOOL dump_pgm_memory_usage(BOOL start);
// The four memory figures, into the debug information buffer (use_dbi_printf TRUE,
// under "\nMemory found on startup") or through std_printf.
void dump_memory_size(BOOL use_dbi_printf);
// "\nAvailable %ld largest: %ld " through std_printf.
void dump_memory_size2();
// Available memory in bytes.
DWORD get_memory_size();
// "\n\n<str>", then the elements of row def_no as "%02x " bytes (a byte buffer as
// one block, 16 to a line; other arrays element by element).
void pgm_memory_dump(const char* str, int def_no);
