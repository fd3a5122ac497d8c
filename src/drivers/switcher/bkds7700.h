// The Sony BKDS-7700 production switcher reader (row 24 "BKDS7700"). On an RS422 line
// at a fixed "38400/8/o/1" the unit asks the switcher bus by bus (request 03 24 cc1
// cc2) which of its 128 sources the bus carries; the switcher answers 0x84 and a
// message with the bus's 128-bit source map, sending only the map bytes its two bitmap
// bytes name, and whether the bus is on air. A silent or refusing switcher is brought
// back by a break followed by the byte 0x30, which it acknowledges with 0x84.
//
// Per port record the reader keeps two copies of every bus's map: the new one written
// by the serial event handler as replies arrive, the old one as last processed. After
// each reply and 20 ms of silence the port task turns the differences into crosspoints
// of the bus outputs (switcher_model.h) and puts the re-entry input of every program
// bus carrying a real source, and of every other bus that is on air with one, on the
// program-out output PGMOUT.
//
// Threads: the serial callback task runs bkds7700_interrupt and writes the new maps,
// bitmap bytes, on-air and assigned flags and change counts without a lock; the port
// task builds and sends requests and processes under the port's write lock; set-up,
// removal, remote set-up and the Router's I/O events run in the configuration context;
// the parameter function also runs in the system-variable context. The two mailboxes
// are the only hand-over between handler and task.
#pragma once

#include <atomic>

#include "comm/comm_model.h"
#include "drivers/switcher/switcher_frame.h"
#include "exec/exec.h"
#include "qmx_types.h"

constexpr WORD RM_BKDS7700 = 24;
constexpr WORD BKDS7700_PORTS = 4;          // port records; also "no record"
constexpr WORD BKDS7700_BUSES = 156;        // bus numbers 0-155; 156 means no bus
constexpr WORD BKDS7700_INPUTS = 128;       // source numbers 0-127; 128 means none
constexpr WORD BKDS7700_MAP_SIZE = 16;      // bytes of a bus's source map
constexpr WORD BKDS7700_TX_BUFFERS = 4;     // the transmit ring
constexpr WORD BKDS7700_REQUEST_SIZE = 4;
constexpr WORD BKDS7700_EVENT_SIZE = 256;
constexpr WORD BKDS7700_DEBUG_RING = 2048;
constexpr WORD BKDS7700_BUS_PGMOUT = 0;
constexpr WORD BKDS7700_SOURCE_BLACK = 65;
constexpr const char* BKDS7700_FORMAT = "38400/8/o/1";
constexpr int BKDS7700_SILENCE_MS = 20;     // _rx_timer after a byte: the silence before processing
constexpr DWORD BKDS7700_TURN_MS = 10;      // one online turn of the task
constexpr DWORD BKDS7700_REPLY_MS = 20;     // the wait for a reply's first byte
constexpr DWORD BKDS7700_BREAK_MS = 10;
constexpr DWORD BKDS7700_OFFLINE_MS = 250;  // the wait after a break sequence
constexpr LONG BKDS7700_LED_MS = 4000;
constexpr WORD BKDS7700_OPLIST_NONE = 8;    // no output-list user

namespace bkds7700 {

// Where the link stands in the exchange.
enum PORT_STATE : int {
  PST_IDLE = 0,
  PST_TXBRK = 1,  // break sequence being sent
  PST_TXMSG = 2,
  PST_RXAKB = 3,  // awaiting the break acknowledgement
  PST_RXAKM = 4,  // request sent, awaiting the reply
  PST_RXBCT = 5,  // awaiting a byte count or an acknowledgement
  PST_RX24H = 6,
  PST_RXCC1 = 7,
  PST_RXCC2 = 8,
  PST_RXBMH = 9,
  PST_RXBML = 10,
  PST_RXMSG = 11,  // awaiting data bytes
};

// The task's request cycle: a request out, then a processing pass.
enum REQUEST_STATE : int { RST_IDLE = 0, RST_PROCESS = 5 };

// Sends a request: queues it in the transmit ring, starts the transmitter and waits up
// to 20 ms for the reply's first byte. TRUE when it came. FALSE at once when nothing
// was sent (no record for the port, a full ring, a busy transmitter) and FALSE after
// the wait without a byte. Length 0: TRUE, nothing sent. The port task only.
BOOL tx_write(LPORT lport, WORD length, const BYTE* bytes);

}  // namespace bkds7700

// One bus of the switcher: its request codes and what the model makes of it.
struct BKDS7700_BUS_INFO {
  BYTE cc1;
  BYTE cc2;
  BYTE cc1_onair_mask;  // ORed into cc1 / cc2 for the bus's on-air request; 0: none
  BYTE cc2_onair_mask;
  BOOL create;          // the output is created at set-up
  BOOL program;         // a program bus: its re-entry is on PGMOUT whenever it carries a real source
};

// Per bus of a port record. The handler writes bmh, bml, onair_new, assigned_new and
// change_count; the task the rest.
struct BKDS7700_BUS_CTRL {
  MEMIDX output_index;          // WORD_NONE: no output
  BYTE bmh;                     // the bitmap bytes of the bus's last reply
  BYTE bml;
  BOOL onair_old;               // on air at the last pass
  BOOL onair_new;               // on air as last received
  BOOL assigned_old;            // a reply came, at the last pass
  BOOL assigned_new;            // a reply came since the bus's last request
  BOOL onpgm;                   // the re-entry input is on PGMOUT
  BOOL startup;                 // the next pass walks every bit
  DWORD change_count;           // changes received since the last pass
  MEMIDX reentry_input_index;   // WORD_NONE until made
  BOOL enabled;                 // the bus may be requested
};

