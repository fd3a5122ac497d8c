// The PERC2000 router driver for numbered routers (see pesane.h).
#include "drivers/iprouter/pesane.h"

#include <cstring>

#include "comm/comled.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/iprouter/iprouter_hooks.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/exp.h"

// Drives numbered routers with one task per port, which runs one step of a state machine on each
// pass of its loop. After the router has answered URD, the task cycles through UD1 polls and a UD2
// request for a single output, and fits takes (IS1) and name requests (KQSRC) in between. Replies
// are parsed inside the receive call, which applies status and names to the router's data; the
// states then decide by command and packet flag what comes next. Set-up hands a task its address
// through new_ip under the port's lock, and the free list is kept under the driver's lock.
// Clearing run makes a task release its port and end.
PESANE_PORT_STATE pesane_state[4] = {};

namespace {

constexpr MEMIDX PESANE_NONE = 0xFFFF;
constexpr WORD PORTS = 4;
constexpr WORD PESANE_LED_NONE = 0xFFFF;
constexpr LONG PESANE_TAKE_MS = 1000;
constexpr LONG PESANE_RX_MS = 1000;
constexpr LONG PESANE_RESYNC_MS = 5000;
constexpr LONG PESANE_DRAIN_MS = 5000;
constexpr LONG PESANE_DELAY_RX_MS = 100;
constexpr LONG PESANE_PAUSE_MS = 250;
constexpr LONG RESET_MS = 5000;
// The longest time the port may stay out of step before its task goes back to the reset state.
constexpr LONG RESYNC_LIMIT_MS = 15000;
// Serves as the limit of the name request timer and also as its resting value: at or above it no
// request is pending, and setting the timer to 0 starts the delay.
constexpr LONG NAME_DELAY_MS = 5000;
constexpr LONG NAME_PERIOD_MS = 50000;
constexpr LONG PESANE_IDLE_SLEEP_MS = 500;
constexpr DWORD PESANE_REMOVE_STEP_MS = 250;
constexpr WORD PESANE_CTRLBITS = 8;
constexpr WORD PESANE_LEVEL_MAX = 32;

// Compared by leading letters in this order. The number of entries is written out in the call in
// pesane_message_parse and has to be changed together with the table.
const PESA_COMMAND PESANE_COMMANDS[] = {
    {"URD", MSC_URD}, {"UD1", MSC_UD1}, {"UD2", MSC_UD2}, {"IS1", MSC_IS1}, {"KQSRC", MSC_KQ}};

// Holds a critical section for the life of the object, so that early returns release it too.
// Copying is ruled out because a copy would leave the section a second time.
class PesaneCsLock {
 public:
  explicit PesaneCsLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~PesaneCsLock() { LeaveCriticalSection(cs_); }
  PesaneCsLock(const PesaneCsLock&) = delete;
  PesaneCsLock& operator=(const PesaneCsLock&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

// The mask keeps the index within the four entries.
PESANE_PORT_STATE& pesane_ext(const IPR_PORT& port) { return pesane_state[port.port & 3]; }
// Zero and all ones both stand for "no address".
bool address_set(DWORD a) { return a != 0 && a != 0xFFFFFFFF; }

void pesane_driver_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                MEMIDX* input_list) {
  pesane_take_event(event, logical_port, router_index, output_index, num_input, input_list);
}

void pesane_judge(IPR_PORT& port, PESA_RXINFO& info) { pesane_message_parse(port, info); }

RXRESULT pesane_receive(IPR_PORT& port, LONG timeout, BOOL reset, PESA_RXINFO* info, PESA_RECEIVE* seen) {
  // Asks for MSR_NPKT, so that the states can tell a silent connection from part of a message.
  return pesa_receive(port, timeout, reset, pesane_judge, TRUE, info, seen);
}

// Sets the timer and moves its time stamp to now, so that the next elapsed time does not include
// what went before. It serves timers that count up as well as the one that counts down.
void pesane_restart(LONG& timer, LONG& gtick, LONG value) {
  timer = value;
  exec_elapsed_time(&gtick);
}

// Starts the 15-second resynchronisation timer when it is not running.
void pesa_resync(IPR_PORT& port) {
  PESANE_PORT_STATE& e = pesane_ext(port);
  // A running timer is left alone; restarting it on each new fault would put off the reset for as
  // long as faults keep coming. 0 means stopped.
  if (e.resync_timer == 0) pesane_restart(e.resync_timer, e.resync_timer_gtick, RESYNC_LIMIT_MS);
}

// tx_state also tells the receive state which reply to expect, so both are set together.
void pesane_go(IPR_PORT& port, WORD state, WORD tx_state) {
  pesane_ext(port).task_state = state;
  pesane_ext(port).tx_state = tx_state;
}

// ---- Status and name data ----

DWORD number_of(const char* text, WORD length) { return n_atol(text, length); }

// Carries the destination from field 1 to the later fields of its group. Both values start afresh
// with each group, so after the walk status describes the last one.
struct PesaneStatusWalk {
  IPR_PORT* port;
  DWORD dest;
  bool status;
};

// For "(5,,12,,7)" the destination is 5, the status field is empty, source 12 belongs to level 1
// and source 7 to level 2.
void pesane_status_field(void* context, WORD field, const char* text, WORD length) {
  PesaneStatusWalk& w = *static_cast<PesaneStatusWalk*>(context);
  IPR_PORT& port = *w.port;
  if (field == 0) {
    w.dest = 0;
    w.status = false;
    return;
  }
  if (field == 1) {
    w.dest = number_of(text, length);
    return;
  }
  if (field == 2) {
    w.status = length > 0;
    return;
  }
  // An empty source is skipped without shifting the others, since the level comes from the field
  // number: field 3 gives level 1, field 5 level 2.
  if ((field - 3) % 2 != 0 || length == 0) return;  // the field after a source closes its level
  if (!port.run && port.task_no != IPR_TASK_NONE) return;  // a port being ended reports nothing more
  const DWORD level = static_cast<DWORD>((field - 3) / 2 + 1);
  char output_name[24];
  char input_name[24];
  iprframe_device_name(output_name, w.dest, level);
  iprframe_device_name(input_name, number_of(text, length), level);
  const MEMIDX output = get_router_output_index(port.router_index, output_name, 1);
  // Status for an output that the router does not have is dropped. Inputs are treated differently:
  // the next call may create them.
  if (output == PESANE_NONE) return;
  create_router_input(port.router_index, input_name, 1, CM_CREATE_NEW, PESANE_NONE);
  iprframe_output_update(port.port, port.router_index, output, 1, input_name, PESANE_CTRLBITS, PESANE_TAKE_MS, pesane_driver_take_event);
  // The output's status has just arrived, so it need not be asked for with a UD2 any more.
  pesa_new_bus_unqueue(port, output);
}

// Fields 1 to 4 of a group are collected here and used by each level field that follows.
struct NameWalk {
  IPR_PORT* port;
  bool source;  // the group's first field is "SRC"
  bool empty_keyword;
  char short_name[PESA_FIELD_MAX + 1];
  char long_name[PESA_FIELD_MAX + 1];
  DWORD number;
};

// In "(SRC,A,CAM,7,1,,1)" source 7 has a mark in fields 5 and 7, so its names go to the inputs of
// levels 1 and 3.
void name_field(void* context, WORD field, const char* text, WORD length) {
  NameWalk& w = *static_cast<NameWalk*>(context);
  switch (field) {
    case 0:
      w.source = false;
      w.empty_keyword = true;
      w.short_name[0] = w.long_name[0] = '\0';
      w.number = 0;
      return;
    case 1:
      w.empty_keyword = length == 0;
      w.source = length == 3 && memcmp(text, "SRC", 3) == 0;
      return;
    case 2:
      // Copies the terminating zero too. The walk cuts the text to PESA_FIELD_MAX characters and
      // the array has one more.
      memcpy(w.short_name, text, length + 1u);
      return;
    case 3:
      memcpy(w.long_name, text, length + 1u);
      return;
    case 4:
      w.number = number_of(text, length);
      return;
    default:
      break;
  }
  // Groups with another keyword are walked without effect, and an empty level field means that the
  // source is not on that level.
  if (!w.source || length == 0) return;
  char input_name[24];
  iprframe_device_name(input_name, w.number, static_cast<DWORD>(field - 4));
  const MEMIDX input = get_router_input_index(w.port->router_index, input_name, 1);
  // Names are given to existing inputs; none is created here.
  if (input != PESANE_NONE)
    set_router_input_label_conditionally(input, w.short_name, static_cast<WORD>(strlen(w.short_name)), w.long_name,
                                         static_cast<WORD>(strlen(w.long_name)));
}

// ---- Sending ----

BOOL pesane_send(IPR_PORT& port, const char* command, const char* data) {
  if (pesa_message_send(port, command, data) == COMERR_OK) return TRUE;
  // The task loop turns this flag into the reset state after the current step, whatever state the
  // step itself chose.
  port.boolSwitchSocket = TRUE;
  return FALSE;
}

// Asks for one output: a newly created one first, else the next of the cursor. A queued output has
// already left the queue when its number is looked up, so one without a number is not tried again
// from there. On false the caller goes back to UD1.
bool ud2_send(IPR_PORT& port) {
  const MEMIDX output = pesa_next_refresh_bus(port);
  WORD number = 0;
  WORD level = 0;
  if (output == PESANE_NONE || !get_router_numeric_output_and_level(port.router_index, output, 1, &number, &level)) {
    REPORT_ERROR(RPT_WARNING, "No dest defined on PESA Numeric port");
    return false;
  }
  char data[16];
  MySnprintf(data, sizeof data, "(%u)", static_cast<unsigned>(number));
  return pesane_send(port, "UD2", data) != FALSE;
}

// ---- Port life ----

void pesane_port_setup(IPR_PORT& p) {
  // Runs on each pass of the task loop, so every registration is guarded by its own unset handle.
  if (p.comled_handle == PESANE_LED_NONE)
    p.comled_handle = _comled_register4(RM_PESANE, 0, 6000, p.ip_addr1, 0, p.router_index, __FILE__, __LINE__);
  if (p.ctrl_oplist_handle == IPR_NOT_REGISTERED) p.ctrl_oplist_handle = router_ctrl_output_list_register(p.router_index);
  if (p.oplist_handle == IPR_NOT_REGISTERED) p.oplist_handle = router_output_list_register(p.router_index);
  if (p.watchdog_handle == IPR_WATCHDOG_NONE) p.watchdog_handle = iprouter_hooks.xover_watchdog_register("Pesa");
}

void socket_close(IPR_PORT& p) {
  // The three fields hold the same handle, so it is given back once and then cleared in all of
  // them.
  if (p.sock_main != IPR_SOCKET_NONE) TCPIPUninstall(p.sock_main);
  p.sock_main = p.sock_backup = p.sock_current = IPR_SOCKET_NONE;
}

void pesane_new_socket_check(IPR_PORT& p) {
  PesaneCsLock lock(&p.cs_port);
  // new_ip[0] is a letter box: set-up puts an address in and the task takes it out here, with 0
  // meaning nothing new. The connection is thus opened and closed on the port's own task.
  if (p.new_ip[0] == 0) return;
  socket_close(p);
  p.ip_addr1 = p.new_ip[0];
  p.new_ip[0] = 0;
  if (!address_set(p.ip_addr1)) return;
  char text[32];
  const DWORD a = p.ip_addr1;
  // The address is written from its highest byte to its lowest, followed by the port number.
  MySnprintf(text, sizeof text, "%d.%d.%d.%d:%d", static_cast<int>((a >> 24) & 0xFF), static_cast<int>((a >> 16) & 0xFF),
             static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF), static_cast<int>(PESA_IP_PORT));
  WORD handle = IPR_SOCKET_NONE;
  if (TCPIPInstall(0, text, nullptr, 0, 0, &handle, 0) != COMERR_OK) {
    if (iprframe_debug()) dbg_printf("\npesane: can't create the SOCKET for IP address %s", text);
    return;
  }
  p.sock_main = p.sock_backup = p.sock_current = handle;
}

// The task's last act: gives back everything the port obtained and frees the record.
void pesane_port_remove(IPR_PORT& p) {
  IPR_DRIVER_STATE& s = pesane_ports;
  // Kept in a local because the cursors and the router's info word still need it, while the
  // record's own index is cleared at the end.
  const MEMIDX router = p.router_index;
  exec_task_unassign(p.task_no);
  if (p.comled_handle != PESANE_LED_NONE && p.comled_handle < 256) comled_unregister(p.comled_handle);
  p.comled_handle = PESANE_LED_NONE;
  {
    PesaneCsLock lock(&p.cs_port);
    socket_close(p);
    p.new_ip[0] = p.new_ip[1] = 0;
    p.ip_addr1 = 0;
  }
  // The cursors and the watchdog user go back with the record, so that they do not
  // serve the next router bound to it.
  if (p.ctrl_oplist_handle < IPR_NOT_REGISTERED) router_ctrl_output_list_unregister(p.ctrl_oplist_handle, router);
  if (p.oplist_handle < IPR_NOT_REGISTERED) router_output_list_unregister(p.oplist_handle, router);
  p.ctrl_oplist_handle = p.oplist_handle = IPR_NOT_REGISTERED;
  if (p.watchdog_handle < 256) iprouter_hooks.xover_watchdog_unregister(p.watchdog_handle);
  p.watchdog_handle = IPR_WATCHDOG_NONE;
  pesa_new_bus_clear(p);
  rb_clear(p.rx_ctrl);
  // Held to the end of the function: the record is on the free list from the next line on, and
  // set-up must not take it before the fields below are cleared.
  PesaneCsLock lock(&s.cs);
  if (s.top < PORTS) s.freelist[s.top++] = p.port;
  // Router info word 0 goes to another port still bound to the router, else to none.
  if (router_info_get(router, 0, nullptr) == p.port + 1) {
    WORD other = 0;
    for (WORD i = 0; i < PORTS; ++i)
      if (i != p.port && s.port_ctrl[i].router_index == router) other = static_cast<WORD>(i + 1);
    router_info_set(router, 0, other);
  }
  PESANE_PORT_STATE& e = pesane_ext(p);
  // 2 marks an unbound record; bound() is asked for 0 (main) or 1 (backup).
  e.sub_index = 2;
  e.num_thread = 0;
  p.router_index = PESANE_NONE;
  p.run = FALSE;
  // Cleared last, because pesane_remove waits for this value and then regards the port as gone.
  p.task_no = IPR_TASK_NONE;
}

// ---- Task states ----

void pesane_state_idle(IPR_PORT& p) {
  PESANE_PORT_STATE& e = pesane_ext(p);
  rb_clear(p.rx_ctrl);
  bool go_on = false;
  {
    PesaneCsLock lock(&p.cs_port);
    // An address still waiting is enough to go on, since the task loop opens its connection before
    // the reset state runs.
    go_on = p.new_ip[0] != 0 || p.sock_main != IPR_SOCKET_NONE;
  }
  if (!go_on) iprframe_pause(PESANE_IDLE_SLEEP_MS);
  pesane_restart(p.reset_timer, p.reset_timer_gtick, 0);
  pesane_restart(e.resync_timer, e.resync_timer_gtick, 0);
  // Starts at its limit, which means that no name request is pending.
  pesane_restart(e.name_request_timer, e.name_request_timer_gtick, NAME_DELAY_MS);
  pesane_restart(e.name_request_holdoff_timer, e.name_request_holdoff_timer_gtick, 0);
  if (go_on) e.task_state = PNS_RESET;
}

void pesane_state_reset(IPR_PORT& p) {
  rb_clear(p.rx_ctrl);
  if (p.sock_main == IPR_SOCKET_NONE) {
    pesane_ext(p).task_state = PNS_IDLE;
    return;
  }
  // Time spent in other states counts as well, because the stamp is moved only here and in the
  // idle state. A port that ran normally for more than 5 seconds therefore resets its connection
  // on the first pass, while quick repeats after a failure wait until the limit has passed again.
  p.reset_timer += exec_elapsed_time(&p.reset_timer_gtick);
  if (p.reset_timer > RESET_MS) {
    p.reset_timer = 0;
    TCPIPReset(p.sock_main);
  }
  PESA_RXINFO info = {};
  // Throws away late replies until the line is silent, so that the answer to the URD below is not
  // mistaken for one of them. The ring is cleared before each of these reads.
  for (;;) {
    const RXRESULT r = pesane_receive(p, PESANE_DRAIN_MS, TRUE, &info, nullptr);
    if (r == MSR_NONE || r == MSR_NPKT || !p.run) break;
  }
  if (!p.run) return;
  // This return and the next leave the state at PNS_RESET, so the next pass tries again.
  if (pesa_message_send(p, "URD", nullptr) != COMERR_OK) return;
  if (pesane_receive(p, PESANE_RX_MS, FALSE, &info, nullptr) != MSR_OK) return;
  pesa_new_bus_clear(p);
  pesane_go(p, PNS_TX, TXS_UD1);
}

void pesane_state_tx(IPR_PORT& p) {
  PESANE_PORT_STATE& e = pesane_ext(p);
  // The delay state that follows the reply measures its pause from here.
  pesane_restart(e.delay_timer, e.delay_timer_gtick, 0);
  // After the start or a take the cycle begins again with the first UD1.
  if (e.tx_state == TXS_PESANE_IDLE || e.tx_state == TXS_IS1) e.tx_state = TXS_UD1;
  // A name request goes out before takes are looked at. Its periodic timer starts again here, so
  // the next one is due 50 seconds after this.
  if (e.tx_state == TXS_KQ) {
    pesane_restart(e.name_request_holdoff_timer, e.name_request_holdoff_timer_gtick, 0);
    if (pesane_send(p, "KQSRC", nullptr)) e.task_state = PNS_RX;
    return;
  }
  // The take has already been sent by the callback inside the check, so what is left is to await
  // its reply.
  if (pesa_take_check(p, pesane_driver_take_event)) {
    pesane_go(p, PNS_RX, TXS_IS1);
    return;
  }
  if (e.tx_state == TXS_UD2) {
    // Without an output to ask for, the state stays PNS_TX and the next pass sends a UD1. If the
    // send itself failed, the loop's switch to reset takes precedence.
    if (ud2_send(p))
      e.task_state = PNS_RX;
    else
      e.tx_state = TXS_UD1;
    return;
  }
  if (pesane_send(p, "UD1", nullptr)) e.task_state = PNS_RX;
}

// Compares the reply with the one that tx_state awaits and picks the next step. A complete message
// of the wrong kind leads to resynchronisation, silence to a reset.
void pesane_state_rx(IPR_PORT& p) {
  PESANE_PORT_STATE& e = pesane_ext(p);
  PESA_RXINFO info = {};
  PESA_RECEIVE seen = {};
  const RXRESULT r = pesane_receive(p, PESANE_RX_MS, FALSE, &info, &seen);
  // When some bytes came without an end, the state stays as it is and the next pass reads on.
  if (!seen.complete) {
    // Nothing came: a new connection. Part of a message that stops coming (or a ring
    // filled without an end) is dropped and treated the same way.
    if (r == MSR_NPKT || !seen.bytes) {
      rb_clear(p.rx_ctrl);
      e.task_state = PNS_RESET;
    }
    return;
  }
  // Only a reply of the kind awaited stops the resynchronisation timer: stopped by any
  // complete message, a router answering with the wrong kind would restart it on every
  // cycle and never be reset.
  const bool last = info.mp == 0;
  const WORD tx = e.tx_state;
  // Starts the limit on being out of step and moves to the state that waits for the line to fall
  // silent.
  const auto wrong = [&](WORD next_tx) {
    pesa_resync(p);
    pesane_go(p, PNS_RESYNC, next_tx);
  };
  const PESA_MSC awaited = tx == TXS_UD2 ? MSC_UD2 : tx == TXS_IS1 ? MSC_IS1 : tx == TXS_KQ ? MSC_KQ : MSC_UD1;
  if (info.mc == awaited) pesane_restart(e.resync_timer, e.resync_timer_gtick, 0);
  // Several UD1 steps lie in this range. Each finished UD1 reply moves on by one, until the step
  // after the last is TXS_UD2.
  if (tx >= TXS_UD1 && tx < TXS_UD2) {
    // More packets of the same reply follow, so the task stays in this state without sending.
    if (info.mc == MSC_UD1 && !last) return;
    if (info.mc == MSC_UD1)
      pesane_go(p, PNS_DELAY, static_cast<WORD>(tx + 1));
    else
      wrong(static_cast<WORD>(tx + 1));
  } else if (tx == TXS_UD2) {
    // A UD2 reply asks about one output and has to be a single packet; one that announces more
    // counts as wrong.
    if (info.mc == MSC_UD2 && last)
      pesane_go(p, PNS_DELAY, TXS_UD1);
    else
      wrong(tx);
  } else if (tx == TXS_IS1) {
    if (info.mc == MSC_IS1 && last) {
      if (info.mr == MSR_OK) pesane_go(p, PNS_TX, TXS_UD1);
      return;
    }
    wrong(tx);
  } else if (tx == TXS_KQ) {
    if (info.mc == MSC_KQ && !last) return;
    if (info.mc == MSC_KQ)
      pesane_go(p, PNS_TX, TXS_UD1);
    else
      wrong(tx);
  } else {
    wrong(TXS_UD1);
  }
}

// Fills the pause between two polls. The order of the tests is the order of precedence: names,
// takes, new outputs, then the next poll.
void pesane_state_delay(IPR_PORT& p) {
  PESANE_PORT_STATE& e = pesane_ext(p);
  // Below the limit a request is pending, started by a new input. At 4900 ms with 250 ms more gone
  // the timer stands at 5150, the request is due, and the timer stays above the limit until
  // another input appears.
  if (e.name_request_timer < NAME_DELAY_MS) {
    e.name_request_timer += exec_elapsed_time(&e.name_request_timer_gtick);
    if (e.name_request_timer >= NAME_DELAY_MS) {
      pesane_go(p, PNS_TX, TXS_KQ);
      return;
    }
  }
  e.name_request_holdoff_timer += exec_elapsed_time(&e.name_request_holdoff_timer_gtick);
  if (e.name_request_holdoff_timer >= NAME_PERIOD_MS) {
    pesane_go(p, PNS_TX, TXS_KQ);
    return;
  }
  if (pesa_take_check(p, pesane_driver_take_event)) {
    pesane_go(p, PNS_RX, TXS_IS1);
    return;
  }
  // A glance without the lock; the head is taken out under the lock when the UD2 is built, and the
  // cursor supplies an output if the queue has emptied by then.
  if (p.new_bus_queue.start != 0xFFFF) {
    pesane_go(p, PNS_TX, TXS_UD2);
    return;
  }
  e.delay_timer += exec_elapsed_time(&e.delay_timer_gtick);
  if (e.delay_timer >= PESANE_PAUSE_MS) {
    // tx_state is left alone: the receive state has already set it to the next request.
    e.task_state = PNS_TX;
    return;
  }
  const RXRESULT r = pesane_receive(p, PESANE_DELAY_RX_MS, FALSE, nullptr, nullptr);
  // A message that arrives without having been asked for shows that requests and replies are out
  // of step.
  if (r != MSR_NONE && r != MSR_NPKT) {
    pesa_resync(p);
    e.task_state = PNS_RESYNC;
  }
}

void pesane_state_resync(IPR_PORT& p) {
  // Each message that still arrives keeps the port here. Silence, or a part that does not get
  // complete, ends the wait and polling starts again at UD1, whatever request was noted before.
  // The resynchronisation timer in the task loop bounds the whole.
  const RXRESULT r = pesane_receive(p, PESANE_RESYNC_MS, FALSE, nullptr, nullptr);
  if (r == MSR_NONE || r == MSR_NPKT) pesane_go(p, PNS_TX, TXS_UD1);
}

DWORD pesane_port_task(void* ptr) {
  IPR_PORT& p = *static_cast<IPR_PORT*>(ptr);
  PESANE_PORT_STATE& e = pesane_ext(p);
  _cfg_setup_wait(__FILE__, __LINE__);
  // Both states are set before the loop because the record may have served another router before.
  pesane_go(p, PNS_IDLE, TXS_PESANE_IDLE);
  pesane_restart(e.resync_timer, e.resync_timer_gtick, 0);
  while (p.run) {
    pesane_port_setup(p);
    pesane_new_socket_check(p);
    // Cleared before the state runs, so that the test after it sees a send that failed during this
    // pass.
    p.boolSwitchSocket = FALSE;
    if (e.resync_timer > 0) {
      e.resync_timer -= exec_elapsed_time(&e.resync_timer_gtick);
      // The time ran out without an awaited reply, so the state is overridden before the switch
      // below.
      if (e.resync_timer <= 0) {
        e.resync_timer = 0;
        e.task_state = PNS_RESET;
      }
    }
    switch (e.task_state) {
      case PNS_IDLE:
        pesane_state_idle(p);
        break;
      case PNS_RESET:
        pesane_state_reset(p);
        break;
      case PNS_TX:
        pesane_state_tx(p);
        break;
      case PNS_RX:
        pesane_state_rx(p);
        break;
      case PNS_DELAY:
        pesane_state_delay(p);
        break;
      default:
        pesane_state_resync(p);
        break;
    }
    if (p.boolSwitchSocket) e.task_state = PNS_RESET;
    exec_task_return(p.task_no);
  }
  // The task releases its own port, so nothing is taken away while a state function still uses it.
  pesane_port_remove(p);
  return 0;
}

// The record of the router's port n (0 main, 1 backup); null when none.
IPR_PORT* bound(MEMIDX router, WORD n) {
  for (WORD i = 0; i < PORTS; ++i) {
    IPR_PORT& p = pesane_ports.port_ctrl[i];
    // Records that are unbound (2) or ending (3) do not match, even if they still carry the
    // router's index.
    if (p.router_index == router && pesane_state[i].sub_index == n) return &p;
  }
  return nullptr;
}

void task_start(IPR_PORT& p) {
  // Set-up calls this for ports that are already running too; they keep their task.
  if (p.task_no != IPR_TASK_NONE) return;
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  p.task_no = task;
  // Has to be set before the task exists: a task that finds run off leaves its loop at once and
  // releases the port.
  p.run = TRUE;
  const DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity + 10000;
  if (exec_task_create_ex(task, pesane_port_task, stack, 1, 0, 0, &p, p.port, TRUE, __FILE__, __LINE__) != RET_OK) {
    // Undoes the assignment, so that a later set-up can try to start the task again.
    exec_task_unassign(task);
    p.run = FALSE;
    p.task_no = IPR_TASK_NONE;
  }
}


}  // namespace

