// Web console users (see wapi_user.h).
#include "web/wapi_user.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "memory/nametbl.h"
#include "memory/object.h"
#include "net/vidiru_update.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "web/wapi_console.h"
#include "web/wapi_perm.h"
#include "web/wapi_private.h"
#include "web/wapi_report.h"
#include "web/web_account.h"
#include "web/web_session.h"

// Keeps the web console's users: a named list of objects holding index, password and privilege,
// and a table from each small index to its object, so a session can be checked by index alone.
// Definitions sent by a web client are parsed, applied and then passed through
// wapi_user_definition_retrieve, which also writes the private record and ends stale sessions.
// cs_user_index guards the bitmap and the slot table, not the user objects. wapi_init has to run
// first, since it creates the lock and the list. While the list is empty a built-in login stands
// in on index 0.
CRITICAL_SECTION cs_user_index = nullptr;
// Bit i set means index i is taken, so one byte covers the eight indices. A set bit does not prove
// that a user holds the index: the slot table tells that.
BYTE wapi_user_index_bitmap = 0;
// The object that holds each index, 0xFFFF for nobody. An entry may outlive its object, so readers
// check object_valid before they use it.
OBJIDX wapi_user_object_list[WAPI_USER_INDEX_COUNT] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                       0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
// Stays 0xFFFF until wapi_init has made the list; list_made tests exactly this.
OBTHDL wapi_user_list = 0xFFFF;
OBTHDL wapi_user_option_object = 0xFFFF;
OBTHDL wapi_tally_area_object = 0xFFFF;
OBTHDL wapi_gpiport_types_object = 0xFFFF;
OBTHDL wapi_gpiport_ports_object = 0xFFFF;
const char wapi_default_user_privilege_name[] = "User";
// While this is null a definition is still applied and stored, but no echo goes back to the
// client.
WAPI_TX_FNC wapi_tx_fnc = nullptr;

namespace {

constexpr OBJIDX kWapiUserNone = 0xFFFF;
constexpr int kWapiUserDebugWapi = 89;  // "9 - Debug WAPI"
constexpr char kDefaultUser[] = "vobre";
constexpr char kAdmin[] = "Admin";
constexpr char kWebConsole[] = "~WEBCONSOLE";
constexpr char kUserDefinition[] = "~UDef";
// With its NUL a name fills 24 bytes, the size of the name buffers here and of the list's key.
constexpr WORD kWapiUserNameMax = 23;
constexpr WORD kPasswordMax = 23;
constexpr WORD kPrivilegeMax = 11;
// The longest user record is 12 + 6 + 24 + 28 + 12 = 82 bytes, so the buffer has room to spare for
// one; wapi_vidiru_user_update2 also reads private records of other kinds into it.
constexpr WORD kScanBuffer = 200;
constexpr char kEtx = 0x03;
constexpr WORD kWapiUserSourceConsole = 2;
constexpr DWORD kTxTimeout = 250;

std::once_flag init_once;

bool wapi_user_debug(WORD bit) { return debug_flag[kWapiUserDebugWapi] && (debug_output_verbosity & bit); }

// Holds cs_user_index for a scope, so every early return releases it. Copying is forbidden because
// a copy would leave the section a second time.
class IndexLock {
 public:
  IndexLock() { EnterCriticalSection(&cs_user_index); }
  ~IndexLock() { LeaveCriticalSection(&cs_user_index); }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
};

bool list_made() { return wapi_user_list != kWapiUserNone; }

// Takes no lock: the caller holds IndexLock and has made sure index is below 8. With the bitmap at
// 0x03, index 1 is taken and index 2 is free.
bool index_taken(WORD index) { return (wapi_user_index_bitmap & (1u << index)) != 0; }

// The lowest free index, marked taken in the same step; 8 when none is free.
WORD index_take() {
  IndexLock hold;
  for (WORD i = 0; i < WAPI_USER_INDEX_COUNT; ++i) {
    if (!index_taken(i)) {
      // Search and mark share one hold of the lock, so two callers cannot get the same index. From
      // the starting value 0x03 the first call returns 2 and leaves 0x07.
      wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap | (1u << i));
      return i;
    }
  }
  return WAPI_USER_INDEX_NONE;
}

// Marks index taken when it is free; FALSE when it was taken.
bool index_claim(WORD index) {
  IndexLock hold;
  if (index_taken(index)) return false;
  wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap | (1u << index));
  return true;
}

