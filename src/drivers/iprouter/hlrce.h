// The LRC router driver (model hlrce, driver-table row 59): the TCP router frame
// (iprframe.h) with the LRC router control protocol, by default on TCP port 52116 (a
// format ":<main>[:<backup>]" gives others).
//
// Wire: ASCII messages "~<KEYWORD><type><fields>\" ended by a backslash. The type is
// ":" (a change: the unit's takes), "!" (the router's report), "?" (the unit's query) or
// "%" (the router's reply). Fields are "<id><data type>{<value>}" separated by ";": id
// S (source), D (destination), I (id; the source's in SRC messages, the destination's
// otherwise), N (name); data type "#" a number, "$" a text, "&" Unicode text (ignored).
// A value may carry a level after a point: "{MON1.V}", "{5.2}".
//
// The unit asks for crosspoints ("~XPOINT?D${MON1}\"), source names ("~SRC?Q${NAME};I#{3}\")
// and destination names ("~DEST?Q${NAME};I#{5}\"), keeps the connection alive with
// "~CONNECTION:MODE${$}\" and takes with "~XPOINT:S${CAM1};D${MON1}\". Router outputs and
// inputs are tied to a level by their device names: "MON1[V]", "005[2]".
//
// Options, for every port, come from the system variable _SYSVAR_HLRC_PARAMETER
// ("RxTimeout=100;TakeDirect=on;..."), each echoed in a _READVAR_ variable.
#pragma once

#include "comm/comm_model.h"
#include "drivers/iprouter/iprframe.h"
#include "include/sysvar_type.h"
#include "qmx_types.h"

constexpr WORD RM_HLRCE = 59;
constexpr DWORD HLRCE_IP_PORT = 52116;
constexpr int HLRCE_FLAG_TAKE_DEBUG = 82;  // "LRC Take Debug ROC"

// Result bits of the parser (and of a receive: the frame's IPR_RX_* besides).
constexpr WORD HLRCE_RX_XPOINT = 0x02;  // an XPOINT report or reply was processed
constexpr WORD HLRCE_RX_DEST = 0x04;    // a DEST message was processed
constexpr WORD HLRCE_RX_SRC = 0x08;     // a SRC message was processed
constexpr WORD HLRCE_RX_START = 0x200;  // a "~" started a message
constexpr WORD HLRCE_RX_END = 0x400;    // a message was ended by its backslash

constexpr WORD HLRCE_LEVEL_POOL = 8;    // level names kept per port
constexpr WORD HLRCE_LEVEL_TEXT = 16;   // a level name and its NUL

// Whether the level is part of the device names looked up for crosspoints.
enum HLRCE_IONLVL : WORD { IONLVL_DEFAULT = 0, IONLVL_INCLUDE = 1, IONLVL_EXCLUDE = 2 };

// ---- Options (one set for every port; written by hlrc_variable_hdlr) ----
extern volatile DWORD hlrce_rx_timeout;                   // ms, 20-250 (150)
extern volatile BOOL hlrce_take_direct;                   // control bits 0x20, take check after a change
extern volatile BOOL hlrce_include_level_in_xpt_queries;
extern volatile BOOL hlrce_include_level_in_name_queries;
extern volatile BOOL hlrce_apply_level_offset;            // router levels are 1 lower than the unit's
extern volatile HLRCE_IONLVL hlrce_include_level_in_io_name;

// Per-port state of the protocol beside the frame's record.
struct HLRCE_PORT_EXT {
  LONG startup_timer, startup_timer_gtick;  // fast-poll period after the task starts (240 s)
  BOOL change_event;                        // a report changed the Router; take check due
  WORD oplist2_handle;                      // second output cursor: the destination-name queries
  char level_pool[HLRCE_LEVEL_POOL][HLRCE_LEVEL_TEXT];  // level names of the router's outputs
  WORD level_put;                           // names in level_pool
  char queried_level[HLRCE_LEVEL_TEXT];     // level of the last name query (router's numbering)
};

// The driver's records (4 routers at most).
extern IPR_DRIVER_STATE hlrce_ports;
extern const IPR_DRIVER hlrce_driver;

// ---- Driver-table operations (row 59) ----

BOOL hlrce_init();
// Binds the router (device_index) to a port; TRUE, FALSE (WARNING) when all 4 are taken.
BOOL hlrce_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                 WORD device_model, DEVIDX device_index, BOOL first_device);
// Ends the router's port task, waits for it and empties the port's level names; TRUE.
BOOL hlrce_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Queues I/O events 1 (output created) and 18 (input created), TRUE; FALSE for others.
BOOL hlrce_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// Handler of _SYSVAR_HLRC_PARAMETER: "key=value;" pairs (see the source for the keys).
void hlrc_variable_hdlr(SYSVAR_TYPE type, const char* str);

// ---- Protocol (port task) ----

// The take callback handed to router output control: "~XPOINT:S..;D..\" for the first
// input of the list.
void hlrce_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                      WORD num_input, MEMIDX* input_list);
// The protocol state of a port record.
HLRCE_PORT_EXT& hlrce_port_ext(IPR_PORT& port);
// One message cut at its backslash: the ring, its first position, its length. HLRCE_RX_*.
WORD hlrce_rx_message_process(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length);
// The transmit check of the normal state: takes, the response time, new outputs and
// inputs, the cyclic steps. FALSE when the response time ran out (the cycle skips its
// receive; the connection stays).
BOOL hlrce_tx_request_check(IPR_PORT& port);
// The level as the router numbers it (offset option on: numeric levels but "0" one
// higher in the unit), written into the buffer; otherwise the level text itself.
const char* hlrce_adjust_levelname(char* buffer, WORD length, const char* level_name);
// A new output's level joins the port's level names.
void hlrce_level_create(IPR_PORT& port, MEMIDX output_index);
