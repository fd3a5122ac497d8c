// The web console's permission commands: "PR" requests, saves and their replies, and
// the "PE" / "PC" editor and column permission records.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "config/cfg_keys.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "web/wapi_console.h"
#include "web/wapi_perm.h"
#include "web/wapi_user.h"
#include "web/websocket.h"

namespace {

// Answers permission requests, queues permission changes, tells a client about a changed
// permission and stores the editor and column bitmaps. A request loads the user's databases into
// memory, counts their defined records, then sends one "PR" reply per record, numbered against
// that count. Requests, saves and updates share one action code: 1 and 2 mean allowed and refused
// in the Admin folder, 3 and 4 the same outside it. The two record parsers walk their message with
// wapi_perm_take and end in store_bitmaps, which hands a rebuilt record to the configuration
// store.
constexpr int kWapiPermDebugWapi = 89;  // "9 - Debug WAPI"
constexpr WORD kReplySize = 420;
constexpr WORD kWapiPermNameMax = 119;
constexpr WORD kWapiPermSourceConsole = 2;
constexpr char WAPI_PERM_EOT = 0x04;

// Needs both the debug flag and one of the given verbosity bits; 0x10 is used for requests, 0x40
// for client updates.
bool wapi_perm_debug(WORD bits) { return debug_flag[kWapiPermDebugWapi] && (debug_output_verbosity & bits); }

// Appends text and its NUL; false when the reply is full.
bool put_text(char* buf, int& at, const char* s) {
  const size_t n = strlen(s);
  // The NUL is counted because it separates the fields of the reply. A text that does not fit
  // leaves `at` unchanged, so no field is half written.
  if (at + n + 1 > kReplySize) return false;
  memcpy(buf + at, s, n + 1);
  at += static_cast<int>(n + 1);
  return true;
}
// Takes an explicit length and adds no NUL, so it can carry bytes such as "\0\x04\x03", which
// put_text would end at the zero.
bool put_raw(char* buf, int& at, const char* s, size_t n) {
  if (at + n > kReplySize) return false;
  memcpy(buf + at, s, n);
  at += static_cast<int>(n);
  return true;
}

// The common middle of every "PR" reply: "PR", four names, action, record count.
bool put_body(char* buf, int& at, const char* admin, const char* user, const char* type, const char* mtype,
              WORD action, const char* count) {
  char digits[3];
  snprintf(digits, sizeof digits, "%02x", action & 0xFF);
  // The chain stops at the first field that does not fit, and the caller then drops the whole
  // reply. Action 2 with count "001" ends the body as "02001".
  return put_raw(buf, at, "PR", 2) && put_text(buf, at, admin) && put_text(buf, at, user) &&
         put_text(buf, at, type) && put_text(buf, at, mtype) && put_raw(buf, at, digits, 2) &&
         put_raw(buf, at, count, 3);
}

void send_permission(BYTE idx, const char* admin, const char* user, const char* type, const char* mtype,
                     const char* record_name, WORD action, WORD part, WORD total, BOOL immediate) {
  char buf[kReplySize];
  // The zeros go in through %c because a NUL inside the format would end it. snprintf counts them,
  // so `at` is 19 here; part 2 of 5 reads "04,0002,0005".
  int at = snprintf(buf, sizeof buf, "WE%c04,%04x,%04x%c00%c", 0, part, total, 0, 0);
  // Fixed text and separators take 31 bytes, which leaves 389 for the four names and the record
  // name together.
  if (!put_body(buf, at, admin, user, type, mtype, action, "001") ||
      !put_raw(buf, at, record_name, strlen(record_name)) || !put_raw(buf, at, "\x03", 1)) {
    REPORT_ERROR(RPT_WARNING, "web reply too long: PR reply not sent");
    return;
  }
  wapi_send(idx, buf, static_cast<WORD>(at), immediate);
}

// Tells the client there is nothing to list: part, total and action are 0, the count is "000" and
// the record name is empty.
void send_null_permission(BYTE idx, const char* admin, const char* user, const char* type, const char* mtype,
                          BOOL immediate) {
  if (wapi_perm_debug(0x10)) dbg_printf("\nWAPI: sending null permission response ");
  char buf[kReplySize];
  int at = snprintf(buf, sizeof buf, "WE%c04,0000,0000%c00%c", 0, 0, 0);
  if (!put_body(buf, at, admin, user, type, mtype, 0, "000") || !put_raw(buf, at, "\0\x04\x03", 3)) {
    REPORT_ERROR(RPT_WARNING, "web reply too long: PR reply not sent");
    return;
  }
  wapi_send(idx, buf, static_cast<WORD>(at), immediate);
}

}  // namespace

