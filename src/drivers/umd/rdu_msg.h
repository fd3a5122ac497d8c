// The serial display-driver template: one task per logical serial port that carries
// displays, and the lists, direct text, remove requests and interrupt-driven
// transmission that the serial display drivers share.
//
// A driver on the template is one const RDU_MSG_DRIVER (its texts, list marker, code
// reader, frame builders and pacing) and one RDU_MSG_STATE of its own (control blocks,
// transmit buffers, remove slots). The driver's own operations (the driver-table row and
// the calls of the status devices and the tally engine) pass its table to the calls
// below.
//
// Life of a port: idle → the first display's setup starts the port task → port
// installation (serial port opened, transmit buffer taken) → start-up wait → ID pass →
// main loop. Display life: setup puts it on the device list and the new list; it is
// sent once as new, again on every change post and every direct-text step. A remove
// request takes it off the device list at once and queues its address; the request is
// executed on a later idle pass.
//
// Threads: the port tasks; the serial callback thread of each port (rdu_msg_intpt);
// the tally task and status devices (change posts, evaluation requests); the
// configuration handlers (setup, remove, direct text); the device-creation path
// (new-device notice); the tally engine's busy test.
//
// Lock order: status-device port pre-lock, the port's comm-port lock, cs_direct_text,
// cs_changed_rdu, the status-device locks. cs_new_rdu is taken under the comm-port lock;
// remove requests take the comm-port lock, then cs_removed_rdu. cs_startup and
// cs_evaluate are taken alone. tx_lock (the transmit counters) is innermost: the
// callback thread takes it for each byte, the task while it starts a frame.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "exec/exec.h"
#include "qmx_types.h"
#include "queue/queue.h"
#include "statdev/statdev.h"

constexpr WORD RDU_MSG_PORTS = 13;           // logical serial ports 0-12
constexpr WORD RDU_MSG_NULL_PORT = 13;       // the null port: displays there are ignored
constexpr WORD RDU_MSG_TXBUFFERS = 10;       // transmit buffers: at most 10 active ports
constexpr WORD RDU_MSG_TXBUFFER_NONE = 10;
constexpr WORD RDU_MSG_TXBUFFER_SIZE = 1024;
constexpr WORD RDU_MSG_REMOVE_SLOTS = 256;
constexpr WORD RDU_MSG_ADDRESS_SIZE = 29;    // a display's address: at most 28 characters
constexpr WORD RDU_MSG_FORMAT_SIZE = 20;     // a port format: at most 19 characters
constexpr WORD RDU_MSG_DIRECT_TEXT_SIZE = 50;
constexpr WORD RDU_MSG_FRAME_MAX = 64;       // longest frame of any driver on the template

// Results of the port task's wait.
constexpr WORD RDU_MSG_WOKEN = 22;
constexpr WORD RDU_MSG_TIMEOUT = 28;

// Status-device trace events around one display's transmission.
constexpr WORD RDU_USE_START = 2;
constexpr WORD RDU_USE_TXD = 3;

// Transmit states (`_tx_state`).
constexpr int RDU_TX_SENDING = 3;
constexpr int RDU_TX_DONE = 4;

// ---- The time seam: every fixed wait of the template, in ms ----
//
// Elapsed times read the executive's tick (exec_timer_tick, itself replaceable).
struct RDU_MSG_TIMES {
  LONG startup;            // start-up wait after the last setup (10,000)
  LONG startup_step;       // one step of the start-up wait (250)
  LONG startup_extension;  // a new device pushes a wait about to end out to this (4,000)
  LONG startup_ending;     // ... a wait with less than this left (2,000)
  DWORD tx_timeout;        // longest wait for the previous frame to go (1,000)
  LONG idle_pend;          // the task's pend when idle (250)
  LONG new_pace;           // the pend after a new display was sent (20)
  LONG change_window;      // changes are sent in bulk within this window (1,000)
  LONG holdoff;            // hold-off set by a change post (1,000)
  DWORD mailbox_drain;     // pend that empties a mailbox at a port's first setup (20)
  LONG frame_pause;        // pause after each frame of a paced line (900)
  // How the task pauses (default: sleeps, reporting liveness); tests hold it.
  void (*pause)(DWORD ms);
};
extern const RDU_MSG_TIMES rdu_msg_times_default;
extern RDU_MSG_TIMES rdu_msg_times;

