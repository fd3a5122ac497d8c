// The Symphony router driver (see evtzsym.h).
#include "drivers/iprouter/evtzsym.h"

#include <cstring>

#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "router/router.h"
#include "router/routerio.h"

namespace {

constexpr MEMIDX EVTZSYM_NONE = 0xFFFF;
constexpr WORD NAME_LENGTH = 20;         // characters of a device name
constexpr WORD STRINGS = 8;              // quoted strings kept of one reply
constexpr WORD STRING_SIZE = 40;         // bytes of a kept string, its NUL included
constexpr DWORD CODE_MAX = 100000000;    // error codes stop growing here
constexpr LONG REFRESH_MS = 1000;
// Room for the fixed text of the take (26 characters), two full device names and NUL.
constexpr WORD TAKE_SIZE = 26 + 2 * NAME_LENGTH + 1;
constexpr WORD QUERY_SIZE = 17 + NAME_LENGTH + 1;
constexpr BYTE END_OF_TEXT = 0x03;

enum ReplyKind { KIND_OTHER, KIND_ERROR, KIND_OK, KIND_NOTIFY };

// Parse states of a reply after its kind.
enum ReplyState { BEFORE_CODE, IN_CODE, BEFORE_NAMES, IN_NAMES, IN_STRING };

struct Reply {
  ReplyKind kind = KIND_OTHER;
  DWORD code = 0;
  char strings[STRINGS][STRING_SIZE] = {};
};

bool starts_with(const IPR_RXBUF& ring, UINT pos, UINT length, const char* text) {
  const UINT n = static_cast<UINT>(strlen(text));
  return length >= n && rb_memcmp(ring, pos, text, n) == 0;
}

// Reads one reply of `length` bytes (its end-of-text byte excluded).
Reply reply_read(const IPR_RXBUF& ring, UINT pos, UINT length) {
  Reply r;
  UINT i = 2;
  if (starts_with(ring, pos, length, "ERR")) {
    r.kind = KIND_ERROR;
    i = 3;
  } else if (starts_with(ring, pos, length, "OK")) {
    r.kind = KIND_OK;
  } else if (starts_with(ring, pos, length, "NT")) {
    r.kind = KIND_NOTIFY;
  } else {
    return r;
  }
  ReplyState state = BEFORE_CODE;
  WORD slot = 0;
  WORD used = 0;
  for (; i < length; ++i) {
    const BYTE c = rb_byte(ring, pos + i);
    switch (state) {
      case BEFORE_CODE:
        if (c == '(') {
          r.code = 0;
          state = IN_CODE;
        }
        break;
      case IN_CODE:
        if (c >= '0' && c <= '9') {
          if (r.code < CODE_MAX) r.code = r.code * 10 + (c - '0');
        } else if (c == ')') {
          state = BEFORE_NAMES;
        }
        break;
      case BEFORE_NAMES:
        if (c == '{') state = IN_NAMES;
        break;
      case IN_NAMES:
        if (c == '"') {
          state = IN_STRING;
          used = 0;
        }
        break;
      case IN_STRING:
        if (c == '"') {
          // Strings past the eighth are read and dropped; long ones are cut.
          ++slot;
          state = IN_NAMES;
        } else if (slot < STRINGS && used < STRING_SIZE - 1) {
          r.strings[slot][used++] = static_cast<char>(c);
        }
        break;
    }
  }
  return r;
}

void request_end(IPR_PORT& port) {
  port.request_type = RQT_NULL;
  port.request_io_index = EVTZSYM_NONE;
  port.response_timer = 0;
}

// ---- Frame hooks ----

void evtzsym_rx_start(IPR_PORT&) {}

// Outputs and inputs are named by the router: no numbers.
BOOL evtzsym_io_number(IPR_PORT&, BOOL, MEMIDX, WORD*, WORD*) { return FALSE; }
void evtzsym_query_new(IPR_PORT&, BOOL, WORD, WORD) {}
void evtzsym_poll(IPR_PORT&) {}
void evtzsym_set_ports(IPR_PORT&, const char*) {}

void evtzsym_status_query(IPR_PORT& port, MEMIDX output) {
  char name[NAME_LENGTH + 1] = "";
  if (get_router_output_name(port.router_index, name, NAME_LENGTH, 1, output) == 0) return;
  char text[QUERY_SIZE];
  const int n = MySnprintf(text, sizeof text, "DI() { dst = \"%s\" }", name);
  iprframe_arm_response(port);
  port.request_type = RQT_STATUS;
  port.request_io_index = output;
  iprframe_send(port, text, static_cast<WORD>(n));
}

// FALSE when the response time-out sent the port to TSKS_RESET.
BOOL evtzsym_tx_check(IPR_PORT& port) {
  const IPR_DRIVER& d = *port.owner->driver;
  if (port.request_type != RQT_NULL) {
    // Nothing is sent while a request is outstanding; its time-out runs.
    if (port.response_timer > 0) {
      port.response_timer -= exec_elapsed_time(&port.response_timer_gtick);
      if (port.response_timer <= 0) {
        if (iprframe_debug()) dbg_printf("\nEVSY task reset %d ", port.port);
        request_end(port);
        port.task_state = TSKS_RESET;
        return FALSE;
      }
    }
    return TRUE;
  }
  if (port.ctrl_oplist_handle < IPR_NOT_REGISTERED) {
    // Every controlled output whose control changed, until one take is outstanding (the
    // rest keep their change flag for the next cycles).
    for (BOOL first = TRUE; port.request_type == RQT_NULL; first = FALSE) {
      const MEMIDX output = router_ctrl_output_next(port.ctrl_oplist_handle, port.router_index, first);
      if (output == EVTZSYM_NONE) break;
      iprframe_output_update(port.port, port.router_index, output, 0, nullptr, 0, d.take_timeout_ms, d.take_event);
    }
  }
  if (port.take_event) {
    port.take_event = FALSE;
    return TRUE;
  }
  MEMIDX output = iprframe_new_output(port);
  if (output != EVTZSYM_NONE) {
    port.request_timer = REFRESH_MS;
    exec_elapsed_time(&port.request_timer_gtick);
  } else if (port.request_timer > 0) {
    // The refresh runs once the first new output has started it.
    port.request_timer -= exec_elapsed_time(&port.request_timer_gtick);
    if (port.request_timer <= 0) {
      if (port.oplist_handle < IPR_NOT_REGISTERED) output = router_output_next(port.oplist_handle, port.router_index);
      port.request_timer = REFRESH_MS;
      exec_elapsed_time(&port.request_timer_gtick);
    }
  }
  if (output != EVTZSYM_NONE) evtzsym_status_query(port, output);
  return TRUE;
}

BOOL evtzsym_take(IPR_PORT& port, MEMIDX output_index, WORD num_input, const MEMIDX* input_list) {
  if (num_input == 0 || !input_list) return FALSE;
  char dst[NAME_LENGTH + 1] = "";
  char src[NAME_LENGTH + 1] = "";
  if (get_router_output_name(port.router_index, dst, NAME_LENGTH, 1, output_index) == 0) return FALSE;
  if (get_router_input_name(port.router_index, src, NAME_LENGTH, 1, input_list[0]) == 0) return FALSE;
  char text[TAKE_SIZE];
  const int n = MySnprintf(text, sizeof text, "RT() { dst = \"%s\" src = \"%s\" }", dst, src);
  port.request_type = RQT_TAKE;
  port.request_io_index = output_index;
  iprframe_send(port, text, static_cast<WORD>(n));
  return TRUE;
}

void evtzsym_driver_take_event(COMTAKE_EVENT event, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                MEMIDX* input_list) {
  dbg_printf("\nEvtzSym take evt=%d opidx=%d ipidx=%d", event, output_index,
             num_input && input_list ? input_list[0] : EVTZSYM_NONE);
  iprframe_take_event(evtzsym_ports, event, router_index, output_index, num_input, input_list);
}

}  // namespace

