// The VikinX router driver (see vikinx.h).
#include "drivers/iprouter/vikinx.h"

#include <cstring>

#include "comm/tcpip/comtcpip.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"

namespace {

// Keeps router crosspoints in step over a text-line protocol. Lines from the frame reach
// vikinx_process_message, whose crosspoints go to the router tables through vikinx_router_update.
// vikinx_message_transmit does the periodic sending: an unfinished take holds it back, then level
// status queries come before pings. vikinx_init_fnc_execute collects the levels of new outputs in
// the list those queries walk. Both sides share the port's timers: sending arms the response
// timers, pongs and crosspoints clear them, and one that runs out returns the port to reset, where
// vikinx_reset needs a pong before normal work resumes.
constexpr MEMIDX VIKINX_NONE = 0xFFFF;
constexpr char PING[] = "ping\n\n";
// Counts the characters without the terminating zero, which must not go out on the wire; it has to
// change together with PING.
constexpr WORD PING_LENGTH = 6;
constexpr LONG PING_MS = 1000;
constexpr LONG VIKINX_RESPONSE_MS = 5000;
constexpr LONG PONG_WAIT_MS = 1000;
constexpr LONG VIKINX_NORMAL_RECEIVE_MS = 250;
// As small as a running timer can be: 0 would mean stopped, and the first status query would not
// be sent.
constexpr LONG FIRST_LEVEL_MS = 1;
constexpr LONG NEXT_LEVEL_MS = 10000;
constexpr LONG NEW_OUTPUT_LEVEL_MS = 1000;
constexpr LONG VIKINX_TAKE_MS = 1000;
constexpr WORD VIKINX_CTRLBITS = 8;
// Bounds level numbers and also the entries of level_list; level 256 uses bit 255 of the bitmap.
constexpr WORD VIKINX_LEVEL_MAX = 256;
constexpr DWORD VIKINX_NUMBER_MAX = 0xFFFF;
constexpr WORD VIKINX_LEVEL_TEXT_SIZE = 40;
constexpr WORD VIKINX_TX_SIZE = 40;

bool vikinx_is_digit(BYTE c) { return c >= '0' && c <= '9'; }

// A decimal number being read: its value stops growing past the limit, which makes
// the line no report (a long number never wraps onto a real output).
struct Number {
  DWORD value = 0;
  WORD digits = 0;
  void start(BYTE c) {
    value = static_cast<DWORD>(c - '0');
    digits = 1;
  }
  // The check comes before the multiplication, so the largest possible result is 65,535 * 10 + 9 =
  // 655,359, far inside a DWORD. For "70000123" the value stops at 70000, which
  // vikinx_router_update then refuses.
  void add(BYTE c) {
    if (value <= VIKINX_NUMBER_MAX) value = value * 10 + static_cast<DWORD>(c - '0');
    ++digits;
  }
};

void vikinx_led_active(IPR_PORT& port) { iprframe_led_active(port); }

// Needed ahead of its body because vikinx_router_update passes it on, while the body refers to
// vikinx_ports.
void vikinx_driver_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                MEMIDX* input_list);

// One crosspoint by numbers; nothing for an output the router does not have or numbers
// out of range.
void vikinx_router_update(IPR_PORT& port, DWORD output, DWORD input, DWORD level) {
  // Output and input may be 0, but a level may not. The limits also bound the text, whose longest
  // form "65535[256]" fits the 24-byte buffers.
  if (level == 0 || level > VIKINX_LEVEL_MAX || output > VIKINX_NUMBER_MAX || input > VIKINX_NUMBER_MAX) return;
  char output_name[24];
  char input_name[24];
  iprframe_device_name(output_name, output, level);
  iprframe_device_name(input_name, input, level);
  if (iprframe_debug() && (debug_output_verbosity & 0x2)) dbg_printf("\nVKNX RTRUPD %s,%s ", output_name, input_name);
  const MEMIDX output_index = get_router_output_index(port.router_index, output_name, 1);
  if (output_index == VIKINX_NONE) return;
  // Router output control creates the input when the router has none of that name.
  iprframe_output_update(port.port, port.router_index, output_index, 1, input_name, VIKINX_CTRLBITS, VIKINX_TAKE_MS, vikinx_driver_take_event);
}

