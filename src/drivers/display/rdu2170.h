// The RDU-2170 driver: driver-table row RDU2170 (107), displays of type SD_RDU_2170.
//
// Per logical port: the list of displays (background-refresh order), the changed, new
// and removed lists, a port task and a transmit task, a direct-text buffer. The first
// display of a port brings its serial line up (line, LED, transmit buffer, entry in
// the driver's comm-port list, both tasks); the last removal takes all of it down.
// The tally engine evaluates the displays itself and walks the listed ports with the
// port iterator (rdu2170_port_lock / rdu2170_port_unlock).
//
// Dialect: the display message language with one line per display, a "#" character
// mode, AF(-n) fonts, a default colour %170C, %Z as end, the system-wide intensity, a
// box defined by the display's command variable "DE" and its ID form.
//
// Transmit path: one 1,024-byte buffer per port from a pool of ten; sending starts
// with the first write while the writer may still append; bursts of at most 80 bytes
// with 10 ms between them (the count carries over between messages); 0xFE pauses
// 160 ms, 0xFD pauses 1 ms; a direct write appends and sends at once in one burst.
//
// Locks, in order: the comm-port-list lock, the port lock (comm lock of row 107),
// cs_removed_rdu / cs_direct_text → cs_changed_rdu / cs_device_list / cs_new_rdu,
// then cs_tx and the status-device locks. The serial event handler takes no lock.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "comm/comm_driver.h"
#include "comm/comm_model.h"
#include "drivers/common/tx_pool.h"
#include "drivers/umd/rdu_msg.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "queue/queue.h"
#include "statdev/statdev.h"

