// The Leitch and Harris serial router driver (rows 8 "LEITCH32" and 47 "HARRIS"): the
// routers' ASCII terminal protocol on the serial router core (srcore.h), one pool of 8
// port records shared by both rows.
//
// Wire (ASCII; numbers upper-case hex without leading zeros; level sent as level - 1,
// one hex digit; every command ends with CR):
//   to the router:   "@ X?<lvl><out>" status request (Leitch), "@ X^<lvl><out>" (Harris),
//                    "@ X:<lvl>/<out>,<in>" take, "@ ?" and "T F" ("TF") keep-alives;
//   from the router: "S:<lvl><out>,<in>" status ("X" for no input: reported as 999),
//                    ">" the prompt, anywhere in the stream; line feeds are ignored.
//
// Pacing: one transmission slot per transmit period (TxTime, 250 ms by default) at
// most; after each command the task waits for the prompt, or for twice the period
// after the last transmission start or reply line, before it polls, takes or parses.
// One slot in eight is a keep-alive unless the port's parameter text ("LEITCH:" pairs)
// sets another duty. Takes reach the driver through the callback it hands to router
// output control; the rows' take slot does nothing.
#pragma once

#include <atomic>

#include "comm/comm_model.h"
#include "drivers/serialrouter/srcore.h"
#include "qmx_types.h"

constexpr WORD RM_LEITCH32A = 8;
constexpr WORD RM_HARRIS = 47;
constexpr WORD LEITCH_RECORDS = 8;
constexpr WORD LEITCH_EVENT_SIZE = 64;
constexpr LONG LEITCH_TX_TIMEOUT_MS = 250;      // default transmit period
constexpr LONG LEITCH_TX_TIMEOUT_MIN = 250;
constexpr LONG LEITCH_TX_TIMEOUT_MAX = 10000;
constexpr WORD LEITCH_DUTY_MAX = 100;
constexpr LONG LEITCH_TAKE_TIMEOUT_MS = 500;    // take time handed to router output control
constexpr WORD LEITCH_NO_INPUT = 999;           // the input a status "X" reports
constexpr int LEITCH_FLAG_SIMULATE = 47;        // debug flag "Simulate network"

enum LEITCH_PROTOCOL : int { PRT_MODEL = 0, PRT_LEITCH = 1, PRT_HARRIS = 2 };

// One served port: the core's record and the driver's pacing and protocol. The
// parameter handler (configuration side or task) stores whole values in the atomics.
struct LEITCH_PORT {
  SRCORE_PORT core;
  WORD device_id;                  // takes carry no address: 0xFFFF from every set-up
  int take_state;                  // kept clear: router output control holds the takes
  std::atomic<LONG> tx_timeout;    // transmit period, ms
  LONG tx_timer_gtick;             // tick stamp of the transmit period
  LONG tx_timer;                   // ms since the last transmission slot
  std::atomic<WORD> tx_nul_freq;   // one slot in this many is a keep-alive (or 0)
  std::atomic<WORD> tx_req_freq;   // one slot in this many is a status request (or 0)
  WORD tx_cycle;                   // slots since program start
  BOOL tx_echo_off;                // next keep-alive: FALSE "@ ?", TRUE "T F"
  std::atomic<int> protocol;       // LEITCH_PROTOCOL
  WORD model;                      // the row's model, 8 or 47
};

extern LEITCH_PORT leitch_port_ctrl[LEITCH_RECORDS];
extern SRCORE_STATE leitch_state;
// Event counters read raw by the comm debug page (SRCORE_EVENT numbering).
extern BYTE leitcha_event[LEITCH_EVENT_SIZE];
// "TF" instead of "T F" (the "Protocol=Test1" setting); one switch for every port.
extern std::atomic<BOOL> leitcha_echo_nospace;

// ---- Driver-table operations: row 8 ----
BOOL leitcha_init();
BOOL leitcha_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL leitcha_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL leitcha_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void leitcha_change(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Driver-table operations: row 47 ----
BOOL harrisa_init();
BOOL harrisa_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL harrisa_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL harrisa_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void harrisa_change(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// Installs the row's I/O hook in the router's record, as router_register does.
void harrisa_register_port(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);
// Does nothing.
void harrisa_lock(BOOL lock);

// ---- The shared core of both rows (model 8 or 47) ----

// TRUE; every record reset, map cleared.
BOOL _leitcha_init(WORD model);
// TRUE when served, or when a router is already served on the port (refused silently);
// FALSE (WARNING) for a port above 12, no free record or cursor, or a port that does
// not open (nothing then held). Port format: the port's stored one, else `format`, else
// "9600/8/n/1".
BOOL _leitcha_setup(LPORT logical_port, const char* format, DEVIDX device_index, BOOL first_device, WORD model);
// Releases the port when the router is the one it serves; another router: WARNING
// "Leitch port removed more than once". TRUE; FALSE for a port above 12.
BOOL _leitcha_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// io_event 1 (output created): the output's take timer stopped, TRUE; else FALSE.
BOOL _leitcha_init_fnc(MEMIDX io_index, WORD io_event);
// Wakes the port task (control check).
void _leitcha_change(LPORT logical_port);

// ---- Task and protocol (exposed for tests, the benchmark and the fuzz target) ----

DWORD leitcha_task(void* ptr);
void leitcha_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// Hands each controlled output whose control state changed to router output control.
void leitcha_output_ctrl_check(WORD logical_port, LEITCH_PORT* port);
// One transmission slot when the transmit period has run: status request or keep-alive.
void leitcha_request_check(WORD logical_port, LEITCH_PORT* port);
// Parses the completed replies.
void leitcha_message_check(WORD logical_port, LEITCH_PORT* port);
// One crosspoint to router output control (an output the router lacks is ignored).
void leitcha_status_update(LEITCH_PORT* port, WORD output_number, WORD input_number, WORD level_number);
// Take callback of router output control: "@ X:<lvl>/<out>,<in>" for the first input.
void leitcha_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, MEMIDX* input_list);
// The port's parameter handler: "LEITCH:" then name=value; pairs.
void leitcha_paramset_fnc(LPORT logical_port, const char* str);
// Applies a parameter text to a record (what the handler does once it has the record).
void leitcha_param_apply(LEITCH_PORT& port, const char* str);
// The reply parser: TRUE for a complete status reply "S:<lvl><out>,<in|X>" CR.
BOOL leitcha_parse_reply(const BYTE* message, WORD length, SRCORE_XPT* xpt);
