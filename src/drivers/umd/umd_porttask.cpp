// Shared port-task steps of the network display drivers. See umd_porttask.h.
#include "drivers/umd/umd_porttask.h"

#include "drivers/umd/umd_time.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "tally/exp.h"

WORD umd_task_pend(TASKHDL task, MAILBOX* rdy, SDVIDX* index, DWORD timeout) {
  HANDLE events[2] = {rdy->handle, HANDLE{}};
  WORD type = 0;
  const RETURN_CODE rc =
      exec_message_pend2(task, &type, index, sizeof *index, static_cast<LONG>(timeout), nullptr, 1, events);
  if (rc == EXEC_RET_MAILBOX_FULL) return type;
  if (rc == EXEC_RET_EVENT_0) return UMD_EVENT_RDY;
  return static_cast<WORD>(rc);
}

SDVIDX umd_list_take(WORD user, QUEUE_START* q) {
  SDVIDX index = SDVIDX_NULL;
  if (q->start == 0xFFFF) return index;
  unqueueSDV(user, &index, q->start, &q->start, &q->end);
  return index;
}

void umd_mailbox_empty(MAILBOX* mbx) {
  MAILBOX_DATA d{};
  exec_mailbox_post(d, mbx);
  exec_mailbox_pend(&d, mbx, 20);
}

void umd_startup_wait(TASKHDL self, MAILBOX* startup, std::recursive_mutex& cs_startup, LONG* startup_time) {
  for (;;) {
    exec_mailbox_pend(nullptr, startup, umd_ms(1000));
    bool done = false;
    {
      std::lock_guard<std::recursive_mutex> g(cs_startup);
      if (*startup_time < 1) {
        done = true;
      } else {
        *startup_time -= static_cast<LONG>(umd_ms(1000));
        done = *startup_time < 1;
      }
    }
    exec_task_return(self);
    if (done) return;
  }
}

void umd_devices_walk(WORD user, const QUEUE_START& list, const std::function<void(SDVIDX)>& f) {
  for (WORD node = list.start; node != 0xFFFF;) {
    SDVIDX index = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &index, node);
    if (next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      return;
    }
    f(index);
    node = next;
  }
}

void umd_list_clear(WORD user, QUEUE_START* q, std::recursive_mutex& guard) {
  std::lock_guard<std::recursive_mutex> g(guard);
  while (umd_list_take(user, q) != SDVIDX_NULL) {
  }
}

void umd_list_drop(WORD user, QUEUE_START* q, SDVIDX index, std::recursive_mutex& guard) {
  std::lock_guard<std::recursive_mutex> g(guard);
  for (WORD node = q->start; node != 0xFFFF;) {
    SDVIDX at = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &at, node);
    if (next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      return;
    }
    if (at == index) unqueueSDV(user, nullptr, node, &q->start, &q->end);
    node = next;
  }
}

bool umd_task_create(std::atomic<TASKHDL>* task_no, DWORD (*body)(void*), WORD port) {
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return false;
  exec_message_setup_ex(task, TRUE, FALSE);
  *task_no = task;
  const RETURN_CODE created =
      exec_task_create_ex(task, body, static_cast<DWORD>(expression_complexity) * expression_handler_stack, 1, 0, 0,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(port)), port, FALSE, __FILE__, __LINE__);
  if (created == RET_OK) return true;
  // No thread: the number goes back so the next set-up tries again.
  *task_no = TASK_NONE;
  exec_message_setup(task, FALSE);
  exec_task_unassign(task);
  return false;
}

void umd_task_end(TASKHDL self) {
  exec_message_setup(self, FALSE);
  exec_task_terminate(self);
}
