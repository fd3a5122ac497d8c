// The status-report refresh task and its wait on the display transmitters (see
// tally_sdr.h).
#include <sched.h>

#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_drivers.h"
#include "tally/tally.h"
#include "tally/tally_hooks.h"
#include "tally/tally_sdr.h"

QUEUE_START statdev_sdr_refresh_list = {0xFFFF, 0xFFFF};
RW_SEMAPHORE refresh_list_rws;
HANDLE refresh_semaphore = nullptr;
HANDLE SDRwait_semaphore = nullptr;
DWORD SDRwait_timeout = 500;
SDRWAIT_EVENT SDRwaitEvent;

namespace {

// Transmitters the refresh task defers to before a report.
bool busy_for_check() {
  if (tally_sdr_ops.QMXcona_tx_busy()) return true;
  bool busy = false;
  comm_drivers_each([&](const DRIVER_DESC& d) { busy = busy || (d.report_busy && d.report_busy()); });
  return busy;
}
// Transmitters whose business keeps the refresh task waiting at a release.
bool busy_for_release() {
  if (tally_sdr_ops.QMXcona_tx_busy()) return true;
  bool busy = false;
  comm_drivers_each([&](const DRIVER_DESC& d) { busy = busy || (d.release_busy && d.release_busy()); });
  return busy;
}

// Takes the head of the refresh list and clears its report-pending bit; FALSE when the
// list is empty.
bool take_head(SDVIDX* index) {
  rws_lockw(&refresh_list_rws);
  const bool taken = statdev_sdr_refresh_list.start != 0xFFFF &&
                     unqueueSDV(QUEUESDV_NO_USER, index, statdev_sdr_refresh_list.start,
                                &statdev_sdr_refresh_list.start, &statdev_sdr_refresh_list.end);
  if (taken) statdev_sdr_update(*index, FALSE);
  rws_unlockw(&refresh_list_rws);
  return taken;
}

}  // namespace

void SDRwait_check() {
  ++SDRwaitEvent.check;
  if (!busy_for_check()) return;
  ++SDRwaitEvent.waited;
  if (_WaitForSingleObject(SDRwait_semaphore, SDRwait_timeout, __FILE__, __LINE__) != WAIT_OBJECT_0)
    ++SDRwaitEvent.timed_out;
}

void SDRwait_release() {
  ++SDRwaitEvent.release;
  if (busy_for_release()) {
    ++SDRwaitEvent.held;
    return;
  }
  // A second release while nobody waits finds the one count taken and changes nothing.
  if (ReleaseSemaphore(SDRwait_semaphore, 1, nullptr)) ++SDRwaitEvent.released;
}

DWORD tally_refresh_list_work() {
  DWORD sent = 0;
  for (;;) {
    {
      rws_lockw(&refresh_list_rws);
      const bool empty = statdev_sdr_refresh_list.start == 0xFFFF;
      rws_unlockw(&refresh_list_rws);
      if (empty) break;
    }
    SDRwait_check();
    SDVIDX index = SDVIDX_NULL;
    if (!take_head(&index)) break;
    tally_sdr_ops.send_status_device_report(index);
    ++SDRwaitEvent.reports;
    ++sent;
    sched_yield();
  }
  return sent;
}

void tally_refresh_list_clear() {
  SDVIDX index = SDVIDX_NULL;
  while (take_head(&index)) {
  }
}

DWORD refresh_task(void*) {
  _cfg_setup_wait(__FILE__, __LINE__);
  Sleep(20);
  _exec_task_report_setup2(refresh_task_no, __FILE__, __LINE__);
  do {
    _WaitForSingleObject(refresh_semaphore, 15000, __FILE__, __LINE__);
    tally_refresh_list_work();
  } while (!exec_task_return(refresh_task_no));
  return 0;
}
