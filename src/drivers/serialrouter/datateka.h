// The Datatek D-2800 serial router driver (row 66 "DATATEKA") on the serial router core
// (srcore.h) for its pool, map, port task and mailbox; its own framing and transmitter.
//
// Wire (ASCII, commands end with CR; numbers decimal, at least three digits; the level
// as its index 0-7):
//   to the router:   "T<out><lvl>" status request, "C" change request,
//                    "Q<out><lvl><in>" take;
//   from the router: the echo of every character, and replies framed by LF:
//                    LF "R" <src> CR LF (status or take), LF "R,0" CR LF (no change),
//                    LF "R," <flag> "," <out> "," then eight source fields and up to two
//                    more fields, CR LF (change), or a bare CR LF.
// The unit sends one character at a time, each only after the echo of the one before;
// a wrong echo drops the rest of the command and restarts the exchange. A command (poll
// or take) starts only on a free line: no echo outstanding and the reply to the command
// before parsed, or not heard within DATATEK_REPLY_WAIT_MS of its last echo. Replies are
// parsed by small opcode programs chosen by the last request. Takes reach the driver
// through the callback it hands to router output control with every status report.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "comm/comm_model.h"
#include "drivers/serialrouter/srcore.h"
#include "qmx_types.h"
#include "queue/queue.h"

constexpr WORD RM_DATATEKA = 66;
constexpr WORD DATATEK_RECORDS = 4;
constexpr WORD DATATEK_EVENT_SIZE = 128;
constexpr int DATATEK_RX_SLOTS = 4;
constexpr int DATATEK_BUFFER_SIZE = 8192;
constexpr int DATATEK_WRITE_MAX = 511;       // longest single write
constexpr int DATATEK_PARSE_STEPS = 100;     // a parse is abandoned after this many steps
constexpr DWORD DATATEK_OUTPUT_WAIT_MS = 10000;
constexpr DWORD DATATEK_SILENCE_MS = 5000;   // no message for this long restarts the port
constexpr DWORD DATATEK_REPLY_WAIT_MS = 1000; // longest wait for a reply after a command's last echo
constexpr DWORD DATATEK_PARAM_READ_MS = 5000;
constexpr DWORD DATATEK_LED_MS = 3000;
constexpr WORD DATATEK_TAKE_MODE = 8;        // control bits handed to router output control

// Start-up scan of the router's outputs.
enum DATATEK_STARTUP : int { STARTUP_IDLE = 0, STARTUP_IN_PROGRESS = 1, STARTUP_DONE = 2 };
// What the last request was (TXS_IDLE 0 of srcore.h: none); selects the parse program.
enum DATATEK_TX_STATE : int { TXS_DEL = 1, TXS_QTRQ = 2, TXS_CHRQ = 3, TXS_FDSRQ = 4, TXS_BDSRQ = 5 };
constexpr int RXS_DATA = 1;  // a reply is being stored (RXS_IDLE 0 of srcore.h: between replies)

struct DATATEK_RXBUFFER {
  BYTE buffer[DATATEK_BUFFER_SIZE];
  int16_t bytecount;
};

// One served port. The event thread owns _rx_put1, _rx_old_put, _rx_upcount, _rx_state
// and the buffers it fills, and publishes a completed slot through _rx_put2; the task
// owns _rx_get and the rest, except the echo state, which both change under echo_lock.
struct DATATEK_PORT {
  SRCORE_PORT core;
  std::atomic<int> _rx_get;
  int _rx_put1;
  std::atomic<int> _rx_put2;
  int _rx_old_put;
  int _rx_upcount;
  int _rx_timeout;       // ms since the last completed message (held at the silence limit)
  int _rx_state;
  BOOL _rx_cut;          // the message being stored reached its buffer's end
  int startup_state;
  int _tx_state;
  int _tx_cycle;
  int _tx_upcount;       // echo_lock: character of tx_buf whose echo is awaited
  int _tx_dncount;       // echo_lock: characters still to be echoed; 0 idle
  int _tx_take_timeout;  // ms; polling is held while above 0
  BOOL _rsp_awaited;     // echo_lock: a command was echoed whole, no reply parsed since
  DWORD _rsp_tick;       // echo_lock: the executive's tick at that last echo
  BOOL _rx_late;         // echo_lock: a reply that came after its window is being dropped
  LONG _tx_gtick;
  int _tx_timer;         // ms since the last poll
  int _wait_timer;
  int16_t requested_dest;
  int16_t requested_level;
  std::atomic<BOOL> reset;
  std::mutex echo_lock;
  BYTE tx_buf[DATATEK_BUFFER_SIZE];  // echo_lock
  int16_t tx_bytecount;              // echo_lock
  DATATEK_RXBUFFER rx_buf[DATATEK_RX_SLOTS];
  QUEUE_START new_bus_queue;   // cs_new_bus
  QUEUE_START init_fnc_queue;  // Router I/O events for the task (parameter-buffer records)
  std::mutex cs_new_bus;
};

extern DATATEK_PORT datateka_port_ctrl[DATATEK_RECORDS];
extern SRCORE_STATE datateka_state;
// Event counters read raw by the comm debug page (SRCORE_EVENT numbering).
extern BYTE datateka_event[DATATEK_EVENT_SIZE];

// Settings shared by every Datatek port ("DTK:" parameter text), ms.
extern std::atomic<int> datateka_tx_time;
extern std::atomic<int> datateka_str_tx_time;
extern std::atomic<int> datateka_take_timeout;
extern std::atomic<int> datateka_nocomm_tx_time;
extern std::atomic<BOOL> datateka_rsp_wait;
extern std::atomic<BOOL> datateka_fast_req;

// ---- Driver-table operations ----
BOOL datateka_init();
// TRUE when served, or when a second router on a port was refused (WARNING "attempt to
// assign multiple datateka routers on one port"); FALSE (WARNING) for no free record or
// cursor, or a port that does not open (nothing then held). Format "9600/8/n/2" when
// neither the port nor the set-up gives one.
BOOL datateka_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX device_index, BOOL first_device);
// Releases the port when the router is the one it serves.
BOOL datateka_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// The Router's I/O hook: an output created is queued for a status request.
BOOL datateka_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Task, events, takes, parameters (exposed for tests and the fuzz target) ----
DWORD datateka_task(void* ptr);
void datateka_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received character: the echo check, else the reply framing.
void datateka_receive(DATATEK_PORT& port, BYTE c);
// Sends a command one character per echo; FALSE when nothing was queued.
BOOL datateka_tx_write(LPORT logical_port, const char* bytes, int count);
// The task's checks of one pass.
void datateka_message_check(DATATEK_PORT& port, LONG elapsed);
BOOL datateka_take_check(DATATEK_PORT& port, LONG elapsed);
void datateka_request_check(DATATEK_PORT& port);
// Parses one completed message by the program of _tx_state and completes it.
void datateka_parse(DATATEK_PORT& port, const BYTE* message, int length);
void datateka_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                         WORD num_input, MEMIDX* input_list);
BOOL datateka_take_execute(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                           WORD num_input, const MEMIDX* input_list);
// The port's parameter handler: "DTK:" then name=value; pairs (null: the port's own text).
void datateka_paramset_fnc(LPORT logical_port, const char* str);
