// Time seam of the serial router drivers: every wait (the port task's mailbox wait)
// and every period or time-out counted on the executive's tick (transmit period, reply
// wait, take supervision, the take time handed to router output control) passes
// through serialrouter_ms, so tests can run seconds in milliseconds.
#pragma once

#include "qmx_types.h"

struct SERIALROUTER_TIME {
  // The length in ms of a nominal duration. Default: the nominal value.
  DWORD (*duration)(DWORD nominal_ms);
};
extern SERIALROUTER_TIME serialrouter_time;
extern const SERIALROUTER_TIME serialrouter_time_default;

// Never 0 for a non-zero duration: a wait of 0 ms would wait without end.
inline DWORD serialrouter_ms(DWORD nominal_ms) {
  const DWORD ms = serialrouter_time.duration(nominal_ms);
  return nominal_ms != 0 && ms == 0 ? 1 : ms;
}
