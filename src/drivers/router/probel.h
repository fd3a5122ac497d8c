// The Pro-Bel router driver: reads the crosspoints of Pro-Bel routers (and of the KX
// router interface) over a serial line and sends them takes. One router per serial
// port, at most 4 ports per build.
//
// One driver, built twice (PROBEL_DRIVER):
//   probelGRP  rows 11 "PROBSYS3", 49 "PROBSYS2", 50 "PROBAUR", 51 "PROBFRW", 52 "PROBKX";
//              standard port; DLE STX ... count checksum DLE ETX frames with doubled DLE,
//              answered by ACK (10 06) or NAK (10 15); messages carry a matrix/level byte.
//   probelGSP  row 27 "PRBLGSP"; RS-485 port; FF command data 7-bit-checksum frames, no
//              acknowledgement; no matrix/level byte (level 1).
//
// Messages: 1 interrogate and 2 connect (unit to router), 3 tally and 4 connected
// (router to unit). The multiplier byte holds output / 128 in bits 4-6 and input / 128
// in bits 0-2; output and input bytes hold the number modulo 128.
//
// Threads per served port: the main task (reads the receive ring, takes, interrogates),
// the timer task (acknowledgement timer, refresh pacing, 100 ms passes) and the serial
// callback (assembles frames into the receive ring, pumps the transmit ring, answers
// ACK/NAK). The receive ring has one producer (callback: rx_put1, rx_put2, the count
// position) and one consumer (main task: rx_get); a frame is visible to the task once
// rx_put2 has moved past it. Setup and removal run under the logical port's write lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/comm_model.h"
#include "comm/serial/serlib.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "router/routeroc.h"

using IOINT = int32_t;  // output and input numbers
using LVINT = uint8_t;  // matrix and level numbers (offsets add and subtract modulo 256)

constexpr WORD PROBEL_PORTS = 4;
constexpr WORD PROBEL_LPORTS = 13;
constexpr WORD PROBEL_NONE = 0xFFFF;
constexpr WORD PROBEL_TASK_NONE = 256;
constexpr WORD PROBEL_CURSOR_NONE = 8;
constexpr int PROBEL_RING = 512;
constexpr int PROBEL_MAX_NUMBER = 1023;
constexpr int PROBEL_EVENTS = 100;

constexpr WORD RM_PROBSYS3 = 11;
constexpr WORD RM_PRBLGSP = 27;
constexpr WORD RM_PROBSYS2 = 49;
constexpr WORD RM_PROBAUR = 50;
constexpr WORD RM_PROBFRW = 51;
constexpr WORD RM_PROBKX = 52;

constexpr BYTE PROBEL_DLE = 0x10;
constexpr BYTE PROBEL_STX = 0x02;
constexpr BYTE PROBEL_ETX = 0x03;
constexpr BYTE PROBEL_ACK = 0x06;
constexpr BYTE PROBEL_NAK = 0x15;
constexpr BYTE PROBEL_SOM = 0xFF;  // start byte of the RS-485 framing

constexpr WORD PROBEL_TAKE_MODE = ROC_CTRL_REQUEST_AGAIN;
constexpr long PROBEL_TAKE_TIMEOUT = 3000;
constexpr int PROBEL_TX_TIMEOUT = 1000;   // ms to wait for an ACK
constexpr int PROBEL_TX_SENDS = 5;        // sends of one frame at most
constexpr int PROBEL_TAKE_HOLD = 1000;    // ms after a take without interrogates
constexpr int PROBEL_BGND = 500;          // ms between interrogates at least
constexpr int PROBEL_PASS = 100;          // ms of a timer-task pass
constexpr int PROBEL_PERIOD_FIRST = 250;  // refresh interval of the first cycle
constexpr int PROBEL_PERIOD = 500;        // refresh interval afterwards

