// Barco wall client: names and tally of sources shown on Barco video walls. A wall is
// a status device of model BARCONET (105) reached through its wall controller at TCP
// port 8881; a source window of one display module is a device of model BARCOSRC
// (106) named "[wall::]module<separator>source" (WALL1::Left.Mon-3: wall WALL1,
// module Left.Mon, source 3). Without a wall part a source belongs to the default
// wall, the first wall record taken.
//
// At most 8 walls of 16 modules of 64 sources. Each wall has one task that does all
// network traffic of its wall and carries out the removals; the operations here only
// keep the records and post to it.
//
// Device words: wall word 0 its wall number; source words 0, 1 and 2 its wall, module
// and source numbers (8, 16 and 64 after its removal).
#pragma once

#include "comm/comm_driver.h"
#include "qmx_types.h"
#include "tally/exp.h"

constexpr WORD BARCO_WALLS = 8;
constexpr WORD BARCO_MODULES = 16;
constexpr WORD BARCO_SOURCES = 64;
constexpr WORD BARCONET_MODEL = 105;
constexpr WORD BARCOSRC_MODEL = 106;
constexpr WORD BARCO_IPPORT = 8881;

// ---- Driver-table operations (rows BARCONET and BARCOSRC) ----

// Start: the tag parser's token lengths, every record free, the port lists empty.
// Always TRUE.
BOOL barco_init();
// A wall: TRUE only when a new wall task was created. FALSE without the TCP layer,
// for an unreadable name, with no free wall, or when the record taken already has a
// task (a wall set up with address 0 stays the default and is taken again).
BOOL barcowall_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                     WORD device_model, DEVIDX status_device_index, BOOL first_device);
// A source: FALSE for an unreadable or unsplittable name (WARNING) and for a wall
// part naming no wall (WARNING "Wall spec'd in module %s not found"). TRUE once the
// wall is found, also when the module has no free source number or the wall no free
// module (WARNING): nothing is recorded then.
BOOL barcosrce_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                     WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Posts the removal to the wall's task; FALSE for a device holding no wall number.
BOOL barcowall_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// Posts the removal to the task of the source's wall. Always TRUE.
BOOL barcosrce_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// After each general evaluation: an evaluation request to every connected wall.
void barcowall_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void barcosrce_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Status-device core ----

void barconet_change_post(SDVIDX statdev_index);
void barcosrc_change_post(SDVIDX statdev_index);
// Walls are evaluated through the change slot: nothing to do.
void barco_evaluation_request(UNIT_TYPE display_type, SDVIDX statdev_index);
// FALSE: nothing waits outside the wall tasks.
BOOL barco_busy();
// Splits a source name into wall, module and source (each at most part_size - 1
// characters). FALSE when the name has no separator, an empty module or source, or a
// part that reaches part_size. A wall part left out gives an empty wall.
BOOL barco_name_split(const char* name, char* wall, char* module, char* source, WORD part_size);
// The source part of a source device's name (at most name_length - 1 characters);
// FALSE when the name cannot be read or split.
BOOL barco_source_name(SDVIDX statdev_index, char* name, WORD name_length);

// The debug console's test events (keys q-t: 1-5, Alt+Y: 6). Event 6 makes a wall task
// with a wall connection say goodbye to its wall and modules and reboot the unit.
void barco_test_event(int n);

// ---- Port iterator pairs (debug console) ----

BOOL barcowall_port_lock(LPORT* lport, WORD* current, WORD* next);
BOOL barcowall_port_unlock(LPORT lport, WORD* current, WORD* next);
BOOL barcosrce_port_lock(LPORT* lport, WORD* current, WORD* next);
BOOL barcosrce_port_unlock(LPORT lport, WORD* current, WORD* next);

extern const DRIVER_DESC barconet_driver;  // Barco walls: how the lower areas reach it (comm/comm_driver.h)
extern const DRIVER_DESC barcosrc_driver;  // Barco sources: how the lower areas reach it (comm/comm_driver.h)
