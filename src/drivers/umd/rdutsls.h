// TSL TCP server display driver (model RDUTSLS, status-device type SD_RDU_TSLS). The
// unit listens on a TCP port and every display, multiviewer or gateway that connects
// receives every TSL 3.1 / 4.0 message of that port.
//
// Displays are grouped into at most 8 driver ports by the part of their name before
// "::" (else "RDUTSLS~"); the first display of a port decides its listening port (its
// own IP port, else 9800). Connections accepted by the listener wait until the port
// task admits them; each message is written to every admitted client with a 250 ms
// time-out, and a client whose write fails is closed. A client that joined gets a
// refresh of every display at the next client-timer expiry (15 s after the main loop
// began, then every 5 s). Only the active unit of a changeover pair listens.
#pragma once

#include "comm/comm_driver.h"
#include "comm/tcpip/comerr.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "tally/exp.h"

constexpr WORD RDUTSLS_PORTS = 8;
constexpr WORD RDUTSLS_MARKER = 0xABCE;
constexpr WORD RDUTSLS_MODEL = 122;

// ---- Driver-table operations ----

BOOL rdutsls_init();
// Binds a display (setup and update). FALSE when a ninth port name finds no free
// driver port (WARNING "Too many RDUTSLS ports Installed "), and for a display of
// another status-device port than the driver port's displays (WARNING "RDUTSLS
// display of another status-device port - setup ignored"); nothing bound.
BOOL rdutsls_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Unbinds a display and queues its removal request. TRUE.
BOOL rdutsls_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// After a general evaluation: every port with a task evaluates its displays.
void rdutsls_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Status-device core ----

void rdutsls_change_post(SDVIDX statdev_index);
void rdutsls_new_post(SDVIDX statdev_index);
// Queues a single evaluation for the port task. TRUE.
BOOL rdutsls_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index);
// The display's driver port while bound; RDUTSLS_PORTS otherwise.
WORD rdutsls_get_port(SDVIDX statdev_index);

// ---- TCP layer ----

// The listener's callback (accept thread): event 0 hands over an accepted connection.
void rdutsls_PortCallback(WORD socket, WORD event_code);

// ---- Inspection (console pages, tests) ----

WORD rdutsls_port_of(const char* port_name);  // RDUTSLS_PORTS when none
TASKHDL rdutsls_task_no(WORD port);
WORD rdutsls_server_handle(WORD port);        // 0xFFFF when not listening
WORD rdutsls_listen_port(WORD port);
WORD rdutsls_client_count(WORD port);         // admitted clients
WORD rdutsls_pending_count(WORD port);        // accepted, not yet admitted
BOOL rdutsls_new_displays_done(WORD port);    // every new display evaluated

extern const DRIVER_DESC rdutsls_driver;  // TSL TCP server: how the lower areas reach it (comm/comm_driver.h)
