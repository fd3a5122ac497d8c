// The Philips/BTS BCS-3000 (Jupiter) and Mars serial router driver: rows 6 "BCS3000A"
// and 21 "BCSMARS", one source serving both builds, one port record per serial logical
// port (0-12), one message task per configured port.
//
// Wire (ASCII, each message ends with CR):
//   sent:     "ZA"  link test          "ZZ"  (BCS-3000 only) after the first "ZA" answer
//             "ZW" BBB   status query  "ZS" BBB III [L]  take (L one digit, none any-level)
//   received: "ZA", "ZY" (accepted), "ZN" (refused), "ZX" (query every bus again),
//             "ZR" BBB SSS L...L  status of bus BBB: source SSS on levels L (up to 8).
// Spaces are dropped before a line is assembled; XON and XOFF pause the transmitter
// (at most 1,000 ms). Output device names: "NNN" (any level) or "NNN[L]", L 1-7.
//
// The bus table, the receive ring and the transmit buffer live on the task's stack and
// are published in the port record while the task runs. Removal withdraws them under
// every lock that guards them (the list locks and cs_atomic) before the task ends, so
// the serial callback, the Router's announcement and the take callback find no table.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "comm/comm_model.h"
#include "exec/exec.h"
#include "qmx_types.h"

constexpr WORD RM_BCS3000A = 6;
constexpr WORD RM_MARS = 21;
constexpr WORD BCS_LPORTS = 13;
constexpr WORD BCS_BUSES = 4096;
constexpr WORD BCS_TASK_NONE = 256;
constexpr WORD BCS_LIST_NONE = 8;
constexpr WORD BCS_RING_SIZE = 300;
constexpr WORD BCS_TX_SIZE = 30;
constexpr WORD BCS_LINE_MAX = 30;
constexpr DWORD BCS_LED_MS = 4000;
constexpr DWORD BCS_ZA_MS = 1000;
constexpr DWORD BCS_ZX_MS = 2000;
constexpr DWORD BCS_ANSWER_MS = 3000;
constexpr DWORD BCS_PAUSE_MS = 1000;
constexpr DWORD BCS_SLICE_MS = 250;
constexpr DWORD BCS_XOFF_MS = 1000;
constexpr WORD BCS_OFFLINE_MAX = 3;

enum BCS_RX_STATE : int { BCS_WAIT_CR = 0, BCS_WAIT_Z = 1, BCS_RCV_MSG = 2 };

enum BCS_TX_STATE : int {
  TX_RESET = 0,
  BCS_TX_WAIT_ZA = 1,
  BCS_TX_WAIT_ZX = 2,
  TX_SEND_ZW = 3,
  BCS_TX_WAIT_ZYZN = 4,
  BCS_TX_WAIT_ZR = 5,
  BCS_TX_WAIT_TEST_ZA = 6,
  BCS_TX_WAIT_TEST_ZA2 = 7,
  TX_DELAY = 8,
};

struct BCS_BUS_CTRL {
  BYTE level_def;        // bit L-1: an output NNN[L] was announced
  BYTE specified_level;  // some level output was announced
  BYTE any_level;        // the any-level output was announced
  BYTE in_new_list;
  BYTE in_def_list;
  int16_t prev, next;          // new or defined list; -1 end, -2 in no list
  int16_t swt_prev, swt_next;  // switch list; -2 not in it
  WORD input_no;               // take slot; 0xFFFF none
  WORD input_level;            // 0xFFFF no level
  BYTE level_mask;             // levels seen in status since announced
  WORD offline;                // unanswered queries 0-3
};

struct BCS_RX_CTRL {
  WORD get;  // next byte the task reads (cs_atomic)
  WORD put;  // end of the last complete message
  WORD cmi;  // where the next received byte goes
  BYTE buf[BCS_RING_SIZE];
  int bcs_rx_state;
};

struct BCS_TX_CTRL {
  WORD bcount1;  // bytes still to send; 0 idle
  WORD bcount2;  // length of the message (to send it again)
  WORD get;
  BYTE buf[BCS_TX_SIZE];
  BOOL xoff_rcvd;
  DWORD xoff_time;
  BOOL paused;
};

struct BCS_BUILD;

struct BCS_SWR_CTRL {
  LPORT logical_port;
  BOOL task_running;  // cs_atomic
  MEMIDX device_index;
  BOOL port_installed;  // the line is installed for device_index, the router served here
  MAILBOX hSignal;
  std::atomic<BOOL> signal_ready;
  WORD msg_proc_task_id;
  BCS_BUS_CTRL* bus_ctrl_ptr;  // written under the three list locks and cs_atomic
  std::recursive_mutex new_bus_access;
  int16_t new_bus_first, new_bus_last;
  std::recursive_mutex def_bus_access;
  int16_t def_bus_first, def_bus_last;
  std::recursive_mutex swt_bus_access;
  int16_t swt_bus_first, swt_bus_last;
  BCS_RX_CTRL* rx_ctrl_ptr;  // cs_atomic
  BCS_TX_CTRL* tx_ctrl_ptr;  // cs_atomic
  WORD comled_handle;
  WORD ctrl_oplist_handle;
  BYTE report_mask;
  int16_t take_bus;
  int16_t take_input;
  WORD take_level;
  int16_t specified_bus_no;
  std::mutex cs_atomic;  // the ring's read index, the transmit buffer, the pointers
  const BCS_BUILD* build;
};

