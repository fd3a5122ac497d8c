// The Pesa serial router driver (see pesaa.h).
#include "drivers/serialrouter/pesaa.h"

#include <cstdint>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/variable.h"

// One record per port, at the same index as the core's own record: pesaa_init puts the address of
// pesa_port_ctrl[i].core into pesa_state.ports[i], and pesa() gets back from a core record to this
// one by its index.
PESA_PORT pesa_port_ctrl[PESA_RECORDS];
// One set of counters serves all ports, and setting up any port clears it. The core's events come
// first and the PSE_ events follow from SRE_COUNT on. Each counter is a BYTE and wraps from 255 to
// 0.
BYTE pesaa_event[PESA_EVENT_SIZE];

// Index: characters before the checksum minus 3 = 3L + (L - 1) / 2 + 1 for L levels.
const WORD number_of_levels[57] = {
    0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 3, 0, 0, 4, 0, 0, 0, 5, 0, 0, 6, 0, 0, 0, 7, 0, 0, 8,
    0, 0, 0, 9, 0, 0, 10, 0, 0, 0, 11, 0, 0, 12, 0, 0, 0, 13, 0, 0, 14, 0, 0, 0, 15, 0, 0, 16,
};

// Handed to srcore_output_update with each crosspoint; the RETAKE parameter switches it between 8
// (on) and 0 (off).
std::atomic<int> pesaa_take_mode{8};
std::atomic<int> pesaa_take_timeout{5000};
// Nominal time between two requests. pesaa_ud1_time must not exceed it, because pesaa_take_execute
// starts _tx_timer at the difference of the two; param_item keeps this rule for both keys.
std::atomic<int> pesaa_tx_time{1000};
std::atomic<int> pesaa_ud1_time{500};
std::atomic<int> pesaa_str_tx_time{1000};
std::atomic<BOOL> pesaa_rsp_wait{TRUE};
std::atomic<BOOL> pesaa_fast_req{TRUE};
// Level count for takes to outputs whose own count (info word 3) is still 0. With both at 0 no
// take command can be built.
std::atomic<int> pesaa_levels{0};

namespace {

constexpr BYTE PESA_CR = 0x0D;
constexpr BYTE PESA_LF = 0x0A;
constexpr WORD QUEUE_NONE = 0xFFFF;
constexpr char DIGITS_AND_LETTERS[] = "0123456789ABCDEFGHIJ";

// Events of this driver beyond the core's numbering.
constexpr WORD PSE_CHECKSUM = SRE_COUNT + 0;   // lines dropped for their checksum
constexpr WORD PSE_BAD_START = SRE_COUNT + 1;  // lines that started with no expected character
constexpr WORD PSE_TAKE_GOOD = SRE_COUNT + 2;
constexpr WORD PSE_TAKE_ERROR = SRE_COUNT + 3;
constexpr WORD PSE_SILENCE = SRE_COUNT + 4;
constexpr WORD PSE_UD1_SYNTAX = SRE_COUNT + 5;
constexpr WORD PSE_CTS = SRE_COUNT + 6;        // commands dropped while CTS is inactive

// Counted from the event thread as well as from the driver task, hence the atomic access to a
// plain BYTE.
void pesa_count(WORD event) { std::atomic_ref<BYTE>(pesaa_event[event]).fetch_add(1, std::memory_order_relaxed); }

PESA_PORT& pesa(SRCORE_PORT& p) { return pesa_port_ctrl[p.index]; }
PESA_PORT* pesa_record(LPORT lport) {
  SRCORE_PORT* p = srcore_port(pesa_state, lport);
  return p ? &pesa(*p) : nullptr;
}
// Scales a nominal time. Timers and the limits they are compared with must both be scaled,
// otherwise they are in different units.
int pesa_ms(int nominal) { return static_cast<int>(serialrouter_ms(static_cast<DWORD>(nominal))); }
BOOL pesa_verbose(WORD bit) { return (debug_output_verbosity & bit) ? TRUE : FALSE; }
BOOL pesa_trace(LPORT lport) { return srcore_debug_port(lport); }

ROC_TAKE_CALLBACK take_callback(WORD type) {
  return type == RM_PESALYNX ? pesalynxa_take_event : pesa3500a_take_event;
}

// "\nPSA[%d] RX: " and the bytes: printable as themselves, others as "[%02x]".
void pesa_debug_dump(LPORT lport, const char* head, const BYTE* bytes, int n) {
  dbg_printf("\nPSA[%d] %s: ", lport, head);
  char text[600];
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    const BYTE c = bytes[i];
    if (c >= 0x20 && c < 0x7F)
      text[at++] = static_cast<char>(c);
    else
      at += static_cast<size_t>(MySnprintf(text + at, sizeof text - at, "[%02x]", c));
    // One more byte can add four characters and the terminator, so the text is printed and
    // restarted while there is still room for that. The last byte flushes what is left; with n = 0
    // only the heading appears.
    if (at + 6 >= sizeof text || i + 1 == n) {
      text[at] = '\0';
      dbg_printf("%s", text);
      at = 0;
    }
  }
}

BOOL cts_active(LPORT lport) { return (AsyncGetPortStatus(lport, 0x04) & 0x100) ? TRUE : FALSE; }
// Logical port 0 sends only with its CTS input active, unless the debug flag says otherwise.
BOOL cts_blocks(LPORT lport) { return lport == 0 && !cts_active(lport) && !debug_flag[PESA_FLAG_IGNORE_CTS]; }

// ---- Receive (event thread) ----

void wake(PESA_PORT& p) { exec_mailbox_post(MAILBOX_DATA{}, &p.core.rx_rdy); }

// Takes the next slot for a new line; FALSE (nothing taken) when all slots wait.
bool take_slot(PESA_PORT& p) {
  // _rx_put1 is the slot being filled, _rx_put2 the last one published and _rx_get the last one
  // taken by the task. The old position is kept so that drop_line can give the slot back.
  p._rx_old_put = p._rx_put1;
  p._rx_put1 = (p._rx_put1 + 1) % PESA_RX_SLOTS;
  // The slot at _rx_get may still be read by the task, so it is not handed out. At most
  // PESA_RX_SLOTS - 1 lines can therefore wait.
  if (p._rx_put1 == p._rx_get.load()) {
    p._rx_put1 = p._rx_old_put;
    srcore_count(pesa_state, SRE_RX_RING_FULL);
    return false;
  }
  p._rx_upcount = 0;
  return true;
}
void drop_line(PESA_PORT& p) { p._rx_put1 = p._rx_old_put; }
void store(PESA_PORT& p, BYTE c) { p.rx_buf[p._rx_put1].buffer[p._rx_upcount++] = c; }

// The line's last two stored characters as a checksum value; the first becomes its CR.
BYTE close_line(PESA_PORT& p, int n) {
  PESA_RXBUFFER& b = p.rx_buf[p._rx_put1];
  // Each checksum character is 0x30 plus four bits. In the first, the 0x30 times 16 is 0x300 and
  // vanishes in the cast to BYTE; only the second needs it subtracted. Example: 0x33 and 0x3F give
  // 0x330 + 0x3F - 0x30 = 0x33F, so 0x3F.
  const BYTE value = static_cast<BYTE>(b.buffer[n - 2] * 16 + b.buffer[n - 1] - 0x30);
  b.buffer[n - 2] = PESA_CR;
  // The CR counts as the last byte and the second checksum character falls outside. Nine stored
  // characters give a bytecount of 8 with the CR at index 7; pesaa_apply_slot works out the level
  // count from this length.
  b.bytecount = n - 1;
  return value;
}
void publish(PESA_PORT& p) {
  // This store makes the slot visible to pesaa_message_check, so buffer, type and bytecount must
  // be complete before it.
  p._rx_put2 = p._rx_put1;
  srcore_count(pesa_state, SRE_RX_REPLY);
  wake(p);
}

