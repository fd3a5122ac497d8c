// The core shared by the polled serial router drivers. A driver serves a few routers,
// each on its own serial logical port (0-12), with one port record per served port
// taken from a small pool, and one port task per record:
//   - the receive handler (the port's event thread) cuts the router's replies into a
//     ring of 8 message buffers of 512 bytes, framed by carriage return, and wakes the
//     task;
//   - the task parses the replies, hands crosspoints to the Router, polls the router
//     one output at a time (the output cursor and the info-word cache of each output's
//     number and level) and sends takes;
//   - everything sent goes through a ring of 8 transmit buffers that the transmit-ready
//     events drain byte by byte.
//
// A driver is one const SRCORE_DRIVER (its texts, constants and protocol hooks) and one
// SRCORE_STATE (its records, free stack and logical-port map). Each driver keeps its own
// record type with an SRCORE_PORT in it and its own driver-table operations, which call
// the srcore_ functions with its state. The core also carries the reference task loop
// and take path (takes as executive messages of type 11 to the port's own task, with a
// 5,000 ms supervision) for drivers that take through the row's take operation.
//
// Locks: the logical-port write lock of the driver's lock model (set-up, removal, the
// task's message and request checks; recursive for the thread that holds it); below it
// each record's `tx_lock` (the transmit ring and the hand-over of an idle transmitter,
// held briefly by tx_write, the transmit-ready event and a driver's prompt) and
// `take_lock` (take state). The receive ring has one producer (the event thread) and one
// consumer (the task) and no lock: a slot is published by storing _rx_put2 last.
//
// Every wait and time-out goes through serialrouter_ms (serialrouter_time.h); elapsed
// times are measured on the executive's tick.
#pragma once

#include <atomic>
#include <mutex>

#include "comm/comm_model.h"
#include "exec/exec.h"
#include "platform/report.h"
#include "qmx_types.h"
#include "queue/queue.h"
#include "router/routeroc.h"

constexpr WORD SRCORE_SLOTS = 8;            // slots of each ring; at most 7 messages wait
constexpr WORD SRCORE_BUFFER_SIZE = 512;    // bytes of one message
constexpr WORD SRCORE_LPORTS = 13;          // logical ports 0-12
constexpr WORD SRCORE_RECORDS_MAX = 8;      // records of the largest driver
constexpr WORD SRCORE_NONE = 0xFFFF;        // no record, no handle
constexpr WORD SRCORE_TASK_NONE = 256;
constexpr WORD SRCORE_LIST_NONE = 8;        // output-list cursor not registered
constexpr WORD SRCORE_TAKE_MESSAGE = 11;    // executive message carrying a take request
constexpr DWORD SRCORE_TASK_WAIT_MS = 250;  // longest wait of a task pass
constexpr LONG SRCORE_TAKE_SUPERVISION_MS = 5000;
constexpr DWORD SRCORE_LED_MS = 4000;
constexpr WORD SRCORE_COMMAND_SIZE = 40;    // a poll request or take command
constexpr WORD SRCORE_NAME_SIZE = 40;

enum SRCORE_RX_STATE : int { RXS_IDLE = 0, RXS_ERROR = 1, RXS_RECEIVING = 2 };
enum SRCORE_TX_STATE : int {
  TXS_IDLE = 0,
  TXS_TAKE_START = 1,
  TXS_TAKE_ISSUED = 2,
  TXS_TAKE_CONFIRM_REQUESTED = 3,
  TXS_TAKE_CONFIRM_RECEIVED = 4,
};

// Counters of a driver's event array (each a BYTE that wraps), read by the debug pages.
enum SRCORE_EVENT : WORD {
  SRE_RX_BYTE = 0,        // characters received
  SRE_RX_REPLY = 1,       // replies completed
  SRE_RX_RING_FULL = 2,   // replies dropped whole: 7 waited unread
  SRE_RX_TOO_LONG = 3,    // replies discarded at the 513th character
  SRE_RX_ERROR = 4,       // characters dropped for receive errors
  SRE_TX_QUEUED = 5,      // messages queued
  SRE_TX_RING_FULL = 6,   // messages dropped: 7 waited
  SRE_TX_START = 7,       // idle transmitter started
  SRE_XPT = 8,            // crosspoint replies parsed
  SRE_TAKE = 9,           // take commands queued
  SRE_PROMPT = 10,        // driver prompts (Leitch ">")
  SRE_REPLY_TIMEOUT = 11, // reply waits that ran out
  SRE_COUNT = 12,
};

