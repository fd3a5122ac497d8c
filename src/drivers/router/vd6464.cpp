// The VD6464 router driver (see vd6464.h).
#include "drivers/router/vd6464.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/router/rtrdrv_serial.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/exp.h"
#include "tally/variable.h"

// Asks a serial router for its crosspoints level by level, reports each three-byte status message
// and sends takes in the same message form. Bytes are framed into a ring on the event side; the
// task books outputs, empties the ring and then decides on the next request. Two bit masks steer
// the cycle: level_request holds the levels in use and level_report those heard from, and polling
// runs faster until they match. A lock guards the masks and the queue of levels to be asked early.
// A watchdog restarts the cycle when a request meets silence.
NCP_PORT ncp_port[NCP_RECORDS];
// One switch for all ports. Turned off, it stops the periodic requests once a port's start-up
// cycle is over; levels queued for a new output are still asked.
std::atomic<BOOL> ncp_background_request{TRUE};

namespace {

constexpr WORD NCP_NAME_SIZE = 16;
constexpr WORD LEVEL_NAME_SIZE = 6;  // at most 5 characters
constexpr MEMIDX NCP_NO_INDEX = 0xFFFF;

BYTE ncp_event[SRE_COUNT];

// Takes the core's index as the position in ncp_port, so records and core entries must stay in the
// same order.
NCP_PORT& ncp(SRCORE_PORT& p) { return ncp_port[p.index]; }
NCP_PORT* ncp_record(LPORT lport) {
  SRCORE_PORT* p = srcore_port(ncp_state, lport);
  return p ? &ncp(*p) : nullptr;
}

BOOL ncp_rx_char(SRCORE_PORT& p, BYTE c) {
  ncp_receive(ncp(p), c);
  return TRUE;
}

// Clears the driver's part of a record for a new set-up (before the port opens).
void ncp_setup_extra(SRCORE_PORT& core, WORD) {
  NCP_PORT& p = ncp(core);
  p.rx_get = 0;
  p.rx_put1 = 0;
  p.rx_put2 = 0;
  p.rx_put_old = 0;
  p.rx_upcount = 0;
  p.rx_state = NCP_RXS_IDLE;
  p.rx_msg_flag = 0;
  // The masks and the queue are also changed by set_level_request, so they are reset under its
  // lock.
  std::lock_guard<std::mutex> hold(p.cs_set_level);
  p.level_request = p.level_report = p.level_inprogress = 0;
  p.next_level = 0;
  p.new_bus_count = 0;
  p.take_event = FALSE;
  p.request_timer = 0;
  p.rx_timer = 0;
  // Puts the port into the fast start-up cycle, which lasts until the requested levels have
  // reported.
  p.startup_request = 1;
  p.update_request_time_flag = 0;
}

void ncp_remove_extra(SRCORE_PORT& core) {
  NCP_PORT& p = ncp(core);
  std::lock_guard<std::mutex> hold(p.cs_set_level);
  // Empties the queue, so no level queued for the old configuration is left over.
  p.new_bus_count = 0;
}

DWORD ncp_task_stack() { return static_cast<DWORD>(expression_complexity) * expression_handler_stack + 4000; }

// The null hooks mark work done by ncp_task itself. The core delivers bytes through rx_char and
// events through ncp_interrupt.
const SRCORE_DRIVER ncp_driver = {
    .tag = "NCP",
    .multiple_warning = "attempt to assign multiple NCP's on one port",
    .remove_warning = nullptr,
    .no_dest_text = "No dest defined on NCP port",
    .no_dest_level = RPT_INFO,
    .non_numeric_text = "NCP bus non-numeric or missing level",
    .watchdog_name = "NCP",
    .default_format = "19200/8/n/1",
    .records = NCP_RECORDS,
    .led_model = RM_NCP,
    .lock_model = RM_NCP,
    .ctrl_list = TRUE,
    .wait_config = TRUE,
    .task = ncp_task,
    .stack_size = ncp_task_stack,
    .interrupt = ncp_interrupt,
    .rx_char = ncp_rx_char,
    .rx_complete = nullptr,
    .tx_started = nullptr,
    .parse = nullptr,
    .status_update = nullptr,
    .poll_request = nullptr,
    .take_command = nullptr,
    .setup_extra = ncp_setup_extra,
    .remove_extra = ncp_remove_extra,
};

// Wraps by mask, which needs a slot count that is a power of two.
int ncp_next_rx(int i) { return (i + 1) & (NCP_RX_SLOTS - 1); }

int ncp_ms(DWORD nominal) { return static_cast<int>(serialrouter_ms(nominal)); }

// A level name's kind and number: 'A' audio, 'V' video ("V2" or a plain "2"); 0 when
// the name is none of them or the number is not 1-16.
char ncp_level_of(const char* name, WORD* level) {
  // A plain number counts as video, so "2" and "V2" give the same kind and level.
  char kind = 'V';
  const char* digits = name;
  const char c = static_cast<char>(toupper(static_cast<unsigned char>(name[0])));
  if (c == 'A' || c == 'V') {
    kind = c;
    // A plain number may not begin with 0, but digits after a letter may: "02" is refused while
    // "V02" is level 2. An empty name is refused by the same test.
    ++digits;
  } else if (c < '1' || c > '9') {
    return 0;
  }
  if (!digits[0]) return 0;
  unsigned n = 0;
  for (const char* d = digits; *d; ++d) {
    if (*d < '0' || *d > '9') return 0;
    n = n * 10 + static_cast<unsigned>(*d - '0');
    // Checking inside the loop keeps n small however long the name is, at most 169 before the
    // return, so it cannot overflow.
    if (n > NCP_LEVELS) return 0;
  }
  if (n < 1) return 0;
  *level = static_cast<WORD>(n);
  return kind;
}

WORD count_bits(WORD v) {
  WORD n = 0;
  // Each round clears the lowest set bit, so 1011 in binary takes three rounds.
  for (; v; v = static_cast<WORD>(v & (v - 1))) ++n;
  return n;
}

// Back to the start of the status cycle (cs_set_level held).
void cycle_restart(NCP_PORT& p) {
  p.startup_request = 1;
  p.level_report = 0;
  p.level_inprogress = 0;
  p.next_level = 0;
  p.new_bus_count = 0;
  p.update_request_time_flag = 0;
  // Only ever shortens the wait; a request that is due sooner keeps its time.
  if (p.request_timer > ncp_ms(NCP_STARTUP_REQUEST_MS)) p.request_timer = ncp_ms(NCP_STARTUP_REQUEST_MS);
}

// The head text is used as a format and must contain one conversion for the port number.
void debug_message(const char* head, LPORT lport, const BYTE* bytes, int count) {
  if (!srcore_debug_port(lport)) return;
  dbg_printf(head, lport);
  for (int i = 0; i < count; ++i) dbg_printf("{%02x}", bytes[i]);
}

// Sends the next requested level's request with the follow-up time (0: chosen here).
void send_request(NCP_PORT& p, DWORD follow_up) {
  // Runs with cs_set_level held by ncp_tx_request_check, since it reads both masks and moves the
  // cycle on.
  WORD index = p.next_level;
  WORD steps = 0;
  // Searches round from next_level for a requested level. With levels 1 and 4 requested (mask
  // 0x0009) and next_level 1 it stops at index 3, sends C3 and leaves next_level at 4. A full
  // round without a hit means that no level is requested.
  while (steps < NCP_LEVELS && !(p.level_request & (1u << index))) {
    index = static_cast<WORD>((index + 1) & (NCP_LEVELS - 1));
    ++steps;
  }
  if (steps == NCP_LEVELS) return;
  p.level_inprogress = static_cast<WORD>(1u << index);
  const char request[2] = {static_cast<char>(0xC0 + index), 0x00};
  // The length is passed as 2 because the second byte is zero and would end a string.
  srcore_tx_write(ncp_state, p.core.logical_port, 2, request);
  p.next_level = static_cast<WORD>((index + 1) & (NCP_LEVELS - 1));
  if (follow_up == 0) {
    // The short time applies during start-up while two or more levels are still unheard. With just
    // one left, the normal time is used.
    const WORD unanswered = count_bits(static_cast<WORD>(p.level_request & ~p.level_report));
    follow_up = p.startup_request && unanswered >= 2 ? NCP_STARTUP_REQUEST_MS : NCP_REQUEST_MS;
  }
  p.request_timer = ncp_ms(follow_up);
  // Starts the watchdog for this request; ncp_tx_request_check stops it when a byte arrives and
  // restarts the cycle when none does.
  p.rx_timer = ncp_ms(NCP_REPLY_WATCHDOG_MS);
}

// One crosspoint by names to router output control; an output the router lacks is skipped.
void update_output_xpt(NCP_PORT& p, const char* oname, const char* iname) {
  const MEMIDX router = p.core.device_index;
  const MEMIDX output = get_router_output_index(router, oname, 1);
  if (output == NCP_NO_INDEX) return;
  srcore_output_update(p.core.logical_port, router, output, 1, iname, 0, serialrouter_ms(NCP_TAKE_TIMEOUT_MS),
                       ncp_take_event);
}

// The device name "%03d[<kind>%d]" (kind 0: none) of a number 1-128 and level 1-16,
// written by hand: it is made four times for every status message.
void device_name(char* out, int number, char kind, int level) {
  // Number 12, kind 'V' and level 3 give "012[V3]". The longest result, such as "128[V16]", needs
  // 9 bytes with its terminator, well within NCP_NAME_SIZE.
  char* c = out;
  *c++ = static_cast<char>('0' + number / 100);
  *c++ = static_cast<char>('0' + number / 10 % 10);
  *c++ = static_cast<char>('0' + number % 10);
  *c++ = '[';
  if (kind) *c++ = kind;
  if (level >= 10) *c++ = static_cast<char>('0' + level / 10);
  *c++ = static_cast<char>('0' + level % 10);
  *c++ = ']';
  *c = '\0';
}

// Marks an output's level as requested and the output as booked (its driver word).
void output_booking(NCP_PORT& p, MEMIDX router, MEMIDX output) {
  WORD number = 0;
  char level[LEVEL_NAME_SIZE] = {};
  // An output whose name gives no number and level stays unbooked, so ncp_output_walk tries it
  // again on each pass.
  if (!get_router_numeric_output_and_levelname(router, output, 1, &number, level, sizeof level)) return;
  for (char* c = level; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  set_level_request(p, level);
  // Set even when the level name is of no use to set_level_request, which keeps the walk from
  // repeating the attempt.
  router_output_info_set(output, NCP_INFO_BOOKED, NCP_BOOKED);
}

}  // namespace

SRCORE_STATE ncp_state = {.driver = &ncp_driver, .ports = {}, .freelist = {}, .top = 0, .by_logical_port = {},
                          .events = ncp_event, .pool_lock = {}};

// ---- Rows ----

BOOL ncp_init() {
  // The core reaches the records through these pointers, so they are set before srcore_init.
  for (WORD i = 0; i < NCP_RECORDS; ++i) {
    ncp_state.ports[i] = &ncp_port[i].core;
    ncp_setup_extra(ncp_port[i].core, RM_NCP);
  }
  ncp_background_request = TRUE;
  return srcore_init(ncp_state);
}

BOOL ncp_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  if (!srcore_setup(ncp_state, lport, format, RM_NCP, device_index, first_device)) return FALSE;
  // The router runs at one format only, whatever the port's settings say.
  NCP_PORT* p = ncp_record(lport);
  // Comes after srcore_setup, which is given the configured format, and only for the device that
  // owns the record, so a further device on the port leaves the line alone.
  if (p && p->core.device_index == memidx_from_devidx(device_index)) AsyncPortFormat(lport, NCP_FORMAT);
  return TRUE;
}

