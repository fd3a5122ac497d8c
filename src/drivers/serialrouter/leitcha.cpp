// The Leitch and Harris serial router driver (see leitcha.h).
#include "drivers/serialrouter/leitcha.h"

#include <cstdint>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/exp.h"
#include "tally/variable.h"

// Drives Leitch and Harris routers through one pool of port records, with the shared serial core
// calling back through the leitch_driver table. Each port's task wakes on its mailbox or a
// timeout, applies new parameter text, then hands control changes to output control, uses a
// transmit slot and parses finished replies. The core's _rx_timeout paces this: a started
// transmission or a completed reply line arms it, the prompt clears it, and until it is clear or
// used up the task skips those three steps. Parameter text and the task share the pacing values
// through atomics.
LEITCH_PORT leitch_port_ctrl[LEITCH_RECORDS];
BYTE leitcha_event[LEITCH_EVENT_SIZE];
std::atomic<BOOL> leitcha_echo_nospace{FALSE};

namespace {

constexpr BYTE LEITCH_CR = 0x0D;
constexpr BYTE LEITCH_LF = 0x0A;
constexpr BYTE PROMPT = '>';
constexpr WORD PARAM_FIELD = 101;  // a name or value of the parameter text: 100 characters

// Works only while each core record's index equals its slot in leitch_port_ctrl; _leitcha_init
// enters the records in that order.
LEITCH_PORT& leitch(SRCORE_PORT& p) { return leitch_port_ctrl[p.index]; }
LEITCH_PORT* leitch_record(LPORT lport) {
  SRCORE_PORT* p = srcore_port(leitch_state, lport);
  return p ? &leitch(*p) : nullptr;
}
BOOL simulate() { return debug_flag[LEITCH_FLAG_SIMULATE]; }

// Twice the transmit period: the reply wait after a transmission start or a reply line.
int reply_wait(const LEITCH_PORT& p) { return static_cast<int>(2 * serialrouter_ms(static_cast<DWORD>(p.tx_timeout.load()))); }

// TRUE marks a character dealt with here, FALSE one that is left to the core. The prompt zeroes
// the reply wait, so the task's next pass goes straight on without counting a reply timeout.
BOOL leitch_rx_char(SRCORE_PORT& p, BYTE c) {
  if (c == LEITCH_LF) return TRUE;
  if (c != PROMPT) return FALSE;
  srcore_count(leitch_state, SRE_PROMPT);
  p._rx_timeout = 0;
  srcore_tx_kick(leitch_state, p);
  return TRUE;
}
// Re-arms the full wait after each reply line, since the prompt may still be to come. With the
// default period of 250 the wait is twice serialrouter_ms(250).
void rx_complete(SRCORE_PORT& p) { p._rx_timeout = reply_wait(leitch(p)); }
void tx_started(SRCORE_PORT& p) { p._rx_timeout = reply_wait(leitch(p)); }

void leitch_status_update(SRCORE_PORT& p, WORD output, WORD input, WORD level) {
  leitcha_status_update(&leitch(p), output, input, level);
}

// "X?" for Leitch, "X^" for Harris: by the port's setting, else by the row.
WORD poll_request(SRCORE_PORT& core, WORD output, WORD level, char* buffer, WORD size) {
  const LEITCH_PORT& p = leitch(core);
  BOOL harris = FALSE;
  // An explicit protocol setting wins over the row. PRT_MODEL falls to the default branch, where
  // the row's model decides and any model other than the two rows' is a fatal report with nothing
  // to send.
  switch (p.protocol.load()) {
    case PRT_LEITCH:
      break;
    case PRT_HARRIS:
      harris = TRUE;
      break;
    default:
      if (p.model == RM_HARRIS) {
        harris = TRUE;
      } else if (p.model != RM_LEITCH32A) {
        REPORT_ERROR(RPT_FATAL, "");
        return 0;
      }
      break;
  }
  // Level 1, output 26 gives "@ X?01A" for Leitch and "@ X^01A" for Harris. Level and output stand
  // side by side without a separator, so the level has to fit one hex digit (1 to 16).
  const int n = MySnprintf(buffer, size, harris ? "@ X^%X%X\r" : "@ X?%X%X\r", level - 1u, output);
  return n > 0 ? static_cast<WORD>(n) : 0;
}

void leitch_setup_extra(SRCORE_PORT& core, WORD model) {
  LEITCH_PORT& p = leitch(core);
  p.model = model;
  // Replaces the PRT_LEITCH from leitch_record_init, so that a Harris row polls in its own form
  // without any parameter text. Done before the handler is registered, so a protocol the handler
  // stores is not overwritten here.
  p.protocol = PRT_MODEL;
  p.device_id = 0xFFFF;
  comm_paramset_register(core.logical_port, leitcha_paramset_fnc);
}
void leitch_remove_extra(SRCORE_PORT& core) { comm_paramset_unregister(core.logical_port); }

// Worked out when called, because the product depends on the expression settings and not on a
// constant that the table could hold.
DWORD leitch_task_stack() { return static_cast<DWORD>(expression_complexity) * expression_handler_stack; }

// Both rows use this one table, so the LED and lock model is 8 for Harris ports too. There is no
// take_command because takes are sent by leitcha_take_event, the callback given to output control.
const SRCORE_DRIVER leitch_driver = {
    .tag = "LTC",
    .multiple_warning = nullptr,
    .remove_warning = "Leitch port removed more than once",
    .no_dest_text = "No dest defined on LEITCH port",
    .no_dest_level = RPT_INFO,
    .non_numeric_text = "Leitch bus non-numeric or missing level",
    .watchdog_name = "Leitch",
    .default_format = "9600/8/n/1",
    .records = LEITCH_RECORDS,
    .led_model = RM_LEITCH32A,
    .lock_model = RM_LEITCH32A,
    .ctrl_list = TRUE,
    .wait_config = FALSE,
    .task = leitcha_task,
    .stack_size = leitch_task_stack,
    .interrupt = leitcha_interrupt,
    .rx_char = leitch_rx_char,
    .rx_complete = rx_complete,
    .tx_started = tx_started,
    .parse = leitcha_parse_reply,
    .status_update = leitch_status_update,
    .poll_request = poll_request,
    .take_command = nullptr,
    .setup_extra = leitch_setup_extra,
    .remove_extra = leitch_remove_extra,
};

void send_text(LPORT lport, const char* text) {
  srcore_tx_write(leitch_state, lport, static_cast<WORD>(strlen(text)), text);
}

// Accepts either letter case, although the commands are sent in upper case. *value is left
// untouched when the result is false.
bool is_hex(BYTE c, WORD* value) {
  if (c >= '0' && c <= '9') {
    *value = static_cast<WORD>(c - '0');
    return true;
  }
  if (c >= 'A' && c <= 'F') {
    *value = static_cast<WORD>(c - 'A' + 10);
    return true;
  }
  if (c >= 'a' && c <= 'f') {
    *value = static_cast<WORD>(c - 'a' + 10);
    return true;
  }
  return false;
}

// Adds a hex digit to a number; false when the number would leave 16 bits (a router
// number that wrapped would name another output or input).
bool accumulate(DWORD* number, WORD digit) {
  *number = *number * 16 + digit;
  // Callers stop at the first false, so the DWORD itself cannot overflow: the largest value
  // reached is 0xFFFF * 16 + 15 = 0xFFFFF.
  return *number <= 0xFFFF;
}

// A text shorter than the prefix fails at its NUL, so nothing is read beyond its end. Only ASCII
// letters are folded.
bool starts_with_nocase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    char a = *text;
    char b = *prefix;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}