bool starts_status(BYTE c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'J') || (c >= 'a' && c <= 'j'); }

void receive_idle(PESA_PORT& p, BYTE c) {
  // The second character of a CR LF pair, and whatever line end follows a one-letter take answer,
  // arrives here and is skipped.
  if (c == PESA_CR || c == PESA_LF) return;
  // Tested before the take answers, so a "UD1" answer is recognized whether or not a take is
  // waiting. The star itself belongs to the checksum, which therefore starts with its value.
  if (c == '*') {
    p._rx_checksum = '*';
    p._rx_state = PRXS_UD1HEADER1;
    return;
  }
  // The same letter means different things by state: 'E' or 'G' starts a status line when no take
  // is waiting, but is the answer to a take while one is. Without a running take an 'N' is skipped
  // in silence.
  if (p._tx_take_timeout.load() < 1) {
    if (starts_status(c)) {
      if (!take_slot(p)) return;
      p.rx_buf[p._rx_put1].type = P1ESTATUS;
      p._rx_checksum = 0;
      p._rx_state = PRXS_RECEIVE_STATUS;
      store(p, c);
    } else if (c != 'N') {
      pesa_count(PSE_BAD_START);
      p._rx_state = PRXS_ERROR;
    }
    return;
  }
  switch (c) {
    case 'G':
    case 'L':
      // Clearing the wait here, on the event thread, ends the take; pesaa_take_check then finds 0
      // and may start the next one after the wake.
      p._tx_take_timeout = 0;
      pesa_count(PSE_TAKE_GOOD);
      wake(p);
      return;
    case 'E':
      p._tx_take_timeout = 0;
      pesa_count(PSE_TAKE_ERROR);
      wake(p);
      return;
    case 'N':
      // 'N' wakes the task but leaves the wait running, so the take stays open until another
      // answer or its timeout.
      wake(p);
      return;
    default:
      pesa_count(PSE_BAD_START);
      // In this state pesaa_receive discards characters up to the next CR or LF, so the rest of an
      // unknown line is not mistaken for new ones.
      p._rx_state = PRXS_ERROR;
      return;
  }
}

// A character of a status line or of a "UD1" answer's data. A status line's sum is
// kept two characters behind (it stops before the checksum characters); a "UD1"
// answer's takes every character, the checksum characters taken off at the end.
void receive_line(PESA_PORT& p, BYTE c, bool ud1) {
  if (c == PESA_CR || c == PESA_LF) {
    // The line has ended: whatever becomes of it, the next character starts a new one
    // (a line dropped here must not take the following line with it).
    const int n = p._rx_upcount;
    p._rx_state = PRXS_IDLE;
    // Two checksum characters and at least one character before them are needed; the indexes n - 2
    // and n - 1 below rely on it.
    if (n < 3) {
      drop_line(p);
      return;
    }
    const BYTE* b = p.rx_buf[p._rx_put1].buffer;
    // Must be worked out before close_line, which overwrites the first checksum character with the
    // CR.
    const BYTE sum = ud1 ? static_cast<BYTE>(p._rx_checksum - b[n - 2] - b[n - 1]) : p._rx_checksum;
    if (close_line(p, n) == sum) {
      publish(p);
    } else {
      pesa_count(PSE_CHECKSUM);
      drop_line(p);
    }
    return;
  }
  // Tested before storing, so a line may fill the buffer exactly; the next character drops it and
  // the remainder is skipped in the error state.
  if (p._rx_upcount >= PESA_BUFFER_SIZE) {
    srcore_count(pesa_state, SRE_RX_TOO_LONG);
    drop_line(p);
    p._rx_state = PRXS_ERROR;
    return;
  }
  // Store first, then sum: for a status line the third stored character adds the one at index 0,
  // the fourth the one at index 1. After n characters the sum covers indexes 0 to n - 3, which
  // leaves out just the two checksum characters.
  store(p, c);
  if (ud1)
    p._rx_checksum = static_cast<BYTE>(p._rx_checksum + c);
  else if (p._rx_upcount >= 3)
    p._rx_checksum = static_cast<BYTE>(p._rx_checksum + p.rx_buf[p._rx_put1].buffer[p._rx_upcount - 3]);
}

BOOL pesa_rx_char(SRCORE_PORT& core, BYTE c) {
  pesaa_receive(pesa(core), c);
  return TRUE;
}

// ---- Set-up and removal ----

void new_bus_clear(PESA_PORT& p) {
  // Info word 4 of each output has to be cleared along with its queue entry. A word left behind
  // would make pesaa_init_fnc_check believe the output is still waiting and never queue it again.
  std::lock_guard<std::mutex> hold(p.cs_new_bus);
  WORD output = QUEUE_NONE;
  while (p.new_bus_queue.start != QUEUE_NONE &&
         _unqueue(&output, p.new_bus_queue.start, &p.new_bus_queue.start, &p.new_bus_queue.end, __FILE__, __LINE__))
    router_output_info_set(output, 4, 0);
}


void pesa_rx_reset(PESA_PORT& p) {
  // All three indexes equal means nothing is waiting and no line is being filled. The first line
  // then goes into slot 1, since take_slot advances before use.
  p._rx_get = 0;
  p._rx_put1 = 0;
  p._rx_put2 = 0;
  p._rx_old_put = 0;
  p._rx_upcount = 0;
  p._rx_checksum = 0;
  p._rx_state = PRXS_IDLE;
}

void pesa_setup_extra(SRCORE_PORT& core, WORD type) {
  PESA_PORT& p = pesa(core);
  p.router_type = type;
  pesa_rx_reset(p);
  memset(pesaa_event, 0, sizeof pesaa_event);
  p.rx_timeout = 0;
  p._tx_cycle = 0;
  p._tx_take_timeout = 0;
  p._tx_holdoff = 0;
  p._tx_timer = 0;
  p._rsp_timer = 0;
  p._str_timer = 0;
  comm_paramset_register(core.logical_port, pesaa_paramset_fnc);
}

void pesa_remove_extra(SRCORE_PORT& core) {
  comm_paramset_unregister(core.logical_port);
  srcore_io_event_clear(pesa(core).init_fnc_queue);
  new_bus_clear(pesa(core));
}

DWORD pesa_task_stack() { return static_cast<DWORD>(expression_handler_stack) * expression_complexity + 4000; }

const SRCORE_DRIVER pesa_driver = {
    .tag = "PSA",
    .multiple_warning = "attempt to assign multiple Pesa routers on one port",
    .remove_warning = nullptr,
    .no_dest_text = "No dest defined on PESA port",
    .no_dest_level = RPT_WARNING,
    .non_numeric_text = "Pesa bus non-numeric or missing level",
    .watchdog_name = "Pesa",
    .default_format = "9600/8/n/2",
    .records = PESA_RECORDS,
    .led_model = RM_PESA3500,
    .lock_model = RM_PESA3500,
    .ctrl_list = TRUE,
    .wait_config = TRUE,
    .task = pesaa_task,
    .stack_size = pesa_task_stack,
    .interrupt = pesaa_interrupt,
    .rx_char = pesa_rx_char,
    .rx_complete = nullptr,
    .tx_started = nullptr,
    .parse = nullptr,
    .status_update = nullptr,
    .poll_request = nullptr,
    .take_command = nullptr,
    .setup_extra = pesa_setup_extra,
    .remove_extra = pesa_remove_extra,
};