void slot_fill(WORD index, OBJIDX user) {
  // Lets callers pass on the result of index_take unchecked: index 8, none free, has no slot and
  // is ignored.
  if (index >= WAPI_USER_INDEX_COUNT) return;
  IndexLock hold;
  wapi_user_object_list[index] = user;
}

// Four hexadecimal digits; a character that is not one ends the number.
WORD read_index(const char* text) {
  // Text without a leading hex digit gives 0, which the callers take as "no particular index asked
  // for". "0003" and "3" both give 3, and a short text ends at its NUL.
  WORD value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    value = static_cast<WORD>(value * 16 + digit);
  }
  return value;
}

void copy_properties(WAPI_USER* user, const char* password, const char* privilege) {
  // Both fields are cleared first, so nothing of a longer old value remains. The arguments must
  // therefore not point into the same user; callers that keep the old password copy it aside
  // before the call.
  memset(user->password, 0, sizeof user->password);
  memset(user->privilege, 0, sizeof user->privilege);
  memcpy(user->password, password, strnlen(password, kPasswordMax));
  memcpy(user->privilege, privilege, strnlen(privilege, kPrivilegeMax));
}

bool is_admin(const char* privilege) { return strcasecmp(privilege, kAdmin) == 0; }
// Only these two privileges may log in, compared without regard to case; a user with an empty or
// other privilege exists but is refused.
bool may_log_in(const char* privilege) {
  return is_admin(privilege) || strcasecmp(privilege, wapi_default_user_privilege_name) == 0;
}

// The info of a user's private record: index "%04x", password, NUL, privilege, NUL.
void user_info(const WAPI_USER& user, char info[WAPI_PI_INFO_SIZE]) {
  memset(info, 0, WAPI_PI_INFO_SIZE);
  snprintf(info, WAPI_PI_INFO_SIZE, "%04x%.23s", static_cast<unsigned>(user.index), user.password);
  // The privilege starts after the password's NUL. Index 2, "abc" and "User" give "0002abc", NUL,
  // "User", with `at` = 8.
  const size_t at = strlen(info) + 1;
  snprintf(info + at, WAPI_PI_INFO_SIZE - at, "%.11s", user.privilege);
}

// The stored record body of a user; its length, 0 when it does not fit.
WORD user_record(const char* name, const WAPI_USER& user, char* buffer, WORD size) {
  // The NULs between the fields are written by %c with 0, and the length is snprintf's count,
  // since strlen would stop at the first of them.
  const int n = snprintf(buffer, size, "%s%c%s%c%.23s%c%04x%.23s%c%.11s%c", kWebConsole, 0, kUserDefinition, 0, name,
                         0, static_cast<unsigned>(user.index), user.password, 0, user.privilege, 0);
  // A record that was cut short is reported as 0 rather than passed on with a missing end.
  return n > 0 && n < size ? static_cast<WORD>(n) : 0;
}

// The user of exactly that name: a longer name than the key holds is nobody's (the
// store would match it cut short).
OBJIDX user_find(const char* name, WAPI_USER* user) {
  if (!list_made() || !name || strnlen(name, kWapiUserNameMax + 1) > kWapiUserNameMax) return kWapiUserNone;
  return object_find2(wapi_user_list, name, user);
}

// The NUL-terminated field at *at within length bytes; advances past its NUL.
const char* wapi_user_field(const char* buffer, size_t length, size_t* at) {
  // Returns a pointer into the buffer, not a copy. Without a NUL before `length` the result is
  // null and *at stays put, so callers chain the fields and test the last one. For "ab", NUL,
  // "cd", NUL the calls return "ab" with *at = 3, then "cd" with *at = 6.
  if (*at >= length) return nullptr;
  const void* nul = memchr(buffer + *at, '\0', length - *at);
  if (!nul) return nullptr;
  const char* text = buffer + *at;
  *at = static_cast<size_t>(static_cast<const char*>(nul) - buffer) + 1;
  return text;
}

}  // namespace

