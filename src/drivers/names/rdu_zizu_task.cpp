// The ZIZU port task: start-up wait, the state table of its events, the poll, the
// name and name-request steps, received messages, the link watchdog and the teardown.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "comm/comled.h"
#include "drivers/names/names_time.h"
#include "drivers/names/rdu_zizu.h"
#include "drivers/names/rdu_zizu_internal.h"
#include "drivers/names/swr_zizu.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "tally/tally_sdr.h"

using rdu_zizu::debug_on;

using namespace rdu_zizu;

namespace {

// The reload value of the link-alive count-down. It is signed because the watchdog subtracts
// elapsed time from it and the result may fall below zero.
constexpr LONG zizu_task_alive_ms = 4000;

// No check here: the port must already have an entry. The port task checked that when it started,
// and the outside entry points test the range and the lookup before they call.
RDU_ZIZU_PORT& zizu_task_entry(LPORT lport) { return rdu_zizu_ctrl[rdu_zizu_port_lookup[lport]]; }

void zizu_task_led(RDU_ZIZU_PORT& p, DWORD ms) {
  if (p._comled_handle != 0xFFFF) comled_update(p._comled_handle, ms);
}

// LED refresh of the state table: the LED and the link-alive count-down.
void zizu_task_led_refresh(RDU_ZIZU_PORT& p) {
  zizu_task_led(p, 4000);
  // Only the running count-down is reloaded. _rx_timer2 is left alone so that the watchdog can
  // still see a dead link come back.
  p._rx_timer1 = zizu_task_alive_ms;
}

const char* zizu_task_label(WORD state) {
  switch (state) {
    case TSK_NCHG: return "name change transmit";
    case TSK_NREQ: case TSK_UREQ: return "name request transmit";
    case TSK_SREQ: return "status request transmit";
    case TSK_NOP: return "NOP transmit";
    default: return "idle";
  }
}

void zizu_task_report_event(LPORT lport, WORD state, WORD ev) {
  if (!debug_on(lport, 2)) return;
  const char* what = ev == ZIZU_EV_TIMEOUT ? "ACK timeout "
                     : ev == ZIZU_EV_TX_REQ ? "TX Request"
                     : ev == ZIZU_EV_ACK    ? "ACK received"
                     : ev == ZIZU_EV_NAK    ? "NAK received"
                                            : "Msg Received";
  dbg_printf("\nRDU_ZIZU[%d] %04d: %s - %s", lport, __LINE__, zizu_task_label(state), what);
}

// Raises the transmit request when names or name requests wait.
void zizu_task_tx_request(RDU_ZIZU_PORT& p, LPORT lport) {
  // The lists are looked at under the lock, and the event is set after it is released.
  bool waiting = false;
  {
    ZizuCs hold(p._cs_zizu);
    waiting = p._rdu_changed_rdu.start != ZIZU_NO_NODE || !p._rdu_new_input.empty();
  }
  if (!waiting) return;
  if (debug_on(lport, 2)) dbg_printf("\nRDU_ZIZU[%d] %04d: event_tx_req", lport, __LINE__);
  SetEvent(p._event_tx_req);
}

// The name step: TRUE when a name went out.
bool zizu_task_name_tx(RDU_ZIZU_PORT& p, LPORT lport, WORD ev) {
  // An ACK only confirms that the frame arrived. The name stays at the head of the list until a
  // name response answers it.
  if (ev == ZIZU_EV_ACK) return false;
  LogicalPortLock port(RM_RDU_ZIZU, lport);
  ZizuCs hold(p._cs_zizu);
  if (!p.users_allocated) return false;
  const WORD user = p.sdv_queue_user[ZIZU_USER_CHANGED];
  // The caller passes ZIZU_EV_MSG only when a name response was among the messages. A time-out or
  // NAK skips this block, so the same head goes out again below.
  if (ev == ZIZU_EV_MSG && p._rdu_changed_rdu.start != ZIZU_NO_NODE) {
    // The answered head leaves; a head that came after the answered device was removed
    // has not been sent yet and stays.
    SDVIDX head = SDVIDX_NULL;
    queueSDV_forward(user, &head, p._rdu_changed_rdu.start);
    if (head == p._name_out)
      unqueueSDV(user, nullptr, p._rdu_changed_rdu.start, &p._rdu_changed_rdu.start, &p._rdu_changed_rdu.end);
    p._name_out = SDVIDX_NULL;
  }
  // Nothing left to send: the port's names-waiting bit is cleared while the lock still keeps the
  // list unchanged.
  if (p._rdu_changed_rdu.start == ZIZU_NO_NODE) {
    rdu_zizu::busy_bit(lport, false);
    SDRwait_release();
    return false;
  }
  SDVIDX device = SDVIDX_NULL;
  queueSDV_forward(user, &device, p._rdu_changed_rdu.start);
  WORD section = 0;
  statdev_get_section(device, &section);
  char text[STATDEV_TEXT_SIZE] = {};
  // The text is read at each sending, not when the device was queued, so a repeat carries the text
  // of that moment.
  statdev_get_text(1, text, sizeof text, device);
  const WORD id = statdev_get_id(device);
  // Section 1 sends with FALSE and other sections with TRUE. The input number is a single byte on
  // the link.
  tx_name(lport, section == 1 ? FALSE : TRUE, static_cast<BYTE>(id & 0xFF), text);
  // Remembered so that the next name response removes this device and no other.
  p._name_out = device;
  return true;
}

// Sends what _longname and _next_input hold, so both must be set first. A repeat therefore asks
// for the same input without looking at the request list.
void zizu_task_send_request(RDU_ZIZU_PORT& p, LPORT lport) { tx_name_request(lport, p._longname, p._next_input); }

// The name-request step: TRUE when a request went out (time-out and queued requests).
bool zizu_task_name_request_tx(RDU_ZIZU_PORT& p, LPORT lport, WORD ev) {
  LogicalPortLock port(RM_RDU_ZIZU, lport);
  ZizuCs hold(p._cs_zizu);
  if (!p.swr_setup) return false;
  if (debug_on(lport, 8)) dbg_printf("\nRDU_ZIZU[%d] %04d: name_request_tx ", lport, __LINE__);
  switch (ev) {
    case ZIZU_EV_TIMEOUT:
      if (debug_on(lport, 8)) dbg_printf("\nRDU_ZIZU[%d] %04d: name request timeout ", lport, __LINE__);
      zizu_task_send_request(p, lport);
      return true;
    case ZIZU_EV_ACK:
      return false;
    // The request is repeated, yet the result is FALSE. The caller's time-out and NAK branch
    // ignores the result and stays in its state.
    case ZIZU_EV_NAK:
      if (debug_on(lport, 8)) dbg_printf("\ntxreq retry ");
      zizu_task_send_request(p, lport);
      return false;
    case ZIZU_EV_MSG:
      // The answered request leaves the list, then the fall-through sends the next one, if there
      // is one.
      if (!p._rdu_new_input.empty()) p._rdu_new_input.pop_front();
      [[fallthrough]];
    default:
      if (p._rdu_new_input.empty()) return false;
      // Bit 15 of a queued request selects the long name and the lower 15 bits are the input:
      // 0x8005 asks for the long name of input 5, 0x0005 for its short name.
      p._longname = (p._rdu_new_input.front() & 0x8000) ? TRUE : FALSE;
      p._next_input = static_cast<WORD>(p._rdu_new_input.front() & 0x7FFF);
      zizu_task_send_request(p, lport);
      return true;
  }
}

// The idle time-out's poll; the state it leaves the task in.
WORD zizu_task_poll(RDU_ZIZU_PORT& p, LPORT lport) {
  bool swr = false;
  WORD level = 0xFFFF;
  WORD output = 0xFFFF;
  {
    // Taken as one consistent set under the lock, which is released before anything is sent.
    ZizuCs hold(p._cs_zizu);
    swr = p.swr_setup;
    level = p._level_no;
    output = p._output_no;
  }
  if (swr) {
    // The update request is never sent; its turn still counts, so crosspoint requests
    // go out on the 2nd, 6th, 10th ... idle time-out.
    p._tx_cycle = static_cast<WORD>(p._tx_cycle + 2);
    // The cycle grows by 2, so it is 4 on the 2nd time-out and 12 on the 6th. The pattern survives
    // the WORD overflow because 65536 is a multiple of 8. Without a chosen level the turn goes to
    // a name request instead.
    if (p._tx_cycle % 8 == 4 && level != 0xFFFF) {
      if (debug_on(lport, 8)) dbg_printf("\nRDU_ZIZU[%d] %04d: crosspoint_status_update_request_tx ", lport, __LINE__);
      tx_crosspoint_status_update_request(lport, level, output);
      return TSK_SREQ;
    }
    BOOL longname = FALSE;
    WORD input = 0;
    if (swr_zizu_get_next_input(lport, TRUE, &longname, &input)) {
      ZizuCs hold(p._cs_zizu);
      WORD next_output = p._next_output;
      // The level and output chosen here are what a later poll sends on its crosspoint turn.
      swr_zizu_get_next_output(lport, &p._level_no, &p._output_no, &next_output);
      p._next_output = next_output;
      p._longname = longname;
      p._next_input = input;
      if (debug_on(lport, 4))
        dbg_printf("\nRDU_ZIZU[%d] %04d: getnext long=%d inp=%d ", lport, __LINE__, longname, input);
      zizu_task_send_request(p, lport);
      return TSK_NREQ;
    }
  }
  // Without a names receiver, or when it has no input to ask for, a NOP keeps the link exercised,
  // and its ACK keeps the link counted as alive.
  tx_nop(lport);
  return TSK_NOP;
}

bool zizu_task_changed_empty(RDU_ZIZU_PORT& p) {
  ZizuCs hold(p._cs_zizu);
  return p._rdu_changed_rdu.start == ZIZU_NO_NODE;
}
bool zizu_task_requests_empty(RDU_ZIZU_PORT& p) {
  ZizuCs hold(p._cs_zizu);
  return p._rdu_new_input.empty();
}

// The port's general evaluation and, with refresh, every device posted again.
void zizu_task_evaluate(RDU_ZIZU_PORT& p, LPORT lport, bool refresh) {
  bool requested = false;
  {
    // Read and cleared in one hold of the lock, so a request made after this point is kept for the
    // next evaluation.
    ZizuCs hold(p._cs_zizu);
    requested = p.evaluation_request != FALSE;
    p.evaluation_request = FALSE;
  }
  // With tally queue logic on, the tally task evaluates every device of this port by
  // itself and posts each change here (rdu_zizu_evaluation_request): the general
  // evaluation's request has nothing left to do and goes without a word. A report here
  // would name no fault, only a general evaluation that ended while a port was set up.
  if (requested && tally_queue_logic_enable) {
    if (debug_on(lport, 2)) dbg_printf("\nRDU_ZIZU[%d] %04d: general evaluation left to the tally queue", lport, __LINE__);
    requested = false;
  }
  if (!requested && !refresh) return;
  LogicalPortLock port(RM_RDU_ZIZU, lport);
  if (!p.users_allocated) return;
  const WORD user = p.sdv_queue_user[ZIZU_USER_DEVICES];
  for (WORD node = p._rdu_device_list.start; node != ZIZU_NO_NODE;) {
    SDVIDX device = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &device, node);
    // Without a general evaluation request the device is not evaluated at all; a refresh alone
    // posts it as it is.
    const bool changed = requested && (__tally_single(device, nullptr, __FILE__, __LINE__) & 0xFFFF) != 0;
    if (changed || refresh) {
      rdu_zizu_change_post(device);
      tally_sdr_update_request(device);
    }
    // A node that names itself as its successor ends the walk, which would otherwise never finish.
    if (next == node) break;
    node = next;
  }
}

