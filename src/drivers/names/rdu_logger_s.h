// Tally logger server (row "RDU_LSV", model 137; status-device type 52): logging hosts
// connect to the unit over TCP, and whenever the result of a logger-server status
// device is posted as changed every connected host receives that device's log line
// (logger_line.h) in the server's output format.
//
// One server port (port 0), named by its first device's port name (the part of the
// name before "::", else "RDU_LOGGER~"); a device of another port name is refused. It
// listens on "0.0.0.0:<port>" with the first device's IP port (9800 by default). The
// port frame is names_srvport.cpp, the listener, admission and sends umd_server.cpp:
// an accepted connection waits until a pass that sends no line and takes no removal,
// then receives the banner "Kelmora Tally logger V1.0 online" CR LF and a zero byte;
// at the next expiry of the client timer (15 s after the start-up wait, then every
// 5 s) every host receives the current line of every device, with the device's stored
// time stamp. A host whose send fails is closed; the others go on.
//
// Driver words of a device: words 0-3 the time stamp of its last change post; word 4
// 0xABCE while registered, word 6 its node in the port's device list, word 7 its IP
// port, word 8 the server port.
#pragma once

#include <atomic>
#include <cstddef>

#include "comm/comm_driver.h"
#include "comm/tcpip/comerr.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "sysvar_type.h"
#include "tally/exp.h"

constexpr WORD RM_RDU_LOGSRV = 137;
constexpr WORD RDU_LOGGER_S_MARKER = 0xABCE;
constexpr WORD RDU_LOGGER_S_PORTS = 1;
constexpr DWORD RDU_LOGGER_S_SEND_TIMEOUT_MS = 1000;

// The line format of the server's lines (logger_line.h); 7 at start-up, changed only
// through _SYSVAR_RDULOGS_PARAMETER.
extern std::atomic<DWORD> rdu_logger_s_output_format;

// ---- Driver-table operations ----

// Locks, free lists, the port record. TRUE.
BOOL rdu_logger_s_init();
// Registers a device (setup and update): FALSE with WARNING "Invalid IP address -
// setup ignored" for a first address of all-ones; WARNING "Too many RDU_LOGGER ports
// Installed " (TRUE, nothing registered) for a second port name.
BOOL rdu_logger_s_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                        WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Unregisters a device and queues its removal for the port task. TRUE.
BOOL rdu_logger_s_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// After a general evaluation: the port task evaluates the devices waiting for it.
void rdu_logger_s_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Status-device core ----

// A registered device's result changed: stamped with the present time and queued for
// its line.
void rdu_logger_s_change_post(SDVIDX statdev_index);
// Queues a registered device for a single evaluation by the port task. TRUE.
BOOL rdu_logger_s_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index);
// The device's server port while it is registered; 1 otherwise.
WORD rdu_logger_s_get_port(SDVIDX statdev_index);

// ---- System variable ----

// _SYSVAR_RDULOGS_PARAMETER: items each ended by ";" ("timestamp=on|off",
// "newline=cr|lf|crlf|lfcr|off|none", "separator=tab|space", any case) change the
// output format; an item without its ";" or an unknown one changes nothing, an item
// of 100 characters or more ends the value.
void rdu_logger_s_variable_hdlr(SYSVAR_TYPE type, const char* str);

// ---- TCP layer ----

// The listener's callback (accept thread): event 0 queues the accepted connection for
// admission.
void rdu_logger_s_PortCallback(WORD socket, WORD event_code);

// ---- Output ----

// Builds the device's line in the output format and sends it to every admitted host.
COMERR rdu_logger_s_message_output(WORD port_idx, SDVIDX statdev_index, BOOL clear);

// ---- Inspection (tests, console pages) ----

WORD rdu_logger_s_port_of(const char* port_name);  // RDU_LOGGER_S_PORTS when none
TASKHDL rdu_logger_s_task_no();
WORD rdu_logger_s_server_handle();  // 0xFFFF when not listening
WORD rdu_logger_s_ip_port();        // the IP port the port was made with
WORD rdu_logger_s_led_handle();     // the port's activity LED; 0xFFFF none
WORD rdu_logger_s_client_count();
WORD rdu_logger_s_pending_count();
size_t rdu_logger_s_remove_free_count();
BOOL rdu_logger_s_changed();  // the port has changed devices waiting

extern const DRIVER_DESC rdu_logger_s_driver;  // tally logger server: how the lower areas reach it (comm/comm_driver.h)