void wapi_init() {
  std::call_once(init_once, [] {
    // The lock comes first because the code below enters it, and call_once lets later or
    // concurrent calls of wapi_init pass without creating anything twice.
    InitializeCriticalSection(&cs_user_index, 0);
    EtsSetDebugName(cs_user_index, "cs_user_index");
    wapi_user_list = object_type_create(4, sizeof(WAPI_USER), 24, TRUE);
    wapi_user_option_object = object_type_create(4, 33, 46, TRUE);
    wapi_private_info_object = object_type_create(4, sizeof(WAPI_PRIVATE_INFO_STRUCT), WAPI_PRIVATE_KEY_SIZE, TRUE);
    wapi_tally_area_object = object_type_create(4, 320, 5, TRUE);
    wapi_gpiport_types_object = object_type_create(1, 61, 2, TRUE);
    wapi_gpiport_ports_object = object_type_create(1, 61, 2, TRUE);
    // Held to the end of the block, so the init calls below run with the index lock held.
    IndexLock hold;
    wapi_user_index_bitmap = 0;
    for (OBJIDX& slot : wapi_user_object_list) slot = kWapiUserNone;
    // Indices 0 and 1 start out taken with empty slots. Index 0 is the built-in login's and also
    // means "none given" in a record, so it is never handed out.
    wapi_user_index_bitmap = 0x03;
    if (wapi_user_debug(0x02)) dbg_printf("\nSet default user bit ");
    wapi_console_message_reply_queue_init();
    wapi_statdev_refresh_init();
    wapi_gpi_input_refresh_init();
    wapi_record_permission_directory_setup();
    wapi_rpf_init();
  });
}

// ---- Slots ----

WORD wapi_user_index_available() {
  IndexLock hold;
  for (WORD i = 0; i < WAPI_USER_INDEX_COUNT; ++i) {
    // Only looks: the index is not marked, and another caller may take it once the lock is
    // released. index_take is the call that finds and claims in one step.
    if (!index_taken(i)) {
      if (wapi_user_debug(0x02)) dbg_printf("\nUserIdxAsn: %d,%d,%d ", wapi_user_index_bitmap, 1 << i, i + 1);
      return i;
    }
  }
  return WAPI_USER_INDEX_NONE;
}

// Claims one given index from 1 to 7 and reports why it could not. It sets the bit only; entering
// the object in the slot table is left to the caller.
BOOL wapi_user_index_add(WORD index) {
  if (index == 0) {
    REPORT_ERROR(RPT_WARNING, "Null user index");
    return FALSE;
  }
  if (index >= WAPI_USER_INDEX_COUNT) {
    REPORT_ERROR(RPT_SOFTWARE, "User index out of range");
    return FALSE;
  }
  IndexLock hold;
  if (index_taken(index)) {
    REPORT_ERROR(RPT_WARNING, "user index in use");
    return FALSE;
  }
  wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap | (1u << index));
  if (wapi_user_debug(0x02)) dbg_printf("\nUser bit add %d,%d,%d ", wapi_user_index_bitmap, 1 << index, index);
  return TRUE;
}

void wapi_user_index_delete(WORD index) {
  if (index == 0) {
    REPORT_ERROR(RPT_WARNING, "Null user index");
    return;
  }
  if (index >= WAPI_USER_INDEX_COUNT) return;
  IndexLock hold;
  // Clears the bit alone. The slot entry is not touched, so a look-up by this index still depends
  // on the checks made on the object.
  wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap & ~(1u << index));
}

// Adds a user only under a new name; a name already listed returns FALSE and its user is left as
// it was. Nothing is written to the configuration and no echo is sent, unlike a definition.
BOOL wapi_user_index_create(const char* UserName, const char* Password, const char* Privilege, OBJIDX* objidx_ptr,
                            WORD* user_index_ptr) {
  if (!list_made() || !UserName || !Password || !Privilege) return FALSE;
  BOOL created = FALSE;
  const OBJIDX object = object_create_ext(wapi_user_list, UserName, &created);
  if (object == kWapiUserNone || !created) return FALSE;
  WAPI_USER user{};
  // May be 8 when all indices are taken. The user is then created all the same, but without a
  // slot.
  user.index = index_take();
  copy_properties(&user, Password, Privilege);
  slot_fill(user.index, object);
  if (objidx_ptr) *objidx_ptr = object;
  if (user_index_ptr) *user_index_ptr = user.index;
  object_write(wapi_user_list, object, &user, 0, FALSE);
  REPORT_ERROR(RPT_WARNING, "new user created");
  return TRUE;
}

