// Avenue frame driver (row AVNUHDLR, model 99): status devices of type 7 bound to the
// channels of Avenue modular frames on serial ports. A device named
// "address.slot.channel" (1-based) is bound to channel `channel` of the module in slot
// `slot` of the chassis `address`; only chassis 1-100 are served. A chassis holds 10
// modules of 5 channels.
//
// Up to 4 serial ports at a time, each with a port record (a port index 0-3), a table
// of 100 chassis records and a port task (avenue_task) that alone sends. Frames are
// length-prefixed with an additive checksum; one request is in flight per port and
// its answer comes back through a 32-slot receive ring filled on the serial callback
// thread.
//
// Presence: a chassis is asked for until it answers present, then its modules in use,
// and the channels of a present module are polled. Four failed exchanges, two
// not-there answers or one of each put a chassis back to be asked for.
//
// Locks: the comm-port write lock (model 99) around set-up and removal; the port's
// port_lock around its chassis table and its chassis, module and channel queues, taken
// by set-up, removal and every presence and queue step of the task (never while a
// frame is in flight); each logical port's rx_mx between the receiver and the two
// resets of the receive state.
#pragma once

#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <vector>

#include "comm/comm_driver.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "queue/queue.h"

constexpr WORD RM_AVNUHDLR = 99;
constexpr WORD AVENUE_PORTS = 4;       // port records
constexpr WORD AVENUE_LPORTS = 13;     // logical ports 0-12
constexpr WORD AVENUE_NO_PORT = 4;     // avenue_port_index: none
constexpr WORD AVENUE_CHASSIS = 100;   // chassis addresses 0-99 are served
constexpr WORD AVENUE_SLOTS = 10;
constexpr WORD AVENUE_CHANNELS = 5;
constexpr WORD AVENUE_NO_ADDRESS = 0xFFFF;
constexpr MEMIDX AVENUE_NO_NODE = 0xFFFF;
constexpr WORD AVENUE_BUFFER_SIZE = 128;
constexpr WORD AVENUE_RX_SLOTS = 32;
// A channel's text as it is sent: at most 95 characters and the terminator.
constexpr WORD AVENUE_TEXT_MAX = 95;
constexpr WORD AVENUE_TEXT_SIZE = AVENUE_TEXT_MAX + 1;
constexpr WORD AVENUE_UNSET = 255;     // a cached code not yet known
constexpr BYTE AVENUE_NO_CHANNEL = 255;
constexpr WORD AVENUE_DEBUG_CHASSIS = 20;  // chassis shown on the comm-debug marks pages
constexpr WORD AVENUE_EVENT_SIZE = 128;
constexpr const char* AVENUE_DEFAULT_FORMAT = "38400/8/n/1";
// The not-set text of a channel's cache.
constexpr const char* AVENUE_TEXT_NOT_SET = "~~!_!_!~~";

// Results of the transmitter (COMERR).
constexpr DWORD AVENUE_ERR_NO_ANSWER = 0x800;
constexpr DWORD AVENUE_ERR_NOT_SENT = 0x20000;

// Nominal waits (scaled through multiviewer_ms).
constexpr DWORD AVENUE_ANSWER_MS = 500;
constexpr DWORD AVENUE_CHASSIS_ANSWER_MS = 250;
constexpr DWORD AVENUE_RX_WAIT_MS = 10;      // one of the 100 waits for the receiver
constexpr WORD AVENUE_RX_WAITS = 100;
constexpr DWORD AVENUE_BAD_STATE_PAUSE_MS = 5000;
constexpr DWORD AVENUE_RESET_PAUSE_MS = 100;
constexpr DWORD AVENUE_DRAIN_MS = 20;
constexpr DWORD AVENUE_STARTUP_ROUND_MS = 100;
constexpr short AVENUE_STARTUP_MS = 1000;
constexpr DWORD AVENUE_PEND_MS = 100;
constexpr DWORD AVENUE_SYNC_MS = 2000;
constexpr DWORD AVENUE_POLL_MS = 300;
constexpr LONG AVENUE_HOLDOFF_MS = 2000;
constexpr LONG AVENUE_RX_GAP_MS = 20;        // on the executive's stamps, not scaled
constexpr LONG AVENUE_LINK_MS = 4000;
constexpr LONG AVENUE_LINK_START_MS = 10000;

