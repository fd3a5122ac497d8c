// The PERC2000 router driver for named routers (see pesae.h).
#include "drivers/iprouter/pesae.h"

#include <cstring>

#include "comm/tcpip/comtcpip.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "queue/queue.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"

// One record per port, reached through pesae_ext. task_state selects the handler that pesae_normal
// runs, and tx_state says what is sent next or which reply is awaited. The usual round is PTS_TX,
// PTS_RX, PTS_DELAY and back to PTS_TX; an unexpected or absent reply leads through PTS_RESYNC
// instead.
PESAE_PORT_STATE pesae_state[4] = {};

namespace {

constexpr MEMIDX PESAE_NONE = 0xFFFF;
constexpr LONG PESAE_TAKE_MS = 1000;
constexpr LONG PESAE_RX_MS = 1000;
constexpr LONG PESAE_RESYNC_MS = 5000;
constexpr LONG PESAE_DRAIN_MS = 5000;
constexpr LONG PESAE_DELAY_RX_MS = 100;
constexpr LONG PESAE_PAUSE_MS = 250;
constexpr WORD PESAE_CTRLBITS = 8;
constexpr WORD PESAE_LEVEL_MAX = 32;
constexpr WORD PESAE_NAME_SIZE = 40;

// Gives pesa_message_check the code for each command text. pesae_message_parse passes the row
// count as a literal 4, so a new row needs that count changed too.
const PESA_COMMAND PESAE_COMMANDS[] = {
    {"URD", MSC_URD}, {"UDN", MSC_UDN}, {"UDO", MSC_UDO}, {"IS", MSC_IS}};

// The mask keeps the index inside the four records.
PESAE_PORT_STATE& pesae_ext(const IPR_PORT& port) { return pesae_state[port.port & 3]; }

void pesae_driver_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                MEMIDX* input_list) {
  pesae_take_event(event, logical_port, router_index, output_index, num_input, input_list);
}

void pesae_judge(IPR_PORT& port, PESA_RXINFO& info) { pesae_message_parse(port, info); }

// Every receive of this driver goes through here, with pesae_judge as the callback, so the status
// data of a reply is already applied to the router when a state handler looks at info.
RXRESULT pesae_receive(IPR_PORT& port, LONG timeout, BOOL reset, PESA_RXINFO* info, PESA_RECEIVE* seen) {
  PESA_RECEIVE s = {};
  const RXRESULT r = pesa_receive(port, timeout, reset, pesae_judge, FALSE, info, &s);
  pesae_ext(port).packet_complete = s.complete;
  if (seen) *seen = s;
  return r;
}

// The next destination to refresh, its name without the level; FALSE when none.
bool pesae_next_refresh_bus(IPR_PORT& port, char* name, WORD size) {
  // The level is looked up only to split it from the name: "UDO" asks by destination, without a
  // level.
  const MEMIDX output = pesa_next_refresh_bus(port);
  char level[PESAE_NAME_SIZE] = "";
  if (output == PESAE_NONE ||
      get_router_output_name_and_level(port.router_index, output, name, size, level, sizeof level, 1) == 0) {
    REPORT_ERROR(RPT_WARNING, "No dest defined on PESA port");
    return false;
  }
  return true;
}

bool udo_send(IPR_PORT& port) {
  char name[PESAE_NAME_SIZE];
  if (!pesae_next_refresh_bus(port, name, sizeof name)) return false;
  // The name holds at most 39 characters; two brackets and the NUL make 42 of the 44 bytes.
  char data[PESAE_NAME_SIZE + 4];
  MySnprintf(data, sizeof data, "(%s)", name);
  // Only a failed send asks for the other socket. Having no destination also returns false, but
  // leaves the connection alone.
  if (pesa_message_send(port, "UDO", data) != COMERR_OK) {
    port.boolSwitchSocket = TRUE;
    return false;
  }
  return true;
}

// ---- Status data ----

struct PesaeStatusWalk {
  IPR_PORT* port;
  char dest[PESA_FIELD_MAX + 1];
  char source[PESA_FIELD_MAX + 1];
  MEMIDX source_index;  // the input of the level's source once created or found; none
  MEMIDX first_output;  // the destination's level-1 output, looked up for its label
  // Set by the status field and cleared at the start of each group, so after the walk it speaks
  // for the last group.
  bool status;
  bool queue_empty;     // no output waited in the new-output queue when the walk began
};

