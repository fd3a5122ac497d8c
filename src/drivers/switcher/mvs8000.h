// The MVS-8000 and MVS-8000X production switcher readers (rows 28 "MVS8000" and 65
// "MVS8000X"): two builds of one design over the serial switcher frame. The unit polls
// the switcher bus by bus over a 38400/8/o/1 line with length-byte frames, decodes each
// status reply onto the switcher model (one predefined router output per bus, sources
// as router inputs; the X build adds re-entry inputs and high tally on its main buses),
// and writes names computed by tally expressions onto the switcher's source buttons.
//
// The link: the port's serial handler (mvs_interrupt) frames received messages into a
// 16-slot ring and empties a 4-slot transmit ring; the port task drains the receive
// ring, paces the status requests (a back-to-back start-up sweep, then one request
// 500 ms after each matching reply), recovers an offline link with a break and 0x30,
// and sends button names. 0x84 acknowledges a break or a name, 0x85 refuses it.
//
// One implementation serves both builds; MVS_BUILD holds what differs (counts, frame
// layout, the task's habits). The row operations (mvs8000_*, mvs8000x_*) pick their
// build. Threads: set-up, removal and the Router's I/O events run in the configuration
// context, the handler on the serial callback task, the `change` slot on the tally
// task, everything else on the port task. Words both the handler and the task write
// are atomics; the ring indices each have one writer.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "comm/comm_model.h"
#include "drivers/switcher/switcher_frame.h"
#include "exec/exec.h"
#include "queue/queue.h"
#include "qmx_types.h"
#include "tally/exp.h"

constexpr WORD RM_MVS8000 = 28;
constexpr WORD RM_MVS8000X = 65;
constexpr WORD MVS_PORTS = 8;              // port records per build; also "no record"
constexpr WORD MVS8000_BUSES = 111;
constexpr WORD MVS8000X_BUSES = 221;
constexpr WORD MVS_BUSES_MAX = 221;
constexpr WORD MVS8000_SOURCES = 128;
constexpr WORD MVS8000X_SOURCES = 310;
constexpr WORD MVS_SOURCES_MAX = 310;
constexpr WORD MVS8000_BUTTONS = 80;
constexpr WORD MVS8000X_BUTTONS = 310;
constexpr WORD MVS_BUTTONS_MAX = 310;
constexpr int MVS_RX_SLOTS = 16;
constexpr int MVS_RX_SIZE = 32;            // data bytes of a message at most
constexpr int MVS_TX_SLOTS = 4;
constexpr int MVS_TX_SIZE = 22;            // bytes of a frame at most
constexpr WORD MVS_NAME_SIZE = 17;         // a button name: 16 characters
constexpr WORD MVS_LABEL_LENGTH = 21;      // label characters an evaluation reads
constexpr const char* MVS_FORMAT = "38400/8/o/1";
constexpr LONG MVS_LED_MS = 6000;
constexpr LONG MVS_COMM_TIMEOUT_MS = 6000;
constexpr LONG MVS_REPLY_PACE_MS = 500;
constexpr LONG MVS_OTHER_PACE_MS = 2000;
constexpr LONG MVS_NULL_TIMER_MS = 30000;
constexpr DWORD MVS_TX_WAIT_MS = 2000;
constexpr DWORD MVS_BREAK_WAIT_MS = 750;
constexpr DWORD MVS_TASK_WAIT_MS = 100;
constexpr DWORD MVS_BREAK_HOLD_MS = 10;
constexpr DWORD MVS_GAP_MS = 2;            // a longer pause inside a message abandons it
constexpr WORD MVS_CREDIT = 3;
constexpr int MVS_FLAG_SIMULATE = 47;      // "F - Simulate network"
constexpr BYTE MVS_ACK = 0x84;
constexpr BYTE MVS_NAK = 0x85;
constexpr BYTE MVS_BREAK_BYTE = 0x30;

constexpr WORD MVS8000_EVENT_SIZE = 128;
// Event counters of both builds (wrapping bytes, read by the debug console only).
extern BYTE mvs8000_event[MVS8000_EVENT_SIZE];

