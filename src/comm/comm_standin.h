// Driver-table model predicates that the status devices use, in a minimal form until
// the communication area (driver table and port registry) is built; it replaces this
// file. Each takes a driver-table row number (0-140) and answers from the row's
// attribute bits and hardware class as the driver table gives them.
#pragma once

#include "qmx_types.h"

// Driver-table rows that the status-device ports name.
constexpr WORD RM_RDU2110NET = 112;
constexpr WORD RM_VIPNET = 115;
constexpr WORD RM_RDU_HVNET = 132;
// Rows of the driver table.
constexpr WORD NUM_DEVICE_MODEL = 141;

// TRUE for a router or switcher row (attribute ROUTER); FALSE above 140.
BOOL comm_device_type_router(WORD model);
// TRUE for a row on serial hardware (hardware class 0); FALSE above 140.
BOOL comm_hardware_serial(WORD model);
// TRUE for a GPI row (attribute GPIO); FALSE above 140.
BOOL comm_gpio(WORD model);
// TRUE for a screen-device row (attribute SCREEN); above 140 a SOFTWARE report and FALSE.
BOOL comm_screen_device(WORD model);
