// The variable store's configuration side: the VC and VS messages, the non-volatile
// variables kept in VC records, and the system variables (see variable.h).
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/cfg_save.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "memory/object.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/routeroc.h"
#include "statdev/statdev_cmdvar.h"
#include "tally/tally.h"
#include "tally/tallyque.h"
#include "tally/variable.h"

namespace {

// ---- Record bodies ----

// Reads NUL-terminated fields and fixed-size fields from a body of known length;
// a field whose end lies outside the body fails the whole reading.
class BodyReader {
 public:
  BodyReader(const char* body, WORD length) : body_(body), length_(length) {}
  // The next NUL-terminated text, null when its NUL is not inside the body.
  const char* text() {
    if (failed_ || at_ >= length_) return fail();
    const void* nul = memchr(body_ + at_, '\0', length_ - at_);
    if (nul == nullptr) return fail();
    const char* field = body_ + at_;
    at_ = static_cast<WORD>(static_cast<const char*>(nul) - body_ + 1);
    return field;
  }
  // The next single character, 0 when the body has ended.
  char character() {
    if (failed_ || at_ >= length_) {
      fail();
      return '\0';
    }
    return body_[at_++];
  }
  bool ok() const { return !failed_; }

 private:
  const char* fail() {
    failed_ = true;
    return nullptr;
  }
  const char* body_;
  WORD length_;
  WORD at_ = 0;
  bool failed_ = false;
};

// ---- Non-volatile staging and refresh ----

struct VARIABLE_TEXT {
  char name[27];
  char value[513];
};
static_assert(sizeof(VARIABLE_TEXT) == 540);

CRITICAL_SECTION cs_variable_refresh;
LONG variable_refresh_timer = 0;
LONG variable_refresh_gtick = 0;
OBTHDL obt_vanv = WORD_NONE;
constexpr LONG kRefreshDelay = 10000;

class RefreshLock {
 public:
  RefreshLock() { EnterCriticalSection(&cs_variable_refresh); }
  ~RefreshLock() { LeaveCriticalSection(&cs_variable_refresh); }
  RefreshLock(const RefreshLock&) = delete;
  RefreshLock& operator=(const RefreshLock&) = delete;
};

// ---- System variables ----

const SYSTEM_VARIABLE* sysvar_list = nullptr;
WORD sysvar_count = 0;

// The replies' text limit: at most 119 characters.
constexpr size_t kReplySize = 120;
// "_SYSVAR_" is dropped from a row's name to name its reply.
constexpr size_t kSysvarPrefixLength = 8;

const SYSTEM_VARIABLE* exact_row_of(SYSVAR_TYPE type) {
  for (WORD i = 0; i < sysvar_count; ++i)
    if (sysvar_list[i].length == 0 && sysvar_list[i].type == type) return &sysvar_list[i];
  return nullptr;
}

const SYSTEM_VARIABLE* row_of(SYSVAR_TYPE type) {
  for (WORD i = 0; i < sysvar_count; ++i)
    if (sysvar_list[i].type == type) return &sysvar_list[i];
  return nullptr;
}

// Formats a reply into `text` (kReplySize bytes). A reply often carries a value an
// installer typed, so a longer one is cut to its first 119 characters with a WARNING
// naming the variable: a long value must never stop the unit.
void format_reply(char* text, const char* varname, const char* format, va_list ap) {
  const int n = vsnprintf(text, kReplySize, format, ap);
  if (n < 0) text[0] = '\0';
  if (n >= static_cast<int>(kReplySize)) LOG_ERROR(RPT_WARNING, varname);
}

}  // namespace

// ---- VC and VS ----

BOOL vc_create(char* message_buffer, WORD* message_length, WORD message_content_length, WORD message_source,
               WORD) {
  BodyReader body(message_buffer, message_content_length);
  const char* name = body.text();
  const char* value = body.text();
  if (!body.ok()) return FALSE;
  const WORD length = static_cast<WORD>(strlen(name) + strlen(value) + 2);
  *message_length = length;
  if (!debug_flag[1]) return TRUE;

  char current[VAR_VALUE_MAX + 1];
  const WORD current_length = get_variable(WORD_NONE, 2, name, current, sizeof current);
  const bool change = current_length == 0 || strcmp(current, value) != 0;
  if (change && strcasecmp(name, "_SYSVAR_VIZ1000_NEWFILES") != 0 && strcasecmp(name, "_SYSVAR_VIZ1000_BOOT") != 0) {
    _cfg_store(13, message_buffer, length, message_source, __FILE__, __LINE__);
    _tally_calc_post(1, __FILE__, __LINE__);
  }
  if (!variable_nonvolatile(name, 2)) set_variable(WORD_NONE, 2, name, value);
  else if (message_source == 1) variable_accumulate(name, value);
  system_variable_execute(name, value);
  if (change) _tally_calc_post2(2, __FILE__, __LINE__);
  return TRUE;
}

