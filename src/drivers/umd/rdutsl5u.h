// TSL 5.0 display driver over UDP (model RDUTSL5U, default UDP port 8900,
// status-device type 53). Each display update goes out as one TSL UMD 5.0 display
// message in one datagram to the display's own address and UDP port; nothing is read.
//
// Displays are grouped into at most 64 driver ports by the part of their name before
// "::" (else "RDUTSL5U~"). Each port has one UDP socket and one task (rdutsl5u_task):
// a start-up wait, five first-pass datagrams, then passes that send changed displays
// in one-second windows, evaluate new ones, execute removals and refresh one display
// per idle pass. A standby unit closes the port's socket and sends nothing.
//
// Driver words of a display: word 0 0xAAAB while bound, word 1 its driver port, word 2
// its node in the port's device list, double word 3 its buddy (always all-ones).
//
// Locks: the driver lock (level 32, name table and port life) before a port lock
// (level 37), then cs_direct_text before cs_changed_rdu; cs_new_rdu, cs_evaluate and
// the removal section under the port lock; the transmit buffer's cs_tx innermost.
#pragma once

#include "comm/comm_driver.h"
#include "comm/tcpip/comerr.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "tally/exp.h"

constexpr WORD RDUTSL5U_PORTS = 64;  // 64 also means "no port"
constexpr WORD RDUTSL5U_MARKER = 0xAAAB;
constexpr WORD RDUTSL5U_MODEL = 138;
constexpr WORD RDUTSL5U_REMOVE_SLOTS = 256;

// ---- Driver-table operations (row RDUTSL5U) ----

// Locks, removal slots, port control blocks and the UDP display table; the second
// call does nothing. TRUE.
BOOL rdutsl5u_init();
// Binds a display (also the update operation). FALSE with a WARNING for an address of
// 0 or all-ones ("Invalid IP address - setup ignored") and when a 65th port name finds
// no free driver port ("Too many RDUTSL5U ports Installed "), and for a display of
// another status-device port than the driver port's displays ("RDUTSL5U display of
// another status-device port - setup ignored"); nothing is bound then.
BOOL rdutsl5u_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Files a remove request for the display (rdutsl5u_remove_request). TRUE.
BOOL rdutsl5u_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// After a general evaluation: every port with a task evaluates its displays. Arguments unused.
void rdutsl5u_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Status-device core and comm layer ----

// Queues a bound display as changed (1,000 ms hold-off of the background refresh) and
// wakes its port's task; anything else is ignored.
void rdutsl5u_change_post(SDVIDX statdev_index);
// Queues a bound display as new and wakes its port's task.
void rdutsl5u_new_post(SDVIDX statdev_index);
// For an EXP_STATDEV request on a type of model 138: queues the bound display on its
// port's evaluation list and wakes the task (the port argument is not used). TRUE.
BOOL rdutsl5u_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD port, SDVIDX statdev_index);
// A router reported for the first time: a start-up wait with 1-1,999 ms left is set to 4,000 ms.
void rdutsl5u_new_device();
// The UDP port of a port name: the decimal value of "DefaultPort_<port name>" (the
// variable name cut to 25 characters); 0 when absent or not a port number.
WORD rdutsl5u_get_ipport(const char* port_name);
// Unlinks a bound display and files a removal entry on its port. FALSE when the
// display has no address text, was not bound (WARNING) or all 256 removal slots are
// pending (WARNING "Too many RDUs removed").
BOOL rdutsl5u_remove_request(SDVIDX statdev_index);
// The display's driver port (word 1) while bound; RDUTSL5U_PORTS otherwise.
WORD rdutsl5u_get_port(SDVIDX statdev_index);

// ---- Packet ----

// The display message of TSL UMD 5.0 (all 16-bit fields little-endian on the wire).
constexpr WORD TSL5_HEADER_SIZE = 12;
constexpr WORD TSL5_TEXT_MAX = 64;      // the builder's limit
constexpr WORD TSL5_DISPLAY_TEXT = 16;  // characters this driver sends
constexpr size_t TSL5_MESSAGE_SIZE = TSL5_HEADER_SIZE + TSL5_TEXT_MAX;

// Reads a result text into its display text (at most 16 characters and a NUL, `text`
// of at least 17 bytes) and tally byte: the first AC(n) gives the text tally (n & 3)
// << 2, the second adds the left tally (n & 3) << 4 and the right tally n & 3, the
// third replaces the right tally, later ones do nothing; AF and AJ codes are dropped.
void tsl5_result_read(const char* result_text, char* text, BYTE* tally);
// Forms the message for display `id` from the NUL-terminated `text` (at most 64
// characters taken): PBC 10 + n, VER 0, FLAGS 0, SCREEN 0, INDEX id, CONTROL 0xC0 |
// (tally_bits << 2) | tally_bits1 | (tally_bits2 << 4), LENGTH n, the text. Writes it
// over `text` (a buffer of at least TSL5_MESSAGE_SIZE bytes) and returns its length.
WORD tsl5_form(WORD id, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2);
// The same for a display's ID; an ID of 0xFFFF gives "\nTSL5U: ID %u out of range ",
// an empty text and 0.
WORD tsl5_form_cmd2(SDVIDX statdev_index, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2);

// ---- Inspection (tests, console) ----

// The driver port of a port name; RDUTSL5U_PORTS when none.
WORD rdutsl5u_port_of(const char* port_name);
TASKHDL rdutsl5u_task_no(WORD rdutsl5u_port);
// The port's UDP handle (0xFFFF none) and its UDP port.
WORD rdutsl5u_udp_handle(WORD rdutsl5u_port);
WORD rdutsl5u_ipport(WORD rdutsl5u_port);
// Removal slots not pending.
WORD rdutsl5u_free_remove_slots();
// Free driver-port numbers.
WORD rdutsl5u_free_ports();

extern const DRIVER_DESC rdutsl5u_driver;  // TSL 5.0 UDP: how the lower areas reach it (comm/comm_driver.h)
