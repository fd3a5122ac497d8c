// The controller port records and their start-up.
#include "panel/zez_port.h"

#include <cstring>

#include "exec/exec.h"
#include "exec/handle.h"
#include "panel/panel_options.h"
#include "panel/zez_btl.h"
#include "panel/zez_data.h"
#include "panel/zez_detail.h"
#include "panel/zez_event.h"
#include "panel/zez_rx.h"
#include "panel/zez_task.h"
#include "platform/crc16.h"
#include "platform/report.h"

// Binds the two panel ports to their serial ports, message processors and event names, and brings
// the port records to their start state. zez_init walks both records: it creates the events, has
// the link fields reset, and then sets the timers, the task state, the firmware fields and the
// data-event queue. The remaining functions let other areas read or set a few fields of
// zez_control. Those that take a port number answer FALSE, an empty text or nothing for a number
// outside the table, and they take no lock.
const ZEZ_PORT_INFO zez_port_info[ZEZ_PORT_COUNT] = {
    {._lport = &zez_com1_port, ._rx_process = zez_main_rx_process, ._tx_process = nullptr, ._tx_req_name = "ZEZ1Event1",
     ._tx_ack_name = "ZEZ1Event2", ._tx_nak_name = "ZEZ1Event3", ._rx_msg_name = "ZEZ1Event4",
     ._rx_hbt_name = "ZEZ1Event5", ._event_timer_name = "ZEZ1Event6"},
    {._lport = &zez_com2_port, ._rx_process = vur_main_rx_process, ._tx_process = nullptr, ._tx_req_name = "VUR2Event1",
     ._tx_ack_name = "VUR2Event2", ._tx_nak_name = "VUR2Event3", ._rx_msg_name = "VUR2Event4",
     ._rx_hbt_name = "VUR2Event5", ._event_timer_name = "VUR2Event6"},
};

void zez_init() {
  crcInit();
  std::memset(zez_mfr_info, 0, sizeof zez_mfr_info);
  std::memset(qmx_cpu_reading, 0, sizeof qmx_cpu_reading);
  cpureading_mode = 0;
  zez_data_event_init();
  for (WORD port = 0; port < ZEZ_PORT_COUNT; ++port) {
    ZEZ_PORT& p = zez_control[port];
    zez_btl_init(port);
    p.port_no = port;
    const ZEZ_PORT_INFO& info = zez_port_info[port];
    struct {
      HANDLE* h;
      const char* name;
    } events[6] = {{&p._event_tx_req, info._tx_req_name}, {&p._event_tx_ack, info._tx_ack_name},
                   {&p._event_tx_nak, info._tx_nak_name}, {&p._event_rx_msg, info._rx_msg_name},
                   {&p._event_rx_hbt, info._rx_hbt_name}, {&p._event_timer, info._event_timer_name}};
    for (auto& e : events) {
      // A handle that already exists is kept, so running the loop again would not create the event
      // twice. New events are auto-reset and start unsignalled.
      if (*e.h) continue;
      *e.h = CreateEvent(nullptr, FALSE, FALSE, e.name);
      if (!*e.h) REPORT_ERROR(RPT_FATAL, "ZEZ event create failure");
    }
    // Must follow the event creation, because the link reset also resets the six events.
    zez_link_reset(port);
    // The first accepted message replaces this first silence time with ZEZ_SILENCE_MS, in
    // receipt(). The stamp taken next is copied to the other timers, so they all count from the
    // same moment.
    p._rx_timer = ZEZ_FIRST_SILENCE_MS;
    p._rx_timer_gtick = exec_time_stamp();
    p._comm_status = FALSE;
    p._panel_reset = TRUE;
    p._task_no = TASK_NONE;
    p._task_state = TSK_NOT_READY;
    p._remote_menu_timer = 0;
    p._remote_menu_timer_gtick = p._rx_timer_gtick;
    p._task_timer = 0;
    p._device_timer = p._version_timer = p._cpureading_timer = 0;
    p._task_timer_gtick = p._device_timer_gtick = p._version_timer_gtick = p._cpureading_timer_gtick =
        p._rx_timer_gtick;
    p._qmx_startup = FALSE;
    p._qmx_mfr_send = 0;
    p._btl_pending = FALSE;
    p._detail_device_name[0] = 0;
    p._detail_page = p._detail_item = p._detail_location = p._detail_request = 0;
    p._tx_request_bitmap.store(0);
    // 0xFFFF means not known; firmware_compare reads that version as having no firmware file to
    // offer.
    p._firmware_version = p._firmware_crc = p._firmware_platform = 0xFFFF;
    p._firmware_version_text[0] = 0;
    p._panel_override_status = 0;
    p._panel_override_timeout = 0;
    p._panel_override_watchdog = 0;
    p._panel_override_message[0] = 0;
    {
      std::lock_guard<std::mutex> hold(p.cs_uipqueue);
      p._event_queue_start = p._event_queue_end = 0xFFFF;
      p._event_queue_length = 0;
    }
  }
}

BOOL get_comm_status(WORD port_no) { return port_no < ZEZ_PORT_COUNT ? zez_control[port_no]._comm_status : FALSE; }

const char* get_firmware_version_text(WORD port_no) {
  // The pointer leads into the live record, which the board's next Z.b item overwrites. Copy the
  // text if it has to be kept.
  return port_no < ZEZ_PORT_COUNT ? zez_control[port_no]._firmware_version_text : "";
}

// The handle is null until zez_init has run. receipt() signals the event for each accepted
// front-panel message, and being auto-reset it releases one wait per signal.
HANDLE zez_event_rx_hbt() { return zez_control[0]._event_rx_hbt; }

void set_grace_period(WORD port_no, WORD period) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  ZEZ_PORT& p = zez_control[port_no];
  // A new period starts with fresh counts, so devices and faults from an earlier one do not carry
  // over. A period of 0 ends the grace state.
  p._grace_period = period;
  p._grace_devices = 0;
  p._grace_faults = 0;
  p._device_timer = 0;
}

BOOL is_grace_period(WORD port_no) { return port_no < ZEZ_PORT_COUNT && zez_control[port_no]._grace_period > 0; }

void add_grace_fault(WORD port_no, BOOL fault) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  ZEZ_PORT& p = zez_control[port_no];
  // Counts the device in either case: three calls of which one has a fault leave 3 devices and 1
  // fault.
  ++p._grace_devices;
  if (fault) ++p._grace_faults;
}
