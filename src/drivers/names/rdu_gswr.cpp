// Switcher-names server: the name frame, the server ports' transport on umd_server and
// the driver's entry points. The port frame is names_srvport.cpp.
#include "drivers/names/rdu_gswr.h"

#include <cstring>

#include "comm/comled.h"
#include "drivers/names/names_hooks.h"
#include "drivers/names/names_srvport.h"
#include "drivers/names/names_time.h"
#include "drivers/umd/umd_server.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"

namespace rdu_gswr {

// The dump of a frame before it goes out: "\nRDU_GSWR[port] tag:" and the bytes.
void print_message(WORD port, const char* tag) { dbg_printf("\nRDU_GSWR[%d] %s:", port, tag); }

}  // namespace rdu_gswr

namespace {

// Both refresh times are nominal and pass through names_ms in gswr_server_config.
constexpr DWORD kGswrFirstClientRefreshMs = 15000;
constexpr DWORD kGswrClientRefreshMs = 5000;
// With the 25 fixed bytes of a frame this gives 324, RDU_GSWR_FRAME_MAX; change the two together.
constexpr size_t kGswrNameMax = 299;
const char kGswrHex[] = "0123456789ABCDEF";

bool gswr_debug_lines() { return debug_flag[19] != FALSE; }

// Declared ahead because gswr_config below takes their addresses, while their bodies need gswr_drv
// and gswr_server, which are built from the configurations.
BOOL gswr_port_setup(WORD port);
void gswr_standby(WORD port);
void gswr_port_close(WORD port);
void gswr_port_created(WORD port, SDVIDX index);
void gswr_loop_start(WORD port);
void gswr_pass_begin(WORD port);
bool gswr_pass_step(WORD port, DWORD elapsed_ms);
void gswr_slot(WORD port, SDVIDX index);
void gswr_registered(WORD port, SDVIDX index);
WORD gswr_led_register(WORD port);
DWORD gswr_task(void* ptr);

constexpr UNIT_SDV gswr_unit = nport_unit([](SDVIDX index) -> WORD { return rdu_gswr_get_port(index); });

// The driver keeps a reference to this object, so it must have static lifetime and stand before
// gswr_drv, since objects in one source file are initialised in order of definition.
const NSRV_CONFIG gswr_config = {
    .names = {.tag = "RDU_GSWR",
              .default_port_name = "RDU_GSWR~",
              .lock_name = "rdu_gswr",
              .port_lock_name = "rdu_gswrport",
              .too_many_ports = "Too many RDU_GSWR ports Installed ",
              .other_sdv_port = "RDU_GSWR device of another status-device port - setup ignored",
              .startup_done = "\nrdu_gswr_ startup done, sending IDs... "},
    .id_out_of_range = "Name index out of range",
    .model = RDU_GSWR_MODEL,
    .marker = RDU_GSWR_MARKER,
    .words = {.marker = 0, .port = 1, .node = 2},
    .ports = RDU_GSWR_PORTS,
    .max_id = 255,
    .too_many_result = TRUE,
    .ip_port_of =
        [](SDVIDX index) -> WORD {
          const WORD configured = statdev_get_ipport(index);
          // Both 0 and 0xFFFF count as not configured: a device set to 5000 gives 5000, one set to
          // 0 gives UMD_SERVER_DEFAULT_PORT.
          return (configured == 0 || configured == 0xFFFF) ? UMD_SERVER_DEFAULT_PORT : configured;
        },
    .new_devices = true,
    .evaluate_all = true,
    .sdr_update = NSRV_SDR_UPDATE::ALWAYS,
    .startup_step_ms = 500,
    .debug_lines = gswr_debug_lines,
    .unit = &gswr_unit,
    .task = gswr_task,
    .ops = {.port_setup = gswr_port_setup,
            .standby = gswr_standby,
            .port_close = gswr_port_close,
            .port_created = gswr_port_created,
            .loop_start = gswr_loop_start,
            .pass_begin = gswr_pass_begin,
            .pass_step = gswr_pass_step,
            .slot = gswr_slot,
            .led_register = gswr_led_register,
            .registered = gswr_registered,
            .output = nullptr,
            .change_post = nullptr,
            .refresh_device = nullptr},
};

// Allocated and never deleted, so no destructor runs at exit while port tasks may still use the
// driver or its control blocks.
NSRV_DRIVER& gswr_drv = *new NSRV_DRIVER(gswr_config, new NSRV_CTRL[RDU_GSWR_PORTS]);

// The port number travels in the pointer value itself; the pointer is never dereferenced.
DWORD gswr_task(void* ptr) { return nport_task(gswr_drv, static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr))); }

