// Web accounts (see web_account.h).
#include "web/web_account.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/cpuled.h"
#include "config/cfg_convert.h"
#include "config/cfg_file.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/msg_name.h"
#include "config/cfg_save.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "web/web_server.h"
#include "web/web_session.h"

WEB_ACCOUNT_OBJECT_TAG web_account[WEB_ACCOUNT_MAX];

namespace {

constexpr WORD kWebAccountNone = 0xFFFF;
constexpr int kDebugStore = 8;  // "8 - show cfg store & read"
constexpr WORD kWebAccountNameMax = 20;
constexpr WORD kKeyMax = 8;
constexpr WORD kRowMax = 6;
constexpr WORD kLoadLedUser = 3;
constexpr char kDefaultName[] = "Admin";
constexpr char kDefaultPassword[] = "vobre";

// Holds the account lock for a scope.
class AccountLock : public CfgLock {
 public:
  AccountLock() : CfgLock(&rws_user_account) {}
};

// Holds the store's record-file and key-table locks for a scope (taken before the
// account lock).
struct StoreLock {
  CfgLock files{&cfg_rws};
  CfgLock keys{&cfg_hash_rws};
};

// The fields of one NP record body, each found within the bytes available.
struct NP_FIELDS {
  const char* key;
  const char* name;
  const char* password;
  char level;
  const char* level_text;  // the level field's own text (at most 1 character)
  const char* row[2];
  const char* show_all;
  const BYTE* numeric;  // WEB_NP_NUMERIC bytes
  size_t length;        // text part + WEB_NP_NUMERIC
};

// The NUL-terminated text at *at within available bytes; advances *at past its NUL.
const char* take_text(const char* body, size_t available, size_t* at) {
  if (*at >= available) return nullptr;
  const void* nul = memchr(body + *at, '\0', available - *at);
  if (!nul) return nullptr;
  const char* text = body + *at;
  *at = static_cast<size_t>(static_cast<const char*>(nul) - body) + 1;
  return text;
}

// FALSE when a field, or the numeric tail, does not end within the bytes available.
bool np_split(const char* body, size_t available, NP_FIELDS* f) {
  size_t at = 0;
  f->key = take_text(body, available, &at);
  f->name = f->key ? take_text(body, available, &at) : nullptr;
  f->password = f->name ? take_text(body, available, &at) : nullptr;
  if (!f->password || at + 2 > available) return false;
  f->level = body[at];
  f->level_text = body + at;
  at += 2;  // the level character and its NUL, whatever they hold
  f->row[0] = take_text(body, available, &at);
  f->row[1] = f->row[0] ? take_text(body, available, &at) : nullptr;
  f->show_all = f->row[1] ? take_text(body, available, &at) : nullptr;
  if (!f->show_all || at + WEB_NP_NUMERIC > available) return false;
  f->numeric = reinterpret_cast<const BYTE*>(body + at);
  f->length = at + WEB_NP_NUMERIC;
  return true;
}

WORD web_account_le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

void copy_text(char* dst, size_t size, const char* src, size_t keep) {
  const size_t n = strnlen(src, keep);
  memcpy(dst, src, n);
  memset(dst + n, 0, size - n);
}

void copy_layout(WEB_ACCOUNT_OBJECT_TAG* account, const BYTE* numeric) {
  for (int i = 0; i < 9; ++i) account->column[i] = web_account_le16(numeric + 2 * i);
  account->row = numeric[18];
  account->index_char = web_account_le16(numeric + 19);
}

// The whole account from a record's fields (texts cut to 20, 20 and 6 characters).
void account_from(const NP_FIELDS& f, WEB_ACCOUNT_OBJECT_TAG* account) {
  *account = WEB_ACCOUNT_OBJECT_TAG{};
  copy_text(account->name, sizeof account->name, f.name, kWebAccountNameMax);
  copy_text(account->password, sizeof account->password, f.password, kWebAccountNameMax);
  account->level = f.level;
  copy_text(account->account_page_type[0], sizeof account->account_page_type[0], f.row[0], kRowMax);
  copy_text(account->account_page_type[1], sizeof account->account_page_type[1], f.row[1], kRowMax);
  copy_text(account->show_all, sizeof account->show_all, f.show_all, kRowMax);
  copy_layout(account, f.numeric);
}

void np_key(WORD index, char* key, size_t size) {
  const int n = snprintf(key, size, "user_%u", static_cast<unsigned>(index));
  key[n + 1] = CFG_KEY_END;
}

WEB_ACCOUNT_OBJECT_TAG default_account() {
  WEB_ACCOUNT_OBJECT_TAG a{};
  memcpy(a.name, kDefaultName, sizeof kDefaultName);
  memcpy(a.password, kDefaultPassword, sizeof kDefaultPassword);
  a.level = '0';
  memcpy(a.account_page_type[0], "222222", 7);
  memcpy(a.account_page_type[1], "222222", 7);
  memcpy(a.show_all, "111111", 7);
  for (WORD& c : a.column) c = 0xFFFF;
  a.row = 6;
  a.index_char = 6;
  return a;
}

// The slot's record for a name carried in the name field (slots 16-24).
WEB_ACCOUNT_OBJECT_TAG named_slot(const char* name) {
  WEB_ACCOUNT_OBJECT_TAG a{};
  snprintf(a.name, sizeof a.name, "%s", name);
  return a;
}

}  // namespace

