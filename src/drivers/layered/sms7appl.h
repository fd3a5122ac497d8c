// The SMS-7000 native protocol's application layer: the driver-table operations of the
// router's models, one task per router link that starts the conversation, polls the
// router for the status of its destinations, hands every crosspoint it learns to the
// Router, and sends the takes that router output control asks for.
//
// One design, built per link kind: a build (SMS7_BUILD) names its transport
// (sms7tran.h), its second start-up message, its logical-port map and its poll time.
// The builds share the channel free list (at most four links in all), the QA-bus marks
// and the take-message setting.
//
// Conversation of a channel's task: state 0 resets the link (TCP: a handshake that
// alternates between the main and the backup address within a 10 s budget, then a
// drain), state 1 sends the next request, state 2 reads the replies. After a reset the
// task sends "BK\tE\tON\t", the build's "BK\tI\t..." message, "BK\tD\t", "QD\t" (and
// "BK\tA\t", "QA\t" when the router has a QA-bus output, one whose device name begins
// with "#"), then polls: every 8th cycle a per-destination request ("QD\t<name>\t"),
// four cycles later "BK\tE\tON\t", a general request otherwise. Replies "DQ" and "AQ"
// set crosspoints "%s[%d]" per level bit; takes go out as "TA\t<dst>\t1\t<src>\t<bits>"
// or "TD\t<dst>\t<src>\t<bits>".
//
// Every wait goes through layered_ms (layered_time.h). Locks: port lock 0 of the
// channel for each pass of its task; all port locks while set-up or removal change the
// channel; takes run on the task, inside its own router output control calls.
#pragma once

#include "comm/comm_model.h"
#include "drivers/layered/sms7tran.h"
#include "memory/nametbl.h"
#include "router/routeroc.h"
#include "qmx_types.h"
#include "sysvar_type.h"

constexpr WORD RM_SMS7000A = 1;
constexpr WORD RM_SMS7000E = 2;
constexpr WORD SMS7_LPORTS_SERIAL = 13;
constexpr WORD SMS7_LPORTS_TCP = 2;
constexpr WORD SMS7_NAME_MAX = 21;          // a reply's destination or source name field
constexpr WORD SMS7_ENTRIES_MAX = 31;       // entries of one reply (count below 32)
constexpr WORD SMS7_POLLTIME_DEFAULT = 40;  // ms

struct SMS7_BUILD;
// One build of the application layer. The indexed protocol's builds (sms7ndx.h) run on
// the same channel task with their own steps: a null step is the native protocol's.
struct SMS7_BUILD {
  const char* name;                   // debug prefix
  const SMS7_TRANSPORT* transport;
  BOOL tcp;                           // TCP: handshake reset, reset after silence
  const char* second_message;         // "BK\tI\t0\t" serial, "BK\tI\t15\t" TCP
  WORD* device_no;                    // channel of each logical port, SMS7_CHANNEL_NONE none
  WORD logical_ports;
  WORD* polltime;                     // ms
  // TCP: after a successful handshake the link that is not `current` is reset; also
  // the sole link when there is no separate backup (it reconnects on its next use).
  BOOL reset_sole_link = FALSE;
  void (*send_step)(WORD device_no) = nullptr;  // task state 1
  // Acts on one reply of task state 2; false when it asks for a link reset.
  bool (*reply_act)(WORD device_no, const RX_MSG_INFO& m) = nullptr;
  void (*after_reset)(WORD device_no) = nullptr;  // a fresh conversation begins
};

// The task's conversation state of a channel (owned by the channel's task).
struct SMS7_TASK_STATE {
  WORD task_state;         // 0 reset the link, 1 send, 2 receive
  WORD step;               // start-up sequence 0-5, 6 polling
  WORD last_send_step;
  WORD poll_counter;
  BOOL dst_status_done;    // "ER\t00\tQD\t" or "ER\t00\tQA\t" came since the reset
  BOOL sequence_started;   // the current reply sequence has cleared its destination
  char last_dst[SMS7_NAME_MAX + 1];  // destination of the last per-destination request
  BOOL poll_qa_next;       // general requests alternate "QD" and "QA" (QA-bus routers)
  BOOL scan_qa_next;       // the same for the name scan's fallback
  HASH_HDL names;          // the router's output device names; 0xFFFF none
  HASHSCAN_WKSPC scan;
  BOOL scan_open;
  DWORD wait;              // ms of the next reply wait
};

// One channel of the application layer. The build, router and task fields change only
// under all port locks of the channel (set-up, removal).
struct SMS7_CHANNEL {
  const SMS7_BUILD* build;     // null while the channel is free
  MEMIDX device_index;         // the router; 0xFFFF none
  volatile TASKHDL task_no;    // TASK_NONE none
  volatile BOOL stop;          // removal asks the task to end: long waits are cut short
  WORD oplist_handle;          // cursor of the router's output-control list; 8 none
  SMS7_TASK_STATE t;
};

