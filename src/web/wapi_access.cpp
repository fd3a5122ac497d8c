// Who runs a web console command, and the refusal reply (see wapi_access.h).
#include "web/wapi_access.h"

#include <cstdio>
#include <cstring>

#include "exec/handle.h"
#include "platform/report.h"
#include "web/wapi_user.h"
#include "web/web_session.h"
#include "web/websocket.h"

namespace {

constexpr char kAccessBuiltInAdmin[] = "vobre";  // index 0: the login of an empty user list
constexpr BYTE kAccessEtx = 0x03;
constexpr DWORD kAccessTxTimeout = 250;

// src as printable characters ('?' for any other byte), at most size - 1 of them.
void access_printable(char* dst, size_t size, const char* src) {
  size_t n = 0;
  for (const char* p = src ? src : ""; *p && n + 1 < size; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    dst[n++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  dst[n] = '\0';
}

}  // namespace

BOOL wapi_client_account(BYTE web_socket_index, WAPI_CLIENT_ACCOUNT* account) {
  if (account) *account = WAPI_CLIENT_ACCOUNT{};
  char proto[WEBSOCKET_TEXT_MAX + 1];
  if (!websocket_client_proto(web_socket_index, proto, sizeof proto)) return FALSE;
  const char* dot = strrchr(proto, '.');
  if (!dot) return FALSE;
  return wapi_session_account(dot + 1, account);
}

BOOL wapi_session_account(const char* session_id, WAPI_CLIENT_ACCOUNT* account) {
  WAPI_CLIENT_ACCOUNT found{};
  if (account) *account = found;
  if (!session_id) return FALSE;
  // The live check: a session timed out, of a user removed or lowered from Admin, or the
  // built-in Admin's after the first user was defined, runs nothing.
  const WORD index = web_session_user(session_id);
  if (index == 0xFFFF) return FALSE;
  if (index == 0) {
    memcpy(found.user, kAccessBuiltInAdmin, sizeof kAccessBuiltInAdmin);
    found.admin = TRUE;
  } else {
    if (index >= WAPI_USER_INDEX_COUNT) return FALSE;
    if (wapi_user_name_retrieve(index, found.user, sizeof found.user) == 0) return FALSE;
    EnterCriticalSection(&cs_user_index);
    const OBJIDX object = wapi_user_object_list[index];
    LeaveCriticalSection(&cs_user_index);
    found.admin = wapi_user_privilege2(object);
  }
  found.index = index;
  if (account) *account = found;
  return TRUE;
}

const char* wapi_account_level(const WAPI_CLIENT_ACCOUNT& account) { return account.admin ? "Admin" : "User"; }

void wapi_refusal_send(BYTE web_socket_index, const char* command, const char* mnemonic, const char* reason) {
  WAPI_CLIENT_ACCOUNT account{};
  wapi_client_account(web_socket_index, &account);
  char letters[4], type[4], why[WAPI_REFUSAL_REASON_MAX + 1];
  access_printable(letters, sizeof letters, command);
  access_printable(type, sizeof type, mnemonic);
  access_printable(why, sizeof why, reason);
  // A report's text ends in blanks at times: the reason is the words.
  for (size_t n = strlen(why); n > 0 && why[n - 1] == ' '; --n) why[n - 1] = '\0';
  char report[64 + WAPI_REFUSAL_REASON_MAX];
  snprintf(report, sizeof report, "Web console refused %s%s%s%s from %s: %s", letters, type[0] ? " [" : "", type,
           type[0] ? "]" : "", account.user[0] ? account.user : "(no session)", why);
  REPORT_ERROR(RPT_WARNING, report);
  if (!wapi_tx_fnc) return;
  char reply[16 + sizeof account.user + sizeof letters + sizeof type + sizeof why];
  int n = 0;
  const auto put = [&](const char* text, size_t length) {
    memcpy(reply + n, text, length);
    n += static_cast<int>(length);
  };
  put("WE\0" "00\0", 6);
  put(WAPI_REFUSAL_LETTERS, 2);
  put(account.user, strlen(account.user) + 1);
  put(letters, strlen(letters) + 1);
  put(type, strlen(type) + 1);
  put(why, strlen(why) + 1);
  reply[n++] = static_cast<char>(kAccessEtx);
  wapi_tx_fnc(web_socket_index, reply, static_cast<WORD>(n), kAccessTxTimeout, TRUE, __LINE__);
}