BOOL ncp_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  return srcore_remove(ncp_state, lport, device_index, last_device);
}

BOOL ncp_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  // Only event 1, an output being set up, is handled; the others are answered with FALSE.
  if (io_event != 1) return FALSE;
  // The record of the router, else of the physical port's logical port.
  NCP_PORT* p = nullptr;
  if (SRCORE_PORT* core = srcore_port_of_router(ncp_state, router_index)) {
    p = &ncp(*core);
  } else {
    const WORD lport = _get_logical_port(RM_NCP, physical_port, FALSE);
    p = lport < SRCORE_LPORTS ? ncp_record(lport) : nullptr;
  }
  // A router without a record is no error: there is nothing to book, and the caller gets TRUE.
  if (!p) return TRUE;
  output_booking(*p, router_index, io_index);
  return TRUE;
}

// Books outputs that ncp_init_fnc has not booked, such as ones added while the task is running. It
// runs on each pass and costs one lookup for an output already booked.
void ncp_output_walk(NCP_PORT& p) {
  const MEMIDX router = p.core.device_index;
  if (p.core.oplist_handle >= SRCORE_LIST_NONE) return;
  for (MEMIDX out = router_output_list_scan(p.core.oplist_handle, router, TRUE); out != NCP_NO_INDEX;
       out = router_output_list_scan(p.core.oplist_handle, router, FALSE)) {
    // Starts at 0, so an output for which no word is delivered counts as not booked.
    WORD booked = 0;
    router_output_info_get(out, NCP_INFO_BOOKED, &booked);
    if (booked != NCP_BOOKED) output_booking(p, router, out);
  }
}

