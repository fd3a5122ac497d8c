// Router output control: countdowns of take supervision (see routeroc.h).
#include "router/routeroc.h"

#include <cstring>

#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router_internal.h"
#include "router/routerio.h"
#include "router/rxpt.h"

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

// ---- Version-2 change flag ----

BOOL roc_non_virtual_change_request(MEMIDX index, BOOL update, BOOL set) {
  auto record = ROUTER_ELEMENT(VROUTER_INFO, atp_vrouter_info, index);
  if (!record) return FALSE;
  const BOOL before = record->change;
  if (update) record->change = set;
  return before;
}

BOOL roc_output_change_flag(MEMIDX output_index, BOOL write, BOOL value) {
  MEMIDX index = router_detail::NONE;
  {
    auto output = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output_index);
    if (!output) return FALSE;
    index = output->vrouter_info;
  }
  return index == router_detail::NONE ? FALSE : roc_non_virtual_change_request(index, write, value);
}

// ---- Web console text ----

WORD build_router_output_control_message(MEMIDX index, char* buffer, WORD size) {
  constexpr WORD kNameLength = 20;
  if (!buffer || size < 2) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  buffer[0] = 'O';
  buffer[1] = 'C';
  if (size > 2) buffer[2] = '\0';
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto record = ROUTER_ELEMENT(VROUTER_INFO, atp_vrouter_info, index);
  if (!record) return 2;
  char router_name[kNameLength + 1] = {};
  char output_name[kNameLength + 1] = {};
  if (get_router_name(router_name, sizeof router_name, record->router) == 0) return 2;
  if (get_router_output_name(record->router, output_name, kNameLength, 0, record->output) == 0 &&
      get_router_output_name(record->router, output_name, kNameLength, 1, record->output) == 0)
    return 2;
  if (size <= 2) return 2;
  const int n = MySnprintf(buffer + 2, size - 2, "%s%c%s%c%s%c", router_name, 0, output_name, 0, record->text, 0);
  if (n <= 0) return 2;
  // A cut text keeps what fitted before the terminator.
  const int written = n < size - 2 ? n : size - 3;
  return static_cast<WORD>(2 + written);
}
