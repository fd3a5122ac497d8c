// The BCS-3000 and Mars serial router driver (see bcs3000a.h).
#include "drivers/serialrouter/bcs3000a.h"

#include <cstring>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "drivers/serialrouter/srcore.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routeroc.h"
#include "router/routerio.h"
#include "system/option_globals.h"
#include "tally/exp.h"

// Polls a serial router bus by bus, reports its crosspoints to router output control and sends it
// takes, for two driver rows that share the code and differ by a BCS_BUILD record. Received bytes
// are framed into a ring on the port's callback; the port's task turns complete lines into flags
// and then steps a state machine that sends one message at a time. Buses move between a new and a
// defined list, and takes wait on a third, the switch list. The tables live on the task's stack,
// so the callbacks reach them through pointers that bcs_task_publish sets and bcs_task_withdraw
// clears. Where several locks are held together the order is new, defined, switch list, then
// cs_atomic.
BCS_SWR_CTRL bcs3000a_swr_ctrl[BCS_LPORTS];
BCS_SWR_CTRL bcsmars_swr_ctrl[BCS_LPORTS];
BYTE bcs_event[128];
// Called by send_zw, when set, at the point where it holds the three list locks.
void (*bcs_list_lock_probe)(BCS_SWR_CTRL& port) = nullptr;

namespace {

// The build whose set-up installed each port (its serial callback's record).
std::atomic<const BCS_BUILD*> port_owner[BCS_LPORTS];
// Set on the receive path and read and cleared by the task's cycle, so the printing stays out of
// the byte callback. Two XONs between two cycles therefore show as one.
std::atomic<BOOL> bcs3000a_dbg_xon{FALSE};
std::atomic<BOOL> bcs3000a_dbg_xoff{FALSE};
std::atomic<BOOL> bcsmars_dbg_xon{FALSE};
std::atomic<BOOL> bcsmars_dbg_xoff{FALSE};

}  // namespace

// TRUE makes the start-up send ZZ after the ZA answer and wait for ZX; with FALSE, as in the
// record below, the start-up goes straight from ZA to TX_SEND_ZW.
const BCS_BUILD bcs3000a_build = {RM_BCS3000A, "bcs3000a_init_fnc", TRUE, bcs3000a_swr_ctrl, bcs3000a_take_event,
                                  &bcs3000a_dbg_xon, &bcs3000a_dbg_xoff};
const BCS_BUILD bcsmars_build = {RM_MARS, "bcsmars_init_fnc", FALSE, bcsmars_swr_ctrl, bcsmars_take_event,
                                 &bcsmars_dbg_xon, &bcsmars_dbg_xoff};

