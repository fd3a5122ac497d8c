// Tally logger server: its server port on the named-port frame (names_srvport.cpp),
// its listener and hosts on umd_server.cpp, the lines, the output-format variable and
// the driver's entry points. See rdu_logger_s.h.
#include "drivers/names/rdu_logger_s.h"

#include <strings.h>

#include "comm/comled.h"
#include "comm/comm_class.h"
#include "drivers/names/logger_line.h"
#include "drivers/names/names_hooks.h"
#include "drivers/names/names_srvport.h"
#include "drivers/names/names_time.h"
#include "drivers/umd/umd_server.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_update.h"

// Serves log lines to connected hosts by plugging hooks into two shared layers: lsv_config
// describes the driver to the named-port frame, lsv_server_config describes it to the TCP server.
// Set-up, removal and evaluation requests pass straight to the frame, whose task is given the lsv_
// functions to open, run and close the port. A change post stamps the device and queues it; the
// output hook later formats its line and sends it to the hosts. The system variable handler
// changes this format word while lines are being built, which is why it is atomic.
std::atomic<DWORD> rdu_logger_s_output_format{7};

namespace rdu_logger_s {

// The dump of sent bytes: "\nRDU_LOGGER[port] tag:", then each byte (print_bytes): a
// TAB as a blank, other control bytes and those from 0x80 on as "{hh}".
void print_message(WORD port, const char* tag) { dbg_printf("\nRDU_LOGGER[%d] %s:", port, tag); }
void print_bytes(const BYTE* bytes, int length) {
  for (int i = 0; i < length; ++i) {
    const BYTE b = bytes[i];
    // TAB is tested first because it is also below 0x20 and would otherwise print as {09}; a CR
    // prints as {0d}.
    if (b == '\t')
      dbg_printf(" ");
    else if (b < 0x20 || b >= 0x80)
      dbg_printf("{%02x}", b);
    else
      dbg_printf("%c", b);
  }
}

}  // namespace rdu_logger_s

namespace {

constexpr DWORD kLsvFirstClientRefreshMs = 15000;
constexpr DWORD kLsvClientRefreshMs = 5000;
constexpr WORD kLsvWordIpPort = 7;
constexpr size_t kLsvItemSize = 100;  // "%100s": items of up to 99 characters

bool lsv_debug_lines() { return debug_flag[19] != FALSE; }

// The device whose line the task sent last: the device value of an admitted host's
// front-panel event (0xFFFF before the task's first line).
std::atomic<DWORD> lsv_last_logged{0xFFFF};

// Declared ahead because lsv_config needs the addresses of these hooks, while their bodies use
// lsv_drv, which is built from lsv_config.
BOOL lsv_port_setup(WORD port);
void lsv_standby(WORD port);
void lsv_port_close(WORD port);
void lsv_loop_start(WORD port);
bool lsv_pass_step(WORD port, DWORD elapsed_ms);
void lsv_registered(WORD port, SDVIDX index);
WORD lsv_led_register(WORD port);
COMERR lsv_output(WORD port, SDVIDX index);
void lsv_refresh_device(WORD port, SDVIDX index);
DWORD lsv_task(void* ptr);

constexpr UNIT_SDV lsv_unit = nport_unit([](SDVIDX index) -> WORD { return rdu_logger_s_get_port(index); });

// The frame keeps its marker, node and port in words 4, 6 and 8; word 7 is filled by
// lsv_registered, so the frame's words must stay clear of it. A null entry in ops is a step for
// which this driver supplies no function.
const NSRV_CONFIG lsv_config = {
    .names = {.tag = "RDU_LOGGER",
              .default_port_name = "RDU_LOGGER~",
              .lock_name = "rdu_loggers",
              .port_lock_name = "rdu_logger_sport",
              .too_many_ports = "Too many RDU_LOGGER ports Installed ",
              .other_sdv_port = "RDU_LOGGER device of another status-device port - setup ignored",
              .startup_done = "\nrdu_logger_s_ startup done, sending IDs... "},
    .id_out_of_range = "",
    .model = RM_RDU_LOGSRV,
    .marker = RDU_LOGGER_S_MARKER,
    .words = {.marker = 4, .port = 8, .node = 6},
    .ports = RDU_LOGGER_S_PORTS,
    .max_id = 0xFFFF,
    .too_many_result = TRUE,
    .ip_port_of = [](SDVIDX index) -> WORD { return comm_get_device_ipport(RM_RDU_LOGSRV, index); },
    .new_devices = false,
    .evaluate_all = false,
    .sdr_update = NSRV_SDR_UPDATE::NONE,
    .startup_step_ms = 500,
    .debug_lines = lsv_debug_lines,
    .unit = &lsv_unit,
    .task = lsv_task,
    .ops = {.port_setup = lsv_port_setup,
            .standby = lsv_standby,
            .port_close = lsv_port_close,
            .port_created = nullptr,
            .loop_start = lsv_loop_start,
            .pass_begin = nullptr,
            .pass_step = lsv_pass_step,
            .slot = nullptr,
            .led_register = lsv_led_register,
            .registered = lsv_registered,
            .output = lsv_output,
            .change_post = rdu_logger_s_change_post,
            .refresh_device = lsv_refresh_device},
};

// Must stay below lsv_config, as objects in one source file are initialised in the order they are
// defined. The driver and its port records are not deleted, so a task still running at program end
// keeps valid data.
NSRV_DRIVER& lsv_drv = *new NSRV_DRIVER(lsv_config, new NSRV_CTRL[RDU_LOGGER_S_PORTS]);

// The pointer is not an address but the port number itself, so port 0 arrives as a null pointer
// and must not be taken for a missing argument.
DWORD lsv_task(void* ptr) { return nport_task(lsv_drv, static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr))); }

