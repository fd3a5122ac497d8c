// The Harris/Leitch Telnet router driver (see harrise.h).
#include "drivers/iprouter/harrise.h"

#include <cstring>

#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"

namespace {

constexpr MEMIDX HARRISE_NONE = 0xFFFF;
constexpr LONG LOGIN_RECEIVE_MS = 3000;
constexpr LONG HARRISE_NORMAL_RECEIVE_MS = 250;
constexpr LONG REPLY_MS = 5000;
constexpr LONG CADENCE_MS = 999;
constexpr UINT LINE_LIMIT = 8192;
constexpr DWORD HARRISE_NUMBER_MAX = 0xFFFF;
constexpr WORD HARRISE_TX_SIZE = 40;

constexpr char GREETING[] = "Welcome to LEITCH Telnet\n\n";
constexpr char LOGIN_PROMPT[] = "login: ";
constexpr char PASSWORD_PROMPT[] = "password: ";
constexpr char PASSWORD_ECHO[] = "***********";
constexpr char USER[] = "leitch\r";
constexpr char PASSWORD[] = "quornbexlat\r";
constexpr char ECHO_OFF[] = "T F\r";
constexpr char REPORTING_ON[] = "@ ?\r";

void harrise_send_text(IPR_PORT& port, const char* text) { iprframe_send(port, text, static_cast<WORD>(strlen(text))); }

int harrise_hex_value(BYTE c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Number and level of an output, cached in its info words 0-2 once read from its
// device name "%03d[%d]".
BOOL output_number(IPR_PORT& port, MEMIDX output, WORD* number, WORD* level) {
  if (router_output_info_get(output, 0, nullptr) == 1) {
    *number = router_output_info_get(output, 1, nullptr);
    *level = router_output_info_get(output, 2, nullptr);
    return TRUE;
  }
  if (!get_router_numeric_output_and_level(port.router_index, output, 1, number, level) || *number == 0xFFFF ||
      *level == 0 || *level > 16) {
    REPORT_ERROR(RPT_WARNING, "harris bus non-numeric or missing level");
    return FALSE;
  }
  router_output_info_set(output, 0, 1);
  router_output_info_set(output, 1, *number);
  router_output_info_set(output, 2, *level);
  return TRUE;
}

void harrise_status_query(IPR_PORT& port, WORD number, WORD level) {
  char text[HARRISE_TX_SIZE];
  const char* form = port.model == RM_HARRIS2E ? "@ X?%X%X\r" : "@ X^%X%X\r";
  if (port.model != RM_HARRIS2E && port.model != RM_HARRISIP) REPORT_ERROR(RPT_FATAL, "");
  const int n = MySnprintf(text, sizeof text, form, static_cast<unsigned>(level - 1), static_cast<unsigned>(number));
  // Armed before the query goes out (its answer can only come after), and only when no
  // answer is awaited: re-armed by every query, the time would never run out on a router
  // that has gone silent while the cycle keeps querying it once a second.
  if (port.request_response_timer <= 0) {
    port.request_response_timer = REPLY_MS;
    exec_elapsed_time(&port.request_response_timer_gtick);
  }
  iprframe_send(port, text, static_cast<WORD>(n));
}

// The next output of the port's cursor with a numeric device name; FALSE when none.
BOOL harrise_next_refresh_bus(IPR_PORT& port, WORD* number, WORD* level) {
  const MEMIDX output =
      port.oplist_handle < IPR_NOT_REGISTERED ? router_output_next(port.oplist_handle, port.router_index) : HARRISE_NONE;
  if (output == HARRISE_NONE) {
    REPORT_ERROR(RPT_INFO, "No dest defined on HARRIS port");
    return FALSE;
  }
  return output_number(port, output, number, level);
}

// Receives and drains while bytes keep coming (the first call empties the ring).
void drain(IPR_PORT& port) {
  UINT result = iprframe_message_receive(port, LOGIN_RECEIVE_MS, TRUE);
  while ((result & IPR_RX_BYTES) && port.run) result = iprframe_message_receive(port, LOGIN_RECEIVE_MS, FALSE);
}

// ---- Task states ----

// The login dialogue after the frame's part of the reset. A router that accepts the
// connection but shows no first prompt within the reset time ends the cycle here; the
// next one switches to the other connection.
void harrise_reset(IPR_PORT& port) {
  const IPR_DRIVER& d = *port.owner->driver;
  port.prompt_found = FALSE;
  port.request_response_timer = 0;
  port.ping_response_timer = 0;
  LONG stamp = 0;
  exec_elapsed_time(&stamp);
  LONG waited = 0;
  UINT result = iprframe_message_receive(port, LOGIN_RECEIVE_MS, TRUE);
  while (!(result & HARRISE_RX_PROMPT) && port.run) {
    if (result & HARRISE_RX_LOGIN) {
      if (iprframe_debug()) dbg_printf("\nResponding to Leitch login prompt ");
      harrise_send_text(port, USER);
    }
    if (result & HARRISE_RX_PASSWORD) {
      if (iprframe_debug()) dbg_printf("\nResponding to Leitch password prompt ");
      harrise_send_text(port, PASSWORD);
    }
    waited += exec_elapsed_time(&stamp);
    if (waited > d.reset_ms) {
      if (iprframe_debug()) dbg_printf("\nharrise: no prompt within %ld ms ", static_cast<long>(waited));
      return;
    }
    result = iprframe_message_receive(port, LOGIN_RECEIVE_MS, FALSE);
  }
  if (!port.run) return;
  if (iprframe_debug()) dbg_printf("\nHarris prompt found - turn echo off ");
  harrise_send_text(port, ECHO_OFF);
  drain(port);
  if (!port.run) return;
  if (iprframe_debug()) dbg_printf("\nHarris responses cleared - enable reporting ");
  harrise_send_text(port, REPORTING_ON);
  drain(port);
  if (iprframe_debug()) dbg_printf("\nHarris responses cleared - go to main task ");
  port.task_state = TSKS_NORMAL;
  port.tx_cycle = 0;
  port.transmit_timer = 0;
  exec_elapsed_time(&port.transmit_timer_gtick);
}

void harrise_normal(IPR_PORT& port) {
  iprframe_init_fnc_check(port);
  harrise_message_transmit(port);
  if (port.task_state != TSKS_NORMAL) return;
  UINT result = iprframe_message_receive(port, HARRISE_NORMAL_RECEIVE_MS, FALSE);
  while ((result & IPR_RX_LEFT) && (result & IPR_RX_BYTES) && port.run)
    result = iprframe_message_receive(port, HARRISE_NORMAL_RECEIVE_MS, FALSE);
}

// ---- Frame hooks ----

void harrise_rx_start(IPR_PORT&) {}

BOOL harrise_io_number(IPR_PORT& port, BOOL output, MEMIDX io, WORD* number, WORD* level) {
  return output ? output_number(port, io, number, level) : FALSE;
}
void harrise_query_new(IPR_PORT&, BOOL, WORD, WORD) {}
void harrise_poll(IPR_PORT&) {}

void harrise_set_ports(IPR_PORT& port, const char* format) {
  iprframe_ports_from_format(port, format);
}

BOOL harrise_take(IPR_PORT& port, MEMIDX output_index, WORD num_input, const MEMIDX* input_list) {
  if (iprframe_debug()) dbg_printf("\nHarrise take event ");
  if (num_input == 0 || !input_list) return FALSE;
  WORD output = 0;
  WORD output_level = 0;
  WORD input = 0;
  WORD level = 0;
  if (!get_router_numeric_output_and_level(port.router_index, output_index, 1, &output, &output_level)) return FALSE;
  if (!get_router_numeric_input_and_level(port.router_index, input_list[0], 1, &input, &level) || level == 0)
    return FALSE;
  char text[HARRISE_TX_SIZE];
  const int n = MySnprintf(text, sizeof text, "@ X:%X/%X,%X\r", static_cast<unsigned>(level - 1),
                           static_cast<unsigned>(output), static_cast<unsigned>(input));
  iprframe_send(port, text, static_cast<WORD>(n));
  return TRUE;
}

void harrise_driver_take_event(COMTAKE_EVENT event, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                MEMIDX* input_list) {
  iprframe_take_event(harrise_ports, event, router_index, output_index, num_input, input_list);
}

BOOL setup(DWORD address1, DWORD address2, const char* format, DEVIDX device_index, WORD model) {
  const MEMIDX router = static_cast<MEMIDX>(device_index);
  if (!iprframe_setup(harrise_ports, address1, address2, format, router)) return FALSE;
  if (IPR_PORT* p = iprframe_port_of_router(harrise_ports, router)) p->model = model;
  return TRUE;
}

// Length of `text` when it stands complete at `pos` among the `available` bytes; 0 when
// it does not; -1 when the bytes there are its beginning and the rest has not come.
int text_at(const IPR_RXBUF& ring, UINT pos, UINT available, const char* text) {
  const UINT n = static_cast<UINT>(strlen(text));
  const UINT have = available < n ? available : n;
  if (rb_memcmp(ring, pos, text, have) != 0) return 0;
  return have < n ? -1 : static_cast<int>(n);
}

}  // namespace

const IPR_DRIVER harrise_driver = {
    .name = "HARRIS",
    .watchdog_name = "harrise",
    .model = RM_HARRISIP,
    .ports = 8,
    .ring_size = 8192,
    .overflow_level = 4096,
    .default_ip_port = HARRISE_IP_PORT,
    .line_ends = "\r\n>",
    .crlf_one_end = FALSE,
    .poll_ms = 1000,
    .response_ms = REPLY_MS,
    .reset_ms = 5000,
    .take_timeout_ms = 1000,
    .led_timeout_ms = 6000,
    .take_event = harrise_driver_take_event,
    .rx_start = harrise_rx_start,
    .rx_line = harrise_process_message,
    .io_number = harrise_io_number,
    .query_new = harrise_query_new,
    .poll = harrise_poll,
    .take = harrise_take,
    .set_ports = harrise_set_ports,
    .drain_ms = LOGIN_RECEIVE_MS,
    .outputs_only = TRUE,
    .keeps_response = TRUE,
    .tx_check = nullptr,
    .reset = harrise_reset,
    .normal = harrise_normal,
    .scan = harrise_scan,
    .io_event = nullptr,
    .inactive = nullptr,
};

IPR_DRIVER_STATE harrise_ports = {.driver = &harrise_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {}, .initialised = FALSE};

BOOL harrise_init() { return iprframe_init(harrise_ports); }

BOOL harrise_setup(LPORT, DWORD device_address1, DWORD device_address2, const char* format, WORD, DEVIDX device_index,
                   BOOL) {
  return setup(device_address1, device_address2, format, device_index, RM_HARRISIP);
}

BOOL harrise_setup2(LPORT, DWORD device_address1, DWORD device_address2, const char* format, WORD,
                    DEVIDX device_index, BOOL) {
  return setup(device_address1, device_address2, format, device_index, RM_HARRIS2E);
}

// Removal goes through the frame, which gives the record's cursors and watchdog user
// back and clears router info word 0, so a second removal finds no port.
BOOL harrise_remove(LPORT, DEVIDX device_index, BOOL) {
  return iprframe_remove(harrise_ports, static_cast<MEMIDX>(device_index));
}

BOOL harrise_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return iprframe_init_fnc(harrise_ports, physical_port, router_index, io_index, io_event);
}

