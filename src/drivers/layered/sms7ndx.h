// The SMS-7000 indexed protocol driver: the router's destinations and sources are
// numbered (a 0-based index sent as four hex digits) and the unit names them "%03u" of
// index + 1, "[L]" added for level L. The driver polls destination status ("QJ"), asks
// for destination and source names ("QN\tID\t", "QN\tIS\t") and turns the replies into
// crosspoints and labels, confirms the router's flag word ("BK\tf\t%04x\t") and sends
// the takes that router output control asks for ("TJ" by index, or "TA" by name).
//
// It runs on the native protocol's transport and channel task (sms7tran.h,
// sms7appl.h): its four slots are the shared tables' channels 4-7, its own family gives
// the classifier, its builds the task's steps. Both builds (serial SMS7NDXA, TCP
// SMS7NDXE) share the slots, the name-request counters, the QA-bus marks and the
// take-message setting.
#pragma once

#include "drivers/layered/sms7appl.h"

constexpr WORD RM_SMS7NDXA = 61;
constexpr WORD RM_SMS7NDXE = 62;
constexpr WORD SMS7NDX_SLOTS = 4;
constexpr WORD SMS7NDX_SLOT_NONE = 4;
constexpr WORD SMS7NDX_CHANNEL_NONE = SMS7_NO_CHANNEL;  // no channel (4 is slot 0's)
constexpr WORD SMS7NDX_NAMEREQ_START = 100;  // poll steps to the first name requests
constexpr WORD SMS7NDX_NAMEREQ_SOON = 30;    // poll steps after a new output or input

// Message kinds of the indexed protocol's classifier.
enum class SMS7NDX_MSG : WORD {
  MSG_DQ = 0,
  MSG_NQID = 1,
  MSG_NQIS = 2,
  MSG_AQ = 3,
  MSG_ER_00_QA = 4,
  MSG_ER_00_QD = 5,
  MSG_ER_42 = 6,
  MSG_KB_E_ON = 7,
  MSG_KB_I_xx = 8,
  MSG_KB_F_xxxx = 9,
  MSG_ER_00_BK = 10,
  MSG_OTHER = 11,
  MSG_NONE = 12,
  MSG_ER_00_TA = 13,
  MSG_ER_43_TA = 14,
  MSG_ER_00_TD = 15,
  MSG_ER_43_TD = 16,
  MSG_ER_01_MC = 17,
  MSG_ER_42_TA = 18,
  MSG_ER_80_QA = 19,
  MSG_ER_05_BK = 20,
  MSG_ER_B1_TA = 21,
};

// The kind of a message text and where its content starts after the keywords.
SMS7NDX_MSG sms7ndx_classify(const char* text, const char** data_ptr);

// The channel of a slot and back.
inline WORD sms7ndx_channel(WORD slot) { return static_cast<WORD>(SMS7NDX_FIRST_CHANNEL + slot); }
inline WORD sms7ndx_slot(WORD device_no) { return static_cast<WORD>(device_no - SMS7NDX_FIRST_CHANNEL); }
// The slots' link records (the debug console shows slot 0's words).
inline HARDWARE_PORT* const sms7ndx_device_handle = &sms7000_device_handle[SMS7NDX_FIRST_CHANNEL];

extern BYTE sms7ndxa_event[256];
extern const SMS7_POOL sms7ndx_pool;
extern const SMS7_BUILD sms7ndxa_build;
extern const SMS7_BUILD sms7ndxe_build;
extern WORD sms7ndx_lportfreelist[SMS7NDX_SLOTS];
extern WORD sms7ndx_lporttop;
extern WORD sms7ndx_qa_bus_mark[SMS7NDX_SLOTS];
extern int sms7ndx_next_dstname_req[SMS7NDX_SLOTS];  // poll steps to "QN\tID\t"; 0 none due
extern int sms7ndx_next_srcname_req[SMS7NDX_SLOTS];  // poll steps to "QN\tIS\t"; 0 none due
extern DWORD sms7ndx_next_bkf_req[SMS7NDX_SLOTS];    // flags to confirm with "BK\tf\t"
extern BOOL sms7ndx_take_msg_TA;                     // FALSE: "TJ" takes (the default)
extern BYTE sms7ndx_qa_bus_prefix;                   // "#"
extern WORD sms7ndxa_polltime;                       // ms, 40
extern WORD sms7ndxe_polltime;
extern WORD sms7ndxa_namereqtime;                    // poll steps between source-name requests; 0 none
extern WORD sms7ndxe_namereqtime;
extern WORD sms7ndxa_device_no[SMS7_LPORTS_SERIAL];  // slot of each logical port, 4 none
extern WORD sms7ndxe_device_no[SMS7_LPORTS_TCP];

