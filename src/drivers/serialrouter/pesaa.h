// The Pesa serial router driver (rows 18 "PESA3500" and 7 "PESALYNX") on the serial
// router core (srcore.h) for its pool of 4 records, map, set-up, removal, port task,
// mailbox and transmit ring; its own line framing and protocol.
//
// Wire (ASCII). Commands to the router: the text, its 8-bit byte sum as two characters
// 0x30 + high nibble and 0x30 + low nibble, CR LF ("URD" is 55 52 44 3E 3B 0D 0A):
//   "URD" restart, "UD1" changed destinations, "Y<out>" status of one destination,
//   "H<out>" then one source field per level ("255" on levels not taken) a take.
// Numbers are three characters: 0-999 decimal, 1000-1999 a letter "A"-"J" for the
// hundreds 10-19 and two digits.
// From the router (lines ended by CR or LF):
//   status line: <out:3> one skipped character per two levels, <in:3> per level,
//                checksum (sum of all before it) CR;
//   "UD1" answer: "*" {"M"|"*"} "D*" then "(" dest "," x "," in "," letters ... ")"
//                groups or nothing, checksum (sum from the first "*") CR;
//   take answer: "G" or "L" good, "E" error, "N" not yet, while a take runs.
// Takes reach the driver through the callback it hands to router output control.
#pragma once

#include <atomic>
#include <mutex>

#include "comm/comm_model.h"
#include "drivers/serialrouter/srcore.h"
#include "qmx_types.h"
#include "queue/queue.h"

constexpr WORD RM_PESA3500 = 18;
constexpr WORD RM_PESALYNX = 7;
constexpr WORD PESA_RECORDS = 4;
constexpr WORD PESA_EVENT_SIZE = 144;
constexpr int PESA_RX_SLOTS = 4;
constexpr int PESA_BUFFER_SIZE = 8192;
constexpr int PESA_COMMAND_MAX = 511;
constexpr int PESA_LEVELS_MAX = 32;
constexpr DWORD PESA_OUTPUT_WAIT_MS = 10000;   // start-up wait for the outputs
constexpr DWORD PESA_PARAM_READ_MS = 5000;
constexpr int PESA_RSP_LONG_MS = 10000;        // answer wait of a request
constexpr int PESA_RSP_SHORT_MS = 500;         // answer wait of a fast or new-output request
constexpr int PESA_SILENCE_BASE_MS = 20000;    // silence limit: 3 x tx time + this
constexpr int PESA_TAKE_WAIT_MS = 1000;        // take answer wait and request hold-off
constexpr int PESA_FLAG_IGNORE_CTS = 6;        // debug flag "PESA ignore CTS"

// Receive states.
enum PESA_RX_STATE : int {
  PRXS_IDLE = 0,
  PRXS_ERROR = 1,
  PRXS_RECEIVE_STATUS = 2,
  PRXS_UD1HEADER1 = 3,
  PRXS_UD1HEADER2 = 4,
  PRXS_UD1HEADER3 = 5,
  PRXS_UD1DATA = 6,
};
// What a receive slot holds.
enum PESA_MSG_TYPE : int { MSG_UNKNOWN = 0, P1ESTATUS = 1, UD1STATUS = 2, UD1NOSTATUS = 3 };

struct PESA_RXBUFFER {
  BYTE buffer[PESA_BUFFER_SIZE];
  int bytecount;  // stored bytes, the closing CR included
  int type;       // PESA_MSG_TYPE
};

// One served port. The event thread owns the receive state, _rx_put1, _rx_old_put,
// _rx_upcount, _rx_checksum and the slot it fills, and publishes a completed slot
// through _rx_put2; the task owns _rx_get and the rest. _tx_take_timeout is also ended
// by the event thread (a take answer).
struct PESA_PORT {
  SRCORE_PORT core;
  std::atomic<int> _rx_get;
  int _rx_put1;
  std::atomic<int> _rx_put2;
  int _rx_old_put;
  int _rx_upcount;
  BYTE _rx_checksum;
  int _rx_state;
  int rx_timeout;        // ms since the last received line
  int _tx_cycle;
  std::atomic<int> _tx_take_timeout;
  int _tx_holdoff;
  LONG _tx_gtick;
  int _tx_timer;
  int _str_timer;        // never started (see pesaa.cpp)
  int _wait_timer;
  int _rsp_timer;
  BOOL reset;
  WORD startup;          // 1 "URD" next, 2 "UD1" next, 0 done
  std::atomic<BOOL> use_ud1;
  WORD router_type;
  char output_number[6];
  QUEUE_START new_bus_queue;   // cs_new_bus
  QUEUE_START init_fnc_queue;  // Router I/O events for the task (parameter-buffer records)
  std::mutex cs_new_bus;
  PESA_RXBUFFER rx_buf[PESA_RX_SLOTS];
};