// One event moves the task by at most one step. The state is copied first so that the debug line
// at the end names the state the event arrived in, not the one it led to. The idle state returns
// early and writes no such line.
void zizu_task_handle(RDU_ZIZU_PORT& p, LPORT lport, WORD ev) {
  const WORD state = p._task_state;
  switch (state) {
    case TSK_IDLE:
      switch (ev) {
        case ZIZU_EV_TIMEOUT: p._task_state = zizu_task_poll(p, lport); break;
        case ZIZU_EV_TX_REQ:
          // Evaluation comes first because it can post devices, which the name step right after it
          // then finds. Names go before name requests.
          zizu_task_evaluate(p, lport, false);
          if (zizu_task_name_tx(p, lport, ev))
            p._task_state = TSK_NCHG;
          else if (zizu_task_name_request_tx(p, lport, ev))
            p._task_state = TSK_NREQ;
          break;
        case ZIZU_EV_ACK:
          if (debug_on(lport, 4)) dbg_printf("\nUnexpected TXACK event in idle state ");
          break;
        case ZIZU_EV_NAK:
          if (debug_on(lport, 4)) dbg_printf("\nUnexpected TXNAK event in idle state ");
          break;
        default: rdu_zizu_message_process(lport); break;
      }
      return;
    case TSK_NCHG:
      // The list can run empty while a name is out, when its device is removed. No answer is
      // awaited then, but a received message must still be taken and handled.
      if (zizu_task_changed_empty(p)) {
        p._task_state = TSK_IDLE;
        if (ev == ZIZU_EV_MSG) rdu_zizu_message_process(lport);
        break;
      }
      switch (ev) {
        case ZIZU_EV_TIMEOUT: case ZIZU_EV_NAK: zizu_task_name_tx(p, lport, ev); break;
        // Stay in this state: the ACK shows the link is alive, but the name response is still to
        // come.
        case ZIZU_EV_ACK: zizu_task_led_refresh(p); break;
        case ZIZU_EV_MSG:
          // Messages without a name response, such as a crosspoint response, leave the name
          // waiting. After a response the next name goes out at once; when none is left the task
          // turns idle and raises the transmit request for waiting name requests.
          if (rdu_zizu_message_process(lport) > 0 && !zizu_task_name_tx(p, lport, ev)) {
            zizu_task_tx_request(p, lport);
            p._task_state = TSK_IDLE;
          }
          break;
        // A transmit request is dropped here without loss: newly posted names are already in the
        // list and follow the one that is out.
        default: break;
      }
      break;
    case TSK_NREQ:
      if (debug_on(lport, 8)) dbg_printf("\nTSK_NREQ: %d ", __LINE__);
      // A request made by the idle poll is not in the list. With the list empty it is not
      // repeated, and whatever event comes next ends the state; a later poll asks again.
      if (zizu_task_requests_empty(p)) {
        p._task_state = TSK_IDLE;
        if (ev == ZIZU_EV_MSG) rdu_zizu_message_process(lport);
        break;
      }
      switch (ev) {
        case ZIZU_EV_TIMEOUT: case ZIZU_EV_NAK:
          zizu_task_name_request_tx(p, lport, ev == ZIZU_EV_NAK ? ZIZU_EV_NAK : ZIZU_EV_TIMEOUT);
          break;
        case ZIZU_EV_ACK: zizu_task_led_refresh(p); break;
        case ZIZU_EV_MSG:
          if (rdu_zizu_message_process(lport) > 0 && !zizu_task_name_request_tx(p, lport, ev)) {
            zizu_task_tx_request(p, lport);
            p._task_state = TSK_IDLE;
          }
          break;
        default: break;
      }
      break;
    case TSK_UREQ:
    case TSK_SREQ:
      if (debug_on(lport, 8) && state == TSK_SREQ) dbg_printf("\nTSK_SREQ: %d ", __LINE__);
      // A status request is sent once. Whatever event follows, a time-out or NAK included, returns
      // the task to idle.
      p._task_state = TSK_IDLE;
      switch (ev) {
        // The wait has already consumed the event, so it is raised again for the idle state to act
        // on.
        case ZIZU_EV_TX_REQ:
          if (state == TSK_UREQ)
            zizu_task_tx_request(p, lport);
          else
            SetEvent(p._event_tx_req);
          break;
        case ZIZU_EV_ACK: zizu_task_led_refresh(p); break;
        case ZIZU_EV_MSG: rdu_zizu_message_process(lport); break;
        default: break;
      }
      break;
    case TSK_NOP:
      switch (ev) {
        // The NOP is repeated until an ACK comes; a received message is handled but does not end
        // this state.
        case ZIZU_EV_TIMEOUT: case ZIZU_EV_NAK: tx_nop(lport); break;
        case ZIZU_EV_TX_REQ:
          if (debug_on(lport, 4)) dbg_printf("\nUnexpected TXREQ event in NOP state ");
          break;
        case ZIZU_EV_ACK:
          p._task_state = TSK_IDLE;
          zizu_task_led_refresh(p);
          // Names posted while the NOP was out go now.
          zizu_task_tx_request(p, lport);
          break;
        default: rdu_zizu_message_process(lport); break;
      }
      break;
    default:
      REPORT_ERROR(RPT_SOFTWARE, "");
      p._task_state = TSK_IDLE;
      return;
  }
  zizu_task_report_event(lport, state, ev);
}

