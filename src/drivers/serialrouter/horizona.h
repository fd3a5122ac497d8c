// The Horizon serial router driver (row 3 "HORIZONA"): the router's ASCII command line
// on the serial router core (srcore.h), one pool of 4 port records, the port always
// at "9600/7/e/1".
//
// Wire (ASCII, commands end with CR):
//   to the router:   "DIN <out>,,<level>" source request, "SOS 0" on every 32nd idle pass,
//                    "TIN <out>,<in>,<level>" take;
//   from the router: the echo of the command, then LF, one reply line, CR, LF, ">".
// Device names are the Horizon name followed by the level name in brackets
// ("VTR12[VIDEO]"). One command at a time per port; an unanswered one is given up after
// 1,000 ms. Takes come through the row's take operation (router output control's
// comm_take) and reach the port task as executive message 11.
#pragma once

#include <mutex>

#include "comm/comm_model.h"
#include "drivers/serialrouter/srcore.h"
#include "qmx_types.h"

constexpr WORD RM_HORIZONA = 3;
constexpr WORD HORIZON_RECORDS = 4;
constexpr WORD HORIZON_EVENT_SIZE = 64;
constexpr WORD HORIZON_LINE_SIZE = 512;     // a reply line
constexpr WORD HORIZON_COMMAND_SIZE = 40;   // a command with its CR: at most 39 characters
constexpr WORD HORIZON_INPUT_NAME_MAX = 21; // characters kept of a reply's input name
constexpr WORD HORIZON_NUMBER_MAX = 40;     // digits of a reply's output number
constexpr DWORD HORIZON_REPLY_WAIT_MS = 1000;
constexpr WORD HORIZON_WATCHDOG_MS = 2000;
constexpr const char* HORIZON_FORMAT = "9600/7/e/1";

// The command in progress; while it runs, comm_state is its value plus a step.
constexpr int COMS_IDLE = 0;
constexpr int COMS_DIN = 1;
constexpr int COMS_TIN = 16;
constexpr int COMS_SOS = 32;
// Steps added to the command's value while it runs.
constexpr int HZS_ECHO = 0;    // command sent, its echo compared
constexpr int HZS_LF = 2;      // echo complete, LF expected
constexpr int HZS_LINE = 3;    // reply line stored up to CR
constexpr int HZS_LF2 = 4;     // LF expected
constexpr int HZS_PROMPT = 5;  // ">" expected
constexpr int HZS_DONE = 6;    // reply complete, waiting for the task

// One served port: the core's record and the exchange state, which the task and the
// port's event thread share under state_lock.
struct HORIZON_PORT {
  SRCORE_PORT core;
  std::mutex state_lock;
  int comm_state;
  int base_state;
  int tx_put1;                       // length of the command in tx_buf
  int tx_echo;                       // next character whose echo is expected
  int rx_put1;                       // characters of the reply line so far
  int rx_put2;                       // length of the completed line; 0 none waiting
  char tx_buf[HORIZON_COMMAND_SIZE];
  BYTE rx_buf[HORIZON_LINE_SIZE];
  WORD refresh_count;                // idle passes; every 32nd sends "SOS 0"
};

extern HORIZON_PORT horizon_port_ctrl[HORIZON_RECORDS];
extern SRCORE_STATE horizon_state;
// Event counters read raw by the comm debug page (SRCORE_EVENT numbering).
extern BYTE horizona_event[HORIZON_EVENT_SIZE];

// ---- Driver-table operations ----
BOOL horizona_init();
// TRUE when served, or when a second router on a served port was refused (WARNING
// "attempt to assign multiple Horizon routers on one port"); FALSE (WARNING) with no
// free record or cursor, or a port that does not open (nothing then held).
BOOL horizona_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX device_index, BOOL first_device);
// Releases the port when the router is the one it serves.
BOOL horizona_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// The row's take operation: a single-input request goes to the port task.
BOOL horizona_take_request(COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index, MEMIDX list_length,
                           MEMIDX* input_list);

// ---- Task and protocol (exposed for tests and the fuzz target) ----
DWORD horizon_task(void* ptr);
void horizon_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received character through the echo check and the reply framing.
void horizon_receive(HORIZON_PORT& port, BYTE c);
// One pass of the task after its wait (under the logical-port lock).
void horizon_pass(HORIZON_PORT& port);
// Sends a command (at most 39 characters with its CR) as the command in progress.
BOOL horizon_tx_write(HORIZON_PORT& port, const char* command, int base_state);

// Reply scanners: the output number's digits and the input name (both NUL-ended) of a
// reply line; TRUE when an input name was found.
BOOL horizon_scan_source_reply(const BYTE* line, WORD length, char* number, char* input);
BOOL horizon_scan_take_reply(const BYTE* line, WORD length, char* number, char* input);
