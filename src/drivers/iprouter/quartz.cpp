// The Quartz serial router driver (see quartz.h).
#include "drivers/iprouter/quartz.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/common/drv_link.h"
#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/iprouter_hooks.h"
#include "drivers/iprouter/quartzmsg.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "platform/strutil.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/exp.h"
#include "tally/variable.h"

QUARTZ_PORT quartz_port[QUARTZ_RECORDS];
std::atomic<DWORD> quartz_poll_time{100};
std::atomic<DWORD> quartz_request_time{250};

namespace {

constexpr MEMIDX QUARTZ_NONE = 0xFFFF;
constexpr LONG QUARTZ_TAKE_MS = 1000;
constexpr LONG PARAM_MS = 5000;
constexpr DWORD QUARTZ_LED_MS = 4000;
constexpr WORD QUARTZ_PARAM_FIELD = 101;
constexpr WORD QUARTZ_NAME_SIZE = 40;
constexpr WORD QUARTZ_LEVEL_TEXT_SIZE = 10;

QUARTZ_PORT& quartz(SRCORE_PORT& p) { return quartz_port[p.index]; }
QUARTZ_PORT* record(LPORT lport) {
  SRCORE_PORT* p = srcore_port(quartz_state, lport);
  return p ? &quartz(*p) : nullptr;
}
BOOL quartz_debug(const QUARTZ_PORT& p) { return srcore_debug_port(p.core.logical_port); }

void quartz_send(QUARTZ_PORT& p, const char* text) {
  srcore_tx_write(quartz_state, p.core.logical_port, static_cast<WORD>(strlen(text)), text);
}

// A message still has bytes to leave, or waits to. A count-down of 0 is a message whose
// last byte is out: only the transmitter's next event, which may come after the answer,
// marks it idle.
bool tx_busy(SRCORE_PORT& core) {
  std::lock_guard<std::mutex> lock(core.tx_lock);
  return core._tx_dncount > 0 || core._tx_get != core._tx_put;
}

void quartz_led_active(QUARTZ_PORT& p) {
  if (p.core.comled_handle != SRCORE_NONE) comled_update(p.core.comled_handle, QUARTZ_LED_MS);
}

// Number and upper-case level letter of an output's device name; FALSE without them.
bool output_numbers(MEMIDX router, MEMIDX output, WORD* number, char* letter) {
  char level_text[QUARTZ_LEVEL_TEXT_SIZE] = "";
  if (!get_router_numeric_output_and_levelname(router, output, 1, number, level_text, sizeof level_text) ||
      *number == 0xFFFF || !level_text[0])
    return false;
  *letter = level_text[0];
  if (*letter >= 'a' && *letter <= 'z') *letter = static_cast<char>(*letter - 'a' + 'A');
  return true;
}

// Framing ahead of the core's: bytes outside a message until its "."; a message that
// reaches 21 bytes before its CR is dropped whole.
BOOL rx_char(SRCORE_PORT& p, BYTE c) {
  if (p._rx_state == RXS_IDLE) return c != '.' ? TRUE : FALSE;
  if (p._rx_upcount < QUARTZ_MESSAGE_MAX) return FALSE;
  p._rx_put1 = p._rx_old_put;
  p._rx_state = RXS_IDLE;
  srcore_count(quartz_state, SRE_RX_TOO_LONG);
  return TRUE;
}

void setup_extra(SRCORE_PORT& core, WORD) {
  QUARTZ_PORT& p = quartz(core);
  p.bus_request = p.bus_report = QUARTZ_IO_MAX;
  p.level_request = p.level_report = '\0';
  p.input_request = p.input_report = 0;
  p.ipnlevel_request = 0;
  p.ipnlevel_report = 0;
  p.ipnlevel_inprogress = 0;
  p.take_event = FALSE;
  p.error_return = FALSE;
  p.request_timer = 0;
  p.tx_cycle = 0;
  p.param_elapsed = 0;
  p.num_input = QUARTZ_IO_MAX;
  p.num_bus = QUARTZ_IO_MAX;
  p.inpname_format = QUARTZ_QIPFMT_1D;
  {
    std::lock_guard<std::mutex> lock(p.online_lock);
    p.online_state = QUARTZ_OLS_IDLE;
  }
  comm_paramset_register(core.logical_port, quartz_paramset_fnc);
}
void remove_extra(SRCORE_PORT& core) { comm_paramset_unregister(core.logical_port); }

DWORD task_stack() { return static_cast<DWORD>(expression_complexity) * expression_handler_stack + 4000; }

const SRCORE_DRIVER quartz_driver = {
    .tag = "QUARTZ",
    .multiple_warning = "attempt to assign multiple quartz's on one port",
    .remove_warning = nullptr,
    .no_dest_text = "No dest defined on QUARTZ port",
    .no_dest_level = RPT_INFO,
    .non_numeric_text = "quartz bus non-numeric or missing level",
    .watchdog_name = "Quartz",
    .default_format = QUARTZ_FORMAT,
    .records = QUARTZ_RECORDS,
    .led_model = RM_QUARTZ,
    .lock_model = RM_QUARTZ,
    .ctrl_list = TRUE,
    .wait_config = TRUE,
    .task = quartz_task,
    .stack_size = task_stack,
    .interrupt = quartz_interrupt,
    .rx_char = rx_char,
    .rx_complete = nullptr,
    .tx_started = nullptr,
    .parse = nullptr,
    .status_update = nullptr,
    .poll_request = nullptr,
    .take_command = nullptr,
    .setup_extra = setup_extra,
    .remove_extra = remove_extra,
};

// ---- Received messages ----

void status_update(QUARTZ_PORT& p, const BYTE* text, WORD length) {
  QUARTZ_STATUS s = {};
  if (!quartz_status_parse_text(text, length, &s)) return;
  // Every letter of the run takes the pair, as the EQX driver does.
  for (WORD l = 0; l < s.letter_count; ++l) {
    char output_name[QUARTZ_NAME_SIZE];
    char input_name[QUARTZ_NAME_SIZE];
    MySnprintf(output_name, sizeof output_name, "%s[%c]", s.output_digits, s.letters[l]);
    MySnprintf(input_name, sizeof input_name, "%s[%c]", s.input_digits, s.letters[l]);
    if (quartz_debug(p) && (debug_output_verbosity & 2))
      dbg_printf("\nQUARTZ[%d] stsupd %s,%s ", p.core.logical_port, output_name, input_name);
    const MEMIDX output = get_router_output_index(p.core.device_index, output_name, 1);
    if (output != QUARTZ_NONE)
      srcore_output_update(p.core.logical_port, p.core.device_index, output, 1, input_name, 0,
                           static_cast<long>(serialrouter_ms(QUARTZ_TAKE_MS)), quartz_take_event);
    if (p.bus_request == s.output && p.level_request == s.letters[l]) {
      p.bus_report = s.output;
      p.level_report = s.letters[l];
    }
  }
}

// A name line: the number in it names the input; without one, the input last asked.
BOOL update_input_name(QUARTZ_PORT& p, const BYTE* text, WORD length) {
  BOOL has_number = FALSE;
  WORD number = 0;
  char name[QUARTZ_NAME_MAX + 1];
  if (!quartz_name_parse_text(text, length, TRUE, &has_number, &number, name)) return FALSE;
  if (!has_number) number = p.input_request;
  if (number == 0 || number >= QUARTZ_IO_MAX) return TRUE;
  const WORD levels = p.ipnlevel_inprogress ? p.ipnlevel_inprogress : p.ipnlevel_request.load();
  const WORD n = static_cast<WORD>(strlen(name));
  for (WORD level = 0; level < QUARTZ_LEVELS; ++level) {
    if (!(levels & (1u << level))) continue;
    char device[QUARTZ_NAME_SIZE];
    MySnprintf(device, sizeof device, p.inpname_format == QUARTZ_QIPFMT_3D ? "%03u[%c]" : "%u[%c]",
               static_cast<unsigned>(number), quartz_level_letter(level));
    const MEMIDX input = find_router_input(p.core.device_index, device, TRUE, FALSE);
    if (input == QUARTZ_NONE) continue;
    set_router_input_label_conditionally(input, name, n, name, n);
    iprouter_hooks._vidiru_IO_name_update(FALSE, p.core.device_index, input, name, n, name, n, __FILE__, __LINE__);
  }
  p.input_report = number;
  return TRUE;
}

void send_name_query(QUARTZ_PORT& p) {
  char text[QUARTZ_MESSAGE_MAX + 1];
  MySnprintf(text, sizeof text, ".RS%u\r", static_cast<unsigned>(p.input_request));
  quartz_send(p, text);
}

// The next output of the cursor becomes the status query; FALSE when it cannot be asked.
void next_status_query(QUARTZ_PORT& p) {
  if (p.core.oplist_handle >= SRCORE_LIST_NONE) return;
  const MEMIDX output = router_output_next(p.core.oplist_handle, p.core.device_index);
  if (output == QUARTZ_NONE) {
    REPORT_ERROR(RPT_INFO, quartz_driver.no_dest_text);
    return;
  }
  WORD number = 0;
  char letter = '\0';
  if (output_numbers(p.core.device_index, output, &number, &letter) && quartz_level_index(static_cast<BYTE>(letter)) >= 0 &&
      number < QUARTZ_IO_MAX) {
    p.bus_request = number;
    p.level_request = letter;
    p.bus_report = QUARTZ_IO_MAX;
    p.level_report = '\0';
  } else {
    p.bus_request = p.bus_report = QUARTZ_IO_MAX;
    p.level_request = p.level_report = '\0';
  }
}

bool pair(const char* name, const char* key) { return strcasecmp(name, key) == 0; }

void param_pair(QUARTZ_PORT& p, const char* name, const char* value) {
  const DWORD v = str_numeric(value) ? n_atol(value, QUARTZ_PARAM_FIELD) : 0;
  if (pair(name, "MAXINP") || pair(name, "MAXBUS")) {
    if (v < 1 || v > QUARTZ_IO_MAX) return;
    const bool input = pair(name, "MAXINP");
    (input ? p.num_input : p.num_bus) = static_cast<WORD>(v);
    glbvar_printf(input ? "QUARTZ-MAXINP" : "QUARTZ-MAXBUS", "%d", static_cast<int>(v));
  } else if (pair(name, "POLLTIME") || pair(name, "REQTIME")) {
    if (v <= 20) return;
    const bool poll = pair(name, "POLLTIME");
    (poll ? quartz_poll_time : quartz_request_time) = v;
    glbvar_printf(poll ? "QUARTZ-POLLT" : "QUARTZ-REQT", "%d", static_cast<int>(v));
  } else if (pair(name, "INPFMT")) {
    if (pair(value, "3DIGIT")) {
      p.inpname_format = QUARTZ_QIPFMT_3D;
      glbvar_printf("QUARTZ-INPFMT", "3 Digit");
    } else if (pair(value, "1DIGIT")) {
      p.inpname_format = QUARTZ_QIPFMT_1D;
      glbvar_printf("QUARTZ-INPFMT", "1 Digit");
    } else {
      glbvar_printf("QUARTZ-INPFMT", "%s", p.inpname_format == QUARTZ_QIPFMT_3D ? "3 Digit*" : "1 Digit*");
    }
  }
}

}  // namespace

