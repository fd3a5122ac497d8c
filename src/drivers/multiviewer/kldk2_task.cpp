// The service node's task, in its first form: it takes the releases of its node and of
// its frames and, while the node has no connection, refreshes its frames offline. The
// connection and the frame output build on this loop.
#include <cstdint>
#include <vector>

#include "drivers/multiviewer/kldk2_internal.h"
#include "exec/exec.h"

namespace {

constexpr LONG kKldk2taskWaitMs = 150;
constexpr size_t kKldk2taskRefreshFrames = 10;
constexpr MEMIDX kKldk2taskNone = 0xFFFF;

// The refresh position back to the head of the frame queue.
void kldk2task_refresh_restart(WORD srvnode) {
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
  node.frmctl.offline_loc = kKldk2taskNone;
}

}  // namespace

void kldk2_offline_refresh(WORD srvnode) {
  if (srvnode >= KLDK2_NODES) return;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  std::vector<SDVIDX> due;
  {
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    KLDK2FRMCTL& fc = node.frmctl;
    MEMIDX at = fc.offline_loc != kKldk2taskNone ? fc.offline_loc : fc.frame_queue.start;
    while (at != kKldk2taskNone && due.size() < kKldk2taskRefreshFrames) {
      DDWORD entry = 0;
      const MEMIDX next = queueDD_forward(&entry, at);
      const SDVIDX index = static_cast<SDVIDX>(entry & 0xFFFFFFFF);
      kldk2_port_check(node, index);
      due.push_back(index);
      // The position moves on to the next frame and stays on the last one.
      if (at == fc.frame_queue.end) {
        fc.offline_loc = at;
        break;
      }
      at = next;
      fc.offline_loc = at;
    }
  }
  // The tally engine takes the devices' own locks: never under the node lock.
  for (SDVIDX index : due) kldk2_seams.evaluate(index);
}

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
        case EXECMSG_DEVICE_INIT:  // the connection starts afresh: the refresh from the head
          kldk2task_refresh_restart(n);
          break;
        default:
          break;
      }
    }
    // No connection is kept yet: the node is never ready, its frames refresh offline.
    kldk2_offline_refresh(n);
    exec_task_return(self);
  }
}
