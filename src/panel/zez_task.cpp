// The controller port tasks.
#include "panel/zez_task.h"
#include "platform/shell.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip_linux.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "panel/panel_options.h"
#include "panel/xover.h"
#include "panel/zez_btl.h"
#include "panel/zez_data.h"
#include "panel/zez_detail.h"
#include "panel/zez_device.h"
#include "panel/zez_event.h"
#include "panel/zez_port.h"
#include "panel/zez_rx.h"
#include "panel/zez_unit.h"
#include "platform/dbgout.h"
#include "platform/pathxlate.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "system/watchdog.h"

// Runs one task per controller port: it waits for the port's events, sends the requested pages one
// at a time and hands received messages to that port's receiver. Work to send is kept as bits in
// each port's atomic request bitmap, and an event wakes the task, which serves a bit when its
// state is idle and stays in that page's state until an acknowledgement, a refusal or a timeout. A
// separate timer task signals the ports at a steady pace, which drives the periodic requests, the
// retries and the boot-loader run. Ring indexes and link states are changed under zez_mutex. Setup
// creates the tasks; each port task then prepares its own port before entering the loop.
const char* const task_state_name[NUM_ZEZ_MAIN_TASK_STATE] = {
    "TSK_NOT_READY", "TSK_IDLE",       "TSK_PO_STS",     "TSK_GPIO_STS",   "TSK_QMX_STS",
    "TSK_NIC_STS",   "TSK_NET_STS",    "TSK_DOL_STS",    "TSK_QMXPS_STS",  "TSK_QMXMFR_STS",
    "TSK_QMXCPU_STS", "TSK_REQ_VER",   "TSK_DEV_DEF",    "TSK_DEV_STS",    "TSK_DEV_DET",
    "TSK_PNL_RST",   "TSK_WAIT_FOR_RESPONSE", "TSK_WAIT_FOR_ACK",
};

TASKHDL zez_timer_task_no = TASK_NONE;

namespace {

WORD no_units(ZEZ_IDIP*, BOOL) { return 0; }
void no_lock(int) {}
BOOL no_queue(WORD, DWORD, BOOL) { return FALSE; }
void no_execute() {}
int run_shell(const char* command) { return platform_shell(command); }
void sleep_ms(DWORD ms) { Sleep(ms); }
// The test is a real open for reading, so a file that exists but can't be opened counts as absent.
BOOL file_exists(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return FALSE;
  std::fclose(f);
  return TRUE;
}
BOOL file_write(const char* path, const BYTE* data, DWORD length) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return FALSE;
  const bool ok = std::fwrite(data, 1, length, f) == length;
  // The close comes first in the expression so that it runs even after a short write. Its result
  // counts too, because buffered data may fail to reach the disk only at that point.
  return std::fclose(f) == 0 && ok ? TRUE : FALSE;
}

}  // namespace

const ZEZ_TASK_OPS zez_task_ops_default = {
    .vidiru_node_getlist = no_units,
    ._vidiru_port_lock = no_lock,
    ._vidiru_port_unlock = no_lock,
    .vidiru_node_write_queue = no_queue,
    .vidiru_node_write_execute = no_execute,
    .comm_tcpip_set_netaddress = comm_tcpip_set_netaddress,
    .comtcpip_get_system_gateway_local = comtcpip_get_system_gateway_local,
    .comtcpip_local_network_info_save2_queue = comtcpip_local_network_info_save2_queue,
    .watchdog_reboot = watchdog_reboot,
    .shell = run_shell,
    .delay = sleep_ms,
    .btl_main = zez_btl_main,
    .xover_update = xover_update,
    .file_exists = file_exists,
    .file_write = file_write,
};
// A changeable copy of the defaults. The task code calls through this one, so an entry replaced
// here takes effect at the next call.
ZEZ_TASK_OPS zez_task_ops = zez_task_ops_default;