// _rx_timer1 is the running count-down and _rx_timer2 the alive mark, nonzero while the link
// counts as alive. The task calls this after handling the event, so an ACK or message of the same
// turn has already reloaded the count-down.
void zizu_task_watchdog(RDU_ZIZU_PORT& p, LPORT lport) {
  // Running again while the mark is still zero: the link was dead and has just come back.
  if (p._rx_timer1 > 0 && p._rx_timer2 == 0) {
    p._rx_timer2 = p._rx_timer1;
    // The link is back: every device of the port goes out again.
    zizu_task_evaluate(p, lport, true);
    // Only from idle, since in other states a frame is still out. The transmit request code makes
    // the name step send the head without removing it.
    if (p._task_state == TSK_IDLE && zizu_task_name_tx(p, lport, ZIZU_EV_TX_REQ)) p._task_state = TSK_NCHG;
  }
  // With one silent turn a second, 4000 falls to 3000, 2000, 1000 and 0, and the fourth turn
  // declares the link dead.
  p._rx_timer1 -= exec_elapsed_time(&p._rx_gtick);
  if (p._rx_timer1 <= 0) {
    p._rx_timer1 = p._rx_timer2 = 0;
    rdu_zizu_link_rx_idle(p);
  }
}

void zizu_task_startup(RDU_ZIZU_PORT& p, TASKHDL task) {
  zizu_task_led(p, 10000);
  rdu_zizu_services.setup_wait();
  rdu_zizu_services.comm_wait();
  for (;;) {
    names_pause(1000);
    zizu_task_led(p, 4000);
    bool done = false;
    {
      ZizuCs hold(p._cs_zizu);
      // A start-up time of 3000 takes three rounds. Zero or less still takes one, because the test
      // follows the pause.
      p._rdu_startup_time = static_cast<short>(p._rdu_startup_time - 1000);
      done = p._rdu_startup_time <= 0;
    }
    exec_task_return(task);
    if (done) return;
  }
}

