// The MVS-8000 and MVS-8000X serial link (see mvs8000.h): driver-table operations, the
// serial handler's receive and transmit rings, tx_write, the break-30h recovery, the
// port task's pacing of bus requests and its timers, and the parameter string.
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_change.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/switcher/mvs8000.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queueprm.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "system/option_globals.h"
#include "tally/variable.h"

// Runs the serial exchange for two switcher builds with one set of functions that take an
// MVS_BUILD, while thin entry points at the end pick the build. Received bytes are assembled into
// ring slots by the serial handler, and the port task decodes them and paces its next request by
// the outcome. Sending goes the other way: the task starts a frame, the handler sends the
// remaining bytes, and the task blocks until something is received. Both sides share the MVS_PORT
// of the record, so ring indexes are moved after the data they announce. An offline port is
// brought back with a break before buttons and bus requests resume.
BYTE mvs8000_event[MVS8000_EVENT_SIZE];
MVS_PORT mvs8000_port[MVS_PORTS];
MVS_PORT mvs8000x_port[MVS_PORTS];

namespace {

// Both builds start from this set and then change separately, because settings belong to a build
// and not to a port. RxTimeout is entered in units of 1000, so 30000 here equals a typed 30.
constexpr MVS_SETTINGS mvslink_default_settings = {.button_background_enable = TRUE,
                                                   .break_background_enable = FALSE,
                                                   .null_message_detect = FALSE,
                                                   .name_request_enable = FALSE,
                                                   .background_enable = TRUE,
                                                   .extension = FALSE,
                                                   .use_xpt_buses = TRUE,
                                                   .online_request_period = 200,
                                                   .offline_request_period = 100,
                                                   .offline_wait_period = 30000};

// The mask keeps the index inside the array and relies on MVS8000_EVENT_SIZE being a power of two.
// The counters are bytes shared by both builds, and they wrap from 255 to 0.
void mvslink_count(WORD index) { ++mvs8000_event[index & (MVS8000_EVENT_SIZE - 1)]; }

SWITCHER_RECORD mvslink_records8000[MVS_PORTS];
SWITCHER_RECORD mvslink_recordsx[MVS_PORTS];
WORD mvslink_freelist8000[MVS_PORTS];
WORD mvslink_freelistx[MVS_PORTS];
CRITICAL_SECTION mvslink_cs8000 = 0;
CRITICAL_SECTION mvslink_csx = 0;

// The driver table's record_clear passes a record and no build, so each build needs its own
// adapter.
void mvslink_clear8000(WORD record) { mvs_port_clear(mvs8000_build, record); }
void mvslink_clearx(WORD record) { mvs_port_clear(mvs8000x_build, record); }

// The model built, the router's port index and the output cursor registered.
BOOL mvslink_build(const MVS_BUILD& b, WORD record, MEMIDX router) {
  MVS_PORT& p = b.ports[record];
  const BOOL built = mvs_router_setup(b, record, router);
  router_port_idx_register(router, record);
  // Remembered so that mvslink_remove can give back the registrations of this very router.
  p.router_registered = router;
  // A handle of 8 or more means no cursor is held. It is registered once and kept when the model
  // is built again, so rebuilding does not take a second one.
  if (p.oplist_handle >= 8) p.oplist_handle = router_output_list_register(router);
  if (p.oplist_handle >= 8) REPORT_ERROR(RPT_FATAL, "");
  // mvs_port_clear leaves 0 here, which counts as a frame still in hand. Without -1 the first
  // mvs_tx_write would find the transmitter busy and discard its frame.
  p.tx_dncount = -1;
  return built;
}
BOOL mvslink_build8000(WORD record, MEMIDX router) { return mvslink_build(mvs8000_build, record, router); }
BOOL mvslink_buildx(WORD record, MEMIDX router) { return mvslink_build(mvs8000x_build, record, router); }

// Used in the initialisers of the two driver tables, so it is evaluated once for each and later
// changes to its factors do not reach them.
DWORD mvslink_stack() { return static_cast<DWORD>(expression_complexity) * expression_handler_stack; }

// Ties the common switcher frame to this build's handler, task, parameter function and model
// set-up. The release hooks are null because mvslink_remove returns the registrations itself.
const SWITCHER_DRIVER mvslink_driver8000 = {
    .model = RM_MVS8000,
    .name = "MVS8000",
    .records = MVS_PORTS,
    .fixed_format = MVS_FORMAT,
    .default_format = MVS_FORMAT,
    .second_device = "attempt to assign multiple mvs8000's on one port",
    .install = SWITCHER_INSTALL_HANDLER,
    .handler = mvs8000_interrupt,
    .task = mvs8000_task,
    .stack_size = mvslink_stack(),
    .priority = 1,
    .led_timeout = MVS_LED_MS,
    .page_name = "mvs8000 devices",
    .receive_wait_ms = MVS_TASK_WAIT_MS,
    .param = mvs8000_paramset_fnc,
    .keep_port = FALSE,
    .record_clear = mvslink_clear8000,
    .model_build = mvslink_build8000,
    .record_forget = nullptr,
    .record_release = nullptr,
    .freelist_cs = &mvslink_cs8000,
};
// Differs from the 8000 table in the model, the texts and the functions bound to the X build;
// timing, format and limits are the same.
const SWITCHER_DRIVER mvslink_driverx = {
    .model = RM_MVS8000X,
    .name = "MVS8000X",
    .records = MVS_PORTS,
    .fixed_format = MVS_FORMAT,
    .default_format = MVS_FORMAT,
    .second_device = "attempt to assign multiple mvs8000x's on one port",
    .install = SWITCHER_INSTALL_HANDLER,
    .handler = mvs8000x_interrupt,
    .task = mvs8000x_task,
    .stack_size = mvslink_stack(),
    .priority = 1,
    .led_timeout = MVS_LED_MS,
    .page_name = "mvs8000x devices",
    .receive_wait_ms = MVS_TASK_WAIT_MS,
    .param = mvs8000x_paramset_fnc,
    .keep_port = FALSE,
    .record_clear = mvslink_clearx,
    .model_build = mvslink_buildx,
    .record_forget = nullptr,
    .record_release = nullptr,
    .freelist_cs = &mvslink_csx,
};

LPORT mvslink_lport(const MVS_BUILD& b, WORD record) { return b.frame->records[record].logical_port; }

// With bits 0 the channel alone decides. Otherwise at least one of the given verbosity bits must
// be on as well. The record must be valid, since it is used as an index without a test.
bool mvslink_traced(const MVS_BUILD& b, WORD record, WORD bits) {
  const LPORT lport = mvslink_lport(b, record);
  return (debug_channel == lport || debug_channel == 255) && (bits == 0 || (debug_output_verbosity & bits));
}

void mvslink_led(const MVS_BUILD& b, WORD record) {
  const WORD led = b.frame->records[record].comled_handle;
  if (led != WORD_NONE) _comled_update(led, MVS_LED_MS, __FILE__, __LINE__);
}

// The waits in this code pass no place for the data, so it is the post that matters and not the
// value 1.
void mvslink_post(MAILBOX& m) {
  MAILBOX_DATA d{};
  d.dword = 1;
  exec_mailbox_post(d, &m);
}

// The timer and its stamp are set together, so that the next run-down subtracts just the time
// since this call and not time that passed before it.
void mvslink_set(LONG& timer, LONG& stamp, LONG value) {
  timer = value;
  exec_elapsed_time(&stamp);
}
// Runs a timer down; TRUE when it has now run out.
bool mvslink_run_down(LONG& timer, LONG& stamp) {
  timer -= exec_elapsed_time(&stamp);
  return timer <= 0;
}

// A sweep is the first round of requests after contact. 0xFFFF means no request has been answered
// yet, 0 up to b.buses - 1 means the sweep is running, and b.buses means it is done.
bool mvslink_sweeping(const MVS_BUILD& b, const MVS_PORT& p) {
  return p.startup_bus_count != 0xFFFF && p.startup_bus_count < b.buses;
}

// The transmitter has no frame in hand (comasync_tx_drain's test).
BOOL mvs_tx_idle(WORD, const void* port) { return static_cast<const MVS_PORT*>(port)->tx_dncount < 0 ? TRUE : FALSE; }

// Equal put and get indexes mean an empty ring, so frames still queued are dropped too, and -1
// marks the transmitter idle.
void mvslink_tx_reset(MVS_PORT& p) {
  p.tx_dncount = -1;
  p.tx_upcount = 0;
  p.tx_put = 0;
  p.tx_get = 0;
}

// The receive ring emptied (handler side: the task's index is left as it is).
void mvslink_rx_reset(MVS_PORT& p) {
  // The put indexes are moved to the task's get index and not to 0, because the task empties the
  // ring until rx_get equals rx_put2 and would otherwise walk through stale slots.
  const int get = p.rx_get;
  p.rx_put1 = get;
  p.rx_put2 = get;
  p.rx_upcount = 0;
  p.rx_dncount = 0;
  p.rx_state = MVS_RXS_IDLE;
}

// The handler's share of a ring reset the task asked for.
void mvslink_reset_pending(MVS_PORT& p) {
  // The exchange takes the request and clears it in one step, so one request empties the ring
  // once.
  if (!p.ring_reset.exchange(false)) return;
  mvslink_rx_reset(p);
}

void mvslink_send(const MVS_BUILD& b, WORD record, BYTE byte) { AsyncSendChar(mvslink_lport(b, record), byte); }

// ---- The parameter string ----

struct MvsSwitchKey {
  const char* key;
  const char* variable;
  // A pointer to member lets a single loop in mvslink_apply set whichever field the matching row
  // names.
  BOOL MVS_SETTINGS::*field;
  // These two flags say which build accepts the key; in the other build the row is passed over as
  // if it did not exist.
  bool in8000;
  bool inx;
};
constexpr MvsSwitchKey mvslink_switches[] = {
    {"NameRx", "MVS8K-NameRx", &MVS_SETTINGS::name_request_enable, true, true},
    {"Background", "MVS8K-Backgnd", &MVS_SETTINGS::background_enable, true, true},
    {"Extension", "MVS8K-Extension", &MVS_SETTINGS::extension, true, true},
    {"BtnBackground", "MVS8KX-BtnBgnd", &MVS_SETTINGS::button_background_enable, true, true},
    {"BrkBackground", "MVS8KX-BrkBgnd", &MVS_SETTINGS::break_background_enable, true, false},
    {"XptTally", "MVS8K-Extension", &MVS_SETTINGS::use_xpt_buses, true, false},
    {"DetectNullMsg", "MVSNUllDetect", &MVS_SETTINGS::null_message_detect, false, true},
};
struct MvsNumberKey {
  const char* key;
  const char* variable;
  LONG MVS_SETTINGS::*field;
  // The typed number is multiplied by this before it is stored, and the published variable shows
  // the stored value, so RxTimeout=30 is shown as 30000.
  LONG scale;
};
constexpr MvsNumberKey mvslink_numbers[] = {
    {"RxTimeout", "MVS8K-RxTmo", &MVS_SETTINGS::offline_wait_period, 1000},
    {"RequestSpeed", "MVS8K-ReqSpeed", &MVS_SETTINGS::offline_request_period, 1},
    {"PollSpeed", "MVS8K-PollSpeed", &MVS_SETTINGS::online_request_period, 1},
};

// Just the X build prints a message; a bad value on the 8000 is dropped silently. In both cases
// the setting keeps its former value.
void mvslink_invalid(const MVS_BUILD& b, const char* key) {
  if (!b.x) return;
  if (strcasecmp(key, "DetectNullMsg") == 0)
    dbg_printf("\nMVS8000 %s setup command invalid ", key);
  else if (strcasecmp(key, "BtnBackground") == 0)
    dbg_printf("\nMVS8000x %s setup command invalid ", key);
  else
    dbg_printf("\nMVS8000X %s setup command invalid ", key);
}

// Looks the key up among the switches and then among the numbers, ignoring case, and stops at the
// first match. A key found in neither table has no effect.
void mvslink_apply(const MVS_BUILD& b, const char* key, const char* value) {
  MVS_SETTINGS& s = mvs_settings(b);
  for (const MvsSwitchKey& k : mvslink_switches) {
    if (!(b.x ? k.inx : k.in8000) || strcasecmp(key, k.key) != 0) continue;
    if (strcasecmp(value, "on") == 0 || strcasecmp(value, "enable") == 0)
      s.*k.field = TRUE;
    else if (strcasecmp(value, "off") == 0 || strcasecmp(value, "disable") == 0)
      s.*k.field = FALSE;
    else {
      mvslink_invalid(b, key);
      return;
    }
    glbvar_printf(k.variable, "%s", s.*k.field ? "on" : "off");
    return;
  }
  for (const MvsNumberKey& k : mvslink_numbers) {
    if (strcasecmp(key, k.key) != 0) continue;
    // An empty, signed, spaced or non-digit value leaves n at 0 and is refused together with a
    // typed 0. At most nine digits are accepted, which keeps the strtol result within 32 bits.
    bool digits = value[0] != '\0' && strlen(value) <= 9;
    for (const char* c = value; *c && digits; ++c) digits = isdigit(static_cast<unsigned char>(*c)) != 0;
    const LONG n = digits ? static_cast<LONG>(strtol(value, nullptr, 10)) : 0;
    if (n <= 0) {
      mvslink_invalid(b, key);
      return;
    }
    s.*k.field = n * k.scale;
    glbvar_printf(k.variable, "%ld", static_cast<long>(s.*k.field));
    return;
  }
}

// Key and value pairs "key=value;key=value", each part at most 99 characters.
void mvslink_parse_pairs(const MVS_BUILD& b, const char* p) {
  while (*p) {
    char key[100] = "";
    char value[100] = "";
    size_t k = 0;
    while (*p && *p != '=' && *p != ';') {
      // Characters beyond 99 are read past but not kept, so an overlong key is cut short and the
      // parser still finds the following '=' or ';'.
      if (k < sizeof key - 1) key[k++] = *p;
      ++p;
    }
    key[k] = '\0';
    if (*p != '=') break;  // a key without value ends the string
    ++p;
    size_t v = 0;
    while (*p && *p != ';') {
      if (v < sizeof value - 1) value[v++] = *p;
      ++p;
    }
    value[v] = '\0';
    mvslink_apply(b, key, value);
    // After a value the parser stands on ';' or at the end. For "NameRx=on;PollSpeed=150" it
    // applies NameRx, steps over the ';' and goes round again for PollSpeed.
    if (*p != ';') break;
    ++p;
  }
}

// ---- The task's steps ----

void mvslink_drain(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  const LPORT lport = mvslink_lport(b, record);
  // rx_put2 is the last complete message, while rx_put1 may already point at one being filled.
  // Comparing with rx_put2 keeps the task away from a half-received slot.
  while (p.rx_get.load() != p.rx_put2.load()) {
    const int g = (p.rx_get + 1) % MVS_RX_SLOTS;
    MVS_RXBUFFER slot = p.rx_buffer[g];
    p.rx_get = g;
    mvslink_count(1);
    if (mvslink_traced(b, record, 0)) {
      dbg_printf("\nMVS8[%d] RX: %02x ", lport, slot.bytecount);
      for (WORD i = 0; i < slot.bytecount && i < MVS_RX_SIZE; ++i) dbg_printf("%02x ", slot.buffer[i]);
    }
    const WORD length = slot.bytecount < MVS_RX_SIZE ? slot.bytecount : MVS_RX_SIZE;
    const WORD bus = mvs_status_process(b, record, slot.buffer, length);
    // The slower pace is set first for any message and replaced below if this is the answer to the
    // pending request. A sweep then goes on after 1 ms, and normal polling after
    // MVS_REPLY_PACE_MS.
    mvslink_set(p.tx_timer, p.tx_timer_stamp, MVS_OTHER_PACE_MS);
    if (p.requested_bus < b.buses) {
      if (bus == p.requested_bus) {
        mvslink_count(2);
        mvslink_set(p.tx_timer, p.tx_timer_stamp, mvslink_sweeping(b, p) ? 1 : MVS_REPLY_PACE_MS);
      }
      // The first message after a request closes it, whichever bus it was for, so a later message
      // is not paced as its answer.
      p.requested_bus = b.buses;
    }
    mvslink_led(b, record);
    // Any complete message proves the line is alive, even one whose bus was not recognised.
    mvslink_set(p.rx_timer, p.rx_timer_stamp, MVS_COMM_TIMEOUT_MS);
  }
}

// The 8000 handles its queued events before sleeping on received messages alone. The X can also be
// woken by chg_rdy, so it handles them after the wait. A time-out is normal here and lets the pass
// go on with its timers.
void mvslink_wait(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  if (!b.x) {
    mvs_init_fnc_check(b, record);
    exec_mailbox_pend(nullptr, &p.rx_rdy, switcher_ms(MVS_TASK_WAIT_MS));
    return;
  }
  const HANDLE handles[2] = {p.rx_rdy.handle, p.chg_rdy.handle};
  _WaitForMultipleObjects(2, handles, FALSE, switcher_ms(MVS_TASK_WAIT_MS), __FILE__, __LINE__);
  mvs_init_fnc_check(b, record);
}

// The port's parameter string applied when it changed since it was last applied.
void mvslink_param_check(const MVS_BUILD& b, WORD record) {
  char copy[COMM_PARAM_INFO_SIZE];
  const LPORT lport = mvslink_lport(b, record);
  if (comm_paramset_request3(lport, copy, sizeof copy) != nullptr) mvs_paramset(b, lport, copy);
}

// Sends the break and waits for the handler to post tx_rdy, which it does for ACK and NAK alike.
// Just the ACK sets port_online, so after a NAK or a time-out the next pass tries again.
void mvslink_offline_recovery(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  const LPORT lport = mvslink_lport(b, record);
  if (b.x) {
    // The handler empties the receive ring at its next event; the transmitter is idle
    // here (no frame is pending while the transmit state is idle).
    p.ring_reset = true;
    AsyncEnableInterrupt(lport, 2, 0);
    mvslink_tx_reset(p);
  }
  mvslink_count(10);
  if (mvslink_traced(b, record, 0)) dbg_printf("\n%s(%d) offline - sending break-30h ", b.x ? "MVS8X" : "MVS8", lport);
  mvs_send_break(b, record);
  if (exec_mailbox_pend(nullptr, &p.tx_rdy, switcher_ms(MVS_BREAK_WAIT_MS)) != RET_OK) {
    mvslink_count(11);
    mvslink_set(p.tx_timer, p.tx_timer_stamp, 0);
    // Leaving the break state makes a late ACK or NAK count as ordinary input and not as the
    // answer to this break. The request timer is stopped at 0 until contact returns.
    p.tx_state = MVS_TXS_IDLE;
    AsyncLEDctrl(lport, 3, 2);
    if (mvslink_traced(b, record, 0)) dbg_printf("\n%s(%d) timeout on BRK-30h ", b.x ? "MVS8X" : "MVS8", lport);
    return;
  }
  mvslink_count(12);
  if (mvslink_traced(b, record, 0)) dbg_printf("\n%s(%d) re-comm on BRK-30h ", b.x ? "MVS8X" : "MVS8", lport);
  mvslink_led(b, record);
  // The request timer must be set to a positive value here, because mvs_task_pass does not run a
  // timer that stands at 0.
  mvslink_set(p.tx_timer, p.tx_timer_stamp, mvslink_sweeping(b, p) ? 1 : MVS_REPLY_PACE_MS);
  mvslink_set(p.rx_timer, p.rx_timer_stamp, MVS_COMM_TIMEOUT_MS);
}

void mvslink_buttons(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  mvs_evaluate(b, record);
  mvs_button_refresh_new(b, record);
  const WORD r = mvs_button_transmit_check(b, record);
  // Bit 1 of the result means a button exchange took place and bit 2 that it succeeded. A result
  // of 1 therefore takes the port offline, and 3 counts as contact.
  const bool unanswered = (r & 1) && !(r & 2);
  if (unanswered) {
    mvslink_count(20);
    p.port_online = false;
    mvslink_set(p.tx_timer, p.tx_timer_stamp, b.x ? MVS_OTHER_PACE_MS : MVS_REPLY_PACE_MS);
  } else if (r & 1) {
    mvslink_count(21);
    mvslink_set(p.tx_timer, p.tx_timer_stamp, mvslink_sweeping(b, p) ? 1 : MVS_REPLY_PACE_MS);
    mvslink_set(p.rx_timer, p.rx_timer_stamp, MVS_COMM_TIMEOUT_MS);
    mvslink_led(b, record);
  }
  // On the X, bit 4 shortens the pause before the next request to 1 ms and counts as contact. It
  // is ignored after an unanswered exchange, so the longer pause set above stays.
  if (b.x && (r & 4) && !unanswered) {
    mvslink_set(p.tx_timer, p.tx_timer_stamp, 1);
    mvslink_set(p.rx_timer, p.rx_timer_stamp, MVS_COMM_TIMEOUT_MS);
    mvslink_led(b, record);
  }
}

void mvslink_request(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  const LPORT lport = mvslink_lport(b, record);
  const WORD bus = mvs_next_request_bus(b, record);
  if (bus >= b.buses) return;
  const MVS_BUS& info = mvs_bus(b, bus);
  BYTE frame[4];
  // The first byte of the request is the number of bytes after it, so one is added for the byte
  // itself: a first byte of 3 sends 4 bytes, all that the frame holds.
  memcpy(frame, info.tx, sizeof frame);
  // Noted before sending, so that the next mvslink_drain can match the reply with this bus. A TRUE
  // from mvs_tx_write says that something was received, not which bus it was for.
  p.requested_bus = bus;
  mvslink_count(30);
  if (mvs_tx_write(b, lport, static_cast<WORD>(info.tx[0] + 1), frame)) {
    mvslink_count(31);
    if (mvslink_traced(b, record, 1)) dbg_printf("\nMVS8(%d) bus %d status received ", lport, bus);
    // An answer restores the full credit, so a bus is dropped from polling after MVS_CREDIT
    // failures with no answered request in between.
    p.bus_ctrl[bus].available = MVS_CREDIT;
    mvslink_set(p.rx_timer, p.rx_timer_stamp, MVS_COMM_TIMEOUT_MS);
    mvslink_led(b, record);
    // The first answer since start or a communication time-out opens the sweep at 0. Each later
    // one advances it and asks for the next bus after 1 ms, until b.buses is reached.
    if (p.startup_bus_count == 0xFFFF) {
      p.startup_bus_count = 0;
    } else if (p.startup_bus_count < b.buses) {
      mvslink_set(p.tx_timer, p.tx_timer_stamp, 1);
      ++p.startup_bus_count;
    }
    return;
  }
  mvslink_count(32);
  WORD& available = p.bus_ctrl[bus].available;
  if (available == 1 && mvslink_traced(b, record, 0))
    dbg_printf("\n%s(%d) bus %s offline, no longer requested ", b.x ? "MVS8X" : "MVS8", lport, info.name);
  // At 0 the bus is skipped by mvs_next_request_bus until mvslink_comm_timeout gives all buses new
  // credit.
  if (available > 0) --available;
  // One missed answer is enough to take the port offline, so the next pass outside simulation goes
  // through the break recovery before it asks again.
  p.port_online = false;
  if (mvslink_traced(b, record, 0)) {
    if (b.x)
      dbg_printf("\nMVS8X(%d) sts req timeout on bus %d:%s: retry count=%d ", lport, bus, info.name, available);
    else
      dbg_printf("\nMVS8(%d) sts req timeout on bus %d: retry count=%d ", lport, bus, available);
  }
}

// The request slot: periodic break, background refresh or a status request.
void mvslink_slot(const MVS_BUILD& b, WORD record, LONG before) {
  MVS_PORT& p = b.ports[record];
  const LPORT lport = mvslink_lport(b, record);
  const MVS_SETTINGS& s = mvs_settings(b);
  if (mvslink_traced(b, record, 1)) {
    if (b.x)
      dbg_printf("\nMVS8(%d) sending bus status request txtmr=%ld ", lport, static_cast<long>(before));
    else
      dbg_printf("\nMVS8(%d) sending bus status request ", lport);
  }
  // The timer has just run out and mvs_task_pass skips a timer at or below 0. Setting it before
  // the branches keeps the polling going whichever one returns.
  mvslink_set(p.tx_timer, p.tx_timer_stamp, mvslink_sweeping(b, p) ? 1 : MVS_OTHER_PACE_MS);
  if (!b.x) {
    const DWORD previous = p.cycle_count++;
    // The break takes every eighth slot: previous = 7 makes the count 8. It is tested before the
    // button refresh, which would otherwise claim that odd slot. The break is left out unless the
    // transmitter is idle and no request has been answered yet.
    if (s.break_background_enable && p.cycle_count % 8 == 0 && p.tx_state == MVS_TXS_IDLE &&
        p.startup_bus_count == 0xFFFF) {
      mvslink_count(40);
      mvs_send_break(b, record);
      if (mvslink_traced(b, record, 0)) dbg_printf("\nMVS8[%d] TX: periodic Break-30H ", lport);
      return;
    }
    // Odd slots refresh buttons and even ones request a status, so neither starves the other. With
    // an empty queue the odd slot is used for a request as well.
    if (s.button_background_enable && (previous & 1) && p.button_def_queue.head != WORD_NONE) {
      mvslink_count(41);
      mvs_button_background_refresh(b, record);
      return;
    }
  } else if (s.button_background_enable) {
    const DWORD previous = p.cycle_count++;
    if (previous & 1) {
      mvslink_count(41);
      mvs_button_background_refresh(b, record);
      return;
    }
  }
  // Applied only when it changed: a wrong prefix is reported once per change, not at
  // every request.
  if (!b.x) mvslink_param_check(b, record);
  mvslink_request(b, record);
}

void mvslink_comm_timeout(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  // A timer at 0 is not armed, so nothing expires before the first contact.
  if (p.rx_timer <= 0 || !mvslink_run_down(p.rx_timer, p.rx_timer_stamp)) return;
  mvslink_count(50);
  mvslink_set(p.rx_timer, p.rx_timer_stamp, MVS_COMM_TIMEOUT_MS);
  // Buses that had run out of credit are asked again, and the sweep starts over with the next
  // answer. The timer was set again above, so this repeats for as long as the silence lasts.
  for (WORD bus = 0; bus < b.buses; ++bus) p.bus_ctrl[bus].available = MVS_CREDIT;
  if (mvslink_traced(b, record, 0)) dbg_printf("\n%s(%d) comm timeout ", b.x ? "MVS8X" : "MVS8", mvslink_lport(b, record));
  p.startup_bus_count = 0xFFFF;
  mvslink_set(p.tx_timer, p.tx_timer_stamp, MVS_REPLY_PACE_MS);
  // A periodic break on the 8000 is sent without waiting for its answer. If none comes, this ends
  // the break state, which would otherwise keep mvslink_buttons from running.
  if (!b.x) p.tx_state = MVS_TXS_IDLE;
}

// ---- Row operations by build ----

void mvslink_interrupt(const MVS_BUILD& b, WORD lport, WORD type) {
  const WORD record = switcher_frame_record(*b.frame, lport);
  if (record >= MVS_PORTS) {
    if (debug_channel == lport || debug_channel == 255) dbg_printf("\n%s_interrupt: no port %d ", b.name, lport);
    // The byte is still read from the port although no record can use it, so that it does not stay
    // behind in the receiver.
    if (type == AE_RECEIVE || type == AE_LINE) {
      BYTE c = 0;
      AsyncReceiveChar(lport, &c);
    }
    return;
  }
  switch (type) {
    case AE_MODEM:
      AsyncGetPortStatus(lport, 4);
      return;
    case AE_TX_READY:
      mvs_tx_ready(b, record);
      return;
    case AE_RECEIVE: {
      BYTE c = 0;
      // A byte received with an error is passed on with the flag set; mvs_rx_byte counts it and
      // does not store it.
      const bool error = AsyncReceiveChar(lport, &c) != 0;
      mvs_rx_byte(b, record, c, error);
      return;
    }
    case AE_LINE: {
      BYTE c = 0;
      AsyncReceiveChar(lport, &c);
      return;
    }
    default:
      REPORT_ERROR(RPT_FATAL, "");
      return;
  }
}

DWORD mvslink_task(const MVS_BUILD& b, void* ptr) {
  // The task argument is the port number itself, carried in the pointer value, and must not be
  // dereferenced.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  const WORD record = switcher_frame_record(*b.frame, lport);
  if (record >= MVS_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  // Both waits come before the first pass, so the loop starts after the configuration and the port
  // LEDs have been waited for.
  _cfg_setup_wait(__FILE__, __LINE__);
  comled_wait();
  const TASKHDL self = b.frame->records[record].task_no;
  mvs_task_start(b, record);
  while (!exec_task_return(self)) mvs_task_pass(b, record);
  return 0;
}

BOOL mvslink_init(const MVS_BUILD& b, CRITICAL_SECTION& cs) {
  // The critical section and the mailboxes are made once even if this runs again; the static flags
  // remember which records already have their mailboxes.
  if (!cs) _InitializeCriticalSection(&cs, 0, __FILE__, __LINE__);
  switcher_frame_init(*b.frame);
  for (WORD r = 0; r < MVS_PORTS; ++r) {
    MVS_PORT& p = b.ports[r];
    p.oplist_handle = 8;
    p.router_registered = WORD_NONE;
    // The queue must be marked empty before mvs_port_clear, which takes nodes from it until start
    // is WORD_NONE. In zeroed storage start is 0, which would be taken for a node.
    p.init_fnc_queue = QUEUE_START{WORD_NONE, WORD_NONE};
    mvs_port_clear(b, r);
    static bool mailboxes8000[MVS_PORTS] = {};
    static bool mailboxesx[MVS_PORTS] = {};
    bool& made = b.x ? mailboxesx[r] : mailboxes8000[r];
    if (!made) {
      exec_mailbox_setup(&p.rx_rdy);
      exec_mailbox_setup(&p.tx_rdy);
      exec_mailbox_setup(&p.chg_rdy);
      made = true;
    }
  }
  return TRUE;
}

BOOL mvslink_setup(const MVS_BUILD& b, LPORT lport, DEVIDX device_index, BOOL first_device) {
  std_printf("%s", b.x ? "\nSONY MVS8000X-6B setup" : "\nSONY MVS8000-6B setup");
  return switcher_frame_setup(*b.frame, lport, MVS_FORMAT, device_index, first_device);
}

BOOL mvslink_remove(const MVS_BUILD& b, LPORT lport, DEVIDX device_index) {
  // The record is looked up before the frame removes the port, because the registrations below are
  // found through it.
  const WORD record = switcher_frame_record(*b.frame, lport);
  // A router the port does not serve leaves the served router's registrations.
  if (record >= MVS_PORTS || !switcher_frame_serves(*b.frame, lport, device_index))
    return switcher_frame_remove(*b.frame, lport, device_index);
  const BOOL done = switcher_frame_remove(*b.frame, lport, device_index);
  // The task has ended: the router's registrations go back.
  MVS_PORT& p = b.ports[record];
  comm_change_unregister(b.model, lport);
  // WORD_NONE means no router was ever built for the port, so there is nothing to give back. The
  // output cursor goes back just if its handle is below 8.
  if (p.router_registered != WORD_NONE) {
    router_port_idx_unregister(p.router_registered);
    if (p.oplist_handle < 8) router_output_list_unregister(p.oplist_handle, p.router_registered);
  }
  // Back to the values set at initialisation, so that the next build registers afresh.
  p.oplist_handle = 8;
  p.router_registered = WORD_NONE;
  return done;
}

}  // namespace

// Each frame joins its driver table to the record storage above; the record number found through
// it also selects the MVS_PORT.
SWITCHER_FRAME mvs8000_frame = {.driver = &mvslink_driver8000, .records = mvslink_records8000,
                                .freelist = mvslink_freelist8000, .top = 0, .lookup = {}};
SWITCHER_FRAME mvs8000x_frame = {.driver = &mvslink_driverx, .records = mvslink_recordsx,
                                 .freelist = mvslink_freelistx, .top = 0, .lookup = {}};
MVS_SETTINGS mvs8000_settings = mvslink_default_settings;
MVS_SETTINGS mvs8000x_settings = mvslink_default_settings;

MVS_SETTINGS& mvs_settings(const MVS_BUILD& b) { return b.x ? mvs8000x_settings : mvs8000_settings; }

// Puts a port back to its state before first contact: offline, rings empty, full credit and no
// outputs or inputs known. The output cursor, the registered router and the mailboxes are left
// alone, because they outlive a clear.
void mvs_port_clear(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  // A value of b.buses means no request is pending, as no real bus has that number.
  p.requested_bus = b.buses;
  p.startup_bus_count = 0xFFFF;
  p.rx_put1 = 0;
  p.rx_put2 = 0;
  p.rx_get = 0;
  p.rx_upcount = 0;
  p.rx_dncount = 0;
  p.tx_put = 0;
  p.tx_get = 0;
  p.tx_upcount = 0;
  p.tx_dncount = 0;
  p.port_online = false;
  p.port_online_event = false;
  p.rx_state = MVS_RXS_IDLE;
  p.tx_state = MVS_TXS_IDLE;
  p.ring_reset = false;
  p.rx_null_timer = 0;
  p.rx_null_timer_gtick = 0;
  p.rx_character_time = 0;
  p.rx_char_timeout_event = 0;
  for (MVS_BUS_CTRL& bus : p.bus_ctrl) bus = MVS_BUS_CTRL{WORD_NONE, WORD_NONE, MVS_CREDIT};
  for (MVS_INPUT_CTRL& in : p.input_ctrl)
    in = MVS_INPUT_CTRL{{WORD_NONE, WORD_NONE}, TRUE, {WORD_NONE, WORD_NONE}};
  // Events left from an earlier router: their nodes go back to the pool.
  DWORD message[4];
  while (p.init_fnc_queue.start != WORD_NONE &&
         _unqueuePRMBUF(message, sizeof message, p.init_fnc_queue.start, &p.init_fnc_queue.start,
                        &p.init_fnc_queue.end, __FILE__, __LINE__)) {
  }
  p.init_fnc_queue = QUEUE_START{WORD_NONE, WORD_NONE};
  p.evaluation_request = 0;
  // The request timer starts positive so that the first slot comes due, while the receive timer
  // starts at 0, which means not armed.
  p.tx_timer = MVS_REPLY_PACE_MS;
  p.tx_timer_stamp = 0;
  p.rx_timer = 0;
  p.rx_timer_stamp = 0;
  p.cycle_count = 0;
  mvs_button_init(p);
}

// Takes one byte from the serial handler: as the answer to a break or name, as the length byte
// that opens a message, or as data. For a length byte of 5 the next five bytes are stored, and the
// fifth completes the message. The length byte itself is not kept in the slot.
void mvs_rx_byte(const MVS_BUILD& b, WORD record, BYTE byte, bool error) {
  MVS_PORT& p = b.ports[record];
  mvslink_reset_pending(p);
  if (error) {
    mvslink_count(60);
    return;
  }
  const int tx_state = p.tx_state;
  // ACK and NAK are recognised just between messages and while a break or name is pending. At
  // other times the same values are a length or data.
  if (p.rx_state == MVS_RXS_IDLE && (tx_state == MVS_TXS_BRK || tx_state == MVS_TXS_NAME) && (byte == MVS_ACK || byte == MVS_NAK)) {
    // The box must be the one the task waits on: tx_rdy in the offline recovery after a break,
    // rx_rdy in mvs_tx_write after a name.
    MAILBOX& box = tx_state == MVS_TXS_BRK ? p.tx_rdy : p.rx_rdy;
    if (byte == MVS_ACK) {
      mvslink_count(61);
      // The event is raised just on the change from offline to online, and it makes the task
      // refresh all buttons once.
      if (!p.port_online) p.port_online_event = true;
      p.port_online = true;
    } else {
      mvslink_count(62);
      p.port_online = false;
    }
    p.tx_state = MVS_TXS_IDLE;
    mvslink_post(box);
    return;
  }
  const DWORD now = switcher_time.now_ms();
  // The unsigned difference stays right when the millisecond clock wraps past its maximum.
  const DWORD gap = now - p.rx_character_time;
  p.rx_character_time = now;
  if (p.rx_state == MVS_RXS_RXMSG && gap > MVS_GAP_MS) {
    mvslink_count(63);
    p.rx_state = MVS_RXS_IDLE;
    ++p.rx_char_timeout_event;
    // The abandoned slot is taken again: left behind, the task would take it for a
    // message when the next one completes.
    p.rx_put1 = p.rx_put2;
  }
  if (p.rx_state == MVS_RXS_RXMSG) {
    if (p.rx_upcount >= MVS_RX_SIZE) return;
    p.rx_buffer[p.rx_put1].buffer[p.rx_upcount++] = byte;
    if (--p.rx_dncount != 0) return;
    mvslink_count(64);
    p.rx_state = MVS_RXS_IDLE;
    // The byte count is written before rx_put2 moves, because moving it is what shows the slot to
    // the task. The post comes last, so a woken task finds the message.
    p.rx_buffer[p.rx_put1].bytecount = static_cast<WORD>(p.rx_upcount);
    p.rx_put2 = p.rx_put1;
    mvslink_post(p.rx_rdy);
    return;
  }
  if (byte > MVS_RX_SIZE) return;
  const int next = (p.rx_put1 + 1) % MVS_RX_SLOTS;
  // One slot is kept free, since equal indexes already mean an empty ring.
  if (next == p.rx_get) {
    mvslink_count(65);  // ring full: the length byte is dropped
    return;
  }
  p.rx_put1 = next;
  p.rx_upcount = 0;
  p.rx_dncount = byte;
  p.rx_state = MVS_RXS_RXMSG;
}

// Sends the next byte each time the transmitter is ready. For a 3-byte frame, mvs_tx_write sends
// the first byte and leaves tx_dncount at 2. Two events send the rest, and a third finds the ring
// empty and marks the transmitter idle.
void mvs_tx_ready(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  const LPORT lport = mvslink_lport(b, record);
  // While a break is pending, queued bytes are thrown away so that nothing follows the break byte
  // on the line.
  if (p.tx_state == MVS_TXS_BRK && p.rx_state == MVS_RXS_IDLE) {
    mvslink_tx_reset(p);
    AsyncEnableInterrupt(lport, 2, 0);
    return;
  }
  if (p.tx_dncount > 0) {
    const int get = p.tx_get;
    const int up = p.tx_upcount++;
    --p.tx_dncount;
    if (up < MVS_TX_SIZE) mvslink_send(b, record, p.tx_buffer[get].buffer[up]);
    return;
  }
  if (p.tx_get != p.tx_put) {
    const int get = (p.tx_get + 1) % MVS_TX_SLOTS;
    p.tx_get = get;
    const WORD count = p.tx_buffer[get].bytecount;
    // The first byte goes out here, so the count starts at one less than the length. A slot with
    // an impossible length is passed over without sending.
    if (count > 0 && count <= MVS_TX_SIZE) {
      p.tx_upcount = 1;
      p.tx_dncount = count - 1;
      mvslink_send(b, record, p.tx_buffer[get].buffer[0]);
    }
    return;
  }
  AsyncEnableInterrupt(lport, 2, 0);
  mvslink_tx_reset(p);
  // A name stays pending until its answer or tx_write's time-out.
  if (p.tx_state != MVS_TXS_NAME) p.tx_state = MVS_TXS_IDLE;
}

BOOL mvs_tx_write(const MVS_BUILD& b, LPORT lport, WORD bytecount, const BYTE* wpt) {
  // Nothing to send counts as success, and no answer is waited for.
  if (bytecount == 0) return TRUE;
  if (bytecount > MVS_TX_SIZE) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const WORD record = switcher_frame_record(*b.frame, lport);
  if (record >= MVS_PORTS) {
    std_printf("\nGNR[%d] tx_write failed: port not set up", lport);
    return FALSE;
  }
  MVS_PORT& p = b.ports[record];
  // The transmitter goes back to idle at the transmitter-ready event of a frame's last
  // byte, which the port's callback task raises after that byte went out, and after
  // the switcher's answer when both are due at once (it reads first). The next frame
  // therefore waits for that event, within the line time of what is left and the
  // drain's slack, instead of finding the transmitter busy and being discarded while
  // the line is already free. On the simulated network no answer is waited for, and a
  // frame still going out is busy as it stands.
  if (!debug_flag[MVS_FLAG_SIMULATE] && p.tx_dncount >= 0)
    comasync_tx_drain(lport, static_cast<DWORD>(p.tx_dncount + 1), 0, mvs_tx_idle, &p);
  const int slot = (p.tx_put + 1) % MVS_TX_SLOTS;
  // A frame not queued, or discarded below, is no exchange: the caller must not take
  // a later message for its answer.
  if (slot == p.tx_get) {
    mvslink_count(70);
    return FALSE;
  }
  p.tx_buffer[slot].bytecount = bytecount;
  memcpy(p.tx_buffer[slot].buffer, wpt, bytecount);
  // The index moves after the slot is filled, so the handler cannot pick up a frame that is still
  // being copied.
  p.tx_put = slot;
  if (p.tx_dncount < 0) {
    // All counters are set before the first byte goes out, because the transmitter-ready event
    // that follows continues from them.
    p.tx_get = slot;
    p.tx_upcount = 1;
    p.tx_dncount = bytecount - 1;
    AsyncSendChar(lport, wpt[0]);
    AsyncEnableInterrupt(lport, 2, 2);
  } else {
    mvslink_count(71);
    if (mvslink_traced(b, record, 0)) dbg_printf("\nMVS8[%d] Transmitter unavailable: ", lport);
    // The transmitter is still busy after the drain, so everything queued is dropped and the
    // caller sees a failed exchange.
    mvslink_tx_reset(p);
    return FALSE;
  }
  if (mvslink_traced(b, record, 0)) {
    dbg_printf("\nMVS8[%d] TX: ", lport);
    for (WORD i = 0; i < bytecount; ++i) dbg_printf("%02x ", wpt[i]);
  }
  if (debug_flag[MVS_FLAG_SIMULATE]) return TRUE;
  // The handler posts rx_rdy for a complete message and for the ACK or NAK to a name, so TRUE
  // means that an answer came and not that it was positive.
  if (exec_mailbox_pend(nullptr, &p.rx_rdy, switcher_ms(MVS_TX_WAIT_MS)) != RET_OK) {
    mvslink_count(72);
    p.tx_state = MVS_TXS_IDLE;
    return FALSE;
  }
  return TRUE;
}

void mvs_send_break(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  const LPORT lport = mvslink_lport(b, record);
  // Both states are set before the line is touched: the handler accepts the answer just with the
  // receiver idle and the break state set, and that state also stops queued bytes.
  p.rx_state = MVS_RXS_IDLE;
  p.tx_state = MVS_TXS_BRK;
  AsyncEnableInterrupt(lport, 2, 0);
  AsyncBreak(lport, TRUE);
  // The line is held in the break for this time and released before the byte is sent. The function
  // then returns without waiting, so a caller that needs the answer pends on tx_rdy.
  switcher_pause(MVS_BREAK_HOLD_MS);
  AsyncBreak(lport, FALSE);
  AsyncSendChar(lport, MVS_BREAK_BYTE);
}

// Steps the port's output cursor until it meets a bus that may be requested and has credit left.
// The cursor keeps its place between calls, so the requests go round the buses. A result of
// b.buses means there is nothing to ask.
WORD mvs_next_request_bus(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  const MEMIDX router = b.frame->records[record].router_index;
  const bool traced = mvslink_traced(b, record, 4);
  for (WORD step = 0; step < b.buses; ++step) {
    const MEMIDX output = router_output_next(p.oplist_handle, router);
    if (output == WORD_NONE) {
      // No output at the first step means the router has none. Later in the round it is passed
      // over and the search goes on.
      if (step == 0) {
        REPORT_ERROR(RPT_SOFTWARE, "No dest defined ");
        return b.buses;
      }
      continue;
    }
    // Preset to WORD_NONE so that an output which yields no bus number fails the range test below.
    WORD bus = WORD_NONE;
    router_output_info_get(output, 0, &bus);
    if (bus >= b.buses) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      continue;
    }
    const bool request = mvs_bus(b, bus).request;
    if (traced) {
      dbg_printf("\nMVS8(%d) next busidx=%d busno=%d ", mvslink_lport(b, record), output, bus);
      dbg_printf("req=%d avail=%d ", request ? 1 : 0, p.bus_ctrl[bus].available);
    }
    if (request && p.bus_ctrl[bus].available > 0) {
      if (traced) dbg_printf("(found) ");
      return bus;
    }
  }
  REPORT_ERROR(RPT_SOFTWARE, "No dest available ");
  return b.buses;
}