namespace {

// One page of the request table: the bit, its state and how it is sent. `until_false`
// rows send in parts: the bit is cleared when the builder returns FALSE.
struct PageRow {
  WORD bit;
  WORD state;
  // Decides when the bit is cleared: before sending for a one-shot page, or after the last part
  // for a page sent in parts.
  bool until_false;
  BOOL (*send)(WORD port_no);
};

ZEZ_PORT& port_of(WORD port_no) { return zez_control[port_no]; }

BOOL send_po(WORD n) {
  ZEZ_PORT& p = port_of(n);
  zez_panel_override_update(n, p._panel_override_status, p._panel_override_timeout, p._panel_override_watchdog,
                            p._panel_override_message);
  return FALSE;
}
BOOL send_gpio(WORD n) { return zez_gpio_update(n, 0, 0, 0, 0); }
BOOL send_qmx(WORD n) {
  zez_qmx_update(n);
  return FALSE;
}
BOOL send_nic(WORD n) {
  zez_nic_update(n);
  return FALSE;
}
BOOL send_net(WORD n) {
  zez_net_update(n);
  return FALSE;
}
BOOL send_dol(WORD n) { return zez_deviceonline_update(n); }
BOOL send_ps(WORD n) {
  zez_qmx_ps_update(n);
  return FALSE;
}
BOOL send_mfr(WORD n) {
  ZEZ_PORT& p = port_of(n);
  zez_qmx_mfr_update(n, p._qmx_mfr_send);
  // Cleared once handed over, so a later request for this page passes 0 unless the flag has been
  // set again, as zez_clear does on port 0.
  p._qmx_mfr_send = 0;
  return FALSE;
}
BOOL send_cpu(WORD n) {
  zez_qmx_cpu_update(n);
  return FALSE;
}
BOOL send_ver(WORD n) {
  zez_version_request_update(n);
  return FALSE;
}
BOOL send_dev_def(WORD n) { return zez_device_update(n, -1, -1); }
BOOL send_dev_sts(WORD n) { return zez_device_status_update(n, -1, -1); }
BOOL send_dev_det(WORD n) {
  ZEZ_PORT& p = port_of(n);
  // Page, item and location go in by address, so the position in the detail listing is kept in the
  // port between parts.
  const BOOL more = zez_device_detail_update(n, p._detail_device_name, &p._detail_page, &p._detail_item,
                                             &p._detail_location, p._detail_request);
  // Passed with the first part and then cleared, so the parts that follow carry 0 and go on from
  // the stored position.
  p._detail_request = 0;
  return more;
}

void trace(const char* format, WORD port_no) {
  if (debug_flag[64]) dbg_printf(format, zez_port_name[port_no]);
}

// The panel reset page.
BOOL send_reset(WORD n) {
  ZEZ_PORT& p = port_of(n);
  // A screen capture wins over both kinds of reset and exists on port 0 alone. It leaves
  // _qmx_startup as it is, so a start-up page still due goes out with a later reset request.
  if (n == 0 && zez_screen_capture) {
    trace("\n%s screen capture executing ", n);
    zez_panel_reset_update(n, TRUE, FALSE);
  } else if (!p._qmx_startup) {
    trace("\n%s reset executing ", n);
    zez_panel_reset_update(n, FALSE, FALSE);
    if (zez_bootloader_enable) {
      trace("\n%s reset enabling boot loader ", n);
      // Just a mark: the boot loader runs later from on_timer, once the port is idle, so the reset
      // page can finish first.
      p._btl_pending = TRUE;
    }
  } else {
    zez_panel_reset_update(n, FALSE, TRUE);
    // The start-up form is sent once; the next reset request takes the branch above and really
    // resets the panel.
    p._qmx_startup = FALSE;
  }
  return FALSE;
}

// The order of rows is the order of priority, as serve_request starts from the top each time. A
// page in parts keeps its bit set, so a higher row requested meanwhile goes out between two of its
// parts.
const PageRow kPages[] = {
    {TXQ_PO_STS, TSK_PO_STS, false, send_po},
    {TXQ_GPIO_STS, TSK_GPIO_STS, true, send_gpio},
    {TXQ_QMX_STS, TSK_QMX_STS, false, send_qmx},
    {TXQ_NIC_STS, TSK_NIC_STS, false, send_nic},
    {TXQ_NET_STS, TSK_NET_STS, false, send_net},
    {TXQ_DOL_STS, TSK_DOL_STS, true, send_dol},
    {TXQ_QMXPS_STS, TSK_QMXPS_STS, false, send_ps},
    {TXQ_QMXMFR_STS, TSK_QMXMFR_STS, false, send_mfr},
    {TXQ_QMXCPU_STS, TSK_QMXCPU_STS, false, send_cpu},
    {TXQ_REQ_VER, TSK_REQ_VER, false, send_ver},
    {TXQ_DEV_DEF, TSK_DEV_DEF, true, send_dev_def},
    {TXQ_DEV_STS, TSK_DEV_STS, false, send_dev_sts},
    {TXQ_DEV_DET, TSK_DEV_DET, true, send_dev_det},
    {TXQ_PNL_RST, TSK_PNL_RST, false, send_reset},
};
// Catches a row added or dropped without thought for the request bits; change the count together
// with the table.
static_assert(sizeof kPages / sizeof kPages[0] == 14);

LPORT zez_task_lport_of(WORD port_no) { return *zez_port_info[port_no]._lport; }

bool work_waiting(WORD port_no) {
  // Both sources count, because serve_request turns to the data events when no bit is set.
  return port_of(port_no)._tx_request_bitmap.load() != 0 || zez_data_event_queue_length(port_no) != 0;
}

// Reduces a timer by the time since its stamp; TRUE when it ran out (then reloaded).
bool expired(LONG* timer, LONG* gtick, LONG reload) {
  *timer -= exec_elapsed_time(gtick);
  // The overshoot is not carried over: with 100 left and 250 elapsed the timer reaches -150 and
  // restarts at the full reload. A timer set to 0 runs out at the next check, which zez_clear uses
  // to get its requests made at once.
  if (*timer > 0) return false;
  *timer = reload;
  return true;
}

// The table is indexed by the state value, so its names must stay in the order of the states. A
// value past the end gives "?" instead of a read outside the table.
const char* state_name(WORD state) { return state < NUM_ZEZ_MAIN_TASK_STATE ? task_state_name[state] : "?"; }

void back_to_idle(ZEZ_PORT& p, bool signal) {
  p._task_state = TSK_IDLE;
  // on_tx_request ignores its event while a page is in progress, so requests made meanwhile have
  // lost their wake-up. Signalling again here gets them served without waiting for the next timer.
  if (signal && work_waiting(p.port_no)) SetEvent(p._event_tx_req);
}

// Serves the first request bit in the table's order, or one data event.
void serve_request(WORD port_no) {
  ZEZ_PORT& p = port_of(port_no);
  // One snapshot decides the choice; a bit set after this point is seen on the next call.
  const WORD bits = p._tx_request_bitmap.load();
  for (const PageRow& row : kPages) {
    if (!(bits & row.bit)) continue;
    p._task_state = row.state;
    if (!row.until_false) {
      // Cleared before sending, so a request for the same page made during the send sets the bit
      // again and is not lost.
      p._tx_request_bitmap.fetch_and(static_cast<WORD>(~row.bit));
      row.send(port_no);
      return;
    }
    // TRUE leaves both the bit and the page state in place: the acknowledgement brings the port
    // back to idle and the same row then sends its next part. FALSE ends the series, and the port
    // goes idle at once without waiting for an answer.
    if (!row.send(port_no)) {
      p._tx_request_bitmap.fetch_and(static_cast<WORD>(~row.bit));
      back_to_idle(p, true);
    }
    return;
  }
  // Reached when no row matched. The state stays idle here, as data events have no page state of
  // their own.
  WORD event = 0;
  zez_data_event_retrieve(port_no, &event);
  // Zero faults alone is not enough, since both counts are zeroed at every device round; at least
  // one device must have been counted before the grace period may end early.
  if (p._grace_period > 0 && p._grace_faults == 0 && p._grace_devices != 0) {
    p._grace_period = 0;
    trace("\n%s grace period ended by all faults cleared.", port_no);
  }
}

// The boot-loader run on the port task.
void run_boot_loader(WORD port_no) {
  ZEZ_PORT& p = port_of(port_no);
  // Cleared before the run, so one mark gives one run, with up to two attempts inside it.
  p._btl_pending = FALSE;
  const LPORT lport = zez_task_lport_of(port_no);
  // The boot loader needs the port's bytes for itself, so its handler replaces the normal one
  // until the run is over.
  AsyncInstallInterruptHandlerOnly(lport, uipbtl_interrupt);
  BOOL ok = zez_task_ops.btl_main(port_no, lport, &p._firmware_version, &p._firmware_crc, &p._firmware_platform);
  if (!ok) {
    zez_task_ops.delay(1000);
    ok = zez_task_ops.btl_main(port_no, lport, &p._firmware_version, &p._firmware_crc, &p._firmware_platform);
    if (!ok && debug_flag[64]) dbg_printf("\n%s zez_btl_main FAILED! (try=%d)", zez_port_name[port_no], 2);
  }
  {
    // Both link states go back to idle before the normal handler returns; otherwise it would
    // resume in the middle of a frame from before the run.
    std::lock_guard<std::recursive_mutex> hold(zez_mutex);
    p._rx_state = ZEZ_RXS_IDLE;
    p._tx_state = ZEZ_TXS_IDLE;
  }
  AsyncInstallInterruptHandlerOnly(lport, zez_interrupt);
  // The run itself may take long. Without a fresh timer and stamp, zez_task_prepass would count
  // that time as silence and could mark another run straight away.
  p._rx_timer = ZEZ_SILENCE_MS;
  p._rx_timer_gtick = exec_time_stamp();
}

void on_timer(WORD port_no) {
  ZEZ_PORT& p = port_of(port_no);
  if (port_no == 0) {
    zez_ipport_tick(0);
    zez_ipport_event_tick(0, FALSE);
    zez_comport_tick(0, FALSE);
    if (expired(&p._cpureading_timer, &p._cpureading_timer_gtick, ZEZ_CPU_READING_MS)) zez_set_qmx_cpu_event(0);
  }
  // The device round comes every 20000 on port 0 and every 10000 on the other port.
  if (expired(&p._device_timer, &p._device_timer_gtick, port_no == 0 ? 20000 : 10000)) {
    if (port_no == 0) {
      zez_request(0, TXQ_QMX_STS | TXQ_NIC_STS | TXQ_NET_STS | TXQ_QMXCPU_STS);
      _zez_set_device_update(0, -1, -1, __FILE__, __LINE__);
      // The counts start afresh for each round, so they describe the devices of the current one.
      p._grace_devices = 0;
      p._grace_faults = 0;
      // The grace period is counted in device rounds: a value of 5 ends at the fifth. The test for
      // > 0 comes first so that a finished period is not counted below zero.
      if (p._grace_period > 0 && --p._grace_period == 0) trace("\n%s grace period ended by time limit.", 0);
    } else {
      zez_request(port_no, TXQ_QMX_STS);
    }
    SetEvent(p._event_tx_req);
  }
  if (expired(&p._version_timer, &p._version_timer_gtick, ZEZ_VERSION_MS)) {
    zez_request(port_no, TXQ_REQ_VER);
    SetEvent(p._event_tx_req);
  }
  // The steps above run on every timer event; those below, which deal with stalled transmissions,
  // wait for the slower task tick.
  if (!expired(&p._task_timer, &p._task_timer_gtick, ZEZ_TASK_TICK_MS)) return;
  zez_tx_timer_clear(port_no);
  zez_setup_online_device_rearm();
  // The boot loader starts from idle alone, so it can't cut into a page that still awaits its
  // answer.
  if (p._task_state == TSK_IDLE) {
    if (p._btl_pending)
      run_boot_loader(port_no);
    else
      zez_tx_retry(port_no, TRUE, __LINE__);
  } else if (p._task_state >= TSK_PO_STS && p._task_state <= TSK_PNL_RST) {
    // The page has had no answer for a whole tick. It is sent again while zez_tx_retry still
    // starts a transmission; after that it is given up. The range test above relies on the page
    // states being contiguous from TSK_PO_STS to TSK_PNL_RST.
    if (zez_tx_retry(port_no, FALSE, __LINE__) != ZTX_STARTED) {
      if (debug_flag[64])
        dbg_printf("\n%s %d: TIMEOUT in %s state - return to IDLE ", zez_port_name[port_no], port_no,
                   state_name(p._task_state));
      p._task_state = TSK_IDLE;
    }
  } else {
    REPORT_ERROR(RPT_FATAL, "ZEZ task state");
  }
}

void on_tx_request(WORD port_no) {
  ZEZ_PORT& p = port_of(port_no);
  // The event is dropped but the request bits stay set; zez_task_prepass signals again when the
  // pause ends.
  if (p._remote_menu_timer >= 1) {
    trace("\n%s temporarily not transmitting due to remote menu activity.", port_no);
    return;
  }
  if (p._task_state == TSK_IDLE) serve_request(port_no);
}

void on_tx_ack(WORD port_no) {
  ZEZ_PORT& p = port_of(port_no);
  zez_tx_timer_clear(port_no);
  // A page may take several frames. The next queued one is started first, and the port goes idle
  // only when none could be started.
  if (zez_tx_start(port_no, __LINE__) == ZTX_STARTED) return;
  back_to_idle(p, true);
}

void on_tx_nak(WORD port_no) {
  ZEZ_PORT& p = port_of(port_no);
  zez_tx_timer_clear(port_no);
  if (zez_tx_retry(port_no, FALSE, __LINE__) == ZTX_STARTED) return;
  if (debug_flag[64])
    dbg_printf("\n%s %d: NAK received in %s state - return to IDLE ", zez_port_name[port_no], port_no,
               state_name(p._task_state));
  // Unlike after an acknowledgement, no event is set here, so waiting requests are picked up at
  // the next signal, for instance from a periodic request.
  back_to_idle(p, false);
}

void on_rx_message(WORD port_no) {
  ZEZ_PORT& p = port_of(port_no);
  // Drains the ring completely, because several messages may stand behind one signal.
  for (;;) {
    BYTE message[ZEZ_MAX_MESSAGE];
    WORD length = 0;
    {
      std::lock_guard<std::recursive_mutex> hold(zez_mutex);
      // Equal indexes mean an empty ring. _rx_get1 names the slot read last, so it is advanced
      // before reading: with put at 1 and get at 0, slot 1 is read and the ring is then empty.
      if (p._rx_put2 == p._rx_get1) return;
      p._rx_get1 = static_cast<WORD>((p._rx_get1 + 1) % ZEZ_RING_SLOTS);
      const RXBUFFER_ZEZ& slot = p._rx_buffer[p._rx_get1];
      length = slot.bytecount <= ZEZ_MAX_MESSAGE ? slot.bytecount : ZEZ_MAX_MESSAGE;
      // The message is copied under the lock and processed after its release, so a slow receiver
      // doesn't hold up the other users of zez_mutex, and the slot may be reused meanwhile.
      std::memcpy(message, slot.buffer, length);
    }
    const ZEZ_RX_PROCESS process = zez_port_info[port_no]._rx_process;
    if (process) process(port_no, RXE_READY, message, length);
  }
}

// Up to three 8-character records of the power supply, each followed by two line ends.
void read_ps_mfr_info() {
  char path[QMX_PATH_MAX];
  if (_fileuser_path_translate(path, sizeof path, "UIPPSMFRINFO.TXT", __FILE__, __LINE__) == 0) return;
  FILE* f = std::fopen(path, "rb");
  if (!f) return;
  int got = 0;
  char rec[10];
  // A record is 8 characters plus 2 line-end bytes, and the last one needs its line end too: a
  // file of 28 bytes yields two records, not three.
  while (got < 3 && std::fread(rec, 1, sizeof rec, f) == sizeof rec) {
    std::memcpy(qmx_ps_mfr_info[got], rec, 8);
    qmx_ps_mfr_info[got][8] = 0;
    ++got;
  }
  std::fclose(f);
  // Rows already copied stay in place, but the page is requested only with all three present.
  if (got < 3) return;
  for (int i = 0; i < 3; ++i)
    if (debug_flag[64]) dbg_printf("\nPS MFR info %d: %s", i + 1, qmx_ps_mfr_info[i]);
  zez_request(0, TXQ_QMXPS_STS);
}

void restart_clock(LONG* gtick) { *gtick = exec_time_stamp(); }

}  // namespace

