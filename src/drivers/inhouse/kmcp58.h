// The CP58 resource panel listener (row 42 "KMRCP58"): the panel tells, on a serial
// line at "9600/7/e/2", which source an operator chose for a destination on each of up
// to eight levels. The unit only listens: each message sets the output "%03d[l]"
// (destination, level l) of the panel's router to the input "<field l>[l]", creating
// the input when it is new. At most four panels, one per serial logical port.
//
// Message: "%", the destination digits, "D", the first level's text, then for each
// further level "%", a command letter (C, F, P or S) and the text, and "%Z" at the end.
// "%%" inside a command part begins a field with "%". Leading and trailing blanks of a
// field are dropped; a field keeps at most 16 characters, so "<field>[l]" always fits
// the input name.
//
// Threads: the serial event thread assembles messages into the ring; the listener task
// applies them. The ring has one producer and one consumer and takes no lock.
#pragma once

#include <atomic>

#include "exec/exec.h"
#include "qmx_types.h"

constexpr WORD RM_KMCP58 = 42;
constexpr WORD KMCP58_PORTS = 4;
constexpr WORD KMCP58_LPORTS = 13;
constexpr WORD KMCP58_NONE = 0xFFFF;
constexpr WORD KMCP58_TASK_NONE = 256;
constexpr const char* KMCP58_FORMAT = "9600/7/e/2";
constexpr DWORD KMCP58_WAIT_MS = 250;
constexpr DWORD KMCP58_LED_REGISTER_MS = 4000;
constexpr DWORD KMCP58_LED_MS = 15000;
constexpr WORD KMCP58_FIELDS = 8;
constexpr WORD KMCP58_FIELD_SIZE = 32;
constexpr WORD KMCP58_FIELD_MAX = 16;  // characters kept of a field
constexpr int KMCP58_DEST_DIGITS = 5;  // digits read of a destination

// Event counters (kmcp58_event, read raw by the debug console), one byte each.
enum KMCP58_EVENT : WORD {
  KMCP58E_START = 0,     // messages started
  KMCP58E_DONE = 1,      // messages completed
  KMCP58E_RX_FULL = 2,   // messages dropped on a full ring
  KMCP58E_NO_DEST = 3,   // messages without "D", dropped
  KMCP58E_RX_ERROR = 4,  // receive errors
  KMCP58E_APPLIED = 5,   // messages applied by the task
  KMCP58E_COUNT = 128,
};
extern BYTE kmcp58_event[KMCP58E_COUNT];

namespace kmcp58 {

enum RX_STATE : int { RXS_IDLE = 0, RXS_FIND_FIELD = 1, RXS_GET_FIELD = 2, RXS_GET_COMMAND = 3 };

constexpr int RING = 8;

struct RXBUFFER {
  char field[KMCP58_FIELDS][KMCP58_FIELD_SIZE];  // each NUL-terminated
  DWORD dest;                                    // destination number (at most 5 digits)
  WORD line;                                     // not used
};

}  // namespace kmcp58

struct KMCP58_PORT {
  kmcp58::RXBUFFER _rx_buf[kmcp58::RING];
  std::atomic<int> _rx_get{0};
  int _rx_put1 = 0;
  std::atomic<int> _rx_put2{0};
  int _rx_put_old = 0;
  int _rx_upcount = 0;
  int _rx_field = 0;
  int _rx_dest = 0;
  int _rx_dest_digits = 0;
  int _rx_lastspace = KMCP58_FIELD_SIZE;
  bool _rx_has_dest = false;  // the message carried "D"
  BYTE _prev_chr = 0;
  int _rx_state = kmcp58::RXS_IDLE;
  WORD task_no = KMCP58_TASK_NONE;
  LPORT logical_port = KMCP58_NONE;
  MEMIDX router_index = KMCP58_NONE;
  WORD comled_handle = KMCP58_NONE;
  MAILBOX rx_rdy{};
};

extern KMCP58_PORT kmcp58_port[KMCP58_PORTS];
extern WORD kmcp58_port_lookup[KMCP58_LPORTS];  // KMCP58_PORTS: none

// ---- Driver-table operations: row 42 ----
BOOL kmcp58_init();
BOOL kmcp58_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                  WORD device_model, DEVIDX device_index, BOOL first_device);
// The removal of a panel the port does not serve (bound but refused as the port's
// second device) leaves the port: TRUE.
BOOL kmcp58_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL kmcp58_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Listener (exposed for tests, the benchmark and the fuzz target) ----
KMCP58_PORT* kmcp58_port_of(LPORT logical_port);
void kmcp58_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received byte through the message grammar (the handler's part after the read).
void kmcp58_receive(KMCP58_PORT& port, BYTE c);
DWORD kmcp58_task(void* ptr);
void kmcp58_rx_message_process(KMCP58_PORT* port);
void kmcp58_port_clear(WORD port_idx);
