// Private records of the web console: "~WEBCONSOLE" records of message "PI" (user
// definitions "~UDef", editor permissions "~PEdit", column permissions "~PColn" and
// "~SHcol", tally-area names "~TlyN"), kept as objects of wapi_private_info_object
// keyed by device type, device name and record name one after the other.
#pragma once

#include "qmx_types.h"

// The longest valid info: EOT, a 23-character editor name and NUL, a 23-character
// column name and NUL, a 2-digit count and two 30-character bitmaps.
constexpr WORD WAPI_PRIVATE_INFO_SIZE = 111;
// The info field a "PI" record carries.
constexpr WORD WAPI_PI_INFO_SIZE = 64;
constexpr WORD WAPI_PRIVATE_KEY_SIZE = 46;
// The most entries of a bitmap count.
constexpr WORD WAPI_PRIVATE_COUNT_MAX = 15;

struct WAPI_PRIVATE_INFO_STRUCT {
  char device_type[12];  // "~WEBCONSOLE"
  char device_name[12];  // "~UDef", "~PEdit", "~PColn", "~SHcol", "~TlyN"
  char record_name[24];  // user, editor or record name, or tally-area index
  char info[WAPI_PRIVATE_INFO_SIZE];  // the record's own info bytes, the rest zero
};

extern OBTHDL wapi_private_info_object;

// Bytes of a kind's info at `info` found within `available` bytes: "~UDef" 4 digits,
// password and privilege with their NULs; "~PEdit" EOT, count and two bitmaps of
// 2 x count characters; "~PColn"/"~SHcol" EOT, two names with NULs, count, two bitmaps; "~TlyN"
// a name and NUL; other kinds the bytes available, at most 64. 0 when the info does not end within
// them, a count is above 15 or the info does not fit WAPI_PRIVATE_INFO_SIZE.
WORD wapi_private_info_length(const char* device_name, const char* info, WORD available);
// Keeps a received "PI" record (buffer at its "PI", `length` bytes) as a private-info
// object, replacing one of the same key; its object index, all ones when the record
// does not fit (WARNING "private record does not fit") or no object could be made.
OBJIDX wapi_private_info_update(char* buffer, WORD length);
// The same from separate fields; `info` holds the 64 info bytes of a "PI" record.
OBJIDX wapi_private_info_retrieve(const char* device_type, const char* device_name, const char* record_name,
                                  const char* info);
