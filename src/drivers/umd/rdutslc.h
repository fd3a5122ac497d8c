// TSL TCP client display driver (models RDUTSLC, default TCP port 9800, and RDUPRD2,
// 4003; status-device types 35 and 47). The unit opens one TCP connection per display
// address and sends each display's TSL 3.1 / 4.0 message on it; it reads nothing back.
//
// Displays are grouped into at most 8 driver ports by the part of their name before
// "::" (else "RDUTSLC~"); within a port, by address into sockets. Each port has a task
// (rdutslc_task) that waits out the start-up, then runs the connection states
// inactive / restart / reset / normal: probes to address 127, offline sockets with a
// 15 s count-down, a background refresh of one display a second.
//
// Driver words of a display: word 0 0xABCD while bound, word 1 its driver port (8 when
// removed), word 2 its node in the port's device list, word 3 its socket index,
// double word 4 its pair (always all-ones: this build never pairs).
//
// Locks: the driver lock (level 32) before a port lock (level 37); each port's lists
// under their own sections (cs_direct_text before cs_changed_rdu).
#pragma once

#include "comm/comm_driver.h"
#include "comm/tcpip/comerr.h"
#include "drivers/umd/umd_task_state.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "tally/exp.h"

constexpr WORD RDUTSLC_PORTS = 8;
constexpr WORD RDUTSLC_MARKER = 0xABCD;

using TSLC_TASK_STATE = UMD_TASK_STATE;

// ---- Driver-table operations (rows RDUTSLC and RDUPRD2) ----

// Locks, free list, control blocks; the second call does nothing. TRUE.
BOOL rdutslc_init();
// Binds a display (setup and update). FALSE for an address of 0 or all-ones, and when
// a ninth port name finds no free driver port, and for a display of another
// status-device port than the driver port's displays ("RDUTSLC display of another
// status-device port - setup ignored") (WARNING, nothing bound or posted).
BOOL rdutslc_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Unbinds a display; its socket is closed and deleted with its last display. TRUE.
BOOL rdutslc_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// After a general evaluation: every port with a task evaluates its displays. Arguments unused.
void rdutslc_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Status-device core ----

// Queues the display as changed and wakes its port's task.
void rdutslc_change_post(SDVIDX statdev_index);
// Queues the display as new and wakes its port's task.
void rdutslc_new_post(SDVIDX statdev_index);
// A single evaluation by message to the port task: TRUE when asked (or nothing to
// do), FALSE while the port is not in its normal state.
BOOL rdutslc_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD rdutslc_port, SDVIDX statdev_index);
// The display's driver port while it is bound; 256 otherwise.
WORD rdutslc_get_pport(SDVIDX statdev_index);
// The status-device unit with rdutslc_get_pport as its port.
extern const UNIT_SDV rdutslc_unit;

// ---- Inspection (console pages, tests) ----

TSLC_TASK_STATE rdutslc_task_state(WORD rdutslc_port);
TASKHDL rdutslc_task_no(WORD rdutslc_port);
// The driver port of a port name; RDUTSLC_PORTS when none.
WORD rdutslc_port_of(const char* port_name);
// Socket count and the usage of the socket named `socket_name` (-1 when absent).
WORD rdutslc_socket_count(WORD rdutslc_port);
int rdutslc_socket_usage(WORD rdutslc_port, const char* socket_name);
// Ports with changed displays not yet sent (bit per port).
DWORD rdutslc_changed_ports();

extern const DRIVER_DESC rdutslc_driver;  // TSL TCP client: how the lower areas reach it (comm/comm_driver.h)