SRCORE_STATE quartz_state = {.driver = &quartz_driver, .ports = {}, .freelist = {}, .top = 0, .by_logical_port = {},
                             .events = nullptr, .pool_lock = {}};

// ---- Driver-table operations ----

BOOL quartz_init() {
  for (WORD i = 0; i < QUARTZ_RECORDS; ++i) quartz_state.ports[i] = &quartz_port[i].core;
  return srcore_init(quartz_state);
}

BOOL quartz_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  // The router's line format is fixed, whatever the port or the set-up give.
  if (!srcore_setup(quartz_state, lport, QUARTZ_FORMAT, RM_QUARTZ, device_index, first_device)) return FALSE;
  QUARTZ_PORT* p = record(lport);
  if (p && p->core.device_index == static_cast<MEMIDX>(device_index)) {
    AsyncPortFormat(lport, QUARTZ_FORMAT);
    if (p->core.comled_handle != SRCORE_NONE) comled_callback_register(p->core.comled_handle, quartz_comled_callback);
  }
  return TRUE;
}

BOOL quartz_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  return srcore_remove(quartz_state, lport, device_index, last_device);
}

BOOL quartz_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  SRCORE_PORT* core = srcore_port_of_router(quartz_state, router_index);
  if (!core) return TRUE;
  QUARTZ_PORT& p = quartz(*core);
  if (io_event == 1) {
    WORD number = 0;
    char letter = '\0';
    const int level = output_numbers(router_index, io_index, &number, &letter) ? quartz_level_index(static_cast<BYTE>(letter)) : -1;
    if (level >= 0) p.ipnlevel_request.fetch_or(static_cast<WORD>(1u << level));
  } else if (io_event == 6) {
    p.ipnlevel_report = 0;
  }
  return TRUE;
}

