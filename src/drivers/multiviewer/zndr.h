// Zandar multiviewer driver (row ZANDHDLR, model 98): status devices of types 8 and 9,
// each one picture-in-picture window (PIP) of one layout of a Zandar multiviewer on a
// serial port, always opened as "9600/8/n/1".
//
// Up to 4 serial ports at a time, each with a controller record (a controller index
// 0-3), a port task (zndr_task) that alone sends, and one output on the driver's
// internal router "ZANDAR<c>". A controller holds up to 64 layouts: named ones and one
// default layout for the PIPs named by number alone; the input routed to the port's
// output names the layout the multiviewer shows.
//
// The layout table, the removal-request pool and the internal router are the serial
// multiviewer pieces the Kaleido serial driver uses too (mv_layout, mv_remove_pool,
// mv_router); the zndr_layout_* calls, zndr::dspy_remove_* and zandar_router_* are
// Zandar's words and checks around them.
//
// Locks: the comm-port write lock (model 98) around set-up, removal, the layout check,
// the layout switch and the refresh; the read lock around the sending of changes; per
// logical port cs_direct_text then cs_changed_dspy around the changed-display list,
// cs_tx around the transmit buffer, cs_online_state around the link state, cs_startup
// around the start-up time; one cs_removed_dspy around the removal pool.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "comm/comm_driver.h"
#include "comm/comm_model.h"
#include "drivers/multiviewer/mv_layout.h"
#include "drivers/multiviewer/mv_remove_pool.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "queue/queue.h"
#include "tally/codetree.h"

constexpr WORD RM_ZANDHDLR = 98;
constexpr WORD ZNDR_CTRLS = 4;        // controllers 0-3
constexpr WORD ZNDR_LPORTS = 13;      // logical ports 0-12
constexpr WORD ZNDR_NO_CTRL = 4;      // zndr_port_index: none
constexpr WORD ZNDR_LAYOUTS = MV_LAYOUTS;       // layout indices 0-63
constexpr WORD ZNDR_NO_LAYOUT = MV_NO_LAYOUT;   // no layout
constexpr WORD ZNDR_BUFFER_SIZE = 128;
constexpr WORD ZNDR_RX_LINES = 16;
constexpr WORD ZNDR_LAYOUT_NAME = MV_LAYOUT_NAME_MAX;   // longest layout name
constexpr WORD ZNDR_STATUS_SIZE = 40;   // layout_status
constexpr WORD ZNDR_REMOVE_SLOTS = MV_REMOVE_SLOTS;
constexpr WORD ZNDR_REMOVE_SIZE = MV_REMOVE_SLOT_SIZE;
static_assert(ZNDR_LPORTS <= MV_REMOVE_PORTS, "every logical port has its removal queue");
constexpr WORD ZNDR_EVENT_SIZE = 96;
constexpr WORD ZNDR_TEXT_SIZE = 300;    // the parsed result text
constexpr WORD ZNDR_ROUTER_OUTPUTS = 13;
constexpr BYTE ZNDR_FG_DEFAULT = 15;
constexpr BYTE ZNDR_BG_DEFAULT = 248;
constexpr BYTE ZNDR_NO_COLOUR = 255;
constexpr WORD ZNDR_COLOUR_NAMES = 57;
constexpr const char* ZNDR_FORMAT = "9600/8/n/1";
constexpr const char* ZNDR_MSGFLAG = "_SYSVAR_ZANDAR_MSGFLAG";

// Results of the transmitter (COMERR).
constexpr DWORD ZNDR_ERR_NAK = 2048;        // no answer in time, NAK or a bad state
constexpr DWORD ZNDR_ERR_NOT_SENT = 0x20000;

// Nominal waits (scaled through multiviewer_ms).
constexpr DWORD ZNDR_ANSWER_MS = 1000;
constexpr DWORD ZNDR_DISPLAY_ANSWER_MS = 3000;
// The prompt wait of a removal request sent as the port closes: the request's line time
// (its 27 bytes take 29 ms at the fixed 9600 baud) and the drain's slack. A multiviewer
// that has stopped answering holds the close no longer than that.
constexpr DWORD ZNDR_CLOSE_ANSWER_MS = 300;
constexpr DWORD ZNDR_DRAIN_MS = 20;
constexpr DWORD ZNDR_ROUND_MS = 250;
constexpr short ZNDR_STARTUP_MS = 20000;
constexpr short ZNDR_STARTUP_FLOOR_MS = 1000;
constexpr LONG ZNDR_HOLDOFF_MS = 2000;
constexpr LONG ZNDR_LINK_MS = 4000;
constexpr LONG ZNDR_LINK_START_MS = 10000;