// The panel hook and both refresh times are given as functions, so they are looked up when asked
// for and follow later changes to names_hooks and names_time.
const UMD_SERVER_CONFIG gswr_server_config = {
    .tag = "rdu_gswr",
    .upper_tag = "RDU_GSWR",
    .model = RDU_GSWR_MODEL,
    .panel = []() -> UMD_SERVER_PANEL { return names_hooks.zez_data_event; },
    .debug_lines = gswr_debug_lines,
    .callback = rdu_gswr_PortCallback,
    .change_fnc = rdu_gswr_change_fnc,
    .dump_head = [](WORD port, SDVIDX) { rdu_gswr::print_message(port, "TX1"); },
    .srvport_events = true,
    .closed_client_device = 0xFFFF,
    .first_refresh_ms = []() -> DWORD { return names_ms(kGswrFirstClientRefreshMs); },
    .refresh_ms = []() -> DWORD { return names_ms(kGswrClientRefreshMs); },
    .banner = nullptr,
    .banner_size = 0,
    .admit_device = nullptr,
    .dump_bytes = nullptr,
};
UMD_SERVER& gswr_server = *new UMD_SERVER(gswr_server_config);

BOOL gswr_port_setup(WORD port) {
  if (port >= RDU_GSWR_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  // The driver lock is held from the in_use test to the end, so the block tested is the one whose
  // name and IP port are opened. nsrv_led_open takes the port lock inside it, which sets the
  // order: driver lock first, then port lock.
  NsrvDriverLock driver(gswr_drv);
  const NSRV_CTRL& c = gswr_drv.ctrl[port];
  if (!c.in_use) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  if (!umd_server_open(gswr_server, port, c.ip_port, c.port_name)) return FALSE;
  // Reached only when the server is open, so a failed open registers no LED.
  nsrv_led_open(gswr_drv, port);
  return TRUE;
}

// The port's LED: a server link of model 130 on logical port 0, named by the port.
WORD gswr_led_register(WORD port) {
  return _comled_register5(RDU_GSWR_MODEL, 0, NSRV_LED_REGISTER_MS, 0, 0, gswr_drv.ctrl[port].port_name, __FILE__,
                           __LINE__);
}

void gswr_standby(WORD port) {
  // The close is given the port's name and IP port, so the control block must still hold them at
  // this point; the same goes for gswr_port_close.
  umd_server_close(gswr_server, port, gswr_drv.ctrl[port].port_name, gswr_drv.ctrl[port].ip_port, true);
}

void gswr_port_close(WORD port) {
  umd_server_close(gswr_server, port, gswr_drv.ctrl[port].port_name, gswr_drv.ctrl[port].ip_port, true);
}

// UIPDEVT_NEW_SRVPORT for a server port made at a device's set-up.
void gswr_port_created(WORD port, SDVIDX index) {
  const DWORD values[6] = {RDU_GSWR_MODEL, index, 0xFFFFFFFF, 0, 0, 256};
  // The count of 6 must match the size of the values array.
  names_hooks.zez_data_event(0, UMD_SERVER_UIPDEVT_NEW_SRVPORT, __LINE__, gswr_drv.ctrl[port].port_name, nullptr, 6,
                             values);
}

// Word 3: the device's own IP port.
void gswr_registered(WORD, SDVIDX index) { statdev_info_set(index, 3, statdev_get_ipport(index)); }

void gswr_loop_start(WORD port) { umd_server_loop_start(gswr_server, port); }

void gswr_pass_begin(WORD port) { umd_server_discard_input(gswr_server, port); }

bool gswr_pass_step(WORD port, DWORD elapsed_ms) {
  const NSRV_CTRL& c = gswr_drv.ctrl[port];
  // The result goes back to the frame, where TRUE asks for a refresh of every device.
  return umd_server_admit(gswr_server, port, c.port_name, c.ip_port, elapsed_ms);
}

// Sends one device's name to the port's clients: copy the text, build the frame, put it in the
// port's buffer, send. If the index has no record, the text stays empty and a 25-byte frame with
// an empty name still goes out.
void gswr_slot(WORD port, SDVIDX index) {
  NSRV_CTRL& c = gswr_drv.ctrl[port];
  char text[kGswrNameMax + 1] = "";
  {
    // The record is read only inside this block, so building and sending the frame, which may wait
    // on clients, work on the local copy.
    STATDEV_READ(r, index);
    if (r.sd != nullptr) {
      const size_t n = strnlen(r.sd->text[1], kGswrNameMax);
      memcpy(text, r.sd->text[1], n);
      text[n] = '\0';
    }
  }
  BYTE frame[RDU_GSWR_FRAME_MAX];
  // The buffer fits the longest name, 25 + 299 = 324 bytes, so the length is not 0 here.
  const UINT length = gswr_name_tx2(text, frame, sizeof frame);
  umd_buffer_write(&c.net, frame, static_cast<int>(length));
  umd_server_send(gswr_server, port, &c.net, index, 0xFFFF, c.port_name, c.ip_port, NSRV_SEND_TIMEOUT_MS);
  // Clients are counted after the send, so the LED is not renewed when none is left.
  if (umd_server_clients_no(gswr_server, port) > 0) nsrv_led_update(gswr_drv, port, NSRV_LED_MS);
}

}  // namespace

