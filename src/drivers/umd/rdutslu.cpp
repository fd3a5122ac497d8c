// TSL UDP display driver: the UDP handle of each driver port, the datagram per
// message, the first pass after the start-up wait, the start-up extension on new
// router resources and the version system variable. The port frame is
// rdutsls_frame.cpp.
#include "drivers/umd/rdutslu.h"

#include <strings.h>

#include <atomic>

#include "comm/comled.h"
#include "comm/comm_change.h"
#include "comm/comm_hooks.h"
#include "comm/udp/comudp2.h"
#include "drivers/umd/rdutsls_frame.h"
#include "drivers/umd/tsl4_message.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_net.h"
#include "tally/variable.h"

namespace {

constexpr WORD kNoHandle = 0xFFFF;
constexpr WORD kIpTypeUdp = 3;
constexpr int kFirstPassMessages = 5;

// The transport of a port, under its port lock.
struct TSLU_UDP {
  WORD udp_handle = kNoHandle;
  WORD comled_handle = kNoHandle;
  bool change_registered = false;
};
TSLU_UDP* const udp = new TSLU_UDP[RDUTSLU_PORTS];
std::atomic<WORD> rdutslu_vers{0};

BOOL rdutslu_port_setup(WORD port);
void udp_close(WORD port);
COMERR rdutslu_send(WORD port, SDVIDX index, DWORD timeout);
void first_pass(WORD port);
void led_update(WORD port, DWORD timeout_ms) {
  if (udp[port].comled_handle != kNoHandle) comled_update(udp[port].comled_handle, timeout_ms);
}
DWORD rdutslu_task(void* ptr);

constexpr UNIT_SDV rdutslu_unit = nport_unit([](SDVIDX index) -> WORD { return rdutslu_get_port(index); });

const TSLN_CONFIG rdutslu_config = {
    .names = {.tag = "RDUTSLU",
              .default_port_name = "RDUTSLU~",
              .lock_name = "rdutslu",
              .port_lock_name = "tsluprt",
              .too_many_ports = "Too many RDUTSLU ports Installed ",
              .other_sdv_port = "RDUTSLU display of another status-device port - setup ignored",
              .startup_done = "\nrdutslu_ startup done, sending IDs... "},
    .model = RDUTSLU_MODEL,
    .marker = RDUTSLU_MARKER,
    .ports = RDUTSLU_PORTS,
    .refuse_no_address = TRUE,
    .write_word4 = FALSE,
    .pair_always = TRUE,
    .startup_step_ms = 500,
    .form = rdutslu::tsl_form_cmd2,
    .unit = &rdutslu_unit,
    .task = rdutslu_task,
    .ops = {.port_setup = rdutslu_port_setup,
            .standby = udp_close,
            .port_close = udp_close,
            .send = rdutslu_send,
            .loop_start = nullptr,
            .first_pass = first_pass,
            .pass_step = nullptr,
            .led_update = led_update},
};

TSLN_DRIVER& rdutslu_drv = *new TSLN_DRIVER(rdutslu_config, new TSLN_CTRL[RDUTSLU_PORTS]);

DWORD rdutslu_task(void* ptr) { return nport_task(rdutslu_drv, static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr))); }

void front_panel(WORD port, WORD event, WORD handle) {
  const TSLN_CTRL& c = rdutslu_drv.ctrl[port];
  const DWORD values[4] = {kIpTypeUdp, handle, c.ipaddress, c.ip_port};
  umd_hooks.zez_data_event(0, event, __LINE__, c.port_name, nullptr, 4, values);
}

