// The web console's command dispatcher, replies and configuration commands.
#include "web/wapi_console.h"
#include "web/wapi_user.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>

#include "config/cfg_keys.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfgbuf.h"
#include "config/console/qmvnet.h"
#include "config/msg_name.h"
#include "memory/atom.h"
#include "memory/memmap.h"
#include "net/extport_cfgreq.h"
#include "net/vidiru_update.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/routeroc.h"
#include "router/routerio_tally.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_records.h"
#include "statdev/statdev_text.h"
#include "statdev/statdev_update.h"
#include "tally/exp.h"
#include "tally/signals.h"
#include "web/wapi_access.h"
#include "web/wapi_dbgh.h"
#include "web/wapi_ftp.h"
#include "web/wapi_info.h"
#include "web/wapi_perm.h"
#include "web/wapi_private.h"
#include "web/wapi_records.h"
#include "web/wapi_report.h"
#include "web/wapi_ringbuffer.h"
#include "web/wapi_router.h"
#include "web/wapi_trace.h"
#include "web/web_options.h"
#include "web/websocket.h"

void (*wapi_cfg_share)(const char*, WORD, WORD, QMXM_CREATE_FN) = vidiru_cfg_update_request;
void (*wapi_msg_share)(const char*, WORD, BOOL, int) = _vidiru_msg_update_request;

namespace {

constexpr WORD kWapiConsoleDebugWapi = 9;
constexpr BYTE WAPI_CONSOLE_ETX = 0x03;
constexpr BYTE WAPI_CONSOLE_EOT = 0x04;
constexpr WORD kPermissionTail = 100;
constexpr WORD kRecordMax = WAPI_REPLY_MAX - WAPI_NUMBERED_HEAD;  // record text of one numbered reply

bool wapi_console_debug(WORD bits) { return debug_flag[kWapiConsoleDebugWapi] && (debug_output_verbosity & bits); }

// ---- Reply queues ----

struct ReplyEntry {
  WORD mtype;
  WORD length;  // record bytes, header included
  char bytes[4 + kRecordMax];
};
struct ReplyQueue {
  std::mutex lock;
  std::deque<ReplyEntry> entries;
};
ReplyQueue reply_queue[WEBSOCKET_CLIENTS];

WORD wapi_console_le16(const char* p) {
  return static_cast<WORD>(static_cast<BYTE>(p[0]) | (static_cast<BYTE>(p[1]) << 8));
}

// ---- Bounded field reading ----

// A reading position within the bytes of one frame.
struct Fields {
  const char* base;
  UINT length;
  UINT at;