// ---- Name frame ----

UINT gswr_name_tx2(const char* text, BYTE* out, UINT buflen) {
  // A longer text is cut at 299 characters, not refused.
  const size_t name = strnlen(text, kGswrNameMax);
  // The 25 fixed bytes are 10 of head, 12 of tail, 2 check digits and the end byte. A change to
  // head or tail must change this number too, as it is the only guard on the writes below.
  const UINT length = static_cast<UINT>(25 + name);
  if (length > buflen) return 0;
  // The escape \x01 ends at N because N is no hex digit; a digit or a letter A to F in its place
  // would become part of the escape.
  static const char head[] = "\x01N0NQ\tS\t1\t";
  static const char tail[] = "\tN\t00000001\t";
  UINT at = 0;
  memcpy(out + at, head, sizeof head - 1);
  at += sizeof head - 1;
  memcpy(out + at, text, name);
  at += static_cast<UINT>(name);
  memcpy(out + at, tail, sizeof tail - 1);
  at += sizeof tail - 1;
  BYTE sum = 0;
  // The sum starts at index 1, leaving out the leading 0x01, and takes in the tabs. It wraps at
  // 256.
  for (UINT i = 1; i < at; ++i) sum = static_cast<BYTE>(sum + out[i]);
  // The check byte brings the sum to 0 modulo 256. For an empty name the bytes add up to 934,
  // which is 0xA6 modulo 256, so the check is 0x5A and goes out as the characters "5A". A sum of 0
  // gives 0x100, which the cast turns into "00".
  const BYTE check = static_cast<BYTE>(0x100 - sum);
  out[at++] = static_cast<BYTE>(kGswrHex[check >> 4]);
  out[at++] = static_cast<BYTE>(kGswrHex[check & 0x0F]);
  // The end byte follows the check digits and is not part of the sum.
  out[at++] = 0x02;
  return at;
}

// ---- Driver-table operations ----

BOOL rdu_gswr_init() { return nport_init(gswr_drv); }

BOOL rdu_gswr_setup(LPORT, DWORD device_address1, DWORD, const char*, WORD device_model, DEVIDX index, BOOL) {
  // Tested ahead of the frame's own range check, because all-ones must return FALSE, while another
  // ID above 255, such as 300, is refused there with TRUE.
  if (device_address1 == 0xFFFFFFFF) {
    REPORT_ERROR(RPT_WARNING, "Invalid IP address - setup ignored");
    return FALSE;
  }
  return nport_setup(gswr_drv, index, device_model, device_address1);
}

BOOL rdu_gswr_remove(LPORT, DEVIDX index, BOOL) {
  // This only queues the request, so the port may still hold the device when the call returns.
  nport_remove_request(gswr_drv, index);
  return TRUE;
}

// The arguments are ignored: the wake-up covers the whole driver, not one device.
void rdu_gswr_change_fnc(LPORT, UNIT_TYPE, MEMIDX) { nport_change_fnc(gswr_drv); }
void rdu_gswr_change_post(SDVIDX index) { nport_change_post(gswr_drv, index); }
WORD rdu_gswr_get_port(SDVIDX index) { return nport_get_port(gswr_drv, index); }

// ---- TCP layer ----

void rdu_gswr_PortCallback(WORD socket, WORD event_code) { umd_server_accept(gswr_server, socket, event_code); }

// ---- Inspection ----

WORD rdu_gswr_port_of(const char* port_name) { return nport_port_of(gswr_drv, port_name); }
TASKHDL rdu_gswr_task_no(WORD port) { return nport_task_no(gswr_drv, port); }
WORD rdu_gswr_server_handle(WORD port) { return umd_server_handle(gswr_server, port); }
WORD rdu_gswr_led_handle(WORD port) { return nsrv_led_handle(gswr_drv, port); }
// Gives 0 for a port out of range, where indexing ctrl would read past its RDU_GSWR_PORTS blocks.
WORD rdu_gswr_listen_port(WORD port) { return port < RDU_GSWR_PORTS ? gswr_drv.ctrl[port].ip_port : 0; }
WORD rdu_gswr_client_count(WORD port) { return umd_server_client_count(gswr_server, port); }
WORD rdu_gswr_pending_count(WORD port) { return umd_server_pending_count(gswr_server, port); }
BOOL rdu_gswr_new_devices_done(WORD port) { return nport_new_devices_done(gswr_drv, port) ? TRUE : FALSE; }
size_t rdu_gswr_remove_free_count() { return nport_remove_free_count(gswr_drv); }

const DRIVER_DESC rdu_gswr_driver = {
    .name = "GSWR",
    .eval_form = SD_EVAL_TALLY,
    .change_post = rdu_gswr_change_post,
    .takes_direct_text = TRUE,
};
