// A multiviewer driver's list of logical ports for the shared port iterator pair of
// the debug console: each port once, in the order first listed, guarded by a
// comm-port-list lock handle. A port stays listed after its devices go.
#pragma once

#include <vector>

#include "qmx_types.h"

struct MV_PORT_LIST {
  WORD model = 0;
  WORD cpl_hdl = 0xFFFF;  // unset until the driver's start
  std::vector<LPORT> ports;
};

// Lists the port unless it is listed already (the driver's own lock held).
void mv_port_list_add(MV_PORT_LIST& list, LPORT lport);
// The iterator pair over the list (see the drivers' port_lock / port_unlock): with
// *lport 0xFFFF the first call takes the list lock and starts at the head (FALSE, the
// lock released, when empty); each TRUE leaves the port in *lport, the next position
// in *next (0xFFFF after the last) and the port's logical-port lock taken. The unlock
// releases it and moves on (TRUE) or, after the last, releases the list (FALSE). An
// unset handle, or an unlock with *current equal to *next, is a FATAL report.
BOOL mv_port_list_lock(MV_PORT_LIST& list, LPORT* lport, WORD* current, WORD* next);
BOOL mv_port_list_unlock(MV_PORT_LIST& list, LPORT lport, WORD* current, WORD* next);
