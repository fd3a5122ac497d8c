// The EQX router driver (see quartze.h).
#include "drivers/iprouter/quartze.h"

#include <strings.h>

#include <cstring>

#include "drivers/iprouter/iprouter_hooks.h"
#include "drivers/iprouter/quartzmsg.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/variable.h"

QUARTZE_PORT_STATE quartze_state[QUARTZE_PORTS] = {};
volatile DWORD quartze_response_timeout = 250;

namespace {

constexpr MEMIDX QUARTZE_NONE = 0xFFFF;
constexpr WORD NODE = 56;
constexpr LONG INACTIVE_SLEEP_MS = 500;
constexpr LONG QUARTZE_TAKE_MS = 500;
constexpr WORD QUARTZE_LEVEL_TEXT_SIZE = 40;
constexpr WORD QUARTZE_TX_SIZE = 40;
constexpr WORD QUARTZE_NAME_SIZE = 24;
constexpr WORD QUARTZE_PARAM_FIELD = 101;

QUARTZE_PORT_STATE& quartze_ext(const IPR_PORT& port) { return quartze_state[port.port % QUARTZE_PORTS]; }
BOOL quartze_simulate() { return debug_flag[IPR_FLAG_SIMULATE]; }
BOOL verbose(WORD bits) { return iprframe_debug() && (debug_output_verbosity & bits); }

// "%03d[%c]": the router's number and the level letter.
void quartze_device_name(char* buffer, WORD number, char letter) {
  MySnprintf(buffer, QUARTZE_NAME_SIZE, "%03u[%c]", static_cast<unsigned>(number), letter);
}

LONG poll_period(const IPR_PORT& port) {
  return quartze_ext(port).startup_timer > 0 ? QUARTZE_STARTUP_POLL_MS : QUARTZE_POLL_MS;
}

void quartze_arm_response(IPR_PORT& port) {
  port.response_timer = static_cast<LONG>(quartze_response_timeout);
  exec_elapsed_time(&port.response_timer_gtick);
}

void query_done(IPR_PORT& port) {
  port.request_type = RQT_NULL;
  port.request_timer = poll_period(port);
  exec_elapsed_time(&port.request_timer_gtick);
  port.response_timer = 0;
  exec_elapsed_time(&port.response_timer_gtick);
}

void send_query(IPR_PORT& port, BOOL output, WORD number, WORD level) {
  char text[QUARTZE_TX_SIZE];
  const int n = output ? MySnprintf(text, sizeof text, ".I%c%u\r", quartz_level_letter(level), static_cast<unsigned>(number))
                       : MySnprintf(text, sizeof text, ".RS%u\r", static_cast<unsigned>(number));
  if (iprframe_send(port, text, static_cast<WORD>(n)) != COMERR_OK) port.boolSwitchSocket = TRUE;
  quartze_arm_response(port);
  port.request_type = output ? RQT_OUTPUT : RQT_INPUT;
  port.request_io = number;
  port.request_lvl = level;
}

// ---- Received lines ----

WORD status_line(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length) {
  QUARTZ_STATUS s = {};
  if (!quartz_status_parse(ring, pos, length, &s)) return 0;
  for (WORD l = 0; l < s.letter_count; ++l) {
    char output_name[QUARTZE_NAME_SIZE];
    char input_name[QUARTZE_NAME_SIZE];
    quartze_device_name(output_name, s.output, s.letters[l]);
    quartze_device_name(input_name, s.input, s.letters[l]);
    if (verbose(0x2)) dbg_printf("\nQTZE[%02d] stsupd %s,%s parsed:%u ", port.port, output_name, input_name, length);
    const MEMIDX output = get_router_output_index(port.router_index, output_name, 1);
    if (output != QUARTZE_NONE) iprframe_output_report(port, output, input_name);
  }
  if (port.request_type == RQT_OUTPUT && port.request_io == s.output) query_done(port);
  return IPR_RX_STATUS;
}

// A name line: the name on every level in use (all 8 while simulating).
WORD name_line(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length, BOOL output) {
  if (output && port.request_type != RQT_OUTPUT && !quartze_simulate()) return IPR_RX_NOLABEL;
  BOOL has_number = FALSE;
  WORD number = 0;
  char name[QUARTZ_NAME_MAX + 1];
  if (!quartz_name_parse(ring, pos, length, FALSE, &has_number, &number, name)) return IPR_RX_NOLABEL;
  const WORD n = static_cast<WORD>(strlen(name));
  const WORD levels = quartze_simulate() ? 0xFF : port.level_defined;
  for (WORD level = 0; level < QUARTZ_LEVELS; ++level) {
    if (!(levels & (1u << level))) continue;
    char device[QUARTZE_NAME_SIZE];
    quartze_device_name(device, number, quartz_level_letter(level));
    const MEMIDX io = output ? get_router_output_index(port.router_index, device, 1)
                             : get_router_input_index(port.router_index, device, 1);
    if (io == QUARTZE_NONE) continue;
    if (output)
      set_router_output_label_conditionally(io, name, n, name, n);
    else
      set_router_input_label_conditionally(io, name, n, name, n);
    iprouter_hooks._vidiru_IO_name_update(output, port.router_index, io, name, n, name, n, __FILE__, __LINE__);
  }
  return output ? IPR_RX_OLABEL : IPR_RX_ILABEL;
}

// ".P": every input of the router is asked for its name again.
void refresh_all_input_names(IPR_PORT& port) {
  if (port.iplist_handle >= IPR_NOT_REGISTERED) return;
  for (MEMIDX input = router_input_list_scan(port.iplist_handle, port.router_index, TRUE); input != QUARTZE_NONE;
       input = router_input_list_scan(port.iplist_handle, port.router_index, FALSE)) {
    if (router_input_info_get(input, 4, nullptr) != 0) continue;  // already waiting
    iprframe_queue_new_io(port, FALSE, input);
  }
}

// ---- Frame hooks ----

void quartze_rx_start(IPR_PORT&) {}

// Number and level index of an output or input, cached in its info words 0-2.
BOOL quartze_io_number(IPR_PORT& port, BOOL output, MEMIDX io, WORD* number, WORD* level) {
  if ((output ? router_output_info_get(io, 0, nullptr) : router_input_info_get(io, 0, nullptr)) == 1) {
    *number = output ? router_output_info_get(io, 1, nullptr) : router_input_info_get(io, 1, nullptr);
    *level = output ? router_output_info_get(io, 2, nullptr) : router_input_info_get(io, 2, nullptr);
    return TRUE;
  }
  char level_text[QUARTZE_LEVEL_TEXT_SIZE] = "";
  WORD n = 0xFFFF;
  const BOOL found =
      output ? get_router_numeric_output_and_levelname(port.router_index, io, 1, &n, level_text, sizeof level_text)
             : get_router_numeric_input_and_levelname(port.router_index, io, 1, &n, level_text, sizeof level_text);
  if (!found || n == 0xFFFF || !level_text[0]) {
    REPORT_ERROR(RPT_WARNING, "quartz bus non-numeric or missing level");
    return FALSE;
  }
  const int index = quartz_level_index(static_cast<BYTE>(level_text[0]));
  if (index < 0) {
    if (output) REPORT_ERROR(RPT_WARNING, "quartz bus level (V,A-G) invalid ");
    return FALSE;
  }
  auto set = output ? router_output_info_set : router_input_info_set;
  set(io, 0, 1);
  set(io, 1, n);
  set(io, 2, static_cast<WORD>(index));
  *number = n;
  *level = static_cast<WORD>(index);
  return TRUE;
}

void quartze_query_new(IPR_PORT& port, BOOL output, WORD number, WORD level) {
  if (iprframe_debug())
    dbg_printf("\nQTZE: query new %s %03d[%c] ", output ? "bus" : "inp", number, quartz_level_letter(level));
  send_query(port, output, number, level);
}

// Even polls (counted before this one) ask for the next input's name, odd ones for the
// next output's status.
void quartze_poll(IPR_PORT& port) {
  const BOOL output = ((port.tx_cycle - 1u) & 1u) != 0;
  const WORD handle = output ? port.oplist_handle : port.iplist_handle;
  const MEMIDX io = handle >= IPR_NOT_REGISTERED ? QUARTZE_NONE
                    : output                    ? router_output_next(handle, port.router_index)
                                                : router_input_next(handle, port.router_index);
  if (io == QUARTZE_NONE) {
    REPORT_ERROR(RPT_INFO, output ? "No dest defined on QUARTZ port" : "No input defined on QUARTZ port");
    return;
  }
  WORD number = 0;
  WORD level = 0;
  if (quartze_io_number(port, output, io, &number, &level)) send_query(port, output, number, level);
}

// Sends the take and keeps the driver's own response time-out; FALSE so that the frame
// adds none of its own.
BOOL quartze_take(IPR_PORT& port, MEMIDX output_index, WORD num_input, const MEMIDX* input_list) {
  if (num_input == 0 || !input_list) return FALSE;
  char level_text[10] = "";
  WORD output = 0xFFFF;
  WORD input = 0xFFFF;
  if (!get_router_numeric_output_and_levelname(port.router_index, output_index, 1, &output, level_text,
                                               sizeof level_text) ||
      output == 0xFFFF || !level_text[0])
    return FALSE;
  if (!get_router_numeric_input_and_levelname(port.router_index, input_list[0], 1, &input, nullptr, 0) ||
      input == 0xFFFF)
    return FALSE;
  char letter = level_text[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  char text[QUARTZE_TX_SIZE];
  const int n = MySnprintf(text, sizeof text, ".S%c%u,%u\r", letter, static_cast<unsigned>(output),
                           static_cast<unsigned>(input));
  if (iprframe_send(port, text, static_cast<WORD>(n)) != COMERR_OK) port.boolSwitchSocket = TRUE;
  port.take_event = TRUE;
  quartze_arm_response(port);
  port.request_timer = QUARTZE_POLL_MS;
  exec_elapsed_time(&port.request_timer_gtick);
  return FALSE;
}

void quartze_set_ports(IPR_PORT& port, const char* format) {
  const WORD given = iprframe_ports_from_format(port, format);
  if (iprframe_debug()) dbg_printf("\nQuartzE setup failed=%d ", given);
  if (!given) iprframe_ports_from_router_variables(port);
}

// The frame's transmit check, with the start-up period's 40 ms polls.
BOOL quartze_tx_check(IPR_PORT& port) {
  QUARTZE_PORT_STATE& e = quartze_ext(port);
  if (e.startup_timer > 0) {
    e.startup_timer -= exec_elapsed_time(&e.startup_timer_gtick);
    if (e.startup_timer <= 0) e.startup_timer = 0;
  }
  const BOOL result = iprframe_tx_request_check(port);
  if (e.startup_timer > 0 && port.request_timer == QUARTZE_POLL_MS) port.request_timer = QUARTZE_STARTUP_POLL_MS;
  return result;
}

void quartze_driver_take_event(COMTAKE_EVENT event, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                MEMIDX* input_list) {
  iprframe_take_event(quartze_ports, event, router_index, output_index, num_input, input_list);
}

void start_period(IPR_PORT& port) {
  QUARTZE_PORT_STATE& e = quartze_ext(port);
  e.startup_timer = QUARTZE_STARTUP_MS;
  exec_elapsed_time(&e.startup_timer_gtick);
}

}  // namespace

const IPR_DRIVER quartze_driver = {
    .name = "QUARTZE",
    .watchdog_name = "quartze",
    .model = RM_QUARTZE,
    .ports = QUARTZE_PORTS,
    .ring_size = 4096,
    .overflow_level = 4096,
    .default_ip_port = QUARTZE_IP_PORT,
    .line_ends = "\r\n",
    .crlf_one_end = FALSE,
    .poll_ms = QUARTZE_POLL_MS,
    .response_ms = 250,
    .reset_ms = 5000,
    .take_timeout_ms = QUARTZE_TAKE_MS,
    .led_timeout_ms = 6000,
    .take_event = quartze_driver_take_event,
    .rx_start = quartze_rx_start,
    .rx_line = quartze_rx_message_process,
    .io_number = quartze_io_number,
    .query_new = quartze_query_new,
    .poll = quartze_poll,
    .take = quartze_take,
    .set_ports = quartze_set_ports,
    .drain_ms = 0,
    .outputs_only = FALSE,
    .keeps_response = FALSE,
    .tx_check = quartze_tx_check,
    .reset = nullptr,
    .normal = nullptr,
    .scan = nullptr,
    .io_event = nullptr,
    .inactive = quartze_inactive_check,
};

IPR_DRIVER_STATE quartze_ports = {.driver = &quartze_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                                  .initialised = FALSE};

BOOL quartze_init() { return iprframe_init(quartze_ports); }

BOOL quartze_setup(LPORT, DWORD device_address1, DWORD device_address2, const char* format, WORD, DEVIDX device_index,
                   BOOL) {
  return iprframe_setup(quartze_ports, device_address1, device_address2, format, static_cast<MEMIDX>(device_index));
}

BOOL quartze_remove(LPORT, DEVIDX device_index, BOOL) {
  const IPR_PORT* p = iprframe_port_of_router(quartze_ports, static_cast<MEMIDX>(device_index));
  const WORD index = p ? p->port : 0xFFFF;
  const BOOL result = iprframe_remove(quartze_ports, static_cast<MEMIDX>(device_index));
  // The next router of the record starts its own start-up period.
  if (index < QUARTZE_PORTS) quartze_state[index] = {};
  return result;
}

BOOL quartze_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  if (router_info_get(router_index, 0, nullptr) == 0) {
    REPORT_ERROR(RPT_SOFTWARE, "QuartzE I/O referenced before port set up ");
    return FALSE;
  }
  return iprframe_init_fnc(quartze_ports, physical_port, router_index, io_index, io_event);
}