// One message of either ring.
struct SRCORE_BUFFER {
  BYTE buffer[SRCORE_BUFFER_SIZE];
  WORD bytecount;
  WORD checksum;  // reserved for a protocol checksum
};

// One crosspoint reply: numbers as the router gives them, level from 1.
struct SRCORE_XPT {
  WORD output;
  WORD input;
  WORD level;
};

// One served port. Free while on the free stack; in use from the set-up that pops it
// to the removal of the router it serves.
struct SRCORE_PORT {
  // Receive ring: _rx_put1, _rx_old_put, _rx_upcount and _rx_state belong to the event
  // thread; _rx_put2 publishes a completed slot to the task, _rx_get is the task's.
  std::atomic<int> _rx_get;
  int _rx_put1;
  std::atomic<int> _rx_put2;
  int _rx_old_put;
  int _rx_upcount;
  int _rx_dncount;    // spare for a driver's framing
  int _rx_checksum;   // spare for a driver's framing
  int _rx_state;
  // A driver's reply wait (ms); written by the event thread and the task, no lock.
  std::atomic<int> _rx_timeout;
  // Transmit ring, all under tx_lock. _tx_dncount below 0: the transmitter is idle.
  int _tx_get;
  int _tx_put;
  int _tx_upcount;
  int _tx_dncount;
  int _tx_checksum;
  DWORD tx_starts;    // idle transmitter started (one per hand-over)
  // Take supervision, under take_lock.
  int _tx_take_timeout;
  int _tx_take_pendcount;
  int _tx_state;
  char output_name[SRCORE_NAME_SIZE];  // a take waiting for the line to fall silent
  MEMIDX device_index;  // router served; none while the record is free
  LPORT logical_port;
  MAILBOX rx_rdy;       // the task's wake-up; created once, kept for the process
  SRCORE_BUFFER _rx_buf[SRCORE_SLOTS];
  SRCORE_BUFFER _tx_buf[SRCORE_SLOTS];
  WORD main_task_no;
  WORD oplist_handle;
  WORD ctrl_oplist_handle;
  WORD watchdog_handle;  // SRCORE_NONE: not registered
  WORD comled_handle;    // SRCORE_NONE: not registered
  BOOL ready;            // rx_rdy exists
  WORD index;            // the record's own index
  std::mutex tx_lock;
  std::mutex take_lock;
};

// Router output control's entry (router_control_output_update); tests put a recording
// output control here.
typedef DWORD (*SRCORE_OUTPUT_UPDATE_FNC)(WORD port, MEMIDX router_index, MEMIDX output_index, WORD count,
                                          const char* names, WORD ctrlbits, long timeout,
                                          ROC_TAKE_CALLBACK callback);

// One driver: its texts, constants and protocol hooks. Hooks left null do nothing.
struct SRCORE_DRIVER {
  const char* tag;                 // debug and console prefix ("GNR", "LTC")
  const char* multiple_warning;    // WARNING for a second router on a port; null: refused silently
  const char* remove_warning;      // WARNING when a router the port does not serve is removed; null none
  const char* no_dest_text;        // a router without outputs
  REPORT_LEVEL no_dest_level;
  const char* non_numeric_text;    // an output without number and level
  const char* watchdog_name;       // changeover-watchdog user
  const char* default_format;      // port format when neither the port nor the set-up gives one
  WORD records;                    // records of the driver (at most SRCORE_RECORDS_MAX)
  WORD led_model;                  // model of the comm LED
  WORD lock_model;                 // model whose port tables give the logical-port lock
  BOOL ctrl_list;                  // also registers a controlled-output list
  BOOL wait_config;                // the task first waits for the configuration load
  EXEC_TASK_ENTRY task;            // the port task (argument: the logical port)
  DWORD (*stack_size)();           // the port task's stack
  void (*interrupt)(WORD logical_port, WORD interrupt_type, void* user_data);  // the driver's event handler

