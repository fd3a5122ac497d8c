// The video hub router driver (see bmvhe.h).
#include "drivers/iprouter/bmvhe.h"

#include <cstring>

#include "drivers/iprouter/iprouter_hooks.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/variable.h"

namespace {

constexpr MEMIDX BMVHE_NONE = 0xFFFF;
constexpr WORD LEVEL = 1;  // the router's one level, as device names write it: "[1]"
constexpr WORD BMVHE_NAME_SIZE = 16;          // "%03d[1]" of any 16-bit number, and NUL
constexpr WORD LABEL_MAX = 19;          // characters of a label kept
constexpr WORD BMVHE_LEVEL_TEXT_SIZE = 40;
constexpr WORD BMVHE_TX_SIZE = 40;
constexpr DWORD BMVHE_NUMBER_MAX = 0xFFFE;    // wire numbers whose device number (+1) fits 16 bits

constexpr char ROUTING_HEADER[] = "VIDEO OUTPUT ROUTING:";
constexpr char INPUT_HEADER[] = "INPUT LABELS:";
constexpr char OUTPUT_HEADER[] = "OUTPUT LABELS:";
constexpr char ROUTING_REQUEST[] = "VIDEO OUTPUT ROUTING:\r\r";
constexpr char INPUT_REQUEST[] = "INPUT LABELS:\r\r";
constexpr char OUTPUT_REQUEST[] = "OUTPUT LABELS:\r\r";

bool bmvhe_is_digit(BYTE c) { return c >= '0' && c <= '9'; }

// A line of the ring: position and text length (its end excluded).
struct Line {
  const IPR_RXBUF& ring;
  UINT pos;
  UINT length;
  BYTE at(UINT i) const { return rb_byte(ring, pos + i); }
  bool is(const char* text) const {
    const UINT n = static_cast<UINT>(strlen(text));
    return length == n && rb_memcmp(ring, pos, text, n) == 0;
  }
};

// Reads the decimal number at *i into *value; false when no digit is there or the
// number does not fit a device number (it would wrap onto another one).
bool bmvhe_read_number(const Line& line, UINT* i, DWORD* value) {
  DWORD v = 0;
  const UINT start = *i;
  while (*i < line.length && bmvhe_is_digit(line.at(*i))) {
    if (v <= BMVHE_NUMBER_MAX) v = v * 10 + (line.at(*i) - '0');
    ++*i;
  }
  *value = v;
  return *i > start && v <= BMVHE_NUMBER_MAX;
}

// "%03d[1]" of the wire number + 1 (the number is at most BMVHE_NUMBER_MAX + 1, five digits).
void bmvhe_device_name(char* buffer, DWORD wire_number) {
  char digits[8];
  int n = 0;
  DWORD v = wire_number + 1;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  int length = 0;
  for (int pad = n; pad < 3; ++pad) buffer[length++] = '0';
  while (n > 0) buffer[length++] = digits[--n];
  memcpy(buffer + length, "[1]", 4);
}

// The query is recorded before it goes out: its answer can only come after.
void send_request(IPR_PORT& port, const char* text, IPR_REQUEST_TYPE type, WORD number, WORD level) {
  iprframe_arm_response(port);
  port.request_type = type;
  if (type != RQT_NULL) {
    port.request_io = number;
    port.request_lvl = level;
  }
  iprframe_send(port, text, static_cast<WORD>(strlen(text)));
}

// ---- Lines ----

// A routing line: "<output> <input>" (wire numbers).
WORD bmvhe_status_process(IPR_PORT& port, const Line& line) {
  UINT i = 0;
  DWORD output = 0;
  DWORD input = 0;
  while (i < line.length && !bmvhe_is_digit(line.at(i))) ++i;
  if (!bmvhe_read_number(line, &i, &output)) return 0;
  while (i < line.length && !bmvhe_is_digit(line.at(i))) ++i;
  // A line without two numbers (the lone LF of a CR LF end among them) is no routing.
  if (!bmvhe_read_number(line, &i, &input)) return 0;
  char output_name[BMVHE_NAME_SIZE];
  char input_name[BMVHE_NAME_SIZE];
  bmvhe_device_name(output_name, output);
  bmvhe_device_name(input_name, input);
  if (iprframe_debug() && (debug_output_verbosity & 0x2))
    dbg_printf("\nBMVHE[%d] stsupd %s,%s parsed:%u ", port.port, output_name, input_name, line.length + 1);
  const MEMIDX output_index = get_router_output_index(port.router_index, output_name, 1);
  if (output_index != BMVHE_NONE) iprframe_output_report(port, output_index, input_name);
  if (port.request_type == RQT_OUTPUT && port.request_io == output + 1) iprframe_query_done(port);
  return IPR_RX_STATUS;
}

// A label line: "<number> <label>"; TRUE when it carried a label.
BOOL bmvhe_update_name(IPR_PORT& port, const Line& line, BOOL output) {
  UINT i = 0;
  DWORD number = 0;
  // A line without a leading number names no object (it would label 001[1]).
  if (!bmvhe_read_number(line, &i, &number)) return FALSE;
  while (i < line.length && line.at(i) == ' ') ++i;
  if (i >= line.length) return FALSE;
  char label[LABEL_MAX + 1];
  WORD n = 0;
  while (i < line.length && n < LABEL_MAX) label[n++] = static_cast<char>(line.at(i++));
  while (n > 0 && label[n - 1] == ' ') --n;
  label[n] = '\0';
  if (n == 0) return FALSE;
  char name[BMVHE_NAME_SIZE];
  bmvhe_device_name(name, number);
  const MEMIDX index = output ? get_router_output_index(port.router_index, name, 1)
                              : get_router_input_index(port.router_index, name, 1);
  if (index == BMVHE_NONE) return TRUE;
  if (output)
    set_router_output_label_conditionally(index, label, n, label, n);
  else
    set_router_input_label_conditionally(index, label, n, label, n);
  iprouter_hooks._vidiru_IO_name_update(output, port.router_index, index, label, n, label, n, __FILE__, __LINE__);
  return TRUE;
}

// ---- Frame hooks ----

void bmvhe_rx_start(IPR_PORT& port) { port.rx_state = RXS_SOM; }

// Device number and level of an output or input, cached in its info words 0-2.
BOOL bmvhe_io_number(IPR_PORT& port, BOOL output, MEMIDX io, WORD* number, WORD* level) {
  const WORD cached = output ? router_output_info_get(io, 0, nullptr) : router_input_info_get(io, 0, nullptr);
  if (cached == 1) {
    *number = output ? router_output_info_get(io, 1, nullptr) : router_input_info_get(io, 1, nullptr);
    *level = output ? router_output_info_get(io, 2, nullptr) : router_input_info_get(io, 2, nullptr);
    return TRUE;
  }
  char level_text[BMVHE_LEVEL_TEXT_SIZE] = "";
  WORD n = 0xFFFF;
  const BOOL found =
      output ? get_router_numeric_output_and_levelname(port.router_index, io, 1, &n, level_text, sizeof level_text)
             : get_router_numeric_input_and_levelname(port.router_index, io, 1, &n, level_text, sizeof level_text);
  if (!found || n == 0xFFFF || !level_text[0]) {
    REPORT_ERROR(RPT_WARNING, "bmvh bus non-numeric or missing level");
    return FALSE;
  }
  auto set = output ? router_output_info_set : router_input_info_set;
  set(io, 0, 1);
  set(io, 1, n);
  set(io, 2, LEVEL);
  *number = n;
  *level = LEVEL;
  return TRUE;
}

void bmvhe_query_new(IPR_PORT& port, BOOL output, WORD number, WORD level) {
  if (iprframe_debug())
    dbg_printf("\nBMVHE: query new %s %03d[%d] ", output ? "bus" : "inp", number, level);
  send_request(port, output ? ROUTING_REQUEST : INPUT_REQUEST, output ? RQT_OUTPUT : RQT_INPUT, number, level);
}

// Odd polls ask for the routing of the next output of the port's cursor, even polls for
// the output labels. (Input labels are asked for only when an input is announced.)
void bmvhe_poll(IPR_PORT& port) {
  if ((port.tx_cycle & 1) == 0) {
    send_request(port, OUTPUT_REQUEST, RQT_NULL, 0, 0);
    return;
  }
  const MEMIDX output = port.oplist_handle < IPR_NOT_REGISTERED
                            ? router_output_next(port.oplist_handle, port.router_index)
                            : BMVHE_NONE;
  if (output == BMVHE_NONE) {
    REPORT_ERROR(RPT_INFO, "No dest defined on BMVH port");
    return;
  }
  WORD number = 0;
  WORD level = 0;
  if (bmvhe_io_number(port, TRUE, output, &number, &level)) send_request(port, ROUTING_REQUEST, RQT_OUTPUT, number, level);
}

BOOL bmvhe_take(IPR_PORT& port, MEMIDX output_index, WORD num_input, const MEMIDX* input_list) {
  if (num_input == 0 || !input_list) return FALSE;
  char level_text[BMVHE_LEVEL_TEXT_SIZE] = "";
  WORD output = 0;
  WORD input = 0;
  if (!get_router_numeric_output_and_levelname(port.router_index, output_index, 1, &output, level_text,
                                               sizeof level_text) ||
      output == 0 || output == 0xFFFF)
    return FALSE;
  if (!get_router_numeric_input_and_levelname(port.router_index, input_list[0], 1, &input, nullptr, 0) ||
      input == 0 || input == 0xFFFF)
    return FALSE;
  char text[BMVHE_TX_SIZE];
  const int n = MySnprintf(text, sizeof text, "VIDEO OUTPUT ROUTING:\r%d %d\r\r", output - 1, input - 1);
  iprframe_send(port, text, static_cast<WORD>(n));
  return TRUE;
}

void bmvhe_set_ports(IPR_PORT& port, const char* format) {
  DWORD port1 = 0;
  DWORD port2 = 0;
  const WORD given = extract_ip_port(format, &port1, &port2);
  if (iprframe_debug()) dbg_printf("\nbmvhe setup failed=%d ", given);
  if (given) {
    if ((given & 1) && port1 != 0 && port1 <= 0xFFFF) port.ip_port[0] = port1;
    if ((given & 2) && port2 != 0 && port2 <= 0xFFFF) port.ip_port[1] = port2;
    return;
  }
  iprframe_ports_from_router_variables(port);
}

void bmvhe_driver_take_event(COMTAKE_EVENT event, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                MEMIDX* input_list) {
  iprframe_take_event(bmvhe_ports, event, router_index, output_index, num_input, input_list);
}

}  // namespace

