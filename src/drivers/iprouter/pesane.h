// The PERC2000 router driver for numbered routers (model PESANE, driver-table row 67):
// the PERC2000 message frame (pesaframe.h) over TCP port 12000, with routers' outputs
// and inputs named "%03d[%d]" (number, level).
//
// Each address of a router gets a port record and task of its own (main and backup
// both report the router's crosspoints). A port confirms the far end with "URD", then
// polls "UD1" eight times and refreshes one destination with "UD2" "(<number>)", each
// reply followed by a 250 ms pause; takes go out as "IS1" "(<dst>,<one comma per
// level><src>)"; source names are asked for with "KQSRC" 5 s after new inputs and every
// 50 s. Replies of the wrong kind for 15 s reset the connection.
#pragma once

#include "comm/comm_model.h"
#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/pesaframe.h"
#include "qmx_types.h"

constexpr WORD RM_PESANE = 67;

// Transmit states: TXS_UD1 to TXS_UD1 + 7 count the polls of a cycle.
enum PESANE_TX_STATE : WORD { TXS_PESANE_IDLE = 16, TXS_UD1 = 17, TXS_UD2 = 25, TXS_IS1 = 26, TXS_KQ = 27 };
// Task states of a numeric port.
enum PESANE_TASK_STATE : WORD {
  PNS_IDLE = 0, PNS_RESET = 1, PNS_TX = 2, PNS_RX = 3, PNS_DELAY = 4, PNS_RESYNC = 5
};

// The numeric driver's per-port state beside the frame's record (its one connection is
// the record's sock_main, its address ip_addr1, a posted address new_ip[0]).
struct PESANE_PORT_STATE {
  WORD sub_index;   // 0 main address, 1 backup, 2 free record
  WORD num_thread;  // ports of the router when bound (1 or 2); 0 free
  WORD task_state;  // PESANE_TASK_STATE
  WORD tx_state;    // PESANE_TX_STATE
  LONG delay_timer, delay_timer_gtick;
  LONG resync_timer, resync_timer_gtick;  // ms left before a forced reset; 0 not running
  LONG name_request_timer, name_request_timer_gtick;
  LONG name_request_holdoff_timer, name_request_holdoff_timer_gtick;
};

extern IPR_DRIVER_STATE pesane_ports;
extern const IPR_DRIVER pesane_driver;
extern PESANE_PORT_STATE pesane_state[4];

// ---- Driver-table operations (row 67) ----

BOOL pesane_init();
// One port per address set (neither 0 nor all ones; equal addresses count once); a
// backup port bound earlier and no longer configured is ended. FALSE (WARNING) when the
// router gets no port.
BOOL pesane_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                  WORD device_model, DEVIDX device_index, BOOL first_device);
// Ends every port of the router and waits for them; TRUE.
BOOL pesane_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Event 1 (output created): queued for its refresh (TRUE); event 18 (input created):
// source names asked for 5 s later (FALSE); FALSE for others.
BOOL pesane_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Protocol ----

// The take callback: sends "IS1" on the port whose task called router output control.
void pesane_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                       WORD num_input, MEMIDX* input_list);
// Judges the message held from the ring's oldest byte (status and name data applied).
void pesane_message_parse(IPR_PORT& port, PESA_RXINFO& info);
// Numeric status data "(<dst>,<status>,<src level 1>,x,<src level 2>,x ...)".
RXRESULT pesane_status_message_process(IPR_PORT& port, UINT pos, UINT length);
// Name data "(SRC,<short>,<long>,<number>,<level 1>,<level 2> ...)".
RXRESULT pesane_name_message_process(IPR_PORT& port, UINT pos, UINT length);