namespace {

constexpr BYTE BCS_CR = 0x0D;
constexpr BYTE BCS_XON = 0x11;
constexpr BYTE BCS_XOFF = 0x13;
// Ends a chain, and as a first or last index means an empty list.
constexpr int16_t BCS_LIST_END = -1;
// Marks links that are on no list. It has to differ from BCS_LIST_END, because the last bus of a
// list also has no successor and would otherwise look unlisted; both are negative, so "index >= 0"
// still means a neighbour exists.
constexpr int16_t BCS_LIST_OUT = -2;

using BcsHold = std::lock_guard<std::recursive_mutex>;
using Atomic = std::lock_guard<std::mutex>;

// Waits and the limits they are compared with both pass through here, so that they stay on the
// same scale.
DWORD bcs_ms(DWORD nominal) { return serialrouter_ms(nominal); }
DWORD bcs_now() { return exec_timer_tick(); }
BOOL bcs_trace(const BCS_SWR_CTRL& p) { return debug_channel == p.logical_port ? TRUE : FALSE; }
BOOL bcs_verbose(const BCS_SWR_CTRL& p, WORD bit) { return bcs_trace(p) && (debug_output_verbosity & bit) ? TRUE : FALSE; }

void bcs_signal(BCS_SWR_CTRL& p) {
  // The mailbox exists from the first bcs_setup on; before that there is nothing to post to. The
  // message is empty: the woken task finds its work in the ring and the lists.
  if (p.signal_ready) exec_mailbox_post(MAILBOX_DATA{}, &p.hSignal);
}

bool digit(BYTE c) { return c >= '0' && c <= '9'; }
// The first three characters as a number 0-999; -1 when one is not a digit.
int three_digits(const char* s) {
  // Stops at the first character that is no digit, so a name shorter than three characters ends at
  // its terminator and nothing behind it is read.
  for (int i = 0; i < 3; ++i)
    if (!digit(static_cast<BYTE>(s[i]))) return -1;
  // "042[3]" gives 0 * 100 + 4 * 10 + 2 = 42; what follows the third digit is left to the caller.
  return (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0');
}

// ---- Bus lists ----

void bcs_list_add(BCS_BUS_CTRL* bus_ctrl, std::recursive_mutex& lock, int16_t& first, int16_t& last, WORD bus,
              BYTE BCS_BUS_CTRL::*flag) {
  // Appends at the tail. The links are overwritten without a look at their old values, so the bus
  // must be on neither the new nor the defined list, which share prev and next. With 5 and 9
  // listed, adding 12 sets 9's next to 12, 12's prev to 9 and last to 12.
  BcsHold hold(lock);
  BCS_BUS_CTRL& b = bus_ctrl[bus];
  b.prev = last;
  b.next = BCS_LIST_END;
  if (last >= 0)
    bus_ctrl[last].next = static_cast<int16_t>(bus);
  else
    first = static_cast<int16_t>(bus);
  last = static_cast<int16_t>(bus);
  b.*flag = 1;
}

void bcs_list_remove(BCS_BUS_CTRL* bus_ctrl, std::recursive_mutex& lock, int16_t& first, int16_t& last, WORD bus,
                 BYTE BCS_BUS_CTRL::*flag) {
  // The bus must be on the list whose ends are passed. One that is off it has negative links,
  // which read here as "first and last entry" and would overwrite both ends of the list.
  BcsHold hold(lock);
  BCS_BUS_CTRL& b = bus_ctrl[bus];
  if (b.prev >= 0)
    bus_ctrl[b.prev].next = b.next;
  else
    first = b.next;
  if (b.next >= 0)
    bus_ctrl[b.next].prev = b.prev;
  else
    last = b.prev;
  // Written after the neighbours are joined, since the steps above still need the old links.
  b.prev = b.next = BCS_LIST_OUT;
  b.*flag = 0;
}

void bcs_add_to_new_bus_list(WORD bus, BCS_SWR_CTRL& p, BCS_BUS_CTRL* t) {
  if (bcs_verbose(p, 1)) dbg_printf("bcs_add_new_bus %d ", bus);
  // The new and the defined list differ in lock, ends and flag but use the same pair of links, so
  // a bus is on one of them at a time and has to be removed from one before it is added to the
  // other.
  bcs_list_add(t, p.new_bus_access, p.new_bus_first, p.new_bus_last, bus, &BCS_BUS_CTRL::in_new_list);
}
void bcs_remove_from_new_bus_list(WORD bus, BCS_SWR_CTRL& p, BCS_BUS_CTRL* t) {
  bcs_list_remove(t, p.new_bus_access, p.new_bus_first, p.new_bus_last, bus, &BCS_BUS_CTRL::in_new_list);
}
void bcs_add_to_def_bus_list(WORD bus, BCS_SWR_CTRL& p, BCS_BUS_CTRL* t) {
  if (bcs_verbose(p, 1)) dbg_printf(p.def_bus_first < 0 ? "bcs: bus %d defined (2) " : "bcs: bus %d defined (1) ", bus);
  bcs_list_add(t, p.def_bus_access, p.def_bus_first, p.def_bus_last, bus, &BCS_BUS_CTRL::in_def_list);
}
void bcs_remove_from_def_bus_list(WORD bus, BCS_SWR_CTRL& p, BCS_BUS_CTRL* t) {
  if (bcs_verbose(p, 1)) dbg_printf("\nbcs: bus %d de-defined ", bus);
  bcs_list_remove(t, p.def_bus_access, p.def_bus_first, p.def_bus_last, bus, &BCS_BUS_CTRL::in_def_list);
}

void add_to_swt_bus_list(WORD bus, BCS_SWR_CTRL& p, BCS_BUS_CTRL* t) {
  // The switch list has links of its own, so a bus can wait for a take while it stays on the
  // defined list.
  BcsHold hold(p.swt_bus_access);
  BCS_BUS_CTRL& b = t[bus];
  // A bus already waiting keeps its place in the queue. A second take before the first is sent
  // changes the stored input alone, so one message goes out, with the newer input.
  if (b.swt_next != BCS_LIST_OUT) return;
  b.swt_prev = p.swt_bus_last;
  b.swt_next = BCS_LIST_END;
  if (p.swt_bus_last >= 0)
    t[p.swt_bus_last].swt_next = static_cast<int16_t>(bus);
  else
    p.swt_bus_first = static_cast<int16_t>(bus);
  p.swt_bus_last = static_cast<int16_t>(bus);
}

void remove_from_swt_bus_list(WORD bus, BCS_SWR_CTRL& p, BCS_BUS_CTRL* t) {
  BcsHold hold(p.swt_bus_access);
  BCS_BUS_CTRL& b = t[bus];
  if (b.swt_prev >= 0)
    t[b.swt_prev].swt_next = b.swt_next;
  else
    p.swt_bus_first = b.swt_next;
  if (b.swt_next >= 0)
    t[b.swt_next].swt_prev = b.swt_prev;
  else
    p.swt_bus_last = b.swt_prev;
  b.swt_prev = b.swt_next = BCS_LIST_OUT;
}

void add_to_swt_inp_list(WORD bus, WORD input, WORD level, BCS_SWR_CTRL& p, BCS_BUS_CTRL* t) {
  // One input is kept per bus and a later call replaces it. take_event stores the input before it
  // queues the bus, so a queued bus has an input to send.
  BcsHold hold(p.swt_bus_access);
  t[bus].input_no = input;
  t[bus].input_level = level;
}

BOOL remove_from_swt_inp_list(WORD bus, WORD* input, WORD* level, BCS_SWR_CTRL& p, BCS_BUS_CTRL* t) {
  // Copies the stored take out and leaves it in the entry; the bus leaves the queue through
  // remove_from_swt_bus_list.
  BcsHold hold(p.swt_bus_access);
  *input = t[bus].input_no;
  *level = t[bus].input_level;
  return FALSE;
}

bool swt_list_empty(BCS_SWR_CTRL& p) {
  BcsHold hold(p.swt_bus_access);
  return p.swt_bus_first < 0;
}
bool bcs_new_list_empty(BCS_SWR_CTRL& p) {
  BcsHold hold(p.new_bus_access);
  return p.new_bus_first < 0;
}

// ---- Transmit (cs_atomic held) ----

void bcs_wrc(LPORT lport, BYTE chr) {
  // A message goes out one character at a time: the next AE_TX_READY brings
  // bcs3000ServiceTransmitter, which sends the following one. The enable is repeated per character
  // because that function turns it off when a message ends or is paused.
  AsyncSendChar(lport, chr);
  AsyncEnableInterrupt(lport, 2, 2);
}

void start_transmit_locked(BCS_SWR_CTRL& p, BCS_TX_CTRL& tx) {
  // bcount1 counts the bytes still to send and moves in step with get. The caller holds cs_atomic,
  // which is not recursive, so this function must not lock it.
  if (tx.bcount1 == 0) return;
  const BYTE c = tx.buf[tx.get++];
  --tx.bcount1;
  bcs_wrc(p.logical_port, c);
}

void bcs_start_transmit(BCS_SWR_CTRL& p, BCS_TX_CTRL& tx) {
  Atomic hold(p.cs_atomic);
  // Traced before the first byte goes, because sending it advances get and lowers bcount1.
  if (tx.bcount1 != 0 && bcs_trace(p)) srcore_debug_bytes("\nTX: ", tx.buf + tx.get, tx.bcount1);
  start_transmit_locked(p, tx);
}

// Sends a message with a time-out of `timeout` ms.
void bcs_send(BCS_TASK& t, const char* text, WORD n, DWORD timeout) {
  {
    // The transmit callback reads the same buffer and counters, so they change together under the
    // lock. The block ends before bcs_start_transmit, which takes this non-recursive lock itself.
    Atomic hold(t.swr_ptr->cs_atomic);
    memcpy(t.tx_ctrl.buf, text, n);
    // bcount1 is used up by sending, while bcount2 keeps the length so that BCS_TX_WAIT_ZYZN can
    // send the same buffer again. n has to fit the buffer.
    t.tx_ctrl.bcount1 = t.tx_ctrl.bcount2 = n;
    t.tx_ctrl.get = 0;
  }
  // current_time is the cycle's time stamp, so the time-out runs from the cycle that sent the
  // message.
  t.tx_time = t.current_time;
  t.bcs_tx_wait = bcs_ms(timeout);
  bcs_start_transmit(*t.swr_ptr, t.tx_ctrl);
}

void send_za(BCS_TASK& t, int next_state) {
  // Cleared before the send so that an answer to an earlier ZA cannot satisfy the state entered
  // here.
  t.ZA_rcvd = FALSE;
  t.ZX_rcvd = FALSE;
  bcs_send(t, "ZA\r", 3, BCS_ZA_MS);
  t.bcs_tx_state = next_state;
}

void bcs_led(BCS_SWR_CTRL& p) {
  // An unregistered LED has the handle 0xFFFF and is skipped.
  if (p.comled_handle < COMLED_HANDLES) _comled_update(p.comled_handle, BCS_LED_MS, __FILE__, __LINE__);
}

// ---- Reports and takes ----

void bcs_status_update(BCS_SWR_CTRL& p, const char* oname, const char* iname) {
  const MEMIDX o = get_router_output_index(p.device_index, oname, 1);
  // The router has no output of this name, so the report has nowhere to go and is dropped.
  if (o == 0xFFFF) return;
  router_control_output_update(p.logical_port, p.device_index, o, 1, iname, ROC_CTRL_REPORT_STOPS, -1,
                               p.build->take_event);
}

BOOL output_ctrl_check(BCS_SWR_CTRL& p) {
  if (p.ctrl_oplist_handle >= BCS_LIST_NONE) return FALSE;
  DWORD result = 0;
  BOOL first = TRUE;
  for (MEMIDX o = router_ctrl_output_next(p.ctrl_oplist_handle, p.device_index, first); o != 0xFFFF;
       o = router_ctrl_output_next(p.ctrl_oplist_handle, p.device_index, first)) {
    // The first call starts the walk over the control list; with FALSE the later ones carry on
    // from there.
    first = FALSE;
    result = router_control_output_update(p.logical_port, p.device_index, o, 0, nullptr, ROC_CTRL_REPORT_STOPS, -1,
                                          p.build->take_event);
  }
  return result != 0 ? TRUE : FALSE;
}

void take_event(const BCS_BUILD& build, WORD lport, MEMIDX output, WORD num_input, MEMIDX* inputs) {
  if (lport >= BCS_LPORTS) return;
  BCS_SWR_CTRL& p = build.ports[lport];
  {
    // Held for this test alone: cs_atomic comes last in the lock order, so it has to be free
    // before the list locks are taken below.
    Atomic hold(p.cs_atomic);
    if (!p.task_running) return;
  }
  char name[24] = "";
  WORD out_level = 0xFFFF;
  if (get_router_output_name_and_numeric_level(p.device_index, output, name, 21, 1, &out_level) == 0 || !name[0])
    return;
  if (bcs_verbose(p, 2))
    dbg_printf("\ntake_exc : idx %d-%d len %d out %s ", output, num_input && inputs ? inputs[0] : 0xFFFF, num_input,
               name);
  const int bus = three_digits(name);
  if (bus < 0) return;
  // bcs_task_withdraw clears the table pointer under these same locks, so a table found here stays
  // in place until the function returns.
  BcsHold hold_def(p.def_bus_access);
  BcsHold hold_swt(p.swt_bus_access);
  BCS_BUS_CTRL* t = p.bus_ctrl_ptr;
  // A bus still on the new list is refused: its take waits until send_zw has moved the bus to the
  // defined list.
  if (!t || !t[bus].in_def_list) return;
  if (bcs_verbose(p, 2)) dbg_printf("op-def'd ");
  int stored = 0;
  for (WORD i = 0; inputs && i < num_input; ++i) {
    char in_name[24] = "";
    WORD in_level = 0xFFFF;
    if (get_router_input_name_and_numeric_level(p.device_index, inputs[i], in_name, 21, 1, &in_level) == 0 ||
        !in_name[0])
      continue;
    if (bcs_verbose(p, 2)) dbg_printf("in %s ", in_name);
    const int input = three_digits(in_name);
    // An input without a usable name is passed over above, but a name that does not start with
    // three digits ends the search. A match stored before it still goes out.
    if (input < 0) break;
    if (bcs_verbose(p, 2)) dbg_printf("%d-%d[%d] ", bus, input, out_level);
    // Output and input must be on the same level. Each match replaces the one before, so with
    // inputs 5 and 7 both matching, 7 is sent.
    if (in_level == out_level) {
      add_to_swt_inp_list(static_cast<WORD>(bus), static_cast<WORD>(input), in_level, p, t);
      ++stored;
    }
  }
  if (stored) add_to_swt_bus_list(static_cast<WORD>(bus), p, t);
  bcs_signal(p);
}

// ---- The task's states ----

// Bus selection and the send of state TX_SEND_ZW.
void send_zw(BCS_TASK& t) {
  // Picks one bus per call, in this order: a waiting take, a bus new since the last poll, the next
  // defined bus in turn. Takes and new buses therefore never wait for a full polling round.
  BCS_SWR_CTRL& p = *t.swr_ptr;
  BCS_BUS_CTRL* b = t.bus_ctrl;
  if (bcs_verbose(p, 1)) dbg_printf("\nbcs_task : SEND_ZW(%d) ", t.bcs_tx_state);
  int chosen = -1;
  WORD input = 0xFFFF;
  WORD level = 0xFFFF;
  {
    // All three lists are held together because the choice looks at each of them and a new bus
    // moves between two. Other code that holds several takes them in this order too; a different
    // order could deadlock against it.
    BcsHold hold_new(p.new_bus_access);
    BcsHold hold_def(p.def_bus_access);
    BcsHold hold_swt(p.swt_bus_access);
    if (bcs_list_lock_probe) bcs_list_lock_probe(p);
    p.take_bus = -1;
    if (p.swt_bus_first >= 0) {
      if (bcs_verbose(p, 1)) dbg_printf("swt_bus ");
      p.take_bus = p.swt_bus_first;
      // Starts empty so that BCS_TX_WAIT_ZR counts the levels reported after this take and not
      // earlier ones.
      p.report_mask = 0;
      const WORD bus = static_cast<WORD>(p.take_bus);
      remove_from_swt_inp_list(bus, &input, &level, p, b);
      remove_from_swt_bus_list(bus, p, b);
      p.take_input = static_cast<int16_t>(input);
      p.take_level = level;
      if (bcs_verbose(p, 1)) dbg_printf("done ");
    } else if (p.new_bus_first >= 0) {
      if (bcs_verbose(p, 1)) dbg_printf("new_bus ");
      chosen = p.new_bus_first;
      // Removal comes first because both lists use the same links. From here on the bus can accept
      // takes.
      bcs_remove_from_new_bus_list(static_cast<WORD>(chosen), p, b);
      bcs_add_to_def_bus_list(static_cast<WORD>(chosen), p, b);
    } else {
      if (bcs_verbose(p, 1)) dbg_printf("nxt_bus ");
      int16_t first_bus = -1;
      int16_t bus = -1;
      bool found = false;
      while (!found) {
        if (bcs_trace(p)) dbg_printf("\nnext bus ");
        if (first_bus != -1 && first_bus == bus) {
          if (bcs_trace(p)) dbg_printf("(not found)");
          break;
        }
        // No defined bus: chosen stays -1 and the code below sends a ZA instead.
        if (p.def_bus_first < 0) break;
        bus = t.next_def_bus;
        // The remembered bus may have gone back to the new list since the last call, and its next
        // link would then lead into that list. Polling restarts at the head of the defined list.
        if (bus < 0 || bus >= static_cast<int16_t>(BCS_BUSES) || !b[bus].in_def_list) {
          bus = p.def_bus_first;
          if (bcs_verbose(p, 1)) dbg_printf("(bus not in def list - select first bus %d) ", bus);
        } else if (bcs_verbose(p, 1)) {
          dbg_printf("(next bus %d selected) ", bus);
        }
        // The successor is remembered across calls, which makes this a round robin. With 4, 7 and
        // 9 defined, successive calls choose 4, 7, 9 and, after the wrap, 4 again.
        t.next_def_bus = b[bus].next;
        if (t.next_def_bus < 0) {
          t.next_def_bus = p.def_bus_first;
          if (bcs_verbose(p, 1)) dbg_printf("(nextbus wrapped to %d) ", t.next_def_bus);
        } else if (bcs_verbose(p, 1)) {
          dbg_printf("(nextbus=%d) ", t.next_def_bus);
        }
        // BCS_TX_WAIT_ZR counts missing answers here and process_ZR sets the count back to 0, so a
        // bus that went silent is skipped in the round until a report for it arrives. Takes and
        // new buses are sent without this test.
        if (b[bus].offline < BCS_OFFLINE_MAX) {
          if (bcs_trace(p)) dbg_printf("(not offline %d)", b[bus].offline);
          found = true;
          chosen = bus;
        } else if (first_bus == -1) {
          first_bus = t.next_def_bus;
          if (bcs_trace(p)) dbg_printf("\nbus %03d timed out (skipped %d)", bus, b[bus].offline);
        }
      }
    }
  }
  char m[BCS_TX_SIZE];
  int n = 0;
  int bus = -1;
  if (p.take_bus >= 0) {
    bus = p.take_bus;
    if (level != 0xFFFF)
      n = MySnprintf(m, sizeof m, "ZS%03u%03u%d\r", static_cast<unsigned>(bus), static_cast<unsigned>(input), level);
    else
      n = MySnprintf(m, sizeof m, "ZS%03u%03u\r", static_cast<unsigned>(bus), static_cast<unsigned>(input));
  } else if (chosen >= 0) {
    bus = chosen;
    n = MySnprintf(m, sizeof m, "ZW%03u\r", static_cast<unsigned>(bus));
  }
  if (bus < 0) {
    if (bcs_trace(p)) dbg_printf("\nSendZW: no buses defined");
    // BCS_TX_WAIT_TEST_ZA2 leads to a pause after the answer and not straight back here, so a port
    // without buses does not keep the line busy.
    send_za(t, BCS_TX_WAIT_TEST_ZA2);
    return;
  }
  t.specified_bus_rcvd = FALSE;
  // Kept as text because the cycle compares it with the three bus digits of a ZR line.
  MySnprintf(t.specified_bus, sizeof t.specified_bus, "%03u", static_cast<unsigned>(bus));
  p.specified_bus_no = static_cast<int16_t>(bus);
  bcs_send(t, m, static_cast<WORD>(n), BCS_ANSWER_MS);
  // The answer flags are set by this same task, in bcs_task_cycle, so clearing them after the send
  // loses no answer.
  t.ZY_rcvd = FALSE;
  t.ZN_rcvd = FALSE;
  // Counted down before the test for zero, so a message is sent three times in all: once here and
  // twice more as the count goes to 2 and 1.
  t.bcs_tx_retry = 3;
  t.bcs_tx_state = BCS_TX_WAIT_ZYZN;
}

// Called when elapsed is below the limit, so the unsigned difference cannot wrap and is not 0.
// With a limit of 2000 and 1500 gone by, 500 remain.
void wait_rest(BCS_TASK& t, DWORD nominal, DWORD elapsed) { t.bcs_tx_wait = bcs_ms(nominal) - elapsed; }

void run_state(BCS_TASK& t) {
  BCS_SWR_CTRL& p = *t.swr_ptr;
  // Unsigned subtraction, so the result stays right when the tick counter wraps between the two
  // readings. A state that changes bcs_tx_state without setting bcs_tx_wait lets the cycle run the
  // next state at once.
  const DWORD elapsed = t.current_time - t.tx_time;
  switch (t.bcs_tx_state) {
    case TX_RESET:
      t.ZY_rcvd = t.ZN_rcvd = FALSE;
      send_za(t, BCS_TX_WAIT_ZA);
      return;
    case BCS_TX_WAIT_ZA:
      if (t.ZA_rcvd) {
        t.ZA_rcvd = t.ZX_rcvd = FALSE;
        if (p.build->send_zz) {
          bcs_send(t, "ZZ\r", 3, BCS_ZX_MS);
          t.bcs_tx_state = BCS_TX_WAIT_ZX;
        } else {
          t.bcs_tx_state = TX_SEND_ZW;
        }
      } else if (elapsed >= bcs_ms(BCS_ZA_MS)) {
        // Repeated for as long as the router stays silent; no other message goes out before it has
        // answered.
        bcs_send(t, "ZA\r", 3, BCS_ZA_MS);
      } else {
        wait_rest(t, BCS_ZA_MS, elapsed);
      }
      return;
    case BCS_TX_WAIT_ZX:
      // This state handles the time-out alone: a ZX that arrives is dealt with in bcs_task_cycle,
      // which moves on to TX_SEND_ZW before any state runs.
      if (elapsed >= bcs_ms(BCS_ZX_MS)) {
        if (bcs_trace(p)) dbg_printf("\nTimeout: WaitZa tx_time %ld elapsed %ld > %ld", static_cast<long>(t.tx_time), static_cast<long>(elapsed), 2000L);
        // Puts the defined buses back on the new list, so that they are requested again once the
        // restart succeeds.
        process_ZX(p, t.bus_ctrl);
        t.bcs_tx_state = TX_RESET;
      } else {
        wait_rest(t, BCS_ZX_MS, elapsed);
      }
      return;
    case TX_SEND_ZW:
      send_zw(t);
      return;
    case BCS_TX_WAIT_ZYZN:
      if (t.ZY_rcvd) {
        bcs_led(p);
        // tx_time is not restarted, so the wait for the report still counts from the send, unless
        // a ZR has come in and moved it.
        t.bcs_tx_state = BCS_TX_WAIT_ZR;
      } else if (elapsed >= bcs_ms(BCS_ANSWER_MS) || t.ZN_rcvd) {
        if (--t.bcs_tx_retry == 0) {
          send_za(t, BCS_TX_WAIT_TEST_ZA);
        } else {
          {
            Atomic hold(p.cs_atomic);
            // The buffer still holds the message; restoring the count and the read position sends
            // it again unchanged.
            t.tx_ctrl.bcount1 = t.tx_ctrl.bcount2;
            t.tx_ctrl.get = 0;
          }
          t.tx_time = t.current_time;
          t.bcs_tx_wait = bcs_ms(BCS_ANSWER_MS);
          bcs_start_transmit(p, t.tx_ctrl);
          t.ZY_rcvd = t.ZN_rcvd = FALSE;
        }
      } else {
        wait_rest(t, BCS_ANSWER_MS, elapsed);
      }
      return;
    case BCS_TX_WAIT_ZR: {
      // The levels this bus has reported so far, gathered by process_ZR.
      const BYTE lvl = p.take_bus >= 0 ? t.bus_ctrl[p.take_bus].level_mask : 0;
      if (bcs_verbose(p, 1)) {
        if (p.take_bus >= 0)
          dbg_printf("\nbcs_task : SEND_ZR(%d) SpecBusRcv'd %d takebus %d repmask 0x%x lvlmask 0x%x", t.bcs_tx_state,
                     t.specified_bus_rcvd, p.take_bus, p.report_mask, lvl);
        else
          dbg_printf("\nbcs_task : SEND_ZR(%d) SpecBusRcv'd %d takebus %d repmask 0x%x ", t.bcs_tx_state,
                     t.specified_bus_rcvd, p.take_bus, p.report_mask);
      }
      // A poll is done with the first report of its bus. A take also needs a fresh report on each
      // level the bus is known to have: with level_mask 0x07 and report_mask 0x03 it goes on
      // waiting for level 3.
      if (t.specified_bus_rcvd && (p.take_bus < 0 || p.report_mask == lvl)) {
        t.specified_bus_rcvd = FALSE;
        p.take_bus = -1;
        // Waiting work skips the pause between polls.
        if (!swt_list_empty(p) || !bcs_new_list_empty(p)) {
          t.bcs_tx_state = TX_SEND_ZW;
        } else {
          t.tx_time = t.current_time;
          t.bcs_tx_wait = bcs_ms(BCS_PAUSE_MS);
          t.bcs_tx_state = TX_DELAY;
        }
      } else if (elapsed >= bcs_ms(BCS_ANSWER_MS)) {
        send_za(t, BCS_TX_WAIT_TEST_ZA);
        // The number is -1 once the bus has reported, so a take that lacks some of its levels is
        // not counted as an offline bus.
        if (p.specified_bus_no >= 0) {
          BCS_BUS_CTRL& b = t.bus_ctrl[p.specified_bus_no];
          // Stops at BCS_OFFLINE_MAX, the value at which the round robin skips the bus.
          if (b.offline < BCS_OFFLINE_MAX) ++b.offline;
          if (bcs_trace(p)) dbg_printf("\nbus %d found offline offlcnt=%d ", p.specified_bus_no, b.offline);
        } else if (bcs_trace(p)) {
          dbg_printf("\nspec'd bus is null ");
        }
      } else {
        wait_rest(t, BCS_ANSWER_MS, elapsed);
      }
      return;
    }
    case BCS_TX_WAIT_TEST_ZA:
    case BCS_TX_WAIT_TEST_ZA2:
      if (t.ZA_rcvd) {
        t.ZA_rcvd = FALSE;
        // An answer shows that the line works and the one bus was at fault, so polling goes on
        // with the next choice. In the other state there was no bus to send, so it pauses. Without
        // an answer the whole start-up is repeated.
        if (t.bcs_tx_state == BCS_TX_WAIT_TEST_ZA) {
          bcs_led(p);
          t.bcs_tx_state = TX_SEND_ZW;
        } else {
          t.bcs_tx_state = TX_DELAY;
        }
      } else if (elapsed >= bcs_ms(BCS_ZA_MS)) {
        t.bcs_tx_state = TX_RESET;
      } else {
        wait_rest(t, BCS_ZA_MS, elapsed);
      }
      return;
    case TX_DELAY:
      // A take or a new bus ends the pause early; its arrival posts the mailbox, which wakes the
      // task to run this test.
      if (!swt_list_empty(p) || !bcs_new_list_empty(p) || elapsed >= bcs_ms(BCS_PAUSE_MS))
        t.bcs_tx_state = TX_SEND_ZW;
      else
        wait_rest(t, BCS_PAUSE_MS, elapsed);
      return;
    default:
      t.bcs_tx_state = TX_RESET;
      return;
  }
}

void bcs_msg_task(const BCS_BUILD& build, LPORT lport) {
  if (lport >= BCS_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  BCS_SWR_CTRL& p = build.ports[lport];
  // Holds the bus table, the receive ring and the transmit buffer for as long as this function
  // runs, hence the withdrawal before each return below.
  BCS_TASK t;
  t.logical_port = lport;
  t.swr_ptr = &p;
  // Has to come before the scan of existing outputs, since bcs_bus_register refuses buses while no
  // table is published.
  bcs_task_publish(t, p);
  // Outputs the router already had when the task started (a configuration loaded at
  // start-up, or a task that started late): their announcements found no table. Each
  // taken in here counts as accepted: the Router would otherwise offer it again at its
  // next lookup by name (an OC record's set-up, a tally expression), sending a bus the
  // task already polls back to the new-bus list, where a take for it is dropped while
  // router output control counts its wish handed over, and the take would never go.
  const WORD cursor = router_output_list_register(p.device_index);
  if (cursor < BCS_LIST_NONE) {
    char name[24];
    for (MEMIDX o = router_output_list_scan(cursor, p.device_index, TRUE); o != 0xFFFF;
         o = router_output_list_scan(cursor, p.device_index, FALSE))
      if (get_router_output_name(p.device_index, name, 21, 1, o) > 0 && bcs_bus_register(p, name))
        router_output_accepted(o);
    router_output_list_unregister(cursor, p.device_index);
  }
  _cfg_setup_wait(__FILE__, __LINE__);
  // Copied because bcs_remove sets the field to BCS_TASK_NONE, while the loop needs the number to
  // the end.
  const WORD task = p.msg_proc_task_id;
  for (;;) {
    LOCKW_LOGICAL_PORT(build.model, lport);
    bcs_task_cycle(t);
    UNLOCKW_LOGICAL_PORT(build.model, lport);
    if (bcs_verbose(p, 0x80)) dbg_printf("\nBCS wait %d ", t.bcs_tx_wait);
    // The wait is cut into slices so that an abort or a pending output control is noticed within
    // one slice, however long the state wants to wait.
    LONG timer = static_cast<LONG>(t.bcs_tx_wait);
    for (;;) {
      LONG waited = 0;
      if (exec_mailbox_pend2(nullptr, &p.hSignal, bcs_ms(BCS_SLICE_MS), &waited) == RET_OK) break;
      if (exec_task_abort(task)) break;
      if (output_ctrl_check(p)) {
        // A take just queued is sent in the next cycle without waiting for the current answer or
        // pause to end.
        if (!swt_list_empty(p)) t.bcs_tx_state = TX_SEND_ZW;
        break;
      }
      timer -= static_cast<LONG>(bcs_ms(BCS_SLICE_MS));
      if (timer <= 0) break;
    }
    if (bcs_verbose(p, 0x80)) dbg_printf("(done) ");
    LOCKW_LOGICAL_PORT(build.model, lport);
    output_ctrl_check(p);
    UNLOCKW_LOGICAL_PORT(build.model, lport);
    // The tables go with this stack: withdrawn before the checkpoint may end the task,
    // and the port lock is free by then.
    if (exec_task_abort(task)) {
      bcs_task_withdraw(p);
      return;
    }
    if (exec_task_return(task)) break;
  }
  bcs_task_withdraw(p);
}

}  // namespace

// ---- Rows ----

BOOL bcs3000a_init() { return bcs_init(bcs3000a_build); }
BOOL bcs3000a_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return bcs_setup(bcs3000a_build, lport, format, device_index, first_device);
}
BOOL bcs3000a_remove(LPORT lport, DEVIDX device_index, BOOL) {
  return bcs_remove(bcs3000a_build, lport, device_index);
}
BOOL bcs3000a_init_fnc(PPORT pp, MEMIDX r, MEMIDX io, WORD ev) { return bcs_init_fnc(bcs3000a_build, pp, r, io, ev); }
void bcs3000a_change(LPORT lport, UNIT_TYPE, MEMIDX) {
  if (lport >= BCS_LPORTS) return;
  BCS_SWR_CTRL& p = bcs3000a_swr_ctrl[lport];
  Atomic hold(p.cs_atomic);
  // Tested under cs_atomic, where publish and withdraw change it. The task is merely woken; the
  // changed unit itself is not looked at.
  if (p.task_running) bcs_signal(p);
}
void bcs3000a_take_event(COMTAKE_EVENT, WORD lport, MEMIDX, MEMIDX output, WORD n, MEMIDX* inputs) {
  take_event(bcs3000a_build, lport, output, n, inputs);
}
DWORD bcs3000a_msg_task(void* ptr) {
  // The port number travels inside the pointer argument; bcs_setup packs it with the matching
  // cast.
  bcs_msg_task(bcs3000a_build, static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr)));
  return 0;
}
BOOL bcsmars_init() { return bcs_init(bcsmars_build); }
BOOL bcsmars_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return bcs_setup(bcsmars_build, lport, format, device_index, first_device);
}
BOOL bcsmars_remove(LPORT lport, DEVIDX device_index, BOOL) {
  return bcs_remove(bcsmars_build, lport, device_index);
}
BOOL bcsmars_init_fnc(PPORT pp, MEMIDX r, MEMIDX io, WORD ev) { return bcs_init_fnc(bcsmars_build, pp, r, io, ev); }
void bcsmars_change(LPORT lport, UNIT_TYPE, MEMIDX) {
  if (lport >= BCS_LPORTS) return;
  BCS_SWR_CTRL& p = bcsmars_swr_ctrl[lport];
  Atomic hold(p.cs_atomic);
  if (p.task_running) bcs_signal(p);
}
void bcsmars_take_event(COMTAKE_EVENT, WORD lport, MEMIDX, MEMIDX output, WORD n, MEMIDX* inputs) {
  take_event(bcsmars_build, lport, output, n, inputs);
}
DWORD bcsmars_msg_task(void* ptr) {
  bcs_msg_task(bcsmars_build, static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr)));
  return 0;
}

