// Display ports on changeover: when this unit of a changeover pair becomes backup every
// local display binding is shut down, so that only the active unit drives the
// displays; when it becomes active again every binding is set up anew. Also the same
// for one port, for port-level recovery.
#pragma once

#include "qmx_types.h"

// Every device: its ID-sent flag cleared; every local device (this unit's interface):
// its binding shut down by its driver model (models without a binding to stop are left
// alone; a model outside 91-140 is reported and passed over).
void statdev_shutdown();
// Every local device: its binding set up again (with its IP address for the networked
// models); "Uknown status device model " for a model outside 91-140.
void statdev_restart();
// Every device: its ID-sent flag cleared; the local devices of pport shut down on the
// serial display models 91, 111, 120 and 114, in that order.
void statdev_port_shutdown(WORD pport);
// Restarts the local devices of statdev_model on the first port (in scan order) that
// is not among the first num_port entries of port_list.
void statdev_port_restart(WORD statdev_model, WORD num_port, const WORD* port_list);
