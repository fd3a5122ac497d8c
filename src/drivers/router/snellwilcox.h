// The Snell & Wilcox production switcher driver (row 35 "SNLWILC"): the switcher sends
// its whole on-air state as one tally table over a serial port at 38400/8/o/1; the unit
// only listens. At most 2 switchers, one per serial port.
//
// The switcher is modelled as a router: 38 bus outputs (30 single-source buses, 8
// mixing outputs), its named inputs, the input "IFTB" shown while fading to black, and
// 28 re-entry inputs, each fed by a signal from the bus output of the same name, so that
// tally traces through the switcher's own buses to its on-air outputs.
//
// Table message: 0xF0, block 0 (10 bytes), then blocks in any order, each starting with
// its marker (0xF1 11 bytes with the marker, 0xF2 11, 0xF8 7, 0xFA 9), 0xFF, then a
// checksum that makes the sum of every byte 0 modulo 256. At most 53 bytes from 0xF0
// to 0xFF.
//
// Threads: the receive handler (the port's event thread) assembles one message into the
// port's receive buffer and marks it complete (state 3); the port's receive task copies
// it out, processes a changed table into crosspoints and posts a tally calculation. The
// task's waits and its receiver-reset time count through the serial router time seam.
#pragma once

#include <atomic>

#include "comm/comm_model.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "sysvar_type.h"

constexpr WORD RM_SNELLWILCOX = 35;
constexpr WORD SNW_PORTS = 2;             // switchers served at once
constexpr WORD SNW_LPORTS = 13;           // logical ports 0-12
constexpr WORD SNW_MESSAGE_SIZE = 53;     // bytes from 0xF0 to 0xFF at most
constexpr WORD SNW_NONE = 0xFFFF;
constexpr WORD SNW_TASK_NONE = 256;
constexpr const char* SNW_FORMAT = "38400/8/o/1";
constexpr DWORD SNW_WAIT_MS = 250;        // longest wait of a task pass
constexpr DWORD SNW_RESET_MS = 1000;      // silence after which the receiver is reset
constexpr WORD SNW_WATCHDOG_MS = 2000;    // changeover watchdog refresh per message
constexpr DWORD SNW_LED_MS = 2000;        // activity LED per message
constexpr LONG SNW_LED_REGISTER_MS = 4000;
constexpr WORD SNW_BUSES = 38;
constexpr WORD SNW_SINGLE_BUSES = 30;
constexpr WORD SNW_MIXER_BUSES = 8;
constexpr WORD SNW_REENTRIES = 28;
constexpr WORD SNW_IN_NAMES = 161;
constexpr WORD SNW_MIXES = 12;

// Receiver states (the port workspace's _rx_state).
enum SNW_RX_STATE : WORD { SNW_RX_IDLE = 0, SNW_RX_MESSAGE = 1, SNW_RX_CHECKSUM = 2, SNW_RX_COMPLETE = 3 };

// The checksum byte and the byte count of the last message a port received.
struct SNW_CHECKSUM {
  BYTE checksum;
  BYTE length;
};

// ---- Switcher model (constant tables) ----
extern const char* const snellwilcox_names[SNW_BUSES];
extern const char* const snellwilcox_in_names[SNW_IN_NAMES];

// ---- Per port (indexed by the port index taken at set-up) ----
extern WORD snellwilcox_port_index[SNW_LPORTS];  // SNW_NONE: the port serves no switcher
extern BYTE snellwilcox_rxbuffer[SNW_PORTS][SNW_MESSAGE_SIZE];
extern SNW_CHECKSUM _snellwilcox_table_checksum[SNW_PORTS];
extern BYTE _snellwilcox_new_table[SNW_PORTS][SNW_MESSAGE_SIZE];
extern BYTE _snellwilcox_old_table[SNW_PORTS][SNW_MESSAGE_SIZE];
extern BYTE _new_table[SNW_PORTS][SNW_MESSAGE_SIZE];  // the decoded table
extern TASKHDL snellwilcox_rx_task_no[SNW_PORTS];
// Event counters read raw by the debug console.
extern BYTE snellwilcox_event[64];
// Tables processed (changed tables handed to snellwilcox_table_process), per port.
extern std::atomic<DWORD> snellwilcox_tables_processed[SNW_PORTS];
// Receiver resets after a silent line, per port.
extern std::atomic<DWORD> snellwilcox_receiver_resets[SNW_PORTS];

// ---- Driver-table operations: row 35 ----
BOOL snellwilcox_init();
BOOL snellwilcox_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                       WORD model, DEVIDX device_index, BOOL first_device);
BOOL snellwilcox_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void snellwilcox_prelock(BOOL lock);
// Builds the switcher model in the router (also the row's remote set-up); FALSE when the
// router has no name or a creation fails.
BOOL snellwilcox_router_setup(WORD router_index);
// Removes the 28 re-entry signals; FALSE when the router has no name or one is refused.
BOOL snellwilcox_router_signal_delete(MEMIDX router_index);
// Do nothing.
BOOL snellwilcox_system_update();
void snellwilcox_variable_hdlr(SYSVAR_TYPE type, const char* str);

// The port's receive buffer and tables bound to the router (a port index taken from the
// free list, kept when the port has one); FALSE when none is free. Set-up calls it
// after the port is installed; tests, the fuzz target and the benchmark bind a port
// without a port or task this way.
BOOL snellwilcox_port_attach(LPORT logical_port, MEMIDX router_index);
// Gives the port index back and idles the receiver.
void snellwilcox_port_detach(LPORT logical_port);

// ---- Receive path (exposed for tests, the benchmark and the fuzz target) ----
void snellwilcox_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received character through the receiver (the handler's part after the read).
void snellwilcox_receive(LPORT logical_port, BYTE c);
DWORD snellwilcox_receive_task(void* ptr);
// One pass of the receive task after its wait: `posted` when the mailbox was posted,
// else a time-out of `waited_ms`.
void snellwilcox_task_pass(LPORT logical_port, BOOL posted, DWORD waited_ms);
// Decodes the port's last message (_snellwilcox_new_table) and reports its crosspoints.
BOOL snellwilcox_table_process(LPORT logical_port, MEMIDX router_index, BYTE checksum, WORD length);
