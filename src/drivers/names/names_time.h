// Time seam of the name-exchange drivers: every fixed wait (start-up wait and its
// steps, the port task's event wait, the simulator's pause before answering) passes
// through names_ms, so tests can run them scaled. Gaps and windows measured between
// events (byte gaps, acknowledgement window, link-alive count-down) are read on the
// executive's tick (exec_elapsed_time), which tests replace with a clock of their own.
#pragma once

#include "qmx_types.h"

struct NAMES_TIME {
  // The length in ms of a nominal duration. Default: the nominal value.
  DWORD (*duration)(DWORD nominal_ms);
};
extern NAMES_TIME names_time;
extern const NAMES_TIME names_time_default;

// Never 0 for a non-zero duration: a wait of 0 ms would wait without end.
inline DWORD names_ms(DWORD nominal_ms) {
  const DWORD ms = names_time.duration(nominal_ms);
  return nominal_ms != 0 && ms == 0 ? 1 : ms;
}
// Reports the calling task alive and sleeps the scaled duration.
void names_pause(DWORD nominal_ms);
