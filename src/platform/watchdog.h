// Software reboot paths of the unit.
#pragma once

#include "qmx_types.h"

// Program exit on reboot requests (option VOD4000_exit); TRUE initially.
extern BOOL VOD4000_exit_enabled;

// Immediate reboot: ends the program with status 0 while program exit is enabled;
// otherwise returns at once.
void watchdog_reboot();
// The same with an explicit exit status (used by the FATAL stop).
void watchdog_reboot_status(int status);