void mvs_task_start(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  p.thread_id = std::this_thread::get_id();
  mvslink_set(p.tx_timer, p.tx_timer_stamp, MVS_REPLY_PACE_MS);
  // The value 0 leaves the communication time-out unarmed until the first contact sets it.
  mvslink_set(p.rx_timer, p.rx_timer_stamp, 0);
  p.cycle_count = 0;
}

// One round of the port task, called until the task is told to end. It decodes what came in,
// waits, restores contact if the port is offline, and then serves buttons and the request timer.
void mvs_task_pass(const MVS_BUILD& b, WORD record) {
  MVS_PORT& p = b.ports[record];
  // Draining comes before the wait because mvs_tx_write has already used up the post for its
  // answer. Waiting first would leave that message lying until the next post or time-out.
  mvslink_drain(b, record);
  mvslink_wait(b, record);
  if (b.x) mvslink_param_check(b, record);
  const bool simulate = debug_flag[MVS_FLAG_SIMULATE] != FALSE;
  // The simulated network gets no answers that would set the timer again, and at 0 the request
  // slot would not come round.
  if (simulate && p.tx_timer == 0) mvslink_set(p.tx_timer, p.tx_timer_stamp, MVS_REPLY_PACE_MS);
  // The X waits for an idle transmit state before it sends a break; the 8000 sends one whatever
  // the state.
  if (!simulate && !p.port_online && (!b.x || p.tx_state == MVS_TXS_IDLE)) mvslink_offline_recovery(b, record);
  if (p.port_online_event.exchange(false)) mvs_button_refresh_all(b, record);
  if (simulate || p.port_online) {
    if (b.x || p.tx_state == MVS_TXS_IDLE) mvslink_buttons(b, record);
    if (p.tx_timer > 0) {
      const LONG before = p.tx_timer;
      if (mvslink_run_down(p.tx_timer, p.tx_timer_stamp)) mvslink_slot(b, record, before);
    }
  }
  if (!simulate) mvslink_comm_timeout(b, record);
  if (b.x && p.rx_null_timer > 0 && mvslink_run_down(p.rx_null_timer, p.rx_null_timer_gtick)) {
    mvslink_count(80);
    p.rx_null_timer = 0;
    // Null messages without a real tally until the timer ran out count as lost contact, so the
    // next pass sends a break.
    p.port_online = false;
  }
}

