// The NV9000 device task (see nv9000.h). States: RESET finds a controller that answers
// (a destination query for "001" level 1, alternating main and backup, a reconnection
// at every 15th failed send), waits for silence and sets up the subscription; TX sends
// the next request of its sub-state (subscribe and query each destination, ask each
// source's name, then background polls one per poll time, takes checked between); RX
// reads the answers and notices. Every wait and pace goes through layered_ms.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/layered/layered_time.h"
#include "drivers/layered/nv9000.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rname.h"
#include "router/router.h"

namespace {

constexpr MEMIDX NV9000TASK_NONE = 0xFFFF;
constexpr DWORD NAP_MS = 500;
constexpr DWORD ANSWER_WAIT_MS = 2000;
// The slices the wait for the connection test's answer is taken in.
constexpr DWORD ANSWER_SLICE_MS = 50;
constexpr DWORD SILENCE_WAIT_MS = 3000;
constexpr DWORD NV9000TASK_REPLY_WAIT_MS = 10000;
constexpr DWORD SHORT_WAIT_MS = 40;
constexpr DWORD PROBE_MS = 500;
constexpr DWORD NO_DESTINATION_MS = 30;
constexpr DWORD NOTHING_TO_POLL_MS = 20;
constexpr WORD SILENCE_LIMIT = 10;
constexpr WORD RESET_ATTEMPTS = 15;
constexpr WORD NAME_TEXT = 8;
constexpr WORD NV9000TASK_LEVEL_TEXT = 10;

enum NV9000TASK_TASK_STATE : WORD { TASKNV9000_RESET = 0, TASKNV9000_TX = 1, TASKNV9000_RX = 2 };
enum TX_STATE : WORD { NV9000TASK_MSG_SB_DST = 0, NV9000TASK_MSG_GN_SRC = 1, NV9000TASK_MSG_QD_DST = 2 };

struct NV9000_TASK {
  NV9000TASK_TASK_STATE task_state;
  TX_STATE task_tx_state;
  BOOL startup;
  BOOL reinstall_requested;
  BOOL sleep_flag;
  BOOL special_rx_flag;
  BOOL sb_tx_done;
  BOOL first_sb_tx;
  char sb_tx_dest_name[NAME_TEXT];
  WORD sb_tx_dest_level;
  MEMIDX sb_tx_first;  // the Router's index of the cycle's first I/O
  WORD next_msg;
  WORD next_msg2;
  WORD src_dest_flag;
  BOOL tx_flag;
  COMERR code;
  LONG rx_general_timeout;
  LONG rx_general_tick;
  LONG tx_subscription_delay;
  LONG tx_subscription_tick;
  LONG tx_background_delay;
  LONG tx_background_tick;
  LONG sb_delay_tick;
  LONG tx_delay_tick;
};
NV9000_TASK task_table[NV9000_DEVICES];

bool nv9000task_simulating() { return debug_flag[NV9000_FLAG_SIMULATE] != FALSE; }
LONG nv9000task_ms(DWORD nominal) { return static_cast<LONG>(layered_ms(nominal)); }
LONG now_stamp() {
  LONG stamp = 0;
  exec_elapsed_time(&stamp);
  return stamp;
}
// Milliseconds since the stamp, the stamp kept.
LONG nv9000task_since(LONG stamp) { return exec_elapsed_time(&stamp); }

// The executive's stop request is looked at before each checkpoint: a task stopped that
// way (deletion, system abort) carries out the removal first, so its device number,
// cursors, transmit user and connections are given back.
// `in_pass`: the caller holds section 0 of the device lock for its pass; it is given back
// before the removal, since the thread ends at the checkpoint.
void checkpoint(WORD d, bool in_pass) {
  const TASKHDL me = nv9000_task_no[d];
  if (me != TASK_NONE && exec_task_abort(me)) {
    if (nv9000_trace()) dbg_printf("\nnv9000 task return requested (2) ");
    if (in_pass) nv9000_port_unlock(d, 0);
    nv9000_port_ctrl[d].running = FALSE;
    nv9000_remove_execute(d);
  }
  exec_task_return(me);
}

bool running(WORD d) { return nv9000_port_ctrl[d].running != FALSE; }

void go_reset(WORD d, NV9000_TASK& t, int line) {
  if (nv9000task_simulating()) return;
  if (nv9000_trace()) dbg_printf("\nNV9000 apl(%d): reset at %d", d, line);
  t.task_state = TASKNV9000_RESET;
}

void mark_input(MEMIDX index) {
  if (index < NV9000_INPUT_FLAGS) nv9000_query_input_name_flag[index] = 1;
}

COMERR request(WORD d, WORD flag, const char* name, WORD level, const char* inname, BOOL flush) {
  return _nv9000_send_client_message(d, flag, name, level, inname, flush, __LINE__);
}

// ---- Reconnection ----

void reconnect(WORD d, NV9000_TASK& t) {
  NV9000_PORT_CTRL& p = nv9000_port_ctrl[d];
  NV9000_HARDWARE_PORT& h = nv9000_device_handle[d];
  if (nv9000_trace())
    dbg_printf("\nNv9000_reinstall execute device=%d IP=%lx,%lx ", d, static_cast<unsigned long>(p.ip_addr1),
               static_cast<unsigned long>(p.ip_addr2));
  nv9000_hardware_lockw(d);
  if (h.main != NV9000_HANDLE_NONE) TCPIPUninstall(h.main);
  if (h.backup != h.main && h.backup != NV9000_HANDLE_NONE) TCPIPUninstall(h.backup);
  h.main = h.backup = h.current = NV9000_HANDLE_NONE;
  if (!t.reinstall_requested) nv9000_take_posted(d, &p.ip_addr1, &p.ip_addr2);
  bool failed = false;
  const MEMIDX router = p.router_index;
  if (p.ip_addr1 != 0 && !nv9000_install(d, router, &h.main, p.ip_addr1, nv9000_connect_delay)) {
    if (nv9000_trace()) dbg_printf("\nnv9000: can't create the SOCKET for IP address %lx", static_cast<unsigned long>(p.ip_addr1));
    failed = true;
  }
  h.backup = h.main;
  if (!failed && p.ip_addr2 != 0 && p.ip_addr2 != p.ip_addr1 &&
      !nv9000_install(d, router, &h.backup, p.ip_addr2, nv9000_connect_delay)) {
    if (nv9000_trace()) dbg_printf("\nnv9000: can't create the SOCKET for IP address %lx", static_cast<unsigned long>(p.ip_addr2));
    failed = true;
  }
  if (h.main == NV9000_HANDLE_NONE) h.main = h.backup;
  h.current = h.backup;
  if (failed) {
    if (h.main != NV9000_HANDLE_NONE) TCPIPUninstall(h.main);
    if (h.backup != h.main && h.backup != NV9000_HANDLE_NONE) TCPIPUninstall(h.backup);
    h.main = h.backup = h.current = NV9000_HANDLE_NONE;
  }
  nv9000_hardware_unlockw(d);
  t.task_state = TASKNV9000_RESET;
  t.reinstall_requested = FALSE;
}

// ---- RESET ----

enum class AnswerWait { kAnswered, kNone, kPosted };

// The wait for the connection test's answer: ANSWER_WAIT_MS from the query, taken in
// slices. A set-up or removal waiting for the device's lock comes in between two, and the
// wait goes on for what is left of it (unless the device's run has ended or new addresses
// were posted), so the controller sees the queries it saw before and the configuration
// is never held for the whole wait. A receive that ends at once (a connection the
// controller closed) waits out its slice: each attempt takes its whole wait.
AnswerWait wait_for_answer(WORD d) {
  const LONG asked = now_stamp();
  const LONG whole = nv9000task_ms(ANSWER_WAIT_MS);
  for (;;) {
    const LONG left = whole - nv9000task_since(asked);
    if (left <= 0 || !running(d)) return AnswerWait::kNone;
    const LONG slice = std::min<LONG>(left, nv9000task_ms(ANSWER_SLICE_MS));
    const LONG started = now_stamp();
    NV9000_RX_MSG_INFO m;
    if (nv9000_receive_message(d, &m, static_cast<WORD>(std::min<LONG>(slice, 0xFFFF))) == COMERR_OK) {
      nv9000_release_message(d, &m);
      return AnswerWait::kAnswered;
    }
    const LONG passed = nv9000task_since(started);
    if (passed < slice) exec_task_delay(0, static_cast<DWORD>(slice - passed));
    if (nv9000_port_lock_wanted(d)) {
      nv9000_port_unlock(d, 0);
      nv9000_port_lock_pass(d);
      if (nv9000_posted(d)) return AnswerWait::kPosted;
    }
  }
}

void state_reset(WORD d, NV9000_TASK& t) {
  NV9000_HARDWARE_PORT& h = nv9000_device_handle[d];
  WORD i = 0;
  bool exit_flag = false;
  while (running(d)) {
    nv9000_transport_reset(d);
    while (running(d)) {
      ++i;
      nv9000_hardware_lockw(d);
      if (h.backup != NV9000_HANDLE_NONE) {
        if (h.current != h.main)
          h.current = h.main;
        else if (h.current != h.backup)
          h.current = h.backup;
        if (nv9000_trace()) dbg_printf("\nNV9000: socket switch cur=%d main=%d bckp=%d ", h.current, h.main, h.backup);
      }
      nv9000_hardware_unlockw(d);
      const COMERR e = request(d, NV9000_REQ_QUERY, "001", 1, nullptr, TRUE);
      if (e == COMERR_OK) break;
      if (i % RESET_ATTEMPTS == 0) {
        if (nv9000_trace())
          dbg_printf("\nNV9000: error 0x%04x on send after reset - resetting cur=%d main=%d bckp=%d ",
                     static_cast<unsigned>(e), h.current, h.main, h.backup);
        t.reinstall_requested = TRUE;
        exit_flag = true;
        break;
      }
      if (nv9000_trace()) dbg_printf("\nNV9000: error 0x%04x on send after reset ", static_cast<unsigned>(e));
      // Between failed attempts set-up and removal may come in: a controller that cannot
      // be reached must not hold the configuration for fifteen connection attempts.
      nv9000_port_unlock(d, 0);
      checkpoint(d, false);
      nv9000_port_lock_pass(d);
      if (nv9000_posted(d)) return;  // new addresses: the next pass reconnects
    }
    if (exit_flag || nv9000task_simulating() || !running(d)) break;
    const AnswerWait answer = wait_for_answer(d);
    if (answer == AnswerWait::kAnswered) break;
    if (answer == AnswerWait::kPosted) return;  // new addresses: the next pass reconnects
    // A controller that takes the query but does not answer lets set-up and removal in.
    nv9000_port_unlock(d, 0);
    checkpoint(d, false);
    nv9000_port_lock_pass(d);
    if (nv9000_posted(d)) return;
  }
  if (exit_flag || !running(d)) return;
  // Wait for silence.
  WORD taken = 0;
  NV9000_RX_MSG_INFO m;
  while (taken < SILENCE_LIMIT && nv9000_receive_message(d, &m, layered_ms16(SILENCE_WAIT_MS)) == COMERR_OK) {
    nv9000_release_message(d, &m);
    ++taken;
  }
  if (taken >= SILENCE_LIMIT) REPORT_ERROR(RPT_WARNING, "NV9000: router busy: wait for silence aborted ");
  // Set up the subscription.
  t.task_state = TASKNV9000_TX;
  t.task_tx_state = NV9000TASK_MSG_SB_DST;
  t.tx_subscription_delay = nv9000task_ms(nv9000_tx_subscription_holdoff);
  t.tx_subscription_tick = now_stamp();
  t.tx_background_delay = nv9000task_ms(PROBE_MS);
  t.tx_background_tick = now_stamp();
  if (nv9000_trace()) dbg_printf("\nNV9000: subscribing to dest's");
  t.next_msg = 0;
  t.sb_tx_done = FALSE;
  t.first_sb_tx = TRUE;
  nv9000_transport_reset(d);
  nv9000_queues_clear(d);
  memset(nv9000_query_input_name_flag, 0, sizeof nv9000_query_input_name_flag);
  // Every source is known: none is queued again by its creation event.
  for (MEMIDX first = NV9000TASK_NONE;;) {
    char name[NAME_TEXT] = {};
    WORD level = 0;
    MEMIDX index = NV9000TASK_NONE;
    if (!nv9000_get_next_router_input(d, name, sizeof name, &level, &index) || index == first) break;
    if (first == NV9000TASK_NONE) first = index;
    mark_input(index);
  }
  t.sb_tx_done = FALSE;
  t.first_sb_tx = TRUE;
  t.next_msg = 0;
  t.sb_delay_tick = now_stamp();
}

// ---- TX ----

void pace(WORD d, NV9000_TASK& t) {
  (void)d;
  const LONG spacing = nv9000task_ms(nv9000_sb_delay);
  const LONG passed = nv9000task_since(t.sb_delay_tick);
  if (passed < spacing) exec_task_delay(0, static_cast<DWORD>(spacing - passed));
  t.sb_delay_tick = now_stamp();
}

// A queued output or input: its number "%03d" and level; false when it cannot be used.
bool queued_io(bool output, DWORD entry, char* name, WORD* level) {
  const MEMIDX router = static_cast<MEMIDX>(entry >> 16);
  const MEMIDX io = static_cast<MEMIDX>(entry & 0xFFFF);
  char router_name[NV9000_NAME_SIZE] = {};
  const bool trace = nv9000_trace();
  if (get_router_name(router_name, sizeof router_name, router) == 0) {
    if (trace) dbg_printf("(router name error)");
    return false;
  }
  WORD number = 0;
  char level_text[NV9000TASK_LEVEL_TEXT + 1] = {};
  const BOOL ok = output ? get_router_numeric_output_and_levelname(router, io, 1, &number, level_text, NV9000TASK_LEVEL_TEXT)
                         : get_router_numeric_input_and_levelname(router, io, 1, &number, level_text, NV9000TASK_LEVEL_TEXT);
  if (!ok) {
    if (trace) dbg_printf("(ioname name error)");
    return false;
  }
  MySnprintf(name, NAME_TEXT, "%03d", number);
  const char* l = level_text[0] == 'm' || level_text[0] == 'M' ? level_text + 1 : level_text;
  *level = static_cast<WORD>(strtoul(l, nullptr, 10));
  return true;
}

// The first usable new output: subscribed and queried. True when one was found.
bool nv9000task_new_output(WORD d, NV9000_TASK& t) {
  DWORD entry = 0;
  while (nv9000_queue_take(true, d, &entry)) {
    char name[NAME_TEXT];
    WORD level = 0;
    if (!queued_io(true, entry, name, &level)) continue;
    t.code = request(d, NV9000_REQ_SUBSCRIBE, name, level, nullptr, FALSE);
    if (t.code == COMERR_OK) t.code = request(d, NV9000_REQ_QUERY, name, level, nullptr, FALSE);
    if (nv9000_trace()) dbg_printf("\nNV9000: SB & QD new bus=%s level=%d", name, level);
    return true;
  }
  return false;
}

// A cycle over destinations or sources: the first I/O is remembered, TRUE when the walk
// has come back to it. It is remembered by its Router index: 005[2] and 005[m2] read
// alike (number and level) and would close the cycle before the others were reached.
bool cycle_closed(NV9000_TASK& t, const char* name, WORD level, MEMIDX index) {
  if (t.first_sb_tx) {
    memcpy(t.sb_tx_dest_name, name, sizeof t.sb_tx_dest_name);
    t.sb_tx_dest_level = level;
    t.sb_tx_first = index;
    t.first_sb_tx = FALSE;
    return false;
  }
  return index == t.sb_tx_first;
}

void flush_compact(WORD d) {
  if (nv9000_tx_compact) nv9000_flush(d, layered_ms16(1000));
}

void tx_subscribe(WORD d, NV9000_TASK& t) {
  if (t.tx_subscription_delay != 0 && !t.startup) {
    // The hold-off after a reconnection: a source-name probe every 500 ms meanwhile.
    t.tx_subscription_delay -= exec_elapsed_time(&t.tx_subscription_tick);
    if (t.tx_subscription_delay <= 0) {
      t.tx_subscription_delay = 0;
      return;
    }
    if (t.tx_background_delay < 1) {
      t.tx_background_delay = nv9000task_ms(PROBE_MS);
      t.tx_background_tick = now_stamp();
    } else {
      t.tx_background_delay -= exec_elapsed_time(&t.tx_background_tick);
      if (t.tx_background_delay > 0) {
        t.task_state = TASKNV9000_RX;
        t.special_rx_flag = TRUE;
      } else {
        t.tx_background_delay = nv9000task_ms(PROBE_MS);
        char name[NAME_TEXT];
        WORD level = 0;
        MEMIDX index = NV9000TASK_NONE;
        if (nv9000_get_next_router_input(d, name, sizeof name, &level, &index)) {
          mark_input(index);
          t.code = request(d, NV9000_REQ_NAME, name, level, "", TRUE);
        }
      }
    }
    return;
  }
  pace(d, t);
  if (t.sb_tx_done) return;
  char name[NAME_TEXT];
  WORD level = 0;
  if (!nv9000_get_next_router_output(d, name, sizeof name, &level, 0)) {
    t.tx_flag = FALSE;
    layered_pause(NO_DESTINATION_MS);
    if (nv9000_trace()) dbg_printf("\nNV9000: no valid destn's defined\t");
    return;
  }
  const NV9000_PORT_CTRL& p = nv9000_port_ctrl[d];
  if (cycle_closed(t, name, level, router_output_current(p.oplist_handle, p.router_index))) {
    t.startup = FALSE;
    t.task_tx_state = NV9000TASK_MSG_GN_SRC;
    t.next_msg = t.next_msg2 = 0;
    if (nv9000_trace()) dbg_printf("\nNV9000: getting src names ");
    t.first_sb_tx = TRUE;
    t.sb_delay_tick = now_stamp();
  }
  t.code = request(d, NV9000_REQ_SUBSCRIBE, name, level, nullptr, FALSE);
  if (t.code == COMERR_OK || (nv9000_tx_compact && t.code == NV9000_BUFFERED))
    t.code = request(d, NV9000_REQ_QUERY, name, level, nullptr, FALSE);
}

void to_background(WORD d, NV9000_TASK& t) {
  (void)d;
  t.sb_tx_done = TRUE;
  t.task_tx_state = NV9000TASK_MSG_QD_DST;
  t.next_msg = 0;
  t.first_sb_tx = TRUE;
  t.tx_delay_tick = now_stamp();
}

void tx_source_names(WORD d, NV9000_TASK& t) {
  pace(d, t);
  const bool sources = (t.next_msg2 & 1) || nv9000_queue_empty(true, d);
  ++t.next_msg2;
  if (!sources) {
    t.tx_flag = FALSE;
    if (nv9000task_new_output(d, t)) t.tx_flag = TRUE;
    return;
  }
  if (t.sb_tx_done) return;
  char name[NAME_TEXT];
  WORD level = 0;
  MEMIDX index = NV9000TASK_NONE;
  if (!nv9000_get_next_router_input(d, name, sizeof name, &level, &index)) {
    t.tx_flag = FALSE;
    flush_compact(d);
    to_background(d, t);
    return;
  }
  if (cycle_closed(t, name, level, index)) {
    flush_compact(d);
    if (nv9000_trace()) dbg_printf("\nNV9000: going to background mode ");
    to_background(d, t);
    t.rx_general_timeout = nv9000task_ms(nv9000_rx_timeout);
    if (nv9000_rx_timeout == 0) t.rx_general_timeout = 0;
    t.rx_general_tick = now_stamp();
  }
  mark_input(index);
  t.code = request(d, NV9000_REQ_NAME, name, level, "", FALSE);
}

void tx_background(WORD d, NV9000_TASK& t) {
  t.special_rx_flag = FALSE;
  if (nv9000task_new_output(d, t)) return;
  DWORD entry = 0;
  while (nv9000_queue_take(false, d, &entry)) {
    char name[NAME_TEXT];
    WORD level = 0;
    if (!queued_io(false, entry, name, &level)) continue;
    mark_input(static_cast<MEMIDX>(entry & 0xFFFF));
    t.code = request(d, NV9000_REQ_NAME, name, level, "", FALSE);
    if (nv9000_trace()) dbg_printf("\nNV9000: query new input name: %s[%d]", name, level);
    return;
  }
  const NV9000_PORT_CTRL& p = nv9000_port_ctrl[d];
  const LONG polltime = nv9000task_ms(nv9000_polltime);
  const LONG passed = nv9000task_since(t.tx_delay_tick);
  nv9000_output_ctrl_check(nv9000_logical_port[d], p.router_index);
  if (passed < polltime) {
    t.code = COMERR_OK;
    t.special_rx_flag = TRUE;
    return;
  }
  char name[NAME_TEXT];
  WORD level = 0;
  bool sent = false;
  ++t.next_msg;
  if (t.next_msg & 1) {
    if ((sent = nv9000_get_next_router_output(d, name, sizeof name, &level, 0)))
      t.code = request(d, NV9000_REQ_QUERY, name, level, nullptr, TRUE);
  } else if (++t.src_dest_flag & 1) {
    if ((sent = nv9000_get_next_router_output(d, name, sizeof name, &level, 1)))
      t.code = request(d, NV9000_REQ_NAME, name, level, nullptr, TRUE);
  } else {
    MEMIDX index = NV9000TASK_NONE;
    if ((sent = nv9000_get_next_router_input(d, name, sizeof name, &level, &index))) {
      mark_input(index);
      t.code = request(d, NV9000_REQ_NAME, name, level, "", TRUE);
    }
  }
  if (sent) {
    t.tx_delay_tick = now_stamp();
  } else {
    t.tx_flag = FALSE;
    layered_pause(NOTHING_TO_POLL_MS);
  }
}

void state_tx(WORD d, NV9000_TASK& t) {
  t.tx_flag = TRUE;
  t.code = COMERR_OK;
  if (nv9000task_simulating()) t.task_tx_state = static_cast<TX_STATE>((t.task_tx_state + 1) % 3);
  switch (t.task_tx_state) {
    case NV9000TASK_MSG_SB_DST:
      tx_subscribe(d, t);
      break;
    case NV9000TASK_MSG_GN_SRC:
      tx_source_names(d, t);
      break;
    default:
      tx_background(d, t);
      break;
  }
  if (nv9000_tx_compact && t.code == NV9000_BUFFERED) return;
  if (!t.tx_flag) return;
  if (t.code == COMERR_OK)
    t.task_state = TASKNV9000_RX;
  else
    go_reset(d, t, __LINE__);
}

// ---- RX ----

void state_rx(WORD d, NV9000_TASK& t) {
  if (nv9000task_simulating()) {
    t.task_state = TASKNV9000_TX;
    return;
  }
  DWORD wait = t.special_rx_flag ? SHORT_WAIT_MS : NV9000TASK_REPLY_WAIT_MS;
  for (;;) {
    NV9000_RX_MSG_INFO m;
    if (nv9000_receive_message(d, &m, layered_ms16(wait)) != COMERR_OK) break;
    wait = SHORT_WAIT_MS;
    if (t.rx_general_timeout != 0) {
      t.rx_general_timeout = nv9000task_ms(nv9000_rx_timeout);
      t.rx_general_tick = now_stamp();
    }
    if (nv9000_trace()) dbg_printf("\nNV9000: cmd=0x%lx ", static_cast<unsigned long>(m.cmd));
    BOOL offline = FALSE;
    nv9000_message_process(d, m, &offline);
    nv9000_release_message(d, &m);
    if (offline) go_reset(d, t, __LINE__);
    if (t.task_state == TASKNV9000_RESET || !running(d)) break;
  }
  if (t.task_state == TASKNV9000_RESET) return;
  if (wait == NV9000TASK_REPLY_WAIT_MS)
    go_reset(d, t, __LINE__);
  else
    t.task_state = TASKNV9000_TX;
}

void general_timeout(WORD d, NV9000_TASK& t) {
  if (t.rx_general_timeout <= 0) return;
  t.rx_general_timeout -= exec_elapsed_time(&t.rx_general_tick);
  if (t.rx_general_timeout > 0) return;
  go_reset(d, t, __LINE__);
  t.rx_general_timeout = 0;
}

}  // namespace

