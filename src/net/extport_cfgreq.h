// Record and item requests of web and external clients: listings of every stored
// record of a message type, or one line per item of a memory array or per status
// device. The requests are only queued here; the configuration-change buffer task
// serves them in its idle passes, a record request one record per pass, an item
// request whole in one pass, and hands every reply to the request's reply operation.
//
// A reply is: sequence number (16 bits, low byte first, 0 for the first), total
// replies of the request (16 bits, low byte first), the record or item text, and an
// ETX when it fits (records: 4 + n <= 511, items: 4 + n <= 1023). An empty set gives
// one reply with sequence 0, total 0 and no text.
//
// Two rings of 50 entries hold at most 49 waiting requests each; a request that finds
// its ring full is refused with a WARNING and nothing is queued. Every ring access,
// producers' and the buffer task's, is made under cs_ExtPort; the reply operations
// are called with it held and only queue the reply.
#pragma once

#include "memory/nametbl.h"
#include "qmx_types.h"

constexpr WORD EXTPORT_REQUESTS = 50;
constexpr WORD EXTPORT_RECORD_TEXT = 508;   // record text fetched per reply
constexpr WORD EXTPORT_ITEM_TEXT = 1020;    // item text a formatter may write
constexpr WORD EXTPORT_SOCKET_NONE = 16;    // no External Interface Port slot
constexpr WORD EXTPORT_NAME_TYPE = 0;       // name type of the record-type names

// Reply operation: client slot, message type, sequence, total, reply bytes (header
// included), their length, immediate.
typedef void (*EXTPORT_REPLY_FNC)(BYTE web_socket_index, WORD mtype, WORD count, WORD total, char* message,
                                  WORD length, BOOL immediate);
// Item formatter: writes the text of item `item` into buffer (buffer_size bytes); its
// length.
typedef WORD (*EXTPORT_ITEM_FNC)(DEVIDX item, char* buffer, WORD buffer_size);
// Sender of the External Interface Port: one message of `length` bytes on slot
// `socket`. Until the port is built it is unset and external replies go nowhere.
typedef void (*EXTPORT_SEND_FNC)(WORD socket, const char* message, WORD length);

struct MTYPE_REQUEST {
  WORD mtype;
  BYTE web_socket_index;        // the client (websocket or External Interface Port slot)
  WORD count, total;            // kept for the record; the service counts on its own
  WORD user_index;              // 0: no user
  WORD user_object_index;
  WORD record_index;
  WORD record_type_name_index;  // 0xFFFF: none
  EXTPORT_REPLY_FNC fnc;
  BOOL external;                // a "ZZCFGRQ" request: no user or record-type name needed
  BOOL any_account;             // a web request whose session the web console checked:
                                // answered for every account, the built-in one (user 0) too
  DWORD sequence;               // running number of the request, for the waits
};

struct ARRAY_ITEM_REQUEST {
  WORD mtype;
  MEMHDL array_type;            // atp_statdev selects the status devices
  BYTE web_socket_index;
  WORD user_index;
  WORD user_object_index;
  WORD count, total, record_index, record_type_name_index;
  EXTPORT_ITEM_FNC fnc;
  EXTPORT_REPLY_FNC reply;
};

extern MTYPE_REQUEST extport_mtype_request[EXTPORT_REQUESTS];
extern WORD extport_mtype_request_put, extport_mtype_request_get;
extern ARRAY_ITEM_REQUEST extport_array_item_ctrl[EXTPORT_REQUESTS];
extern WORD extport_array_item_request_put, extport_array_item_request_get;
// Scan position of the item request being served; 0xFFFFFFFF when none.
extern DEVIDX extport_array_item_request;
// The External Interface Port slot of the last "ZZCFGRQ".
extern WORD extport_mtype_request_socket;
extern CRITICAL_SECTION cs_ExtPort;
// The External Interface Port's sender (null until that port installs one).
extern EXTPORT_SEND_FNC extport_cfg_sender;

// Makes cs_ExtPort (once) and gives every record-request entry its initial value:
// mtype 50, slot 255, user 8, object, record and name index 0xFFFF, no operation.
// Both rings end empty.
void ExtPortCfgRequestInit();

// Queues a record request; FALSE when the ring is full or mtype is no message type
// (WARNING each). Wakes the buffer task.
BOOL ExtPortCfgRequest2(WORD mtype, BYTE web_socket_index, WORD user_index, WORD user_object_index,
                        WORD record_type_name_index, EXTPORT_REPLY_FNC fnc);
// The same for a web client whose logged-in session the web console has checked: the
// type's stored records go to it whatever its user index (the built-in administrator
// has 0) and record-type name, as the in-memory sets do. FALSE as ExtPortCfgRequest2.
BOOL ExtPortCfgRequestForSession(WORD mtype, BYTE web_socket_index, WORD user_index, WORD user_object_index,
                                 EXTPORT_REPLY_FNC fnc);
// Queues an item request; FALSE when the ring is full (WARNING). Wakes the buffer task.
BOOL ExtPortCfgGenericRequest(BYTE web_socket_index, WORD user_index, WORD user_object_index, WORD mtype,
                              MEMHDL array_type, EXTPORT_ITEM_FNC fnc, EXTPORT_REPLY_FNC reply);
// "ZZCFGRQ": `str` holds two hex digits of count, then count NUL-terminated mnemonics
// within `length` bytes. Each known mnemonic is queued as a request of its own that
// sends every record on `socket` through extport_cfg_sender as the record and an ETX
// (the empty set sends nothing); unknown ones are skipped. Waits (checking every 500
// ms) until its own requests have been served.
void ExtPortCfgRequest(WORD socket, const char* str, WORD length);

// The buffer task's idle-pass calls.
// Does nothing: FALSE.
BOOL ExtPortCfgRequestExecute(HASHSCAN_WKSPC* wkspc_ptr, BOOL* firstcall);
// One reply of the record request at the head of the ring: TRUE when a record went
// or a request ended (served or refused), FALSE when the ring is empty. A request
// without user ("unknown user") or without record-type name ("unknown record type
// name index") is removed with a WARNING and answered with the empty reply.
BOOL ExtPortCfgRequestExecute2(HASHSCAN_WKSPC* wkspc_ptr, BOOL* firstcall, WORD* count, WORD* total);
// Serves the whole item request at the head of its ring: TRUE when one was served.
BOOL ExtPortCfgGenericRequestExecute();
// The buffer task's row form of the above (its result is not used there).
void ExtPortCfgGenericRequestExecute_row();
// Start-up of the External Interface Port as far as built: the request rings and the
// record-type name table (name type 0, 64-byte names).
void ExtPortInit();
