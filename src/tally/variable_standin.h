// Stand-in of the variable store for the expression evaluator: find-or-create, read and
// namespace release over the vas (static and auto tables) and vap (global table) name
// tables, with the texts kept beside them. It keeps no tally queues, no prefixes and
// no persistence; the variable store replaces this file.
#pragma once

#include "queue/queuetly.h"
#include "qmx_types.h"

// Class 0 (static) and 1 (auto) use `handle`; class 2 the global table. Returns the
// characters stored (at most 512), 0 on failure; *chg (may be null) TRUE when a global
// variable's text changed.
WORD set_variable2(HASH_HDL handle, WORD type, const char* name, const char* value, BOOL* chg, SDVIDX tooidx,
                   TALLY_OBJECT_TYPE tootype);
// Copies at most value_length - 1 characters; an empty text and 0 for a missing variable.
WORD get_variable3(HASH_HDL handle, WORD type, const char* name, char* value, WORD value_length, SDVIDX tooidx,
                   TALLY_OBJECT_TYPE tootype);
// Deletes every variable of a static or auto table (class 0 or 1); the table stays.
void destroy_variables_in_namespace(HASH_HDL handle, WORD type);
