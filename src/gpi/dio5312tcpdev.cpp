// The 5312 TCP devices in the handler's device table: set-up, connection and receive
// task, received messages, receive timers (see dio5312tcp.h).
//
// The file's name is short on purpose: a device's LED keeps the name of the file that
// registered it in a field of 20 characters (the debug dump shows it), and a longer
// name was cut there with a SOFTWARE report at every TCP box's set-up.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "comm/comled.h"
#include "comm/tcpip/comtcpip.h"
#include "exec/exec.h"
#include "gpi/dio5312.h"
#include "gpi/dio5312_internal.h"
#include "gpi/dio5312com.h"
#include "gpi/dio5312tcp.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpi_task.h"
#include "gpi/gpiport.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

namespace {

constexpr DWORD kDio5312tcpDeviceRxStack = 4000;
constexpr COMERR kNotConnected = 0x100000;
constexpr LONG kDio5312tcpDeviceLedMs = 4000;    // a device set up, or the periodic refresh
constexpr LONG kDio5312tcpDeviceLedRxMs = 6000;  // a receive call that read frames

std::atomic<TASKHDL> g_rx_task[DIO5312_DEVICES];

DIO5312COM_DEVICE& dio5312tcp_device_dev(WORD n) { return dio5312com_port_ctrl[0].device_ctrl[n]; }

void restart_rx_timer(DIO5312COM_DEVICE& d) {
  std::lock_guard<std::mutex> hold(d.cs_rx_timer);
  d.rx_timer = DIO5312TCP_RX_TIMEOUT_MS;
  exec_elapsed_time(&d.rx_timer_gtick);
}

// The link's events to the handler. A device that connects (or is reset while connected)
// is to be sent every output again: its refresh flag is set before the handler's
// RESETDONE, and the connection counts as a sign of life.
void link_event(WORD port_idx, WORD device_no, WORD event, int line) {
  if (event == DIO5312EVT_RESETDONE && device_no < DIO5312_DEVICES) {
    dio5312com_refresh_output_set(port_idx, device_no, TRUE);
    restart_rx_timer(dio5312tcp_device_dev(device_no));
  }
  dio5312_event_notify(port_idx, device_no, event, line);
}

DWORD rx_task(void* arg) {
  const WORD device_no = static_cast<WORD>(reinterpret_cast<uintptr_t>(arg));
  const TASKHDL self = g_rx_task[device_no];
  while (gpiport_setup_wait_in_progress()) exec_task_return(self);
  dio5312_port_ctrl[0].rx_task_running = TRUE;
  for (;;) {
    exec_task_return(self);
    const COMERR rc = dio5312tcp_receive(0, tcp5312_wait_msec, device_no);
    if (rc == 0) {
      if (dio5312_debug()) dbg_printf("\n5312HDL: RxTask: Msg rxd dev=%d ", static_cast<int>(device_no));
      const WORD led = dio5312tcp_link_port[0].device[device_no].tcp_comled_handle;
      if (led < COMLED_HANDLES) _comled_update(led, kDio5312tcpDeviceLedRxMs, __FILE__, __LINE__);
    }
    // A connection that cannot be made gives its answer at once: wait as a read would.
    if (rc == kNotConnected || rc == COMERR_SOCKET)
      std::this_thread::sleep_for(std::chrono::milliseconds(tcp5312_wait_msec < 100 ? tcp5312_wait_msec : 100));
  }
}

// Stops the device's receive task and closes its connection.
void dio5312tcp_device_link_close(WORD device_no) {
  if (g_rx_task[device_no] != DIO5312_TASK_NONE) gpi_task_stop(&g_rx_task[device_no], true);
  DIO5312TCP_LINK& link = dio5312tcp_link_port[0].device[device_no];
  if (link.socket != 0xFFFF) {
    _TCPIPUninstall(link.socket, __FILE__, __LINE__);
    link.socket = 0xFFFF;
  }
  dio5312tcp_connected(0, device_no, FALSE);
}

}  // namespace

void dio5312tcp_init() {
  dio5312tcp_link_init();
  dio5312tcp_link_port[0].notify = link_event;
  for (auto& t : g_rx_task) t = DIO5312_TASK_NONE;
}

TASKHDL dio5312tcp_rx_task_no(WORD port_idx, WORD device_no) {
  if (port_idx != 0 || device_no >= DIO5312_DEVICES) return DIO5312_TASK_NONE;
  return g_rx_task[device_no];
}

