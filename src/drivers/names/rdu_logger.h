// Tally logger client (row "RDU_LOG", model 134; status-device type 50): each logger
// status device names a logging host by its first address; the client keeps one TCP
// connection per host (shared by every device naming it, with a usage count), greets
// each host with the online banner and then sends, whenever any logger device's result
// is posted as changed, that device's log line (logger_line.h) to every host.
//
// One logger port (port 0), named by its first device's port name (the part of the
// name before "::", else "RDU_LOGGER~"); a device of another port name is refused.
// Its TCP port is the first device's IP port (9800 by default). One port task
// (rdu_logger_task) waits out the start-up, then runs the connection states inactive
// / restart / reset / normal; a host whose send fails goes offline and is closed and
// reopened by a 15 s count-down, while the others keep receiving every line.
//
// Driver words of a device: words 0-3 the time stamp of its last change post; word 4
// 0xABCD while registered, word 5 the logger port (1 when removed), word 6 its node in
// the port's device list, word 7 its host's index.
//
// Locks: the module lock (level 33) before the status-device port pre-lock, before the
// port lock (level 37), before cs_direct_text, before cs_changed_rdu.
#pragma once

#include "comm/comm_driver.h"
#include "comm/tcpip/comerr.h"
#include "drivers/umd/umd_netport.h"
#include "drivers/umd/umd_task_state.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "tally/exp.h"

constexpr WORD RM_RDU_LOGGER = 134;
constexpr WORD RDU_LOGGER_MARKER = 0xABCD;
constexpr WORD RDU_LOGGER_PORTS = 1;
constexpr WORD RDU_LOGGER_NO_PORT = 256;

// A logging host: the network display port's socket record.
using RDU_LOGGER_SOCKET = UMD_SOCKET;

// ---- Driver-table operations ----

// Locks, free list, port record. TRUE.
BOOL rdu_logger_init();
// Registers a device (setup and update): FALSE with WARNING "Invalid IP address -
// setup ignored" for a first address of 0 or all-ones; WARNING "Too many RDU_LOGGER
// ports Installed " (TRUE, nothing registered) for a second port name.
BOOL rdu_logger_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                      WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Unregisters a device; its host is closed and deleted with its last device. A device
// not registered is left as it is. TRUE.
BOOL rdu_logger_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// After a general evaluation: the port's task is asked for an evaluation pass.
void rdu_logger_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Status-device core ----

// A registered device's result changed: stamped and queued for its line.
void rdu_logger_change_post(SDVIDX statdev_index);
// A single evaluation by message to the port task: TRUE when asked (or nothing to do);
// FALSE outside the normal state, remembered so that the port evaluates every device
// once it is normal.
BOOL rdu_logger_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD rdu_logger_port,
                                   SDVIDX statdev_index);
// The device's logger port while it is registered; 256 otherwise.
WORD rdu_logger_get_pport(SDVIDX statdev_index);
extern const UNIT_SDV rdu_logger_unit;

// ---- Inspection (tests, console pages) ----

UMD_TASK_STATE rdu_logger_task_state();
TASKHDL rdu_logger_task_no();
// The port's name; empty while it does not exist.
const char* rdu_logger_port_name();
// Host count, and the usage of the host named `socket_name` (-1 when absent).
WORD rdu_logger_socket_count();
int rdu_logger_socket_usage(const char* socket_name);
// A copy of the host named `socket_name`; FALSE when absent.
BOOL rdu_logger_socket_get(const char* socket_name, RDU_LOGGER_SOCKET* socket);

// Ends the port task and removes the port (hosts closed, devices left as they are):
// back to the state after rdu_logger_init (program end and tests).
void rdu_logger_shutdown();

extern const DRIVER_DESC rdu_logger_driver;  // tally logger client: how the lower areas reach it (comm/comm_driver.h)