// Receiver states of the DLE framing.
enum PROBEL_RXS_R : int { RXS_R_IDLE = 0, RXS_R_SOM = 1, RXS_R_DATA = 2, RXS_R_EOM = 3 };
// Receiver states of the RS-485 framing.
enum PROBEL_RXS_S : int { RXS_S_SOM = 0, RXS_S_CMD = 1, RXS_S_DATA = 2 };

// Answer states (tx_ack) of the DLE framing.
constexpr char PROBEL_ACK_NONE = 0;
constexpr char PROBEL_ACK_OWED = 22;
constexpr char PROBEL_NAK_OWED = 37;
constexpr char PROBEL_ACK_DLE_SENT = 6;
constexpr char PROBEL_NAK_DLE_SENT = 21;
constexpr char PROBEL_ANSWER_DONE = 43;

// Data bytes after each command 0-4 in the RS-485 framing.
extern const BYTE probel_message_lengths[5];

// Event counters shared by both builds (wrapping at 256), cleared at every setup.
extern BYTE probela_event[PROBEL_EVENTS];
// Counts one event (0-99) of the driver.
inline void probel_count(int event) { probela_event[event] = static_cast<BYTE>(probela_event[event] + 1); }

enum PROBEL_FRAMING : WORD { PROBEL_FRAMING_DLE = 0, PROBEL_FRAMING_RS485 = 1 };

struct PROBEL_DRIVER;

// One served port. Fields shared between threads are atomics: rx_get (task), rx_put1 /
// rx_put2 (callback), tx positions (task writes tx_put1/tx_put2, callback and timer task
// move tx_get1), tx_timer and tx_ack (see the file header).
struct PROBEL_PORT {
  const PROBEL_DRIVER* driver;
  std::atomic<int> rx_get, rx_put1, rx_put2;
  BYTE rx_checksum;
  int rx_state;
  int rx_prev;
  int rx_upcount;
  int rx_dncount;
  int rx_bcpos;
  std::atomic<char> tx_ack;
  std::atomic<int> tx_get1, tx_put2, tx_put1;
  int tx_retry;
  std::atomic<int> tx_timer;
  int tx_period;
  std::atomic<int> tx_take_timer;
  int tx_bgnd;
  MEMIDX tx_take_bus;
  int refresh_timer;
  int request_count;
  std::atomic<IOINT> refresh_bus;
  LVINT refresh_matrix;
  LVINT refresh_level;
  WORD device_index;  // the router served (a router index); PROBEL_NONE when free
  MAILBOX rx_rdy;
  MAILBOX tm_rdy;
  BYTE rx_buf[PROBEL_RING];
  BYTE tx_buf[PROBEL_RING];
  std::atomic<WORD> tx_task_no;
  std::atomic<WORD> main_task_no;
  WORD oplist_handle;
  WORD ctrl_oplist_handle;
  BOOL ready;
  BOOL offset_override;
  BOOL installed;  // the serial port is installed for this record
  WORD comled_handle;
  IOINT io_offset;
  LVINT lvl_offset;
  LVINT mtx_offset;
  OBTHDL take_queue;
  LPORT logical_port;
  WORD index;  // the record's own number
};

// One build's records and maps.
struct PROBEL_STATE {
  PROBEL_PORT port_ctrl[PROBEL_PORTS];
  WORD by_logical_port[PROBEL_LPORTS];  // record of each logical port, PROBEL_NONE none
  WORD freelist[PROBEL_PORTS];
  WORD top;
  BOOL initialised;
};

// A build: its framing and the operations it hands to the serial layer, the parameter
// texts and router output control.
struct PROBEL_DRIVER {
  const char* name;
  PROBEL_FRAMING framing;
  PORT_STYLE style;
  void (*interrupt)(WORD logical_port, WORD interrupt_type, void* user_data);
  void (*paramset)(LPORT logical_port, const char* text);
  ROC_TAKE_CALLBACK take_event;
  PROBEL_STATE* state;
};

extern const PROBEL_DRIVER probelGRP;
extern const PROBEL_DRIVER probelGSP;

// ---- Driver-table operations ----