WORD wapi_user_name_retrieve(WORD user_index, char* user_name, WORD user_name_length) {
  if (!user_name || user_name_length == 0) return 0;
  // Emptied before the checks, so the caller has a valid string on each failing path that follows.
  user_name[0] = '\0';
  // Index 8 means "none was free": it names no slot of the table.
  if (user_index >= WAPI_USER_INDEX_COUNT || !list_made()) return 0;
  OBJIDX object;
  {
    // The lock covers only the copy of the slot entry; the object store is asked after it is
    // released, and object_valid catches a user removed meanwhile.
    IndexLock hold;
    object = wapi_user_object_list[user_index];
  }
  if (object == kWapiUserNone || !object_valid(wapi_user_list, object)) return 0;
  char name[24] = {};
  object_name_get(wapi_user_list, object, name, sizeof name);
  // A name longer than the caller's buffer is cut to leave room for its NUL, and the returned
  // length is that of the cut name.
  const WORD n = static_cast<WORD>(strnlen(name, static_cast<size_t>(user_name_length - 1)));
  memcpy(user_name, name, n);
  user_name[n] = '\0';
  return n;
}

// ---- Look-ups ----

WORD wapi_user_index_retrieve(const char* UserName, int line) {
  if (!UserName) return 0;
  WAPI_USER user{};
  if (user_find(UserName, &user) != kWapiUserNone) return user.index;
  // The built-in Admin user is looked up as itself only while no user is defined, and
  // gets index 0, the index its login gave its session. Creating it as a listed user
  // would hand it a fresh index that no session carries, and keep the default password
  // working after the installer has defined users.
  if (strcasecmp(UserName, kDefaultUser) == 0 && (!list_made() || object_count(wapi_user_list) == 0)) return 0;
  if (wapi_user_debug(0x02)) dbg_printf("\nUnknown user %.23s ", UserName);
  // Called directly with the caller's `line`, so that the report points at the place that asked.
  _report_error(RPT_WARNING, "Unknown user ", __FILE__, line, FALSE, FALSE);
  return 0;
}

BOOL wapi_user_validate(const char* UserName, BOOL privileged) {
  WAPI_USER user{};
  if (user_find(UserName, &user) == kWapiUserNone) return FALSE;
  // With `privileged` the user must be an Admin; otherwise being listed is enough, whatever the
  // privilege.
  return !privileged || is_admin(user.privilege);
}

BOOL wapi_user_privilege(const char* UserName) { return wapi_user_validate(UserName, TRUE); }

BOOL wapi_user_privilege2(OBJIDX user_objidx) {
  if (!list_made() || !object_valid(wapi_user_list, user_objidx)) return FALSE;
  WAPI_USER user{};
  object_read(wapi_user_list, user_objidx, &user, 0, FALSE);
  return is_admin(user.privilege);
}

// Tells whether a session that carries this index may go on, judged by the present state and not
// by the state at login.
BOOL wapi_user_session_state(WORD index, BOOL* admin) {
  // Set first, so each refusal below leaves *admin FALSE.
  if (admin) *admin = FALSE;
  if (index == 0) {
    // Index 0 counts only while no user is defined: the first user added ends it.
    if (list_made() && object_count(wapi_user_list) > 0) return FALSE;
    if (admin) *admin = TRUE;
    return TRUE;
  }
  if (index >= WAPI_USER_INDEX_COUNT || !list_made()) return FALSE;
  OBJIDX object;
  {
    IndexLock hold;
    object = wapi_user_object_list[index];
  }
  if (object == kWapiUserNone || !object_valid(wapi_user_list, object)) return FALSE;
  WAPI_USER user{};
  object_read(wapi_user_list, object, &user, 0, FALSE);
  // The object must agree that it holds this index, since a slot can lag behind its user, and the
  // privilege must still be one that may log in.
  if (user.index != index || !may_log_in(user.privilege)) return FALSE;
  if (admin) *admin = is_admin(user.privilege) ? TRUE : FALSE;
  return TRUE;
}