// ---- Page and table types ----

WORD web_get_page_type(WORD table_type) {
  return table_type >= 2 && table_type <= 7 ? table_type - 2 : kWebAccountNone;
}

WORD web_get_table_type(WORD page_type) { return page_type <= 5 ? page_type + 2 : kWebAccountNone; }

WORD web_get_page_index(WORD mtype, WORD pages[2]) {
  switch (mtype) {
    case 2:  // "DN"
      pages[0] = 1;
      pages[1] = 2;
      return 2;
    case 3:  // "SN"
      pages[0] = 0;
      pages[1] = 2;
      return 2;
    case 9:  // "DS"
      pages[0] = 5;
      return 1;
    case 14:  // "OC"
      pages[0] = 4;
      return 1;
    default:
      return 0;
  }
}

// ---- Records ----

WORD web_append_new_item(void* buffer, const WORD* column_value, BYTE row, WORD index_char) {
  BYTE* out = static_cast<BYTE*>(buffer);
  for (int i = 0; i < 9; ++i) {
    out[2 * i] = static_cast<BYTE>(column_value[i] & 0xFF);
    out[2 * i + 1] = static_cast<BYTE>(column_value[i] >> 8);
  }
  out[18] = row;
  out[19] = static_cast<BYTE>(index_char & 0xFF);
  out[20] = static_cast<BYTE>(index_char >> 8);
  return WEB_NP_NUMERIC;
}

WORD web_account_record(WORD index, const WEB_ACCOUNT_OBJECT_TAG* a, char* buffer) {
  // Every text of an account is bounded (20, 20, 6, 6, 6 characters), so the record
  // stays within WEB_NP_LENGTH_MAX bytes.
  int n = snprintf(buffer, WEB_NP_LENGTH_MAX, "user_%u%c%.20s%c%.20s%c%c%c%.6s%c%.6s%c%.6s%c", static_cast<unsigned>(index),
                   0, a->name, 0, a->password, 0, a->level, 0, a->account_page_type[0], 0, a->account_page_type[1], 0,
                   a->show_all, 0);
  if (n < 0) n = 0;
  const WORD text = static_cast<WORD>(n);
  return static_cast<WORD>(text + web_append_new_item(buffer + text, a->column, a->row, a->index_char));
}

WORD _web_account_add_update(WORD index, const WEB_ACCOUNT_OBJECT_TAG* account, const char* filename, int line) {
  if (debug_flag[kDebugStore]) dbg_printf("\nNP message saved %s-%d ", filename, line);
  char record[WEB_NP_LENGTH_MAX + WEB_NP_NUMERIC] = {};
  const WORD length = web_account_record(index, account, record);
  if (debug_flag[kDebugStore]) dbg_printf("\ncfg_store NP message (2) ");
  _cfg_store(WEB_MTYPE_NP, record, length, WEB_NP_SOURCE, __FILE__, __LINE__);
  return 1;
}

