// Debug pages of the status devices (page type 12), the tally areas (17) and the
// global variables (19). Each follows the page loop of dbgpage.h and reads its
// objects under their owners' locks after the pacing gate.
#pragma once

#include <cstddef>

#include "qmx_types.h"

DWORD dump_status_devices(void* ptr);
DWORD dump_tally_areas(void* ptr);
DWORD dump_global_variable(void* ptr);

// The status-device line of `index` in view 0-7 with the text from character
// `text_offset` on, into `line` (size bytes), as the page draws it; FALSE when the
// index names no device.
BOOL dbg_status_device_line(SDVIDX index, WORD view, WORD text_offset, char* line, size_t size);
// The global-variable line of scan index `index` named `name`, the value shown from
// character `offset` on; the unpadded text.
void dbg_global_variable_line(WORD index, const char* name, WORD offset, char* line, size_t size);
// The selected port of the status-device page: TRUE with its device-0 index and its
// name (64 bytes) when a port of that handle exists.
BOOL dbg_status_device_port(WORD handle, SDVIDX* port, char* name);