extern PESA_PORT pesa_port_ctrl[PESA_RECORDS];
extern SRCORE_STATE pesa_state;
// Counters of the driver's branches (SRCORE_EVENT numbering first), shown by the
// debug console; cleared by each set-up.
extern BYTE pesaa_event[PESA_EVENT_SIZE];
// The level count of a status line by its length before the checksum, minus 3.
extern const WORD number_of_levels[57];

// Settings shared by every Pesa serial port ("PESA:" parameter text); ms where timed.
extern std::atomic<int> pesaa_take_mode;
extern std::atomic<int> pesaa_take_timeout;
extern std::atomic<int> pesaa_tx_time;
extern std::atomic<int> pesaa_ud1_time;
extern std::atomic<int> pesaa_str_tx_time;
extern std::atomic<BOOL> pesaa_rsp_wait;
extern std::atomic<BOOL> pesaa_fast_req;
extern std::atomic<int> pesaa_levels;

// ---- Driver-table operations of both rows ----
BOOL pesa3500a_init();
BOOL pesa3500a_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                     WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL pesa3500a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL pesa3500a_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void pesa3500a_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                          WORD num_input, MEMIDX* input_list);
BOOL pesalynxa_init();
BOOL pesalynxa_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                     WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL pesalynxa_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL pesalynxa_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void pesalynxa_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                          WORD num_input, MEMIDX* input_list);

// ---- The shared core (type: the model, 18 or 7) ----
BOOL pesaa_init(WORD type);
// TRUE when served, or when a second router on a port was refused (WARNING "attempt to
// assign multiple Pesa routers on one port"); FALSE (WARNING) for no free record or
// cursor, or a port that does not open (nothing then held). Format "9600/8/n/2" when
// neither the port nor the set-up gives one.
BOOL pesaa_setup(LPORT logical_port, const char* format, DEVIDX device_index, BOOL first_device, WORD type);
BOOL pesaa_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device, WORD type);
BOOL pesaa_init_fnc(MEMIDX router_index, PPORT physical_port, MEMIDX io_index, WORD io_event, WORD type);
void pesaa_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                      WORD num_input, MEMIDX* input_list, WORD type);

// ---- Task, events, protocol (exposed for tests, the benchmark and the fuzz target) ----
DWORD pesaa_task(void* ptr);
void pesaa_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received character through the line framing.
void pesaa_receive(PESA_PORT& port, BYTE c);
// Frames and queues one command (1-511 characters); FALSE when nothing was queued.
BOOL pesaa_tx_write(LPORT logical_port, const char* text, int length);
// The task's steps of one pass.
void pesaa_init_fnc_check(PESA_PORT& port);
void pesaa_message_check(PESA_PORT& port, LONG elapsed);
BOOL pesaa_take_check(PESA_PORT& port, LONG elapsed);
void pesaa_request_check(PESA_PORT& port);
// Applies one completed slot (under the logical-port lock).
void pesaa_apply_slot(PESA_PORT& port, const PESA_RXBUFFER& slot);
BOOL pesaa_take_execute(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, const MEMIDX* input_list, WORD type);
// The port's parameter handler: "PESA:" then key=value; items (null: the port's own text).
void pesaa_paramset_fnc(LPORT logical_port, const char* str);
// Applies a "PESA:" text to a record (what the handler does once it has the record).
void pesaa_param_apply(PESA_PORT& port, const char* str);
// A wire number: "%03d" to 999, a hundreds letter "A"-"J" and two digits to 1999;
// FALSE above.
BOOL pesaa_number_text(WORD number, char text[4]);
// The two checksum characters of a byte sum.
void pesaa_checksum_text(BYTE sum, char text[2]);
