// The TSL network builds on the named-port frame (see rdutsls_frame.h).
#include "drivers/umd/rdutsls_frame.h"

#include <cstring>

#include "comm/comm_class.h"
#include "drivers/umd/tsl4_message.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_internal.h"

namespace {

constexpr WORD kTslnWordMarker = 0;
constexpr WORD kTslnWordIpPort = 4;

TSLN_DRIVER& tsln_of(NPORT_DRIVER& d) { return static_cast<TSLN_DRIVER&>(d); }

WORD tsln_word_get(SDVIDX index, WORD n) { return statdev_info_get(index, n, nullptr); }
SDVIDX tsln_pair_get(SDVIDX index) { return statdev_info_dw_get(index, 3, nullptr); }
void tsln_pair_set(SDVIDX index, SDVIDX pair) { statdev_info_dw_set(index, 3, pair); }

// Pairs the display with the first other display of the port with its ID.
void tsln_pair_up(TSLN_CTRL& c, SDVIDX index, WORD id) {
  bool done = false;
  nport_device_walk(c, [&](SDVIDX other) {
    if (done || other == index || statdev_get_id(other) != id) return;
    tsln_pair_set(index, other);
    tsln_pair_set(other, index);
    done = true;
  });
}

// Copies a display's result text and section.
void tsln_text_read(SDVIDX index, char* text, WORD* section) {
  STATDEV_READ(r, index);
  text[0] = '\0';
  if (r.sd == nullptr) return;
  const size_t n = strnlen(r.sd->text[1], TSL4_RESULT_TEXT_SIZE - 1);
  memcpy(text, r.sd->text[1], n);
  text[n] = '\0';
  *section = r.sd->section;
}

// ---- The build's steps in the frame ----

void tsln_port_init(NPORT_DRIVER& d, WORD port) {
  umd_netport_init(&tsln_of(d).ctrl[port].net, &tsln_of(d).texts, port);
}

// A new port starts with version 4 and no pairing until its first option check.
void tsln_port_created(NPORT_DRIVER& d, WORD port, SDVIDX, DWORD address) {
  TSLN_CTRL& c = tsln_of(d).ctrl[port];
  umd_netport_init(&c.net, &tsln_of(d).texts, port);
  c.ipaddress = address;
  c.version = 4;
  c.buddy_logic_enable = FALSE;
}

void tsln_port_removed(NPORT_DRIVER& d, WORD port) { umd_buffer_clear(&tsln_of(d).ctrl[port].net); }

// Double word 3: the pair (none, or the first display of the port with its ID while
// the port pairs); the server build's word 4: its listening port.
void tsln_registered(NPORT_DRIVER& d, WORD port, SDVIDX index) {
  TSLN_CTRL& c = tsln_of(d).ctrl[port];
  tsln_pair_set(index, SDVIDX_NULL);
  if (c.buddy_logic_enable) tsln_pair_up(c, index, statdev_get_id(index));
  if (tsln_of(d).build.write_word4) statdev_info_set(index, kTslnWordIpPort, c.ip_port);
}

// The pair is dissolved on both sides.
void tsln_unregistered(NPORT_DRIVER& d, WORD port, SDVIDX index) {
  nport_device_walk(tsln_of(d).ctrl[port], [&](SDVIDX other) {
    if (tsln_pair_get(other) == index) tsln_pair_set(other, SDVIDX_NULL);
  });
  tsln_pair_set(index, SDVIDX_NULL);
}

// The port's version and pairing hold from its first message on.
void tsln_started(NPORT_DRIVER& d, WORD port) {
  TSLN_CTRL& c = tsln_of(d).ctrl[port];
  dbg_printf("%s", tsln_of(d).build.names.startup_done);
  tsl_option_check(&c, c.port_name);
}

void tsln_pass_begin(NPORT_DRIVER& d, WORD port) {
  TSLN_CTRL& c = tsln_of(d).ctrl[port];
  tsl_option_check(&c, c.port_name);
}

COMERR tsln_output(NPORT_DRIVER& d, WORD port, SDVIDX index) { return tsln_message_output(tsln_of(d), port, index); }
void tsln_slot(NPORT_DRIVER& d, WORD port, SDVIDX index) { tsln_message_output(tsln_of(d), port, index); }

void tsln_debug_other_port(NPORT_DRIVER&, SDVIDX index, SDVIDX port_sdv) {
  dbg_printf("\n%s sdvidx=%x sdvport=%x obthdl=%x,%x ", "tsln_setup", static_cast<unsigned>(index),
             static_cast<unsigned>(port_sdv), static_cast<unsigned>((port_sdv >> 16) & 0x7FF),
             static_cast<unsigned>((index >> 16) & 0x7FF));
}

void tsln_debug_new(NPORT_DRIVER&) {
  if (debug_output_verbosity & 1) dbg_printf("\nfound new RDU ");
}

// ---- The build's transport ----

BOOL tsln_transport_setup(NPORT_DRIVER& d, WORD port) { return tsln_of(d).build.ops.port_setup(port); }
void tsln_transport_standby(NPORT_DRIVER& d, WORD port) { tsln_of(d).build.ops.standby(port); }
void tsln_transport_close(NPORT_DRIVER& d, WORD port) { tsln_of(d).build.ops.port_close(port); }
void tsln_first_pass(NPORT_DRIVER& d, WORD port) { tsln_of(d).build.ops.first_pass(port); }
void tsln_loop_start(NPORT_DRIVER& d, WORD port) { tsln_of(d).build.ops.loop_start(port); }
// The build refreshes its displays itself (the server's client timer).
bool tsln_pass_step(NPORT_DRIVER& d, WORD port, DWORD elapsed_ms) {
  tsln_of(d).build.ops.pass_step(port, elapsed_ms);
  return false;
}
void tsln_led_update(NPORT_DRIVER& d, WORD port, DWORD ms) { tsln_of(d).build.ops.led_update(port, ms); }

// The changeover state through the folder's hooks (filled at start-up).
BOOL tsln_local_active(WORD node, BOOL simulate_allowed) {
  return umd_hooks.xover_local_active2(node, simulate_allowed);
}

NPORT_CONFIG tsln_frame_config(const TSLN_CONFIG& b) {
  return NPORT_CONFIG{
      .names = b.names,
      .id_out_of_range = "",
      .model = b.model,
      .marker = b.marker,
      .words = {.marker = kTslnWordMarker, .port = 1, .node = 2},
      .ports = b.ports,
      .max_id = 0xFFFF,
      .refuse_no_address = b.refuse_no_address,
      .too_many_result = FALSE,
      .new_devices = true,
      .evaluate_all = true,
      .sdr_update = NPORT_SDR_UPDATE::CHANGED,
      .new_sdr_update = true,
      .led_each_pass = true,
      .slot_restart_on_standby = false,
      .remove_slot_with_unlink = false,
      .request_port_check = true,
      .debug_task = FALSE,
      .startup_step_ms = b.startup_step_ms,
      .ms = umd_ms,
      .local_active = tsln_local_active,
      .debug_lines = tsln_debug_lines,
      .unit = b.unit,
      .task = b.task,
      .ops = {.port_setup = tsln_transport_setup,
              .standby = tsln_transport_standby,
              .port_close = tsln_transport_close,
              .port_init = tsln_port_init,
              .ip_port_of = [](NPORT_DRIVER&, WORD device_model, SDVIDX index) -> WORD {
                return comm_get_device_ipport(device_model, index);
              },
              .port_created = tsln_port_created,
              .port_removed = tsln_port_removed,
              .registered = tsln_registered,
              .unregistered = tsln_unregistered,
              .started = tsln_started,
              .first_pass = b.ops.first_pass != nullptr ? tsln_first_pass : nullptr,
              .loop_start = b.ops.loop_start != nullptr ? tsln_loop_start : nullptr,
              .pass_begin = tsln_pass_begin,
              .pass_step = b.ops.pass_step != nullptr ? tsln_pass_step : nullptr,
              .slot = tsln_slot,
              .output = tsln_output,
              .change_post = nullptr,
              .refresh_device = nullptr,
              .led_update = b.ops.led_update != nullptr ? tsln_led_update : nullptr,
              .led_release = nullptr,
              .debug_other_port = tsln_debug_other_port,
              .debug_new = tsln_debug_new},
  };
}

}  // namespace