// ---- Crosspoints ----

void pesa_led(PESA_PORT& p) {
  // Without an LED the handle is not below COMLED_HANDLES. The span covers three request intervals
  // and a reserve: 3 * 1000 + 3000 = 6000 nominal ms with the default pesaa_tx_time.
  if (p.core.comled_handle < COMLED_HANDLES)
    comled_update(p.core.comled_handle, static_cast<DWORD>(3 * pesa_ms(pesaa_tx_time) + pesa_ms(3000)));
}

// Takes the output out of the new-output queue when its word 4 shows it waiting.
void new_bus_unqueue(PESA_PORT& p, MEMIDX output) {
  // The word is set only under cs_new_bus: a clear word needs no lock.
  if (router_output_info_get(output, 4, nullptr) == 0) return;
  std::lock_guard<std::mutex> hold(p.cs_new_bus);
  // Read again under the lock, because new_bus_next may have taken the output out since the first
  // look.
  const WORD marker = router_output_info_get(output, 4, nullptr);
  if (marker == 0) return;
  // Word 4 holds the queue position plus 1, so that 0 can mean "not waiting": position 0 is stored
  // as 1.
  _unqueue(nullptr, static_cast<WORD>(marker - 1), &p.new_bus_queue.start, &p.new_bus_queue.end, __FILE__, __LINE__);
  router_output_info_set(output, 4, 0);
}

// The crosspoint of an existing output to router output control (the input made first
// when new).
BOOL report(PESA_PORT& p, MEMIDX o, const char* input_name) {
  SRCORE_PORT& core = p.core;
  // Done before the update, which names the input and so needs it to exist.
  create_router_input(core.device_index, input_name, 1, CM_CREATE_NEW, 0);
  srcore_count(pesa_state, SRE_XPT);
  return srcore_output_update(core.logical_port, core.device_index, o, 1, input_name,
                              static_cast<WORD>(pesaa_take_mode.load()), static_cast<long>(pesa_ms(pesaa_take_timeout)),
                              take_callback(p.router_type)) != 0
             ? TRUE
             : FALSE;
}

// strchr also finds the terminating zero of the string, so a zero byte must be ruled out first.
bool wire_char(BYTE c) { return c != 0 && strchr(DIGITS_AND_LETTERS, c) != nullptr; }

// "[<level>]" after the name's first `at` characters (written by hand: a status line
// of 16 levels makes 32 names).
void level_suffix(char* name, size_t at, WORD level) {
  // The caller provides the room: up to four characters and the terminator. Two digits are enough
  // for levels up to 99.
  name[at++] = '[';
  if (level >= 10) name[at++] = static_cast<char>('0' + level / 10 % 10);
  name[at++] = static_cast<char>('0' + level % 10);
  name[at++] = ']';
  name[at] = '\0';
}

// A number of three wire characters as its device-name text (at least 10 bytes); false
// when it has none.
bool wire_name(const BYTE* n, WORD level, char* name) {
  // Expects characters that have passed wire_char. Example: "B07" on level 2 becomes '1', then '0'
  // + 1, then "07", which gives "1107[2]"; "012" on level 1 gives "012[1]". The longest result,
  // such as "1107[16]", takes 9 bytes with its terminator.
  size_t at = 0;
  if (n[0] >= '0' && n[0] <= '9') {
    name[at++] = static_cast<char>(n[0]);
  } else {
    if (n[1] < '0' || n[1] > '9' || n[2] < '0' || n[2] > '9') return false;
    name[at++] = '1';  // "A"-"J": the hundreds 10-19
    name[at++] = static_cast<char>('0' + (n[0] - 'A'));
  }
  name[at++] = static_cast<char>(n[1]);
  name[at++] = static_cast<char>(n[2]);
  level_suffix(name, at, level);
  return true;
}

// A crosspoint of a status line (output and input as three wire characters).
BOOL pesa_status_update(PESA_PORT& p, const BYTE* output, const BYTE* input, int level, int level_count) {
  // Levels are counted from 0 on the wire side and from 1 in device names. Both numbers are
  // checked in full before anything is looked up or created, so a damaged crosspoint leaves no
  // input behind.
  const LPORT lport = p.core.logical_port;
  for (int i = 0; i < 3; ++i) {
    if (!wire_char(output[i])) {
      if (pesa_trace(lport)) dbg_printf("\nPSA[%d] - invalid output number received ", lport);
      return FALSE;
    }
    if (!wire_char(input[i])) {
      if (pesa_trace(lport)) dbg_printf("\nPSA[%d] - invalid input number received ", lport);
      return FALSE;
    }
  }
  char output_name[SRCORE_NAME_SIZE];
  char input_name[SRCORE_NAME_SIZE];
  if (!wire_name(output, static_cast<WORD>(level + 1), output_name) ||
      !wire_name(input, static_cast<WORD>(level + 1), input_name))
    return FALSE;
  if (pesa_trace(lport) && pesa_verbose(8)) dbg_printf("\nPSA[%d] rtrupd1: %s-%s ", lport, output_name, input_name);
  const MEMIDX o = get_router_output_index(p.core.device_index, output_name, 1);
  if (o == SRCORE_NONE) return FALSE;
  const BOOL result = report(p, o, input_name);
  // The length of a status line is where the driver learns an output's level count;
  // pesaa_take_execute reads it back from word 3 to size its command.
  if (router_output_info_get(o, 3, nullptr) != level_count) router_output_info_set(o, 3, static_cast<WORD>(level_count));
  // The status of this output has just come in, so a request still waiting for it in the
  // new-output queue is no longer needed.
  new_bus_unqueue(p, o);
  return result;
}

// A crosspoint of a "UD1" group.
BOOL pesa_status_update2(PESA_PORT& p, DWORD output, DWORD input, int level) {
  const LPORT lport = p.core.logical_port;
  char output_name[SRCORE_NAME_SIZE];
  char input_name[SRCORE_NAME_SIZE];
  // Gives the same names as wire_name, so both kinds of answer reach the same outputs: 7 becomes
  // "007[1]" and 1107 becomes "1107[1]" for level index 0.
  MySnprintf(output_name, sizeof output_name, "%03u[%d]", static_cast<unsigned>(output), level + 1);
  MySnprintf(input_name, sizeof input_name, "%03u[%d]", static_cast<unsigned>(input), level + 1);
  const MEMIDX o = get_router_output_index(p.core.device_index, output_name, 1);
  const BOOL found = o != SRCORE_NONE && report(p, o, input_name);
  if (pesa_trace(lport) && pesa_verbose(1))
    dbg_printf("\nPSA[%d] rtrupd2: %s-%s %s", lport, output_name, input_name, found ? "(updated)" : "(o/p not found)");
  return found;
}

