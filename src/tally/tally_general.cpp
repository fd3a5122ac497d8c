// The tally task's general evaluation, the registration list of new output objects,
// and the single-object and all-object requests (see tally.h).
#include <cstring>
#include <mutex>

#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "gpi/dio5311.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/routeroc.h"
#include "statdev/statdev_drivers.h"
#include "statdev/statdev_update.h"
#include "tally/tally.h"
#include "tally/tally_hooks.h"
#include "tally/tally_internal.h"
#include "tally/tally_sdr.h"
#include "tally/trace2.h"
#include "tally/trace.h"
#include "tally/tallyque.h"

namespace {

constexpr int DBG_ROC = 15;            // "F - ROC debug"
constexpr int TALLY_GENERAL_DBG_TLYQ = 71;           // "7 - TlyQ Debug"
constexpr int DBG_SHOW_TQ_START = 112;  // "0 - Show TlyQue start"

// The registration list; guarded by update_list_lock (any task appends).
std::mutex update_list_lock;
// Empty while start is WORD_NONE. The loops that drain and clear the list test only start, so
// every removal has to pass both ends for _unqueueTally to write back.
QUEUE_START tally_update_list = {WORD_NONE, WORD_NONE};
// Selects only the two progress lines of tally_refresh_execute. It shares the list's lock and is
// set again when the list is cleared.
bool first_refresh = true;

// The prelocks of the status-device evaluation, taken in this order and released in
// reverse.
class Prelocks {
 public:
  Prelocks() {
    statdev_drivers_evaluation_prelock(TRUE);
    dio5311_prelock(TRUE);
  }
  ~Prelocks() {
    dio5311_prelock(FALSE);
    statdev_drivers_evaluation_prelock(FALSE);
  }
  // A copy would release both prelocks a second time in its destructor.
  Prelocks(const Prelocks&) = delete;
  Prelocks& operator=(const Prelocks&) = delete;
};

// Evaluates every status device on every port of one centrally evaluated model (a
// driver of the list with a port iterator).
void evaluate_model_ports(const DRIVER_DESC& m) {
  // lport, current and next carry the iterator's position from port_lock to port_unlock and on
  // into the next round, so they live outside the loop. WORD_NONE marks that no port has been
  // taken yet.
  WORD lport = WORD_NONE;
  WORD current = 0;
  WORD next = 0;
  for (;;) {
    // Built anew for each port, so other tasks can take the prelocks between two ports. Declared
    // before port_lock is called, it is released after port_unlock, and also on both returns.
    Prelocks prelocks;
    if (!m.port_lock(&lport, &current, &next)) return;
    if (debug_flag[DBG_ROC] && (debug_output_verbosity & 0x40)) dbg_printf("\ntallyG(%d) ", m.central_group);
    // A port without information is skipped, yet still reaches port_unlock below, which keeps the
    // iterator's lock and unlock paired.
    if (const COMCTRL* port = get_logical_port_info(m.central_model, lport)) {
      for (const COMCTRL_ENTRY& entry : port->device_list) __tally_single(entry.device_index, nullptr, __FILE__, __LINE__);
    }
    if (!m.port_unlock(lport, &current, &next)) return;
  }
}

}  // namespace

// Takes nodes from the front until start reads WORD_NONE. The null destination discards their
// contents.
void tally_update_list_clear() {
  std::lock_guard<std::mutex> hold(update_list_lock);
  while (tally_update_list.start != WORD_NONE)
    _unqueueTally(nullptr, tally_update_list.start, &tally_update_list.start, &tally_update_list.end, __FILE__,
                  __LINE__);
  first_refresh = true;
}

// The order matters: names are traced first, output names of all drivers before any input names,
// then come the output controls, the traces and the central displays. The change list runs last,
// once both locks taken here are released.
void tally_general(BOOL all) {
  comm_drivers_each([](const DRIVER_DESC& d) {
    if (d.output_name_trace) d.output_name_trace();
  });
  comm_drivers_each([](const DRIVER_DESC& d) {
    if (d.input_name_trace) d.input_name_trace();
  });
  tally_queue_roc_debug_lock(FALSE);
  router_control_update(all);
  tally_queue_roc_debug_unlock(FALSE);
  router_control_lock2();
  comm_remove_lock();
  {
    // This scope ends before the ports are evaluated, because evaluate_model_ports takes the same
    // prelocks itself for each port. Widening it would nest them.
    Prelocks prelocks;
    trace_all_onair();
    trace_all_tally_areas();
  }
  comm_drivers_each([](const DRIVER_DESC& d) {
    if (d.intensity_update) d.intensity_update();
  });
  comm_drivers_each([](const DRIVER_DESC& d) {
    // Both halves of the iterator are required, since evaluate_model_ports calls them without
    // testing for null.
    if (d.port_lock && d.port_unlock) evaluate_model_ports(d);
  });
  // Released in the reverse order of taking: the removal lock first, then the router control lock.
  comm_remove_unlock();
  router_control_unlock2();
  _tally_queue_change_list_execute(__FILE__, __LINE__);
}

