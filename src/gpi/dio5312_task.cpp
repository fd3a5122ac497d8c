// The 5312 port task and the UDP receive task (see dio5312.h).
#include <chrono>
#include <cstdint>
#include <thread>

#include "comm/comm_change.h"
#include "exec/exec.h"
#include "gpi/dio5312.h"
#include "gpi/dio5312_internal.h"
#include "gpi/dio5312com.h"
#include "gpi/dio5312tcp.h"
#include "gpi/dio5312udp.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpi_task.h"
#include "gpi/gpiport.h"
#include "platform/dbgout.h"
#include "platform/report.h"

// Runs two tasks: the port task, which turns mailbox messages into events and acts on them, and
// the UDP receive task, which posts a message after a successful receive. Other threads reach the
// port task through dio5312_task_message_send, so device traffic and output changes are worked off
// in one place. The port task holds "rwsdiom2" while it waits for a message; start and removal
// raise diom2_waiters and wake it before they take that lock. Locks are taken in the order port
// list, "rwsdiom1", "rwsdiom2". The value here is the longest message wait in milliseconds.
LONG dio5312_pend_ms = 250;

namespace {

// Registration and removal of the change function must name the same box, or the unregister in
// dio5312_port_remove_execute would not match.
constexpr WORD kDio5312TaskModelBox = 116;
constexpr DWORD kDio5312TaskRxStack = 4000;


DIO5312PORT& dio5312_task_port() { return dio5312_port_ctrl[0]; }

// Read from the hooks at each start, so a changed value takes effect only with the next port task.
// The cast makes the product a DWORD.
DWORD main_stack() {
  return static_cast<DWORD>(*gpi_hooks.expression_complexity) * *gpi_hooks.expression_handler_stack;
}

// The next event of the port task; *index its device or status device.
WORD task_pend(TASKHDL self, DWORD* index) {
  // Zeroed so that *index is defined even when the wait ends without a message.
  WORD type = 0;
  DWORD body = 0;
  RETURN_CODE rc;
  // An output change waiting for "rwsdiom2" goes first (at most one wait's time).
  for (int i = 0; i < dio5312_pend_ms && dio5312_task_port().diom2_waiters.load() > 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    // The hold covers the wait alone and ends before the ticks and the event, so threads needing
    // "rwsdiom2" can get it while the task works.
    Dio5312Hold m2(&dio5312_task_port().rws_main_task[1]);
    rc = exec_message_pend(self, &type, &body, sizeof body, dio5312_pend_ms, nullptr);
  }
  // Both transports are ticked after each wait, message or not: at least about every
  // dio5312_pend_ms while events are short, and more often under traffic.
  dio5312udp_tick(0);
  dio5312tcp_tick(0);
  *index = body;
  // An idle wait is an event of its own: task_event answers it with a transmit pass, which keeps
  // the background query timers counting.
  if (rc == EXEC_RET_TIMEOUT || rc == EXEC_RET_MAILBOX_EMPTY) return DIO5312EVT_TIMEOUT;
  if (rc == EXEC_RET_MAILBOX_FLAGGED) return DIO5312EVT_GENERAL;
  // Other return codes are reported, yet still give a general event, so the task goes on.
  if (rc != EXEC_RET_MAILBOX_FULL) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return DIO5312EVT_GENERAL;
  }
  // Undoes the translation of dio5312_event_notify: RESETDONE travels as EXECMSG_DEVICE_ONLINE and
  // becomes RESETDONE again here. An unknown type counts as general and costs one transmit pass.
  switch (type) {
    case EXECMSG_GENERAL_EVALUATION_REQUEST: return DIO5312EVT_EVALUATE;
    case EXECMSG_SINGLE_EVALUATION_REQUEST: return DIO5312EVT_EVALUATE_SINGLE;
    case EXECMSG_PORT_REMOVE: return DIO5312EVT_EXIT;
    case EXECMSG_DEVICE_DELETE: return DIO5312EVT_REMOVE;
    case EXECMSG_DEVICE_CHANGE: return DIO5312EVT_OPCHG;
    case EXECMSG_RXEVENT: return DIO5312EVT_RXMSG;
    case EXECMSG_TXEVENT: return DIO5312EVT_TXMSG;
    case EXECMSG_DEVICE_RESET:
      if (dio5312_debug()) dbg_printf("\n5312 device %d reset - execute RESET event ", static_cast<int>(body));
      return DIO5312EVT_RESET;
    case EXECMSG_DEVICE_ONLINE:
      if (dio5312_debug()) dbg_printf("\n5312 device %d online - execute RESETDONE event ", static_cast<int>(body));
      return DIO5312EVT_RESETDONE;
    case EXECMSG_DEVICE_FAIL: return DIO5312EVT_FAIL;
    default: return DIO5312EVT_GENERAL;
  }
}