// ---- Start-up ----

void zez_start() {
  if (!serial_enable) return;
  // A port configured as ASYNC_PORT_NONE gets no task.
  for (WORD port = 0; port < ZEZ_PORT_COUNT; ++port)
    if (*zez_port_info[port]._lport != ASYNC_PORT_NONE) zez_setup(port, zez_task1);
}

void zez_setup(WORD port_no, DWORD (*task_fnc)(void*)) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  const LPORT lport = zez_task_lport_of(port_no);
  if (lport > 12 || !serial_enable) return;
  zez_port_lookup[lport] = static_cast<short>(port_no);
  ZEZ_PORT& p = port_of(port_no);
  // A second call for a port whose task exists creates nothing new, so setup may be repeated.
  if (p._task_no == TASK_NONE) {
    const TASKHDL t = exec_task_assign();
    if (t == TASK_NONE) return;
    p._task_no = t;
    // The port number itself travels in the pointer argument; zez_task1 converts it back, and
    // nothing is allocated or dereferenced.
    if (exec_task_create_ex(t, task_fnc, 32768, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(port_no)),
                            port_no, FALSE, __FILE__, __LINE__) != RET_OK) {
      // Undone on failure, so the port doesn't appear to have a task and a later setup can try
      // again.
      p._task_no = TASK_NONE;
      exec_task_unassign(t);
      return;
    }
    exec_task_protect(t);
    if (port_no == 0) exec_current_thread = exec_thread_handle(t);
  }
  // One timer task serves all ports; the first setup to get here creates it. If that fails, the
  // port task already made stays, and the next setup call tries again.
  if (zez_timer_task_no == TASK_NONE) {
    const TASKHDL t = exec_task_assign();
    if (t == TASK_NONE) return;
    zez_timer_task_no = t;
    if (exec_task_create_ex(t, zez_timer_task, 32768, 0, 0, 0, nullptr, 0, FALSE, __FILE__, __LINE__) != RET_OK) {
      zez_timer_task_no = TASK_NONE;
      exec_task_unassign(t);
      return;
    }
    exec_task_protect(t);
  }
}

