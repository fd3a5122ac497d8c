// Stand-ins of the websocket server's start-up calls.
#include "web/websocket_standin.h"

BOOL WebsocketInit() { return TRUE; }

BOOL WebsocketStart() { return TRUE; }