BOOL rdutslu_port_setup(WORD port) {
  if (port >= RDUTSLU_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  RwsPortLock lock(&rdutslu_drv.ctrl[port].port_rws);
  TSLN_CTRL& c = rdutslu_drv.ctrl[port];
  TSLU_UDP& u = udp[port];
  if (!c.in_use) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  WORD handle = kNoHandle;
  if (UDP3Install(0, 0, 0, TRUE, &handle) != COMERR_OK) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  // The LED's registration finds its display by the port's name: a removal that took the
  // port's last display before this task's first step (the task ends at its next exit
  // check) leaves none to find, and the display may be in its destruction. Under the
  // port lock the removal's unlinking takes, only while the port has a display.
  if (u.comled_handle != kNoHandle)
    REPORT_ERROR(RPT_SOFTWARE, "");
  else if (c.device_list.start != 0xFFFF)
    u.comled_handle = _comled_register3(RDUTSLU_MODEL, 0, 30000, c.ipaddress, c.ip_port, c.port_name, __FILE__,
                                        __LINE__);
  if (!u.change_registered) {
    comm_change_register2(RDUTSLU_MODEL, port, rdutslu_change_fnc);
    u.change_registered = true;
  }
  u.udp_handle = handle;
  front_panel(port, UIPDEVT_NEW_SOCKET, handle);
  return TRUE;
}

// Standby and port removal: the handle, the change callback and the LED go (a port that
// had lost its last display by its first step has no LED). A port whose handle never
// opened has none of them; that is the foreseen outcome of a full
// handle table, so it is reported as a warning and the closing goes on.
void udp_close(WORD port) {
  RwsPortLock lock(&rdutslu_drv.ctrl[port].port_rws);
  TSLU_UDP& u = udp[port];
  if (u.udp_handle == kNoHandle) {
    REPORT_ERROR(RPT_WARNING, "");
  } else {
    const WORD handle = u.udp_handle;
    UDP3Uninstall(handle);
    u.udp_handle = kNoHandle;
    front_panel(port, UIPDEVT_DEL_SOCKET, handle);
  }
  if (u.change_registered) {
    comm_change_unregister2(RDUTSLU_MODEL, port, rdutslu_change_fnc);
    u.change_registered = false;
  }
  if (u.comled_handle != kNoHandle) {
    comled_unregister(u.comled_handle);
    u.comled_handle = kNoHandle;
  }
}

COMERR rdutslu_send(WORD port, SDVIDX index, DWORD timeout) {
  TSLN_CTRL& c = rdutslu_drv.ctrl[port];
  TSLU_UDP& u = udp[port];
  std::lock_guard<std::recursive_mutex> g(c.net.cs_tx);
  if (debug_flag[47] || c.net._tx_put == 0 || u.udp_handle == kNoHandle) {
    c.net._tx_put = 0;
    return COMERR_OK;
  }
  DWORD address = 0;
  WORD ip_port = 0;
  statdev_get_netinfo(index, &address, &ip_port);
  if (address == 0 || address == 0xFFFFFFFF || ip_port == 0) {
    // Dropped: left in the buffer it would travel in front of the next display's
    // message, to that display.
    c.net._tx_put = 0;
    return COMERR_OK;
  }
  if (debug_flag[19]) {
    dbg_printf("\nRDUTSLU[%x] %x: %s:", port, static_cast<unsigned>(index), "TX");
    for (int i = 0; i < c.net._tx_put; ++i) {
      const BYTE b = c.net.txbuffer[i];
      if (i < 2 || i > 17)
        dbg_printf("{%02x}", b);
      else
        dbg_printf("%c", b);
    }
  }
  const COMERR rc =
      UDP3SendBuffer(u.udp_handle, address, ip_port, c.net.txbuffer, static_cast<unsigned>(c.net._tx_put), timeout);
  if (rc == COMERR_OK)
    comudp3_zez_report(u.udp_handle, UIPDEVT_UDPTX, kIpTypeUdp, address, ip_port, __LINE__);
  else if (debug_flag[19])
    dbg_printf("\nRDUTSLC(%d,%d): ipa=0x%08lx TxErr=0x%02x ", port, u.udp_handle, static_cast<unsigned long>(address),
               static_cast<unsigned>(rc));
  c.net._tx_put = 0;
  return rc;
}

// The head display of the list, five times in turn.
void first_pass(WORD port) {
  TSLN_CTRL& c = rdutslu_drv.ctrl[port];
  led_update(port, 4000);
  {
    RwsPortLock lock(&rdutslu_drv.ctrl[port].port_rws);
    const WORD user = c.sdv_queue_user[NPORT_USER_DEVICES];
    for (int n = 0; n < kFirstPassMessages && c.device_list.start != 0xFFFF; ++n) {
      const WORD node = c.device_list.start;
      SDVIDX index = SDVIDX_NULL;
      queueSDV_forward(user, &index, node);
      if (!nport_device_check(rdutslu_drv, port, index, node)) continue;
      queueSDV_unlink(user, &index, node, &c.device_list.start, &c.device_list.end);
      queueSDV_link_after(user, node, c.device_list.end, &c.device_list.start, &c.device_list.end);
      tsln_message_output(rdutslu_drv, port, index);
    }
  }
  exec_task_return(c.task_no);
  dbg_printf("\nrdutslu refreshes done ");
}

}  // namespace

