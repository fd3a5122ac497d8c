// The Grass Valley 4000 and 3000 production switcher reader (rows 4 "GVG4000A" and 5
// "GVG3000A", one driver). The switcher sends its tally state on a serial line at
// 76800/8/n/1 as one status table: after a pause in the line, a count byte N, N-1 data
// bytes (table bytes 0 to N-2) and a checksum equal to the low 7 bits of N plus the
// data bytes. The unit never sends anything. At most 2 switchers, one per port.
//
// The switcher is modelled as a router (switcher_model.h): 52 switch buses, the mixer,
// DVE and aux control outputs, the numbered and special sources and 58 re-entries.
// The table's regions become bus sources, program, mask and preset mixes, aux buses
// with their mode codes, and DVE input signals.
//
// Threads: the port's handler (the serial callback task) frames one message into the
// slot's receive buffer, measuring the gap before each character on the area's clock,
// and posts the slot's mailbox at every complete message; the slot's receive task
// re-arms the changeover watchdog and the LED, copies a good table, decodes it when it
// changed and posts a tally calculation. The link state sits in the port's workspace
// (async_workspace): the handler owns it while a message arrives; the task hands a
// ready table back with one compare-and-swap and asks the handler for a framing reset.
#pragma once

#include <atomic>

#include "comm/comm_model.h"
#include "qmx_types.h"
#include "tally/variable.h"

constexpr WORD RM_GVG4000A = 4;
constexpr WORD RM_GVG3000A = 5;
constexpr WORD GVG4000_PORTS = 2;           // slots; also "no slot"
constexpr WORD GVG4000_LPORTS = 13;         // logical ports 0-12
constexpr WORD GVG4000_TABLE_SIZE = 256;
constexpr WORD GVG4000_TASK_NONE = 256;
constexpr DWORD GVG4000_WATCHDOG_NONE = 0xFFFF;  // the workspace's "no watchdog user"
constexpr WORD GVG4000_LED_NONE = 0xFFFF;        // the workspace's "no LED"
constexpr const char* GVG4000_FORMAT = "76800/8/n/1";
constexpr DWORD GVG4000_PAUSE_MS = 20;      // the shortest gap that starts a message
constexpr DWORD GVG4000_WAIT_MS = 250;      // the receive task's longest wait
constexpr DWORD GVG4000_RESET_MS = 1000;    // time-outs summed to a framing reset
constexpr WORD GVG4000_WATCHDOG_MS = 2000;  // re-arm per complete message
constexpr DWORD GVG4000_LED_MS = 2000;
constexpr LONG GVG4000_LED_REGISTER_MS = 4000;
constexpr WORD GVG4000_NAMES = 97;
constexpr WORD GVG4000_SWITCH_BUSES = 52;
constexpr WORD GVG4000_REENTRIES = 58;
constexpr WORD GVG4000_TABLE4 = 12;
constexpr WORD GVG4000_EVENTS = 64;

// Framing states (the workspace's _rx_state).
enum GVG4000_RX_STATE : WORD { GVG_RX_IDLE = 0, GVG_RX_DATA = 2, GVG_RX_CHECKSUM = 3, GVG_RX_READY = 4 };

// The last message of a slot: its count byte, its checksum byte, its data bytes.
struct GVG4000_CHECKSUM {
  BYTE btc;
  BYTE cks;
  BYTE len;
};

// ---- Names ----
extern const char* const gvg4000a_names[GVG4000_NAMES];

// ---- Per slot ----
extern WORD gvg4000a_port_index[GVG4000_LPORTS];  // GVG4000_PORTS: the port serves none
extern BYTE gvg4000a_rxbuffer[GVG4000_PORTS][GVG4000_TABLE_SIZE];
extern BYTE _gvg4000a_new_table[GVG4000_PORTS][GVG4000_TABLE_SIZE];
extern BYTE _gvg4000a_old_table[GVG4000_PORTS][GVG4000_TABLE_SIZE];
extern BOOL _gvg4000a_old_table_valid[GVG4000_PORTS];
extern GVG4000_CHECKSUM _gvg4000a_table_checksum[GVG4000_PORTS];
extern TASKHDL gvg4000a_rx_task_no[GVG4000_PORTS];
// Event counters read raw by the debug console.
extern BYTE gvg4000a_event[GVG4000_EVENTS];
// Characters framed, tables decoded, mailbox posts seen by the task, framing resets
// applied: per slot.
extern std::atomic<DWORD> gvg4000a_chars_seen[GVG4000_PORTS];
extern std::atomic<DWORD> gvg4000a_tables_decoded[GVG4000_PORTS];
extern std::atomic<DWORD> gvg4000a_posts_seen[GVG4000_PORTS];
extern std::atomic<DWORD> gvg4000a_framing_resets[GVG4000_PORTS];

// ---- Driver-table operations: rows 4 and 5 ----
BOOL gvg4000a_init();
BOOL gvg4000a_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD model, DEVIDX device_index, BOOL first_device);
BOOL gvg4000a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void gvg4000a_prelock(BOOL lock);

// ---- The switcher model and decoding ----
// Builds the model in the router (also the rows' remote set-up); FALSE when the router
// has no name or an output or input cannot be had.
BOOL gvg4000a_router_setup(WORD router_index);
// Decodes the slot's new table against its old table and copies each decoded byte into
// the old table; FALSE (nothing decoded) when the checksum test fails or the router has
// no name.
BOOL gvg4000a_table_process(LPORT logical_port, MEMIDX router_index);
// Deletes the 58 re-entry signals.
void gvg4000a_router_signal_delete(MEMIDX router_index);
// Tells partner units of a DVE signal's connection and marks it announced.
void gvg4000a_remote_signal_connect(const char* signal_name, BOOL connect, const char* srouter,
                                    const char* soutput, const char* drouter, const char* dinput);
// The handler of _SYSVAR_GVG4000_TABLE4: up to 12 numbers 1-24 for the table-4 sources.
void gvg4000a_variable_hdlr(SYSVAR_TYPE type, const char* text);
// The name of table-4 entry `entry` (0-11).
const char* gvg4000a_table4_name(WORD entry);
// Back to the default table-4 list.
void gvg4000a_table4_reset();

// ---- Link (exposed for tests, the benchmark and the fuzz target) ----
// Binds a slot to the port and router without serial port or task (a port that has one
// keeps it), clears its tables and framing; FALSE when no slot is free.
BOOL gvg4000a_port_attach(LPORT logical_port, MEMIDX router_index);
// Gives the slot back.
void gvg4000a_port_detach(LPORT logical_port);
void gvg4000a_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One good character through the framing (the handler's part after the read).
void gvg4000a_receive(LPORT logical_port, BYTE c);
DWORD gvg4000a_receive_task(void* ptr);
// One pass of the receive task after its wait: `posted` when the mailbox was posted,
// else a time-out of `waited_ms` nominal ms.
void gvg4000a_task_pass(LPORT logical_port, BOOL posted, DWORD waited_ms);
