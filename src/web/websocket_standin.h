// The websocket server's start-up calls, until the websocket server is built: both do
// nothing and succeed.
#pragma once

#include "qmx_types.h"

// Web console start-up and the client table (always run by web_init).
BOOL WebsocketInit();
// Starts the websocket server (the first GET); TRUE when it runs.
BOOL WebsocketStart();