const IPR_DRIVER bmvhe_driver = {
    .name = "BMVHE",
    .watchdog_name = "bmvhe",
    .model = RM_BMVHE,
    .ports = 4,
    .ring_size = 4096,
    .overflow_level = 3840,
    .default_ip_port = BMVHE_IP_PORT,
    .line_ends = "\r\n",
    .crlf_one_end = TRUE,
    .poll_ms = 1000,
    .response_ms = 250,
    .reset_ms = 5000,
    .take_timeout_ms = 500,
    .led_timeout_ms = 6000,
    .take_event = bmvhe_driver_take_event,
    .rx_start = bmvhe_rx_start,
    .rx_line = bmvhe_rx_message_process,
    .io_number = bmvhe_io_number,
    .query_new = bmvhe_query_new,
    .poll = bmvhe_poll,
    .take = bmvhe_take,
    .set_ports = bmvhe_set_ports,
    .drain_ms = 0,
    .outputs_only = FALSE,
    .keeps_response = FALSE,
    .tx_check = nullptr,
    .reset = nullptr,
    .normal = nullptr,
    .scan = nullptr,
    .io_event = nullptr,
    .inactive = nullptr,
};

// Records start free; bmvhe_init fills them.
IPR_DRIVER_STATE bmvhe_ports = {.driver = &bmvhe_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {}, .initialised = FALSE};

