// The Datatek D-2800 serial router driver (see datateka.h).
#include "drivers/serialrouter/datateka.h"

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
#include "platform/scan.h"
#include "queue/queueprm.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/exp.h"
#include "tally/variable.h"

// Each record holds one port's exchange with the router and is shared by two threads. On the event
// thread datateka_receive first matches characters against the echo of the command going out and
// frames the rest into rx_buf; the task then parses those messages, asks output control for takes
// and sends the next poll. _tx_state carries the link between the two halves: it remembers which
// request is outstanding, and so which parse program fits the answer. Fields used by both the echo
// handling and the task are guarded by echo_lock.
DATATEK_PORT datateka_port_ctrl[DATATEK_RECORDS];
BYTE datateka_event[DATATEK_EVENT_SIZE];

// Poll periods and the take timeout in milliseconds. They are global, so a parameter string on one
// port changes them for all ports of this driver.
std::atomic<int> datateka_tx_time{500};
std::atomic<int> datateka_str_tx_time{100};
std::atomic<int> datateka_take_timeout{500};
std::atomic<int> datateka_nocomm_tx_time{1000};
std::atomic<BOOL> datateka_rsp_wait{TRUE};
std::atomic<BOOL> datateka_fast_req{TRUE};

namespace {

constexpr BYTE DATATEK_CR = 0x0D;
constexpr BYTE DATATEK_LF = 0x0A;

// Events of this driver beyond the core's numbering.
constexpr WORD DTE_RX_CUT = SRE_COUNT + 0;        // replies cut at the buffer's end
constexpr WORD DTE_ECHO_WRONG = SRE_COUNT + 1;    // commands dropped on a wrong echo
constexpr WORD DTE_PARSE_FAIL = SRE_COUNT + 2;    // replies the program did not accept
constexpr WORD DTE_PARSE_LIMIT = SRE_COUNT + 3;   // parses abandoned at the step limit
constexpr WORD DTE_SILENCE = SRE_COUNT + 4;       // port restarts after silence
constexpr WORD DTE_LATE_REPLY = SRE_COUNT + 5;    // replies dropped for coming after their window

// ---- Parse programs ----

constexpr DWORD message_state_dl[] = {16, 0};
// A parse program is a list of step numbers for run_program, ended by 0. This one takes the answer
// to a single-output request: LF and R, the source digits, then CR LF. The message "\nR012\r\n"
// gives source 12; neither the output nor the level is in it.
constexpr DWORD message_state_qt[] = {1, 3, 16, 0};
// The answer to a change request: LF "R,", a flag, the output, eight level fields (steps 6-13),
// two fields that are skipped, then CR LF. Step 5 leaves this program for message_state_nc when it
// meets a '0' in the flag.
constexpr DWORD message_state_ch[] = {2, 5, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0};
constexpr DWORD message_state_tl[] = {1, 3, 16, 0};
constexpr DWORD message_state_nc[] = {16, 0};

// Both the event thread and the task count here, hence the atomic access. The counters are single
// bytes and wrap from 255 to 0.
void datatek_count(WORD event) { std::atomic_ref<BYTE>(datateka_event[event]).fetch_add(1, std::memory_order_relaxed); }

DATATEK_PORT& datatek(SRCORE_PORT& p) { return datateka_port_ctrl[p.index]; }
DATATEK_PORT* datatek_record(LPORT lport) {
  SRCORE_PORT* p = srcore_port(datateka_state, lport);
  return p ? &datatek(*p) : nullptr;
}
// Nominal times go through serialrouter_ms before they are used; compare a timer only with a value
// converted the same way.
int datatek_ms(int nominal) { return static_cast<int>(serialrouter_ms(static_cast<DWORD>(nominal))); }
BOOL datatek_verbose() { return (debug_output_verbosity & 1) ? TRUE : FALSE; }

// "\nDTK[%d] TX(n): " and the bytes: printable as themselves, others as "[%02x]".
void datatek_debug_dump(LPORT lport, const char* what, const BYTE* bytes, int n) {
  dbg_printf("\nDTK[%d] %s(%d): ", lport, what, n);
  char text[1100];
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    const BYTE c = bytes[i];
    // The space counts as unprintable here, so it shows as "[20]" and cannot be overlooked in the
    // trace.
    if (c > 0x20 && c < 0x7F)
      text[at++] = static_cast<char>(c);
    else
      at += static_cast<size_t>(MySnprintf(text + at, sizeof text - at, "[%02x]", c));
    // The longest piece added is four characters plus the terminator, so flushing with six bytes
    // left keeps the next one inside the buffer. The last byte flushes whatever remains.
    if (at + 6 >= sizeof text || i + 1 == n) {
      text[at] = '\0';
      dbg_printf("%s", text);
      at = 0;
    }
  }
}

// ---- Receive (event thread) ----

