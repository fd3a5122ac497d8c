// The Utah Scientific RCP-3 router driver (model utahe, driver-table row 60): the TCP
// router frame (iprframe.h) with the router's binary protocol, by default on TCP port
// 5001 (a format ":<main>[:<backup>]", or the global variables "_EQXP1:<router>" and
// "_EQXP2:<router>", give others).
//
// Wire, both ways: a 6-byte header (group, type, checksum = sum of the data bytes
// modulo 256, 0, data length high byte, low byte) and the data; words are big-endian.
// The unit sends destination status queries (18/22: destination, count 1), takes (18/0:
// source, destination, level bitmap), name queries (128/13: one byte 0) and verbosity
// queries (4/0: the word 2). It reads destination status (18/23: first destination,
// count, then 32 source words per destination, levels 1 to 32), crosspoint reports
// (18/95: source, destination, level bitmap), acknowledgements (18/1), names (128/14:
// kind 0 input or 1 output, number, up to 8 characters) and verbosity replies (4/1).
// Device names are "%03d[%d]": the number with at least three digits, level 1-32.
#pragma once

#include "comm/comm_model.h"
#include "drivers/iprouter/iprframe.h"
#include "qmx_types.h"

constexpr WORD RM_UTAHE = 60;
constexpr DWORD UTAHE_IP_PORT = 5001;
constexpr int UTAHE_FLAG_IGNORE_CHECKSUMS = 63;  // "Ignore Checksums"
constexpr WORD UTAHE_DATA_MAX = 256;             // data bytes kept of a message
constexpr WORD UTAHE_LEVELS = 32;

// Result bits of a message (and of a receive, with the frame's IPR_RX_* besides).
constexpr UINT UTAHE_RX_XPT = 0x02;        // a crosspoint was reported
constexpr UINT UTAHE_RX_OUTNAME = 0x04;    // an output name was applied
constexpr UINT UTAHE_RX_INNAME = 0x08;     // an input name was applied
constexpr UINT UTAHE_RX_VERBOSITY = 0x10;  // a verbosity reply matched
constexpr UINT UTAHE_RX_ACK = 0x3E;        // an acknowledgement
constexpr UINT UTAHE_RX_NONAME = 0x40;     // a name message was not applied

// The 6-byte header.
struct UTAHE_HEADER {
  BYTE ifc;          // message group: 4, 18, 128
  BYTE status_type;  // message type within the group
  BYTE checksum;
  BYTE padding;
  BYTE length1;      // data length, high byte
  BYTE length0;      // data length, low byte
};

// Per-port state of the protocol beside the frame's record.
struct UTAHE_PORT_EXT {
  LONG verbosity_request_timer, verbosity_request_timer_gtick;  // ms to the next verbosity query
  LONG name_request_timer, name_request_timer_gtick;            // ms to the next name query; 0 none planned
  DWORD level_defined;  // bit L-1: an output or input of level L was announced
  // The message parser: state 0-5 the next byte is header byte 0-5, 6 data.
  BYTE state;
  UTAHE_HEADER header;
  WORD length;   // data length of the message being received
  WORD datapos;  // data bytes received so far (those past UTAHE_DATA_MAX are not kept)
  BYTE sum;      // sum of the data bytes kept
  BYTE data[UTAHE_DATA_MAX];
};

// The driver's records (4 routers at most).
extern IPR_DRIVER_STATE utahe_ports;
extern const IPR_DRIVER utahe_driver;

// ---- Driver-table operations (row 60) ----

BOOL utahe_init();
// Binds the router (device_index) to a port; TRUE, FALSE (WARNING) when all 4 are taken.
BOOL utahe_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                 WORD device_model, DEVIDX device_index, BOOL first_device);
// Ends the router's port task and waits for it; TRUE.
BOOL utahe_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Queues I/O events 1 (output created) and 18 (input created), TRUE; FALSE for others.
BOOL utahe_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Protocol (port task) ----

// The take callback handed to router output control: the take message for the first
// input of the list on the output's level.
void utahe_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                      WORD num_input, MEMIDX* input_list);
// The protocol state of a port record.
UTAHE_PORT_EXT& utahe_port_ext(IPR_PORT& port);
// Fills the header in front of the `length` data bytes at buffer + 6; 6 + length.
WORD utahe_message_format(BYTE* buffer, BYTE ifc, BYTE status_type, WORD length);
// Parses and consumes every unconsumed byte of the ring; UTAHE_RX_* bits.
UINT utahe_scan(IPR_PORT& port);
// One complete message; UTAHE_RX_* bits.
UINT utahe_rx_message_process(IPR_PORT& port, BYTE ifc, BYTE status_type, const BYTE* data, WORD length);
// The transmit check of the normal state; FALSE when the response time ran out (the
// port goes to TSKS_RESET).
BOOL utahe_tx_request_check(IPR_PORT& port);