// Applies a parameter string made of the build name, one separator character and key=value pairs.
// With a null string the port's own is fetched, and an empty one changes nothing.
void mvs_paramset(const MVS_BUILD& b, LPORT lport, const char* str) {
  const WORD record = switcher_frame_record(*b.frame, lport);
  if (record >= MVS_PORTS) {
    REPORT_ERROR(b.x ? RPT_SOFTWARE : RPT_FATAL, "");
    return;
  }
  char copy[COMM_PARAM_INFO_SIZE];
  if (str == nullptr) str = comm_paramset_request(lport, copy, sizeof copy);
  if (str == nullptr || str[0] == '\0') return;
  const size_t prefix = strlen(b.name);
  if (strncmp(str, b.name, prefix) != 0) {
    REPORT_ERROR(RPT_WARNING, "invalid paramset command");
  } else {
    const char* pairs = str + prefix;
    // Any single character after the name is skipped as the separator, and a string that ends with
    // the name has no pairs.
    if (*pairs) ++pairs;
    mvslink_parse_pairs(b, pairs);
  }
  char variable[40];
  // The name-request setting is published under a variable for this port even when the prefix was
  // wrong, although the value belongs to the whole build.
  snprintf(variable, sizeof variable, b.x ? "MVS8000X_NAME_REQUEST(%d)" : "MVS8000_NAME_REQUEST(%d)", lport);
  glbvar_printf(variable, "%s", mvs_settings(b).name_request_enable ? "enabled" : "disabled");
}