void web_account_delete(WORD index) {
  const WEB_ACCOUNT_OBJECT_TAG empty{};
  web_account_add_update(index, &empty);
}

WORD web_read_account_info(WORD idx, WEB_ACCOUNT_OBJECT_TAG* account) {
  char key[16] = {};
  np_key(idx, key, sizeof key - 1);
  char record[CFG_WORK_BUFFER_SIZE] = {};
  StoreLock store;
  AccountLock accounts;
  if (!cfg_read(WEB_MTYPE_NP, key, record, sizeof record)) return 0;
  NP_FIELDS f{};
  if (!np_split(record, message_type[WEB_MTYPE_NP].message_length, &f)) return 0;
  account_from(f, account);
  return 1;
}

WORD web_check_user_name(const char* name) {
  if (!name || !name[0]) return kWebAccountNone;
  AccountLock accounts;
  for (WORD i = 0; i < WEB_ACCOUNT_MAX; ++i)
    if (strncmp(web_account[i].name, name, sizeof web_account[i].name) == 0 && strlen(name) <= kWebAccountNameMax)
      return i;
  return kWebAccountNone;
}

WORD web_account_info(const char* name, WEB_ACCOUNT_OBJECT_TAG* account) {
  AccountLock accounts;
  const WORD slot = web_check_user_name(name);
  *account = slot == kWebAccountNone ? WEB_ACCOUNT_OBJECT_TAG{} : web_account[slot];
  return slot;
}

BOOL web_account_copy(WORD index, WEB_ACCOUNT_OBJECT_TAG* account) {
  if (index >= WEB_ACCOUNT_MAX || !account) return FALSE;
  AccountLock accounts;
  *account = web_account[index];
  return TRUE;
}

// ---- The configuration store's calls ----

BOOL web_user_name_pass(char* message_buffer, WORD* message_length, WORD messsage_content_length,
                        WORD message_source, WORD) {
  if (!message_buffer) return FALSE;
  NP_FIELDS f{};
  // A record whose fields do not end within it is as unusable as an over-long one.
  if (!np_split(message_buffer, messsage_content_length, &f) || f.length >= WEB_NP_LENGTH_MAX) {
    REPORT_ERROR(RPT_WARNING, "Web: NP message length error");
    return FALSE;
  }
  if (message_length) *message_length = static_cast<WORD>(f.length);
  const size_t key_length = strlen(f.key);
  const char level_text[2] = {f.level, '\0'};
  const char* refused = nullptr;
  if (key_length < 1 || key_length > kKeyMax)
    refused = f.key;
  else if (strlen(f.name) > kWebAccountNameMax)
    refused = f.name;
  else if (strlen(f.password) > kWebAccountNameMax)
    refused = f.password;
  else if (f.level != '0' && f.level != '1' && f.level != '2' && f.level != '\0')
    refused = level_text;
  if (refused) {
    REPORT_ERROR(RPT_WARNING, refused);
    return FALSE;
  }
  if (message_source == CFG_SRC_LOAD) return TRUE;

  char timeout_key[16] = {};
  np_key(WEB_NP_TIMEOUT_SLOT, timeout_key, sizeof timeout_key - 1);
  if (strcmp(f.key, timeout_key) == 0) {
    // Slot 16 is the session time-out in minutes, not an account: it applies at once,
    // to the sessions already open as well, and is stored as the unit keeps it.
    web_session_timeout_set(atol(f.name));
    char minutes[21];
    snprintf(minutes, sizeof minutes, "%lld", static_cast<long long>(web_session_timeout / 60000));
    const WEB_ACCOUNT_OBJECT_TAG timeout = named_slot(minutes);
    web_account_add_update(WEB_NP_TIMEOUT_SLOT, &timeout);
    return TRUE;
  }

  WEB_ACCOUNT_OBJECT_TAG stored{};
  WORD slot = kWebAccountNone;
  {
    AccountLock accounts;
    slot = web_check_user_name(f.name);
    // Web clients list web accounts without their passwords: an account's record sent
    // back with an empty password keeps the password the account has.
    char kept[sizeof web_account[0].password] = {};
    if (slot != kWebAccountNone && !f.password[0]) {
      memcpy(kept, web_account[slot].password, sizeof kept);
      kept[sizeof kept - 1] = '\0';
      f.password = kept;
    }
    if (slot == kWebAccountNone) {
      for (WORD i = 0; i < WEB_ACCOUNT_MAX && slot == kWebAccountNone; ++i)
        if (web_account[i].name[0] == '\0') slot = i;
      if (slot == kWebAccountNone) {
        REPORT_ERROR(RPT_WARNING, "Web: too many users (max 16)");
        return FALSE;
      }
      web_account[slot] = WEB_ACCOUNT_OBJECT_TAG{};
    }
    account_from(f, &web_account[slot]);
    stored = web_account[slot];
  }
  web_account_add_update(slot, &stored);
  return TRUE;
}

