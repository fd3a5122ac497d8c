// The TEN-XL router driver (row 64 "TENXLA"): the router's ASCII protocol over a serial
// port at 38400/8/n/1, on the serial router core (srcore.h), at most 4 routers.
//
// Wire: status request STX, the output as two decimal digits, ENQ; reply three bytes:
// the output's level-1 input and level-2 input as one hexadecimal digit each (0-15),
// and a byte not examined; take STX, the output as two decimal digits, then
// level-1 input x 16 + level-2 input as two lower-case hexadecimal digits.
//
// One output is asked for every request time (250 ms), in the Router's output order;
// a reply belongs to the output asked for last and sets both its levels, creating the
// other level's output when the router lacks it. A partly received reply is dropped
// when the next request goes out, so one lost or extra byte costs one reply. Takes
// reach the driver through the callback it hands to router output control and keep
// the input of the level not switched; inputs above 15 and outputs above 99 are never
// sent. The port's parameter text ("TENXLA:" pairs) sets the pass and request times.
#pragma once

#include <atomic>
#include <mutex>

#include "comm/comm_model.h"
#include "drivers/serialrouter/srcore.h"
#include "qmx_types.h"
#include "router/routeroc.h"

constexpr WORD RM_TENXLA = 64;
constexpr WORD TENXLA_RECORDS = 4;
constexpr const char* TENXLA_FORMAT = "38400/8/n/1";
constexpr WORD TENXLA_RX_SLOTS = 8;
constexpr WORD TENXLA_NO_BUS = 100;          // no output asked for
constexpr long TENXLA_TAKE_TIMEOUT_MS = 1000;
constexpr DWORD TENXLA_TAKE_PAUSE_MS = 1000;  // next request after a take
constexpr DWORD TENXLA_PARAM_MS = 5000;       // the parameter text applied again
constexpr DWORD TENXLA_LED_MS = 4000;

enum TENXLA_RX_STATE : int { TENXLA_RXS_IDLE = 0, TENXLA_RXS_DATA = 1 };
enum TENXLA_ONLINE : int { OLS_IDLE = 0, OLS_WENT_OFFLINE = 1, OLS_WENT_ONLINE = 2, OLS_ONLINE = 3 };
enum TENXLA_INPFMT : int { QIPFMT_3D = 0, QIPFMT_1D = 1 };

// One served port: the core's record and the driver's request cycle. The receive ring
// has one producer (the event thread) and one consumer (the task).
struct TENXLA_PORT {
  SRCORE_PORT core;
  std::atomic<int> rx_get;
  int rx_put1;
  std::atomic<int> rx_put2;
  int rx_upcount;
  int rx_state;                 // TENXLA_RX_STATE
  std::atomic<bool> rx_resync;  // a request went out: drop a partly received reply
  BYTE rx_buf[TENXLA_RX_SLOTS][3];
  WORD level_request;           // level (1 or 2) of the output asked for last
  WORD level_report;
  WORD bus_request;             // number of the output asked for last; 100 or more none
  WORD bus_report;
  std::atomic<WORD> num_bus;    // "MAXBUS", stored and published only
  std::atomic<WORD> num_input;  // "MAXINP", stored and published only
  std::atomic<int> inpname_format;  // "INPFMT", stored and published only
  std::atomic<WORD> ipnlevel_request;  // bit 1: level 1 has outputs, bit 2: level 2
  std::atomic<WORD> ipnlevel_report;
  BOOL take_event;
  int request_timer;            // ms to the next status request
  LONG param_waited;            // ms waited since the parameter text was applied
  std::mutex cs_online_state;
  int online_state;             // TENXLA_ONLINE
};

extern TENXLA_PORT tenxla_port[TENXLA_RECORDS];
extern SRCORE_STATE tenxla_state;
// The task's pass period and the request spacing (ms); one value for all ports.
extern std::atomic<DWORD> tenxla_poll_time;
extern std::atomic<DWORD> tenxla_request_time;

// ---- Driver-table operations: row 64 ----
BOOL tenxla_init();
BOOL tenxla_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                  WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL tenxla_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL tenxla_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Task and protocol (exposed for tests, the benchmark and the fuzz target) ----
DWORD tenxla_task(void* ptr);
void tenxla_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received byte through the three-byte framing (the event thread's part).
void tenxla_receive(TENXLA_PORT& port, BYTE c);
void tenxla_online_check(TENXLA_PORT& port);
void tenxla_rx_message_process(TENXLA_PORT& port);
void tenxla_tx_request_check(TENXLA_PORT& port, LONG elapsed);
// One reply mapped onto the output asked for last and its partner level.
void tenxla_status_update(TENXLA_PORT& port, const BYTE* message);
void tenxla_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                       WORD num_input, MEMIDX* input_list);
// The take command of an output and its two levels' inputs; its length, 0 when an
// input is above 15 or the output above 99.
WORD tenxla_take_message(WORD output, WORD input1, WORD input2, char* message, WORD size);
void tenxla_comled_callback(LPORT logical_port, WORD status);
// The port's parameter handler: "TENXLA:" then name=value; pairs (null: the port's
// current text).
void tenxla_paramset_fnc(LPORT logical_port, const char* str);
// Applies a parameter text to a record.
void tenxla_param_apply(TENXLA_PORT& port, const char* str);