const IPR_DRIVER evtzsym_driver = {
    .name = "EVTZSYM",
    .watchdog_name = "evtzsym",
    .model = RM_EVTZSYM,
    .ports = 4,
    .ring_size = 512,
    .overflow_level = 256,
    .default_ip_port = EVTZSYM_IP_PORT,
    .line_ends = "\x03",
    .crlf_one_end = FALSE,
    .poll_ms = REFRESH_MS,
    .response_ms = 250,
    .reset_ms = 5000,
    .take_timeout_ms = 500,
    .led_timeout_ms = 6000,
    .take_event = evtzsym_driver_take_event,
    .rx_start = evtzsym_rx_start,
    .rx_line = evtzsym_rx_message_process,
    .io_number = evtzsym_io_number,
    .query_new = evtzsym_query_new,
    .poll = evtzsym_poll,
    .take = evtzsym_take,
    .set_ports = evtzsym_set_ports,
    .drain_ms = 3000,
    .outputs_only = TRUE,
    .keeps_response = TRUE,
    .tx_check = evtzsym_tx_check,
    .reset = nullptr,
    .normal = nullptr,
    .scan = nullptr,
    .io_event = nullptr,
    .inactive = nullptr,
};

IPR_DRIVER_STATE evtzsym_ports = {.driver = &evtzsym_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {}, .initialised = FALSE};