  UINT left() const { return length - at; }
  // A NUL-terminated string; null when it does not end within the frame.
  const char* text() {
    if (at >= length) return nullptr;
    const void* nul = memchr(base + at, '\0', length - at);
    if (!nul) return nullptr;
    const char* s = base + at;
    at = static_cast<UINT>(static_cast<const char*>(nul) - base) + 1;
    return s;
  }
  // `width` hexadecimal characters as a number.
  bool hex(WORD width, WORD* value) {
    if (left() < width) return false;
    *value = ascii_hex_to_int(base + at, width);
    at += width;
    return true;
  }
  bool take(UINT n, const char** out) {
    if (left() < n) return false;
    *out = base + at;
    at += n;
    return true;
  }
  // The bytes up to the next ETX (not included); the ETX is stepped over. False when
  // no ETX follows within the frame.
  bool until_etx(const char** out, WORD* n) {
    if (at >= length) return false;
    const void* etx = memchr(base + at, WAPI_CONSOLE_ETX, length - at);
    if (!etx) return false;
    *out = base + at;
    *n = static_cast<WORD>(static_cast<const char*>(etx) - (base + at));
    at += *n + 1U;
    return true;
  }
};

// A copy of `n` bytes with a NUL, for handlers that take strings.
struct Text {
  char s[WEBSOCKET_BUFFER + 1];
  Text(const char* from, WORD n) {
    if (n > WEBSOCKET_BUFFER) n = WEBSOCKET_BUFFER;
    memcpy(s, from, n);
    s[n] = '\0';
  }
};

// ---- The commands (each gets the fields after its letters and user name) ----

struct Command {
  BYTE idx;
  const char* letters;  // as in the table
  // The session's user, never the name the request carried: every reply names it, and
  // it is at most WAPI_ACCOUNT_NAME_MAX characters, so no client text grows a reply.
  const char* user;
  BOOL immediate;
};

WORD cmd_ft(const Command& c, Fields& f) {
  WORD flag = 0, count = 0, psize = 0;
  const char* code = nullptr;
  const char* payload = nullptr;
  WORD payload_length = 0;
  if (!f.hex(2, &flag) || !f.take(1, &code) || !f.hex(3, &count) || !f.hex(3, &psize)) return 0;
  const char* name = f.text();
  if (!name || !f.until_etx(&payload, &payload_length)) return 0;
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB FT msg received ");
  if (psize != 0 && name[0] != '\0') {
    Text body(payload, payload_length);
    wapi_Text_file_transfer_return(c.idx, c.user, "FT", *code, static_cast<BYTE>(flag), count, psize, name, body.s,
                                   payload_length, TRUE);
  }
  return 1;
}

WORD cmd_cq(const Command& c, Fields& f) {
  const char* code = nullptr;
  const char* param = nullptr;
  WORD n = 0;
  if (!f.take(1, &code) || !f.until_etx(&param, &n)) return 0;
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB CQ msg received ");
  if (*code == 'D') wapi_device_definition_return(c.idx, c.user, "CQ", param, n);
  return 1;
}

WORD cmd_db(const Command& c, Fields& f) {
  const char* code = nullptr;
  const char* param = nullptr;
  WORD n = 0;
  if (!f.take(2, &code) || !f.until_etx(&param, &n)) return 0;
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB %.3s msg received ", c.letters);
  const char code_text[3] = {code[0], code[1], 0};
  Text p(param, n);
  wapi_debug_usercontrol_return(c.idx, c.letters, c.user, code_text, n ? p.s : nullptr, c.immediate);
  return 1;
}

WORD cmd_ht(const Command& c, Fields& f) {
  const char* page = f.text();
  if (!page) return 0;
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB HT msg received ");
  if (strcmp(page, "QMXINFO") == 0) wapi_qmxinfo_return(c.idx, "HT", c.user, page, TRUE);
  else if (strcmp(page, "QMXDBGH") == 0) wapi_qmxdbgh_return(c.idx, "HT", c.user, page, TRUE);
  else if (strcmp(page, "QMXFRM") == 0) wapi_qmxfirm_return(c.idx, "HT", c.user, page, TRUE);
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB HT msg processed ");
  return 1;
}

WORD cmd_cr(const Command& c, Fields& f) {
  const char* record_type = f.text();
  WORD count = 0;
  if (!record_type || !f.hex(3, &count)) return 0;
  // The whole list first: a list cut short requests nothing.
  const UINT list = f.at;
  for (WORD i = 0; i < count; ++i)
    if (!f.text()) return 0;
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB CR msg received ");
  f.at = list;
  for (WORD i = 0; i < count; ++i) {
    const char* mnemonic = f.text();
    Websocket_event(c.idx, WSE_CFG_REQ_RUN);
    const WORD mtype = cfgsave_mtype_get(mnemonic);
    if (mtype != CFG_MTYPE_NONE) wapi_console_message_requestEx(c.idx, c.user, record_type, mtype);
  }
  return 1;
}

// A display's expression from the web ("SC") that its evaluation cannot finish: TRUE
// when the check (exp_check_text) cut it short, with the check's report in `why` and
// the record's length in *length. Records the handler would not take are not checked.
bool sc_text_refused(const char* body, WORD available, WORD* length, char* why, WORD why_size) {
  SDVIDX index = SDVIDX_NULL;
  const char* text = nullptr;
  if (!sdvtext_target(body, available, &index, &text, length)) return false;
  return exp_check_text(text, index, &statdev_unit, why, why_size, __FILE__, __LINE__) != FALSE;
}

WORD cmd_cm(const Command& c, Fields& f) {
  if (f.left() < 2) return 0;
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB CM msg received ");
  char* message = const_cast<char*>(f.base + f.at);
  QMXM_CREATE_FN handler = nullptr;
  WORD letters = 0;
  WORD mtype = CFG_MTYPE_NONE;
  // The lookups (and their reports) read three characters: a copy keeps them within
  // the frame when only the two letters are left in it.
  char name[4] = {};
  memcpy(name, message, f.left() >= 3 ? 3 : 2);
  if (f.left() >= 3 && QMXM_lookup3(name, 3, &handler, &mtype)) letters = 3;
  else if (QMXM_lookup3(name, 2, &handler, &mtype)) letters = 2;
  // Not applicable: the header alone is consumed, and the frame parser meets the
  // mnemonic as a command of its own.
  if (letters == 0 || !handler) {
    wapi_refusal_send(c.idx, c.letters, name, "unknown or disabled message type: the unit did not take the message");
    return 1;
  }
  const WORD available = static_cast<WORD>(f.left() - letters);
  WORD used = 0;
  // A display's new expression is evaluated first: one that the nesting limit or the
  // evaluation budget cuts short is refused, and nothing of it is applied, stored,
  // echoed or shared.
  if (letters == 2 && mtype == STATDEV_MTYPE_SC) {
    char why[WAPI_REFUSAL_REASON_MAX + 1];
    if (sc_text_refused(message + letters, available, &used, why, sizeof why)) {
      name[2] = '\0';
      wapi_refusal_send(c.idx, c.letters, name, why);
      f.at += letters + used;
      return 1;
    }
    used = 0;
  }
  // The handler's own report names why it refused a message.
  report_last_clear();
  const BOOL applied = handler(message + letters, &used, available, WAPI_SOURCE_WEB, WAPI_PRIORITY);
  if (letters == 2 && !applied) {
    const char* why = report_last_text();
    name[2] = '\0';
    wapi_refusal_send(c.idx, c.letters, name, why[0] ? why : "the unit did not take the message");
  }
  if (used > available) used = available;
  const WORD length = static_cast<WORD>(letters + used);
  // Shared whatever the handler said: the mnemonic and the body it used, nothing of
  // what follows in the frame.
  wapi_cfg_share(message, length, WAPI_SOURCE_WEB, handler);
  if (letters == 3 || applied) {
    // The echo reaches every client, a User's too: a web account's or a web user's
    // password goes to the unit and its partners, never back out.
    char echoed[WAPI_REPLY_MAX];
    if (length > sizeof echoed) {
      REPORT_ERROR(RPT_WARNING, "web reply too long");
    } else {
      memcpy(echoed, message, length);
      wapi_console_message_return(c.idx, c.user, "CM", echoed, wapi_record_password_blank(mtype, echoed, length));
    }
  }
  f.at += length;
  return 1;
}

WORD cmd_qr(const Command& c, Fields& f) {
  const WORD n = wapi_console_message_query_return(c.idx, f.base + f.at, static_cast<WORD>(f.left()), c.user, TRUE);
  if (n == 0 || n > f.left()) return 0;
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB QR msg received ");
  f.at += n;
  return 1;
}

// "UD", "PE", "PC", "TN": PI records, each ended by ETX.
WORD cmd_pi(const Command& c, Fields& f) {
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB PI %.2s msg received ", c.letters);
  if (f.left() < 2) return 0;  // cut before its first record
  bool first = true;
  while (f.left() >= 2 && strncasecmp(f.base + f.at, "PI", 2) == 0) {
    char* record = const_cast<char*>(f.base + f.at);
    const void* etx = memchr(record, WAPI_CONSOLE_ETX, f.left());
    if (!etx) {
      // Cut short: the first record consumes nothing; after others the command ends.
      if (first) return 0;
      REPORT_ERROR(RPT_WARNING, "parse error");
      break;
    }
    const WORD room = static_cast<WORD>(static_cast<const char*>(etx) - record);
    WORD n = 0;
    if (strcasecmp(c.letters, "TN") == 0) n = wapi_tally_area_name_definition(c.idx, c.user, record, room);
    else if (strcasecmp(c.letters, "UD") == 0) n = wapi_user_definition(c.idx, c.user, record, room, c.immediate);
    else if (strcasecmp(c.letters, "PC") == 0) n = wapi_column_permission(c.idx, c.user, record, room);
    else n = wapi_editor_permission(c.idx, c.user, record, room);
    if (n > room) n = room;
    // A user definition stores its own record, with the index the unit gave the user;
    // a second store of the record as received would put the client's index digits
    // over it.
    if (strcasecmp(c.letters, "UD") != 0) {
      char letters[3] = {static_cast<char>(c.letters[0] & ~0x20), static_cast<char>(c.letters[1] & ~0x20), 0};
      wapi_console_message_return(c.idx, c.user, letters, record, n);
    }
    if (n != room) {
      REPORT_ERROR(RPT_WARNING, "parse error");
      break;
    }
    const WORD with_etx = static_cast<WORD>(n + 1);
    wapi_msg_share(record, with_etx, TRUE, __LINE__);
    qmvnet_message_output(record, with_etx);
    if (strcasecmp(c.letters, "UD") != 0) wapi_private_info_update(record, with_etx);
    f.at += with_etx;
    first = false;
  }
  return 1;
}

WORD cmd_pr(const Command& c, Fields& f) {
  const char* user = f.text();
  const char* record_type = user ? f.text() : nullptr;
  const char* msg_type = record_type ? f.text() : nullptr;
  WORD action = 0, count = 0;
  if (!msg_type || !f.hex(2, &action) || !f.hex(3, &count)) return 0;
  if (count == 0) {
    // The tail up to the ETX, at most 100 bytes; the ETX is left to the frame parser.
    const UINT tail = f.at;
    UINT n = 0;
    while (n < f.left() && f.base[tail + n] != WAPI_CONSOLE_ETX && n <= kPermissionTail) ++n;
    if (n > kPermissionTail) {
      if (wapi_console_debug(0x02)) dbg_printf("\nWEB PR request received ");
      wapi_record_permission_request(c.idx, c.user, user, record_type, msg_type, action, c.immediate);
      REPORT_ERROR(RPT_WARNING, "Permission request parse error");
      f.at = tail + kPermissionTail;
      return 1;
    }
    if (n == f.left()) return 0;  // no ETX within the frame
    if (wapi_console_debug(0x02)) dbg_printf("\nWEB PR request received ");
    wapi_record_permission_request(c.idx, c.user, user, record_type, msg_type, action, c.immediate);
    f.at = tail + n;
    return 1;
  }
  if (f.left() >= 1 && static_cast<BYTE>(f.base[f.at]) == WAPI_CONSOLE_ETX) return 1;  // nothing to save
  // Every record name ends with EOT within the frame, or nothing is saved.
  const UINT names = f.at;
  for (WORD i = 0; i < count; ++i) {
    const void* eot = f.at < f.length ? memchr(f.base + f.at, WAPI_CONSOLE_EOT, f.length - f.at) : nullptr;
    if (!eot) return 0;
    f.at = static_cast<UINT>(static_cast<const char*>(eot) - f.base) + 1;
  }
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB PR message received ");
  f.at = names;
  for (WORD i = 0; i < count; ++i) {
    const char* name = f.base + f.at;
    const WORD n = static_cast<WORD>(static_cast<const char*>(memchr(name, WAPI_CONSOLE_EOT, f.length - f.at)) - name);
    Text record(name, n);
    if (wapi_console_debug(0x40)) dbg_printf("\nPR for Rec: %s", record.s);
    wapi_record_permission_save(c.idx, c.user, user, record_type, msg_type, record.s, action);
    f.at += n + 1U;
  }
  return 1;
}

// ---- Edit-status notes ----

// One edit a client announced and has not closed.
struct OpenEdit {
  char record[128];
  char column[48];
  char token[32];
};
struct ClientEdits {
  char user[WAPI_ACCOUNT_NAME_MAX + 1];
  int count;
  OpenEdit edit[WAPI_EDITS_PER_CLIENT];  // oldest first
};
std::mutex edits_lock;
ClientEdits client_edits[WEBSOCKET_CLIENTS];

// Copies `text` into `out` (size bytes); false when it does not fit whole.
template <size_t N>
bool copy_whole(char (&out)[N], const char* text) {
  const size_t n = strnlen(text, N);
  if (n >= N) return false;
  memcpy(out, text, n + 1);
  return true;
}

// Keeps or closes the edit an "ES" body (editor, record, column, stamp, count, statuses)
// announces for the slot's client; a body whose texts do not fit the table is passed on
// and not kept.
void edit_note_keep(BYTE idx, const char* user, const char* body, WORD n) {
  if (idx >= WEBSOCKET_CLIENTS) return;
  Fields f{body, n, 0};
  const char* texts[4] = {};
  for (const char*& t : texts)
    if (!(t = f.text())) return;
  WORD count = 0;
  if (!f.hex(2, &count) || count == 0) return;
  const char* action = f.text();
  const char* token = count >= 2 ? f.text() : "";
  if (!action || !token) return;
  OpenEdit e{};
  if (!copy_whole(e.record, texts[1]) || !copy_whole(e.column, texts[2]) || !copy_whole(e.token, token)) return;
  std::lock_guard<std::mutex> hold(edits_lock);
  ClientEdits& c = client_edits[idx];
  snprintf(c.user, sizeof c.user, "%s", user);
  for (int i = 0; i < c.count; ++i) {
    const OpenEdit& o = c.edit[i];
    if (strcmp(o.record, e.record) != 0 || strcmp(o.column, e.column) != 0 || strcmp(o.token, e.token) != 0) continue;
    memmove(&c.edit[i], &c.edit[i + 1], sizeof(OpenEdit) * static_cast<size_t>(c.count - i - 1));
    --c.count;
    break;
  }
  if (strcmp(action, WAPI_EDIT_CLOSED) == 0) return;
  if (c.count == WAPI_EDITS_PER_CLIENT) {
    memmove(&c.edit[0], &c.edit[1], sizeof(OpenEdit) * (WAPI_EDITS_PER_CLIENT - 1));
    --c.count;
  }
  c.edit[c.count++] = e;
}

WORD cmd_es(const Command& c, Fields& f) {
  const WORD n = wapi_edit_status_definition(c.idx, c.user, f.base + f.at, static_cast<WORD>(f.left()));
  if (n == 0) return 0;
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB ES msg received ");
  edit_note_keep(c.idx, c.user, f.base + f.at, n);
  // The note names its editor: the session's user, whatever name the client wrote
  // there, so that no client shows others an edit as someone else's.
  const char* body = f.base + f.at;
  const WORD editor = static_cast<WORD>(strnlen(body, n) + 1);
  char note[WAPI_REPLY_MAX];
  const size_t user = strlen(c.user) + 1;
  if (user + (n - editor) > sizeof note) {
    REPORT_ERROR(RPT_WARNING, "web reply too long for one frame: ES note not passed on");
  } else {
    memcpy(note, c.user, user);
    memcpy(note + user, body + editor, n - editor);
    wapi_console_message_return(c.idx, c.user, "ES", note, static_cast<WORD>(user + (n - editor)));
  }
  f.at += n;
  return 1;
}

// "RX": the router crosspoint list, to the asking client alone.
WORD cmd_rx(const Command& c, Fields&) {
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB RX msg received ");
  wapi_router_xpt_return(c.idx, c.user);
  return 1;
}

// "TW": why a display shows what it shows, to the asking client alone.
WORD cmd_tr(const Command& c, Fields& f) {
  const char* key = f.text();
  if (!key) return 0;
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB TW msg received ");
  wapi_trace_return(c.idx, c.user, key);
  return 1;
}

// "TX": the names an expression writes for what "TW" names, to the asking client alone.
WORD cmd_tx(const Command& c, Fields& f) {
  const char* key = f.text();
  if (!key) return 0;
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB TX msg received ");
  wapi_trace_names_return(c.idx, c.user, key);
  return 1;
}

struct CommandRow {
  const char* letters;
  WORD (*run)(const Command&, Fields&);
  bool immediate;  // handlers called with immediate TRUE
};
const CommandRow kCommands[] = {
    {"FT", cmd_ft, true},   {"CQ", cmd_cq, false}, {"DBC", cmd_db, false}, {"DBQ", cmd_db, false},
    {"HT", cmd_ht, true},   {"CR", cmd_cr, false}, {"CM", cmd_cm, false},  {"QR", cmd_qr, true},
    {"PE", cmd_pi, false},  {"PC", cmd_pi, false}, {"TN", cmd_pi, false},  {"UD", cmd_pi, false},
    {"PR", cmd_pr, false},  {"ES", cmd_es, false},
    // The unit's own extensions, after every other: no earlier command's matching
    // changes.
    {WAPI_ROUTER_COMMAND, cmd_rx, true},  {WAPI_TRACE_COMMAND, cmd_tr, true},
    {WAPI_TRACE_NAMES_COMMAND, cmd_tx, true},
};

// ---- Who may run a command ----
//
// A command runs for the account of the client's session (wapi_access.h), never for
// the user name it carries. The read-only commands run for every logged-in user; a
// change only for an Admin, except a "CM" of a record an Admin has allowed the user
// through record permissions. A refused command is stepped over as far as it would
// have consumed, nothing of it is applied, echoed or passed on, and its client alone
// gets the refusal reply. A client that is not logged in (its session ended) runs
// nothing: the command consumes nothing and the rest of the frame is dropped.

// Commands that change nothing: every logged-in user runs them (code 04 of "DBC" and
// "DBQ", writing "FT" codes and "PR" saves are told apart below).
const char* const kReadOnly[] = {"CR", "QR", "CQ", "HT", "ES", "RX", "TW", "TX"};

// The refusal reply and report: "user <name> (<level>) may not <what>".
void refuse(const Command& c, const WAPI_CLIENT_ACCOUNT& a, const char* mnemonic, const char* what) {
  char reason[WAPI_REFUSAL_REASON_MAX + 1];
  snprintf(reason, sizeof reason, "user %s (%s) may not %s", a.user, wapi_account_level(a), what);
  wapi_refusal_send(c.idx, c.letters, mnemonic, reason);
}

// The mnemonic and row of the configuration message at the reading position (3 letters
// before 2, as "CM" looks it up); 0 letters when neither is a known, enabled type.
WORD cm_lookup(const Fields& f, char name[4], WORD* mtype) {
  memset(name, 0, 4);
  if (f.left() < 2) return 0;
  memcpy(name, f.base + f.at, f.left() >= 3 ? 3 : 2);
  QMXM_CREATE_FN handler = nullptr;
  if (f.left() >= 3 && QMXM_lookup3(name, 3, &handler, mtype) && handler) return 3;
  name[2] = '\0';
  if (QMXM_lookup3(name, 2, &handler, mtype) && handler) return 2;
  return 0;
}

// Whether the user's record permissions allow the change a "CM" makes: the record its
// body names must be one an Admin has allowed the user.
bool cm_record_allowed(const WAPI_CLIENT_ACCOUNT& a, WORD mtype, const Fields& f, WORD letters) {
  if (a.index == 0) return false;
  char body[CFG_WORK_BUFFER_SIZE] = {};
  const UINT at = f.at + letters;
  UINT n = f.length - at;
  // The message ends at its ETX (the frame's end when none follows).
  if (const void* etx = memchr(f.base + at, WAPI_CONSOLE_ETX, n))
    n = static_cast<UINT>(static_cast<const char*>(etx) - (f.base + at));
  if (n >= sizeof body) return false;
  memcpy(body, f.base + at, n);
  char key[CFG_KEY_BUFFER_SIZE] = {};
  NAME_LOC record = 0xFFFF;
  {
    CfgLock keys(&cfg_hash_rws);
    record = cfgsave_key_search(mtype, body, key, nullptr);
  }
  return record != 0xFFFF && wapi_record_permission_change_allowed(a.index, mtype, record);
}

// Decides whether the command at the reading position may run. -1: it may. Otherwise
// it was refused: 1 with the reading position past what it would have consumed, 0
// when it is cut short (as it would consume nothing when it ran).
int command_refused(const Command& c, const WAPI_CLIENT_ACCOUNT& a, Fields& f) {
  if (a.admin) return -1;
  for (const char* letters : kReadOnly)
    if (strcasecmp(c.letters, letters) == 0) return -1;
  Fields probe = f;
  if (strcasecmp(c.letters, "FT") == 0) {
    WORD flag = 0, count = 0, psize = 0, n = 0;
    const char *code = nullptr, *payload = nullptr;
    if (!probe.hex(2, &flag) || !probe.take(1, &code) || !probe.hex(3, &count) || !probe.hex(3, &psize)) return -1;
    const char* name = probe.text();
    if (!name || !probe.until_etx(&payload, &n)) return -1;
    const bool runs = psize != 0 && name[0] != '\0';
    // A "Q" removes (0x08) or commits (0x04) a file, or starts an upload (0x01, unless it
    // asks the file list, 0x02): the start empties the target, so it is a write too.
    const bool starts_upload = (flag & 0x01) != 0 && (flag & 0x0E) == 0;
    const bool writes = *code == 'W' || (*code == 'Q' && ((flag & 0x0C) != 0 || starts_upload));
    if (!runs || !writes) return -1;
    f = probe;
    refuse(c, a, "", *code == 'W' ? "write files" : "remove or replace files");
    return 1;
  }
  if (strcasecmp(c.letters, "DBC") == 0 || strcasecmp(c.letters, "DBQ") == 0) {
    const char *code = nullptr, *param = nullptr;
    WORD n = 0;
    if (!probe.take(2, &code) || !probe.until_etx(&param, &n)) return -1;
    if (strncmp(code, "04", 2) != 0) return -1;
    f = probe;
    refuse(c, a, "", "type on the unit's console");
    return 1;
  }
  if (strcasecmp(c.letters, "CM") == 0) {
    char name[4];
    WORD mtype = CFG_MTYPE_NONE;
    const WORD letters = cm_lookup(probe, name, &mtype);
    if (letters == 0) return -1;  // not taken: "CM" says so
    if (cm_record_allowed(a, mtype, probe, letters)) return -1;
    // The message up to its ETX (the frame's end when none follows), the ETX left to
    // the frame parser.
    probe.at += letters;
    const void* etx = memchr(probe.base + probe.at, WAPI_CONSOLE_ETX, probe.left());
    f.at = etx ? static_cast<UINT>(static_cast<const char*>(etx) - f.base) : f.length;
    char what[48];
    snprintf(what, sizeof what, "change %s records", name);
    refuse(c, a, name, what);
    return 1;
  }
  if (strcasecmp(c.letters, "UD") == 0 || strcasecmp(c.letters, "PE") == 0 || strcasecmp(c.letters, "PC") == 0 ||
      strcasecmp(c.letters, "TN") == 0) {
    // Whole PI records, each with its ETX; one cut short ends the command (the first
    // one cut consumes nothing).
    bool first = true;
    while (probe.left() >= 2 && strncasecmp(probe.base + probe.at, "PI", 2) == 0) {
      const void* etx = memchr(probe.base + probe.at, WAPI_CONSOLE_ETX, probe.left());
      if (!etx) break;
      probe.at = static_cast<UINT>(static_cast<const char*>(etx) - probe.base) + 1;
      first = false;
    }
    if (first) return 0;
    f = probe;
    const char* what = strcasecmp(c.letters, "UD") == 0   ? "define users"
                       : strcasecmp(c.letters, "PE") == 0 ? "change editor permissions"
                       : strcasecmp(c.letters, "PC") == 0 ? "change column permissions"
                                                          : "name tally areas";
    refuse(c, a, "PI", what);
    return 1;
  }
  if (strcasecmp(c.letters, "PR") == 0) {
    const char* user = probe.text();
    const char* record_type = user ? probe.text() : nullptr;
    const char* msg_type = record_type ? probe.text() : nullptr;
    WORD action = 0, count = 0;
    if (!msg_type || !probe.hex(2, &action) || !probe.hex(3, &count)) return -1;
    if (count == 0) return -1;  // a request: read only
    if (probe.left() >= 1 && static_cast<BYTE>(probe.base[probe.at]) == WAPI_CONSOLE_ETX) return -1;  // saves nothing
    for (WORD i = 0; i < count; ++i) {
      const void* eot =
          probe.at < probe.length ? memchr(probe.base + probe.at, WAPI_CONSOLE_EOT, probe.left()) : nullptr;
      if (!eot) return 0;
      probe.at = static_cast<UINT>(static_cast<const char*>(eot) - probe.base) + 1;
    }
    f = probe;
    char mnemonic[4] = {};
    snprintf(mnemonic, sizeof mnemonic, "%.3s", msg_type);
    refuse(c, a, mnemonic, "change record permissions");
    return 1;
  }
  // A command this table does not know as read-only: an Admin's.
  char what[32];
  snprintf(what, sizeof what, "run %.3s", c.letters);
  refuse(c, a, "", what);
  return 0;
}

}  // namespace