  // ---- Protocol hooks ----
  // A received character before the reply framing; TRUE when the driver consumed it.
  BOOL (*rx_char)(SRCORE_PORT& port, BYTE c);
  // A reply was completed (event thread, before the task is woken).
  void (*rx_complete)(SRCORE_PORT& port);
  // The idle transmitter was started (under tx_lock).
  void (*tx_started)(SRCORE_PORT& port);
  // The reply parser: TRUE when the message (its bytes with the CR) is a crosspoint.
  BOOL (*parse)(const BYTE* message, WORD length, SRCORE_XPT* xpt);
  // Hands one parsed crosspoint on (task, under the logical-port lock).
  void (*status_update)(SRCORE_PORT& port, WORD output_number, WORD input_number, WORD level_number);
  // Formats the poll request of an output; its length (0: none).
  WORD (*poll_request)(SRCORE_PORT& port, WORD output_number, WORD level_number, char* buffer, WORD size);
  // Formats the take command (level zero-based); its length (0: none).
  WORD (*take_command)(SRCORE_PORT& port, WORD output_number, WORD input_number, WORD level, char* buffer,
                       WORD size);
  // The driver's own set-up and removal of a record (under the logical-port lock).
  void (*setup_extra)(SRCORE_PORT& port, WORD model);
  void (*remove_extra)(SRCORE_PORT& port);
};

// One driver's records, free stack and logical-port map. `ports` points at the
// SRCORE_PORT of each of the driver's own records (filled by the driver before init).
struct SRCORE_STATE {
  const SRCORE_DRIVER* driver;
  SRCORE_PORT* ports[SRCORE_RECORDS_MAX];
  WORD freelist[SRCORE_RECORDS_MAX];
  WORD top;
  WORD by_logical_port[SRCORE_LPORTS];
  BYTE* events;        // the driver's event counters (SRE_COUNT at least), may be null
  std::mutex pool_lock;  // the free stack and the map
};

// ---- Seams ----

// Router output control's entry; by default router_control_output_update.
extern SRCORE_OUTPUT_UPDATE_FNC srcore_output_update;
// Called by the transmit-ready event between its count-down of _tx_dncount and its test
// of the ring, with tx_lock held; null in the program. Tests hold the event here.
extern void (*srcore_tx_ready_probe)(SRCORE_PORT& port);

// ---- Records ----

// Free stack (record 0 handed out first), every record reset, map cleared. TRUE.
BOOL srcore_init(SRCORE_STATE& state);
// The record serving the logical port; null when none (or the port is above 12).
SRCORE_PORT* srcore_port(SRCORE_STATE& state, LPORT logical_port);
// The record serving the router; null when none.
SRCORE_PORT* srcore_port_of_router(SRCORE_STATE& state, MEMIDX router_index);

// ---- Driver-table operations (through the driver's own wrappers) ----

// Binds the router to the port: record, cursors, watchdog, LED, mailbox, the port opened
// with the port's stored format, else `format`, else the driver's default, and the port
// task. TRUE when served, and when a second router on a served port was refused. FALSE
// (WARNING) for a port above 12, no free record, no free cursor, or a port that does not
// open; nothing is then held.
BOOL srcore_setup(SRCORE_STATE& state, LPORT logical_port, const char* format, WORD model, DEVIDX device_index,
                  BOOL first_device);
// Releases the port when the router is the one it serves (task, port, record, cursors,
// watchdog, LED), whatever last_device says; another router gets the driver's warning.
// TRUE; FALSE (WARNING) for a port above 12.
BOOL srcore_remove(SRCORE_STATE& state, LPORT logical_port, DEVIDX device_index, BOOL last_device);
// The I/O hook: TRUE for io_event 1 (output created), else FALSE.
BOOL srcore_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// The row's take operation of the reference take path (see the file's header): TRUE
// when handled, FALSE when no record serves the router.
BOOL srcore_take_request(SRCORE_STATE& state, COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index,
                         MEMIDX list_length, MEMIDX* input_list);

// ---- Event handler ----

// The port's serial events: 0 modem status (ignored), 1 transmitter ready, 2 a received
// character, 3 a character to drop. A port without a record: WARNING, ignored.
void srcore_interrupt(SRCORE_STATE& state, WORD logical_port, WORD interrupt_type);
// One received character through the driver's framing and the receive ring (the part
// of the handler after the read; exposed for the fuzz target and the benchmark).
void srcore_receive(SRCORE_STATE& state, SRCORE_PORT& port, BYTE c);

// ---- Transmit ----

