// The W6 router driver (row 20 "KMW6"): the 73 Series router and its controllers share
// one coax control line ("9600/8/e/1" or "19200/8/e/1"). The unit is one controller:
// it turns the router's status frames (and, with "_SYSVAR_KMW6X32" set, take reports)
// into crosspoints through router output control, and answers its own poll with one
// queued take frame or 0xFE. At most 4 ports, one router on each.
//
// Frames: poll 0xA0-0xBF; nothing to send 0xFE; status 0xC9, output, four inputs, one
// further byte, 0xFE; take report 0xD0, output (less 20 when 20 or more), four inputs,
// one further byte, 0xFE; take 0xC1, output, the input four times, 0xFE. Numbers are
// single bytes; names "%03d[%d]" with the number and the level 1-4.
//
// Threads: the serial event thread runs kmw6a_interrupt (frames into the receive ring,
// poll replies out of the transmit ring); the port task handles frames under the port
// lock and hands takes to router output control, whose callback queues take frames.
// Each ring has one producer and one consumer and takes no lock. The poll number is
// written by the parameter callback's thread and read by the handler.
#pragma once

#include <atomic>

#include "comm/comm_model.h"
#include "exec/exec.h"
#include "qmx_types.h"

constexpr WORD RM_KMW6 = 20;
constexpr WORD KMW6_PORTS = 4;
constexpr WORD KMW6_LPORTS = 13;
constexpr WORD KMW6_NONE = 0xFFFF;
constexpr WORD KMW6_TASK_NONE = 256;
constexpr WORD KMW6_LIST_NONE = 8;
constexpr DWORD KMW6_WAIT_MS = 250;
constexpr DWORD KMW6_LED_MS = 4000;
constexpr long KMW6_TAKE_TIMEOUT_MS = 5000;

// Event counters (kmw6a_event, read raw by the debug console), one byte each.
enum KMW6_EVENT : WORD {
  KMW6E_FRAME = 0,        // frame starts
  KMW6E_GOOD = 1,         // frames completed
  KMW6E_NO_END = 2,       // frames without 0xFE at their end
  KMW6E_RX_FULL = 3,      // frames dropped on a full receive ring
  KMW6E_POLL_OWN = 4,     // own polls
  KMW6E_POLL_OTHER = 5,   // polls of other controllers (or while no poll number is set)
  KMW6E_NOTHING = 6,      // 0xFE answers
  KMW6E_TAKE_SENT = 7,    // take frames started
  KMW6E_TX_FULL = 8,      // take frames dropped on a full transmit ring
  KMW6E_RX_ERROR = 9,     // receive errors
  KMW6E_NOISE = 10,       // bytes ignored while idle
  KMW6E_COUNT = 80,
};
extern BYTE kmw6a_event[KMW6E_COUNT];
// Take reports are applied (all ports); set by a set-up that finds "_SYSVAR_KMW6X32".
extern std::atomic<BOOL> kmw6a_take_monitor;

struct KMW6_PORT;

namespace kmw6a {

enum RX_STATE : int { RXS_IDLE = 0, RXS_ERROR = 1, RXS_RECEIVING = 2 };
enum TX_STATE : int {
  TXS_IDLE = 0,
  TXS_TAKE_START = 1,
  TXS_TAKE_ISSUED = 2,
  TXS_TAKE_CONFIRM_REQUESTED = 3,
  TXS_TAKE_CONFIRM_RECEIVED = 4,
};

constexpr int RING = 8;
constexpr WORD BUFFER_SIZE = 64;

struct RXBUFFER {
  BYTE buffer[BUFFER_SIZE];
  WORD bytecount;
  WORD checksum;  // not used
};
struct TXBUFFER {
  BYTE buffer[BUFFER_SIZE];
  WORD bytecount;
  WORD checksum;  // not used
};

// Frame lengths by start byte - 0xC0, start byte and 0xFE included.
extern const BYTE message_lengths[20];

// Queues a frame for the next poll; FALSE when it was dropped (no record, full ring).
// An empty frame is ignored; one longer than 63 bytes is refused (FATAL report).
BOOL tx_write(LPORT logical_port, WORD bytecount, const BYTE* wpt);

}  // namespace kmw6a

struct KMW6_PORT {
  // Receive ring (handler: _rx_put1, _rx_put2, the frame state; task: _rx_get).
  std::atomic<int> _rx_get{0};
  int _rx_put1 = 0;
  std::atomic<int> _rx_put2{0};
  int _rx_old_put = 0;
  int _rx_upcount = 0;
  int _rx_dncount = 0;
  int _rx_checksum = 0;
  int _rx_state = kmw6a::RXS_IDLE;
  // Transmit ring (task: _tx_put; handler: _tx_get and the byte counts).
  std::atomic<int> _tx_get{0};
  std::atomic<int> _tx_put{0};
  int _tx_upcount = 0;
  int _tx_dncount = 0;
  int _tx_checksum = 0;
  int _tx_take_timeout = 0;
  int _tx_take_pendcount = 0;
  int _tx_state = kmw6a::TXS_IDLE;
  MEMIDX device_index = KMW6_NONE;
  LPORT logical_port = KMW6_NONE;
  MAILBOX rx_rdy{};
  kmw6a::RXBUFFER rx_buf[kmw6a::RING];
  kmw6a::TXBUFFER tx_buf[kmw6a::RING];
  std::atomic<WORD> poll_no{0};  // 0xA0-0xBF; 0 while not set
  WORD main_task_no = KMW6_TASK_NONE;
  WORD oplist_handle = KMW6_LIST_NONE;
  WORD ctrl_oplist_handle = KMW6_LIST_NONE;
  WORD watchdog_handle = KMW6_NONE;
  WORD comled_handle = KMW6_NONE;
  BOOL ready = FALSE;  // rx_rdy set up
};

extern KMW6_PORT kmw6a_port_ctrl[KMW6_PORTS];
extern WORD kmw6a_port_by_logical_port[KMW6_LPORTS];

// ---- Driver-table operations: row 20 ----
BOOL kmw6a_init();
BOOL kmw6a_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                 WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL kmw6a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// TRUE for I/O event 1 (output created), FALSE otherwise.
BOOL kmw6a_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Task and line (exposed for tests, the benchmark and the fuzz target) ----
KMW6_PORT* kmw6a_port(LPORT logical_port);
// The serial format of a set-up: the port's own, else "9600/8/e/1" for a configured
// "9600/8/even/1" or "9600/8/even", else "19200/8/e/1".
const char* kmw6a_format(LPORT logical_port, const char* format);
DWORD kmw6a_task(void* ptr);
void kmw6a_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received byte through the receiver (the handler's part after the read).
void kmw6a_receive(KMW6_PORT& port, BYTE c);
// One transmitter-ready event: the next byte of the frame being sent.
void kmw6a_transmit_ready(KMW6_PORT& port);
void kmw6a_message_check(WORD logical_port, KMW6_PORT* port);
void kmw6a_status_update(KMW6_PORT* port, WORD output_number, WORD input_number, WORD level_number);
void kmw6a_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                      WORD num_input, MEMIDX* input_list);
BOOL kmw6a_tx_request_check(KMW6_PORT* port, LONG elapsed);
BOOL get_output_number_and_level(KMW6_PORT* port, MEMIDX output_index, WORD* output_number, WORD* level_number);
// The port's parameter callback; with no text, reads the stored text until a poll
// number is set.
void kmw6a_paramset_fnc(LPORT logical_port, const char* str);