// ---- Rows 28 and 65 ----

const MVS_BUILD mvs8000_build = {.model = RM_MVS8000,
                                 .name = "MVS8000",
                                 .x = false,
                                 .buses = MVS8000_BUSES,
                                 .sources = MVS8000_SOURCES,
                                 .buttons = MVS8000_BUTTONS,
                                 .frame = &mvs8000_frame,
                                 .ports = mvs8000_port};
// Holds all that the shared functions need to tell the builds apart. The ports and the frame must
// belong together, because one record number indexes both.
const MVS_BUILD mvs8000x_build = {.model = RM_MVS8000X,
                                  .name = "MVS8000X",
                                  .x = true,
                                  .buses = MVS8000X_BUSES,
                                  .sources = MVS8000X_SOURCES,
                                  .buttons = MVS8000X_BUTTONS,
                                  .frame = &mvs8000x_frame,
                                  .ports = mvs8000x_port};

BOOL mvs8000_init() { return mvslink_init(mvs8000_build, mvslink_cs8000); }
BOOL mvs8000x_init() { return mvslink_init(mvs8000x_build, mvslink_csx); }
// The unnamed arguments are ignored, because the port runs with the fixed MVS_FORMAT.
BOOL mvs8000_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  return mvslink_setup(mvs8000_build, lport, device_index, first_device);
}
BOOL mvs8000x_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  return mvslink_setup(mvs8000x_build, lport, device_index, first_device);
}
BOOL mvs8000_remove(LPORT lport, DEVIDX device_index, BOOL) {
  return mvslink_remove(mvs8000_build, lport, device_index);
}
BOOL mvs8000x_remove(LPORT lport, DEVIDX device_index, BOOL) {
  return mvslink_remove(mvs8000x_build, lport, device_index);
}
BOOL mvs8000_remote_setup(WORD) { return TRUE; }
BOOL mvs8000x_remote_setup(WORD) { return TRUE; }
// The third argument is not used; the port is found from its logical number.
void mvs8000_interrupt(WORD logical_port, WORD interrupt_type, void*) {
  mvslink_interrupt(mvs8000_build, logical_port, interrupt_type);
}
void mvs8000x_interrupt(WORD logical_port, WORD interrupt_type, void*) {
  mvslink_interrupt(mvs8000x_build, logical_port, interrupt_type);
}
void mvs8000_paramset_fnc(LPORT logical_port, const char* str) { mvs_paramset(mvs8000_build, logical_port, str); }
void mvs8000x_paramset_fnc(LPORT logical_port, const char* str) { mvs_paramset(mvs8000x_build, logical_port, str); }
DWORD mvs8000_task(void* ptr) { return mvslink_task(mvs8000_build, ptr); }
DWORD mvs8000x_task(void* ptr) { return mvslink_task(mvs8000x_build, ptr); }

namespace mvs8000 {
// The two namespaces give each build a function of the same name, so a caller picks the build by
// namespace.
BOOL tx_write(LPORT logical_port, WORD bytecount, const BYTE* wpt) {
  return mvs_tx_write(mvs8000_build, logical_port, bytecount, wpt);
}
}  // namespace mvs8000
namespace mvs8000x {
BOOL tx_write(LPORT logical_port, WORD bytecount, const BYTE* wpt) {
  return mvs_tx_write(mvs8000x_build, logical_port, bytecount, wpt);
}
}  // namespace mvs8000x