// "<base>[<level>]" into out (PESAE_NAME_SIZE bytes); base is at most PESA_FIELD_MAX long.
void level_name(char* out, const char* base, WORD level) {
  // The 8 bytes beside the base are two brackets, up to five digits of a WORD and the NUL.
  static_assert(PESAE_NAME_SIZE > PESA_FIELD_MAX + 8);
  size_t n = strnlen(base, PESA_FIELD_MAX);
  memcpy(out, base, n);
  out[n++] = '[';
  char digits[6];
  int d = 0;
  // Digits come out lowest first and are written back in reverse: 12 is stored as '2', '1' and
  // ends as "[12]". The loop tests at its end so that level 0 still gives a digit.
  do {
    digits[d++] = static_cast<char>('0' + level % 10);
    level = static_cast<WORD>(level / 10);
  } while (level != 0);
  while (d > 0) out[n++] = digits[--d];
  out[n++] = ']';
  out[n] = '\0';
}

// Called by pesa_groups_walk field by field; what one field finds is kept in the walk record for
// the later ones. Field 0 starts a group, 1 to 3 are destination, label and status, and from 4 on
// each level takes three fields.
void pesae_status_field(void* context, WORD field, const char* text, WORD length) {
  PesaeStatusWalk& w = *static_cast<PesaeStatusWalk*>(context);
  IPR_PORT& port = *w.port;
  char name[PESAE_NAME_SIZE];
  switch (field) {
    case 0:
      w.dest[0] = w.source[0] = '\0';
      w.first_output = PESAE_NONE;
      w.status = false;
      return;
    case 1:
      // Copies the NUL as well, so this relies on text being terminated and length being at most
      // PESA_FIELD_MAX.
      memcpy(w.dest, text, length + 1u);
      return;
    case 2: {
      level_name(name, w.dest, 1);
      // The label is set on the level 1 output only; the index is kept because the first source
      // field needs the same output.
      const MEMIDX output = get_router_output_index(port.router_index, name, 1);
      w.first_output = output;
      if (output != PESAE_NONE)
        set_router_output_label_conditionally(output, w.dest, static_cast<WORD>(strlen(w.dest)), text, length);
      return;
    }
    case 3:
      w.status = length > 0;
      return;
    default:
      break;
  }
  // Field 4 gives level 1 and field 7 gives level 2; the remainder below tells source, source
  // label and closing field apart, so field 8 is the source label of level 2.
  const WORD level = static_cast<WORD>((field - 4) / 3 + 1);
  switch ((field - 4) % 3) {
    case 0: {
      memcpy(w.source, text, length + 1u);
      // Cleared before the empty check, so that the label field of this level cannot use the input
      // of the level before.
      w.source_index = PESAE_NONE;
      if (length == 0) return;
      // Level 1 is the output the label field already looked up.
      MEMIDX output = w.first_output;
      if (level != 1) {
        level_name(name, w.dest, level);
        output = get_router_output_index(port.router_index, name, 1);
      }
      // An output the router does not know is not created here. source_index stays unset, and the
      // label field then looks the input up by name.
      if (output == PESAE_NONE) return;
      char input[PESAE_NAME_SIZE];
      level_name(input, w.source, level);
      w.source_index = create_router_input(port.router_index, input, 1, CM_CREATE_NEW, PESAE_NONE);
      iprframe_output_update(port.port, port.router_index, output, 1, input, PESAE_CTRLBITS, PESAE_TAKE_MS, pesae_driver_take_event);
      // The status just applied already refreshed this output, so a waiting "UDO" for it is not
      // needed.
      if (!w.queue_empty) pesa_new_bus_unqueue(port, output);
      return;
    }
    case 1: {
      MEMIDX input = w.source_index;
      if (input == PESAE_NONE) {
        level_name(name, w.source, level);
        input = get_router_input_index(port.router_index, name, 1);
      }
      if (input != PESAE_NONE)
        set_router_input_label_conditionally(input, w.source, static_cast<WORD>(strlen(w.source)), text, length);
      return;
    }
    default:
      return;  // closes the level
  }
}

// ---- Task states ----

void pesae_go(IPR_PORT& port, WORD state, WORD tx_state) {
  // Sets both states together; handlers that keep their place in the poll cycle write task_state
  // alone.
  pesae_ext(port).task_state = state;
  pesae_ext(port).tx_state = tx_state;
}