bool equal_nocase(const char* a, const char* b) { return strlen(a) == strlen(b) && starts_with_nocase(a, b); }

// Leading decimal digits of a value (0 without any), bounded.
LONG number_of(const char* text) {
  // Digits are skipped once the value has reached 1,000,000, which keeps it at seven digits:
  // "12345678" gives 1234567. A sign or a leading blank gives 0.
  LONG v = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    if (v < 1000000) v = v * 10 + (*text - '0');
  return v;
}

void publish_duty(const LEITCH_PORT& p) {
  // One duty is set and the other is shown as its complement: a request duty of 4 publishes "1 in
  // 4" for requests and "3 in 4" for keep-alives. With both at 0 nothing is published.
  const WORD req = p.tx_req_freq.load();
  const WORD nul = p.tx_nul_freq.load();
  if (req) {
    glbvar_printf("_READVAR_LTCH_REQDUTY", "1 in %d", req);
    glbvar_printf("_READVAR_LTCH_NULDUTY", "%d in %d", req - 1, req);
  } else if (nul) {
    glbvar_printf("_READVAR_LTCH_NULDUTY", "1 in %d", nul);
    glbvar_printf("_READVAR_LTCH_REQDUTY", "%d in %d", nul - 1, nul);
  }
}

// Names must match in full, in any letter case; an unknown name is ignored without a report.
void leitch_param_pair(LEITCH_PORT& p, const char* name, const char* value) {
  if (equal_nocase(name, "TxTime")) {
    LONG ms = number_of(value);
    // Clamped before the store, so the task never reads a period out of range: 100 becomes 250,
    // 20000 becomes 10000, and a value without digits counts as 0 and becomes 250.
    if (ms < LEITCH_TX_TIMEOUT_MIN) ms = LEITCH_TX_TIMEOUT_MIN;
    if (ms > LEITCH_TX_TIMEOUT_MAX) ms = LEITCH_TX_TIMEOUT_MAX;
    p.tx_timeout = ms;
    glbvar_printf("_READVAR_LTCH_TXTIME", "%d", static_cast<int>(ms));
  } else if (equal_nocase(name, "TxNulDuty")) {
    const LONG n = number_of(value);
    if (n != 0) {
      // leitcha_request_check looks at the request duty first, so it has to be cleared for the
      // keep-alive duty to count. A value of 0 or without digits leaves both duties as they were.
      p.tx_req_freq = 0;
      p.tx_nul_freq = static_cast<WORD>(n > LEITCH_DUTY_MAX ? LEITCH_DUTY_MAX : n);
    }
  } else if (equal_nocase(name, "TxReqDuty")) {
    const LONG r = number_of(value);
    if (r != 0) {
      p.tx_nul_freq = 0;
      p.tx_req_freq = static_cast<WORD>(r > LEITCH_DUTY_MAX ? LEITCH_DUTY_MAX : r);
    }
    publish_duty(p);
  } else if (equal_nocase(name, "Protocol")) {
    // Only the beginning of the value is compared, and the text is published as it was given.
    if (starts_with_nocase(value, "Harris")) {
      p.protocol = PRT_HARRIS;
      glbvar_printf("_READVAR_LTCH_PTCL", "%s", value);
    } else if (starts_with_nocase(value, "Leitch")) {
      p.protocol = PRT_LEITCH;
      glbvar_printf("_READVAR_LTCH_PTCL", "%s", value);
    } else if (equal_nocase(value, "Test0")) {
      // Test0 and Test1 leave the port's protocol alone; they switch the keep-alive spelling for
      // all ports at once.
      leitcha_echo_nospace = FALSE;
      glbvar_printf("_READVAR_LTCH_TEST", "0");
    } else if (equal_nocase(value, "Test1")) {
      leitcha_echo_nospace = TRUE;
      glbvar_printf("_READVAR_LTCH_TEST", "1");
    } else {
      // An unknown value changes only the published text; the port keeps the protocol it had.
      glbvar_printf("_READVAR_LTCH_PTCL", "???");
    }
  }
}