// Acts on one event; FALSE when the task is to end.
bool task_event(WORD event, DWORD index) {
  switch (event) {
    case DIO5312EVT_GENERAL: case DIO5312EVT_TIMEOUT: dio5312com_transmit(0, __LINE__); break;
    case DIO5312EVT_EVALUATE: {
      if (gpi_hooks.tally_queue_logic_enable()) break;
      SDVIDX devices[DIO5312_OUTPUTS];
      WORD count = 0;
      {
        // The list is copied in set-up order under "rwsdioq" and evaluated after the lock is
        // released, so __tally_single does not run with the queue locked.
        Dio5312Hold q(&dio5312_task_port().rws_gpiout_queue);
        for (WORD i = 0; i < dio5312_task_port().gpiout_count; i++)
          devices[count++] = dio5312_task_port().gpiout_sdv[dio5312_task_port().gpiout_order[i]];
      }
      for (WORD i = 0; i < count; i++) gpi_hooks.__tally_single(devices[i], nullptr, __FILE__, __LINE__);
      if (count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // The changes are sent by a later OPCHG event, not here. The message is posted even when no
      // status device was evaluated.
      dio5312_task_message_send(0, EXECMSG_DEVICE_CHANGE, 0);
      break;
    }
    // Here index is a status device, not a 5312 device number.
    case DIO5312EVT_EVALUATE_SINGLE:
      gpi_hooks.__tally_single(index, nullptr, __FILE__, __LINE__);
      dio5312com_transmit(0, __LINE__);
      break;
    case DIO5312EVT_RXMSG: {
      // A device's own post retrieves on its transport only; index 0 (the UDP receive
      // task) or no device slot retrieves on both.
      const bool one = index > 0 && index < DIO5312_DEVICES;
      const bool tcp = one && dio5312com_port_ctrl[0].device_ctrl[index].tcp;
      // Index 3 on a TCP slot reads TCP only, and on a UDP slot UDP only. Index 0 makes "one"
      // false, so both calls run.
      if (!one || !tcp) dio5312com_retrieve(0);
      if (!one || tcp) dio5312tcp_retrieve(0);
      dio5312com_transmit(0, __LINE__);
      break;
    }
    case DIO5312EVT_TXMSG: dio5312com_transmit(0, __LINE__); break;
    case DIO5312EVT_OPCHG:
      // One call sends at most one message per device and returns TRUE while changes remain. The
      // rest is handled by posting OPCHG again instead of looping, so messages already in the
      // mailbox get their turn in between.
      if (dio5312com_output_change_execute(0)) {
        dio5312_task_message_send(0, EXECMSG_DEVICE_CHANGE, 0);
        dio5312com_transmit(0, __LINE__);
      }
      break;
    case DIO5312EVT_EXIT:
      // This runs on the port task itself, which cannot wait for its own end, hence FALSE.
      // Returning false then makes dio5312_main_task terminate.
      dio5312_port_remove_execute(0, FALSE);
      if (dio5312_debug()) dbg_printf("\n5312HDL port removed ");
      return false;
    // Changes queued before the reset are dropped, and the refresh flag stays TRUE until RESETDONE
    // clears it.
    case DIO5312EVT_RESET:
      if (index < DIO5312_DEVICES) {
        dio5312com_output_change_reset(0, static_cast<WORD>(index));
        dio5312com_transmit(0, __LINE__);
        dio5312com_refresh_output_set(0, static_cast<WORD>(index), TRUE);
      }
      if (dio5312_debug()) dbg_printf("\n5312HDL RESET ");
      break;
    // The queue is emptied before the refresh; the other way round, anything the refresh queues
    // would be lost. The flag is cleared last.
    case DIO5312EVT_RESETDONE:
      if (index < DIO5312_DEVICES) {
        dio5312com_output_change_reset(0, static_cast<WORD>(index));
        dio5312_output_refresh(0);
        dio5312com_transmit(0, __LINE__);
        dio5312com_refresh_output_set(0, static_cast<WORD>(index), FALSE);
      }
      if (dio5312_debug()) dbg_printf("\n5312HDL RESET DONE ");
      break;
    // DIO5312EVT_FAIL also ends here: it has no action of its own and the task continues.
    default: break;
  }
  return true;
}

// Both tasks call this before their loops, yielding until the port set-up wait is over.
void dio5312_task_settle_wait(TASKHDL self) {
  while (gpiport_setup_wait_in_progress()) exec_task_return(self);
}

DWORD dio5312_main_task(void*) {
  if (dio5312_debug()) dbg_printf("\n5312HDL: dio5312_main_task starting ");
  const TASKHDL self = dio5312_task_port().main_task_no;
  dio5312_task_settle_wait(self);
  dio5312_task_port().online_timer = 0;
  for (;;) {
    DWORD index = 0;
    const WORD event = task_pend(self, &index);
    // While this check fails, the event is taken from the mailbox but not passed to task_event;
    // only the LED update runs.
    if (!gpi_hooks.xover_local_active(56)) {
      dio5312com_comled_update(0);
    } else if (!task_event(event, index)) {
      exec_task_terminate(self);
      return 0;
    }
    exec_task_return(self);
  }
}

DWORD dio5312_rx_task(void*) {
  const TASKHDL self = dio5312_task_port().rx_task_no;
  dio5312_task_settle_wait(self);
  dio5312_task_port().rx_task_running = TRUE;
  for (;;) {
    exec_task_return(self);
    if (dio5312_debug() && (debug_output_verbosity & 0x04)) dbg_printf("\n5312HDL: RxTask: Idle ");
    // Zero means success. The message carries no data: the port task fetches it through
    // dio5312com_retrieve, and index 0 makes it look on both transports.
    if (dio5312com_receive(0, 1000) == 0) {
      if (dio5312_debug() && (debug_output_verbosity & 0x04)) dbg_printf("\n5312HDL: RxTask: Msg rxd ");
      dio5312_task_message_send(0, EXECMSG_RXEVENT, 0);
    }
  }
}

}  // namespace

