// Shared port-task steps of the network display drivers. See umd_porttask.h.
#include "drivers/umd/umd_porttask.h"

#include "drivers/umd/umd_time.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"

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