// Returns the index to give the session, or -1 when refused. 0 is a success, so callers have to
// test for a negative value.
int wapi_loginuser_index_retrieve(const char* user_name, const char* user_password) {
  if (!user_name || !user_password) return -1;
  if (list_made() && object_count(wapi_user_list) > 0) {
    WAPI_USER user{};
    if (user_find(user_name, &user) == kWapiUserNone) {
      if (wapi_user_debug(0x02)) dbg_printf("\nUnknown user %.23s ", user_name);
      REPORT_ERROR(RPT_WARNING, "Unknown user ");
      return -1;
    }
    // strncmp sees no more than the field's size, so a longer text could match on its first
    // characters alone; the length test refuses it.
    if (strncmp(user.password, user_password, sizeof user.password) != 0 ||
        strlen(user_password) >= sizeof user.password) {
      REPORT_ERROR(RPT_WARNING, "Wrong Password ");
      return -1;
    }
    return may_log_in(user.privilege) ? user.index : -1;
  }
  // Reached only while the list is missing or empty; once a user is defined the branch above
  // decides every login.
  if (strcmp(user_name, kDefaultUser) != 0) {
    REPORT_ERROR(RPT_WARNING, "Unknown user (2)");
    return -1;
  }
  if (strcmp(user_password, kDefaultUser) != 0) {
    REPORT_ERROR(RPT_WARNING, "Unknown user (1)");
    return -1;
  }
  return 0;
}

// ---- Definitions ----

WORD wapi_user_definition(BYTE web_socket_index, const char* UserName, char* message_buffer, WORD message_length,
                          BOOL immediate) {
  const WORD n =
      wapi_user_definition_process(web_socket_index, UserName, message_buffer, message_length, TRUE, immediate);
  // The process call returns the bytes after "PI"; the 2 adds those letters back. A record cut
  // short stays 0, so nothing counts as consumed.
  return n ? static_cast<WORD>(n + 2) : 0;
}

WORD wapi_user_definition_process(BYTE web_socket_index, const char*, char* message_buffer, WORD message_length,
                                  BOOL save, BOOL immediate) {
  // Expects "PI", then device type, device name and user name each with a NUL, four index
  // characters with no NUL, then password and privilege each with a NUL. All of it is checked
  // before anything is changed.
  if (!message_buffer || message_length < 2) return 0;
  size_t at = 2;  // "PI"
  const char* device_type = wapi_user_field(message_buffer, message_length, &at);
  const char* device_name = device_type ? wapi_user_field(message_buffer, message_length, &at) : nullptr;
  const char* user_name = device_name ? wapi_user_field(message_buffer, message_length, &at) : nullptr;
  // The index has a fixed width and no terminator, so its four bytes are tested against the length
  // here rather than by wapi_user_field.
  if (!user_name || at + 4 > message_length) return 0;
  const char* user_index = message_buffer + at;
  at += 4;
  const char* password = wapi_user_field(message_buffer, message_length, &at);
  const char* privilege = password ? wapi_user_field(message_buffer, message_length, &at) : nullptr;
  if (!privilege) return 0;
  char index_text[5] = {};
  // Copied out to become a string of its own: in the message the password follows directly.
  memcpy(index_text, user_index, 4);
  wapi_user_definition_update(web_socket_index, device_type, device_name, index_text, user_name, password, privilege,
                              save, TRUE, immediate);
  // Asked for even if the update refused the definition, since the update returns no result.
  vidiru_wapi_user_refresh_request();
  return static_cast<WORD>(at - 2);
}

