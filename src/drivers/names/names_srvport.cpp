// The name-exchange servers on the named-port frame (see names_srvport.h).
#include "drivers/names/names_srvport.h"

#include "comm/comled.h"
#include "drivers/names/names_hooks.h"
#include "drivers/names/names_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

// The cast is unchecked. It holds because the steps below reach the frame only through
// nsrv_frame_config, which only the NSRV_DRIVER constructor calls, so the driver handed back is an
// NSRV_DRIVER.
NSRV_DRIVER& nsrv_of(NPORT_DRIVER& d) { return static_cast<NSRV_DRIVER&>(d); }

// ---- The server's steps in the frame ----

void nsrv_port_init(NPORT_DRIVER& d, WORD port) {
  umd_netport_init(&nsrv_of(d).ctrl[port].net, &nsrv_of(d).texts, port);
}

// The transmit buffer is set up again before the driver's own step runs, so that step finds the
// new port with a fresh buffer. The last argument is not used.
void nsrv_port_created(NPORT_DRIVER& d, WORD port, SDVIDX index, DWORD) {
  umd_netport_init(&nsrv_of(d).ctrl[port].net, &nsrv_of(d).texts, port);
  if (nsrv_of(d).server.ops.port_created != nullptr) nsrv_of(d).server.ops.port_created(port, index);
}

void nsrv_port_removed(NPORT_DRIVER& d, WORD port) { umd_buffer_clear(&nsrv_of(d).ctrl[port].net); }

void nsrv_started(NPORT_DRIVER& d, WORD) { std_printf("%s", nsrv_of(d).server.names.startup_done); }

// The port's LED goes with its server (port removal and standby; under the port lock).
void nsrv_led_release(NPORT_DRIVER& d, WORD port) {
  // The exchange takes the handle and leaves NSRV_LED_NONE in one step, so a second release, as
  // when a port is removed after standby, finds no handle to unregister again.
  const WORD led = nsrv_of(d).ctrl[port].comled_handle.exchange(NSRV_LED_NONE);
  if (led < COMLED_HANDLES) comled_unregister(led);
}

void nsrv_led_keep(NPORT_DRIVER& d, WORD port, DWORD ms) { nsrv_led_update(nsrv_of(d), port, ms); }

void nsrv_debug_other_port(NPORT_DRIVER& d, SDVIDX index, SDVIDX port_sdv) {
  if (nsrv_of(d).server.debug_lines())
    dbg_printf("\n%s sdvidx=%x sdvport=%x ", nsrv_of(d).server.names.tag, static_cast<unsigned>(index),
               static_cast<unsigned>(port_sdv));
}

void nsrv_debug_new(NPORT_DRIVER& d) {
  // Both the driver's own debug switch and bit 0 of the global verbosity must be on.
  if (!nsrv_of(d).server.debug_lines() || (debug_output_verbosity & 1) == 0) return;
  dbg_printf("\nfound new RDU ");
  dbg_printf("\nsetting new RDU id");
}

// ---- The driver's operations ----

BOOL nsrv_server_setup(NPORT_DRIVER& d, WORD port) { return nsrv_of(d).server.ops.port_setup(port); }
void nsrv_server_standby(NPORT_DRIVER& d, WORD port) { nsrv_of(d).server.ops.standby(port); }
void nsrv_server_close(NPORT_DRIVER& d, WORD port) { nsrv_of(d).server.ops.port_close(port); }
void nsrv_registered(NPORT_DRIVER& d, WORD port, SDVIDX index) { nsrv_of(d).server.ops.registered(port, index); }
void nsrv_loop_start(NPORT_DRIVER& d, WORD port) { nsrv_of(d).server.ops.loop_start(port); }
void nsrv_pass_begin(NPORT_DRIVER& d, WORD port) { nsrv_of(d).server.ops.pass_begin(port); }
bool nsrv_pass_step(NPORT_DRIVER& d, WORD port, DWORD elapsed_ms) {
  return nsrv_of(d).server.ops.pass_step(port, elapsed_ms);
}
void nsrv_slot(NPORT_DRIVER& d, WORD port, SDVIDX index) { nsrv_of(d).server.ops.slot(port, index); }
COMERR nsrv_output(NPORT_DRIVER& d, WORD port, SDVIDX index) { return nsrv_of(d).server.ops.output(port, index); }
void nsrv_change_post(NPORT_DRIVER& d, SDVIDX index) { nsrv_of(d).server.ops.change_post(index); }
void nsrv_refresh_device(NPORT_DRIVER& d, WORD port, SDVIDX index) {
  nsrv_of(d).server.ops.refresh_device(port, index);
}

// The changeover state through the folder's hooks (filled at start-up).
BOOL nsrv_local_active(WORD node, BOOL simulate_allowed) {
  // The row is read at each call, not copied into the configuration, so a hook filled in after the
  // driver was constructed still takes effect.
  return names_hooks.xover_local_active2(node, simulate_allowed);
}