DWORD zez_timer_task(void*) {
  do {
    Sleep(250);
    // Ports without a timer event are passed over, so this task may run before every port is set
    // up.
    for (ZEZ_PORT& p : zez_control)
      if (p._event_timer) SetEvent(p._event_timer);
  } while (!exec_task_return(zez_timer_task_no));
  return 0;
}

WORD zez_task_pend_once(ZEZ_PORT* port_ptr, DWORD ms) {
  // The order is a priority: when several events are signalled the wait returns the lowest index,
  // so a transmit request comes first and the timer last. The codes below must match place by
  // place; index 2, for example, is the acknowledgement and gives EXECMSG_EVENT2.
  const HANDLE events[6] = {port_ptr->_event_tx_req, port_ptr->_event_rx_msg, port_ptr->_event_tx_ack,
                            port_ptr->_event_tx_nak, port_ptr->_event_rx_hbt, port_ptr->_event_timer};
  static const WORD codes[6] = {EXECMSG_EVENT1, EXECMSG_EVENT4, EXECMSG_EVENT2,
                                EXECMSG_EVENT3, EXECMSG_EVENT5, EXECMSG_TIMEOUT};
  const DWORD r = WaitForMultipleObjects(6, events, FALSE, ms);
  if (r == WAIT_TIMEOUT) return 0;
  if (r < WAIT_OBJECT_0 + 6) return codes[r - WAIT_OBJECT_0];
  REPORT_ERROR(RPT_FATAL, "ZEZ task wait");
  return 0;
}