// ---- Shared operations ----

BOOL bcs_init(const BCS_BUILD& build) {
  for (WORD i = 0; i < BCS_LPORTS; ++i) {
    BCS_SWR_CTRL& p = build.ports[i];
    // A port whose task runs keeps its state.
    if (p.msg_proc_task_id < BCS_TASK_NONE && p.build) continue;
    p.build = &build;
    p.logical_port = i;
    {
      Atomic hold(p.cs_atomic);
      // Cleared together with the pointers, because the callbacks test them under this lock.
      p.task_running = FALSE;
      p.rx_ctrl_ptr = nullptr;
      p.tx_ctrl_ptr = nullptr;
    }
    p.device_index = 0;
    p.port_installed = FALSE;
    p.msg_proc_task_id = BCS_TASK_NONE;
    p.bus_ctrl_ptr = nullptr;
    p.new_bus_first = p.new_bus_last = BCS_LIST_END;
    p.def_bus_first = p.def_bus_last = BCS_LIST_END;
    p.swt_bus_first = p.swt_bus_last = BCS_LIST_END;
    p.comled_handle = 0xFFFF;
    p.ctrl_oplist_handle = BCS_LIST_NONE;
    p.take_bus = -1;
    p.specified_bus_no = -1;
  }
  return TRUE;
}