// The port task does its own polling and cuts messages at the EOT, so the line hooks are filled
// with the functions that do nothing. The ring size may be changed only to another power of two,
// because positions are masked with size - 1.
const IPR_DRIVER pesane_driver = {
    .name = "PESANE",
    .watchdog_name = "Pesa",
    .model = RM_PESANE,
    .ports = PORTS,
    .ring_size = 8192,
    .overflow_level = 8192,
    .default_ip_port = PESA_IP_PORT,
    .line_ends = "\x04",
    .crlf_one_end = FALSE,
    .poll_ms = PESANE_PAUSE_MS,
    .response_ms = PESANE_RX_MS,
    .reset_ms = RESET_MS,
    .take_timeout_ms = PESANE_TAKE_MS,
    .led_timeout_ms = 6000,
    .take_event = pesane_driver_take_event,
    .rx_start = pesa_no_rx_start,
    .rx_line = pesa_no_line,
    .io_number = pesa_no_io_number,
    .query_new = pesa_no_query_new,
    .poll = pesa_no_poll,
    .take = pesa_no_take,
    .set_ports = pesa_no_set_ports,
    .drain_ms = PESANE_DRAIN_MS,
    .outputs_only = FALSE,
    .keeps_response = TRUE,
    .tx_check = nullptr,
    .reset = nullptr,
    .normal = nullptr,
    .scan = nullptr,
    .io_event = nullptr,
    .inactive = nullptr,
};