// Applies one definition and settles which index the user ends with. A new user gets the index
// asked for, or a free one for 0. A listed user keeps its index, and only one that has none can be
// given one. The result then goes to the user list, the private record, the configuration if
// `save` is set, and back to the client if `client_update` is set.
void wapi_user_definition_update(BYTE web_socket_index, const char*, const char* device_name, const char* user_index,
                                 const char* user_name, const char* password, const char* privilege, BOOL save,
                                 BOOL client_update, BOOL immediate) {
  if (!list_made() || !user_index || !user_name || !password || !privilege || !device_name) return;
  const WORD n = read_index(user_index);
  if (n >= WAPI_USER_INDEX_COUNT) {
    REPORT_ERROR(RPT_SOFTWARE, "user index out of range");
    return;
  }
  BOOL created = FALSE;
  // Returns the existing object with `created` FALSE when the name is already listed, so one call
  // serves both adding and changing.
  const OBJIDX object = object_create_ext(wapi_user_list, user_name, &created);
  if (object == kWapiUserNone) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  WAPI_USER user{};
  if (created) {
    if (n == 0) {
      user.index = index_take();
      if (wapi_user_debug(0x10)) dbg_printf("\nUser index %d assigned (1) ", user.index);
    } else if (!index_claim(n)) {
      REPORT_ERROR(RPT_SOFTWARE, "User Index Confict!");
      // The name stays listed with index 0 and an empty privilege, which cannot log in. A later
      // definition of the same name finds it without an index and can give it one.
      object_write(wapi_user_list, object, &user, 0, FALSE);
      return;
    } else {
      user.index = n;
      if (wapi_user_debug(0x10)) dbg_printf("\nUser index %d assigned (2) ", user.index);
    }
    copy_properties(&user, password, privilege);
    slot_fill(user.index, object);
  } else {
    object_read(wapi_user_list, object, &user, 0, FALSE);
    // Web clients list users without their passwords, so a listed user sent back with
    // an empty password keeps the one it has.
    char kept[sizeof user.password + 1] = {};
    if (!password[0]) {
      memcpy(kept, user.password, sizeof user.password);
      password = kept;
    }
    // A definition without an index changes the properties only; an index is taken just for a user
    // that has none yet.
    if (n == 0) {
      copy_properties(&user, password, privilege);
      if (user.index == 0) {
        user.index = index_take();
        slot_fill(user.index, object);
      }
      if (wapi_user_debug(0x10)) dbg_printf("\nuser %.23s: null user index: properties updated ", user_name);
    } else if (user.index == 0) {
      // A user left without an index takes the one it asks for only when no other user
      // holds it: two users on one index would share permission folders and a
      // websocket identity. Index 1 is reserved at start but held by nobody.
      bool free;
      {
        IndexLock hold;
        free = !index_taken(n) || (n == 1 && wapi_user_object_list[1] == kWapiUserNone);
        if (free) {
          // Bit and slot change under the same hold as the test, so no other caller can claim the
          // index in between.
          wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap | (1u << n));
          wapi_user_object_list[n] = object;
        }
      }
      if (!free) {
        REPORT_ERROR(RPT_SOFTWARE, "User Index Confict!");
        return;
      }
      copy_properties(&user, password, privilege);
      user.index = n;
      if (wapi_user_debug(0x10))
        dbg_printf("\nuser %.23s: existing user updated with user index %d from client ", user_name, n);
    } else if (n == user.index) {
      copy_properties(&user, password, privilege);
      bool marked = false;
      {
        IndexLock hold;
        // The bit can be clear although the user has the index, as after wapi_user_index_delete;
        // it is then set again.
        if (!index_taken(n)) {
          wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap | (1u << n));
          marked = true;
        }
      }
      if (marked && wapi_user_debug(0x10)) dbg_printf("\nUser index %d assigned (3) ", n);
      if (!marked && wapi_user_debug(0x10)) dbg_printf("\nuser %.23s: existing user properties refreshed ", user_name);
    } else {
      // A listed user is not moved to another index here. `user` is unchanged, so what is written
      // and echoed below is the stored state, and the client gets the real index back.
      REPORT_ERROR(RPT_SOFTWARE, "User Index Confict!");
      if (wapi_user_debug(0x10)) dbg_printf("user=%.23s recd idx=%d stored idx=%d ", user_name, n, user.index);
    }
  }
  object_write(wapi_user_list, object, &user, 0, FALSE);

  char info[WAPI_PI_INFO_SIZE];
  user_info(user, info);
  // Passes the settled values through the path shared by all definitions. The object exists by now
  // and the index matches, so that call finds a listed user and has no index to choose.
  wapi_user_definition_retrieve(device_name, user_name, info);

  char record[kScanBuffer];
  const WORD length = user_record(user_name, user, record, sizeof record);
  if (length == 0) return;
  // The configuration gets the full record with its password; only the echo below goes out without
  // it.
  if (save) _cfg_store(WAPI_MTYPE_PI, record, length, kWapiUserSourceConsole, __FILE__, __LINE__);
  if (client_update && wapi_tx_fnc) {
    // The echo is the stored record without its password: the client that sent the
    // definition knows what it typed, and a client that sent none gets none back.
    WAPI_USER shown = user;
    memset(shown.password, 0, sizeof shown.password);
    char echoed[kScanBuffer];
    const WORD echoed_length = user_record(user_name, shown, echoed, sizeof echoed);
    // The head is at most 3 + 3 + 2 + 23 + 1 + 2 = 34 bytes and the ETX one more, so 40 extra
    // bytes hold both.
    char echo[kScanBuffer + 40];
    int at = snprintf(echo, sizeof echo, "WE%c00%cUD%.23s%cPI", 0, 0, user_name, 0);
    // The 1 is the ETX, which is added after the record.
    if (echoed_length == 0 || at < 0 || static_cast<size_t>(at) + echoed_length + 1 > sizeof echo) return;
    memcpy(echo + at, echoed, echoed_length);
    at += echoed_length;
    echo[at++] = kEtx;
    wapi_tx_fnc(web_socket_index, echo, static_cast<WORD>(at), kTxTimeout, immediate, __LINE__);
  }
}

