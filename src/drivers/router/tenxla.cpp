// The TEN-XL router driver (see tenxla.h).
#include "drivers/router/tenxla.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/common/drv_link.h"
#include "drivers/router/rtrdrv_serial.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/exp.h"
#include "tally/variable.h"

// Polls a serial router for one output at a time, reports the answers as crosspoints and sends
// switching commands. Received bytes go through tenxla_receive into a ring on the event thread;
// the task takes whole replies out and passes them to tenxla_status_update. A reply does not name
// its output, so bus_request and level_request must still describe the last request when it is
// handled, and the task therefore empties the ring before it sends the next one. Commands leave
// through tenxla_take_event, the callback given with every output update, which also holds back
// polling for a while.
TENXLA_PORT tenxla_port[TENXLA_RECORDS];
std::atomic<DWORD> tenxla_poll_time{100};
std::atomic<DWORD> tenxla_request_time{250};

namespace {

constexpr MEMIDX TENXLA_NO_INDEX = 0xFFFF;
constexpr WORD TENXLA_NAME_SIZE = 16;
constexpr BYTE STX = 0x02;
constexpr BYTE ENQ = 0x05;

BYTE tenxla_event[SRE_COUNT];

// Relies on the core's index being the record's position in tenxla_port, the same order in which
// tenxla_init hands the records to the core.
TENXLA_PORT& tenxla(SRCORE_PORT& p) { return tenxla_port[p.index]; }
TENXLA_PORT* tenxla_record(LPORT lport) {
  SRCORE_PORT* p = srcore_port(tenxla_state, lport);
  return p ? &tenxla(*p) : nullptr;
}

BOOL tenxla_rx_char(SRCORE_PORT& p, BYTE c) {
  tenxla_receive(tenxla(p), c);
  return TRUE;
}

// Used at start-up and again for each new set-up. Equal rx_get and rx_put2 mean an empty ring, and
// TENXLA_NO_BUS makes replies count for nothing until a first request has gone out.
void record_clear(TENXLA_PORT& p) {
  p.rx_get = 0;
  p.rx_put1 = 0;
  p.rx_put2 = 0;
  p.rx_upcount = 0;
  p.rx_state = TENXLA_RXS_IDLE;
  p.rx_resync = false;
  p.level_request = p.level_report = 0;
  p.bus_request = p.bus_report = TENXLA_NO_BUS;
  p.num_bus = 100;
  p.num_input = 16;
  p.inpname_format = QIPFMT_1D;
  p.ipnlevel_request = 0;
  p.ipnlevel_report = 0;
  p.take_event = FALSE;
  p.request_timer = 0;
  p.param_waited = 0;
  // The online state is the one field here that the link callback writes as well, hence the lock.
  std::lock_guard<std::mutex> hold(p.cs_online_state);
  p.online_state = OLS_IDLE;
}

void tenxla_setup_extra(SRCORE_PORT& core, WORD) {
  // The record is cleared before the callbacks are registered, so a state change they deliver at
  // once is not wiped out again.
  record_clear(tenxla(core));
  if (core.comled_handle < COMLED_HANDLES) comled_callback_register(core.comled_handle, tenxla_comled_callback);
  comm_paramset_register(core.logical_port, tenxla_paramset_fnc);
}

// Undoes both registrations of tenxla_setup_extra, so neither handler stays attached to a port
// that has lost its record.
void tenxla_remove_extra(SRCORE_PORT& core) {
  if (core.comled_handle < COMLED_HANDLES) comled_callback_register(core.comled_handle, nullptr);
  comm_paramset_unregister(core.logical_port);
}

// The task's stack grows with the configured expression complexity, on top of a fixed 4000.
DWORD tenxla_task_stack() { return static_cast<DWORD>(expression_complexity) * expression_handler_stack + 4000; }

// The parse, status, poll and take hooks stay null because tenxla_task does that work itself; from
// the core the driver takes the byte hook, the interrupt entry and the set-up and removal hooks.
const SRCORE_DRIVER tenxla_driver = {
    .tag = "TENXLA",
    .multiple_warning = "attempt to assign multiple tenxla's on one port",
    .remove_warning = nullptr,
    .no_dest_text = "No dest defined on TENXLA port",
    .no_dest_level = RPT_INFO,
    .non_numeric_text = "TENXLA bus non-numeric or missing level",
    .watchdog_name = "TENXLA",
    .default_format = TENXLA_FORMAT,
    .records = TENXLA_RECORDS,
    .led_model = RM_TENXLA,
    .lock_model = RM_TENXLA,
    .ctrl_list = TRUE,
    .wait_config = TRUE,
    .task = tenxla_task,
    .stack_size = tenxla_task_stack,
    .interrupt = tenxla_interrupt,
    .rx_char = tenxla_rx_char,
    .rx_complete = nullptr,
    .tx_started = nullptr,
    .parse = nullptr,
    .status_update = nullptr,
    .poll_request = nullptr,
    .take_command = nullptr,
    .setup_extra = tenxla_setup_extra,
    .remove_extra = tenxla_remove_extra,
};

// The mask wraps only because the slot count is a power of two: with 8 slots, 7 is followed by 0.
int tenxla_next_rx(int i) { return (i + 1) & (TENXLA_RX_SLOTS - 1); }
int tenxla_ms(DWORD nominal) { return static_cast<int>(serialrouter_ms(nominal)); }

// Accepts both letter cases, so 'b' and 'B' give 11; a byte that is no hexadecimal digit gives 0.
WORD hex_digit(BYTE c) {
  if (c >= '0' && c <= '9') return static_cast<WORD>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<WORD>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<WORD>(c - 'A' + 10);
  return 0;
}

// Reports one input on an output (by device names); FALSE when the router lacks it.
BOOL report(TENXLA_PORT& p, const char* oname, const char* iname) {
  const MEMIDX router = p.core.device_index;
  const MEMIDX output = get_router_output_index(router, oname, 1);
  if (output == TENXLA_NO_INDEX) return FALSE;
  // Handing over tenxla_take_event with the update is what lets output control send a take for
  // this output.
  srcore_output_update(p.core.logical_port, router, output, 1, iname, 0, serialrouter_ms(TENXLA_TAKE_TIMEOUT_MS),
                       tenxla_take_event);
  return TRUE;
}

}  // namespace

