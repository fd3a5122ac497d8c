// The Utah Scientific serial router driver: rows 44 "USSC12" (SC-1/SC-2), 45 "USAVS1"
// (AVS-1), 46 "USRCP1" (RCP-1) and 10 "UTAHA" (AVS-2, which works as an RCP-1), one port
// record per serial logical port (0-12), one task per configured port.
//
// Wire (bytes; CR 0x0D, ESC 0x1B, SOH 0x01, STX 0x02, FS 0x1C, XON 0x11, XOFF 0x13):
//   attention:      ESC 'A' ESC 'B'
//   status request: ESC 'A' ESC 'B' SOH '@' '@' "000" <bus:3> CR   (SC-1/2, '#' buses)
//                   ESC 'A' SOH '@' '@' "000" <bus:3> CR           (AVS-1, '$' buses)
//                   ESC 'A' ESC 'B' ESC 'L' <bus:3> CR             (RCP-1, AVS-2)
//   take:           SOH <lvl1> <lvl2> <in:3> <bus:3> CR
//   status:         STX (or SOH, FS) <lvl1> <lvl2> <in:3> <bus:3> CR
// The level characters are '@' plus a mask of levels 1-4 and '@' plus a mask of levels
// 5-8. XON and XOFF may arrive between any bytes and pause the transmitter (at most
// 1,000 ms). Output device names: the bus "%03u", prefixed '#' (SC-1/2) or '$' (AVS-1),
// with "[L]" when named with a level. Takes reach the driver through the callback it
// hands to router output control and go out one at a time between the polls.
//
// The bus and take tables, the receive ring and the transmit buffer live in the port
// record, so the serial callback and the take callback never reach freed memory; the
// task builds them at its start and sets task_running, removal clears it first.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "comm/comm_model.h"
#include "exec/exec.h"
#include "qmx_types.h"

constexpr WORD RM_UTAHA = 10;
constexpr WORD RM_USSC12 = 44;
constexpr WORD RM_USAVS1 = 45;
constexpr WORD RM_USRCP1 = 46;
constexpr WORD UTAH_LPORTS = 13;
constexpr WORD UTAH_BUSES = 4096;
constexpr WORD UTAH_TAKE_NONE = 4096;
constexpr WORD UTAH_TASK_NONE = 256;
constexpr WORD UTAH_LIST_NONE = 8;
constexpr WORD UTAH_RING_SIZE = 300;
constexpr WORD UTAH_TX_SIZE = 30;
constexpr WORD UTAH_LINE_MAX = 30;
constexpr DWORD UTAH_LED_MS = 6000;
constexpr DWORD UTAH_TAKE_TIMEOUT_MS = 1000;
constexpr DWORD UTAH_ATTENTION_MS = 1000;
constexpr DWORD UTAH_ANSWER_MS = 500;
constexpr DWORD UTAH_STARTUP_ANSWER_MS = 150;
constexpr DWORD UTAH_XOFF_MS = 1000;
constexpr DWORD UTAH_INTERVAL_MS = 1000;
constexpr WORD UTAH_STATUS_COUNT = 20;

enum UTAH_RX_STATE : int { WAIT_CR = 0, WAIT_START_MSG = 1, RCV_MSG = 2 };

struct BUS_CTRL {
  BYTE level_def;        // bit L-1: an output of the bus is named with level L
  BYTE specified_level;  // an output of the bus is named with a level
  BYTE any_level;        // an output of the bus is named without a level
  BYTE in_new_list;
  BYTE in_def_list;
  BYTE system_2;         // '#' names
  BYTE system_x;         // '$' names
  int16_t prev;          // -1 first, -2 in no list
  int16_t next;          // -1 last, -2 in no list
};

struct TAKE_CTRL {
  WORD prev, next;  // take queue links; UTAH_TAKE_NONE none
  WORD input;
  WORD level;
};

// The receive ring: the callback stores at cmi and publishes complete messages by
// moving put; the task reads from get.
struct RX_CTRL {
  std::atomic<WORD> get;
  std::atomic<WORD> put;
  WORD cmi;
  BYTE buf[UTAH_RING_SIZE];
  int utah_rx_state;
};

// The transmit buffer, under the record's tx_lock.
struct TX_CTRL {
  WORD bcount;  // bytes still to send; 0 idle
  WORD get;     // next byte
  BYTE buf[UTAH_TX_SIZE];
  DWORD xoff_time;  // tick when the transmitter stopped for XOFF
  BOOL paused;      // stopped for XOFF
};