BOOL bcs_setup(const BCS_BUILD& build, LPORT lport, const char* format, DEVIDX device_index, BOOL first_device) {
  if (lport >= BCS_LPORTS) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  BCS_SWR_CTRL& p = build.ports[lport];
  p.build = &build;
  p.logical_port = lport;
  // One task per port: a second set-up while the first one's task runs is refused.
  if (p.msg_proc_task_id < BCS_TASK_NONE) {
    REPORT_ERROR(RPT_WARNING, "BCS port already set up");
    return FALSE;
  }
  // A port that already holds another device (a display, a router of the other build or
  // of another model) stays that device's: the router is bound but not served, and its
  // removal leaves the line alone.
  if (!first_device) {
    REPORT_ERROR(RPT_WARNING, "attempt to assign a BCS router to a port in use");
    return TRUE;
  }
  p.device_index = memidx_from_devidx(device_index);
  if (!format || !format[0]) format = "9600/8/n/1";
  // Stored before the port is installed, because bcs_interrupt drops events of a port without an
  // owner.
  port_owner[lport] = &build;
  if (!AsyncInstall(lport, PS_STD, format, bcs_interrupt, nullptr)) return FALSE;
  p.port_installed = TRUE;
  // Prepared once per port and kept after a removal, so a later set-up uses the same mailbox.
  if (!p.signal_ready) {
    exec_mailbox_setup(&p.hSignal);
    p.signal_ready = TRUE;
  }
  if (p.comled_handle == 0xFFFF)
    p.comled_handle =
        _comled_register4(build.model, lport, static_cast<LONG>(BCS_LED_MS), 0, 0, device_index, __FILE__, __LINE__);
  p.ctrl_oplist_handle = router_ctrl_output_list_register(p.device_index);
  p.new_bus_first = p.new_bus_last = BCS_LIST_END;
  p.def_bus_first = p.def_bus_last = BCS_LIST_END;
  p.swt_bus_first = p.swt_bus_last = BCS_LIST_END;
  const TASKHDL task = exec_task_assign();
  if (task < BCS_TASK_NONE) {
    p.msg_proc_task_id = task;
    // The stack must have room for the BCS_TASK that bcs_msg_task keeps as a local variable.
    exec_task_create_ex(task, build.model == RM_MARS ? bcsmars_msg_task : bcs3000a_msg_task,
                        static_cast<DWORD>(expression_handler_stack) * expression_complexity + 82280, 0, 0, 0,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(lport)), lport, TRUE, __FILE__, __LINE__);
  }
  return TRUE;
}