BOOL evtzsym_init() { return iprframe_init(evtzsym_ports); }

BOOL evtzsym_setup(LPORT, DWORD device_address1, DWORD device_address2, const char* format, WORD, DEVIDX device_index,
                   BOOL) {
  return iprframe_setup(evtzsym_ports, device_address1, device_address2, format, static_cast<MEMIDX>(device_index));
}

// Removal goes through the frame, which gives the record's cursors and watchdog user
// back and clears router info word 0, so a second removal finds no port.
BOOL evtzsym_remove(LPORT, DEVIDX device_index, BOOL) {
  return iprframe_remove(evtzsym_ports, static_cast<MEMIDX>(device_index));
}

BOOL evtzsym_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return iprframe_init_fnc(evtzsym_ports, physical_port, router_index, io_index, io_event);
}

void evtzsym_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, MEMIDX* input_list) {
  evtzsym_driver_take_event(event, logical_port, router_index, output_index, num_input, input_list);
}

WORD evtzsym_status_process(IPR_PORT& port, const char* dest, const char* src) {
  const MEMIDX output = get_router_output_index(port.router_index, dest, 1);
  if (output == EVTZSYM_NONE) return 0;
  // Router output control creates the input when the router has none of that name (and
  // reports nothing when it cannot).
  iprframe_output_report(port, output, src);
  return 0;
}

WORD evtzsym_rx_message_process(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length) {
  const UINT text = length && rb_byte(ring, pos + length - 1) == END_OF_TEXT ? length - 1 : length;
  if (iprframe_debug()) {
    dbg_printf("\nEVTZSYM[%02d]RX:", port.port);
    for (UINT i = 0; i < text; ++i) {
      const BYTE c = rb_byte(ring, pos + i);
      if (c >= 0x20 && c < 0x7F) dbg_printf("%c", c);
    }
  }
  const Reply r = reply_read(ring, pos, text);
  switch (r.kind) {
    case KIND_NOTIFY:
      if (r.strings[0][0] && r.strings[1][0]) evtzsym_status_process(port, r.strings[0], r.strings[1]);
      return EVTZSYM_RX_NOTIFY;
    case KIND_ERROR:
      dbg_printf("\nEvtzSym: error %u response received ", static_cast<unsigned>(r.code));
      request_end(port);
      return EVTZSYM_RX_ERROR;
    case KIND_OK:
      switch (port.request_type) {
        case RQT_TAKE:
          iprframe_led_active(port);
          request_end(port);
          return EVTZSYM_RX_TAKE;
        case RQT_STATUS:
          evtzsym_status_process(port, r.strings[0], r.strings[1]);
          iprframe_led_active(port);
          request_end(port);
          return EVTZSYM_RX_STATUS;
        default:
          dbg_printf("\nEvtzSym: unexpected message received");
          return 0;
      }
    case KIND_OTHER:
      break;
  }
  if (iprframe_debug()) dbg_printf("\nEvtzSym: reply of unknown kind ignored ");
  return 0;
}