IPR_DRIVER_STATE pesane_ports = {.driver = &pesane_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                                 .initialised = FALSE};

BOOL pesane_init() {
  // A zeroed entry would read as a main port, so all are marked unbound first. A repeated call
  // leaves existing bindings alone.
  if (!pesane_ports.initialised)
    for (PESANE_PORT_STATE& e : pesane_state) e.sub_index = 2;
  return iprframe_init(pesane_ports);
}

BOOL pesane_setup(LPORT, DWORD device_address1, DWORD device_address2, const char*, WORD, DEVIDX device_index, BOOL) {
  const MEMIDX router = static_cast<MEMIDX>(device_index);
  IPR_DRIVER_STATE& s = pesane_ports;
  PesaneCsLock lock(&s.cs);
  const bool set1 = address_set(device_address1);
  const bool set2 = address_set(device_address2);
  if (!set1 && !set2) return TRUE;
  // The same address given twice counts as one connection.
  const WORD count = (set1 && set2 && device_address1 != device_address2) ? 2 : 1;
  // With only the second address set, it moves to the first place and is used for the main port.
  const DWORD addresses[2] = {set1 ? device_address1 : device_address2, device_address2};
  if (count == 1) {
    // A backup port bound by an earlier set-up ends: its address is no longer the
    // router's, and its reports must not reach the router.
    if (IPR_PORT* old = bound(router, 1)) {
      old->run = FALSE;
      pesane_state[old->port].sub_index = 3;  // ending; never found again as a backup
      // The info word holds the port number plus one and may still name the ending backup, so it
      // is pointed at the main port.
      if (IPR_PORT* main = bound(router, 0)) router_info_set(router, 0, static_cast<WORD>(main->port + 1));
    }
  }
  BOOL ok = TRUE;
  for (WORD n = 0; n < count; ++n) {
    IPR_PORT* p = bound(router, n);
    if (!p) {
      if (s.top == 0) {
        char comment[80];
        MySnprintf(comment, sizeof comment, n == 0 ? "PESANE: no free port for router %d"
                                                   : "PESANE: no free port for the backup address of router %d",
                   router);
        REPORT_ERROR(RPT_WARNING, comment);
        // A missing main port makes the set-up fail; without a backup the router still runs on its
        // main port.
        if (n == 0) ok = FALSE;
        break;
      }
      p = &s.port_ctrl[s.freelist[--s.top]];
      p->router_index = router;
      PESANE_PORT_STATE& e = pesane_ext(*p);
      e.sub_index = n;
      e.num_thread = count;
      router_info_set(router, 0, static_cast<WORD>(p->port + 1));
    }
    {
      // The port's lock is taken inside the driver's lock. pesane_port_remove lets go of the
      // port's lock before it takes the driver's, so the two are not held in the opposite order.
      PesaneCsLock port_lock(&p->cs_port);
      // A running task also picks this up, closes its connection and opens the new one, even if
      // the address is the same as before.
      p->new_ip[0] = addresses[n];
    }
    task_start(*p);
  }
  return ok;
}

