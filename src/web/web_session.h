// Web sessions: a browser's successful login tied to a random session id.
//
// The pool is the object type web_session_object_type (made by web_init), keyed by the
// id, guarded by rws_session_pool ("webspool", level 121). Where the account lock
// rws_user_account (level 120) is needed too it is taken first. Sessions live in
// memory only.
//
// A session is one web console user's for as long as that user may use it. It ends at
// logout; when it has not been used (a page request, bytes from its websocket) for its
// time-out (web_session_timeout, NP slot 16, 30 minutes unless set); when its user is
// no longer listed, may no longer log in, or was an Admin at the login and is not one
// now; for the built-in Admin user (index 0), as soon as the first web user is
// defined; when its account is removed; and when the same user's ninth login comes
// (the oldest of its WEB_SESSION_PER_ACCOUNT sessions goes). The pool holds at most
// WEB_SESSION_POOL_MAX sessions: a login beyond that is refused with a reason, never a
// stop. Every session that ends closes its websockets (websocket_session_ended).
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
  BOOL admin;               // its user was an Admin at the login: the session ends when it no longer is
  int64_t last_used;        // ms on web_session_ops.now: the login, or the last page request or websocket bytes
  uint64_t serial;          // creation order: the oldest session of a user ends first
};

constexpr WORD WEB_SESSION_ID_SIZE = 17;
// Results of web_check_session_valid besides an account index.
constexpr WORD WEB_SESSION_REFUSED = 0xFFFF;
constexpr WORD WEB_SESSION_UNKNOWN = 0xFFFE;
// Sessions one user may hold; its next login ends the oldest.
constexpr WORD WEB_SESSION_PER_ACCOUNT = 8;
// Sessions of the whole pool (far below the object store's limit); a login beyond it is
// refused.
constexpr WORD WEB_SESSION_POOL_MAX = 32;
// Digits of a session id that any output may show.
constexpr WORD WEB_SESSION_ID_SHOWN = 4;
// The reason the login page gives (and the output reports) for a full pool.
extern const char web_session_pool_full_text[];

// The configured session time-out in ms (default 1,800,000); set from the stored
// account records at start-up.
extern int64_t web_session_timeout;

// The kernel's random source the ids are drawn from (getrandom); tests put their own in.
// The clock of the time-outs (a monotonic millisecond count) and the user list the
// sessions are checked against (wapi_user_session_state); tests put their own in.
struct WEB_SESSION_OPS {
  ssize_t (*getrandom)(void* buffer, size_t length, unsigned int flags);
  int64_t (*now)();
  BOOL (*user_state)(WORD index, BOOL* admin);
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

// Why web_session_open made no session.
enum WEB_SESSION_REFUSAL : WORD { WEB_SESSION_NOT_REFUSED = 0, WEB_SESSION_NOT_MADE = 1, WEB_SESSION_POOL_FULL = 2 };
// A new session for the login's index, its id into id (17 bytes). Sessions that ended
// are swept first; a user holding WEB_SESSION_PER_ACCOUNT sessions loses its oldest.
// FALSE when none could be made: *why (when given) WEB_SESSION_POOL_FULL (reported at
// WARNING level with web_session_pool_full_text) or WEB_SESSION_NOT_MADE (no pool, no
// random source).
BOOL web_session_open(WORD account_index, char id[WEB_SESSION_ID_SIZE], WEB_SESSION_REFUSAL* why = nullptr);
// Ends the session of that id; TRUE when there was one.
BOOL web_session_close(const char* id);

// ---- The live check (websocket server and web console commands) ----

// TRUE when text is a session id as the unit makes them: exactly 16 lower-case
// hexadecimal digits and nothing after them.
BOOL web_session_is_id(const char* text);
// The user index of a live session (see the file comment), 0xFFFF when the id names
// none; a session found no longer live is ended here. Does not renew it.
WORD web_session_user(const char* session_id);
// Marks a live session used now (its time-out starts again); FALSE when it is not live.
BOOL web_session_touch(const char* session_id);
// Ends every session that is no longer live: timed out, or its user gone, unable to log
// in or no longer an Admin as at its login, or the built-in Admin's once a user is
// defined. Closes their websockets. The number ended. Any task may call it; it takes
// the pool lock itself (never call it holding that lock).
WORD web_session_sweep();
// Sessions in the pool.
WORD web_session_count();
// The first WEB_SESSION_ID_SHOWN characters of an id for an output line (shown: 5 bytes).
void web_session_id_shown(const char* session_id, char shown[WEB_SESSION_ID_SHOWN + 1]);
// Sets the time-out of new and existing sessions to `minutes` (NP slot 16). A value
// below 1 or above WEB_SESSION_TIMEOUT_MAX_MIN keeps the default of 30 minutes.
constexpr long WEB_SESSION_TIMEOUT_MAX_MIN = 10080;
constexpr long WEB_SESSION_TIMEOUT_DEFAULT_MIN = 30;
void web_session_timeout_set(long minutes);
