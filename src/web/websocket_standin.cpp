// Stand-ins of the websocket server's start-up calls.
#include "web/websocket_standin.h"

#include "web/wapi_user.h"

BOOL WebsocketInit() {
  wapi_init();
  return TRUE;
}

BOOL WebsocketStart() { return TRUE; }