enum MVS_RX_STATE : int { MVS_RXS_IDLE = 0, MVS_RXS_RXMSG = 1 };
enum MVS_TX_STATE : int { MVS_TXS_IDLE = 0, MVS_TXS_BRK = 1, MVS_TXS_NAME = 2 };

// How a bus's messages are decoded.
enum MVS_BUS_KIND : BYTE { MBK_NONE = 0, MBK_TALLY = 1, MBK_XPT = 2, MBK_FM = 3 };

struct MVS_RXBUFFER {
  WORD bytecount;
  BYTE buffer[MVS_RX_SIZE];
};
struct MVS_TXBUFFER {
  WORD bytecount;
  BYTE buffer[MVS_TX_SIZE];
};

struct MVS_BUS_CTRL {
  MEMIDX output_index;         // WORD_NONE: no output
  MEMIDX reentry_input_index;  // X build: the bus's re-entry input
  WORD available;              // request credit 0-3
};

struct MVS_INPUT_CTRL {
  MEMIDX input_index[2];       // the source's router input (MVS8000: [0] plain, [1] crosspoint name)
  BOOL startup;                // X build: the button of this number has not been sent yet
  HASH_HDL variable_handle[2]; // short and long variable tables of the button of this number
};

struct MVS_BUTTON_CTRL {
  MEMIDX input_index;          // WORD_NONE: no button
  char name[MVS_NAME_SIZE];    // the last evaluated name, cut to 16
};

// A queue of buttons, each at most once, linked through the button numbers.
struct MVS_BUTTON_QUEUE {
  WORD head;
  WORD tail;
  WORD next[MVS_BUTTONS_MAX];
  WORD prev[MVS_BUTTONS_MAX];
  bool queued[MVS_BUTTONS_MAX];
};

// A port record. Ring indices: the handler writes rx_put1/rx_put2 and the transmit
// cursor (tx_get, tx_upcount, tx_dncount once started); the task writes rx_get and
// tx_put. The queues are guarded by queue_lock, held around each single operation.
struct MVS_PORT {
  // Receive ring.
  int rx_put1;
  std::atomic<int> rx_put2;
  std::atomic<int> rx_get;
  int rx_upcount;
  int rx_dncount;
  // Transmit ring.
  std::atomic<int> tx_put;
  std::atomic<int> tx_get;
  std::atomic<int> tx_upcount;
  std::atomic<int> tx_dncount;  // -1: transmitter idle
  std::atomic<bool> port_online;
  std::atomic<bool> port_online_event;
  std::atomic<int> rx_state;
  std::atomic<int> tx_state;
  // Set by the task, done by the handler at its next event: both rings emptied.
  std::atomic<bool> ring_reset;
  LONG rx_null_timer;           // X build: ms left on the null-message timer
  LONG rx_null_timer_gtick;
  MVS_TXBUFFER tx_buffer[MVS_TX_SLOTS];
  MVS_RXBUFFER rx_buffer[MVS_RX_SLOTS];
  DWORD rx_character_time;      // switcher_time.now_ms of the last received byte
  DWORD rx_char_timeout_event;  // messages abandoned on a gap
  MAILBOX rx_rdy;
  MAILBOX tx_rdy;
  MAILBOX chg_rdy;              // X build
  WORD requested_bus;           // bus count: none
  WORD startup_bus_count;       // 0xFFFF: sweep not started
  WORD oplist_handle;           // output-iteration cursor, 8 none
  MVS_BUS_CTRL bus_ctrl[MVS_BUSES_MAX];
  MVS_INPUT_CTRL input_ctrl[MVS_SOURCES_MAX];
  MVS_BUTTON_CTRL button_ctrl[MVS_BUTTONS_MAX];
  MVS_BUTTON_QUEUE button_def_queue;
  MVS_BUTTON_QUEUE button_upd_queue;
  MVS_BUTTON_QUEUE button_tx_queue;
  WORD current_button;          // background-refresh cursor: a button of the def queue, or WORD_NONE
  std::mutex queue_lock;
  QUEUE_START init_fnc_queue;   // router I/O events for the task (parameter-buffer nodes)
  std::atomic<WORD> evaluation_request;  // general re-evaluations not yet served
  std::thread::id thread_id;    // the port task's thread
  // The task's timers and counters.
  LONG tx_timer;
  LONG tx_timer_stamp;
  LONG rx_timer;
  LONG rx_timer_stamp;
  DWORD cycle_count;
  WORD router_registered;       // the router whose port index was registered (WORD_NONE none)
};

