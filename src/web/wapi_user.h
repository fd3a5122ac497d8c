// Web console users: the user list of the web console, its user-index slots, the login
// check and the "~UDef" user definitions kept as "PI" records (type 38).
//
// Users are objects of wapi_user_list keyed by name (at most 23 characters). Index 0
// stands for no user and for the built-in Admin user "vobre" that logs in while the
// list is empty; indexes 0 and 1 are marked taken at start, so the unit hands out 2-7.
// The index bitmap and slots are guarded by cs_user_index: taking the lowest free index
// and marking it is one step. Users are never deleted while the program runs.
#pragma once

#include "comm/tcpip/comerr.h"
#include "qmx_types.h"

constexpr WORD WAPI_USER_INDEX_COUNT = 8;
// "No index": the lowest free index when all are taken.
constexpr WORD WAPI_USER_INDEX_NONE = 8;
constexpr WORD WAPI_MTYPE_PI = 38;

struct WAPI_USER {
  WORD index;          // 1-7; 0 none (8: none was free)
  char password[24];   // compared exactly
  char privilege[12];  // "Admin" or "User", compared ignoring case
};
static_assert(sizeof(WAPI_USER) == 38);

// ---- Start-up state (made by wapi_init) ----
extern CRITICAL_SECTION cs_user_index;
extern BYTE wapi_user_index_bitmap;
extern OBJIDX wapi_user_object_list[WAPI_USER_INDEX_COUNT];
extern OBTHDL wapi_user_list;
extern OBTHDL wapi_user_option_object;
extern OBTHDL wapi_tally_area_object;
extern OBTHDL wapi_gpiport_types_object;
extern OBTHDL wapi_gpiport_ports_object;
extern const char wapi_default_user_privilege_name[];

// Sends a message to one websocket client: slot, message, length, time-out (ms),
// immediate, caller's line. Unset (null) until the websocket server installs it; every
// direct reply is skipped meanwhile.
typedef COMERR (*WAPI_TX_FNC)(BYTE web_socket_index, const char* message, WORD length, DWORD timeout,
                              BOOL immediate, int line);
extern WAPI_TX_FNC wapi_tx_fnc;

// Web console start-up: cs_user_index, the object types of the web console (users,
// user options, private records, tally areas, GPI type and port lists), an empty list
// with indexes 0 and 1 taken. Runs once; later calls do nothing.
void wapi_init();

// ---- Slots ----
// The lowest free index 0-7, 8 when none; not marked.
WORD wapi_user_index_available();
// Marks index taken: FALSE for 0 ("Null user index"), 8 and above ("User index out of
// range") or a taken index ("user index in use").
BOOL wapi_user_index_add(WORD index);
// Clears the bit of index (0: "Null user index").
void wapi_user_index_delete(WORD index);
// A new user with the lowest free index (marked), password and privilege; FALSE when
// the object exists already or cannot be made.
BOOL wapi_user_index_create(const char* UserName, const char* Password, const char* Privilege, OBJIDX* objidx_ptr,
                            WORD* user_index_ptr);
// Name of the user holding index user_index (at most user_name_length - 1 characters);
// its length, 0 when no user holds it or the index is 8 or above.
WORD wapi_user_name_retrieve(WORD user_index, char* user_name, WORD user_name_length);

// ---- Look-ups ----
// Index of the named user. While the list is empty the built-in Admin user ("vobre",
// any case) gives 0, the index its login used; any other unlisted name "Unknown user "
// (WARNING with the caller's line) and 0.
WORD wapi_user_index_retrieve(const char* UserName, int line);
BOOL wapi_user_validate(const char* UserName, BOOL privileged);
BOOL wapi_user_privilege(const char* UserName);
BOOL wapi_user_privilege2(OBJIDX user_objidx);
// Whether a session of user index `index` may still be used: index 0 (the built-in
// Admin user) while no user is listed; 1-7 while that slot holds a user whose privilege
// logs in ("Admin" or "User"). *admin (when given) tells whether it is an Admin now.
BOOL wapi_user_session_state(WORD index, BOOL* admin);

// The login check: the user's index, -1 when refused (see the reports in the .cpp).
int wapi_loginuser_index_retrieve(const char* user_name, const char* user_password);

// ---- Definitions ----
// One "~UDef" PI record of a "UD" command (message_buffer at its "PI"); the record's
// length without ETX, 0 when its fields do not end within message_length.
WORD wapi_user_definition(BYTE web_socket_index, const char* UserName, char* message_buffer, WORD message_length,
                          BOOL immediate);
// Splits the record after "PI", runs wapi_user_definition_update (client update on)
// and asks the partner units to refresh their lists; the fields' lengths with their
// NULs and the 4 index characters, 0 when a field does not end within the record.
WORD wapi_user_definition_process(BYTE web_socket_index, const char* UserName, char* message_buffer,
                                  WORD message_length, BOOL save, BOOL immediate);
// Creates or updates a user from a definition.
void wapi_user_definition_update(BYTE web_socket_index, const char* device_type, const char* device_name,
                                 const char* user_index, const char* user_name, const char* password,
                                 const char* privilege, BOOL save, BOOL client_update, BOOL immediate);
// Applies one "~WEBCONSOLE" private record (`info`: the record's 64 info bytes): for
// "~UDef" the user's object index, otherwise (kept as private record) or on failure
// all ones.
OBJIDX wapi_user_definition_retrieve(const char* device_name, const char* record_name, const char* info);
// The stored "~UDef" record body of the user at object_index into buffer; its length,
// 0 when there is no such user or it does not fit.
WORD wapi_user_console_message_write(char* buffer, WORD bufferlen, OBJIDX object_index);
// Sends every stored "~UDef" record to unit node qmxnode; FALSE during the start-up
// load or when no PI record is stored.
BOOL wapi_vidiru_user_update2(WORD qmxnode);

// ---- Passwords stay in the unit ----
// Passwords are kept as the records hold them (partner units and stored record files
// read them as the text typed), and go only where records are shared: the record files,
// partner units and the configuration console programs. What a web client receives, a
// list or an echo, carries none.
//
// Empties, in place, the password of a record of message type mtype (`message` at its
// mnemonic, `length` bytes): a web account "NP" (type 37) and a web user's "PI" of the
// kind "~UDef" (type 38) keep every other field, the password field left empty; such a
// record whose fields do not end within `length` keeps its two letters alone. Any other
// record is left as it is. The record's new length.
WORD wapi_record_password_blank(WORD mtype, char* message, WORD length);
// Whether a text the unit would print (a debug dump of a frame or a web console
// message) holds a web user's or web account's record, and so a password: such a dump
// prints its length alone, since the debug screen mirrors the output to every client.
BOOL wapi_text_carries_password(const char* text, size_t length);