void frame(DATATEK_PORT& p, BYTE c) {
  if (p._rx_state == RXS_IDLE) {
    // Between messages only CR or LF opens a new one; other bytes are dropped, so the framing
    // finds its place again after noise.
    if (c != DATATEK_CR && c != DATATEK_LF) return;
    p._rx_old_put = p._rx_put1;
    // _rx_put1 is the slot being filled, _rx_put2 the last complete one and _rx_get the last one
    // the task took. One slot always stays unused: if the writer could step onto _rx_get, a full
    // ring would look like an empty one and the message being parsed would be overwritten.
    p._rx_put1 = (p._rx_put1 + 1) % DATATEK_RX_SLOTS;
    if (p._rx_put1 == p._rx_get.load()) {
      p._rx_put1 = p._rx_old_put;  // four messages wait: this one is dropped
      srcore_count(datateka_state, SRE_RX_RING_FULL);
      return;
    }
    p._rx_upcount = 0;
    p._rx_cut = FALSE;
    p._rx_state = RXS_DATA;
    // The opening CR or LF is stored too, because the parse programs check for it.
    p.rx_buf[p._rx_put1].buffer[p._rx_upcount++] = c;
    return;
  }
  DATATEK_RXBUFFER& b = p.rx_buf[p._rx_put1];
  if (p._rx_upcount < DATATEK_BUFFER_SIZE) {
    b.buffer[p._rx_upcount++] = c;
  } else if (!p._rx_cut) {
    // A reply longer than its buffer is cut here; the rest up to its LF is dropped.
    p._rx_cut = TRUE;
    datatek_count(DTE_RX_CUT);
  }
  // An LF that opened the message has already returned above, so this is the closing one.
  // "\nR012\r\n" is therefore one message of seven bytes, and "\r\n" one of two.
  if (c != DATATEK_LF) return;
  b.bytecount = static_cast<int16_t>(p._rx_upcount);
  // Publish the slot only after its bytes and length are written: once _rx_put2 moves, the task
  // may read it.
  p._rx_put2 = p._rx_put1;
  p._rx_state = RXS_IDLE;
  srcore_count(datateka_state, SRE_RX_REPLY);
  exec_mailbox_post(MAILBOX_DATA{}, &p.core.rx_rdy);
}

BOOL datatek_rx_char(SRCORE_PORT& core, BYTE c) {
  datateka_receive(datatek(core), c);
  return TRUE;
}

// Puts the record back to a fresh start for the router being set up. The two output queues are not
// touched here; datatek_remove_extra has to have emptied them.
void datatek_setup_extra(SRCORE_PORT& core, WORD) {
  DATATEK_PORT& p = datatek(core);
  p._rx_get = 0;
  p._rx_put1 = 0;
  p._rx_put2 = 0;
  p._rx_old_put = 0;
  p._rx_upcount = 0;
  p._rx_state = RXS_IDLE;
  p._rx_timeout = 0;
  p._rx_cut = FALSE;
  p.startup_state = STARTUP_IDLE;
  p._tx_state = TXS_IDLE;
  p._tx_cycle = 0;
  p._tx_take_timeout = 0;
  p._tx_timer = 0;
  p._tx_gtick = 0;
  p.requested_dest = p.requested_level = -1;
  // Makes the next request pass drop the old exchange state and begin from TXS_DEL.
  p.reset = TRUE;
  {
    // The echo fields are changed by the event thread under this lock, so even their reset must
    // hold it.
    std::lock_guard<std::mutex> hold(p.echo_lock);
    p._tx_upcount = p._tx_dncount = 0;
    p.tx_bytecount = 0;
    p._rsp_awaited = FALSE;
    p._rsp_tick = 0;
    p._rx_late = FALSE;
  }
  comm_paramset_register(core.logical_port, datateka_paramset_fnc);
}

void queues_drain(DATATEK_PORT& p) {
  srcore_io_event_clear(p.init_fnc_queue);
  std::lock_guard<std::mutex> hold(p.cs_new_bus);
  WORD object = 0;
  // 0xFFFF marks an empty queue. A failed unqueue must end the loop, since the start index might
  // then never change.
  while (p.new_bus_queue.start != 0xFFFF)
    if (!_unqueue(&object, p.new_bus_queue.start, &p.new_bus_queue.start, &p.new_bus_queue.end, __FILE__, __LINE__))
      break;
}

void datatek_remove_extra(SRCORE_PORT& core) {
  // Parameter callbacks stop first, then the queued outputs go. Left in place, output indexes of
  // the removed router would be asked for on behalf of the next router using this record.
  comm_paramset_unregister(core.logical_port);
  queues_drain(datatek(core));
}

// A function rather than a constant in the table, so that the two expression settings are read
// when the stack size is asked for.
DWORD datatek_task_stack() { return static_cast<DWORD>(expression_handler_stack) * expression_complexity + 4000; }

// The hooks for parsing, polling and takes are null because datateka_task does that work itself;
// what the core passes on from the line is single characters, through rx_char.
const SRCORE_DRIVER datatek_driver = {
    .tag = "DTK",
    .multiple_warning = "attempt to assign multiple datateka routers on one port",
    .remove_warning = nullptr,
    .no_dest_text = "No dest defined on DATATEK port",
    .no_dest_level = RPT_INFO,
    .non_numeric_text = "datateka bus non-numeric or missing level",
    .watchdog_name = "datateka",
    .default_format = "9600/8/n/2",
    .records = DATATEK_RECORDS,
    .led_model = RM_DATATEKA,
    .lock_model = RM_DATATEKA,
    .ctrl_list = TRUE,
    .wait_config = TRUE,
    .task = datateka_task,
    .stack_size = datatek_task_stack,
    .interrupt = datateka_interrupt,
    .rx_char = datatek_rx_char,
    .rx_complete = nullptr,
    .tx_started = nullptr,
    .parse = nullptr,
    .status_update = nullptr,
    .poll_request = nullptr,
    .take_command = nullptr,
    .setup_extra = datatek_setup_extra,
    .remove_extra = datatek_remove_extra,
};

// ---- Crosspoints ----