// "V3" sets bit 0x0004. The result is 1 in each case, even for a name that is no valid level and
// changes nothing.
int set_level_request(NCP_PORT& p, const char* level_name) {
  WORD level = 0;
  if (!ncp_level_of(level_name, &level)) return 1;
  const WORD index = static_cast<WORD>(level - 1);
  const WORD bit = static_cast<WORD>(1u << index);
  std::lock_guard<std::mutex> hold(p.cs_set_level);
  // A level that has already reported may not come round again soon, or not at all with background
  // requests off, so a new output on it queues an early request. A level not yet heard from is
  // still due in the start-up cycle. With the queue full the entry is dropped, but the level stays
  // requested.
  if ((p.level_report & bit) && p.new_bus_count < NCP_LEVELS) p.new_bus_queue[p.new_bus_count++] = index;
  p.level_request = static_cast<WORD>(p.level_request | bit);
  return 1;
}

// ---- System variable ----

void ncp_variable_hdlr(SYSVAR_TYPE, const char* str) {
  if (!str) return;
  char name[101] = {};
  char value[101] = {};
  // Both parts are required; a text without a value changes nothing.
  if (my_sscanf(str, "%100s=%100s", name, value) != 2) return;
  if (strcasecmp(name, "background_request") != 0 && strcasecmp(name, "BackgroundRequest") != 0) return;
  // Other values than these leave the switch as it is and publish nothing.
  if (strcasecmp(value, "on") == 0 || strcasecmp(value, "enable") == 0) {
    ncp_background_request = TRUE;
    glbvar_printf("_READVAR_NCP_BACKGROUND", "on");
  } else if (strcasecmp(value, "off") == 0 || strcasecmp(value, "disable") == 0) {
    ncp_background_request = FALSE;
    glbvar_printf("_READVAR_NCP_BACKGROUND", "off");
  }
}