// ---- Services of the tally engine and configuration store the template calls ----
//
// Rows named after the functions they stand for; the defaults are the real ones where
// they exist and neutral stand-ins (nothing changed, nothing to release) until the
// tally engine's status-device evaluation is in the program. Tests put fakes here.
struct RDU_MSG_SERVICES {
  // Evaluates one display again; its change bits (low 16 bits non-zero: changed).
  DWORD (*tally_single)(SDVIDX statdev_index);
  // Asks for a status report of a changed display.
  void (*tally_sdr_update_request)(SDVIDX statdev_index);
  // Releases the status-report wait once no display driver is busy.
  void (*SDRwait_release)();
  // TRUE while the tally engine runs its tally-queue logic.
  BOOL (*tally_queue_logic_enable)();
  // Waits until configuration and changeover have settled.
  void (*setup_wait)();
  // Status-device event trace of a transmission (RDU_USE_START, RDU_USE_TXD).
  void (*debug_usl_event)(WORD event, SDVIDX statdev_index);
};
extern const RDU_MSG_SERVICES rdu_msg_services_default;
extern RDU_MSG_SERVICES rdu_msg_services;

// ---- Per-driver table ----

struct RDU_MSG_DRIVER {
  WORD model;                 // driver-table row
  SDTYPE sdtype;              // status-device type served
  const char* prefix;         // message prefix: "TSL" gives "TSL:Port conflict"
  const char* remove_prefix;  // prefix of "<P>:Too many RDUs removed"
  const char* trace_prefix;   // frame trace "\n<T>%02d[%x]: "
  const char* led_name;       // activity-LED name
  WORD marker;                // information word 0 while a display is in a device list
  const char* default_format; // serial format when none is configured
  BOOL fixed_format;          // TRUE: the setup's format argument never reaches the port
  BOOL receive_events;        // FALSE: received bytes are discarded by the transport
  WORD max_id;                // displays above this ID are never framed
  // ---- How the port task paces its work ----
  BOOL port_handle;           // the port's status-device handle is kept and checked,
                              // the display's port index registered (TSL)
  BOOL tx_done_signal;        // TRUE: wait for the transport's transmit-done signal;
                              // FALSE: for rdu_tx_rdy, posted by the handler
  BOOL whole_port_evaluation; // each pass runs the whole-port evaluation
  BOOL queue_logic_report;    // ... and reports while the tally-queue logic runs
  BOOL change_window;         // changes go out in one-second windows (else always)
  BOOL background_refresh;    // idle passes re-send the displays in turn
  BOOL frame_pause;           // a pause (rdu_msg_times.frame_pause) follows every frame
  BOOL id_pass_sends;         // the ID pass sends each display it marks
  BOOL direct_text_raw;       // direct text goes out as it is, not framed
  BOOL remove_idle_port;      // an idle pass that finds no display removes the port
  // Reads a result text: display text into `text` (at most text_size - 1 characters
  // and a NUL), its lamp bits into *tally_bits; the text length.
  WORD (*text_read)(const char* result, char* text, WORD text_size, WORD* tally_bits);
  // Builds the frame of a display (its ID given) into frame (RDU_MSG_FRAME_MAX bytes);
  // its length, 0 for none.
  WORD (*frame_form)(SDVIDX display, WORD id, const char* text, size_t text_length, WORD tally_bits, BYTE* frame);
  // The blank of a display being removed, built when the request is filed (the
  // display still exists) from the display and its address; its length, 0 for none.
  WORD (*blank_form)(SDVIDX display, const char* address, BYTE* frame);
  // The driver's serial event handler: rdu_msg_intpt with this table.
  void (*intpt)(WORD lport, WORD interrupt_type, void* user_data);
  struct RDU_MSG_STATE* state;  // the driver's own tables
  // ---- Optional steps of a driver (null / FALSE: none) ----
  // Forms the frame of a display's normal output itself (from its record and, for a
  // paired display, its pair's) in place of text_read and frame_form; its length.
  WORD (*output_form)(LPORT lport, SDVIDX display, WORD id, BYTE* frame) = nullptr;
  // A display was listed on the port by its setup (comm-port lock held).
  void (*bound)(LPORT lport, SDVIDX display) = nullptr;
  // A remove request took a display off the port's device list (comm-port lock held).
  void (*unbound)(LPORT lport, SDVIDX display) = nullptr;
  // Start of every main-loop pass of the port task.
  void (*pass_start)(LPORT lport) = nullptr;
  BOOL direct_text_id_refresh = FALSE;  // the end of a transfer asks every display's ID again
};

