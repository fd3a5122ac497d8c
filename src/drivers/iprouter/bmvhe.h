// The video hub router driver (model BMVHE, driver-table row 68): the TCP router frame
// (iprframe.h) with the router's text-block protocol over TCP port 9990.
//
// Wire: ASCII lines ended by CR when sent; received lines end at CR, LF or CR LF (one
// end). A block is a header line ("VIDEO OUTPUT ROUTING:", "INPUT LABELS:",
// "OUTPUT LABELS:", or any other, which is skipped), its lines and an empty line.
// Device names are "%03d[1]": the 1-based number with at least three digits and
// level 1; the router counts from 0 on the wire.
#pragma once

#include "comm/comm_model.h"
#include "drivers/iprouter/iprframe.h"
#include "qmx_types.h"

constexpr WORD RM_BMVHE = 68;
constexpr DWORD BMVHE_IP_PORT = 9990;

// Parser states (rx_state).
enum BMVHE_RX_STATE : WORD {
  RXS_SOM = 0,       // between blocks, expecting a header
  RXS_VOR_LINE = 1,  // inside a routing block
  RXS_IL_LINE = 2,   // inside an input-label block
  RXS_OL_LINE = 3,   // inside an output-label block
  RXS_EOM = 4,       // inside a block not read, skipping to its end
};

// The driver's records (4 routers at most).
extern IPR_DRIVER_STATE bmvhe_ports;
extern const IPR_DRIVER bmvhe_driver;

// ---- Driver-table operations (row 68) ----

BOOL bmvhe_init();
// Binds the router (device_index) to a port; TRUE, FALSE (WARNING) when all 4 are taken.
BOOL bmvhe_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                 WORD device_model, DEVIDX device_index, BOOL first_device);
// Ends the router's port task and waits for it; TRUE.
BOOL bmvhe_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Queues I/O events 1 and 18 (TRUE); FALSE for others.
BOOL bmvhe_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Protocol ----

// The take callback handed to router output control: sends
// "VIDEO OUTPUT ROUTING:\r<output-1> <input-1>\r\r" for the first input of the list.
void bmvhe_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                      WORD num_input, MEMIDX* input_list);
// One received line: the ring, its first position and its length with its end.
// Result: 0x02 a routing line with two numbers, 0x04 / 0x08 an output / input label,
// 0x40 a label line without a usable label, 0 otherwise.
WORD bmvhe_rx_message_process(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length);
