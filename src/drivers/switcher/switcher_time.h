// Time seam of the switcher readers. Every wait a reader makes (the Kahuna task's
// 1,000 ms receive wait) passes through switcher_ms; elapsed times (learning windows,
// table losses, line silence) are measured on the executive's tick (exec_elapsed_time,
// which tests drive through exec_timer_tick); readers that time byte gaps read now_ms.
// So tests set every time exactly and never wait for real time to pass.
#pragma once

#include "qmx_types.h"

struct SWITCHER_TIME {
  // The length in ms of a nominal duration. Default: the nominal value.
  DWORD (*duration)(DWORD nominal_ms);
  // Milliseconds on a monotonic clock. Default: the executive's tick.
  DWORD (*now_ms)();
  // Ticks counted on a timer-module counter since its previous read. Default:
  // timer_tick_read.
  WORD (*tick_read)(WORD counter);
};
extern SWITCHER_TIME switcher_time;
extern const SWITCHER_TIME switcher_time_default;

// Never 0 for a non-zero duration: a wait of 0 ms would wait without end.
inline DWORD switcher_ms(DWORD nominal_ms) {
  const DWORD ms = switcher_time.duration(nominal_ms);
  return nominal_ms != 0 && ms == 0 ? 1 : ms;
}
// switcher_ms bounded to a 16-bit time-out argument.
inline WORD switcher_ms16(DWORD nominal_ms) {
  const DWORD ms = switcher_ms(nominal_ms);
  return static_cast<WORD>(ms > 0xFFFF ? 0xFFFF : ms);
}
// Sleeps the scaled duration (the calling task).
void switcher_pause(DWORD nominal_ms);
