// The serial 5311 GPI box driver: tables, ports, the main task, the driver-level entry
// points (see dio5311.h).
#include "gpi/dio5311.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "gpi/dio5311_internal.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpi_task.h"
#include "gpi/gpiport.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/sysport.h"
#include "queue/queuedw.h"
#include "system/option_globals.h"
#include "system/qmxarg_options.h"

DIO5311PORT dio5311_port_ctrl[DIO5311_PORTS];
DIO5311INPUT dio5311_input_ctrl[DIO5311_INPUTS];
// Unlike the locks inside each port record, this one is shared by the whole driver; dio5311_init
// makes it once, together with them.
RW_SEMAPHORE rws_dioinp;
// Maps a logical port to its index in dio5311_port_ctrl, or to DIO5311_PORT_NONE when the port is
// not set up. It is read and written atomically because lookups take no lock.
WORD dio5311_port_lookup[DIO5311_LPORTS];
// Debug counters, one byte each, indexed by the kEvt constants. A counter wraps from 255 to 0, so
// it shows activity rather than totals.
BYTE dio5311_event[64];
BOOL dio5311_no_ports_setup = FALSE;
BOOL dio5311_delay = TRUE;
DWORD dio5311_delay_time = 10;

// An on/off word changes only the flag and keeps the stored time. A number also switches the delay
// on: 25 gives a time of 25 with the flag TRUE. With any other word the result is false and both
// globals keep their values.
bool opt_dio5311_delay(const char*, const char* word) {
  const int state = qmxopt::enable_on_off(word);
  long v;
  if (state >= 0) {
    dio5311_delay = state ? TRUE : FALSE;
  } else if (qmxopt::digits_in(word, 0, INT32_MAX, v)) {
    dio5311_delay_time = static_cast<DWORD>(v);
    dio5311_delay = TRUE;
  } else {
    return false;
  }
  return true;
}

namespace {

// Marks a record without a link registration; it is tested before each comled call that needs a
// handle.
constexpr WORD kDio5311NoHandle = 0xFFFF;
constexpr DWORD kPollStack = 4000;
constexpr const char* kFormat = "38400/8/e/2";
// Slots in dio5311_event. A new value must stay below 64, because dio5311_count ignores anything
// higher.
constexpr WORD kEvtMainLoop = 0, kEvtMainWait = 1, kEvtGeneral = 2, kEvtGeneralRun = 3, kEvtGeneralQueue = 4,
               kEvtEvaluated = 5, kEvtChanged = 6, kEvtFlagged = 7, kEvtTimeout = 8, kEvtRxEvent = 9,
               kEvtDeviceRemoved = 10, kEvtPortRemoved = 11, kEvtBusy = 12, kEvtOnline = 13, kEvtExpired = 14;

// Stack of unused record indexes: entries below portidxtop are free, and the last one pushed is
// the next one handed out.
WORD portidxfreelist[DIO5311_PORTS];
WORD portidxtop = 0;
std::mutex port_index_lock;  // the port index free list
// Stays registered when dio5311_init runs again; 0xFFFF means not registered yet.
WORD port_list_handle = 0xFFFF;
bool locks_made = false;
bool first_setup = true;

WORD port_index_pop() {
  std::lock_guard<std::mutex> hold(port_index_lock);
  if (portidxtop == 0) return DIO5311_PORT_NONE;
  return portidxfreelist[--portidxtop];
}

// The bound keeps a surplus push from writing past the array; such an index is dropped.
void port_index_push(WORD idx) {
  std::lock_guard<std::mutex> hold(port_index_lock);
  if (portidxtop < DIO5311_PORTS) portidxfreelist[portidxtop++] = idx;
}

void lookup_set(WORD lport, WORD idx) {
  if (lport < DIO5311_LPORTS) __atomic_store_n(&dio5311_port_lookup[lport], idx, __ATOMIC_RELEASE);
}

// Evaluations run on the main task's stack, so its size is worked out from the expression settings
// when the task is started. Later changes to those settings do not reach a running task.
DWORD task_stack() {
  return static_cast<DWORD>(*gpi_hooks.expression_complexity) * *gpi_hooks.expression_handler_stack;
}


}  // namespace