// ---- Events ----

void ncp_interrupt(WORD lport, WORD type, void*) {
  NCP_PORT* p = ncp_record(lport);
  if (!p) {
    dbg_printf("\\n%s: interrupt on unused port %d ", "ncp_interrupt", lport);
    return;
  }
  // Line events count as a sign of life just as data does, so they also keep the reply watchdog
  // from restarting the cycle.
  if (type == AE_RECEIVE || type == AE_LINE) p->rx_msg_flag = 1;
  srcore_interrupt(ncp_state, lport, type);
}

// Collects three bytes in slot rx_put1 and then shows it to the task through rx_put2. The flag is
// raised for every byte, even one that is thrown away, because it only tells that the router is
// talking.
void ncp_receive(NCP_PORT& p, BYTE c) {
  p.rx_msg_flag = 1;
  if (p.rx_state == NCP_RXS_IDLE) {
    // Bytes below 0x80 cannot start a message, so after a lost byte the framing finds its place
    // again at the next status byte. The masks let through the high digits 9, A, B, D, E and F; of
    // these ncp_rx_message_process handles 9 and A and logs the rest as errors.
    if ((c & 0x90) != 0x90 && (c & 0xA0) != 0xA0) return;
    p.rx_put_old = p.rx_put1;
    p.rx_put1 = ncp_next_rx(p.rx_put1);
    if (p.rx_put1 == p.rx_get.load()) {
      // With the ring full the index goes back and the state stays idle, so the message is skipped
      // without touching unread slots.
      p.rx_put1 = p.rx_put_old;
      return;
    }
    p.rx_buf[p.rx_put1].buffer[0] = c;
    p.rx_upcount = 1;
    p.rx_state = NCP_RXS_GETMSG;
    return;
  }
  p.rx_buf[p.rx_put1].buffer[p.rx_upcount++] = c;
  if (p.rx_upcount < 3) return;
  // Published only when the third byte is stored, since the task may read the slot from this
  // moment on.
  p.rx_put2 = p.rx_put1;
  p.rx_state = NCP_RXS_IDLE;
  exec_mailbox_post(MAILBOX_DATA{}, &p.core.rx_rdy);
}