// After the frame's part of the reset (ring emptied, reset time counted, main and
// backup switched): drain what is left, then "URD" must be answered "(G)".
void pesae_reset(IPR_PORT& port) {
  // Reads on until a receive reports MSR_NONE, so that leftovers of an earlier exchange are not
  // taken for the answer to "URD".
  PESA_RXINFO info = {};
  while (port.run && pesae_receive(port, PESAE_DRAIN_MS, TRUE, &info, nullptr) != MSR_NONE) {
  }
  if (!port.run) return;
  // From here an early return leaves port.task_state untouched; TSKS_NORMAL is set only after
  // "URD" got a good verdict.
  if (pesa_message_send(port, "URD", nullptr) != COMERR_OK) return;
  if (iprframe_debug()) dbg_printf("(URD) ");
  if (pesae_receive(port, PESAE_RX_MS, FALSE, &info, nullptr) != MSR_OK) return;
  // The connection not in use is reset, so it is fresh for the next switch-over.
  if (port.sock_backup != IPR_SOCKET_NONE && port.sock_backup != port.sock_main)
    TCPIPReset(port.sock_current == port.sock_main ? port.sock_backup : port.sock_main);
  // Refreshes still queued from before the reset are dropped, and polling starts over at the first
  // "UDN".
  pesa_new_bus_clear(port);
  port.task_state = TSKS_NORMAL;
  pesae_go(port, PTS_TX, TXS_UDN);
}

void pesae_state_tx(IPR_PORT& port) {
  PESAE_PORT_STATE& e = pesae_ext(port);
  e.delay_timer = 0;
  // The result is ignored because the call only sets the starting tick. The pause is therefore
  // timed from this step, and the wait for the reply counts towards its 250 ms.
  exec_elapsed_time(&e.delay_timer_gtick);
  // After start-up or a take the cycle begins at its first poll; values between TXS_UDN and
  // TXS_UDO keep their count.
  if (e.tx_state == TXS_PESAE_IDLE || e.tx_state == TXS_IS) e.tx_state = TXS_UDN;
  // Takes come before polls and refreshes. While one is awaited nothing else is sent, and the task
  // goes to wait for the "IS" reply.
  if (pesa_take_check(port, pesae_driver_take_event)) {
    pesae_go(port, PTS_RX, TXS_IS);
    return;
  }
  if (e.tx_state == TXS_UDO) {
    // When the refresh cannot be sent, the task stays in PTS_TX and the next pass polls with "UDN"
    // instead of trying "UDO" again.
    if (udo_send(port))
      e.task_state = PTS_RX;
    else
      e.tx_state = TXS_UDN;
    return;
  }
  if (pesa_message_send(port, "UDN", nullptr) != COMERR_OK) {
    // Neither state changes, so the same poll of the cycle is sent again.
    port.boolSwitchSocket = TRUE;
    return;
  }
  e.task_state = PTS_RX;
}

void pesae_state_rx(IPR_PORT& port) {
  PESAE_PORT_STATE& e = pesae_ext(port);
  PESA_RXINFO info = {};
  PESA_RECEIVE seen = {};
  pesae_receive(port, PESAE_RX_MS, FALSE, &info, &seen);
  if (!seen.complete) {
    // Part of a message that stops coming (or a ring filled without an end): dropped,
    // and the task goes on as for no reply.
    if (!seen.bytes) {
      rb_clear(port.rx_ctrl);
      e.task_state = PTS_RESYNC;
    }
    return;
  }
  // A non-zero mp means that more parts of the reply follow.
  const bool last = info.mp == 0;
  const WORD tx = e.tx_state;
  if (tx >= TXS_UDN && tx < TXS_UDO) {
    if (info.mc == MSC_UDN && !last) return;
    e.task_state = info.mc == MSC_UDN ? PTS_DELAY : PTS_RESYNC;
    // The poll counts whatever the reply was. Values 17 to 24 are the eight polls; the step from
    // 24 gives 25, TXS_UDO, which makes the next transmission a refresh.
    e.tx_state = static_cast<WORD>(tx + 1);
  } else if (tx == TXS_UDO) {
    if (info.mc == MSC_UDO && last)
      pesae_go(port, PTS_DELAY, TXS_UDN);
    else
      e.task_state = PTS_RESYNC;
  } else if (tx == TXS_IS) {
    if (info.mc == MSC_IS && last) {
      // After a good take reply polling resumes without a pause. With another verdict the state
      // stays as it is, and the task keeps listening until a further message or silence moves it
      // on.
      if (info.mr == MSR_OK) pesae_go(port, PTS_TX, TXS_UDN);
      return;
    }
    e.task_state = PTS_RESYNC;
  } else {
    e.task_state = PTS_RESYNC;
  }
}