bool pesa_is_digit(BYTE c) { return c >= '0' && c <= '9'; }
bool is_letter(BYTE c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Walks the groups of a "UD1" answer up to its CR; a syntax error ends the walk, the
// groups before it stay applied.
void apply_ud1(PESA_PORT& p, const BYTE* b, int n) {
  const LPORT lport = p.core.logical_port;
  const BOOL dbg = pesa_trace(lport) && pesa_verbose(1);
  // Example group: "(012,AB,005,A,007,B)". Output 12, a second field that is skipped unread, then
  // pairs of input number and letters, one pair for each level: input 5 on level 1 and input 7 on
  // level 2.
  int i = 0;
  auto fail = [&](int code) {
    pesa_count(PSE_UD1_SYNTAX);
    if (dbg) dbg_printf("(err=%d,%c)", code, i < n ? b[i] : '?');
  };
  while (i < n && b[i] != PESA_CR) {
    if (b[i] != '(') return fail(1);
    ++i;
    DWORD dest = 0;
    if (i >= n || !pesa_is_digit(b[i])) return fail(2);
    // All digits are consumed, but the value stops growing once it reaches 100000, so a long run
    // of digits cannot overflow. It stays at or below 999999.
    for (; i < n && pesa_is_digit(b[i]); ++i)
      if (dest < 100000) dest = dest * 10 + (b[i] - '0');
    if (i >= n || b[i] != ',') return fail(3);
    for (++i; i < n && b[i] != ',' && b[i] != PESA_CR; ++i) {
    }
    if (i >= n || b[i] != ',') return fail(4);
    ++i;
    DWORD inputs[PESA_LEVELS_MAX] = {};
    DWORD value = 0;
    int fields = 0;
    for (;;) {
      if (i >= n) return fail(5);
      const BYTE c = b[i++];
      if (c == ',' || c == ')') {
        // Even fields are input numbers and odd ones letters, so field 2 belongs to level index 1.
        // Numbers beyond PESA_LEVELS_MAX are still parsed, to find the end of the group, but not
        // kept.
        if (fields % 2 == 0 && fields / 2 < PESA_LEVELS_MAX) inputs[fields / 2] = value;
        ++fields;
        value = 0;
        if (c == ')') break;
      } else if (fields % 2 == 0 && pesa_is_digit(c)) {
        if (value < 100000) value = value * 10 + (c - '0');
      } else if (fields % 2 != 0 && is_letter(c)) {
      } else {
        // Steps back to the offending character so that fail prints that one.
        --i;
        return fail(6);
      }
    }
    // Rounds down: a number without a letter field after it (fields = 3) is not applied. Nothing
    // of a group is applied until its ')' has been read.
    int levels = fields / 2;
    if (levels > PESA_LEVELS_MAX) levels = PESA_LEVELS_MAX;
    for (int k = 0; k < levels; ++k) {
      // An empty field also leaves the value 0, so a level without a number is left as it is.
      if (inputs[k] == 0) continue;
      if (dbg) dbg_printf("(update)");
      pesa_status_update2(p, dest, inputs[k], k);
      pesa_led(p);
    }
  }
}

// ---- Requests ----

void pesa_send(PESA_PORT& p, const char* text) { pesaa_tx_write(p.core.logical_port, text, static_cast<int>(strlen(text))); }

// "Y" and the output number; FALSE when the number has no wire form.
BOOL pesa_status_request(PESA_PORT& p, WORD number) {
  // Three characters and the terminator. The result TRUE means the number could be written, not
  // that the command went out: pesa_send ignores a dropped command.
  char digits[4];
  if (!pesaa_number_text(number, digits)) return FALSE;
  char command[8];
  MySnprintf(command, sizeof command, "Y%s", digits);
  pesa_send(p, command);
  return TRUE;
}

// The output's number, level and level count (info words 1-3).
BOOL pesa_output_number_and_level(PESA_PORT& p, MEMIDX output, WORD* number, WORD* level, WORD* level_count) {
  if (!srcore_output_number_and_level(pesa_state, p.core, output, number, level)) {
    if (pesa_trace(p.core.logical_port)) dbg_printf("\npesa format error: opidx=%d ", output);
    return FALSE;
  }
  *level_count = router_output_info_get(output, 3, nullptr);
  return TRUE;
}

// The new output at the head of the queue (taken out), none when the queue is empty.
MEMIDX new_bus_next(PESA_PORT& p) {
  std::lock_guard<std::mutex> hold(p.cs_new_bus);
  if (p.new_bus_queue.start == QUEUE_NONE) return SRCORE_NONE;
  WORD output = QUEUE_NONE;
  if (!_unqueue(&output, p.new_bus_queue.start, &p.new_bus_queue.start, &p.new_bus_queue.end, __FILE__, __LINE__))
    return SRCORE_NONE;
  // Cleared under the same lock as the removal, so that the output can be queued again from here
  // on.
  router_output_info_set(output, 4, 0);
  return output;
}

bool new_bus_waiting(PESA_PORT& p) {
  std::lock_guard<std::mutex> hold(p.cs_new_bus);
  return p.new_bus_queue.start != QUEUE_NONE;
}

// Status request of a new output: its number from up to 4 leading digits of its name.
void new_output_request(PESA_PORT& p, MEMIDX output) {
  const LPORT lport = p.core.logical_port;
  if (pesa_trace(lport) && pesa_verbose(0x10)) dbg_printf("\nPESA output %d unqueued from new bus queue (1) ", output);
  char name[SRCORE_NAME_SIZE] = "";
  // Reads the name from the front and stops at the first other character: "1107[2]" gives 1107.
  // Four digits at most keep the value within a WORD.
  WORD number = 0;
  int digits = 0;
  if (get_router_output_name(p.core.device_index, name, sizeof name - 1, 1, output) > 0)
    for (; digits < 4 && pesa_is_digit(static_cast<BYTE>(name[digits])); ++digits)
      number = static_cast<WORD>(number * 10 + (name[digits] - '0'));
  if (digits == 0) {
    if (pesa_trace(lport)) dbg_printf("\nPESA output %d request - name format error 4", output);
    return;
  }
  if (pesa_status_request(p, number)) {
    // Holds back further requests until the answer arrives or the time is up; pesaa_message_check
    // clears it with any received line.
    p._rsp_timer = pesa_ms(PESA_RSP_SHORT_MS);
    if (pesa_trace(lport) && pesa_verbose(0x10)) dbg_printf("\nPESA output %d requested ", output);
  }
}

// The next output of the refresh cycle; FALSE when there is none to ask.
BOOL pesaa_next_refresh_bus(PESA_PORT& p, WORD* number) {
  SRCORE_PORT& core = p.core;
  const MEMIDX o = core.oplist_handle < SRCORE_LIST_NONE ? router_output_next(core.oplist_handle, core.device_index)
                                                          : SRCORE_NONE;
  if (o == SRCORE_NONE) {
    REPORT_ERROR(RPT_WARNING, "No dest defined on PESA port");
    return FALSE;
  }
  WORD level = 0;
  WORD levels = 0;
  return pesa_output_number_and_level(p, o, number, &level, &levels);
}

void tx_empty(PESA_PORT& p) {
  std::lock_guard<std::mutex> hold(p.core.tx_lock);
  // Moving the read position up to the write position forgets all waiting commands. Both are
  // changed under tx_lock, which the sending side shares.
  p.core._tx_get = p.core._tx_put;
  if (p.core._tx_dncount > 0) p.core._tx_dncount = 0;
}

}  // namespace

SRCORE_STATE pesa_state = {.driver = &pesa_driver, .ports = {}, .freelist = {}, .top = 0, .by_logical_port = {},
                           .events = pesaa_event, .pool_lock = {}};

// ---- Wire helpers ----

BOOL pesaa_number_text(WORD number, char text[4]) {
  // 1999 is the largest number with a wire form: its hundreds are 19, written as 'J', which gives
  // "J99". Below 1000 the hundreds are a plain digit, and 1107 becomes "B07".
  if (number > 1999) return FALSE;
  const WORD hundreds = static_cast<WORD>(number / 100);
  text[0] = static_cast<char>(hundreds < 10 ? '0' + hundreds : 'A' + (hundreds - 10));
  text[1] = static_cast<char>('0' + number / 10 % 10);
  text[2] = static_cast<char>('0' + number % 10);
  text[3] = '\0';
  return TRUE;
}