// One crosspoint to router output control; an output the router lacks is ignored.
void datatek_status_update2(DATATEK_PORT& p, int output, int input, int level_index) {
  SRCORE_PORT& core = p.core;
  char output_name[SRCORE_NAME_SIZE];
  char input_name[SRCORE_NAME_SIZE];
  const WORD level = static_cast<WORD>(level_index + 1);
  srcore_device_name(output_name, sizeof output_name, static_cast<WORD>(output), level);
  srcore_device_name(input_name, sizeof input_name, static_cast<WORD>(input), level);
  // The wire counts levels from 0, device names from 1: level_index 0 is looked up as level 1.
  const MEMIDX o = get_router_output_index(core.device_index, output_name, 1);
  const BOOL trace = srcore_debug_port(core.logical_port) && datatek_verbose();
  // Returning before the input is created keeps a crosspoint of an unknown output from adding
  // inputs to the router.
  if (o == SRCORE_NONE) {
    if (trace) dbg_printf("\nDTK[%d] rtrupd2: %s-%s (o/p not found)", core.logical_port, output_name, input_name);
    return;
  }
  create_router_input(core.device_index, input_name, 1, CM_CREATE_NEW, 0);
  srcore_count(datateka_state, SRE_XPT);
  // The update is handed the take callback, so a take may be sent from inside this call.
  srcore_output_update(core.logical_port, core.device_index, o, 1, input_name, DATATEK_TAKE_MODE,
                       static_cast<long>(datatek_ms(datateka_take_timeout)), datateka_take_event);
  if (trace) dbg_printf("\nDTK[%d] rtrupd2: %s-%s (updated)", core.logical_port, output_name, input_name);
}

void datatek_led(DATATEK_PORT& p) {
  if (p.core.comled_handle < COMLED_HANDLES) comled_update(p.core.comled_handle, DATATEK_LED_MS);
}

// ---- Requests ----

// The output's number and level (cache or name); FALSE with the warning when it has none.
BOOL datatek_output_number_and_level(DATATEK_PORT& p, MEMIDX output, WORD* number, WORD* level) {
  if (srcore_output_number_and_level(datateka_state, p.core, output, number, level)) return TRUE;
  if (srcore_debug_port(p.core.logical_port)) dbg_printf("\ndatateka format error: opidx=%d ", output);
  return FALSE;
}

void datatek_status_request(DATATEK_PORT& p, MEMIDX output) {
  WORD number = 0;
  WORD level = 0;
  if (!datatek_output_number_and_level(p, output, &number, &level)) return;
  // Levels 1-8 go out as digits 0-7. A name without a level is reported and then asked for as
  // digit 0; a level above 8 is not asked for at all.
  int index = level - 1;
  if (level == 0) {
    REPORT_ERROR(RPT_WARNING, "invalid level");
    index = 0;
  }
  if (index > 7) return;
  // The answer carries just a source, so the level and output asked for are kept here for the
  // parser.
  p.requested_level = static_cast<int16_t>(index);
  p.requested_dest = static_cast<int16_t>(number);
  char command[24];
  // Output 5 on level 2 gives "T0051\r".
  const int n = MySnprintf(command, sizeof command, "T%03d%d\r", number, index);
  datateka_tx_write(p.core.logical_port, command, n);
}

// The next output of the start-up scan, or of the round-robin once it is done.
MEMIDX datatek_next_refresh_bus(DATATEK_PORT& p) {
  SRCORE_PORT& core = p.core;
  if (core.oplist_handle >= SRCORE_LIST_NONE) return SRCORE_NONE;
  switch (p.startup_state) {
    case STARTUP_IDLE: {
      // TRUE starts the scan at the head of the list, FALSE below carries it on. A router with no
      // outputs counts as scanned at once.
      const MEMIDX o = router_output_list_scan(core.oplist_handle, core.device_index, TRUE);
      p.startup_state = o == SRCORE_NONE ? STARTUP_DONE : STARTUP_IN_PROGRESS;
      return o;
    }
    case STARTUP_IN_PROGRESS: {
      const MEMIDX o = router_output_list_scan(core.oplist_handle, core.device_index, FALSE);
      if (o != SRCORE_NONE) return o;
      p.startup_state = STARTUP_DONE;
      if (srcore_debug_port(core.logical_port)) dbg_printf("\nAll Datatek buses refreshed after startup ");
      // The pass that finds the scan finished goes straight on to the round-robin, so its poll is
      // not lost.
      return router_output_next(core.oplist_handle, core.device_index);
    }
    default:
      return router_output_next(core.oplist_handle, core.device_index);
  }
}

// ---- Parsing ----