// Frame types and commands.
constexpr WORD AVENUE_TYPE_LINK = 1;
constexpr WORD AVENUE_TYPE_CHASSIS = 2;
constexpr WORD AVCMD_SYN = 1;
constexpr WORD AVRSP_SYN = 2;
constexpr WORD AVCMD_CHH = 1;
constexpr WORD AVRSP_CHH = 2;
constexpr WORD AVRSP_CNT = 3;
constexpr WORD AVCMD_MDH = 4;
constexpr WORD AVRSP_MDH = 5;
constexpr WORD AVRSP_MNT = 6;
constexpr WORD AVREQ_SCV = 20;
constexpr WORD AVRSP_SCV = 21;
constexpr WORD AVCMD_SCV = 22;
constexpr WORD AVREQ_STR = 38;
constexpr WORD AVRPL_STR = 39;
constexpr WORD AVCMD_STR = 40;
constexpr WORD AVRSP_STR = 41;
constexpr WORD AVENUE_REPLY_FLAG = 0x100;  // tx_cmd: a control value is requested, not set

// Transmitter states.
constexpr WORD AVENUE_TX_IDLE = 0;
constexpr WORD AVENUE_TX_SENDING = 1;
constexpr WORD AVENUE_TX_SENT = 2;
constexpr WORD AVENUE_TX_ACKD = 3;
constexpr WORD AVENUE_TX_NAKD = 4;

// Value flags of the marks.
constexpr BYTE AVENUE_FLAG_TEXT = 1;
constexpr BYTE AVENUE_FLAG_TEXT_COLOUR = 2;
constexpr BYTE AVENUE_FLAG_TALLY_A = 4;
constexpr BYTE AVENUE_FLAG_TALLY_A_COLOUR = 8;
constexpr BYTE AVENUE_FLAG_TALLY_B = 16;
constexpr BYTE AVENUE_FLAG_TALLY_B_COLOUR = 32;

// Positions of avenue_event (wrapping byte counters).
enum AVENUE_EVENT_NO : WORD {
  AVENUE_EV_SENT = 0,         // frames sent
  AVENUE_EV_ACKD = 1,         // answers acknowledged
  AVENUE_EV_REFUSED = 2,      // frames refused by the receiver
  AVENUE_EV_TIMEOUT = 3,      // requests without an answer in time
  AVENUE_EV_RX_RESET = 4,     // receiver resets before a request
  AVENUE_EV_ABANDONED = 5,    // frames abandoned (gap, over-long data)
  AVENUE_EV_RING_FULL = 6,    // frames dropped at a full ring
};

enum AVNU_ONLINE_STATE : int {
  AVNU_OLS_IDLE = 0,
  AVNU_OLS_WENT_OFFLINE = 1,
  AVNU_OLS_WENT_ONLINE = 2,
  AVNU_OLS_ONLINE = 3,
};

struct AVENUE_CHANNEL {
  SDVIDX statdev_index;
  MEMIDX qloc;
  WORD tallyA_status;
  WORD tallyA_colour;
  WORD tallyB_status;
  WORD tallyB_colour;
  WORD text_colour;
  BYTE text[AVENUE_TEXT_SIZE];
};

struct AVENUE_MODULE {
  AVENUE_CHANNEL channel[AVENUE_CHANNELS];
  DWORD use_bitmap;
  MEMIDX qloc;
};

struct AVENUE_CHASSIS_REC {
  AVENUE_MODULE module[AVENUE_SLOTS];
  WORD module_count;
  DWORD use_bitmap;
  MEMIDX qloc;
  WORD commerr_count;
};

// One received frame of the ring.
struct AVENUE_RXBUFFER {
  BYTE buffer[AVENUE_BUFFER_SIZE];
  WORD type;
  WORD cmd;
  WORD id;
  WORD bytecount;
  BOOL reply;
  BYTE channel;
};

struct AVNUSELECT {
  WORD address;
  BYTE slot;
  BYTE channel;
};