// Runs for the whole pool from either row's init, so both inits belong before the set-up of any
// port: a later one would reset the pacing and protocol of ports in use.
void leitch_record_init(LEITCH_PORT& p) {
  p.device_id = 0xFFFF;
  p.take_state = 0;
  p.tx_timeout = LEITCH_TX_TIMEOUT_MS;
  p.tx_timer_gtick = 0;
  p.tx_timer = 0;
  p.tx_nul_freq = 8;
  p.tx_req_freq = 0;
  p.tx_echo_off = FALSE;
  p.protocol = PRT_LEITCH;
}

}  // namespace

SRCORE_STATE leitch_state = {.driver = &leitch_driver, .ports = {}, .freelist = {}, .top = 0, .by_logical_port = {},
                             .events = leitcha_event, .pool_lock = {}};

// ---- Shared core ----

BOOL _leitcha_init(WORD) {
  for (WORD i = 0; i < LEITCH_RECORDS; ++i) {
    // The core gets pointers into the driver's records, so the table must be filled before
    // srcore_init works on it.
    leitch_state.ports[i] = &leitch_port_ctrl[i].core;
    leitch_record_init(leitch_port_ctrl[i]);
  }
  return srcore_init(leitch_state);
}

BOOL _leitcha_setup(LPORT lport, const char* format, DEVIDX device_index, BOOL first_device, WORD model) {
  return srcore_setup(leitch_state, lport, format, model, device_index, first_device);
}