void wapi_record_permission_request(BYTE web_socket_index, const char* AdminName, const char* UserName,
                                    const char* RecordTypeName, const char* MsgType, WORD, BOOL immediate) {
  if (wapi_perm_debug(0x10)) dbg_printf("\nWAPI: Prm request: ");
  const WORD user_index = wapi_user_index_retrieve(UserName, __LINE__);
  const WORD mtype = user_index ? cfgsave_mtype_get(MsgType) : 0xFFFF;
  if (user_index == 0 || mtype == 0xFFFF) {
    send_null_permission(web_socket_index, AdminName, UserName, RecordTypeName, MsgType, immediate);
    return;
  }
  // When TRUE, only the Admin folder's database is listed. A message type starting with "WO"
  // counts the same as a valid Admin name.
  const BOOL admin = wapi_user_validate(AdminName, TRUE) || strncmp(MsgType, "WO", 2) == 0;
  // All loads come before the handles are looked up, so that permissions so far held only in files
  // are counted and sent.
  wapi_record_permission_database_load_from_file(UserName, RecordTypeName, TRUE);
  wapi_record_permission_database_load_from_file(UserName, RecordTypeName, FALSE);
  wapi_record_permission_database_load_type(UserName, RecordTypeName, mtype, TRUE);
  wapi_record_permission_database_load_type(UserName, RecordTypeName, mtype, FALSE);
  MEMIDX dbs[2] = {wapi_record_permission_database_handle(user_index, RecordTypeName, mtype, TRUE),
                   admin ? WAPI_RP_NONE
                         : wapi_record_permission_database_handle(user_index, RecordTypeName, mtype, FALSE)};
  // Every part carries the total, so it must be known before the first one goes out. Two Admin
  // records and three others give parts 1 to 5 of 5.
  DWORD total = 0;
  for (MEMIDX db : dbs)
    if (db != WAPI_RP_NONE) total += wapi_record_permission_database_usage(db);
  if (total == 0) {
    send_null_permission(web_socket_index, AdminName, UserName, RecordTypeName, MsgType, immediate);
    return;
  }
  WORD part = 1;
  for (int k = 0; k < 2; ++k) {
    if (dbs[k] == WAPI_RP_NONE) {
      if (wapi_perm_debug(0x10))
        dbg_printf("\nWAPI: no database %d,%s,%s,%d ", user_index, RecordTypeName, MsgType, admin ? 1 : 0);
      continue;
    }
    if (wapi_perm_debug(0x10)) dbg_printf("(database found - sending prm) ");
    MEMIDX record = 0xFFFF;
    char name[kWapiPermNameMax + 1];
    BOOL permitted = FALSE;
    while (wapi_record_permission_database_scan(dbs[k], mtype, &record, name, sizeof name, &permitted)) {
      // A refused record of the second database gives 3 + 1 = 4.
      const WORD action = static_cast<WORD>((k == 0 ? 1 : 3) + (permitted ? 0 : 1));
      if (wapi_perm_debug(0x10))
        dbg_printf("\nPR %s,%s,%s rec=%s action=%d ", UserName, RecordTypeName, MsgType, name, action);
      send_permission(web_socket_index, AdminName, UserName, RecordTypeName, MsgType, name, action, part++,
                      static_cast<WORD>(total), FALSE);
    }
  }
  // The parts were sent with immediate FALSE whatever the caller passed; this single flush follows
  // the last one.
  _WebSocket_Flush(web_socket_index, 1000, __LINE__);
}