BOOL vs_create(char* message_buffer, WORD* message_length, WORD message_content_length, WORD message_source,
               WORD) {
  BodyReader body(message_buffer, message_content_length);
  const char* name = body.text();
  const char* text = body.text();
  const char interface_char = body.character();
  const char kind = body.character();
  const char* device_name = body.text();
  const char* device_address = body.text();
  if (!body.ok()) return FALSE;
  const WORD length =
      static_cast<WORD>(strlen(name) + strlen(text) + strlen(device_name) + strlen(device_address) + 6);
  *message_length = length;
  if (strncmp(name, "__TA", 4) == 0 || strncmp(name, "__TT.", 5) == 0) return TRUE;

  BOOL changed = FALSE;
  if (ascii_faux_hex_to_int(&interface_char, 1) == exec_hooks.my_interface_no()) {
    if (kind == 'S') {
      if (*device_name != '\0') changed = statdev_variable_write(device_name, device_address, name, text);
      else if (*device_address != '\0') changed = statdev_variable_write(nullptr, device_address, name, text);
    } else if (*device_name != '\0') {
      changed = roc_variable_write(device_name, name, text);
    }
  }
  if (changed) {
    _cfg_store(39, message_buffer, length, message_source, __FILE__, __LINE__);
    _tally_calc_post(1, __FILE__, __LINE__);
    _tally_calc_post2(2, __FILE__, __LINE__);
  }
  return TRUE;
}

WORD vc_message_build(WORD type, const char* text, char* buffer, WORD buffer_length) {
  if (type > 62) {
    LOG_ERROR(RPT_FATAL, "");
    return 0;
  }
  if (buffer_length == 0) return 0;
  const char* name = system_variable_name(static_cast<SYSVAR_TYPE>(type));
  // Each piece cut to what fits; both NULs always written.
  WORD at = 0;
  auto put = [&](const char* piece, size_t n) {
    const size_t room = buffer_length > at ? buffer_length - at : 0;
    const size_t k = n < room ? n : room;
    memcpy(buffer + at, piece, k);
    at = static_cast<WORD>(at + k);
  };
  const auto room_for_text = [&](size_t reserve) -> size_t { return buffer_length > at + reserve ? buffer_length - at - reserve : 0; };
  put("VC", 2);
  put(name, std::min(strlen(name), room_for_text(2)));
  put("", 1);
  put(text, std::min(strlen(text), room_for_text(1)));
  put("", 1);
  return at;
}

// ---- Non-volatile persistence ----

void variable_refresh_init() {
  static bool made = false;
  if (!made) {
    InitializeCriticalSection(&cs_variable_refresh, 0);
    made = true;
  }
  RefreshLock hold;
  variable_refresh_timer = 0;
  variable_refresh_gtick = exec_time_stamp();
  if (obt_vanv != WORD_NONE) object_type_clear(obt_vanv);
}

LONG variable_refresh_state() {
  RefreshLock hold;
  return variable_refresh_timer;
}

void variable_refresh_event() {
  RefreshLock hold;
  if (variable_refresh_timer == -1) return;
  variable_refresh_timer = kRefreshDelay;
  variable_refresh_gtick = exec_time_stamp();
}

void variable_refresh() {
  RefreshLock hold;
  if (obt_vanv == WORD_NONE || variable_refresh_timer <= 0) return;
  variable_refresh_timer -= exec_elapsed_time(&variable_refresh_gtick);
  if (variable_refresh_timer > 0) return;
  variable_refresh_timer = -1;
  std_printf("\nreading in nonvoltile variables ...");
  OBJIDX index = WORD_NONE;
  VARIABLE_TEXT staged{};
  while (object_next2(obt_vanv, &index, &staged)) {
    staged.name[sizeof staged.name - 1] = '\0';
    staged.value[sizeof staged.value - 1] = '\0';
    if (debug_flag[8]) dbg_printf("\n\tnvv %s updated (%s) ", staged.name, staged.value);
    set_variable(WORD_NONE, 2, staged.name, staged.value);
  }
  std_printf("\nNonvoltile variable read done ");
}

