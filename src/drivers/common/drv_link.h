// A port's online state kept from its link-monitor callback: catching up with a link
// that came up before the port could be told.
//
// The monitor calls a link's callback once, in the pass that finds the link newly up.
// A pass that falls after the link's registration but before the driver's callback is
// in place, or before the port can take the report (its controller or its task not yet
// made), tells nobody, and no later pass tells the port again while the link stays up:
// a port left idle would hold its changes for good, or take no notice of the link
// going down and coming back. So the port's task asks the monitor each round while its
// port is still idle (never online since its set-up).
#pragma once

#include <mutex>

#include "comm/comled.h"
#include "qmx_types.h"

// TRUE when the monitor has the link of `comled_handle` online (a handle of none: FALSE).
inline bool drv_link_online(WORD comled_handle) {
  return comled_handle < COMLED_HANDLES && comled_get_runmode(comled_handle) == 1;
}

// Moves `state` from `idle` to `online`, under `lock`, when the monitor has the link
// online; TRUE when it did. The monitor is asked before `lock` is taken, as the
// monitor calls the driver's callback, which takes that lock, with its own held.
template <typename Mutex, typename StateVar, typename State>
bool drv_link_catch_up(WORD comled_handle, Mutex& lock, StateVar& state, State idle, State online) {
  if (!drv_link_online(comled_handle)) return false;
  std::lock_guard<Mutex> hold(lock);
  if (state != idle) return false;
  state = online;
  return true;
}