SRCORE_STATE tenxla_state = {.driver = &tenxla_driver, .ports = {}, .freelist = {}, .top = 0, .by_logical_port = {},
                             .events = tenxla_event, .pool_lock = {}};

// ---- Rows ----

BOOL tenxla_init() {
  // The core works on the records through these pointers, so they are filled in before srcore_init
  // runs.
  for (WORD i = 0; i < TENXLA_RECORDS; ++i) {
    tenxla_state.ports[i] = &tenxla_port[i].core;
    record_clear(tenxla_port[i]);
  }
  return srcore_init(tenxla_state);
}

BOOL tenxla_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  if (!srcore_setup(tenxla_state, lport, format, RM_TENXLA, device_index, first_device)) return FALSE;
  // The router runs at one format only, whatever the port's settings say.
  TENXLA_PORT* p = tenxla_record(lport);
  // Must follow srcore_setup, which is given the configured format. The index test limits the
  // change to the device that owns the record, so a second device named on the same port does not
  // touch the line.
  if (p && p->core.device_index == memidx_from_devidx(device_index)) AsyncPortFormat(lport, TENXLA_FORMAT);
  return TRUE;
}

BOOL tenxla_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  return srcore_remove(tenxla_state, lport, device_index, last_device);
}

// Called per router object: event 1 notes which levels have outputs, event 6 clears the reported
// levels. An unknown router or a name without number and level is accepted with TRUE; only a level
// other than 1 or 2 fails.
BOOL tenxla_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  SRCORE_PORT* core = srcore_port_of_router(tenxla_state, router_index);
  if (!core) return TRUE;
  TENXLA_PORT& p = tenxla(*core);
  if (io_event == 1) {
    WORD number = 0;
    WORD level = 0;
    if (!get_router_numeric_output_and_level(router_index, io_index, 1, &number, &level)) return TRUE;
    if (level != 1 && level != 2) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      return FALSE;
    }
    // The level is the bit number itself, so level 1 sets 2, level 2 sets 4 and a router with both
    // ends at 6.
    p.ipnlevel_request = static_cast<WORD>(p.ipnlevel_request | (1u << level));
  } else if (io_event == 6) {
    p.ipnlevel_report = 0;
  }
  return TRUE;
}

// ---- Online tracking and parameters ----