namespace rdu2170 {

constexpr WORD RDU2170_PORTS = 13;          // logical serial ports 0-12
constexpr WORD RDU2170_MODEL = 107;         // driver-table row
constexpr WORD RDU2170_TXBUFFERS = 10;
constexpr WORD RDU2170_TXBUFFER_NONE = 10;
constexpr WORD RDU2170_TXBUFFER_SIZE = 1024;
constexpr WORD RDU2170_TXBUFFER_USABLE = 1023;
constexpr WORD RDU2170_REMOVE_SLOTS = 256;
constexpr WORD RDU2170_ADDRESS_SIZE = 29;   // address texts: at most 28 characters
constexpr WORD RDU2170_DIRECT_TEXT_MAX = 49;
constexpr WORD RDU2170_NO_NODE = 0xFFFF;
constexpr WORD RDU2170_INFO_MARKER = 0xAAAA;
constexpr WORD RDU2170_BURST_MAX = 80;      // bytes without a pacing pause
constexpr DWORD RDU2170_PACE_MS = 10;
constexpr DWORD RDU2170_PAUSE_LONG_MS = 160;
constexpr DWORD RDU2170_OPEN_WAIT_MS = 500;
constexpr BYTE RDU2170_PAUSE_LONG = 0xFE;
constexpr BYTE RDU2170_PAUSE_SHORT = 0xFD;
constexpr WORD RDU2170_EVENT_COUNTERS = 64;

// Transmit states.
enum RDU2170_TX_STATE : int {
  RDU2170_TX_IDLE = 0,        // the buffer is free, tx_open holds its token
  RDU2170_TX_OPEN = 1,        // a writer holds the buffer; nothing is waiting to go
  RDU2170_TX_START = 2,       // bytes written, a burst is to be started
  RDU2170_TX_SENDING = 3,
  RDU2170_TX_PAUSE_LONG = 4,
  RDU2170_TX_PAUSE_SHORT = 5,
  RDU2170_TX_BURST_DONE = 6,
};

// Box words in the display's information words 3-9 (words 0-2: the registration).
constexpr WORD RDU2170_BOX_INFO = 3;
enum RDU2170_BOX_WORD : WORD { BOX_START, BOX_TOP, BOX_END, BOX_BOTTOM, BOX_DEFINED, BOX_RESEND, BOX_SENT, BOX_WORDS };

struct RDU2170_PORT {
  MAILBOX rdy;          // wakes the port task
  MAILBOX startup;      // never posted; the start-up wait steps on it
  MAILBOX tx_task_rdy;  // wakes the transmit task
  MAILBOX tx_open;      // the transmit token: full while the buffer is free
  MAILBOX tx_delay;     // never posted
  std::atomic<TASKHDL> task_no{TASK_NONE};
  std::atomic<TASKHDL> tx_task_no{TASK_NONE};
  std::atomic<bool> stop{false};     // asks the port task to end
  std::atomic<bool> tx_stop{false};  // asks the transmit task to end
  QUEUE_START changed_rdu;   // cs_changed_rdu
  QUEUE_START new_rdu;       // cs_new_rdu
  QUEUE_START device_list;   // cs_device_list
  std::deque<WORD> removed_rdu;  // remove slots; cs_removed_rdu
  WORD sdv_queue_user[4];    // new, changed, (unused), devices
  BOOL users_allocated;
  WORD port_intensity;       // cs_direct_text; 255 at start
  DIRECT_TEXT_CTL rdu_direct_text;  // cs_direct_text
  short rdu_holdoff_time;    // cs_changed_rdu
  short rdu_startup_time;    // cs_startup
  WORD comled_handle;        // COMLED_NO_HANDLE none
  WORD comm_port_lookup = RDU2170_NO_NODE;  // node in comm_port_list; RDU2170_NO_NODE none
  WORD comm_port_next = RDU2170_NO_NODE;    // the node after it there; RDU2170_NO_NODE last
  std::atomic<WORD> clock_refresh_count{0};
  std::atomic<bool> clock_refresh_update{false};
  std::recursive_mutex cs_new_rdu, cs_changed_rdu, cs_startup, cs_direct_text, cs_device_list;
  // Transmit path. cs_tx guards tx_put, the state changes outside a burst and the
  // start of bursts; during a burst the event handler alone moves tx_get,
  // tx_bytecount and tx_count.
  std::mutex cs_tx;
  WORD txbuf_index;
  std::atomic<int> tx_get{0};
  std::atomic<int> tx_put{0};
  std::atomic<int> tx_bytecount{0};
  std::atomic<int> tx_state{0};
  std::atomic<int> tx_count{0};  // bytes sent since the last pacing pause
  bool tx_closed;                // the writer has closed the buffer
};

extern RDU2170_PORT rdu2170_port[RDU2170_PORTS];
// The transmit buffers; the names below are its parts.
extern TX_POOL<RDU2170_TXBUFFERS, RDU2170_TXBUFFER_SIZE> rdu2170_tx_pool;
extern BYTE (&rdu2170_txbuffer)[RDU2170_TXBUFFERS][RDU2170_TXBUFFER_SIZE];
extern WORD (&txbuffreelist)[RDU2170_TXBUFFERS];
extern WORD& txbuftop;
extern char rdu_remove_request_list[RDU2170_REMOVE_SLOTS][RDU2170_ADDRESS_SIZE];
extern WORD rduremfreelist[RDU2170_REMOVE_SLOTS];
extern WORD rduremtop;
extern std::recursive_mutex cs_removed_rdu;
// Ports with a buffer and a line, in set-up order. Changed only under its lock
// (rdu_cpl_hdl), by rdu2170_port_list_append / _remove, which also keep each port's
// node and successor, so that the tally walk reads the order without the queue pool.
extern QUEUE_START comm_port_list;
extern WORD rdu_cpl_hdl;            // its lock; 0xFFFF none
extern BYTE rdu2170_event[RDU2170_EVENT_COUNTERS];  // debug page counters (none counted)
extern const WORD rdu2170_maxchar;  // 46
extern const WORD rdu2170_delay;    // 1 ms

// Points where tests hold the driver (null: none). `walk_locked`: the port iterator
// has taken a port's lock for its caller.
struct RDU2170_SEAMS {
  void (*walk_locked)(LPORT logical_port);
};
extern RDU2170_SEAMS rdu2170_seams;

// ---- Start and end ----

BOOL rdu2170_init();
// Ends every port's tasks and the timer task and takes the ports down (program end
// and tests); rdu2170_init may follow.
void rdu2170_shutdown();

// ---- Driver-table operations ----

BOOL rdu2170_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL rdu2170_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
void rdu2170_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);

