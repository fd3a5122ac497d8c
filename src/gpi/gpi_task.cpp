// Task helpers of the GPI drivers (see gpi_task.h).
#include "gpi/gpi_task.h"

#include <cstdint>

#include "exec/exec.h"
#include "platform/report.h"

// Starts and stops a driver task through its slot; a failed start takes back its steps, so the
// slot, message queue and task number are free again.
bool gpi_task_start(std::atomic<TASKHDL>* slot, DWORD (*body)(void*), DWORD stack, WORD port_idx) {
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) {
    REPORT_ERROR(RPT_WARNING, "");
    return false;
  }
  exec_message_setup_ex(task, TRUE, TRUE);
  slot->store(task);
  const RETURN_CODE rc = exec_task_create_ex(task, body, stack, 1, 0, 0,
                                             reinterpret_cast<void*>(static_cast<uintptr_t>(port_idx)), port_idx,
                                             TRUE, __FILE__, __LINE__);
  if (rc == RET_OK) return true;
  slot->store(TASK_NONE);
  exec_message_setup_ex(task, FALSE, TRUE);
  exec_task_unassign(task);
  REPORT_ERROR(RPT_WARNING, "");
  return false;
}

// An empty slot is left alone, so a second stop does nothing. With wait FALSE the task is neither
// deleted nor its number unassigned here.
void gpi_task_stop(std::atomic<TASKHDL>* slot, bool wait) {
  const TASKHDL task = slot->load();
  if (task == TASK_NONE) return;
  if (wait) exec_task_delete(task);
  exec_message_setup_ex(task, FALSE, TRUE);
  if (wait) exec_task_unassign(task);
  slot->store(TASK_NONE);
}
