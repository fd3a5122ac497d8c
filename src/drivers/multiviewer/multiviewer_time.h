// Time seam of the multiviewer drivers: every fixed wait (start-up rounds, pauses after
// a close, retry pauses) and every fixed period counted on the executive's tick
// (connection checks) passes through multiviewer_ms, so tests can run them scaled.
// Transfer time-outs are not scaled: they only elapse when a peer stalls.
#pragma once

#include "qmx_types.h"

struct MULTIVIEWER_TIME {
  // The length in ms of a nominal duration. Default: the nominal value.
  DWORD (*duration)(DWORD nominal_ms);
};
extern MULTIVIEWER_TIME multiviewer_time;
extern const MULTIVIEWER_TIME multiviewer_time_default;

// Never 0 for a non-zero duration: a wait of 0 ms would wait without end.
inline DWORD multiviewer_ms(DWORD nominal_ms) {
  const DWORD ms = multiviewer_time.duration(nominal_ms);
  return nominal_ms != 0 && ms == 0 ? 1 : ms;
}
// Reports the calling task alive and sleeps the scaled duration.
void multiviewer_pause(DWORD nominal_ms);