BOOL bcs_remove(const BCS_BUILD& build, LPORT lport, DEVIDX device_index) {
  if (lport >= BCS_LPORTS) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  BCS_SWR_CTRL& p = build.ports[lport];
  // The port is served for the router that installed it: the removal of a router that
  // was bound but not served (the port held by another device, or refused while the
  // port's task ran) ends no task and uninstalls no line, or the line would go from
  // under its owner.
  if (!p.port_installed || memidx_from_devidx(device_index) != p.device_index) return TRUE;
  if (p.comled_handle == 0xFFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "");
  } else {
    comled_unregister(p.comled_handle);
    p.comled_handle = 0xFFFF;
  }
  if (p.msg_proc_task_id < BCS_TASK_NONE) {
    const WORD task = p.msg_proc_task_id;
    // From here the callbacks and the announcements find no table; the task's own
    // stack stays valid until it returns.
    bcs_task_withdraw(p);
    // Wakes the task from its current slice so that it reaches the abort test sooner.
    bcs_signal(p);
    exec_task_delete(task);
    exec_task_unassign(task);
    p.msg_proc_task_id = BCS_TASK_NONE;
  }
  // The task walks this list in output_ctrl_check, so the handle is given back after the task has
  // been deleted.
  if (p.ctrl_oplist_handle < BCS_LIST_NONE) router_ctrl_output_list_unregister(p.ctrl_oplist_handle, p.device_index);
  p.ctrl_oplist_handle = BCS_LIST_NONE;
  p.port_installed = FALSE;
  AsyncUninstall(lport);
  return TRUE;
}