struct Parse {
  // -1 means the field was not in the message, which keeps it apart from a real 0.
  int source = -1;
  int dest = -1;
  int flag = -1;
  int term = -1;
  int levels[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

bool datatek_is_digit(BYTE c) { return c >= '0' && c <= '9'; }
// value × 10 + digit from the first digit; a number beyond 16 bits fails the parse.
bool add_digit(int* value, BYTE c) {
  // A value of -1 counts as 0, so "12" runs -1, 1, 12. The largest number accepted is 32767; at
  // 32768 the digit is refused and the value stays as it was. Accepted numbers therefore fit the
  // 16-bit request fields.
  const int v = (*value < 0 ? 0 : *value) * 10 + (c - '0');
  if (v > 0x7FFF) return false;
  *value = v;
  return true;
}

// Runs the program over the message; FALSE when it did not accept it.
BOOL run_program(const DATATEK_PORT& p, const DWORD* program, const BYTE* m, int n, Parse* r) {
  // i is the position in the message, pc the position in the program. A step that reads a number
  // stays on the same pc for one digit per round and moves on at its separator.
  int i = 0;
  int pc = 0;
  for (int steps = 0;; ++steps) {
    if (steps >= DATATEK_PARSE_STEPS) {
      REPORT_ERROR(RPT_SOFTWARE, "datateka reply parse limit");
      datatek_count(DTE_PARSE_LIMIT);
      return FALSE;
    }
    const DWORD op = program[pc];
    // Reaching the 0 accepts the message; bytes after that point are not looked at. A message that
    // ends before its program does is refused by the next test.
    if (op == 0) return TRUE;
    if (i >= n) return FALSE;
    const BYTE c = m[i];
    switch (op) {
      case 1:
        if (c != DATATEK_LF || i + 1 >= n || m[i + 1] != 'R') return FALSE;
        i += 2;
        ++pc;
        break;
      case 2:
        if (c != DATATEK_LF || i + 2 >= n || m[i + 1] != 'R' || m[i + 2] != ',') return FALSE;
        i += 3;
        ++pc;
        break;
      case 3:
        if (datatek_is_digit(c)) {
          if (!add_digit(&r->source, c)) return FALSE;
          ++i;
        } else if (c == DATATEK_CR) {
          // The answer does not name its level, so it can be stored only while a request is
          // remembered. With requested_level 1, "012" ends up in levels[1].
          if (p.requested_level < 0 || p.requested_level > 7) return FALSE;
          r->levels[p.requested_level] = r->source;
          r->source = -1;
          // The CR is left unread, because step 16 checks it together with the LF.
          ++pc;
        } else {
          return FALSE;
        }
        break;
      case 4:
        if (datatek_is_digit(c)) {
          if (!add_digit(&r->dest, c)) return FALSE;
        } else if (c == ',') {
          ++pc;
        } else {
          return FALSE;
        }
        ++i;
        break;
      case 5:
        if (c == ',') {
          ++pc;
        } else if (c == '0') {
          // Flag 0 means the answer holds no crosspoint, so the short program takes over. The
          // increment after this chain steps past the '0', and the new program starts on the CR:
          // "\nR,0\r\n" is accepted with flag 0.
          r->flag = 0;
          program = message_state_nc;
          pc = 0;
        } else if (datatek_is_digit(c)) {
          if (!add_digit(&r->flag, c)) return FALSE;
        } else {
          return FALSE;
        }
        ++i;
        break;
      case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13:
        if (datatek_is_digit(c)) {
          // Steps 6-13 fill levels[0] to levels[7]. At step 7 the field "012," sets levels[1] to
          // 12.
          if (!add_digit(&r->source, c)) return FALSE;
          ++i;
        } else if ((c == 'M' || c == 'm') && i + 1 < n && m[i + 1] >= '0' && m[i + 1] <= '3') {
          // A mark of M and a digit 0-3 may stand in a level field; both characters are passed
          // over and do not become part of the source.
          i += 2;
        } else if (c == ',') {
          // An empty field stores -1 and is later skipped. The source must be cleared here, or the
          // next field would add its digits to this number.
          r->levels[op - 6] = r->source;
          r->source = -1;
          ++pc;
          ++i;
        } else {
          return FALSE;
        }
        break;
      case 14: case 15:
        if (datatek_is_digit(c)) {
          ++i;
        } else if (c == ',') {
          ++pc;
          ++i;
        } else if (c == DATATEK_CR) {
          // A CR in place of these two fields moves on without being read, so a message may end
          // before either of them and step 16 still finds its CR.
          ++pc;
        } else {
          return FALSE;
        }
        break;
      case 16:
        // Both characters are needed, so a reply cut at the buffer's end before its CR LF is not
        // accepted.
        if (c != DATATEK_CR || i + 1 >= n || m[i + 1] != DATATEK_LF) return FALSE;
        r->term = 1;
        i += 2;
        ++pc;
        break;
      default:
        return FALSE;
    }
  }
}

// ---- Transmit ----

// Sends the character awaited next (echo_lock held, a character waiting).
void send_awaited(DATATEK_PORT& p) { AsyncSendChar(p.core.logical_port, p.tx_buf[p._tx_upcount]); }

// FALSE while a new command would meet the router's traffic (echo_lock held): a command
// still waits for its echo, or its reply is due (from its last echo until a message is
// parsed, for the reply window at most). A command started after the last echo but
// before the reply would have the reply's LF taken for its first echo (the command is
// dropped half-sent, a take with it), or the reply, framed but not parsed yet, would be
// parsed as the answer to the new request (a crosspoint of the wrong output).
bool line_free(DATATEK_PORT& p) {
  if (p._tx_dncount > 0 || p._rx_late) return false;
  if (!p._rsp_awaited) return true;
  // Once the window is over the reply may still arrive. If no command has been started by then, it
  // is framed as usual; if one has, datateka_receive recognises the LF ahead of the first echo and
  // drops the reply.
  if (exec_timer_tick() - p._rsp_tick < serialrouter_ms(DATATEK_REPLY_WAIT_MS)) return false;
  p._rsp_awaited = FALSE;  // not answered: the line is free again
  return true;
}

}  // namespace

SRCORE_STATE datateka_state = {.driver = &datatek_driver, .ports = {}, .freelist = {}, .top = 0,
                               .by_logical_port = {}, .events = datateka_event, .pool_lock = {}};

// ---- Driver-table operations ----

BOOL datateka_init() {
  for (WORD i = 0; i < DATATEK_RECORDS; ++i) {
    DATATEK_PORT& p = datateka_port_ctrl[i];
    datateka_state.ports[i] = &p.core;
    p.startup_state = STARTUP_IDLE;
    p._tx_state = TXS_IDLE;
    p.requested_dest = p.requested_level = -1;
    p.reset = TRUE;
    // 0xFFFF in both ends is an empty queue.
    p.new_bus_queue = QUEUE_START{0xFFFF, 0xFFFF};
    p.init_fnc_queue = QUEUE_START{0xFFFF, 0xFFFF};
    p._rx_get = 0;
    p._rx_put1 = 0;
    p._rx_put2 = 0;
    p._rx_old_put = p._rx_upcount = p._rx_timeout = 0;
    p._rx_state = RXS_IDLE;
    p._tx_cycle = p._tx_take_timeout = p._tx_timer = p._wait_timer = 0;
    p._tx_gtick = 0;
    {
      std::lock_guard<std::mutex> hold(p.echo_lock);
      p._tx_upcount = p._tx_dncount = 0;
      p.tx_bytecount = 0;
      p._rsp_awaited = FALSE;
      p._rsp_tick = 0;
      p._rx_late = FALSE;
      memset(p.tx_buf, 0, sizeof p.tx_buf);
    }
    memset(p.rx_buf, 0, sizeof p.rx_buf);
  }
  // Called last, when the state already points to all the records.
  return srcore_init(datateka_state);
}

BOOL datateka_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return srcore_setup(datateka_state, lport, format, RM_DATATEKA, device_index, first_device);
}

