// Who runs a web console command, and the refusal reply.
//
// A command runs for the account of the websocket client's session, never for the user
// name the command carries (the browser writes that): the client's subprotocol text
// names the session after its last '.', the session names a web console user index,
// and that user's privilege decides. Index 0 is the built-in Admin user of an empty
// user list ("vobre"). A client whose session ended, or whose user is no longer
// listed, is not logged in.
//
// The refusal reply is this unit's own addition to the web console replies; it goes to
// the asking client alone, never through a ring:
//   "WE" NUL "00" NUL "NT" user NUL command NUL mnemonic NUL reason NUL ETX
// user: the session's user (empty when there is none); command: the letters of the
// refused command as the table writes them ("CM", "UD", ...); mnemonic: the message
// type it was about ("DR", "PI"), empty when none; reason: why, in words. No command
// and no other reply begins with "NT". Every refusal is a WARNING report too.
#pragma once

#include "qmx_types.h"

constexpr char WAPI_REFUSAL_LETTERS[] = "NT";
constexpr WORD WAPI_ACCOUNT_NAME_MAX = 23;
constexpr WORD WAPI_REFUSAL_REASON_MAX = 200;

struct WAPI_CLIENT_ACCOUNT {
  char user[WAPI_ACCOUNT_NAME_MAX + 1];  // the session's user; empty when not logged in
  WORD index;                            // its user index (0: the built-in Admin)
  BOOL admin;                            // privilege "Admin"
};

// The account of the client in slot web_socket_index; FALSE (cleared account) when the
// slot holds no open client, its session no longer exists or its user is gone.
BOOL wapi_client_account(BYTE web_socket_index, WAPI_CLIENT_ACCOUNT* account);
// The account of the session with that id; FALSE (cleared account) when there is no
// such session or its user is gone. The web server asks it for a page request's "_se".
BOOL wapi_session_account(const char* session_id, WAPI_CLIENT_ACCOUNT* account);
// "Admin" or "User".
const char* wapi_account_level(const WAPI_CLIENT_ACCOUNT& account);

// Sends the refusal reply to the client (at once, through the web console's transmit
// function; nothing before wapi_install) and reports "Web console refused <command>
// [<mnemonic>] from <user>: <reason>" at WARNING level. Bytes of mnemonic and reason
// that are not printable are written '?'; the reason is cut at 200 characters.
void wapi_refusal_send(BYTE web_socket_index, const char* command, const char* mnemonic, const char* reason);
