// Kaleido multiviewers over serial (row KLDOHDLR, model 97): status devices of type 6,
// each one window ("W1"-"W16", "I1"-"I16") of one layout of the multiviewer on its
// port. Up to 4 serial ports at a time, each with a controller record (index 0-3), a
// port task (kldo_task) that alone sends, and one output "COM%02d" on the driver's
// internal router, whose routed input names the layout the multiviewer shows.
//
// Frames are STX, a text command of 1-124 bytes, two hexadecimal checksum digits and
// EOT, answered with ACK or NAK; SYN is the one-byte sync. The receive handler runs on
// the serial callback thread, the rest on the port task, set-up and removal.
//
// Locks: the comm-port write lock (model 97) around set-up, removal and the task's
// layout work, its read lock around the task's sending of changes and refreshes;
// inside them cs_direct_text, then cs_changed_dspy, then the status device's lock;
// cs_tx around the building of a frame. The removal pool's lock holds the status
// device's lock inside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "comm/comm_driver.h"
#include "comm/comm_model.h"
#include "drivers/multiviewer/mv_layout.h"
#include "drivers/multiviewer/mv_remove_pool.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "queue/queue.h"

namespace kldo {

constexpr WORD RM_KLDOHDLR = 97;
constexpr WORD KLDO_PORTS = 4;     // controllers
constexpr WORD KLDO_NO_PORT = 4;   // kldo_port_index: none
constexpr WORD KLDO_LPORTS = 13;   // logical ports 0-12
constexpr WORD KLDO_BUFFER_SIZE = 128;
constexpr WORD KLDO_RX_SLOTS = 16;
constexpr WORD KLDO_PAYLOAD_MAX = 124;      // what a 128-byte frame holds
constexpr WORD KLDO_TEXT_SIZE = 300;        // window text buffer
constexpr WORD KLDO_TEXT_MAX = 299;
constexpr WORD KLDO_REMOVE_TEXT_MAX = 112;  // larger windows are not blanked
constexpr WORD KLDO_BLANK_WIDTH = 35;
constexpr WORD KLDO_EVENT_SIZE = 128;
constexpr const char* KLDO_DEFAULT_FORMAT = "38400/8/n/1";
constexpr const char* KLDO_ROUTER_PREFIX = "KALEIDO";

constexpr BYTE KLDO_STX = 0x02;
constexpr BYTE KLDO_EOT = 0x04;
constexpr BYTE KLDO_ACK = 0x06;
constexpr BYTE KLDO_NAK = 0x15;
constexpr BYTE KLDO_SYN = 0x16;

// Results of the transmitter (COMERR).
constexpr DWORD KLDO_ERR_NO_ANSWER = 0x800;
constexpr DWORD KLDO_ERR_NOT_SENT = 0x20000;

// Nominal waits (scaled through multiviewer_ms).
constexpr DWORD KLDO_ANSWER_MS = 1000;
constexpr LONG KLDO_LINK_MS = 4000;
constexpr LONG KLDO_LINK_START_MS = 10000;
constexpr short KLDO_STARTUP_MS = 20000;
constexpr short KLDO_STARTUP_STEP_MS = 250;
constexpr short KLDO_STARTUP_LATE_MS = 1000;  // what a crosspoint change leaves at least
constexpr DWORD KLDO_PEND_MS = 250;
constexpr DWORD KLDO_LINK_FLOOR_MS = 500;  // the shortest window the link monitor takes
constexpr DWORD KLDO_REFRESH_PAUSE_MS = 100;
constexpr LONG KLDO_HOLDOFF_MS = 1000;
constexpr DWORD KLDO_DRAIN_MS = 20;
constexpr WORD KLDO_REFRESH_BATCH = 5;
constexpr WORD KLDO_SWITCH_TRIES = 3;
constexpr WORD KLDO_CHANGE_TRIES = 3;

// Transmitter states (_tx_state).
constexpr WORD KLDO_TX_IDLE = 0;
constexpr WORD KLDO_TX_SENDING = 1;
constexpr WORD KLDO_TX_SENT = 2;
constexpr WORD KLDO_TX_ACKD = 3;
constexpr WORD KLDO_TX_NAKD = 4;
constexpr WORD KLDO_TX_UNEXPECTED = 5;

enum KLDO_ONLINE_STATE : int {
  KLDO_OLS_IDLE = 0,
  KLDO_OLS_WENT_OFFLINE = 1,
  KLDO_OLS_WENT_ONLINE = 2,
  KLDO_OLS_ONLINE = 3,
};

// Positions of kldo_event (wrapping byte counters).
enum KLDO_EVENT_NO : WORD {
  KLDO_EV_SENT = 0,       // frames sent
  KLDO_EV_ACKD = 1,       // frames and syncs acknowledged
  KLDO_EV_NAKD = 2,       // frames and syncs refused
  KLDO_EV_TIMEOUT = 3,    // no answer in time
  KLDO_EV_RX_GOOD = 4,    // frames received and acknowledged
  KLDO_EV_RX_BAD = 5,     // frames received with a bad checksum
  KLDO_EV_RING_FULL = 6,  // frames dropped at a full ring
  KLDO_EV_SYNC = 7,       // syncs sent
};

// One controller (a served serial port).
struct tag_kldo_ctrl {
  BYTE txbuffer[KLDO_BUFFER_SIZE] = {};
  BYTE rxbuffer[KLDO_RX_SLOTS][KLDO_BUFFER_SIZE] = {};
  MV_LAYOUT_TABLE lt;
  MEMIDX router_output = 0xFFFF;
  std::atomic<int> online_state{KLDO_OLS_IDLE};
  WORD sdv_queue_user[4] = {8192, 8192, 8192, 8192};
};

// The serial link state of one logical port (the transmitter and the receiver share
// it without a lock; the kldo_tx_ack mailbox is their handshake).
struct tag_kldo_link {
  std::atomic<WORD> _tx_get{0};
  std::atomic<WORD> _tx_put{0};
  std::atomic<WORD> _tx_state{KLDO_TX_IDLE};
  std::atomic<WORD> _tx_substate{0};
  std::atomic<WORD> _rx_get{0};
  std::atomic<WORD> _rx_put{0};
  std::atomic<WORD> _rx_put2{0};
  WORD _rx_handle = 0;
  WORD _rx_state = 0;
  WORD _rx_bytecount = 0;
  WORD _rx_checksum = 0;
  BYTE _rx_accum = 0;
};

// Per logical port.
struct tag_kldo_port {
  std::recursive_mutex cs_changed_dspy;
  std::recursive_mutex cs_startup;
  std::recursive_mutex cs_direct_text;
  std::recursive_mutex cs_tx;
  std::recursive_mutex cs_online_state;
  QUEUE_START changed_dspy = {0xFFFF, 0xFFFF};
  std::atomic<LONG> holdoff_time{0};
  short startup_time = KLDO_STARTUP_MS;
  WORD comled_handle = 0xFFFF;
  // The serial port opened at the set-up of the port's first window, and with it the
  // link monitor taken (under the port's write lock). A port whose line never opened
  // (no serial card, the line not there) is served all the same, on no line.
  bool line_open = false;
  // The windows set up on the port while it is open (under the port's write lock): the
  // port goes down with the last of them, whatever other model's device the binding
  // still holds on the line.
  std::vector<SDVIDX> windows;
  MAILBOX kldo_rdy = {};
  MAILBOX kldo_tx_ack = {};
  MAILBOX kldo_startup = {};
};

extern tag_kldo_ctrl kldo_ctrl[KLDO_PORTS];
extern tag_kldo_link kldo_link[KLDO_LPORTS];
extern tag_kldo_port kldo_port[KLDO_LPORTS];
extern WORD kldo_port_index[KLDO_LPORTS];
extern std::atomic<TASKHDL> kldo_task_no[KLDO_LPORTS];
extern std::atomic<DWORD> changed_dspy_port;
extern WORD kldoportfreelist[KLDO_PORTS];
extern WORD kldoporttop;
extern MEMIDX kldo_router_index;
extern WORD kldo_cpl_hdl;
extern MV_REMOVE_POOL kldo_remove_pool;
extern BYTE kldo_event[KLDO_EVENT_SIZE];
extern const BYTE kaleido_colour_map[16];

// ---- Driver-table operations ----

BOOL kldo_init();
BOOL kldo_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL kldo_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
void kldo_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);
void kldo_prelock(BOOL lock);