BOOL _leitcha_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  return srcore_remove(leitch_state, lport, device_index, last_device);
}

BOOL _leitcha_init_fnc(MEMIDX io_index, WORD io_event) {
  if (io_event != 1) return FALSE;
  router_output_timer(io_index, -1);
  return TRUE;
}

void _leitcha_change(LPORT lport) {
  // An empty message is enough: it ends the task's mailbox wait early. If a reply wait is still
  // running, the control check is put off until that wait is over.
  if (SRCORE_PORT* p = srcore_port(leitch_state, lport)) exec_mailbox_post(MAILBOX_DATA{}, &p->rx_rdy);
}

// ---- Rows ----

BOOL leitcha_init() { return _leitcha_init(RM_LEITCH32A); }
BOOL leitcha_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return _leitcha_setup(lport, format, device_index, first_device, RM_LEITCH32A);
}
BOOL leitcha_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  return _leitcha_remove(lport, device_index, last_device);
}
BOOL leitcha_init_fnc(PPORT, MEMIDX, MEMIDX io_index, WORD io_event) { return _leitcha_init_fnc(io_index, io_event); }
void leitcha_change(LPORT lport, UNIT_TYPE, MEMIDX) { _leitcha_change(lport); }

BOOL harrisa_init() { return _leitcha_init(RM_HARRIS); }
BOOL harrisa_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return _leitcha_setup(lport, format, device_index, first_device, RM_HARRIS);
}
BOOL harrisa_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  return _leitcha_remove(lport, device_index, last_device);
}
BOOL harrisa_init_fnc(PPORT, MEMIDX, MEMIDX io_index, WORD io_event) { return _leitcha_init_fnc(io_index, io_event); }
void harrisa_change(LPORT lport, UNIT_TYPE, MEMIDX) { _leitcha_change(lport); }
void harrisa_register_port(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc) {
  router_register(physical_port, device_index, reg, init_fnc);
}
void harrisa_lock(BOOL) {}

// ---- Task ----

DWORD leitcha_task(void* ptr) {
  // The port number itself travels in the pointer argument; there is nothing to dereference or
  // free.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  LEITCH_PORT* p = leitch_record(lport);
  if (!p) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  p->tx_timer_gtick = 0;
  // The result is dropped on purpose: this call only sets the tick stamp from which
  // leitcha_request_check measures its first interval.
  exec_elapsed_time(&p->tx_timer_gtick);
  // A `continue` in this loop jumps to the condition at its end, so the task can still be told to
  // return during a reply wait.
  do {
    LONG waited = 0;
    exec_mailbox_pend2(nullptr, &p->core.rx_rdy, serialrouter_ms(SRCORE_TASK_WAIT_MS), &waited);
    char text[COMM_PARAM_INFO_SIZE];
    // Comes before the reply wait is tested, so new parameters are taken even while a reply is
    // outstanding.
    if (comm_paramset_request3(lport, text, sizeof text)) leitcha_paramset_fnc(lport, text);
    if (simulate()) {
      // Without a router no prompt arrives, so the wait is dropped on each pass instead of running
      // out.
      p->core._rx_timeout = 0;
    } else if (p->core._rx_timeout.load() > 0) {
      // Waiting for the prompt (or the reply wait's end): nothing is sent or parsed.
      if (p->core._rx_timeout.fetch_sub(static_cast<int>(waited)) - static_cast<int>(waited) > 0) continue;
      // Reached when the time waited has used up the rest: 500 left and 100 waited goes round
      // again with 400, but 100 left and 150 waited gives -50, which is reset to 0 here. The pass
      // then carries on as if the prompt had come.
      p->core._rx_timeout = 0;
      srcore_count(leitch_state, SRE_REPLY_TIMEOUT);
    }
    leitcha_output_ctrl_check(lport, p);
    leitcha_request_check(lport, p);
    leitcha_message_check(lport, p);
  } while (!exec_task_return(p->core.main_task_no));
  return 0;
}

void leitcha_interrupt(WORD lport, WORD type, void*) { srcore_interrupt(leitch_state, lport, type); }