// ---- Task ----

DWORD ncp_task(void* ptr) {
  SRCORE_PORT* core = rtrdrv_task_start(ncp_state, ptr);
  if (!core) return 0;
  NCP_PORT* p = &ncp(*core);
  LONG stamp = 0;
  // Takes the starting time, so the first pass does not count time from before the task.
  exec_elapsed_time(&stamp);
  do {
    LONG waited = 0;
    exec_mailbox_pend2(nullptr, &p->core.rx_rdy, serialrouter_ms(SRCORE_TASK_WAIT_MS), &waited);
    // Booking comes first so that a new output's level can be part of this pass's request, and the
    // ring is emptied next because ncp_tx_request_check holds back while messages are waiting.
    ncp_output_walk(*p);
    ncp_rx_message_process(*p);
    ncp_tx_request_check(*p, exec_elapsed_time(&stamp));
  } while (!exec_task_return(p->core.main_task_no));
  return 0;
}

void ncp_rx_message_process(NCP_PORT& p) {
  // Read once per call: during a transmission the messages stay in the ring for a later pass.
  const BOOL busy = rtrdrv_tx_busy(p.core);
  const LPORT lport = p.core.logical_port;
  while (!busy && p.rx_get.load() != p.rx_put2.load()) {
    const int slot = ncp_next_rx(p.rx_get.load());
    // The copy is made before rx_get frees the slot for the receiving side.
    const NCP_MESSAGE m = p.rx_buf[slot];
    p.rx_get = slot;
    debug_message("\nNCP[%d] RX: ", lport, m.buffer, 3);
    const BYTE kind = static_cast<BYTE>(m.buffer[0] >> 4);
    if (kind != 0x9 && kind != 0xA) {
      if (srcore_debug_port(lport)) dbg_printf("\nNCP[%d] error return", lport);
      continue;
    }
    ncp_status_update(p, m.buffer);
    if (p.core.comled_handle < COMLED_HANDLES) comled_update(p.core.comled_handle, NCP_LED_MS);
    {
      std::lock_guard<std::mutex> hold(p.cs_set_level);
      // Start-up ends when the levels heard from equal the levels requested.
      if (p.level_report == p.level_request) p.startup_request = 0;
    }
    // Each message pushes the next request back to the full interval, so the router is not asked
    // again while it is still sending. A timer already at 0 is left alone, as its request is due.
    if (!p.startup_request && p.request_timer > 0) p.request_timer = ncp_ms(NCP_REQUEST_MS);
  }
  // Without periodic traffic the port still shows as active.
  if (!ncp_background_request && p.core.comled_handle < COMLED_HANDLES)
    comled_update(p.core.comled_handle, SRCORE_LED_MS);
}

