// Private data records and the device status report.
#include "comm/comm_private.h"

#include <algorithm>
#include <cstring>

#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "platform/report.h"
#include "platform/strutil.h"

namespace {

constexpr char kWebConsole[] = "~WEBCONSOLE";
constexpr char kChangeover[] = "~ZERERED";
// The web console's canonical record of a user is at most this long.
constexpr WORD kWebRecordSize = 200;
// Each part of a status resource ("router::item") keeps at most 20 characters.
constexpr size_t kResourcePartMax = 20;
// Marks a location that is not a number. It is also the largest DWORD, so the location text
// "4294967295" is refused as well.
constexpr DWORD kNone = 0xFFFFFFFF;

// One NUL-terminated field starting at `offset` within `length` bytes; the offset
// after its NUL, or 0 when it has none there.
size_t field_end(const char* message, size_t offset, size_t length) {
  // 0 can mean failure because a real result lies past a NUL and is at least 1. In "AB" plus NUL
  // (length 3) the NUL is at 2 and the result is 3. Asking again from 3 gives 0, so a field that
  // would start at the end of the content counts as missing.
  if (offset >= length) return 0;
  const void* nul = std::memchr(message + offset, '\0', length - offset);
  if (!nul) return 0;
  return static_cast<size_t>(static_cast<const char*>(nul) - message) + 1;
}

// Reads up to the first character that is not a hex digit: "1Fz" gives 31, and text without a
// leading digit gives 0. There is no overflow check; a ninth digit pushes the first one out of the
// 32 bits.
DWORD read_hex(const char* text) {
  DWORD value = 0;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    DWORD digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<DWORD>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<DWORD>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<DWORD>(c - 'A' + 10);
    else
      break;
    value = value * 16u + digit;
  }
  return value;
}

DWORD read_dec(const char* text) {
  DWORD value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<DWORD>(*p - '0');
  return value;
}

// A number written in decimal, or in hexadecimal when its second character is "x".
bool is_hex(const char* text) { return text[0] != '\0' && text[1] == 'x'; }
// Only a lower-case "x" selects hexadecimal: "0x1F" is 31, while "0X1F" is read as decimal and
// stops after the 0. The first character is skipped without being looked at.
DWORD read_number(const char* text) { return is_hex(text) ? read_hex(text + 2) : read_dec(text); }

// The caller passes only the first character of the format text, so "hex" counts as 'h'. 0xFFFF
// stands for an unknown letter, since 0 is a valid format.
WORD format_of(char letter) {
  switch (letter) {
    case 'd':
    case 'D':
      return 0;
    case 'h':
    case 'H':
    case 'x':
    case 'X':
      return 1;
    case 's':
    case 'S':
      return 2;
    default:
      return 0xFFFF;
  }
}

}  // namespace

const COMM_PRIVATE_OPS comm_private_ops_default = {
    ._cfg_store = _cfg_store,
};
// The working table starts as a copy of the constant one, so an entry that was replaced can be put
// back from there.
COMM_PRIVATE_OPS comm_private_ops = comm_private_ops_default;

// ---- Private data records ----

BOOL comm_private_record_split(const char* message, WORD content_length, COMM_PRIVATE_RECORD* record) {
  if (!message || !record) return FALSE;
  // Each step runs only if the one before it found its NUL, so a single test of `info` covers all
  // three names. For "A", "B", "C", each with its NUL, the offsets are 2, 4 and 6; the content
  // must then hold at least 70 bytes and `length` becomes 70.
  const size_t device = field_end(message, 0, content_length);
  const size_t name = device ? field_end(message, device, content_length) : 0;
  const size_t info = name ? field_end(message, name, content_length) : 0;
  // `info` is at most content_length here, so the subtraction cannot wrap. Passing this test also
  // means info + 64 fits in the WORD length below.
  if (!info || content_length - info < COMM_PRIVATE_INFO_SIZE) return FALSE;
  // The fields point into the message and are not copies, so the record is usable only as long as
  // the message buffer. On FALSE the record is left unchanged.
  record->owner = message;
  record->device_name = message + device;
  record->record_name = message + name;
  record->info = message + info;
  record->length = static_cast<WORD>(info + COMM_PRIVATE_INFO_SIZE);
  return TRUE;
}