// What differs between the two builds.
struct MVS_BUILD {
  WORD model;
  const char* name;             // "MVS8000" / "MVS8000X"
  bool x;                       // the MVS-8000X build
  WORD buses;
  WORD sources;
  WORD buttons;
  SWITCHER_FRAME* frame;
  MVS_PORT* ports;              // [MVS_PORTS]
};
extern const MVS_BUILD mvs8000_build;
extern const MVS_BUILD mvs8000x_build;
extern MVS_PORT mvs8000_port[MVS_PORTS];
extern MVS_PORT mvs8000x_port[MVS_PORTS];
extern SWITCHER_FRAME mvs8000_frame;
extern SWITCHER_FRAME mvs8000x_frame;

// Settings, shared by every port of a build; any port's parameter string changes them.
struct MVS_SETTINGS {
  BOOL button_background_enable;  // BtnBackground (1)
  BOOL break_background_enable;   // BrkBackground, MVS8000 only (0)
  BOOL null_message_detect;       // DetectNullMsg, X only (0)
  BOOL name_request_enable;       // NameRx (0), published only
  BOOL background_enable;         // Background (1), published only
  BOOL extension;                 // Extension (0), published only
  BOOL use_xpt_buses;             // XptTally, MVS8000 only (1), published only
  LONG online_request_period;     // PollSpeed (200), published only
  LONG offline_request_period;    // RequestSpeed (100), published only
  LONG offline_wait_period;       // RxTimeout in s, stored in ms (30000), published only
};
extern MVS_SETTINGS mvs8000_settings;
extern MVS_SETTINGS mvs8000x_settings;
MVS_SETTINGS& mvs_settings(const MVS_BUILD& b);

// ---- Bus tables (mvs8000_tables.cpp) ----

struct MVS_BUS {
  char name[12];
  BYTE tx[4];        // length L, then L request bytes
  BYTE rx[4];        // length L, then the reply's L leading bytes (L 0: never requested)
  MVS_BUS_KIND kind;
  bool request;
  bool xpt;          // MVS8000: source numbers are crosspoint numbers
  bool reentry;      // X: the bus has a re-entry input and signal
  WORD main_bus;     // X: the main bus its high tally goes to; bus count = none
};
const MVS_BUS& mvs_bus(const MVS_BUILD& b, WORD bus);
// Source names: MVS8000 plain "1".."128" by source, crosspoint names by v - 1; X names.
const char* mvs_source_name(const MVS_BUILD& b, WORD source, bool xpt);
// X: tally-enable bit position (0-255) to source number.
WORD mvs8000x_tally_source(WORD bit);
// MVS8000: the labels of the device names "81".."128" (index n - 81).
const char* mvs8000_input_label(WORD n);
// The bus whose reply prefix begins the message, through the lookup tree; the bus count
// when none (with the unknown-bus debug line).
WORD mvs_bus_find(const MVS_BUILD& b, WORD record, const BYTE* buffer, WORD length);

// ---- Decoding (mvs8000_decode.cpp) ----

// Decodes one message (the bytes after the length byte); returns its bus, or the bus
// count when no bus matches.
WORD mvs_status_process(const MVS_BUILD& b, WORD record, const BYTE* buffer, WORD length);
MEMIDX mvs_input_create(const MVS_BUILD& b, WORD record, WORD bus, WORD source);
BOOL mvs_router_setup(const MVS_BUILD& b, WORD record, MEMIDX router);

// ---- The link (mvs8000_link.cpp) ----