// One serial port served by the driver (port index 0-3).
struct tag_avenue_ctrl {
  BYTE txbuffer[AVENUE_BUFFER_SIZE] = {};
  AVENUE_RXBUFFER rxbuffer[AVENUE_RX_SLOTS] = {};
  AVENUE_RXBUFFER rx_scratch = {};  // a frame that found the ring full is read into it
  QUEUE_START statdev_queue = {0xFFFF, 0xFFFF};
  QUEUE_START chassis_queue = {0xFFFF, 0xFFFF};
  QUEUE_START module_queue = {0xFFFF, 0xFFFF};
  QUEUE_START channel_queue = {0xFFFF, 0xFFFF};
  std::atomic<int> online_state{AVNU_OLS_IDLE};
  std::atomic<WORD> tx_type{0};
  std::atomic<WORD> tx_cmd{0};
  LONG rx_gtick = 0;
  AVNUSELECT select = {0, AVENUE_NO_CHANNEL, AVENUE_NO_CHANNEL};
  std::unique_ptr<AVENUE_CHASSIS_REC[]> chassis_object_type;
  std::bitset<AVENUE_CHASSIS> avenue_chassis_bitmap;
  LPORT logical_port = 0xFFFF;
  MAILBOX startup_rdy = {};
  short startup_time = AVENUE_STARTUP_MS;
  std::recursive_mutex cs_startup;
  QUEUE_START changed_dspy_queue = {0xFFFF, 0xFFFF};
  std::atomic<LONG> holdoff_time{0};
  WORD comled_handle = 0xFFFF;
  WORD sdv_queue_user[4] = {8192, 8192, 8192, 8192};
  std::recursive_mutex port_lock;
};

// The serial link state of one logical port.
struct tag_avenue_comm_ctrl {
  std::atomic<WORD> _tx_get{0};
  std::atomic<WORD> _tx_put{0};
  std::atomic<WORD> _tx_state{AVENUE_TX_IDLE};
  std::atomic<WORD> _rx_get{0};
  std::atomic<WORD> _rx_put{0};
  std::atomic<WORD> _rx_put2{0};
  short _rx_dncount = 0;
  WORD _rx_checksum = 0;
  std::atomic<WORD> _rx_state{0};
  bool rx_discard = false;  // the frame being read found the ring full
  std::mutex rx_mx;
};

// Driver-wide state (one entry per logical port unless noted).
extern tag_avenue_ctrl avenue_ctrl[AVENUE_PORTS];
extern tag_avenue_comm_ctrl avenue_comm_ctrl[AVENUE_LPORTS];
extern WORD avenue_port_index[AVENUE_LPORTS];
extern std::atomic<TASKHDL> avenue_task_no[AVENUE_LPORTS];
extern MAILBOX avenue_tx_rdy[AVENUE_LPORTS];
extern MAILBOX avenue_rx_rdy[AVENUE_LPORTS];
extern WORD avenueportfreelist[AVENUE_PORTS];
extern WORD avenueporttop;
extern std::atomic<DWORD> changed_dspy_port;
extern std::atomic<MEMIDX> avenue_disable;  // 0xFFFF while transmission runs
// Set on the thread writing a removed display's blank: the removal's own frames go
// even from a port task being ended, which sends nothing else.
extern thread_local bool avenue_removal_blank;
extern WORD avenue_cpl_hdl;
// Comm-debug counters: avenue_event (AVENUE_EVENT_NO) and the value marks of chassis
// 0-19 of port index 0, [chassis][slot * 5 + channel].
extern BYTE avenue_event[AVENUE_EVENT_SIZE];
extern BYTE avenue_device_status[AVENUE_DEBUG_CHASSIS][AVENUE_SLOTS * AVENUE_CHANNELS];

// ---- Driver-table operations ----

BOOL avenue_init();
BOOL avenue_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                  WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL avenue_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// The port iterator pair over the driver's ports (debug dumps).
BOOL avenue_port_lock(LPORT* lport, WORD* current, WORD* next);
BOOL avenue_port_unlock(LPORT lport, WORD* current, WORD* next);

// ---- Records, registration and presence ----

