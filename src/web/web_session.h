// Web sessions: a browser's successful login tied to a random session id.
//
// The pool is the object type web_session_object_type (made by web_init), keyed by the
// id, guarded by rws_session_pool ("webspool", level 121). Where the account lock
// rws_user_account (level 120) is needed too it is taken first. Sessions live in
// memory only: they end at logout, when their account is removed, or at a restart.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "qmx_types.h"

struct FORM_VARIABLE;
struct WEB_ACCOUNT_OBJECT_TAG;

// One login session of the web console (the session pool's record, keyed by session_id).
struct WEB_SESSION_OBJECT_TAG {
  WORD account_index;       // the logged-in user: the index the login check returned
  char session_id[17];      // 16 lower-case hexadecimal digits
  int64_t session_timeout;  // ms: web_session_timeout when made or last validated
  BYTE user[2];             // an Admin-level session's selection: bit i%8 of byte i/8 = account i
};

constexpr WORD WEB_SESSION_ID_SIZE = 17;
// Results of web_check_session_valid besides an account index.
constexpr WORD WEB_SESSION_REFUSED = 0xFFFF;
constexpr WORD WEB_SESSION_UNKNOWN = 0xFFFE;

// The configured session time-out in ms (default 1,800,000); set from the stored
// account records at start-up.
extern int64_t web_session_timeout;

// The kernel's random source the ids are drawn from (getrandom); tests put their own in.
struct WEB_SESSION_OPS {
  ssize_t (*getrandom)(void* buffer, size_t length, unsigned int flags);
};
extern WEB_SESSION_OPS web_session_ops;
extern const WEB_SESSION_OPS web_session_ops_default;

// Writes a new id into session_id (length bytes: length - 1 lower-case hex digits, at
// most 16, and a NUL) that no session has; the caller holds rws_session_pool. The
// digits come from 8 bytes of the kernel's random source, drawn again on a collision.
// Without a random source (SOFTWARE report) the id is left empty.
void web_create_session_id(BYTE* session_id, WORD length);
// Writes the record back to the session of the same id, when it still exists.
void web_update_session(WEB_SESSION_OBJECT_TAG* session);
// Validates a page request's "_se" session for a table type and renews it: the
// account index, WEB_SESSION_REFUSED (malformed id, empty account slot, level too
// low: type 1 needs '0', types 4-8 '0' or '1') or WEB_SESSION_UNKNOWN. The id read
// (at most slen - 1 characters) is left in session_id; `account` gets a copy of the
// account, cleared when not valid.
WORD web_check_session_valid(WORD table_type, FORM_VARIABLE* list, char* session_id, int slen,
                             WEB_ACCOUNT_OBJECT_TAG* account);
// Deletes every session of account idx and clears bit idx in the selection of every
// Admin-level session. Always 1.
WORD web_delete_session(WORD idx);
// Selection bit of the account called `name` in a session: value '0' clears it, '1'
// sets it, '9' reads it ('1' set, '0' clear); '0' in every other case.
char update_get_selected_user(char* session_id, char* name, char value);
// The session account's rows per page and index-character settings (0 and 0 without a
// session). Always 0.
WORD web_get_max_row_index_char(char* session_id, BYTE* row, WORD* index_char);
// The account of a session: its slot, a copy in *account; 0xFFFF and a cleared copy
// when there is no such session or its slot is out of the table.
WORD web_get_account(const char* session_id, WEB_ACCOUNT_OBJECT_TAG* account);
// Sets session_timeout of every session.
void web_update_session_time_all(long timeout);

// ---- The login pages' use of the pool ----

// A new session for the login's index, its id into id (17 bytes); FALSE when none
// could be made (no pool, no random source, pool full).
BOOL web_session_open(WORD account_index, char id[WEB_SESSION_ID_SIZE]);
// Ends the session of that id; TRUE when there was one.
BOOL web_session_close(const char* id);
