// Tally-area names, user options, kept tally areas and GPI lists, and the record sets
// answered from them.
#include "web/wapi_records.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/comm_addr.h"
#include "config/cfg_save.h"
#include "memory/object.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "web/wapi_console.h"
#include "web/wapi_user.h"

namespace {

constexpr WORD kWapiRecordsNone = 0xFFFF;
constexpr WORD kMtypePI = 38, kMtypeWO = 48;
constexpr WORD kSourceWeb = 2;
constexpr WORD kTextMax = WAPI_REPLY_MAX - WAPI_NUMBERED_HEAD - 1;  // report text of one reply, ETX after it
constexpr WORD kTallyArea = 320;
constexpr WORD kListMax = 60;
constexpr WORD kOptionMax = 32;

// A bounded writer of report text.
struct Out {
  char* buffer;
  WORD size;
  WORD at = 0;
  bool ok = true;
  void bytes(const char* s, size_t n) {
    if (!ok || at + n > size) {
      ok = false;
      return;
    }
    memcpy(buffer + at, s, n);
    at = static_cast<WORD>(at + n);
  }
  void text(const char* s, size_t max = 0xFFFF) { bytes(s, strnlen(s, max)); }
  void nul() { bytes("", 1); }
  void field(const char* s, size_t max = 0xFFFF) {
    text(s, max);
    nul();
  }
  WORD length() const { return ok ? at : 0; }
};

// The NUL-terminated field at *at within length bytes; null when it does not end.
const char* wapi_records_take(const char* buffer, WORD length, WORD* at) {
  if (*at >= length) return nullptr;
  const void* nul = memchr(buffer + *at, '\0', length - *at);
  if (!nul) return nullptr;
  const char* field = buffer + *at;
  *at = static_cast<WORD>(static_cast<const char*>(nul) - buffer + 1);
  return field;
}

// Queues one numbered reply per report, or the empty-set marker.
template <class Next>
void transmit(BYTE idx, WORD mtype, OBTHDL type, Next next) {
  const WORD total = type == kWapiRecordsNone ? 0 : object_count(type);
  if (total == 0) {
    wapi_console_message_reply_queue_put(idx, mtype, 0, 0, nullptr, 0, TRUE);
    return;
  }
  char record[4 + kTextMax + 1];
  OBJIDX index = kWapiRecordsNone;
  for (WORD part = 0; part < total; ++part) {
    const WORD n = next(&index, record + 4, kTextMax);
    if (index == kWapiRecordsNone) break;
    record[0] = static_cast<char>(part & 0xFF);
    record[1] = static_cast<char>(part >> 8);
    record[2] = static_cast<char>(total & 0xFF);
    record[3] = static_cast<char>(total >> 8);
    record[4 + n] = '\x03';
    wapi_console_message_reply_queue_put(idx, mtype, part, total, record, static_cast<WORD>(4 + n + 1), TRUE);
  }
}

// Keeps `length` bytes under `key` in type, replacing what was kept.
OBJIDX wapi_records_keep(OBTHDL type, const char* key, const char* content, size_t length, size_t size) {
  if (type == kWapiRecordsNone) return kWapiRecordsNone;
  char copy[kTallyArea] = {};
  memcpy(copy, content, length < size ? length : size);
  return object_create2(type, key, copy);
}

}  // namespace

// ---- Private records ----

