// The engineer's console screens on a web client: every console character is mirrored
// into the diagnostic log (64 KB ring of standard output) and the debug page (the
// current full-screen page with a 4 KB overflow ring); the "HT" "QMXDBGH" page sends
// the log's history, and the websocket task streams new lines and the page to every
// client watching. Keys typed on the web client ("DBC"/"DBQ" code "04") queue in the
// web keyboard ring that the console's keyboard layer reads.
//
// Locks: cs_dbgh guards the recording positions; client positions live in the
// websocket client table.
#pragma once

#include "qmx_types.h"

constexpr int WAPI_DBGH_SIZE = 65536;
constexpr int WAPI_TERM_SIZE = 4096;
constexpr int WEBTERM_RING = 255;

// Start-up: positions zeroed, keyboard ring emptied, recording on.
void wapi_dbgh_init();
// Records one console character of page `type` (0 standard output).
void wapi_debug_buffer_put(int c, WORD type);
// The web keyboard ring.
void webterm_init();
int webterm_kbhit();
int webterm_getch();

// "HT" "QMXDBGH": style, then the log's history in chunks; FALSE without a transmit
// function.
BOOL wapi_qmxdbgh_return(BYTE web_socket_index, const char* Command, const char* UserName, const char* PageName,
                         BOOL immediate);
// The websocket task's idle sends for a watching client.
BOOL wapi_qmxdbgh_send(BYTE web_socket_index);
BOOL wapi_term_send(BYTE web_socket_index);
BOOL wapi_term2_send(BYTE web_socket_index);
// "DBC" / "DBQ"; Param null without a parameter.
BOOL wapi_debug_usercontrol_return(BYTE web_socket_index, const char* Command, const char* UserName,
                                   const char* Code, const char* Param, BOOL immediate);

// Recording positions (tests and the streaming code).
struct WAPI_DBGH_STATE {
  int put, put2, len, len2, term_put, term2_put, term2_put2;
  BOOL recording;
};
WAPI_DBGH_STATE wapi_dbgh_state();
