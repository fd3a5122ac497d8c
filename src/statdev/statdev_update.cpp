// Tally dependencies of status devices, the tally-queue references, time stamps and
// the evaluator's status-device unit.
#include "statdev/statdev_update.h"

#include <cstring>

#include "platform/report.h"
#include "platform/timebase.h"
#include "statdev/statdev.h"
#include "statdev/statdev_clock.h"
#include "statdev/statdev_cmdvar.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_internal.h"

namespace {

// Keeps the tally side of status devices current by running the evaluator over a device's text,
// which re-registers its dependencies; that run reads the device through the function table
// statdev_unit. The single-device refresh is the building block, and the full pass and both
// resumable scans apply it device by device. A resumable scan keeps its position in the caller's
// STATDEV_SCAN_CTRL, so a pass can be spread over many calls. Unqueueing and time stamping work
// directly on the record under STATDEV_WRITE and do nothing when it yields no device.
int unit_get_model(SDVIDX index) { return static_cast<int>(statdev_get_type(index)); }

TALLY_OBJECT_TYPE object_type(SDVIDX index) { return status_device_is_GPI(index) ? TOOBJ_GPO : TOOBJ_UMD; }

// One step of a resumable scan; `visit` runs for the device reached.
template <typename Visit>
bool scan_step(STATDEV_SCAN_CTRL* scan_ctrl, Visit visit) {
  // An object index of 0xFFFF marks a pass that has not begun. Only then is the device index
  // reset, so a leftover index of 40 goes back to 0; otherwise both values continue from the
  // previous call.
  if (scan_ctrl->sdvalloc_port_objidx == 0xFFFF) scan_ctrl->statdev_index = 0;
  if (!sdvalloc_scan_all(&scan_ctrl->statdev_index, &scan_ctrl->sdvalloc_port_objidx)) return false;
  visit(scan_ctrl->statdev_index);
  return true;
}

// Runs a whole pass in one call. The position is local, so a resumable scan in progress is not
// disturbed.
template <typename Visit>
void statdev_update_for_every_device(Visit visit) {
  SDVIDX index = 0;
  OBJIDX objidx = 0xFFFF;
  while (sdvalloc_scan_all(&index, &objidx)) visit(index);
}

}  // namespace

const UNIT_SDV statdev_unit = {
    .type = EXP_STATDEV,
    .get_name = statdev_get_name,
    .get_size = statdev_get_size,
    .get_id = statdev_get_id,
    .get_model = unit_get_model,
    .get_pport = statdev_get_pport,
    .get_port_idx = statdev_get_port_idx,
    .get_variable_handle = statdev_get_variable_handle,
    .clock_assignment_setup = statdev_clock_assignment_setup,
    .clock_assignment_check = statdev_clock_assignment_check,
    .cmdvar_event = statdev_cmdvar_event,
};

void statdev_single_update(SDVIDX statdev_index) {
  char source[STATDEV_TEXT_SIZE] = "";
  {
    // The inner block limits the write access to the copying of the text; the evaluator then works
    // on a private copy.
    STATDEV_WRITE(w, statdev_index);
    if (w.sd == nullptr) return;
    // Counted before the evaluation, so it rises for each refresh of an existing device, whatever
    // the evaluator returns.
    ++w.sd->event[0];
    std::memcpy(source, w.sd->text[0], sizeof source);
    // Ends the copy even if the stored text fills its whole field.
    source[sizeof source - 1] = '\0';
  }
  // Unlocked: the evaluator reads the device through the unit and takes its own locks.
  char result[EXP_TEXT_SIZE + 1] = "";
  const int length = _GetResultTextSdv(result, source, statdev_index, &statdev_unit, nullptr, FALSE, TRUE,
                                       object_type(statdev_index), __FILE__, __LINE__);
  if (length - 1 > EXP_TEXT_SIZE) REPORT_ERROR(RPT_FATAL, "Parse Buffer overflow");
}

void statdev_tally_all_update() { statdev_update_for_every_device(statdev_single_update); }

void statdev_tally_all_evaluate() {
  statdev_update_for_every_device(
      [](SDVIDX index) { statdev_services.tally_queue_output_object_request_evaluate(index, TOOBJ_UMD); });
}

BOOL statdev_update_refresh_next(STATDEV_SCAN_CTRL* scan_ctrl, BOOL start) {
  if (start) {
    scan_ctrl->sdvalloc_port_objidx = 0xFFFF;
    scan_ctrl->done = FALSE;
  }
  if (scan_step(scan_ctrl, statdev_single_update)) return FALSE;
  // Rearms the position, so the next call needs no start. With three devices, calls 1 to 3 return
  // FALSE, call 4 returns TRUE and call 5 refreshes the first device again.
  scan_ctrl->sdvalloc_port_objidx = 0xFFFF;
  scan_ctrl->done = TRUE;
  return TRUE;
}

BOOL statdev_update_refresh_next2(STATDEV_SCAN_CTRL* scan_ctrl, BOOL start) {
  if (start) scan_ctrl->sdvalloc_port_objidx = 0xFFFF;
  if (scan_step(scan_ctrl, statdev_single_update)) return FALSE;
  scan_ctrl->done = TRUE;
  return TRUE;
}

BOOL status_device_tally_unqueue(SDVIDX statdev_index, MEMIDX* tally_object_index, TALLY_OBJECT_TYPE* tally_type,
                                 MEMIDX* tally_queue_loc) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return FALSE;
  // A reference, so that _unqueueTally moves start and end in the device's own record.
  QUEUE_START& queue = w.sd->tally_queue;
  if (queue.end == 0xFFFF) return FALSE;
  TALLY_QUEUE entry{};
  if (!_unqueueTally(&entry, queue.end, &queue.start, &queue.end, __FILE__, __LINE__)) return FALSE;
  *tally_object_index = memidx_from_devidx(entry.index);
  *tally_type = entry.type;
  *tally_queue_loc = 0xFFFF;
  return TRUE;
}

void statdev_set_timestamp(SDVIDX statdev_index) {
  dostime_t time{};
  dosdate_t date{};
  // The clock is read before the record is opened, which keeps the write access short.
  get_time(&time);
  get_date(&date);
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return;
  auto& stamp = w.sd->device_info.time;
  stamp.year = static_cast<WORD>(date.year);
  stamp.month = date.month;
  stamp.day = date.day;
  stamp.hour = time.hour;
  stamp.minute = time.minute;
  stamp.second = time.second;
  stamp.hsecond = time.hsecond;
}

void statdev_device_info_set() {}
