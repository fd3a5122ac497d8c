// Status and GPI reports to web clients: the "QR" query that answers one client with a
// status device's or a GPI's report and makes it live, the pushes of every later change
// to the live clients through transmit ring 2, the "CQ" port definitions and the ready
// port status messages to every client through ring 0.
//
// Pushes run on the tally, GPI and console tasks and touch only the rings.
#pragma once

#include "qmx_types.h"

constexpr WORD WAPI_REPORT_MAX = 1024;

// The answers these reports depend on: the debug switch that disables them, this
// unit's standing in a changeover pair and its interface; the program's by default.
struct WAPI_REPORT_UNIT {
  BOOL (*disabled)();
  BOOL (*local_active)(WORD node);
  WORD (*interface_no)();
};
extern WAPI_REPORT_UNIT wapi_report_unit;

// "QR": one status or GPI query (type, interface, port, address, for "GR" one more
// field, the last field); the query's length through its last NUL, 0 when it does not
// end within `length` bytes.
WORD wapi_console_message_query_return(BYTE web_socket_index, const char* message_buffer, WORD length,
                                       const char* UserName, BOOL immediate);
// "CQ" code "D": every port definition for an empty parameter.
void wapi_device_definition_return(BYTE web_socket_index, const char* Admin, const char* Command,
                                   const char* message, WORD message_length);
// A changed status device's or GPI's report to the live clients.
void wapi_statdev_report_request(SDVIDX statdev_index);
void wapi_gpi_report_request(WORD port, WORD gpi_address, BOOL state);
// A ready message into ring 0 when a client is online, else rings 0 and 2 emptied.
void wapi_device_update_sendall(const char* message, WORD message_length);

// Refresh cursors of the client slots; the refresh steps send nothing.
void wapi_statdev_refresh_init();
void wapi_gpi_input_refresh_init();
BOOL wapi_statdev_refresh(BYTE web_socket_index, BOOL restart, BOOL tx_immediate);
BOOL wapi_gpi_input_refresh(BYTE web_socket_index, BOOL restart, BOOL tx_immediate);
BOOL wapi_statdev_refresh_required(WORD web_socket_index);
