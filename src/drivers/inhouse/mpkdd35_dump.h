// Stand-in of the MPKDD35 driver's debug dump until that driver is built: no port is
// in use, so the callback is never called.
#pragma once

#include "qmx_types.h"

// Receives one device line: its text, kind (2 polled by IP number, 3 bus device),
// port record, device record and 0.
typedef void (*MPKDD35_DUMP_FNC)(char* str, WORD datatype, WORD p, WORD d, WORD b);

inline void mpkDD35_port_dump(MPKDD35_DUMP_FNC fnc) { (void)fnc; }
