// Avenue frame driver: the port task. It waits for the frames' start-up (one second
// after the last set-up on the port), asks once for every chassis and then every
// module not yet known present, and then loops: the stop checkpoint, one task message
// or a short wait, the link check every 2 s and the processing of received answers.
#include <cstdint>

#include "comm/comled.h"
#include "config/cfg_setup.h"
#include "drivers/multiviewer/avenue.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

namespace {

constexpr WORD avenue_tsk_body_size = 10;

void avenue_tsk_link_arm(tag_avenue_ctrl& p, LONG ms) {
  if (p.comled_handle < COMLED_HANDLES) _comled_update2(p.comled_handle, ms, __FILE__, __LINE__);
}

bool avenue_tsk_devices_queued(tag_avenue_ctrl& p) {
  std::lock_guard<std::recursive_mutex> hold(p.port_lock);
  return p.statdev_queue.start != 0xFFFF;
}

}  // namespace

RETURN_CODE avenue_task_pend(LPORT lport) {
  const TASKHDL task = lport < AVENUE_LPORTS ? avenue_task_no[lport].load() : TASK_NONE;
  WORD type = 0;
  BYTE body[avenue_tsk_body_size] = {};
  const RETURN_CODE r = exec_message_pend(task, &type, body, sizeof body, static_cast<LONG>(multiviewer_ms(AVENUE_PEND_MS)), nullptr);
  if (r == RET_OK) {
    if (lport == debug_channel && (debug_output_verbosity & 0x02)) dbg_printf("\navenue_task unpend with message %d", type);
  } else if (r == EXEC_RET_MAILBOX_FLAGGED || r == EXEC_RET_TIMEOUT) {
    if (r == EXEC_RET_MAILBOX_FLAGGED && lport == debug_channel && (debug_output_verbosity & 0x02))
      dbg_printf("\navenue_task unpend without message ");
  } else {
    REPORT_ERROR(RPT_SOFTWARE, "");
  }
  return r;
}

DWORD avenue_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  const WORD port_idx = avenue_port_of(lport);
  if (lport >= AVENUE_LPORTS || port_idx >= AVENUE_PORTS) {
    // Set-up takes the port index before it makes the task: nothing to serve.
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  tag_avenue_comm_ctrl& k = avenue_comm_ctrl[lport];
  const TASKHDL task = avenue_task_no[lport].load();
  k._tx_state = AVENUE_TX_IDLE;

  _cfg_setup_wait(__FILE__, __LINE__);
  avenue_tsk_link_arm(p, AVENUE_LINK_START_MS);
  for (;;) {
    exec_mailbox_pend(nullptr, &p.startup_rdy, multiviewer_ms(AVENUE_STARTUP_ROUND_MS));
    avenue_tsk_link_arm(p, AVENUE_LINK_MS);
    bool done = false;
    {
      std::lock_guard<std::recursive_mutex> hold(p.cs_startup);
      if (p.startup_time > 0) p.startup_time = static_cast<short>(p.startup_time - AVENUE_STARTUP_ROUND_MS);
      done = p.startup_time <= 0;
    }
    if (done) break;
    exec_task_return(task);
  }
  while (!avenue_tsk_devices_queued(p)) {
    exec_task_return(task);
    avenue_write_sync(lport);
    avenue_message_check(lport);
    avenue_task_pend(lport);
  }
  get_all_chassis(lport, port_idx);
  get_all_modules(lport, port_idx);

  LONG sync_stamp = 0;
  exec_elapsed_time(&sync_stamp);
  LONG sync_elapsed = 0;
  for (;;) {
    exec_task_return(task);
    avenue_task_pend(lport);
    sync_elapsed += exec_elapsed_time(&sync_stamp);
    if (sync_elapsed >= static_cast<LONG>(multiviewer_ms(AVENUE_SYNC_MS))) {
      sync_elapsed = 0;
      avenue_write_sync(lport);
    }
    avenue_message_check(lport);
  }
  return 0;
}