// Number and level text of an I/O's device name; the level as a number (0 when the
// level text is not numeric). FALSE without a numeric name.
bool numbers_of(IPR_PORT& port, BOOL output, MEMIDX io, WORD* number, DWORD* level, bool* numeric_level) {
  // Starts empty so that the numeric test below has a terminated string to look at.
  char level_text[VIKINX_LEVEL_TEXT_SIZE] = "";
  const BOOL found =
      output ? get_router_numeric_output_and_levelname(port.router_index, io, 1, number, level_text, sizeof level_text)
             : get_router_numeric_input_and_levelname(port.router_index, io, 1, number, level_text, sizeof level_text);
  // 0xFFFF counts as no number. A level that is plain text is no failure: the result is true with
  // *numeric_level false, and the caller decides whether it needs the number.
  if (!found || *number == 0xFFFF) return false;
  *numeric_level = str_numeric(level_text) != FALSE;
  *level = *numeric_level ? n_atol(level_text, VIKINX_LEVEL_TEXT_SIZE) : 0;
  return true;
}

void send_ping(IPR_PORT& port) { iprframe_send(port, PING, PING_LENGTH); }

// Counts down a response timer; TRUE when it has run out (the port goes to reset).
bool response_ran_out(IPR_PORT& port, LONG& timer, LONG& gtick) {
  // Zero or below means that no answer is awaited.
  if (timer <= 0) return false;
  timer -= exec_elapsed_time(&gtick);
  if (timer > 0) return false;
  // Stops the timer so that it does not count as running after the reset. A caller that gets true
  // should send nothing more in this pass, as the state has already changed.
  timer = 0;
  if (iprframe_debug()) dbg_printf("\nvikinx task reset %d ", port.port);
  port.task_state = TSKS_RESET;
  return true;
}

// The take pacing: TRUE while a take is in progress (nothing else is sent meanwhile).
bool vikinx_take_check(IPR_PORT& port) {
  const IPR_DRIVER& d = *port.owner->driver;
  // The timer holds a full take interval after a take, and vikinx_process_message sets it to 0 as
  // soon as an "x" line arrives, so the next take need not wait out the second.
  if (port.tx_take_timeout > 0) {
    port.tx_take_timeout -= exec_elapsed_time(&port.take_timer_gtick);
    if (iprframe_debug() && (debug_output_verbosity & 0x4))
      dbg_printf("\nVKNX[%d] take timer=%ld ", port.port, static_cast<long>(port.tx_take_timeout));
    if (port.tx_take_timeout > 0) return true;
    port.tx_take_timeout = 0;
    if (iprframe_debug() && (debug_output_verbosity & 0x4)) dbg_printf("\nVKNX[%d] take timeout", port.port);
  }
  // Reached when no take is pending. The next controlled output is fetched, one per call, which
  // spaces the takes.
  if (port.ctrl_oplist_handle < IPR_NOT_REGISTERED) {
    const MEMIDX output = router_ctrl_output_next(port.ctrl_oplist_handle, port.router_index, TRUE);
    if (output != VIKINX_NONE)
      iprframe_output_update(port.port, port.router_index, output, 0, nullptr, VIKINX_CTRLBITS, d.take_timeout_ms,
                             d.take_event);
  }
  // The update above may have led to vikinx_take, which sets the timer again; the caller must then
  // hold back its own queries.
  return port.tx_take_timeout > 0;
}

// ---- Task states ----