// A debug_channel of 255 selects all ports; any other value selects the one logical port with that
// number.
bool dio5311_debug_port(WORD port_idx) {
  if (debug_channel == 255) return true;
  return port_idx < DIO5311_PORTS && dio5311_port_ctrl[port_idx].logical_port == debug_channel;
}

void dio5311_count(WORD port_idx, WORD i) {
  if (i < 64 && dio5311_debug_port(port_idx)) __atomic_add_fetch(&dio5311_event[i], 1, __ATOMIC_RELAXED);
}

// Returns a record to its unused state field by field. The semaphores in it are left untouched, so
// this may run while they are held, as the failed set-up does.
void dio5311_port_ctrl_clear(DIO5311PORT* p) {
  p->tx_task_running = FALSE;
  p->virtual_task_running = FALSE;
  p->main_task_no = DIO5311_TASK_NONE;
  p->tx_task_no = DIO5311_TASK_NONE;
  p->virtual_task_no = DIO5311_TASK_NONE;
  p->logical_port = 0xFFFF;
  // 0xFFFF in start is the empty queue; the general evaluation tests for it before following any
  // node.
  p->gpiout_queue.start = 0xFFFF;
  p->gpiout_queue.end = 0xFFFF;
  p->comled_handle = kDio5311NoHandle;
  p->input_start_group = DIO5311_START_NONE;
  p->virtual_gpio = FALSE;
  p->online_timer = 0;
  memset(p->gpiout_bitmap, 0, sizeof p->gpiout_bitmap);
  memset(p->group, 0, sizeof p->group);
  for (WORD i = 0; i < DIO5311_OUTPUTS; ++i) {
    // Filled in descending order so that the top entry is 0 and outputs are handed out from index
    // 0 upwards.
    p->gpioutidxfreelist[i] = static_cast<WORD>(DIO5311_OUTPUTS - 1 - i);
    p->gpiout[i].gpiout_qloc = 0xFFFF;
  }
  p->gpioutidxtop = DIO5311_OUTPUTS;
}

// May be called again: the tables are reset each time, but the locks and the port list
// registration are made only once. It stops no task and closes no serial port, so ports must be
// removed before a repeated call.
void dio5311_init() {
  memset(dio5311_event, 0, sizeof dio5311_event);
  for (WORD i = 0; i < DIO5311_PORTS; ++i) portidxfreelist[i] = static_cast<WORD>(DIO5311_PORTS - 1 - i);
  portidxtop = DIO5311_PORTS;
  if (port_list_handle == 0xFFFF) port_list_handle = comm_port_list_register();
  for (WORD l = 0; l < DIO5311_LPORTS; ++l) dio5311_port_lookup[l] = DIO5311_PORT_NONE;
  if (!locks_made) {
    rws_init(&rws_dioinp, "rws_dioinp", 137);
    for (DIO5311PORT& p : dio5311_port_ctrl) {
      rws_init(&p.rws_main_task[0], "rwsdiom1", 133);
      rws_init(&p.rws_main_task[1], "rwsdiom2", 135);
      rws_init(&p.rws_gpiout_queue, "rwsdioq", 139);
      rws_init(&p.rws_tally_info, "rwsdioinfo", 141);
    }
    locks_made = true;
  }
  for (DIO5311PORT& p : dio5311_port_ctrl) dio5311_port_ctrl_clear(&p);
  for (DIO5311INPUT& e : dio5311_input_ctrl) e = DIO5311INPUT{DIO5311_PORT_NONE, DIO5311_GROUP_NONE, 0, 0};
  dio5311_no_ports_setup = FALSE;
  first_setup = true;
}