// ---- Layout operations (status-device core; kldo_port is a controller index) ----

void kldo_ctrl_lockw(WORD kldo_port);
void kldo_ctrl_unlockw(WORD kldo_port);
BOOL kldo_layout_name_insert(WORD kldo_port, const char* name, WORD* layout_index);
void kldo_layout_name_delete(WORD kldo_port, WORD layout_index);
WORD kldo_layout_queue(WORD kldo_port, WORD layout_index, SDVIDX statdev_index);
WORD kldo_layout_unqueue(WORD kldo_port, WORD layout_index, WORD qindex);
BOOL kldo_default_display_insert(WORD kldo_port, SDVIDX statdev_index, WORD* layout_index, WORD* qindex);
WORD kldo_default_display_delete(WORD kldo_port, WORD qindex);

// The port iterator pair (the tally engine's general pass, the debug dumps).
BOOL kldo_port_lock(LPORT* lport, WORD* current, WORD* next);
BOOL kldo_port_unlock(LPORT lport, WORD* current, WORD* next);

// The controller of a logical port, null when none.
tag_kldo_ctrl* kldo_ctrl_of(LPORT logical_port);
// Defines the port's output on the internal router.
void kaleido_router_output_create(LPORT logical_port);

// ---- Link, commands and window output ----

