// The service node's task, in its first form: it takes the releases of its node and of
// its frames. The connection and the frame output build on this loop.
#include <cstdint>

#include "drivers/multiviewer/kldk2_internal.h"
#include "exec/exec.h"

namespace {
constexpr LONG kKldk2taskWaitMs = 1000;
}  // namespace

DWORD kldk2_main_task(void* ptr) {
  const WORD n = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (n >= KLDK2_NODES) return 0;
  KLDSERVICENODE& node = kldk2_servicenode[n];
  TASKHDL self = TASK_NONE;
  {
    std::lock_guard<std::recursive_mutex> l0(node.cs_task[0]);
    self = node.task_no;
  }
  if (self == KLDK2_NO_TASK) return 0;
  for (;;) {
    WORD type = 0;
    DWORD index = 0;
    const RETURN_CODE r = exec_message_pend(self, &type, &index, sizeof index, kKldk2taskWaitMs, nullptr);
    if (r == EXEC_RET_MAILBOX_FULL) {
      switch (type) {
        case EXECMSG_PORT_REMOVE:
          kldk2net_remove_execute(n);
          exec_task_terminate(self);
        case EXECMSG_DEVICE_DELETE:
          kldk2frm_remove_execute(n, static_cast<WORD>(index));
          break;
        case EXECMSG_DEVICE_INIT:  // the connection starts afresh: none is kept yet
        default:
          break;
      }
    }
    exec_task_return(self);
  }
}
