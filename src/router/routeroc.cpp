// Router output control: countdowns of take supervision (see routeroc.h).
#include "router/routeroc.h"

#include "platform/dbgout.h"

namespace {

// Subtracts elapsed from a running countdown; true when it expired (it is then 0).
bool count_down(DWORD& counter, DWORD elapsed) {
  if (elapsed >= counter) {
    counter = 0;
    return true;
  }
  counter -= elapsed;
  return false;
}

}  // namespace

NVCTRL_CODE router_control_counter_update(VROUTER_INFO* record, DWORD elapsed) {
  if (!record) return NVC_WAIT;
  NVCONTROL& c = record->control;
  if (c.retry.topcount == 0) {
    dbg_printf("\nroc_cntr : ABORT1");
    return NVC_ABORT;
  }
  if (c.retry.counter != 0) {
    if (!count_down(c.retry.counter, elapsed)) return NVC_WAIT;
    if (c.failure.topcount == 0) {
      dbg_printf("\nroc_cntr : RETRY1");
      c.retry.counter = c.retry.topcount;
      return NVC_RETRY;
    }
    if (c.failure.counter < c.failure.topcount) {
      dbg_printf("\nroc_cntr : RETRY2");
      ++c.failure.counter;
      c.retry.counter = c.retry.topcount;
      return NVC_RETRY;
    }
    c.failure.counter = 0;
    c.retry.counter = 0;
    if (c.restart.topcount != 0) {
      c.restart.counter = c.restart.topcount;
      return NVC_WAIT;
    }
    dbg_printf("\nroc_cntr : ABORT3");
    c.restart.counter = 0;
    return NVC_ABORT;
  }
  if (c.restart.counter == 0 || !count_down(c.restart.counter, elapsed)) return NVC_WAIT;
  dbg_printf("\nroc_cntr : RETRY3");
  c.failure.counter = 0;
  c.retry.counter = c.retry.topcount;
  return NVC_RETRY;
}