WORD build_private_info_report(const WAPI_PRIVATE_INFO_STRUCT* pi, char* buffer, WORD buffersize) {
  Out o{buffer, buffersize};
  o.text("PI");
  o.field(pi->device_type, sizeof pi->device_type);
  o.field(pi->device_name, sizeof pi->device_name);
  const char* info = pi->info;
  const WORD header = o.at;
  if (strcmp(pi->device_name, "~UDef") == 0) {
    o.field(pi->record_name, sizeof pi->record_name);
    char index[5];
    snprintf(index, sizeof index, "%04x", static_cast<unsigned>(ascii_hex_to_int(info, 4)));
    o.text(index);
    // The password stays in the unit.
    o.nul();
    const char* password = info + 4;
    const char* privilege = password + strnlen(password, sizeof pi->info - 4) + 1;
    o.field(privilege, static_cast<size_t>(pi->info + sizeof pi->info - privilege));
  } else if (strcmp(pi->device_name, "~PEdit") == 0 || strcmp(pi->device_name, "~PColn") == 0 ||
             strcmp(pi->device_name, "~SHcol") == 0) {
    const bool editor = pi->device_name[2] == 'E';
    o.field(pi->record_name, sizeof pi->record_name);
    size_t at = 1;  // EOT
    if (!editor) {
      at += strnlen(info + at, sizeof pi->info - at) + 1;
      at += strnlen(info + at, sizeof pi->info - at) + 1;
    }
    const WORD count = at + 2 <= sizeof pi->info ? ascii_hex_to_int(info + at, 2) : 0xFFFF;
    if (count > WAPI_PRIVATE_COUNT_MAX) {
      REPORT_ERROR(RPT_SOFTWARE, editor ? "Editor bitmap length error" : "Column bitmap length error");
      return header;
    }
    const size_t end = at + 2 + 4u * count;
    if (end > sizeof pi->info) return header;
    o.bytes(info, end);
  } else if (strcmp(pi->device_name, "~TlyN") == 0) {
    char index[4];
    snprintf(index, sizeof index, "%02x", static_cast<unsigned>(ascii_hex_to_int(pi->record_name, 2)) & 0xFF);
    o.field(index);
    o.field(info, 63);
  }
  return o.length();
}

void wapi_private_info_transmit(BYTE idx, WORD mtype) {
  transmit(idx, mtype, wapi_private_info_object, [](OBJIDX* index, char* text, WORD size) -> WORD {
    WAPI_PRIVATE_INFO_STRUCT pi{};
    if (!object_next2(wapi_private_info_object, index, &pi)) return 0;
    return build_private_info_report(&pi, text, size);
  });
}

WORD wapi_tally_area_name_definition(BYTE, const char*, char* message_buffer, WORD message_length) {
  if (!message_buffer || message_length < 2) return message_length;
  WORD at = 2;
  const char* type = wapi_records_take(message_buffer, message_length, &at);
  const char* kind = type ? wapi_records_take(message_buffer, message_length, &at) : nullptr;
  const char* index = kind ? wapi_records_take(message_buffer, message_length, &at) : nullptr;
  const char* name = index ? wapi_records_take(message_buffer, message_length, &at) : nullptr;
  if (!name) return message_length;
  char body[240];
  Out o{body, sizeof body};
  o.field("~WEBCONSOLE");
  o.field("~TlyN");
  o.field(index, 2);
  o.field(name);
  if (o.length()) cfg_store(kMtypePI, body, o.length(), kSourceWeb);
  return message_length;
}

// ---- Tally areas ----

void wapi_tally_area_retrieve(const char* message, WORD length) {
  if (!message || length < 2) return;
  char id[5];
  const size_t n = strnlen(message + 1, length - 1 < 4 ? length - 1 : 4);
  snprintf(id, sizeof id, "%4.*s", static_cast<int>(n), message + 1);
  wapi_records_keep(wapi_tally_area_object, id, message, length, kTallyArea);
}

WORD build_tally_area_report(const char* ta, char* buffer, WORD buffersize) {
  Out o{buffer, buffersize};
  o.text("TA");
  o.field(ta, kTallyArea);
  return o.length();
}

void wapi_tally_area_transmit(BYTE idx, WORD mtype) {
  transmit(idx, mtype, wapi_tally_area_object, [](OBJIDX* index, char* text, WORD size) -> WORD {
    char ta[kTallyArea + 1] = {};
    if (!object_next2(wapi_tally_area_object, index, ta)) return 0;
    return build_tally_area_report(ta, text, size);
  });
}

// ---- GPI lists ----