// After the frame's part of the reset: drain until 3 s pass without traffic, ping, and
// go to the normal state once the pong has come within a second.
void vikinx_reset(IPR_PORT& port) {
  const IPR_DRIVER& d = *port.owner->driver;
  // Old traffic has to be gone before the ping, or a pong from before the reset could be taken for
  // the answer.
  UINT result = iprframe_message_receive(port, d.drain_ms, TRUE);
  while ((result & IPR_RX_BYTES) && port.run) result = iprframe_message_receive(port, d.drain_ms, FALSE);
  if (!port.run) return;
  // Returning early leaves task_state unchanged, so the port does not enter the normal state on a
  // connection that cannot send.
  if (iprframe_send(port, PING, PING_LENGTH) != COMERR_OK) return;
  LONG stamp = 0;
  exec_elapsed_time(&stamp);
  LONG elapsed = 0;
  result = 0;
  // Other lines may arrive before the pong, so results are collected over several receives. Each
  // one waits for the rest of the second: after 300 ms the next gets at most 700 ms.
  while (!(result & VIKINX_RX_PONG) && elapsed < PONG_WAIT_MS && port.run) {
    result |= iprframe_message_receive(port, PONG_WAIT_MS - elapsed, FALSE);
    elapsed += exec_elapsed_time(&stamp);
  }
  if (!(result & VIKINX_RX_PONG)) return;
  if (iprframe_debug()) dbg_printf("\nVikinX task: ping response found ");
  {
    // The connection not in use is reset, so it is fresh for the next switch-over.
    if (port.sock_current != port.sock_main)
      TCPIPReset(port.sock_main);
    else if (port.sock_backup != IPR_SOCKET_NONE && port.sock_backup != port.sock_main)
      TCPIPReset(port.sock_backup);
  }
  if (iprframe_debug()) dbg_printf("\nVikinX task: go to normal state ");
  // The timers are set up together with the state, as values left from before the reset would
  // otherwise run out in the first normal pass and reset the port again.
  port.task_state = TSKS_NORMAL;
  port.request_response_timer = 0;
  port.ping_response_timer = 0;
  // Asks for every known level from the start, since crosspoints may have changed while the link
  // was down; level_list and level_put are kept.
  port.level_get = 0;
  port.request_timer = FIRST_LEVEL_MS;
  exec_elapsed_time(&port.request_timer_gtick);
  port.transmit_timer = 0;
  exec_elapsed_time(&port.transmit_timer_gtick);
}

void vikinx_normal(IPR_PORT& port) {
  // Empties the queue of new I/Os first, so their levels are in the list before
  // vikinx_message_transmit looks at it.
  while (iprframe_init_fnc_check(port)) {
  }
  // As the frame's normal state: a line whose end does not come cannot hold the task.
  UINT result = iprframe_message_receive(port, VIKINX_NORMAL_RECEIVE_MS, FALSE);
  // Continues while an unfinished line is left and bytes still come in; a receive without bytes
  // lets the pass go on to sending.
  while ((result & IPR_RX_LEFT) && (result & IPR_RX_BYTES) && port.run)
    result = iprframe_message_receive(port, VIKINX_NORMAL_RECEIVE_MS, FALSE);
  vikinx_message_transmit(port);
}

// ---- Frame hooks ----

void vikinx_rx_start(IPR_PORT&) {}
// These hooks do nothing here: status is asked per level and not per output, and
// vikinx_message_transmit does the asking.
BOOL vikinx_io_number(IPR_PORT&, BOOL, MEMIDX, WORD*, WORD*) { return FALSE; }
void vikinx_query_new(IPR_PORT&, BOOL, WORD, WORD) {}
void vikinx_poll(IPR_PORT&) {}
void vikinx_set_ports(IPR_PORT&, const char*) {}

// Sends the take itself and keeps its own pacing; FALSE so that the frame adds none of
// its take bookkeeping (a response time-out and a poll restart this protocol has not).
BOOL vikinx_take(IPR_PORT& port, MEMIDX output_index, WORD num_input, const MEMIDX* input_list) {
  // The protocol's take line names one input, so a list of any other size is not sent.
  if (num_input != 1 || !input_list) return FALSE;
  WORD output = 0;
  WORD input = 0;
  DWORD level = 0;
  DWORD input_level = 0;
  bool numeric = false;
  bool input_numeric = false;
  // The output must have a numeric level, because that level goes into the message.
  if (!numbers_of(port, TRUE, output_index, &output, &level, &numeric) || !numeric) return FALSE;
  // The input needs just its number; its level may be text, and input_numeric is deliberately not
  // tested.
  if (!numbers_of(port, FALSE, input_list[0], &input, &input_level, &input_numeric)) return FALSE;
  char text[VIKINX_TX_SIZE];
  // Input 12 to output 3 on level 1 gives "x l1 12 3\n\n". Even a ten-digit level with two
  // five-digit numbers makes 27 characters, within the 40 of the buffer.
  const int n = MySnprintf(text, sizeof text, "x l%u %u %u\n\n", static_cast<unsigned>(level),
                           static_cast<unsigned>(input), static_cast<unsigned>(output));
  // A failed send asks for the other connection through the flag; the pacing below starts all the
  // same, so takes do not follow each other without a gap.
  if (iprframe_send(port, text, static_cast<WORD>(n)) != COMERR_OK) port.boolSwitchSocket = TRUE;
  port.tx_take_timeout = VIKINX_TAKE_MS;
  exec_elapsed_time(&port.take_timer_gtick);
  return FALSE;
}

