// Stand-in of the serial display-message driver's port query until that driver is
// built: no logical port has a display message task.
#pragma once

#include "qmx_types.h"

// TRUE when logical port 0-12 has a display message task.
inline BOOL rdu_msg_port_used(WORD port) {
  (void)port;
  return FALSE;
}