// The port's chassis record for an address (null without a table or for 100 and up).
AVENUE_CHASSIS_REC* get_chassis(WORD port_idx, WORD address);
// The address itself below 100, else 0xFFFF.
WORD get_chassis_index(WORD address);
// Binds the device to its channel (the table allocated first, a new chassis record
// initialised); nothing without an address or for a chassis of 100 and up.
void avenue_channel_setup(WORD port_idx, SDVIDX statdev_index);
void avenue_channel_remove(WORD port_idx, SDVIDX statdev_index);
// Releases the port's chassis table (and whatever its queues hold) once no chassis
// has a channel set up.
void avenue_free_chassis_memory(tag_avenue_ctrl& p);
BOOL avenue_device_register(WORD port_idx, SDVIDX statdev_index);
BOOL avenue_device_unregister(WORD port_idx, SDVIDX statdev_index);
// TRUE while the device bears a registration mark.
bool avenue_device_registered(SDVIDX statdev_index);
// TRUE while the device's channel is polled.
BOOL is_device_online(WORD port_idx, SDVIDX statdev_index);
void chassis_comm_ok(WORD port_idx, WORD address);
void chassis_offline(WORD port_idx, WORD address, WORD upcount);
// TRUE while the chassis at `address` is taken for absent (polled for its presence only).
bool chassis_is_offline(WORD port_idx, WORD address);
void chassis_online(WORD port_idx, WORD address);
void module_online(WORD port_idx, WORD address, BYTE slot);
void module_offline(WORD port_idx, WORD address, BYTE slot);
BOOL get_next_chassis(WORD port_idx, WORD* address);
BOOL get_next_module(WORD port_idx, WORD* address, BYTE* slot);
BOOL get_next_channel(WORD port_idx, SDVIDX* statdev_index);
void requeue_channel(WORD port_idx, WORD address, BYTE slot, BYTE channel);
void get_all_chassis(LPORT logical_port, WORD port_idx);
void get_all_modules(LPORT logical_port, WORD port_idx);
BOOL avenue_chassis_queue_check(WORD port_idx, WORD address);
BOOL avenue_module_queue_check(WORD port_idx, WORD address, BYTE slot);
void avenue_device_debug_set(WORD port_idx, WORD address, BYTE slot, BYTE channel, BYTE value);
void avenue_device_debug_clr(WORD port_idx, WORD address, BYTE slot, BYTE channel, BYTE value);
// The channel's cache updates from a read-back: the device when the cache differed
// (and the value was known, for tallies and their colours), else SDVIDX_NULL.
SDVIDX avenue_tally_change(WORD port_idx, WORD address, BYTE slot, BYTE channel, BOOL tallyA, WORD code);
SDVIDX avenue_tally_colour_change(WORD port_idx, WORD address, BYTE slot, BYTE channel, BOOL tallyA, WORD code);
SDVIDX avenue_text_colour_change(WORD port_idx, WORD address, BYTE slot, BYTE channel, WORD code);
SDVIDX avenue_text_change(WORD port_idx, WORD address, BYTE slot, BYTE channel, const char* str);
// Queues a device for output on the port and wakes its task.
void avenue_change_execute(WORD port_idx, SDVIDX statdev_index, BYTE retry, BOOL holdoff);
// Takes the first device of the port's output queue (clearing the port's bit once the
// queue is empty); FALSE when none is queued.
BOOL avenue_changed_take(WORD port_idx, SDVIDX* statdev_index);

// ---- Frames and the serial link ----

DWORD _avenue_buffer_write(LPORT logical_port, WORD address, WORD type, const BYTE* buffer, WORD length, BOOL wait,
                           int line, const char* filename);
void comm_reset(LPORT logical_port);
void avenue_intpt(WORD logical_port, WORD interrupt_type, void* user_data);
void avenue_message_check(LPORT logical_port);
DWORD avenue_write_sync(LPORT logical_port);
DWORD avenue_write_chassis_request(LPORT logical_port, WORD address);
DWORD avenue_write_module_request(LPORT logical_port, WORD address, BYTE slot);

// ---- Display output ----

// A device's state for one output: the result text with its display codes taken out
// (cut to the device's size) and the values of the command variable and the codes.
struct AVENUE_OUTPUT {
  WORD tallyA = 255;       // 0-7 on with that colour, 8 off, above: unchanged
  WORD tallyB = 255;
  WORD text_colour = 0;    // 0-3
  WORD justification = 0;  // parsed, never sent
  char text[300] = {};
  bool parse_error = false;
};

// The command variable's fields (tally A; text colour; tally B) into `out`, and the
// stop switch for `statdev_index`.
void avenue_cmdvar_apply(const char* cmdvar, SDVIDX statdev_index, AVENUE_OUTPUT* out);
// Converts a result text into `out` (the values the command variable gave are kept
// unless a code overrides them); `size` cuts the text.
void avenue_text_convert(const char* src, WORD size, AVENUE_OUTPUT* out);

