// The web console's calls that the websocket server makes, until the debug screens
// are built: each does nothing.
#pragma once

#include "qmx_types.h"

// Debug screen and the two web terminals for client idx; TRUE when something was sent.
BOOL wapi_qmxdbgh_send(BYTE idx);
BOOL wapi_term_send(BYTE idx);
BOOL wapi_term2_send(BYTE idx);