OBJIDX wapi_gpiport_retrieve(WORD interface_no, const char* port_list, BOOL istype) {
  if (!port_list) return kWapiRecordsNone;
  const char key[2] = {static_cast<char>(interface_no), '\0'};
  return wapi_records_keep(istype ? wapi_gpiport_types_object : wapi_gpiport_ports_object, key, port_list,
              strnlen(port_list, kListMax), kListMax + 1);
}

WORD build_gpiport_report(char type, const char* full_address, const char* lists, char* buffer, WORD buffersize) {
  Out o{buffer, buffersize};
  const char head[3] = {'D', type, '\0'};
  o.text(head);
  o.text(full_address, 1);
  o.field(lists, kListMax);
  return o.length();
}

void wapi_gpiport_transmit(BYTE idx, WORD mtype, BOOL istype) {
  const OBTHDL type = istype ? wapi_gpiport_types_object : wapi_gpiport_ports_object;
  transmit(idx, mtype, type, [type, istype](OBJIDX* index, char* text, WORD size) -> WORD {
    char list[kListMax + 1] = {};
    char key[4] = {};
    if (!object_next3(type, index, list, key, sizeof key - 1)) return 0;
    list[kListMax] = '\0';
    return build_gpiport_report(istype ? 'T' : 'G', key, list, text, size);
  });
}

// ---- User options ----

BOOL wapi_user_option(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                      WORD) {
  if (!message_buffer || messsage_content_length < 1) return TRUE;
  WORD at = 1;
  const char* user = wapi_records_take(message_buffer, messsage_content_length, &at);
  const char* option = user ? wapi_records_take(message_buffer, messsage_content_length, &at) : nullptr;
  const char* text = option ? wapi_records_take(message_buffer, messsage_content_length, &at) : nullptr;
  if (!text) return TRUE;
  if (message_length) *message_length = at;
  if (ascii_faux_hex_to_int(message_buffer, 1) != my_interface_no_get() || wapi_user_option_object == kWapiRecordsNone)
    return TRUE;
  char key[64];
  snprintf(key, sizeof key, "%c:%s:%s", message_buffer[0], user, option);
  char value[kOptionMax + 1] = {};
  snprintf(value, sizeof value, "%s", text);
  char kept[kOptionMax + 1] = {};
  const OBJIDX found = object_find2(wapi_user_option_object, key, kept);
  bool changed = false;
  if (found == kWapiRecordsNone) {
    if (object_create2(wapi_user_option_object, key, value) == kWapiRecordsNone) REPORT_ERROR(RPT_FATAL, "");
    else changed = true;
  } else if (value[0]) {
    changed = strncmp(kept, value, sizeof kept) != 0;
    if (changed) object_create2(wapi_user_option_object, key, value);
  } else {
    object_delete_by_index(wapi_user_option_object, found);
    changed = true;
  }
  if (changed && message_length) {
    if (value[0]) cfg_store(kMtypeWO, message_buffer, at, message_source);
    else cfg_delete(kMtypeWO, message_buffer, at);
  }
  return TRUE;
}

WORD build_user_option_report(const char* full_address, const char* text_option, char* buffer, WORD buffersize) {
  // full_address: interface character, ':', user, ':', option.
  Out o{buffer, buffersize};
  o.text("WO");
  o.text(full_address, 1);
  const char* user = strchr(full_address, ':');
  const char* option = user ? strchr(user + 1, ':') : nullptr;
  if (!option) return 0;
  o.field(user + 1, static_cast<size_t>(option - user - 1) < 24 ? static_cast<size_t>(option - user - 1) : 24);
  o.field(option + 1, 21);
  o.field(text_option, kOptionMax);
  return o.length();
}

void wapi_user_option_transmit(BYTE idx, WORD mtype) {
  transmit(idx, mtype, wapi_user_option_object, [](OBJIDX* index, char* text, WORD size) -> WORD {
    char value[kOptionMax + 1] = {};
    char key[64] = {};
    if (!object_next3(wapi_user_option_object, index, value, key, 46)) return 0;
    value[kOptionMax] = '\0';
    return build_user_option_report(key, value, text, size);
  });
}