// ---- Port parts ----

void quartz_paramset_fnc(LPORT lport, const char* str) {
  QUARTZ_PORT* p = record(lport);
  static constexpr char PREFIX[] = "QUARTZ:";
  if (!p || !str || strncmp(str, PREFIX, sizeof PREFIX - 1) != 0) return;
  const char* at = str + sizeof PREFIX - 1;
  for (;;) {
    char name[QUARTZ_PARAM_FIELD] = "";
    char value[QUARTZ_PARAM_FIELD] = "";
    int used = 0;
    const UINT got = my_sscanf(at, "%100s=%100s;%n", name, value, &used);
    if (got < 2) break;
    param_pair(*p, name, value);
    if (got < 3 || used <= 0) break;  // the last pair without its ";"
    at += used;
  }
}

void quartz_comled_callback(LPORT lport, WORD status) {
  QUARTZ_PORT* p = record(lport);
  if (!p) {
    REPORT_ERROR(RPT_WARNING, "quartz port invalid ");
    return;
  }
  if (quartz_debug(*p)) dbg_printf("\nQUARTZ[%d] comledcallback %d ", lport, status);
  std::lock_guard<std::mutex> lock(p->online_lock);
  if (status == 0)
    p->online_state = p->online_state == QUARTZ_OLS_IDLE ? QUARTZ_OLS_ONLINE : QUARTZ_OLS_WENT_ONLINE;
  else if (status == 3 && p->online_state != QUARTZ_OLS_IDLE)
    p->online_state = QUARTZ_OLS_WENT_OFFLINE;
}