void harrise_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, MEMIDX* input_list) {
  harrise_driver_take_event(event, logical_port, router_index, output_index, num_input, input_list);
}

WORD harrise_process_message(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length) {
  // "S:", the level digit, output digits, ",", input digits or "X", CR.
  if (length < 5 || rb_memcmp(ring, pos, "S:", 2) != 0 || rb_byte(ring, pos + length - 1) != '\r') return 0;
  const int level = harrise_hex_value(rb_byte(ring, pos + 2));
  if (level < 0) return 0;
  UINT i = 3;
  DWORD output = 0;
  while (i < length - 1 && harrise_hex_value(rb_byte(ring, pos + i)) >= 0) {
    if (output <= HARRISE_NUMBER_MAX) output = output * 16 + static_cast<DWORD>(harrise_hex_value(rb_byte(ring, pos + i)));
    ++i;
  }
  if (i >= length - 1 || rb_byte(ring, pos + i) != ',') return 0;
  ++i;
  DWORD input = 0;
  for (; i < length - 1; ++i) {
    const BYTE c = rb_byte(ring, pos + i);
    if (c == 'X') {
      input = 999;
    } else if (harrise_hex_value(c) >= 0) {
      if (input <= HARRISE_NUMBER_MAX) input = input * 16 + static_cast<DWORD>(harrise_hex_value(c));
    } else {
      return 0;
    }
  }
  // A number past 16 bits is no report: it would wrap onto a real output or input.
  if (output > HARRISE_NUMBER_MAX || input > HARRISE_NUMBER_MAX) return 0;
  char output_name[24];
  char input_name[24];
  iprframe_device_name(output_name, output, static_cast<DWORD>(level + 1));
  iprframe_device_name(input_name, input, static_cast<DWORD>(level + 1));
  if (iprframe_debug() && (debug_output_verbosity & 0x1))
    dbg_printf("RTRUPD %u,%u,%d ", static_cast<unsigned>(output), static_cast<unsigned>(input), level + 1);
  const MEMIDX output_index = get_router_output_index(port.router_index, output_name, 1);
  if (output_index != HARRISE_NONE) iprframe_output_report(port, output_index, input_name);
  return static_cast<WORD>(HARRISE_RX_STATUS);
}