OBJIDX wapi_user_definition_retrieve(const char* device_name, const char* record_name, const char* info) {
  if (!device_name || !record_name || !info) return kWapiUserNone;
  // Private records of other kinds are only filed; they make no user and return 0xFFFF.
  if (strcasecmp(device_name, kUserDefinition) != 0) {
    wapi_private_info_retrieve(kWebConsole, device_name, record_name, info);
    return kWapiUserNone;
  }
  // The index, password and privilege must end within the record's 64 info bytes.
  const WORD length = wapi_private_info_length(kUserDefinition, info, WAPI_PI_INFO_SIZE);
  if (length == 0 || strnlen(record_name, kWapiUserNameMax + 1) > kWapiUserNameMax || !list_made()) {
    REPORT_ERROR(RPT_WARNING, "private record does not fit");
    return kWapiUserNone;
  }
  const WORD n = read_index(info);
  // The index takes exactly four bytes, with the password straight after it. Both strlen here and
  // the use of the privilege rely on the length check above, which ensures that the fields end
  // inside the info.
  const char* password = info + 4;
  const char* privilege = password + strlen(password) + 1;
  BOOL created = FALSE;
  const OBJIDX object = object_create_ext(wapi_user_list, record_name, &created);
  if (object == kWapiUserNone) {
    REPORT_ERROR(RPT_SOFTWARE, "user oject create failed");
    return kWapiUserNone;
  }
  WAPI_USER user{};
  // Declared outside the branch because `password` may point to it until copy_properties has run.
  char kept[sizeof user.password + 1] = {};
  if (created) {
    // Keeps the recorded index if it is from 1 to 7 and free, else takes the lowest free one.
    // After a fresh start a record with "0004" gets 4; a second user also recorded with "0004"
    // gets 2.
    user.index = (n >= 1 && n < WAPI_USER_INDEX_COUNT && wapi_user_index_add(n)) ? n : index_take();
    slot_fill(user.index, object);
  } else {
    object_read(wapi_user_list, object, &user, 0, FALSE);
    // Web clients list and echo users without their passwords, so a listed record sent
    // back (an Admin's "CM" of a user's record from the list) keeps the password the user
    // has rather than leaving the user one that an empty field logs in with.
    if (!password[0]) {
      memcpy(kept, user.password, sizeof user.password);
      password = kept;
    }
    // A listed user follows the record to another index only if that index can be claimed;
    // otherwise it keeps its own and only its properties change.
    if (user.index != n && n >= 1 && n < WAPI_USER_INDEX_COUNT && wapi_user_index_add(n)) {
      {
        IndexLock hold;
        // The old slot is cleared only while it still names this user, so an entry that has passed
        // to another object is left alone.
        if (user.index < WAPI_USER_INDEX_COUNT && wapi_user_object_list[user.index] == object)
          wapi_user_object_list[user.index] = kWapiUserNone;
      }
      user.index = n;
      slot_fill(n, object);
    }
  }
  copy_properties(&user, password, privilege);
  object_write(wapi_user_list, object, &user, 0, FALSE);
  char rebuilt[WAPI_PI_INFO_SIZE];
  // Built anew from the user, since the index or the password may differ from what arrived in
  // `info`.
  user_info(user, rebuilt);
  wapi_private_info_retrieve(kWebConsole, kUserDefinition, record_name, rebuilt);
  // Every definition from any source passes here: the sessions this one has made stale
  // (the built-in Admin's once a first user exists, a user removed or lowered from
  // Admin) end now, with their websockets.
  web_session_sweep();
  return object;
}

// Writes the user's record from the device type on, without "PI" and with the stored password.
// Returns its length, or 0 for an invalid object, a missing name or a buffer that is too small.
WORD wapi_user_console_message_write(char* buffer, WORD bufferlen, OBJIDX object_index) {
  if (!buffer || !list_made() || !object_valid(wapi_user_list, object_index)) return 0;
  char name[24] = {};
  if (object_name_get(wapi_user_list, object_index, name, sizeof name) == 0 || name[0] == '\0') {
    REPORT_ERROR(RPT_SOFTWARE, "user name not found");
    return 0;
  }
  WAPI_USER user{};
  object_read(wapi_user_list, object_index, &user, 0, FALSE);
  return user_record(name, user, buffer, bufferlen);
}