BOOL datateka_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  return srcore_remove(datateka_state, lport, device_index, last_device);
}

BOOL datateka_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  SRCORE_PORT* core = srcore_port_of_router(datateka_state, router_index);
  // A router this driver does not serve is no error; the call succeeds with nothing done.
  if (!core) return TRUE;
  if (io_event != 1) return FALSE;
  // Nothing is sent from the caller's thread. The task moves the output to new_bus_queue and asks
  // for its status when the line is free.
  srcore_io_event_queue(datatek(*core).init_fnc_queue, physical_port, router_index, io_index, io_event);
  return TRUE;
}

// ---- Events ----

void datateka_interrupt(WORD lport, WORD type, void*) { srcore_interrupt(datateka_state, lport, type); }

void datateka_receive(DATATEK_PORT& p, BYTE c) {
  {
    std::lock_guard<std::mutex> hold(p.echo_lock);
    // The LF that set _rx_late opened the reply, so the next LF closes it. The waiting command is
    // left untouched, and its first echo is then matched as usual.
    if (p._rx_late) {
      // The rest of a late reply, up to its LF.
      if (c == DATATEK_LF) p._rx_late = FALSE;
      return;
    }
    // The command goes out one character at a time, each sent when the one before has come back.
    // For "C\r" the count starts at 2: the echo of 'C' leaves 1 and sends the CR, and the echo of
    // the CR leaves 0 and starts the wait for the reply.
    if (p._tx_dncount > 0) {
      if (c == p.tx_buf[p._tx_upcount]) {
        ++p._tx_upcount;
        if (--p._tx_dncount > 0) {
          send_awaited(p);
        } else {
          // The command is out whole: its reply is due.
          p._tx_upcount = 0;
          p.tx_bytecount = 0;
          p._rsp_awaited = TRUE;
          p._rsp_tick = exec_timer_tick();
        }
      } else if (c == DATATEK_LF && p._tx_upcount == 0 && p._rx_state == RXS_IDLE) {
        // A reply's LF in front of the first echo: the command before was answered after
        // its reply window, once this command had gone out. The router echoes this one
        // after its reply; the reply answers a request no longer asked and is dropped
        // whole, not parsed for this command nor taken for a wrong echo (which would drop
        // this command, a take with it).
        p._rx_late = TRUE;
        datatek_count(DTE_LATE_REPLY);
      } else {
        // A wrong echo drops the rest of what waits and restarts the exchange; a command
        // that did not go out whole gets no reply.
        p.tx_bytecount = 0;
        p._tx_dncount = 0;
        p._tx_upcount = 0;
        p._rsp_awaited = FALSE;
        p.reset = TRUE;
        datatek_count(DTE_ECHO_WRONG);
      }
      return;
    }
  }
  // Reached only when no echo is awaited, so echoed characters never get into a message. The echo
  // lock has been released by now.
  frame(p, c);
}

BOOL datateka_tx_write(LPORT lport, const char* bytes, int n) {
  if (n <= 0) return FALSE;
  if (n > DATATEK_WRITE_MAX) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  DATATEK_PORT* found = datatek_record(lport);
  if (!found) {
    std_printf("\nDTK[%d] tx_write failed: port not set up", lport);
    return FALSE;
  }
  DATATEK_PORT& p = *found;
  {
    std::lock_guard<std::mutex> hold(p.echo_lock);
    // The end of what is already waiting. With two characters of "T0050\r" echoed, _tx_upcount is
    // 2 and _tx_dncount 4, so a new command is placed at 6. An idle line gives 0.
    const int at = p._tx_upcount + p._tx_dncount;
    // A command that does not fit is refused whole, since half a command would upset the exchange
    // with the router.
    if (at + n > DATATEK_BUFFER_SIZE) {
      srcore_count(datateka_state, SRE_TX_RING_FULL);
      return FALSE;
    }
    memcpy(p.tx_buf + at, bytes, static_cast<size_t>(n));
    p.tx_bytecount = static_cast<int16_t>(at + n);
    // An idle line needs its first character sent from here; after that the echoes drive the rest.
    // A command added behind another needs no start. The count is set before sending and under the
    // lock, so a quick echo is recognised as one.
    if (p._tx_dncount == 0) {
      p._tx_upcount = 0;
      // The poll period runs from the start of the last command, takes included.
      p._tx_timer = 0;
      p._tx_dncount = n;
      srcore_count(datateka_state, SRE_TX_START);
      send_awaited(p);
    } else {
      p._tx_dncount += n;
    }
    srcore_count(datateka_state, SRE_TX_QUEUED);
  }
  if (srcore_debug_port(lport)) datatek_debug_dump(lport, "TX", reinterpret_cast<const BYTE*>(bytes), n);
  return TRUE;
}

// ---- Task ----

