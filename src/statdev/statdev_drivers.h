// The status-device area's table of driver descriptors, by device type: the change
// posts, evaluation requests, direct texts and lookups of a device's driver are found
// through its type's slot. app/driver_table.cpp fills the table; the slots of types no
// driver serves stay null (a change post to one is fatal). Until a table is installed
// (tests of the core alone) every type reaches nothing: posts do nothing, requests
// answer TRUE, lookups give their neutral answer.
#pragma once

#include "comm/comm_driver.h"
#include "statdev/statdev.h"

constexpr WORD STATDEV_DRIVER_SLOTS = _SD_RDU_MAXTYPE;

// STATDEV_DRIVER_SLOTS slots, or null before the application installs its table.
extern const DRIVER_DESC* const* statdev_drivers;

// The descriptor of a type; null when none (no table, no driver, or out of range).
const DRIVER_DESC* statdev_driver(SDTYPE type);

// The core's own rows: no device text to evaluate (SD_NULL, SD_RDU_STATIC: a warning,
// nothing posted) and the GPI outputs, which the tally engine's GPI port serves.
extern const DRIVER_DESC statdev_static_driver;
extern const DRIVER_DESC statdev_gpi_driver;

// ---- Walks of the ordered list (comm_drivers) ----
// The device-list locks around status-device creation: `prelock` taken in list order
// (TRUE) or released in reverse (FALSE); `port_prelock`, taken after the port's own lock.
void statdev_drivers_prelock(BOOL lock);
void statdev_drivers_port_prelock(BOOL lock);
// The lock taken around the tally engine's status-device evaluation, as the others.
void statdev_drivers_evaluation_prelock(BOOL lock);
// The drivers refresh their ports' clocks after the time or date was set.
void statdev_drivers_clock_update_request();

// ---- Lookups through a type's descriptor; the neutral answer when it has none ----
// Port name from a device name (empty, 0).
WORD statdev_driver_port_name_extract(SDTYPE type, char* port_name, WORD port_name_size, const char* device_name,
                                      WORD name_length);
// Parent frame's interface number (0xFFFF).
WORD statdev_driver_frame_interface_no(SDTYPE type, const char* name);
// Wall, module and source of a name (no wall, no module, the whole name as source: TRUE).
BOOL statdev_driver_name_split(SDTYPE type, const char* name, char* wall, char* module, char* source,
                               WORD part_size);
// IP port held for a port name (0).
WORD statdev_driver_get_ipport(SDTYPE type, const char* port_name);
// Frame numbering: mode 2 (FALSE), highest frame (4096), service nodes (256), the frame
// address derived from a name into address, at most size - 1 characters (empty).
BOOL statdev_driver_alto_mode2(SDTYPE type);
WORD statdev_driver_max_frame(SDTYPE type);
WORD statdev_driver_max_servicenode(SDTYPE type);
void statdev_driver_address_from_name(SDTYPE type, const char* name, char* address, WORD size);
