// VIPNET and ULM-4HD display driver (driver-table rows VIPNET 115 and ULM4HD 119;
// status-device types 29 and 33). The unit is a TCP client of every display address
// and sends each display's result text in the display message language; it reads
// nothing back.
//
// Displays are grouped into at most 128 driver ports by the part of their name before
// "::" (else "VIPNET~" for model 115, "ULMNET~" for 119); within a port, by address
// into sockets named "<port>::<address as 8 hex digits>". Each port has a task
// (vipnet_task) that waits out a 30 s start-up, then runs the connection states
// inactive / restart / reset / normal. One refresh manager task sends every running
// port task a refresh message in turn, 500 ms apart.
//
// Driver words of a display: word 0 0xABCD while registered, word 1 its driver port
// (128 when removed), word 2 its node in the port's device list, word 3 its socket.
//
// Locks: the driver lock (level 36) before a port lock (37) before the port's new-device
// lock (43) before device locks. Set-up takes the driver lock, then the port lock.
#pragma once

#include <atomic>

#include "comm/comm_driver.h"
#include "comm/tcpip/comerr.h"
#include "drivers/umd/umd_task_state.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "tally/exp.h"

namespace vipnet {

constexpr WORD VIPNET_PORTS = 128;
constexpr WORD VIPNET_NO_PORT = 128;
constexpr WORD VIPNET_MARKER = 0xABCD;
constexpr WORD VIPNET_MODEL = 115;
constexpr WORD VIPNET_MODEL_ULM4HD = 119;
constexpr WORD VIPNET_NAME_SIZE = 28;
constexpr WORD VIPNET_EVENT_COUNTERS = 128;

// Debug counters of the driver's ports (the console's "VIPNETnn" rows).
extern BYTE vipnet_event[VIPNET_PORTS][VIPNET_EVENT_COUNTERS];
// The intensity every message carries (%<n>I); 0, and nothing here changes it.
extern std::atomic<WORD> vipnet_global_intensity;

// ---- Driver-table operations (rows VIPNET and ULM4HD) ----

// Empty driver state: free ports, locks, port records. TRUE.
BOOL vipnet_init();
// Registers a display (set-up and update). FALSE for logical port 13, an address of 0
// or all-ones, and when no driver port is free for a new port name (WARNING, nothing
// registered); TRUE (nothing done) for a model other than 115 and 119.
BOOL vipnet_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                  WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Unregisters a display; its socket is closed and deleted with its last display. TRUE.
BOOL vipnet_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// After a general evaluation: every port task is woken. Arguments unused.
void vipnet_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Status-device core ----

// The display's port task evaluates and sends it (task message 32). FALSE for a display
// not registered here, and while its port is not in its normal state; TRUE otherwise
// (dropped on a standby unit, for a port from 128 on and for a port without a task).
// The port is the display's own (word 1), not `pport`.
BOOL vipnet_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index);
// The change post of both types: nothing to do.
void vipnet_change_post(SDVIDX statdev_index);
// Held around status-device creation: the driver lock.
void vipnet_port_prelock();
void vipnet_port_unprelock();
// The display's port while registered (word 1 below 256); 256 otherwise.
WORD vipnet_get_pport(SDVIDX statdev_index);
// The status-device unit with vipnet_get_pport as its port.
extern const UNIT_SDV vipnet_unit;

// ---- Debug console ----

// For each port with displays: its sockets (maker, handle, names, address, offline, usage).
void vipnet_socket_dump();

// ---- Naming ----

// The socket and port names of a display named `device_name` at `ip_address`: the
// port name is the part before the first "::" (else `default_port_name`), the socket
// name "<port>::%08lx" (":<ipport>" added in the socket-name format with the TCP
// port). Both within VIPNET_NAME_SIZE bytes. FALSE when the port name is empty.
BOOL vipnet_names(const char* device_name, DWORD ip_address, WORD ipport, const char* default_port_name,
                  char* socket_name, char* port_name);

// ---- Message composing (the port task's, open for tests) ----

// Appends display `id`'s message showing `result` to the port's transmit buffer; an id
// above 4096 appends nothing. The bytes appended.
int vipnet_compose(WORD vipnet_port, WORD id, const char* result);
// The bytes in the port's transmit buffer, and emptying it.
int vipnet_buffer_used(WORD vipnet_port, BYTE* out, int out_size);
void vipnet_buffer_empty(WORD vipnet_port);

// ---- Inspection (tests, console) ----

UMD_TASK_STATE vipnet_task_state(WORD vipnet_port);
TASKHDL vipnet_task_no(WORD vipnet_port);
TASKHDL vipnet_mgr_task_no();
// The port of a port name; VIPNET_NO_PORT when none.
WORD vipnet_port_of(const char* port_name);
// Sockets in the port's table, and the usage of one by name (-1 when absent).
WORD vipnet_socket_count(WORD vipnet_port);
int vipnet_socket_usage(WORD vipnet_port, const char* socket_name);
// The socket's handle and offline flag by name (FALSE when absent).
BOOL vipnet_socket_state(WORD vipnet_port, const char* socket_name, WORD* handle, BOOL* offline);
// Displays in the port's device list.
WORD vipnet_device_count(WORD vipnet_port);
// Running port tasks, and the connection-reset rounds the port's reset loop has run
// (the rounds that reset the connections counted apart).
WORD vipnet_port_count();
DWORD vipnet_reset_rounds(WORD vipnet_port);
DWORD vipnet_connection_resets(WORD vipnet_port);


extern const DRIVER_DESC vipnet_driver;  // VIPNET displays: how the lower areas reach it (comm/comm_driver.h)
}  // namespace vipnet
