// Debug pages of the router objects: routers (page type 13), router outputs (14) and
// router inputs (15), one object a line, 20 a page, each read under its array's lock
// after the pacing gate.
#pragma once

#include "qmx_types.h"

// The router's and the serial display template's use events (event, full status-device
// index; the router raises it with index 0). Nothing is recorded and the UMD speed
// page stays empty.
void debug_usl_event(WORD event, SDVIDX statdev_index);

DWORD dump_routers(void* ptr);
// Page type 37: 256 bytes of debug_tally_status a page, 16 a line.
DWORD dump_tally_status(void* ptr);
void dbg_tally_status_draw(WORD page);
DWORD dump_router_outp(void* ptr);
DWORD dump_router_inp(void* ptr);

// One line of each page for object `index` into `line` (size bytes), as the pages
// draw it in the current display mode; FALSE when the object is not in use.
BOOL dbg_router_line(MEMIDX index, char* line, size_t size);
BOOL dbg_router_output_line(MEMIDX index, char* line, size_t size);
BOOL dbg_router_input_line(MEMIDX index, char* line, size_t size);