void vikinx_driver_take_event(COMTAKE_EVENT event, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                MEMIDX* input_list) {
  iprframe_take_event(vikinx_ports, event, router_index, output_index, num_input, input_list);
}

}  // namespace

// Connects the protocol to the frame: received lines go to vikinx_process_message, new I/Os to
// vikinx_init_fnc_execute, and the reset and normal states are this driver's own.
const IPR_DRIVER vikinx_driver = {
    .name = "VIKINX",
    .watchdog_name = "VikinX",
    .model = RM_VIKINX,
    .ports = 4,
    .ring_size = 8192,
    .overflow_level = 7168,
    .default_ip_port = VIKINX_IP_PORT,
    .line_ends = "\n",
    .crlf_one_end = FALSE,
    .poll_ms = PING_MS,
    .response_ms = VIKINX_RESPONSE_MS,
    .reset_ms = 5000,
    .take_timeout_ms = VIKINX_TAKE_MS,
    .led_timeout_ms = 6000,
    .take_event = vikinx_driver_take_event,
    .rx_start = vikinx_rx_start,
    .rx_line = vikinx_process_message,
    .io_number = vikinx_io_number,
    .query_new = vikinx_query_new,
    .poll = vikinx_poll,
    .take = vikinx_take,
    .set_ports = vikinx_set_ports,
    .drain_ms = 3000,
    .outputs_only = TRUE,
    .keeps_response = TRUE,
    .tx_check = nullptr,
    .reset = vikinx_reset,
    .normal = vikinx_normal,
    .scan = nullptr,
    .io_event = vikinx_init_fnc_execute,
    .inactive = nullptr,
};

IPR_DRIVER_STATE vikinx_ports = {.driver = &vikinx_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {}, .initialised = FALSE};

BOOL vikinx_init() { return iprframe_init(vikinx_ports); }

// The router index is the device index, the same key vikinx_remove uses.
BOOL vikinx_setup(LPORT, DWORD device_address1, DWORD device_address2, const char* format, WORD, DEVIDX device_index,
                  BOOL) {
  return iprframe_setup(vikinx_ports, device_address1, device_address2, format, static_cast<MEMIDX>(device_index));
}

BOOL vikinx_remove(LPORT, DEVIDX device_index, BOOL) {
  return iprframe_remove(vikinx_ports, static_cast<MEMIDX>(device_index));
}

BOOL vikinx_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return iprframe_init_fnc(vikinx_ports, physical_port, router_index, io_index, io_event);
}

void vikinx_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                       WORD num_input, MEMIDX* input_list) {
  vikinx_driver_take_event(event, logical_port, router_index, output_index, num_input, input_list);
}

