// The Utah Scientific serial router driver (see utaha.h).
#include "drivers/serialrouter/utaha.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "platform/strutil.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routeroc.h"
#include "router/routerio.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/variable.h"

// One record per logical port, indexed by the port number itself. Records are never freed. A
// removed port keeps its mailbox, and signal_ready stays set for the next set-up.
SWR_CTRL utaha_swr_ctrl[UTAH_LPORTS];
// Both flags are shared by all ports. The receive handler sets them, and the pass of the port
// being traced reads and clears them in one exchange, so each is printed once.
std::atomic<BOOL> dbg_xon_received{FALSE};
std::atomic<BOOL> dbg_xoff_received{FALSE};
// The two characters hold eight level bits, four in each, added to '@' (0x40). Levels 1-4 set bits
// 0-3 of the first character, levels 5-8 those of the second. Level 3 gives "D@" (4 and 0), level
// 6 gives "@B" (0 and 2). process_status decodes the same layout.
const char level_char1[8] = {'A', 'B', 'D', 'H', '@', '@', '@', '@'};
const char level_char2[8] = {'@', '@', '@', '@', 'A', 'B', 'D', 'H'};
// Called with tx_lock held, between the empty test and switching the transmitter off. A probe must
// not take tx_lock itself, since a std::mutex cannot be locked twice by one thread.
void (*utaha_tx_ready_probe)(SWR_CTRL& port) = nullptr;

