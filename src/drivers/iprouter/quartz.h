// The Quartz serial router driver (model QUARTZ, driver-table row 25): one router on
// each of up to 4 serial ports, always at 38,400 baud, 8 data bits, no parity, 1 stop
// bit, speaking the Quartz ASCII protocol (quartzmsg.h). Built on the serial router
// core (srcore.h: records, port set-up and removal, the receive ring filled by the
// port's event handler and the transmit ring it drains, with the core's guarded
// transmitter hand-over), with a port task of its own:
//   - it scans the input names of every level in use (".RS1" ... ".RS<MAXINP>", each
//     after the answer to the one before), then alternates a name query of the next
//     input with a status query (".I<level><output>") of the next output;
//   - received messages start with "." and end with CR, 20 bytes at most; they are
//     handled only while nothing is being sent;
//   - takes go out as ".S<level><output>,<input>" CR from router output control's
//     callback.
// Parameters: "QUARTZ:" then MAXINP, MAXBUS, POLLTIME, REQTIME, INPFMT (3DIGIT/1DIGIT)
// pairs; the port's parameter text is read again every 5 s.
#pragma once

#include <atomic>
#include <mutex>

#include "comm/comm_model.h"
#include "drivers/serialrouter/srcore.h"
#include "qmx_types.h"

constexpr WORD RM_QUARTZ = 25;
constexpr WORD QUARTZ_RECORDS = 4;
constexpr WORD QUARTZ_MESSAGE_MAX = 20;  // bytes of one message, its "." and CR included
constexpr WORD QUARTZ_IO_MAX = 2048;     // numbers of MAXINP/MAXBUS; 2048 also "none"
constexpr char QUARTZ_FORMAT[] = "38400/8/n/1";

enum QUARTZ_INPFMT : int { QUARTZ_QIPFMT_3D = 0, QUARTZ_QIPFMT_1D = 1 };
enum QUARTZ_ONLINE : int { QUARTZ_OLS_IDLE = 0, QUARTZ_OLS_WENT_OFFLINE = 1, QUARTZ_OLS_WENT_ONLINE = 2, QUARTZ_OLS_ONLINE = 3 };

struct QUARTZ_PORT {
  SRCORE_PORT core;
  // Settings (parameter text; read by the task).
  std::atomic<WORD> num_input;
  std::atomic<WORD> num_bus;
  std::atomic<int> inpname_format;
  // Queries: the status query outstanding and its answer (2048 / 0: none), the name
  // query last sent and the input whose name was last applied.
  WORD bus_request, bus_report;
  char level_request, level_report;
  WORD input_request, input_report;
  // Name scan: levels whose names are wanted, scanned, and being scanned (bit per level
  // index 0-7); the first two are also written by the Router's side and the online
  // check.
  std::atomic<WORD> ipnlevel_request;
  std::atomic<WORD> ipnlevel_report;
  WORD ipnlevel_inprogress;
  BOOL take_event;    // a take was sent in this pass
  BOOL error_return;  // the router refused the last query, or a name was not usable
  LONG request_timer;  // ms until the next query
  WORD tx_cycle;       // polls since the start; selects status or name query
  LONG param_elapsed;  // ms since the parameter text was last read
  std::mutex online_lock;
  int online_state;    // QUARTZ_ONLINE, under online_lock
};

extern QUARTZ_PORT quartz_port[QUARTZ_RECORDS];
extern SRCORE_STATE quartz_state;
// Longest wait of a port task and the wait after a poll query, ms (all ports).
extern std::atomic<DWORD> quartz_poll_time;
extern std::atomic<DWORD> quartz_request_time;

// ---- Driver-table operations (row 25) ----

BOOL quartz_init();
// Opens the serial port at 38400/8/n/1 and binds the router; TRUE; FALSE (WARNING) for a
// fifth port or a port that does not open (nothing is then held).
BOOL quartz_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                  WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL quartz_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Output created (1): its level joins the name scan; an input's name set (6): every
// name is read again. TRUE.
BOOL quartz_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Port parts ----

// The port's parameter text ("QUARTZ:" pairs); a port without a Quartz router is ignored.
void quartz_paramset_fnc(LPORT logical_port, const char* str);
// The LED user's report: 0 traffic started (online), 3 it stopped (offline).
void quartz_comled_callback(LPORT logical_port, WORD status);
// The serial events of the port.
void quartz_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
DWORD quartz_task(void* ptr);
// The received messages waiting in the ring (nothing while the transmitter is busy).
void quartz_rx_message_process(QUARTZ_PORT& port);
// One received message (its "." to its CR).
void quartz_message_process(QUARTZ_PORT& port, const BYTE* message, WORD length);
// The queries of one pass after `elapsed` ms; TRUE when the pass was the poll's.
BOOL quartz_tx_request_check(QUARTZ_PORT& port, LONG elapsed);
// A router back after its traffic had stopped has all its names read again.
void quartz_online_check(QUARTZ_PORT& port);
void quartz_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                       WORD num_input, MEMIDX* input_list);