// The teardown when it is still due (port_remove set, no device, no names receiver),
// decided and done under the locks a set-up takes, so a set-up either comes before
// and keeps the port or after and finds it gone.
bool zizu_task_teardown(LPORT lport) {
  ZizuPreLock pre;
  LogicalPortLock port(RM_RDU_ZIZU, lport);
  RDU_ZIZU_PORT& p = zizu_task_entry(lport);
  {
    ZizuCs hold(p._cs_zizu);
    if (!p.port_remove) return false;
    // A device or names receiver was added after the removal was requested, so the request is
    // withdrawn and the port stays.
    if (p._rdu_device_list.start != ZIZU_NO_NODE || p.swr_setup) {
      p.port_remove = FALSE;
      return false;
    }
  }
  // Called after _cs_zizu is released, with the two outer locks still held. The entry is freed
  // here, so p must not be used afterwards.
  rdu_zizu_port_remove(lport);
  return true;
}

}  // namespace

BOOL rdu_zizu_link_alive(LPORT lport) {
  if (lport >= ZIZU_NULL_PORT || rdu_zizu_port_lookup[lport] >= ZIZU_ENTRIES) return FALSE;
  // Tests the alive mark, not the count-down, so a returning link reads as alive only once the
  // watchdog has run.
  return zizu_task_entry(lport)._rx_timer2 != 0 ? TRUE : FALSE;
}

