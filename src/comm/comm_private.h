// Private data records and the device status report.
//
// Drivers, the web console and the changeover keep state of their own in the
// configuration as `PI` (type 38) and `PD` (type 49) records: owner, NUL, device
// name, NUL, record name, NUL, then 64 info bytes. Loading or receiving one routes it
// back to its owner: "~WEBCONSOLE" (web users), "~ZERERED" (changeover saved status)
// or the driver-table row of that name (its `storage` operation).
//
// The status report lets a tally expression read a value a device's driver keeps:
// the resource "router::item" is resolved to the router's model and physical port,
// and the model's `report` operation writes the value into the expression's text.
#pragma once

#include "qmx_types.h"

constexpr WORD COMM_PRIVATE_INFO_SIZE = 64;   // info bytes of a PI / PD record
constexpr WORD COMM_MSGTYPE_PI = 38;
constexpr WORD COMM_MSGTYPE_PD = 49;

// The fields of one record, found within its content length.
struct COMM_PRIVATE_RECORD {
  const char* owner;
  const char* device_name;
  const char* record_name;
  const char* info;   // COMM_PRIVATE_INFO_SIZE bytes
  WORD length;        // offset of the info field + 64
};
// Splits `content_length` bytes: FALSE when a name has no NUL within them or fewer
// than 64 bytes follow the third.
BOOL comm_private_record_split(const char* message, WORD content_length, COMM_PRIVATE_RECORD* record);

// Routes one record (see above); `msgtype` is the record's type. Always TRUE; a
// record too short for its fields is accepted without effect (WARNING report).
// *message_length (when given) receives the record's length.
BOOL _private_data_store(char* message_buffer, WORD* message_length, WORD content_length, WORD message_source,
                         WORD message_priority, WORD msgtype);
// The create handlers of `PI` and `PD` (configuration-message table rows 38 and 49).
BOOL webconsole_info_store(char* message_buffer, WORD* message_length, WORD content_length, WORD message_source,
                           WORD message_priority);
BOOL private_data_store(char* message_buffer, WORD* message_length, WORD content_length, WORD message_source,
                        WORD message_priority);
// Their remove handlers: nothing to take away.
void webconsole_info_remove(char* name, char* message_buffer, WORD message_buffer_length);
void private_data_remove(char* name, char* message_buffer, WORD message_buffer_length);

// Storing the web console's canonical record: the configuration store's request.
// Tests put a recording function in the row.
struct COMM_PRIVATE_OPS {
  BOOL (*_cfg_store)(WORD mtype, const char* message, WORD message_length, WORD message_source, const char* cfile,
                    int line);
};
extern COMM_PRIVATE_OPS comm_private_ops;
extern const COMM_PRIVATE_OPS comm_private_ops_default;

// ---- Device status report ----

// `device_name` "router::item" (each part at most 20 characters), `dst` the result
// text of `dst_length` characters, `src` the location, `srclen` the length and `fmt`
// the format letter (d/D 0, h/H/x/X 1, s/S 2). Calls the router model's `report` with
// (physical port, item id, dst, dst_length, location, length, format) and returns
// TRUE; FALSE (no call, dst untouched) when a part is missing or empty, the router or
// its model is unknown, the port is above 13, the model has no `report`, or the id is
// 0, the format unknown or the location not a number.
BOOL comm_device_status_report(const char* device_name, char* dst, WORD dst_length, const char* src,
                               const char* srclen, const char* fmt);

// The argument reading of the report, without the router look-up (also run by the
// fuzz target): the router name into `router` (rsize bytes), the id, location, length
// and format. FALSE where the report refuses.
BOOL comm_status_report_args(const char* device_name, const char* src, const char* srclen, const char* fmt,
                             char* router, WORD rsize, DWORD* id, DWORD* location, DWORD* length, WORD* format);
