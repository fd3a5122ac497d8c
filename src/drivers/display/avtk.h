// The Avitek multiviewer driver: driver-table row AVTKHDLR (114), status devices of
// type SD_RDU_AVTK. Each device is one window of the multiviewer, known by the six-digit
// serial number the status-device core derives from its address (`ipaddress`); a
// serial number ending in 99 is a clock window.
//
// The result text's RGB, AC and AF functions become the window's colours, tally lamps
// and font; the rest is the window's text. Commands, each ended by CR and sent alone:
//   "ZC 010203 label RRRGGGBBB"  "ZC 010203 border ..."  "ZC 010203 clk ..."
//   "ZT 010203 <lamp 1-3> <0|1>"  "ZX 010203 "<text>" <font>"
//   "ZL 010203 <transparency> <text colour> <label colour> "<text>""
// Foreground output sends only what changed since the last foreground output: the
// colours, lamps and font are kept in the device's info double words 2-7, the window's
// text in the driver's own window record (the device's result text is never written).
// The background cycle re-sends one command per second, walking each window through its
// seven steps (five for a clock window).
//
// Per logical port 0-12: a port task (start-up wait, changed / new / removed work,
// evaluations, parameters, background), a transmit task and the serial event handler;
// one 1,024-byte transmit buffer from a pool of ten. Transmission starts with the first
// write of a buffer. "AVTK:" parameter texts set pacing, the pause after each command,
// the transparency and the background refresh.
//
// Locks: the status-device port-list lock, then the port's comm-port lock (row 114),
// then cs_direct_text, cs_changed_rdu; cs_removed_rdu, cs_tx and avtk_window_lock
// innermost.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

#include "comm/comm_driver.h"
#include "comm/comm_model.h"
#include "drivers/common/tx_pool.h"
#include "drivers/umd/rdu_msg.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "queue/queue.h"
#include "statdev/statdev.h"

