// TSL UDP display driver (model RDUTSLU, status-device type SD_RDU_TSLU). Each TSL
// 3.1 / 4.0 message goes out as one datagram to the address and IP port of the
// display it is for.
//
// Displays are grouped into at most 64 driver ports by the part of their name before
// "::" (else "RDUTSLU~"); each port has one UDP handle of the display table (source
// port chosen by the system) while the unit is the active one of a changeover pair.
// After the start-up wait an active port sends the head display of its list five
// times in turn; then changes, new displays and a background refresh of one display
// a second.
#pragma once

#include "comm/comm_driver.h"
#include "comm/tcpip/comerr.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "sysvar_type.h"
#include "tally/exp.h"

constexpr WORD RDUTSLU_PORTS = 64;
constexpr WORD RDUTSLU_MARKER = 0xAAAB;
constexpr WORD RDUTSLU_MODEL = 123;

// ---- Driver-table operations ----

BOOL rdutslu_init();
// Binds a display (setup and update). FALSE for an address of 0 or all-ones (WARNING
// "Invalid IP address - setup ignored") and when a 65th port name finds no free
// driver port (WARNING "Too many RDUTSLU ports Installed "), and for a display of
// another status-device port than the driver port's displays (WARNING "RDUTSLU
// display of another status-device port - setup ignored"); nothing bound.
BOOL rdutslu_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL rdutslu_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
void rdutslu_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// A router input or output was created: a port with 1 to 1,999 ms of start-up wait
// left waits 4,000 ms.
void rdutslu_new_device();

// ---- Status-device core ----

void rdutslu_change_post(SDVIDX statdev_index);
void rdutslu_new_post(SDVIDX statdev_index);
BOOL rdutslu_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index);
// The display's driver port while bound; RDUTSLU_PORTS otherwise.
WORD rdutslu_get_port(SDVIDX statdev_index);

// ---- System variable "_SYSVAR_RDUTSL_VERSION" ----

// "TSLU_V=3.1" / "TSLU_V=4.0" (any letter case) records the choice and sets the
// read-back text; anything else changes nothing. The ports keep the version of their
// "TslVer_<port>" option.
void rdutslu_variable_hdlr(SYSVAR_TYPE type, const char* str);
// The recorded choice: 31, 40, or 0 while none was made.
WORD rdutslu_version_choice();

// ---- Inspection (console pages, tests) ----

WORD rdutslu_port_of(const char* port_name);  // RDUTSLU_PORTS when none
TASKHDL rdutslu_task_no(WORD port);
WORD rdutslu_udp_handle(WORD port);           // 0xFFFF when none
BOOL rdutslu_new_displays_done(WORD port);    // every new display evaluated
LONG rdutslu_startup_left(WORD port);         // start-up wait left (scaled ms)

extern const DRIVER_DESC rdutslu_driver;  // TSL UDP: how the lower areas reach it (comm/comm_driver.h)