void ncp_status_update(NCP_PORT& p, const BYTE* m) {
  const BYTE kind = static_cast<BYTE>(m[0] >> 4);
  if (kind != 0x9 && kind != 0xA) return;
  // Outputs and inputs are sent as 0-127, so a set top bit means that the framing slipped and the
  // message is dropped.
  if ((m[1] & 0x80) || (m[2] & 0x80)) return;
  // The wire counts from 0 and names count from 1: A2 04 0B is video level 3, output 5, input 12.
  const int level = (m[0] & 0x0F) + 1;
  const int output = m[1] + 1;
  const int input = m[2] + 1;
  {
    // The lock covers the mask only and is released before the crosspoints are reported.
    std::lock_guard<std::mutex> hold(p.cs_set_level);
    p.level_report = static_cast<WORD>(p.level_report | (1u << (level - 1)));
  }
  char oname[NCP_NAME_SIZE];
  char iname[NCP_NAME_SIZE];
  if (kind == 0x9) {
    device_name(oname, output, 'A', level);
    device_name(iname, input, 'A', level);
    update_output_xpt(p, oname, iname);
    return;
  }
  // A video level may be named "3" or "V3", so both spellings are reported, and the one the router
  // lacks is skipped by update_output_xpt.
  device_name(oname, output, 0, level);
  device_name(iname, input, 0, level);
  update_output_xpt(p, oname, iname);
  device_name(oname, output, 'V', level);
  device_name(iname, input, 'V', level);
  update_output_xpt(p, oname, iname);
}

void ncp_tx_request_check(NCP_PORT& p, LONG elapsed) {
  const MEMIDX router = p.core.device_index;
  const LPORT lport = p.core.logical_port;
  if (p.core.ctrl_oplist_handle < SRCORE_LIST_NONE) {
    BOOL first = TRUE;
    for (MEMIDX out = router_ctrl_output_next(p.core.ctrl_oplist_handle, router, first); out != NCP_NO_INDEX;
         out = router_ctrl_output_next(p.core.ctrl_oplist_handle, router, FALSE)) {
      first = FALSE;
      // The list of controlled outputs is served on each pass, independent of the request timer,
      // so a take need not wait for its turn in the polling.
      srcore_output_update(lport, router, out, 0, nullptr, 0, serialrouter_ms(NCP_TAKE_TIMEOUT_MS), ncp_take_event);
    }
  }
  p.take_event = FALSE;
  const int elapsed_ms = elapsed > 0 ? static_cast<int>(elapsed) : 0;
  // Held from here to every return, including through send_request; the output updates above run
  // without it.
  std::unique_lock<std::mutex> hold(p.cs_set_level);
  // A newly queued level brings the next request forward. The flag allows this once per request
  // sent, so messages still coming in can push the timer out again.
  if (p.new_bus_count > 0 && !p.update_request_time_flag) {
    if (p.request_timer > ncp_ms(NCP_STARTUP_REQUEST_MS)) p.request_timer = ncp_ms(NCP_STARTUP_REQUEST_MS);
    p.update_request_time_flag = 1;
  }
  if (p.rx_timer > 0) {
    // A byte since the request was sent is enough to stop the watchdog; it need not belong to a
    // complete message.
    if (p.level_inprogress && p.rx_msg_flag.load()) {
      p.rx_timer = 0;
    } else {
      p.rx_timer -= elapsed_ms;
      if (p.rx_timer <= 0) {
        p.rx_timer = 0;
        // Nothing at all was heard: the levels count as unreported again and the fast start-up
        // cycle begins anew.
        if (p.level_inprogress && !p.rx_msg_flag.load()) cycle_restart(p);
      }
    }
  }
  if (p.request_timer > 0) {
    p.request_timer -= elapsed_ms;
    if (p.request_timer > 0) return;
  }
  p.request_timer = 0;
  // Messages are still waiting, for instance because of a running transmission. The timer stays at
  // 0, so the request follows on the first pass with an empty ring.
  if (p.rx_get.load() != p.rx_put2.load()) return;
  // Cleared before the request goes out, so that only bytes after it count as an answer.
  p.rx_msg_flag = 0;
  p.level_inprogress = 0;
  DWORD follow_up = 0;
  if (p.new_bus_count > 0) {
    // Queued levels go ahead of the regular cycle, which then carries on from the level after
    // them.
    p.next_level = p.new_bus_queue[0];
    memmove(p.new_bus_queue, p.new_bus_queue + 1, sizeof p.new_bus_queue[0] * (p.new_bus_count - 1u));
    --p.new_bus_count;
    p.update_request_time_flag = 0;
    // With 2 and 5 queued, C2 is sent with the short follow-up time and C5, the last one, with the
    // normal time.
    follow_up = p.new_bus_count == 0 ? NCP_REQUEST_MS : NCP_STARTUP_REQUEST_MS;
  } else if (!p.startup_request && !ncp_background_request) {
    return;
  } else if (p.level_request == 0) {
    return;
  }
  send_request(p, follow_up);
}

