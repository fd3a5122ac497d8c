// The configuration consoles' start-up settings, the operation of the option row that
// sets one of them, and the calls through which the lower layers read and set them
// (the program's option table names the settings and the operation).
#pragma once

#include "qmx_types.h"

// ---- Serial console ----
// The serial console owns logical port 1 (option console1_enable, TRUE).
extern BOOL console1_enable;
// Resource-device-type reports on the serial console (switch resource_type_tx and the
// maintenance variables, FALSE).
extern BOOL qmxcona_rdt_enable;

// ---- Console over TCP ----
// Outbound connections to the peer units are set up on demand (option auto_qmvnet and
// the network definition file, FALSE).
extern BOOL qmvnet_autosetup;
// 0, 1 or 2: how the target variable chooses the console clients (option
// target_qmvnet, 1).
extern BOOL qmvnet_target_required;
// GPI input reports to the console clients (switch console2_gpi_inp_report, TRUE).
extern BOOL qmvnet_gpi_update_enable;

// "target_qmvnet=": "console" or "local" 2, "yes" or "on" 1, "no", "off" or "all" 0
// (any case); another word changes nothing. Always TRUE (the row matched).
bool console_option_target_qmvnet(const char* name, const char* word);

// The settings as the lower layers' hook rows reach them: console1_enable; the
// resource-device-type switch read and written.
BOOL QMXcona_enabled();
BOOL qmxcona_rdt_enabled();
void qmxcona_rdt_enable_set(BOOL on);