namespace {

constexpr BYTE UTAH_CR = 0x0D;
constexpr BYTE SOH = 0x01;
constexpr BYTE STX = 0x02;
constexpr BYTE FS = 0x1C;
constexpr BYTE UTAH_XON = 0x11;
constexpr BYTE UTAH_XOFF = 0x13;
// LIST_END marks a missing neighbour of a bus that is in a list, LIST_OUT a bus that is in neither
// list. Both are negative, so a test for >= 0 tells a real bus number from either.
constexpr short UTAH_LIST_END = -1;
constexpr short UTAH_LIST_OUT = -2;

using UtahHold = std::lock_guard<std::recursive_mutex>;

DWORD utah_ms(DWORD nominal) { return serialrouter_ms(nominal); }
DWORD utah_now() { return exec_timer_tick(); }
// Unsigned subtraction keeps the result right when the tick wraps: from 0xFFFFFFF0 to 0x00000010
// gives 0x20, that is 32.
DWORD since(DWORD tick) { return utah_now() - tick; }
BOOL utah_trace(const SWR_CTRL& p) { return debug_channel == p.logical_port ? TRUE : FALSE; }
BOOL utah_verbose(const SWR_CTRL& p) { return utah_trace(p) && (debug_output_verbosity & 1); }
// The guard matters for ports that were never set up: the change operation may name any port, and
// its mailbox exists only once signal_ready is set.
void utah_signal(SWR_CTRL& p) {
  if (p.signal_ready) exec_mailbox_post(MAILBOX_DATA{}, &p.hSignal);
}

// "\nRX: " or "\nTX: " and the bytes, printable as "%c", others as "<%02x>".
void dump(const char* head, const BYTE* bytes, WORD n) {
  // A byte takes at most four characters ("<1b>"). The loop stops while five are still free, so
  // the text and its terminator always fit.
  char text[UTAH_LINE_MAX * 4 + 8];
  size_t at = 0;
  for (WORD i = 0; i < n && at + 5 < sizeof text; ++i) {
    const BYTE c = bytes[i];
    if (c >= 0x20 && c < 0x7F)
      text[at++] = static_cast<char>(c);
    else
      at += static_cast<size_t>(MySnprintf(text + at, sizeof text - at, "<%02x>", c));
  }
  text[at] = '\0';
  dbg_printf("\n%s%s", head, text);
}

// ---- Bus lists (each under its own lock; the lists' functions may be nested) ----

void utah_list_add(SWR_CTRL& p, std::recursive_mutex& lock, short& first, short& last, WORD bus, BYTE BUS_CTRL::*flag) {
  UtahHold hold(lock);
  BUS_CTRL& b = p.bus[bus];
  b.prev = last;
  b.next = UTAH_LIST_END;
  if (last >= 0)
    p.bus[last].next = static_cast<int16_t>(bus);
  else
    first = static_cast<short>(bus);
  last = static_cast<short>(bus);
  b.*flag = 1;
}

// Does nothing when the bus is not in this list, so callers need not test first. A removed bus
// that was first or last hands that place to its neighbour; removing the only one leaves first and
// last at LIST_END.
void utah_list_remove(SWR_CTRL& p, std::recursive_mutex& lock, short& first, short& last, WORD bus, BYTE BUS_CTRL::*flag) {
  UtahHold hold(lock);
  BUS_CTRL& b = p.bus[bus];
  if (!(b.*flag)) return;
  if (b.prev >= 0)
    p.bus[b.prev].next = b.next;
  else
    first = b.next;
  if (b.next >= 0)
    p.bus[b.next].prev = b.prev;
  else
    last = b.prev;
  b.prev = b.next = UTAH_LIST_OUT;
  b.*flag = 0;
}

void utah_add_to_new_bus_list(WORD bus, SWR_CTRL& p) {
  utah_list_add(p, p.new_bus_access, p.new_bus_first, p.new_bus_last, bus, &BUS_CTRL::in_new_list);
}
void utah_remove_from_new_bus_list(WORD bus, SWR_CTRL& p) {
  utah_list_remove(p, p.new_bus_access, p.new_bus_first, p.new_bus_last, bus, &BUS_CTRL::in_new_list);
}
void utah_add_to_def_bus_list(WORD bus, SWR_CTRL& p) {
  utah_list_add(p, p.def_bus_access, p.def_bus_first, p.def_bus_last, bus, &BUS_CTRL::in_def_list);
}
void utah_remove_from_def_bus_list(WORD bus, SWR_CTRL& p) {
  utah_list_remove(p, p.def_bus_access, p.def_bus_first, p.def_bus_last, bus, &BUS_CTRL::in_def_list);
}

bool utah_new_list_empty(SWR_CTRL& p) {
  UtahHold hold(p.new_bus_access);
  return p.new_bus_first < 0;
}

// ---- Transmit ----

void tx_off(SWR_CTRL& p) { AsyncEnableInterrupt(p.logical_port, 2, 0); }

// Sends the next byte and turns the transmit callback on (tx_lock held, a byte waiting).
void send_next(SWR_CTRL& p) {
  AsyncSendChar(p.logical_port, p.tx.buf[p.tx.get++]);
  --p.tx.bcount;
  AsyncEnableInterrupt(p.logical_port, 2, 2);
}

void utah_start_transmit(SWR_CTRL& p) {
  std::lock_guard<std::mutex> hold(p.tx_lock);
  // While paused, the message stays in the buffer with get and bcount unchanged. The task pass
  // calls this again once the pause is over, and sending goes on at the next unsent byte.
  if (p.tx.bcount == 0 || p.tx.paused) return;
  send_next(p);
}

// Fills the idle transmit buffer and starts it; FALSE when it was busy.
BOOL tx_message(SWR_CTRL& p, const char* bytes, WORD n) {
  {
    // The lock is confined to this block because utah_start_transmit takes tx_lock again and the
    // mutex is not recursive. A length of UTAH_TX_SIZE is refused since the terminating zero needs
    // the last byte.
    std::lock_guard<std::mutex> hold(p.tx_lock);
    if (p.tx.bcount != 0 || n == 0 || n >= UTAH_TX_SIZE) return FALSE;
    memcpy(p.tx.buf, bytes, n);
    p.tx.buf[n] = 0;
    p.tx.bcount = n;
    p.tx.get = 0;
  }
  if (utah_trace(p)) dump("TX: ", reinterpret_cast<const BYTE*>(bytes), n);
  utah_start_transmit(p);
  return TRUE;
}

BOOL tx_idle(SWR_CTRL& p) {
  std::lock_guard<std::mutex> hold(p.tx_lock);
  return p.tx.bcount == 0 ? TRUE : FALSE;
}

// ---- Names ----

char output_prefix(const SWR_CTRL& p, const BUS_CTRL& b) {
  if (b.system_2 || p.model == RM_USSC12) return '#';
  if (b.system_x || p.model == RM_USAVS1) return '$';
  return 0;
}

// Rebuilds the name an output was registered under, so that a reply can be matched to it. Bus 45
// at level 3 on an RM_USAVS1 port gives "$045[3]"; level 0 gives "$045".
void output_name(const SWR_CTRL& p, WORD bus, int level, char* name, size_t size) {
  const char prefix[2] = {output_prefix(p, p.bus[bus]), 0};
  if (level > 0)
    MySnprintf(name, size, "%s%03u[%d]", prefix, static_cast<unsigned>(bus), level);
  else
    MySnprintf(name, size, "%s%03u", prefix, static_cast<unsigned>(bus));
}

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// ---- Takes ----

BOOL utah_take_check(SWR_CTRL& p) {
  if (utah_verbose(p)) dbg_printf("\nutah_take_check ");
  if (p.ctrl_oplist_handle >= UTAH_LIST_NONE) return FALSE;
  BOOL any = FALSE;
  BOOL first = TRUE;
  for (MEMIDX o = router_ctrl_output_next(p.ctrl_oplist_handle, p.device_index, first); o != 0xFFFF;
       o = router_ctrl_output_next(p.ctrl_oplist_handle, p.device_index, first)) {
    first = FALSE;
    if (router_control_output_update(p.logical_port, p.device_index, o, 0, nullptr, 0,
                                     static_cast<long>(utah_ms(UTAH_TAKE_TIMEOUT_MS)), utah_take_event))
      any = TRUE;
  }
  return any;
}

bool take_waiting(SWR_CTRL& p) {
  UtahHold hold(p.cs_take_queue);
  return p.take_queue_start != UTAH_TAKE_NONE;
}

// ---- Transmit state machine ----

// The next message of state 2; FALSE with nothing to send.
BOOL send_next_message(SWR_CTRL& p) {
  char m[UTAH_TX_SIZE];
  int n = 0;
  WORD bus = UTAH_TAKE_NONE;
  {
    // Both list locks are held for the whole choice, so a registration cannot move a bus between
    // the lists meanwhile. The order is new list, default list, take queue, the same as in
    // utaha_tables_init; taking them in another order could deadlock.
    UtahHold hold_new(p.new_bus_access);
    UtahHold hold_def(p.def_bus_access);
    bus = utah_take_unqueue(p);
    if (bus != UTAH_TAKE_NONE) {
      const TAKE_CTRL& t = p.take[bus];
      if (utah_verbose(p)) dbg_printf("\nutah take found bus=%d ", bus);
      if (utah_verbose(p)) dbg_printf("\nutah take executing bus=%d inp=%d lvl=%d ", bus, t.input, t.level);
      // Level 3, input 12 and bus 45 give SOH, "D@012045" and CR. Levels run from 1, hence the -
      // 1; utah_take_event lets only 1-8 through, so the index stays within the tables.
      n = MySnprintf(m, sizeof m, "%c%c%c%03u%03u\r", SOH, level_char1[t.level - 1], level_char2[t.level - 1],
                     static_cast<unsigned>(t.input), static_cast<unsigned>(bus));
    } else {
      if (p.new_bus_first >= 0) {
        bus = static_cast<WORD>(p.new_bus_first);
        // A new bus is moved to the poll cycle as it is chosen, so it jumps the queue once. It has
        // to leave the first list before it enters the second because they share the links.
        utah_remove_from_new_bus_list(bus, p);
        utah_add_to_def_bus_list(bus, p);
      } else if (p.def_bus_first >= 0) {
        short b = p.next_def_bus;
        // The saved cursor may name a bus that has since gone back to the new list. Following its
        // links would then lead into the wrong list, so the cycle starts again at the first bus.
        if (b < 0 || !p.bus[b].in_def_list) b = p.def_bus_first;
        bus = static_cast<WORD>(b);
        p.next_def_bus = p.bus[b].next >= 0 ? p.bus[b].next : p.def_bus_first;
      } else {
        return FALSE;
      }
      const BUS_CTRL& b = p.bus[bus];
      // The string literals are split after "\x1b" because a hex escape takes in every hex digit
      // that follows: "\x1bA" would be read as one value, 0x1BA. The "@@000" form has the layout
      // of a take with no level bit set.
      if (b.system_2 || p.model == RM_USSC12)
        n = MySnprintf(m, sizeof m, "\x1b" "A\x1b" "B%c@@000%03u\r", SOH, static_cast<unsigned>(bus));
      else if (b.system_x || p.model == RM_USAVS1)
        n = MySnprintf(m, sizeof m, "\x1b" "A%c@@000%03u\r", SOH, static_cast<unsigned>(bus));
      else
        n = MySnprintf(m, sizeof m, "\x1b" "A\x1b" "B\x1b" "L%03u\r", static_cast<unsigned>(bus));
    }
  }
  // Polled and taken buses are named by three digits.
  p.requested_bus[0] = static_cast<char>('0' + bus / 100 % 10);
  p.requested_bus[1] = static_cast<char>('0' + bus / 10 % 10);
  p.requested_bus[2] = static_cast<char>('0' + bus % 10);
  p.requested_bus[3] = '\0';
  p.specified_bus_rcvd = FALSE;
  tx_message(p, m, static_cast<WORD>(n));
  return TRUE;
}

// Worked out anew at every look, so a wait that began during the start-up period is measured
// against the normal time once that period ends.
DWORD answer_time(const SWR_CTRL& p) { return utah_ms(p._tx_startup.load() > 0 ? UTAH_STARTUP_ANSWER_MS : UTAH_ANSWER_MS); }

// Runs until a state has to wait, leaving the remaining milliseconds in p.wait. The path is 0
// (opening sequence), 1 (pause after it), 2 (send), 4 (await the reply), 5 (gap before the next
// poll) and back to 2. It must be called with an idle transmitter, as tx_message refuses a busy
// buffer and its result is not looked at here.
void run_state_machine(SWR_CTRL& p) {
  for (int guard = 0; guard < 16; ++guard) {
    switch (p.tx_state) {
      case 0:
        tx_message(p, "\x1b" "A\x1b" "B", 4);
        p.status_count = UTAH_STATUS_COUNT;
        p.wait = utah_ms(UTAH_ATTENTION_MS);
        p.tx_time = utah_now();
        p.tx_state = 1;
        return;
      case 1: {
        const DWORD el = since(p.tx_time);
        // The test is strictly greater, so at exactly the limit the remaining wait is 0, which the
        // task pass turns into 1 ms. The same holds for states 4 and 5.
        if (el > utah_ms(UTAH_ATTENTION_MS)) {
          p.tx_state = 2;
          continue;
        }
        p.wait = utah_ms(UTAH_ATTENTION_MS) - el;
        return;
      }
      case 2:
        if (!send_next_message(p)) {
          if (utah_trace(p)) dbg_printf("\nSendStatusReq: no buses defined");
          // With no bus known the machine goes back to the opening sequence, which sends and
          // returns, so an empty port repeats that sequence at the attention interval instead of
          // spinning.
          p.tx_state = 0;
          continue;
        }
        p.status_count = UTAH_STATUS_COUNT;
        p.tx_time = utah_now();
        p.wait = answer_time(p);
        p.tx_state = 4;
        return;
      case 4: {
        if (p.specified_bus_rcvd) {
          p.specified_bus_rcvd = FALSE;
          // The gap of state 5 is skipped while new buses wait, so a freshly loaded configuration
          // is read as fast as the router replies.
          if (utah_new_list_empty(p)) {
            p.wait = utah_ms(p._utah_tx_next_delay);
            p.tx_time = utah_now();
            p.tx_state = 5;
            return;
          }
          p.tx_state = 2;
          continue;
        }
        const DWORD el = since(p.tx_time);
        // A reply that does not come is not waited for again. The machine goes on to the next
        // message, and a silent bus gets its next turn in the poll cycle.
        if (el > answer_time(p)) {
          p.tx_state = 2;
          continue;
        }
        p.wait = answer_time(p) - el;
        return;
      }
      case 5: {
        const DWORD delay = utah_ms(p._utah_tx_next_delay);
        const DWORD el = since(p.tx_time);
        // A bus registered during the gap ends it early. A take does the same from
        // utaha_task_pass, which sets state 2 directly.
        if (!utah_new_list_empty(p) || el > delay) {
          p.tx_state = 2;
          continue;
        }
        p.wait = delay - el;
        return;
      }
      default:
        p.tx_state = 0;
        continue;
    }
  }
}

// Picks up a changed parameter text, counts the start-up period down by the time since the last
// pass, and then sets the gap that state 5 uses. The parameters come first so that a new interval
// already counts in this pass.
void utah_tx_delay_check(SWR_CTRL& p) {
  char text[COMM_PARAM_INFO_SIZE] = "";
  BOOL change = FALSE;
  if (comm_paramset_request2(p.logical_port, &change, text, sizeof text) && change)
    utah_paramset_fnc(p.logical_port, text);
  // A gap of 0 marks the first pass after initialisation. The tick has no earlier reading then, so
  // it is only noted, and nothing is taken off the start-up period.
  if (p._utah_tx_next_delay == 0) {
    p._tx_gtick = utah_now();
  } else {
    const DWORD el = since(p._tx_gtick);
    p._tx_gtick = utah_now();
    const int left = p._tx_startup.load();
    // With 500 ms left and 120 elapsed, 380 remain; with 600 elapsed the result is held at 0. It
    // must not reach -1, which means that no start-up time was given yet and would let
    // utah_paramset_fnc start the period again.
    if (left > 0) p._tx_startup = left > static_cast<int>(el) ? left - static_cast<int>(el) : 0;
  }
  p._utah_tx_next_delay = p._tx_startup.load() > 0 ? UTAH_STARTUP_ANSWER_MS : p._tx_interval.load();
}

// The next line of the ring (up to and including its CR, at most UTAH_LINE_MAX bytes).
WORD ring_line(SWR_CTRL& p, BYTE* line) {
  RX_CTRL& r = p.rx;
  WORD n = 0;
  WORD get = r.get.load();
  const WORD put = r.put.load();
  while (get != put && n < UTAH_LINE_MAX) {
    const BYTE c = r.buf[get];
    get = static_cast<WORD>((get + 1) % UTAH_RING_SIZE);
    line[n++] = c;
    if (c == UTAH_CR) break;
  }
  // Stored only after the bytes are copied, because this is what frees their room for the receive
  // handler.
  r.get = get;
  return n;
}

}  // namespace

