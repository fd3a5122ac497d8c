// Private records of the web console (see wapi_private.h).
#include "web/wapi_private.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "memory/object.h"
#include "platform/report.h"

// Checks private records and keeps them as objects in the one table whose handle is held here;
// while it is 0xFFFF nothing is stored. A record arrives as a whole "PI" message, which is split
// into its three names, or as separate fields, and both ways meet in wapi_private_keep. That
// measures the info part according to the device name, refuses what does not fit and writes the
// object under a key joined from the names. Callers get the object's index, or 0xFFFF.
OBTHDL wapi_private_info_object = 0xFFFF;

namespace {

constexpr OBJIDX kWapiPrivateNone = 0xFFFF;
constexpr char kEot = 0x04;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the NUL-terminated text at `at` with its NUL, 0 when it has none within available.
size_t text_with_nul(const char* info, size_t at, size_t available) {
  // Counting the NUL makes an empty text 1 long, which leaves 0 free to mean failure.
  if (at >= available) return 0;
  const void* nul = memchr(info + at, '\0', available - at);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - (info + at)) + 1 : 0;
}

// The bitmaps from `at`: count (2 hex digits) and two bitmaps of 2 x count characters.
size_t bitmaps_end(const char* info, size_t at, size_t available) {
  if (at + 2 > available) return 0;
  const int high = hex_digit(info[at]);
  const int low = hex_digit(info[at + 1]);
  if (high < 0 || low < 0) return 0;
  const size_t count = static_cast<size_t>(high * 16 + low);
  if (count > WAPI_PRIVATE_COUNT_MAX) return 0;
  // The result is an offset into info and not a length: count "02" at offset 1 gives 1 + 2 + 8 =
  // 11.
  const size_t end = at + 2 + 4 * count;
  return end <= available ? end : 0;
}

// A text exactly as long as the field fails, as its NUL would have no room; strnlen reads no
// further than size.
bool fits(const char* text, size_t size) { return strnlen(text, size) < size; }

OBJIDX wapi_private_keep(const char* device_type, const char* device_name, const char* record_name, const char* info,
            WORD available) {
  if (wapi_private_info_object == kWapiPrivateNone) return kWapiPrivateNone;
  // Zeroed first, so the info bytes after the copied length are 0 in the stored object.
  WAPI_PRIVATE_INFO_STRUCT pi{};
  const WORD length = wapi_private_info_length(device_name, info, available);
  // A record that is cut short, names longer than their fields or bitmaps longer than
  // the field would be read or reported past its end: it is refused instead.
  if (length == 0 || !fits(device_type, sizeof pi.device_type) || !fits(device_name, sizeof pi.device_name) ||
      !fits(record_name, sizeof pi.record_name)) {
    REPORT_ERROR(RPT_WARNING, "private record does not fit");
    return kWapiPrivateNone;
  }
  snprintf(pi.device_type, sizeof pi.device_type, "%s", device_type);
  snprintf(pi.device_name, sizeof pi.device_name, "%s", device_name);
  snprintf(pi.record_name, sizeof pi.record_name, "%s", record_name);
  memcpy(pi.info, info, length);
  char key[WAPI_PRIVATE_KEY_SIZE];
  snprintf(key, sizeof key, "%s%s%s", pi.device_type, pi.device_name, pi.record_name);
  const OBJIDX index = object_create(wapi_private_info_object, key);
  if (index == kWapiPrivateNone) return kWapiPrivateNone;
  object_write(wapi_private_info_object, index, &pi, 0, FALSE);
  return index;
}

}  // namespace

// The device name, compared without regard to case, selects the layout that info must have; 0
// means cut short or too long.
WORD wapi_private_info_length(const char* device_name, const char* info, WORD available) {
  if (!device_name || !info) return 0;
  size_t end = 0;
  if (!strcasecmp(device_name, "~UDef")) {
    // Four fixed bytes and two texts, so the shortest accepted record is 4 + 1 + 1 = 6 bytes.
    if (available < 4) return 0;
    const size_t password = text_with_nul(info, 4, available);
    const size_t privilege = password ? text_with_nul(info, 4 + password, available) : 0;
    end = privilege ? 4 + password + privilege : 0;
  } else if (!strcasecmp(device_name, "~PEdit")) {
    end = available >= 1 && info[0] == kEot ? bitmaps_end(info, 1, available) : 0;
  } else if (!strcasecmp(device_name, "~PColn") || !strcasecmp(device_name, "~SHcol")) {
    if (available >= 1 && info[0] == kEot) {
      const size_t editor = text_with_nul(info, 1, available);
      const size_t column = editor ? text_with_nul(info, 1 + editor, available) : 0;
      end = column ? bitmaps_end(info, 1 + editor + column, available) : 0;
    }
  } else if (!strcasecmp(device_name, "~TlyN")) {
    end = text_with_nul(info, 0, available);
  } else {
    // Other device names have no layout to check, so all that is available is taken, up to
    // WAPI_PI_INFO_SIZE.
    end = available < WAPI_PI_INFO_SIZE ? available : WAPI_PI_INFO_SIZE;
  }
  if (end == 0 || end > WAPI_PRIVATE_INFO_SIZE) return 0;
  return static_cast<WORD>(end);
}

OBJIDX wapi_private_info_update(char* buffer, WORD length) {
  if (!buffer || length < 2) return kWapiPrivateNone;
  size_t at = 2;  // "PI"
  const char* fields[3] = {};
  for (const char*& field : fields) {
    const size_t n = text_with_nul(buffer, at, length);
    if (n == 0) {
      REPORT_ERROR(RPT_WARNING, "private record does not fit");
      return kWapiPrivateNone;
    }
    field = buffer + at;
    at += n;
  }
  // Each text ended within length, so `at` is at most length and the difference cannot wrap; a
  // remainder of 0 is refused as too short.
  return wapi_private_keep(fields[0], fields[1], fields[2], buffer + at, static_cast<WORD>(length - at));
}

// Stores the record, like the update above. No length is passed, so info must have
// WAPI_PI_INFO_SIZE readable bytes: a device name without a layout of its own takes them all.
OBJIDX wapi_private_info_retrieve(const char* device_type, const char* device_name, const char* record_name,
                                  const char* info) {
  if (!device_type || !device_name || !record_name || !info) return kWapiPrivateNone;
  return wapi_private_keep(device_type, device_name, record_name, info, WAPI_PI_INFO_SIZE);
}
