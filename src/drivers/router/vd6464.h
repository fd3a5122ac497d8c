// The VD6464 router driver (row 36 "VD6464"): the router's binary protocol over a
// serial port at 19200/8/n/1, on the serial router core (srcore.h), at most 4 routers.
//
// Wire (single bytes; levels, outputs and inputs zero-based):
//   from the router: status 0x9L (audio level L+1) or 0xAL (video), output, input
//                    (output and input with bit 7 clear);
//   to the router:   level request 0xC0 + L, 0x00; take as the status message.
//
// The task asks for one requested level at a time: 5 s apart while two or more levels
// have not answered since the last (re)start, then one level every 60 s (each status
// restarting that wait) while background requests are on. A request without a byte
// back within 3 s restarts the cycle. A level that gains an output after it answered is
// asked for again within 5 s (outputs are found by the I/O hook and by the task's walk
// over the router's outputs, which books each output once in its driver word 0). Takes reach the driver through the callback it hands to
// router output control; the row's take slot does nothing.
#pragma once

#include <atomic>
#include <mutex>

#include "comm/comm_model.h"
#include "drivers/serialrouter/srcore.h"
#include "qmx_types.h"
#include "router/routeroc.h"
#include "sysvar_type.h"

constexpr WORD RM_NCP = 36;
constexpr WORD NCP_RECORDS = 4;
constexpr const char* NCP_FORMAT = "19200/8/n/1";
constexpr WORD NCP_RX_SLOTS = 256;            // receive ring of three-byte messages
constexpr WORD NCP_LEVELS = 16;
constexpr DWORD NCP_REQUEST_MS = 60000;       // steady follow-up of a level request
constexpr DWORD NCP_STARTUP_REQUEST_MS = 5000;
constexpr DWORD NCP_REPLY_WATCHDOG_MS = 3000;
constexpr DWORD NCP_LED_MS = 62000;           // LED held by a status message
constexpr long NCP_TAKE_TIMEOUT_MS = 1000;    // take time handed to router output control
constexpr WORD NCP_INFO_BOOKED = 0;           // output driver word: its level is booked
constexpr WORD NCP_BOOKED = 1;

enum NCP_RX_STATE : int { NCP_RXS_IDLE = 0, NCP_RXS_GETMSG = 1 };

struct NCP_MESSAGE {
  BYTE buffer[3];
};

// One served port: the core's record and the driver's level cycle. The receive ring has
// one producer (the event thread) and one consumer (the task).
struct NCP_PORT {
  SRCORE_PORT core;
  std::atomic<int> rx_get;    // slot consumed last
  int rx_put1;                // slot being filled
  std::atomic<int> rx_put2;   // last completed slot
  int rx_put_old;
  int rx_upcount;             // bytes of the current message
  int rx_state;               // NCP_RX_STATE
  NCP_MESSAGE rx_buf[NCP_RX_SLOTS];
  std::atomic<BYTE> rx_msg_flag;  // a byte or error arrived; cleared when a request goes out
  // Level cycle: the masks and the queue under cs_set_level (the I/O hook and the task).
  std::mutex cs_set_level;
  WORD level_request;         // bit n: level n + 1 has outputs here
  WORD level_report;          // bit n: level n + 1 answered since the last restart
  WORD level_inprogress;      // bit of the outstanding request's level, 0 none
  WORD next_level;            // where the search for the next level starts
  WORD new_bus_queue[NCP_LEVELS];  // levels to ask for again soon
  WORD new_bus_count;
  BOOL take_event;
  int request_timer;          // ms to the next level request
  BYTE startup_request;       // 1 until every requested level has answered
  BYTE update_request_time_flag;
  int rx_timer;               // reply watchdog, ms
};

extern NCP_PORT ncp_port[NCP_RECORDS];
extern SRCORE_STATE ncp_state;
// Periodic level requests after start-up; one switch for all ports (TRUE after init).
extern std::atomic<BOOL> ncp_background_request;

// ---- Driver-table operations: row 36 ----
BOOL ncp_init();
BOOL ncp_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
               WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL ncp_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL ncp_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// The system variable "_SYSVAR_NCP_PARAMETER": "background_request=on|off".
void ncp_variable_hdlr(SYSVAR_TYPE type, const char* str);

// ---- Task and protocol (exposed for tests, the benchmark and the fuzz target) ----
DWORD ncp_task(void* ptr);
void ncp_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received byte through the three-byte framing (the event thread's part).
void ncp_receive(NCP_PORT& port, BYTE c);
// Books the level of every output not booked yet: the Router raises no output-created
// event for an output configured after the router's set-up, so the task finds them.
void ncp_output_walk(NCP_PORT& port);
// Decodes the completed messages.
void ncp_rx_message_process(NCP_PORT& port);
// Control walk, reply watchdog and the level request when due; elapsed in ms.
void ncp_tx_request_check(NCP_PORT& port, LONG elapsed);
// One status message: its crosspoint to router output control.
void ncp_status_update(NCP_PORT& port, const BYTE* message);
// Marks the level of a level name ("A2", "V2", "2") as requested; 1.
int set_level_request(NCP_PORT& port, const char* level_name);
// Take callback of router output control: the take message for the first input.
void ncp_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                    WORD num_input, MEMIDX* input_list);
// The take message of an output and input on a level name; its length, 0 when the
// names or numbers allow none.
WORD ncp_take_message(const char* level_name, WORD output_number, WORD input_number, BYTE* message);
