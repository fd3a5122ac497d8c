// The websocket server's start-up calls, until the websocket server is built:
// WebsocketInit runs the web console's start-up (wapi_init) and succeeds, WebsocketStart
// does nothing and succeeds.
#pragma once

#include "qmx_types.h"

// Web console start-up and the client table (always run by web_init).
BOOL WebsocketInit();
// Starts the websocket server (the first GET); TRUE when it runs.
BOOL WebsocketStart();