// Transmit states.
constexpr WORD ZNDR_TX_IDLE = 0;
constexpr WORD ZNDR_TX_POLL = 1;
constexpr WORD ZNDR_TX_TEXT = 2;
constexpr WORD ZNDR_TX_LAYOUT = 3;
constexpr WORD ZNDR_TX_ACKD = 4;
constexpr WORD ZNDR_TX_NAKD = 5;

// Positions of zandar_event (wrapping byte counters).
enum ZNDR_EVENT_NO : WORD {
  ZNDR_EV_COMMAND = 0,   // commands sent
  ZNDR_EV_ACK = 1,       // answers acknowledged
  ZNDR_EV_NAK = 2,       // answers not acknowledged
  ZNDR_EV_TIMEOUT = 3,   // commands without an answer in time
  ZNDR_EV_FAILURE = 4,   // failure lines received
  ZNDR_EV_PARSE = 5,     // result texts that could not be parsed
};

enum ZNDR_ONLINE_STATE : int {
  ZNDR_OLS_IDLE = 0,
  ZNDR_OLS_WENT_OFFLINE = 1,
  ZNDR_OLS_WENT_ONLINE = 2,
  ZNDR_OLS_ONLINE = 3,
};

// One served serial port (controller index 0-3).
struct tag_zndr_ctrl {
  BYTE txbuffer[ZNDR_BUFFER_SIZE] = {};
  BYTE rxbuffer[ZNDR_RX_LINES][ZNDR_BUFFER_SIZE] = {};
  // The layouts, their name table and the default layout; the shown layout is
  // current_layout below (lt.current_layout and lt.previous_layout are not used).
  MV_LAYOUT_TABLE lt;
  std::atomic<WORD> current_layout{ZNDR_NO_LAYOUT};  // read by the change post without the port lock
  WORD switched_layout = ZNDR_NO_LAYOUT;
  MEMIDX router_output = 0xFFFF;
  std::atomic<int> online_state{ZNDR_OLS_IDLE};
  char layout_status[ZNDR_STATUS_SIZE] = {};
  WORD sdv_queue_user[4] = {8192, 8192, 8192, 8192};
};

// The serial workspace of one logical port.
struct tag_zndr_comm_ctrl {
  std::atomic<WORD> _tx_get{0};
  std::atomic<WORD> _tx_put{0};
  std::atomic<WORD> _tx_state{ZNDR_TX_IDLE};
  std::atomic<WORD> _rx_state{0};
  WORD _rx_put = 0;
  WORD _rx_bytecount = 0;
};

// One logical port's driver state.
struct tag_zndr_port {
  std::atomic<TASKHDL> task_no{TASK_NONE};
  WORD comled_handle = 0xFFFF;
  MAILBOX rdy = {};
  MAILBOX tx_ack = {};
  MAILBOX startup = {};
  MAILBOX tx_delay = {};
  QUEUE_START changed_dspy = {0xFFFF, 0xFFFF};
  std::atomic<LONG> holdoff_time{0};
  short startup_time = ZNDR_STARTUP_MS;
  bool listed = false;  // on the driver's port list
  // The serial port opened at the set-up of the port's first display, and with it the
  // link registration taken (under the port's write lock). A port whose line never
  // opened (no serial card, the line not there) is served all the same, on no line.
  bool line_open = false;
  // The PIPs set up on the port while it is open (under the port's write lock): the
  // port goes down with the last of them, whatever other model's device the binding
  // still holds on the line.
  std::vector<SDVIDX> pips;
  std::recursive_mutex cs_changed_dspy, cs_startup, cs_direct_text, cs_tx, cs_online_state;
};

// Colour names.
struct ZCTABLE {
  const char* name;
  BYTE value;
};

// Driver-wide state.
extern tag_zndr_ctrl zndr_ctrl[ZNDR_CTRLS];
extern tag_zndr_comm_ctrl zndr_comm_ctrl[ZNDR_LPORTS];
extern tag_zndr_port zndr_port[ZNDR_LPORTS];
extern WORD zndr_port_index[ZNDR_LPORTS];
extern WORD zndrportfreelist[ZNDR_CTRLS];
extern WORD zndrporttop;
extern std::atomic<DWORD> zndr_changed_dspy_port;  // bit n: port n has changes pending
extern MEMIDX zndr_router_index;
extern WORD zndr_cpl_hdl;
extern BYTE zandar_event[ZNDR_EVENT_SIZE];
extern const ZCTABLE zandar_colour_name_table[ZNDR_COLOUR_NAMES + 1];
extern CODETREE zandar_codetree[EXP_CODETREE_WIDTH];

