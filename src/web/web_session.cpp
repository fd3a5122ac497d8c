// Web sessions (see web_session.h).
#include "web/web_session.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_file.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "web/wapi_user.h"
#include "web/web_account.h"
#include "web/web_page.h"
#include "web/web_server.h"
#include "web/websocket.h"

// In milliseconds: 30 minutes times 60,000. A session takes its own copy when it is opened or
// validated, so storing a new value here alone does not reach sessions already in the pool.
int64_t web_session_timeout = 1800000;

const char web_session_pool_full_text[] = "The unit holds as many web sessions as it can: log out elsewhere or wait for one to time out, then log in again.";

namespace {
// The steady clock only moves forward, so setting the unit's date or time neither ends sessions
// early nor keeps them longer.
int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

const WEB_SESSION_OPS web_session_ops_default = {.getrandom = ::getrandom, .now = steady_ms, .user_state = wapi_user_session_state};
WEB_SESSION_OPS web_session_ops = web_session_ops_default;

namespace {

// One value with several uses here: the store's "not found" index, the cursor that starts a walk,
// the type handle of a pool not yet made, and "no user".
constexpr WORD kWebSessionNone = 0xFFFF;
constexpr WORD kIdDigits = 16;
constexpr int kRandomTries = 8;

// The account and pool locks are held for writing for a scope (the store's guard).
using WriteLock = CfgLock;

bool pool_made() { return web_session_object_type != kWebSessionNone; }

// Takes upper-case digits too, unlike web_session_is_id, which accepts only the lower-case form
// the unit writes.
bool web_session_is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 8 bytes of the kernel's random source; FALSE when it gives none.
bool random_bytes(unsigned char bytes[8]) {
  // A try that fails starts again from the first byte, at most 8 times. An interrupted call does
  // not use up a try.
  for (int tries = 0; tries < kRandomTries; ++tries) {
    size_t got = 0;
    while (got < 8) {
      // The source may give fewer bytes than asked: after 5 bytes the next call asks for 3 more,
      // placed at bytes + 5.
      const ssize_t n = web_session_ops.getrandom(bytes + got, 8 - got, 0);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (n < 0 && errno != EINTR) {
        break;
      }
    }
    if (got == 8) return true;
  }
  return false;
}

// The creation order of sessions (the oldest of a user ends first).
std::atomic<uint64_t> next_serial{1};

int64_t now_ms() { return web_session_ops.now ? web_session_ops.now() : 0; }

// Whether a session may still be used at `now`: not timed out, and its user still one
// that may use it (see web_session.h).
bool session_live(const WEB_SESSION_OBJECT_TAG& s, int64_t now) {
  // A time-out of 0 or less never expires. With last_used 1,000 and a time-out of 1,800,000 the
  // session is live at 1,800,999 and over at 1,801,000.
  if (s.session_timeout > 0 && now - s.last_used >= s.session_timeout) return false;
  BOOL admin = FALSE;
  // Without a user list to ask, no session counts as live.
  if (!web_session_ops.user_state || !web_session_ops.user_state(s.account_index, &admin)) return false;
  // Only the loss of Admin rights ends a session. A user who became Admin after the login keeps
  // the session made without them.
  return !s.admin || admin;
}

// Deletes the sessions of `ids` (caller holds the pool lock); the ids go to *ended.
void delete_ids(char (*ids)[WEB_SESSION_ID_SIZE], WORD count, std::vector<std::string>* ended) {
  for (WORD i = 0; i < count; ++i) {
    // Only ids that were really deleted are passed on, so the count and the websocket closing that
    // follow cover just those.
    if (object_delete_by_name(web_session_object_type, ids[i])) ended->emplace_back(ids[i]);
  }
}

// Closes the websockets of sessions that ended (after the pool lock is let go).
void close_ended(const std::vector<std::string>& ended) {
  for (const std::string& id : ended) websocket_session_ended(id.c_str());
}

void ended_line(const char* why, const WEB_SESSION_OBJECT_TAG& s) {
  char shown[WEB_SESSION_ID_SHOWN + 1];
  web_session_id_shown(s.session_id, shown);
  std_printf("\n[web]:Session %s... of user index %d ended (%s)", shown, s.account_index, why);
}

// Ends every session no longer live (caller holds the pool lock); the ids to *ended.
void sweep_locked(std::vector<std::string>* ended) {
  // The clock is read once, so all sessions of a sweep are judged at the same moment.
  const int64_t now = now_ms();
  constexpr WORD kBatch = WEB_SESSION_POOL_MAX;
  for (;;) {
    char doomed[kBatch][WEB_SESSION_ID_SIZE];
    WORD count = 0;
    OBJIDX cursor = 0xFFFF;
    WEB_SESSION_OBJECT_TAG session{};
    // The walk only gathers ids and the deletion follows it, because the cursor must not stand on
    // an object that has been deleted.
    while (count < kBatch && object_next2(web_session_object_type, &cursor, &session)) {
      if (session_live(session, now)) continue;
      // session_live gives no reason, so the time-out test is repeated for the output line. When
      // both reasons hold, the time-out is the one shown.
      const bool timed_out = session.session_timeout > 0 && now - session.last_used >= session.session_timeout;
      ended_line(timed_out ? "not used for its time-out" : "its user may no longer use it", session);
      memcpy(doomed[count], session.session_id, WEB_SESSION_ID_SIZE);
      doomed[count][WEB_SESSION_ID_SIZE - 1] = '\0';
      ++count;
    }
    delete_ids(doomed, count, ended);
    // A batch that is not full means the walk reached the end of the pool. A full one may have
    // stopped early, so the walk starts again from the beginning.
    if (count < kBatch) break;
  }
}

bool session_exists(const char* id) { return object_find(web_session_object_type, id) != kWebSessionNone; }

// An empty level marks a free account slot. The range is tested first so that an index outside the
// table is never used to read it.
bool account_slot_set(WORD index) { return index < WEB_ACCOUNT_MAX && web_account[index].level != '\0'; }

void select_bit(BYTE user[2], WORD account, bool on) {
  // Account 10 is bit 2 of byte 1, mask 4. The two bytes hold accounts 0 to 15, so the caller must
  // pass a number below 16.
  const BYTE mask = static_cast<BYTE>(1u << (account % 8));
  if (on)
    user[account / 8] = static_cast<BYTE>(user[account / 8] | mask);
  else
    user[account / 8] = static_cast<BYTE>(user[account / 8] & ~mask);
}

}  // namespace

void web_create_session_id(BYTE* session_id, WORD length) {
  if (!session_id || length == 0) return;
  char* id = reinterpret_cast<char*>(session_id);
  id[0] = '\0';
  // A length of 17 gives 16 digits and a length of 9 gives 8; a longer buffer still gets 16.
  const WORD digits = length - 1 < kIdDigits ? static_cast<WORD>(length - 1) : kIdDigits;
  // The ids are the only thing between a browser and a logged-in session: they come
  // from the kernel's random source, not from a generator seeded with the time.
  for (;;) {
    unsigned char bytes[8];
    if (!random_bytes(bytes)) {
      REPORT_ERROR(RPT_SOFTWARE, "Web: no random source for session ids");
      id[0] = '\0';
      return;
    }
    char text[kIdDigits + 1];
    // Each byte becomes two digits, zero-padded (10 gives "0a"), and a NUL that the next pair
    // overwrites; the last NUL ends the text.
    for (int i = 0; i < 8; ++i) snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    memcpy(id, text, digits);
    id[digits] = '\0';
    // The pool lock the caller holds keeps the id unique between this look-up and the creation of
    // the session.
    if (!pool_made() || !session_exists(id)) return;
  }
}

void web_update_session(WEB_SESSION_OBJECT_TAG* session) {
  if (!session || !pool_made()) return;
  // web_check_session_valid calls this while it holds the pool lock itself, so the same thread
  // enters the lock a second time here.
  WriteLock pool(&rws_session_pool);
  const OBJIDX index = object_find(web_session_object_type, session->session_id);
  if (index != kWebSessionNone) object_write(web_session_object_type, index, session, 0, FALSE);
}

WORD web_check_session_valid(WORD table_type, FORM_VARIABLE* list, char* session_id, int slen,
                             WEB_ACCOUNT_OBJECT_TAG* account) {
  // Cleared before any test, so every refusal below leaves an empty account behind.
  if (account) *account = WEB_ACCOUNT_OBJECT_TAG{};
  if (!session_id || slen <= 0) return WEB_SESSION_REFUSED;
  web_get_request_param_one(list, reinterpret_cast<const BYTE*>("_se"), reinterpret_cast<BYTE*>(session_id), slen);
  if (session_id[0] == '\0') return WEB_SESSION_REFUSED;
  // A NUL is not a hex digit, so an id shorter than 16 characters is refused at its end and
  // nothing after it is read.
  for (WORD i = 0; i < kIdDigits; ++i)
    if (!web_session_is_hex(session_id[i])) return WEB_SESSION_REFUSED;
  if (!pool_made()) return WEB_SESSION_UNKNOWN;

  // Account lock first, then pool lock, as everywhere else: two threads taking them in opposite
  // orders could wait for each other for ever.
  WriteLock accounts(&rws_user_account);
  WriteLock pool(&rws_session_pool);
  WEB_SESSION_OBJECT_TAG session{};
  if (object_find2(web_session_object_type, session_id, &session) == kWebSessionNone) return WEB_SESSION_UNKNOWN;
  const WORD index = session.account_index;
  if (!account_slot_set(index)) return WEB_SESSION_REFUSED;
  const char level = web_account[index].level;
  // An account of level '1' passes for type 5 but not for type 1. Types outside these two tests
  // are open to every level.
  if (table_type == 1 && level != '0') return WEB_SESSION_REFUSED;
  if (table_type >= 4 && table_type <= 8 && level != '0' && level != '1') return WEB_SESSION_REFUSED;
  // Renewal comes after all the checks, so a refused request does not lengthen the session.
  session.session_timeout = web_session_timeout;
  session.last_used = now_ms();
  web_update_session(&session);
  if (account) *account = web_account[index];
  return index;
}

WORD web_delete_session(WORD idx) {
  if (!pool_made()) return 1;
  // The websocket clients of the deleted sessions are closed once the locks are let go.
  std::vector<std::string> ended;
  {
    WriteLock accounts(&rws_user_account);
    WriteLock pool(&rws_session_pool);
    // The ids to delete are gathered first: deleting while walking the creation order
    // would step from an object that is gone.
    constexpr WORD kBatch = 64;
    // One walk does both jobs: it gathers the sessions of idx and clears bit idx in the others.
    // When a full batch forces another walk, bits already cleared fail the test and are not
    // written again.
    for (;;) {
      char doomed[kBatch][WEB_SESSION_ID_SIZE];
      WORD count = 0;
      OBJIDX cursor = kWebSessionNone;
      WEB_SESSION_OBJECT_TAG session{};
      while (count < kBatch && object_next2(web_session_object_type, &cursor, &session)) {
        if (session.account_index == idx) {
          memcpy(doomed[count], session.session_id, WEB_SESSION_ID_SIZE);
          doomed[count][WEB_SESSION_ID_SIZE - 1] = '\0';
          ++count;
        } else if (idx < WEB_ACCOUNT_MAX && account_slot_set(session.account_index) &&
                   web_account[session.account_index].level == '0' &&
                   (session.user[idx / 8] & (1u << (idx % 8)))) {
          select_bit(session.user, idx, false);
          // The cursor is also the index of the object just read, so the record is written back
          // without a look-up by id.
          object_write(web_session_object_type, cursor, &session, 0, FALSE);
        }
      }
      for (WORD i = 0; i < count; ++i) {
        object_delete_by_name(web_session_object_type, doomed[i]);
        ended.emplace_back(doomed[i]);
      }
      if (count < kBatch) break;
    }
  }
  for (const std::string& id : ended) websocket_session_ended(id.c_str());
  return 1;
}

char update_get_selected_user(char* session_id, char* name, char value) {
  if (!session_id || !name || !pool_made()) return '0';
  WriteLock accounts(&rws_user_account);
  WriteLock pool(&rws_session_pool);
  WEB_SESSION_OBJECT_TAG session{};
  const OBJIDX index = object_find2(web_session_object_type, session_id, &session);
  // The name is resolved under the account lock, so the slot still belongs to that name when its
  // bit is changed or read.
  const WORD slot = web_check_user_name(name);
  if (index == kWebSessionNone || slot == kWebSessionNone) return '0';
  switch (value) {
    case '0':
    case '1':
      select_bit(session.user, slot, value == '1');
      object_write(web_session_object_type, index, &session, 0, FALSE);
      // Setting and clearing both answer '0'; only a read with '9' tells anything about the bit.
      return '0';
    case '9':
      return (session.user[slot / 8] & (1u << (slot % 8))) ? '1' : '0';
    default:
      return '0';
  }
}

WORD web_get_max_row_index_char(char* session_id, BYTE* row, WORD* index_char) {
  // The return value is always 0, so these zeroed outputs are the only sign that no session was
  // found.
  if (row) *row = 0;
  if (index_char) *index_char = 0;
  if (!session_id || !pool_made()) return 0;
  WriteLock accounts(&rws_user_account);
  WriteLock pool(&rws_session_pool);
  WEB_SESSION_OBJECT_TAG session{};
  if (object_find2(web_session_object_type, session_id, &session) == kWebSessionNone) return 0;
  if (session.account_index >= WEB_ACCOUNT_MAX) return 0;
  if (row) *row = web_account[session.account_index].row;
  if (index_char) *index_char = web_account[session.account_index].index_char;
  return 0;
}

WORD web_get_account(const char* session_id, WEB_ACCOUNT_OBJECT_TAG* account) {
  if (account) *account = WEB_ACCOUNT_OBJECT_TAG{};
  if (!session_id || !pool_made()) return kWebSessionNone;
  WriteLock accounts(&rws_user_account);
  WriteLock pool(&rws_session_pool);
  WEB_SESSION_OBJECT_TAG session{};
  if (object_find2(web_session_object_type, session_id, &session) == kWebSessionNone) return kWebSessionNone;
  // Only the range is checked, not the level: the copy is given as the slot stands.
  if (session.account_index >= WEB_ACCOUNT_MAX) return kWebSessionNone;
  if (account) *account = web_account[session.account_index];
  return session.account_index;
}

void web_update_session_time_all(long timeout) {
  if (!pool_made()) return;
  WriteLock pool(&rws_session_pool);
  OBJIDX cursor = kWebSessionNone;
  WEB_SESSION_OBJECT_TAG session{};
  while (object_next2(web_session_object_type, &cursor, &session)) {
    // last_used stays as it was, so a shorter time-out counts from the last use: a session idle
    // for 10 minutes is over at the next check once 5 minutes are set.
    session.session_timeout = timeout;
    object_write(web_session_object_type, cursor, &session, 0, FALSE);
  }
}

BOOL web_session_open(WORD account_index, char id[WEB_SESSION_ID_SIZE], WEB_SESSION_REFUSAL* why) {
  id[0] = '\0';
  // Set first, so that every early or failing exit already carries a reason; only a full pool or
  // success replaces it.
  if (why) *why = WEB_SESSION_NOT_MADE;
  if (!pool_made()) return FALSE;
  BOOL admin = FALSE;
  // Asked before the pool lock is taken. The flag is stored in the session, where session_live
  // later compares it with the user's rights at that time.
  if (web_session_ops.user_state) web_session_ops.user_state(account_index, &admin);
  std::vector<std::string> ended;
  BOOL made = FALSE;
  bool full = false;
  {
    WriteLock pool(&rws_session_pool);
    // Dead sessions go first, so they count neither against the user's bound nor against the
    // pool's.
    sweep_locked(&ended);
    // The user's oldest sessions go until it holds one less than its bound.
    for (;;) {
      WORD mine = 0;
      uint64_t oldest_serial = UINT64_MAX;
      char oldest[WEB_SESSION_ID_SIZE] = "";
      OBJIDX cursor = kWebSessionNone;
      WEB_SESSION_OBJECT_TAG session{};
      while (object_next2(web_session_object_type, &cursor, &session)) {
        if (session.account_index != account_index) continue;
        ++mine;
        if (session.serial < oldest_serial) {
          oldest_serial = session.serial;
          memcpy(oldest, session.session_id, WEB_SESSION_ID_SIZE);
          oldest[WEB_SESSION_ID_SIZE - 1] = '\0';
        }
      }
      // A user with 8 sessions loses the one with the lowest serial; the next pass counts 7 and
      // leaves the loop, so the new login makes 8 again.
      if (mine < WEB_SESSION_PER_ACCOUNT) break;
      // A stand-alone record with just the two fields ended_line prints.
      WEB_SESSION_OBJECT_TAG gone{};
      memcpy(gone.session_id, oldest, WEB_SESSION_ID_SIZE);
      gone.account_index = account_index;
      ended_line("the user's oldest, for its new login", gone);
      delete_ids(&oldest, 1, &ended);
    }
    // Tested after the user's own oldest session has gone: with 32 held, 8 of them by this user,
    // 31 remain and the login succeeds.
    if (object_count(web_session_object_type) >= WEB_SESSION_POOL_MAX) {
      full = true;
    } else {
      web_create_session_id(reinterpret_cast<BYTE*>(id), WEB_SESSION_ID_SIZE);
      if (id[0] != '\0') {
        WEB_SESSION_OBJECT_TAG session{};
        session.account_index = account_index;
        memcpy(session.session_id, id, WEB_SESSION_ID_SIZE);
        session.session_timeout = web_session_timeout;
        session.admin = admin;
        session.last_used = now_ms();
        session.serial = next_serial.fetch_add(1);
        // When the store makes no object the id is emptied again, so the caller never gets an id
        // that has no session.
        if (object_create2(web_session_object_type, id, &session) == kWebSessionNone)
          id[0] = '\0';
        else
          made = TRUE;
      }
    }
  }
  // Done on a refused login too, since the sweep may have ended sessions before the pool was found
  // full.
  close_ended(ended);
  if (full) {
    // A full pool refuses the login; the unit goes on serving.
    char report[200];
    snprintf(report, sizeof report, "Web: login refused, %d sessions held: %s", WEB_SESSION_POOL_MAX,
             web_session_pool_full_text);
    REPORT_ERROR(RPT_WARNING, report);
    if (why) *why = WEB_SESSION_POOL_FULL;
    return FALSE;
  }
  if (made && why) *why = WEB_SESSION_NOT_REFUSED;
  return made;
}

BOOL web_session_close(const char* id) {
  if (!id || !pool_made()) return FALSE;
  BOOL closed;
  {
    WriteLock pool(&rws_session_pool);
    closed = object_delete_by_name(web_session_object_type, id);
  }
  // A websocket opened with the session ends with it.
  if (closed) websocket_session_ended(id);
  return closed;
}

BOOL web_session_is_id(const char* text) {
  if (!text) return FALSE;
  // Stops at the first character that is no lower-case digit, the NUL included, so a short text is
  // not read past its end.
  for (WORD i = 0; i < kIdDigits; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return FALSE;
  }
  return text[kIdDigits] == '\0' ? TRUE : FALSE;
}

WORD web_session_user(const char* session_id) {
  if (!web_session_is_id(session_id) || !pool_made()) return kWebSessionNone;
  std::vector<std::string> ended;
  WORD user = kWebSessionNone;
  {
    WriteLock pool(&rws_session_pool);
    WEB_SESSION_OBJECT_TAG session{};
    // Nothing has been swept at this point, so leaving early skips no websocket that had to be
    // closed.
    if (object_find2(web_session_object_type, session_id, &session) == kWebSessionNone) return kWebSessionNone;
    if (session_live(session, now_ms())) {
      user = session.account_index;
    } else {
      // Sweeps the whole pool rather than this session alone, so others that are over end with it.
      sweep_locked(&ended);
    }
  }
  close_ended(ended);
  return user;
}

BOOL web_session_touch(const char* session_id) {
  if (!web_session_is_id(session_id) || !pool_made()) return FALSE;
  WriteLock pool(&rws_session_pool);
  WEB_SESSION_OBJECT_TAG session{};
  const OBJIDX index = object_find2(web_session_object_type, session_id, &session);
  if (index == kWebSessionNone) return FALSE;
  const int64_t now = now_ms();
  // A session that is over is only refused here; it stays in the pool until a sweep or a call of
  // web_session_user removes it.
  if (!session_live(session, now)) return FALSE;
  session.last_used = now;
  object_write(web_session_object_type, index, &session, 0, FALSE);
  return TRUE;
}

WORD web_session_sweep() {
  if (!pool_made()) return 0;
  std::vector<std::string> ended;
  {
    WriteLock pool(&rws_session_pool);
    sweep_locked(&ended);
  }
  close_ended(ended);
  return static_cast<WORD>(ended.size());
}

WORD web_session_count() {
  if (!pool_made()) return 0;
  WriteLock pool(&rws_session_pool);
  return object_count(web_session_object_type);
}

void web_session_id_shown(const char* session_id, char shown[WEB_SESSION_ID_SHOWN + 1]) {
  // Reads at most 4 characters, so the text may be shorter than an id; null gives an empty text.
  const size_t n = session_id ? strnlen(session_id, WEB_SESSION_ID_SHOWN) : 0;
  if (n) memcpy(shown, session_id, n);
  shown[n] = '\0';
}

void web_session_timeout_set(long minutes) {
  if (minutes < 1 || minutes > WEB_SESSION_TIMEOUT_MAX_MIN) {
    // 0 would end every session at once, a huge value would never end one.
    REPORT_ERROR(RPT_WARNING, "Web: session time-out out of range, 30 minutes kept");
    minutes = WEB_SESSION_TIMEOUT_DEFAULT_MIN;
  }
  // The largest value accepted, 10,080 minutes (7 days), gives 604,800,000 ms, which also fits a
  // 32-bit long in the call below.
  web_session_timeout = static_cast<int64_t>(minutes) * 60000;
  web_update_session_time_all(static_cast<long>(web_session_timeout));
}