void pesaa_checksum_text(BYTE sum, char text[2]) {
  // Not hexadecimal digits: values 10 to 15 become the characters 0x3A to 0x3F that follow '9'. No
  // terminator is written. close_line does the reverse.
  text[0] = static_cast<char>(0x30 + (sum >> 4));
  text[1] = static_cast<char>(0x30 + (sum & 0x0F));
}

// ---- Rows ----

BOOL pesa3500a_init() { return pesaa_init(RM_PESA3500); }
BOOL pesa3500a_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return pesaa_setup(lport, format, device_index, first_device, RM_PESA3500);
}
BOOL pesa3500a_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  return pesaa_remove(lport, device_index, last_device, RM_PESA3500);
}
BOOL pesa3500a_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return pesaa_init_fnc(router_index, physical_port, io_index, io_event, RM_PESA3500);
}
void pesa3500a_take_event(COMTAKE_EVENT event, WORD lport, MEMIDX router, MEMIDX output, WORD n, MEMIDX* inputs) {
  pesaa_take_event(event, lport, router, output, n, inputs, RM_PESA3500);
}
BOOL pesalynxa_init() { return pesaa_init(RM_PESALYNX); }
BOOL pesalynxa_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return pesaa_setup(lport, format, device_index, first_device, RM_PESALYNX);
}
BOOL pesalynxa_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  return pesaa_remove(lport, device_index, last_device, RM_PESALYNX);
}
BOOL pesalynxa_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return pesaa_init_fnc(router_index, physical_port, io_index, io_event, RM_PESALYNX);
}
void pesalynxa_take_event(COMTAKE_EVENT event, WORD lport, MEMIDX router, MEMIDX output, WORD n, MEMIDX* inputs) {
  pesaa_take_event(event, lport, router, output, n, inputs, RM_PESALYNX);
}

// ---- Core ----

BOOL pesaa_init(WORD) {
  // Both rows call this at start-up: records in use keep their state.
  for (WORD i = 0; i < PESA_RECORDS; ++i)
    if (pesa_state.ports[i] && pesa_port_ctrl[i].core.device_index != SRCORE_NONE) return TRUE;
  for (WORD i = 0; i < PESA_RECORDS; ++i) {
    PESA_PORT& p = pesa_port_ctrl[i];
    // The core works on its own record type only, so each record has to be linked here before
    // srcore_init runs.
    pesa_state.ports[i] = &p.core;
    pesa_rx_reset(p);
    p.rx_timeout = 0;
    p._tx_cycle = 0;
    p._tx_take_timeout = 0;
    p._tx_holdoff = p._tx_timer = p._str_timer = p._wait_timer = p._rsp_timer = 0;
    p._tx_gtick = 0;
    p.reset = FALSE;
    // 1 and 2 are the two start-up steps of pesaa_request_check; 0 means start-up is over.
    p.startup = 1;
    p.use_ud1 = TRUE;
    p.router_type = RM_PESA3500;
    p.output_number[0] = '\0';
    p.new_bus_queue = QUEUE_START{QUEUE_NONE, QUEUE_NONE};
    p.init_fnc_queue = QUEUE_START{QUEUE_NONE, QUEUE_NONE};
  }
  return srcore_init(pesa_state);
}

BOOL pesaa_setup(LPORT lport, const char* format, DEVIDX device_index, BOOL first_device, WORD type) {
  dbg_printf("\nPESA version 8 ");
  if (!srcore_setup(pesa_state, lport, format, type, device_index, first_device)) return FALSE;
  if (first_device) AsyncSetPortStatus(lport, 3, 3);
  return TRUE;
}

BOOL pesaa_remove(LPORT lport, DEVIDX device_index, BOOL last_device, WORD) {
  return srcore_remove(pesa_state, lport, device_index, last_device);
}

BOOL pesaa_init_fnc(MEMIDX router_index, PPORT physical_port, MEMIDX io_index, WORD io_event, WORD) {
  SRCORE_PORT* core = srcore_port_of_router(pesa_state, router_index);
  // TRUE when the router is not on one of this driver's ports, as there is nothing to do then. Of
  // the events only 1 is accepted; it is queued here and worked off by pesaa_init_fnc_check in the
  // task.
  if (!core) return TRUE;
  if (io_event != 1) return FALSE;
  srcore_io_event_queue(pesa(*core).init_fnc_queue, physical_port, router_index, io_index, io_event);
  return TRUE;
}

void pesaa_take_event(COMTAKE_EVENT event, WORD lport, MEMIDX router, MEMIDX output, WORD n, MEMIDX* inputs,
                      WORD type) {
  // Both router types end up here; the take command is the same for them, and the type is not used
  // further on.
  pesaa_take_execute(event, lport, router, output, n, inputs, type);
}

// ---- Events ----

void pesaa_interrupt(WORD lport, WORD type, void*) { srcore_interrupt(pesa_state, lport, type); }

void pesaa_receive(PESA_PORT& p, BYTE c) {
  switch (p._rx_state) {
    case PRXS_IDLE:
      receive_idle(p, c);
      return;
    case PRXS_ERROR:
      // Either character ends the skipping, so the line after a bad one is read normally.
      if (c == PESA_CR || c == PESA_LF) p._rx_state = PRXS_IDLE;
      return;
    case PRXS_RECEIVE_STATUS:
      receive_line(p, c, false);
      return;
    case PRXS_UD1HEADER1:
      // The header characters count for the checksum although they are not stored. 'M' and further
      // stars leave the state as it is, so "*MD*" and "**D*" both lead to the data.
      p._rx_checksum = static_cast<BYTE>(p._rx_checksum + c);
      if (c == 'D')
        p._rx_state = PRXS_UD1HEADER2;
      else if (c != 'M' && c != '*')
        p._rx_state = PRXS_ERROR;
      return;
    case PRXS_UD1HEADER2:
      p._rx_checksum = static_cast<BYTE>(p._rx_checksum + c);
      p._rx_state = c == '*' ? PRXS_UD1HEADER3 : PRXS_ERROR;
      return;
    case PRXS_UD1HEADER3:
      p._rx_checksum = static_cast<BYTE>(p._rx_checksum + c);
      // An answer that ends right after its header has no data and no checksum, and no slot is
      // used up for it.
      if (c == PESA_CR || c == PESA_LF) {
        p._rx_state = PRXS_IDLE;
        return;
      }
      if (!take_slot(p)) {
        p._rx_state = PRXS_IDLE;
        return;
      }
      if (c == '(') {
        store(p, c);
        p.rx_buf[p._rx_put1].type = UD1STATUS;
      } else {
        // The zero adds nothing to the sum but makes up the length: an answer of only two checksum
        // characters then has n = 3 and passes the minimum in receive_line instead of being
        // dropped.
        store(p, 0);
        store(p, c);
        p.rx_buf[p._rx_put1].type = UD1NOSTATUS;
      }
      p._rx_state = PRXS_UD1DATA;
      return;
    case PRXS_UD1DATA:
      receive_line(p, c, true);
      return;
    default:
      return;
  }
}