WORD dio5312tcp_device_setup(WORD model, WORD port_idx, const char* device_name, DWORD ipaddress, WORD ioaddress,
                             WORD size) {
  if (port_idx != 0 || !dio5312com_port_ctrl[0].tables) return DIO5312_DEVICE_NONE;
  WORD n = dio5312com_device_find_by_name(0, device_name);
  if (n < DIO5312_DEVICES && !dio5312tcp_device_dev(n).tcp) return DIO5312_DEVICE_NONE;  // the name of a UDP device
  if (n < DIO5312_DEVICES) {
    if (ioaddress < DIO5312_OUTPUTS) dio5312tcp_device_dev(n).ioaddress = ioaddress;
    if (size != 0) dio5312tcp_device_dev(n).iolength = size;
  } else {
    n = DIO5312TCP_FIRST_DEVICE;
    while (n < DIO5312_DEVICES && dio5312tcp_device_dev(n).used) n++;
    if (n >= DIO5312_DEVICES) {
      REPORT_ERROR(RPT_SOFTWARE, "Too many 5312 devices configured");
      return DIO5312_DEVICE_NONE;
    }
    dio5312com_device_take(0, n, device_name, ipaddress, ioaddress, size, TRUE);
    restart_rx_timer(dio5312tcp_device_dev(n));
    DIO5312TCP_LINK& fresh = dio5312tcp_link_port[0].device[n];
    fresh.ipaddress = ipaddress;
    if (fresh.tcp_comled_handle == 0xFFFF)
      fresh.tcp_comled_handle =
          _comled_register3(model, 0, kDio5312tcpDeviceLedMs, ipaddress, 0, device_name, __FILE__, __LINE__);
    if (fresh.tcp_comled_handle < COMLED_HANDLES)
      _comled_update(fresh.tcp_comled_handle, kDio5312tcpDeviceLedMs, __FILE__, __LINE__);
  }
  DIO5312TCP_LINK& link = dio5312tcp_link_port[0].device[n];
  if (link.socket != 0xFFFF || ipaddress == 0xFFFFFFFF) return n;
  char address[32];
  snprintf(address, sizeof address, "%d.%d.%d.%d:%d", static_cast<int>(ipaddress >> 24),
           static_cast<int>((ipaddress >> 16) & 255), static_cast<int>((ipaddress >> 8) & 255),
           static_cast<int>(ipaddress & 255), static_cast<int>(DIO5312TCP_IPPORT));
  WORD handle = 0xFFFF;
  if (_TCPIPInstall(0, address, nullptr, 0, 0, &handle, 0, __FILE__, __LINE__) != 0 || handle == 0xFFFF) return n;
  link.socket = handle;
  gpi_task_start(&g_rx_task[n], rx_task, kDio5312tcpDeviceRxStack, n);
  return n;
}

void dio5312tcp_device_remove(WORD port_idx, WORD device_no) {
  if (port_idx != 0 || device_no >= DIO5312_DEVICES) return;
  dio5312tcp_device_link_close(device_no);
  DIO5312TCP_LINK& link = dio5312tcp_link_port[0].device[device_no];
  if (link.tcp_comled_handle < COMLED_HANDLES) comled_unregister(link.tcp_comled_handle);
  link.tcp_comled_handle = 0xFFFF;
  link.ipaddress = 0;
}

void dio5312tcp_comled_update(WORD port_idx, WORD device_no) {
  if (!TCPIP_installed || port_idx > 15) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (port_idx != 0 || device_no >= DIO5312_DEVICES) return;
  const WORD led = dio5312tcp_link_port[0].device[device_no].tcp_comled_handle;
  if (led < COMLED_HANDLES) _comled_update(led, kDio5312tcpDeviceLedMs, __FILE__, __LINE__);
}

void dio5312tcp_stop_all(WORD port_idx) {
  if (port_idx != 0) return;
  for (WORD n = 0; n < DIO5312_DEVICES; n++) dio5312tcp_device_link_close(n);
}

BOOL dio5312tcp_retrieve(WORD port_idx) {
  if (port_idx != 0) return FALSE;
  dio5312tcp_rx_lock(0);
  WORD device_no = DIO5312_DEVICE_NONE, length = 0;
  BYTE* message = nullptr;
  const BOOL taken = dio5312tcp_receive_open(0, &device_no, &message, &length);
  if (taken && device_no < DIO5312_DEVICES && dio5312tcp_device_dev(device_no).used) {
    restart_rx_timer(dio5312tcp_device_dev(device_no));
    gpi_hooks.tally_queue_debug_lock(TRUE);
    dio5312com_rx_process(0, device_no, message, length);
    gpi_hooks.tally_queue_debug_unlock(TRUE);
  }
  if (taken) dio5312tcp_receive_close(0);
  dio5312tcp_rx_unlock(0);
  return taken;
}

void dio5312tcp_tick(WORD port_idx) {
  if (port_idx != 0) return;
  for (WORD n = 0; n < DIO5312_DEVICES; n++) {
    DIO5312COM_DEVICE& d = dio5312tcp_device_dev(n);
    if (!d.used || !d.tcp) continue;
    std::lock_guard<std::mutex> hold(d.cs_rx_timer);
    if (d.rx_timer <= 0) continue;
    d.rx_timer -= exec_elapsed_time(&d.rx_timer_gtick);
    if (d.rx_timer <= 0) {
      d.rx_timer = 0;
      dbg_printf("\n5312TCP(%02d): Rx timeout on device %lx ", static_cast<int>(port_idx),
                 static_cast<unsigned long>(d.ipaddress));
    }
  }
}