DWORD datateka_task(void* ptr) {
  // The argument is the logical port number itself, not an address.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  DATATEK_PORT* found = lport < SRCORE_LPORTS ? datatek_record(lport) : nullptr;
  if (!found) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  DATATEK_PORT& p = *found;
  _cfg_setup_wait(__FILE__, __LINE__);
  // The wait for the outputs to be defined: one sleep, cut short only by the end of
  // the task.
  if (srcore_debug_port(lport) && datatek_verbose()) dbg_printf("\nDTK[%d] wait for defined outputs ", lport);
  p._wait_timer = 0;
  if (!srcore_sleep(p.core, datatek_ms(DATATEK_OUTPUT_WAIT_MS))) return 0;
  {
    LOCKW_LOGICAL_PORT(RM_DATATEKA, lport);
    p.reset = TRUE;
    p._tx_gtick = 0;
    // Sets the starting point for the poll timer. The result is dropped so that the time before
    // this moment does not count towards the first poll.
    exec_elapsed_time(&p._tx_gtick);
    p._tx_timer = 0;
    p.startup_state = STARTUP_IDLE;
    p._tx_state = TXS_IDLE;
    UNLOCKW_LOGICAL_PORT(RM_DATATEKA, lport);
  }
  glbvar_printf("DATATEK-TXTIME", "%d mS", datateka_tx_time.load());
  // Starts at the full period so that the parameters are read on the first pass.
  LONG param_elapsed = datatek_ms(DATATEK_PARAM_READ_MS);
  do {
    LONG waited = 0;
    // A framed message ends the wait early. The time spent here drives the take timeout, the
    // silence check and the parameter reading.
    exec_mailbox_pend2(nullptr, &p.core.rx_rdy, serialrouter_ms(SRCORE_TASK_WAIT_MS), &waited);
    // One Router I/O event.
    DWORD entry[4] = {};
    // entry[2] is the output index and entry[3] the event, in the order datateka_init_fnc queued
    // them. At most one event is moved per pass.
    if (srcore_io_event_unqueue(p.init_fnc_queue, entry) && entry[3] == 1) {
      const MEMIDX output = static_cast<MEMIDX>(entry[2]);
      std::lock_guard<std::mutex> hold(p.cs_new_bus);
      _queue_after(output, p.new_bus_queue.end, &p.new_bus_queue.start, &p.new_bus_queue.end, __FILE__, __LINE__);
    }
    // The order matters: a parsed reply frees the line, takes get the first chance to use it, and
    // the poll comes last.
    datateka_message_check(p, waited);
    datateka_take_check(p, waited);
    datateka_request_check(p);
    param_elapsed += waited;
    if (param_elapsed >= datatek_ms(DATATEK_PARAM_READ_MS)) {
      param_elapsed = 0;
      // A null string makes the function fetch the port's parameters itself.
      datateka_paramset_fnc(lport, nullptr);
    }
  } while (!exec_task_return(p.core.main_task_no));
  return 0;
}

void datateka_message_check(DATATEK_PORT& p, LONG elapsed) {
  const LPORT lport = p.core.logical_port;
  LOCKW_LOGICAL_PORT(RM_DATATEKA, lport);
  while (p._rx_get.load() != p._rx_put2.load()) {
    // A received message ends the silence, whether or not it can be parsed.
    p._rx_timeout = 0;
    const int slot = (p._rx_get.load() + 1) % DATATEK_RX_SLOTS;
    // Moving _rx_get onto the slot before parsing protects it, because frame never steps onto
    // _rx_get. The slot read before this one becomes free at the same time.
    p._rx_get = slot;
    const DATATEK_RXBUFFER& b = p.rx_buf[slot];
    const int n = b.bytecount < 0 ? 0 : b.bytecount;
    if (srcore_debug_port(lport)) datatek_debug_dump(lport, "RX", b.buffer, n);
    {
      // The router answered: the line is free once this pass has parsed it.
      std::lock_guard<std::mutex> hold(p.echo_lock);
      p._rsp_awaited = FALSE;
    }
    datateka_parse(p, b.buffer, n);
  }
  const int silence = datatek_ms(DATATEK_SILENCE_MS);
  p._rx_timeout += static_cast<int>(elapsed);
  // The count is held at the limit, so this restart repeats on each pass until a message arrives.
  // request_check uses the same limit to change to the slower no-communication period.
  if (p._rx_timeout >= silence) {
    // Nothing heard: the scan starts again and the exchange restarts.
    p.startup_state = STARTUP_IN_PROGRESS;
    p.reset = TRUE;
    p._rx_timeout = silence;
    datatek_count(DTE_SILENCE);
    // A command stuck without its echo would hold the line for good; clearing the counts lets the
    // next poll start a new exchange.
    std::lock_guard<std::mutex> hold(p.echo_lock);
    p._tx_dncount = 0;
    p._tx_upcount = 0;
    p.tx_bytecount = 0;
    p._rsp_awaited = FALSE;
    p._rx_late = FALSE;
  }
  UNLOCKW_LOGICAL_PORT(RM_DATATEKA, lport);
}

void datateka_parse(DATATEK_PORT& p, const BYTE* m, int n) {
  // The messages do not say what they answer, so the outstanding request chooses the program.
  const DWORD* program = nullptr;
  switch (p._tx_state) {
    case TXS_DEL:
      program = message_state_dl;
      break;
    case TXS_QTRQ:
      program = message_state_qt;
      break;
    case TXS_CHRQ:
      program = message_state_ch;
      break;
    case TXS_FDSRQ:
    case TXS_BDSRQ:
      program = message_state_tl;
      break;
    default:
      return;  // no request outstanding: dropped
  }
  Parse r;
  // A refused message leaves _tx_state alone, so a following message can still answer the request.
  if (!run_program(p, program, m, n, &r)) {
    datatek_count(DTE_PARSE_FAIL);
    return;
  }
  if (p._tx_state == TXS_DEL) {
    bool any_source = r.source >= 0;
    for (int s : r.levels) any_source = any_source || s >= 0;
    // In this state a bare CR LF ends the clean-up and makes the exchange idle again.
    if (r.term >= 0 && !any_source && r.dest < 0) p._tx_state = TXS_IDLE;
    return;
  }
  // Single-output answers lack the output number. After "T0050\r" the reply "\nR012\r\n" gives
  // levels[0] = 12, and the output 5 comes from here.
  if (r.dest < 0 && p.requested_dest >= 0) r.dest = p.requested_dest;
  bool updated = false;
  if (r.dest >= 0) {
    for (int level = 0; level < 8; ++level) {
      if (r.levels[level] < 0) continue;
      datatek_status_update2(p, r.dest, r.levels[level], level);
      datatek_led(p);
      // The request is used up, so a later message without an output number cannot be credited to
      // it.
      p.requested_dest = -1;
      p.requested_level = -1;
      updated = true;
    }
  }
  // An accepted answer without a source goes to the clean-up state instead of idle.
  if (p._tx_state != TXS_CHRQ) {
    p._tx_state = updated ? static_cast<int>(TXS_IDLE) : static_cast<int>(TXS_DEL);
  } else if (r.flag < 0) {
    p._tx_state = TXS_DEL;
  } else {
    // Flag 0 lights the LED as well: no change is still a sign that the router answers.
    datatek_led(p);
    p._tx_state = TXS_IDLE;
  }
}