// Translates the server's configuration into the frame's: driver values are copied, and the
// behaviour shared by these servers is fixed here. An optional operation that is null stays null
// in the frame's table, so the frame sees it as absent instead of calling a forwarder that would
// jump through a null pointer. A new optional row in NSRV_OPS needs the same test here.
NPORT_CONFIG nsrv_frame_config(const NSRV_CONFIG& s) {
  return NPORT_CONFIG{
      .names = s.names,
      .id_out_of_range = s.id_out_of_range,
      .model = s.model,
      .marker = s.marker,
      .words = s.words,
      .ports = s.ports,
      .max_id = s.max_id,
      .refuse_no_address = FALSE,
      .too_many_result = s.too_many_result,
      .new_devices = s.new_devices,
      .evaluate_all = s.evaluate_all,
      .sdr_update = s.sdr_update,
      .new_sdr_update = false,
      .led_each_pass = false,
      .slot_restart_on_standby = true,
      .remove_slot_with_unlink = true,
      .request_port_check = false,
      .debug_task = TRUE,
      .startup_step_ms = s.startup_step_ms,
      .ms = names_ms,
      .local_active = nsrv_local_active,
      .debug_lines = s.debug_lines,
      .unit = s.unit,
      .task = s.task,
      .ops = {.port_setup = nsrv_server_setup,
              .standby = nsrv_server_standby,
              .port_close = nsrv_server_close,
              .port_init = nsrv_port_init,
              .ip_port_of = [](NPORT_DRIVER& d, WORD, SDVIDX index) { return nsrv_of(d).server.ip_port_of(index); },
              .port_created = nsrv_port_created,
              .port_removed = nsrv_port_removed,
              .registered = s.ops.registered != nullptr ? nsrv_registered : nullptr,
              .unregistered = nullptr,
              .started = nsrv_started,
              .first_pass = nullptr,
              .loop_start = s.ops.loop_start != nullptr ? nsrv_loop_start : nullptr,
              .pass_begin = s.ops.pass_begin != nullptr ? nsrv_pass_begin : nullptr,
              .pass_step = s.ops.pass_step != nullptr ? nsrv_pass_step : nullptr,
              .slot = s.ops.slot != nullptr ? nsrv_slot : nullptr,
              .output = s.ops.output != nullptr ? nsrv_output : nullptr,
              .change_post = s.ops.change_post != nullptr ? nsrv_change_post : nullptr,
              .refresh_device = s.ops.refresh_device != nullptr ? nsrv_refresh_device : nullptr,
              .led_update = nsrv_led_keep,
              .led_release = nsrv_led_release,
              .debug_other_port = nsrv_debug_other_port,
              .debug_new = nsrv_debug_new},
  };
}

}  // namespace

// The base is constructed before the members server and ctrl, so it is given the parameters and
// not those members. The configuration is kept by reference and the control blocks by pointer:
// both must outlive the driver, and the array needs a block for each of config.ports ports.
NSRV_DRIVER::NSRV_DRIVER(const NSRV_CONFIG& config, NSRV_CTRL* control)
    : NPORT_DRIVER(nsrv_frame_config(config), control), server(config), ctrl(control) {
  // The buffer layer's texts share the driver's tag pointer, which must stay valid as long as the
  // driver.
  texts.tag = texts.watchdog_name = texts.send1_name = texts.send2_name = texts.send4_name = config.names.tag;
}

// ---- The activity LED ----

void nsrv_led_open(NSRV_DRIVER& d, WORD port) {
  // A driver without led_register runs with no LED; the handle then keeps its initial
  // NSRV_LED_NONE and the update below does nothing.
  if (port >= d.server.ports || d.server.ops.led_register == nullptr) return;
  NSRV_CTRL& c = d.ctrl[port];
  // The LED is registered on the device that made the port, under the port lock its
  // removal takes: a removal that took the port's last device before the task's first
  // step (the task ends at its next exit check) leaves no device to name the LED by.
  NPORT_CTRL& frame = *d.port_ctrl[port];
  RwsPortLock lock(&frame.port_rws);
  // A start of 0xFFFF marks an empty device list.
  if (frame.device_list.start == 0xFFFF) return;
  // Registering again would overwrite the first handle, and nothing could then unregister it.
  if (c.comled_handle != NSRV_LED_NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  const WORD led = d.server.ops.led_register(port);
  // Any result outside the handle range is stored as NSRV_LED_NONE, so "none free" and "never
  // registered" look the same to later readers.
  c.comled_handle = led < COMLED_HANDLES ? led : NSRV_LED_NONE;
}

void nsrv_led_update(NSRV_DRIVER& d, WORD port, DWORD ms) {
  if (port >= d.server.ports) return;
  // The handle is read once, so the range test and the update use the same value even if a release
  // changes the field in between.
  const WORD led = d.ctrl[port].comled_handle;
  if (led < COMLED_HANDLES) _comled_update(led, ms, __FILE__, __LINE__);
}

WORD nsrv_led_handle(const NSRV_DRIVER& d, WORD port) {
  // The port is tested before the array is indexed, so a port number equal to the port count gives
  // NSRV_LED_NONE.
  return port < d.server.ports ? d.ctrl[port].comled_handle.load() : NSRV_LED_NONE;
}