BOOL pesaa_tx_write(LPORT lport, const char* text, int n) {
  if (n <= 0) return FALSE;
  if (n > PESA_COMMAND_MAX) {
    REPORT_ERROR(RPT_WARNING, "Pesa command too long (dropped)");
    return FALSE;
  }
  if (!pesa_record(lport)) {
    std_printf("\nPSA[%d] tx_write failed: port not set up", lport);
    return FALSE;
  }
  // A blocked command is counted and lost, not kept for later; the request cycle comes round again
  // by itself.
  if (cts_blocks(lport)) {
    pesa_count(PSE_CTS);
    if (pesa_trace(lport) && pesa_verbose(1)) dbg_printf("\nPSA[%d] CTS inactive", lport);
    return FALSE;
  }
  char frame[PESA_COMMAND_MAX + 5];
  memcpy(frame, text, static_cast<size_t>(n));
  // The checksum covers the command text only, not the line end. For "UD1" it is 0x55 + 0x44 +
  // 0x31 = 0xCA, sent as the characters 0x3C and 0x3A. The frame grows by four characters: two for
  // the checksum, then CR and LF.
  BYTE sum = 0;
  for (int i = 0; i < n; ++i) sum = static_cast<BYTE>(sum + static_cast<BYTE>(text[i]));
  pesaa_checksum_text(sum, frame + n);
  frame[n + 2] = '\r';
  frame[n + 3] = '\n';
  if (!srcore_tx_write(pesa_state, lport, static_cast<WORD>(n + 4), frame)) {
    // Seven commands wait unsent: the line is far behind; this one is dropped.
    REPORT_ERROR(RPT_WARNING, "Pesa transmit buffer full (command dropped)");
    return FALSE;
  }
  return TRUE;
}

// ---- Task ----

DWORD pesaa_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  PESA_PORT* found = lport < SRCORE_LPORTS ? pesa_record(lport) : nullptr;
  if (!found) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  PESA_PORT& p = *found;
  _cfg_setup_wait(__FILE__, __LINE__);
  if (pesa_trace(lport)) dbg_printf("\nPSA[%d] wait for defined outputs ", lport);
  // One sleep for the outputs to be defined, cut short only by the end of the task.
  if (!srcore_sleep(p.core, pesa_ms(PESA_OUTPUT_WAIT_MS))) return 0;
  {
    LOCKW_LOGICAL_PORT(RM_PESA3500, lport);
    p.reset = TRUE;
    p._tx_gtick = 0;
    // Called for its effect on _tx_gtick; the result is dropped so that the time before this point
    // does not count towards the first interval.
    exec_elapsed_time(&p._tx_gtick);
    p._tx_timer = 0;
    p._str_timer = 0;
    p._rsp_timer = 0;
    UNLOCKW_LOGICAL_PORT(RM_PESA3500, lport);
  }
  glbvar_printf("PESA-TXTIME", "%d mS", pesaa_tx_time.load());
  glbvar_printf("PESA-UD1TIME", "%d mS", pesaa_ud1_time.load());
  // Starts at the limit, so the first pass already reads the port's parameters and does not wait a
  // full period.
  LONG param_elapsed = pesa_ms(PESA_PARAM_READ_MS);
  do {
    LONG waited = 0;
    // A wake ends the wait early, and waited then holds the time really spent, which drives the
    // timers below.
    exec_mailbox_pend2(nullptr, &p.core.rx_rdy, serialrouter_ms(p.use_ud1 ? 100 : 250), &waited);
    pesaa_init_fnc_check(p);
    // The order matters: received lines first, because they clear _rsp_timer, then takes, because
    // a new one sets the timer and cycle that the request check uses. A request chosen before
    // would rest on outdated state.
    pesaa_message_check(p, waited);
    pesaa_take_check(p, waited);
    pesaa_request_check(p);
    if (exec_task_return(p.core.main_task_no)) break;
    param_elapsed += waited;
    if (param_elapsed >= pesa_ms(PESA_PARAM_READ_MS)) {
      param_elapsed = 0;
      pesaa_paramset_fnc(lport, nullptr);
    }
    // The timers stop at 0 and never go negative; pesaa_request_check tests _str_timer for exactly
    // 0.
    p._str_timer = p._str_timer > waited ? p._str_timer - static_cast<int>(waited) : 0;
    p._rsp_timer = p._rsp_timer > waited ? p._rsp_timer - static_cast<int>(waited) : 0;
  } while (true);
  return 0;
}

void pesaa_init_fnc_check(PESA_PORT& p) {
  DWORD entry[4] = {};
  // One event is handled in each pass of the task. The entry has the order in which pesaa_init_fnc
  // queued it: the output is at index 2 and the event at index 3.
  if (!srcore_io_event_unqueue(p.init_fnc_queue, entry) || entry[3] != 1) return;
  const MEMIDX output = static_cast<MEMIDX>(entry[2]);
  {
    std::lock_guard<std::mutex> hold(p.cs_new_bus);
    // An output that is already waiting is not queued twice. After the insertion end is the new
    // entry's position, and position plus 1 goes into word 4 for new_bus_unqueue.
    if (router_output_info_get(output, 4, nullptr) == 0 &&
        _queue_after(output, p.new_bus_queue.end, &p.new_bus_queue.start, &p.new_bus_queue.end, __FILE__, __LINE__))
      router_output_info_set(output, 4, static_cast<WORD>(p.new_bus_queue.end + 1));
  }
  p._wait_timer = pesa_ms(PESA_OUTPUT_WAIT_MS);
  if (pesa_trace(p.core.logical_port)) dbg_printf("\nPESA[%d] output %d created ", p.core.logical_port, output);
}

void pesaa_apply_slot(PESA_PORT& p, const PESA_RXBUFFER& b) {
  switch (b.type) {
    case P1ESTATUS: {
      if (b.bytecount <= 3) return;
      const int n = b.bytecount - 4;
      // Lengths that fit no level count have a 0 in the table and the line is ignored. The limit
      // of 56 is the last table index, for 16 levels.
      if (n > 56 || number_of_levels[n] == 0) return;
      const int levels = number_of_levels[n];
      // After the three output characters comes one character for every two levels, rounded up,
      // and then three for each input. With 3 levels: bytecount 15, table index 11, and the inputs
      // start at 5, 8 and 11, just before the CR at 14.
      int at = 3 + (levels + 1) / 2;
      for (int level = 0; level < levels && at + 3 < b.bytecount && b.buffer[at] != PESA_CR; ++level, at += 3) {
        pesa_status_update(p, b.buffer, b.buffer + at, level, levels);
        pesa_led(p);
      }
      return;
    }
    case UD1STATUS:
      if (p.use_ud1) apply_ud1(p, b.buffer, b.bytecount);
      return;
    case UD1NOSTATUS:
      if (!p.use_ud1) return;
      // The answer says that nothing changed, yet it is a sign of life, so the LED is refreshed as
      // for a crosspoint.
      p._rsp_timer = 0;
      pesa_led(p);
      if (pesa_trace(p.core.logical_port) && pesa_verbose(1)) dbg_printf("(no router status changes) ");
      return;
    default:
      return;
  }
}