WORD zez_task_pend(ZEZ_PORT* port_ptr, LONG task_time) {
  // A zero or negative time becomes 250, so the wait stays bounded and the abort test below is
  // reached regularly.
  const DWORD ms = task_time > 0 ? static_cast<DWORD>(task_time) : 250;
  for (;;) {
    const WORD code = zez_task_pend_once(port_ptr, ms);
    if (code != 0) return code;
    // Returning 0 lets the task loop reach its own end test; zez_task_handle does nothing for that
    // code.
    if (exec_task_abort(port_ptr->_task_no)) return 0;
  }
}

void zez_clear(WORD port_no) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  ZEZ_PORT& p = port_of(port_no);
  p.port_no = port_no;
  zez_link_reset(port_no);
  // Zero makes the timer run out at the next timer event, so the periodic requests follow a reset
  // at once rather than after a full period.
  p._device_timer = 0;
  restart_clock(&p._device_timer_gtick);
  p._version_timer = 0;
  restart_clock(&p._version_timer_gtick);
  p._cpureading_timer = 0;
  restart_clock(&p._cpureading_timer_gtick);
  p._panel_override_status = 0;
  p._panel_override_timeout = 0;
  p._panel_override_watchdog = 0;
  p._panel_override_message[0] = 0;
  p._remote_menu_timer = 0;
  zez_tx_timer_clear(port_no);
  WORD bits = TXQ_QMX_STS | TXQ_REQ_VER;
  if (port_no == 0) {
    bits |= TXQ_NIC_STS | TXQ_NET_STS | TXQ_QMXMFR_STS | TXQ_QMXCPU_STS;
    // Goes with TXQ_QMXMFR_STS above: send_mfr passes this flag on and clears it.
    p._qmx_mfr_send = 1;
  }
  zez_request(port_no, bits);
  zez_data_event_flush(port_no);
}