// Records free (record 0 handed out first), offsets 1/1/0, maps empty. TRUE.
BOOL probelGRP_init();
BOOL probelGSP_init();
// The per-row setups: the router (device_index) served on the logical port. TRUE; FALSE
// (nothing held) when no record is free, a cursor cannot be had or the port does not
// open. A second router on a served port is refused with a WARNING (TRUE).
BOOL probelGRP_setup(LPORT, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device);
BOOL probel_system2_setup(LPORT, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device);
BOOL probel_aurora_setup(LPORT, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device);
BOOL probel_freeway_setup(LPORT, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device);
BOOL probel_miranda_setup(LPORT, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device);
BOOL probelGSP_setup(LPORT, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device);
// Removal: only the router the port serves releases it (tasks, port, cursors, record).
// TRUE.
BOOL probelGRP_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL probelGSP_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);

// Parameter-text callbacks ("PRBL io_offset=.. lvl_offset=.. mtx_offset=..").
void probelGRP_paramset_fnc(LPORT logical_port, const char* text);
void probelGSP_paramset_fnc(LPORT logical_port, const char* text);
// Take callbacks handed to router output control.
void probelGRP_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                          WORD num_input, MEMIDX* input_list);
void probelGSP_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                          WORD num_input, MEMIDX* input_list);

// ---- The driver's steps (tasks call them; exposed for tests and benchmarks) ----

// The record of a logical port, null when it has none.
PROBEL_PORT* probel_port(const PROBEL_DRIVER& d, LPORT logical_port);
// Setup without the serial port and the tasks: a record for the router with the
// model's offsets, reset, and its cursors. Null (nothing held) when no record is free
// or a cursor cannot be had; the port's existing record when it has one.
PROBEL_PORT* probel_attach(const PROBEL_DRIVER& d, LPORT logical_port, WORD model, MEMIDX router_index);
// Gives back what probel_attach took (cursors, pending takes, map, record).
void probel_detach(PROBEL_PORT& p);

// Serial callback body for one received byte; `error`: the byte came with line-error
// bits. Runs in the serial layer's context.
void probel_rx_byte(PROBEL_PORT& p, BYTE byte, BOOL error);
// Serial callback body for "transmitter ready".
void probel_tx_ready(PROBEL_PORT& p);
// Writes one frame (command and data; framing, count and checksum added) into the
// transmit ring without starting it. FALSE when it does not fit.
BOOL tx_write(PROBEL_PORT& p, int bytecount, const BYTE* bytes);
// Starts sending the last frame written (first byte out, transmit events on).
void probel_tx_start(PROBEL_PORT& p);
// Reads the published frames of the receive ring while no ACK is awaited.
void probel_rx_service(PROBEL_PORT& p, LONG elapsed);
// A tally (command 3) or connected (4) message as decoded: output, input and the
// matrix/level byte (ignored by the RS-485 build).
void probel_status(PROBEL_PORT& p, IOINT output, IOINT input, BYTE ml, BOOL connected);
// The take check: FALSE while an ACK is awaited or an answer owed.
BOOL probel_take_check(PROBEL_PORT& p, LONG elapsed);
// Sends the take of the output to the first input of the list (see probel.cpp).
BOOL probel_take_execute(const PROBEL_DRIVER& d, COMTAKE_EVENT event, LPORT logical_port, MEMIDX router_index,
                         MEMIDX output_index, WORD num_input, const MEMIDX* input_list);
// The interrogate sender.
void probel_tx_service(PROBEL_PORT& p, LONG elapsed);
// The acknowledgement timer step of a timer-task pass (resend, drop after 5 sends).
void probel_ack_timer(PROBEL_PORT& p);
// One 100 ms pass of the timer task (acknowledgement timer, refresh pacing).
void probel_timer_pass(PROBEL_PORT& p);
// Applies a parameter text to the port's record.
void probel_paramset(const PROBEL_DRIVER& d, LPORT logical_port, const char* text);
// Entries of the pending-take list.
WORD probel_pending_takes(const PROBEL_PORT& p);