WORD rdu_zizu_task_pend(RDU_ZIZU_PORT& p, DWORD timeout) {
  // The order must match the codes from ZIZU_EV_TX_REQ on, because the code is computed from the
  // index: index 2 gives 45 + 2 = 47, ZIZU_EV_NAK.
  HANDLE events[4] = {p._event_tx_req, p._event_tx_ack, p._event_tx_nak, p._event_rx_msg};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(names_ms(timeout));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const DWORD ms = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    const DWORD r = _WaitForMultipleObjects(4, events, FALSE, ms, __FILE__, __LINE__);
    if (r < WAIT_OBJECT_0 + 4) return static_cast<WORD>(ZIZU_EV_TX_REQ + (r - WAIT_OBJECT_0));
    // A wait that ends early without an event goes round again with the time left. Even with no
    // time left the events are looked at once before the time-out is reported.
    if (ms == 0) return ZIZU_EV_TIMEOUT;
  }
}

WORD rdu_zizu_message_process(LPORT lport) {
  if (lport >= ZIZU_NULL_PORT || rdu_zizu_port_lookup[lport] >= ZIZU_ENTRIES) return 0;
  RDU_ZIZU_PORT& p = zizu_task_entry(lport);
  WORD responses = 0;
  for (const std::vector<BYTE>& m : rdu_zizu_rx_take(lport)) {
    const WORD n = static_cast<WORD>(m.size());
    rdu_zizu::print_message(lport, "RX", m.data(), n, __LINE__);
    // A message refreshes the link even when it is too short or of an unknown kind.
    zizu_task_led_refresh(p);
    if (n >= 2 && m[0] == 0x01 && m[1] == 0x02) {
      if (n < 5) {
        if (rdu_zizu::debug_on(lport, 8)) dbg_printf("\nRDU_ZIZU[%d] %04d: short crosspoint response ignored ", lport, __LINE__);
        continue;
      }
      swr_zizu_crosspoint_status_update(lport, m[2], m[3], m[4]);
    } else if (n >= 2 && m[0] == 0x02 && m[1] == 0x02) {
      const WORD entries = n >= 4 ? std::min<WORD>(m[3], 20) : 0;
      // An entry is the input byte plus the name: 8 characters for a long name, 4 for a short one.
      const WORD size = n >= 3 && m[2] == 1 ? 9 : 5;
      // A response shorter than its count is no answer; the whole entries it holds
      // still name their inputs.
      const WORD held = n >= 4 ? std::min<WORD>(entries, static_cast<WORD>((n - 4) / size)) : 0;
      if (n < 4 || held < entries) {
        if (rdu_zizu::debug_on(lport, 8)) dbg_printf("\nRDU_ZIZU[%d] %04d: short name response ignored ", lport, __LINE__);
      } else {
        ++responses;
      }
      // Such a response may have been counted above, but with a third byte of 2 or more its
      // entries are not used.
      if (n < 4 || m[2] >= 2) continue;
      for (WORD i = 0; i < held; ++i) {
        const BYTE* entry = m.data() + 4 + i * size;
        swr_zizu_input_name_update(lport, m[2] ? TRUE : FALSE, entry[0], entry + 1);
      }
    }
  }
  return responses;
}