// ---- Rows ----

BOOL utahsc12a_init() { return _utaha_init(RM_USSC12); }
BOOL utahsc12a_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return _utaha_setup(lport, format, device_index, first_device, RM_USSC12);
}
BOOL utahsc12a_remove(LPORT lport, DEVIDX device_index, BOOL last) { return _utaha_remove(lport, device_index, last, RM_USSC12); }
BOOL utahsc12a_init_fnc(PPORT pp, MEMIDX r, MEMIDX io, WORD ev) { return _utaha_init_fnc(pp, r, io, ev, RM_USSC12); }
void utahsc12a_change_fnc(LPORT lport, UNIT_TYPE, MEMIDX) { _utaha_change_fnc(lport); }
void utahsc12a_prelock(BOOL) {}
BOOL utahavs1a_init() { return _utaha_init(RM_USAVS1); }
BOOL utahavs1a_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return _utaha_setup(lport, format, device_index, first_device, RM_USAVS1);
}
BOOL utahavs1a_remove(LPORT lport, DEVIDX device_index, BOOL last) { return _utaha_remove(lport, device_index, last, RM_USAVS1); }
BOOL utahavs1a_init_fnc(PPORT pp, MEMIDX r, MEMIDX io, WORD ev) { return _utaha_init_fnc(pp, r, io, ev, RM_USAVS1); }
void utahavs1a_change_fnc(LPORT lport, UNIT_TYPE, MEMIDX) { _utaha_change_fnc(lport); }
void utahavs1a_prelock(BOOL) {}
BOOL utahrcp1a_init() { return _utaha_init(RM_USRCP1); }
BOOL utahrcp1a_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return _utaha_setup(lport, format, device_index, first_device, RM_USRCP1);
}
BOOL utahrcp1a_remove(LPORT lport, DEVIDX device_index, BOOL last) { return _utaha_remove(lport, device_index, last, RM_USRCP1); }
BOOL utahrcp1a_init_fnc(PPORT pp, MEMIDX r, MEMIDX io, WORD ev) { return _utaha_init_fnc(pp, r, io, ev, RM_USRCP1); }
void utahrcp1a_change_fnc(LPORT lport, UNIT_TYPE, MEMIDX) { _utaha_change_fnc(lport); }
void utahrcp1a_prelock(BOOL) {}
// The AVS-2 row works as the RCP-1 row.
BOOL utaha_init() { return _utaha_init(RM_USRCP1); }
BOOL utaha_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return _utaha_setup(lport, format, device_index, first_device, RM_USRCP1);
}
BOOL utaha_remove(LPORT lport, DEVIDX device_index, BOOL last) { return _utaha_remove(lport, device_index, last, RM_USRCP1); }
BOOL utaha_init_fnc(PPORT pp, MEMIDX r, MEMIDX io, WORD ev) { return _utaha_init_fnc(pp, r, io, ev, RM_USRCP1); }
void utaha_change_fnc(LPORT lport, UNIT_TYPE, MEMIDX) { _utaha_change_fnc(lport); }