extern const SMS7_BUILD sms7000a_build;
extern const SMS7_BUILD sms7000e_build;
extern SMS7_CHANNEL sms7000_channel[SMS7_ALL_CHANNELS];  // 4-7: the indexed protocol's
extern WORD sms7000_lportfreelist[SMS7_CHANNELS];
extern WORD sms7000_lporttop;
extern WORD sms7000_qa_bus_mark[SMS7_CHANNELS];
extern BYTE sms7000_qa_bus_prefix;   // "#"
extern BOOL sms7000_take_msg_TA;     // TRUE: "TA" takes, FALSE: "TD"
extern WORD sms7000a_polltime;       // serial build, ms (40)
extern WORD sms7000e_polltime;       // TCP build, ms (40)
extern WORD sms7000a_device_no[SMS7_LPORTS_SERIAL];
extern WORD sms7000e_device_no[SMS7_LPORTS_TCP];

// ---- Driver-table operations, serial build (row "SMS7000A") ----

// Once at start-up, before the TCP row's: the channel free list and the shared tables,
// the logical-port map, the serial transport; TRUE.
BOOL sms7000a_init();
// Only the first router of a logical port (FALSE otherwise); takes a channel, opens
// the port as "9600/8/n/1" whatever `format` says, starts the channel task. FALSE
// (nothing kept) when no channel is free or the port cannot be opened.
BOOL sms7000a_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL sms7000a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL sms7000a_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Driver-table operations, TCP build (row "SMS7000E") ----

// Once at start-up: the shared tables when the serial row has not built them, the
// logical-port map; TRUE.
BOOL sms7000e_init();
// Takes a channel, installs the main link (address 1) and a backup link (address 2)
// when given, starts the channel task. FALSE (nothing kept) when no channel is free or
// an install fails.
BOOL sms7000e_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX device_index, BOOL first_device);
// Stops the channel task, closes the links, frees the channel; TRUE.
BOOL sms7000e_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Event 1 (output created): sets the channel's QA-bus mark for a name beginning with
// the prefix; TRUE. FALSE for other events or an output without a device name.
BOOL sms7000e_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- System variables ----

// Types SV_SMS7000A_POLLTIME (serial poll time 20-100, rounded down to a multiple of
// 20; other values ignored) and SV_SMS7000_TAKEMSG ("TA" or "TD"); then the read-back
// "SMS7000 polltime=%d".
void sms7000a_variable_hdlr(SYSVAR_TYPE type, const char* str);
// The same with SV_SMS7000E_POLLTIME and the TCP build's poll time.
void sms7000e_variable_hdlr(SYSVAR_TYPE type, const char* str);

// ---- Replies ----

struct SMS7_REPLY_ENTRY {
  char source[SMS7_NAME_MAX + 2];  // with the QA-bus prefix for "AQ"
  char levels[9];                  // the level bitmap's first 8 hex digits ("" for "AQ")
};
struct SMS7_REPLY {
  char destination[SMS7_NAME_MAX + 2];  // with the QA-bus prefix for "AQ"
  WORD count;                            // entries the reply promises
  WORD entries;                          // entries read (0 when they were malformed)
  DWORD combined;                        // OR of the entries' level bitmaps
  SMS7_REPLY_ENTRY entry[SMS7_ENTRIES_MAX];
};
// Reads the text of a "DQ" (type MSG_DQ) or "AQ" reply after its keywords. FALSE when
// the destination or the count is malformed (the reply is ignored); TRUE otherwise,
// with the entries read (none when an entry field was malformed).
BOOL sms7000_reply_parse(const char* text, SMS7_MSG_TYPE type, SMS7_REPLY* reply);
// Applies a parsed reply on a channel as its task does: starts the sequence (clears the
// destination), reports each entry, posts the tally evaluation, ends the sequence
// when `seq_flag` is "0". The entries applied.
WORD sms7000_reply_apply(WORD device_no, const SMS7_REPLY& reply, char seq_flag);
// The same on any channel, each entry reported through the family's `update`.
typedef WORD (*SMS7_ROUTER_UPDATE)(WORD logical_port, MEMIDX router_index, const char* output_name,
                                   const char* input_name, const char* ascii_levels, DWORD levelbits);
WORD sms7_reply_apply(WORD device_no, const SMS7_REPLY& reply, char seq_flag, SMS7_ROUTER_UPDATE update);

// ---- Router callbacks ----

// The take callback handed to router output control: sends the take of the output to
// the first input of the list on the router's channel.
void sms7000_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, MEMIDX* input_list);
// Router output control for every changed output of the channel's list; the result of
// the last call (0 none).
DWORD sms7000_output_ctrl_check(WORD logical_port, MEMIDX device_index, WORD oplist_handle);
// One crosspoint: output `oname` selects input `iname` (device names).
DWORD sms7000_status_update(WORD logical_port, MEMIDX device_index, const char* oname, const char* iname);
// One entry of a reply: the unlevelled crosspoint when `levelbits` has at most one bit,
// and the crosspoint of every level bit of `ascii_levels`.
WORD sms7000_router_update(WORD logical_port, MEMIDX router_index, const char* output_name, const char* input_name,
                           const char* ascii_levels, DWORD levelbits);
// Clears the destination and "%s[%d]" of levels 1 to 32.
void sms7000_output_status_clear(MEMIDX router_index, const char* output_name);

