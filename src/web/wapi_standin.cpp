// Do-nothing web console calls of the websocket server.
#include "web/wapi_standin.h"

void wapi_install(WAPI_TX_FNC fnc) { wapi_tx_fnc = fnc; }
WORD wapi_event_receive(BYTE, BYTE*, int, BOOL) { return 0; }
BOOL wapi_console_message_reply_queue_get(BYTE, BOOL) { return FALSE; }
BOOL wapi_record_permission_save_execute() { return FALSE; }
BOOL wapi_qmxdbgh_send(BYTE) { return FALSE; }
BOOL wapi_term_send(BYTE) { return FALSE; }
BOOL wapi_term2_send(BYTE) { return FALSE; }