// Queues one message (1-511 bytes) and starts the transmitter when idle. FALSE when
// nothing was queued: count 0, 512 or more (FATAL), no record (console), ring full.
BOOL srcore_tx_write(SRCORE_STATE& state, LPORT logical_port, WORD bytecount, const char* bytes);
// Starts the idle transmitter on the next queued message; TRUE when it did.
BOOL srcore_tx_kick(SRCORE_STATE& state, SRCORE_PORT& port);

// ---- Task parts ----

// The reference port task: configuration wait (when the driver asks), then passes of
// at most 250 ms: message check, take check, request check.
DWORD srcore_task(SRCORE_STATE& state, LPORT logical_port);
// Parses the completed replies (under the logical-port lock).
void srcore_message_check(SRCORE_STATE& state, SRCORE_PORT& port);
// Debug text of a message after `head`: printable bytes as themselves, others "[%02x]".
void srcore_debug_bytes(const char* head, const BYTE* bytes, WORD count);
// Sends the poll request of the next output (under the logical-port lock).
void srcore_request_check(SRCORE_STATE& state, SRCORE_PORT& port);
// Take supervision and the start of a queued take; TRUE when one was started.
BOOL srcore_take_check(SRCORE_STATE& state, SRCORE_PORT& port, LONG elapsed);
// Builds and queues the take command of output_index to the first input. TRUE when the
// port is served (whether or not the numbers allowed a command), else FALSE.
BOOL srcore_take_execute(SRCORE_STATE& state, COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index,
                         MEMIDX list_length, const MEMIDX* input_list);

// ---- Outputs and crosspoints ----

// The next output of the poll cycle as number and level; FALSE (report) when the
// router has no outputs or the output has no number and level.
BOOL srcore_next_refresh_bus(SRCORE_STATE& state, SRCORE_PORT& port, WORD* output_number, WORD* level_number);
// An output's number and level, cached in its info words 0-2; FALSE (WARNING) when its
// device name has none.
BOOL srcore_output_number_and_level(SRCORE_STATE& state, SRCORE_PORT& port, MEMIDX output_index,
                                    WORD* output_number, WORD* level_number);
// A status reply's output (none when the router lacks it) and its input's device name.
MEMIDX srcore_status_output(const SRCORE_PORT& port, WORD output_number, WORD input_number, WORD level_number,
                            char* input_name, size_t size);
// The reference status update: creates the input when new, records the crosspoint and
// posts tally when it changed. An output the router does not have is ignored.
void srcore_status_update(SRCORE_PORT& port, WORD output_number, WORD input_number, WORD level_number);
// The device name "%03d[%d]" of a number and level.
void srcore_device_name(char* buffer, size_t size, WORD number, WORD level);

// ---- Helpers shared by the drivers with their own tasks ----

// The task's start-up sleep of `ms` (already scaled), looked at every 100 ms (scaled)
// for the end of the task; FALSE when the task is to end.
BOOL srcore_sleep(SRCORE_PORT& port, LONG ms);
// Queues a Router I/O event (4 DWORDs: physical port, router, I/O index, event) for
// the port task; takes one off (FALSE when none); empties the queue.
void srcore_io_event_queue(QUEUE_START& queue, PPORT physical_port, MEMIDX router_index, MEMIDX io_index,
                           WORD io_event);
BOOL srcore_io_event_unqueue(QUEUE_START& queue, DWORD entry[4]);
void srcore_io_event_clear(QUEUE_START& queue);
// Text equal to another without regard to case.
BOOL srcore_equal_nocase(const char* a, const char* b);
// A text of decimal digits only (at least one) as its value, held at 1,000,000 at most.
BOOL srcore_decimal(const char* text, long* value);
// "on"/"enable" 1, "off"/"disable" 0, anything else -1.
int srcore_switch_value(const char* value);
// Walks the items "name=value;" (each part at most 100 characters, the last ";" may be
// missing) of a parameter text after `prefix`; nothing when the text lacks the prefix.
typedef void (*SRCORE_PARAM_ITEM_FNC)(void* context, const char* name, const char* value);
void srcore_param_walk(const char* text, const char* prefix, SRCORE_PARAM_ITEM_FNC item, void* context);

// ---- Debug ----

// Adds one to a counter of the driver's event array.
void srcore_count(SRCORE_STATE& state, SRCORE_EVENT event);
// TRUE while the logical port is the debug channel.
BOOL srcore_debug_port(LPORT logical_port);