// The panel hook, the refresh times and the last logged device are given as functions, so their
// values are read when the server asks and not once at program start. A panel hook installed later
// is therefore still found. The banner length comes from sizeof, which is right just as long as
// the banner is an array and not a pointer.
const UMD_SERVER_CONFIG lsv_server_config = {
    .tag = "rdu_logger_s",
    .upper_tag = "RDU_LOGGER",
    .model = RM_RDU_LOGSRV,
    .panel = []() -> UMD_SERVER_PANEL { return names_hooks.zez_data_event; },
    .debug_lines = lsv_debug_lines,
    .callback = rdu_logger_s_PortCallback,
    .change_fnc = rdu_logger_s_change_fnc,
    .dump_head = [](WORD port, SDVIDX) { rdu_logger_s::print_message(port, "TX"); },
    .srvport_events = true,
    .closed_client_device = 0xFFFF,
    .first_refresh_ms = []() -> DWORD { return names_ms(kLsvFirstClientRefreshMs); },
    .refresh_ms = []() -> DWORD { return names_ms(kLsvClientRefreshMs); },
    .banner = logger_server_banner,
    .banner_size = sizeof logger_server_banner,
    .admit_device = [](WORD) -> DWORD { return lsv_last_logged.load(); },
    .dump_bytes = rdu_logger_s::print_bytes,
};
UMD_SERVER& lsv_server = *new UMD_SERVER(lsv_server_config);

// Opening, closing, admitting and sending all get the port number from here, so they agree on the
// same listener.
WORD lsv_listen_port(WORD port) { return umd_server_listen_port(lsv_drv.ctrl[port].ip_port); }

