// The serial switcher frame (see switcher_frame.h).
#include "drivers/switcher/switcher_frame.h"

#include <cstdio>
#include <cstdint>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "drivers/switcher/switcher_hooks.h"
#include "exec/handle.h"
#include "platform/report.h"
#include "tally/variable.h"

BYTE kalypso_event[KALYPSO_EVENT_SIZE];

void switcher_frame_init(SWITCHER_FRAME& frame) {
  const WORD n = frame.driver->records;
  frame.top = 0;
  for (WORD i = n; i > 0; --i) frame.freelist[frame.top++] = static_cast<WORD>(i - 1);
  for (WORD& entry : frame.lookup) entry = n;
  for (WORD r = 0; r < n; ++r)
    frame.records[r] = SWITCHER_RECORD{.task_no = TASK_NONE, .logical_port = WORD_NONE, .router_index = WORD_NONE,
                                       .comled_handle = WORD_NONE};
}

WORD switcher_frame_record(const SWITCHER_FRAME& frame, LPORT lport) {
  return lport < SWITCHER_LPORTS ? frame.lookup[lport] : frame.driver->records;
}

const char* switcher_frame_format(const SWITCHER_FRAME& frame, LPORT lport, const char* setup_format) {
  const SWITCHER_DRIVER& d = *frame.driver;
  if (d.fixed_format) return d.fixed_format;
  if (lport < COMM_LOGICAL_PORTS && logical_port_format[lport][0]) {
    char name[40];
    snprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
    set_variable(WORD_NONE, 2, name, logical_port_format[lport]);
    return logical_port_format[lport];
  }
  if (setup_format && setup_format[0]) return setup_format;
  return d.default_format;
}