namespace avenue {
// Outputs a status device on its channel, each value only when it differs from the
// channel's cache; TRUE when every frame succeeded.
BOOL dspy_message_output(WORD logical_port, SDVIDX statdev_index, WORD retry, BOOL background);
// Posts the removal of a device's channel to its port task, which blanks the text.
void dspy_remove_request(SDVIDX statdev_index);
// The blanks still queued in the ended task's messages go out, and the last leaves the
// line whole, before the port is uninstalled: a channel that misses its blank keeps
// its old text. For the port's close, after the task ended and before its queue
// closes, without the port's lock. Other messages are dropped, as the close drops them.
void dspy_remove_flush(LPORT logical_port, TASKHDL task);
}  // namespace avenue

void avenue_write_open(LPORT logical_port);
void avenue_write_close(LPORT logical_port);
DWORD avenue_channel_select(LPORT logical_port, WORD port_idx, WORD address, BYTE slot, BYTE channel, BOOL select);
DWORD avenue_write_tally(LPORT logical_port, SDVIDX statdev_index, BOOL tallyA, BOOL on, BOOL select, BOOL mandatory);
DWORD avenue_write_tally_colour(LPORT logical_port, SDVIDX statdev_index, BOOL tallyA, WORD code, BOOL select,
                                BOOL mandatory);
DWORD avenue_write_text_colour(LPORT logical_port, SDVIDX statdev_index, WORD code, BOOL select, BOOL mandatory);
DWORD avenue_write_text(LPORT logical_port, SDVIDX statdev_index, const char* str, BOOL mandatory);
DWORD avenue_write_removed_display(LPORT logical_port, WORD address, BYTE slot, BYTE channel);
DWORD avenue_read_text(LPORT logical_port, SDVIDX statdev_index);
DWORD avenue_read_text_colour(LPORT logical_port, SDVIDX statdev_index, BOOL select);
DWORD avenue_read_tally(LPORT logical_port, SDVIDX statdev_index, BOOL tallyA, BOOL select);
DWORD avenue_read_tally_colour(LPORT logical_port, SDVIDX statdev_index, BOOL tallyA, BOOL select);
// The device's text as the configuration console reports it: AJ(1), its text colour
// as AC(n) in the console's colours, colour codes mapped, other codes taken out.
// Always terminated inside `dst` (dst_length bytes); the characters written.
WORD avenue_text_copy(WORD port, char* dst, const char* src, WORD dst_length, SDVIDX statdev_index);
// The same with the command variable given (null: none).
WORD avenue_text_render(char* dst, const char* src, WORD dst_length, const char* cmdvar);

// ---- Port task ----

DWORD avenue_task(void* ptr);
RETURN_CODE avenue_task_pend(LPORT logical_port);
// Driver-table change operation: a general evaluation for the port's task.
void avenue_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// A device's result changed (or it is new): queued for output on its port's task.
void avenue_change_post(SDVIDX statdev_index);
void avenue_new_post(SDVIDX statdev_index);
// TRUE while any port has devices waiting for output.
BOOL avenue_busy();
void avenue_comled_callback_post(LPORT logical_port, WORD status);
void avenue_comled_callback_execute(LPORT logical_port, WORD status);
// Not called by the system: restarts a running start-up countdown, and sends the link
// check while nothing is asked for.
void avenue_new_device();
DWORD avenue_sync_check(LPORT logical_port);
// The general evaluation of the port's devices (message 1).
void avenue_general_evaluation(LPORT logical_port);

// ---- Seams (tests) ----

struct AVENUE_SEAMS {
  // Called inside a presence or queue step, with the port lock held, after a queue
  // entry was taken and before it is put back. Default: nothing.
  void (*presence_hold)(WORD port_idx);
};
extern AVENUE_SEAMS avenue_seams;
extern const AVENUE_SEAMS avenue_seams_default;

// The port index of a logical port (AVENUE_NO_PORT when none).
WORD avenue_port_of(LPORT logical_port);
// The nodes' values of one of the port's DWORD queues, head first (chassis:
// address << 16 | 0xFFFF; module: address << 16 | slot << 8 | 0xFF; channel: address
// << 16 | slot << 8 | channel).
std::vector<DWORD> avenue_queue_values(const QUEUE_START& q);

extern const DRIVER_DESC avenue_driver;  // Avenue frames: how the lower areas reach it (comm/comm_driver.h)
