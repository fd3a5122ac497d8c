// The Symphony router driver (model EVTZSYM, driver-table row 54): the TCP router frame
// (iprframe.h) with the router's brace-text command language over TCP port 23.
//
// Wire: the unit sends DI() { dst = "<output>" } to ask for an output's source and
// RT() { dst = "<output>" src = "<input>" } to take, with no terminator. The router
// answers with replies that start with their kind ("OK", "NT" or "ERR"), carry a code
// in parentheses and quoted names in braces, and end with the end-of-text byte 0x03.
// Outputs and inputs are the router's own device names, not numbers.
//
// One request is outstanding at a time: it ends at its OK or ERR reply, at the
// response time-out (which resets the port) or at a reset; meanwhile nothing is sent
// and replies are still read.
#pragma once

#include "comm/comm_model.h"
#include "drivers/iprouter/iprframe.h"
#include "qmx_types.h"

constexpr WORD RM_EVTZSYM = 54;
constexpr DWORD EVTZSYM_IP_PORT = 23;

// Result bits of one reply.
constexpr WORD EVTZSYM_RX_STATUS = 0x02;  // acknowledgement of a status query, crosspoint reported
constexpr WORD EVTZSYM_RX_NOTIFY = 0x04;  // notification
constexpr WORD EVTZSYM_RX_TAKE = 0x08;    // acknowledgement of a take
constexpr WORD EVTZSYM_RX_ERROR = 0x40;   // error reply

// The driver's records (4 routers at most).
extern IPR_DRIVER_STATE evtzsym_ports;
extern const IPR_DRIVER evtzsym_driver;

// ---- Driver-table operations (row 54) ----

BOOL evtzsym_init();
// Binds the router (device_index) to a port; TRUE, FALSE (WARNING) when all 4 are taken.
BOOL evtzsym_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX device_index, BOOL first_device);
// Ends the router's port task and waits for it; TRUE.
BOOL evtzsym_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Queues I/O event 1 (output created, TRUE); FALSE for others.
BOOL evtzsym_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Protocol ----

// The take callback handed to router output control: sends
// RT() { dst = "<output>" src = "<first input>" }.
void evtzsym_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, MEMIDX* input_list);
// One reply: the ring, its first position and its length with its end-of-text byte.
// Result EVTZSYM_RX_* (0 for an unexpected acknowledgement or a reply of another kind).
WORD evtzsym_rx_message_process(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length);
// Reports one crosspoint given by device names (the input is created when needed).
WORD evtzsym_status_process(IPR_PORT& port, const char* dest, const char* src);