void pesae_state_delay(IPR_PORT& port) {
  PESAE_PORT_STATE& e = pesae_ext(port);
  // The order sets the priority: a take first, then the refresh of a new output, and only then the
  // rest of the pause.
  if (pesa_take_check(port, pesae_driver_take_event)) {
    pesae_go(port, PTS_RX, TXS_IS);
    return;
  }
  // A start of 0xFFFF means an empty queue. A waiting output cuts the pause short and also skips
  // the polls left in this cycle, since the cycle restarts at TXS_UDN after the "UDO".
  if (port.new_bus_queue.start != 0xFFFF) {
    pesae_go(port, PTS_TX, TXS_UDO);
    return;
  }
  e.delay_timer += exec_elapsed_time(&e.delay_timer_gtick);
  // tx_state was already advanced when the reply came, so only the task state changes here.
  if (e.delay_timer >= PESAE_PAUSE_MS) {
    e.task_state = PTS_TX;
    return;
  }
  // No request is open during the pause, so anything that arrives is out of step. The short 100 ms
  // wait also lets the loop return to the take check several times per pause.
  if (pesae_receive(port, PESAE_DELAY_RX_MS, FALSE, nullptr, nullptr) != MSR_NONE) e.task_state = PTS_RESYNC;
}

void pesae_state_resync(IPR_PORT& port) {
  // Each receive that brings something keeps the task here; a 5000 ms receive must end with
  // MSR_NONE before polling restarts at the first "UDN".
  if (pesae_receive(port, PESAE_RESYNC_MS, FALSE, nullptr, nullptr) == MSR_NONE) pesae_go(port, PTS_TX, TXS_UDN);
}

void pesae_normal(IPR_PORT& port) {
  switch (pesae_ext(port).task_state) {
    case PTS_TX:
      pesae_state_tx(port);
      break;
    case PTS_RX:
      pesae_state_rx(port);
      break;
    case PTS_DELAY:
      pesae_state_delay(port);
      break;
    // Takes PTS_RESYNC and any value that is no sub-state, so an unset state also waits for quiet
    // before sending.
    default:
      pesae_state_resync(port);
      break;
  }
}

// The idle value is turned into TXS_UDN by the first transmit step.
void pesae_rx_start(IPR_PORT& port) { pesae_go(port, PTS_TX, TXS_PESAE_IDLE); }

}  // namespace

// The protocol runs through the reset and normal entries; the line, number, query, poll, take and
// port entries are pesa_no_ functions. Designated initialisers must follow the order in which
// IPR_DRIVER declares its members.
const IPR_DRIVER pesae_driver = {
    .name = "PESA",
    .watchdog_name = "Pesa",
    .model = RM_PESAE,
    .ports = 4,
    .ring_size = 8192,
    .overflow_level = 8192,
    .default_ip_port = PESA_IP_PORT,
    .line_ends = "\x04",
    .crlf_one_end = FALSE,
    .poll_ms = PESAE_PAUSE_MS,
    .response_ms = PESAE_RX_MS,
    .reset_ms = 5000,
    .take_timeout_ms = PESAE_TAKE_MS,
    .led_timeout_ms = 6000,
    .take_event = pesae_driver_take_event,
    .rx_start = pesae_rx_start,
    .rx_line = pesa_no_line,
    .io_number = pesa_no_io_number,
    .query_new = pesa_no_query_new,
    .poll = pesa_no_poll,
    .take = pesa_no_take,
    .set_ports = pesa_no_set_ports,
    .drain_ms = PESAE_DRAIN_MS,
    .outputs_only = TRUE,
    .keeps_response = TRUE,
    .tx_check = nullptr,
    .reset = pesae_reset,
    .normal = pesae_normal,
    .scan = nullptr,
    .io_event = nullptr,
    .inactive = nullptr,
};

IPR_DRIVER_STATE pesae_ports = {.driver = &pesae_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {}, .initialised = FALSE};

BOOL pesae_init() { return iprframe_init(pesae_ports); }

BOOL pesae_setup(LPORT, DWORD device_address1, DWORD device_address2, const char* format, WORD, DEVIDX device_index,
                 BOOL) {
  // The device index serves as the router index, the key by which iprframe_port_of_router later
  // finds the port.
  return iprframe_setup(pesae_ports, device_address1, device_address2, format, static_cast<MEMIDX>(device_index));
}

BOOL pesae_remove(LPORT, DEVIDX device_index, BOOL) {
  return iprframe_remove(pesae_ports, static_cast<MEMIDX>(device_index));
}