namespace avtk {

constexpr WORD AVTK_PORTS = 13;             // logical serial ports 0-12
constexpr WORD AVTK_MODEL = 114;            // driver-table row AVTKHDLR
constexpr WORD AVTK_TXBUFFERS = 10;
constexpr WORD AVTK_TXBUFFER_NONE = 10;
constexpr WORD AVTK_TXBUFFER_SIZE = 1024;
constexpr WORD AVTK_TXBUFFER_USABLE = 1023;
constexpr WORD AVTK_REMOVE_SLOTS = 512;
constexpr WORD AVTK_ADDRESS_SIZE = 29;      // address texts: at most 28 characters
constexpr WORD AVTK_DIRECT_TEXT_MAX = 49;
constexpr WORD AVTK_EVENT_COUNTERS = 96;
constexpr WORD AVTK_PORT_FORMAT_SIZE = 20;
constexpr WORD AVTK_INFO_MARKER = 0xAAAA;   // info word 0 while a window is listed
constexpr WORD AVTK_NO_NODE = 0xFFFF;
constexpr DWORD AVTK_OPEN_WAIT_MS = 500;    // longest wait for the transmit buffer
constexpr DWORD AVTK_TX_TASK_PEND_MS = 2000;
constexpr WORD AVTK_CONTENT_SIZE = 300;     // a result text: 299 characters and a NUL
constexpr WORD AVTK_COLOUR_SIZE = 10;

// Transmit states (_tx_state).
enum AVTK_TX_STATE : int {
  AVTK_TX_IDLE = 0,        // buffer free, tx_open holds its token
  AVTK_TX_OPEN = 1,        // opened, nothing written yet
  AVTK_TX_WRITTEN = 2,     // the first write woke the transmit task
  AVTK_TX_SENDING = 3,     // a burst is on the line
  AVTK_TX_BURST_DONE = 4,
};

// One logical port.
struct AVTK_MSG_CTRL {
  MAILBOX tx_task_rdy;                 // wakes the transmit task
  MAILBOX tx_open;                     // one token while the transmit path is free
  MAILBOX tx_delay;                    // never posted; the pacing pause waits on it
  std::atomic<TASKHDL> tx_task_no;     // TASK_NONE none
  std::atomic<bool> tx_stop;           // asks the transmit task to end
  MAILBOX rdu_tx_rdy;                  // set up, not used otherwise
  WORD txbuf_index;                    // AVTK_TXBUFFER_NONE none (cs_tx)
  WORD transmit_delay;                 // ms after each foreground command; 0
  WORD txmaxchar_time;                 // pacing pause, ms; 10
  WORD txmaxchar_count;                // pacing burst, bytes; 40
  BYTE trans;                          // transparency of "ZL"; 0
  BOOL background;                     // background refresh on; TRUE
  WORD comm_port_lookup;               // 0xFFFF, not used
  WORD port_intensity;                 // 255, not used
  DIRECT_TEXT_CTL rdu_direct_text;     // cs_direct_text
  MAILBOX rdy;                         // wakes the port task
  MAILBOX startup;                     // the start-up wait steps on it
  std::atomic<TASKHDL> task_no;        // TASK_NONE none
  std::atomic<bool> stop;              // asks the port task to end (driver end and tests)
  QUEUE_START changed_rdu;             // cs_changed_rdu
  QUEUE_START new_rdu;                 // cs_new_rdu
  QUEUE_START device_list;             // the comm-port lock
  QUEUE_START evaluation_list;         // the queue lock of its user
  std::set<SDVIDX> changed_set;        // displays on changed_rdu (cs_changed_rdu)
  std::set<SDVIDX> evaluation_set;     // displays on evaluation_list (its queue lock)
  std::deque<WORD> removed_rdu;        // remove slots, oldest first (cs_removed_rdu)
  WORD comled_handle;                  // COMLED_NO_HANDLE none
  char port_format[AVTK_PORT_FORMAT_SIZE];
  short rdu_holdoff_time;              // cs_changed_rdu
  short rdu_startup_time;              // cs_startup
  std::recursive_mutex cs_new_rdu, cs_changed_rdu, cs_device_list, cs_startup, cs_direct_text, cs_evaluate;
  std::mutex cs_tx;                    // everything below
  int _tx_put;
  int _tx_get;
  int _tx_state;                       // AVTK_TX_STATE
  int _tx_bytecount;
  int _tx_count;
  BOOL evaluation_request;             // cs_evaluate
  WORD sdv_queue_user[4];              // new, changed, evaluation, devices
  BOOL users_allocated;
  std::atomic<bool> inmainloop;
  // The display the port task handled last, and whether its last background output
  // finished it (the comm-port lock).
  SDVIDX last_handled;
  BOOL last_background_done;
};

// A remove request: the removed window's address and its serial number.
struct AVTK_REMOVE_REQUEST {
  char address[AVTK_ADDRESS_SIZE];
  DWORD serial_no;
};

// One window's picture, built afresh for each output.
struct RDU_DISPLAY_CTRL_TAG {
  DWORD serial_no;
  char text_color[AVTK_COLOUR_SIZE];
  char bkgd_label[AVTK_COLOUR_SIZE];
  char bkgd_border[AVTK_COLOUR_SIZE];
  char bkgd_clock[AVTK_COLOUR_SIZE];
  BYTE text_trans;
  BYTE tally_color[3];
  BYTE tally_enable[3];
  BYTE font_size;
};

// The driver's record of one window: the text its last foreground output sent.
struct AVTK_WINDOW {
  char content[AVTK_CONTENT_SIZE];
};

extern AVTK_MSG_CTRL rdu_msg_ctrl[AVTK_PORTS];
// The windows output so far, by status-device index (avtk_window_lock). A window's
// record goes when the window leaves its port or is set up again.
extern std::unordered_map<SDVIDX, AVTK_WINDOW> avtk_windows;
extern std::mutex avtk_window_lock;
extern std::atomic<DWORD> changed_rdu_port;
extern std::atomic<BOOL> rdu_msg_pace;
// The transmit buffers; the names below are its parts.
extern TX_POOL<AVTK_TXBUFFERS, AVTK_TXBUFFER_SIZE> avtk_tx_pool;
extern BYTE (&rdu_msg_txbuffer)[AVTK_TXBUFFERS][AVTK_TXBUFFER_SIZE];
extern WORD (&txbuffreelist)[AVTK_TXBUFFERS];
extern WORD& txbuftop;
extern std::mutex& avtk_txbuffer_lock;
extern AVTK_REMOVE_REQUEST rdu_remove_request_list[AVTK_REMOVE_SLOTS];
extern WORD rduremfreelist[AVTK_REMOVE_SLOTS];
extern WORD rduremtop;
extern std::recursive_mutex cs_removed_rdu;
extern BYTE avtk_msg_event[AVTK_EVENT_COUNTERS];

// ---- Driver start and end ----

BOOL avtk_msg_init();
// Ends every port task and closes the driver's ports (program end and tests).
void avtk_msg_shutdown();

// ---- Driver-table operations ----

BOOL avtk_msg_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL avtk_msg_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
void avtk_msg_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);
void avtk_msg_prelock(BOOL lock);
void avtk_msg_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Calls of the status-device core ----