// ---- Driver-table operations ----

BOOL rdutslu_init() {
  if (rdutslu_drv.initialised) return TRUE;
  UDP3Init();
  return nport_init(rdutslu_drv);
}

BOOL rdutslu_setup(LPORT, DWORD device_address1, DWORD, const char*, WORD device_model, DEVIDX index, BOOL) {
  return nport_setup(rdutslu_drv, index, device_model, device_address1);
}

BOOL rdutslu_remove(LPORT, DEVIDX index, BOOL) {
  nport_remove_request(rdutslu_drv, index);
  return TRUE;
}

void rdutslu_change_fnc(LPORT, UNIT_TYPE, MEMIDX) { nport_change_fnc(rdutslu_drv); }

void rdutslu_new_device() {
  const LONG low = 1;
  const LONG high = static_cast<LONG>(umd_ms(2000));
  for (WORD p = 0; p < RDUTSLU_PORTS; ++p) {
    TSLN_CTRL& c = rdutslu_drv.ctrl[p];
    std::lock_guard<std::recursive_mutex> g(c.cs_startup);
    if (c.startup_time >= low && c.startup_time < high) c.startup_time = static_cast<LONG>(umd_ms(4000));
  }
}

void rdutslu_change_post(SDVIDX index) { nport_change_post(rdutslu_drv, index); }
void rdutslu_new_post(SDVIDX index) { nport_new_post(rdutslu_drv, index); }
BOOL rdutslu_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD, SDVIDX index) {
  return nport_evaluation_request(rdutslu_drv, display_type, sd_type, index);
}
WORD rdutslu_get_port(SDVIDX index) { return nport_get_port(rdutslu_drv, index); }

// ---- System variable ----

void rdutslu_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  if (type != SV_RDUTSL_VERSION || str == nullptr) return;
  if (strcasecmp(str, "TSLU_V=3.1") == 0) {
    sysvar_printf(type, "3.1");
    rdutslu_vers = 31;
  } else if (strcasecmp(str, "TSLU_V=4.0") == 0) {
    sysvar_printf(type, "4.0");
    rdutslu_vers = 40;
  }
}

WORD rdutslu_version_choice() { return rdutslu_vers; }

// ---- Inspection ----

WORD rdutslu_port_of(const char* port_name) { return nport_port_of(rdutslu_drv, port_name); }
BOOL rdutslu_new_displays_done(WORD port) { return nport_new_devices_done(rdutslu_drv, port) ? TRUE : FALSE; }
TASKHDL rdutslu_task_no(WORD port) { return nport_task_no(rdutslu_drv, port); }
WORD rdutslu_udp_handle(WORD port) {
  if (port >= RDUTSLU_PORTS) return kNoHandle;
  RwsPortLock lock(&rdutslu_drv.ctrl[port].port_rws);
  return udp[port].udp_handle;
}
LONG rdutslu_startup_left(WORD port) {
  if (port >= RDUTSLU_PORTS) return 0;
  std::lock_guard<std::recursive_mutex> g(rdutslu_drv.ctrl[port].cs_startup);
  return rdutslu_drv.ctrl[port].startup_time;
}

const DRIVER_DESC rdutslu_driver = {
    .name = "RDUTSLU",
    .eval_form = SD_EVAL_PORT_IDX,
    .eval_result = TRUE,
    .evaluation_request = rdutslu_evaluation_request,
    .change_post = rdutslu_change_post,
    .takes_direct_text = TRUE,
    .new_device = rdutslu_new_device,
};
