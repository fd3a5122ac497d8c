// Time seam of the layered router drivers: every wait a driver makes or hands to a
// transport in the normal course (reply waits, the poll time, drains, the link
// handshake's budget, pauses) passes through layered_ms, so tests can run the
// ten-second waits in milliseconds. Transfer time-outs (a write's, the wait for the
// router's acknowledgement, the wait for the handshake's answer) are not scaled: they
// only elapse when the router stalls. Elapsed times are measured on the executive's
// tick (exec_elapsed_time).
#pragma once

#include "qmx_types.h"

struct LAYERED_TIME {
  // The length in ms of a nominal duration. Default: the nominal value.
  DWORD (*duration)(DWORD nominal_ms);
};
extern LAYERED_TIME layered_time;
extern const LAYERED_TIME layered_time_default;

// Never 0 for a non-zero duration: a wait of 0 ms would wait without end.
inline DWORD layered_ms(DWORD nominal_ms) {
  const DWORD ms = layered_time.duration(nominal_ms);
  return nominal_ms != 0 && ms == 0 ? 1 : ms;
}
// layered_ms bounded to a 16-bit time-out argument.
inline WORD layered_ms16(DWORD nominal_ms) {
  const DWORD ms = layered_ms(nominal_ms);
  return static_cast<WORD>(ms > 0xFFFF ? 0xFFFF : ms);
}
// Sleeps the scaled duration (the calling task).
void layered_pause(DWORD nominal_ms);
