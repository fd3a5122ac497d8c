// Router-resource sharing: the manager task and the node tasks. The manager takes the
// node definitions off its queue (also while it polls the start-up hold-off, so a
// definition never waits out the hold-off in the queue) and polls the hold-off every
// 250 ms until it ends; a client task binds its node to its thread; a server task
// adopts each connection the manager hands it. Both node tasks wait for the hold-off.
#include <cstdint>

#include "exec/exec.h"
#include "exec/thread.h"
#include "net/gblnet.h"
#include "net/vidiru_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

constexpr WORD kBodyWords = 10;  // messages of at most 20 bytes

WORD node_of(void* ptr) { return static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr)); }

// Takes one message within ms; its words (count, event, arguments) or FALSE.
bool take(TASKHDL task, WORD* body, LONG ms) {
  WORD type = 0;
  for (WORD i = 0; i < kBodyWords; ++i) body[i] = 0;
  const RETURN_CODE rc = exec_message_pend(task, &type, body, kBodyWords * sizeof(WORD), ms, nullptr);
  return rc == EXEC_RET_MAILBOX_FULL && type == EXECMSG_DEVICE_EVENT && body[0] >= 2;
}

DWORD address_of(const WORD* body) { return (static_cast<DWORD>(body[2]) << 16) | body[3]; }

}  // namespace

DWORD gblnet_manager_task(void*) {
  const TASKHDL me = gblnet_manager_task_no;
  gblnet_manager_ThreadID = FindCurrentThreadId();
  dbg_printf("\n%s task started ", "GBLNETMGR");
  bool holding = true;
  for (;;) {
    WORD body[kBodyWords];
    if (take(me, body, 250)) {
      ++gblnet_debug_mgr_event[0];
      if (body[1] == GBLEVT_CLNTDEF && body[0] >= 4) {
        ++gblnet_debug_mgr_event[1];
        gblnet_clnt_define_execute(0, address_of(body));
      } else if (body[1] == GBLEVT_SRVRDEF && body[0] >= 5) {
        ++gblnet_debug_mgr_event[2];
        gblnet_srvr_define_execute(0, address_of(body), body[4]);
      }
    }
    if (holding) holding = gblnet_startup_event(GLBEV_POLL, 0, 0) != FALSE;
    if (exec_task_return(me)) break;
  }
  gblnet_manager_ThreadID = GBLNET_UNBOUND;
  return 0;
}

DWORD gblnet_client_task(void* ptr) {
  const WORD node = node_of(ptr);
  if (node >= GBLNET_NODES) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  GBLNET_NODE& n = gblnet_node[node];
  n.ThreadID = FindCurrentThreadId();
  n.flag_startup = 0xFFFF;
  dbg_printf("\nGBLNETCLT%d task started ", node);
  gblnet_wait();
  for (;;) {
    WORD body[kBodyWords];
    take(n.task_no, body, 250);
    if (exec_task_return(n.task_no)) break;
  }
  return 0;
}

DWORD gblnet_server_task(void* ptr) {
  const WORD node = node_of(ptr);
  if (node >= GBLNET_NODES) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  GBLNET_NODE& n = gblnet_node[node];
  dbg_printf("\nGBLNETSRV%d task started ", node);
  gblnet_wait();
  for (;;) {
    WORD body[kBodyWords];
    if (take(n.task_no, body, 250) && body[1] == GBLEVT_SRVRDEF && body[0] >= 3) {
      ++gblnet_debug_event[node][33];
      gblnet_node_socket_setup(node, body[2], TRUE);
    }
    if (exec_task_return(n.task_no)) break;
  }
  return 0;
}