void tenxla_comled_callback(LPORT lport, WORD status) {
  TENXLA_PORT* p = tenxla_record(lport);
  if (!p) {
    REPORT_ERROR(RPT_WARNING, "tenxla port invalid ");
    return;
  }
  if (srcore_debug_port(lport)) dbg_printf("\nTENXLA[%d] comledcallback %d ", lport, status);
  std::lock_guard<std::mutex> hold(p->cs_online_state);
  // Status 0 is link up and 3 is link down; other values change nothing. The first link up from
  // idle goes straight to OLS_ONLINE, a later one to OLS_WENT_ONLINE for the task to pick up. A
  // link down while idle is ignored, since the port was never seen online.
  if (status == 0)
    p->online_state = p->online_state == OLS_IDLE ? OLS_ONLINE : OLS_WENT_ONLINE;
  else if (status == 3 && p->online_state != OLS_IDLE)
    p->online_state = OLS_WENT_OFFLINE;
}

void tenxla_paramset_fnc(LPORT lport, const char* str) {
  TENXLA_PORT* p = tenxla_record(lport);
  if (!p) return;
  // With a text the handler applies just that text; with null it fetches the port's current one,
  // which is how the task refreshes the settings.
  if (str) {
    tenxla_param_apply(*p, str);
    return;
  }
  char text[256] = "";
  if (comm_paramset_request(lport, text, sizeof text)) tenxla_param_apply(*p, text);
}

void tenxla_param_apply(TENXLA_PORT& p, const char* str) {
  static constexpr char PREFIX[] = "TENXLA:";
  // The prefix must match in exact case, unlike the names and values after it. A text without it
  // is left alone.
  if (!str || strncmp(str, PREFIX, sizeof PREFIX - 1) != 0) return;
  const char* at = str + sizeof PREFIX - 1;
  for (;;) {
    char name[101] = "";
    char value[101] = "";
    int used = 0;
    // A pair counts only when name, value and the consumed length all come back, so the result
    // must be 3 with %n included. A length of 0 would keep the loop on the same spot for ever,
    // hence the second test. In "MAXINP=8;POLLTIME=50;" the first round consumes 9 characters.
    // Pairs applied before a malformed one stay in force.
    if (my_sscanf(at, "%100s=%100s;%n", name, value, &used) != 3 || used <= 0) return;
    at += used;
    // Text that is no number becomes 0, which every range check below refuses; a refused value
    // keeps the old setting and publishes nothing.
    const long n = strtol(value, nullptr, 10);
    if (strcasecmp(name, "MAXINP") == 0) {
      if (n >= 1 && n <= 16) {
        p.num_input = static_cast<WORD>(n);
        glbvar_printf("TENXLA-MAXINP", "%d", static_cast<int>(n));
      }
    } else if (strcasecmp(name, "MAXBUS") == 0) {
      if (n >= 1 && n <= 100) {
        p.num_bus = static_cast<WORD>(n);
        glbvar_printf("TENXLA-MAXBUS", "%d", static_cast<int>(n));
      }
    } else if (strcasecmp(name, "POLLTIME") == 0) {
      // The lower limit is exclusive: 21 is the smallest time accepted. The value is shared, so a
      // text on one port changes the pace of all of them.
      if (n > 20 && n <= 0x7FFFFFFF) {
        tenxla_poll_time = static_cast<DWORD>(n);
        glbvar_printf("TENXLA-POLLT", "%d", static_cast<int>(n));
      }
    } else if (strcasecmp(name, "REQTIME") == 0) {
      if (n > 20 && n <= 0x7FFFFFFF) {
        tenxla_request_time = static_cast<DWORD>(n);
        glbvar_printf("TENXLA-REQT", "%d", static_cast<int>(n));
      }
    } else if (strcasecmp(name, "INPFMT") == 0) {
      if (strcasecmp(value, "3DIGIT") == 0) {
        p.inpname_format = QIPFMT_3D;
        glbvar_printf("TENXLA-INPFMT", "3 Digit");
      } else if (strcasecmp(value, "1DIGIT") == 0) {
        p.inpname_format = QIPFMT_1D;
        glbvar_printf("TENXLA-INPFMT", "1 Digit");
      } else if (p.inpname_format == QIPFMT_3D) {
        // An unknown value keeps the format in force and publishes it with a star, so a reader can
        // tell it was not set by this text.
        glbvar_printf("TENXLA-INPFMT", "3 Digit*");
      } else if (p.inpname_format == QIPFMT_1D) {
        glbvar_printf("TENXLA-INPFMT", "1 Digit*");
      } else {
        // Reached only when the stored format is neither known value; it then falls back to three
        // digits, marked with two stars.
        p.inpname_format = QIPFMT_3D;
        glbvar_printf("TENXLA-INPFMT", "3 Digit**");
      }
    }
  }
}

