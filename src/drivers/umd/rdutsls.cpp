// TSL TCP server display driver: its server (listener, accepted connections, admission,
// the write of every message to every client, the client refresh and the changeover
// closing) on umd_server.cpp; the port frame is rdutsls_frame.cpp.
#include "drivers/umd/rdutsls.h"

#include "drivers/umd/rdutsls_frame.h"
#include "drivers/umd/tsl4_message.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_server.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_net.h"

namespace {

constexpr DWORD kFirstClientRefreshMs = 15000;
constexpr DWORD kClientRefreshMs = 5000;

BOOL rdutsls_port_setup(WORD port);
void standby(WORD port);
void rdutsls_port_close(WORD port);
COMERR rdutsls_send(WORD port, SDVIDX index, DWORD timeout);
void pass_step(WORD port, DWORD elapsed_ms);
void loop_start(WORD port);

WORD form(SDVIDX index, char* text, WORD tally_bits, BYTE colour1, BYTE colour2, WORD, WORD version) {
  return rdutsls::tsl_form_cmd2(index, text, tally_bits, colour1, colour2, version);
}

DWORD rdutsls_task(void* ptr);

constexpr UNIT_SDV rdutsls_unit = nport_unit([](SDVIDX index) -> WORD { return rdutsls_get_port(index); });

const TSLN_CONFIG rdutsls_config = {
    .names = {.tag = "RDUTSLS",
              .default_port_name = "RDUTSLS~",
              .lock_name = "rdutsls",
              .port_lock_name = "rdutslsport",
              .too_many_ports = "Too many RDUTSLS ports Installed ",
              .other_sdv_port = "RDUTSLS display of another status-device port - setup ignored",
              .startup_done = "\nrdutsls_ startup done, sending IDs... "},
    .model = RDUTSLS_MODEL,
    .marker = RDUTSLS_MARKER,
    .ports = RDUTSLS_PORTS,
    .refuse_no_address = FALSE,
    .write_word4 = TRUE,
    .pair_always = FALSE,
    .startup_step_ms = 500,
    .form = form,
    .unit = &rdutsls_unit,
    .task = rdutsls_task,
    .ops = {.port_setup = rdutsls_port_setup,
            .standby = standby,
            .port_close = rdutsls_port_close,
            .send = rdutsls_send,
            .loop_start = loop_start,
            .first_pass = nullptr,
            .pass_step = pass_step,
            .led_update = nullptr},
};

TSLN_DRIVER& rdutsls_drv = *new TSLN_DRIVER(rdutsls_config, new TSLN_CTRL[RDUTSLS_PORTS]);

DWORD rdutsls_task(void* ptr) { return nport_task(rdutsls_drv, static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr))); }

const UMD_SERVER_CONFIG tsls_server_config = {
    .tag = "rdutsls",
    .upper_tag = "RDUTSLS",
    .model = RDUTSLS_MODEL,
    .panel = []() -> UMD_SERVER_PANEL { return umd_hooks.zez_data_event; },
    .debug_lines = tsln_debug_lines,
    .callback = rdutsls_PortCallback,
    .change_fnc = rdutsls_change_fnc,
    .dump_head = [](WORD port, SDVIDX index) {
      dbg_printf("\nRDUTSLS[%x] %x: %s:", port, static_cast<unsigned>(index), "TX");
    },
    .srvport_events = false,
    .closed_client_device = 0xFFFFFFFF,
    .first_refresh_ms = []() -> DWORD { return umd_ms(kFirstClientRefreshMs); },
    .refresh_ms = []() -> DWORD { return umd_ms(kClientRefreshMs); },
    .banner = nullptr,
    .banner_size = 0,
    .admit_device = nullptr,
    .dump_bytes = nullptr,
};
UMD_SERVER& tsls_server = *new UMD_SERVER(tsls_server_config);

void loop_start(WORD port) { umd_server_loop_start(tsls_server, port); }