DWORD rdu_zizu_task(void* user) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(user));
  if (lport >= ZIZU_NULL_PORT || rdu_zizu_port_lookup[lport] >= ZIZU_ENTRIES) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  RDU_ZIZU_PORT& p = zizu_task_entry(lport);
  // Copied because the entry may already be freed when the task ends itself at the bottom.
  const TASKHDL task = p._task_no;
  rdu_zizu_port_setup(lport);
  rdu_zizu_test_setup(static_cast<WORD>(lport + 1));
  rdu_zizu_link_reset(p);
  p._task_state = TSK_IDLE;
  // Both start at the full value, so the link begins as alive and the first watchdog turn does not
  // take it for a returning one.
  p._rx_timer1 = p._rx_timer2 = zizu_task_alive_ms;
  p._tx_cycle = 0;
  zizu_task_startup(p, task);
  // Restarts the time measurement; otherwise the first watchdog turn would subtract the whole
  // start-up wait and declare the link dead.
  exec_elapsed_time(&p._rx_gtick);
  const WORD entry = rdu_zizu_port_lookup[lport];
  for (;;) {
    exec_task_return(task);
    const WORD ev = rdu_zizu_task_pend(p, 1000);
    ++rdu_zizu_port_event[entry][ev % ZIZU_EVENT_ROW];
    zizu_task_handle(p, lport, ev);
    zizu_task_watchdog(p, lport);
    // Tested at the end of each turn, so a requested removal waits for an event or at most the
    // one-second time-out. After TRUE the loop must end without touching the entry.
    if (zizu_task_teardown(lport)) break;
  }
  exec_task_terminate(task);
}