TSLN_DRIVER::TSLN_DRIVER(const TSLN_CONFIG& config, TSLN_CTRL* control)
    : NPORT_DRIVER(tsln_frame_config(config), control), build(config), ctrl(control) {
  texts.tag = texts.watchdog_name = texts.send1_name = texts.send2_name = texts.send4_name = config.names.tag;
}

bool tsln_debug_lines() { return debug_flag[19] || debug_flag[65]; }

// ---- Message output ----

COMERR tsln_message_output(TSLN_DRIVER& d, WORD port, SDVIDX index) {
  TSLN_CTRL& c = d.ctrl[port];
  char own[TSL4_RESULT_TEXT_SIZE];
  char pair_text[TSL4_RESULT_TEXT_SIZE];
  WORD own_section = 1;
  WORD pair_section = 1;
  tsln_text_read(index, own, &own_section);
  const SDVIDX pair = tsln_pair_get(index);
  const bool paired = pair != SDVIDX_NULL && pair != index && (d.build.pair_always || c.buddy_logic_enable) &&
                      tsln_word_get(pair, kTslnWordMarker) == d.build.marker;
  if (paired) tsln_text_read(pair, pair_text, &pair_section);
  char text[TSL4_RESULT_TEXT_SIZE] = "";
  BYTE colour_a = 0;
  BYTE colour_b = 0;
  TSL4_SHARED shared;
  tsl4_halves_read(tsl4_halves(own, own_section, paired ? pair_text : nullptr, pair_section), text, &colour_a,
                   &colour_b, &shared);
  const WORD length = d.build.form(index, text, shared.tally_bits, colour_a, colour_b, shared.justify, c.version);
  umd_buffer_write(&c.net, reinterpret_cast<const BYTE*>(text), length);
  const COMERR rc = d.build.ops.send(port, index, NPORT_SEND_TIMEOUT_MS);
  if (rc != COMERR_OK && tsln_debug_lines())
    dbg_printf("\n%s(%d): buddies[s].sdv=%d TxErr=0x%02x ", d.build.names.tag, port, static_cast<int>(index),
               static_cast<unsigned>(rc));
  return rc;
}