// ---- Driver-table operations ----

BOOL zndr_init();
BOOL zndr_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL zndr_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
void zndr_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);
void zndr_prelock(BOOL lock);

// ---- Layout operations (the status-device core's layout assignment) ----

void zndr_ctrl_lockw(WORD zndr_port);
void zndr_ctrl_unlockw(WORD zndr_port);
BOOL zndr_layout_name_insert(WORD zndr_port, const char* name, WORD* layout_index);
void zndr_layout_name_delete(WORD zndr_port, WORD layout_index);
WORD zndr_layout_queue(WORD zndr_port, WORD layout_index, SDVIDX statdev_index);
WORD zndr_layout_unqueue(WORD zndr_port, WORD layout_index, WORD qindex);
BOOL zndr_default_display_insert(WORD zndr_port, SDVIDX statdev_index, WORD* layout_index, WORD* qindex);
WORD zndr_default_display_delete(WORD zndr_port, WORD qindex);

// ---- Port iterator, router, link ----

BOOL zndr_port_lock(WORD* lport, WORD* current, WORD* next);
BOOL zndr_port_unlock(WORD lport, WORD* current, WORD* next);
void zandar_router_create();
void zandar_router_output_create(LPORT logical_port);
void zandar_comled_callback(LPORT logical_port, WORD status);
// The controller of a logical port (ZNDR_NO_CTRL when none).
WORD zndr_ctrl_of(LPORT logical_port);
// The SDVIDX values of a status-device queue, head first.
std::vector<SDVIDX> zndr_queue_values(const QUEUE_START& q);

// ---- Empty entry points ----

BOOL zndr_direct_text_setup(SDVIDX statdev_index, LPORT logical_port, const char* text);
void zndr_variable_hdlr(WORD type, const char* str);

// ---- Serial link, commands and display output ----

DWORD _zndr_buffer_write(LPORT logical_port, const char* buffer, WORD length, DWORD timeout, int line,
                         const char* filename);
void zndr_intpt(WORD logical_port, WORD interrupt_type, void* user_data);
BYTE zandar_colour_lookup(const char* name);
BYTE _zandar_colour_lookup(const EXPHDL* expc, const CODETREE* tree, const char* name, int level);
void zandar_colour_lookup_init();
WORD zandar_colour_codetree(const EXPHDL* expc, CODETREE* tree, const ZCTABLE* nametable, const char* s1, int level);
// The result-text parse of the display output: the text into `out` (of `out_size`
// bytes, not terminated), the colour of an AC code into *fg. The bytes written;
// *failed when literal text did not fit.
WORD zndr_text_parse(const char* src, char* out, WORD out_size, BYTE* fg, bool* failed);
// The colours named in the command variable's first two ';'-separated fields.
void zndr_cmdvar_colours(SDVIDX statdev_index, BYTE* fg, BYTE* bg);

// ---- Console text ----

// The characters a PIP shows: letters, digits, space and + , - . /
bool zndr_text_keep(char ch);
WORD zandar_text_copy(WORD port, char* dst, const char* src, WORD dst_length, SDVIDX statdev_index);
WORD set_console_text_colour(char* buffer, WORD length, BYTE fg, BYTE bg);

// ---- Change flow and port task ----

void zndr_change_post(SDVIDX statdev_index);
void zndr_new_post(SDVIDX statdev_index);
void zndr_change_cancel(LPORT logical_port);
BOOL zndr_busy();
void zndr_new_device();
BOOL zandar_current_layout_check(LPORT logical_port);
BOOL zandar_layout_switch_check(LPORT logical_port);
void zandar_display_refresh(LPORT logical_port);
DWORD zndr_task(void* ptr);

namespace zndr {
BOOL dspy_message_output(WORD logical_port, SDVIDX statdev_index, WORD retry, BOOL background);
void dspy_remove_init();
BOOL dspy_remove_request(SDVIDX statdev_index);
BOOL dspy_remove_execute(LPORT logical_port);
// Sends every request still pending for the port, each waiting for its prompt at most
// its own line time plus the drain's slack, and waits for the last to leave the line.
// For the port's close, once its task has ended, without the port's locks (the sends
// take them).
void dspy_remove_flush(LPORT logical_port);
// Drops every pending request of the port, its slots back to the pool.
void dspy_remove_drop(LPORT logical_port);
// Free slots of the pool; pending requests of a port.
WORD dspy_remove_free();
WORD dspy_remove_pending(LPORT logical_port);
}  // namespace zndr

extern const DRIVER_DESC zndr_driver;  // Zandar multiviewers: how the lower areas reach it (comm/comm_driver.h)