struct SWR_CTRL {
  LPORT logical_port;
  std::atomic<BOOL> task_running;
  MEMIDX device_index;
  MAILBOX hSignal;      // the task's wake-up; created once, kept for the process
  BOOL signal_ready;
  BOOL port_installed;  // the line is installed for device_index, the router served here
  WORD msg_proc_task_id;
  WORD take_queue_start, take_queue_end;  // cs_take_queue
  std::recursive_mutex new_bus_access;
  std::recursive_mutex cs_take_queue;
  short new_bus_first, new_bus_last;
  std::recursive_mutex def_bus_access;
  short def_bus_first, def_bus_last;
  WORD comled_handle;
  WORD ctrl_oplist_handle;
  DWORD _utah_tx_next_delay;
  std::atomic<DWORD> _tx_interval;
  DWORD _tx_gtick;
  std::atomic<int> _tx_startup;  // -1 never configured, 0 over
  WORD model;
  std::atomic<BOOL> xoff_rcvd;
  std::mutex tx_lock;
  TX_CTRL tx;
  RX_CTRL rx;
  BUS_CTRL bus[UTAH_BUSES];
  TAKE_CTRL take[UTAH_BUSES];
  // The task's transmit state machine.
  int tx_state;
  DWORD tx_time;
  DWORD wait;
  int status_count;
  BOOL status_received;
  BOOL specified_bus_rcvd;
  char requested_bus[4];
  short next_def_bus;
};

extern SWR_CTRL utaha_swr_ctrl[UTAH_LPORTS];
extern std::atomic<BOOL> dbg_xon_received;
extern std::atomic<BOOL> dbg_xoff_received;
extern const char level_char1[8];
extern const char level_char2[8];
// Called by the transmit callback between its test of the byte count and switching the
// transmitter off, with tx_lock held; null in the program. Tests hold the callback here.
extern void (*utaha_tx_ready_probe)(SWR_CTRL& port);

// ---- Driver-table operations of the four rows ----
BOOL utahsc12a_init();
BOOL utahsc12a_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                     WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL utahsc12a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL utahsc12a_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void utahsc12a_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void utahsc12a_prelock(BOOL lock);
BOOL utahavs1a_init();
BOOL utahavs1a_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                     WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL utahavs1a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL utahavs1a_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void utahavs1a_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void utahavs1a_prelock(BOOL lock);
BOOL utahrcp1a_init();
BOOL utahrcp1a_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                     WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL utahrcp1a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL utahrcp1a_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void utahrcp1a_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void utahrcp1a_prelock(BOOL lock);
BOOL utaha_init();
BOOL utaha_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                 WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL utaha_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL utaha_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void utaha_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- The shared core (model: 44, 45, or 46 for the RCP-1 forms) ----
BOOL _utaha_init(WORD model);
// FALSE when the port cannot be installed; TRUE otherwise, also (with nothing done) for
// a port whose task already runs.
BOOL _utaha_setup(LPORT logical_port, const char* format, DEVIDX device_index, BOOL first_device, WORD model);
BOOL _utaha_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device, WORD model);
BOOL _utaha_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event, WORD model);
void _utaha_change_fnc(LPORT logical_port);

// ---- Task, events, protocol (exposed for tests, the benchmark and the fuzz target) ----
DWORD utaha_msg_task(void* ptr);
void utaha_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
void utah_rcp1ServiceReceiver(SWR_CTRL& port, BYTE chr, int error);
void utah_rcp1ServiceTransmitter(SWR_CTRL& port);
// Empties the ring, the transmit buffer and the tables (what the task does at its start).
void utaha_tables_init(SWR_CTRL& port);
// Parses and reports one status (the line after its STX); FALSE when it does not parse.
BOOL process_status(const BYTE* msg, WORD length, SWR_CTRL& port);
// Registers the bus of an output device name (the bus lists and level bits).
BOOL utaha_bus_register(SWR_CTRL& port, const char* device_name);
void utah_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                     WORD num_input, MEMIDX* input_list);
void utah_take_queue(SWR_CTRL& port, WORD bus);
WORD utah_take_unqueue(SWR_CTRL& port);
// The port parameter text ("UTAH:txtime=<interval>[,<start-up>]").
void utah_paramset_fnc(LPORT logical_port, const char* str);
// One pass of the task's loop after its wait; the wait it asks for next (ms).
DWORD utaha_task_pass(SWR_CTRL& port);
