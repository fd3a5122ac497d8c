// Connection states of a network display driver's port task (start-up leaves it in
// the reset state). Shared by the drivers built on the network display port.
#pragma once

#include "qmx_types.h"

enum UMD_TASK_STATE : WORD {
  TASK_INACTIVE = 0,  // changeover moved: close (standby) or reopen (active) every socket
  TASK_RESTART = 1,   // install again the sockets marked for it
  TASK_RESET = 2,     // reset the displays and send every one
  TASK_NORMAL = 3,    // changed, new and background sends
};