BOOL pesane_remove(LPORT, DEVIDX device_index, BOOL) {
  const MEMIDX router = static_cast<MEMIDX>(device_index);
  IPR_PORT* ports[PORTS] = {};
  WORD n = 0;
  {
    // Ports are collected and told to stop under the lock, but the wait below runs without it: the
    // ending tasks need this lock to put their records on the free list, and holding it would
    // block both sides.
    PesaneCsLock lock(&pesane_ports.cs);
    for (IPR_PORT& p : pesane_ports.port_ctrl)
      if (p.owner && p.router_index == router && n < PORTS) {
        p.run = FALSE;
        // The task ends itself once it sees `run` off, after the send, reply wait or
        // pause it is in: told that it is ending, it gives those up at once (a router
        // that refuses every connection kept the removal for the send's second).
        exec_task_stop_ask(p.task_no);
        ports[n++] = &p;
      }
    if (n == 0) {
      REPORT_ERROR(RPT_SOFTWARE, "Bad port index - port remove aborted");
      return TRUE;
    }
  }
  for (WORD i = 0; i < n; ++i)
    while (ports[i]->task_no != IPR_TASK_NONE) exec_task_delay(0, PESANE_REMOVE_STEP_MS);
  return TRUE;
}

BOOL pesane_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  IPR_PORT* p = iprframe_port_of_router(pesane_ports, router_index);
  if (!p) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (io_event == RIOE_INPUT_NEW) {
    PESANE_PORT_STATE& e = pesane_ext(*p);
    // Starts the name delay from 0 again for each new input, so that a group of inputs created
    // together leads to one request, 5 seconds after the last of them.
    pesane_restart(e.name_request_timer, e.name_request_timer_gtick, 0);
    return FALSE;
  }
  if (io_event != RIOE_OUTPUT_NEW) return FALSE;
  // The delay state finds the queue filled and asks for this output's status ahead of the regular
  // cycle.
  pesa_new_bus_queue(*p, io_index);
  if (iprframe_debug() && (debug_output_verbosity & 1)) dbg_printf("\nPESA Numeric output %d created ", io_index);
  return TRUE;
}