// What differs between the two builds.
struct BCS_BUILD {
  WORD model;
  const char* init_fnc_name;
  BOOL send_zz;  // BCS-3000: "ZZ" and the wait for "ZX" after the first "ZA" answer
  BCS_SWR_CTRL* ports;
  void (*take_event)(COMTAKE_EVENT, WORD, MEMIDX, MEMIDX, WORD, MEMIDX*);
  std::atomic<BOOL>* dbg_xon_received;
  std::atomic<BOOL>* dbg_xoff_received;
};

// The message task's working state: on its stack for its whole life.
struct BCS_TASK {
  LPORT logical_port;
  BCS_SWR_CTRL* swr_ptr;
  BCS_BUS_CTRL bus_ctrl[BCS_BUSES];
  BCS_RX_CTRL rx_ctrl;
  BCS_TX_CTRL tx_ctrl;
  BYTE msg_buf[BCS_LINE_MAX + 1];
  BOOL ZA_rcvd, ZX_rcvd, ZY_rcvd, ZN_rcvd, ZR_rcvd;
  char specified_bus[6];
  BOOL specified_bus_rcvd;
  int bcs_tx_state;
  WORD bcs_tx_retry;
  DWORD current_time;
  DWORD tx_time;
  DWORD bcs_tx_wait;
  int16_t next_def_bus;
};

extern BCS_SWR_CTRL bcs3000a_swr_ctrl[BCS_LPORTS];
extern BCS_SWR_CTRL bcsmars_swr_ctrl[BCS_LPORTS];
extern const BCS_BUILD bcs3000a_build;
extern const BCS_BUILD bcsmars_build;
// The 128-byte block the comm debug page shows for this driver.
extern BYTE bcs_event[128];
// Called by the task's bus selection while it holds the three list locks; null in the
// program. Tests hold the task there.
extern void (*bcs_list_lock_probe)(BCS_SWR_CTRL& port);

// ---- Driver-table operations (BCS-3000 build, then Mars build) ----
BOOL bcs3000a_init();
BOOL bcs3000a_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL bcs3000a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL bcs3000a_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void bcs3000a_change(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void bcs3000a_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                         WORD num_input, MEMIDX* input_list);
DWORD bcs3000a_msg_task(void* ptr);
BOOL bcsmars_init();
BOOL bcsmars_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL bcsmars_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL bcsmars_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void bcsmars_change(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void bcsmars_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, MEMIDX* input_list);
DWORD bcsmars_msg_task(void* ptr);

// ---- The shared source (exposed for tests and the fuzz target) ----
BOOL bcs_init(const BCS_BUILD& build);
// FALSE when the port cannot be installed, or (WARNING) when its task already runs;
// TRUE (WARNING, nothing done) for a port that holds another device (not first_device).
BOOL bcs_setup(const BCS_BUILD& build, LPORT logical_port, const char* format, DEVIDX device_index,
               BOOL first_device);
// TRUE with nothing done for a router the port does not serve.
BOOL bcs_remove(const BCS_BUILD& build, LPORT logical_port, DEVIDX device_index);
BOOL bcs_init_fnc(const BCS_BUILD& build, PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// Registers one output device name in the port's published bus table (init_fnc's steps
// after the name); FALSE when no table is published.
BOOL bcs_bus_register(BCS_SWR_CTRL& port, const char* name);
void bcs_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
void bcs3000ServiceReceiver(BCS_SWR_CTRL& port, BYTE chr, int error);
void bcs3000ServiceTransmitter(BCS_SWR_CTRL& port);
// The status line after "ZR" (n bytes, CR included or not); FALSE when rejected.
BOOL process_ZR(const BYTE* msg, WORD n, BCS_SWR_CTRL& port, BCS_BUS_CTRL* bus);
void process_ZX(BCS_SWR_CTRL& port, BCS_BUS_CTRL* bus);
// Empties the task's tables and publishes them in the record (the task's start-up).
void bcs_task_publish(BCS_TASK& task, BCS_SWR_CTRL& port);
// Withdraws the task's tables from the record and switches the port's events off.
void bcs_task_withdraw(BCS_SWR_CTRL& port);
// Steps 1-8 of one cycle (the port lock held by the caller): replies, XOFF resume, the
// states. Leaves the wait it asks for in bcs_tx_wait.
void bcs_task_cycle(BCS_TASK& task);
// The next complete line of the ring into msg_buf; its length (0 none).
WORD bcs_ring_line(BCS_TASK& task);