// ---- Start-up ----

void wapi_install(WAPI_TX_FNC fnc) { wapi_tx_fnc = fnc; }

// ---- Dispatching ----

WORD wapi_event_receive(BYTE web_socket_index, BYTE* messageBuffer, int mlen, BOOL immediate) {
  if (!messageBuffer || mlen <= 0) return 0;
  const char* msg = reinterpret_cast<const char*>(messageBuffer);
  const UINT length = static_cast<UINT>(mlen);
  if (wapi_console_debug(0x08)) {
    dbg_printf("\nWapiRxEvent(%d):", web_socket_index);
    if (wapi_text_carries_password(msg, length)) {
      dbg_printf("(%u bytes: a web user's or account's record, not shown)", length);
    } else {
      for (UINT i = 0; i < length; ++i) {
        const BYTE b = messageBuffer[i];
        if ((b >= 32 && b < 127) || b == WAPI_CONSOLE_ETX) dbg_printf("%c", b);
        else dbg_printf("<%02x>", b);
      }
    }
  }
  for (const CommandRow& row : kCommands) {
    const UINT letters = static_cast<UINT>(strlen(row.letters));
    if (length < letters || strncasecmp(msg, row.letters, letters) != 0) continue;
    Fields f{msg, length, letters};
    // The user name the client wrote is stepped over: the command runs, and its
    // replies are named, for the session's account, resolved here once.
    if (!f.text()) return 0;
    WAPI_CLIENT_ACCOUNT account{};
    if (!wapi_client_account(web_socket_index, &account)) {
      wapi_refusal_send(web_socket_index, row.letters, "", "no logged-in session: the session ended or its user is gone");
      return 0;
    }
    const Command c{web_socket_index, row.letters, account.user, row.immediate ? TRUE : immediate};
    if (const int refused = command_refused(c, account, f); refused >= 0) return refused ? static_cast<WORD>(f.at) : 0;
    if (row.run(c, f) == 0) return 0;
    return static_cast<WORD>(f.at);
  }
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB message %.2s unrecognized ", msg);
  return 0;
}