void quartze_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, MEMIDX* input_list) {
  quartze_driver_take_event(event, logical_port, router_index, output_index, num_input, input_list);
}

void quartze_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  if (type != SV_QUARTZE_PARAM || !str || !str[0]) return;
  const char* at = str;
  for (;;) {
    char name[QUARTZE_PARAM_FIELD] = "";
    char value[QUARTZE_PARAM_FIELD] = "";
    int used = 0;
    const UINT got = my_sscanf(at, "%100s=%100s;%n", name, value, &used);
    if (got < 2) break;
    if (strcasecmp(name, "TxRespTMO") == 0 || strcasecmp(name, "tx_resp_tmo") == 0) {
      const DWORD ms = str_numeric(value) ? n_atol(value, QUARTZE_PARAM_FIELD) : 0;
      if (ms != 0) quartze_response_timeout = ms;
      glbvar_printf("_READVAR_EQX_RESPTMO", "%d", static_cast<int>(quartze_response_timeout));
    }
    if (got < 3 || used <= 0) break;  // the last pair without its ";"
    at += used;
  }
}

WORD quartze_rx_message_process(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length) {
  if (length < 2 || rb_byte(ring, pos) != '.') return 0;  // a lone line end, or no message
  switch (rb_byte(ring, pos + 1)) {
    case '#':
      if (length < 4 || rb_memcmp(ring, pos + 1, "#01", 3) != 0) return 0;
      iprframe_led_active(port);
      if (verbose(0x2)) dbg_printf("\nQTZE[%02d] heartbeat", port.port);
      return QUARTZE_RX_HEARTBEAT;
    case 'A':
    case 'U': {
      if (iprframe_debug()) dbg_printf("\nQTZE[%02d] stsupd ", port.port);
      const WORD result = status_line(port, ring, pos + 2, length - 2);
      iprframe_led_active(port);
      return result;
    }
    case 'E':
      if (iprframe_debug()) dbg_printf("\nQTZE[%02d] error return", port.port);
      return QUARTZE_RX_ERROR;
    case 'P':
    case 'p':
      refresh_all_input_names(port);
      return 0;
    case 'R': {
      if (length < 4 || rb_byte(ring, pos + 2) != 'A') return 0;
      const BYTE kind = rb_byte(ring, pos + 3);
      if (kind == 'S') {
        const WORD result = name_line(port, ring, pos + 4, length - 4, FALSE);
        iprframe_led_active(port);
        return result;
      }
      if (kind == 'D') {
        iprframe_led_active(port);
        return name_line(port, ring, pos + 4, length - 4, TRUE);
      }
      return 0;
    }
    default:
      return 0;
  }
}

BOOL quartze_inactive_check(IPR_PORT& port) {
  QUARTZE_PORT_STATE& e = quartze_ext(port);
  if (!e.started) {
    e.started = TRUE;
    start_period(port);
  }
  if (!iprouter_hooks.xover_local_active(NODE)) {
    port.task_state = TSKS_INACTIVE;
    iprframe_pause(INACTIVE_SLEEP_MS);
    return TRUE;
  }
  if (port.task_state != TSKS_INACTIVE) return FALSE;
  // Active again: a new start-up period from a fresh connection.
  start_period(port);
  rb_clear(port.rx_ctrl);
  port.task_state = TSKS_RESET;
  port.reset_timer = 0;
  exec_elapsed_time(&port.reset_timer_gtick);
  return TRUE;
}