void quartz_online_check(QUARTZ_PORT& p) {
  // A link the monitor found up before the callback was in place (drv_link.h) is taken
  // as online: left idle, the port would not see the link go down and come back.
  drv_link_catch_up(p.core.comled_handle, p.online_lock, p.online_state, QUARTZ_OLS_IDLE, QUARTZ_OLS_ONLINE);
  std::lock_guard<std::mutex> lock(p.online_lock);
  if (p.online_state != QUARTZ_OLS_WENT_ONLINE) return;
  p.online_state = QUARTZ_OLS_ONLINE;
  p.ipnlevel_report = 0;
}

void quartz_interrupt(WORD lport, WORD type, void*) { srcore_interrupt(quartz_state, lport, type); }

DWORD quartz_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  QUARTZ_PORT* p = record(lport);
  if (!p) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  _cfg_setup_wait(__FILE__, __LINE__);
  do {
    LONG waited = 0;
    exec_mailbox_pend2(nullptr, &p->core.rx_rdy, serialrouter_ms(quartz_poll_time.load()), &waited);
    quartz_online_check(*p);
    quartz_rx_message_process(*p);
    quartz_tx_request_check(*p, waited);
    p->param_elapsed += waited;
    if (p->param_elapsed > static_cast<LONG>(serialrouter_ms(PARAM_MS))) {
      p->param_elapsed = 0;
      char text[COMM_PARAM_INFO_SIZE];
      if (comm_paramset_request3(lport, text, sizeof text)) quartz_paramset_fnc(lport, text);
    }
  } while (!exec_task_return(p->core.main_task_no));
  return 0;
}

void quartz_rx_message_process(QUARTZ_PORT& p) {
  SRCORE_PORT& core = p.core;
  {
    std::lock_guard<std::mutex> lock(core.tx_lock);
    if (core._tx_dncount > 0) return;  // answers are read once the query has left
  }
  while (core._rx_get.load() != core._rx_put2.load()) {
    const int slot = (core._rx_get.load() + 1) % SRCORE_SLOTS;
    const SRCORE_BUFFER& b = core._rx_buf[slot];
    if (quartz_debug(p)) dbg_printf("\nQUARTZ[%d] RX: %.*s", core.logical_port, static_cast<int>(b.bytecount), b.buffer);
    quartz_message_process(p, b.buffer, b.bytecount);
    core._rx_get = slot;
  }
}

void quartz_message_process(QUARTZ_PORT& p, const BYTE* m, WORD length) {
  if (length < 2 || m[0] != '.') return;
  switch (m[1]) {
    case 'A':
    case 'U':
      status_update(p, m + 2, static_cast<WORD>(length - 2));
      quartz_led_active(p);
      return;
    case 'E':
      p.error_return = TRUE;
      if (quartz_debug(p)) dbg_printf("\nQUARTZ[%d] error return", p.core.logical_port);
      return;
    case 'R':
      if (length < 4 || m[2] != 'A' || m[3] != 'S') return;
      if (!update_input_name(p, m + 4, static_cast<WORD>(length - 4))) p.error_return = TRUE;
      quartz_led_active(p);
      return;
    default:
      return;
  }
}