UINT harrise_scan(IPR_PORT& port) {
  IPR_RXBUF& r = port.rx_ctrl;
  UINT result = 0;
  const auto consume = [&](UINT n) {
    iprframe_consume(port, n, __LINE__);
    iprframe_led_active(port);
  };
  while (r.get2 < r.bytes_in_buffer) {
    const UINT pos = static_cast<UINT>(r.get1) + r.get2;
    const BYTE c = rb_byte(r, pos);
    if (c < 0x20 && c != '\r' && c != '\n' && c != '\t') {
      // A control character: the line so far goes with it.
      iprframe_consume(port, static_cast<UINT>(r.get2) + 1, __LINE__);
      continue;
    }
    const UINT available = static_cast<UINT>(r.bytes_in_buffer - r.get2);
    struct Text {
      const char* text;
      UINT bit;
    };
    static constexpr Text texts[] = {{GREETING, 0},
                                     {LOGIN_PROMPT, HARRISE_RX_LOGIN},
                                     {PASSWORD_PROMPT, HARRISE_RX_PASSWORD},
                                     {PASSWORD_ECHO, 0}};
    bool partial = false;
    bool matched = false;
    UINT bit = 0;
    for (const Text& t : texts) {
      if (static_cast<BYTE>(t.text[0]) != c) continue;
      const int n = text_at(r, pos, available, t.text);
      if (n < 0) partial = true;
      if (n <= 0) continue;
      if (iprframe_debug() && (debug_output_verbosity & 0x1)) dbg_printf("\nHarris message %s ", t.text);
      consume(static_cast<UINT>(r.get2) + static_cast<UINT>(n));
      bit = t.bit;
      matched = true;
      break;
    }
    if (matched) {
      result |= bit;
      // A prompt is answered before anything after it is read.
      if (bit) return result;
      continue;
    }
    // A prompt that has only partly come is recognised once the rest is in.
    if (partial) return result;
    if (!port.prompt_found && c == '>') {
      port.prompt_found = TRUE;
      if (iprframe_debug() && (debug_output_verbosity & 0x1)) dbg_printf("\nHarris first prompt found ");
      consume(static_cast<UINT>(r.get2) + 1);
      result |= HARRISE_RX_PROMPT;
      continue;
    }
    ++r.message_length;
    ++r.get2;
    if (c == '\r' || c == '\n' || c == '>') {
      const WORD parsed = harrise_process_message(port, r, r.get1, r.message_length);
      result |= parsed;
      if (parsed & HARRISE_RX_STATUS) {
        port.request_response_timer = 0;
      } else if (port.request_response_timer > 0 && c == '>') {
        port.request_response_timer = 0;
        port.transmit_timer = 0;
        exec_elapsed_time(&port.transmit_timer_gtick);
      } else {
        port.transmit_timer = 0;
        exec_elapsed_time(&port.transmit_timer_gtick);
      }
      consume(r.message_length);
      continue;
    }
    if (r.message_length > LINE_LIMIT) {
      REPORT_ERROR(RPT_SOFTWARE, "Buffer overrun (1) ");
      rb_clear(r);
    }
  }
  return result;
}