BOOL wapi_vidiru_user_update2(WORD qmxnode) {
  // While the configuration file is being loaded at startup nothing is queued.
  if (cfg_file_startup) return FALSE;
  HASHSCAN_WKSPC work{};
  MEMIDX record_no = 0xFFFF;
  BOOL any = FALSE;
  // `first` starts the scan, and each later pass continues it from `work` and `record_no`, so both
  // have to live outside the loop.
  for (BOOL first = TRUE;; first = FALSE) {
    char record[kScanBuffer] = {};
    WORD length = 0;
    if (!cfgsave_scan(WAPI_MTYPE_PI, first, &work, &record_no, record, sizeof record - 1, &length)) break;
    // Set for any "PI" record, also one that is skipped below, so TRUE does not mean that a user
    // was queued.
    any = TRUE;
    size_t at = 2;  // "PI"
    // Parsing stops at 199 bytes even if the reported length is larger, which leaves the last byte
    // of the buffer for the ETX.
    const size_t end = length < sizeof record - 1 ? length : sizeof record - 1;
    const char* device_type = wapi_user_field(record, end, &at);
    const char* device_name = device_type ? wapi_user_field(record, end, &at) : nullptr;
    if (!device_name || strcasecmp(device_name, kUserDefinition) != 0) continue;
    const char* user_name = wapi_user_field(record, end, &at);
    if (!user_name || at + 4 > end) continue;
    at += 4;
    const char* password = wapi_user_field(record, end, &at);
    const char* privilege = password ? wapi_user_field(record, end, &at) : nullptr;
    if (!privilege || at >= sizeof record) continue;
    // The ETX goes right after the privilege's NUL, and anything further in the record is not
    // sent; hence the length at + 1.
    record[at] = kEtx;
    vidiru_dimsg_update_queue(qmxnode, record, static_cast<WORD>(at + 1), __LINE__);
  }
  return any;
}

// ---- Passwords stay in the unit ----

BOOL wapi_text_carries_password(const char* text, size_t length) {
  if (!text) return FALSE;
  // A web user's record names its kind "~UDef" (a UD definition and a CM of its PI
  // record alike); a web account's record starts with its key "user_<slot>" after "NP".
  const std::string_view t(text, length);
  return t.find("~UDef") != std::string_view::npos || t.find("NPuser_") != std::string_view::npos;
}

// Takes the password out of a message in place and returns the new length. Other message types and
// private records of other kinds keep their length. When the fields cannot be followed as far as
// the password, the result is 2: only the mnemonic is kept, so a password that could not be
// located is not passed on.
WORD wapi_record_password_blank(WORD mtype, char* message, WORD length) {
  if (!message || length < 2 || (mtype != WEB_MTYPE_NP && mtype != WAPI_MTYPE_PI)) return length;
  size_t at = 2;  // the mnemonic
  const char* password = nullptr;
  if (mtype == WAPI_MTYPE_PI) {
    const char* device_type = wapi_user_field(message, length, &at);
    const char* device_name = device_type ? wapi_user_field(message, length, &at) : nullptr;
    if (!device_name) return 2;
    if (strcasecmp(device_name, kUserDefinition) != 0) return length;
    const char* user_name = wapi_user_field(message, length, &at);
    if (!user_name || at + 4 > length) return 2;
    at += 4;  // the index
    password = wapi_user_field(message, length, &at);
  } else {
    // An account record has key, name and password in that order, with no index between them.
    const char* key = wapi_user_field(message, length, &at);
    const char* name = key ? wapi_user_field(message, length, &at) : nullptr;
    password = name ? wapi_user_field(message, length, &at) : nullptr;
  }
  if (!password) return 2;
  // `at` is past the password's NUL: keep the NUL and everything after it.
  const size_t start = static_cast<size_t>(password - message);
  const size_t nul = at - 1;
  // The two ranges overlap, hence memmove. With the password "abc" at offset 30 its NUL is at 33;
  // the tail moves down to 30 and the length drops by 3. An empty password leaves the message as
  // it is.
  memmove(message + start, message + nul, length - nul);
  return static_cast<WORD>(length - (nul - start));
}