// A link-monitor window of `nominal_ms`, scaled, never below KLDO_LINK_FLOOR_MS.
DWORD kldo_link_window(LONG nominal_ms);

DWORD _kldo_buffer_write(LPORT logical_port, const char* buffer, WORD length, int line, const char* filename);
#define kldo_buffer_write(lport, buffer, length) kldo::_kldo_buffer_write((lport), (buffer), (length), __LINE__, __FILE__)
DWORD kldo_sync_write(LPORT logical_port);
void kldo_intpt(WORD logical_port, WORD interrupt_type, void* user_data);
// Clears the port's transmit positions and state.
void kldo_link_reset(LPORT logical_port);

// What the conversion of a result text found.
struct KLDO_CONVERSION {
  WORD text_colour = 2;  // system colour indices
  WORD background = 0;
  bool tally = false;
  bool parse_error = false;
  WORD length = 0;       // characters of the window text
};
// Converts a result text into the window text (out: KLDO_TEXT_SIZE bytes).
KLDO_CONVERSION kldo_convert(const char* src, char* out);
// The window commands of a converted text, each formatted into its own buffer
// (KLDO_BUFFER_SIZE bytes): WT, IX and IT when background (IT with the tally flag),
// then TC, TB and SX; the SX text is cut to `size` and to what the SX payload holds.
// How many commands were formatted; their lengths into lengths.
WORD kldo_window_commands(WORD window_id, const KLDO_CONVERSION& c, const char* text, WORD size, BOOL background,
                          char (*commands)[KLDO_BUFFER_SIZE], WORD* lengths);
BOOL dspy_message_output(WORD logical_port, SDVIDX statdev_index, WORD retry, BOOL background);

// ---- Port task, changes, removals and layouts ----

DWORD kldo_task(void* ptr);
void kldo_change_post(SDVIDX statdev_index);
void kldo_new_post(SDVIDX statdev_index);
void kldo_change_cancel(LPORT logical_port);
BOOL kldo_busy();
void kldo_new_device();
void dspy_remove_init();
BOOL dspy_remove_request(SDVIDX statdev_index);
BOOL dspy_remove_execute(LPORT logical_port);
// Sends every waiting removal command of the port (each once, its answer ignored);
// how many were sent.
WORD dspy_remove_flush(LPORT logical_port);
BOOL kaleido_current_layout_check(WORD logical_port);
void kaleido_layout_switch_check(WORD logical_port);
DWORD kaleido_sync_check(WORD logical_port);
void kaleido_comled_callback(LPORT logical_port, WORD status);
void kldo_variable_hdlr(WORD type, char* str);

// ---- Console text ----

WORD kaleido_text_copy(PPORT port, char* dst, const char* src, WORD dst_length);


extern const DRIVER_DESC kldo_driver;  // Kaleido serial: how the lower areas reach it (comm/comm_driver.h)
}  // namespace kldo
