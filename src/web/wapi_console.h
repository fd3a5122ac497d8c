// The web console's commands: the dispatcher that reads one command of a "WE" message
// and runs it, the replies (to one client, to all through ring 0, numbered through a
// reply queue per client slot), and the configuration commands "CM" (apply one
// configuration message and echo it), "CR" (ask for record sets) and "ES" (pass an
// edit-status note on).
//
// Every field the dispatcher reads is bounded by the bytes left in the frame: a
// command cut anywhere consumes nothing and runs nothing.
//
// Each command runs for the account of its client's session (wapi_access.h), resolved
// once here: the user name a request carries is stepped over, and every reply names the
// session's user instead (an "ES" note's editor too), so a reply holds no more of a
// client's name than the 23 characters an account name has. Every logged-in user
// reads, an Admin changes, a User changes only the records an Admin has allowed it
// ("CM" under record permissions). Every reply fits one frame (WAPI_REPLY_MAX payload
// bytes): each builder bounds what it copies, and one that would not fit is split or
// refused with a WARNING, never cut into a FATAL. A refused command, and a "CM" the unit
// did not take, are answered to their client alone with the NT reply; a refused one is
// stepped over without being applied, echoed or passed on.
//
// A "CM" of an "SC" record (a display's expression text) is checked first: a text whose
// evaluation the nesting limit or the evaluation budget cuts short (exp_check_text) is
// answered with NT carrying the check's report, and nothing of it is applied, stored,
// echoed or passed on.
//
// A reply queue holds whole records (sequence and total, 16 bits each, low byte
// first, then the record text). The websocket task sends one per client and pass as
// "WE" NUL "04," part "," total NUL "00" NUL "CM" NUL and the text; a record whose
// reply would not fit one frame (WAPI_REPLY_MAX bytes) is refused with a WARNING,
// never cut. A slot's queue is emptied when its client leaves.
#pragma once

#include "comm/tcpip/comerr.h"
#include "qmx_types.h"
#include "web/wapi_user.h"
#include "config/cfg_msgtab.h"

// The unit network's passing-on of what the web console applied: a configuration
// message (mnemonic and the body its handler used) and a PI record with its ETX.
// They point at the unit network's own calls; module tests point them at recorders.
extern void (*wapi_cfg_share)(const char* message, WORD length, WORD message_source, QMXM_CREATE_FN fnc);
extern void (*wapi_msg_share)(const char* message, WORD length, BOOL include_partners, int line);

// Payload bytes one text frame carries.
constexpr WORD WAPI_REPLY_MAX = 1019;
// Bytes before the record text of a numbered reply.
constexpr WORD WAPI_NUMBERED_HEAD = 22;
constexpr WORD WAPI_SOURCE_WEB = 13;
constexpr WORD WAPI_PRIORITY = 255;

// Gives the web console its send routine (kept in wapi_tx_fnc).
void wapi_install(WAPI_TX_FNC fnc);
// Recognises the command at messageBuffer (mlen bytes left in the frame), runs it and
// returns the bytes it consumed; 0 when no whole command is there.
WORD wapi_event_receive(BYTE web_socket_index, BYTE* messageBuffer, int mlen, BOOL immediate);

// ---- Replies ----
// Broadcast: "WE" NUL "00" NUL, Command, Admin, NUL, the message, ETX into ring 0;
// with no client online rings 0 and 2 are emptied instead. A reply over one frame is
// refused with a WARNING.
void wapi_console_message_return(BYTE web_socket_index, const char* Admin, const char* Command,
                                 const char* message, WORD message_length);
// ---- Changes made elsewhere ("CE", the unit's own push) ----
// A configuration message the unit took from outside the web console
// (cfg_hooks.wapi_console_change_push, see cfgbuf_message_taken) goes to every client
// through ring 0, as the web console's own changes are echoed under "CM":
//   "WE" NUL "00" NUL "CE" <origin> NUL <mnemonic and the body bytes used> ETX
// origin "console" (source 2), "peer unit" (3), "external port" (5) or "TM port" (8,
// 9); any other source pushes nothing. A message that would not fit one frame, and a
// record that carries a password (a web account "NP", a web user's "PI" "~UDef"), go
// as the mnemonic alone (a page lists that type again). Nothing is built while no client
// is online (rings 0 and 2 are emptied then). Runs on the task that applied the message:
// it takes the client table's and the ring's locks only for their copies.
constexpr char WAPI_CHANGE_COMMAND[] = "CE";
// The origin word of a message source; null for a source that pushes nothing.
const char* wapi_change_origin(WORD message_source);
void wapi_console_change_push(WORD message_source, const char* message, WORD mnemonic_length, WORD body_length);

// A ready message to one client (250 ms); 0 without sending before wapi_install. A
// message over one frame (WAPI_REPLY_MAX) is not sent: a WARNING, COMERR_BADHANDLE.
COMERR wapi_send(BYTE web_socket_index, const char* msg, WORD msg_len, BOOL immediate);

// ---- Numbered replies ----
void wapi_console_message_reply_queue_init();
// Queues one record (its first four bytes sequence and total) for a client slot;
// `message` null or `length` 0 with total 0 is the empty set of mtype.
void wapi_console_message_reply_queue_put(BYTE web_socket_ctrl_index, WORD mtype, WORD count, WORD total,
                                          char* message, WORD length, BOOL immediate);
// Sends the oldest queued record of a client; TRUE when one was taken.
BOOL wapi_console_message_reply_queue_get(BYTE web_socket_ctrl_index, BOOL immediate);
// Forgets every record queued for the slot (its client left).
void wapi_console_message_reply_queue_clear(BYTE web_socket_ctrl_index);
// Records queued for the slot.
WORD wapi_console_message_reply_queue_count(BYTE web_socket_ctrl_index);

// ---- Record requests ----
// One record type of a "CR": from memory (router outputs and inputs, signals, status
// devices, output controls; only router outputs and inputs when wcm_from_mem is off)
// or from the stored record file.
void wapi_console_message_requestEx(BYTE web_socket_index, const char* UserName, const char* RecordTypeName,
                                    WORD mtype);
// The same, always from the stored record file.
void wapi_console_message_request(BYTE web_socket_index, const char* UserName, const char* RecordTypeName,
                                  WORD mtype);
// Length of an "ES" body (four strings, two hex digits of count, count strings); 0
// when it does not end within message_length bytes.
WORD wapi_edit_status_definition(BYTE web_socket_index, const char* UserName, const char* message_buffer,
                                 WORD message_length);

// ---- Edit-status notes ("ES") ----
// An "ES" note says who edits which record: the editor (always the session's user), the
// record, the column, a time stamp and the statuses, the first the action ("change",
// "remove", ...), the second the page's token for the edit. The unit passes each note to
// every client, and keeps, a client, the edits it announced and has not closed (a note
// whose first status is WAPI_EDIT_CLOSED closes the edit of the same record, column and
// token): at most WAPI_EDITS_PER_CLIENT, the oldest forgotten for a new one.
constexpr char WAPI_EDIT_CLOSED[] = "closed";
constexpr int WAPI_EDITS_PER_CLIENT = 4;
// The client of the slot left (its page closed, its session ended, its link lost): every
// client gets a WAPI_EDIT_CLOSED note, with the unit's time (UTC), for each edit the
// client left open, and the slot keeps none.
void wapi_edit_status_client_left(BYTE web_socket_index);
// The edits the slot's client left open, for tests.
int wapi_edit_status_open_count(BYTE web_socket_index);
