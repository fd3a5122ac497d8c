// Clock seam of the unit network: the traffic log's one-second wait and the ageing of
// old node addresses read time through here, so tests step it instead of waiting.
#pragma once

#include "qmx_types.h"

struct VIDIRU_TIME {
  DWORD (*now_ms)();           // millisecond stamp (the executive's tick by default)
  void (*wait_ms)(DWORD ms);   // the traffic log task's pause
};
extern VIDIRU_TIME vidiru_time;
extern const VIDIRU_TIME vidiru_time_default;