// Only queues the change. The folder follows from AdminName's privilege and not from the action,
// so 1 and 3 both just ask to allow, 2 and 4 to refuse; other values are ignored.
void wapi_record_permission_save(BYTE web_socket_index, const char* AdminName, const char* UserName,
                                 const char* RecordTypeName, const char* MessageType, const char* RecordName,
                                 WORD action) {
  if (action == 0 || action > 4) return;
  // The record name ends with EOT, or at its end.
  char name[kWapiPermNameMax + 1];
  size_t n = 0;
  while (RecordName[n] && RecordName[n] != WAPI_PERM_EOT && n < kWapiPermNameMax) ++n;
  memcpy(name, RecordName, n);
  name[n] = 0;
  const BOOL permitted = action == 1 || action == 3;
  wapi_record_permission_save_request(web_socket_index, UserName, RecordTypeName, MessageType, name,
                                      wapi_user_privilege(AdminName), permitted);
}

// The user's name fills both the admin and the user field, and the "00" header has no part
// numbers, unlike the replies to a request. Nothing is sent when the message type, user or record
// yields no name.
void wapi_record_permission_client_update(BYTE web_socket_index, WORD user_index, const char* RecordTypeName,
                                          WORD message_type, WORD record_index, BOOL privileged, BOOL permission,
                                          BOOL immediate) {
  if (wapi_perm_debug(0x40))
    dbg_printf("\nWAPI: prm update %d,%s,%d,%d,%d,%d ", user_index, RecordTypeName, message_type, record_index,
               privileged, permission);
  const char* mtype = cfgsave_mtype_name_get(message_type);
  char user[kWapiPermNameMax + 1] = {};
  if (!mtype || wapi_user_name_retrieve(user_index, user, kWapiPermNameMax) == 0) return;
  char record[kWapiPermNameMax + 2] = {};
  const WORD n = cfgsave_get_record_name(message_type, record_index, record, kWapiPermNameMax, WAPI_PERM_EOT);
  // The key up to its end, then EOT.
  WORD k = 0;
  while (k < n && record[k] != 0 && record[k] != WAPI_PERM_EOT) ++k;
  if (k == 0) return;
  // The EOT replaces the key's terminator and is sent with it, so a key of 5 characters gives
  // n_eot = 6.
  record[k] = WAPI_PERM_EOT;
  const WORD n_eot = static_cast<WORD>(k + 1);
  const WORD action = static_cast<WORD>((privileged ? 1 : 3) + (permission ? 0 : 1));
  char buf[kReplySize];
  int at = snprintf(buf, sizeof buf, "WE%c00%c", 0, 0);
  if (!put_body(buf, at, user, user, RecordTypeName, mtype, action, "001") || !put_raw(buf, at, record, n_eot) ||
      !put_raw(buf, at, "\x03", 1))
    return;
  wapi_send(web_socket_index, buf, static_cast<WORD>(at), immediate);
}

