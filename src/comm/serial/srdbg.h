// The debug port's serial side: its interrupt handler with the receive and transmit
// rings, its task, the serial debug channel on logical port 0 (debug flag 4), the
// system snapshot of per-thread and per-port traffic counters, and the profiling
// hooks kept for the debug port.
#pragma once

#include "qmx_types.h"

constexpr WORD DEBUG_RX_RING = 64;
constexpr WORD DEBUG_TX_RING = 2048;

// A byte ring of the debug port (guarded by cs_srdbg's lock inside srdbg.cpp).
template <WORD Size>
struct DEBUG_RING {
  BYTE data[Size];
  WORD put;
  WORD get;
};
extern DEBUG_RING<DEBUG_RX_RING> rxbuffer;
extern DEBUG_RING<DEBUG_TX_RING> txbuffer;
// Receive errors counted by the handler (event 3).
extern WORD rx_error;
extern CRITICAL_SECTION cs_srdbg;

// Waits on debug_rx_rdy (250 ms at a time) until the executive tells its task to end.
DWORD debug_task(void* user);
// The debug port's handler: 0 reads the status (mask 4); 1 sends the next byte of
// the transmit ring or switches transmit events off when it is empty; 2 stores the
// received byte in the receive ring and posts debug_rx_rdy; 3 counts a receive error
// and reads the status (mask 8).
void debug_intpt(WORD logical_port, WORD interrupt_type, void* user_data);
// Queues bytes for the transmit ring (FALSE when full); the handler sends them.
BOOL debug_tx_put(BYTE byte);
// Takes the oldest received byte; FALSE when the ring is empty.
BOOL debug_rx_get(BYTE* byte);

// With debug flag 4 on: installs logical port 0 at "38400/7/e/1" with
// srdbg_intpt_hdlr and switches its events off. Called by comm set-up.
void srdbg_init();
// Event 1 switches both events off again; other events are ignored.
void srdbg_intpt_hdlr(WORD logical_port, WORD interrupt_type, void* user_data);

// ---- System snapshot ----

constexpr WORD DEBUG_SYSTEM_EVENT_KINDS = 5;
extern WORD debug_system_event_log[2048][256];
extern WORD debug_system_serial_log[13][256];
extern const char* const debug_system_event_name[DEBUG_SYSTEM_EVENT_KINDS];
// The pause between the snapshot's countdown lines (1,000 ms); tests replace it.
extern void (*debug_system_dump_delay)(DWORD ms);
// Clears the counters and the drivers' event lists (`event_clear` of the ordered driver
// list, comm_driver.h); with `wait` counts 15 seconds down; prints a line per task and
// per port 0-12, then each listed driver's `event_dump` and `info_dump` in list order.
void debug_system_dump(BOOL wait);

// ---- Profiling (kept for the debug port; nothing starts it) ----

extern TASKHDL debug_profile_task_no;
void debug_profile_init();
DWORD debug_profile_task(void* user);
void debug_profile();