// ---- Events ----

void tenxla_interrupt(WORD lport, WORD type, void*) {
  // An event can arrive for a port without a record; it is logged and goes no further.
  if (!tenxla_record(lport)) {
    dbg_printf("\\n%s: interrupt on unused port %d ", "tenxla_interrupt", lport);
    return;
  }
  srcore_interrupt(tenxla_state, lport, type);
}

// Builds a reply in slot rx_put1, which the task cannot see, and publishes it by moving rx_put2
// once three bytes are in. Only the event thread may call this, as rx_put1, rx_upcount and
// rx_state have no protection.
void tenxla_receive(TENXLA_PORT& p, BYTE c) {
  // A request went out since the last byte: what was received of a reply before it
  // is dropped, so a lost or extra byte misframes one reply only.
  if (p.rx_resync.exchange(false) && p.rx_state == TENXLA_RXS_DATA) {
    // Stepping back to the last published slot lets the new reply reuse the slot of the abandoned
    // one. The exchange clears the flag even when idle, so just the first byte after a request can
    // cause this.
    p.rx_put1 = p.rx_put2.load();
    p.rx_state = TENXLA_RXS_IDLE;
  }
  if (p.rx_state == TENXLA_RXS_IDLE) {
    // One slot is kept free to tell a full ring from an empty one, so 8 slots hold 7 replies. On a
    // full ring the state stays idle and the next byte is tried as a first byte again.
    const int slot = tenxla_next_rx(p.rx_put1);
    if (slot == p.rx_get.load()) return;  // ring full: dropped
    p.rx_put1 = slot;
    p.rx_upcount = 0;
    p.rx_state = TENXLA_RXS_DATA;
  }
  p.rx_buf[p.rx_put1][p.rx_upcount++] = c;
  if (p.rx_upcount < 3) return;
  // This store must come after the third byte is in place, because the task reads the slot as soon
  // as it sees the new index.
  p.rx_put2 = p.rx_put1;
  p.rx_state = TENXLA_RXS_IDLE;
  exec_mailbox_post(MAILBOX_DATA{}, &p.core.rx_rdy);
}

// ---- Task ----

DWORD tenxla_task(void* ptr) {
  SRCORE_PORT* core = rtrdrv_task_start(tenxla_state, ptr);
  if (!core) return 0;
  TENXLA_PORT* p = &tenxla(*core);
  LONG stamp = 0;
  // Sets the starting point, so that the first pass measures its own time only.
  exec_elapsed_time(&stamp);
  do {
    LONG waited = 0;
    // Returns early when a reply is posted, otherwise after the poll time. Passes thus differ in
    // length, and the timers below use measured time instead of the period.
    exec_mailbox_pend2(nullptr, &p->core.rx_rdy, serialrouter_ms(tenxla_poll_time), &waited);
    tenxla_online_check(*p);
    // Replies come before the request check: once that check has chosen a new output, a waiting
    // reply would be booked to the wrong one.
    tenxla_rx_message_process(*p);
    const LONG elapsed = exec_elapsed_time(&stamp);
    tenxla_tx_request_check(*p, elapsed);
    p->param_waited += elapsed;
    if (p->param_waited > tenxla_ms(TENXLA_PARAM_MS)) {
      p->param_waited = 0;
      tenxla_paramset_fnc(core->logical_port, nullptr);
    }
  } while (!exec_task_return(p->core.main_task_no));
  return 0;
}

void tenxla_online_check(TENXLA_PORT& p) {
  // A link the monitor found up before the callback was in place (drv_link.h) is taken
  // as online: left idle, the port would not see the link go down and come back.
  drv_link_catch_up(p.core.comled_handle, p.cs_online_state, p.online_state, OLS_IDLE, OLS_ONLINE);
  // Locked only after drv_link_catch_up has returned, because that call is given the same mutex
  // and a thread cannot lock a std::mutex twice.
  std::lock_guard<std::mutex> hold(p.cs_online_state);
  if (p.online_state == OLS_WENT_ONLINE) {
    p.ipnlevel_report = 0;
    p.online_state = OLS_ONLINE;
  }
}