// ---- Per-port control block ----

// Direct-text state of a display port; guarded by cs_direct_text.
struct DIRECT_TEXT_CTL {
  char text[RDU_MSG_DIRECT_TEXT_SIZE];
  WORD put;       // end of the text written so far
  WORD get;       // end of the text already sent
  BOOL start;     // a new transfer has begun: its first character is dropped
  BOOL stop;      // the transfer ends once the buffer is sent
  SDVIDX device;  // the display the transfer writes to; SDVIDX_NULL none
};

// One logical port. Lists and fields are guarded as noted; the mailboxes and critical
// sections live for the program.
struct RDU_MSG_CTRL {
  const RDU_MSG_DRIVER* driver;  // back pointers for the port task
  WORD lport;
  MAILBOX rdu_tx_rdy;            // posted when the start-up wait ends
  WORD txbuf_index;              // 0-9; RDU_MSG_TXBUFFER_NONE none (task only after install)
  WORD comm_port_lookup;         // 0xFFFF
  WORD port_intensity;           // 48
  DIRECT_TEXT_CTL rdu_direct_text;
  MAILBOX rdy;                   // wakes the port task
  MAILBOX startup;               // pended on in steps during the start-up wait
  std::atomic<TASKHDL> task_no;  // the port task; TASK_NONE none
  QUEUE_START evaluation_list;   // queue lock of the status-device queues
  QUEUE_START changed_rdu;       // cs_changed_rdu
  QUEUE_START new_rdu;           // cs_new_rdu
  QUEUE_START device_list;       // the comm-port lock
  std::deque<WORD> removed_rdu;  // pending remove slots, oldest first; cs_removed_rdu
  WORD comled_handle;            // activity LED; 0xFFFF none
  char port_format[RDU_MSG_FORMAT_SIZE];  // the comm-port lock; empty until the first display
  short rdu_holdoff_time;        // cs_changed_rdu
  short rdu_startup_time;        // cs_startup
  std::recursive_mutex cs_new_rdu, cs_changed_rdu, cs_startup, cs_direct_text, cs_evaluate;
  std::mutex tx_lock;            // the transmit counters below
  int _tx_put, _tx_get, _tx_state, _tx_bytecount, _tx_count;
  BOOL evaluation_request;       // cs_evaluate
  SDVIDX sdvalloc_port;          // the port's status-device index (port-handle bits)
  WORD sdv_queue_user[4];        // queue users: [0] new, [1] changed, [2] evaluation, [3] devices
  BOOL users_allocated;
  BOOL port_open;                // the serial port opened at installation, and with it the LED
                                 // and status-device port taken (task only)
};

// One remove request: a display's address.
struct RDU_MSG_REMOVE_SLOT {
  char address[RDU_MSG_ADDRESS_SIZE];
  BYTE blank[RDU_MSG_FRAME_MAX];  // the driver's blank of the display
  WORD blank_length;
};