BOOL _private_data_store(char* message_buffer, WORD* message_length, WORD content_length, WORD message_source,
                         WORD, WORD msgtype) {
  COMM_PRIVATE_RECORD record{};
  // Each field is looked for within the content: a record cut short, or one without
  // its terminators, would otherwise be read past the end of the message.
  if (!comm_private_record_split(message_buffer, content_length, &record)) {
    REPORT_ERROR(RPT_WARNING, "private data record too short");
    // With no field boundaries to go by, the whole content is reported as the length, so the
    // caller can step over the bad record.
    if (message_length) *message_length = content_length;
    return TRUE;
  }
  // This can be less than content_length: bytes after the 64 info bytes do not belong to the
  // record.
  if (message_length) *message_length = record.length;

  // A caller that passes no message_length gets no web console handling at all, not even the
  // retrieval of the user.
  if (message_length && std::strcmp(record.owner, kWebConsole) == 0) {
    const OBJIDX user =
        comm_hooks.wapi_user_definition_retrieve(record.device_name, record.record_name, record.info);
    // A record that comes from loading the configuration is not stored again; from other sources
    // the record rebuilt from the user is stored in place of the text received. An index with all
    // bits set means that there is no user.
    if (user != static_cast<OBJIDX>(~0u) && message_source != CFG_SRC_LOAD) {
      char canonical[kWebRecordSize] = {};
      const WORD n = comm_hooks.wapi_user_console_message_write(canonical, sizeof canonical, user);
      if (n > 0 && n <= sizeof canonical)
        comm_private_ops._cfg_store(msgtype, canonical, n, CFG_SRC_CONSOLE, __FILE__, __LINE__);
    }
  }
  // Both the owner and the device name must match, and the changeover mode must be on. Otherwise
  // the record goes on to the driver table like any other.
  if (std::strcmp(record.owner, kChangeover) == 0 && std::strcmp(record.device_name, kChangeover) == 0 &&
      comm_hooks.xover_mode()) {
    comm_hooks.xover_saved_status_read(record.device_name, record.record_name, record.info);
    return TRUE;
  }
  for (WORD model = 0; model < max_device_model; ++model) {
    const COM_MODEL& row = comm_models[model];
    // Rows without a storage operation are passed over before the name is compared, so they cannot
    // hide a later row of the same name. The first match takes the record; with no match it is
    // dropped and the result is still TRUE.
    if (!row.storage || std::strncmp(row.name, record.owner, sizeof row.name) != 0) continue;
    row.storage(record.device_name, record.record_name, record.info);
    break;
  }
  return TRUE;
}

BOOL webconsole_info_store(char* message_buffer, WORD* message_length, WORD content_length, WORD message_source,
                           WORD message_priority) {
  // The PI and PD handlers differ only in the message type, which is used only when a canonical
  // web console record is stored.
  return _private_data_store(message_buffer, message_length, content_length, message_source, message_priority,
                             COMM_MSGTYPE_PI);
}

BOOL private_data_store(char* message_buffer, WORD* message_length, WORD content_length, WORD message_source,
                        WORD message_priority) {
  return _private_data_store(message_buffer, message_length, content_length, message_source, message_priority,
                             COMM_MSGTYPE_PD);
}

void webconsole_info_remove(char*, char*, WORD) {}
void private_data_remove(char*, char*, WORD) {}

// ---- Device status report ----

BOOL comm_status_report_args(const char* device_name, const char* src, const char* srclen, const char* fmt,
                             char* router, WORD rsize, DWORD* id, DWORD* location, DWORD* length, WORD* format) {
  if (!device_name || !src || !srclen || !fmt || !router || rsize == 0) return FALSE;
  const char* split = std::strstr(device_name, "::");
  // Refuses a missing "::", an empty router name (the text starts with "::") and an empty item
  // (nothing follows it).
  if (!split || split == device_name || split[2] == '\0') return FALSE;
  if (!*src || !*srclen) return FALSE;
  const size_t name_length = static_cast<size_t>(split - device_name);
  // For "ROUTER1::0x12" with rsize 21, keep is min(7, 20, 20) = 7. rsize is at least 1 here, so
  // rsize - 1 cannot wrap; it leaves room for the NUL.
  const WORD keep = static_cast<WORD>(std::min<size_t>({name_length, kResourcePartMax, rsize - 1u}));
  memcopy_z(router, device_name, keep);
  char item[kResourcePartMax + 1] = {};
  WORD item_size = sizeof item;
  strncopy3(item, split + 2, &item_size);

  *location = (*src >= '0' && *src <= '9') ? read_number(src) : kNone;
  *length = read_number(srclen);
  *id = is_hex(item) ? (read_hex(item + 2) & 0xFFFFu) : read_dec(item);
  *format = format_of(fmt[0]);
  // The outputs have been written by now, so a caller must not use them after FALSE. A hexadecimal
  // id keeps its low 16 bits: "0x10005" becomes 5, and "0x10000" becomes 0 and is refused. A
  // length that is not a number is read as 0 and is not refused.
  if (*id == 0 || *format == 0xFFFF || *location == kNone) return FALSE;
  return TRUE;
}

BOOL comm_device_status_report(const char* device_name, char* dst, WORD dst_length, const char* src,
                               const char* srclen, const char* fmt) {
  char router[kResourcePartMax + 1] = {};
  DWORD id = 0;
  DWORD location = kNone;
  DWORD length = 0;
  WORD format = 0xFFFF;
  if (!comm_status_report_args(device_name, src, srclen, fmt, router, sizeof router, &id, &location, &length,
                               &format))
    return FALSE;
  // Both start out of range, so the check after the look-up also refuses a value that the hook did
  // not fill in.
  WORD model = NUM_DEVICE_MODEL;
  WORD pport = 0xFFFF;
  if (!comm_hooks.router_info_by_name(router, &model, &pport)) return FALSE;
  if (model >= NUM_DEVICE_MODEL || pport >= COMM_PORT_COUNT) return FALSE;
  const COM_MODEL* row = comm_model_row(model);
  if (!row || !row->report) return FALSE;
  row->report(pport, id, dst, dst_length, location, length, format);
  return TRUE;
}
