// Stand-in for the services of the communication area that the router uses, until
// that area is in the tree: the router fields of the port registry and the
// driver-table questions. Deleted when the communication area is built.
#pragma once

#include "qmx_types.h"

// Port registry: the register_port operation of the router rows. With reg TRUE sets
// the router's port and I/O-event callback, with FALSE none and null.
void router_register(WORD physical_port, WORD device_index, BOOL reg,
                     BOOL (*init_fnc)(PPORT port, MEMIDX router_index, MEMIDX io_index, WORD io_event));
// The router's physical port as registered (none when not registered).
WORD get_device_physical_port(MEMIDX router_index);
// Sets / reads the logical port a driver serves the router on.
void comm_device_port_register(MEMIDX router_index, WORD logical_port);
WORD get_device_logical_port(MEMIDX router_index);

// Driver table: TRUE when the model is a production switcher. No model is one here.
BOOL comm_switcher(WORD model);
// Driver table: TRUE when the model is a network router. None is one here.
BOOL comm_network_router(WORD model, BOOL locality_known, BOOL is_local);
// The model's logical port of a physical port: 0xFFFF for model 0 (SOFTWARE report
// "GetLogPort on user-defined device type"), a model above 140 or a port above 13;
// otherwise the serial ports' identity map.
WORD _get_logical_port(WORD model, WORD pport, BOOL fatal_check);
// Applies a serial format to a logical port: nothing here.
void comm_port_format(WORD logical_port, WORD model, const char* format);