void leitcha_output_ctrl_check(WORD lport, LEITCH_PORT* p) {
  SRCORE_PORT& core = p->core;
  // Handles from SRCORE_LIST_NONE upwards mean that the port has no control list to walk.
  if (core.ctrl_oplist_handle >= SRCORE_LIST_NONE) return;
  BOOL first = TRUE;
  for (MEMIDX output = router_ctrl_output_next(core.ctrl_oplist_handle, core.device_index, first);
       output != SRCORE_NONE; output = router_ctrl_output_next(core.ctrl_oplist_handle, core.device_index, first)) {
    first = FALSE;
    WORD number = 0;
    WORD level = 0;
    // Number and level serve only as a filter here: an output without a usable pair could not be
    // addressed on the wire, so it is passed over.
    if (!srcore_output_number_and_level(leitch_state, core, output, &number, &level)) continue;
    // Carries no input name, unlike the call in leitcha_status_update. The callback passed along
    // is the route by which a take comes back to this driver.
    srcore_output_update(lport, core.device_index, output, 0, nullptr, 0,
                         static_cast<long>(serialrouter_ms(LEITCH_TAKE_TIMEOUT_MS)), leitcha_take_event);
  }
}

void leitcha_request_check(WORD lport, LEITCH_PORT* p) {
  // Locked under model 8 for both rows, matching lock_model in the driver table. Both ways out of
  // the function must release it.
  LOCKW_LOGICAL_PORT(RM_LEITCH32A, lport);
  p->tx_timer += exec_elapsed_time(&p->tx_timer_gtick);
  if (p->tx_timer < static_cast<LONG>(serialrouter_ms(static_cast<DWORD>(p->tx_timeout.load())))) {
    UNLOCKW_LOGICAL_PORT(RM_LEITCH32A, lport);
    return;
  }
  // Set to 0 rather than reduced by the period, so a late pass does not lead to a burst of
  // catch-up slots.
  p->tx_timer = 0;
  const WORD req = p->tx_req_freq.load();
  const WORD nul = p->tx_nul_freq.load();
  // With the default keep-alive duty of 8, slots 0, 8 and 16 are keep-alives and the rest poll.
  // With a request duty of 4, slots 0, 4 and 8 poll and the rest are keep-alives. With both at 0
  // each slot is a keep-alive.
  BOOL status = FALSE;
  if (req)
    status = p->tx_cycle % req == 0 ? TRUE : FALSE;
  else if (nul)
    status = p->tx_cycle % nul != 0 ? TRUE : FALSE;
  if (status) {
    WORD output = 0;
    WORD level = 0;
    char command[SRCORE_COMMAND_SIZE];
    // Stays 0 when there is no bus to refresh or poll_request declines, and that turns the slot
    // into a keep-alive.
    WORD n = 0;
    if (srcore_next_refresh_bus(leitch_state, p->core, &output, &level))
      n = poll_request(p->core, output, level, command, sizeof command);
    if (n > 0)
      srcore_tx_write(leitch_state, lport, n, command);
    else
      status = FALSE;  // no output to poll this slot: a keep-alive instead
  }
  if (!status) {
    // The two keep-alives alternate, beginning with "@ ?"; the flag changes only when one is sent,
    // so polls in between do not disturb the order.
    if (p->tx_echo_off) {
      send_text(lport, leitcha_echo_nospace ? "TF\r" : "T F\r");
      p->tx_echo_off = FALSE;
    } else {
      send_text(lport, "@ ?\r");
      p->tx_echo_off = TRUE;
    }
  }
  // Counts a slot whatever was sent in it, so the duties are shares of slots and not of successful
  // polls.
  ++p->tx_cycle;
  UNLOCKW_LOGICAL_PORT(RM_LEITCH32A, lport);
}

void leitcha_message_check(WORD, LEITCH_PORT* p) { srcore_message_check(leitch_state, p->core); }

// Serves real replies, through the table's status_update, and also simulated takes from
// leitcha_take_event.
void leitcha_status_update(LEITCH_PORT* p, WORD output_number, WORD input_number, WORD level) {
  SRCORE_PORT& core = p->core;
  char input_name[SRCORE_NAME_SIZE];
  const MEMIDX output = srcore_status_output(core, output_number, input_number, level, input_name, sizeof input_name);
  if (output == SRCORE_NONE) return;
  srcore_output_update(core.logical_port, core.device_index, output, 1, input_name, 0,
                       static_cast<long>(serialrouter_ms(LEITCH_TAKE_TIMEOUT_MS)), leitcha_take_event);
}