BOOL bcs_bus_register(BCS_SWR_CTRL& p, const char* name) {
  const int bus = three_digits(name);
  BcsHold hold_new(p.new_bus_access);
  BcsHold hold_def(p.def_bus_access);
  BcsHold hold_swt(p.swt_bus_access);
  BCS_BUS_CTRL* t = p.bus_ctrl_ptr;
  // FALSE means one thing, that no table is published, and tells the caller not to count the
  // output as accepted.
  if (!t) return FALSE;
  // A name without three leading digits has no bus to poll, but counts as handled so that it is
  // not offered again.
  if (bus < 0) return TRUE;
  BCS_BUS_CTRL& b = t[bus];
  const char* rest = name + 3;
  if (rest[0] == '[' && rest[1] >= '1' && rest[1] <= '7' && rest[2] == ']') {
    b.specified_level = 1;
    // "012[3]" sets bit '3' - '1' = 2, so 0x04. Bits add up over the outputs of one bus, and a bus
    // can have outputs with and without a level at the same time.
    b.level_def = static_cast<BYTE>(b.level_def | (1u << (rest[1] - '1')));
  } else {
    b.any_level = 1;
  }
  // Drops a stored input and the known levels; process_ZR learns the levels again from the next
  // reports.
  b.input_no = 0xFFFF;
  b.input_level = 0;
  b.level_mask = 0;
  // A bus already waiting as new is left in place. A defined one goes back to the new list, so it
  // is requested ahead of the regular round.
  if (!b.in_new_list) {
    if (b.in_def_list) bcs_remove_from_def_bus_list(static_cast<WORD>(bus), p, t);
    bcs_add_to_new_bus_list(static_cast<WORD>(bus), p, t);
    bcs_signal(p);
  }
  return TRUE;
}

BOOL bcs_init_fnc(const BCS_BUILD& build, PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event) {
  if (io_event != 1) return FALSE;
  char name[24] = "";
  if (get_router_output_name(router, name, 21, 1, io_index) == 0 || !name[0]) return FALSE;
  const LPORT lport = _get_logical_port(build.model, physical_port, TRUE);
  if (lport >= BCS_LPORTS) return FALSE;
  BCS_SWR_CTRL& p = build.ports[lport];
  if (bcs_verbose(p, 1)) dbg_printf("\nbcs3000 bus created %s", name);
  if (bcs_verbose(p, 4)) dbg_printf("\n%s-%d ", build.init_fnc_name, 1);
  if (!bcs_bus_register(p, name)) {
    dbg_printf("\nJupiter I/O init discarded (task not ready) ");
    return FALSE;
  }
  return TRUE;
}