// ---- Calls of the status-device core and the tally engine ----

void rdu2170_change_post(SDVIDX statdev_index);
BOOL rdu2170_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text);
BOOL rdu2170_port_lock(WORD* lport, WORD* current, WORD* next);
BOOL rdu2170_port_unlock(WORD lport, WORD* current, WORD* next);

// ---- Inner steps (exposed for tests) ----

void rdu2170_new_post(SDVIDX statdev_index);
// Lists / unlists a port in comm_port_list (its lock held); FALSE when the queue
// pool has no node left, or the port is not listed.
BOOL rdu2170_port_list_append(LPORT logical_port);
BOOL rdu2170_port_list_remove(LPORT logical_port);
BOOL rdu_remove_request(SDVIDX statdev_index);
BOOL rdu_remove_execute(LPORT logical_port);
// One pass of the port task's main loop work after its wait (tests drive it).
DWORD rdu2170_task(void* ptr);

// ---- Transmit path ----

BOOL rdu2170_tx_pool_init();
void rdu2170_buffer_open(LPORT logical_port);
WORD rdu2170_buffer_write(LPORT logical_port, const char* buffer, WORD length);
void rdu2170_buffer_close(LPORT logical_port);
// The caller holds cs_tx on an open buffer.
WORD rdu2170_buffer_write_direct(LPORT logical_port, const char* buffer, WORD length);
DWORD rdu2170_tx_task(void* ptr);
void rdu2170_intpt(WORD logical_port, WORD interrupt_type, void* user_data);
// Waits until the port's transmit path has sent everything written to it and the line
// has taken it, at most the line time of what is left plus its pauses and pacing
// (comasync_tx_drain). TRUE when idle. Holds no lock of the caller's: call it with the
// port's locks released.
BOOL rdu2170_tx_drain(LPORT logical_port);
// Starts / stops the port's transmit task.
BOOL rdu2170_tx_task_start(LPORT logical_port);
void rdu2170_tx_task_stop(LPORT logical_port);

// ---- Dialect ----

WORD rdu_message_output(WORD logical_port, SDVIDX statdev_index, BOOL background, BOOL sync);
BOOL rdu_id_output(WORD logical_port, SDVIDX statdev_index, BOOL delay, BOOL startup);
WORD rdu_zero_id_output(const char* address);
WORD format_rdu_address(char* buffer, WORD buffer_size, char* address);
// The start-up ID reset; the bytes written.
WORD rdu2170_id_reset_output(WORD logical_port);
extern const char rdu2170_id_reset_text[];

// The display-code test: keyword directly followed by "(", ")" within 30 characters
// before the end of the text; numeric: only digits and "-" before it (another
// character prints the debug line and fails).
BOOL check_function_text(const char* buffer, const char* str, BOOL numeric);

// Pure pieces of the composer (no port, no device), for tests, the fuzz target and
// the benchmark.
struct RDU2170_ITEMS {
  BYTE items[256];
  WORD length;
  bool colour;     // the text has a colour code
  BYTE last_font;  // the argument of the last AF code
};
// Parses a result text into items (clock names resolved by get_clock_index_byte).
void rdu2170_parse(const char* text, RDU2170_ITEMS* out);
// Renders items as content ("%1S", "%170C" unless coloured, the items), without
// clocks (FC items select nothing, FB items write their byte). The bytes written.
WORD rdu2170_render(const RDU2170_ITEMS& items, char* buffer, WORD buffer_size);
struct RDU2170_BOX {
  WORD w[BOX_WORDS];
};
// Reads a "DE" command-variable text into a box (defined set or everything 0).
void rdu2170_box_read(const char* text, RDU2170_BOX* box);


extern const DRIVER_DESC rdu2170_driver;  // RDU-2170 displays: how the lower areas reach it (comm/comm_driver.h)
}  // namespace rdu2170