BOOL pesae_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  IPR_PORT* p = iprframe_port_of_router(pesae_ports, router_index);
  // A router without a port is reported as fatal before the event is looked at, so this holds for
  // events that would be ignored too.
  if (!p) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (io_event != RIOE_OUTPUT_NEW) return FALSE;
  // Only queues the output; the port task sends the "UDO" from its transmit or delay state.
  pesa_new_bus_queue(*p, io_index);
  if (iprframe_debug() && (debug_output_verbosity & 1)) dbg_printf("\nPESA output %d created ", io_index);
  return TRUE;
}

void pesae_take_event(COMTAKE_EVENT, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                      MEMIDX* input_list) {
  // A take carries exactly one source; calls with no input or with several are ignored.
  if (num_input != 1 || !input_list) return;
  IPR_PORT* p = iprframe_port_of_router(pesae_ports, router_index);
  if (!p) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  char dest[PESAE_NAME_SIZE] = "";
  char level_text[PESAE_NAME_SIZE] = "";
  char source[PESAE_NAME_SIZE] = "";
  char source_level[PESAE_NAME_SIZE] = "";
  // Needs both parts, a name and a level, because the level decides the number of commas. For the
  // source a name is enough, and its own level is not used.
  if (get_router_output_name_and_level(router_index, output_index, dest, sizeof dest, level_text, sizeof level_text,
                                       1) != 2)
    return;
  if (get_router_input_name_and_level(router_index, input_list[0], source, sizeof source, source_level,
                                      sizeof source_level, 1) == 0)
    return;
  if (!dest[0] || !source[0] || !str_numeric(level_text)) return;
  const DWORD level = n_atol(level_text, PESAE_NAME_SIZE);
  // The upper limit also bounds the comma loop below, which does not check the size of data
  // itself; raise it only together with a check of PESA_TX_SIZE.
  if (level == 0 || level > PESAE_LEVEL_MAX) return;
  char data[PESA_TX_SIZE];
  int n = MySnprintf(data, sizeof data, "(%s", dest);
  // Level 3 of D1 fed from S1 becomes "(D1,,,S1)": the source stands in the place of its level.
  for (DWORD l = 0; l < level; ++l) data[n++] = ',';
  MySnprintf(data + n, sizeof data - static_cast<size_t>(n), "%s)", source);
  if (iprframe_debug() && (debug_output_verbosity & 1)) dbg_printf("\nPesaTakeExec opidx=%d ", output_index);
  if (pesa_message_send(*p, "IS", data) != COMERR_OK) p->boolSwitchSocket = TRUE;
  // Starts the wait for the take's reply, 1000 ms counted from the tick stored on the next line.
  p->tx_take_timeout = PESAE_TAKE_MS;
  exec_elapsed_time(&p->take_timer_gtick);
}

void pesae_message_parse(IPR_PORT& port, PESA_RXINFO& info) {
  const IPR_RXBUF& r = port.rx_ctrl;
  pesa_message_check(r, r.get1, r.get2, PESAE_COMMANDS, 4, MSC_UDN, FALSE, info);
  // A message that fails the frame check keeps that verdict, and none of its data is applied.
  if (info.mr != MSR_OK) return;
  switch (info.mc) {
    case MSC_URD:
      info.mr = pesa_urd_verdict(r, info);
      return;
    case MSC_UDN:
    case MSC_UDO:
      if (pesa_nothing_to_apply(r, info)) return;
      // Positions wrap, so a length above the ring size would read the same bytes twice.
      if (info.data_length > r.size) {
        REPORT_ERROR(RPT_WARNING, "Data field specified outside of PESA port buffer. ");
        return;
      }
      info.mr = pesae_status_message_process(port, info.data_pos, info.data_length);
      return;
    case MSC_IS:
      info.mr = pesa_take_verdict(r, info);
      return;
    default:
      info.mr = MSR_UKWN;
      return;
  }
}

RXRESULT pesae_status_message_process(IPR_PORT& port, UINT pos, UINT length) {
  // An output queued while the walk runs is refreshed by its own "UDO" (as if it had
  // been made just after the walk): one look at the queue instead of one per crosspoint.
  PesaeStatusWalk w = {&port, "", "", PESAE_NONE, PESAE_NONE, false, pesa_new_bus_empty(port) != FALSE};
  // Groups are applied while they are walked, so the router may already be updated when the
  // verdict is MSR_RERR.
  if (!pesa_groups_walk(port.rx_ctrl, pos, length, pesae_status_field, &w)) return MSR_NONE;
  return w.status ? MSR_RERR : MSR_OK;
}

BOOL pesae_take_check(IPR_PORT& port) { return pesa_take_check(port, pesae_driver_take_event); }
