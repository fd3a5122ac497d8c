// Mailboxes: one-slot letter boxes made of an 8-byte value, its raw lock and a
// semaphore. A post overwrites any value not yet taken; several posts before a pend
// wake the reader once (the default semaphore counts to 1) and it sees the last one.
// Also the mailbox-held platform mutexes.
#include "exec/exec.h"
#include "exec/exec_internal.h"
#include "exec/thread.h"
#include "platform/report.h"

namespace {

// Shared by exec_mailbox_pend and exec_mailbox_pend2; `slot` is the first of the
// pair of wait event counters of the calling operation.
RETURN_CODE mailbox_pend(MAILBOX_DATA* value, MAILBOX* mbx, DWORD timeout, LONG* elapsed, int slot) {
  const DWORD start = exec_timer_tick();
  exec_detail::count_wait_event(slot);
  _exec_task_report(__FILE__, __LINE__);
  const DWORD result = exec_detail::stoppable_wait(timeout == 0 ? INFINITE : timeout, [&](DWORD slice) {
    return __WaitForSingleObject(mbx->handle, slice, __FILE__, __LINE__);
  });
  exec_detail::count_wait_event(slot + 1);
  // The value is copied whatever the wait gave: after a time-out it is the last post.
  EnterRawCriticalSection(&mbx->cs);
  if (value) *value = mbx->data;
  LeaveRawCriticalSection(&mbx->cs);
  if (elapsed) *elapsed = exec_detail::elapsed_between(exec_timer_tick(), exec_detail::stamp_of(start));
  return result == WAIT_OBJECT_0 ? RET_OK : EXEC_RET_TIMEOUT;
}

}  // namespace

RETURN_CODE exec_mailbox_setup2(MAILBOX* mbx, LONG maximum) {
  mbx->handle = CreateSemaphore(nullptr, 0, maximum, nullptr);
  if (!mbx->handle) REPORT_ERROR(RPT_FATAL, "");
  InitializeRawCriticalSection(&mbx->cs, 0, FALSE);
  return RET_OK;
}

RETURN_CODE exec_mailbox_setup(MAILBOX* mbx) { return exec_mailbox_setup2(mbx, 1); }

RETURN_CODE exec_mailbox_set_name(MAILBOX* mbx, const char* name) {
  if (mbx->handle) EtsSetDebugName(mbx->handle, name);
  return RET_OK;
}

RETURN_CODE exec_mailbox_post(MAILBOX_DATA value, MAILBOX* mbx) {
  EnterRawCriticalSection(&mbx->cs);
  mbx->data = value;
  LeaveRawCriticalSection(&mbx->cs);
  // At the maximum the release is refused: the waiting signal already covers this post.
  ReleaseSemaphore(mbx->handle, 1, nullptr);
  return RET_OK;
}

RETURN_CODE exec_mailbox_pend(MAILBOX_DATA* value, MAILBOX* mbx, DWORD timeout) {
  return mailbox_pend(value, mbx, timeout, nullptr, 0);
}

RETURN_CODE exec_mailbox_pend2(MAILBOX_DATA* value, MAILBOX* mbx, DWORD timeout, LONG* elapsed) {
  return mailbox_pend(value, mbx, timeout, elapsed, 2);
}

RETURN_CODE exec_mailbox_delete(MAILBOX* mbx) {
  if (mbx->handle && !CloseHandle(mbx->handle)) REPORT_ERROR(RPT_SOFTWARE, "");
  mbx->handle = nullptr;
  DeleteRawCriticalSection(&mbx->cs);
  return RET_OK;
}

// ---- Mailbox-held mutexes ----

RETURN_CODE exec_mutex_setup(MAILBOX* mbx) {
  mbx->handle = CreateMutex(nullptr, FALSE, nullptr);
  if (!mbx->handle) REPORT_ERROR(RPT_FATAL, "");
  return RET_OK;
}

RETURN_CODE exec_mutex_enter(MAILBOX* mbx) {
  __WaitForSingleObject(mbx->handle, INFINITE, __FILE__, __LINE__);
  return RET_OK;
}

RETURN_CODE exec_mutex_exit(MAILBOX* mbx) {
  if (!ReleaseMutex(mbx->handle)) REPORT_ERROR(RPT_SOFTWARE, "");
  return RET_OK;
}

RETURN_CODE exec_mutex_delete(MAILBOX* mbx) {
  if (mbx->handle && !CloseHandle(mbx->handle)) REPORT_ERROR(RPT_SOFTWARE, "");
  mbx->handle = nullptr;
  return RET_OK;
}