void zez_task_start(WORD port_no) {
  ZEZ_PORT& p = port_of(port_no);
  {
    std::lock_guard<std::recursive_mutex> hold(zez_mutex);
    // All indexes equal means empty rings. This is done before the interrupt handler is installed
    // below, so no incoming byte meets old indexes.
    p._rx_put1 = p._rx_put2 = p._rx_put3 = p._rx_get1 = p._rx_get2 = 0;
    p._tx_put1 = p._tx_put2 = p._tx_get1 = p._tx_get2 = 0;
    p._tx_timer = 0;
    p._tx_acknak = TAK_IDLE;
  }
  // Fresh stamps keep the time before the task started from being counted as elapsed.
  restart_clock(&p._device_timer_gtick);
  restart_clock(&p._version_timer_gtick);
  restart_clock(&p._remote_menu_timer_gtick);
  restart_clock(&p._cpureading_timer_gtick);
  restart_clock(&p._task_timer_gtick);
  std_printf("\n%s task starting (port=%d) ", zez_port_name[port_no], static_cast<int>(zez_task_lport_of(port_no)));
  zez_task_ops.delay(1000);
  // Must come before the requests below: clearing the bitmap later would drop the power-supply and
  // reset pages asked for there.
  p._tx_request_bitmap.store(0);
  set_grace_period(port_no, 5);
  p._btl_pending = FALSE;
  if (port_no == 0) {
    read_ps_mfr_info();
    // Makes the first reset page the start-up form in send_reset, which neither resets the panel
    // nor marks the boot loader.
    p._qmx_startup = TRUE;
    zez_request(0, TXQ_PNL_RST);
  }
  const LPORT lport = zez_task_lport_of(port_no);
  AsyncInstallZEZ(lport, PS_STD, "38400/8/n/1", zez_interrupt, nullptr);
  AsyncEnableInterrupt(lport, 3, 1);
  p._task_state = TSK_IDLE;
  if (debug_flag[64]) dbg_printf("\n%s MainTask starting, port = %d", zez_port_name[port_no], static_cast<int>(lport));
}