// The record's receive machine, one byte (what the handler does on a received byte;
// `error` drops it).
void mvs_rx_byte(const MVS_BUILD& b, WORD record, BYTE byte, bool error);
// The handler's transmitter-ready step.
void mvs_tx_ready(const MVS_BUILD& b, WORD record);
BOOL mvs_tx_write(const MVS_BUILD& b, LPORT lport, WORD bytecount, const BYTE* wpt);
void mvs_send_break(const MVS_BUILD& b, WORD record);
// One pass of the port task.
void mvs_task_pass(const MVS_BUILD& b, WORD record);
// The record's task state at the task's start: timers, counters, the calling thread.
void mvs_task_start(const MVS_BUILD& b, WORD record);
void mvs_paramset(const MVS_BUILD& b, LPORT lport, const char* str);
WORD mvs_next_request_bus(const MVS_BUILD& b, WORD record);
void mvs_port_clear(const MVS_BUILD& b, WORD record);

// ---- Buttons (mvs8000_buttons.cpp) ----

void mvs_button_init(MVS_PORT& p);
BOOL mvs_button_queued(const MVS_BUTTON_QUEUE& q, WORD button);
// The buttons of a queue, in order (tests and the debug console).
WORD mvs_button_queue_list(MVS_PORT& p, const MVS_BUTTON_QUEUE& q, WORD* out, WORD max);
void mvs_button_create(const MVS_BUILD& b, WORD record, MEMIDX input);
void mvs_button_delete(const MVS_BUILD& b, WORD record, MEMIDX input);
BOOL mvs_button_evaluate(const MVS_BUILD& b, WORD record, MEMIDX input);
void mvs_evaluate(const MVS_BUILD& b, WORD record);
void mvs_button_refresh_all(const MVS_BUILD& b, WORD record);
void mvs_button_background_refresh(const MVS_BUILD& b, WORD record);
BOOL mvs_button_refresh_new(const MVS_BUILD& b, WORD record);
// Result bits: 1 sent, 2 answered, 4 (X) the button's first attempt.
WORD mvs_button_transmit_check(const MVS_BUILD& b, WORD record);
BOOL mvs_init_fnc(const MVS_BUILD& b, PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// One queued I/O event served; FALSE when none was queued.
BOOL mvs_init_fnc_check(const MVS_BUILD& b, WORD record);
void mvs_change(const MVS_BUILD& b, LPORT lport, MEMIDX index);
void mvs_single_button_evaluate(const MVS_BUILD& b, WORD port_idx, MEMIDX input);
// Whether the button routines run on the record's task; FATAL report otherwise.
bool mvs_on_task(const MVS_PORT& p);

// ---- Driver-table operations: rows 28 and 65 ----

BOOL mvs8000_init();
BOOL mvs8000_setup(LPORT lport, DWORD address1, DWORD address2, const char* format, WORD model, DEVIDX device_index,
                   BOOL first_device);
BOOL mvs8000_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
BOOL mvs8000_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL mvs8000_remote_setup(WORD router_index);
void mvs8000_change_fnc(LPORT lport, UNIT_TYPE type, MEMIDX index);
void mvs8000_single_button_evaluate(WORD port_idx, MEMIDX input_index);
void mvs8000_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
void mvs8000_paramset_fnc(LPORT logical_port, const char* str);
DWORD mvs8000_task(void* ptr);
WORD mvs8000_status_process(WORD port_idx, const BYTE* buffer, WORD length);

BOOL mvs8000x_init();
BOOL mvs8000x_setup(LPORT lport, DWORD address1, DWORD address2, const char* format, WORD model, DEVIDX device_index,
                    BOOL first_device);
BOOL mvs8000x_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
BOOL mvs8000x_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL mvs8000x_remote_setup(WORD router_index);
void mvs8000x_change_fnc(LPORT lport, UNIT_TYPE type, MEMIDX index);
void mvs8000x_single_button_evaluate(WORD port_idx, MEMIDX input_index);
void mvs8000x_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
void mvs8000x_paramset_fnc(LPORT logical_port, const char* str);
DWORD mvs8000x_task(void* ptr);
WORD mvs8000x_status_process(WORD port_idx, const BYTE* buffer, WORD length);

// Names the two builds share.
namespace mvs8000 {
BOOL tx_write(LPORT logical_port, WORD bytecount, const BYTE* wpt);
}
namespace mvs8000x {
BOOL tx_write(LPORT logical_port, WORD bytecount, const BYTE* wpt);
}
