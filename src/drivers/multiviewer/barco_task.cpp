// Barco wall task, first stage: it carries out the wall's removals (source removal,
// then wall removal and its own end). The traffic with the wall controller and the
// modules comes with the full task, which replaces this file.
#include "drivers/multiviewer/barco_internal.h"
#include "exec/exec.h"
#include "platform/dbgout.h"

namespace {

constexpr LONG kBarcoTaskWaitMs = 250;
constexpr WORD kBarcoTaskBodySize = 40;

}  // namespace

DWORD barco_main_task(void* ptr) {
  const WORD wall_no = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (wall_no >= BARCO_WALLS) return 0;
  BARCOWALL& wall = barco_wall[wall_no];
  const TASKHDL self = wall.main_task_no;
  dbg_printf("\nbarco_main_task starting wall=%d,%s ipa=%08lx", wall_no, wall.name,
             static_cast<unsigned long>(wall.ipaddress));
  for (;;) {
    WORD type = 0;
    WORD body[kBarcoTaskBodySize / sizeof(WORD)] = {};
    RETURN_CODE r = RET_OK;
    {
      std::lock_guard<std::recursive_mutex> l1(wall.cs_main_task[1]);
      r = exec_message_pend(self, &type, body, sizeof body, kBarcoTaskWaitMs, nullptr);
    }
    if (r == EXEC_RET_MAILBOX_FULL && type == EXECMSG_DEVICE_DELETE) {
      const WORD m = body[1];
      const WORD s = body[2];
      if (m < BARCO_MODULES && s < BARCO_SOURCES) {
        SDVIDX index = SDVIDX_NULL;
        {
          BARCOSOURCECTL& ctl = wall.module[m].src_ctl;
          std::lock_guard<std::recursive_mutex> g(ctl.cs_source_queue);
          index = ctl.source[s].device_index;
        }
        if (index != SDVIDX_NULL) barcosrce_remove_execute(index);
      }
    } else if (r == EXEC_RET_MAILBOX_FULL && type == EXECMSG_PORT_REMOVE) {
      barcowall_remove_execute(wall_no);
      exec_message_setup(self, FALSE);
      exec_task_terminate(self);
    }
    exec_task_return(self);
  }
}
