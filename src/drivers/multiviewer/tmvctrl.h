// Multiviewer layout control over HTTP (model TMVCTRL 135, default TCP port 80;
// status-device type 51). A device's result text "MONITOR<n>=<layout>" makes that
// layout the active one of monitor n: the driver POSTs "ActiveLayout=<uid>" to the
// monitor's URI. The monitors, their URIs and layouts are learned from the
// multiviewer's XML document ("http://<ip>/multiviewer", sub-documents grafted in by
// their links) and published as global variables "<port>::MONITOR<n>-PTH", "-URI",
// "-LT<k>", the layout uids as the port's layout table "<port>::MONITOR<n>:<layout>".
//
// Devices are grouped into at most 4 driver ports by the part of their name before
// "::" (else "TMVCTRL~"); within a port, by address into sockets. Each port has a task
// (tmvctrl_task) that waits out the start-up, then runs the connection states inactive
// / restart / reset / normal; in the normal state it takes one discovery step a pass,
// evaluates and sends the changed devices.
//
// Driver words of a device: word 4 0xABCD while bound, word 5 its driver port (4 when
// removed), word 6 its node in the port's device list, word 7 its socket index.
//
// Locks: the driver lock (level 36) before a port lock (level 37); each port's lists
// under their own sections (cs_direct_text before cs_changed_rdu); one discovery step
// of all ports at a time (the XML lock, which also guards the shared document buffer).
#pragma once

#include <string>

#include "comm/comm_driver.h"
#include "comm/tcpip/comerr.h"
#include "drivers/umd/umd_task_state.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "tally/exp.h"

constexpr WORD TMVCTRL_PORTS = 4;
constexpr WORD TMVCTRL_MARKER = 0xABCD;
constexpr WORD TMVCTRL_MODEL = 135;
constexpr size_t TMVCTRL_XML_BUFFER_SIZE = 8192;
constexpr WORD TMVCTRL_MAX_MONITORS = 32;
// Results of the transfers.
constexpr COMERR TMVCTRL_ERR_STATUS = 21;       // the check's answer was not 200
constexpr COMERR TMVCTRL_ERR_NOTHING = 26;      // nothing was received
constexpr COMERR TMVCTRL_ERR_POST_SIZE = 512;   // the POST does not fit its buffer
constexpr COMERR TMVCTRL_ERR_NO_SOCKET = 0x20000;

// Transfer seam: one send or one receive call on a TCP handle, as the TCP handle layer
// makes them (tests and the fuzz target answer through it).
struct TMVCTRL_TRANSFER {
  COMERR (*send)(WORD handle, const BYTE* buffer, WORD* size, DWORD timeout);
  COMERR (*receive)(WORD handle, BYTE* buffer, WORD* size, DWORD timeout);
};
extern TMVCTRL_TRANSFER tmvctrl_transfer;
extern const TMVCTRL_TRANSFER tmvctrl_transfer_default;

// ---- Driver-table operations (row TMVCTRL) ----

// Locks, free list, port records; the second call does nothing. TRUE.
BOOL tmvctrl_init();
// Binds a device (setup and update). FALSE (WARNING) for an address of 0 or all-ones;
// a fifth port name gives a WARNING, binds nothing and returns TRUE.
BOOL tmvctrl_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Unbinds a device; its socket is closed and deleted with its last device. A device not
// bound here changes nothing. TRUE.
BOOL tmvctrl_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// After a general evaluation: every port with a task evaluates its devices.
void tmvctrl_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Status-device core ----

// Queues the device as changed (once) and wakes its port's task.
void tmvctrl_change_post(SDVIDX statdev_index);
// A single evaluation by message to the task of the device's own port (its word 5;
// `pport` is not used). TRUE when asked or nothing to do; FALSE while the port is
// not in its normal state (the device is then marked and sent once the port is).
BOOL tmvctrl_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index);
// The device's driver port while it is bound; 256 otherwise.
WORD tmvctrl_get_pport(SDVIDX statdev_index);
extern const UNIT_SDV tmvctrl_unit;

// ---- Inspection (tests) ----

UMD_TASK_STATE tmvctrl_task_state(WORD tmvctrl_port);
TASKHDL tmvctrl_task_no(WORD tmvctrl_port);
// The driver port of a port name; TMVCTRL_PORTS when none.
WORD tmvctrl_port_of(const char* port_name);
WORD tmvctrl_socket_count(WORD tmvctrl_port);
// The usage of the socket named `socket_name` (-1 when absent).
int tmvctrl_socket_usage(WORD tmvctrl_port, const char* socket_name);
// Discovery state (0 START, 1 LOCATE, 2 IDLE) and monitors found.
WORD tmvctrl_discovery_state(WORD tmvctrl_port);
WORD tmvctrl_monitor_count(WORD tmvctrl_port);
// The uid of a layout-table entry; "" when none.
std::string tmvctrl_layout_uid(WORD tmvctrl_port, const char* name);
// Devices waiting to be sent once the port is normal and its layouts are known.
size_t tmvctrl_marked_count(WORD tmvctrl_port);

extern const DRIVER_DESC tmvctrl_driver;  // multiviewer layouts: how the lower areas reach it (comm/comm_driver.h)
