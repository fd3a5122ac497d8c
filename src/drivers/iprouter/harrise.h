// The Harris/Leitch Telnet router driver (models HARRISIP, driver-table row 48, and
// HARRIS2E, row 63): the TCP router frame (iprframe.h) with the router's Telnet dialogue,
// by default on TCP port 23 (a format ":<main>[:<backup>]" gives others).
//
// Wire: ASCII, the unit's lines ended by CR. After the connection the router greets and
// prompts "login: " (answered "leitch\r") and "password: " (answered with the password
// and CR); its first ">" prompt ends the login. The unit then switches the echo off
// ("T F\r"), enables reporting ("@ ?\r") and asks for one output at a time ("@ X^<level-1>
// <output>\r" on HARRISIP, "@ X?..." on HARRIS2E, hexadecimal). The router's status lines
// are "S:<level-1><output>,<input>" ended by CR (hexadecimal; input "X": none, 999).
// Takes are "@ X:<level-1>/<output>,<input>\r". Device names are "%03d[%d]".
#pragma once

#include "comm/comm_model.h"
#include "drivers/iprouter/iprframe.h"
#include "qmx_types.h"

constexpr WORD RM_HARRISIP = 48;
constexpr WORD RM_HARRIS2E = 63;
constexpr DWORD HARRISE_IP_PORT = 23;

// Result bits of the scan (frame bits where the frame reads them).
constexpr UINT HARRISE_RX_STATUS = IPR_RX_STATUS;    // a status line was processed (ends a receive)
constexpr UINT HARRISE_RX_LOGIN = 0x04;              // the login prompt was seen (ends a receive)
constexpr UINT HARRISE_RX_PASSWORD = 0x08;           // the password prompt was seen (ends a receive)
constexpr UINT HARRISE_RX_PROMPT = IPR_RX_NOLABEL;   // the first prompt after the reset was seen

// The driver's records (8 routers at most).
extern IPR_DRIVER_STATE harrise_ports;
extern const IPR_DRIVER harrise_driver;

// ---- Driver-table operations (rows 48 and 63) ----

BOOL harrise_init();
// Bind the router (device_index) to a port as a HARRISIP (HARRIS2E) router; TRUE,
// FALSE (WARNING) when all 8 are taken.
BOOL harrise_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL harrise_setup2(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX device_index, BOOL first_device);
// Ends the router's port task and waits for it; TRUE.
BOOL harrise_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Queues I/O event 1 (output created, TRUE); FALSE for others.
BOOL harrise_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Protocol ----

// The take callback handed to router output control: sends "@ X:<level-1>/<output>,<input>\r".
void harrise_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, MEMIDX* input_list);
// Cuts what the ring holds into the dialogue's elements (greeting, prompts, echo,
// lines) and handles them; HARRISE_RX_* bits.
UINT harrise_scan(IPR_PORT& port);
// One line with its end byte: a status report when it has the status form and ends at
// CR; HARRISE_RX_STATUS then, 0 otherwise.
WORD harrise_process_message(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length);
// The transmit step of the normal state: takes, the reply timer, new outputs, the
// cyclic queries and keep-alives.
void harrise_message_transmit(IPR_PORT& port);