// ---- Replies ----

void wapi_console_message_return(BYTE, const char* Admin, const char* Command, const char* message,
                                 WORD message_length) {
  if (!websocket_online()) {
    wapi_ringbuffer_clear(0);
    wapi_ringbuffer_clear(2);
    return;
  }
  char reply[WEBSOCKET_BUFFER];
  int n = snprintf(reply, sizeof reply, "WE%c00%c%s%s%c", 0, 0, Command, Admin, 0);
  if (n < 0 || n + message_length + 1 > WAPI_REPLY_MAX) {
    REPORT_ERROR(RPT_WARNING, "web reply too long");
    return;
  }
  memcpy(reply + n, message, message_length);
  n += message_length;
  reply[n++] = static_cast<char>(WAPI_CONSOLE_ETX);
  wapi_ringbuffer_buffer_put(0, reinterpret_cast<const BYTE*>(reply), static_cast<UINT>(n));
}

// ---- Changes made elsewhere ----

namespace {

// A record that carries a password: a web account ("NP") or a web user's definition
// (a "PI" record of the kind "~UDef"). Its push names the type alone, so a password
// typed at the console reaches no web client; the unit's lists leave passwords out.
bool carries_password(const char* message, WORD mnemonic_length, WORD body_length) {
  if (mnemonic_length != 2) return false;
  if (strncasecmp(message, "NP", 2) == 0) return true;
  if (strncasecmp(message, "PI", 2) != 0) return false;
  const char* body = message + 2;
  const void* nul = memchr(body, '\0', body_length);
  if (!nul) return false;
  const char* kind = static_cast<const char*>(nul) + 1;
  const size_t left = body_length - static_cast<size_t>(kind - body);
  constexpr char kUserDefinition[] = "~UDef";
  return left > strlen(kUserDefinition) && strncasecmp(kind, kUserDefinition, strlen(kUserDefinition)) == 0 &&
         kind[strlen(kUserDefinition)] == '\0';
}

}  // namespace

