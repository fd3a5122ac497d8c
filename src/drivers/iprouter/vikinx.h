// The VikinX router driver (model VIKINX, driver-table row 43): the TCP router frame
// (iprframe.h) with the router's line protocol over TCP port 4381.
//
// Wire: ASCII lines ended by LF. The unit sends "ping\n\n" every second (answered by a
// line holding "pong"), "s l<level> \n\n" to ask for the crosspoints of a level in use,
// and "x l<level> <input> <output>\n\n" to take. The router reports every crosspoint
// change by itself as "x l<level> <input> <output>"; a level status reply is
// "s l<level> <input of output 0> <input of output 1> ...". Device names are
// "%03d[%d]" of the router's own numbers and the level (1-256).
#pragma once

#include "comm/comm_model.h"
#include "drivers/iprouter/iprframe.h"
#include "qmx_types.h"

constexpr WORD RM_VIKINX = 43;
constexpr DWORD VIKINX_IP_PORT = 4381;

// Result bits of one line.
constexpr WORD VIKINX_RX_PONG = 0x04;  // the answer to a ping
constexpr WORD VIKINX_RX_XPT = 0x08;   // a crosspoint line was processed

// The driver's records (4 routers at most).
extern IPR_DRIVER_STATE vikinx_ports;
extern const IPR_DRIVER vikinx_driver;

// ---- Driver-table operations (row 43) ----

BOOL vikinx_init();
// Binds the router (device_index) to a port; TRUE, FALSE (WARNING) when all 4 are taken.
BOOL vikinx_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                  WORD device_model, DEVIDX device_index, BOOL first_device);
// Ends the router's port task and waits for it; TRUE.
BOOL vikinx_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Queues I/O event 1 (output created, TRUE); FALSE for others.
BOOL vikinx_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Protocol ----

// The take callback handed to router output control: sends "x l<level> <input>
// <output>\n\n" for a take of exactly one input.
void vikinx_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                       WORD num_input, MEMIDX* input_list);
// One line: the ring, its first position and its length with its LF. Result VIKINX_RX_*.
WORD vikinx_process_message(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length);
// A newly created output: its level joins the levels asked for.
void vikinx_init_fnc_execute(IPR_PORT& port, MEMIDX io_index, WORD io_event);
// The transmit step of the normal state: take pacing, level requests, response
// time-outs, the ping.
void vikinx_message_transmit(IPR_PORT& port);