BOOL lsv_port_setup(WORD port) {
  if (port >= RDU_LOGGER_S_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  // Held from the in_use test to the end, so the port cannot be taken away under the driver lock
  // while its server is being opened.
  NsrvDriverLock driver(lsv_drv);
  const NSRV_CTRL& c = lsv_drv.ctrl[port];
  if (!c.in_use) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  // The listener comes first: if it cannot be opened, the function returns FALSE and no LED is
  // opened for a port that serves nobody.
  if (!umd_server_open(lsv_server, port, lsv_listen_port(port), c.port_name)) return FALSE;
  nsrv_led_open(lsv_drv, port);
  return TRUE;
}

// The port's LED: a server link of model 137 on logical port 0, named by the port,
// with the status-device port of the device that made the port.
WORD lsv_led_register(WORD port) {
  const NSRV_CTRL& c = lsv_drv.ctrl[port];
  // The mask clears the low 12 bits of the device index and keeps the part above them: 0x1234
  // becomes 0x1000.
  return _comled_register6(RM_RDU_LOGSRV, 0, NSRV_LED_REGISTER_MS, 0, 0, c.sdvalloc_port & ~DEVIDX{0x0FFF},
                           c.port_name, __FILE__, __LINE__);
}

// Closes the server just as lsv_port_close does. The port's own record is left as it is, and
// lsv_port_setup needs its in_use flag still set to open the port again.
void lsv_standby(WORD port) {
  umd_server_close(lsv_server, port, lsv_drv.ctrl[port].port_name, lsv_listen_port(port), true);
}

void lsv_port_close(WORD port) {
  umd_server_close(lsv_server, port, lsv_drv.ctrl[port].port_name, lsv_listen_port(port), true);
}

// The main loop of a new task: it has logged no device yet.
void lsv_loop_start(WORD port) {
  // Without this reset, a host admitted before the first line would be reported with a device
  // logged by an earlier task.
  lsv_last_logged = 0xFFFF;
  umd_server_loop_start(lsv_server, port);
}

// Hosts are admitted here, in a pass of the port's task; the TCP callback does no more than hand
// its event to umd_server_accept.
bool lsv_pass_step(WORD port, DWORD elapsed_ms) {
  return umd_server_admit(lsv_server, port, lsv_drv.ctrl[port].port_name, lsv_listen_port(port), elapsed_ms);
}

// Word 7: the IP port found at the device's set-up.
void lsv_registered(WORD, SDVIDX index) {
  statdev_info_set(index, kLsvWordIpPort, comm_get_device_ipport(RM_RDU_LOGSRV, index));
}

COMERR lsv_output(WORD port, SDVIDX index) { return rdu_logger_s_message_output(port, index, FALSE); }

// A refresh sends every device's line with the stamp of its last change; a device
// never stamped takes the present time once.
void lsv_refresh_device(WORD, SDVIDX index) {
  // Starts as true so that a device without a record is left alone instead of being stamped.
  bool stamped = true;
  {
    STATDEV_READ(r, index);
    if (r.sd != nullptr) stamped = r.sd->device_info.time.year != 0;
  }
  // Done after the inner block has ended the read access, since this call writes to the device
  // that was being read.
  if (!stamped) statdev_set_timestamp(index);
}

// One accepted setting: the format bits it turns on, those it turns off, and the text that
// confirms it. Separator=tab sets the tab bit, for instance, and separator=space clears it.
struct LsvItem {
  const char* item;
  DWORD set;
  DWORD clear;
  const char* confirmation;  // null: none
};
const LsvItem kLsvItems[] = {
    {"timestamp=on", LOGGER_FORMAT_STAMP, 0, "\nrdu_logs: timestamp is on"},
    {"timestamp=off", 0, LOGGER_FORMAT_STAMP, "\nrdu_logs: timestamp is off"},
    {"newline=cr", LOGGER_FORMAT_CR, 0, "\nrdu_logs: newline=cr"},
    {"newline=lf", LOGGER_FORMAT_LF, 0, "\nrdu_logs: newline=lf"},
    {"newline=crlf", LOGGER_FORMAT_CR | LOGGER_FORMAT_LF, 0, "\nrdu_logs: newline=crlf"},
    {"newline=lfcr", LOGGER_FORMAT_LF | LOGGER_FORMAT_CR2, 0, "\nrdu_logs: newline=lfcr"},
    {"newline=off", 0, LOGGER_FORMAT_CR | LOGGER_FORMAT_LF | LOGGER_FORMAT_CR2, "\nrdu_logs: newline=none"},
    {"newline=none", 0, LOGGER_FORMAT_CR | LOGGER_FORMAT_LF | LOGGER_FORMAT_CR2, "\nrdu_logs: newline=none"},
    {"separator=tab", LOGGER_FORMAT_TAB, 0, nullptr},
    {"separator=space", 0, LOGGER_FORMAT_TAB, nullptr},
};

void lsv_item_apply(const char* item) {
  for (const LsvItem& k : kLsvItems) {
    // The whole item must match, in upper or lower case; an item found nowhere in the table
    // changes nothing and is not reported.
    if (strcasecmp(item, k.item) != 0) continue;
    DWORD format = rdu_logger_s_output_format.load();
    // Bits named in neither mask survive, so settings add up: from 0, timestamp=on followed by
    // separator=tab leaves both the stamp and the tab bit set.
    format = (format | k.set) & ~k.clear;
    rdu_logger_s_output_format = format;
    // Debug flag 19 decides about the message alone; the new format is already stored by now.
    if (k.confirmation != nullptr && lsv_debug_lines()) dbg_printf("%s", k.confirmation);
    return;
  }
}

}  // namespace

// ---- Driver-table operations ----

BOOL rdu_logger_s_init() { return nport_init(lsv_drv); }

BOOL rdu_logger_s_setup(LPORT, DWORD device_address1, DWORD, const char*, WORD device_model, DEVIDX index, BOOL) {
  // All-ones is the one address refused here, whereas the client's set-up refuses 0 as well.
  if (device_address1 == 0xFFFFFFFF) {
    REPORT_ERROR(RPT_WARNING, "Invalid IP address - setup ignored");
    return FALSE;
  }
  return nport_setup(lsv_drv, index, device_model, device_address1);
}

BOOL rdu_logger_s_remove(LPORT, DEVIDX index, BOOL) {
  nport_remove_request(lsv_drv, index);
  return TRUE;
}

void rdu_logger_s_change_fnc(LPORT, UNIT_TYPE, MEMIDX) { nport_change_fnc(lsv_drv); }

