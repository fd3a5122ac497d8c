// Look-ups by name, address and section, the type codes and names, and the "SD" and
// "SC" records of a device rebuilt for the web console.
#pragma once

#include "qmx_types.h"
#include "statdev/statdev.h"

// The device named sname; SDVIDX_NULL when none.
SDVIDX statdev_find_index_by_name(const char* sname);
// Address-table look-up of a QMX-TM key.
BOOL statdev_qmxtm_get_index(const char* saddr, SDVIDX* statdev_index_ptr);
// The sibling of the device's display whose key ends in the digit "1" + section;
// SDVIDX_NULL when none.
SDVIDX statdev_find_section(SDVIDX statdev_index, WORD section);
// The one-character code of the type named `name`; 0 when none.
char statdev_get_type_code(const char* name);
// The name of type `code`; null when none.
const char* statdev_get_type_name(SDTYPE code);
// The name field of the device's "SD" record: the name, after the IP address as 8
// upper-case hex digits for a UMD or GPI device of a TCP/IP model; at most 27
// characters, bounded by name_length. Its length; 0 without a name.
WORD statdev_get_fieldname(SDVIDX statdev_index, char* name, WORD name_length);
// The device's "SD" record: "SD", key, NUL, code ("/" for an extended code), "00", size
// (%02X), field name, NUL, then the extended code. The bytes written (at most
// buffersize; "SD" alone when the device has no name or key).
WORD build_status_device_definition(DEVIDX io_index, char* buffer, WORD buffersize);
// The device's "SC" record: "SC", key, NUL, source text, NUL.
WORD build_status_device_control_message(DEVIDX io_index, char* buffer, WORD buffersize);