void datateka_request_check(DATATEK_PORT& p) {
  // While a take's time runs, polls are held back so that they do not replace the request state
  // the take's reply needs.
  if (p._tx_take_timeout > 0) return;
  int period = datatek_ms(p.startup_state == STARTUP_DONE ? datateka_tx_time.load() : datateka_str_tx_time.load());
  // After silence this period overrides the other two, whatever the start-up state.
  if (p._rx_timeout >= datatek_ms(DATATEK_SILENCE_MS)) period = datatek_ms(datateka_nocomm_tx_time.load());
  {
    std::lock_guard<std::mutex> hold(p.echo_lock);  // _tx_timer is also reset by a write
    p._tx_timer += static_cast<int>(exec_elapsed_time(&p._tx_gtick));
    if (p._tx_timer < period) return;
    // A command still waiting for its echo or its reply holds the next poll back: sent
    // before the reply, the poll would meet it (see line_free).
    if (!line_free(p)) return;
    // Cleared only once the line is free. Until then the timer stays past its period, and the poll
    // goes out on the first pass that finds the line free.
    p._tx_timer = 0;
  }
  const LPORT lport = p.core.logical_port;
  LOCKW_LOGICAL_PORT(RM_DATATEKA, lport);
  // The event thread sets reset on a wrong echo; the exchange reads and clears it in one step, so
  // a request made at the same moment is not lost.
  if (p.reset.exchange(FALSE)) p._tx_state = TXS_DEL;
  WORD output = SRCORE_NONE;
  {
    std::lock_guard<std::mutex> hold(p.cs_new_bus);
    if (p.new_bus_queue.start != 0xFFFF &&
        !_unqueue(&output, p.new_bus_queue.start, &p.new_bus_queue.start, &p.new_bus_queue.end, __FILE__, __LINE__))
      output = SRCORE_NONE;
  }
  // Newly defined outputs come first, then the start-up scan, then the regular cycle.
  if (output != SRCORE_NONE) {
    if (srcore_debug_port(lport) && datatek_verbose()) {
      WORD number = 0;
      WORD level = 0;
      if (get_router_numeric_output_and_level(p.core.device_index, output, 1, &number, &level))
        dbg_printf("\ndatateka new bus request %03d[%d] ", number, level);
    }
    datatek_status_request(p, output);
    p._tx_state = TXS_FDSRQ;
  } else if (p.startup_state != STARTUP_DONE) {
    const MEMIDX o = datatek_next_refresh_bus(p);
    if (o != SRCORE_NONE) {
      datatek_status_request(p, o);
      p._tx_state = TXS_FDSRQ;
    }
  } else {
    const int n = p._tx_cycle++;
    // One poll in eight reads an output directly, the other seven ask for changes. At the default
    // 500 ms one output is read again about every 4 s, so 100 outputs take around 400 s.
    if (n % 8 == 0) {
      const MEMIDX o = datatek_next_refresh_bus(p);
      if (o != SRCORE_NONE) {
        datatek_status_request(p, o);
        p._tx_state = TXS_BDSRQ;
      }
    } else {
      datateka_tx_write(lport, "C\r", 2);
      p._tx_state = TXS_CHRQ;
    }
  }
  UNLOCKW_LOGICAL_PORT(RM_DATATEKA, lport);
}

// ---- Takes ----

BOOL datateka_take_check(DATATEK_PORT& p, LONG elapsed) {
  // The count runs on elapsed time alone. On the pass where it reaches zero the code goes on, so
  // the next take need not wait another pass.
  if (p._tx_take_timeout > 0) {
    p._tx_take_timeout -= static_cast<int>(elapsed);
    if (p._tx_take_timeout <= 0) {
      p._tx_take_timeout = 0;
      if (srcore_debug_port(p.core.logical_port)) dbg_printf("\nDTK[%d] take timeout", p.core.logical_port);
    } else {
      return FALSE;
    }
  }
  SRCORE_PORT& core = p.core;
  if (core.ctrl_oplist_handle >= SRCORE_LIST_NONE) return FALSE;
  {
    // A take asked for now would go out into the reply to the poll before it (or queue
    // behind a poll still echoing and then meet its reply) and be dropped half-sent:
    // output control is asked again on a pass with the line free.
    std::lock_guard<std::mutex> hold(p.echo_lock);
    if (!line_free(p)) return FALSE;
  }
  BOOL first = TRUE;
  for (MEMIDX o = router_ctrl_output_next(core.ctrl_oplist_handle, core.device_index, first); o != SRCORE_NONE;
       o = router_ctrl_output_next(core.ctrl_oplist_handle, core.device_index, first)) {
    first = FALSE;
    srcore_output_update(core.logical_port, core.device_index, o, 0, nullptr, DATATEK_TAKE_MODE,
                         static_cast<long>(datatek_ms(datateka_take_timeout)), datateka_take_event);
    // A positive timeout shows that the callback has just sent a take. The loop stops there,
    // because the line can carry one command at a time; other outputs get their turn after the
    // timeout.
    if (p._tx_take_timeout > 0) return TRUE;
  }
  return FALSE;
}