void web_user_name_pass_remove(char* name, char*, WORD) {
  if (!name) return;
  // The record's name field follows its key; both end within a key buffer.
  const size_t key = strnlen(name, CFG_KEY_BUFFER_SIZE);
  if (key >= CFG_KEY_BUFFER_SIZE - 1) return;
  char account_name[kWebAccountNameMax + 1] = {};
  const char* field = name + key + 1;
  if (strnlen(field, CFG_KEY_BUFFER_SIZE - key - 1) > kWebAccountNameMax) return;
  snprintf(account_name, sizeof account_name, "%s", field);
  WORD slot = kWebAccountNone;
  {
    AccountLock accounts;
    slot = web_check_user_name(account_name);
    if (slot != kWebAccountNone) {
      web_delete_session(slot);
      web_account[slot] = WEB_ACCOUNT_OBJECT_TAG{};
    }
  }
  if (slot != kWebAccountNone) web_account_delete(slot);
}

void web_update_user(char* message, WORD length, WORD user_idx) {
  if (!message || user_idx >= WEB_ACCOUNT_MAX) return;
  NP_FIELDS f{};
  if (!np_split(message, length, &f)) return;
  WEB_ACCOUNT_OBJECT_TAG stored{};
  {
    AccountLock accounts;
    WEB_ACCOUNT_OBJECT_TAG& a = web_account[user_idx];
    if (strncmp(a.name, f.name, sizeof a.name) != 0 || strncmp(a.password, f.password, sizeof a.password) != 0)
      return;
    copy_layout(&a, f.numeric);
    stored = a;
  }
  web_account_add_update(user_idx, &stored);
}

void web_set_default_info(WORD mtype, RECORD_INFO_TAG* info) {
  if (!info) return;
  WORD pages[2] = {};
  const WORD page_count = web_get_page_index(mtype, pages);
  bool changed[WEB_ACCOUNT_MAX] = {};
  WEB_ACCOUNT_OBJECT_TAG copies[WEB_ACCOUNT_MAX];
  {
    AccountLock accounts;
    for (WORD i = 0; i < WEB_ACCOUNT_MAX; ++i) {
      const BYTE mask = static_cast<BYTE>(1u << (i % 8));
      info->admin_bit[i / 8] = static_cast<BYTE>(info->admin_bit[i / 8] & ~mask);
      info->user_bit[i / 8] = static_cast<BYTE>(info->user_bit[i / 8] & ~mask);
      info->display = 0;
      WEB_ACCOUNT_OBJECT_TAG& a = web_account[i];
      if (a.name[0] == '\0') continue;
      for (WORD p = 0; p < page_count; ++p) {
        const WORD page = pages[p];
        if (a.account_page_type[0][page] == '1') info->admin_bit[i / 8] = static_cast<BYTE>(info->admin_bit[i / 8] | mask);
        if (a.account_page_type[1][page] != '2') {
          a.account_page_type[1][page] = '2';
          changed[i] = true;
        }
      }
      copies[i] = a;
    }
  }
  // Stored after the lock is released: the store's request queues the record.
  for (WORD i = 0; i < WEB_ACCOUNT_MAX; ++i)
    if (changed[i]) web_account_add_update(i, &copies[i]);
}