void pesane_take_event(COMTAKE_EVENT, WORD logical_port, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                       MEMIDX* input_list) {
  if (num_input != 1 || !input_list) return;
  // The port whose task called router output control; the router's own port otherwise.
  IPR_PORT* p = logical_port < PORTS && pesane_ports.port_ctrl[logical_port].router_index == router_index
                    ? &pesane_ports.port_ctrl[logical_port]
                    : iprframe_port_of_router(pesane_ports, router_index);
  if (!p) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  WORD output = 0, level = 0, input = 0, input_level = 0;
  if (!get_router_numeric_output_and_level(router_index, output_index, 1, &output, &level)) return;
  if (!get_router_numeric_input_and_level(router_index, input_list[0], 1, &input, &input_level)) return;
  // The level decides how many commas are written, so this bound also keeps the text within data:
  // two numbers of up to five digits, 32 commas and the brackets make 44 characters.
  if (level == 0 || level > PESANE_LEVEL_MAX) return;
  char data[PESA_TX_SIZE];
  int n = MySnprintf(data, sizeof data, "(%u", static_cast<unsigned>(output));
  // The number of commas selects the level: output 5 and input 12 give "(5,12)" on level 1 and
  // "(5,,12)" on level 2.
  for (WORD l = 0; l < level; ++l) data[n++] = ',';
  MySnprintf(data + n, sizeof data - static_cast<size_t>(n), "%u)", static_cast<unsigned>(input));
  pesane_send(*p, "IS1", data);
  // A value above 0 is the sign to pesa_take_check that a take went out; the stamp is renewed so
  // that the wait is counted from now.
  p->tx_take_timeout = PESANE_TAKE_MS;
  exec_elapsed_time(&p->take_timer_gtick);
}

