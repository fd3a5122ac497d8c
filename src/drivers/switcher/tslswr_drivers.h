// The TSL switcher readers' driver-table operations: row 70 "TSLSWR" (serial), rows 71
// "TSLSWRC" and 72 "TSLSWRS" (TSL 3.1/4.0 over TCP, client and server) and rows 79
// "TSL5SWRC" and 80 "TSL5SWRS" (TSL 5.0 over TCP). Each build's operations carry the
// same names in a namespace of the build's own.
#pragma once

#include "comm/comm_model.h"
#include "drivers/switcher/switcher_frame.h"
#include "drivers/switcher/tsl5swr_reader.h"
#include "drivers/switcher/tslswr_link.h"
#include "drivers/switcher/tslswr_reader.h"
#include "qmx_types.h"

constexpr WORD RM_TSLSWR = 70;
constexpr WORD RM_TSLSWRC = 71;
constexpr WORD RM_TSLSWRS = 72;
constexpr WORD RM_TSL5SWRC = 79;
constexpr WORD RM_TSL5SWRS = 80;
constexpr const char* TSLSWR_FORMAT = "38400/8/e/1";
constexpr DWORD TSLSWR_SERIAL_WAIT_MS = 100;
constexpr LONG TSLSWR_SERIAL_PARAM_MS = 5000;

// Diagnostic counters (wrapping bytes, read by the debug console only).
extern BYTE tslswr_event[TSLSWR_LINK_EVENTS];
extern BYTE tslswrc_event[TSLSWR_LINK_EVENTS];
extern BYTE tslswrs_event[TSLSWR_LINK_EVENTS];
extern BYTE tsl5swrc_event[TSLSWR_LINK_EVENTS];
extern BYTE tsl5swrs_event[TSLSWR_LINK_EVENTS];

namespace tslswr {
BOOL init();
BOOL setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device);
BOOL remove(LPORT lport, DEVIDX, BOOL);
BOOL init_fnc(PPORT physical_port, MEMIDX, MEMIDX, WORD);
void interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
void paramset_fnc(LPORT logical_port, const char* str);
// Inspection: the frame and a record's reader.
SWITCHER_FRAME& frame();
TSLSWR_READER& reader(WORD record);
}  // namespace tslswr

#define TSLSWR_LINK_OPERATIONS_DECLARE                                                                  \
  BOOL init();                                                                                          \
  BOOL setup(LPORT, DWORD device_address1, DWORD device_address2, const char* format, WORD, DEVIDX device_index, \
             BOOL);                                                                                     \
  BOOL remove(LPORT, DEVIDX device_index, BOOL);                                                        \
  BOOL init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);              \
  TSLSWR_LINK& link();

namespace tslswrc {
TSLSWR_LINK_OPERATIONS_DECLARE
TSLSWR_READER& reader(WORD record);
}  // namespace tslswrc
namespace tslswrs {
TSLSWR_LINK_OPERATIONS_DECLARE
TSLSWR_READER& reader(WORD record);
void Callback(WORD socket, WORD eventCode);
}  // namespace tslswrs
namespace tsl5swrc {
TSLSWR_LINK_OPERATIONS_DECLARE
TSL5SWR_READER& reader(WORD record);
}  // namespace tsl5swrc
namespace tsl5swrs {
TSLSWR_LINK_OPERATIONS_DECLARE
TSL5SWR_READER& reader(WORD record);
void Callback(WORD socket, WORD eventCode);
}  // namespace tsl5swrs

#undef TSLSWR_LINK_OPERATIONS_DECLARE