void zez_task_prepass(WORD port_no) {
  ZEZ_PORT& p = port_of(port_no);
  // Remote-menu pause.
  const LONG menu_elapsed = exec_elapsed_time(&p._remote_menu_timer_gtick);
  if (p._remote_menu_timer > 0) {
    p._remote_menu_timer -= menu_elapsed;
    // The pause held back requests without clearing their bits, so waiting work needs a new signal
    // here.
    if (p._remote_menu_timer <= 0) {
      p._remote_menu_timer = 0;
      trace("\n%s resuming transmitting due to end of remote menu activity.", port_no);
      if (work_waiting(port_no)) SetEvent(p._event_tx_req);
    }
  }
  // Silence.
  const LONG rx_elapsed = exec_elapsed_time(&p._rx_timer_gtick);
  if (p._rx_timer > 0) {
    p._rx_timer -= rx_elapsed;
    if (p._rx_timer <= 0) {
      // The loss is reported once, on the change from connected to silent; later silent periods
      // skip this block.
      if (p._comm_status) {
        p._comm_status = FALSE;
        zez_request(port_no, TXQ_QMX_STS);
        if (port_no == 1)
          zez_task_ops.xover_update(FALSE, FALSE, TRUE, FALSE, FALSE, FALSE, __LINE__);
        else
          zez_request(0, TXQ_QMXCPU_STS);
        SetEvent(p._event_tx_req);
      }
      // Reloaded even when the link was already down, so a port that stays silent gets a new
      // boot-loader mark each period. On port 0 remote menu activity prevents the mark.
      p._rx_timer = ZEZ_SILENCE_MS;
      if (zez_bootloader_enable && (port_no == 1 || p._remote_menu_timer == 0)) p._btl_pending = TRUE;
    }
  }
  // Panel reset.
  if (p._panel_reset) {
    // Cleared before the work, so a reset asked for during zez_clear is handled on the next pass.
    p._panel_reset = FALSE;
    zez_clear(port_no);
    p._task_state = TSK_IDLE;
    SetEvent(p._event_tx_req);
  }
}