void bcs_interrupt(WORD lport, WORD type, void*) {
  if (lport >= BCS_LPORTS) return;
  // The port belongs to the build whose set-up installed it.
  const BCS_BUILD* owner = port_owner[lport].load();
  if (!owner) return;
  BCS_SWR_CTRL& p = owner->ports[lport];
  if (type == AE_TX_READY) {
    bcs3000ServiceTransmitter(p);
  } else if (type == AE_RECEIVE) {
    BYTE c = 0;
    const int error = AsyncReceiveChar(lport, &c);
    // Spaces are dropped before framing, so the positions in process_ZR count without them.
    if (c == ' ' && !error) return;
    bcs3000ServiceReceiver(p, c, error);
  }
}

void bcs3000ServiceReceiver(BCS_SWR_CTRL& p, BYTE c, int error) {
  if (p.logical_port >= BCS_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  Atomic hold(p.cs_atomic);
  BCS_RX_CTRL* r = p.rx_ctrl_ptr;
  BCS_TX_CTRL* tx = p.tx_ctrl_ptr;
  // No task has published its tables, so the byte is dropped.
  if (!r || !tx) return;
  if (error) {
    // The line is damaged, so bytes are ignored up to the next CR. The part already stored was not
    // published and is overwritten by the next line.
    r->bcs_rx_state = BCS_WAIT_CR;
    return;
  }
  // Flow control is taken out before the framing and never reaches the ring.
  if (c == BCS_XOFF) {
    tx->xoff_rcvd = TRUE;
    if (p.build) *p.build->dbg_xoff_received = TRUE;
    return;
  }
  if (c == BCS_XON) {
    tx->xoff_rcvd = FALSE;
    if (p.build) *p.build->dbg_xon_received = TRUE;
    // Wakes the task, since a paused message is resumed from its cycle.
    bcs_signal(p);
    return;
  }
  switch (r->bcs_rx_state) {
    case BCS_WAIT_CR:
      if (c == BCS_CR) r->bcs_rx_state = BCS_WAIT_Z;
      return;
    case BCS_WAIT_Z:
      if (c == 'Z') {
        // Starts the line at the published end, which discards stray bytes stored since the last
        // CR.
        r->cmi = r->put;
        r->bcs_rx_state = BCS_RCV_MSG;
      }
      break;
    default:
      break;
  }
  r->buf[r->cmi] = c;
  r->cmi = static_cast<WORD>((r->cmi + 1) % BCS_RING_SIZE);
  // The ring is full. The unfinished line is given up and input is skipped to the next CR, while
  // complete lines before put stay. One slot thus remains free, so get == put can mean empty.
  if (r->cmi == r->get) {
    r->cmi = r->put;
    r->bcs_rx_state = BCS_WAIT_CR;
    return;
  }
  if (c == BCS_CR) {
    // Moved on a CR alone, so the task sees whole lines. With put at 10, "ZA" and its CR fill
    // slots 10 to 12 and put becomes 13, short of the wrap.
    r->put = r->cmi;
    r->bcs_rx_state = BCS_WAIT_Z;
    bcs_signal(p);
  }
}

void bcs3000ServiceTransmitter(BCS_SWR_CTRL& p) {
  Atomic hold(p.cs_atomic);
  BCS_TX_CTRL* tx = p.tx_ctrl_ptr;
  if (!tx) return;
  // Takes effect between two characters. The unsent rest stays in the buffer, and bcs_task_cycle
  // resumes it after an XON or, should none come, after BCS_XOFF_MS.
  if (tx->xoff_rcvd) {
    AsyncEnableInterrupt(p.logical_port, 2, 0);
    tx->xoff_time = bcs_now();
    tx->paused = TRUE;
    return;
  }
  if (tx->bcount1 != 0) {
    start_transmit_locked(p, *tx);
    return;
  }
  // The message is finished; bcs_wrc turns the event on again with the next one.
  AsyncEnableInterrupt(p.logical_port, 2, 0);
}

BOOL process_ZR(const BYTE* m, WORD n, BCS_SWR_CTRL& p, BCS_BUS_CTRL* t) {
  // m starts behind "ZR": three bus digits, three source characters, then level digits. The format
  // checks come before the first change to the bus, so a malformed line leaves no trace in the
  // table.
  if (n < 6) return FALSE;
  for (int i = 0; i < 3; ++i)
    if (!digit(m[i])) return FALSE;
  const WORD bus = static_cast<WORD>((m[0] - '0') * 100 + (m[1] - '0') * 10 + (m[2] - '0'));
  char source[4] = {static_cast<char>(m[3]), static_cast<char>(m[4]), static_cast<char>(m[5]), 0};
  // The source is three characters of text: a NUL in it ends the name.
  unsigned levels = 0;
  int count = 0;
  // Reads at most eight level digits, up to the CR. "13" sets bits 1 and 3, so levels is 0x0A and
  // count 2; the loops below use levels 1 to 7 and shift them down by one, giving 0x05 in
  // level_mask.
  for (WORD i = 6; i < n && i < 14 && m[i] != BCS_CR; ++i) {
    if (!digit(m[i])) return FALSE;
    levels |= 1u << (m[i] - '0');
    ++count;
  }
  if (bcs_verbose(p, 4)) dbg_printf("\n%s-%d lvl=%d %d ", "process_ZR", 1, t[bus].any_level, count);
  BCS_BUS_CTRL& b = t[bus];
  for (unsigned level = 1; level <= 7; ++level) {
    if (!(levels & (1u << level))) continue;
    b.level_mask = static_cast<BYTE>(b.level_mask | (1u << (level - 1)));
    // Tells BCS_TX_WAIT_ZR which levels have confirmed the take in progress.
    if (p.take_bus == static_cast<int16_t>(bus)) p.report_mask = static_cast<BYTE>(p.report_mask | (1u << (level - 1)));
  }
  char oname[24];
  char iname[24];
  if (b.specified_level) {
    for (unsigned level = 1; level <= 7; ++level) {
      // Reports go to the levels that have an output of their own. Bus 12, source "005", level 1
      // updates output "012[1]" with input "005[1]".
      if (!(levels & (1u << level)) || !(b.level_def & (1u << (level - 1)))) continue;
      MySnprintf(oname, sizeof oname, "%03u[%u]", static_cast<unsigned>(bus), level);
      MySnprintf(iname, sizeof iname, "%s[%u]", source, level);
      bcs_status_update(p, oname, iname);
    }
  }
  // An output without a level gets the source when the report names exactly one level.
  if (b.any_level && count == 1) {
    MySnprintf(oname, sizeof oname, "%03u", static_cast<unsigned>(bus));
    MySnprintf(iname, sizeof iname, "%s", source);
    bcs_status_update(p, oname, iname);
  }
  if (b.offline != 0) {
    if (bcs_trace(p)) dbg_printf("\nbus %03d,%d back online ", bus, b.offline);
    // A report brings the bus back into the polling round, whether or not it was asked for.
    b.offline = 0;
  }
  return TRUE;
}

void process_ZX(BCS_SWR_CTRL& p, BCS_BUS_CTRL* t) {
  BcsHold hold_new(p.new_bus_access);
  BcsHold hold_def(p.def_bus_access);
  // Each pass takes the head off the defined list, so the loop ends when that is empty. The buses
  // keep their order and line up behind those already new.
  while (p.def_bus_first >= 0) {
    const WORD bus = static_cast<WORD>(p.def_bus_first);
    bcs_remove_from_def_bus_list(bus, p, t);
    bcs_add_to_new_bus_list(bus, p, t);
  }
}

void bcs_task_publish(BCS_TASK& t, BCS_SWR_CTRL& p) {
  t.swr_ptr = &p;
  t.logical_port = p.logical_port;
  t.tx_ctrl = BCS_TX_CTRL{};
  t.rx_ctrl = BCS_RX_CTRL{};
  // Reception may start in the middle of a line, so bytes up to the first CR are ignored.
  t.rx_ctrl.bcs_rx_state = BCS_WAIT_CR;
  for (BCS_BUS_CTRL& b : t.bus_ctrl) b = BCS_BUS_CTRL{0, 0, 0, 0, 0, BCS_LIST_OUT, BCS_LIST_OUT, BCS_LIST_OUT, BCS_LIST_OUT, 0xFFFF, 0, 0, 0};
  memset(t.msg_buf, 0, sizeof t.msg_buf);
  t.ZA_rcvd = t.ZX_rcvd = t.ZY_rcvd = t.ZN_rcvd = t.ZR_rcvd = FALSE;
  t.specified_bus[0] = '\0';
  t.specified_bus_rcvd = FALSE;
  t.bcs_tx_state = TX_RESET;
  t.bcs_tx_retry = 0;
  t.current_time = 0;
  t.tx_time = 0;
  t.bcs_tx_wait = 0;
  t.next_def_bus = 0;
  {
    // The pointers are set last and under every lock the callbacks use, so these see either no
    // table or a fully prepared one.
    BcsHold hold_new(p.new_bus_access);
    BcsHold hold_def(p.def_bus_access);
    BcsHold hold_swt(p.swt_bus_access);
    Atomic hold(p.cs_atomic);
    p.new_bus_first = p.new_bus_last = BCS_LIST_END;
    p.def_bus_first = p.def_bus_last = BCS_LIST_END;
    p.swt_bus_first = p.swt_bus_last = BCS_LIST_END;
    p.bus_ctrl_ptr = t.bus_ctrl;
    p.rx_ctrl_ptr = &t.rx_ctrl;
    p.tx_ctrl_ptr = &t.tx_ctrl;
    p.task_running = TRUE;
  }
  // Reception is turned on after the ring is in place; earlier bytes would be dropped.
  AsyncEnableInterrupt(p.logical_port, 1, 1);
  p.take_bus = -1;
  p.specified_bus_no = -1;
}

void bcs_task_withdraw(BCS_SWR_CTRL& p) {
  {
    // With all locks held, no callback is still working in the tables when the pointers go.
    // bcs_remove and the ending task may both come here; a second call changes nothing more.
    BcsHold hold_new(p.new_bus_access);
    BcsHold hold_def(p.def_bus_access);
    BcsHold hold_swt(p.swt_bus_access);
    Atomic hold(p.cs_atomic);
    p.task_running = FALSE;
    p.bus_ctrl_ptr = nullptr;
    p.rx_ctrl_ptr = nullptr;
    p.tx_ctrl_ptr = nullptr;
  }
  AsyncEnableInterrupt(p.logical_port, 3, 0);
}

WORD bcs_ring_line(BCS_TASK& t) {
  BCS_SWR_CTRL& p = *t.swr_ptr;
  WORD n = 0;
  for (;;) {
    // Locked per byte, so the receive callback waits for one copy at most and not for a whole
    // line.
    Atomic hold(p.cs_atomic);
    // A line longer than BCS_LINE_MAX comes back in pieces over several calls. msg_buf needs one
    // more byte than that for the terminator.
    if (t.rx_ctrl.get == t.rx_ctrl.put || n >= BCS_LINE_MAX) break;
    const BYTE c = t.rx_ctrl.buf[t.rx_ctrl.get];
    t.rx_ctrl.get = static_cast<WORD>((t.rx_ctrl.get + 1) % BCS_RING_SIZE);
    t.msg_buf[n++] = c;
    if (c == BCS_CR) break;
  }
  t.msg_buf[n] = 0;
  return n;
}

void bcs_task_cycle(BCS_TASK& t) {
  BCS_SWR_CTRL& p = *t.swr_ptr;
  {
    Atomic hold(p.cs_atomic);
    const BOOL xon = p.build->dbg_xon_received->exchange(FALSE);
    const BOOL xoff = p.build->dbg_xoff_received->exchange(FALSE);
    if (bcs_trace(p) && xon) dbg_printf("\nRX: XON");
    if (bcs_trace(p) && xoff) dbg_printf("\nRX: XOFF");
  }
  for (;;) {
    {
      Atomic hold(p.cs_atomic);
      if (t.rx_ctrl.get == t.rx_ctrl.put) break;
    }
    const WORD n = bcs_ring_line(t);
    if (bcs_trace(p)) srcore_debug_bytes("\nRX: ", t.msg_buf, n);
    if (n < 2 || t.msg_buf[0] != 'Z') continue;
    switch (t.msg_buf[1]) {
      case 'R':
        if (process_ZR(t.msg_buf + 2, static_cast<WORD>(n - 2), p, t.bus_ctrl)) {
          t.ZR_rcvd = TRUE;
          // The first report of the requested bus answers the poll or take. Clearing the text and
          // the number keeps a later time-out from counting this bus as offline.
          if (t.specified_bus[0] && n >= 5 && memcmp(t.msg_buf + 2, t.specified_bus, 3) == 0) {
            t.specified_bus_rcvd = TRUE;
            t.specified_bus[0] = '\0';
            p.specified_bus_no = -1;
          }
        }
        break;
      case 'Y':
        t.ZY_rcvd = TRUE;
        bcs_led(p);
        break;
      case 'N':
        t.ZN_rcvd = TRUE;
        bcs_led(p);
        break;
      case 'A':
        t.ZA_rcvd = TRUE;
        bcs_led(p);
        break;
      case 'X':
        t.ZX_rcvd = TRUE;
        bcs_led(p);
        break;
      default:
        break;
    }
  }
  // Handled ahead of the states, whichever one is current: the defined buses become new and
  // polling restarts at once.
  if (t.ZX_rcvd) {
    t.ZX_rcvd = FALSE;
    process_ZX(p, t.bus_ctrl);
    t.bcs_tx_state = TX_SEND_ZW;
  }
  t.current_time = bcs_now();
  bool resume = false;
  bool busy = false;
  {
    Atomic hold(p.cs_atomic);
    BCS_TX_CTRL& tx = t.tx_ctrl;
    // Resumes after an XON or when the pause has lasted longer than BCS_XOFF_MS. xoff_rcvd is
    // cleared too, because the transmit callback would otherwise pause again at the next
    // character.
    if (tx.paused && (!tx.xoff_rcvd || t.current_time - tx.xoff_time > bcs_ms(BCS_XOFF_MS))) {
      tx.paused = FALSE;
      tx.xoff_rcvd = FALSE;
      resume = true;
    }
    busy = tx.bcount1 != 0 && !resume;
  }
  // Outside the block above, since bcs_start_transmit takes cs_atomic itself.
  if (resume) bcs_start_transmit(p, t.tx_ctrl);
  if (busy || resume) {
    // A message still going out (or paused): run no state, look again when the pause
    // or the message can have ended.
    Atomic hold(p.cs_atomic);
    if (t.tx_ctrl.paused) t.bcs_tx_wait = bcs_ms(BCS_XOFF_MS);
    else if (t.bcs_tx_wait == 0) t.bcs_tx_wait = bcs_ms(BCS_SLICE_MS);
    return;
  }
  t.bcs_tx_wait = 0;
  if (t.ZR_rcvd) {
    t.ZR_rcvd = FALSE;
    // Restarts the answer time-out, so a take whose levels are reported one after another does not
    // expire while reports still come in.
    t.tx_time = t.current_time;
    bcs_led(p);
  }
  // Runs states until one sets a wait. The bound of 64 steps ends the cycle, and with it the port
  // lock, even if none does.
  for (int guard = 0; t.bcs_tx_wait == 0 && guard < 64; ++guard) run_state(t);
  if (t.bcs_tx_wait == 0) t.bcs_tx_wait = 1;
}
