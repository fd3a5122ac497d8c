// The command variable "DE" of a status device (commands from tally expressions to the
// multiviewer drivers, with per-reader change bits), the command-variable events of an
// evaluation, and the device variables written by the "VS" record.
#pragma once

#include "qmx_types.h"

// Reader bits of a variable's change word.
constexpr WORD STATDEV_CMDVAR_TALLY = 1;  // the tally engine (statdev_local_change)

// After an evaluation: TRUE when the device's type takes commands and its command
// variable changed since the tally engine last asked. FATAL report (FALSE) for types
// 10, 12 and above 55.
BOOL statdev_local_change(SDVIDX statdev_index);
// Tests and clears bit user_flag of the command variable's change word; the variable
// is found or created on first use (a new one counts as changed: TRUE). FALSE with a
// FATAL report when it can be neither found nor created.
BOOL statdev_command_variable(SDVIDX statdev_index, WORD user_flag);
// The command variable's text, at most buffer_size - 1 characters (empty when none).
void statdev_cmdvar_copy(SDVIDX statdev_index, char* buffer, WORD buffer_size);
// Events of an evaluation: 0 resets the reference state to CMV_IDLE, 1 adds CMV_READ,
// 2 adds CMV_WRITE; others change nothing.
void statdev_cmdvar_event(SDVIDX statdev_index, WORD event);
// The reference state (CMV_ bits) of the device's last evaluation.
DWORD statdev_cmdvar_status(SDVIDX statdev_index);
// Called when a device is created; nothing to do.
void statdev_auxvar_refresh(SDVIDX statdev_index);

// The status-device branch of "VS": writes variable_name = variable_text in the
// device's variable table. The device is found by name and address (address: interface
// character, port character, address text; either may be null or empty). The variable
// is registered as a tally input of the device; TRUE when its text changed, in which
// case its dependants go on the change list. An empty text never creates a variable.
BOOL statdev_variable_write(const char* name, const char* address, const char* variable_name,
                            const char* variable_text);
// Debug output of the device's variables: "\nsdv%d statvars: " then "%s:%s " each.
void statdev_dump_static_variables(SDVIDX statdev_index);