void zez_task_handle(WORD port_no, WORD event) {
  switch (event) {
    case EXECMSG_TIMEOUT:
      on_timer(port_no);
      break;
    case EXECMSG_EVENT1:
      on_tx_request(port_no);
      break;
    case EXECMSG_EVENT2:
      on_tx_ack(port_no);
      break;
    case EXECMSG_EVENT3:
      on_tx_nak(port_no);
      break;
    case EXECMSG_EVENT4:
      on_rx_message(port_no);
      break;
    case EXECMSG_EVENT5:
      if (debug_flag[64] && (debug_output_verbosity & 0x02)) trace("\n%s heartbeat ", port_no);
      break;
    default:
      break;
  }
}

DWORD zez_task1(void* arg) {
  const uintptr_t n = reinterpret_cast<uintptr_t>(arg);
  // Checked at full width before the cast to WORD, which would turn 65536 into port 0.
  if (n >= ZEZ_PORT_COUNT) {
    REPORT_ERROR(RPT_FATAL, "ZEZ task port");
    return 0;
  }
  const WORD port_no = static_cast<WORD>(n);
  ZEZ_PORT& p = port_of(port_no);
  zez_task_start(port_no);
  do {
    // The pass runs before every wait. The timer event wakes the loop about every 250 ms, so
    // pauses and silence are noticed even when no traffic arrives.
    zez_task_prepass(port_no);
    zez_task_handle(port_no, zez_task_pend(&p, 250));
  } while (!exec_task_return(p._task_no));
  return 0;
}