namespace {

// The driver's free-list section held for a scope, where it has one.
class SwitcherFreelistHold {
 public:
  explicit SwitcherFreelistHold(const SWITCHER_DRIVER& d)
      : cs_(d.freelist_cs && *d.freelist_cs ? d.freelist_cs : nullptr) {
    if (cs_) _EnterCriticalSection(cs_, __FILE__, __LINE__);
  }
  ~SwitcherFreelistHold() {
    if (cs_) _LeaveCriticalSection(cs_, __FILE__, __LINE__);
  }
  SwitcherFreelistHold(const SwitcherFreelistHold&) = delete;
  SwitcherFreelistHold& operator=(const SwitcherFreelistHold&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

void switcher_frame_led_register(const SWITCHER_DRIVER& d, SWITCHER_RECORD& rec, LPORT lport, DEVIDX device_index) {
  if (rec.comled_handle != WORD_NONE) return;
  const WORD handle = _comled_register4(d.model, lport, d.led_timeout, 0, 0, device_index, __FILE__, __LINE__);
  // With all LED records taken the port runs without LED.
  rec.comled_handle = handle < COMLED_HANDLES ? handle : WORD_NONE;
}

void switcher_frame_build(const SWITCHER_DRIVER& d, WORD record, MEMIDX router) {
  if (d.model_build) d.model_build(record, router);
}

// Takes the next free record for the port and clears it; N when the free list is empty.
WORD switcher_frame_take(SWITCHER_FRAME& frame, LPORT lport, MEMIDX router) {
  const SWITCHER_DRIVER& d = *frame.driver;
  WORD record = d.records;
  {
    SwitcherFreelistHold hold(d);
    if (frame.top == 0) return d.records;
    record = frame.freelist[--frame.top];
  }
  frame.lookup[lport] = record;
  frame.records[record] = SWITCHER_RECORD{.task_no = TASK_NONE, .logical_port = lport, .router_index = router,
                                          .comled_handle = WORD_NONE};
  if (d.record_clear) d.record_clear(record);
  return record;
}

}  // namespace

WORD switcher_frame_attach(SWITCHER_FRAME& frame, LPORT lport, MEMIDX router) {
  const SWITCHER_DRIVER& d = *frame.driver;
  if (lport >= SWITCHER_LPORTS || frame.lookup[lport] < d.records) return d.records;
  const WORD record = switcher_frame_take(frame, lport, router);
  if (record < d.records) switcher_frame_build(d, record, router);
  return record;
}

void switcher_frame_detach(SWITCHER_FRAME& frame, LPORT lport) {
  const SWITCHER_DRIVER& d = *frame.driver;
  if (lport >= SWITCHER_LPORTS) return;
  const WORD record = frame.lookup[lport];
  if (record >= d.records) return;
  {
    SwitcherFreelistHold hold(d);
    if (frame.top < d.records) frame.freelist[frame.top++] = record;
  }
  frame.lookup[lport] = d.records;
}

BOOL switcher_frame_setup(SWITCHER_FRAME& frame, LPORT lport, const char* format, DEVIDX device_index,
                          BOOL first_device) {
  const SWITCHER_DRIVER& d = *frame.driver;
  if (!first_device) {
    REPORT_ERROR(RPT_WARNING, d.second_device);
    return TRUE;
  }
  if (lport >= SWITCHER_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const MEMIDX router = memidx_from_devidx(device_index);
  const char* use_format = switcher_frame_format(frame, lport, format);
  SwitcherPortLock lock(d.model, lport);
  WORD record = frame.lookup[lport];
  if (record < d.records) {
    // Set up before and removed: task and port carry on; the record serves the router
    // configuration gives now.
    SWITCHER_RECORD& rec = frame.records[record];
    switcher_frame_led_register(d, rec, lport, device_index);
    rec.router_index = router;
    switcher_frame_build(d, record, router);
    return TRUE;
  }
  const BOOL installed = d.install == SWITCHER_INSTALL_TASK ? AsyncInstallEx(lport, PS_STD, use_format, nullptr)
                                                            : AsyncInstall(lport, PS_STD, use_format, d.handler, nullptr);
  if (!installed) return FALSE;
  record = switcher_frame_take(frame, lport, router);
  if (record >= d.records) {
    // More switchers configured than records: a configuration matter, not a fault.
    char comment[64];
    snprintf(comment, sizeof comment, "%s: no free port record", d.name);
    REPORT_ERROR(RPT_WARNING, comment);
    AsyncUninstall(lport);
    return FALSE;
  }
  SWITCHER_RECORD& rec = frame.records[record];
  switcher_frame_led_register(d, rec, lport, device_index);
  switcher_frame_build(d, record, router);
  if (d.param) comm_paramset_register(lport, d.param);
  if (rec.task_no == TASK_NONE) {
    const TASKHDL task = exec_task_assign();
    if (task != TASK_NONE) {
      rec.task_no = task;
      exec_task_create_ex(task, d.task, d.stack_size, d.priority, 0, 0,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(lport)), lport, TRUE, __FILE__, __LINE__);
    }
  }
  _AsyncEnableInterrupt(lport, 3, 1, __LINE__);
  if (d.page_name) switcher_hooks.dbg_page_type_enable(d.page_name);
  return TRUE;
}

BOOL switcher_frame_serves(const SWITCHER_FRAME& frame, LPORT lport, DEVIDX device_index) {
  const WORD record = switcher_frame_record(frame, lport);
  if (record >= frame.driver->records) return FALSE;
  const MEMIDX router = frame.records[record].router_index;
  return router != WORD_NONE && router == memidx_from_devidx(device_index) ? TRUE : FALSE;
}

BOOL switcher_frame_remove(SWITCHER_FRAME& frame, LPORT lport, DEVIDX device_index) {
  const SWITCHER_DRIVER& d = *frame.driver;
  if (lport >= SWITCHER_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  SwitcherPortLock lock(d.model, lport);
  const WORD record = frame.lookup[lport];
  if (record >= d.records) return TRUE;
  // The port serves the router its set-up took it for: a router bound to it but refused
  // (the port's second device) goes without ending the task, giving back the LED or
  // the record, or uninstalling the line, all of which are the served router's.
  if (!switcher_frame_serves(frame, lport, device_index)) return TRUE;
  SWITCHER_RECORD& rec = frame.records[record];
  if (rec.comled_handle != WORD_NONE) {
    comled_unregister(rec.comled_handle);
    rec.comled_handle = WORD_NONE;
  } else {
    // Set-up found every LED record taken: nothing to give back.
    char comment[64];
    snprintf(comment, sizeof comment, "%s without LED entry", d.name);
    REPORT_ERROR(RPT_WARNING, comment);
  }
  if (d.keep_port) {
    // The router may be destroyed and its outputs reused by another router: the task
    // must not write them any more.
    rec.router_index = WORD_NONE;
    if (d.record_forget) d.record_forget(record);
    return TRUE;
  }
  lock.release();
  switcher_frame_release(frame, lport);
  return TRUE;
}

void switcher_frame_release(SWITCHER_FRAME& frame, LPORT lport) {
  const SWITCHER_DRIVER& d = *frame.driver;
  if (lport >= SWITCHER_LPORTS) return;
  SwitcherPortLock lock(d.model, lport);
  const WORD record = frame.lookup[lport];
  if (record >= d.records) return;
  SWITCHER_RECORD& rec = frame.records[record];
  if (rec.task_no != TASK_NONE) {
    const TASKHDL task = rec.task_no;
    // The task takes the same lock around its passes: let it finish one and end.
    lock.release();
    exec_task_delete(task);
    exec_task_unassign(task);
    rec.task_no = TASK_NONE;
    lock.take();
  }
  if (d.param) comm_paramset_unregister(lport);
  // The router outlives the reader (a redefinition moves it to another port or model):
  // what the model build took from it goes back, or set-ups on it would run it dry.
  if (d.record_release) d.record_release(record, rec.router_index);
  switcher_frame_detach(frame, lport);
  AsyncUninstall(lport);
}

BOOL switcher_frame_name_event(const SWITCHER_FRAME& frame, PPORT pport, MEMIDX io_index, WORD io_event,
                               QUEUE_START& (*list_of)(WORD record)) {
  if (io_event != 6) return TRUE;
  const WORD lport = _get_logical_port(frame.driver->model, pport, TRUE);
  if (lport == WORD_NONE) return TRUE;
  const WORD record = switcher_frame_record(frame, lport);
  if (record >= frame.driver->records) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return TRUE;
  }
  QUEUE_START& q = list_of(record);
  _queue_after(io_index, q.end, &q.start, &q.end, __FILE__, __LINE__);
  return TRUE;
}