void harrise_message_transmit(IPR_PORT& port) {
  const IPR_DRIVER& d = *port.owner->driver;
  // Every controlled output whose take is due, in this cycle.
  if (port.ctrl_oplist_handle < IPR_NOT_REGISTERED) {
    for (BOOL first = TRUE;; first = FALSE) {
      const MEMIDX output = router_ctrl_output_next(port.ctrl_oplist_handle, port.router_index, first);
      if (output == HARRISE_NONE) break;
      iprframe_output_update(port.port, port.router_index, output, 0, nullptr, 8, d.take_timeout_ms, d.take_event);
    }
  }
  if (port.request_response_timer > 0) {
    port.request_response_timer -= exec_elapsed_time(&port.request_response_timer_gtick);
    if (port.request_response_timer <= 0) {
      port.request_response_timer = 0;
      if (iprframe_debug())
        dbg_printf("\nHRSE task reset %d txtmr was %ld ", port.port, static_cast<long>(port.transmit_timer));
      port.task_state = TSKS_RESET;
      return;
    }
  }
  const MEMIDX output = iprframe_new_output(port);
  if (output != HARRISE_NONE) {
    WORD number = 0;
    WORD level = 0;
    if (output_number(port, output, &number, &level)) {
      if (iprframe_debug()) dbg_printf("\nHRSE: query new bus %03d[%d] ", number, level);
      harrise_status_query(port, number, level);
    }
    port.transmit_timer = 0;
    exec_elapsed_time(&port.transmit_timer_gtick);
    return;
  }
  port.transmit_timer += exec_elapsed_time(&port.transmit_timer_gtick);
  if (port.transmit_timer <= CADENCE_MS) return;
  port.transmit_timer = 0;
  const WORD step = static_cast<WORD>(port.tx_cycle % 8);
  ++port.tx_cycle;
  if (step == 6) {
    harrise_send_text(port, REPORTING_ON);
  } else if (step == 7) {
    harrise_send_text(port, ECHO_OFF);
  } else {
    WORD number = 0;
    WORD level = 0;
    if (harrise_next_refresh_bus(port, &number, &level))
      harrise_status_query(port, number, level);
    else
      harrise_send_text(port, REPORTING_ON);
  }
}