DWORD nv9000_task(void* ptr) {
  const WORD d = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (d >= NV9000_DEVICES) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  if (nv9000_trace()) dbg_printf("\nnv9000 task started ");
  _cfg_setup_wait(__FILE__, __LINE__);
  NV9000_TASK& t = task_table[d];
  t = NV9000_TASK{};
  t.task_state = TASKNV9000_RESET;
  t.startup = TRUE;
  t.special_rx_flag = TRUE;
  t.rx_general_tick = t.tx_subscription_tick = t.tx_background_tick = now_stamp();
  t.sb_delay_tick = t.tx_delay_tick = now_stamp();
  for (;;) {
    const TASKHDL me = nv9000_task_no[d];
    if (!running(d) && nv9000_remove_execute(d)) exec_task_terminate(me);
    if (t.sleep_flag) {
      t.sleep_flag = FALSE;
      layered_pause(NAP_MS);
    }
    nv9000_port_lock_pass(d);
    if (nv9000_posted(d) || t.reinstall_requested) reconnect(d, t);
    const NV9000_HARDWARE_PORT& h = nv9000_device_handle[d];
    if (h.main == NV9000_HANDLE_NONE && h.backup == NV9000_HANDLE_NONE && !nv9000task_simulating()) {
      t.sleep_flag = TRUE;
    } else if (running(d)) {
      switch (t.task_state) {
        case TASKNV9000_RESET:
          state_reset(d, t);
          break;
        case TASKNV9000_TX:
          state_tx(d, t);
          break;
        default:
          state_rx(d, t);
          break;
      }
    }
    general_timeout(d, t);
    nv9000_port_unlock(d, 0);
    checkpoint(d, false);
  }
}