// An out-of-range port gives the same answer as one that is not set up, so callers need only test
// the result against DIO5311_PORTS.
WORD dio5311_port_index(WORD logical_port) {
  if (logical_port >= DIO5311_LPORTS) return DIO5311_PORT_NONE;
  return __atomic_load_n(&dio5311_port_lookup[logical_port], __ATOMIC_ACQUIRE);
}

// A free record holds 0xFFFF as well, so that answer covers both a bad index and an unused one.
LPORT dio5311_get_logical_port(WORD port_idx) {
  if (port_idx >= DIO5311_PORTS) return 0xFFFF;
  return dio5311_port_ctrl[port_idx].logical_port;
}

// Gives a logical port a record, opens its serial port and starts two tasks: the main task, and
// either the virtual or the tx task depending on the model. TRUE does not prove that a port is
// running, since a disabled device also answers TRUE with nothing set up.
BOOL dio5311_port_setup(SDVIDX statdev_index, WORD model, WORD logical_port) {
  if (logical_port >= DIO5311_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (comm_device_disabled(model)) return TRUE;
  if (first_setup) {
    first_setup = false;
    dbg_printf("\n5311inputs %lx sz=%d ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(dio5311_input_ctrl)),
               static_cast<int>(sizeof(DIO5311INPUT)));
  }
  // Taken before the lookup so that two set-ups of the same port cannot both find it free and use
  // up two indexes.
  Dio5311PortLock lport_hold(DIO5311_MODEL, logical_port);
  if (dio5311_port_index(logical_port) != DIO5311_PORT_NONE) return TRUE;
  const WORD idx = port_index_pop();
  // When no index was left this stores DIO5311_PORT_NONE, which leaves the port marked as not set
  // up.
  lookup_set(logical_port, idx);
  if (idx == DIO5311_PORT_NONE) {
    REPORT_ERROR(RPT_WARNING, "Too many 5311 ports defined");
    return FALSE;
  }
  DIO5311PORT& p = dio5311_port_ctrl[idx];
  dio5311_port_ctrl_clear(&p);
  p.logical_port = logical_port;
  p.virtual_gpio = model == DIO5311V_MODEL ? TRUE : FALSE;
  // Semaphore 0 keeps message senders out and semaphore 1 keeps the main task from pending until
  // set-up is done. Removal takes them in the same order, 0 before 1; keep it so, or the two could
  // block each other.
  Dio5311Hold m1(&p.rws_main_task[0]);
  Dio5311Hold m2(&p.rws_main_task[1]);
  if (p.main_task_no != DIO5311_TASK_NONE) return TRUE;
  if (!AsyncInstallEx(logical_port, PS_STD, kFormat, nullptr)) {
    // A port whose device did not open: give the index back so that a later set-up
    // (after the device is there) tries again instead of answering TRUE on a dead port.
    char text[64];
    MySnprintf(text, sizeof text, "5311: serial port %u not installed", static_cast<unsigned>(logical_port));
    REPORT_ERROR(RPT_WARNING, text);
    dio5311_port_ctrl_clear(&p);
    lookup_set(logical_port, DIO5311_PORT_NONE);
    port_index_push(idx);
    return FALSE;
  }
  p.comled_handle = _comled_register6(model, logical_port, DIO5311_ONLINE_MS, 0, 0, statdev_index, "DIO5311",
                                      __FILE__, __LINE__);
  if (p.comled_handle != kDio5311NoHandle) comled_update(p.comled_handle, DIO5311_ONLINE_MS);
  // The record index travels as the task argument, and the main task turns it back into a WORD.
  const bool main_started = gpi_task_start(&p.main_task_no, dio5311_main_task, task_stack(), idx);
  const bool poll_started = p.virtual_gpio ? gpi_task_start(&p.virtual_task_no, dio5311_virtual_task, kPollStack, idx)
                                           : gpi_task_start(&p.tx_task_no, dio5311_tx_task, kPollStack, idx);
  AsyncEnableInterrupt(logical_port, 3, 3);
  return (main_started || poll_started) ? TRUE : FALSE;
}

// Takes a port down from the top: tasks first, then the serial port, the link registration, the
// record and the lookup entry. With wait TRUE the caller must not be the main task, as it would
// wait for its own end.
void dio5311_port_remove_execute(WORD port_idx, LPORT logical_port, BOOL wait) {
  if (logical_port >= DIO5311_LPORTS || port_idx >= DIO5311_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  // The poll task takes the logical-port lock every cycle (and the main task for each
  // evaluation): both are stopped before the lock is taken here, or the wait for
  // their end could never be met.
  gpi_task_stop(p.virtual_gpio ? &p.virtual_task_no : &p.tx_task_no, true);
  if (wait) {
    // Keeps dio5311_task_message_send from posting to the main task while it is being stopped.
    Dio5311Hold m1(&p.rws_main_task[0]);
    gpi_task_stop(&p.main_task_no, true);
  }
  Dio5311PortLock lport_hold(DIO5311_MODEL, logical_port);
  {
    _rws_lockw(&p.rws_main_task[0], __FILE__, __LINE__);
    _rws_lockw(&p.rws_main_task[1], __FILE__, __LINE__);
    // Without wait the caller is the main task itself: it ends when it returns.
    if (p.main_task_no != DIO5311_TASK_NONE) gpi_task_stop(&p.main_task_no, false);
    p.tx_task_running = FALSE;
    p.virtual_task_running = FALSE;
    _rws_unlockw(&p.rws_main_task[1], __FILE__, __LINE__);
    _rws_unlockw(&p.rws_main_task[0], __FILE__, __LINE__);
  }
  AsyncUninstall(logical_port);
  if (p.comled_handle != kDio5311NoHandle) comled_unregister(p.comled_handle);
  // Sets the record's logical port to 0xFFFF, so the steps below rely on the parameter, which was
  // passed by value.
  dio5311_port_ctrl_clear(&p);
  port_index_push(port_idx);
  lookup_set(logical_port, DIO5311_PORT_NONE);
  dio5311_count(port_idx, kEvtPortRemoved);
  gpi_hooks.statdev_port_unregister(get_physical_port(DIO5311_MODEL, logical_port), 0);
}

void dio5311_task_message_send(WORD port_idx, WORD msgtype, DWORD index) {
  if (port_idx >= DIO5311_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  Dio5311Hold m1(&p.rws_main_task[0]);
  // The port may have been removed since the caller looked up its index. The handle is therefore
  // read under the lock, and without a task the message is silently dropped.
  const TASKHDL task = p.main_task_no;
  if (task != DIO5311_TASK_NONE) exec_message_send_dword(task, msgtype, index);
}

// Only posts the request: the main task does the removal later, so the port may still be in use
// when this returns. A port that is not set up is ignored.
void dio5311_port_remove(WORD logical_port) {
  const WORD idx = dio5311_port_index(logical_port);
  if (idx < DIO5311_PORTS) dio5311_task_message_send(idx, DIO5311_MSG_PORT_REMOVE, 0);
}

// Counts the online time down and stops at 0: with 100 left and 250 elapsed it becomes 0 and the
// expiry is counted. Later ticks return early, so each expiry is counted once until the timer is
// set again.
void dio5311_online_tick(WORD port_idx, LONG elapsed_ms) {
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  LONG t = p.online_timer.load();
  if (t <= 0) return;
  dio5311_count(port_idx, kEvtOnline);
  t -= elapsed_ms;
  if (t <= 0) {
    t = 0;
    dio5311_count(port_idx, kEvtExpired);
  }
  p.online_timer = t;
}

namespace {

// The general evaluation: every output device of the port, under the logical-port lock.
void dio5311_general_evaluation(WORD port_idx) {
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  dio5311_count(port_idx, kEvtGeneral);
  if (gpi_hooks.tally_queue_logic_enable()) return;
  dio5311_count(port_idx, kEvtGeneralRun);
  if (debug_flag[16]) dbg_printf("\ndioEval ");
  Dio5311PortLock lport_hold(DIO5311_MODEL, p.logical_port);
  // The devices are taken first (under "rwsdioq") and evaluated after, so that an
  // evaluation's change post never waits on the queue lock.
  SDVIDX devices[DIO5311_OUTPUTS];
  WORD count = 0;
  {
    Dio5311Hold q(&p.rws_gpiout_queue);
    if (p.gpiout_queue.start != 0xFFFF) dio5311_count(port_idx, kEvtGeneralQueue);
    // The count test keeps the walk inside devices even if the queue holds more nodes than there
    // are outputs.
    for (WORD node = p.gpiout_queue.start; node != 0xFFFF && count < DIO5311_OUTPUTS;) {
      DWORD object = 0;
      const WORD next = queueDW_forward(&object, node);
      // A node that leads to itself would keep the walk on the same device, so it is reported and
      // the walk ends with what was collected.
      if (next == node) {
        REPORT_ERROR(RPT_FATAL, "");
        break;
      }
      devices[count++] = object;
      node = next;
    }
  }
  if (debug_flag[16]) dbg_printf("1 ");
  for (WORD i = 0; i < count; ++i) {
    dio5311_count(port_idx, kEvtEvaluated);
    if (gpi_hooks.__tally_single(devices[i], nullptr, __FILE__, __LINE__) != 0) {
      dio5311_count(port_idx, kEvtChanged);
      if (debug_flag[16]) dbg_printf("chg on sdvidx %u ", static_cast<unsigned>(devices[i]));
    }
  }
  if (debug_flag[16]) dbg_printf("2 ");
  Sleep(10);
}

// TRUE when the task should end (its port was removed).
bool main_message(WORD port_idx, WORD type, DWORD body) {
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  switch (type) {
    case DIO5311_MSG_GENERAL_EVALUATION: dio5311_general_evaluation(port_idx); break;
    case DIO5311_MSG_SINGLE_EVALUATION: {
      Dio5311PortLock lport_hold(DIO5311_MODEL, p.logical_port);
      gpi_hooks.__tally_single(body, nullptr, __FILE__, __LINE__);
      break;
    }
    // Runs on the main task itself, hence no wait. The true result makes the loop terminate the
    // task, as its record is by then back in the free list.
    case DIO5311_MSG_PORT_REMOVE: dio5311_port_remove_execute(port_idx, p.logical_port, FALSE); return true;
    case DIO5311_MSG_DEVICE_DELETE:
      dio5311_output_remove_execute(port_idx, body);
      dio5311_count(port_idx, kEvtDeviceRemoved);
      break;
    case DIO5311_MSG_RXEVENT: dio5311_count(port_idx, kEvtRxEvent); break;
    default: break;
  }
  return false;
}

// Waits, out of the executive's reach no longer than 10 ms at a time, until the GPI
// configuration has settled.
void dio5311_settle_wait(TASKHDL self) {
  while (gpiport_setup_wait_in_progress()) exec_task_return(self);
}

}  // namespace

DWORD dio5311_main_task(void* ptr) {
  const WORD port_idx = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (port_idx >= DIO5311_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  // Kept in a local because a port removal clears main_task_no, while the handle is still needed
  // to terminate the task.
  const TASKHDL self = p.main_task_no;
  if (p.logical_port >= DIO5311_LPORTS || self == DIO5311_TASK_NONE) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  dio5311_settle_wait(self);
  DWORD last = GetTickCount();
  for (;;) {
    dio5311_count(port_idx, kEvtMainLoop);
    WORD handled = 0;
    // At most 100 messages are handled per round, so that the online timer below is still served
    // when messages keep arriving.
    for (; handled < 100; ++handled) {
      WORD type = 0;
      DWORD body = 0;
      dio5311_count(port_idx, kEvtMainWait);
      RETURN_CODE rc;
      {
        // Held only for the pend and released before the message is handled, because a port
        // removal takes this same semaphore from within main_message.
        Dio5311Hold m2(&p.rws_main_task[1]);
        rc = exec_message_pend(self, &type, &body, sizeof body, 250, nullptr);
      }
      if (rc == EXEC_RET_TIMEOUT || rc == EXEC_RET_MAILBOX_EMPTY) {
        dio5311_count(port_idx, kEvtTimeout);
        break;
      }
      // Despite its name, this is the code that delivers a message: type and body are used only
      // here.
      if (rc == EXEC_RET_MAILBOX_FULL) {
        if (main_message(port_idx, type, body)) exec_task_terminate(self);
      } else if (rc == EXEC_RET_MAILBOX_FLAGGED) {
        dio5311_count(port_idx, kEvtFlagged);
      } else {
        REPORT_ERROR(RPT_SOFTWARE, "");
      }
      exec_task_return(self);
    }
    if (handled == 100) {
      dio5311_count(port_idx, kEvtBusy);
      REPORT_ERROR(RPT_INFO, "");
      if (dio5311_debug_port(port_idx)) dbg_printf("\n5311 port %d busy", port_idx);
      Sleep(10);
    }
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32 ms.
    dio5311_online_tick(port_idx, static_cast<LONG>(now - last));
    last = now;
    exec_task_return(self);
  }
}

namespace {

// Changeover: every port's link registration given up, and made again when asked.
void links_walk(bool register_again) {
  for (WORD l = 0; l < DIO5311_LPORTS; ++l) {
    Dio5311PortLock hold(DIO5311_MODEL, l);
    const WORD idx = dio5311_port_index(l);
    if (idx >= DIO5311_PORTS) continue;
    DIO5311PORT& p = dio5311_port_ctrl[idx];
    // A restart without a shutdown before it also gives up the old registration first, so no
    // handle is lost when the field is overwritten.
    if (p.comled_handle != kDio5311NoHandle) comled_unregister(p.comled_handle);
    p.comled_handle = register_again ? _comled_register3(DIO5311_MODEL, l, DIO5311_ONLINE_MS, 0, 0, "DIO5311",
                                                         __FILE__, __LINE__)
                                     : kDio5311NoHandle;
  }
}

}  // namespace

void dio5311_shutdown() { links_walk(false); }

void dio5311_restart() { links_walk(true); }

void dio5311_register(WORD, WORD, BOOL, BOOL (*)(PPORT, MEMIDX, MEMIDX, WORD)) {}

void dio5311_prelock(BOOL) {}

void dio5311_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX) {
  if (debug_flag[16]) dbg_printf("\n5311chgfnc %d ", logical_port);
  if (type != 0) return;  // EXP_NULL: after a general evaluation
  const WORD idx = dio5311_port_index(logical_port);
  if (idx < DIO5311_PORTS) dio5311_task_message_send(idx, DIO5311_MSG_GENERAL_EVALUATION, 0);
}

// Reports the whole message content as consumed without looking at it; message_length may be null.
BOOL dio5311_port_create(char*, WORD* message_length, WORD messsage_content_length, WORD, WORD) {
  if (message_length) *message_length = messsage_content_length;
  return TRUE;
}

void dio5311_variable_hdlr(SYSVAR_TYPE, const char*) {}

// Passes on only requests for status devices of the two 5311 models. The evaluation itself runs
// later on the port's main task, under the logical-port lock.
void dio5311_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, PPORT pport, SDVIDX statdev_index) {
  if (display_type != 1) return;  // EXP_STATDEV
  const WORD model = gpi_hooks.statdev_model(sd_type);
  if (model != DIO5311_MODEL && model != DIO5311V_MODEL) return;
  if (comm_device_disabled(model)) return;
  const WORD lport = _get_logical_port(model, pport, TRUE);
  const WORD idx = dio5311_port_index(lport);
  if (idx < DIO5311_PORTS) dio5311_task_message_send(idx, DIO5311_MSG_SINGLE_EVALUATION, statdev_index);
}