void vikinx_init_fnc_execute(IPR_PORT& port, MEMIDX io_index, WORD io_event) {
  // Inputs need no action, since status queries go by the levels of outputs.
  if (io_event != RIOE_OUTPUT_NEW) return;
  WORD number = 0;
  DWORD level = 0;
  bool numeric = false;
  if (numbers_of(port, TRUE, io_index, &number, &level, &numeric) && numeric) {
    if (level == 0) {
      REPORT_ERROR(RPT_WARNING, "null level");
    } else if (level > VIKINX_LEVEL_MAX) {
      REPORT_ERROR(RPT_WARNING, "level out of range");
    } else {
      // Level 10 becomes bit 9, that is byte 1 with mask 0x02.
      const WORD bit = static_cast<WORD>(level - 1);
      // The level is already listed, so it is not added twice; setting level_get back to 0 has the
      // whole list asked again, which brings in the new output's crosspoint.
      if (port.level_bitmap[bit / 8] & (1u << (bit % 8))) {
        port.level_get = 0;
        if (iprframe_debug()) dbg_printf("\nVKNX: new destination on existing level %u found ", static_cast<unsigned>(level));
      } else if (port.level_put < VIKINX_LEVEL_MAX) {
        // A new level goes to the end, so a walk in progress still reaches it, and a finished walk
        // has just this one left. The bitmap keeps entries unique, so 256 levels fill the list at
        // most.
        port.level_list[port.level_put++] = static_cast<WORD>(level);
        port.level_bitmap[bit / 8] = static_cast<BYTE>(port.level_bitmap[bit / 8] | (1u << (bit % 8)));
        if (iprframe_debug()) dbg_printf("\nVKNX: new level %u found ", static_cast<unsigned>(level));
      }
    }
  }
  // Restarted by every new output, so a burst of them leads to one query a second after the last
  // and not to one per output.
  port.request_timer = NEW_OUTPUT_LEVEL_MS;
  exec_elapsed_time(&port.request_timer_gtick);
}

void vikinx_message_transmit(IPR_PORT& port) {
  // Returning here does not stop the other timers: their stamps are untouched, and the time spent
  // waiting is deducted on a later pass.
  if (vikinx_take_check(port)) return;
  if (port.request_timer > 0) {
    port.request_timer -= exec_elapsed_time(&port.request_timer_gtick);
    if (port.request_timer <= 0) {
      port.request_timer = 0;
      // With no level left to ask, the timer stays at 0 and the pass goes on to the response
      // checks and the ping.
      if (port.level_get < port.level_put) {
        char text[VIKINX_TX_SIZE];
        // Level 2 gives "s l2 \n\n"; the answer lists the inputs of that level's outputs in order.
        const int n = MySnprintf(text, sizeof text, "s l%d \n\n", port.level_list[port.level_get]);
        iprframe_send(port, text, static_cast<WORD>(n));
        port.request_response_timer = VIKINX_RESPONSE_MS;
        exec_elapsed_time(&port.request_response_timer_gtick);
        ++port.level_get;
        // Later levels follow 10 s apart, longer than the 5 s response time, so a missing answer
        // is noticed before the next query. After the last level the timer stops until an output
        // is added or the port is reset.
        port.request_timer = port.level_get < port.level_put ? NEXT_LEVEL_MS : 0;
        exec_elapsed_time(&port.request_timer_gtick);
        return;
      }
    }
  }
  // Either timer running out sets TSKS_RESET; leaving at once avoids a ping on a connection about
  // to be reset.
  if (response_ran_out(port, port.request_response_timer, port.request_response_timer_gtick)) return;
  if (response_ran_out(port, port.ping_response_timer, port.ping_response_timer_gtick)) return;
  // Unlike the other timers this one counts up, and a ping is due when it reaches 1,000 ms.
  port.transmit_timer += exec_elapsed_time(&port.transmit_timer_gtick);
  if (port.transmit_timer < PING_MS) return;
  port.transmit_timer = 0;
  send_ping(port);
  // Armed only when no answer is awaited: re-armed by every ping, a second apart, the
  // time would never run out on a router that has gone silent.
  if (port.ping_response_timer <= 0) {
    port.ping_response_timer = VIKINX_RESPONSE_MS;
    exec_elapsed_time(&port.ping_response_timer_gtick);
  }
}