const char* wapi_change_origin(WORD message_source) {
  switch (message_source) {
    case CFG_SRC_CONSOLE: return "console";
    case CFG_SRC_PEER: return "peer unit";
    case CFG_SRC_EXTPORT: return "external port";
    case CFG_SRC_TM_SAVE: case CFG_SRC_TM: return "TM port";
    default: return nullptr;
  }
}

void wapi_console_change_push(WORD message_source, const char* message, WORD mnemonic_length, WORD body_length) {
  const char* origin = wapi_change_origin(message_source);
  if (!origin || !message || mnemonic_length == 0) return;
  // "WE" NUL "00" NUL, the letters, the origin and its NUL before the message; ETX after.
  const size_t around = 3 + 3 + strlen(WAPI_CHANGE_COMMAND) + strlen(origin) + 1 + 1;
  WORD length = static_cast<WORD>(mnemonic_length + body_length);
  if (around + length > WAPI_REPLY_MAX || carries_password(message, mnemonic_length, body_length))
    length = mnemonic_length;
  if (wapi_console_debug(0x02)) dbg_printf("\nWEB CE %.*s from the %s ", mnemonic_length, message, origin);
  wapi_console_message_return(0, origin, WAPI_CHANGE_COMMAND, message, length);
}

COMERR wapi_send(BYTE web_socket_index, const char* msg, WORD msg_len, BOOL immediate) {
  if (!wapi_tx_fnc) return 0;
  if (msg_len > WAPI_REPLY_MAX) {
    REPORT_ERROR(RPT_WARNING, "web reply too long for one frame: not sent");
    return COMERR_BADHANDLE;
  }
  return wapi_tx_fnc(web_socket_index, msg, msg_len, 250, immediate, __LINE__);
}