void web_account_init() {
  web_sub_dir_init();
  if (!web_get_web_server_status()) cpuled_update(kLoadLedUser, FALSE);

  bool stored = false;
  for (WORD i = 0; i < WEB_NP_SLOTS && !stored; ++i) {
    char key[16] = {};
    np_key(i, key, sizeof key - 1);
    stored = cfg_message_check(WEB_MTYPE_NP, key);
  }

  if (!stored) {
    {
      AccountLock accounts;
      for (WEB_ACCOUNT_OBJECT_TAG& a : web_account) a = WEB_ACCOUNT_OBJECT_TAG{};
      web_account[0] = default_account();
    }
    for (WORD i = 0; i < WEB_ACCOUNT_MAX; ++i) {
      WEB_ACCOUNT_OBJECT_TAG copy{};
      web_account_copy(i, &copy);
      web_account_add_update(i, &copy);
    }
    char minutes[21];
    snprintf(minutes, sizeof minutes, "%lld", static_cast<long long>(web_session_timeout / 60000));
    const WEB_ACCOUNT_OBJECT_TAG timeout = named_slot(minutes);
    web_account_add_update(WEB_NP_TIMEOUT_SLOT, &timeout);
    for (WORD i = WEB_NP_SUBDIR_SLOT; i < WEB_NP_SLOTS; ++i) web_account_delete(i);
    return;
  }

  for (WORD i = 0; i < WEB_ACCOUNT_MAX; ++i) {
    WEB_ACCOUNT_OBJECT_TAG a{};
    web_read_account_info(i, &a);
    AccountLock accounts;
    web_account[i] = a;
  }
  WEB_ACCOUNT_OBJECT_TAG timeout{};
  web_read_account_info(WEB_NP_TIMEOUT_SLOT, &timeout);
  web_session_timeout_set(atol(timeout.name));
  for (WORD i = WEB_NP_SUBDIR_SLOT; i < WEB_NP_SLOTS; ++i) {
    WEB_ACCOUNT_OBJECT_TAG folder{};
    if (!web_read_account_info(i, &folder)) web_account_delete(i);
    EnterCriticalSection(&cs_web_sub_dir);
    snprintf(web_sub_dir_name[i - WEB_NP_SUBDIR_SLOT], sizeof web_sub_dir_name[0], "%s", folder.name);
    LeaveCriticalSection(&cs_web_sub_dir);
  }
}

// ---- Visibility ----

BOOL web_record_display_check(const WEB_ACCOUNT_OBJECT_TAG* account, WORD account_index, WORD page_type,
                              const RECORD_INFO_TAG* info, WORD* display) {
  if (display) *display = info && info->display != 0 ? info->display : 255;
  if (!account || !info || account->name[0] == '\0') return FALSE;
  if (account->level == '0') return TRUE;
  if (page_type >= WEB_PAGE_TYPES || account_index >= WEB_ACCOUNT_MAX) return FALSE;
  const BYTE mask = static_cast<BYTE>(1u << (account_index % 8));
  const bool admin_bit = (info->admin_bit[account_index / 8] & mask) != 0;
  const bool user_bit = (info->user_bit[account_index / 8] & mask) != 0;
  const char c0 = account->account_page_type[0][page_type];
  const char c1 = account->account_page_type[1][page_type];
  if (account->show_all[page_type] == '1') {
    if (c0 == '1') return TRUE;
    if (c0 == '2') return admin_bit;
    return FALSE;
  }
  if (c0 == '1' && c1 == '1') return TRUE;
  if (c0 == '1' && c1 == '2') return user_bit;
  if (c0 == '2' && c1 == '1') return admin_bit;
  if (c0 == '2' && c1 == '2') return admin_bit && user_bit;
  return FALSE;
}