// ---- Takes ----

WORD ncp_take_message(const char* level_name, WORD output, WORD input, BYTE* message) {
  WORD level = 0;
  const char kind = ncp_level_of(level_name, &level);
  if (!kind) return 0;
  // Each number must fit in seven bits after 1 is taken off, which gives the range 1-128.
  if (output < 1 || output > 128 || input < 1 || input > 128) return 0;
  // Level "A2", output 10 and input 1 give 91 09 00. This is the same layout that
  // ncp_status_update reads.
  message[0] = static_cast<BYTE>((kind == 'A' ? 0x90 : 0xA0) + (level - 1));
  message[1] = static_cast<BYTE>(output - 1);
  message[2] = static_cast<BYTE>(input - 1);
  return 3;
}

void ncp_take_event(COMTAKE_EVENT event, WORD lport, MEMIDX router, MEMIDX output, WORD num_input,
                    MEMIDX* input_list) {
  if (srcore_debug_port(lport))
    dbg_printf("\nNCP take evt=%d opidx=%d ipidx=%d", static_cast<int>(event), output,
               num_input > 0 && input_list ? input_list[0] : NCP_NO_INDEX);
  NCP_PORT* p = ncp_record(lport);
  if (!p || num_input == 0 || !input_list) return;
  WORD onum = 0;
  WORD inum = 0;
  char olevel[LEVEL_NAME_SIZE] = {};
  char ilevel[LEVEL_NAME_SIZE] = {};
  // The output's level name decides kind and level of the command. The input must have a readable
  // name too, but only its number is sent.
  if (!get_router_numeric_output_and_levelname(router, output, 1, &onum, olevel, sizeof olevel)) return;
  if (!get_router_numeric_input_and_levelname(router, input_list[0], 1, &inum, ilevel, sizeof ilevel)) return;
  BYTE message[3];
  const WORD n = ncp_take_message(olevel, onum, inum, message);
  // A level name or number outside the protocol's range ends here, with nothing sent.
  if (n == 0) return;
  // The message may contain zero bytes, so its length is passed along and it is not treated as
  // text.
  srcore_tx_write(ncp_state, lport, n, reinterpret_cast<const char*>(message));
  p->take_event = TRUE;
}