void leitcha_take_event(COMTAKE_EVENT, WORD lport, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                        MEMIDX* input_list) {
  LEITCH_PORT* p = leitch_record(lport);
  // The port may have been released or given to another router since the callback was handed out,
  // so the request must still name the router served here.
  if (!p || p->core.device_index != router_index || num_input == 0 || !input_list) return;
  WORD output = 0;
  WORD output_level = 0;
  WORD input = 0;
  WORD level = 0;
  if (!get_router_numeric_output_and_level(router_index, output_index, 1, &output, &output_level)) return;
  // Level 0 is refused because the command sends level - 1, which would wrap to FFFFFFFF.
  if (!get_router_numeric_input_and_level(router_index, input_list[0], 1, &input, &level) || level == 0) return;
  char command[SRCORE_COMMAND_SIZE];
  // Level 2, output 26, input 11 gives "@ X:1/1A,B". The take is counted only if the core accepted
  // the command.
  const int n = MySnprintf(command, sizeof command, "@ X:%X/%X,%X\r", level - 1u, output, input);
  if (n > 0 && srcore_tx_write(leitch_state, lport, static_cast<WORD>(n), command)) srcore_count(leitch_state, SRE_TAKE);
  // Without a router the take is reported as done, as if the router had switched.
  if (simulate()) leitcha_status_update(p, output, input, level);
}

// ---- Parameters ----

void leitcha_paramset_fnc(LPORT lport, const char* str) {
  LEITCH_PORT* p = leitch_record(lport);
  if (p && str) leitcha_param_apply(*p, str);
}

void leitcha_param_apply(LEITCH_PORT& p, const char* str) {
  static constexpr char PREFIX[] = "LEITCH:";
  // The prefix is compared with regard to letter case, unlike the names and values after it.
  if (!str || strncmp(str, PREFIX, sizeof PREFIX - 1) != 0) return;
  const char* at = str + sizeof PREFIX - 1;
  for (;;) {
    char name[PARAM_FIELD] = "";
    char value[PARAM_FIELD] = "";
    int used = 0;
    // Relies on my_sscanf's own rules: %s has to end at the "=" or ";" that follows, and %n has to
    // count as the third conversion. The standard sscanf does neither. The width of 100 must stay
    // one below PARAM_FIELD to leave room for the NUL.
    if (my_sscanf(at, "%100s=%100s;%n", name, value, &used) != 3 || used <= 0) return;
    leitch_param_pair(p, name, value);
    // "TxTime=500;Protocol=Harris;" moves on by 11 to the second pair. Pairs applied before a
    // malformed one stay in force.
    at += used;
  }
}

// ---- Replies ----

BOOL leitcha_parse_reply(const BYTE* message, WORD length, SRCORE_XPT* xpt) {
  // The length is tested first, so the two prefix bytes are read only if they are there.
  if (length < 2 || message[0] != 'S' || message[1] != ':') return FALSE;
  int state = 2;
  WORD level = 0;
  DWORD output = 0;
  DWORD input = 0;
  for (WORD i = 2; i < length; ++i) {
    const BYTE c = message[i];
    WORD digit = 0;
    switch (state) {
      case 2:
        if (!is_hex(c, &digit)) return FALSE;
        // Exactly one digit is the level, and the digits up to the comma are the output: "S:01A,B"
        // with its CR gives level 1, output 26, input 11.
        level = static_cast<WORD>(digit + 1);
        state = 3;
        break;
      case 3:
        if (c == ',') {
          state = 4;
        } else if (!is_hex(c, &digit) || !accumulate(&output, digit)) {
          return FALSE;
        }
        break;
      default:  // state 4: the input
        if (c == LEITCH_CR) {
          // The result is written only here, at the CR, so a rejected or incomplete line leaves
          // the caller's *xpt unchanged.
          xpt->output = static_cast<WORD>(output);
          xpt->input = static_cast<WORD>(input);
          xpt->level = level;
          return TRUE;
        }
        if (c == 'X') {
          input = LEITCH_NO_INPUT;
        } else if (!is_hex(c, &digit) || !accumulate(&input, digit)) {
          return FALSE;
        }
        break;
    }
  }
  // The line ended before a CR, so it is incomplete and does not count as a status.
  return FALSE;
}