// ---- Core ----

BOOL _utaha_init(WORD) {
  for (WORD i = 0; i < UTAH_LPORTS; ++i) {
    SWR_CTRL& p = utaha_swr_ctrl[i];
    // Every row calls this at start-up: a port in use keeps its state.
    if (p.signal_ready && p.msg_proc_task_id < UTAH_TASK_NONE) continue;
    p.logical_port = i;
    p.task_running = FALSE;
    p.device_index = 0;
    p.port_installed = FALSE;
    p.msg_proc_task_id = UTAH_TASK_NONE;
    p.take_queue_start = p.take_queue_end = UTAH_TAKE_NONE;
    p.new_bus_first = p.new_bus_last = UTAH_LIST_END;
    p.def_bus_first = p.def_bus_last = UTAH_LIST_END;
    p.comled_handle = 0xFFFF;
    p.ctrl_oplist_handle = UTAH_LIST_NONE;
    p._utah_tx_next_delay = 0;
    p._tx_interval = UTAH_INTERVAL_MS;
    p._tx_gtick = 0;
    // -1 means no start-up time given yet. Only then does utah_paramset_fnc accept one.
    p._tx_startup = -1;
    p.model = RM_USRCP1;
    p.xoff_rcvd = FALSE;
  }
  return TRUE;
}

BOOL _utaha_setup(LPORT lport, const char* format, DEVIDX device_index, BOOL first_device, WORD model) {
  if (lport >= UTAH_LPORTS) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  SWR_CTRL& p = utaha_swr_ctrl[lport];
  // One task per port: a set-up of a served port installs nothing more.
  if (p.msg_proc_task_id < UTAH_TASK_NONE) {
    REPORT_ERROR(RPT_WARNING, "Utah port already set up");
    return TRUE;
  }
  // A port that already holds another device (a display, another router) stays that
  // device's: the router is bound but not served, and its removal leaves the line alone.
  if (!first_device) {
    REPORT_ERROR(RPT_WARNING, "attempt to assign a Utah router to a port in use");
    return TRUE;
  }
  // The port's stored format wins over the one passed in, and the fixed text serves when both are
  // empty. Only the stored one is also published as a variable.
  if (logical_port_format[lport][0]) {
    char name[40];
    MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
    glbvar_printf(name, "%s", logical_port_format[lport]);
    format = logical_port_format[lport];
  } else if (!format || !format[0]) {
    format = "9600/8/n/1";
  }
  p.device_index = memidx_from_devidx(device_index);
  // The mailbox has to exist before AsyncInstall, since the event handler may signal it as soon as
  // the port is open. It is created once and kept through later removals.
  if (!p.signal_ready) {
    exec_mailbox_setup(&p.hSignal);
    p.signal_ready = TRUE;
  }
  if (!AsyncInstall(lport, PS_STD, format, utaha_interrupt, nullptr)) return FALSE;
  p.port_installed = TRUE;
  p.model = model;
  if (p.comled_handle == 0xFFFF)
    p.comled_handle = _comled_register4(RM_UTAHA, lport, static_cast<LONG>(UTAH_LED_MS), 0, 0, device_index,
                                        __FILE__, __LINE__);
  if (p.ctrl_oplist_handle == UTAH_LIST_NONE) p.ctrl_oplist_handle = router_ctrl_output_list_register(p.device_index);
  comm_paramset_register(lport, utah_paramset_fnc);
  const TASKHDL task = exec_task_assign();
  if (task < UTAH_TASK_NONE) {
    // The number is stored before the task is created because the task reads it on its first loop,
    // in exec_task_return.
    p.msg_proc_task_id = task;
    exec_task_create_ex(task, utaha_msg_task,
                        static_cast<DWORD>(expression_handler_stack) * expression_complexity + 69896, 0, 0, 0,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(lport)), lport, TRUE, __FILE__, __LINE__);
  }
  dbg_printf("\nUTAH-V6 setup");
  return TRUE;
}