// ---- Driver-table operations (rows "SMS7NDXA" and "SMS7NDXE") ----

// Once at start-up, before the TCP row's: the free slots, the slots' handles and
// counters, the serial build's map, the shared transport tables; TRUE.
BOOL sms7ndxa_init();
BOOL sms7ndxe_init();
// Serial: only the first router of a logical port; one link "9600/8/n/1" whatever the
// format says. TCP: a main link to address 1 and a backup link to address 2, each
// when given. FALSE (nothing kept) when no slot is free or a link cannot be installed.
BOOL sms7ndxa_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL sms7ndxe_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL sms7ndxa_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL sms7ndxe_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Event 1 (output created): a name beginning with "#" marks the slot's QA bus, any
// other asks for the destination names 30 poll steps later; TRUE. FALSE otherwise.
BOOL sms7ndxa_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL sms7ndxe_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- System variables ----

// Poll time (types 46 and 47: 20-100, rounded down to a multiple of 20), take message
// (type 48: "TA" or "TJ"), name-request time (type 49: up to 65000, the value taken
// modulo 65536); the serial handler's settings reach both builds. Then the read-back
// "SMS7NDX polltime=%d, namereqtime=%d".
void sms7ndxa_variable_hdlr(SYSVAR_TYPE type, const char* str);
void sms7ndxe_variable_hdlr(SYSVAR_TYPE type, const char* str);

// ---- Replies (exposed for tests) ----

// A status reply ("JQ": destination index, count, records of six fields; "AQ": QA-bus
// destination, count, QA-bus sources) into device names. FALSE when the header is
// malformed or the count above 31 (ignored); entries 0 when a record is malformed.
BOOL sms7ndx_status_parse(const char* text, SMS7NDX_MSG type, SMS7_REPLY* reply);
// One record of a name reply.
struct SMS7NDX_NAME {
  char name[SMS7_NAME_MAX + 1];    // the label
  char device[SMS7_NAME_MAX + 1];  // "%03u" of the index + 1
  DWORD levels;
};
struct SMS7NDX_NAMES {
  WORD count;    // records the reply promises
  WORD entries;  // records read in full, in order
  SMS7NDX_NAME entry[SMS7_ENTRIES_MAX];
};
// A name reply ("NQ\tD\t" or "NQ\tS\t"): FALSE when the header is malformed or the count
// above 31; otherwise the records read up to the first malformed one.
BOOL sms7ndx_names_parse(const char* text, SMS7NDX_NAMES* names);
// Labels every existing output (`outputs`) or input of the router named by a record
// (the device name and its levels) and sends each to the other units; the labels set.
WORD sms7ndx_names_apply(MEMIDX router_index, const SMS7NDX_NAMES& names, BOOL outputs);
// The flag word of "KB\tF\t": bit 0x04 asks for destination names, 0x10 for source
// names, at the slot's next poll step; both are confirmed at the next "BK\tf\t".
void sms7ndx_flags(WORD slot, const char* text);
// Applies a status reply on a channel as its task does; the entries applied.
WORD sms7ndx_status_apply(WORD device_no, const SMS7_REPLY& reply, char seq_flag);

// ---- Router callbacks ----

void sms7ndx_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, MEMIDX* input_list);
DWORD sms7ndx_output_ctrl_check(WORD logical_port, MEMIDX device_index, WORD oplist_handle);
DWORD sms7ndx_status_update(WORD logical_port, MEMIDX device_index, const char* oname, const char* iname);
WORD sms7ndx_router_update(WORD logical_port, MEMIDX router_index, const char* output_name, const char* input_name,
                           const char* ascii_levels, DWORD levelbits);

// ---- The task's steps (exposed for tests) ----

// The channel serving the router among the slots; SMS7NDX_CHANNEL_NONE none.
WORD sms7ndx_channel_of_router(MEMIDX router_index);
void sms7ndx_send_step(WORD device_no);
bool sms7ndx_reply_act(WORD device_no, const RX_MSG_INFO& m);
void sms7ndx_after_reset(WORD device_no);