void datateka_take_event(COMTAKE_EVENT event, WORD lport, MEMIDX router, MEMIDX output, WORD count_in,
                         MEMIDX* inputs) {
  datateka_take_execute(event, lport, router, output, count_in, inputs);
}

BOOL datateka_take_execute(COMTAKE_EVENT, WORD lport, MEMIDX router, MEMIDX output, WORD count_in,
                           const MEMIDX* inputs) {
  DATATEK_PORT* found = datatek_record(lport);
  if (!found) {
    std_printf("\nDTK[%d] take execute failed: port not set up", lport);
    return FALSE;
  }
  DATATEK_PORT& p = *found;
  // A call for another router or without inputs counts as handled. Of several inputs only the
  // first is used.
  if (router != p.core.device_index || count_in == 0 || !inputs) return TRUE;
  WORD number = 0;
  WORD level = 0;
  if (!datatek_output_number_and_level(p, output, &number, &level)) return TRUE;
  WORD input = 0;
  WORD input_level = 0;
  if (!get_router_numeric_input_and_level(router, inputs[0], 1, &input, &input_level)) return TRUE;
  // Only levels 1-8 have a level digit (and a slot for the reply's source).
  if (level < 1 || level > 8) return TRUE;
  char command[32];
  // Input 12 to output 5 on level 2 gives "Q0051012\r".
  const int n = MySnprintf(command, sizeof command, "Q%03d%d%03d\r", number, level - 1, input);
  p.requested_level = static_cast<int16_t>(level - 1);
  p.requested_dest = static_cast<int16_t>(number);
  // This value holds back polls and further takes, and it tells datateka_take_check that a take
  // went out.
  p._tx_take_timeout = datatek_ms(datateka_take_timeout);
  p._tx_state = TXS_QTRQ;
  {
    std::lock_guard<std::mutex> hold(p.echo_lock);
    p._tx_timer = datatek_ms(datateka_tx_time);
  }
  if (datateka_tx_write(lport, command, n)) srcore_count(datateka_state, SRE_TAKE);
  // The next seven cycle polls (1 to 7) then ask for changes, before an output is read directly
  // again.
  p._tx_cycle = 1;
  return TRUE;
}

// ---- Parameters ----

namespace {

void set_ranged(std::atomic<int>& setting, const char* value, long low, long high) {
  long v = 0;
  // Text that is not a number, or a number out of range, leaves the setting as it was; TXTIME 40
  // is ignored because its lowest value is 50.
  if (srcore_decimal(value, &v) && v >= low && v <= high) setting = static_cast<int>(v);
}

void set_switch(std::atomic<BOOL>& setting, const char* value) {
  const int on = srcore_switch_value(value);
  // A negative result means the text was not recognised, and the switch keeps its value.
  if (on >= 0) setting = on ? TRUE : FALSE;
}

void datatek_param_pair(void* context, const char* name, const char* value) {
  // The walk passes the port number through its untyped context; here it only decides whether to
  // trace. Names are matched without regard to case, and unknown ones are ignored.
  const LPORT lport = *static_cast<const LPORT*>(context);
  const BOOL trace = srcore_debug_port(lport);
  if (srcore_equal_nocase(name, "TXTIME")) {
    set_ranged(datateka_tx_time, value, 50, 5000);
    if (trace) dbg_printf("\ndatateka_tx_time=%d ", datateka_tx_time.load());
  } else if (srcore_equal_nocase(name, "STRTXTIME")) {
    set_ranged(datateka_str_tx_time, value, 50, 5000);
    if (trace) dbg_printf("\ndatateka_str_tx_time=%d ", datateka_str_tx_time.load());
  } else if (srcore_equal_nocase(name, "TKTIME")) {
    set_ranged(datateka_take_timeout, value, 250, 10000);
    if (trace) dbg_printf("\ndatateka_take_timeout=%d ", datateka_take_timeout.load());
  } else if (srcore_equal_nocase(name, "NCTIME")) {
    set_ranged(datateka_nocomm_tx_time, value, 250, 10000);
    if (trace) dbg_printf("\ndatateka_nocomm_tx_time=%d ", datateka_nocomm_tx_time.load());
  } else if (srcore_equal_nocase(name, "RSPWAIT")) {
    set_switch(datateka_rsp_wait, value);
    if (trace) dbg_printf("\ndatateka_rsp_wait=%d ", datateka_rsp_wait.load());
  } else if (srcore_equal_nocase(name, "FASTREQ")) {
    set_switch(datateka_fast_req, value);
    if (trace) dbg_printf("\ndatateka_fast_req=%d ", datateka_fast_req.load());
  }
}

}  // namespace

void datateka_paramset_fnc(LPORT lport, const char* str) {
  char own[COMM_PARAM_INFO_SIZE];
  // Called with a string it applies that string; with null it reads the port's stored one. If that
  // read fails, the settings stay as they are.
  if (!str) {
    own[0] = '\0';
    if (!comm_paramset_request3(lport, own, sizeof own)) return;
    str = own;
  }
  static constexpr char PREFIX[] = "DTK:";
  // The prefix is compared without its terminator, four characters in all, so a string meant for
  // something else changes nothing.
  if (strncmp(str, PREFIX, sizeof PREFIX - 1) != 0) return;
  srcore_param_walk(str, PREFIX, datatek_param_pair, &lport);
  glbvar_printf("DTK-TXTIME", "%d mS", datateka_tx_time.load());
  glbvar_printf("DTK-STRTXTIME", "%d mS", datateka_str_tx_time.load());
  glbvar_printf("DTK-RSPWAIT", "%s", datateka_rsp_wait ? "enabled" : "disabled");
  glbvar_printf("DTK-FASTREQ", "%s", datateka_fast_req ? "enabled" : "disabled");
}