BOOL _utaha_remove(LPORT lport, DEVIDX device_index, BOOL, WORD) {
  if (lport >= UTAH_LPORTS) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  SWR_CTRL& p = utaha_swr_ctrl[lport];
  // The port is served for the router that installed it: the removal of a router that
  // was bound but not served (the port held by another device or another router) ends
  // no task and uninstalls no line, or the line would go from under its owner.
  if (!p.port_installed || memidx_from_devidx(device_index) != p.device_index) return TRUE;
  if (p.comled_handle == 0xFFFF) REPORT_ERROR(RPT_WARNING, "Utah port removed without set-up");
  if (p.msg_proc_task_id < UTAH_TASK_NONE) {
    const WORD task = p.msg_proc_task_id;
    // From here the take callback and the Router's side find no running task.
    p.task_running = FALSE;
    utah_signal(p);
    exec_task_delete(task);
    exec_task_unassign(task);
    p.msg_proc_task_id = UTAH_TASK_NONE;
  }
  if (p.ctrl_oplist_handle != UTAH_LIST_NONE) {
    router_ctrl_output_list_unregister(p.ctrl_oplist_handle, p.device_index);
    p.ctrl_oplist_handle = UTAH_LIST_NONE;
  }
  comm_paramset_unregister(lport);
  if (p.comled_handle < COMLED_HANDLES) comled_unregister(p.comled_handle);
  p.comled_handle = 0xFFFF;
  p.port_installed = FALSE;
  AsyncUninstall(lport);
  return TRUE;
}

