// The web console's calls that the websocket server makes, until the web console
// commands, record permissions and debug screens are built: each does nothing.
#pragma once

#include "qmx_types.h"
#include "web/wapi_user.h"

// Gives the web console its send routine (kept in wapi_tx_fnc).
void wapi_install(WAPI_TX_FNC fnc);
// Runs one command at msg (len bytes left) for client idx; the bytes it consumed.
WORD wapi_event_receive(BYTE idx, BYTE* msg, int len, BOOL immediate);
// Sends one queued console-message reply to client idx; TRUE when one went.
BOOL wapi_console_message_reply_queue_get(BYTE idx, BOOL immediate);
// Runs one pending record-permission save; TRUE when one ran.
BOOL wapi_record_permission_save_execute();
// Debug screen and the two web terminals for client idx; TRUE when something was sent.
BOOL wapi_qmxdbgh_send(BYTE idx);
BOOL wapi_term_send(BYTE idx);
BOOL wapi_term2_send(BYTE idx);