// Walks the bytes through a state machine whose state and numbers are local, so nothing carries
// over to another call. A number is finished by the non-digit after it, so one that ends exactly
// at length is not reported.
WORD vikinx_process_message(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length) {
  enum : WORD { S0, SKIP, X_LEVEL0, X_LEVEL, X_INPUT0, X_INPUT, X_OUTPUT0, X_OUTPUT, S_LEVEL0, S_LEVEL, S_INPUT0, S_INPUT };
  WORD state = S0;
  WORD result = 0;
  Number level;
  Number input;
  Number output;
  DWORD field = 0;  // the output a level status reply's number belongs to
  // Both kinds of line report through here. A crosspoint proves the router alive, so both response
  // timers stop even if the output is unknown to the router tables or a number is out of range.
  const auto crosspoint = [&](DWORD out) {
    if (input.digits && level.value <= VIKINX_LEVEL_MAX) vikinx_router_update(port, out, input.value, level.value);
    vikinx_led_active(port);
    port.ping_response_timer = 0;
    port.request_response_timer = 0;
    result |= VIKINX_RX_XPT;
  };
  for (UINT i = 0; i < length;) {
    // Recognised at the start of a line's text only, in state S0; the length test keeps the
    // comparison inside the given bytes. The LED and the ping timer are handled at once, and
    // parsing continues after the word.
    if (state == S0 && length - i >= 4 && rb_memcmp(ring, pos + i, "pong", 4) == 0) {
      vikinx_led_active(port);
      port.ping_response_timer = 0;
      i += 4;
      result |= VIKINX_RX_PONG;
      continue;
    }
    if (state == S0 && length - i >= 5 && rb_memcmp(ring, pos + i, "event", 5) == 0) {
      i += 5;
      vikinx_led_active(port);
      // The rest of an event line is passed over, because an 'x' or 's' within it would otherwise
      // start a crosspoint.
      state = SKIP;
      continue;
    }
    const BYTE c = rb_byte(ring, pos + i++);
    const bool digit = vikinx_is_digit(c);
    switch (state) {
      case S0:
        if (c == '*' || c == '?' || c == '%')
          state = SKIP;
        else if (c == 'x')
          state = X_LEVEL0;
        else if (c == 's')
          state = S_LEVEL0;
        // Runs for each byte read in S0, so a line starts with empty numbers and output 0 whatever
        // an earlier line in the same data left behind.
        level = input = output = Number{};
        field = 0;
        break;
      case SKIP:
        if (c == '\n') state = S0;
        break;
      // Non-digits are skipped here, which covers the blank and the "l" ahead of the level. In "x
      // l1 12 3\n" the level becomes 1, the input 12 and the output 3, and the line end triggers
      // the report.
      case X_LEVEL0:
        if (digit) {
          level.start(c);
          state = X_LEVEL;
        }
        break;
      case X_LEVEL:
        if (digit)
          level.add(c);
        else
          state = X_INPUT0;
        break;
      case X_INPUT0:
        if (digit) {
          input.start(c);
          state = X_INPUT;
        }
        break;
      case X_INPUT:
        if (digit)
          input.add(c);
        else
          state = X_OUTPUT0;
        break;
      case X_OUTPUT0:
        if (digit) {
          output.start(c);
          state = X_OUTPUT;
        }
        break;
      case X_OUTPUT:
        if (digit) {
          output.add(c);
          break;
        }
        crosspoint(output.value);
        // An "x" line ends the take pacing, so vikinx_take_check may send the next take. Status
        // replies do not, as they answer a query and not a take.
        port.tx_take_timeout = 0;
        state = S0;
        break;
      case S_LEVEL0:
        if (digit) {
          level.start(c);
          state = S_LEVEL;
        }
        break;
      case S_LEVEL:
        if (digit)
          level.add(c);
        else
          state = S_INPUT0;
        break;
      // Separators before the first number are skipped and do not count as fields; field starts to
      // advance once a digit has been seen.
      case S_INPUT0:
        if (digit) {
          input.start(c);
          state = S_INPUT;
        }
        break;
      case S_INPUT:
        if (digit) {
          // From the second field on the state stays S_INPUT with an emptied number, so the first
          // digit has to start it here.
          if (input.digits == 0)
            input.start(c);
          else
            input.add(c);
          break;
        }
        // The k-th number of the reply is the input of output k; an empty field (two
        // separators in a row) reports nothing.
        if (input.digits) crosspoint(field);
        // Counts empty fields too, to keep later numbers on their outputs: "s l2 5  7\n" reports
        // input 5 on output 0 and input 7 on output 2.
        ++field;
        input = Number{};
        // The line end closes the list; any other separator leaves the parser waiting for the next
        // input.
        if (c == '\n') state = S0;
        break;
    }
  }
  if (iprframe_debug() && (debug_output_verbosity & 0x4)) dbg_printf("\nprocess done retcode=%x ", result);
  return result;
}
