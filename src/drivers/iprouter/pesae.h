// The PERC2000 router driver for named routers (model PESAE, driver-table row 41): the
// TCP router frame (iprframe.h) with the PERC2000 message frame (pesaframe.h) over TCP
// port 12000.
//
// The port task confirms the far end with "URD" (answered "(G)"), then polls "UDN"
// eight times and refreshes one destination with "UDO" "(<name>)", each reply followed
// by a 250 ms pause; takes go out as "IS" "(<destination>,<one comma per level><source>)"
// before the next poll. Reply data: groups "(<destination>,<label>,<status>,<source>,
// <source label>,<x>, ...)" with one source triple per level. Device names are the
// router's own names with the level: "%s[%d]".
//
// With a main and a backup address the port keeps a connection to each and alternates
// between them until one answers "URD".
#pragma once

#include "comm/comm_model.h"
#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/pesaframe.h"
#include "qmx_types.h"

constexpr WORD RM_PESAE = 41;

// Sub-states of the port task's normal state.
enum PESA_TASK_STATE : WORD { PTS_TX = 2, PTS_RX = 3, PTS_DELAY = 4, PTS_RESYNC = 5 };
// Transmit states: TXS_UDN to TXS_UDN + 7 count the polls of a cycle.
enum PESAE_TX_STATE : WORD { TXS_PESAE_IDLE = 16, TXS_UDN = 17, TXS_UDO = 25, TXS_IS = 26 };

// The named driver's per-port state beside the frame's record.
struct PESAE_PORT_STATE {
  WORD task_state;       // PESA_TASK_STATE while the frame's state is TSKS_NORMAL
  WORD tx_state;         // PESAE_TX_STATE
  BOOL packet_complete;  // the last receive judged a whole message
  LONG delay_timer, delay_timer_gtick;
};

extern IPR_DRIVER_STATE pesae_ports;
extern const IPR_DRIVER pesae_driver;
extern PESAE_PORT_STATE pesae_state[4];

// ---- Driver-table operations (row 41) ----

BOOL pesae_init();
// Binds the router to a port (addresses posted, task started); TRUE, FALSE (WARNING)
// when all 4 ports are taken.
BOOL pesae_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                 WORD device_model, DEVIDX device_index, BOOL first_device);
// Ends the router's port task and waits for it; TRUE.
BOOL pesae_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Event 1 (output created): the output waits in the port's new-output queue for its
// refresh (TRUE); FALSE for other events.
BOOL pesae_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Protocol ----

// The take callback handed to router output control.
void pesae_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                      WORD num_input, MEMIDX* input_list);
// Judges the message held from the ring's oldest byte (info filled; status data of a
// "UDN"/"UDO" reply applied to the router).
void pesae_message_parse(IPR_PORT& port, PESA_RXINFO& info);
// Applies reply status data; MSR_RERR when the last group's status is not empty,
// MSR_NONE when the data does not start with "(", else MSR_OK.
RXRESULT pesae_status_message_process(IPR_PORT& port, UINT pos, UINT length);
// TRUE when a take was sent or is still awaited.
BOOL pesae_take_check(IPR_PORT& port);