void variable_accumulate(const char* name, const char* value) {
  RefreshLock hold;
  if (obt_vanv == WORD_NONE) obt_vanv = object_type_create(4, sizeof(VARIABLE_TEXT), 27, TRUE);
  if (obt_vanv == WORD_NONE) return;
  VARIABLE_TEXT staged{};
  MySnprintf(staged.name, sizeof staged.name, "%s", name);
  MySnprintf(staged.value, sizeof staged.value, "%s", value);
  if (debug_flag[8]) dbg_printf("\naccumlating variable %s ", staged.name);
  object_create2(obt_vanv, staged.name, &staged);
  if (debug_flag[8]) dbg_printf("(saved) ");
}

void variable_nonvolatile_store(const char* varname, const char* value) {
  RefreshLock hold;
  if (variable_refresh_timer != -1 && obt_vanv != WORD_NONE) return;
  if (debug_flag[8]) dbg_printf("\nstoring nonvoltile variable %s (%s) ", varname, value);
  // The record body: name, NUL, value, NUL, within the record's size.
  const size_t name_length = strnlen(varname, VAR_NAME_MAX);
  const size_t room = VARIABLE_VC_RECORD_MAX - name_length - 2;
  size_t value_length = strlen(value);
  if (value_length > room) {
    value_length = room;
    const std::string comment = std::string("non-volatile variable ") + std::string(varname, name_length) +
                                " stored cut to " + std::to_string(room) + " characters";
    LOG_ERROR(RPT_WARNING, comment.c_str());
  }
  char body[VARIABLE_VC_RECORD_MAX];
  memcpy(body, varname, name_length);
  body[name_length] = '\0';
  memcpy(body + name_length + 1, value, value_length);
  body[name_length + 1 + value_length] = '\0';
  _cfg_store(13, body, static_cast<WORD>(name_length + value_length + 2), 12, __FILE__, __LINE__);
}

// ---- System variables ----

void system_variable_list_set(const SYSTEM_VARIABLE* list, WORD count) {
  sysvar_list = list;
  sysvar_count = list != nullptr ? count : 0;
}

void system_variable_execute(const char* name, const char* cmd) {
  if (name == nullptr || strncasecmp(name, "_SYSVAR", 7) != 0) return;
  if (cmd == nullptr) cmd = "";
  WORD first_prefix = sysvar_count;
  for (WORD i = 0; i < sysvar_count; ++i) {
    if (sysvar_list[i].length != 0) {
      first_prefix = i;
      break;
    }
  }
  for (WORD i = 0; i < first_prefix; ++i) {
    const SYSTEM_VARIABLE& row = sysvar_list[i];
    if (row.hdlr1 != nullptr && strcasecmp(row.name, name) == 0) {
      row.hdlr1(row.type, cmd);
      return;
    }
  }
  for (WORD i = first_prefix; i < sysvar_count; ++i) {
    const SYSTEM_VARIABLE& row = sysvar_list[i];
    if (row.length != 0 && row.hdlr2 != nullptr && strlen(name) >= row.length &&
        strncasecmp(row.name, name, row.length) == 0)
      row.hdlr2(row.type, name + row.length, cmd);
  }
}

const char* system_variable_name(SYSVAR_TYPE type) {
  const SYSTEM_VARIABLE* row = row_of(type);
  return row != nullptr ? row->name : "";
}

WORD sysvar_retreive(SYSVAR_TYPE type, char* buffer, WORD buffer_size) {
  const SYSTEM_VARIABLE* row = exact_row_of(type);
  if (row == nullptr) {
    if (buffer_size > 0) buffer[0] = '\0';
    return 0;
  }
  return get_variable(WORD_NONE, 2, row->name, buffer, buffer_size);
}

void sysvar_printf(SYSVAR_TYPE type, const char* format, ...) {
  const char* name = system_variable_name(type);
  const bool has_reply = strlen(name) > kSysvarPrefixLength;
  char varname[40] = "";
  if (has_reply) MySnprintf(varname, sizeof varname, "_READVAR_%s", name + kSysvarPrefixLength);
  char text[kReplySize];
  va_list ap;
  va_start(ap, format);
  format_reply(text, varname, format, ap);
  va_end(ap);
  if (!has_reply) return;
  set_variable(WORD_NONE, 2, varname, text);
}

void glbvar_printf(const char* varname, const char* format, ...) {
  char text[kReplySize];
  va_list ap;
  va_start(ap, format);
  format_reply(text, varname, format, ap);
  va_end(ap);
  set_variable(WORD_NONE, 2, varname, text);
}
