// Stand-in of the Kalypso switcher driver's table dump until that driver is built: no
// switcher is set up, so the callback is never called.
#pragma once

#include "qmx_types.h"

// Receives one table byte: its address, the table kind (0 M/E, 1 EX, 2 SS, 3 OP),
// the instance and the byte number.
typedef void (*KALYPSO_DUMP_FNC)(BYTE* dpt, WORD datatype, WORD instance, WORD tbidx);

inline void kalypso_table_dump(KALYPSO_DUMP_FNC fnc) { (void)fnc; }
