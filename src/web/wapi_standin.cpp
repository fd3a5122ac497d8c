// Do-nothing web console calls of the websocket server.
#include "web/wapi_standin.h"

BOOL wapi_qmxdbgh_send(BYTE) { return FALSE; }
BOOL wapi_term_send(BYTE) { return FALSE; }
BOOL wapi_term2_send(BYTE) { return FALSE; }