// ---- Numbered replies ----

void wapi_console_message_reply_queue_init() {
  for (BYTE i = 0; i < WEBSOCKET_CLIENTS; ++i) wapi_console_message_reply_queue_clear(i);
}

void wapi_console_message_reply_queue_put(BYTE slot, WORD mtype, WORD, WORD total, char* message, WORD length,
                                          BOOL) {
  if (slot >= WEBSOCKET_CLIENTS) return;
  ReplyEntry entry{};
  entry.mtype = mtype;
  if (total == 0 || !message || length < 4) {
    entry.length = 0;  // the empty set
  } else {
    if (length - 4 > kRecordMax) {
      REPORT_ERROR(RPT_WARNING, "record too long for a web reply");
      return;
    }
    memcpy(entry.bytes, message, length);
    // Every list a web client gets, from memory or from the record files, leaves the
    // passwords of web accounts and web users out.
    const WORD text = wapi_record_password_blank(mtype, entry.bytes + 4, static_cast<WORD>(length - 4));
    entry.length = static_cast<WORD>(4 + text);
  }
  {
    std::lock_guard<std::mutex> hold(reply_queue[slot].lock);
    reply_queue[slot].entries.push_back(entry);
  }
  WebsocketPost();
}

BOOL wapi_console_message_reply_queue_get(BYTE slot, BOOL immediate) {
  if (slot >= WEBSOCKET_CLIENTS) return FALSE;
  ReplyEntry entry;
  {
    std::lock_guard<std::mutex> hold(reply_queue[slot].lock);
    if (reply_queue[slot].entries.empty()) return FALSE;
    entry = reply_queue[slot].entries.front();
    reply_queue[slot].entries.pop_front();
  }
  char reply[WEBSOCKET_BUFFER];
  int n;
  const WORD total = entry.length >= 4 ? wapi_console_le16(entry.bytes + 2) : 0;
  if (total != 0) {
    if (entry.length < 5) {
      REPORT_ERROR(RPT_SOFTWARE, "Zero-length WAPI message unexpected");
      return TRUE;
    }
    n = snprintf(reply, sizeof reply, "WE%c04,%04x,%04x%c00%cCM%c", 0, wapi_console_le16(entry.bytes) + 1U, total, 0, 0,
                 0);
    memcpy(reply + n, entry.bytes + 4, entry.length - 4U);
    n += entry.length - 4;
  } else {
    const char* mnemonic = cfgsave_mtype_name_get(entry.mtype);
    n = snprintf(reply, sizeof reply, "WE%c04,0000,0000%c00%cCM%c", 0, 0, 0, 0);
    if (mnemonic && mnemonic[0]) n += snprintf(reply + n, sizeof reply - static_cast<size_t>(n), "%s%c", mnemonic, 0);
    reply[n++] = static_cast<char>(WAPI_CONSOLE_ETX);
  }
  if (wapi_tx_fnc) wapi_tx_fnc(slot, reply, static_cast<WORD>(n), 250, immediate, __LINE__);
  return TRUE;
}