// ---- The channel task (exposed for tests and for the indexed protocol) ----

// Copies characters until TAB, NUL or `maxlen` characters; the copy is NUL-filled and,
// when `maxlen` were copied, the last of them gives way to the NUL. Where it stopped.
const char* sms7_get_string(const char* buffer, char* str, WORD maxlen);
// Decimal digits into a 16-bit number; the first non-digit.
const char* sms7_get_word(const char* buffer, WORD* num);
// "%s[%d]" of a name and a level 1-32 into 25 bytes (at most 24 characters).
void sms7_level_name(char* dst, const char* name, WORD level);
// A protocol family's channels: its free list (channel numbers 0-3 of the family, the
// next to take on top) and its first channel in the shared tables.
struct SMS7_POOL {
  WORD* freelist;
  WORD* top;        // free entries
  WORD first;       // the family's channel 0
  const char* tag;  // report prefix
};
extern const SMS7_POOL sms7000_pool;
// The pool's start-up state: every channel free (taken 0, 1, 2, 3), no handles, no
// router, no task, no cursor.
void sms7_pool_init(const SMS7_POOL& pool);
// Takes a channel of the pool for the router and sets it up for its task (the build's
// logical-port map gets the family's channel number); SMS7_NO_CHANNEL (WARNING) when
// none is free.
WORD sms7_channel_take(const SMS7_POOL& pool, const SMS7_BUILD& b, LPORT logical_port, MEMIDX router);
// Gives a channel back: its cursor, map entry, logical port and handles.
void sms7_channel_release(const SMS7_POOL& pool, WORD device_no);
// The pool's channel serving the router; SMS7_NO_CHANNEL none.
WORD sms7_channel_of_router(const SMS7_POOL& pool, MEMIDX router_index);
// Set-ups: a channel, its link or links, the task. FALSE (nothing kept) when no channel
// is free or a link cannot be installed. Serial: one link "9600/8/n/1". TCP: a main link
// to address 1 and a backup link to address 2, each when given; front-panel LED 11.
BOOL sms7_serial_setup(const SMS7_POOL& pool, const SMS7_BUILD& b, LPORT logical_port, MEMIDX router);
BOOL sms7_tcp_setup(const SMS7_POOL& pool, const SMS7_BUILD& b, LPORT logical_port, MEMIDX router,
                    DWORD device_address1, DWORD device_address2, const char* main_text, const char* backup_text);
// Stops the router's channel task, closes its links, frees the channel; TRUE.
BOOL sms7_remove(const SMS7_POOL& pool, DEVIDX device_index);
// Reports output `oname` showing input `iname` to router output control, and lets it act
// on every changed controlled output of a cursor, with the family's take callback.
DWORD sms7_status_update(WORD logical_port, MEMIDX device_index, const char* oname, const char* iname,
                         ROC_TAKE_CALLBACK take);
DWORD sms7_output_ctrl_check(WORD logical_port, MEMIDX device_index, WORD oplist_handle, ROC_TAKE_CALLBACK take);
// A full status request: `status_request`, alternating with "QA\t" (starting with
// `status_request`) when the router has a QA bus.
const char* sms7_full_request(const char* status_request, WORD qa_mark, BOOL* qa_next);
// Task state 1's request: the start-up sequence after a reset ("BK\tE\tON\t", the
// build's second message, "BK\tD\t", `status_request`, and "BK\tA\t", "QA\t" for a
// router with a QA bus), then `poll` at every step; the send's result.
COMERR sms7_send_step(WORD device_no, const char* status_request, WORD qa_mark, COMERR (*poll)(WORD device_no),
                      DWORD write_ms);
// The device names (at most 20 characters, into SMS7_NAME_MAX bytes each) of a take's
// output and first input, and the output's numeric level; false, with the trace of
// why, when a name is missing ("(fail3)" output, "(fail1)" input) or the level is none
// or outside min_level-max_level ("(fail2)").
bool sms7_take_names(MEMIDX router_index, MEMIDX output_index, WORD num_input, const MEMIDX* input_list,
                     WORD min_level, WORD max_level, bool trace, char* oname, char* iname, WORD* level);
// Sends a text on the channel through its build's transport.
COMERR sms7_send_text(WORD device_no, const char* text, DWORD write_ms);
// The removal (or the executive) has asked the channel task to end.
bool sms7_stop_asked(WORD device_no);
// The next name of the router's output device names (in creation order, from the
// start again at the end), its level cut off; false when the router has none.
bool sms7_next_destination(SMS7_TASK_STATE& t, char* name);
// The last steps of a set-up: the output-control cursor (WARNING when none is free),
// `current` = `backup`, the channel task, the router record's port.
void sms7_channel_start(WORD device_no);
// Stops the channel task and uninstalls the main and the backup link.
void sms7_channel_stop(WORD device_no);

// The channel serving the router; SMS7_CHANNEL_NONE none.
WORD sms7000_channel_of_router(MEMIDX router_index);
// The task body; `ptr` carries the channel number.
DWORD sms7000_task(void* ptr);