void tally_refresh_request(SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
  if (debug_flag[DBG_SHOW_TQ_START])
    dbg_printf("\n%s: type=%d idx=%x ", "tally_refresh_request", tootype, static_cast<unsigned>(tooidx));
  TALLY_QUEUE entry{.type = tootype, .index = tooidx, .gtick = 0};
  std::lock_guard<std::mutex> hold(update_list_lock);
  // Linked in behind the current end, while tally_refresh_execute takes from start, so objects are
  // registered in the order they were requested.
  _queueTally_after(&entry, tally_update_list.end, &tally_update_list.start, &tally_update_list.end, __FILE__,
                    __LINE__);
}

void tally_refresh_execute() {
  bool first;
  {
    std::lock_guard<std::mutex> hold(update_list_lock);
    // Read and cleared under one hold of the lock, so just one call after a clear prints the
    // progress lines.
    first = first_refresh;
    first_refresh = false;
  }
  if (first) dbg_printf("\nexecuting initial evaluation updates ...");
  // The lock covers only the removal of one entry. The updates below run without it, so other
  // tasks can append meanwhile; std::mutex is not recursive, and an update that itself called
  // tally_refresh_request would otherwise deadlock. Entries added during the drain are handled in
  // the same call, because start is tested again each round.
  for (;;) {
    TALLY_QUEUE entry{};
    {
      std::lock_guard<std::mutex> hold(update_list_lock);
      if (tally_update_list.start == WORD_NONE) break;
      _unqueueTally(&entry, tally_update_list.start, &tally_update_list.start, &tally_update_list.end, __FILE__,
                    __LINE__);
    }
    if (debug_flag[DBG_SHOW_TQ_START])
      dbg_printf("\n%s: type=%d idx=%x ", "tally_refresh_execute", entry.type, static_cast<unsigned>(entry.index));
    switch (entry.type) {
      case TOOBJ_UMD:
      case TOOBJ_GPO:
        statdev_single_update(entry.index);
        break;
      case TOOBJ_ROC:
        tally_queue_roc_debug_lock(TRUE);
        // The entry carries a device index, whereas roc_single_update works on a memory index,
        // hence the conversion.
        roc_single_update(memidx_from_devidx(entry.index));
        tally_queue_roc_debug_unlock(TRUE);
        break;
      // Buttons are accepted with nothing to do; without this case they would fall into the fatal
      // report.
      case TOOBJ_BTN:
        break;
      default:
        REPORT_ERROR(RPT_FATAL, "");
    }
  }
  if (first) dbg_printf("\n Finished initial evaluation updates");
}

// Works at once in the caller's task, unlike tally_refresh_request, which leaves the object for
// the tally task. Display types other than these two are ignored silently.
void tally_single_update(UNIT_TYPE display_type, DEVIDX device_index) {
  if (display_type == EXP_STATDEV) {
    statdev_single_update(device_index);
  } else if (display_type == EXP_ROPC) {
    tally_queue_roc_debug_lock(TRUE);
    roc_single_update(memidx_from_devidx(device_index));
    tally_queue_roc_debug_unlock(TRUE);
  }
}

void tally_single_evaluate(UNIT_TYPE display_type, SDVIDX tally_output_object) {
  // TOOBJ_NULL means the pair names no output object, and the request is then dropped without a
  // report.
  const TALLY_OBJECT_TYPE tootype = tally_queue_output_object_type(display_type, tally_output_object);
  if (tootype != TOOBJ_NULL)
    _tally_queue_output_object_request_evaluate(tally_output_object, tootype, __FILE__, __LINE__);
}

void tally_all_update(UNIT_TYPE display_type) {
  if (display_type == EXP_STATDEV) {
    if (debug_flag[TALLY_GENERAL_DBG_TLYQ]) dbg_printf("\ntally all update: SDV ");
    statdev_tally_all_update();
  } else if (display_type == EXP_ROPC) {
    if (debug_flag[TALLY_GENERAL_DBG_TLYQ]) dbg_printf("\ntally all update: ROC ");
    roc_tally_all_update();
  }
}

void tally_all_evaluate(UNIT_TYPE display_type) {
  if (display_type == EXP_STATDEV) {
    if (debug_flag[TALLY_GENERAL_DBG_TLYQ]) dbg_printf("\ntally all evaluate: SDV ");
    statdev_tally_all_evaluate();
  } else if (display_type == EXP_ROPC) {
    if (debug_flag[TALLY_GENERAL_DBG_TLYQ]) dbg_printf("\ntally all evaluate: ROC ");
    roc_tally_all_evaluate();
  }
}