void dio5312_port_register() { comm_change_register2(kDio5312TaskModelBox, 0, dio5312_change_fnc); }

// TRUE when a task was started. FALSE for another port index, for a failed start, or when the
// running tasks already serve the request.
BOOL dio5312_port_start(WORD port_idx, BOOL tcpip) {
  if (port_idx != 0) return FALSE;
  DIO5312PORT& p = dio5312_task_port();
  Dio5312Hold list(&dio5312_rws_port_list);
  Dio5312Hold m1(&p.rws_main_task[0]);
  // A running port task holds "rwsdiom2" through its message wait and takes it again at
  // once: wake it and keep it off the lock until this start has it, as removal does.
  p.diom2_waiters++;
  // Sent directly, since this thread already holds "rwsdiom1", which dio5312_task_message_send
  // would take. The message names no device and merely ends the wait.
  if (p.main_task_no != DIO5312_TASK_NONE) exec_message_send_dword(p.main_task_no, EXECMSG_TXEVENT, DIO5312_DEVICE_NONE);
  Dio5312Hold m2(&p.rws_main_task[1]);
  // Lowered only once the lock is held; earlier, the port task could slip back into its wait
  // first.
  p.diom2_waiters--;
  // The UDP receive task is started with the first UDP set-up, also when TCP devices
  // started the port task before.
  if (!tcpip && p.main_task_no != DIO5312_TASK_NONE && p.rx_task_no == DIO5312_TASK_NONE)
    return gpi_task_start(&p.rx_task_no, dio5312_rx_task, kDio5312TaskRxStack, 0) ? TRUE : FALSE;
  if (p.main_task_no != DIO5312_TASK_NONE) return FALSE;
  if (!tcpip) comm_change_register2(kDio5312TaskModelBox, 0, dio5312_change_fnc);
  // "rwsdiom2" is still held here, so the new task cannot enter its first message wait before this
  // function returns.
  if (!gpi_task_start(&p.main_task_no, dio5312_main_task, main_stack(), 0)) return FALSE;
  if (!tcpip) gpi_task_start(&p.rx_task_no, dio5312_rx_task, kDio5312TaskRxStack, 0);
  return TRUE;
}