namespace {

// Reads a string of the record from `at`: its start, `at` moved past its NUL; null
// when no NUL lies within the record.
const char* wapi_perm_take(const char* rec, WORD length, WORD& at) {
  // `at` equals length once the last string is taken, and nothing is left to search. On failure
  // `at` stays where it was. The result points into the record and is no copy.
  const void* nul = at < length ? memchr(rec + at, 0, length - at) : nullptr;
  if (!nul) return nullptr;
  const char* s = rec + at;
  at = static_cast<WORD>(static_cast<const char*>(nul) - rec + 1);
  return s;
}

// The shared tail of both records: EOT step done by the caller; count and bitmaps
// from `at`. Stores `head` (head_length bytes) with count and bitmaps; the record's
// length, 0 when cut short.
WORD store_bitmaps(const char* rec, WORD length, WORD at, char* body, int body_at, const char* error) {
  if (at + 2 > length) return 0;
  DWORD value = 0;
  if (!ascii_hex_to_long2(rec + at, 2, &value)) return 0;
  const WORD count = static_cast<WORD>(value);
  // Each unit of count stands for four characters, two per bitmap: count 3 at offset 20 ends at 20
  // + 2 + 12 = 34.
  const DWORD end = at + 2U + 4U * count;
  // The limit keeps the copy within the callers' buffers: 15 units add 62 characters, so an editor
  // body reaches at most 85 + 62 = 147 of 160 and a column body 225 + 62 = 287 of 320. Raise it
  // only together with those sizes.
  if (count >= 16) {
    REPORT_ERROR(RPT_SOFTWARE, error);
    return static_cast<WORD>(end);
  }
  if (end > length) return 0;
  // Size 3 is two digits and a NUL; body_at does not count the NUL, and the bitmaps are copied
  // over it.
  body_at += snprintf(body + body_at, 3, "%02x", count);
  memcpy(body + body_at, rec + at + 2, 4U * count);
  body_at += 4 * count;
  _cfg_store(WAPI_MTYPE_PI, body, static_cast<WORD>(body_at), kWapiPermSourceConsole, __FILE__, __LINE__);
  return static_cast<WORD>(end);
}

}  // namespace

// The first two strings only have to be present: the stored record has "~WEBCONSOLE" and "~PEdit"
// in their place and keeps the third as the editor.
WORD wapi_editor_permission(BYTE, const char*, char* message_buffer, WORD message_length) {
  WORD at = 2;  // "PI"
  const char* editor =
      wapi_perm_take(message_buffer, message_length, at) ? wapi_perm_take(message_buffer, message_length, at) : nullptr;
  editor = editor ? wapi_perm_take(message_buffer, message_length, at) : nullptr;
  if (!editor || at >= message_length || message_buffer[at] != WAPI_PERM_EOT || strlen(editor) > 64) return 0;
  ++at;
  char body[160];
  int n = snprintf(body, sizeof body, "~WEBCONSOLE%c~PEdit%c%s%c%c", 0, 0, editor, 0, WAPI_PERM_EOT);
  return store_bitmaps(message_buffer, message_length, at, body, n, "Editor bitmap length error");
}

// Reads five strings, with an EOT between the third and the fourth. The first only has to be
// present, since "~WEBCONSOLE" replaces it in the stored record.
WORD wapi_column_permission(BYTE, const char*, char* message_buffer, WORD message_length) {
  WORD at = 2;
  const char* type = wapi_perm_take(message_buffer, message_length, at);
  const char* device = type ? wapi_perm_take(message_buffer, message_length, at) : nullptr;
  const char* record = device ? wapi_perm_take(message_buffer, message_length, at) : nullptr;
  if (!record || at >= message_length || message_buffer[at] != WAPI_PERM_EOT) return 0;
  ++at;
  const char* editor = wapi_perm_take(message_buffer, message_length, at);
  const char* column = editor ? wapi_perm_take(message_buffer, message_length, at) : nullptr;
  // The lengths are checked before snprintf because its result, the untruncated length, becomes
  // the offset at which store_bitmaps writes.
  if (!column || strlen(device) > 16 || strlen(record) > 64 || strlen(editor) > 64 || strlen(column) > 64) return 0;
  char body[320];
  int n = snprintf(body, sizeof body, "~WEBCONSOLE%c%s%c%s%c%c%s%c%s%c", 0, device, 0, record, 0, WAPI_PERM_EOT, editor,
                   0, column, 0);
  return store_bitmaps(message_buffer, message_length, at, body, n, "Column bitmap length error");
}