void wapi_console_message_reply_queue_clear(BYTE slot) {
  if (slot >= WEBSOCKET_CLIENTS) return;
  std::lock_guard<std::mutex> hold(reply_queue[slot].lock);
  reply_queue[slot].entries.clear();
}

WORD wapi_console_message_reply_queue_count(BYTE slot) {
  if (slot >= WEBSOCKET_CLIENTS) return 0;
  std::lock_guard<std::mutex> hold(reply_queue[slot].lock);
  return static_cast<WORD>(reply_queue[slot].entries.size());
}

// ---- Record requests ----

namespace {

void request(BYTE idx, const char* UserName, const char* RecordTypeName, WORD mtype, bool from_memory) {
  const WORD user_index = wapi_user_index_retrieve(UserName, __LINE__);
  // An empty record type name names nothing: the request goes out without one, as
  // with a name the table cannot take.
  const WORD name_index = RecordTypeName[0] ? name_create(EXTPORT_NAME_TYPE, RecordTypeName) : 0xFFFF;
  const OBJIDX user_object = user_index < WAPI_USER_INDEX_COUNT ? wapi_user_object_list[user_index] : 0xFFFF;
  // The built-in administrator (index 0, the one login of a unit without web users) is an
  // Admin like a web user of the unit's own and is listed every type as one is: a unit
  // taken out of its box is read, or restored from a backup, before anyone has made its
  // web users. Index 0 is also what an unknown name looks up to, so it counts only for
  // the client's own live session of index 0, which ends once the first web user exists.
  // Every list leaves passwords out, whoever asks.
  WAPI_CLIENT_ACCOUNT account{};
  const bool built_in = user_index == 0 && wapi_client_account(idx, &account) && account.index == 0 &&
                        strcasecmp(account.user, UserName) == 0;
  if (!built_in && (name_index == 0xFFFF || user_index >= WAPI_USER_INDEX_COUNT || user_object == 0xFFFF) &&
      wapi_console_debug(0x40))
    dbg_printf("\nWAPI: Console message requestEx error user=%d RecTypeNameIdx=%d ", user_index, name_index);
  // The types once rebuilt from the objects in memory (router outputs and inputs,
  // signals, status devices and their expressions, output controls). A rebuilt record
  // cannot say what memory does not keep: a display's base, its IP port and the size it
  // was sent with, a window's screen name, an expression's anchor and cursor, and which
  // displays have an expression record at all, so a listed record sent back unchanged
  // moved a display to its driver's default port, and a backup held records that were
  // never stored. They are listed from their record files, as stored, and, as the
  // in-memory sets were, to every logged-in account.
  struct Listed {
    WORD mtype;
    bool always;  // so even with wcm_from_mem off
  };
  static const Listed kForEverySession[] = {{2, true}, {3, true}, {9, false}, {10, false}, {11, false}, {14, false}};
  if (from_memory && wcm_from_mem) {
    switch (mtype) {
      case 36: wapi_gpiport_transmit(idx, mtype, FALSE); return;
      case 38: wapi_private_info_transmit(idx, mtype); return;
      case 40: wapi_tally_area_transmit(idx, mtype); return;
      case 44: wapi_gpiport_transmit(idx, mtype, TRUE); return;
      case 48: wapi_user_option_transmit(idx, mtype); return;
      default: break;
    }
  }
  bool every_session = built_in;
  if (from_memory)
    for (const Listed& l : kForEverySession)
      if (l.mtype == mtype && (l.always || wcm_from_mem)) every_session = true;
  if (every_session)
    ExtPortCfgRequestForSession(mtype, idx, user_index, user_object, wapi_console_message_reply_queue_put);
  else
    ExtPortCfgRequest2(mtype, idx, user_index, user_object, name_index, wapi_console_message_reply_queue_put);
}

}  // namespace