void avtk_msg_change_post(SDVIDX statdev_index);
BOOL avtk_msg_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index);
BOOL avtk_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text);

// ---- Inner steps (exposed for tests) ----

// The port's parameter text ("AVTK:name=value;..."); only while the port task runs.
void avtk_msg_paramset_fnc(LPORT logical_port, const char* text);
void avtk_msg_evaluate(LPORT logical_port);
BOOL avtk_remove_request(SDVIDX statdev_index);
BOOL avtk_remove_execute(LPORT logical_port);
BOOL avtk_port_setup(LPORT logical_port);
BOOL avtk_port_remove(LPORT logical_port);

// The output of one window: foreground (background FALSE; init for a new window) or
// one background step (background and init TRUE). Returns the window-done flag of a
// background output, 0 after a foreground output, and the bytes sent in direct-text
// mode.
DWORD avtk_message_output(WORD logical_port, SDVIDX statdev_index, BOOL background, BOOL init);
// The foreground output of a new window, taken off the new list: its commands are built
// under the port's lock, and each is sent under it once the one before has left the
// buffer, the wait made with the lock given up. A set-up or removal waiting for the lock
// comes in between two commands, never after a whole window's worth of them on a line
// that takes nothing (each waiting out its AVTK_OPEN_WAIT_MS). A window removed between
// two commands gets no more of them. Called without the port's lock.
void avtk_new_output(LPORT logical_port, SDVIDX statdev_index);
// Reads the result text `text` into disp and content (functions taken out, the
// characters that would end or split a command left out); content holds content_size.
void avtk_read_result(const char* text, RDU_DISPLAY_CTRL_TAG* disp, char* content, size_t content_size);
// The picture's defaults for the window's serial number and the port's transparency.
void avtk_display_defaults(RDU_DISPLAY_CTRL_TAG* disp, DWORD serial_no, BYTE trans);
// Builds the commands of one output into buffer; their length. *next: the window-done
// flag of a background output.
WORD avtk_build_display_parameter(BOOL background, SDVIDX statdev_index, RDU_DISPLAY_CTRL_TAG* disp,
                                  const char* content, char* buffer, WORD buf_length, BOOL init, BOOL* next);
DWORD rgb_encode(const char* colour);
// Compares content with the text of the window's last foreground output and keeps it
// as the new one; TRUE when it differs or the window has no record yet.
BOOL avtk_window_content_changed(SDVIDX statdev_index, const char* content);
// Drops a window's record (its next foreground output sends its text again).
void avtk_window_forget(SDVIDX statdev_index);
BOOL check_function_text(const char* buffer, const char* str, BOOL numeric);
// The clear command of a removed window (its serial number), on the port the address
// names; withheld while a direct text is shown there. TRUE when sent.
BOOL avtk_clear_output(const char* address, DWORD serial_no);

// ---- Transmit path ----

// The wait of an open (the command on the line has left the buffer, or after
// AVTK_OPEN_WAIT_MS the same report and stop as an open's), made before the port's lock
// is taken; the buffer is left free, so the open that follows takes it at once.
void avtk_msg_buffer_wait_free(LPORT logical_port);
void avtk_msg_buffer_open(LPORT logical_port);
WORD avtk_msg_buffer_write(LPORT logical_port, const char* data, WORD length);
void avtk_msg_buffer_close(LPORT logical_port);
BOOL avtk_txbuffer_take(LPORT logical_port);
void avtk_txbuffer_release(LPORT logical_port);
BOOL avtk_tx_task_start(LPORT logical_port);
void avtk_tx_task_stop(LPORT logical_port);
// Waits until the port's transmit path has sent what its buffer holds, at most the time
// that takes on the line with its pacing pauses (comasync_tx_drain). TRUE when idle. The
// port task calls it, without its locks, before it stops the port.
BOOL avtk_tx_drain(LPORT logical_port);
// The transmit fields, the buffer pool and the direct-text controls at their start values.
void avtk_tx_init();
DWORD avtk_msg_tx_task(void* arg);
void avtk_msg_intpt(WORD logical_port, WORD interrupt_type, void* user_data);

// Where a test holds the port task: the background step is about to output `index`.
struct AVTK_SEAMS {
  void (*background_output)(LPORT logical_port, SDVIDX index);
};
extern AVTK_SEAMS avtk_seams;


extern const DRIVER_DESC avtk_driver;  // Avitek multiviewers: how the lower areas reach it (comm/comm_driver.h)
}  // namespace avtk