void tenxla_rx_message_process(TENXLA_PORT& p) {
  // While a transmission is running the replies stay in the ring and are handled on a later pass.
  if (rtrdrv_tx_busy(p.core)) return;
  const LPORT lport = p.core.logical_port;
  while (p.rx_get.load() != p.rx_put2.load()) {
    const int slot = tenxla_next_rx(p.rx_get.load());
    BYTE m[3];
    // Copied out before rx_get moves on, since that move gives the slot back to the event thread.
    memcpy(m, p.rx_buf[slot], 3);
    p.rx_get = slot;
    if (srcore_debug_port(lport)) dbg_printf("\nTENXLA[%d] RX: {%02x}{%02x}{%02x}", lport, m[0], m[1], m[2]);
    tenxla_status_update(p, m);
    if (p.core.comled_handle < COMLED_HANDLES) comled_update(p.core.comled_handle, TENXLA_LED_MS);
  }
}

// For output 5 asked at level 1, the reply "3b" gives "005[1]" fed by "003[1]" and "005[2]" fed by
// "011[2]".
void tenxla_status_update(TENXLA_PORT& p, const BYTE* m) {
  // The leading 0 fills index 0, so that the level number can be used directly as index.
  const WORD inputs[3] = {0, hex_digit(m[0]), hex_digit(m[1])};
  const WORD level = p.level_request;
  const WORD bus = p.bus_request;
  // Drops a reply when no valid request is on record, because there is then no output to book it
  // to.
  if ((level != 1 && level != 2) || bus >= TENXLA_NO_BUS) return;
  const WORD partner = level == 1 ? 2 : 1;
  char oname[TENXLA_NAME_SIZE];
  char iname[TENXLA_NAME_SIZE];
  char pname[TENXLA_NAME_SIZE];
  char piname[TENXLA_NAME_SIZE];
  snprintf(oname, sizeof oname, "%03d[%1d]", bus, level);
  snprintf(iname, sizeof iname, "%03d[%1d]", inputs[level], level);
  snprintf(pname, sizeof pname, "%03d[%1d]", bus, partner);
  snprintf(piname, sizeof piname, "%03d[%1d]", inputs[partner], partner);
  // The partner is tried only if the requested output itself was found. If the partner is missing
  // it is created and reported a second time, now with success expected.
  if (report(p, oname, iname) && !report(p, pname, piname)) {
    const MEMIDX made =
        create_router_output(p.core.device_index, pname, 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, TENXLA_NO_INDEX);
    if (made != TENXLA_NO_INDEX) {
      report(p, pname, piname);
      if (srcore_debug_port(p.core.logical_port))
        dbg_printf("\nTENXLA[%d] Output Partner Created %s", p.core.logical_port, pname);
    }
  }
  p.bus_report = bus;
  p.level_report = level;
}

void tenxla_tx_request_check(TENXLA_PORT& p, LONG elapsed) {
  const MEMIDX router = p.core.device_index;
  const LPORT lport = p.core.logical_port;
  if (p.core.ctrl_oplist_handle < SRCORE_LIST_NONE) {
    // The list is walked on each pass, whatever the request timer says, so takes do not wait for
    // the polling. TRUE starts the walk and FALSE continues it.
    for (MEMIDX out = router_ctrl_output_next(p.core.ctrl_oplist_handle, router, TRUE); out != TENXLA_NO_INDEX;
         out = router_ctrl_output_next(p.core.ctrl_oplist_handle, router, FALSE))
      srcore_output_update(lport, router, out, 0, nullptr, 0, serialrouter_ms(TENXLA_TAKE_TIMEOUT_MS),
                           tenxla_take_event);
  }
  // A take was sent since the last check. Leaving before the subtraction below keeps its full
  // pause, because elapsed covers time from before the take.
  if (p.take_event) {
    p.take_event = FALSE;
    return;
  }
  if (p.request_timer > 0) {
    p.request_timer -= elapsed > 0 ? static_cast<int>(elapsed) : 0;
    if (p.request_timer > 0) return;
  }
  p.request_timer = 0;
  if (p.core.oplist_handle < SRCORE_LIST_NONE) {
    // If the list yields no output, the previous bus_request stays and is asked for again.
    const MEMIDX out = router_output_next(p.core.oplist_handle, router);
    if (out != TENXLA_NO_INDEX) {
      WORD number = 0;
      WORD level = 0;
      if (get_router_numeric_output_and_level(router, out, 1, &number, &level) && number < TENXLA_NO_BUS) {
        if (level != 1 && level != 2) {
          REPORT_ERROR(RPT_SOFTWARE, "");
          // The timer is 0 at this point, so the next pass goes straight on to the following
          // output.
          return;
        }
        p.bus_request = number;
        p.level_request = level;
        p.bus_report = TENXLA_NO_BUS;
        p.level_report = 2;
      } else {
        // An output that cannot be asked for, unnamed by number or at 100 and above, clears the
        // request. Nothing is sent and the next pass tries the following output without waiting
        // the request time.
        p.bus_request = p.bus_report = TENXLA_NO_BUS;
        p.level_request = p.level_report = 2;
      }
    }
  }
  if (p.bus_request >= TENXLA_NO_BUS) return;
  char request[8];
  // Output 7 becomes the four bytes 02 30 37 05.
  const int n = snprintf(request, sizeof request, "%c%02d%c", STX, p.bus_request, ENQ);
  // Set before the write: set afterwards, it could throw away the first bytes of a quick answer to
  // this very request.
  p.rx_resync = true;
  srcore_tx_write(tenxla_state, lport, static_cast<WORD>(n), request);
  p.request_timer = tenxla_ms(tenxla_request_time);
}