// Pass wait as TRUE only from a thread other than the port task; the EXIT event passes FALSE.
void dio5312_port_remove_execute(WORD port_idx, BOOL wait) {
  if (port_idx != 0) return;
  DIO5312PORT& p = dio5312_task_port();
  Dio5312Hold list(&dio5312_rws_port_list);
  dbg_printf("\ndio5312_port_remove ");
  // Stopped before "rwsdiom1" is taken: the receive task needs that lock to post, and could not
  // finish while this thread held it and waited.
  if (p.rx_task_no != DIO5312_TASK_NONE) gpi_task_stop(&p.rx_task_no, true);
  dio5312tcp_stop_all(0);
  {
    Dio5312Hold m1(&p.rws_main_task[0]);
    // The port task holds "rwsdiom2" through its message wait and takes it again at
    // once: wake it and keep it off the lock until the removal has it (an output
    // change does the same), or a busy machine can leave the removal waiting minutes.
    p.diom2_waiters++;
    if (p.main_task_no != DIO5312_TASK_NONE) exec_message_send_dword(p.main_task_no, EXECMSG_TXEVENT, DIO5312_DEVICE_NONE);
    Dio5312Hold m2(&p.rws_main_task[1]);
    p.diom2_waiters--;
    if (p.main_task_no != DIO5312_TASK_NONE) {
      dbg_printf("(task released) ");
      if (wait) {
        // The task takes both locks on its way to its end: let it have them meanwhile.
        _rws_unlockw(&p.rws_main_task[1], __FILE__, __LINE__);
        _rws_unlockw(&p.rws_main_task[0], __FILE__, __LINE__);
        gpi_task_stop(&p.main_task_no, true);
        // Taken again in the original order, because m1 and m2 release both locks at the end of
        // the scope.
        _rws_lockw(&p.rws_main_task[0], __FILE__, __LINE__);
        _rws_lockw(&p.rws_main_task[1], __FILE__, __LINE__);
      } else {
        gpi_task_stop(&p.main_task_no, false);
      }
      comm_change_unregister2(kDio5312TaskModelBox, 0, dio5312_change_fnc);
    }
  }
  p.rx_task_running = FALSE;
}

// The device number travels as the message body and line appears only in debug output. Events
// without a case are ignored.
void dio5312_event_notify(WORD port_idx, WORD device_no, WORD event, int line) {
  switch (event) {
    case DIO5312EVT_RXMSG: dio5312_task_message_send(port_idx, EXECMSG_RXEVENT, device_no); break;
    case DIO5312EVT_TXMSG: dio5312_task_message_send(port_idx, EXECMSG_TXEVENT, device_no); break;
    case DIO5312EVT_RESET:
      if (dio5312_debug()) dbg_printf("\nDIO5312EVT_RESET : %d ", line);
      dio5312_task_message_send(port_idx, EXECMSG_DEVICE_RESET, device_no);
      break;
    case DIO5312EVT_RESETDONE:
      if (dio5312_debug()) dbg_printf("\nDIO5312EVT_RESETDONE: %d ", line);
      dio5312_task_message_send(port_idx, EXECMSG_DEVICE_ONLINE, device_no);
      break;
    case DIO5312EVT_FAIL:
      if (dio5312_debug()) dbg_printf("\nDIO5312EVT_DEVFAIL: %d ", line);
      dio5312_task_message_send(port_idx, EXECMSG_DEVICE_FAIL, device_no);
      break;
    default: break;
  }
}

void dio5312_task_message_send(WORD port_idx, WORD msgtype, DWORD index) {
  if (port_idx != 0) return;
  DIO5312PORT& p = dio5312_task_port();
  // Start and removal change the handle under this same lock, so it stays valid between the read
  // and the send. Without a port task the message is dropped silently.
  Dio5312Hold m1(&p.rws_main_task[0]);
  const TASKHDL task = p.main_task_no;
  if (task != DIO5312_TASK_NONE) exec_message_send_dword(task, msgtype, index);
}