// Takes names of the form "045", "#045" or "$045", optionally with "[1]" to "[8]". A name that
// does not start so is passed over with TRUE. The digit test ends at the first mismatch, so a
// short name is not read beyond its terminator.
BOOL utaha_bus_register(SWR_CTRL& p, const char* name) {
  BYTE system_2 = 0;
  BYTE system_x = 0;
  if (name[0] == '#') system_2 = 1;
  if (name[0] == '$') system_x = 1;
  const char* d = (system_2 || system_x) ? name + 1 : name;
  for (int i = 0; i < 3; ++i)
    if (d[i] < '0' || d[i] > '9') return TRUE;
  const WORD bus = static_cast<WORD>((d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0'));
  BUS_CTRL& b = p.bus[bus];
  b.system_2 = system_2;
  b.system_x = system_x;
  const char* rest = d + 3;
  if (rest[0] == '[' && rest[1] && rest[2] == ']') {
    if (rest[1] >= '1' && rest[1] <= '8') {
      b.specified_level = 1;
      // Levels of one bus add up: "045[1]" and "045[3]" give 1 | 4 = 5. Both outputs share one bus
      // record and one poll, and process_status later reports each level separately.
      b.level_def = static_cast<BYTE>(b.level_def | (1u << (rest[1] - '1')));
    } else if (utah_verbose(p)) {
      dbg_printf("\nutah_rcp1 bad level character %s", name);
    }
  } else {
    b.any_level = 1;
  }
  UtahHold hold_new(p.new_bus_access);
  UtahHold hold_def(p.def_bus_access);
  // A bus already in the poll cycle moves back to the new list, so a further output on it gets its
  // crosspoint soon. Under both locks nobody can find it in neither list.
  if (!b.in_new_list) {
    utah_remove_from_def_bus_list(bus, p);
    utah_add_to_new_bus_list(bus, p);
    utah_signal(p);
  }
  return TRUE;
}

BOOL _utaha_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event, WORD) {
  if (io_event != 1) return FALSE;
  char name[40] = "";
  if (get_router_output_name(router, name, sizeof name - 1, 1, io_index) == 0 || !name[0]) return FALSE;
  const LPORT lport = _get_logical_port(RM_UTAHA, physical_port, FALSE);
  if (lport >= UTAH_LPORTS) return FALSE;
  SWR_CTRL& p = utaha_swr_ctrl[lport];
  // An output registers with the task that serves the port for its router: a router
  // bound but not served (the port another device's) has no task to wait for, and each
  // output's wait for one held the configuration 3 s.
  if (!p.port_installed || p.device_index != router) return FALSE;
  // Registration must wait for task_running because the task clears the bus tables as it starts,
  // and a bus entered earlier would be lost. The wait gives up after 31 steps of 100 ms (scaled),
  // about 3.1 s.
  for (int step = 0; !p.task_running; ++step) {
    if (step >= 31) return FALSE;
    std::this_thread::sleep_for(std::chrono::milliseconds(utah_ms(100)));
  }
  return utaha_bus_register(p, name);
}

void _utaha_change_fnc(LPORT lport) {
  if (lport < UTAH_LPORTS) utah_signal(utaha_swr_ctrl[lport]);
}

// ---- Events ----

void utaha_interrupt(WORD lport, WORD type, void*) {
  if (lport >= UTAH_LPORTS) return;
  SWR_CTRL& p = utaha_swr_ctrl[lport];
  if (type == AE_TX_READY) {
    utah_rcp1ServiceTransmitter(p);
  } else if (type == AE_RECEIVE) {
    BYTE c = 0;
    const int error = AsyncReceiveChar(lport, &c);
    utah_rcp1ServiceReceiver(p, c, error);
  }
}

// Frames replies into the ring. Bytes are written at cmi, ahead of put, and stay invisible to the
// task until a CR publishes them. Flow-control bytes are taken out before the framing, so they may
// arrive in the middle of a message.
void utah_rcp1ServiceReceiver(SWR_CTRL& p, BYTE c, int error) {
  RX_CTRL& r = p.rx;
  if (error) {
    // The damaged message is given up: everything up to the next CR is skipped and put stays where
    // it was.
    r.utah_rx_state = WAIT_CR;
    return;
  }
  if (c == UTAH_XOFF) {
    p.xoff_rcvd = TRUE;
    dbg_xoff_received = TRUE;
    return;
  }
  if (c == UTAH_XON) {
    p.xoff_rcvd = FALSE;
    dbg_xon_received = TRUE;
    utah_signal(p);
    return;
  }
  switch (r.utah_rx_state) {
    case WAIT_CR:
      if (c == UTAH_CR) r.utah_rx_state = WAIT_START_MSG;
      return;
    case WAIT_START_MSG:
      if (c == SOH || c == STX || c == FS) {
        // Writing starts at the published end, over whatever an unfinished message left there. All
        // three start bytes are stored as STX, so the task has one value to test for.
        r.cmi = r.put.load();
        r.utah_rx_state = RCV_MSG;
        c = STX;
      }
      break;
    default:
      break;
  }
  r.buf[r.cmi] = c;
  r.cmi = static_cast<WORD>((r.cmi + 1) % UTAH_RING_SIZE);
  // One place of the ring always stays free. If cmi were published when equal to get, a full ring
  // would look like an empty one.
  if (r.cmi == r.get.load()) {
    // The ring is full: the message is dropped, and the next one starts after a CR.
    r.cmi = r.put.load();
    r.utah_rx_state = WAIT_CR;
    return;
  }
  if (c == UTAH_CR) {
    // Published last, after all bytes of the message are in place, and only then is the task
    // woken.
    r.put = r.cmi;
    r.utah_rx_state = WAIT_START_MSG;
    utah_signal(p);
  }
}

void utah_rcp1ServiceTransmitter(SWR_CTRL& p) {
  std::lock_guard<std::mutex> hold(p.tx_lock);
  // The XOFF takes effect here, at the next transmit-ready event, so a byte already handed to the
  // port still goes out. The time noted lets the task resume by itself if no XON follows.
  if (p.xoff_rcvd) {
    tx_off(p);
    p.tx.xoff_time = utah_now();
    p.tx.paused = TRUE;
    return;
  }
  if (p.tx.bcount == 0) {
    // The count test and switching the transmitter off are one step under tx_lock: the
    // task fills and starts the buffer under the same lock, so a message queued meanwhile
    // is never left with the transmitter off.
    if (utaha_tx_ready_probe) utaha_tx_ready_probe(p);
    tx_off(p);
    return;
  }
  AsyncSendChar(p.logical_port, p.tx.buf[p.tx.get++]);
  --p.tx.bcount;
}

// ---- Task ----

void utaha_tables_init(SWR_CTRL& p) {
  {
    std::lock_guard<std::mutex> hold(p.tx_lock);
    p.tx = TX_CTRL{};
  }
  p.xoff_rcvd = FALSE;
  p.rx.get = 0;
  p.rx.put = 0;
  p.rx.cmi = 0;
  p.rx.utah_rx_state = WAIT_CR;
  UtahHold hold_new(p.new_bus_access);
  UtahHold hold_def(p.def_bus_access);
  UtahHold hold_take(p.cs_take_queue);
  for (WORD i = 0; i < UTAH_BUSES; ++i) {
    p.bus[i] = BUS_CTRL{0, 0, 0, 0, 0, 0, 0, UTAH_LIST_OUT, UTAH_LIST_OUT};
    p.take[i] = TAKE_CTRL{UTAH_TAKE_NONE, UTAH_TAKE_NONE, 0, 0};
  }
  p.take_queue_start = p.take_queue_end = UTAH_TAKE_NONE;
  p.new_bus_first = p.new_bus_last = UTAH_LIST_END;
  p.def_bus_first = p.def_bus_last = UTAH_LIST_END;
  p.tx_state = 0;
  p.requested_bus[0] = '\0';
  p.specified_bus_rcvd = FALSE;
  p.status_received = FALSE;
  p.next_def_bus = 0;
  p.wait = 0;
  p.status_count = 0;
}

DWORD utaha_msg_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  if (lport >= UTAH_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  SWR_CTRL& p = utaha_swr_ctrl[lport];
  utaha_tables_init(p);
  AsyncEnableInterrupt(lport, 1, 1);
  p.task_running = TRUE;
  // The outputs the router had before the task ran.
  // The outputs the router had before its task ran (a configuration loaded at start):
  // their creation reached no task.
  const WORD cursor = router_output_list_register(p.device_index);
  if (cursor < UTAH_LIST_NONE) {
    char name[40];
    // An output created during this scan may be registered twice, here and by the I/O hook. That
    // does no harm: a bus already in the new list is left as it is.
    for (MEMIDX o = router_output_list_scan(cursor, p.device_index, TRUE); o != 0xFFFF;
         o = router_output_list_scan(cursor, p.device_index, FALSE))
      if (get_router_output_name(p.device_index, name, sizeof name - 1, 1, o) > 0) utaha_bus_register(p, name);
    router_output_list_unregister(cursor, p.device_index);
  }
  for (;;) {
    const DWORD wait = utaha_task_pass(p);
    // Looked at after each pass and before the wait, so a task told to end does not sleep again
    // first.
    if (exec_task_return(p.msg_proc_task_id)) break;
    LONG waited = 0;
    if (exec_mailbox_pend2(nullptr, &p.hSignal, wait, &waited) == EXEC_RET_MAILBOX_FULL && utah_verbose(p))
      dbg_printf("\nUtah task signalled txstate=%d ", p.tx_state);
  }
  return 0;
}

// One round of the task: replies first, then parameters, the XOFF pause, takes and the state
// machine. Replies have to come first because state 4 acts on the specified_bus_rcvd they set.
// Returns the milliseconds until the next look, at least 1.
DWORD utaha_task_pass(SWR_CTRL& p) {
  if (utah_trace(p)) {
    if (dbg_xon_received.exchange(FALSE)) dbg_printf("\nRX: XON");
    if (dbg_xoff_received.exchange(FALSE)) dbg_printf("\nRX: XOFF");
  }
  BYTE line[UTAH_LINE_MAX];
  while (p.rx.get.load() != p.rx.put.load()) {
    const WORD n = ring_line(p, line);
    if (utah_trace(p)) dump("RX: ", line, n);
    if (n == 0 || line[0] != STX) continue;
    if (process_status(line + 1, static_cast<WORD>(n - 1), p)) {
      p.status_received = TRUE;
      // With the STX at 0, the line holds the levels at 1-2, the input at 3-5 and the bus at 6-8,
      // hence 9 bytes and offset 6. Clearing requested_bus lets just one reply count as the
      // answer.
      if (n >= 9 && p.requested_bus[0] && memcmp(line + 6, p.requested_bus, 3) == 0) {
        p.specified_bus_rcvd = TRUE;
        p.requested_bus[0] = '\0';
      }
    }
    if (p.comled_handle < COMLED_HANDLES) comled_update(p.comled_handle, UTAH_LED_MS);
  }
  utah_tx_delay_check(p);
  {
    std::unique_lock<std::mutex> hold(p.tx_lock);
    // The pause ends on an XON or when UTAH_XOFF_MS has run out. xoff_rcvd is cleared in both
    // cases, otherwise the next transmit-ready event would pause again at once.
    if (p.tx.paused && (!p.xoff_rcvd || utah_now() - p.tx.xoff_time > utah_ms(UTAH_XOFF_MS))) {
      p.tx.paused = FALSE;
      p.xoff_rcvd = FALSE;
      // utah_start_transmit locks tx_lock itself, so it has to be released first.
      hold.unlock();
      utah_start_transmit(p);
    }
  }
  if (tx_idle(p)) {
    p.wait = 0;
    if (utah_take_check(p) || take_waiting(p)) {
      if (utah_verbose(p)) dbg_printf("\nutah takes in progress st=%d end=%d ", p.take_queue_start, p.take_queue_end);
      // A take cuts the gap between polls short. In state 4 it waits until the bus asked for has
      // answered or the time has run out, so that messages do not overlap.
      if (p.tx_state == 5) p.tx_state = 2;
    }
    // Each pass with a valid status restarts the current wait, so a router busy reporting other
    // buses is not cut off. status_count, refilled with each message sent, limits how often this
    // happens.
    if (p.status_received && p.status_count > 0) {
      p.status_received = FALSE;
      --p.status_count;
      p.tx_time = utah_now();
    }
    run_state_machine(p);
  } else if (p.tx.paused) {
    // Paused by XOFF: look again when the pause runs out.
    return utah_ms(UTAH_XOFF_MS);
  }
  return p.wait > 0 ? p.wait : 1;
}

// ---- Status ----

BOOL process_status(const BYTE* m, WORD n, SWR_CTRL& p) {
  if (n < 8) return FALSE;
  if (m[0] < '@' || m[0] > 'O' || m[1] < '@' || m[1] > 'O') return FALSE;
  for (int i = 2; i < 8; ++i)
    if (m[i] < '0' || m[i] > '9') return FALSE;
  const unsigned mask = static_cast<unsigned>(m[0] - 64) | static_cast<unsigned>(m[1] - 64) << 4;
  const WORD bus = static_cast<WORD>((m[5] - '0') * 100 + (m[6] - '0') * 10 + (m[7] - '0'));
  const BUS_CTRL& b = p.bus[bus];
  char input_digits[4] = {static_cast<char>(m[2]), static_cast<char>(m[3]), static_cast<char>(m[4]), 0};
  auto report = [&](int level) {
    char out[32];
    char in[32];
    output_name(p, bus, level, out, sizeof out);
    if (level > 0)
      MySnprintf(in, sizeof in, "%s[%d]", input_digits, level);
    else
      MySnprintf(in, sizeof in, "%s", input_digits);
    // The input is created if the router lacks it, before the output is looked up. An unknown
    // output therefore still leaves the new input behind.
    if (create_router_input(p.device_index, in, 1, CM_CREATE_NEW, 0) == 0xFFFF) return;
    const MEMIDX o = get_router_output_index(p.device_index, out, 1);
    if (o == 0xFFFF) return;
    router_control_output_update(p.logical_port, p.device_index, o, 1, in, 0,
                                 static_cast<long>(utah_ms(UTAH_TAKE_TIMEOUT_MS)), utah_take_event);
    if (utah_verbose(p)) dbg_printf("\n%s %s (found) ", out, in);
  };
  if (b.specified_level) {
    // Only levels that are both in the reply and registered are reported. With mask 5 and
    // level_def 4 that is level 3 alone: output "045[3]", input "012[3]", with the bus's prefix if
    // it has one.
    for (int level = 1; level <= 8; ++level)
      if ((b.level_def & mask) & (1u << (level - 1))) report(level);
  } else if (b.any_level) {
    // A bus registered only without a level is reported once by its bare name, whatever the mask
    // says.
    report(0);
  }
  return TRUE;
}

// ---- Takes ----

void utah_take_event(COMTAKE_EVENT, WORD lport, MEMIDX router, MEMIDX output, WORD num_input, MEMIDX* inputs) {
  if (lport >= UTAH_LPORTS) return;
  SWR_CTRL& p = utaha_swr_ctrl[lport];
  if (!p.task_running || router != p.device_index) return;
  if (utah_verbose(p)) dbg_printf("\nuta_take_event ");
  char name[40] = "";
  if (get_router_output_name(router, name, sizeof name - 1, 1, output) == 0) return;
  char number[40] = "";
  char level_text[40] = "";
  if (!extract_levelname(number, sizeof number, level_text, sizeof level_text, name) || !level_text[0]) {
    REPORT_ERROR(RPT_WARNING, "Utah take ignored: must specify [level] ");
    return;
  }
  if (!all_digits(level_text)) return;
  // The digits after the prefix are what counts: "#045" is read from its second character.
  const char* digits = all_digits(number) ? number : number + 1;
  if (!all_digits(digits)) return;
  const long level = strtol(level_text, nullptr, 10);
  const long bus = strtol(digits, nullptr, 10);
  if (num_input == 0 || !inputs) return;
  long input = 0;
  WORD in_number = 0;
  WORD in_level = 0;
  if (get_router_numeric_input_and_level(router, inputs[0], 1, &in_number, &in_level)) {
    input = in_number;
  } else {
    char in_name[40] = "";
    if (get_router_input_name(router, in_name, sizeof in_name - 1, 1, inputs[0]) == 0) return;
    // For an input without a numeric name its leading digits are used: "012X" gives 12, and a name
    // without any gives 0. Stopping at 100000 prevents an overflow and still leaves a value that
    // the range test below refuses.
    for (const char* c = in_name; *c >= '0' && *c <= '9' && input < 100000; ++c) input = input * 10 + (*c - '0');
  }
  // The serial message carries levels 1-8 and three-digit numbers only.
  if (level < 1 || level > 8 || bus > 999 || input > 999) {
    REPORT_ERROR(RPT_WARNING, "Utah take ignored: level, bus or input out of range");
    return;
  }
  TAKE_CTRL& t = p.take[bus];
  {
    UtahHold hold(p.cs_take_queue);
    // Each bus holds one take. A later one overwrites input and level before the earlier has been
    // sent, so the latest request wins.
    t.input = static_cast<WORD>(input);
    t.level = static_cast<WORD>(level);
  }
  if (utah_verbose(p)) dbg_printf("bus=%ld level=%ld input=%ld (1)", bus, level, input);
  utah_take_queue(p, static_cast<WORD>(bus));
  utah_signal(p);
}

// Appends the bus to a queue linked through the take records. A bus already waiting is unlinked
// first and goes to the end: 5, 7, 9 with 7 queued again becomes 5, 9, 7.
void utah_take_queue(SWR_CTRL& p, WORD bus) {
  UtahHold hold(p.cs_take_queue);
  TAKE_CTRL& t = p.take[bus];
  if (utah_verbose(p)) dbg_printf("\nutah take queue lport=%d bus=%d ", p.logical_port, bus);
  // A bus that waits alone has no neighbours on either side, so only the comparison with the
  // queue's start shows that it is queued.
  if (t.prev != UTAH_TAKE_NONE || t.next != UTAH_TAKE_NONE || p.take_queue_start == bus) {
    if (t.prev != UTAH_TAKE_NONE)
      p.take[t.prev].next = t.next;
    else
      p.take_queue_start = t.next;
    if (t.next != UTAH_TAKE_NONE)
      p.take[t.next].prev = t.prev;
    else
      p.take_queue_end = t.prev;
    t.prev = t.next = UTAH_TAKE_NONE;
    if (utah_verbose(p)) dbg_printf("(reque) ");
  }
  if (p.take_queue_start == UTAH_TAKE_NONE) {
    p.take_queue_start = p.take_queue_end = bus;
  } else {
    p.take[p.take_queue_end].next = bus;
    t.prev = p.take_queue_end;
    p.take_queue_end = bus;
  }
}

// Takes the oldest bus off the queue. Its input and level remain in the record, where
// send_next_message reads them.
WORD utah_take_unqueue(SWR_CTRL& p) {
  UtahHold hold(p.cs_take_queue);
  const WORD bus = p.take_queue_start;
  if (bus == UTAH_TAKE_NONE) {
    if (utah_verbose(p)) dbg_printf("\nutah take unqueue lport=%d (already empty) ", p.logical_port);
    return UTAH_TAKE_NONE;
  }
  TAKE_CTRL& t = p.take[bus];
  p.take_queue_start = t.next;
  if (t.next != UTAH_TAKE_NONE)
    p.take[t.next].prev = UTAH_TAKE_NONE;
  else
    p.take_queue_end = UTAH_TAKE_NONE;
  t.prev = t.next = UTAH_TAKE_NONE;
  if (utah_verbose(p)) dbg_printf("\nutah take unqueue lport=%d bus=%d ", p.logical_port, bus);
  return bus;
}

// ---- Parameters ----

void utah_paramset_fnc(LPORT lport, const char* str) {
  if (lport >= UTAH_LPORTS || !str || strncmp(str, "UTAH:", 5) != 0) return;
  SWR_CTRL& p = utaha_swr_ctrl[lport];
  unsigned interval = 0;
  unsigned startup = 0;
  const UINT got = my_sscanf(str + 5, "txtime=%d,%d", &interval, &startup);
  char name[40];
  if (got >= 2) {
    // Accepted once and limited to an hour. It is scaled here because the count-down works on real
    // ticks, while the interval is stored unscaled and scaled where state 5 uses it.
    if (p._tx_startup.load() == -1)
      p._tx_startup = static_cast<int>(utah_ms(startup > 3600000 ? 3600000 : startup));
    else if (utah_trace(p))
      dbg_printf("\nUtaha startup interval change ignored (used only on bootup)");
    MySnprintf(name, sizeof name, "_READVAR_TXSTART-%d", lport);
    glbvar_printf(name, "%u mS", startup);
  }
  MySnprintf(name, sizeof name, "_READVAR_TXTIME-%d", lport);
  if (got >= 1) {
    // 100 and 4000 are themselves allowed. Outside the range the previous interval stays in force,
    // and only the variable shows the error.
    if (interval < 100 || interval > 4000) {
      glbvar_printf(name, "*RangeError*");
      REPORT_ERROR(RPT_WARNING, "Utaha interface parameter out of range (ignored)");
    } else {
      p._tx_interval = interval;
      glbvar_printf(name, "%u mS", interval);
    }
  } else {
    glbvar_printf(name, "*Unknown*");
    REPORT_ERROR(RPT_WARNING, "Utaha interface parameter invalid (ignored)");
  }
}