// ---- Status-device core ----

void rdu_logger_s_change_post(SDVIDX index) {
  const WORD port = nport_get_port(lsv_drv, index);
  // Keeps a device without a valid port from indexing past the port records; it is neither stamped
  // nor queued.
  if (port >= RDU_LOGGER_S_PORTS) return;
  NSRV_CTRL& c = lsv_drv.ctrl[port];
  // Both sections cover the stamp and the queueing, so two posts cannot interleave between them.
  // They are recursive, so a callee on this thread may lock them again.
  std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
  std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
  statdev_set_timestamp(index);
  nport_change_post(lsv_drv, index);
}

BOOL rdu_logger_s_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD, SDVIDX index) {
  return nport_evaluation_request(lsv_drv, display_type, sd_type, index);
}

WORD rdu_logger_s_get_port(SDVIDX index) { return nport_get_port(lsv_drv, index); }

// ---- System variable ----

void rdu_logger_s_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  if (type != SV_RDULOGS_PARM || str == nullptr) return;
  const char* at = str;
  while (*at != '\0') {
    char item[kLsvItemSize] = "";
    // The count is written when the scan gets past the semicolon, so a value still at -1 shows
    // that no complete item was found.
    int used = -1;
    // An item counts only with its ";": without one (the text after the last item, or
    // an item too long for the buffer) the value ends.
    my_sscanf(at, "%100s;%n", item, &used);
    // Also guarantees progress, since each further round moves at least one character on. With
    // newline=cr;separator=tab; the first round uses 11 characters and the second 14. With
    // timestamp=on;newline=lf the first item takes effect and the second, lacking its semicolon,
    // does not.
    if (used <= 0) return;
    at += used;
    lsv_item_apply(item);
  }
}

// ---- TCP layer ----

void rdu_logger_s_PortCallback(WORD socket, WORD event_code) { umd_server_accept(lsv_server, socket, event_code); }

// ---- Output ----

COMERR rdu_logger_s_message_output(WORD port, SDVIDX index, BOOL) {
  if (port >= RDU_LOGGER_S_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return COMERR_OK;
  }
  char line[LOGGER_LINE_SIZE];
  // Built in a local buffer before the port lock is taken, so formatting does not hold up others
  // waiting for the port. The format is loaded once, so a change of the variable cannot affect
  // half a line.
  const WORD length = logger_line_of_device(rdu_logger_s_output_format.load(), index, line);
  NSRV_CTRL& c = lsv_drv.ctrl[port];
  // Covers the buffer write and the send together, which keeps the bytes of two lines apart in the
  // shared buffer.
  RwsPortLock lock(&lsv_drv.ctrl[port].port_rws);
  // Noted before the send and whatever its outcome, so a host admitted afterwards is reported with
  // this device even if the line did not get through.
  lsv_last_logged = index;
  umd_buffer_write(&c.net, reinterpret_cast<const BYTE*>(line), length);
  const COMERR rc = umd_server_send(lsv_server, port, &c.net, index, index, c.port_name, lsv_listen_port(port),
                                    RDU_LOGGER_S_SEND_TIMEOUT_MS);
  // The LED is refreshed just while at least one host is connected; a line sent to nobody leaves
  // it alone.
  if (umd_server_clients_no(lsv_server, port) > 0) nsrv_led_update(lsv_drv, port, NSRV_LED_MS);
  return rc;
}

// ---- Inspection ----

WORD rdu_logger_s_port_of(const char* port_name) { return nport_port_of(lsv_drv, port_name); }
TASKHDL rdu_logger_s_task_no() { return nport_task_no(lsv_drv, 0); }
WORD rdu_logger_s_server_handle() { return umd_server_handle(lsv_server, 0); }
WORD rdu_logger_s_led_handle() { return nsrv_led_handle(lsv_drv, 0); }
// The port number held in the record, not the one lsv_listen_port derives from it for the
// listener.
WORD rdu_logger_s_ip_port() { return lsv_drv.ctrl[0].ip_port; }
WORD rdu_logger_s_client_count() { return umd_server_client_count(lsv_server, 0); }
WORD rdu_logger_s_pending_count() { return umd_server_pending_count(lsv_server, 0); }
size_t rdu_logger_s_remove_free_count() { return nport_remove_free_count(lsv_drv); }
BOOL rdu_logger_s_changed() { return nport_changed_bit(lsv_drv, 0) ? TRUE : FALSE; }

const DRIVER_DESC rdu_logger_s_driver = {
    .name = "LOGSRV",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = rdu_logger_s_evaluation_request,
    .change_post = rdu_logger_s_change_post,
    .takes_direct_text = TRUE,
};