void wapi_console_message_requestEx(BYTE web_socket_index, const char* UserName, const char* RecordTypeName,
                                    WORD mtype) {
  request(web_socket_index, UserName, RecordTypeName, mtype, true);
}

void wapi_console_message_request(BYTE web_socket_index, const char* UserName, const char* RecordTypeName,
                                  WORD mtype) {
  request(web_socket_index, UserName, RecordTypeName, mtype, false);
}

void wapi_edit_status_client_left(BYTE web_socket_index) {
  if (web_socket_index >= WEBSOCKET_CLIENTS) return;
  ClientEdits left{};
  {
    std::lock_guard<std::mutex> hold(edits_lock);
    left = client_edits[web_socket_index];
    client_edits[web_socket_index].count = 0;
  }
  if (left.count == 0) return;
  char stamp[24] = "";
  const time_t now = time(nullptr);
  struct tm utc {};
  if (gmtime_r(&now, &utc)) strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  for (int i = 0; i < left.count; ++i) {
    const OpenEdit& e = left.edit[i];
    // The editor, record, column, stamp, two statuses: closed and the edit's token.
    char note[WAPI_REPLY_MAX];
    const int n = snprintf(note, sizeof note, "%s%c%s%c%s%c%s%c02%s%c%s%c", left.user, 0, e.record, 0, e.column, 0,
                           stamp, 0, WAPI_EDIT_CLOSED, 0, e.token, 0);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof note) continue;
    if (wapi_console_debug(0x02)) dbg_printf("\nWEB ES %s left: %s closed ", left.user, e.record);
    wapi_console_message_return(web_socket_index, left.user, "ES", note, static_cast<WORD>(n));
  }
}

int wapi_edit_status_open_count(BYTE web_socket_index) {
  if (web_socket_index >= WEBSOCKET_CLIENTS) return 0;
  std::lock_guard<std::mutex> hold(edits_lock);
  return client_edits[web_socket_index].count;
}

WORD wapi_edit_status_definition(BYTE, const char*, const char* message_buffer, WORD message_length) {
  Fields f{message_buffer, message_length, 0};
  for (int i = 0; i < 4; ++i)
    if (!f.text()) return 0;
  WORD count = 0;
  if (!f.hex(2, &count)) return 0;
  for (WORD i = 0; i < count; ++i)
    if (!f.text()) return 0;
  return static_cast<WORD>(f.at);
}
