// Clock seam of the unit network: every wait of its tasks (the traffic log's second,
// the connection tasks' pauses and mailbox waits, the liveness probes) and every time
// stamp it ages things by go through here, so tests step the clock instead of waiting.
// Socket time-outs stay the TCP layer's own.
#pragma once

#include "exec/exec.h"
#include "qmx_types.h"

struct VIDIRU_TIME {
  DWORD (*now_ms)();           // millisecond stamp (the executive's tick by default)
  void (*wait_ms)(DWORD ms);   // a task's pause
  // Waits up to ms for a post to the mailbox; TRUE when one was taken.
  BOOL (*pend_ms)(MAILBOX* mbx, DWORD ms);
};
extern VIDIRU_TIME vidiru_time;
extern const VIDIRU_TIME vidiru_time_default;
