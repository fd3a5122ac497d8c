// Switcher-names server (model RDUGSWR, status-device type SD_RDU_GSWR). Grass Valley
// switchers connect over TCP; each connected switcher gets the names of its sources in
// its native name frame, one name about every second, taking every device of the
// server port in turn. A device's evaluated text is its name, display codes and all;
// its ID (0-255) is its name index.
//
// Devices are grouped into at most 8 server ports by the part of their name before
// "::" (else "RDU_GSWR~"); the first device of a port decides where its server
// listens (its configured IP port, else 9800). Connections wait until the port task
// admits them; a client whose write fails is closed. Only the active unit of a
// changeover pair listens. What switchers send is read and discarded.
#pragma once

#include "comm/comm_driver.h"
#include "comm/tcpip/comerr.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "tally/exp.h"

constexpr WORD RDU_GSWR_PORTS = 8;
constexpr WORD RDU_GSWR_MARKER = 0xABCE;
constexpr WORD RDU_GSWR_MODEL = 130;
constexpr UINT RDU_GSWR_FRAME_MAX = 324;  // 25 bytes and a name of up to 299

// ---- Driver-table operations ----

BOOL rdu_gswr_init();
// Registers a device with the server port of its port name. FALSE for an address of
// all-ones (WARNING "Invalid IP address - setup ignored") and for a device of another
// status-device port than the port's devices; a ninth port name (WARNING "Too many
// RDU_GSWR ports Installed ") and an ID above 255 (WARNING "Name index out of range")
// leave the device unregistered with TRUE.
BOOL rdu_gswr_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Unregisters the device and queues its removal request. TRUE.
BOOL rdu_gswr_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// After a general evaluation: wakes every port with a task.
void rdu_gswr_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Status-device core ----

// A registered device's text changed: holds the port's next name frame back.
void rdu_gswr_change_post(SDVIDX statdev_index);
// The device's server port while registered; RDU_GSWR_PORTS otherwise.
WORD rdu_gswr_get_port(SDVIDX statdev_index);

// ---- TCP layer ----

// The listener's callback (accept thread): event 0 hands over an accepted connection.
void rdu_gswr_PortCallback(WORD socket, WORD event_code);

// ---- Name frame ----

// Writes the name frame of `text` (0-299 characters) into `out` (room `buflen`);
// its length, 0 when it does not fit.
UINT gswr_name_tx2(const char* text, BYTE* out, UINT buflen);

// ---- Inspection (tests) ----

WORD rdu_gswr_port_of(const char* port_name);  // RDU_GSWR_PORTS when none
TASKHDL rdu_gswr_task_no(WORD port);
WORD rdu_gswr_server_handle(WORD port);  // 0xFFFF when not listening
WORD rdu_gswr_listen_port(WORD port);
WORD rdu_gswr_led_handle(WORD port);  // the port's activity LED; 0xFFFF none
WORD rdu_gswr_client_count(WORD port);   // admitted clients
WORD rdu_gswr_pending_count(WORD port);  // accepted, not yet admitted
BOOL rdu_gswr_new_devices_done(WORD port);
size_t rdu_gswr_remove_free_count();

extern const DRIVER_DESC rdu_gswr_driver;  // switcher-names server: how the lower areas reach it (comm/comm_driver.h)