// The driver-wide tables of one driver.
struct RDU_MSG_STATE {
  RDU_MSG_CTRL ctrl[RDU_MSG_PORTS];
  BYTE txbuffer[RDU_MSG_TXBUFFERS][RDU_MSG_TXBUFFER_SIZE];
  WORD tx_buffreelist[RDU_MSG_TXBUFFERS];  // stack of free transmit buffers
  WORD tx_buftop;
  std::mutex cs_txbuf;                     // the transmit-buffer stack
  RDU_MSG_REMOVE_SLOT remove_request_list[RDU_MSG_REMOVE_SLOTS];
  WORD remfreelist[RDU_MSG_REMOVE_SLOTS];
  WORD remtop;
  std::recursive_mutex cs_removed_rdu;     // remove slots and every port's removed_rdu
  std::atomic<DWORD> changed_rdu_port;     // bit n: port n has changed displays not yet sent
  BOOL initialised;
};

// ---- Driver operations on the template ----

// Driver start: transmit and remove stacks, direct text and the 13 control blocks. TRUE.
BOOL rdu_msg_init(const RDU_MSG_DRIVER& drv);
// Ends every port task and closes the driver's serial ports, back to the state before
// rdu_msg_init (program end and tests).
void rdu_msg_shutdown(const RDU_MSG_DRIVER& drv);
// Adds one display to its port; starts the port task at the port's first display.
// Logical port above 13: SOFTWARE, FALSE. 13: WARNING "<P>:Null comm port ignored",
// TRUE, nothing added. Another model on the port: WARNING "<P>:Port conflict", FALSE.
BOOL rdu_msg_setup(const RDU_MSG_DRIVER& drv, LPORT lport, const char* format, SDVIDX statdev_index);
// Queues the display's change for its port task (a display already queued stays).
void rdu_msg_change_post(const RDU_MSG_DRIVER& drv, SDVIDX statdev_index);
// Queues the display for a single evaluation by its port task; TRUE.
BOOL rdu_msg_evaluation_request(const RDU_MSG_DRIVER& drv, UNIT_TYPE display_type, SDTYPE sd_type, WORD pport,
                                SDVIDX statdev_index);
// Direct text for a display (see the source); TRUE.
BOOL rdu_msg_direct_text_setup(const RDU_MSG_DRIVER& drv, SDVIDX statdev_index, LPORT lport, const char* text);
// Takes the display off its port's device list and queues its removal; FALSE when it
// has no address, its port is not one of the driver's or no slot is free (WARNING
// "<P>:Too many RDUs removed").
BOOL rdu_msg_remove_request(const RDU_MSG_DRIVER& drv, SDVIDX statdev_index);
// The driver-table change operation: a whole-port evaluation is asked for, the task woken.
void rdu_msg_change_fnc(const RDU_MSG_DRIVER& drv, LPORT lport);
// Whole-port evaluation: every display of the port evaluated again once the change
// operation has asked for it; changed ones are posted.
void rdu_msg_evaluate(const RDU_MSG_DRIVER& drv, LPORT lport);
// Port removal: lists emptied, pending removals dropped; of a port whose serial port
// opened, LED and status-device port unregistered and serial port closed; transmit
// buffer returned; TRUE.
BOOL rdu_msg_port_remove(const RDU_MSG_DRIVER& drv, LPORT lport);
// A device was created: start-up waits about to end are pushed out.
void rdu_msg_new_device(const RDU_MSG_DRIVER& drv);
// TRUE while any port has changed displays not yet sent.
BOOL rdu_msg_busy(const RDU_MSG_DRIVER& drv);

// ---- Inner steps (the port task; exposed for the driver's own tests) ----

// Builds and writes the frame of one display; the bytes written.
WORD rdu_msg_message_output(const RDU_MSG_DRIVER& drv, LPORT lport, SDVIDX statdev_index);
// Hands a frame to the port's transmit buffer and starts sending it; the length, 0
// when the port cannot send (no transmit buffer or its serial port did not open).
WORD rdu_msg_buffer_write(const RDU_MSG_DRIVER& drv, LPORT lport, const BYTE* buffer, WORD length);
// The body of a driver's serial event handler (callback thread).
void rdu_msg_intpt(const RDU_MSG_DRIVER& drv, WORD lport, WORD interrupt_type);
