// The EQX router driver (model QUARTZE, driver-table row 53): the TCP router frame
// (iprframe.h) with the Quartz ASCII protocol (quartzmsg.h) over TCP port 4843, up to
// 16 routers.
//
// Wire: every message starts with "."; sent ones end with CR, received lines end at CR
// or LF. Sent: ".I<level><output>" (which input feeds the output), ".RS<input>" (the
// input's name), ".S<level><output>,<input>" (take). Received: ".A"/".U" crosspoint
// reports (several level letters share one pair), ".RAS"/".RAD" input/output names,
// ".#01" heartbeat, ".E" error, ".P" (every input name asked again); others ignored.
// Device names are "%03d[%c]": the router's number and the level letter of
// "VABCDEFG". For 240 s after the task starts (and after each change of the unit to
// active) the router is polled every 40 ms, then every second, alternating an input
// name and an output status. While the unit is not the active unit of a changeover
// pair the ports stay silent (TSKS_INACTIVE).
#pragma once

#include "comm/comm_model.h"
#include "drivers/iprouter/iprframe.h"
#include "sysvar_type.h"
#include "qmx_types.h"

constexpr WORD RM_QUARTZE = 53;
constexpr DWORD QUARTZE_IP_PORT = 4843;
constexpr WORD QUARTZE_PORTS = 16;
constexpr LONG QUARTZE_STARTUP_MS = 240000;
constexpr LONG QUARTZE_STARTUP_POLL_MS = 40;
constexpr LONG QUARTZE_POLL_MS = 1000;

// Per-port state beside the frame's record.
struct QUARTZE_PORT_STATE {
  BOOL started;                             // the port task has begun its first period
  LONG startup_timer, startup_timer_gtick;  // ms left of the start-up period; 0 over
};

extern IPR_DRIVER_STATE quartze_ports;
extern const IPR_DRIVER quartze_driver;
extern QUARTZE_PORT_STATE quartze_state[QUARTZE_PORTS];
// The response time-out of every port in ms (250 unless "_SYSVAR_QUARTZE_PARAM" sets it).
extern volatile DWORD quartze_response_timeout;

// ---- Driver-table operations (row 53) ----

BOOL quartze_init();
// Binds the router (device_index) to a port; TRUE, FALSE (WARNING) when all 16 are taken.
BOOL quartze_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX device_index, BOOL first_device);
// Ends the router's port task and waits for it; TRUE.
BOOL quartze_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Queues I/O events 1 and 18 (TRUE); FALSE for others and for a router without a port
// ("QuartzE I/O referenced before port set up ").
BOOL quartze_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// "_SYSVAR_QUARTZE_PARAM": "TxRespTMO=<ms>" (or "tx_resp_tmo") pairs separated by ";";
// a value other than 0 becomes the response time-out; each key stores the time-out in
// "_READVAR_EQX_RESPTMO".
void quartze_variable_hdlr(SYSVAR_TYPE type, const char* str);

// ---- Protocol ----

// The take callback handed to router output control: ".S<level><output>,<input>\r".
void quartze_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, MEMIDX* input_list);
// One received line (ring, first position, length with its end); result bits:
// IPR_RX_STATUS a crosspoint report, IPR_RX_OLABEL / IPR_RX_ILABEL a name applied,
// QUARTZE_RX_HEARTBEAT, QUARTZE_RX_ERROR, IPR_RX_NOLABEL a name line without a usable
// name (or an output name while no status query is outstanding).
constexpr WORD QUARTZE_RX_HEARTBEAT = 0x10;
constexpr WORD QUARTZE_RX_ERROR = 0x20;
WORD quartze_rx_message_process(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length);
// Whether the unit is the active unit; a port of a unit that is not goes silent.
BOOL quartze_inactive_check(IPR_PORT& port);
