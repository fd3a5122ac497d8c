// Stand-ins of the traces and the status-device evaluation (see tally_standin.h).
#include "tally/tally_standin.h"

#include <cstring>
#include <mutex>

#include "exec/exec.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "tally/tally.h"

namespace {
// Guards singles, which evaluating threads append to and the accessors copy or clear.
std::mutex singles_lock;
std::vector<SDVIDX> singles;
}  // namespace

void (*tally_standin_single_observer)(SDVIDX statdev_index) = nullptr;
HANDLE SDRwait_semaphore = nullptr;
HANDLE refresh_semaphore = nullptr;
RW_SEMAPHORE refresh_list_rws;

BOOL tally_queue_logic_enable = TRUE;

WORD __tally_single(SDVIDX statdev_index, const UNIT_SDV* unit_info, const char* cfile, int line) {
  {
    // The lock is dropped before the observer runs. The mutex is not recursive, so an observer
    // that calls tally_standin_singles() would otherwise deadlock.
    std::lock_guard<std::mutex> hold(singles_lock);
    singles.push_back(statdev_index);
  }
  if (tally_standin_single_observer != nullptr) tally_standin_single_observer(statdev_index);
  char expression[STATDEV_TEXT_SIZE];
  statdev_get_text(0, expression, sizeof expression, statdev_index);
  char result[EXP_TEXT_SIZE] = "";
  _GetResultTextSdv(result, expression, statdev_index, unit_info, nullptr, FALSE, FALSE, TOOBJ_UMD, cfile, line);
  STATDEV_WRITE(w, statdev_index);
  // A device removed during the evaluation and an unchanged result both answer 0 and leave the
  // text alone.
  if (w.sd == nullptr || strncmp(w.sd->text[1], result, STATDEV_TEXT_SIZE) == 0) return 0;
  strncpy(w.sd->text[1], result, STATDEV_TEXT_SIZE - 1);
  // strncpy writes no NUL when the result fills the line.
  w.sd->text[1][STATDEV_TEXT_SIZE - 1] = '\0';
  return 1;
}

void tally_sdr_update_request(SDVIDX) {}
void SDRwait_release() {}

DWORD refresh_task(void*) {
  do {
    // The wait ends after 15 seconds at the latest, so a request to end the task is noticed even
    // if nobody releases the semaphore.
    _WaitForSingleObject(refresh_semaphore, 15000, __FILE__, __LINE__);
  } while (!exec_task_return(refresh_task_no));
  return 0;
}

std::vector<SDVIDX> tally_standin_singles() {
  std::lock_guard<std::mutex> hold(singles_lock);
  return singles;
}

void tally_standin_clear() {
  std::lock_guard<std::mutex> hold(singles_lock);
  singles.clear();
}