BOOL bmvhe_init() { return iprframe_init(bmvhe_ports); }

BOOL bmvhe_setup(LPORT, DWORD device_address1, DWORD device_address2, const char* format, WORD, DEVIDX device_index,
                 BOOL) {
  return iprframe_setup(bmvhe_ports, device_address1, device_address2, format, static_cast<MEMIDX>(device_index));
}

BOOL bmvhe_remove(LPORT, DEVIDX device_index, BOOL) {
  return iprframe_remove(bmvhe_ports, static_cast<MEMIDX>(device_index));
}

BOOL bmvhe_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return iprframe_init_fnc(bmvhe_ports, physical_port, router_index, io_index, io_event);
}

void bmvhe_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                      WORD num_input, MEMIDX* input_list) {
  bmvhe_driver_take_event(event, logical_port, router_index, output_index, num_input, input_list);
}

WORD bmvhe_rx_message_process(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length) {
  const Line line{ring, pos, length ? length - 1 : 0};
  const bool empty = line.length == 0;
  switch (port.rx_state) {
    case RXS_SOM:
      if (empty) return 0;
      port.rx_state = line.is(ROUTING_HEADER)  ? RXS_VOR_LINE
                      : line.is(INPUT_HEADER)  ? RXS_IL_LINE
                      : line.is(OUTPUT_HEADER) ? RXS_OL_LINE
                                               : RXS_EOM;
      return 0;
    case RXS_VOR_LINE: {
      if (empty) {
        port.rx_state = RXS_SOM;
        return 0;
      }
      const WORD result = bmvhe_status_process(port, line);
      iprframe_led_active(port);
      return result;
    }
    case RXS_IL_LINE:
    case RXS_OL_LINE: {
      if (empty) {
        port.rx_state = RXS_SOM;
        return 0;
      }
      const BOOL output = port.rx_state == RXS_OL_LINE;
      const WORD result =
          static_cast<WORD>(bmvhe_update_name(port, line, output) ? (output ? IPR_RX_OLABEL : IPR_RX_ILABEL) : IPR_RX_NOLABEL);
      iprframe_led_active(port);
      return result;
    }
    default:
      if (empty) port.rx_state = RXS_SOM;
      return 0;
  }
}