// ---- Takes ----

WORD tenxla_take_message(WORD output, WORD input1, WORD input2, char* message, WORD size) {
  // The command has room for two decimal digits and one hexadecimal digit per level, which gives
  // these limits.
  if (output > 99 || input1 > 15 || input2 > 15) return 0;
  // Output 5 with inputs 3 and 11 gives 3 x 16 + 11 = 59, sent as STX and "053b".
  const int n = snprintf(message, size, "%c%02d%02x", STX, output, input1 * 16 + input2);
  return n > 0 && n < size ? static_cast<WORD>(n) : 0;
}

// One command sets both levels, so the input of the level not being switched is looked up and sent
// along. If that input cannot be found, no take is sent. Only the first input of the list is used.
void tenxla_take_event(COMTAKE_EVENT event, WORD lport, MEMIDX router, MEMIDX output, WORD num_input,
                       MEMIDX* input_list) {
  if (srcore_debug_port(lport))
    dbg_printf("\ntenxla take evt=%d opidx=%d ipidx=%d", static_cast<int>(event), output,
               num_input > 0 && input_list ? input_list[0] : TENXLA_NO_INDEX);
  TENXLA_PORT* p = tenxla_record(lport);
  if (!p || num_input == 0 || !input_list) return;
  WORD onum = 0;
  WORD olevel = 0;
  WORD inum = 0;
  WORD ilevel = 0;
  if (!get_router_numeric_output_and_level(router, output, 1, &onum, &olevel)) return;
  if (!get_router_numeric_input_and_level(router, input_list[0], 1, &inum, &ilevel)) return;
  if (ilevel != 1 && ilevel != 2) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  const WORD partner = ilevel == 1 ? 2 : 1;
  char pname[TENXLA_NAME_SIZE];
  snprintf(pname, sizeof pname, "%03d[%1d]", onum, partner);
  const MEMIDX pout = get_router_output_index(router, pname, 1);
  if (pout == TENXLA_NO_INDEX) return;
  MEMIDX fed[4];
  // Without a known source for the partner there is no value to repeat for it, so the take is
  // given up here.
  if (get_router_status5(pout, fed, 4) < 1) return;
  WORD pnum = 0;
  WORD plevel = 0;
  if (!get_router_numeric_input_and_level(router, fed[0], 1, &pnum, &plevel)) return;
  // Puts the two inputs in level order. Switching output 5 to input 9 on level 1 while level 2 is
  // fed by 2 gives 9 and 2, sent as "0592".
  const WORD in1 = ilevel == 1 ? inum : pnum;
  const WORD in2 = ilevel == 1 ? pnum : inum;
  if (srcore_debug_port(lport))
    dbg_printf("\n TENXLA[%d] Take output=%d input(1)=%d, input(2)=%d", lport, onum, in1, in2);
  char message[12];
  const WORD n = tenxla_take_message(onum, in1, in2, message, sizeof message);
  if (n == 0) return;
  srcore_tx_write(tenxla_state, lport, n, message);
  // The flag and the timer belong together: tenxla_tx_request_check uses up the flag first and
  // then counts the pause down before polling again.
  p->take_event = TRUE;
  p->request_timer = tenxla_ms(TENXLA_TAKE_PAUSE_MS);
}