void pesaa_message_check(PESA_PORT& p, LONG elapsed) {
  const LPORT lport = p.core.logical_port;
  // Router control is locked before the port and released after it; other code that takes both
  // must keep this order or the two could block each other.
  router_control_lock();
  LOCKW_LOGICAL_PORT(RM_PESA3500, lport);
  while (p._rx_get.load() != p._rx_put2.load()) {
    // Any line with a good checksum counts as a sign of life, even one that pesaa_apply_slot then
    // ignores.
    p.rx_timeout = 0;
    p._rsp_timer = 0;
    const int slot = (p._rx_get.load() + 1) % PESA_RX_SLOTS;
    // Stored before the slot is read. That works because take_slot refuses the slot at _rx_get, so
    // this one stays untouched until the next is taken.
    p._rx_get = slot;
    const PESA_RXBUFFER& b = p.rx_buf[slot];
    if (pesa_trace(lport)) pesa_debug_dump(lport, "RX", b.buffer, b.bytecount);
    pesaa_apply_slot(p, b);
  }
  if (p.use_ud1) {
    p.rx_timeout += static_cast<int>(elapsed);
    const int limit = 3 * pesa_ms(pesaa_tx_time) + pesa_ms(PESA_SILENCE_BASE_MS);
    if (p.rx_timeout >= limit) {
      if (pesa_trace(lport) && pesa_verbose(1))
        dbg_printf("\nPSA[%d] rxtmo: tmo=%ld elapsed=%ld ", lport, static_cast<long>(p.rx_timeout),
                   static_cast<long>(elapsed));
      pesa_count(PSE_SILENCE);
      p.reset = TRUE;
      // Set to the base value and not to 0: pesaa_request_check then treats the router as silent
      // until a line arrives, and the next silence event comes after three more request intervals.
      p.rx_timeout = pesa_ms(PESA_SILENCE_BASE_MS);
      tx_empty(p);
    }
  }
  UNLOCKW_LOGICAL_PORT(RM_PESA3500, lport);
  router_control_unlock();
}

BOOL pesaa_take_check(PESA_PORT& p, LONG elapsed) {
  p._tx_holdoff = p._tx_holdoff > elapsed ? p._tx_holdoff - static_cast<int>(elapsed) : 0;
  // The event thread may end the take meanwhile (an answer): only a running wait is counted.
  int left = p._tx_take_timeout.load();
  // If the event thread clears the wait between load and exchange, the exchange fails, left
  // becomes 0 and the loop ends. A plain store would bring a finished take back to life.
  while (left > 0) {
    const int next = left > elapsed ? left - static_cast<int>(elapsed) : 0;
    if (p._tx_take_timeout.compare_exchange_weak(left, next)) {
      // TRUE while the answer is outstanding, so no second take is started. Once the time is up,
      // control falls through to the next output.
      if (next > 0) return TRUE;
      p.output_number[0] = '\0';
      if (pesa_trace(p.core.logical_port) && pesa_verbose(1)) dbg_printf("\nPSA[%d] take timeout", p.core.logical_port);
      break;
    }
  }
  SRCORE_PORT& core = p.core;
  if (core.ctrl_oplist_handle >= SRCORE_LIST_NONE) return FALSE;
  BOOL first = TRUE;
  for (MEMIDX o = router_ctrl_output_next(core.ctrl_oplist_handle, core.device_index, first); o != SRCORE_NONE;
       o = router_ctrl_output_next(core.ctrl_oplist_handle, core.device_index, first)) {
    first = FALSE;
    srcore_output_update(core.logical_port, core.device_index, o, 0, nullptr, static_cast<WORD>(pesaa_take_mode.load()),
                         static_cast<long>(pesa_ms(pesaa_take_timeout)), take_callback(p.router_type));
    // A positive wait shows that the callback has reached pesaa_take_execute and set up a command.
    // The walk stops there, which leaves one take under way at a time; the other outputs have
    // their turn in later passes.
    if (p._tx_take_timeout.load() > 0) return TRUE;
  }
  return FALSE;
}

void pesaa_request_check(PESA_PORT& p) {
  const BOOL ud1 = p.use_ud1.load();
  // After start-up in UD1 mode nothing is sent until the last request is answered or its time is
  // up.
  if (ud1 && p.startup == 0 && p._rsp_timer > 0) return;
  const bool ud1_ok = !(pesaa_rsp_wait && p._rsp_timer > 0);
  const bool fast = pesaa_fast_req && new_bus_waiting(p);
  p._tx_timer += static_cast<int>(exec_elapsed_time(&p._tx_gtick));
  const int interval = pesa_ms(p._str_timer > 0 ? pesaa_str_tx_time.load() : pesaa_tx_time.load());
  // With a new output waiting and FASTREQ on, the interval is skipped and the request goes out in
  // this pass.
  if (p._tx_timer < interval && !fast) return;
  p._tx_timer = 0;
  const LPORT lport = p.core.logical_port;
  LOCKW_LOGICAL_PORT(RM_PESA3500, lport);
  const bool heard = p.rx_timeout < pesa_ms(PESA_SILENCE_BASE_MS);
  // In quiet operation step 0 asks for the status of one output and steps 1 and 2 ask with "UD1".
  // A take sets the counter to 1, so that "UD1" follows it.
  const int cycle = p._tx_cycle % 3;
  const bool take = p._tx_take_timeout.load() > 0;
  if (pesa_trace(lport) && pesa_verbose(0x10))
    dbg_printf("\npesa[%d] ReqChk ud1:%d startup:%d rspwait:%d rsptimer:%d strtimer:%d ", lport, ud1, p.startup,
               pesaa_rsp_wait.load(), p._rsp_timer, p._str_timer);
  if (ud1 && p.startup == 1 && heard) {
    pesa_send(p, "URD");
    p.startup = 2;
  } else if (ud1 && p.startup == 2 && heard) {
    pesa_send(p, "UD1");
    p.startup = 0;
  } else if (ud1 && p._str_timer == 0 && p.reset && heard) {
    pesa_send(p, "URD");
    p._rsp_timer = pesa_ms(PESA_RSP_LONG_MS);
    p.reset = FALSE;
  } else if ((!fast && cycle != 0) || take) {
    if ((cycle == 1 || take) && ud1 && ud1_ok && p._str_timer == 0) {
      pesa_send(p, "UD1");
      p._rsp_timer = pesa_ms(PESA_RSP_LONG_MS);
    } else if (cycle == 2 && ud1_ok) {
      pesa_send(p, "UD1");
      p._rsp_timer = pesa_ms(PESA_RSP_LONG_MS);
    }
  } else {
    WORD number = 0;
    MEMIDX fresh = SRCORE_NONE;
    if (fast && cycle == 0 && ud1_ok) {
      pesa_send(p, "UD1");
      p._rsp_timer = pesa_ms(PESA_RSP_SHORT_MS);
    } else if (p._tx_holdoff == 0 && (fresh = new_bus_next(p)) != SRCORE_NONE) {
      new_output_request(p, fresh);
    } else if (p._tx_holdoff == 0 && pesaa_next_refresh_bus(p, &number)) {
      if (pesa_status_request(p, number)) p._rsp_timer = pesa_ms(PESA_RSP_LONG_MS);
    } else if (ud1_ok) {
      pesa_send(p, "UD1");
      p._rsp_timer = pesa_ms(PESA_RSP_LONG_MS);
    }
  }
  ++p._tx_cycle;
  UNLOCKW_LOGICAL_PORT(RM_PESA3500, lport);
}

// ---- Takes ----

