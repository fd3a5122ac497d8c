// Stand-in of the Kaleido multiviewer driver's service-node dumps until that driver is
// built: no node exists, so the callbacks are never called.
#pragma once

#include "qmx_types.h"

// Receives one node line: the line 0-15 within the page, the driver's format and the
// node's values.
typedef void (*KLDK2_DUMP1_FNC)(int line, char* fmt, ...);
typedef void (*KLDK2_DUMP2_FNC)(int line, char* fmt, int srvnode, int task_state, WORD fqs, WORD fqe, WORD comled_hdl);

inline void kldk2_srvnode_dump1(WORD page, KLDK2_DUMP1_FNC fnc) {
  (void)page;
  (void)fnc;
}
inline void kldk2_srvnode_dump2(WORD page, KLDK2_DUMP2_FNC fnc) {
  (void)page;
  (void)fnc;
}