struct BKDS7700_TX_BUFFER {
  BYTE buffer[BKDS7700_REQUEST_SIZE];
  WORD bytecount;
};

// The driver's part of a port record (the frame's part: bkds7700_frame.records).
struct BKDS7700_PORT {
  // Receiver.
  int _rx_upcount;              // index in _rx_byteloc of the next data byte
  int _rx_dncount;              // data bytes still to come in the current message
  std::atomic<int> _rx_timer;   // ms of silence left before processing (task counts down)
  int _rx_timeout;
  int _rx_bmh;
  int _rx_bml;
  int _rx_cc1;
  int _rx_cc2;
  int _rx_busidx;
  int _rx_byteloc[BKDS7700_MAP_SIZE];  // map byte numbers of the data bytes to come
  int _rx_bitcount;                    // entries in _rx_byteloc
  // Transmitter: a ring of requests, the buffer being sent.
  std::atomic<int> _tx_put;
  std::atomic<int> _tx_get;
  std::atomic<int> _tx_upcount;
  std::atomic<int> _tx_dncount;  // bytes of the current buffer still to send; -1 idle
  int _tx_interval;              // the "txtime" setting: kept and published only
  std::atomic<int> _port_state;  // bkds7700::PORT_STATE
  std::atomic<BOOL> _port_online;
  int _request_state;            // bkds7700::REQUEST_STATE
  BKDS7700_TX_BUFFER _tx_buf[BKDS7700_TX_BUFFERS];
  MAILBOX rx_rdy;                // wakes the task
  MAILBOX tx_rdy;                // posted when a reply's first byte arrives
  DWORD change_count;            // every change received since set-up
  WORD requested_bus;            // the bus whose plain request follows its on-air one; 156 none
  WORD oplist_handle;            // the Router output-list user; 8 none
  BKDS7700_BUS_CTRL bus_ctrl[BKDS7700_BUSES];
  MEMIDX input_ctrl[BKDS7700_INPUTS];  // each source's router input, WORD_NONE until made
  BYTE _rx_debug_buffer[BKDS7700_DEBUG_RING];  // received bytes while the port is the debug channel
  DWORD _rx_debug_put;
};

extern BKDS7700_PORT bkds7700_port[BKDS7700_PORTS];
extern SWITCHER_FRAME bkds7700_frame;
extern DWORD bkds7700_port_bitmap;  // bit n: record n in use
// The two copies of every bus's map per record: byte i, bit j is source (15 - i) x 8 + j.
extern BYTE bkds7700_map_new[BKDS7700_PORTS][BKDS7700_BUSES][BKDS7700_MAP_SIZE];
extern BYTE bkds7700_map_old[BKDS7700_PORTS][BKDS7700_BUSES][BKDS7700_MAP_SIZE];
// Byte-wide counters of every step of the exchange and every error kind, wrapping; the
// debug console's "BKDS" row.
extern BYTE bkds7700_event[BKDS7700_EVENT_SIZE];

// ---- Bus and source vocabulary, the model and its processing (bkds7700_tables.cpp) ----

const BKDS7700_BUS_INFO& bkds7700_bus_info(WORD bus);
const char* bkds7700_bus_name(WORD bus);     // "" beyond the table
const char* bkds7700_source_name(WORD source);  // "" beyond the table
// The bus a reply's codes name (bit 7 of each ignored); BKDS7700_BUSES for none.
WORD bkds7700_bus_lookup(BYTE cc1, BYTE cc2);
// The record cleared as at set-up: every bus without output or re-entry, enabled and in
// start-up, every source uncached, both maps zeroed, the link state reset.
void bkds7700_record_clear(WORD record);
// The switcher model of the record's router built at set-up (BKDS7700_PORTS: the
// partner model, no record touched); takes the record's output-list user.
BOOL bkds7700_router_setup(MEMIDX router, WORD record);
// The bus's output, re-entry input and signal, each made where missing; the re-entry
// input, WORD_NONE when the router has no name.
MEMIDX bkds7700_reentry_create(WORD record, WORD bus);
BOOL bkds7700_signal_create(const char* router_name, const char* reentry_name);
// One processing pass over the new maps (the port task, under the port's lock).
void bkds7700_table_process(WORD record);

// ---- Driver-table operations: row 24 ----
BOOL bkds7700_init();
BOOL bkds7700_setup(LPORT lport, DWORD address1, DWORD address2, const char* format, WORD model, DEVIDX device_index,
                    BOOL first_device);
BOOL bkds7700_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
BOOL bkds7700_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL bkds7700_remote_setup(WORD router_index);

// ---- The link (bkds7700.cpp) ----
DWORD bkds7700_task(void* user);
// One turn of the port task.
void bkds7700_turn(LPORT lport);
void bkds7700_interrupt(WORD lport, WORD interrupt_type, void* user_data);
// One received byte through the receive machine (the handler's work after its read).
void bkds7700_receive(WORD record, BYTE byte);
void bkds7700a_paramset_fnc(LPORT lport, const char* str);
// The next request into `buffer` (4 bytes); its length, 0 for none.
WORD bkds7700_build_request(WORD record, BYTE* buffer, BOOL onair);
// Empties the transmit ring, switches transmit events off and takes the port offline.
void bkds7700_link_reset(WORD record);