BOOL pesaa_take_execute(COMTAKE_EVENT, WORD lport, MEMIDX router, MEMIDX output, WORD n, const MEMIDX* inputs,
                        WORD) {
  PESA_PORT* found = pesa_record(lport);
  if (!found) {
    std_printf("\nPSA[%d] take execute failed: port not set up", lport);
    return FALSE;
  }
  PESA_PORT& p = *found;
  // TRUE also where no command is built; FALSE is kept for a port that is not set up. Only the
  // first of the n inputs is used.
  if (router != p.core.device_index || n == 0 || !inputs) return TRUE;
  WORD number = 0;
  WORD level = 0;
  WORD levels = 0;
  if (!pesa_output_number_and_level(p, output, &number, &level, &levels)) return TRUE;
  if (levels == 0) levels = static_cast<WORD>(pesaa_levels.load());
  if (levels == 0) {
    if (pesa_trace(lport) && pesa_verbose(1)) dbg_printf("\nPesa: Unknown level count ");
    return TRUE;
  }
  if (levels > PESA_LEVELS_MAX) levels = PESA_LEVELS_MAX;
  WORD input = 0;
  WORD input_level = 0;
  if (!get_router_numeric_input_and_level(router, inputs[0], 1, &input, &input_level)) return TRUE;
  char out_text[4];
  char in_text[4];
  // A level outside the router's levels has no field: the take cannot be expressed.
  if (level < 1 || level > levels || !pesaa_number_text(number, out_text) || !pesaa_number_text(input, in_text))
    return TRUE;
  memcpy(p.output_number, out_text, sizeof out_text);
  // Room for 'H', three output characters, three for each level and the terminator.
  char command[4 + 3 * PESA_LEVELS_MAX + 1];
  size_t at = 0;
  command[at++] = 'H';
  memcpy(command + at, out_text, 3);
  at += 3;
  // Every level has a field, and those this take does not address get "255". Output 12, level 2 of
  // 3, input 7 gives "H012255007255".
  for (WORD l = 1; l <= levels; ++l, at += 3) memcpy(command + at, l == level ? in_text : "255", 3);
  command[at] = '\0';
  // Set before sending: the answer arrives on the event thread and is taken for a take answer only
  // while this is positive. Set afterwards, it could restart a wait that is already over.
  p._tx_take_timeout = pesa_ms(PESA_TAKE_WAIT_MS);
  p._tx_holdoff = pesa_ms(PESA_TAKE_WAIT_MS);
  // Starts the timer part of the way, so that the next request follows pesaa_ud1_time after the
  // take: with the defaults 1000 - 500 = 500, and 500 ms remain of the interval.
  p._tx_timer = pesa_ms(pesaa_tx_time) - pesa_ms(pesaa_ud1_time);
  p._tx_cycle = 1;
  if (pesaa_tx_write(lport, command, static_cast<int>(at))) srcore_count(pesa_state, SRE_TAKE);
  return TRUE;
}

// ---- Parameters ----

namespace {

// Values that are no number or lie outside the limits make it FALSE, and the callers then keep the
// setting they have.
bool ranged(const char* value, long low, long high, long* v) {
  return srcore_decimal(value, v) && *v >= low && *v <= high;
}

void param_item(void* context, const char* key, const char* value) {
  PESA_PORT& p = *static_cast<PESA_PORT*>(context);
  const LPORT lport = p.core.logical_port;
  const BOOL dbg = pesa_trace(lport) && pesa_verbose(8);
  long v = 0;
  // This switch belongs to the port; the other keys set values shared by all Pesa ports, so the
  // port whose parameters were applied last decides. An unknown word gives -1 and changes nothing.
  if (srcore_equal_nocase(key, "UD1")) {
    const int s = srcore_equal_nocase(value, "on") ? 1 : srcore_equal_nocase(value, "off") ? 0 : -1;
    if (s >= 0) p.use_ud1 = s ? TRUE : FALSE;
    if (dbg) dbg_printf("\npesa_ud1=%d ", p.use_ud1.load());
  } else if (srcore_equal_nocase(key, "RETAKE")) {
    const int s = srcore_equal_nocase(value, "on") ? 1 : srcore_equal_nocase(value, "off") ? 0 : -1;
    if (s >= 0) pesaa_take_mode = s ? 8 : 0;
    if (dbg) dbg_printf("\npesa_take_mode=%d ", pesaa_take_mode.load());
  } else if (srcore_equal_nocase(key, "TKTIME")) {
    if (ranged(value, 250, 10000, &v)) pesaa_take_timeout = static_cast<int>(v);
    if (dbg) dbg_printf("\npesa_take_timeout=%d ", pesaa_take_timeout.load());
  } else if (srcore_equal_nocase(key, "RSPWAIT")) {
    const int s = srcore_switch_value(value);
    if (s >= 0) pesaa_rsp_wait = s ? TRUE : FALSE;
    glbvar_printf("PESA-RSPWAIT", "%s", pesaa_rsp_wait ? "enabled" : "disabled");
    if (dbg) dbg_printf("\npesa_rsp_wait=%d ", pesaa_rsp_wait.load());
  } else if (srcore_equal_nocase(key, "FASTREQ")) {
    const int s = srcore_switch_value(value);
    if (s >= 0) pesaa_fast_req = s ? TRUE : FALSE;
    glbvar_printf("PESA-FASTREQ", "%s", pesaa_fast_req ? "enabled" : "disabled");
    if (dbg) dbg_printf("\npesa_fast_req=%d ", pesaa_fast_req.load());
  } else if (srcore_equal_nocase(key, "TXTIME")) {
    if (ranged(value, 50, 5000, &v)) {
      pesaa_tx_time = static_cast<int>(v);
      // Lowering the request interval pulls the time after a take down with it, or _tx_timer could
      // start below 0.
      if (pesaa_ud1_time > v) pesaa_ud1_time = static_cast<int>(v);
    }
    glbvar_printf("PESA-TXTIME", "%d mS", pesaa_tx_time.load());
    if (dbg) dbg_printf("\npesa_tx_time=%d ", pesaa_tx_time.load());
  } else if (srcore_equal_nocase(key, "STRTXTIME")) {
    if (ranged(value, 50, 5000, &v)) pesaa_str_tx_time = static_cast<int>(v);
    glbvar_printf("PESA-STRTXTIME", "%d mS", pesaa_str_tx_time.load());
    if (dbg) dbg_printf("\npesa_str_tx_time=%d ", pesaa_str_tx_time.load());
  } else if (srcore_equal_nocase(key, "UD1TIME")) {
    // Limited by the interval in force now, so TXTIME should come before UD1TIME in the text: with
    // an interval of 600, a value of 800 becomes 600.
    if (ranged(value, 50, 5000, &v)) pesaa_ud1_time = static_cast<int>(v > pesaa_tx_time ? pesaa_tx_time.load() : v);
    glbvar_printf("PESA-UD1TIME", "%d mS", pesaa_ud1_time.load());
    if (dbg) dbg_printf("\npesa_ud1_time=%d ", pesaa_ud1_time.load());
  } else if (srcore_equal_nocase(key, "LEVELS")) {
    if (ranged(value, 1, PESA_LEVELS_MAX, &v)) pesaa_levels = static_cast<int>(v);
    glbvar_printf("PESA-LEVELS", "%d levels", pesaa_levels.load());
    if (dbg) dbg_printf("\npesa_levels=%d ", pesaa_levels.load());
  }
}

}  // namespace

void pesaa_paramset_fnc(LPORT lport, const char* str) {
  PESA_PORT* p = pesa_record(lport);
  if (!p) return;
  char own[COMM_PARAM_INFO_SIZE];
  // Without a text, as in the periodic call of pesaa_task, the port's own parameters are fetched;
  // if there are none to be had, the settings stay as they are.
  if (!str) {
    own[0] = '\0';
    if (!comm_paramset_request(lport, own, sizeof own)) return;
    str = own;
  }
  pesaa_param_apply(*p, str);
}

// Hands each item under the "PESA:" prefix to param_item, with the port record as its context.
void pesaa_param_apply(PESA_PORT& p, const char* str) { srcore_param_walk(str, "PESA:", param_item, &p); }
