// Services the error reporter and the start-up need from modules that are not in
// the tree yet. Each is replaced by its owning module's real implementation, which
// then removes the line here and in standins.cpp.
#pragma once

#include <string>

#include "qmx_types.h"

// Screen model: now provided by the screen module.
#include "platform/screen.h"

// Changeover (front panel and changeover): the unit letter ("", "A", "B") and the role
// text ("", "1:", "0:", "N:") of a changeover pair; both empty on a single unit. The
// stand-in returns the two texts below (empty by default).
const char* xover_qmx_a_or_b_text();
const char* xover_qmx_active_text();
extern const char* xover_standin_letter;
extern const char* xover_standin_role;

// Global variables (tally engine): sets the named variable to the formatted text (at
// most 119 characters are kept); the variable lock guards the store.
void glbvar_printf(const char* varname, const char* format, ...) __attribute__((format(printf, 2, 3)));
void variable_lock();
void variable_unlock();
// Current text of a global variable set through glbvar_printf; empty when never set.
std::string glbvar_standin_value(const char* varname);

// Unit address (networking): this unit's interface number (56 = none), the network
// device in use and its IPv4 address (all ones: TCP/IP not available).
extern WORD my_interface_no;
extern int comtcpip_network_device;
DWORD _vidiru_get_local_IPDW(int network_device);

// Core-dump helper step and the debugger hook: now provided by the crash module.
#include "platform/crash.h"

// Short version text: now provided by the version module.
#include "platform/version.h"
