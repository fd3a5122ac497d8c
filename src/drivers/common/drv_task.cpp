// Starting and ending a driver's own tasks (see drv_task.h).
#include "drivers/common/drv_task.h"

#include <chrono>
#include <cstdint>

// Starts and stops a driver's task around one shared handle and stop flag, and lets such a task
// wait for its transmit token even while it is being deleted. Order counts at the start: the flag
// is cleared and the handle stored before the task is created, and a failed creation gives both
// task and handle back.
BOOL drv_task_start(std::atomic<TASKHDL>& task_no, std::atomic<bool>& stop, EXEC_TASK_ENTRY entry, DWORD stack_size,
                    int priority, LPORT lport, const char* cfile, int line) {
  if (task_no.load() != TASK_NONE) return TRUE;
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return FALSE;
  stop = false;
  task_no = task;
  void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(lport));
  if (exec_task_create_ex(task, entry, stack_size, priority, 0, 0, arg, lport, TRUE, cfile, line) != RET_OK) {
    task_no = TASK_NONE;
    exec_task_unassign(task);
    return FALSE;
  }
  return TRUE;
}

BOOL drv_task_stop(std::atomic<TASKHDL>& task_no, std::atomic<bool>& stop, MAILBOX* wake) {
  const TASKHDL task = task_no.load();
  if (task == TASK_NONE) return FALSE;
  // Set before the post, so the woken task already finds it.
  stop = true;
  MAILBOX_DATA value = {};
  exec_mailbox_post(value, wake);
  exec_task_delete(task);
  exec_task_unassign(task);
  task_no = TASK_NONE;
  return TRUE;
}

BOOL drv_token_take(MAILBOX* token, DWORD wait_ms) {
  const auto start = std::chrono::steady_clock::now();
  RETURN_CODE rc = exec_mailbox_pend(nullptr, token, wait_ms);
  // Only a task under deletion looks again; for others the first timeout is final.
  while (rc != RET_OK && exec_own_task_delete_pending() &&
         std::chrono::steady_clock::now() - start < std::chrono::milliseconds(wait_ms)) {
    Sleep(5);
    rc = exec_mailbox_pend(nullptr, token, 1);
  }
  return rc == RET_OK ? TRUE : FALSE;
}