BOOL rdutsls_port_setup(WORD port) {
  if (port >= RDUTSLS_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  TslnDriverLock driver(rdutsls_drv);
  const TSLN_CTRL& c = rdutsls_drv.ctrl[port];
  if (!c.in_use) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  return umd_server_open(tsls_server, port, umd_server_listen_port(c.ip_port), c.port_name);
}

void standby(WORD port) {
  umd_server_close(tsls_server, port, rdutsls_drv.ctrl[port].port_name, rdutsls_drv.ctrl[port].ip_port, true);
}

void rdutsls_port_close(WORD port) {
  umd_server_close(tsls_server, port, rdutsls_drv.ctrl[port].port_name, rdutsls_drv.ctrl[port].ip_port, false);
}

COMERR rdutsls_send(WORD port, SDVIDX index, DWORD timeout) {
  TSLN_CTRL& c = rdutsls_drv.ctrl[port];
  RwsPortLock lock(&rdutsls_drv.ctrl[port].port_rws);
  return umd_server_send(tsls_server, port, &c.net, index, index, c.port_name, c.ip_port, timeout);
}

// Admission of waiting connections, then the client timer and its refresh.
void pass_step(WORD port, DWORD elapsed_ms) {
  const TSLN_CTRL& c = rdutsls_drv.ctrl[port];
  bool refresh = false;
  {
    RwsPortLock lock(&rdutsls_drv.ctrl[port].port_rws);
    refresh = umd_server_admit(tsls_server, port, c.port_name, c.ip_port, elapsed_ms);
  }
  if (refresh) nport_post_every_device(rdutsls_drv, port);
}

}  // namespace

// ---- Driver-table operations ----

BOOL rdutsls_init() { return nport_init(rdutsls_drv); }

BOOL rdutsls_setup(LPORT, DWORD device_address1, DWORD, const char*, WORD device_model, DEVIDX index, BOOL) {
  return nport_setup(rdutsls_drv, index, device_model, device_address1);
}

BOOL rdutsls_remove(LPORT, DEVIDX index, BOOL) {
  nport_remove_request(rdutsls_drv, index);
  return TRUE;
}

void rdutsls_change_fnc(LPORT, UNIT_TYPE, MEMIDX) { nport_change_fnc(rdutsls_drv); }
void rdutsls_change_post(SDVIDX index) { nport_change_post(rdutsls_drv, index); }
void rdutsls_new_post(SDVIDX index) { nport_new_post(rdutsls_drv, index); }
BOOL rdutsls_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD, SDVIDX index) {
  return nport_evaluation_request(rdutsls_drv, display_type, sd_type, index);
}
WORD rdutsls_get_port(SDVIDX index) { return nport_get_port(rdutsls_drv, index); }

// ---- TCP layer ----

void rdutsls_PortCallback(WORD socket, WORD event_code) { umd_server_accept(tsls_server, socket, event_code); }

// ---- Inspection ----

WORD rdutsls_port_of(const char* port_name) { return nport_port_of(rdutsls_drv, port_name); }
TASKHDL rdutsls_task_no(WORD port) { return nport_task_no(rdutsls_drv, port); }
BOOL rdutsls_new_displays_done(WORD port) { return nport_new_devices_done(rdutsls_drv, port) ? TRUE : FALSE; }
WORD rdutsls_server_handle(WORD port) { return umd_server_handle(tsls_server, port); }
WORD rdutsls_listen_port(WORD port) { return port < RDUTSLS_PORTS ? rdutsls_drv.ctrl[port].ip_port : 0; }
WORD rdutsls_client_count(WORD port) { return umd_server_client_count(tsls_server, port); }
WORD rdutsls_pending_count(WORD port) { return umd_server_pending_count(tsls_server, port); }

const DRIVER_DESC rdutsls_driver = {
    .name = "RDUTSLS",
    .eval_form = SD_EVAL_PORT_IDX,
    .eval_result = TRUE,
    .evaluation_request = rdutsls_evaluation_request,
    .change_post = rdutsls_change_post,
    .takes_direct_text = TRUE,
};