void pesane_message_parse(IPR_PORT& port, PESA_RXINFO& info) {
  const IPR_RXBUF& r = port.rx_ctrl;
  // While the judge runs, get1 is the message's first byte and get2 its length. A UD1 reply may
  // come without data.
  pesa_message_check(r, r.get1, r.get2, PESANE_COMMANDS, 5, MSC_UD1, debug_flag[PESA_FLAG_IGNORE_CHECKSUMS], info);
  // A message that failed the check keeps that verdict, and nothing from it is applied.
  if (info.mr != MSR_OK) return;
  switch (info.mc) {
    case MSC_URD:
      info.mr = pesa_urd_verdict(r, info);
      return;
    case MSC_UD1:
    case MSC_UD2:
      // The verdict stays MSR_OK: the reply is valid but brings no status.
      if (pesa_nothing_to_apply(r, info)) return;
      info.mr = pesane_status_message_process(port, info.data_pos, info.data_length);
      return;
    case MSC_IS1:
      info.mr = pesa_take_verdict(r, info);
      return;
    case MSC_KQ:
      if (info.data_length == 0) return;
      info.mr = pesane_name_message_process(port, info.data_pos, info.data_length);
      return;
    default:
      info.mr = MSR_UKWN;
      return;
  }
}

RXRESULT pesane_status_message_process(IPR_PORT& port, UINT pos, UINT length) {
  PesaneStatusWalk w = {&port, 0, false};
  if (!pesa_groups_walk(port.rx_ctrl, pos, length, pesane_status_field, &w)) return MSR_NONE;
  // The status field of the last group decides; a filled one gives MSR_RERR, although the sources
  // in the groups have been applied.
  return w.status ? MSR_RERR : MSR_OK;
}

RXRESULT pesane_name_message_process(IPR_PORT& port, UINT pos, UINT length) {
  NameWalk w = {&port, false, true, "", "", 0};
  if (!pesa_groups_walk(port.rx_ctrl, pos, length, name_field, &w)) return MSR_NONE;
  // As with the status, the last group decides: MSR_RERR when its keyword field was empty.
  return w.empty_keyword ? MSR_RERR : MSR_OK;
}