BOOL quartz_tx_request_check(QUARTZ_PORT& p, LONG elapsed) {
  SRCORE_PORT& core = p.core;
  if (core.ctrl_oplist_handle < SRCORE_LIST_NONE) {
    BOOL first = TRUE;
    for (MEMIDX output = router_ctrl_output_next(core.ctrl_oplist_handle, core.device_index, first); output != QUARTZ_NONE;
         output = router_ctrl_output_next(core.ctrl_oplist_handle, core.device_index, first)) {
      first = FALSE;
      srcore_output_update(core.logical_port, core.device_index, output, 0, nullptr, 0,
                           static_cast<long>(serialrouter_ms(QUARTZ_TAKE_MS)), quartz_take_event);
    }
  }
  if (p.take_event) {
    p.take_event = FALSE;
    return FALSE;
  }
  // The next query waits until the last one has left: its answer is read only then, so
  // a query asked again behind a slow transmitter would keep it busy and every answer
  // unread, and the name scan would ask the same name without end.
  if (tx_busy(core)) return FALSE;
  if (p.request_timer > 0) {
    p.request_timer -= elapsed;
    if (p.request_timer > 0) return FALSE;
    p.request_timer = 0;
  }
  const WORD num_input = p.num_input.load();
  const WORD wanted = p.ipnlevel_request.load();
  if (p.ipnlevel_report.load() != wanted) {
    // The name scan: inputs 1 to MAXINP in turn, each asked again until answered.
    if (quartz_debug(p)) dbg_printf("\nipnamereq req=%02x rep=%02x ", wanted, p.ipnlevel_report.load());
    if (p.ipnlevel_inprogress == 0) {
      p.ipnlevel_inprogress = static_cast<WORD>(wanted ^ p.ipnlevel_report.load());
      p.input_request = p.input_report = 0;
    }
    if (p.input_request < num_input) {
      if (p.input_request == p.input_report || p.error_return) ++p.input_request;
      send_name_query(p);
      p.request_timer = 0;
    } else {
      p.ipnlevel_report.fetch_or(p.ipnlevel_inprogress);
      p.ipnlevel_inprogress = 0;
      p.request_timer = static_cast<LONG>(serialrouter_ms(quartz_request_time.load()));
    }
    p.error_return = FALSE;
    return TRUE;
  }
  const WORD before = p.tx_cycle++;
  if (before & 1) {
    if ((p.bus_request == p.bus_report && p.level_request == p.level_report) || p.error_return) next_status_query(p);
    p.error_return = FALSE;
    if (p.bus_request < QUARTZ_IO_MAX) {
      char text[QUARTZ_MESSAGE_MAX + 1];
      MySnprintf(text, sizeof text, ".I%c%u\r", p.level_request, static_cast<unsigned>(p.bus_request));
      quartz_send(p, text);
      p.request_timer = static_cast<LONG>(serialrouter_ms(quartz_request_time.load()));
    }
  } else {
    // Inputs 1 to MAXINP in turn.
    p.input_request = static_cast<WORD>(p.input_request % (num_input ? num_input : 1) + 1);
    send_name_query(p);
    p.request_timer = static_cast<LONG>(serialrouter_ms(quartz_request_time.load()));
  }
  return TRUE;
}

void quartz_take_event(COMTAKE_EVENT event, WORD lport, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                       MEMIDX* input_list) {
  if (debug_flag[IPR_FLAG_TRACE_CHANGES])
    dbg_printf("\nQuartz take evt=%d opidx=%d ipidx=%d", event, output_index,
               num_input && input_list ? input_list[0] : QUARTZ_NONE);
  QUARTZ_PORT* p = record(lport);
  if (!p || p->core.device_index != router_index || num_input == 0 || !input_list) return;
  WORD output = 0;
  char letter = '\0';
  WORD input = 0xFFFF;
  if (!output_numbers(router_index, output_index, &output, &letter)) return;
  if (!get_router_numeric_input_and_levelname(router_index, input_list[0], 1, &input, nullptr, 0) || input == 0xFFFF)
    return;
  char text[QUARTZ_MESSAGE_MAX + 1];
  MySnprintf(text, sizeof text, ".S%c%u,%u\r", letter, static_cast<unsigned>(output), static_cast<unsigned>(input));
  quartz_send(*p, text);
  p->take_event = TRUE;
  p->request_timer = static_cast<LONG>(serialrouter_ms(QUARTZ_TAKE_MS));
}
